/*
 * Runs the audio and answers the editor's queries of the stereo equaliser on top of the shared
 * band engine. A parameter write lands in values and redesigns the group it belongs to; process
 * then sends the block through the output gain, the filter sections in series and a level bound,
 * and holds output peaks once a meter has been asked for. Data requests answer with those peaks or
 * with a display curve drawn from live or patch-stored values. Replies point into members, so a
 * later request can overwrite them.
 */
#include "engine/modules/dynamics/ParametricEQ.h"

#include <algorithm>
#include <cmath>

#include "engine/core/LevelBound.h"
#include "engine/core/N4Patch.h"

namespace Zel {
namespace N4 {

namespace {
// Rows whose value the display twin takes from the patch's stored value (before
// controller modulation): the frequencies, gains and Qs.
bool storedByPatch(std::int32_t index)
{
    // The selectors, the in/out switches and the output gain fall to the default and are taken
    // live.
    switch (index) {
    case ParametricEQBase::kLowCutFreq:
    case ParametricEQBase::kLowFreq:
    case ParametricEQBase::kLowGain:
    case ParametricEQBase::kLowQ:
    case ParametricEQBase::kLowMidFreq:
    case ParametricEQBase::kLowMidGain:
    case ParametricEQBase::kLowMidQ:
    case ParametricEQBase::kHighMidFreq:
    case ParametricEQBase::kHighMidGain:
    case ParametricEQBase::kHighMidQ:
    case ParametricEQBase::kHighFreq:
    case ParametricEQBase::kHighGain:
    case ParametricEQBase::kHighQ:
    case ParametricEQBase::kHighCutFreq:
        return true;
    default:
        return false;
    }
}
} // namespace

ParametricEQ::ParametricEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : ParametricEQBase(parent, streamInfo, tableWithSelectorFlags(2))
{
    heldPeak_[0] = 0.0f;
    heldPeak_[1] = 0.0f;
}

ParametricEQ::~ParametricEQ() = default;

zqDSP* ParametricEQ::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new ParametricEQ(parent, streamInfo);
}

const zqParameterInfo* ParametricEQ::parameterTable()
{
    return tableWithSelectorFlags(2);
}

bool ParametricEQ::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // Reapplies the rows through the virtual setParameter, so the filters are designed again
    // before the next block.
    resetAndReapply();
    heldPeak_[0] = heldPeak_[1] = 0.0f;
    lastRead_[0] = lastRead_[1] = 0.0f;
    return true;
}

void ParametricEQ::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    values[index] = value;
    // The value has to be stored first, because designGroup reads the whole group back from
    // values.
    designGroup(index);
    zqDSP::setParameter(index, value);
}

void ParametricEQ::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    // A false runTail ends the block early only when the gain and all sections report idle.
    // Otherwise the block is processed as usual and the silent flag is taken back, so the rest of
    // a glide is not dropped.
    if (!runTail(flags, frames)) {
        heldPeak_[0] = heldPeak_[1] = 0.0f;
        if (filtersIdle())
            return;
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent); // a glide still runs
    }
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    // Only this stage reads the inputs; the sections then work in place on the outputs, each on
    // the result of the one before.
    gain_.process(inputs[0] + offset, inputs[1] + offset, out0, out1, frames);
    for (SmoothBiquad& s : sections_)
        s.process(out0, out1, frames);
    boundLevel(out0, frames);
    boundLevel(out1, frames);
    // The scan is skipped until the first meter request sets metering_. The maximum continues from
    // the held value, so a peak survives the blocks between two reads.
    if (metering_.load(std::memory_order_relaxed)) {
        float l = heldPeak_[0].load(std::memory_order_relaxed);
        float r = heldPeak_[1].load(std::memory_order_relaxed);
        for (std::int32_t i = 0; i < frames; ++i) {
            l = std::max(l, std::fabs(out0[i]));
            r = std::max(r, std::fabs(out1[i]));
        }
        heldPeak_[0].store(l, std::memory_order_relaxed);
        heldPeak_[1].store(r, std::memory_order_relaxed);
    }
}

float ParametricEQ::readMeter(int channel)
{
    metering_.store(true, std::memory_order_relaxed);
    const float h = heldPeak_[channel].load(std::memory_order_relaxed);
    lastRead_[channel] = h;
    // Each read leaves half the peak behind, so the display sinks by about 6 dB per read until a
    // louder sample arrives.
    heldPeak_[channel].store(h * 0.5f, std::memory_order_relaxed);
    // A peak of 5 is 0 dB and reads 1; a peak of 0.5 gives 0.2 * 0.5 = 0.1, so -20 dB and a
    // reading of 0.8. Zero is kept away from the logarithm and reads 0.
    const float dB = h > 0.0f ? 20.0f * std::log10(0.2f * h) : -100.0f;
    return 1.0f + std::max(dB, -100.0f) / 100.0f;
}

// The curve of the settings the patch stores (asked on the editing side, which owns the
// patch's part list); without a patch the stored settings are the live ones.
const void* ParametricEQ::storedCurve(std::int32_t* size)
{
    float stored[kParamCount];
    auto* patch = dynamic_cast<N4Patch*>(owner);
    const int position = patch ? patch->getPartIndex(this) : -1;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        stored[i] = position >= 0 && storedByPatch(i) ? patch->getPartParameter(position, static_cast<std::uint32_t>(i))
                                                      : static_cast<float>(values[i]);
    if (size)
        *size = (points_ - 1) * 4;
    return curveOfValues(stored);
}

const void* ParametricEQ::getData(std::int32_t code, std::int32_t* size)
{
    switch (code) {
    case kPointCountCode:
    case kCurveCode:
        return curveData(code, size);
    case kStoredCurveCode:
        return storedCurve(size);
    case kMeterLeftCode:
    case kMeterRightCode:
        // Both channels share reply_, so the left value must be copied before the right one is
        // requested.
        reply_ = readMeter(code == kMeterLeftCode ? 0 : 1);
        if (size)
            *size = 4;
        return &reply_;
    default:
        if (size)
            *size = 0;
        return nullptr;
    }
}

} // namespace N4
} // namespace Zel
