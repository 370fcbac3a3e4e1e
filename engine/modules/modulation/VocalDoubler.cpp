/*
 * Adds detuned, delayed copies of the input to the lead signal. process writes the mono sum into
 * one ring shared by the voices and follows its period; each voice reads the ring at a drifting
 * delay, which shifts its pitch, and crossfades to a delay whole periods away when it strays too
 * far. Targets are drawn once per block in control, samples are made in run, and levels and pans
 * glide in the final sum. setParameter mostly sets targets and marks that control and process take
 * up later, and prepare must have sized the ring before process can produce sound.
 */
#include "engine/modules/modulation/VocalDoubler.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/SwitchFade.h"
#include "framework/zqParameterType.h"
#include "platform/classic_numbers.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kSemitoneLog = 0.057762265f; // ln 2 / 12

} // namespace

// "Pitch Vari" shows the span the doublers wander over: a sharp voice from the input's
// pitch up to (2 - Pitch Vari Speed) times the variation, a flat voice down as far
// (the larger side is shown). The text follows the instance's Pitch Vari Speed; a number
// typed in (or a text read back) is that reach.
class DoublerPitchType : public zqParameterTypeFloat {
public:
    DoublerPitchType() : zqParameterTypeFloat("%.0f", "", 0.0f, 250.0f) {}

    // The farthest a voice wanders, in cents, for a variation of c cents.
    static float reach(float c, float speed)
    {
        // Matches the draw in DoublerVoice::control, which goes up to (2 - speed) times the
        // variation. For the default 37.5 cents and speed 0.75 the scale is 1.25, and the flat
        // side, the larger one, comes to 47 cents.
        const float scale = 2.0f - std::min(std::max(speed, 0.0f), 1.0f);
        const float up = scale * (std::exp(c * 0.01f * kSemitoneLog) - 1.0f);
        const float down = scale * (std::exp(-c * 0.01f * kSemitoneLog) - 1.0f);
        return std::max(std::log(1.0f + up), -std::log(std::max(1.0f + down, 1e-6f))) / (0.01f * kSemitoneLog);
    }
    void toString(char* buffer, float x) const override
    {
        if (!buffer)
            return;
        const float c = toPlain(x);
        const plat::ClassicNumbers numbers;
        if (c < 0.5f)
            std::snprintf(buffer, kParameterTextSize, "0 Cents");
        else
            std::snprintf(buffer, kParameterTextSize, "0 to +/-%.0f Cents",
                          static_cast<double>(reach(c, speed.load(std::memory_order_relaxed))));
    }
    // Its last number is the reach ("47", or the shown "0 to +/-47 Cents").
    float fromString(const char* text, float current) const override
    {
        const char* number = nullptr;
        // Keeps the start of the last run of digits and dots, so "0 to +/-47 Cents" yields 47 and
        // a sign before it is ignored. Null, or text without such a run, leaves the value as it
        // was.
        for (const char* p = text; p && *p; ++p)
            if ((std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') &&
                (p == text || !(std::isdigit(static_cast<unsigned char>(p[-1])) || p[-1] == '.')))
                number = p;
        if (!number)
            return current;
        const float wanted = toPlain(zqParameterTypeFloat::fromString(number, current));
        // The reach grows with the variation: the variation whose reach is the number.
        const float speedNow = speed.load(std::memory_order_relaxed);
        float lo = 0.0f, hi = 250.0f;
        // Forty halvings narrow 250 cents to less than float resolution. A number above the
        // largest reach ends at 250, hence 1.0.
        for (int i = 0; i < 40; ++i) {
            const float mid = 0.5f * (lo + hi);
            (reach(mid, speedNow) < wanted ? lo : hi) = mid;
        }
        return 0.5f * (lo + hi) / 250.0f;
    }

    std::atomic<float> speed{0.75f}; // Pitch Vari Speed
};

namespace {

const DoublerPitchType s_pitch; // the table's own: the default Pitch Vari Speed
const zqParameterTypePercent s_percent;
const zqParameterTypeSquared s_delay("%.0f ms", "", 0.0f, 800.0f);
const zqParameterTypeString s_voiceNum("1|2|4|6|8|12|16|24|32");
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f);

const zqParameterInfo s_params[VocalDoubler::kParamCount] = {
    {0, "Pitch", 0, 0.15f, "Pitch Vari", &s_pitch, nullptr, 0, nullptr},
    {1, "PitchSpeed", 0, 0.75f, "Pitch Vari Speed", &s_percent, nullptr, 0, nullptr},
    {2, "Delay", 0, 0.28f, "Timing Vari", &s_delay, nullptr, 0, nullptr},
    {3, "Spread", 0, 0.7f, "Stereo Spread", &s_percent, nullptr, 0, nullptr},
    {4, "VoiceNum", 0, 0.3f, "Voice Num", &s_voiceNum, nullptr, 0, nullptr},
    {5, "LeadVol", 0, 0.7071f, "Lead Vol", &s_level, nullptr, 0, nullptr},
    {6, "DoubVol", 0, 0.7071f, "Doubler Vol", &s_level, nullptr, 0, nullptr},
};

// Both arrays run parallel to the steps of s_voiceNum, so the three have to change together. The
// level per voice falls more slowly than the count grows: 2 voices at 0.9 add up to 1.8, 32 at
// 0.25 to 8.
const int kCounts[VocalDoubler::kItemCount] = {1, 2, 4, 6, 8, 12, 16, 24, 32};
const float kLevels[VocalDoubler::kItemCount] = {1.0f, 0.9f, 0.7f, 0.6f, 0.5f, 0.4f, 0.35f, 0.3f, 0.25f};

constexpr float kDenormal = 1e-8f;
constexpr float kPanGlideSeconds = 0.015f;   // pans and voice gains, each stage
constexpr float kLevelGlideSeconds = 0.015f; // lead and doubler levels, each stage
constexpr int kMaxExtraPeriods = 4;

// Gives a at position 0 and b at 1, with zero slope at both ends, so a crossfade starts and stops
// without a kink. At 0.25 the weight of a is still 0.84.
inline float smoothMix(float a, float b, float position)
{
    const float u = 1.0f - position;
    return b + (a - b) * u * u * (3.0f - 2.0f * u);
}

} // namespace

