#pragma once
// PitchShifter: a stereo time-domain pitch shifter of +-48 semitones. Two read
// positions move through a short stereo ring at the shifted rate; when the active one
// is about to run out of the ring, a second one is placed a whole number of the
// input's periods away and the two are crossfaded with a smoothstep curve. The period
// comes from the upward zero crossings of a band-limited copy of the input (a repeating
// pattern of several crossings per period counts as one period). Seven modes set the
// ring length, the shortest grain and the detection filter. The ring holds at least a
// 40 Hz period beyond the shortest grain, so a grain always starts a whole number of
// periods from the one it replaces, and no further back than the sound reaches. Reads
// are windowed-sinc, the taps found once for both channels; while shifting up, the ring is fed
// through a low-pass that removes what the faster read would carry past Nyquist (it
// fades in and out of the ring when the direction changes, and its edge glides with
// the shift). Wet and dry paths share the read's latency of seven samples. The shift
// glides sample by sample; a mode change fades out along an S curve, waits silent for
// three idle calls while idle rebuilds the ring, then fades back in; reversing the
// shift direction passes through the dry signal along S curves.
//
// Registered as "PitchShifter", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/CrossingPeriod.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/EllipticLowpass.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"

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
    // The two read positions (samples behind the write index; double: they move by a
    // fraction every sample) and their crossfade (position 1 and step 0: none).
    struct Grains {
        double a = 0.0, b = 0.0;
        float pos = 1.0f, step = 0.0f;
    };

    // Blocks run in hops of this many samples; the low-pass follows the shift once a hop.
    static constexpr int kHop = 32;
    // What the input stage hands the read stage for one hop.
    struct Hop {
        float frames[2 * kHop]; // the rings' input, left and right in turn
        float gain[kHop];       // the fade's gain
        float period[kHop];     // the period found
        float shift[kHop];      // the live shift
        int soundAge[kHop];     // samples since the sound began
        int park = -1;          // the reads wait at the write index up to here (silent rings), or -1
    };

    void init();
    // The input stage of up to `count` samples: answers how many it took (fewer when a
    // fade-out ended: the rest is silence).
    int takeHop(const float* inL, const float* inR, int count, int& state, float shiftTarget);
    // The read stage of the samples the input stage took.
    void playHop(const float* inL, const float* inR, float* outL, float* outR, int count);
    double reachFor(double period, double e) const;
    void planUp(Grains& g, double period, double e, int soundAge) const;
    void planDown(Grains& g, double period, double e, double reach) const;
    void planHome(Grains& g, double period) const;
    // One sample of the shift's glide toward its target.
    float glidedShift(float shift, float target) const;
    // Runs, fades in or out the ring's low-pass for the live shift, and glides its edge.
    void steerPrefilter(float shift);
    // A frame for the ring while the low-pass fades in or out (or waits to settle).
    void mixPrefilter(float& left, float& right, float filteredLeft, float filteredRight);
    bool prefilterMoving() const { return prefilterWait_ > 0 || prefilterStep_ != 0.0f || prefilterMix_ < 1.0f; }

    std::atomic<float> shiftTarget_{0.0f};
    float grain_ = 0.0f;
    SmoothValue wet_, dry_;
    DelayBuffer ringL_, ringR_;
    int ringLength_ = 0;
    int ringSize_ = 0;
    int physical_ = 0;
    StereoEllipticLowpass prefilter_;
    bool prefilterOn_ = false;
    float prefilterMix_ = 0.0f;  // 0 .. 1: how far the ring is fed through it (S curve)
    float prefilterStep_ = 0.0f; // the mix's move per sample while it fades
    int prefilterWait_ = 0;      // samples until a restarted filter has settled
    float dryL_[RingSincRead::kLatency] = {}, dryR_[RingSincRead::kLatency] = {};
    int dryIndex_ = 0;
    int write_ = 0;
    CrossingPeriod detector_;
    float minPeriod_ = 88.2f;
    Grains grains_;
    Hop hop_;
    float lastIndex_ = 0.0f;
    int quietRun_ = 0;  // input samples below the quiet level, up to the ring's size
    int soundAge_ = 0;  // samples since the last silence of a gap's length ended
    int gapLength_ = 88;
    bool up_ = true, switching_ = false, switchBack_ = false;
    SwitchFade switchFade_;
    float shift_ = 0.0f;                          // the live shift, gliding every sample
    float shiftFactor_ = 0.0f, shiftSpeed_ = 0.0f; // the glide's share and its largest step
    std::atomic<int> mode_{kVocal};
    int appliedMode_ = kVocal;
    std::atomic<int> fadeState_{kRunning};
    std::atomic<int> idleCountdown_{0};
    SwitchFade fade_;
    bool longGrain_ = false;
};

} // namespace N4
} // namespace Zel
