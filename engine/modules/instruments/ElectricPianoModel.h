#pragma once
// ElectricPianoModel: an electric piano. Each note is a decaying tine (a sine-like
// oscillator) read through a pickup model that blends an electromagnetic and an
// electrostatic transfer curve, with a struck bell partial, a filtered hammer noise,
// soft or hard attacks and velocity control of level and character; the summed voices
// then pass a built-in VintageTremolo. Notes are shifted by -24: key 93 sounds 440 Hz,
// keys below 24 start nothing.
//
// Registered as "ElectricPianoModel", kind 2 (instrument); voices come from the engine's
// pool (Polyphony 1..48). Data: 'rand' the sound randomizer, 'CADi' a fixed descriptor,
// 'CADs' the animation frame.
//
// Threads: setParameter writes plain values that voices read when a note starts (the
// Polyphony change reaches the audio thread through an atomic mark); MIDI and
// processing run on the audio thread and allocate nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

class ElectricPianoModel;
class ElectricPianoRandomizer;
class VintageTremolo;

struct ElectricPianoVoice : N4Voice {
    // Starts note n; p pan, r decay factor, e depth (1 neutral).
    void start(ElectricPianoModel* piano, int n, int velocity, float p, float r, float e);
    // Adds into out0/out1; noise0/noise1 the voice's two noise channels (null without
    // noise). False once the voice has ended.
    bool render(float* out0, float* out1, std::int32_t frames, const float* noise0, const float* noise1);

    float phase, increment, pitchFactor;
    float m, m07, o, o25;
    float dcStatic, dcMagnetic, dcTrack;
    float weightMagnetic, weightStatic;
    float bellPhase, bellIncrement;
    ElectricPianoModel* piano;
    std::int32_t key;
    float bendTarget, bend, bendSmoothing;
    float tine, tineDecay;
    float overshoot, peakFactor;
    float softRamp, softStep;
    std::uint8_t hardAttack;
    float levelNorm;
    float dryBell, pickupBell, bellAmplitude, bellDecay;
    float noiseRandom, holdPhase, holdStep, randomGain;
    float noiseLevel, noiseEnvelope, noiseDecay, noiseRamp, noiseRampStep;
    float noiseA, noiseB, noiseCoefficient;
    float gain0, gain1;
    std::uint8_t noiseActive, bellActive;
    float last0, last1;
    float tailCoefficient;
    float velocityLevel;
    float startTine;
};

class ElectricPianoModel : public zqDSP, public N4VoiceUser {
public:
    enum Param : int {
        kPickupOn = 0, kPickupType, kPickupHeight, kPickupDistance, kPickupKeytrack, kVeloToLevel,
        kVeloToCharacter, kDecay, kDecayKeytrack, kAttack, kAttackMode, kAttackVelo, kRelease, kBellOn, kBellMix,
        kBellPUMix, kBellKeytrack, kBellDecay, kBellTune, kBellKey2Tune, kNoiseOn, kNoiseMix, kNoiseDecay,
        kNoiseFreq, kNoiseRand, kNoiseFreqKeytrack, kNoiseAttack, kTremoloOn, kTremoloDepth, kTremoloSync,
        kTremoloRate, kTremoloMode, kPolyphony, kParamCount
    };
    static constexpr int kTranspose = -24;
    static constexpr int kNoiseChannels = 4;
    static constexpr int kNoiseFrames = 20000;

    ElectricPianoModel(zqDSP* parent, zqStreamInfo* info);
    ~ElectricPianoModel() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void releaseVoice(N4Voice* voice, float* report) override;

    VintageTremolo* tremolo() const { return tremolo_.get(); }
    ElectricPianoRandomizer* randomizer() const { return randomizer_.get(); }
    float bendFactor() const { return bend_; }
    float releaseCoefficient() const { return release_; }
    float attackValue() const { return attackValue_; }
    float peakFactor() const { return peakFactor_; }
    float bellDecayFactor() const { return bellDecay_; }
    float noiseDecayFactor() const { return noiseDecay_; }
    float dryBellLevel() const { return dryBell_; }
    float pickupBellLevel() const { return pickupBell_; }
    float noiseLevel() const { return noiseLevel_; }
    int bellTune() const { return bellTune_; }
    float sampleRate() const { return sr_; }
    float tailCoefficient() const { return tail_; }
    float value(int index) const { return values[index]; }
    float animationLevel() const { return animation_; }

    // The Decay row's type: its text is the tine's time to -60 dB on middle C, which
    // the Decay Keytrack row lengthens by e^(1.2 Keytrack) (the time of key 84, where
    // keytrack acts not, times that factor).
    class DecayType : public zqParameterTypeSec {
    public:
        DecayType();
        float toPlain(float x) const override;
        float fromString(const char* text, float current) const override;
        void setKeytrack(float x) { keytrack_.store(x, std::memory_order_relaxed); }

    private:
        float factor() const;
        std::atomic<float> keytrack_{0.5f};
    };

private:
    friend struct ElectricPianoVoice;
    void deriveBell();
    void deriveNoise();

    DecayType decayType_;
    zqParameterInfo decayRow_;

    std::unique_ptr<VintageTremolo> tremolo_;
    std::unique_ptr<ElectricPianoRandomizer> randomizer_;
    std::vector<float> noise_[2];
    std::int32_t changes_ = 0;
    std::atomic<bool> dropAll_{false};
    float sr_ = 44100.0f, isr_ = 1.0f / 44100.0f;
    float bend_ = 1.0f, tail_ = 0.0f;
    float attackValue_ = 0.5f, peakFactor_ = 1.0f, release_ = 0.0f, bellDecay_ = 0.0f, noiseDecay_ = 0.0f;
    float noiseAttack_ = 1.0f, bellKeytrack_ = 0.0f, dryBell_ = 0.0f, pickupBell_ = 0.0f, noiseLevel_ = 0.0f;
    int bellTune_ = 30;
    int polyphony_ = 0;
    float animation_ = 0.0f;
    std::atomic<float> shownAnimation_{0.0f};
    std::int32_t cadFrame_ = 0;
    std::int32_t cadDescriptor_[5] = {2, 2, 1, 1, 5};
};

} // namespace N4
} // namespace Zel
