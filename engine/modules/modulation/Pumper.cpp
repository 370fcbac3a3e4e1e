/*
 * Multiplies both channels by one gain that drops at a trigger and recovers along a curve. Grid,
 * note and manual triggers all meet in trigger(), which restarts the envelope from the gain as it
 * stands; process then walks attack, hold, release and idle sample by sample, with phase_ running
 * from 0 to 1 in the timed stages. The grid is a sample countdown that nextTriggerDistance sets
 * from the song position. Call prepare before processing: it replays the parameters, so that the
 * stage increments fit the sample rate.
 */
#include "engine/modules/modulation/Pumper.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypePercent s_percent;
const zqParameterTypeString s_auto("By MIDI|Auto");
const zqParameterTypeBiSquared s_shift("%+.1f", "ms", -100.0f, 100.0f);
const zqParameterTypeString s_speed("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
const zqParameterTypeOnOff s_onOff;

const zqParameterInfo s_params[Pumper::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Depth", 0, 0.8f, "Depth", &s_percent, nullptr, 0, nullptr},
    {1, "AttackTime", 0, 0.05f, "Attack Time", &s_percent, nullptr, 0, nullptr},
    {2, "HoldTime", 0, 0.1f, "Hold Time", &s_percent, nullptr, 0, nullptr},
    {3, "ReleaseTime", 0, 0.6f, "Release Time", &s_percent, nullptr, 0, nullptr},
    {4, "ReleaseShape", 0, 0.1f, "Release Shape", &s_percent, nullptr, 0, nullptr},
    {5, "AutoOn", 0, 1.0f, "Auto Trigger", &s_auto, nullptr, 2, nullptr},
    {6, "Shift", 0, 0.5f, "Trigger Offset", &s_shift, nullptr, 0, nullptr},
    {7, "Speed", 0, 0.3f, "Speed", &s_speed, nullptr, 2, nullptr},
    {8, "Trigger", 0, 0.0f, "Manual Trigger", &s_onOff, nullptr, 0, nullptr},
};

// Parallel to the items of s_speed, so both must change together: "Bar" is 0.25, one trigger in
// four beats.
const float s_triggersPerBeat[11] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f};

// 0.9 raised to (k t) equals 0.01 raised to t.
constexpr float kK = 43.70869f;
constexpr float kAttackCoeff = -0.1053605f; // ln 0.9
constexpr float kHoldLevel = 0.01f;
constexpr float kReleaseStart = 0.01f;

// Rounds a 0..1 value to the nearest item: with 11 items the Speed default 0.3 gives 3.5, cut to
// 3, which is "1/4".
int listItem(float v, int count)
{
    const int i = static_cast<int>(static_cast<float>(count - 1) * v + 0.5f);
    return std::min(std::max(i, 0), count - 1);
}

} // namespace

Pumper::Pumper(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

Pumper::~Pumper() = default;

zqDSP* Pumper::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Pumper(parent, streamInfo); }
const zqParameterInfo* Pumper::parameterTable() { return s_params; }
float Pumper::triggersPerBeat(int item) { return s_triggersPerBeat[std::min(std::max(item, 0), 10)]; }

bool Pumper::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    zqStreamInfo* si = getStreamInfo();
    const double tempo = si ? si->tempo : 120.0;
    samplesPerBeat_ = tempo > 0.0 ? static_cast<float>(sampleRate * 60.0 / tempo) : samplesPerBeat_;
    // The increments depend on the sample rate, so the stored values are applied again. This
    // follows the tempo lines because the auto case turns beats into samples.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    base_ = floor_;
    gain_ = 1.0f;
    span_ = 1.0f - floor_;
    // The envelope at rest, as before the first trigger: a duck under way when the part
    // stopped would otherwise run on from where it was.
    stage_ = kIdle;
    phase_ = 1.0f;
    lastShape_ = 1.0f;
    segA_ = segB_ = 0.01f;
    segW_ = 1.0f;
    // Large enough that the guard in process lets the first grid trigger through.
    sinceTrigger_ = 10000000;
    timeSinceTrigger_ = 0.0f;
    regrid_.store(true, std::memory_order_release);
    return true;
}

