/*
 * Reads the monotonic clock as nanosecond ticks unless an injected source is set, which then
 * supplies the ticks and their frequency through shared atomics.
 */
#include "platform/perf_counter.h"

#include <atomic>
#include <time.h>

namespace plat {
namespace {
constexpr std::int64_t kNanosPerSecond = 1000000000;
std::atomic<CounterSource> g_source{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<std::int64_t> g_frequency{kNanosPerSecond};
}

std::int64_t queryPerformanceCounter() noexcept
{
    if (CounterSource source = g_source.load(std::memory_order_acquire))
        return source(g_context.load(std::memory_order_acquire));
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5 ns give 2000000005, matching the default frequency.
    return static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

std::int64_t queryPerformanceFrequency() noexcept
{
    return g_frequency.load(std::memory_order_acquire);
}

void setPerformanceCounterForTesting(CounterSource source, void* context,
                                     std::int64_t frequency) noexcept
{
    g_context.store(context, std::memory_order_release);
    // A null source ignores the frequency passed in, since real ticks are nanoseconds.
    g_frequency.store(source ? frequency : kNanosPerSecond, std::memory_order_release);
    // Stored last, so a reader that loads this source also sees the context stored before it.
    g_source.store(source, std::memory_order_release);
}

} // namespace plat
