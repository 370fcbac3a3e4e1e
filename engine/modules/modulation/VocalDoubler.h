#pragma once
// VocalDoubler: thickens a vocal with 1 to 32 doubled copies around the unprocessed
// lead. Each copy (a DoublerVoice) reads one shared mono ring at a slightly detuned
// rate and at a delay that wanders at random; when its read position leaves the range
// around its delay target, a second position a whole number of input periods away
// takes over through a smoothstep crossfade. Half the voices drift sharp, half flat;
// they are laid out in pairs panned to opposite sides. The lead and the doublers have
// their own levels.
//
// Registered as "VocalDoubler", kind 4 (audio effect).
#include <cstdint>
#include <memory>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/EffectRandom.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class VocalDoubler;
class DoublerPitchType;

class DoublerVoice {
public:
    DoublerVoice(VocalDoubler* owner, int index);
    void reset();
    void control(std::int32_t frames);
    // Adds n samples of this voice to left and right. The owner's ring already holds
    // them; since and period are the detector's values at each, write the ring's write
    // index at the first (moving down by one per sample).
    void run(const float* since, const float* period, int write, int n, float* __restrict left,
             float* __restrict right);

    float upVariation = 0.0f, downVariation = 0.0f;
    float pitchTarget = 0.0f;
    float timing = 0.0f;
    float delayTarget = 0.0f;
    float gainTargetL = 0.0f, gainTargetR = 0.0f, gainL = 1.0f, gainR = 1.0f;
    float gainMiddleL = 1.0f, gainMiddleR = 1.0f; // the gains glide in two stages
    bool restart = false;
    float fadeStep = 0.0f;
    bool sharp;
    float rate = 0.0f;
    float posA = 0.0f, posB = 0.0f;
    float xfadeStep = 0.0f, xfadePos = 1.0f;
    std::int32_t delayPeriod = 0, delayCountdown = 0;
    std::int32_t pitchPeriod = 0, pitchCountdown = 0;
    float fadeGain = 1.0f; // the fade's position: its gain is the S curve of it

private:
    float variation() const { return sharp ? upVariation : downVariation; }
    float read(float position, int write) const;
    void takeLongerDelay(float period);
    float tick(float since, float period, int write);

    VocalDoubler* owner_;
};

class VocalDoubler : public N4Effect {
public:
    enum Param { kPitch = 0, kPitchSpeed, kDelay, kSpread, kVoiceNum, kLeadVol, kDoubVol, kParamCount };
    static constexpr int kMaxVoices = 32;
    // Samples per pass: the input goes into the ring first, then each voice reads a pass.
    static constexpr int kPass = 64;
    static constexpr int kItemCount = 9;

    VocalDoubler(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~VocalDoubler() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static int voiceCountOf(int item);
    static float levelFactorOf(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void layoutVoices(int count, int item);
    // Samples per pass (1..kPass, kPass from construction); 1 runs the voices sample by
    // sample, the plain order a test compares the passes with.
    void setPassLength(int n) { pass_ = n < 1 ? 1 : (n > kPass ? kPass : n); }

    int voiceCount() const { return voiceCount_; }
    int pendingCount() const { return pendingCount_; }
    const DoublerVoice& voice(int i) const { return *voices_[i]; }
    float leadPanTargetRight() const { return leadPanR_; }
    float upVariation() const { return upVariation_; }
    float downVariation() const { return downVariation_; }
    float timing() const { return timing_; }
    float leadTarget() const { return lead_.getTarget(); }
    float doublerTarget() const { return doubler_.getTarget(); }

private:
    friend class DoublerVoice;

    SmoothValue doubler_, lead_;
    float grain_ = 2557.8f;
    float s1_ = 0.0f, s2_ = 0.0f, detectY_ = 0.0f, detectK_ = 665.0f / 44100.0f;
    float period_ = 500.0f, sinceCrossing_ = 500.0f;
    float minPeriod_ = 88.2f;
    float upVariation_ = 0.0f, downVariation_ = 0.0f;
    int last_ = 0;
    // The ring's last index: kPass past last_, so that a pass written ahead of the voices'
    // reads overwrites nothing within last_ samples of any read.
    int top_ = 0;
    int pass_ = kPass;
    float since_[kPass], periods_[kPass], sumL_[kPass], sumR_[kPass];
    float glideSpan_ = 1763.0f;
    DelayBuffer ring_;
    int write_ = 0;
    float timing_ = 0.0f;
    float leadPanL_ = 1.0f, leadPanR_ = 1.0f, leadPanCurL_ = 1.0f, leadPanCurR_ = 1.0f;
    float leadPanMidL_ = 1.0f, leadPanMidR_ = 1.0f;
    float panFactor_ = 1.0f; // of the pans' and voice gains' two-stage glide, per sample
    float spread_ = 0.0f, spreadGain_ = 1.0f;
    float wanderSmoothing_ = 1.0f, wanderRange_ = 0.0f;
    float fadeRate_ = 1.0f / 2557.8f;
    int pendingCount_ = -1;
    bool fadingOut_ = false;
    float lastRate_ = -1.0f;
    DoublerVoice* voices_[kMaxVoices];
    int voiceCount_ = 1;
    int item_ = 0;
    EffectRandom random_;
    std::unique_ptr<DoublerPitchType> pitchType_;
    zqParameterInfo table_[kParamCount];
};

} // namespace N4
} // namespace Zel
