#pragma once
// TapeDelay: a tape echo with one tape loop and four playback heads. The input, summed
// to mono, is driven into the tape through a saturation curve, band-limited and written
// onto a mono tape ring whose speed follows Tape Speed, a slow random flutter and a
// periodic wow. Four taps read the tape at fractions of the main delay, each with an on
// switch, level, pan and signed feedback; their feedback sum returns to the tape. The
// tape speed moves the echo times and the high cut together; time changes glide (the
// echoes bend) instead of crossfading. Data code 33 hands out the tap pattern of the
// Preset row for an editor to apply; 'N4zz' caps the tap feedbacks.
//
// The tape runs at the host rate halved until it is at most 65 kHz; the ring holds 4 s
// of tape.
//
// Registered as "TapeDelay", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/EffectRandom.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SwitchedRow.h"

namespace Zel {
namespace N4 {

class TapeDelay : public N4Effect {
public:
    enum Param {
        kSync = 0, kTime, kSpeed, kInput, kOutput, kFeedback, kLowCut, kHighCut, kFlutterRate, kFlutter,
        kWowRate, kWow, kMix,
        kTap1 = 13, // On, Delay, Mix, Pan, Feedback for each of the four taps
        kPreset = 33,
        kParamCount = 34,
        kPublishedCount = 33
    };
    enum TapField { kTapOn = 0, kTapDelay, kTapMix, kTapPan, kTapFeedback, kTapFields };
    static constexpr int kTaps = 4;
    static constexpr int kPresetCount = 5;
    static constexpr std::int32_t kPresetCode = 33;
    static constexpr float kTapeSeconds = 4.0f;
    static constexpr float kHighestTapeRate = 65000.0f;

    TapeDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~TapeDelay() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The tap pattern of one preset item: the normalised values of rows 13..32.
    static const float* presetRecord(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float tapeRate() const { return tapeRate_; }
    int tapeLength() const { return L_; }
    float mainDelay() const { return mainDelay_; } // tape samples
    float span() const { return span_; }
    float speedTarget() const { return speed_.getTarget(); }
    float tapDelayTarget(int tap) const { return taps_[tap].delay.getTarget(); }
    float tapLevelTarget(int tap) const { return taps_[tap].level.getTarget(); }
    float tapFeedbackTarget(int tap) const { return taps_[tap].feedback.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    float wetGain() const { return wet_.load(); }
    float highCut() const { return highCut_.getTarget(); }
    float flutterDepth() const { return flutterDepth_.load(); }
    float wowIncrement() const { return wowIncrement_.load(); }
    float wowDepth() const { return wowDepth_.load(); }

private:
    struct Tap {
        GlideValue delay, level, pan, feedback;
    };
    void map(std::int32_t index, float v);
    void mapTapFeedbacks();
    void mapTapLevel(int tap);
    void settleAll();
    // Designs the four tape filters for crossover fc (a share of the Nyquist frequency).
    void setCrossover(float fc);

    zqParameterInfo rows_[kParamCount];
    SwitchedRow<> timeRow_; // Time follows Sync
    std::atomic<bool> sync_{false};
    float tapeRate_ = 44100.0f;
    int L_ = 0;
    int w_ = 0;
    DelayBuffer tape_;
    float mainDelay_ = 0.0f;
    std::atomic<float> span_{0.0f};
    GlideValue speed_, inputGain_, dry_;
    std::atomic<float> wet_{0.0f};
    std::atomic<float> flutterDepth_{0.0f}, flutterCoeff_{0.0f};
    std::atomic<float> wowDepth_{0.0f}, wowIncrement_{0.0f};
    float flutterState_ = 1.0f;
    EffectRandom random_;
    float wowPhase_ = 0.0f;
    float position_ = 0.0f;
    GlideValue lowCut_;  // the low cut's coefficient, gliding
    GlideValue highCut_; // the tape filters' crossover share, gliding
    float appliedCrossover_ = -1.0f;
    float stateL_ = 0.0f, stateR_ = 0.0f, stateTape_ = 0.0f;
    float history_[3] = {};
    AllpassCrossover tapeFilter_, leftFilter_, rightFilter_, feedbackFilter_;
    Tap taps_[kTaps];
};

} // namespace N4
} // namespace Zel
