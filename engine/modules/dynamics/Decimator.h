#pragma once
// Decimator: reduces sample rate and bit depth. Each channel is sampled and held at a
// variable rate ("Sample Rate", moved by an LFO and by an envelope follower of the
// input), optionally amplitude-modulated by noise and clipped, quantised to a variable
// number of levels on a grid with an adjustable offset, optionally rectified, freed of
// its DC offset and mixed with the dry signal. "Anti-Alias" band-limits the input before
// the hold, places every held step as a band-limited step at its fractional time
// (BlepBuffer) and low-passes the result. The LFO can lock to the host's tempo and bar.
//
// Registered as "Decimator", kind 4 (audio effect). No latency, no data codes.
#include <atomic>
#include <cstdint>

#include "engine/core/BlepBuffer.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

class Decimator;

// Bit Depth's type, one per decimator: the depth that acts. The plain path quantises at
// 1 + 23 x^2 bits; with Anti-Alias on, the band-limited steps and the post filter change
// the quantiser's noise by the path's noise gain at the current Sample Rate and Post
// settings, and the text (and a typed value) take that into account.
class zqParameterTypeBitDepth : public zqParameterTypeSquared {
public:
    explicit zqParameterTypeBitDepth(const Decimator& owner);
    float toPlain(float x) const override;
    float fromString(const char* text, float current) const override;

private:
    const Decimator& owner_;
};

class Decimator : public N4Effect {
public:
    enum Param {
        kBitDepth = 0, kClip, kRectify, kNoise, kSampleRate, kAntiAlias, kPreFilter, kPostFilter, kLfoSync,
        kLfoRate, kLfoWave, kLfoDepth, kEnvAttack, kEnvRelease, kEnvDepth, kMix, kDcBias, kParamCount
    };
    static constexpr int kPublishedCount = 16;
    enum Wave { kSine = 0, kTri, kSaw, kSquare, kMorse, kSampleHold, kRandom };

    Decimator(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Decimator() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // One quantiser step: (int(M v + u0) - u0) q, then rectified. The sum is limited to the
    // int range before the conversion.
    static float quantise(float v, float levels, float offset, float step, float rectify);

    // Bits the anti-alias path's noise lies above (positive) or below the plain path's
    // at the stored settings (0 with Anti-Alias off): half the log2 of the noise power
    // gain of its reconstruction (band-limited steps, integrator, post filter) for one
    // held value, against the plain path's held step. Reads only stored values, so any
    // thread may ask.
    float antiAliasDepthLoss() const;

    float levels() const { return levelsTarget_; }
    float quantiserStep() const { return stepTarget_; }
    float gridOffset() const { return gridOffset_; }
    float period() const { return period_; }
    float periodLimit() const { return periodLimit_; }
    float logPeriod() const { return logPeriod_; }
    float lfoIncrement() const { return lfoIncrement_; }
    float lfoPhase() const { return lfoPhase_; }
    int controlPeriod() const { return controlPeriod_; }
    float clipGainTarget() const { return clipGain_.target; }
    float clipScale() const { return clipScale_.current; }
    float rectifyTarget() const { return rectify_.target; }
    float preBase() const { return preBase_; }

private:
    struct Ramped {
        float target = 0.0f;
        float current = 0.0f;
    };
    struct Channel {
        float held = 0.0f;
        float previousStep = 0.0f;
        float previousPre = 0.0f;
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, previousS2 = 0.0f;
        float t1 = 0.0f, t2 = 0.0f, t3 = 0.0f, t4 = 0.0f, previousT2 = 0.0f;
        BlepBuffer ring;
        float tracker = 0.0f;
    };

    void applyRate();
    float lfoStep();
    void controlTick();
    void shapePair(float& l, float& r, float gain, float scale) const;

    zqParameterTypeBitDepth bitDepthType_{*this};
    zqParameterInfo table_[kParamCount];
    std::atomic<bool> sync_{false}; // the editor's rate row follows it
    double cyclesPerBeat_ = 1.0;
    int wave_ = 0;
    float lfoIncrement_ = 0.0f, lfoPhase_ = 0.0f, random_ = 0.0f, randomDifference_ = 0.0f;
    int controlPeriod_ = 32, counter_ = 1;
    float peak_ = 0.0f, envelope_ = 0.0f;
    float attack_ = 0.0f, release_ = 0.0f, envDepth_ = 0.0f, lfoDepth_ = 0.0f;
    // The depths in use glide at the control rate toward the rows' depths.
    SmoothGlide envDepthGlide_, lfoDepthGlide_;
    Ramped mix_, clipGain_, clipScale_, rectify_, noise_;
    // Clip and Bit Depth glide as rows, and the clip gain and scale and the quantiser's
    // levels and step follow them sample by sample (gliding apart, gain and scale passed
    // sounds far louder than any setting has; a new depth took the sound at once).
    Ramped clipRow_, bitDepthRow_;
    float levelsTarget_ = 1.0f, stepTarget_ = 0.25f;
    float levels_ = 1.0f, step_ = 0.25f, gridOffset_ = 100.12575f;
    float logPeriod_ = 0.0f, period_ = 1.0f, periodLimit_ = 100.0f;
    float holdPhase_ = 0.5f;
    bool antiAlias_ = false;
    float preBase_ = 3.2f, postBase_ = 3.2f;
    float leak_ = 0.0f;
    Channel ch_[2];
};

} // namespace N4
} // namespace Zel
