#pragma once
// A meter value that process moves once per block and a reader on another thread takes
// and resets: lowering to a block's minimum or raising to a block's peak never loses a
// reset that lands between the read and the write.
#include <atomic>

namespace Zel {
namespace N4 {

inline void lowerTo(std::atomic<float>& cell, float value)
{
    float seen = cell.load(std::memory_order_relaxed);
    while (value < seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

inline void raiseTo(std::atomic<float>& cell, float value)
{
    float seen = cell.load(std::memory_order_relaxed);
    while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Stores what a reader leaves behind (reset, decay) and answers the value it took.
template <class Next>
float takeAndLeave(std::atomic<float>& cell, Next next)
{
    float seen = cell.load(std::memory_order_relaxed);
    while (!cell.compare_exchange_weak(seen, next(seen), std::memory_order_relaxed)) {
    }
    return seen;
}

} // namespace N4
} // namespace Zel
