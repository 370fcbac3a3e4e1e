#pragma once
// FuzzWah: a fuzz and a wah in either order. The fuzz works on the sum of both channels:
// a pre-emphasis whose amount is the drive, an automatic level normaliser, a biased hard
// clip with antiderivative smoothing (TubeStage), a two-pole tone filter, a cubic soft
// clip and a DC tracker; its mono result is mixed into each channel. The wah is a
// two-integrator resonant filter per channel whose frequency and damping move between a
// minimum and a maximum with a position from "Pedal" plus either a tempo-locked LFO or
// an envelope of the input.
//
// Registered as "FuzzWah", kind 4 (audio effect). No latency; data code 'PTKE' switches
// the modulation to the envelope.
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/TubeStage.h"

namespace Zel {
namespace N4 {

class FuzzWah : public N4Effect {
public:
    enum Param {
        kMix = 0, kOrder, kFuzz, kFuzzMix, kDrive, kTone, kOutput, kWah, kWahMix, kPedal, kMinFreq, kMaxFreq,
        kMinReso, kMaxReso, kFilterMode, kModMode, kModRate, kModDepth, kParamCount
    };
    static constexpr std::int32_t kDataEnvelopeMode = 'PTKE';

    FuzzWah(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~FuzzWah() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    // Row 16 reads as a percentage in envelope mode and as a tempo division otherwise.
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The band-pass gain at a position 0..10 of the normalised frequency range.
    static float bandGainAt(float position);

    float driveTarget() const { return drive_.target; }
    float bias() const { return bias_; }
    float minimumDamping() const { return minDamping_; }
    float maximumDamping() const { return maxDamping_; }
    float wMin() const { return wMin_; }
    float logRatio() const { return logRatio_; }
    float frequencyCoefficient() const { return at_; }
    float damping() const { return damping_; }
    float bandGainTarget() const { return bandGain_.target; }
    float outputTarget() const { return output_.target; }
    float lfoPhase() const { return lfoPhase_; }
    bool envelopeMode() const { return envMode_; }
    bool fuzzActive() const { return fuzzActive_; }
    bool wahActive() const { return wahActive_; }

private:
    struct Ramped {
        float target = 0.0f;
        float current = 0.0f;
    };
    struct WahChannel {
        float s1 = 0.0f, s2 = 0.0f, previousInput = 0.0f, tracker = 0.0f;
    };

    void snap();
    void restWah();
    float fuzz(float s, float driveStep);
    void wahTick();
    float wah(WahChannel& c, float x) const;

    zqParameterInfo table_[kParamCount];
    Ramped mix_, fuzzMix_, drive_, tone_, output_, wahMix_;
    bool fuzzOn_ = false, fuzzActive_ = false, wahOn_ = false, wahActive_ = false, fuzzFirst_ = true;
    float bias_ = -0.125f;
    float lp_ = 0.0f, level_ = 0.0f, toneF_ = 0.0f, toneE_ = 0.0f, dc_ = 0.0f;
    float emphasisCoeff_ = 0.0f, levelCoeff_ = 0.0f;
    TubeStage clip_{1.0f, -0.0f, 0.375f};
    float pedal_ = 0.5f, depth_ = 0.0f;
    float wMin_ = 0.0f, logRatio_ = 0.0f;
    float minDamping_ = 0.0f, maxDamping_ = 0.0f;
    bool highpass_ = false;
    float modeGain_ = 0.178f, trackerCoeff_ = 0.0f;
    std::atomic<bool> envMode_{false}; // the editor's rate row follows it
    double cyclesPerBeat_ = 1.0;
    float lfoIncrement_ = 0.0f, lfoPhase_ = 0.0f;
    float envRateInverse_ = 0.0f, decay_ = 0.0f, smoothing_ = 0.0f;
    float detA_ = 0.0f, detB_ = 0.0f, detCoeff_ = 0.0f;
    float peak_ = 0.0f, envelope_ = 0.0f, slowEnvelope_ = 0.0f;
    int counter_ = 0;
    float as_ = 0.0f, at_ = 0.0f, damping_ = 0.0f;
    // The band gain's position in the frequency rows (0..1), smoothed as the frequency is,
    // so that a moved Min or Max Freq moves the gain with the frequency (not at once).
    float positionS_ = 0.0f, positionT_ = 0.0f;
    // The filter coefficient in use, which moves toward the control tick's at_ sample by
    // sample over the tick (a 32-sample stair in a moving frequency was heard).
    float atInUse_ = 0.0f, atStep_ = 0.0f;
    // Min and Max Freq glide as rows at the control rate; the wah's range follows them.
    SmoothGlide minRow_, maxRow_;
    void applyRange(float minRow, float maxRow);
    Ramped bandGain_;
    float bandGainStep_ = 0.0f, glideRate_ = 0.0f;
    float feedForward_ = 0.0f;
    WahChannel wah_[2];
};

} // namespace N4
} // namespace Zel
