#pragma once
// A counting replacement of the global allocation functions, for the tests that show
// that audio work allocates nothing: while t_counting is set on a thread, every C++
// allocation made on that thread is counted in g_allocations. Include it from exactly
// one source file of a test executable (it defines the replacements).
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
} // namespace

void* operator new(std::size_t n)
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