void Pumper::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kDepth:
        // Depth 0.8 gives a floor of 0.04. process works from base_, which trigger() copies from
        // here, so a change during a duck waits for the next trigger instead of making the gain
        // jump.
        floor_ = (1.0f - v) * (1.0f - v);
        changeCounter_.publish(changeCounter_.value() + 1);
        break;
    case kAttackTime:
        // The attack takes (v + 0.01) / 10 seconds: 6 ms at 0.05.
        increment_[kAttack] = 10.0f / (sampleRate * (v + 0.01f));
        changeCounter_.publish(changeCounter_.value() + 1);
        break;
    case kHoldTime:
        // The hold takes (v * v + 0.001) / 2 seconds: 5.5 ms at 0.1.
        increment_[kHold] = 2.0f / (sampleRate * (v * v + 0.001f));
        changeCounter_.publish(changeCounter_.value() + 1);
        break;
    case kReleaseTime:
        // The release takes v * v + 0.01 seconds: 0.37 s at 0.6.
        increment_[kRelease] = 1.0f / ((v * v + 0.01f) * sampleRate);
        changeCounter_.publish(changeCounter_.value() + 1);
        break;
    case kReleaseShape:
        shapeExponent_ = std::pow(100.0f, v);
        changeCounter_.publish(changeCounter_.value() + 1);
        break;
    case kAutoOn:
        autoOn_ = zqParameterType::isOn(v);
        // process fires at exactly zero, so -1 is already past it and counts further away while
        // auto is off.
        countdown_ = autoOn_ ? nextTriggerDistance(0) : -1;
        break;
    case kShift:
        shift_ = s_shift.toPlain(v);
        break;
    case kSpeed:
        speed_ = s_triggersPerBeat[listItem(v, 11)];
        break;
    case kTrigger:
        if (v > 0.0f) {
            // Only a flag is set here; process takes it at the start of its next block, so several
            // presses before that make one trigger. Clearing the stored value keeps the replay in
            // prepare from firing it again.
            manualTrigger_.store(true);
            values[kTrigger] = 0.0f; // momentary; observers are not told of the reset
        }
        break;
    default:
        break;
    }
}

void Pumper::transport(std::uint32_t flags, double jump)
{
    zqStreamInfo* si = getStreamInfo();
    if (si && si->tempo > 0.0)
        samplesPerBeat_ = static_cast<float>(sampleRate * 60.0 / si->tempo);
    // After a jump in either direction the old countdown points at the wrong place, and the time
    // since the last trigger must not hold back the first one at the new position.
    if ((flags & 6u) != 0 || jump > 0.01 || jump < -0.01) {
        if (autoOn_) {
            sinceTrigger_ = 1000000;
            countdown_ = nextTriggerDistance(0);
        } else {
            countdown_ = -1;
        }
    }
}

bool Pumper::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const int kind = event->type & 0xF0;
    // The mask drops the channel. A note-on with velocity zero is a note-off in MIDI, so it does
    // not trigger.
    if (kind == 0x10 || (kind == 0x90 && event->data2 != 0)) {
        trigger();
        return true;
    }
    return false;
}

const void* Pumper::getData(std::int32_t code, std::int32_t* size)
{
    const void* answer = nullptr;
    if (code == kChangeCode || code == kChangeCodeText)
        answer = changeCounter_.answer();
    else if (code == kCursorCode || code == kCursorCodeText)
        answer = shownSinceTrigger_.answer();
    if (size)
        *size = answer ? 4 : 0;
    return answer;
}

void Pumper::trigger()
{
    base_ = floor_;
    // If Depth was lowered during a duck, the gain can lie below the new floor; without this the
    // span would be negative and the attack would rise.
    if (gain_ < floor_)
        gain_ = floor_;
    span_ = gain_ - floor_;
    // The new curve starts at 1 x span + base, the gain as it was: without this the
    // attack's "never rising" guard would hold the last shape value and the gain would
    // jump down at a trigger during the release or attack.
    lastShape_ = 1.0f;
    stage_ = kAttack;
    phase_ = 0.0f;
    sinceTrigger_ = 0;
    timeSinceTrigger_ = 0.0f;
}

