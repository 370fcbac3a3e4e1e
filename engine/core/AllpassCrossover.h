#pragma once
// Band splitter built from two allpass branches; the low band is half their sum.
// Runs in double precision with a constant offset that keeps the recursion off
// denormal values.

namespace Zel {
namespace N4 {

struct AllpassCrossover {
    // Clears the state and sets the crossover to half the Nyquist frequency.
    void init();
    // x: crossover frequency as a fraction of the Nyquist frequency.
    void setFrequency(double x);
    // One input sample; answers the low band.
    float processLowpass(float x);
    // One input sample; answers branch A's output and the output of the allpass behind
    // branch B: a + o is the low band, a - o the complementary high band.
    void processBranches(double x, double& a, double& o);

    double x1 = 0, x2 = 0;
    double y1a = 0, y2a = 0;
    double y1b = 0, y2b = 0;
    double z1 = 0;
    double b = 0;
    double a1A = 0, a2A = 0;
    double a1B = 0, a2B = 0;
    double denormalOffset = -1e-10;
};

// The allpass of a crossover's branch A alone, with a state of its own. The two bands of
// a crossover add up to its input through that allpass, so a signal that bypasses the
// crossover and then joins its bands is given the same phase by running through this.
struct AllpassCrossoverPhase {
    void clear() { x1 = x2 = y1 = y2 = 0.0; }
    // One sample through the allpass of crossover c's branch A, at unity gain.
    double process(const AllpassCrossover& c, double x);

    double x1 = 0, x2 = 0;
    double y1 = 0, y2 = 0;
};

} // namespace N4
} // namespace Zel
