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
    if (bytes < kHugeFrom) return;
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto b = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (b + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (b + bytes) & ~(huge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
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
    if (!p) throw std::bad_alloc();
    adviseHuge(p, bytes);
    return static_cast<char*>(p);
}

// Uninitialised bytes for large texts. On Linux the pages are mapped in
// one call rather than faulted in one by one as they are first written.
class Block {
public:
    explicit Block(std::size_t bytes) { allocate(bytes ? bytes : 1); }
    Block(Block&& o) noexcept : p_(o.p_), size_(o.size_), mapped_(o.mapped_) { o.p_ = nullptr; }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { release(); }
    char* data() const { return p_; }
    // Grows to bytes, keeping the first keep bytes.
    void resize(std::size_t bytes, std::size_t keep) {
        Block bigger(bytes);
        std::memcpy(bigger.p_, p_, keep);
        std::swap(p_, bigger.p_);
        std::swap(size_, bigger.size_);
        std::swap(mapped_, bigger.mapped_);
    }

private:
    void allocate(std::size_t bytes) {
        size_ = bytes;
#if defined(__linux__)
        if (bytes >= kHugeFrom) {
            // 2 MB aligned, so that all of it can be huge pages
            constexpr std::size_t huge = std::size_t(2) << 20;
            const std::size_t span = (bytes + huge - 1) / huge * huge;
            void* p = mmap(nullptr, span + huge, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p != MAP_FAILED) {
                const auto b = reinterpret_cast<std::uintptr_t>(p);
                const std::uintptr_t a = (b + huge - 1) & ~std::uintptr_t(huge - 1);
                if (a > b) munmap(p, a - b);
                const std::uintptr_t tail = a + span;
                const std::uintptr_t mapend = b + span + huge;
                if (mapend > tail) munmap(reinterpret_cast<void*>(tail), mapend - tail);
                p_ = reinterpret_cast<char*>(a);
                size_ = span;
                mapped_ = true;
#if defined(MADV_HUGEPAGE)
                madvise(p_, span, MADV_HUGEPAGE);
#endif
                return;
            }
        }
#endif
        p_ = allocateBytes(bytes);
    }
    void release() {
        if (!p_) return;
#if defined(__linux__)
        if (mapped_) {
            munmap(p_, size_);
            return;
        }
#endif
        std::free(p_);
    }
    char* p_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

// A growing array of doubles that becomes a Column without a copy. Values
// already handed out stay as they were: growing after take() continues in
// a new block instead of resizing the shared one.
class DoubleBuilder {
public:
    void push_back(double v) {
        if (size_ == cap_) grow(size_ + 1);
        data_[size_++] = v;
    }
    void reserve(std::size_t n) {
        if (n > cap_) grow(n);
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
        if (!data_) return Column(std::size_t(0));
        if (!shared_) shared_ = std::shared_ptr<Block>(std::move(block_));
        return Column::adopt(data_ + start, n, shared_);
    }

private:
    void grow(std::size_t need) {
        std::size_t cap = cap_ ? cap_ * 2 : 64;
        if (cap < need) cap = need;
        auto fresh = std::make_unique<Block>(cap * sizeof(double));
        if (size_) std::memcpy(fresh->data(), data_, size_ * sizeof(double));
        block_ = std::move(fresh);
        shared_.reset(); // columns given out keep their own reference
        data_ = reinterpret_cast<double*>(block_->data());
        cap_ = cap;
    }

    std::unique_ptr<Block> block_;
    std::shared_ptr<Block> shared_; // the block once columns share it
    double* data_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

} // namespace importbuffers
