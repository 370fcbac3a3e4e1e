#pragma once
// The C runtime's pseudo-random generator as the engine's formulas were written for:
// the classic linear congruential generator with 15-bit results 0..32767 and its
// state kept per thread. Every thread starts from state 1 until it seeds its own.

namespace plat {

constexpr int kRandMax = 0x7FFF;

// Next value 0..32767 of the calling thread's sequence.
int rand() noexcept;

// The next count values of the calling thread's sequence into values[0..count), as
// count calls of rand() give them (a run of draws for one thread-state access).
void rand(int* values, int count) noexcept;

// Seeds the calling thread's generator (the next rand() continues from this seed).
void srand(unsigned seed) noexcept;

// Test support: puts the calling thread's generator back to its unseeded state.
void resetRandForThisThread() noexcept;

// The same generator with a state of its own, for an owner that seeds it itself.
struct RandState {
    explicit RandState(unsigned seed = 1u) noexcept : state(seed) {}
    // Next value 0..32767.
    int next() noexcept;
    unsigned state;
};

} // namespace plat
