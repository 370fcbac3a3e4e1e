#pragma once
// BasslineMKII: the second monophonic bass synthesizer. Beside the first one's morphing
// oscillator and sub-octave it has a fifth oscillator, a waveform range that ends in
// sines, a pitch-tracking peak EQ ("Boost") with its own envelope, soft or hard attack
// shapes, a pitch envelope, velocity routings, a high-pass, a drive of two characters
// built on soft clippers, and a remembered preset path. Key 69 sounds 110 Hz. Notes
// from sequencers (0x60) are not taken.
//
// Registered as "BasslineMKII", kind 2 (instrument); renders its one voice itself, mono
// into both outputs. Data: 1030 the display name, 1031 the preset path, 'chnk'/'chna'
// the 260-byte state block (int32 1089, then the path zero-padded to 256 bytes).
//
// Threads: setParameter and setData run on the UI thread and write plain values that
// the audio thread reads at its next frame; MIDI and processing allocate nothing.
#include <cstdint>

#include "engine/core/BassFilter.h"
#include "engine/core/BlepBuffer.h"
#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// The waveform row: "Saw Oct" .. "Saw" .. "Square" .. "Sine" with mixes in between.
class zqParameterTypeWaveform : public zqParameterTypeFloat {
public:
    zqParameterTypeWaveform() : zqParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void toString(char* buffer, float x) const override;
};

// The boost envelope row: "Gain n%" below the centre, "Off" at it, "Freq n%" above.
class zqParameterTypeEQEnv : public zqParameterTypeFloat {
public:
    zqParameterTypeEQEnv() : zqParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void toString(char* buffer, float x) const override;
};

// The attack row: "n% Soft" below the centre, "Neutral" at it, "n% Hard" above.
class zqParameterTypeAttck : public zqParameterTypeFloat {
public:
    zqParameterTypeAttck() : zqParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void toString(char* buffer, float x) const override;
};

class BasslineMKII : public zqDSP {
public:
    enum Param : int {
        kWave = 0, kSub, kFifth, kStartPhaseMode, kGlide, kEQGain, kEQFreq, kEQEnv, kCutoff, kReso, kEnvMod,
        kHPFCutoff, kAttack, kAmpDecay, kFilterDecay, kPitchAttack, kDrive, kDriveType, kVeloToAmp,
        kVeloToFilter, kVeloToEQ, kRetriggerEnv, kPitchBendRange, kLevel, kParamCount
    };
    static constexpr std::int32_t kNameCode = 1030;
    static constexpr std::int32_t kPathCode = 1031;
    static constexpr std::int32_t kBlockMagic = 1089;
    static constexpr std::int32_t kBlockSize = 260;
    static constexpr int kNameCapacity = 512;
    static constexpr int kPathCapacity = 1024;

    BasslineMKII(zqDSP* parent, zqStreamInfo* info);
    ~BasslineMKII() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;

    const char* path() const { return path_; }
    const char* name() const { return name_; }
    // Derived values.
    float waveMix() const { return w_; }
    float sineLevel() const { return sineLevel_; }
    float mainLevel() const { return mainLevel_; }
    float boostGain() const { return boostGain_; }
    float boostMultiple() const { return boostMultiple_; }
    float resonance() const { return reso_; }
    float baseCutoff() const { return baseCutoff_; }
    float envelopeAmount() const { return envAmount_; }
    float highPassCoefficient() const { return hp_; }
    float attackStart() const { return attackStart_; }
    float attackRate() const { return attackRate_; }
    float normalDecay() const { return normalDecay_; }
    float filterDecay() const { return filterDecay_; }
    float preGainTarget() const { return preTarget_; }
    float makeUpTarget() const { return makeUpTarget_; }
    float levelGain() const { return levelGain_; }
    int bendRange() const { return bendRange_; }
    // Running state.
    float amplifier() const { return h_; }
    float smoothedAmplifier() const { return g_; }
    float currentPitch() const { return pitch_; }
    float targetPitch() const { return target_; }
    float mainPhase() const { return phase_[0]; }
    int heldCount() const { return held_.count; }