// In each group of four, voices 0 and 3 are sharp, 1 and 2 flat. layoutVoices sets 2j against 2j +
// 1, so a pair holds one of each, and the sides swap from pair to pair.
DoublerVoice::DoublerVoice(VocalDoubler* owner, int index) : sharp(index % 4 == 0 || index % 4 == 3), owner_(owner) {}

float DoublerVoice::read(float position, int write) const
{
    return readRingInterpolated(position, (rate + 1.0f) * 0.5f, write, owner_->ring_.data, owner_->top_);
}

void DoublerVoice::reset()
{
    const float sr = owner_->sampleRate;
    fadeStep = 0.0f;
    fadeGain = 1.0f;
    posA = posB = 0.0f;
    xfadeStep = 0.0f;
    xfadePos = 1.0f;
    rate = 0.0f;
    // A countdown that starts full makes the first control call pass the period and draw a new
    // target at once.
    delayPeriod = delayCountdown = static_cast<int>(0.2f * sr);
    pitchPeriod = pitchCountdown = static_cast<int>(0.4f * sr);
    restart = false;
    gainL = gainR = gainMiddleL = gainMiddleR = 1.0f;
    upVariation = owner_->upVariation_;
    downVariation = owner_->downVariation_;
    timing = owner_->timing_;
    pitchTarget = variation();
    delayTarget = timing * sr;
}