// Samples from frame i of the block to the next grid line, moved by the offset. At beat 2.3 with
// one trigger per beat, 0.7 beats remain: about 15435 samples at 22050 per beat.
std::int32_t Pumper::nextTriggerDistance(std::int32_t i) const
{
    zqStreamInfo* si = getStreamInfo();
    if (!si)
        return 1;
    float b = static_cast<float>(si->position - si->barOffset) + static_cast<float>(i * si->beatsPerSample);
    const float bar = static_cast<float>(si->barLength);
    if (b < 0.0f) {
        // Moves a position before the bar offset forward by whole bars: -1.5 with a bar of 4
        // becomes 2.5.
        if (bar > 0.0f)
            b += std::ceil(-b / bar) * bar;
        else
            b = 0.0f;
    }
    const float step = 1.0f / speed_;
    const float c = b < 0.000001f ? 0.0f : step - std::fmod(b, step);
    // The factor is negative, so a positive offset delays: +10 ms at 44100 Hz adds 441 samples.
    const std::int32_t d = static_cast<std::int32_t>(c * samplesPerBeat_) -
                           static_cast<std::int32_t>(shift_ * sampleRate * -0.001f);
    // process decrements the countdown in the same pass that sets it, so a zero would become -1
    // and miss the test, stopping the grid.
    return std::max(d, 1);
}

void Pumper::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t*, std::int32_t offset)
{
    if (frames > 0 && inputs && outputs && inputs[0] && inputs[1] && outputs[0] && outputs[1]) {
        if (regrid_.exchange(false, std::memory_order_acq_rel))
            countdown_ = autoOn_ ? nextTriggerDistance(0) : -1;
        if (manualTrigger_.exchange(false))
            trigger();
        zqStreamInfo* si = getStreamInfo();
        const float beatsPerSample = si ? static_cast<float>(si->beatsPerSample) : 0.0f;
        const float guard = 0.1f / speed_;
        const float* inL = inputs[0] + offset;
        const float* inR = inputs[1] + offset;
        float* outL = outputs[0] + offset;
        float* outR = outputs[1] + offset;
        for (std::int32_t i = 0; i < frames; ++i) {
            if (countdown_ == 0) {
                countdown_ = autoOn_ ? nextTriggerDistance(i) : -1;
                // With a negative offset, or a count cut short by rounding, the line just served
                // is still ahead and comes up again at once. The guard, a tenth of a grid step,
                // rejects those repeats. Without stream info beatsPerSample is 0 and no grid
                // trigger passes.
                if (static_cast<float>(sinceTrigger_) * beatsPerSample > guard)
                    trigger();
            }
            float v = 1.0f;
            switch (stage_) {
            case kAttack:
                // Falls from 1 through 0.1 at half the phase to 0.01, the hold level.
                v = std::min(std::exp(kAttackCoeff * kK * phase_), lastShape_);
                break;
            case kHold:
                v = kHoldLevel;
                break;
            case kRelease:
                // The powers are worked out about once in 20 samples, for a point 20 samples
                // ahead, with a straight line between. A larger exponent opens sooner: at half
                // phase the shape is 0.1 with exponent 1, but about 0.995 with 10.
                if (segW_ >= 1.0f) {
                    segB_ = segA_;
                    const float p = std::max(0.0f, 1.0f - (phase_ + 20.0f * increment_[kRelease]));
                    segA_ = std::pow(0.9f, kK * std::pow(p, shapeExponent_));
                    segW_ = 0.0f;
                }
                v = (1.0f - segW_) * segB_ + segW_ * segA_;
                segW_ += 0.05f;
                break;
            default:
                break;
            }
            lastShape_ = v;
            gain_ = v * span_ + base_;
            outL[i] = gain_ * inL[i];
            outR[i] = gain_ * inR[i];
            if (phase_ < 1.0f) {
                phase_ += increment_[stage_];
            } else {
                switch (stage_) {
                case kAttack:
                    stage_ = kHold;
                    span_ = 1.0f - gain_;
                    phase_ = 0.0f;
                    break;
                case kHold:
                    stage_ = kRelease;
                    segA_ = segB_ = kReleaseStart;
                    segW_ = 1.0f;
                    // The attack's span may have started from a partly recovered gain; the release
                    // needs the full distance from base to 1 to end at unity.
                    span_ = 1.0f - base_;
                    phase_ = 0.0f;
                    break;
                case kRelease:
                    // The idle increment stays zero, so the phase rests at 0 and the gain at span
                    // + base = 1 until a trigger.
                    stage_ = kIdle;
                    span_ = 1.0f - base_;
                    phase_ = 0.0f;
                    break;
                default:
                    span_ = 1.0f - base_;
                    break;
                }
            }
            --countdown_;
            // Stops short of integer overflow during long stretches without a trigger.
            if (sinceTrigger_ < 2000000000)
                ++sinceTrigger_;
        }
    }
    timeSinceTrigger_ += static_cast<float>(std::max(frames, 0)) * inverseSampleRate;
    shownSinceTrigger_.publish(timeSinceTrigger_);
}

} // namespace N4
} // namespace Zel
