#include "engine/modules/time/reverbs/NetworkReverb.h"

#include <cmath>
#include <cstring>

#include "engine/core/Glide.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kAudible = 1e-6f;
constexpr float kDecayCap = 0.7f;
constexpr float kBandCap = 0.5f;

zqParameterTypeSquared s_delay("%.0f", "ms", 0.0f, 250.0f);
zqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
zqParameterTypeBiPercent s_biPercent("%+.0f", "%", -100.0f, 100.0f);
zqParameterTypeExp s_freqHigh(nullptr, "Hz", 2000.0f, 20000.0f);
zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
zqParameterTypeExp s_freqLow(nullptr, "Hz", 20.0f, 2000.0f);

} // namespace

void NetworkReverb::buildTable(zqParameterInfo* rows, const zqParameterType* revTime, const zqParameterType* roomList,
                               std::int32_t roomFlags)
{
    const zqParameterInfo table[kParamCount] = {
        // index, key, kind, default, display name, type, description, flags, short name
        {0, "PreDelay", 0, 0.0f, "Pre-Delay", &s_delay, nullptr, 0, nullptr},
        {1, "ERGain", 0, 0.5f, "ER/Tail Mix", &s_percent, nullptr, 0, nullptr},
        {2, "RoomSize", 0, 1.0f, "Room Size", &s_percent, nullptr, 0, nullptr},
        {3, "RTimeMain", 0, 0.5f, "Rev Time", revTime, nullptr, 0, nullptr},
        {4, "RTimeHigh", 0, 0.5f, "Rev Time High", &s_biPercent, nullptr, 0, nullptr},
        {5, "RTFreqHigh", 0, 0.5f, "Rev Freq High", &s_freqHigh, nullptr, 0, nullptr},
        {6, "HighCut", 0, 0.75f, "High Cut", &s_highCut, nullptr, 0, nullptr},
        {7, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
        {8, "InWidth", 0, 0.5f, "Input Width", &s_biPercent, nullptr, 0, nullptr},
        {9, "ERType", 0, 0.0f, "ER Type", roomList, nullptr, roomFlags, nullptr},
        {10, "ERSpread", 0, 1.0f, "ER Length", &s_percent, nullptr, 0, nullptr},
        {11, "ReverbDelay", 0, 0.0f, "Reverb Delay", &s_delay, nullptr, 0, nullptr},
        {12, "Density", 0, 1.0f, "Density", &s_percent, nullptr, 0, nullptr},
        {13, "Ambience", 0, 0.0f, "Ambience", &s_percent, nullptr, 0, nullptr},
        {14, "RTimeLow", 0, 0.5f, "Rev Time Low", &s_biPercent, nullptr, 0, nullptr},
        {15, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &s_freqLow, nullptr, 0, nullptr},
        {16, "OutWidth", 0, 0.5f, "Output Width", &s_biPercent, nullptr, 0, nullptr},
    };
    for (int i = 0; i < kParamCount; ++i)
        rows[i] = table[i];
}

NetworkReverb::NetworkReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table,
                             std::int32_t published, int channels, const ReverbRoomRow* rooms,
                             const ReverbTankConstants* tanks, int tankCount)
    : N4Effect(parent, streamInfo), channels_(channels), er_(channels, rooms), tail_(tankCount, tanks)
{
    for (int i = 0; i < kParamCount; ++i)
        rows_[i] = table[i];
    setParameterTable(rows_, published, kParamCount);
}

