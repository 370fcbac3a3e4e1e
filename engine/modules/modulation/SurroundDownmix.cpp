/*
 * Folds six channels towards two, sample by sample, in the buffer order L, R, Ls, Rs, C, LFE.
 * setParameter turns levels, widths and the output control into targets of gliding values, and the
 * three downmix switches into atomics. process starts the glides once per block, applies width and
 * then level to each pair, and sends the rear, centre and LFE either into the front or to their
 * own outputs. A shared changed flag tells process that new targets wait or that a glide is still
 * under way.
 */
#include "engine/modules/modulation/SurroundDownmix.h"

#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypeFloat s_width("%.0f", "%", 0.0f, 200.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

// Levels are squared into gains, so the default 0.708 for the centre means 0.501 or -6 dB, and
// 0.316 for the LFE means 0.1 or -20 dB.
const zqParameterInfo s_params[SurroundDownmix::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "LevelL", 0, 1.0f, "Front Left Level", &s_level, nullptr, 0, nullptr},
    {1, "LevelR", 0, 1.0f, "Front Right Level", &s_level, nullptr, 0, nullptr},
    {2, "WidthLR", 0, 0.5f, "Front Width", &s_width, nullptr, 0, nullptr},
    {3, "LevelLs", 0, 1.0f, "Rear Left Level", &s_level, nullptr, 0, nullptr},
    {4, "LevelRs", 0, 1.0f, "Rear Right Level", &s_level, nullptr, 0, nullptr},
    {5, "WidthLsRs", 0, 0.5f, "Rear Width", &s_width, nullptr, 0, nullptr},
    {6, "DownmixLsRs", 0, 1.0f, "Rear Downmix", &s_onOff, "Mix Ls,Rs into L,R", 0, nullptr},
    {7, "LevelC", 0, 0.708f, "Center Level", &s_level, nullptr, 0, nullptr},
    {8, "DownmixC", 0, 1.0f, "Center Downmix ", &s_onOff, "Mix C into L,R", 0, nullptr},
    {9, "LevelLFE", 0, 0.316f, "LFE Level", &s_level, nullptr, 0, nullptr},
    {10, "DownmixLFE", 0, 1.0f, "LFE Downmix", &s_onOff, "Mix LFE into L,R", 0, nullptr},
    {11, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
};

constexpr std::uint32_t kBitRear = 0x100000;
constexpr std::uint32_t kBitCentre = 0x200000;
constexpr std::uint32_t kBitLfe = 0x400000;
constexpr float kGlideSeconds = 0.015f; // widths and levels glide

// The level parameter behind each gain value.
struct LevelRow {
    int value;
    std::int32_t param;
};
// The output control is folded into these six gains rather than applied at the end, so a gain
// without a row here would not follow it. The widths have no row because they are not gains.
const LevelRow s_levels[6] = {
    {SurroundDownmix::kGainL, SurroundDownmix::kLevelL},   {SurroundDownmix::kGainR, SurroundDownmix::kLevelR},
    {SurroundDownmix::kGainLs, SurroundDownmix::kLevelLs}, {SurroundDownmix::kGainRs, SurroundDownmix::kLevelRs},
    {SurroundDownmix::kGainC, SurroundDownmix::kLevelC},   {SurroundDownmix::kGainLFE, SurroundDownmix::kLevelLFE},
};

} // namespace

SurroundDownmix::SurroundDownmix(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

SurroundDownmix::~SurroundDownmix() = default;

zqDSP* SurroundDownmix::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new SurroundDownmix(parent, streamInfo); }
const zqParameterInfo* SurroundDownmix::parameterTable() { return s_params; }

bool SurroundDownmix::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // Applies the stored values in index order. kOutput comes last and recomputes the six levels,
    // so they end up with the current output gain before the glides settle below.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (auto& v : values_) {
        v.setTime(kGlideSeconds, sampleRate);
        v.settle();
    }
    return true;
}

void SurroundDownmix::setLevel(int value, std::int32_t param)
{
    const float x = values[param];
    values_[value].setTarget(x * x * outputGain_.load(std::memory_order_relaxed));
}

