#pragma once
// HalfBandDecimator: two first-order allpass sections in z^-2, the second fed one sample
// later; their sum has a gain of 2 at DC and attenuates the upper half of the band of
// the doubled rate. The tube synth's resonators run twice per sample and feed it.
// Plain data; audio thread.

struct HalfBandDecimator {
    float out1;
    float a;        // branch-1 coefficient
    float state1;
    float delayed1;
    float out2;
    float c;        // branch-2 coefficient
    float state2;
    float delayed2;
    float previousInput;

    void reset(float coefficientA = 0.155f, float coefficientC = 0.6092f)
    {
        out1 = state1 = delayed1 = out2 = state2 = delayed2 = previousInput = 0.0f;
        a = coefficientA;
        c = coefficientC;
    }

    float process(float x)
    {
        out2 = c * previousInput + delayed2;
        out1 = a * x + delayed1;
        delayed1 = state1;
        delayed2 = state2;
        state1 = x - out1 * a;
        state2 = previousInput - out2 * c;
        previousInput = x;
        return out1 + out2;
    }
};
