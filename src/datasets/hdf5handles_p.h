// Small helpers shared by the code that reads and writes HDF5 files: an
// identifier that closes itself and a scope in which the library keeps its
// error stack to itself. Include only from .cpp files that use HDF5.
#pragma once

#include <hdf5.h>

namespace hdf5 {

// HDF5 prints its error stack to stderr by default; within this scope
// failures are left to the caller, which reports them with a message.
class QuietErrors {
public:
    QuietErrors() {
        H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    H5E_auto2_t func_ = nullptr;
    void* data_ = nullptr;
};

// An HDF5 identifier closed when it goes out of scope; invalid (negative)
// identifiers are held too and test false.
class Id {
public:
    Id() = default;
    Id(hid_t id, herr_t (*closer)(hid_t)) : id_(id), close_(closer) {}
    ~Id() { reset(); }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    Id(Id&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = -1; }
    Id& operator=(Id&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = o.id_;
            close_ = o.close_;
            o.id_ = -1;
        }
        return *this;
    }
    void reset() {
        if (id_ >= 0 && close_) close_(id_);
        id_ = -1;
    }
    // Gives up ownership: the caller closes the identifier.
    hid_t release() {
        const hid_t id = id_;
        id_ = -1;
        return id;
    }
    explicit operator bool() const { return id_ >= 0; }
    operator hid_t() const { return id_; }

private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

} // namespace hdf5
