#include "engine/modules/dynamics/GraphicEQ.h"

#include <algorithm>
#include <cmath>

#include "engine/core/LevelBound.h"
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

constexpr float kLowestCentre = 31.25f;
// Highest centre as a fraction of the sample rate: a band at or above the Nyquist
// frequency is tuned just below it.
constexpr double kHighestCentre = 0.45;
// Bandwidth of every band in octaves (Q 1).
constexpr double kOctaves = 1.3884;
constexpr double kLn2 = 0.69314718055994531;
constexpr double kPi = 3.14159265358979323846;
constexpr float kExcitationOffset = 1e-11f;

float gainOfDecibels(float dB)
{
    return static_cast<float>(std::pow(10.0, static_cast<double>(dB) / 20.0));
}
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

float GraphicEQ::centreOf(int band)
{
    return kLowestCentre * static_cast<float>(1 << band);
}

void GraphicEQ::initBank(Bank& b) const
{
    b = Bank();
    const double sr = static_cast<double>(sampleRate);
    b.smooth = static_cast<float>(std::min(625.0 / sr, 1.0));
    for (int k = 0; k < kBands; ++k) {
        // The band-pass of the cookbook form with a bandwidth in octaves.
        const double w = 2.0 * kPi * std::min(static_cast<double>(centreOf(k)), kHighestCentre * sr) / sr;
        const double s = std::sin(w);
        const double alpha = s * std::sinh(kLn2 / 2.0 * kOctaves * w / s);
        b.e[k] = static_cast<float>(2.0 * std::cos(w) / (1.0 + alpha));
        b.d[k] = static_cast<float>(-(1.0 - alpha) / (1.0 + alpha));
        b.base[k] = static_cast<float>(alpha / (1.0 + alpha));
    }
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
    const float x = zqParameterType::sanitize(values[index]);
    for (Bank& b : banks_)
        b.target[index] = index == kOutput ? gainOfDecibels(s_output.toPlain(x))
                                           : b.base[index] * (gainOfDecibels(s_band.toPlain(x)) - 1.0f);
}

void GraphicEQ::run(Bank& b, const float* in, float* out, std::int32_t frames)
{
    int m = kWeights - 1;
    float x1 = b.x1, x2 = b.x2;
    for (std::int32_t n = 0; n < frames; ++n) {
        const float x = in[n];
        const float u = x + kExcitationOffset - x2;
        x2 = x1;
        x1 = x;
        float sum = x;
        for (int k = 0; k < kBands; ++k) {
            const float y = b.e[k] * b.y1[k] + b.d[k] * b.y2[k] + u;
            b.y2[k] = b.y1[k];
            b.y1[k] = y;
            sum += b.gain[k] * y;
        }
        out[n] = boundLevel(b.gain[kBands] * sum);
        b.gain[m] += (b.target[m] - b.gain[m]) * b.smooth;
        m = m == 0 ? kWeights - 1 : m - 1;
    }
    b.x1 = x1;
    b.x2 = x2;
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
