/*
 * Renders one monophonic bass voice and adds it to the output pair. setParameter stores knob
 * values and derives coefficients from them, many scaled by isr_, so prepare sets the rate first
 * and then re-applies every parameter. midiEvent keeps the stack of held keys and sets the goals
 * (target_, h_, cutoff_, activeDecay_) that process follows sample by sample through oscillator,
 * filter, amplifier, drive and DC removal. publishLamp passes the filter's state to getData
 * through an atomic.
 */
#include "engine/modules/instruments/VintageBassline.h"

#include <algorithm>
#include <cmath>

#include "engine/modules/instruments/InstrumentOutput.h"
#include "engine/modules/instruments/Randomizers.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

// Signed scale with its zero at 0.5, the neutral spot of both rows that use it: a plain saw for
// Wave, and accents decaying like other notes for AccentDecay.
const zqParameterTypeBiPercent s_wave;
const zqParameterTypePercent s_percent;
// Only the table refers to these ranges; setParameter has its own formulas, so changing 0.01..2 s
// here leaves the glide itself as it is.
const zqParameterTypeExp s_glide(nullptr, "s", 0.01f, 2.0f);
const zqParameterTypeExp s_cutoff(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_driveType("Full|Bright");
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

// Rows stand in Param order, because one number serves as row, enum value and values[] slot.
const zqParameterInfo s_params[VintageBassline::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Wave", 0, 0.5f, "Waveform", &s_wave, "Saw Octaves...Saw ... Square", 0, nullptr},
    {1, "Sub", 0, 0.0f, "Sub-Octave", &s_percent, nullptr, 0, nullptr},
    {2, "Glide", 0, 0.5f, "Glide Time", &s_glide, nullptr, 0, nullptr},
    {3, "Cutoff", 0, 0.5f, "Cutoff", &s_cutoff, nullptr, 0, nullptr},
    {4, "Reso", 0, 0.5f, "Reso", &s_percent, nullptr, 0, nullptr},
    {5, "EnvMod", 0, 0.5f, "Env Mod", &s_percent, nullptr, 0, nullptr},
    {6, "Invert", 0, 0.0f, "Env Invert", &s_onOff, nullptr, 0, nullptr},
    {7, "Decay", 0, 0.5f, "Decay", &s_percent, nullptr, 0, nullptr},
    {8, "AccentDecay", 0, 0.35f, "Accent Decay", &s_wave, "Accent to Filt Env Decay", 0, nullptr},
    {9, "AccentLevel", 0, 0.5f, "Accent Level", &s_percent, "Accent to Amp Env Level", 0, nullptr},
    {10, "Drive", 0, 0.0f, "Drive", &s_percent, nullptr, 0, nullptr},
    {11, "DriveType", 0, 0.0f, "Drive Type", &s_driveType, nullptr, 0, nullptr},
    {12, "Level", 0, 0.7071f, "Level", &s_level, nullptr, 0, nullptr},
};

constexpr float kRestPitchHz = 65.406395f;
// Compared with h_ + g_, since g_ can still be near 0 when a note starts and h_ can be gone while
// g_ still fades.
constexpr float kAudibleFloor = 1e-6f;

} // namespace

VintageBassline::VintageBassline(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    held_.mode = HeldNoteStack::kLast;
    volume_ = 1.0f;
    // Created last: until here randomizer_ is null, so setParameter tests it before use.
    randomizer_.reset(new VintageBasslineRandomizer(this));
}

// Defined here because the header only forward-declares the randomizer, and unique_ptr needs the
// complete type to delete it.
VintageBassline::~VintageBassline() = default;

zqDSP* VintageBassline::create(zqDSP* parent, zqStreamInfo* info) { return new VintageBassline(parent, info); }
const zqParameterInfo* VintageBassline::parameterTable() { return s_params; }

