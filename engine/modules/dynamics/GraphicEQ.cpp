#include "engine/modules/dynamics/GraphicEQ.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeCutBoost s_band("%+.1f", "dB", -12.0f, 12.0f);
zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

const zqParameterInfo s_params[GraphicEQ::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Band31", 0, 0.5f, "31 Hz", &s_band, nullptr, 0, nullptr},
    {1, "Band63", 0, 0.5f, "63 Hz", &s_band, nullptr, 0, nullptr},
    {2, "Band125", 0, 0.5f, "125 Hz", &s_band, nullptr, 0, nullptr},
    {3, "Band250", 0, 0.5f, "250 Hz", &s_band, nullptr, 0, nullptr},
    {4, "Band500", 0, 0.5f, "500 Hz", &s_band, nullptr, 0, nullptr},
    {5, "Band1k", 0, 0.5f, "1 kHz", &s_band, nullptr, 0, nullptr},
    {6, "Band2k", 0, 0.5f, "2 kHz", &s_band, nullptr, 0, nullptr},
    {7, "Band4k", 0, 0.5f, "4 kHz", &s_band, nullptr, 0, nullptr},
    {8, "Band8k", 0, 0.5f, "8 kHz", &s_band, nullptr, 0, nullptr},
    {9, "Band16k", 0, 0.5f, "16 kHz", &s_band, nullptr, 0, nullptr},
    {10, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
};

// Corrections of the two top bands per rate row: band 8's pole distance and angle
// factors, band 9's, and band 9's base weight factor.
struct RateRow {
    float c0, c1, c2, c3, c4;
};
constexpr RateRow kRateRows[6] = {
    {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.86f, 1.27f, 0.78f, 0.91f, 1.8f},
    {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},  {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},
    {1.0f, 1.0f, 1.0f, 0.93f, 2.5f},    {1.0f, 1.0f, 1.0f, 0.91f, 2.5f},
};
constexpr float kOutputBase = 0.318f;
constexpr float kExcitationOffset = 1e-11f;

} // namespace

GraphicEQ::GraphicEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

GraphicEQ::~GraphicEQ() = default;

zqDSP* GraphicEQ::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new GraphicEQ(parent, streamInfo);
}

const zqParameterInfo* GraphicEQ::parameterTable()
{
    return s_params;
}

int GraphicEQ::rateRow(float sr)
{
    float r = sr;
    int i = 0;
    while (r > 65000.0f && i < 4) {
        r /= 2.0f;
        i += 2;
    }
    return r > 46000.0f ? i + 1 : i;
}

void GraphicEQ::initBank(Bank& b) const
{
    b = Bank();
    const float sr = sampleRate;
    float w = 156.25f / sr;
    float a = w / 2.0f;
    b.lowCoef = 0.2f * w;
    b.smooth = 4.0f * w;
    const RateRow& row = kRateRows[rateRow(sr)];
    for (int k = 0; k < kBands; ++k) {
        if (k == 8) {
            a *= row.c0;
            w *= row.c1;
        } else if (k == 9) {
            a *= row.c2;
            w *= row.c3;
        }
        const float d = -(1.0f - a) * (1.0f - a);
        b.d[k] = d;
        b.e[k] = 4.0f * d * std::cos(w) / (d - 1.0f);
        b.base[k] = (1.0f - 0.33f * w) * w * (k == 9 ? row.c4 : 1.0f);
        a *= 2.0f;
        w *= 2.0f;
    }
    b.base[kBands] = kOutputBase;
}

bool GraphicEQ::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    initBank(banks_[0]);
    initBank(banks_[1]);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    snapWeights();
    idle_ = true;
    return true;
}

void GraphicEQ::snapWeights()
{
    for (Bank& b : banks_)
        std::copy(b.target, b.target + kWeights, b.gain);
}

void GraphicEQ::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const zqValue* p = values;
    const int j = index == kOutput ? 8 : index == 0 ? 0 : index - 1;
    for (int i = j; i <= j + 2; ++i) {
        float q = (i >= 1 && i <= 9) ? static_cast<float>(p[i - 1]) : 0.5f;
        if (i < 9)
            q = std::min(q, static_cast<float>(p[i + 1]));
        const float t = q > 0.5f ? 0.0f : q - 0.5f;
        const float s = p[i] >= 0.5f ? 1.0f - 0.6f * p[i] : 1.4f * p[i];
        const float c = std::exp((p[i] + s * t - 0.5f) * (i == kOutput ? 4.605f : 3.7f));
        for (Bank& b : banks_) {
            b.target[i] = c * b.base[i];
            if (i == 0)
                b.lowGain = c > 1.0f ? -4.0f : -4.0f * c;
        }
    }
}

void GraphicEQ::run(Bank& b, const float* in, float* out, std::int32_t frames)
{
    int m = kWeights - 1;
    float x1 = b.x1, x2 = b.x2, low = b.low;
    for (std::int32_t n = 0; n < frames; ++n) {
        const float x = in[n];
        const float u = x + kExcitationOffset - x2;
        const float v = x + kExcitationOffset - x1;
        x2 = x1;
        x1 = x;
        low += b.lowCoef * (x * b.lowGain - low);
        float sum = low;
        for (int k = 0; k < kBands; ++k) {
            const float y = b.e[k] * b.y1[k] + b.d[k] * b.y2[k] + (k < 9 ? u : v);
            b.y2[k] = b.y1[k];
            b.y1[k] = y;
            sum += b.gain[k] * y;
        }
        out[n] = b.gain[kBands] * sum;
        b.gain[m] += (b.target[m] - b.gain[m]) * b.smooth;
        m = m == 0 ? kWeights - 1 : m - 1;
    }
    b.x1 = x1;
    b.x2 = x2;
    b.low = low * low < 1e-8f ? 0.0f : low;
}

void GraphicEQ::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        if (!idle_) {
            snapWeights();
            idle_ = true;
        }
        return;
    }
    idle_ = false;
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    run(banks_[0], inputs[0] + offset, outputs[0] + offset, frames);
    run(banks_[1], inputs[1] + offset, outputs[1] + offset, frames);
}

} // namespace N4
} // namespace Zel