void SurroundDownmix::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kWidthLR:
        // The value is the share of the difference moved between the two channels. With l = 1 and
        // r = 0, a setting of 0 gives 0.5 and both become 0.5 (mono), 0.5 leaves them as they are,
        // and 1 gives -0.5 and yields 1.5 and -0.5, twice the side signal.
        values_[kFrontWidth].setTarget(0.5f - v);
        break;
    case kWidthLsRs:
        values_[kRearWidth].setTarget(0.5f - v);
        break;
    case kDownmixLsRs:
        downmixRear_.store(zqParameterType::isOn(v));
        break;
    case kDownmixC:
        downmixCentre_.store(zqParameterType::isOn(v));
        break;
    case kDownmixLFE:
        downmixLfe_.store(zqParameterType::isOn(v));
        break;
    case kOutput:
        // 4.605 is ln 100, so the gain runs from 0.1 over 1 to 10, or -20 to +20 dB. It is stored
        // before the loop because setLevel reads it.
        outputGain_.store(std::exp((v - 0.5f) * 4.605f));
        for (const auto& row : s_levels)
            setLevel(row.value, row.param);
        break;
    default:
        for (const auto& row : s_levels)
            if (row.param == index)
                setLevel(row.value, row.param);
        break;
    }
    // The release store pairs with the exchange in process: a block that sees the flag also sees
    // the targets and switches stored before it.
    changed_.store(true, std::memory_order_release);
}

void SurroundDownmix::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs)
        return;
    for (int c = 0; c < 6; ++c)
        if (!inputs[c] || !outputs[c])
            return;
    // Reads and clears the flag in one step, so a change made after this point stays pending for
    // the next block. The pointer checks come earlier and leave the flag untouched when they
    // return.
    const bool changed = changed_.exchange(false, std::memory_order_acq_rel);
    if (!runTail(flags, frames) && !changed)
        return;
    if (changed) {
        bool moving = false;
        for (auto& v : values_)
            moving |= v.beginBlock();
        // Keeps the next block running, even in silence, until the glides have arrived.
        if (moving)
            changed_.store(true, std::memory_order_release);
    }
    // Read once, so that the loop, the channel bits and the clearing of the rear outputs agree for
    // the whole block.
    const bool rear = downmixRear_.load(), centre = downmixCentre_.load(), lfe = downmixLfe_.load();
    const float* in[6];
    float* out[6];
    for (int c = 0; c < 6; ++c) {
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    SmoothValue* g = values_;
    for (std::int32_t i = 0; i < frames; ++i) {
        for (int k = 0; k < kValueCount; ++k)
            g[k].advance();
        // Inputs and outputs may be the same buffers, so the inputs of this frame are all read
        // before the first output is written.
        const float l = in[0][i], r = in[1][i], ls = in[2][i], rs = in[3][i];
        const float c = in[4][i] * g[kGainC].current;
        const float e = in[5][i] * g[kGainLFE].current;
        const float mix = (centre ? c : 0.0f) + (lfe ? e : 0.0f);
        out[4][i] = centre ? 0.0f : boundLevel(c, kLevelBoundHighKnee);
        out[5][i] = lfe ? 0.0f : boundLevel(e, kLevelBoundHighKnee);
        const float d = (r - l) * g[kFrontWidth].current;
        float outL = (l + d) * g[kGainL].current + mix;
        float outR = (r - d) * g[kGainR].current + mix;
        const float dr = (rs - ls) * g[kRearWidth].current;
        const float a = (ls + dr) * g[kGainLs].current;
        const float b = (rs - dr) * g[kGainRs].current;
        if (rear) {
            outL += a;
            outR += b;
        } else {
            out[2][i] = boundLevel(a, kLevelBoundHighKnee);
            out[3][i] = boundLevel(b, kLevelBoundHighKnee);
        }
        // Every gain at its top on full-scale channels passes +24 dBFS: the shared level
        // bound from +18 dBFS, which leaves every other level alone.
        out[0][i] = boundLevel(outL, kLevelBoundHighKnee);
        out[1][i] = boundLevel(outR, kLevelBoundHighKnee);
    }
    if (flags) {
        if (lfe)
            *flags &= ~kBitLfe;
        if (centre)
            *flags &= ~kBitCentre;
        if (rear)
            *flags &= ~kBitRear;
    }
    // The loop does not write the rear outputs when they are folded. In place they would still
    // hold the rear input, which would then be heard twice.
    if (rear) {
        std::memset(out[2], 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(out[3], 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
}

} // namespace N4
} // namespace Zel
