#include "engine/core/SmoothBiquad.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/core/GlideRamp.h"

namespace Zel {
namespace N4 {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kRampNumerator = 89.37601f;
constexpr double kStateFloor = 1e-15;

// The design formulas, in the precision of T (double for the filter and for the
// display's magnitude response).
template <typename T> bool designInto(T p, T W, T G, int type, bool enable, T c[5])
{
    const T w = T(kPi) * p;
    const T s = std::sin(w);
    const T cw = std::cos(w);
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool on = enable;
    switch (type) {
    case SmoothBiquad::OnePoleLowpass:
    case SmoothBiquad::OnePoleHighpass: {
        const T t = T(kPi) * p / T(2);
        const T k = (std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t));
        a1 = k;
        if (type == SmoothBiquad::OnePoleLowpass) {
            b0 = b1 = (T(1) - k) / T(2);
        } else {
            b0 = (T(1) + k) / T(2);
            b1 = -b0;
        }
        break;
    }
    case SmoothBiquad::TwoPoleLowpass:
    case SmoothBiquad::TwoPoleHighpass:
        a2 = (s * W - T(2)) / (s * W + T(2));
        a1 = cw * (T(1) - a2);
        if (type == SmoothBiquad::TwoPoleLowpass) {
            b0 = b2 = (T(1) - a1 - a2) / T(4);
            b1 = T(2) * b0;
        } else {
            b0 = b2 = (T(1) + a1 - a2) / T(4);
            b1 = T(-2) * b0;
        }
        break;
    case SmoothBiquad::Peak: {
        const T h = std::pow(T(10), G / T(20));
        const T u = std::sin(T(kPi) * p / T(2)) * W;
        a2 = h <= T(1) ? (u - h) / (u + h) : (u - T(1)) / (u + T(1));
        a1 = (T(1) - a2) * cw;
        const T m = (a2 + T(1)) / T(2) * (h - T(1));
        b0 = T(1) + m;
        b1 = -a1;
        b2 = -(m + a2);
        on = on && G != T(0);
        break;
    }
    case SmoothBiquad::LowShelf:
    case SmoothBiquad::HighShelf: {
        const T A = std::pow(T(10), G / T(40));
        const T q = std::sqrt(A) * W * s;
        if (type == SmoothBiquad::LowShelf) {
            const T d = T(1) / ((A + 1) + (A - 1) * cw + q);
            b0 = A * ((A + 1) - (A - 1) * cw + q) * d;
            b1 = T(2) * A * ((A - 1) - (A + 1) * cw) * d;
            b2 = A * ((A + 1) - (A - 1) * cw - q) * d;
            a1 = T(2) * ((A - 1) + (A + 1) * cw) * d;
            a2 = -((A + 1) + (A - 1) * cw - q) * d;
        } else {
            const T d = T(1) / ((A + 1) - (A - 1) * cw + q);
            b0 = A * ((A + 1) + (A - 1) * cw + q) * d;
            b1 = T(-2) * A * ((A - 1) + (A + 1) * cw) * d;
            b2 = A * ((A + 1) + (A - 1) * cw - q) * d;
            a1 = T(-2) * ((A - 1) - (A + 1) * cw) * d;
            a2 = -((A + 1) - (A - 1) * cw - q) * d;
        }
        on = on && G != T(0);
        break;
    }
    default:
        on = false;
        break;
    }
    c[SmoothBiquad::B0] = b0;
    c[SmoothBiquad::B1] = b1;
    c[SmoothBiquad::B2] = b2;
    c[SmoothBiquad::A1] = a1;
    c[SmoothBiquad::A2] = a2;
    return on;
}

template <typename T> T clampValue(T v, T lo, T hi)
{
    if (!(v >= lo)) // NaN lands here too
        return lo;
    return v > hi ? hi : v;
}
} // namespace

bool SmoothBiquad::coefficients(double p, double W, double G, int t, bool enable, double out[kCoefficients])
{
    const bool on = designInto<double>(p, W, G, t, enable, out);
    if (!on) { // off: a numerator equal to the denominator keeps the poles and passes the signal
        out[B0] = 1.0;
        out[B1] = -out[A1];
        out[B2] = -out[A2];
    }
    return on;
}

void SmoothBiquad::init(float rate)
{
    sampleRate = std::max(rate, 32000.0f);
    for (auto& ch : state)
        ch[0] = ch[1] = 0.0;
    for (int i = 0; i < kCoefficients; ++i)
        delta[i] = 0.0f;
    active = nextActive = targetActive = gliding = false;
    designCount.store(0, std::memory_order_relaxed);
    processedCount = 0;
    hold = false;
    designedOnce = false;
    ramp = 0.0f;
    rampRate = kRampNumerator / sampleRate;
    rampTarget = -0.2f;
    design(0.5f, 1.0f, 0.0f, PassThrough, false);
    designedOnce = true;
}

