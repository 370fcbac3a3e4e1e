#pragma once
// AnaloguePoly: a polyphonic two-oscillator analogue-style synthesizer: ring modulation,
// mixer drive, a slope-variable low-pass with resonance, three envelopes, two LFOs, a
// modulation slot, a stereo voice doubler and an output saturator. Its 68 parameters are
// grouped behind eight macro knobs ("Complexity", "Tone", "Punch", "Length", "Fatness",
// "Contour", "Modulation", "Emphasis") that bend the effect of other parameters without
// changing their stored values. The module derives every voice value in setParameter;
// voices (AnaloguePolyVoice) read them at their control ticks.
//
// Registered as "AnaloguePoly", kind 2 (instrument). Incoming notes are shifted by -24
// (note 60 at 8' sounds 65.406 Hz). Data: 77 the effective values after the macros,
// 'CADi' a fixed descriptor, 'CADs' the level meter, 'esbf' the edit-state buffer,
// 'rand' the sound randomizer (AnalogueRandomizer). No setData codes.
//
// Threads: setParameter may run on the UI thread while the audio thread renders: the
// derived values are plain floats that voices pick up at their next tick. MIDI,
// transport and processing run on the audio thread and allocate nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/N4Voice.h"
#include "engine/core/UndoBuffers.h"
#include "engine/modules/instruments/AnaloguePolyVoice.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class AnalogueRandomizer;

class AnaloguePoly : public zqDSP, public N4VoiceUser {
public:
    enum Param : int {
        kEasyComplexity = 0, kEasyTone, kEasyPunch, kEasyLength, kEasyFat, kEasyContour, kEasyMod, kEasyEmph,
        kPolyphony, kDoubling, kDoublingDetune, kGlideTime, kOsc1Range, kOsc1Fine, kOsc1Shape, kOsc1EnvShape,
        kOsc1Quad, kOsc1QuadDetune, kOsc2Range, kOsc2Fine, kOsc2Shape, kOsc2EnvShape, kOsc2Quad, kOsc2QuadDetune,
        kOsc2Sync, kOsc2Phase, kMixOsc1, kMixOsc2, kMixRing, kMixDrive, kLpfCutoff, kLpfReso, kLpfSlope, kLpfDrive,
        kLpfEnv, kLpfKey, kEnv1Att, kEnv1Dec, kEnv1Sus, kEnv1Rel, kEnv2Att, kEnv2Dec, kEnv2Sus, kEnv2Rel,
        kEnv3StartLevel, kEnv3AttackTime, kEnv3Slope1, kEnv3Slope2, kEnv3Dest, kLfo1Dest, kLfo1Depth, kMod1Source,
        kMod1Depth, kMod1Dest, kMod2Depth, kMod2Dest, kLfo1DepthFade, kLfo2DepthFade, kModLfoMode, kModLfo2Mode,
        kModLfoRate, kModLfo2Rate, kAmpShape, kAmpLevel, kWidth, kVelo2Amp, kVelo2Hpf, kVelo2Lpf,
        kParamCount // 68
    };
    static constexpr int kMacroCount = 8;
    static constexpr int kKeyOffset = -24;
    static constexpr int kEffectiveCode = 77;
    static constexpr int kExpTableSize = 40000;

    AnaloguePoly(zqDSP* parent, zqStreamInfo* info);
    ~AnaloguePoly() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void transport(std::uint32_t flags, double jump) override;
    bool midiEvent(const N4Event* event) override;
    void releaseVoice(N4Voice* voice, float* report) override;

    // The bend of a macro kind (0..6) with depth c: x stored value, m macro value.
    static float macroWarp(float x, float m, int kind, float c);
    // The per-tick one-pole coefficient of a time knob.
    static float timeCoefficient(float v);
    // e^x from the table (-20 <= x < 20), linearly interpolated.
    static float fastExp(float x);
    static float parabolicSine(float x);
    // The drift generators' sequence (0..400 and back).
    static float driftSequence(std::int32_t n);

    const float* effectiveValues() const { return effective_; }
    float macro(int k) const { return macro_[k]; }
    AnalogueRandomizer* randomizer() const { return randomizer_.get(); }
    float levelMeter() const { return meter_; }

    // --- read by the voices ---
    AnaloguePolyValues v;
    float sampleRate = 44100.0f, sampleRateInverse = 1.0f / 44100.0f, blockRamp = 0.0f;
    float driftScale = 0.0f; // fs * 0.011337869
    float basePitch = 0.0f, fadeFactor = 1.0f, tempo960 = 0.125f;
    // Voices started at rates up to this keep their doubler ring modulo half its slots
    // (AnaloguePolyVoice); 0 keeps every ring whole, the plain form a test compares with.
    float halfRingRate = 50000.0f;
    float pitchBend = 0.0f, bendOffset = 0.0f, ampMultiplier = 1.0f, pressure = 0.0f;
    float meter_ = 0.0f;
    float masterPhase[2] = {0.0f, 0.0f};
    float masterDrift[2] = {0.0f, 0.0f};
    std::int32_t masterDriftCountdown[2] = {1, 1}, masterDriftCounter[2] = {0, 0};
    float masterDriftPrevious[2] = {0.0f, 0.0f}, masterDriftNext[2] = {0.0f, 0.0f};
    double position() const;

private:
    void derive(int index, float x, float old);
    void reapply(int index) { setParameter(index, values[index]); }
    void deriveRate(int lfo);
    void stepMasterLfos(std::int32_t frames);
    void noteOn(const N4Event& e);
    void noteOff(const N4Event& e);
    void killAll();
    float stored(int index) const { return values[index]; }

    std::vector<zqParameterInfo> table_;
    float effective_[kParamCount]; // written whole on the audio thread, copied by getData
    float effectiveAnswer_[kParamCount] = {};
    float macro_[kMacroCount];
    float contourDelta_ = 0.0f;
    std::unique_ptr<EditStateBuffer> editState_;
    std::unique_ptr<AnalogueRandomizer> randomizer_;
    HeldNoteStack held_;
    std::int32_t lastNote_ = 60 + kKeyOffset;
    std::int32_t portamentoNote_ = -1;
    bool portamentoPending_ = false;
    std::int32_t polyphony_ = 1;
    std::atomic<bool> freeAll_{false};
    bool started_ = false, running_ = false;
    std::int32_t msLength_ = 44, msCountdown_ = 44;
    std::int32_t cadState_ = 0;
    std::int32_t cadDescriptor_[5] = {2, 2, 1, 1, 6};
};

} // namespace N4
} // namespace Zel
