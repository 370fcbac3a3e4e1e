#pragma once
// FilterTapDelay: a stereo delay with eight taps, each with its own resonant filter
// (low-pass, band-pass or high-pass, a state-variable filter), level, polarity and pan.
// The mono sum of the input plus the feedback (read at its own delay, "Linked" to the
// master delay at its top) passes a modulation stage (delay-time LFO: sine, square,
// sample-and-hold, saw; or a two-head pitch shifter) and a band limiter, into a 4 s
// line. Taps sit at percentages of the master delay (free 0.05..4 s or a note value).
// A global cutoff offset, resonance offset and a cutoff LFO act on all tap filters.
// Tap changes glide (cutoff, resonance, the cutoff LFO's depth and the band limiter
// too); a filter type change fades the tap out and back in; a new delay-time mode
// crossfades in from the old one's output. Data code
// 'N4zz' caps the feedback at 90 %.
//
// Registered as "FilterTapDelay", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/EffectRandom.h"
#include "engine/core/N4Effect.h"
#include "engine/core/TempoDelayTimes.h"

namespace Zel {
namespace N4 {

class FilterTapDelay : public N4Effect {
public:
    enum Param {
        kSync = 0, kMasterDelay, kFeedback, kFeedbackDelay, kLowCut, kHighCut, kModMode, kModRate, kModDepth,
        kMasterCutoff, kCutoffRate, kCutoffDepth, kMasterReso, kMix,
        kTap1 = 14, // tap n (0..7): on, delay, level, phase, pan, filter, cutoff, resonance at 14 + 8n
        kParamCount = 78
    };
    enum TapField { kOn = 0, kDelay, kLevel, kPhase, kPan, kFilter, kCutoff, kReso };
    enum Mode { kOff = 0, kSine, kSquare, kSampleHold, kSaw, kPitch };
    enum Filter { kNoFilter = 0, kLowPass, kBandPass, kHighPass };
    static constexpr int kTaps = 8;

    FilterTapDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~FilterTapDelay() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float masterDelay() const { return master_.load(); }
    int feedbackDelayRequested() const { return fbRequested_.load(); }
    float feedbackTarget() const { return feedback_.getTarget(); }
    int tapDelayRequested(int n) const { return taps_[n].delayRequested.load(); }

private:
    struct Tap {
        std::atomic<int> typeRequested{kBandPass};
        std::atomic<int> delayRequested{0};
        std::atomic<float> F{0.0f}, D{1.0f};
        std::atomic<float> gainTarget{0.0f};
        std::atomic<float> panRequested{0.5f};
        int typeActive = kBandPass;
        int delayNew = 0, delayOld = 0;
        float low = 0.0f, band = 0.0f, previous = 0.0f;
        SmoothValue gain, pan; // gliding without a corner (a polarity change crosses 0)
        float cutoff = 0.0f, damping = 1.0f; // F and D as they glide
        float progress = 1.0f;
        bool dormant = false;

        void restart();
        // multiplier: the cutoff LFO's factor at the block's start and at its end.
        void run(const float* line, int w0, int L, float* outL, float* outR, std::int32_t frames,
                 const float (&multiplier)[2], float ramp);
    };

    static int tapRow(int n, int field) { return kTap1 + 8 * n + field; }
    float syncedFrames(float beats) const;
    void mapLevel(int n);
    void mapCutoff(int n);
    // The delay-time LFO: one step of its phase (a new held value at a wrap when
    // sampleHold), its shape in a mode, and the modulation stage's output in a mode.
    void advanceLfo(bool sampleHold);
    float lfoShape(int mode) const;
    float modulate(int mode, float v, float k0, float k1);
    static float cutoffMultiplier(float phase, float depth);

    zqParameterInfo rows_[kParamCount];
    std::atomic<bool> sync_{true};
    std::atomic<int> mode_{kOff};
    std::atomic<float> master_{0.0f};
    std::atomic<int> fbRequested_{0};
    int fbCurrent_ = 0, fbPrevious_ = 0;
    float fbProgress_ = 1.0f;
    EchoBandCoefficients cuts_; // the band limiter before the line, gliding
    float highState_ = 0.0f, lowState_ = 0.0f;
    std::atomic<float> lfoIncrement_{0.0f};
    float lfoPhase_ = 0.0f, lfoValue_ = 0.0f, holdPrevious_ = 0.0f, holdCurrent_ = 0.0f;
    GlideValue depth_;
    std::atomic<float> k0_{0.0f}, k1_{0.0f};
    float pitchPosition_ = 0.0f, window_ = 0.0f, inverseHalf_ = 0.0f;
    int half_ = 1;
    std::atomic<float> cutoffIncrement_{0.0f};
    GlideValue cutoffDepth_;
    float cutoffPhase_ = 0.0f, multiplier_ = 1.0f;
    int modeFrom_ = kOff;      // the modulation stage's mode before a change
    float modeFade_ = 1.0f;    // 1: the mode in use is modeFrom_
    std::atomic<float> masterCutoff_{0.0f}, masterReso_{1.0f};
    std::atomic<float> mix_{0.33f}, wetFactor_{0.0f};
    GlideValue dry_, feedback_;
    DelayBuffer modRing_, line_;
    int C_ = 0, modWrite_ = 0;
    int L_ = 0, w_ = 0;
    int maxBlock_ = 1;
    EffectRandom random_;
    Tap taps_[kTaps];
};

} // namespace N4
} // namespace Zel
