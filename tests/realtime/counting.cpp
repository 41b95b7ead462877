// Operator new and the C allocator replaced with counting versions, for the
// whole test binary.
#include "realtime/counting.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace edor_test {
thread_local bool counting = false;
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
}  // namespace edor_test

namespace {

void note() {
    using edor_test::counting, edor_test::allocations;
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}

void note_free(const void* p) {
    using edor_test::counting, edor_test::frees;
    if (counting && p) frees.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The sanitizers bring their own allocator; under them only operator new is
// replaced (which reaches theirs through malloc).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    note();
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
    note();
    *p = __libc_memalign(alignment, size);
    return *p ? 0 : ENOMEM;
}
void free(void* p) {
    note_free(p);
    __libc_free(p);
}
}
#define EDOR_FREE_COUNTED 1
#endif

namespace {
// Under the sanitizers free stays theirs: operator delete counts instead.
void release(void* p) noexcept {
#ifndef EDOR_FREE_COUNTED
    note_free(p);
#endif
    std::free(p);
}
}  // namespace

// The replaced operator new takes its memory from malloc, so free is its delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    note();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(std::size_t size, std::align_val_t a) {
    note();
    const std::size_t al = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(al, (size + al - 1) / al * al)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

