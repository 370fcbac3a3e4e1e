#include "engine/modules/instruments/drumsynth/DrumDsp.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace Zel {
namespace N4 {

namespace {

// Sine terms of table A (fundamental first): an inverted sine with a slight lean that
// gives it its pinched half-waves.
constexpr double kHarmonics[10] = {-0.998487, -0.012773, 0.002363, 0.001905, 0.00119,
                                   0.000756,  0.000502,  0.000347, 0.000249, 0.000185};

float s_tableA[DrumWaveTable::kSize];
float s_tableB[DrumWaveTable::kSize];
std::once_flag s_built;

void build()
{
    const double twoPi = 6.283185307179586;
    double peak = 0.0;
    for (int k = 0; k < 10; ++k)
        peak += kHarmonics[k] * std::sin(twoPi * (k + 1) * 0.25);
    const double scale = -1.0 / peak; // A[2500] is exactly -1
    for (int i = 0; i < DrumWaveTable::kSize; ++i) {
        const double p = static_cast<double>(i) / DrumWaveTable::kSize;
        double v = 0.0;
        for (int k = 0; k < 10; ++k)
            v += kHarmonics[k] * std::sin(twoPi * (k + 1) * p);
        s_tableA[i] = static_cast<float>(v * scale);
    }
    // Exact symmetry: A[10000 - i] = -A[i], zero crossings at 0 and 5000.
    s_tableA[0] = 0.0f;
    s_tableA[5000] = 0.0f;
    s_tableA[2500] = -1.0f;
    s_tableA[7500] = 1.0f;
    for (int i = 1; i < 5000; ++i)
        s_tableA[DrumWaveTable::kSize - i] = -s_tableA[i];
    for (int i = 0; i < DrumWaveTable::kSize; ++i)
        s_tableB[i] = s_tableA[i] * s_tableA[i] * s_tableA[i];
}

} // namespace

void DrumWaveTable::ensureBuilt() { std::call_once(s_built, build); }

const float* DrumWaveTable::tableA() { return s_tableA; }
const float* DrumWaveTable::tableB() { return s_tableB; }

float DrumLoopReader::next(float speed)
{
    if (!data || count <= 0)
        return 0.0f;
    const int i = static_cast<int>(position);
    const float f = position - static_cast<float>(i);
    float v = 0.0f;
    if (i < count - 1)
        v = (1.0f - f) * data[i * stride] + f * data[(i + 1) * stride];
    else if (i == count - 1)
        v = (1.0f - f) * data[(count - 1) * stride] + f * data[0];
    v *= 1.0f / 32768.0f;
    position += speed * 0.01f;
    if (position >= static_cast<float>(count))
        position -= static_cast<float>(count);
    return v;
}

void DrumLadderFilter::init(float r, int t, float frequency, float res, float envelopeDecay, float depth, bool m,
                            float mx)
{
    rate = r;
    inverseRate = 1.0f / r;
    logInverseRate = std::log(inverseRate);
    logCutoff = 8.0f * frequency + 3.1514f + logInverseRate;
    resonance = res * 1.06f;
    inputGain = 0.3166367f;
    dither = 1e-8f;
    envelope = 1.0f;
    armed = 1;
    envelopeCoefficient = 1.0f - std::exp(-std::exp(6.0f - 8.0f * envelopeDecay) / r);
    envelopeDepth = depth;
    tap = t < 0 ? 0 : (t > 5 ? 5 : t);
    mono = m;
    mix = mx;
    std::memset(s, 0, sizeof(s));
}

void DrumLadderFilter::updateCoefficients()
{
    float n = std::exp(envelopeDepth * envelope + logCutoff);
    if (n > 0.5f)
        n = 0.5f;
    g = ((1.0f - n) * 0.8f + 1.0f) * n;
    const float t = (n - 0.366f) * (n - 0.366f);
    k = ((20.0f * t + 7.0f) * t + 2.5f) * (1.0f - n) * resonance;
}

float DrumLadderFilter::channel(int c, float x)
{
    float* v = s[c]; // 0 previous shaped input, 1 y4, 2 y3, 3 y2, 4 y1, 5 band, 6 high
    float h = x * 0.3166367f + dither + 1e-8f - k * v[1];
    if (std::fabs(h) >= 2.0f)
        h = h > 0.0f ? 2.0f : -2.0f;
    const float shaped = h - h * h * h / 12.0f;
    const float y1o = v[4], y2o = v[3], y3o = v[2];
    const float y1 = y1o + g * (shaped + v[0] - 2.0f * y1o);
    const float y2 = y2o + g * (y1o + y1 - 2.0f * y2o);
    const float y3 = y3o + g * (y2o + y2 - 2.0f * y3o);
    const float y4 = v[1] + g * (y3o + y3 - 2.0f * v[1]);
    v[4] = y1;
    v[3] = y2;
    v[2] = y3;
    v[1] = y4;
    v[5] = y4 - y2;
    v[6] = y1 - shaped;
    v[0] = shaped;
    float out = 0.0f;
    switch (tap) {
    case 0: out = y4; break;
    case 1: out = y3; break;
    case 2: out = y2; break;
    case 3: out = y1; break;
    case 4: out = v[5]; break;
    default: out = v[6]; break;
    }
    return (1.0f - mix) * x + mix * out;
}

void DrumLadderFilter::process(float& left, float& right, bool advance)
{
    float target = 0.0f;
    if (armed) {
        target = 0.5f;
        if (envelope > 0.2f)
            armed = 0;
    }
    if (advance)
        envelope += (target - envelope) * envelopeCoefficient;
    left = channel(0, left);
    right = mono ? left : channel(1, right);
    if (envelope < 1e-8f)
        envelope = 0.0f;
    dither = -dither;
}

void DrumBiquad::design(int type, float frequency, float q, float period)
{
    const float w = 6.2831853f * frequency * period;
    const float cw = std::cos(w);
    const float alpha = std::sin(w) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    if (type == kLowPass || type == kHighPass) {
        const float sign = type == kLowPass ? -1.0f : 1.0f;
        b0 = b2 = (1.0f + sign * cw) / 2.0f / a0;
        b1 = -sign * (1.0f + sign * cw) / a0;
        a1 = -2.0f * cw / a0;
        a2 = (1.0f - alpha) / a0;
        w1 = w2 = 0.0f;
    } else if (type == kFirstOrderHighPass) {
        const float qq = std::sin(0.78539816f - w / 2.0f) / std::sin(0.78539816f + w / 2.0f);
        b0 = (1.0f + qq) / 2.0f;
        b1 = -(1.0f + qq) / 2.0f;
        b2 = 0.0f;
        a1 = -qq;
        a2 = 0.0f;
        w2 = 0.0f;
    }
}

float fastPow(float a, float b)
{
    std::uint32_t u;
    std::memcpy(&u, &a, 4);
    const std::uint32_t mb = (u & 0x7FFFFFu) | 0x3F000000u;
    float m;
    std::memcpy(&m, &mb, 4);
    const float l = static_cast<float>(u) * 1.1920929e-7f - 124.22552f - 1.4980303f * m - 1.72588f / (0.35208872f + m);
    const float p = l * b;
    const float c = p < -126.0f ? -126.0f : p;
    const float z = c - static_cast<float>(static_cast<int>(c)) + (p < 0.0f ? 1.0f : 0.0f);
    const float bitsF = 8388608.0f * (c + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
    const std::uint32_t bits = static_cast<std::uint32_t>(bitsF);
    float r;
    std::memcpy(&r, &bits, 4);
    return r;
}

float DrumShaper::shape(float gain, float x, float amount)
{
    const float a = x * gain;
    const float k = -6.6667f * amount * amount;
    float y = a * (1.0f + k * (1.0f - std::fabs(a))) / gain;
    if (y > 1.0f)
        y = 1.0f;
    else if (y < -1.0f)
        y = -1.0f;
    return y;
}

void DrumSoftKnee::init(float p, float n, float g)
{
    if (g < 1e-6f)
        g = 1e-6f; // a knee of 0 is a hard clip
    c0 = -0.25f / g;
    c1 = (1.0f / g + 1.0f) / 2.0f;
    c2 = (2.0f - g - 1.0f / g) / 4.0f;
    positive = p;
    inversePositive = 1.0f / p;
    negative = n;
    inverseNegative = 1.0f / n;
    knee = g;
}

float DrumSoftKnee::process(float x) const
{
    const float b = x >= 0.0f ? positive : negative;
    const float sign = x >= 0.0f ? 1.0f : -1.0f;
    const float d = std::fabs(b * x);
    if (d > 1.0f + knee)
        return sign;
    if (d > 1.0f - knee)
        return sign * ((c0 * d + c1) * d + c2);
    return b * x;
}

float DrumTriangle::next(float frequency)
{
    const float r = 2.0f * std::fabs(phase / 3.14159265f - 1.0f) - 1.0f;
    phase += frequency * increment;
    while (phase >= 6.2831853f)
        phase -= 6.2831853f;
    return r;
}

} // namespace N4
} // namespace Zel
