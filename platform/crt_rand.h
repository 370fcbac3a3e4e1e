#pragma once
// The C runtime's pseudo-random generator as the engine's formulas were written for:
// the classic linear congruential generator with 15-bit results 0..32767 and its
// state kept per thread. It is never seeded, so every thread starts from state 1.

namespace plat {

constexpr int kRandMax = 0x7FFF;

// Next value 0..32767 of the calling thread's sequence.
int rand() noexcept;

// Test support: puts the calling thread's generator back to its unseeded state.
void resetRandForThisThread() noexcept;

} // namespace plat
