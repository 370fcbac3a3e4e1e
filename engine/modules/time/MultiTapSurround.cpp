/*
 * Turns normalized parameters into delay times, feedback points and channel gains for a five-tap
 * line, then runs the audio through that line in pieces. The times form a chain: Sync re-sends
 * Delay, Delay re-sends the tap delays, and a tap delay re-sends From and To before its tap is
 * mapped again. Mix and Center Output are folded into the tap gains, so a change to either remaps
 * the five taps. prepare() must size the line and the spare buffers before process() can use them.
 */
#include "engine/modules/time/MultiTapSurround.h"

#include <algorithm>
#include <cmath>

#include "engine/core/EffectGlide.h"
#include "engine/core/TempoDelayTimes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_from("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
// Step 0 is the line's input, so tap n sits at step n here but at step n - 1 in the From list.
const zqParameterTypeString s_to("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeString s_preset("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps");

// The order of these five rows is relied on elsewhere: tapRow() and the default case of
// setParameter() find a field by its offset from row 9 in groups of five. Tap 2 starts at 14, so
// its delay is row 15.
#define TAP_ROWS(n, i, delay, pan)                                                                      \
    {i, "Tap" #n, 0, 1.0f, "Tap " #n, &s_onOff, nullptr, 0, nullptr},                                  \
        {i + 1, "Tap" #n "Delay", 0, delay, "Tap " #n " Delay", nullptr, nullptr, 0, nullptr},         \
        {i + 2, "Tap" #n "Level", 0, 1.0f, "Tap " #n " Level", &s_level, nullptr, 0, nullptr},         \
        {i + 3, "Tap" #n "Pan", 0, pan, "Tap " #n " Pan", &s_pan, nullptr, 0, nullptr},                \
        {i + 4, "Tap" #n "Rear", 0, 0.0f, "Tap " #n " Rear", &s_percent, nullptr, 0, nullptr}

// Rows 1 and the tap delays point at the instance's own delay type (set in the constructor).
const zqParameterInfo s_params[MultiTapSurround::kParamCount] = {
    {0, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", nullptr, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "From", 0, 1.0f, "From", &s_from, nullptr, 0, nullptr},
    {4, "To", 0, 0.0f, "To", &s_to, nullptr, 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {7, "CentreOutput", 0, 0.0f, "Center Output", &s_percent, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.25f, "Mix", &s_percent, nullptr, 0, nullptr},
    TAP_ROWS(1, 9, 0.25f, 0.5f),
    TAP_ROWS(2, 14, 0.375f, 0.5f),
    TAP_ROWS(3, 19, 0.625f, 0.0f),
    TAP_ROWS(4, 24, 0.75f, 1.0f),
    TAP_ROWS(5, 29, 1.0f, 0.5f),
    {34, "Preset", 0, 0.0f, "Preset", &s_preset, nullptr, 0, nullptr},
};
#undef TAP_ROWS

// On, delay, level, pan, rear of taps 1 to 5.
const float s_presets[MultiTapSurround::kPresetCount][MultiTapSurround::kPresetFloats] = {
    {1, 0.25f, 1, 0.5f, 0.5f, 1, 0.375f, 1, 0.5f, 0.5f, 1, 0.625f, 1, 0, 0.5f, 1, 0.75f, 1, 1, 0.5f, 1, 1, 1, 0.5f, 0.5f},
    {1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.5f, 1, 0, 0.5f, 1, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.667f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 0.5f, 0, 1, 0.75f, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1, 0, 1, 0.75f, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f},
};

} // namespace

MultiTapSurround::MultiTapSurround(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // Each instance needs its own copy because the delay rows point at delayType_, a member that
    // getParameterInfo() reconfigures.
    std::copy(s_params, s_params + kParamCount, rows_);
    rows_[kDelay].type = &delayType_;
    for (int n = 0; n < kTaps; ++n)
        rows_[tapRow(n, 1)].type = &delayType_;
    setParameterTable(rows_, kParamCount - 1, kParamCount);
}

MultiTapSurround::~MultiTapSurround() = default;

zqDSP* MultiTapSurround::create(zqDSP* parent, zqStreamInfo* info) { return new MultiTapSurround(parent, info); }
const zqParameterInfo* MultiTapSurround::parameterTable() { return s_params; }

const float* MultiTapSurround::presetRecord(int item)
{
    return s_presets[std::min(std::max(item, 0), kPresetCount - 1)];
}

bool MultiTapSurround::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // At least 1, because process() advances by this size and a zero would never finish its loop.
    maxBlock_ = std::max(streamInfo ? streamInfo->getMaxBlockSize() : 512, 1);
    spare_.assign(static_cast<std::size_t>(maxBlock_) * (kChannels - 2), 0.0f);
    tailLength = line_.prepare(maxBlock_, sampleRate, rampStep);
    // Replays the stored values because frame counts and filter settings depend on the sample
    // rate. settle() comes after, once the targets are set.
    for (std::int32_t i = 0; i < kPreset; ++i)
        setParameter(i, values[i]);
    line_.settle();
    return true;
}

void MultiTapSurround::setParameter(std::int32_t index, float v)
{
    if (index == kPreset) {
        values[kPreset] = v; // the pattern choice is stored without a report
        line_.settled = false;
        return;
    }
    zqDSP::setParameter(index, v);
    // Other indexes would reach the default case, where 40 would become tap (40 - 9) / 5 = 6, past
    // the five that exist.
    if (index < 0 || index >= kParamCount)
        return;
    const float T = master_.load(std::memory_order_relaxed);
    switch (index) {
    case kSync:
        sync_ = zqParameterType::isOn(v);
        setParameter(kDelay, values[kDelay]);
        break;
    case kDelay: {
        int halvings = 0;
        master_ = MultiTapLine<kChannelCount>::masterFrames(v, sync_, sampleRate, samplesPerBeat(streamInfo, sampleRate),
                                                             halvings);
        fits_ = halvings == 0;
        // Each halving reports the Delay row once more.
        for (int i = 0; i < halvings; ++i)
            notifyObservers(1, kDelay, values[kDelay]);
        // Tap delays are fractions of the master, so their frame counts change with it: 0.25 of
        // 48000 frames is 12000.
        for (int n = 0; n < kTaps; ++n)
            setParameter(tapRow(n, 1), values[tapRow(n, 1)]);
        break;
    }
    case kFeedback:
        line_.feedback.setTarget(0.99f * v);
        break;
    case kFrom:
        line_.fromRequested = static_cast<int>(static_cast<float>(values[tapRow(s_from.toStep(v), 1)]) * T);
        zqDSP::setParameter(index, v);
        break;
    case kTo: {
        const int k = s_to.toStep(v);
        line_.toRequested = k == 0 ? 0 : static_cast<int>(static_cast<float>(values[tapRow(k - 1, 1)]) * T);
        zqDSP::setParameter(index, v);
        break;
    }
    case kLowCut:
        line_.setLowCut(s_lowCut.toPlain(v), sampleRate);
        break;
    case kHighCut:
        line_.setHighCut(v, s_highCut.toPlain(v), sampleRate);
        break;
    case kCentreOutput:
        centre_ = v;
        for (int n = 0; n < kTaps; ++n)
            mapTap(n);
        break;
    case kMix:
        line_.dry.setTarget(mixDry(v));
        wet_ = mixWet(v) * kWetScale;
        for (int n = 0; n < kTaps; ++n)
            mapTap(n);
        break;
    default: {
        // Remainder 1 is a tap's delay row: for index 15, (15 - 9) % 5 is 1 and the tap index is
        // 1. From and To may sit on that tap, so their frames are worked out again.
        if ((index - kTap1) % 5 == 1) {
            setParameter(kFrom, values[kFrom]);
            setParameter(kTo, values[kTo]);
        }
        mapTap((index - kTap1) / 5);
        break;
    }
    }
    line_.settled = false;
}

// Works out the channel gains and the delay of tap n (0 to 4) from its stored rows, the wet gain,
// the centre share and the master delay. It must run again after a change to any of them, since
// process() does not call it.
void MultiTapSurround::mapTap(int n)
{
    const float on = values[tapRow(n, 0)];
    const float level = values[tapRow(n, 2)];
    const float pan = values[tapRow(n, 3)];
    const float rear = values[tapRow(n, 4)];
    // A tap that is off still makes its request, with zero gains. The level is squared, so 0.5
    // gives 0.25 before the wet factor.
    const float c = (on >= 0.5f ? wet_.load(std::memory_order_relaxed) : 0.0f) * level * level;
    const float b = (pan - pan * pan) * MultiTapLine<kChannels>::kPanCompensation;
    const float left = c * (1.0f - pan + b), right = c * (pan + b);
    // The centre share: Center Output at a centred pan, falling to none at either side.
    const float k = std::min(std::max(static_cast<float>(centre_.load(std::memory_order_relaxed)), 0.0f), 1.0f) *
                    (1.0f - std::fabs(2.0f * pan - 1.0f));
    // The rear share comes off first and the centre takes its part from the front remainder, so a
    // rear of 1 leaves the centre silent. With Center Output at 1 and pan 0.25, k is 0.5.
    const float gains[kChannels] = {left * (1.0f - rear) * (1.0f - k), right * (1.0f - rear) * (1.0f - k),
                                    left * rear, right * rear, c * (1.0f - rear) * k};
    const float d = static_cast<float>(values[tapRow(n, 1)]) * master_.load(std::memory_order_relaxed);
    line_.taps[n].request(static_cast<int>(std::min(std::max(d, 0.0f), 4.0f * sampleRate)), gains);
}

const zqParameterInfo* MultiTapSurround::getParameterInfo(std::int32_t index)
{
    const bool tapDelay = index >= kTap1 && index < kPreset && (index - kTap1) % 5 == 1;
    // The master and tap rows share one type object, so it is set up for the row being asked
    // about; the next query for another delay row may change it again.
    if (index == kDelay || tapDelay)
        MultiTapLine<kChannelCount>::configureDelayType(delayType_, index == kDelay, sync_.load(), values[kDelay]);
    return zqDSP::getParameterInfo(index);
}

void MultiTapSurround::transport(std::uint32_t, double)
{
    if (sync_)
        setParameter(kDelay, values[kDelay]);
}

const void* MultiTapSurround::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t dummy = 0;
    std::int32_t* length = size ? size : &dummy;
    switch (code) {
    case kDataPreset:
        *length = kPresetFloats * static_cast<std::int32_t>(sizeof(float));
        return presetRecord(s_preset.toStep(values[kPreset]));
    case kDataLoop:
        // A loop needs the feedback to leave the line later than it enters; equal points do not
        // count.
        return MultiTapLine<kChannelCount>::statusAnswer(line_.fromRequested.load() > line_.toRequested.load(), size);
    case kDataFits:
        return MultiTapLine<kChannelCount>::statusAnswer(fits_.load(), size);
    default:
        break;
    }
    *length = 0;
    return nullptr;
}

void MultiTapSurround::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                               std::int32_t offset)
{
    if (!beginStereoBlock(line_.ready(), inputs, outputs, offset, frames))
        return;
    if (!line_.enterBlock(*this, flags, frames))
        return;
    const bool surround = flags && (*flags & kFiveChannelBits) != 0;
    const float* in[kChannels];
    float* out[kChannels];
    int inCount = 2;
    bool allInputs = true;
    for (int c = 0; c < kChannels; ++c) {
        in[c] = inputs[c] ? inputs[c] + offset : nullptr;
        allInputs &= in[c] != nullptr;
    }
    // Five inputs count only when the flags say so and none is null; otherwise the first two feed
    // the line. The flags are read above, before this block adds its own bits.
    if (surround && allInputs)
        inCount = kChannels;
    std::int32_t part = std::min(frames, static_cast<std::int32_t>(maxBlock_));
    // Blocks longer than the prepared size go through in pieces: 1200 frames with a limit of 512
    // run as 512, 512 and 176.
    for (std::int32_t done = 0; done < frames; done += part) {
        part = std::min(frames - done, static_cast<std::int32_t>(maxBlock_));
        const float* inPart[kChannels];
        // The spare holds channels 2 to 4 only, so outputs 0 and 1 must exist; channel 4 starts
        // two blocks in.
        for (int c = 0; c < kChannels; ++c) {
            inPart[c] = in[c] ? in[c] + done : nullptr;
            // A missing output channel writes into a spare buffer instead.
            out[c] = outputs[c] ? outputs[c] + offset + done
                                : spare_.data() + static_cast<std::size_t>(c - 2) * static_cast<std::size_t>(maxBlock_);
        }
        line_.run(inPart, inCount, out, inCount, part, rampStep);
    }
    if (flags) {
        *flags |= kFiveChannelBits;
        // Echoes can outlast the input, so a silent input with an audible output starts the tail
        // count afresh.
        if ((*flags & zelPlugin::kProcessInputSilent) && outputAudible(outputs, kChannels, offset, frames))
            tailRemaining = tailLength;
    }
}

} // namespace N4
} // namespace Zel
