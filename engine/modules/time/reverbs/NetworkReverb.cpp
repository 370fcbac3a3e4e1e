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

} // namespace

NetworkReverb::NetworkReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table,
                             std::int32_t published, int channels, const ReverbRoomRow* rooms,
                             const ReverbTankConstants* tanks, int tankCount)
    : N4Effect(parent, streamInfo), channels_(channels), er_(channels, rooms), tail_(tankCount, tanks)
{
    for (int i = 0; i < kParamCount; ++i)
        rows_[i] = table[i];
    for (auto& t : targets_)
        t = 0.0f;
    setParameterTable(rows_, published, kParamCount);
}

void NetworkReverb::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const float x = zqParameterType::sanitize(values[index]);
    const auto* type = static_cast<const zqParameterTypeFloat*>(rows_[index].type);
    switch (index) {
    case kPreDelay:
        er_.setPreDelay(x * x);
        break;
    case kReverbDelay:
        er_.setReverbDelay(x * x);
        break;
    case kERGain:
        targets_[kRefl] = reverbMixCurve(x);
        targets_[kTailGain] = reverbMixCurve(1.0f - x);
        break;
    case kMix:
        targets_[kDry] = reverbMixCurve(x);
        targets_[kWet] = reverbMixCurve(1.0f - x);
        break;
    case kRoomSize:
        tail_.setRoomSize(x);
        break;
    case kDensity:
        tail_.setDensity(x);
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
    for (int g = 0; g < kGains; ++g)
        current_[g] = targets_[g];
    return true;
}

bool NetworkReverb::enterBlock(std::uint32_t* flags, std::int32_t frames)
{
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
    const float sr = glideStep(current_[kRefl], targets_[kRefl], rampStep);
    const float st = glideStep(current_[kTailGain], targets_[kTailGain], rampStep);
    float r = current_[kRefl], t = current_[kTailGain];
    if (er_.isActive()) {
        for (std::int32_t i = 0; i < frames; ++i) {
            r += sr;
            t += st;
            for (int c = 0; c < channels; ++c)
                work[c][i] = r * refl[c][i] + t * work[c][i];
        }
        current_[kRefl] = r;
    } else {
        for (std::int32_t i = 0; i < frames; ++i) {
            t += st;
            for (int c = 0; c < channels; ++c)
                work[c][i] *= t;
        }
        current_[kRefl] = targets_[kRefl];
    }
    current_[kTailGain] = t;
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
