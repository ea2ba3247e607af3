// Large buffers for the readers. Memory handed out by malloc in big blocks
// is fresh from the system, and every 4 KB page of it costs a fault when it
// is first touched; at the sizes a data file reaches these faults, not the
// parsing, set the pace. Blocks of a megabyte and more are therefore marked
// for huge pages, and grown with realloc, which moves such blocks by
// remapping rather than copying.
#pragma once

#include "datasets/column.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace importbuffers {

constexpr std::size_t kHugeFrom = std::size_t(1) << 20;

// Asks for huge pages over the 2 MB aligned part of [p, p + bytes).
inline void adviseHuge(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugeFrom)
        return;
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto b = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (b + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (b + bytes) & ~(huge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Uninitialised bytes, freed with free().
inline char* allocateBytes(std::size_t bytes) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    adviseHuge(p, bytes);
    return static_cast<char*>(p);
}

// A growing array of doubles that becomes a Column without a copy. Values
// already handed out stay as they were: growing after take() moves to a
// new block instead of resizing the shared one.
class DoubleBuilder {
public:
    DoubleBuilder() = default;
    DoubleBuilder(DoubleBuilder&& o) noexcept { swap(o); }
    DoubleBuilder& operator=(DoubleBuilder&& o) noexcept {
        DoubleBuilder tmp(std::move(o));
        swap(tmp);
        return *this;
    }
    DoubleBuilder(const DoubleBuilder&) = delete;
    DoubleBuilder& operator=(const DoubleBuilder&) = delete;
    ~DoubleBuilder() {
        if (!owner_)
            std::free(data_);
    }

    void push_back(double v) {
        if (size_ == cap_)
            grow(size_ + 1);
        data_[size_++] = v;
    }
    void reserve(std::size_t n) {
        if (n > cap_)
            grow(n);
    }
    // Grows to n values, the new ones set to fill.
    void padTo(std::size_t n, double fill) {
        reserve(n);
        for (; size_ < n; ++size_)
            data_[size_] = fill;
    }
    std::size_t size() const { return size_; }
    const double* data() const { return data_; }
    double operator[](std::size_t i) const { return data_[i]; }

    // Values [start, start + n) as a column sharing this block.
    Column take(std::size_t start, std::size_t n) {
        if (!data_)
            return Column(std::size_t(0));
        if (!owner_)
            owner_ = std::shared_ptr<void>(static_cast<void*>(data_), FreeDeleter());
        return Column::adopt(data_ + start, n, owner_);
    }

private:
    void swap(DoubleBuilder& o) noexcept {
        std::swap(owner_, o.owner_);
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }
    void grow(std::size_t need) {
        std::size_t cap = cap_ ? cap_ * 2 : 64;
        if (cap < need)
            cap = need;
        const std::size_t bytes = cap * sizeof(double);
        if (owner_) {
            // columns hold the block: continue in a new one
            char* fresh = allocateBytes(bytes);
            if (size_)
                std::memcpy(fresh, data_, size_ * sizeof(double));
            owner_.reset();
            data_ = reinterpret_cast<double*>(fresh);
        } else {
            void* moved = std::realloc(data_, bytes);
            if (!moved)
                throw std::bad_alloc();
            adviseHuge(moved, bytes);
            data_ = static_cast<double*>(moved);
        }
        cap_ = cap;
    }

    std::shared_ptr<void> owner_; // set once columns share the block
    double* data_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

} // namespace importbuffers
