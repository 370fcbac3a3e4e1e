#pragma once
// VintageFilter: a stereo four-pole ladder filter in the manner of an analogue synthesizer
// filter: saturating resonance feedback, a "Fat" control that feeds the input into the
// feedback path, five responses (24, 18 and 12 dB low-pass, band-pass, high-pass) between
// which it morphs step by step, and a cutoff modulated by an envelope follower of the
// input and by an LFO that can lock to the host's tempo and bar position. The ladder runs
// at twice the sample rate (each input sample followed by a zero) and a half-band filter
// of two allpass branches brings it back.
//
// Registered as "VintageFilter", kind 4 (audio effect). No latency, no data codes.
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class VintageFilter : public N4Effect {
public:
    enum Param {
        kMode = 0, kCutoff, kResonance, kFat, kEnvDepth, kAttack, kRelease, kLfoDepth, kLfoRate, kLfoSync, kOutput,
        kParamCount
    };
    enum ModeIndex { kLP24 = 0, kLP18, kLP12, kBP, kHP, kModeCount };

    VintageFilter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~VintageFilter() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    // Row 8 shows the tempo divisions while "LFO Sync" is on, the rate in Hz otherwise.
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The feedback path's soft clip.
    static float softClip(float z);

    int currentMode() const { return currentMode_; }
    int targetMode() const { return targetMode_; }
    float morphPosition() const { return morph_; }
    float outputGainTarget() const { return outTarget_; }
    float cutoffTarget() const { return cutoffTarget_; }
    float cutoffCoefficient() const { return g_; }
    float lfoPhase() const { return lfoPhase_; }
    float lfoIncrement() const { return lfoIncrement_; }
    float attackCoefficient() const { return attack_; }
    float releaseCoefficient() const { return release_; }
    int controlPeriod() const { return period_; }

private:
    struct Allpass {
        float a = 0.0f;
        float sa = 0.0f, sb = 0.0f;
        float y = 0.0f;
        float run(float x)
        {
            y = a * x + sa;
            sa = sb;
            sb = x - a * y;
            return y;
        }
    };
    struct Channel {
        float vPrev = 0.0f;
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
        float bp = 0.0f, hp = 0.0f;
        Allpass branchA, branchB;
        float heldY2 = 0.0f;
        float offsetTracker = 0.0f;
    };

    void applyRate();
    float syncTarget() const;
    void ladderStep(Channel& c, float v, float u);
    float tapMix(const Channel& c, float position) const;

    zqParameterInfo table_[kParamCount];
    int targetMode_ = 0;
    int currentMode_ = 0;
    float morph_ = 0.0f;
    float cutoffTarget_ = 0.0f;
    float cutoffSmoothed_ = 0.0f;
    // The cutoff glides by its logarithm, in two stages (the first leads), so that a move
    // sweeps every octave alike and sets off without a corner.
    float cutoffLeadLog_ = 0.0f, cutoffLog_ = 0.0f;
    float resonance_ = 0.0f;
    float fat_ = 0.0f;
    float g_ = 0.45f;
    float gIncrement_ = 0.0f;
    float outTarget_ = 1.0f;
    float outCurrent_ = 1.0f;
    // Fat, the resonance and the envelope's and the LFO's depths in use glide to a new
    // setting.
    SmoothGlide fatGlide_, resonanceGlide_, envDepthGlide_, lfoDepthGlide_;
    float inputTracker_ = 0.0f;
    float inputTrackerCoeff_ = 0.0f;
    float offsetCoeff_ = 0.0f;
    Channel ch_[2];
    int period_ = 22;
    float inversePeriod_ = 1.0f / 22.0f;
    int counter_ = 1;
    float envelope_ = 0.0001f;
    float energy_ = 0.0001f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float envDepth_ = 0.0f;
    float lfoPhase_ = 0.0f;
    float lfoIncrement_ = 0.0f;
    float lfoDepth_ = 0.0f;
    std::atomic<bool> sync_{false}; // the editor's rate row follows it
    float syncRate_ = 0.0f;
};

} // namespace N4
} // namespace Zel