    // The clippers of the drive stage: the first with its knee at 1 +- 0.1, the second
    // at 1 +- 0.2.
    static constexpr float kClipFirstLinear = 0.9f, kClipSecondLinear = 0.8f; // linear up to here
    static float clipFirst(float x) { return kneeClip(x, kClipFirstLinear, 1.1f, -2.5f, 5.5f, -2.025f); }
    static float clipSecond(float x) { return kneeClip(x, kClipSecondLinear, 1.2f, -1.25f, 3.0f, -0.8f); }

private:
    // Linear up to |x| = linear, then (c2 |x|^2 + c1 |x| + c0) with the sign of x up to
    // |x| = flat, then +-1. Every piece is computed and one selected, so that loops over
    // it run without branches (and in vector lanes).
    static float kneeClip(float x, float linear, float flat, float c2, float c1, float c0)
    {
        const float a = x < 0.0f ? -x : x;
        const float s = x < 0.0f ? -1.0f : 1.0f;
        const float knee = (c2 * a * a + c1 * a + c0) * s;
        const float outer = a <= flat ? knee : s;
        return a <= linear ? x : outer;
    }
    struct Osc {
        float threshold = 0.5f;
        bool halfCycle = false;
    };
    void noteOn(const N4Event& e);
    void noteOff(int key);
    void release(bool hard);
    void deriveWave();
    void deriveEQFreq();
    void deriveEQGain();
    void deriveCutoff();
    void deriveLevel();
    void storePath(const char* text, std::int32_t size);
    // The stages of one chunk of frames (see process), in their order.
    struct ChunkLines;
    struct VoiceBlock {
        float levelStep, driveStep;
        bool driveMoving;
    };
    struct StageFrame {
        float fMax, correctionTarget;
    };
    bool renderControls(ChunkLines& c, std::int32_t count, const VoiceBlock& block);
    void renderEdges(ChunkLines& c, std::int32_t count, float thresholdAfterWrap);
    void oscillatorTerms(ChunkLines& c, std::int32_t count) const;
    template <bool kSum, bool kFilter, bool kOutput>
    void renderStages(ChunkLines& front, ChunkLines& back, std::int32_t count, float* left, float* right,
                      const StageFrame& at);
    void mixSines(ChunkLines& c, std::int32_t count) const;
    void renderBoost(const float* inc, float* e, std::int32_t count, bool moving, bool steady);
    void clipPairs(ChunkLines& c, std::int32_t count) const;
    void renderDrive(ChunkLines& c, std::int32_t count) const;
    void storeName(const char* text, std::int32_t size);

    HeldNoteStack held_;
    BlepBuffer blep_[2];
    char path_[kPathCapacity] = "-";
    char name_[kNameCapacity] = "-";
    unsigned char block_[kBlockSize] = {};
    // derived
    float sr_ = 44100.0f, isr_ = 1.0f / 44100.0f, eqCeiling_ = 20000.0f;
    float w_ = 1.0f, sineLevel_ = 0.0f, mainLevel_ = 1.0f, subLevel_ = 0.0f, fifthLevel_ = 0.0f;
    int startPhaseMode_ = 0;
    float glide_ = 0.0f;
    float boostGain_ = 0.0f, boostMultiple_ = 1000.0f;
    float freqEnvOffset_ = 0.0f, freqEnvAmount_ = 0.0f, gainEnvOffset_ = 0.0f, gainEnvAmount_ = 0.0f;
    float baseCutoff_ = 0.0f, cutoffEnvOffset_ = 0.0f, envAmount_ = 0.0f, reso_ = 0.0f, hp_ = 0.0f;
    float attackStart_ = 1.0f, attackRate_ = 0.0f;
    float normalDecay_ = 1.0f, filterDecay_ = 0.0f, pitchEnvAmount_ = 0.0f;
    float driveGain_ = 1.0f, clip_ = 40.0f, preTarget_ = 0.125f, makeUpTarget_ = 20.0f;
    bool clipCharacter_ = false, retrigger_ = false;
    int bendRange_ = 2;
    float levelGain_ = 0.0f;
    // fixed at prepare
    float c_ = 0.0f, fast25_ = 0.0f, fast8_ = 0.0f, fast2_ = 0.0f, accelerate_ = 0.0f;
    float pitchEnvDecay_ = 0.0f, smoothing_ = 0.0f, ramp_ = 0.0f;
    // running
    float target_ = 0.0f, pitch_ = 0.0f, bend_ = 1.0f, pitchEnv_ = 0.0f;
    float modWheel_ = 0.0f, modSmoothed_ = 0.0f, volume_ = 1.0f;
    float phase_[2] = {0.5f, 0.5f};
    float sine_[3] = {0.0f, 0.0f, 0.0f}; // main, fifth, sub
    Osc osc_[2];
    float sub_ = 0.0f, v_ = 0.0f;
    float attackLevel_ = 1.0f, attackStep_ = 0.0f;
    float ampVelocity_ = 1.0f;
    float noteCutoff_ = 0.0f, cutoff_ = 0.0f, startCutoff_ = 1.0f, correction_ = 1.0f;
    BassFilter filter_;
    float previousY_ = 0.0f;
    float freqMultiple_ = 0.0f, eqGain_ = 0.0f, eqGainTarget_ = 0.0f;
    float eq_[5] = {1, 0, 0, 0, 0}, eqStep_[5] = {0, 0, 0, 0, 0}, eqState_[2] = {0, 0};
    int eqCountdown_ = 0;
    float designedGain_ = -1.0f, designedStep_ = -1.0f; // what the last design was made for
    bool eqJump_ = true;
    float previousE_ = 0.0f, previousU_ = 0.0f;
    float h_ = 0.0f, g_ = 0.0f, ampDecay_ = 1.0f, ampMultiplier_ = 1.0f, ampSmoothing_ = 0.0f;
    bool legato_ = false;
    float preGain_ = 0.125f, makeUp_ = 20.0f, drive_ = 1.0f, level_ = 0.0f;
    float q_ = 0.0f, tail_ = 0.0f;
};

} // namespace N4
} // namespace Zel