void DoublerVoice::control(std::int32_t frames)
{
    VocalDoubler& o = *owner_;
    const float sr = o.sampleRate;
    const bool restarted = restart;
    // A restart begins silent and without a crossfade, with full countdowns so that both targets
    // are drawn again in this same call.
    if (restart) {
        posA = posB = 0.0f;
        xfadeStep = 0.0f;
        xfadePos = 1.0f;
        upVariation = o.upVariation_;
        downVariation = o.downVariation_;
        pitchTarget = variation();
        timing = o.timing_;
        delayTarget = timing * sr;
        delayCountdown = delayPeriod;
        pitchCountdown = pitchPeriod;
        fadeGain = 0.0f;
        fadeStep = o.fadeRate_;
        restart = false;
    }
    pitchCountdown += frames;
    if (pitchCountdown > pitchPeriod) {
        pitchCountdown -= pitchPeriod;
        const float v = variation();
        const float r = static_cast<float>(o.random_.next()) / 32767.0f;
        // With r from 0 to 1 the target stays on the side of v, between 0 and (2 - speed) * v.
        // wanderSmoothing_ is the part of the way it moves per draw: a tenth at speed 0, all of it
        // at speed 1.
        if (v != 0.0f)
            pitchTarget += (r * (1.0f + o.wanderRange_) * v - pitchTarget) * o.wanderSmoothing_;
        else
            pitchTarget = 0.0f;
    }
    // The detune glides over the glide span; a block longer than that takes the
    // target rather than running past it.
    if (rate != 0.0f || pitchTarget == 0.0f)
        rate += std::min(static_cast<float>(frames) / o.glideSpan_, 1.0f) * (pitchTarget - rate);
    else
        rate = pitchTarget;
    delayCountdown += frames;
    if (delayCountdown > delayPeriod) {
        delayCountdown -= delayPeriod;
        const float r = static_cast<float>(o.random_.next()) / 32767.0f;
        delayTarget = timing > 0.0f ? (0.01f + 0.99f * r) * sr * timing : 0.0f;
    }
    // A restarted voice starts (silent, fading in) at its own new delay: voices started
    // together would otherwise sound as one loud copy of the input.
    if (restarted)
        posA = posB = std::min(delayTarget, static_cast<float>(o.last_ - 1));
}

// Starts a crossfade to a tap whole periods further back, where a periodic input looks the same,
// so the two taps stay in phase. It may be called only while no crossfade runs, because it
// overwrites posB and the fade position.
void DoublerVoice::takeLongerDelay(float period)
{
    const VocalDoubler& o = *owner_;
    const float P = std::max(period, 1.0f);
    const float G = o.grain_;
    const float e = rate;
    // The added e is taken off again when tick advances posB for this same sample.
    posB = posA + P + e;
    for (int k = 0; k < kMaxExtraPeriods && posB < delayTarget; ++k)
        posB += P;
    // A sharp voice may use up its delay before a full grain has passed, so the fade is cut to 90
    // percent of the time left: posA = 20 with e = 0.02 lasts 1000 samples, and C becomes 900.
    // With e at or below zero the full grain applies and nothing is divided by e.
    float C = e > 0.0f && posA < e * G ? 0.9f * posA / e : G;
    C = std::max(C, 1.0f);
    // The new tap shrinks as well, so it needs at least twice the delay that the fade will use up.
    // P is at least 1, which makes the loop end.
    while (posB < 2.0f * C * e)
        posB += P;
    posB = std::min(posB, static_cast<float>(o.last_ - 1));
    xfadeStep = xfadePos = 1.0f / C;
}