bool VintageBassline::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    sr_ = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
    isr_ = 1.0f / sr_;
    held_.clear();
    startPending_ = lastTie_ = false;
    blep_ = BlepBuffer();
    phase_ = 0.5f;
    threshold_ = 0.5f;
    halfCycle_ = false;
    sub_ = osc_ = previous_ = 0.0f;
    target_ = pitch_ = kRestPitchHz * isr_;
    increment_ = 0.0f;
    bend_ = 0.5f;
    cutoff_ = 0.0f;
    filter_.reset();
    h_ = g_ = 0.0f;
    // A held note fades at 0.583 per second (time constant 1.7 s), the extra level of an accent at
    // 10 per second (0.1 s).
    normalDecay_ = std::exp(-0.583f * isr_);
    fastDecay_ = std::exp(-10.0f * isr_);
    pan_ = panTarget_ = 0.5f;
    panCoefficient_ = 200.0f * isr_;
    // Serves both the oscillator's leak and the output's DC removal; 440 per second is a corner
    // near 70 Hz.
    dcCoefficient_ = 440.0f * isr_;
    dc_ = 0.0f;
    const int maxBlock = streamInfo ? streamInfo->getMaxBlockSize() : 0;
    // Share of the remaining distance that level and drive cover per sample. The cap of 1 /
    // maxBlock keeps a full block from overshooting: 32 / 44100 is 1/1378, but with blocks of 2048
    // it becomes 1/2048.
    ramp_ = std::min(32.0f * isr_, maxBlock > 0 ? 1.0f / static_cast<float>(maxBlock) : 1.0f);
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // A pointer, not a copy, so that turning Decay reaches the sounding note at its next block.
    activeDecay_ = &decay_;
    clickInUse_ = click_;
    // Level and drive start at their targets instead of ramping in, which needs the gains derived
    // by the loop above.
    drive_ = driveGain_;
    level_ = volume_ * levelGain_;
    sinceRelease_ = 100.0f;
    cadFrame_ = 0;
    return true;
}

void VintageBassline::setParameter(std::int32_t index, float value)
{
    // Values outside 0..1 (NaN among them) are stored as the nearest valid one, so that no
    // derived value and no running state turns non-finite.
    zqDSP::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kWave:
        // Two lines that meet at the plain saw: Wave 0 gives 1.5, 0.5 gives 1, 0.75 gives 0.5 and
        // 1 gives 0 (square). deriveLevel reads w_, so it must run afterwards.
        w_ = x >= 0.5f ? 2.0f - 2.0f * x : 1.5f - x;
        // Smoothing of the amplifier: 1600 per second (0.6 ms) at Wave 0, slowing to 400 per
        // second (2.5 ms) at the square.
        click_ = std::exp(-(400.0f + 1200.0f * (1.0f - x) * (1.0f - x)) * isr_);
        deriveLevel();
        break;
    case kSub: subLevel_ = 0.71f * x; break;
    // The rate runs from e^5.5 = 245 per second (4 ms) at 0 to e^1.5 = 4.5 per second (0.22 s) at
    // 1.
    case kGlide: glide_ = 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) * isr_); break;
    case kCutoff: deriveCutoff(); break;
    case kReso: deriveReso(); break;
    case kEnvMod:
    case kInvert: {
        const float m = values[kEnvMod];
        // noteOn starts the cutoff at base * (1 + envAmount_). EnvMod 0.5 gives 6.25, a start 7.25
        // times the base; inverted, -0.99 at most keeps the start above zero.
        envAmount_ = zqParameterType::isOn(values[kInvert]) ? -0.99f * m : 100.0f * m * m * m * m;
        deriveCutoff();
        break;
    }
    case kDecay:
        decay_ = 1.0f - std::exp(-std::exp(4.8f - 4.6f * x) * isr_);
        // The accent decay formula contains the Decay knob too, so it is derived again.
        setParameter(kAccentDecay, values[kAccentDecay]);
        break;
    case kAccentDecay:
        // At x = 0.5 the last term vanishes and both decays are equal; x = 0 is e^1.5, about 4.5
        // times faster.
        accentDecay_ =
            1.0f - std::exp(-std::exp(4.8f - 4.6f * values[kDecay] - 3.0f * (x - 0.5f)) * isr_);
        break;
    case kAccentLevel: accentBoost_ = 3.0f * x; break;
    case kDrive:
        driveGain_ = 8.0f * x * x + 1.0f;
        // Below 0.01 the clip point moves from 4 out to 40, far above ordinary levels, so an
        // undriven sound stays linear.
        clip_ = x >= 0.01f ? 4.0f : 40.0f;
        deriveReso();
        break;
    case kDriveType: bright_ = zqParameterType::isOn(x); break;
    case kLevel: deriveLevel(); break;
    default: break;
    }
    if (randomizer_)
        randomizer_->resetBase();
}

