#pragma once
// PitchShifter: a stereo time-domain pitch shifter of +-48 semitones. Two read
// positions move through a short stereo ring at the shifted rate; when the active one
// is about to run out of the ring, a second one is placed a whole number of the
// input's periods away and the two are crossfaded with a smoothstep curve. The period
// comes from the upward zero crossings of a band-limited copy of the input (a repeating
// pattern of several crossings per period counts as one period). Seven modes set the
// ring length, the shortest grain and the detection filter. The ring holds at least a
// 40 Hz period beyond the shortest grain, so a grain always starts a whole number of
// periods from the one it replaces. Reads are windowed-sinc; while shifting up, the
// ring is fed through a low-pass that removes what the faster read would carry past
// Nyquist. Wet and dry paths share the read's latency of seven samples. A mode
// change fades out, waits silent for three idle calls while idle rebuilds the ring,
// then fades back in; reversing the shift direction passes through the dry signal.
//
// Registered as "PitchShifter", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/CrossingPeriod.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/EllipticLowpass.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class PitchShifter : public N4Effect {
public:
    enum Param { kShift = 0, kMode, kMix, kParamCount };
    enum Mode { kVocal = 0, kInstrument, kBass, kBeats, kChords, kTextures, kFsu, kModeCount };
    enum FadeState { kRunning = 0, kFadingOut, kSilent, kRebuilt, kFadingIn };
    static constexpr int kIdleCallsBeforeRebuild = 3;

    PitchShifter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~PitchShifter() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    // Counts the silent state's idle calls and rebuilds the ring for a new mode.
    void idle() override;

    int ringLength() const { return ringLength_; }
    // Samples the reads may reach behind the write index (at least ringLength()).
    int ringReach() const { return ringSize_; }
    float shortestGrain() const { return grain_; }
    float detectionCoefficient() const { return detector_.coefficient(); }
    bool longGrain() const { return longGrain_; }
    float shiftTarget() const { return shiftTarget_.load(std::memory_order_relaxed); }
    float wetTarget() const { return wet_.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    int fadeState() const { return fadeState_.load(std::memory_order_acquire); }
    int appliedMode() const { return appliedMode_; }
    float period() const { return detector_.period(); }

private:
    void init();
    double reachFor(double period, double e) const;
    void planUp(double period, double e);
    void planDown(double period, double e, double reach);
    void updatePrefilter(bool up, float e);

    std::atomic<float> shiftTarget_{0.0f};
    float grain_ = 0.0f;
    GlideValue wet_, dry_;
    DelayBuffer ringL_, ringR_;
    int ringLength_ = 0;
    int ringSize_ = 0;
    int physical_ = 0;
    RingSincRead readA_, readB_;
    EllipticLowpass prefilterL_, prefilterR_;
    bool prefilterOn_ = false;
    float dryL_[RingSincRead::kLatency] = {}, dryR_[RingSincRead::kLatency] = {};
    int dryIndex_ = 0;
    int write_ = 0;
    CrossingPeriod detector_;
    float minPeriod_ = 88.2f;
    double posA_ = 0.0, posB_ = 0.0; // double: they move by a fraction every sample
    float lastIndex_ = 0.0f;
    int quietRun_ = 0;  // input samples below the quiet level, up to the ring's size
    int soundAge_ = 0;  // samples since the last silence of a gap's length ended
    int gapLength_ = 88;
    float xfadeStep_ = 0.0f, xfadePos_ = 1.0f;
    bool up_ = true, switching_ = false, switchUp_ = true;
    float switchPos_ = 0.0f, frozenShift_ = 0.0f, switchStep_ = 0.0f;
    float shift_ = 0.0f;
    std::atomic<int> mode_{kVocal};
    int appliedMode_ = kVocal;
    std::atomic<int> fadeState_{kRunning};
    std::atomic<int> idleCountdown_{0};
    float fadeStep_ = 0.0f, fadeRate_ = 100.0f / 44100.0f, fadeGain_ = 1.0f;
    bool longGrain_ = false;
};

} // namespace N4
} // namespace Zel
