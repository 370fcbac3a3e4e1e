#pragma once
// AudioInputSynth: the engine's live audio input as a playable polyphonic instrument.
// Every note opens a voice with its own envelope through which the input (or an
// internal noise source) sounds: gated, ring-modulated by a sine at the note's pitch,
// or through a resonator tuned to the note. A separate "Thru" path passes the input
// straight to the outputs. Voices come from the engine's pool (1 to 8).
//
// Registered as "AudioInputSynth", kind 2 (instrument). Data: 14 the meter level, 15
// the voice level, 'CADi' a fixed descriptor, 'CADs' the animation frame; setData
// 'N4zz' (the feedback guard) turns the Thru path off for good.
//
// Threads: setParameter writes plain values and counts a change that voices pick up at
// their next block; MIDI and processing run on the audio thread and allocate nothing
// (the noise buffer is sized in prepare).
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/N4Envelope.h"
#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class AudioInputSynth;
class N4StreamManager;

struct AudioInputVoice : N4Voice {
    // Adds into out0/out1 from the input paths l and r; false once the envelope ended.
    bool render(AudioInputSynth* owner, float* out0, float* out1, const float* l, const float* r,
                std::int32_t frames);

    std::int32_t key;
    std::uint8_t tieReceived, tieInForce;
    std::int32_t snapshot;
    float noteFrequency, frequency, ringPhase;
    float band[2], low[2];
    float resonator, damping;
    float dc[2], dcCoefficient;
    std::int32_t countdown;
    N4Envelope envelope;
    float velocityGain, scaledGain, pan;
    float gain0, gain1, step0, step1;
};

class AudioInputSynth : public zqDSP, public N4VoiceUser {
public:
    enum Param : int {
        kPitch = 0, kFine, kPolyphony, kInput, kMode, kThru, kAttack, kHold, kDecay, kSustain, kRelease, kLevel,
        kVelSens, kParamCount
    };
    enum InputItem : int { kStereo = 0, kLeft, kRight, kNoise };
    enum ModeItem : int { kGate = 0, kRing, kReso };
    static constexpr std::int32_t kMeterCode = 14;
    static constexpr std::int32_t kVoiceLevelCode = 15;
    static constexpr int kControlStep = 32;

    AudioInputSynth(zqDSP* parent, zqStreamInfo* info);
    ~AudioInputSynth() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void releaseVoice(N4Voice* voice, float* report) override;

    float thruTarget() const { return thruTarget_; }
    float thruGain() const { return thru_; }
    float pitchRatio() const { return ratio_; }
    float levelGain() const { return level_; }
    int mode() const { return mode_; }
    int input() const { return input_; }
    bool feedbackGuard() const { return guard_; }
    float meterLevel() const { return meter_; }
    float voiceLevel() const { return voiceLevel_; }
    const EnvelopeParams& envelopeSettings() const { return envelope_; }

private:
    friend struct AudioInputVoice;
    void startVoice(const N4Event& e, float gain, bool extended);
    void applyPitch();

    N4StreamManager* streams_ = nullptr;
    EnvelopeParams envelope_;
    std::vector<float> noise_;
    std::int32_t changes_ = 0;
    float sr_ = 44100.0f, isr_ = 1.0f / 44100.0f;
    float thruTarget_ = 1.0f, thru_ = 1.0f;
    float offset_ = 0.0f, bend_ = 0.0f, detune_ = 0.0f, ratio_ = 1.0f;
    float level_ = 1.0f;
    int mode_ = kGate, input_ = kStereo;
    float peakHold_ = 0.0f, meter_ = 0.0f, voiceLevel_ = 0.0f;
    std::int32_t frame_ = 0;
    // The meters as the audio thread last worked them out, for the editor, and the
    // editor's readings since (each reading lets the held peak fall by half).
    std::atomic<float> shownMeter_{0.0f}, shownVoiceLevel_{0.0f};
    std::atomic<std::int32_t> shownFrame_{0};
    std::atomic<std::int32_t> readings_{0};
    float meterAnswer_ = 0.0f, voiceLevelAnswer_ = 0.0f;
    std::int32_t frameAnswer_ = 0;
    bool guard_ = false;
    std::int32_t cadDescriptor_[5] = {0, 0, 1, 1, 1};
};

} // namespace N4
} // namespace Zel
