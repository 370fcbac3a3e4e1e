#include "platform/crt_rand.h"

#include <cstdint>

namespace plat {
namespace {
thread_local std::uint32_t g_randState = 1u;
}

int rand() noexcept
{
    g_randState = g_randState * 214013u + 2531011u;
    return static_cast<int>((g_randState >> 16) & 0x7FFFu);
}

void srand(unsigned seed) noexcept { g_randState = seed; }

void resetRandForThisThread() noexcept { g_randState = 1u; }

} // namespace plat
