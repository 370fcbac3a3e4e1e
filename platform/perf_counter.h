#pragma once
// Monotonic high-resolution clock in place of the performance counter.
#include <cstdint>

namespace plat {

// Ticks of the monotonic clock.
std::int64_t queryPerformanceCounter() noexcept;
// Ticks per second.
std::int64_t queryPerformanceFrequency() noexcept;

// Test support: replaces the clock with an injected one (null restores the real clock).
using CounterSource = std::int64_t (*)(void* context);
void setPerformanceCounterForTesting(CounterSource source, void* context,
                                     std::int64_t frequency) noexcept;

} // namespace plat