// Falls as Reso rises: without drive it is 1.48 (1 - x)^2 + 0.02, so 1.5 at 0, 0.39 at 0.5 and
// 0.02 at 1. Full drive raises the lowest value to about 0.08.
void VintageBassline::deriveReso()
{
    const float x = values[kReso], d = values[kDrive];
    const float b = (1.48f - 0.296f * d) * x;
    reso_ = 1.48f - b - (1.0f - (1.0f - 0.2f * d) * x) * b + 0.02f;
}

// More EnvMod lowers the resting cutoff, or raises it when inverted, to offset the sweep. Cutoff
// 0.5 with EnvMod 0.5 gives 220 * e^2.25, about 2087, times isr_.
void VintageBassline::deriveCutoff()
{
    const float m = values[kEnvMod];
    const float s = zqParameterType::isOn(values[kInvert]) ? 0.5f : -0.5f;
    baseCutoff_ = 220.0f * std::exp(6.0f * (values[kCutoff] + s * m * m)) * isr_;
}

void VintageBassline::deriveLevel()
{
    levelGain_ = bassLevelGain(values[kLevel], w_);
}

bool VintageBassline::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const N4Event& e = *event;
    const std::uint8_t kind = e.kind();
    if (kind == kN4NoteOnGain || kind == kN4NoteOnRaw || kind == kN4NoteOnExtended) {
        // Velocity 0 and keys 0 and 1 are handled as note-off.
        if (e.data2 > 0 && e.data1 >= 2) {
            if (kind == kN4NoteOnExtended) {
                if (noteExtension(e).start < -0.02f)
                    return false;
                if (e.data2 < 2 && e.voiceFlag) {
                    noteOff(e.data1);
                    return true;
                }
            }
            noteOn(e);
        } else {
            noteOff(e.data1);
        }
        return true;
    }
    if (kind == kN4NoteOff) {
        noteOff(e.data1);
        return true;
    }
    if (kind == kN4PitchState) {
        const float r = e.bendPosition > 0.0f ? e.data1 : e.data2;
        // The two data bytes are the ranges up and down in semitones. Rest is 0.5, not 1; half a
        // bend with a range of 12 gives 0.5 * 2^0.5 = 0.707.
        bend_ = 0.5f * std::exp2((r * e.bendPosition + e.pitchOffset) / 12.0f);
        return true;
    }
    if (kind == kN4ControlChange) {
        switch (e.data1) {
        // Square law: 127 gives 1, 64 gives about 0.25.
        case 7: volume_ = static_cast<float>(e.data2) * static_cast<float>(e.data2) * 6.200012e-5f; break;
        case 84:
            if (e.data2 < 128) {
                // Sets where the next note's glide begins; startPending_ stops noteOn from jumping
                // to the target.
                target_ = pitch_ = bassPitch(static_cast<float>(e.data2), isr_);
                startPending_ = true;
            }
            break;
        case 120:
        case 123:
            held_.clear();
            releaseNote();
            break;
        default: break;
        }
        return true;
    }
    return false;
}