// Makes one sample and moves the tap by e: a positive rate shortens the delay and raises the
// pitch, a negative one does the opposite. since and period must be the detector's values for this
// sample, and write the slot that holds it.
inline float DoublerVoice::tick(float since, float period, int write)
{
    const VocalDoubler& o = *owner_;
    const float e = rate;
    const float G = o.grain_;
    const float lastIndex = static_cast<float>(o.last_ - 1);
    posA -= e;
    xfadePos += xfadeStep;
    float a;
    if (sharp) {
        // When the fade is over, tap B becomes the main tap. posB has not been advanced for this
        // sample yet, hence the - e.
        if ((xfadeStep != 0.0f && xfadePos >= 1.0f) || posA < 0.0f) {
            posA = std::max(posB - e, 0.0f);
            xfadeStep = 0.0f;
            xfadePos = 1.0f;
        }
        a = read(posA, write);
        if (xfadeStep == 0.0f) {
            // The jump comes while the delay still lasts for a whole grain plus a small margin, so
            // the fade can end before the tap catches up with the input.
            if ((e > 0.0f && posA < (e + 0.01f) * G) || posA < delayTarget) {
                takeLongerDelay(period);
            } else {
                // A wait since the last crossing that exceeds the period means the period is out
                // of date, so the larger is used. limit lies at least q above the target, so no
                // subtraction below takes posB under delayTarget.
                const float q = std::max(std::max(since, period), 1.0f);
                const float limit = std::max(q, 0.01f * o.sampleRate) + delayTarget;
                if (posA > limit) {
                    posB = posA - q + e;
                    for (int k = 0; k < kMaxExtraPeriods && posB > limit; ++k)
                        posB -= q;
                    xfadeStep = xfadePos = 1.0f / G;
                }
            }
        }
        if (xfadePos < 1.0f && xfadeStep > 0.0f) {
            posB -= e;
            a = smoothMix(a, read(std::min(std::max(posB, 0.0f), lastIndex), write), xfadePos);
        }
    } else {
        if ((xfadeStep != 0.0f && xfadePos >= 1.0f) || posA > lastIndex) {
            posA = std::min(std::max(posB - e, 0.0f), lastIndex);
            xfadeStep = 0.0f;
            xfadePos = 1.0f;
        }
        // A flat voice does not rest between crossfades: once one ends the next starts, towards a
        // shorter delay at or past the target and a longer one below it.
        if (xfadeStep == 0.0f) {
            if (posA >= delayTarget) {
                const float P = std::max(period, 1.0f);
                posB = posA - P + e;
                for (int k = 0; k < kMaxExtraPeriods && posB >= delayTarget; ++k)
                    posB -= P;
                if (posB <= 0.0f)
                    posB = o.minPeriod_;
                xfadeStep = xfadePos = 1.0f / G;
            } else {
                takeLongerDelay(period);
            }
        }
        a = read(posA, write);
        if (xfadePos < 1.0f) {
            posB -= e;
            a = smoothMix(a, read(std::min(std::max(posB, 0.0f), lastIndex), write), xfadePos);
        }
    }
    if (fadeStep != 0.0f) {
        fadeGain += fadeStep;
        if (fadeGain > 1.0f) {
            fadeGain = 1.0f;
            fadeStep = 0.0f;
        } else if (fadeGain < 0.0f) {
            fadeGain = 0.0f;
            fadeStep = 0.0f;
        }
    }
    return a;
}

// Adds to left and right, so the caller has to clear them first. Each gain passes two one-pole
// stages, which makes a pan change start gently, and write runs downwards just as process fills
// the ring.
void DoublerVoice::run(const float* since, const float* period, int write, int n, float* __restrict left,
                       float* __restrict right)
{
    const int top = owner_->top_;
    const float f = owner_->panFactor_;
    for (int k = 0; k < n; ++k) {
        const float a = tick(since[k], period[k], write);
        gainMiddleL += (gainTargetL - gainMiddleL) * f;
        gainMiddleR += (gainTargetR - gainMiddleR) * f;
        gainL += (gainMiddleL - gainL) * f;
        gainR += (gainMiddleR - gainR) * f;
        const float fade = sCurve(fadeGain);
        left[k] += gainL * fade * a;
        right[k] += gainR * fade * a;
        write = write == 0 ? top : write - 1;
    }
}

