/*
 * Maps twenty-nine stored knob values onto one shared delay line and drives that line block by
 * block. Tap times are fractions of the master delay and the feedback points are taken from tap
 * times, so a change runs downstream through setParameter calling itself: Sync to Delay, Delay to
 * the taps, a tap's delay to From and To. The results reach the audio thread as requests and glide
 * targets in line_, which run() picks up at the next block. prepare has to size the line before it
 * replays the stored values and settles them.
 */
#include "engine/modules/time/MultiTapDelay.h"

#include <algorithm>
#include <cmath>

#include "engine/core/TempoDelayTimes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
// The item order is part of the logic: a From item is used directly as a tap index 0 to 4, while
// To has Input in front, so its tap index is the item less one.
const zqParameterTypeString s_from("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const zqParameterTypeString s_to("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
// These names and the rows of s_presets share one order and one count. getData scales the knob by
// 16, the last index, so adding a preset means changing both lists, kPresetCount and that factor.
const zqParameterTypeString s_preset("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|"
                                     "Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|Three Fast|"
                                     "Three Slow|Three Early|Three Swung");

// Rows 1 and the tap delays point at the instance's own delay type (set in the constructor).
const zqParameterInfo s_params[MultiTapDelay::kParamCount] = {
    {0, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", nullptr, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "From", 0, 1.0f, "From", &s_from, nullptr, 0, nullptr},
    {4, "To", 0, 0.0f, "To", &s_to, nullptr, 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.25f, "Mix", &s_percent, nullptr, 0, nullptr},
    {8, "Tap1", 0, 1.0f, "Tap 1", &s_onOff, nullptr, 0, nullptr},
    {9, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", nullptr, nullptr, 0, nullptr},
    {10, "Tap1Level", 0, 1.0f, "Tap 1 Level", &s_level, nullptr, 0, nullptr},
    {11, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", &s_pan, nullptr, 0, nullptr},
    {12, "Tap2", 0, 1.0f, "Tap 2", &s_onOff, nullptr, 0, nullptr},
    {13, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", nullptr, nullptr, 0, nullptr},
    {14, "Tap2Level", 0, 1.0f, "Tap 2 Level", &s_level, nullptr, 0, nullptr},
    {15, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", &s_pan, nullptr, 0, nullptr},
    {16, "Tap3", 0, 1.0f, "Tap 3", &s_onOff, nullptr, 0, nullptr},
    {17, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", nullptr, nullptr, 0, nullptr},
    {18, "Tap3Level", 0, 1.0f, "Tap 3 Level", &s_level, nullptr, 0, nullptr},
    {19, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", &s_pan, nullptr, 0, nullptr},
    {20, "Tap4", 0, 1.0f, "Tap 4", &s_onOff, nullptr, 0, nullptr},
    {21, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", nullptr, nullptr, 0, nullptr},
    {22, "Tap4Level", 0, 1.0f, "Tap 4 Level", &s_level, nullptr, 0, nullptr},
    {23, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", &s_pan, nullptr, 0, nullptr},
    {24, "Tap5", 0, 1.0f, "Tap 5", &s_onOff, nullptr, 0, nullptr},
    {25, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", nullptr, nullptr, 0, nullptr},
    {26, "Tap5Level", 0, 1.0f, "Tap 5 Level", &s_level, nullptr, 0, nullptr},
    {27, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", &s_pan, nullptr, 0, nullptr},
    {28, "Preset", 0, 0.0f, "Preset", &s_preset, nullptr, 0, nullptr},
};

// On, delay, level, pan of taps 1 to 5.
const float s_presets[MultiTapDelay::kPresetCount][MultiTapDelay::kPresetFloats] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
};


} // namespace

MultiTapDelay::MultiTapDelay(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // Each instance edits its own copy of the rows, because the delay rows must point at its own
    // delayType_, whose scale depends on this instance's Sync and Delay.
    std::copy(s_params, s_params + kParamCount, rows_);
    rows_[kDelay].type = &delayType_;
    for (int n = 0; n < kTaps; ++n)
        rows_[tapRow(n, 1)].type = &delayType_;
    setParameterTable(rows_, kParamCount - 1, kParamCount);
}

MultiTapDelay::~MultiTapDelay() = default;

zqDSP* MultiTapDelay::create(zqDSP* parent, zqStreamInfo* info) { return new MultiTapDelay(parent, info); }
// Gives the shared rows, where the six delay rows still have a null type; only the instance's copy
// has it filled in.
const zqParameterInfo* MultiTapDelay::parameterTable() { return s_params; }

// Clamps an out-of-range item to the first or last record. The pointer is to static data, so it
// stays valid and must not be freed.
const float* MultiTapDelay::presetRecord(int item)
{
    return s_presets[std::min(std::max(item, 0), kPresetCount - 1)];
}

bool MultiTapDelay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // The tail is as long as the ring: 4 s plus one block, or 0 if a ring could not be allocated.
    // At 48 kHz with the fallback of 512 that is 192512 frames.
    tailLength = line_.prepare(streamInfo ? streamInfo->getMaxBlockSize() : 512, sampleRate, rampStep);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // Jumps to the values just replayed, so playback does not start with glides and crossfades
    // from the old state.
    line_.settle();
    return true;
}

void MultiTapDelay::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index < 0 || index >= kParamCount)
        return;
    // Read anew in every nested call, so From and To see the master delay that an outer kDelay
    // call has just stored.
    const float T = master_.load(std::memory_order_relaxed);
    switch (index) {
    case kSync:
        sync_ = zqParameterType::isOn(v);
        setParameter(kDelay, values[kDelay]);
        break;
    // Synced at 120 BPM and 48 kHz, v = 0.5 gives 2 beats or 48000 frames, and a tap at 0.25 lands
    // at 12000. At 50 BPM, v = 1 would be 4.8 s, so it is halved once to 2.4 s and fits_ turns
    // false.
    case kDelay: {
        int halvings = 0;
        master_ = MultiTapLine<kChannelCount>::masterFrames(v, sync_, sampleRate, samplesPerBeat(streamInfo, sampleRate),
                                                             halvings);
        fits_ = halvings == 0;
        for (int n = 0; n < kTaps; ++n)
            setParameter(tapRow(n, 1), values[tapRow(n, 1)]);
        break;
    }
    // The factor keeps the feedback gain below one at full knob, so a loop dies away.
    case kFeedback:
        line_.feedback.setTarget(0.99f * v);
        break;
    case kFrom:
        line_.fromRequested = static_cast<int>(static_cast<float>(values[tapRow(s_from.toStep(v), 1)]) * T);
        break;
    case kTo: {
        // Item 3 is Tap 3, whose delay is row tapRow(2, 1) = 17; item 0 adds back at the write
        // point.
        const int k = s_to.toStep(v);
        line_.toRequested = k == 0 ? 0 : static_cast<int>(static_cast<float>(values[tapRow(k - 1, 1)]) * T);
        break;
    }
    case kLowCut:
        line_.setLowCut(s_lowCut.toPlain(v), sampleRate);
        break;
    case kHighCut:
        // The raw knob value goes along because above 0.99 the line opens the filter fully instead
        // of using the frequency.
        line_.setHighCut(v, s_highCut.toPlain(v), sampleRate);
        break;
    case kMix:
        // The wet factor is part of every tap's gains, so a mix change has to request all taps
        // again.
        line_.dry.setTarget(mixDry(v));
        wet_ = mixWet(v) * kWetScale;
        for (int n = 0; n < kTaps; ++n)
            mapTap(n);
        break;
    // Choosing a preset moves no tap by itself; getData serves the record, and the taps change
    // when their own parameters are set.
    case kPreset:
        break;
    default: {
        const int n = (index - kTap1) / 4;
        // Index 13 gives n = 1 and field 1, the delay of tap 2. From or To may refer to that tap,
        // so both are worked out again.
        if ((index - kTap1) % 4 == 1) {
            setParameter(kFrom, values[kFrom]);
            setParameter(kTo, values[kTo]);
        }
        mapTap(n);
        break;
    }
    }
    // Lets the next skipped block settle the line once more, so changes made during silence do not
    // glide in later.
    line_.settled = false;
}

// Level acts squared, so 0.7 gives a gain of 0.49 before wet and pan. Pan 0 sends all of it left,
// and the centre gives each side about 0.707. The rear share is 0, as there are only two outputs.
void MultiTapDelay::mapTap(int n)
{
    line_.requestTap(n, static_cast<float>(values[tapRow(n, 1)]) * master_.load(std::memory_order_relaxed),
                     wet_.load(std::memory_order_relaxed), values[tapRow(n, 0)], values[tapRow(n, 2)],
                     values[tapRow(n, 3)], 0.0f, sampleRate);
}

// One type object serves all six delay rows and is set up for the row being asked for, so an
// earlier delay row shows the scale of the latest request.
const zqParameterInfo* MultiTapDelay::getParameterInfo(std::int32_t index)
{
    const bool tapDelay = index >= kTap1 && index < kPreset && (index - kTap1) % 4 == 1;
    if (index == kDelay || tapDelay)
        MultiTapLine<kChannelCount>::configureDelayType(delayType_, index == kDelay, sync_.load(), values[kDelay]);
    return zqDSP::getParameterInfo(index);
}

void MultiTapDelay::transport(std::uint32_t, double)
{
    // Only a synced delay depends on the tempo; a free one keeps its time.
    if (sync_)
        setParameter(kDelay, values[kDelay]);
}

const void* MultiTapDelay::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t dummy = 0;
    std::int32_t* length = size ? size : &dummy;
    switch (code) {
    case kDataPreset: {
        // Rounds to the nearest item: 0.25 gives 4.5, cut to 4, which is L-C-R.
        const int item = std::min(static_cast<int>(16.0f * static_cast<float>(values[kPreset]) + 0.5f), 16);
        *length = kPresetFloats * static_cast<std::int32_t>(sizeof(float));
        return presetRecord(item);
    }
    case kDataLoop:
        // The feedback only meets its own output again if it is added nearer the write point than
        // it is read. At equal delays the read comes before the add, so the comparison is strict.
        return MultiTapLine<kChannelCount>::statusAnswer(line_.fromRequested.load() > line_.toRequested.load(), size);
    case kDataFits:
        // Gets size and not length, since a positive answer points at the caller's own variable;
        // with a null size there is no answer.
        return MultiTapLine<kChannelCount>::statusAnswer(fits_.load(), size);
    default:
        break;
    }
    *length = 0;
    return nullptr;
}

void MultiTapDelay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!beginStereoBlock(line_.ready(), inputs, outputs, offset, frames))
        return;
    // Once the tail is spent this skips the block and settles the line the first time.
    if (!line_.enterBlock(*this, flags, frames))
        return;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    line_.run(in, 2, out, 2, frames, rampStep);
    // Has to follow run, because it is handed the finished output.
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