// Retriggers pitch, filter and amplifier when this is the only held key or the previous plain note
// carried voiceFlag. Otherwise only target_ moves, so the sound glides on with its envelopes
// running.
void VintageBassline::noteOn(const N4Event& e)
{
    const bool extended = e.kind() == kN4NoteOnExtended;
    held_.push(e);
    target_ = bassPitch(noteSemitones(e), isr_);
    if (held_.count == 1 || lastTie_) {
        if (!startPending_)
            pitch_ = target_;
        normalDecay_ = std::exp(-0.583f * isr_);
        float start = baseCutoff_ * (1.0f + envAmount_);
        if (extended) {
            const N4NoteExtension& x = noteExtension(e);
            start *= x.cutoffFactor * x.cutoffFactor;
            // Factor 1 would give the usual 0.583 per second, factor 0 gives about 52 per second.
            if (x.decayFactor < 1.0f)
                normalDecay_ = std::exp(-std::exp(-0.5396f - 4.5f * (x.decayFactor - 1.0f)) * isr_);
        }
        cutoff_ = start;
        activeDecay_ = &decay_;
        h_ = 1.0f;
        const int velocity = e.data2;
        // Soft notes swell in more slowly: at velocity 30 the attack rate is e^-1.4, a quarter of
        // the normal one.
        clickInUse_ = velocity < 50 ? 1.0f - std::exp(0.07f * static_cast<float>(velocity - 50)) * (1.0f - click_)
                                    : click_;
        if (velocity > 100) {
            activeDecay_ = &accentDecay_;
            h_ = 1.0f + accentBoost_;
        }
    }
    // lastTie_ is written after the test above, so it acts on the following note; extended notes
    // leave it alone.
    if (extended)
        panTarget_ = noteExtension(e).pan;
    else
        lastTie_ = e.voiceFlag != 0;
    startPending_ = false;
}

void VintageBassline::noteOff(int key)
{
    if (!bassKeyReleased(held_, key, isr_, target_))
        releaseNote();
}

// Lets h_ itself fall at the fast smoothing rate. The next retrigger in noteOn restores
// normalDecay_.
void VintageBassline::releaseNote()
{
    normalDecay_ = click_;
    clickInUse_ = click_;
}

void VintageBassline::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    if (!takeOutputPair(outputs, frames, offset, flags))
        return;
    const float seconds = static_cast<float>(frames) * isr_;
    // With nothing audible, level and drive jump to their targets, so the next note does not begin
    // with a stale ramp.
    if (h_ + g_ < kAudibleFloor) {
        drive_ = driveGain_;
        level_ = volume_ * levelGain_;
        sinceRelease_ += seconds;
        publishLamp();
        return;
    }
    const float targetLevel = volume_ * levelGain_;
    levelStep_ = std::fabs(targetLevel - level_) < 1e-8f ? 0.0f : (targetLevel - level_) * ramp_;
    driveStep_ = std::fabs(driveGain_ - drive_) < 1e-8f ? 0.0f : (driveGain_ - drive_) * ramp_;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    const float w = w_;
    const float a = reso_;
    // The cutoff ceiling depends on resonance: 0.75 at a = 1.5, 1.93 at a = 0.02.
    const float fMax = 1.95f - 0.8f * a;
    const float hDecay = fastDecay_;
    const float decayCoefficient = *activeDecay_;
    float left[kChunk], right[kChunk];
    for (std::int32_t done = 0; done < frames; done += kChunk) {
        const std::int32_t count = std::min(kChunk, frames - done);
        for (std::int32_t i = 0; i < count; ++i) {
            // 1. pitch
            pitch_ += (target_ - pitch_) * glide_;
            const float inc = pitch_ * bend_;
            increment_ = inc;
            phase_ -= inc;
            // 2. edges
            if (!halfCycle_ && phase_ <= threshold_) {
                // phase_ counts down, so the overshoot divided by inc places the edge between
                // samples. The steps of one cycle, w - 1 here and 1 at the wrap, add up to w, just
                // what the slope inc * w removes. At w = 0 that is a square, at 1.5 two rising
                // steps per cycle.
                blep_.addStep((threshold_ - phase_) / inc, w - 1.0f);
                halfCycle_ = true;
            } else if (phase_ < 0.0f) {
                blep_.addStep(-phase_ / inc, sub_ + 1.0f);
                // sub_ holds the next step: each rise is undone by an equal fall one cycle later,
                // even if Sub changes in between, so no offset stays behind.
                sub_ = sub_ > 0.0f ? -sub_ : subLevel_;
                phase_ += 1.0f;
                // At exactly w = 1 the middle step is zero, so the flag may stay set and skip it.
                halfCycle_ = w == 1.0f ? halfCycle_ : false;
                threshold_ = w >= 1.0f ? 0.5f : 0.5f - 0.1f * w * w;
            }
            // 3. oscillator
            const float x = blep_.next() + osc_ - inc * w - osc_ * dcCoefficient_;
            osc_ = x;
            // 4. filter envelope
            cutoff_ += (baseCutoff_ - cutoff_) * decayCoefficient;
            // 5. filter
            const float f = std::min(fMax, cutoff_);
            const float xp = x + previous_;
            filter_.step(xp, a, f);
            previous_ = x;
            // 6. amplifier
            g_ = h_ + (g_ - h_) * clickInUse_;
            const float y = g_ * filter_.s3;
            // A full accent starts at 4 and takes about 0.14 s to reach 1, where the normal or
            // release decay takes over.
            h_ *= h_ > 1.0f ? hDecay : normalDecay_;
            // 7. drive
            const float k = drive_, l = clip_;
            float z;
            if (!bright_) {
                // Below the clip point this is 0.67 * (2k + 1) * y, about 2y at k = 1. Above it
                // only the lone y term grows: k = 9, l = 4, y = 1 gives 0.67 * (13 + 1 - 5) =
                // 6.03.
                z = (std::fabs(l + k * y) + y - std::fabs(k * y - l)) * 0.67f;
            } else {
                const float ks = k * filter_.s1;
                // Adds nothing until ks passes the clip point, then subtracts the excess, so both
                // characters match at low drive.
                z = 2.0f * y + g_ * (std::min(std::max(ks, -l), l) - ks);
            }
            drive_ += driveStep_;
            // 8. level, DC removal, pan
            const float m = level_ * z + 1e-8f - dc_;
            level_ += levelStep_;
            dc_ += m * dcCoefficient_;
            pan_ += (panTarget_ - pan_) * panCoefficient_;
            // Pan 1 is fully left; the centre, 0.5, gives each side half.
            left[i] = pan_ * m;
            right[i] = (1.0f - pan_) * m;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            out0[done + i] += left[i];
            out1[done + i] += right[i];
        }
    }
    markSounding(flags);
    sinceRelease_ = held_.count > 0 ? 0.0f : sinceRelease_ + seconds;
    publishLamp();
}