VocalDoubler::VocalDoubler(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    for (int i = 0; i < kMaxVoices; ++i)
        voices_[i] = new DoublerVoice(this, i);
    // Pitch Vari's text follows this instance's Pitch Vari Speed.
    pitchType_.reset(new DoublerPitchType());
    // The copy lets the Pitch entry point at this instance's own type; the shared table keeps
    // s_pitch, whose text assumes the default speed.
    std::copy(s_params, s_params + kParamCount, table_);
    table_[kPitch].type = pitchType_.get();
    setParameterTable(table_, kParamCount, kParamCount);
    voiceCount_ = 1;
}

VocalDoubler::~VocalDoubler()
{
    for (DoublerVoice* v : voices_)
        delete v;
}

zqDSP* VocalDoubler::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new VocalDoubler(parent, streamInfo); }
const zqParameterInfo* VocalDoubler::parameterTable() { return s_params; }
int VocalDoubler::voiceCountOf(int item) { return kCounts[std::min(std::max(item, 0), kItemCount - 1)]; }
float VocalDoubler::levelFactorOf(int item) { return kLevels[std::min(std::max(item, 0), kItemCount - 1)]; }

void VocalDoubler::layoutVoices(int m, int item)
{
    leadPanL_ = 1.0f;
    const float s = spread_, g = spreadGain_;
    if (m <= 1) {
        // A single voice stands opposite the lead: with spread the lead loses its right side and
        // the voice its left. Spread 0.7 gives s = 0.91, which leaves 9 percent there.
        leadPanR_ = 1.0f - s;
        voices_[0]->gainTargetL = (1.0f - s) * g * 0.5f;
        voices_[0]->gainTargetR = g * 0.5f;
        return;
    }
    leadPanR_ = 1.0f;
    const int h = m / 2;
    // Integer division spaces the pairs: 8 voices give h = 4, c = 3 and d = 0, 3, 6, 9. With 32
    // voices c is 0, so the pairs share one width.
    const int c = 15 / h;
    const float z = 16.0f * s * s * s;
    const float f = levelFactorOf(item);
    for (int j = 0; j < h; ++j) {
        const float d = static_cast<float>(j * c);
        // The first pair is the widest. At s = 0.35, z is 0.69 and 8 voices get the weights 0.31,
        // 0.44, 0.57 and 0.70; from about s = 0.4 the first pair's weak side is silent.
        const float w = std::max(0.0f, 1.0f - (1.0f - d / 16.0f) * z);
        voices_[2 * j]->gainTargetL = 0.5f * g * f * w;
        voices_[2 * j]->gainTargetR = 0.5f * g * f;
        voices_[2 * j + 1]->gainTargetL = 0.5f * g * f;
        voices_[2 * j + 1]->gainTargetR = 0.5f * g * f * w;
    }
}

void VocalDoubler::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kPitch: {
        const float c = s_pitch.toPlain(v);
        upVariation_ = std::exp(c * 0.01f * kSemitoneLog) - 1.0f;
        downVariation_ = std::exp(-c * 0.01f * kSemitoneLog) - 1.0f;
        for (DoublerVoice* voice : voices_) {
            voice->upVariation = upVariation_;
            voice->downVariation = downVariation_;
        }
        break;
    }
    case kPitchSpeed:
        wanderRange_ = 1.0f - v;
        wanderSmoothing_ = 1.0f - 0.9f * (1.0f - v);
        if (pitchType_->speed.exchange(v, std::memory_order_relaxed) != v)
            notifyObservers(1, kPitch, values[kPitch]); // its text changed
        break;
    case kDelay:
        timing_ = s_delay.toPlain(v) * 0.001f;
        for (DoublerVoice* voice : voices_)
            voice->timing = timing_;
        break;
    case kSpread:
        spread_ = 1.0f - (1.0f - v) * (1.0f - v);
        spreadGain_ = 0.5f * spread_ + 1.0f;
        // During a reduction the layout is made for the count to come, and the voices beyond it
        // keep their pans while they fade.
        layoutVoices(pendingCount_ > 0 ? pendingCount_ : voiceCount_, item_);
        break;
    case kVoiceNum: {
        item_ = std::min(std::max(s_voiceNum.toStep(v), 0), kItemCount - 1);
        const int m = kCounts[item_];
        // The count rises at once but falls only after process has faded the surplus voices. Going
        // from 8 to 2 and then to 12 before that fade is over restarts voices 2 to 11.
        if (m > voiceCount_) {
            // Voices that were fading out for an earlier reduction come back as well.
            for (int i = 0; i < m; ++i)
                if (i >= voiceCount_ || voices_[i]->fadeStep < 0.0f || (pendingCount_ >= 0 && i >= pendingCount_))
                    voices_[i]->restart = true;
            pendingCount_ = -1;
            fadingOut_ = false;
            layoutVoices(m, item_);
            voiceCount_ = m;
        } else if (m < voiceCount_) {
            layoutVoices(m, item_);
            pendingCount_ = m;
            fadingOut_ = false; // a further reduction starts its own fade
        }
        break;
    }
    case kLeadVol:
        // The square puts the default 0.7071 at unity gain and 1.0 at a gain of 2, or +6 dB.
        lead_.setTarget(2.0f * v * v);
        break;
    case kDoubVol:
        doubler_.setTarget(2.0f * v * v);
        break;
    default:
        break;
    }
}