void SmoothBiquad::design(float p, float W, float G, int t, bool enable)
{
    p = clampValue(p, 0.0001f, 0.999f);
    W = clampValue(W, 0.0004f, 5.0f);
    G = clampValue(G, -48.0f, 48.0f);
    if (G > -0.1f && G < 0.1f)
        G = 0.0f;
    fraction = p;
    width = W;
    gainDb = G;
    type = t;
    double c[kCoefficients];
    const bool on = coefficients(p, W, G, t, enable, c);
    for (int i = 0; i < kCoefficients; ++i)
        target[i] = float(c[i]);
    targetActive = on;
    if (!designedOnce) {
        for (int i = 0; i < kCoefficients; ++i) {
            current[i] = start[i] = target[i];
            delta[i] = 0.0f;
        }
        active = nextActive = on;
        return;
    }
    hold = false;
    designCount.fetch_add(1, std::memory_order_release);
}

template <int N> inline void SmoothBiquad::loadState(float* const* buffers, double* s1, double* s2, float** x) const
{
    for (int ch = 0; ch < N; ++ch) {
        s1[ch] = state[ch][0];
        s2[ch] = state[ch][1];
        x[ch] = buffers[ch];
    }
}

// After every block each state word below the floor in magnitude is set to 0.
template <int N> inline void SmoothBiquad::storeState(const double* s1, const double* s2)
{
    for (int ch = 0; ch < N; ++ch) {
        state[ch][0] = std::fabs(s1[ch]) < kStateFloor ? 0.0 : s1[ch];
        state[ch][1] = std::fabs(s2[ch]) < kStateFloor ? 0.0 : s2[ch];
    }
}

// A block of a glide, out of run's way: the steady loop keeps its state in registers.
template <int N> void SmoothBiquad::glide(float* const* buffers, int frames)
{
    double s1[N], s2[N];
    float* x[N];
    loadState<N>(buffers, s1, s2, x);
    float r = ramp, lead = rampLead;
    for (int i = 0; i < frames; ++i) {
        r = stepGlideRamp(r, lead, rampTarget, rampRate, smoothStart);
        double c[kCoefficients];
        for (int k = 0; k < kCoefficients; ++k)
            c[k] = static_cast<double>(start[k] + r * delta[k]);
        for (int ch = 0; ch < N; ++ch) {
            const double in = x[ch][i];
            const double y = c[B0] * in + s1[ch];
            s1[ch] = c[A1] * y + c[B1] * in + s2[ch];
            s2[ch] = c[A2] * y + c[B2] * in;
            x[ch][i] = static_cast<float>(y);
        }
    }
    ramp = r;
    rampLead = lead;
    if (r == 0.0f) {
        for (int k = 0; k < kCoefficients; ++k)
            current[k] = start[k];
        active = nextActive;
        gliding = false;
    }
    storeState<N>(s1, s2);
}

template <int N> void SmoothBiquad::run(float* const* buffers, int frames)
{
    if (gliding) {
        glide<N>(buffers, frames);
        return;
    }
    // The channels run side by side, sample by sample: their recursions are independent,
    // so the processor overlaps them.
    double s1[N], s2[N];
    float* x[N];
    loadState<N>(buffers, s1, s2, x);
    if (active) {
        const double b0 = current[B0], b1 = current[B1], b2 = current[B2];
        const double a1 = current[A1], a2 = current[A2];
        for (int i = 0; i < frames; ++i) {
            for (int ch = 0; ch < N; ++ch) {
                const double in = x[ch][i];
                const double y = b0 * in + s1[ch];
                s1[ch] = a1 * y + b1 * in + s2[ch];
                s2[ch] = a2 * y + b2 * in;
                x[ch][i] = static_cast<float>(y);
            }
        }
    }
    const int designs = designCount.load(std::memory_order_acquire);
    if (designs != processedCount && !hold) {
        for (int k = 0; k < kCoefficients; ++k) {
            start[k] = target[k];
            delta[k] = current[k] - target[k];
        }
        processedCount = designs;
        nextActive = targetActive;
        ramp = rampLead = 1.0f;
        gliding = true;
    }
    storeState<N>(s1, s2);
}

void SmoothBiquad::process(float* left, float* right, int frames)
{
    float* buffers[2] = {left, right};
    run<2>(buffers, frames);
}

void SmoothBiquad::processSurround(float* const* buffers, int frames)
{
    run<kChannels>(buffers, frames);
}

bool SmoothBiquad::magnitudeResponse(const float* fractions, float* out, int last) const
{
    // The owners run these filters at the rate they were initialised with, so the curve
    // is the design evaluated as it runs; in double precision, as the design itself, so
    // that low frequencies at high rates keep their accuracy.
    double c[kCoefficients];
    const bool known = type >= OnePoleLowpass && type <= HighShelf;
    designInto<double>(fraction, width, gainDb, type, true, c);
    for (int i = 0; i <= last; ++i) {
        if (!known) {
            out[i] = 0.0f;
            continue;
        }
        const double w = kPi * static_cast<double>(fractions[i]);
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        const std::complex<double> num = c[B0] + c[B1] * z1 + c[B2] * z2;
        const std::complex<double> den = 1.0 - c[A1] * z1 - c[A2] * z2;
        out[i] = static_cast<float>(std::abs(num) / std::abs(den));
    }
    return true;
}

} // namespace N4
} // namespace Zel
