#pragma once
// GrainCloud: a granular delay. The stereo input plus an inverted, band-limited
// feedback of the wet output is recorded into a 16 s stereo ring. A grain clock (1 to
// 100 ticks per second) may start a grain at each tick in one of eight slots; a grain
// replays a stretch of the ring from some delay back, forwards or backwards, transposed
// (optionally randomised and quantised to a scale), with a random pan and a rise-and-
// fall envelope. The grains' sum is band-limited and mixed with the dry signal. With
// Sync on, the grain clock ticks once per note value (the tempo-synced delay times'
// twenty-value list) and Delay and Feedback Delay are note values (the seventeen-value
// list, halved while longer than 4 s); the rows then show the note names. Feedback,
// cut filters and mix glide.
//
// Registered as "GrainCloud", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/EffectRandom.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SwitchedRow.h"
#include "engine/core/TempoDelayTimes.h"

namespace Zel {
namespace N4 {

class GrainCloud : public N4Effect {
public:
    enum Param {
        kRateSync = 0, kRate, kLength, kAttack, kDirection, kProbability, kRandomPan, kPitch, kRandomPitch,
        kPitchQuantize, kDelaySync, kDelay, kRandomDelay, kAltDelay, kFeedback, kFeedbackDelay, kLowCut, kHighCut,
        kMix, kParamCount
    };
    enum Direction { kForwards = 0, kReverse, kAlternating, kRandom };
    static constexpr int kGrains = 8;

    GrainCloud(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~GrainCloud() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // Semitones of quantize mode m (1..6) for t in -12..12.
    static float quantize(int mode, float t);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float grainLength() const { return grainLength_.load(); }
    float feedbackCoefficient() const { return feedbackCoeff_.getTarget(); }
    float ratePerSample() const { return ratePerSample_.load(); }
    float delaySamples() const { return delay_.load(); }
    int activeGrains() const;

private:
    struct Grain {
        float envelope = 0.0f, increment = 0.0f, release = 0.0f;
        float fraction = 0.0f, speed = 0.0f;
        float left = 1.0f, right = 1.0f;
        int index = 0;
    };

    void mapRate();
    void mapDelays();
    // Samples of note item v of a list, at the stream's tempo; halved while longer
    // than `longest` samples (when given).
    float noteSamples(const NoteValueList& list, float v, float beatShare, float longest) const;
    void startGrain(Grain& g);
    void renderGrain(Grain& g, float& accL, float& accR);
    float uniform() { return static_cast<float>(random_.next()) * (1.0f / 32767.0f); }
    float signedUniform() { return 2.0f * static_cast<float>(random_.next()) / 32767.0f - 1.0f; }
    void down(int& index);

    std::atomic<bool> rateSync_{false}, delaySync_{false};
    std::atomic<float> ratePerSample_{0.0f}, grainLength_{0.0f}, attackShape_{0.0f}, probability_{1.0f};
    std::atomic<float> randomPan_{0.0f}, pitch_{0.0f}, randomPitch_{0.0f};
    std::atomic<int> direction_{kForwards}, quantize_{0};
    std::atomic<float> delay_{1.0f}, randomDelay_{0.0f}, altDelay_{0.0f};
    std::atomic<int> feedbackDelay_{2};
    GlideValue lowCut_, highCut_;           // coefficients, by the block glide
    SmoothValue feedbackCoeff_, wet_, dry_; // gains, without a corner
    zqParameterInfo rows_[kParamCount]; // this instance's rows
    SwitchedRow<> rateRow_, delayRow_, feedbackDelayRow_; // Rate and the delays follow Sync
    DelayBuffer ring_;
    int R_ = 0, w_ = 0;
    float phase_ = 0.0f;
    int nextSlot_ = 0;
    bool alternate_ = false;
    float hpL_ = 0.0f, hpR_ = 0.0f, lpL_ = 0.0f, lpR_ = 0.0f;
    Grain grains_[kGrains];
    EffectRandom random_;
};

} // namespace N4
} // namespace Zel
