#include "platform/crt_rand.h"

#include <cstdint>

namespace plat {
namespace {
thread_local std::uint32_t g_randState = 1u;

int step(std::uint32_t& state) noexcept
{
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}
} // namespace

int rand() noexcept { return step(g_randState); }

void rand(int* values, int count) noexcept
{
    std::uint32_t s = g_randState;
    for (int i = 0; i < count; ++i)
        values[i] = step(s);
    g_randState = s;
}

int RandState::next() noexcept
{
    std::uint32_t s = state;
    const int value = step(s);
    state = s;
    return value;
}

void srand(unsigned seed) noexcept { g_randState = seed; }

void resetRandForThisThread() noexcept { g_randState = 1u; }

} // namespace plat