void NetworkReverb::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const float x = zqParameterType::sanitize(values[index]);
    const zqParameterType* type = rows_[index].type;
    switch (index) {
    case kPreDelay:
        er_.setPreDelay(x * x);
        break;
    case kReverbDelay:
        er_.setReverbDelay(x * x);
        break;
    case kERGain:
        gains_[kRefl].setTarget(reverbMixCurve(x));
        gains_[kTailGain].setTarget(reverbMixCurve(1.0f - x));
        break;
    case kMix:
        gains_[kDry].setTarget(reverbMixCurve(x));
        gains_[kWet].setTarget(reverbMixCurve(1.0f - x));
        break;
    case kRoomSize:
        tail_.setRoomSize(x);
        notifyObservers(1, kRTimeMain, values[kRTimeMain]); // its text follows the room
        break;
    case kDensity:
        tail_.setDensity(x);
        notifyObservers(1, kRTimeMain, values[kRTimeMain]);
        break;
    case kRTimeMain:
        tail_.setDecayMain(x);
        break;
    case kRTimeHigh:
        tail_.setDecayHigh(x);
        break;
    case kRTimeLow:
        tail_.setDecayLow(x);
        break;
    case kRTFreqHigh:
        tail_.setHighDamping(type->toPlain(x) * 2.0f * inverseSampleRate);
        break;
    case kRTFreqLow:
        tail_.setLowDamping(type->toPlain(x) * 2.0f * inverseSampleRate);
        break;
    case kHighCut: {
        const ReverbDamping d = reverbDamping(type->toPlain(x) * 2.0f * inverseSampleRate);
        highCutA_ = d.a;
        highCutB_ = d.lowGain;
        break;
    }
    case kERType:
        er_.setType(rows_[index].type->toStep(x));
        break;
    case kERSpread:
        er_.setSpread(x);
        break;
    case kAmbience:
        tail_.setAmbience(x);
        break;
    case kInWidth:
    case kOutWidth:
        mapWidth(index, x);
        break;
    default:
        break;
    }
}

bool NetworkReverb::capDecay()
{
    tail_.capDecay(values[kRTimeMain] > kDecayCap, values[kRTimeLow] > kBandCap, values[kRTimeHigh] > kBandCap);
    return true;
}

bool NetworkReverb::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const int scratch = channels_ * 2;
    if (info && info->getMaxBlockSize() > preparedMaxBlock_) {
        preparedMaxBlock_ = info->getMaxBlockSize();
        for (int k = 0; k < scratch; ++k)
            scratch_[k].resize(preparedMaxBlock_, 1);
    }
    for (int k = 0; k < scratch; ++k)
        work_[k] = scratch_[k].data;
    er_.prepare(sampleRate);
    tail_.prepare(sampleRate);
    er_.setPrepared(false);
    tail_.setPrepared(false);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    er_.setPrepared(true);
    tail_.setPrepared(true);
    for (SmoothValue& g : gains_) {
        g.setTime(SmoothValue::kSeconds, sampleRate);
        g.settle();
    }
    tail_.settle();
    settleGlides();
    return true;
}

bool NetworkReverb::enterBlock(std::uint32_t* flags, std::int32_t frames)
{
    // A silent input runs on through the pre-delay and the reverb delay, then through
    // the decay (the audible output refills the countdown); the silence between two
    // echoes of the tail (as long as the longest tank's chain with the diffusers off)
    // never ends it.
    tailLength = static_cast<std::int32_t>(sampleRate * kTailSeconds) + er_.longestDelay() + tail_.longestChain();
    if (runTail(flags, frames))
        return true;
    if (!er_.changePending() && !tail_.changePending())
        return false;
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    return true;
}

void NetworkReverb::silence(float** outputs, int channels, std::int32_t frames, std::int32_t offset)
{
    if (!outputs || frames <= 0)
        return;
    for (int c = 0; c < channels; ++c)
        if (outputs[c])
            std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
}

void NetworkReverb::mixReflections(float** work, float** refl, int channels, std::int32_t frames)
{
    SmoothValue& r = gains_[kRefl];
    SmoothValue& t = gains_[kTailGain];
    const bool tailMoving = t.beginBlock();
    if (er_.isActive()) {
        const bool reflMoving = r.beginBlock();
        for (std::int32_t i = 0; i < frames; ++i) {
            if (reflMoving)
                r.advance();
            if (tailMoving)
                t.advance();
            for (int c = 0; c < channels; ++c)
                work[c][i] = r.current * refl[c][i] + t.current * work[c][i];
        }
    } else {
        for (std::int32_t i = 0; i < frames; ++i) {
            if (tailMoving)
                t.advance();
            for (int c = 0; c < channels; ++c)
                work[c][i] *= t.current;
        }
        r.settle();
    }
}

void NetworkReverb::keepTailWhileAudible(std::uint32_t flags, float** outputs, const int* channels, int count,
                                         std::int32_t frames, std::int32_t offset)
{
    if (!(flags & zelPlugin::kProcessInputSilent))
        return;
    for (int k = 0; k < count; ++k) {
        const float* out = outputs[channels[k]];
        if (!out)
            continue;
        out += offset;
        for (std::int32_t i = 0; i < frames; ++i) {
            if (std::fabs(out[i]) > kAudible) {
                tailRemaining = tailLength;
                return;
            }
        }
    }
}

} // namespace N4
} // namespace Zel
