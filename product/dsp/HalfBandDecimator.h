#pragma once
// HalfBandDecimator: two first-order allpass sections in z^-2, the second fed one sample
// later; their sum has a gain of 2 at DC and attenuates the upper half of the band of
// the doubled rate. The tube synth's resonators run twice per sample and feed it.
// HalfBandDecimatorOf<T> is the same filter over T, a float or a vector of floats (one
// filter in each lane). Plain data; audio thread.

#if defined(__GNUC__)
#define HALF_BAND_INLINE __attribute__((always_inline)) inline
#else
#define HALF_BAND_INLINE inline
#endif

template <class T> struct HalfBandDecimatorOf {
    T out1;
    T a;        // branch-1 coefficient
    T state1;
    T delayed1;
    T out2;
    T c;        // branch-2 coefficient
    T state2;
    T delayed2;
    T previousInput;

    void reset(float coefficientA = 0.155f, float coefficientC = 0.6092f)
    {
        out1 = state1 = delayed1 = out2 = state2 = delayed2 = previousInput = 0.0f;
        a = coefficientA;
        c = coefficientC;
    }

    HALF_BAND_INLINE T process(T x)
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

using HalfBandDecimator = HalfBandDecimatorOf<float>;