bool VocalDoubler::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    pendingCount_ = -1;
    fadingOut_ = false;
    if (sampleRate != lastRate_) {
        voiceCount_ = 1;
        last_ = static_cast<int>(sampleRate);
        // Delays stay below one second. The kPass extra slots keep the oldest readable samples
        // intact while process writes a pass ahead of the voices.
        top_ = last_ + kPass;
        ring_.resize(top_ + 1, 2);
        for (std::int32_t i = 0; i < kParamCount; ++i)
            setParameter(i, values[i]);
        write_ = 0;
        // A grain is 58 ms, or 2784 samples at 48 kHz. It is the length of a full crossfade and
        // also of a voice's fade in or out.
        grain_ = 0.058f * sampleRate;
        fadeRate_ = 1.0f / grain_;
        detectK_ = 665.0f / sampleRate;
        minPeriod_ = 0.002f * sampleRate;
        tailLength = static_cast<int>(0.04f * sampleRate);
        glideSpan_ = 0.04f * sampleRate - 1.0f;
    }
    // The pitch detector from rest at every prepare: the period it followed belongs to
    // the sound before it.
    s1_ = s2_ = detectY_ = 0.0f;
    period_ = sinceCrossing_ = 500.0f;
    doubler_.setTime(kLevelGlideSeconds, sampleRate);
    lead_.setTime(kLevelGlideSeconds, sampleRate);
    panFactor_ = 1.0f - std::exp(-1.0f / (kPanGlideSeconds * sampleRate));
    doubler_.settle();
    lead_.settle();
    lastRate_ = sampleRate;
    leadPanCurL_ = leadPanCurR_ = leadPanMidL_ = leadPanMidR_ = 1.0f;
    if (ring_.data)
        std::memset(ring_.data, 0, sizeof(float) * static_cast<std::size_t>(ring_.lengthA + ring_.lengthB));
    write_ = 0;
    for (DoublerVoice* v : voices_)
        v->reset();
    // A count increase re-applied above marked voices for a restart; the reset ends it.
    layoutVoices(voiceCount_, item_);
    // The pans start where the layout puts them (they glide only to later layouts).
    leadPanCurL_ = leadPanMidL_ = leadPanL_;
    leadPanCurR_ = leadPanMidR_ = leadPanR_;
    for (DoublerVoice* v : voices_) {
        v->gainL = v->gainMiddleL = v->gainTargetL;
        v->gainR = v->gainMiddleR = v->gainTargetR;
    }
    return true;
}

