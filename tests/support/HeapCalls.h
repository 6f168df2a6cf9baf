#pragma once
// Counts the heap calls of the calling thread, C libraries' (libFLAC's) included, by
// replacing malloc and friends. Include it in exactly one file of a test program. The
// sanitizers replace malloc themselves: there heapCallsCounted is false and nothing is counted.
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool heapCallsCounted = false;
inline uint64_t heapAllocations()
{
    return 0;
}
inline uint64_t heapFrees()
{
    return 0;
}
#else
constexpr bool heapCallsCounted = true;

namespace heap_calls_detail
{
inline thread_local uint64_t allocations = 0;
inline thread_local uint64_t frees = 0;
}

inline uint64_t heapAllocations()
{
    return heap_calls_detail::allocations;
}
inline uint64_t heapFrees()
{
    return heap_calls_detail::frees;
}

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(std::size_t n)
{
    ++heap_calls_detail::allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    ++heap_calls_detail::allocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    ++heap_calls_detail::allocations;
    return __libc_realloc(p, n);
}
extern "C" void free(void* p)
{
    if (p)
        ++heap_calls_detail::frees;
    __libc_free(p);
}
#endif

// This thread's allocations and frees so far.
inline uint64_t heapCalls()
{
    return heapAllocations() + heapFrees();
}

// Heap calls the calling thread makes inside call().
template <typename Call>
uint64_t heapCallsDuring(Call&& call)
{
    const uint64_t before = heapCalls();
    call();
    return heapCalls() - before;
}
