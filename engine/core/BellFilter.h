#pragma once
// A peaking filter of fixed bandwidth (Q 0.8) for one channel, run in transposed direct
// form II, whose states stay near the signal's level even for a peak far below the
// sample rate (direct form II's grow with 1 / (1 + a1 + a2) there):
//   y = b0 x + u1;  u1 = b1 x - a1 y + u2;  u2 = b2 x - a2 y.
//
//   BellFilter f;
//   f.set(1000.0f, 4.0f, sampleRate, true);  // +12 dB at 1 kHz, state cleared
//   y = f.process(x);
namespace Zel {
namespace N4 {

struct BellFilter {
    // frequency in Hz, linear peak gain, sample rate; reset clears the state.
    void set(float frequency, float gain, float sampleRate, bool reset);
    float process(float x)
    {
        const float y = b0 * x + u1;
        u1 = b1 * x - a1 * y + u2;
        u2 = b2 * x - a2 * y;
        return y;
    }

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float spare = 0.0f;
    float u1 = 0.0f, u2 = 0.0f;
};

} // namespace N4
} // namespace Zel
