/*
 * Wraps numpy's array memory handler so that at most one large array at a time lives in the reply
 * arena, and every other allocation goes through the allocator numpy had before. install swaps the
 * handler in once, setArena names the arena for each request, and busy reports whether the lent
 * block is still in use. lent keeps the mapping an array was given, so its release is recognised
 * by pointer even after setArena has moved on.
 */
#include "arenaallocator.h"

#include <pybind11/pybind11.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cstring>

namespace arenaallocator {

namespace {

// Smaller arrays are not worth it: copying them costs less than the
// bookkeeping, and they are mostly temporaries.
constexpr std::size_t kMinBytes = std::size_t(1) << 18;

struct State {
    PyObject* previous = nullptr; // capsule of numpy's own handler, kept alive
    PyDataMemAllocator heap{};
    sealed::Mapping arena;
    // the mapping the live array is in (it may be replaced meanwhile)
    sealed::Mapping lent;
    std::size_t lentBytes = 0;
};

State& state() {
    static State s;
    return s;
}

void* allocate(void*, std::size_t size) {
    State& s = state();
    // Example: with a 64 MiB arena, the first 1 MiB array gets the arena's start; a second one
    // while that lives, a 100 KiB one, or one over 64 MiB goes to the heap.
    if (!s.lent.data && s.arena.data && size >= kMinBytes && size <= s.arena.size) {
        s.lent = s.arena;
        s.lentBytes = size;
        return s.lent.data;
    }
    return s.heap.malloc(s.heap.ctx, size);
}

void* allocateZeroed(void* ctx, std::size_t n, std::size_t each) {
    State& s = state();
    // Comparing n with the arena size divided by each keeps n * each from overflowing.
    if (each && n > s.arena.size / each) return s.heap.calloc(s.heap.ctx, n, each);
    const std::size_t bytes = n * each;
    if (bytes < kMinBytes) return s.heap.calloc(s.heap.ctx, n, each);
    void* p = allocate(ctx, bytes);
    // Unlike calloc, the arena's memory comes with whatever it already held, so a lent block is
    // cleared by hand.
    if (p == s.lent.data) std::memset(p, 0, bytes);
    return p;
}

void release(void*, void* p, std::size_t size) {
    State& s = state();
    // The lent block belongs to the mapping, so freeing it only frees the arena for the next large
    // array.
    if (p && p == s.lent.data) {
        s.lent = sealed::Mapping();
        s.lentBytes = 0;
        return;
    }
    s.heap.free(s.heap.ctx, p, size);
}

void* reallocate(void*, void* p, std::size_t size) {
    State& s = state();
    if (!p || p != s.lent.data) return s.heap.realloc(s.heap.ctx, p, size);
    if (size <= s.lent.size) {
        s.lentBytes = size;
        return p;
    }
    void* q = s.heap.malloc(s.heap.ctx, size);
    if (!q) return nullptr; // the old block stays valid, as realloc promises
    std::memcpy(q, p, s.lentBytes);
    s.lent = sealed::Mapping();
    s.lentBytes = 0;
    return q;
}

PyDataMem_Handler g_handler = {
    "orlix_reply_arena", 1, {nullptr, allocate, allocateZeroed, reallocate, release}};

} // namespace

bool install() {
    State& s = state();
    if (s.previous) return true;
    if (_import_array() < 0) {
        PyErr_Clear();
        return false;
    }
    PyObject* previous = PyDataMem_GetHandler();
    if (!previous) {
        PyErr_Clear();
        return false;
    }
    auto* heap = static_cast<PyDataMem_Handler*>(PyCapsule_GetPointer(previous, "mem_handler"));
    if (!heap) {
        PyErr_Clear();
        Py_DECREF(previous);
        return false;
    }
    s.heap = heap->allocator;
    PyObject* capsule = PyCapsule_New(&g_handler, "mem_handler", nullptr);
    if (!capsule) {
        PyErr_Clear();
        Py_DECREF(previous);
        return false;
    }
    PyObject* old = PyDataMem_SetHandler(capsule);
    Py_DECREF(capsule); // numpy holds it now
    if (!old) {
        PyErr_Clear();
        Py_DECREF(previous);
        return false;
    }
    Py_DECREF(old);
    s.previous = previous;
    return true;
}

void setArena(const sealed::Mapping& arena) {
    state().arena = arena;
}

bool busy() {
    return state().lent.data != nullptr;
}

} // namespace arenaallocator