// The lamp of the filter as the block leaves it, for the editor (0: dark).
void VintageBassline::publishLamp()
{
    std::int32_t lamp = 0;
    if (held_.count > 0 || sinceRelease_ < 0.5f) {
        // Darker filters shine brighter: a cutoff 100 times the increment gives b = 0.75 and lamp
        // 12, one of 400 times or more gives 1. 0 is left to mean dark.
        float b = increment_ > 0.0f ? 1.0f - cutoff_ / increment_ * 0.0025f : 0.0f;
        b = std::min(std::max(b, 0.0f), 1.0f);
        lamp = static_cast<std::int32_t>(15.0f * b + 0.5f) + 1;
    }
    shownLamp_.store(lamp, std::memory_order_relaxed);
}

const void* VintageBassline::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) { return dataAnswer(size, p, n); };
    switch (code) {
    case 'rand': return answer(randomizer_.get(), static_cast<std::int32_t>(sizeof(VintageBasslineRandomizer)));
    case 'CADi': return answer(cadDescriptor_, static_cast<std::int32_t>(sizeof cadDescriptor_));
    case 'CADs': {
        // Kept in a member because the caller receives its address; the next request overwrites
        // it. Each third of the Wave range has its own 16 frames.
        cadFrame_ = shownLamp_.load(std::memory_order_relaxed);
        if (cadFrame_ > 0) {
            if (values[kWave] > 0.33f)
                cadFrame_ += 16;
            if (values[kWave] > 0.66f)
                cadFrame_ += 16;
        }
        return answer(&cadFrame_, 4);
    }
    default: return answer(nullptr, 0);
    }
}

bool VintageBassline::setData(std::int32_t, const void*, std::int32_t) { return false; }

} // namespace N4
} // namespace Zel