void VocalDoubler::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    if (!beginStereoBlock(ring_.data != nullptr, inputs, outputs, offset, frames))
        return;
    if (!runTail(flags, frames)) {
        // Without sound the levels go straight to their targets, so a change made in silence is
        // not heard as a glide later.
        doubler_.settle();
        lead_.settle();
        return;
    }
    const int V = voiceCount_;
    if (pendingCount_ > 0 && !fadingOut_) {
        for (int i = pendingCount_; i < V; ++i)
            voices_[i]->fadeStep = -fadeRate_;
        fadingOut_ = true;
    }
    doubler_.beginBlock();
    lead_.beginBlock();
    for (int i = 0; i < V; ++i)
        voices_[i]->control(frames);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* ring = ring_.data;
    for (std::int32_t at = 0; at < frames; at += pass_) {
        const int n = std::min(frames - at, pass_);
        // The pass's input into the detector and the ring.
        int write = write_ - 1 < 0 ? top_ : write_ - 1; // the first sample's slot
        for (int k = 0; k < n; ++k) {
            const float x = 0.5f * (inL[at + k] + inR[at + k]);
            // Feedback integrators and a one-pole smoother, all set near 106 Hz from 665 / (2 *
            // pi), damp overtones so that the crossings tend to follow the fundamental.
            const float v = x + kDenormal - s1_ - s2_;
            s1_ += detectK_ * v;
            const float y = detectY_ + (v - detectY_) * detectK_;
            s2_ += detectK_ * s1_;
            // Only upward crossings more than 2 ms after the last one count. A straight line
            // places them between samples: from -0.1 to 0.3 the crossing lies 0.25 after the
            // earlier sample, so the period gains 0.25 and the new count stands at 0.75 after the
            // increment below.
            if (detectY_ < 0.0f && y * detectY_ < 0.0f && sinceCrossing_ > minPeriod_) {
                const float frac = detectY_ / (detectY_ - y);
                period_ = sinceCrossing_ + frac;
                sinceCrossing_ = -frac;
            }
            detectY_ = y;
            sinceCrossing_ += 1.0f;
            since_[k] = sinceCrossing_;
            periods_[k] = period_;

            if (--write_ < 0) {
                write_ = top_;
                // Copies of slots 0 and 1 past the top let an interpolated read run over the end
                // without wrapping. They are refreshed at each wrap, when both slots have just
                // been written.
                ring[top_ + 1] = ring[0];
                ring[top_ + 2] = ring[1];
            }
            ring[write_] = x;
            sumL_[k] = sumR_[k] = 0.0f;
        }
        // Voice after voice over the pass, each adding in the order of a sample's sum.
        for (int i = 0; i < V; ++i)
            voices_[i]->run(since_, periods_, write, n, sumL_, sumR_);
        for (int k = 0; k < n; ++k) {
            const float xl = inL[at + k];
            const float xr = inR[at + k];
            leadPanMidL_ += (leadPanL_ - leadPanMidL_) * panFactor_;
            leadPanMidR_ += (leadPanR_ - leadPanMidR_) * panFactor_;
            leadPanCurL_ += (leadPanMidL_ - leadPanCurL_) * panFactor_;
            leadPanCurR_ += (leadPanMidR_ - leadPanCurR_) * panFactor_;
            // The lead and many doublers at their top levels stack past +24 dBFS for
            // full-scale input: the shared level bound from +18 dBFS leaves every other level alone.
            const float doubler = doubler_.advance();
            const float lead = lead_.advance();
            outL[at + k] = boundLevel(leadPanCurL_ * lead * xl + doubler * sumL_[k], kLevelBoundHighKnee);
            outR[at + k] = boundLevel(leadPanCurR_ * lead * xr + doubler * sumR_[k], kLevelBoundHighKnee);
        }
    }
    // The count drops only once the highest voice has finished its fade; until then V still
    // includes the surplus voices.
    if (fadingOut_ && voices_[V - 1]->fadeStep == 0.0f) {
        voiceCount_ = pendingCount_;
        pendingCount_ = -1;
        fadingOut_ = false;
    }
}

} // namespace N4
} // namespace Zel
