#pragma once
// VocalHarmonizer: adds up to four harmony voices to a monophonic vocal. Each harmony
// is an AutoTuneVoice that tracks the input and resynthesises it at the interval its
// mode asks for (scale steps, semitones, a fixed note, chord tones of the held triad or
// the chord root; HarmonyRules). Each has its own on/off, level, pan, formant shift and
// delay; all share timing and tuning humanisation. The held triad follows the note
// events the module receives. The harmonies pass an optional three-band EQ and are
// mixed with the unprocessed lead. Data codes: 'gTxt' the chord text (16 bytes),
// 'tune' the tuning meter.
//
// Each instance keeps its own copy of the parameter table, so the Note and Delay rows
// show the list of this instance's mode and sync setting without touching other
// instances.
//
// Registered as "VocalHarmonizer", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/BellFilter.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/N4Effect.h"
#include "engine/core/PublishedWords.h"
#include "engine/core/SwitchedRow.h"
#include "engine/core/SmoothValue.h"
#include "engine/modules/modulation/AutoTuneVoice.h"
#include "engine/modules/modulation/HarmonyRules.h"

namespace Zel {
namespace N4 {

class VocalHarmonizer : public N4Effect, public AutoTuneVoiceUser {
public:
    static constexpr int kVoices = 4;
    enum Param {
        kRange = 0, kKey, kScale, kTimeHumanize, kTuneHumanize, kSmooth, kReference, kSync, kRootOctSplit,
        kLeadVol, kHarmVol, kOn1, kMode1 = kOn1 + 4, kNote1 = kMode1 + 4, kVol1 = kNote1 + 4, kPan1 = kVol1 + 4,
        kFormant1 = kPan1 + 4, kDelay1 = kFormant1 + 4, kEqOn = kDelay1 + 4, kEqHigh, kEqHighF, kEqMid, kEqMidF,
        kEqLow, kEqLowF, kParamCount
    };
    static constexpr std::int32_t kTextCode = 'gTxt';
    static constexpr std::int32_t kTuneCode = 'tune';

    VocalHarmonizer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~VocalHarmonizer() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    // Length in beats of a synced Delay item.
    static float syncBeats(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool midiEvent(const N4Event* event) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    float correctedFrequency(std::int32_t index, bool locked, float frequency, float elapsedMs) override;

    int interval(int k) const { return interval_[k]; }
    int mode(int k) const { return mode_[k]; }
    float correction(int k) const { return correction_[k]; }
    float delayTarget(int k) const { return delayTarget_[k]; }
    float leftGain(int k) const { return leftGain_[k]; }
    float rightGain(int k) const { return rightGain_[k]; }
    const char* chordText() const { return chord_; }
    const HarmonyRules::Context& context() const { return context_; }
    float smoothTime() const { return smooth_; }
    float slowSmoothTime() const { return slowSmooth_; }

private:
    struct HarmonyDelay {
        DelayBuffer line;
        int length = 0;
        int write = 0;
        float current = 0.0f, latest = 0.0f, previous = 0.0f;
        float crossfade = 0.0f, step = 0.0f;
    };
    struct Band {
        BellFilter left, right;
        float gainTarget = 1.0f, gain = 1.0f, freqTarget = 1000.0f, freq = 1000.0f;
    };
    void updateGains(int k);
    void updateDelay(int k);
    void applyNote(int k);
    void updateEq(bool force);
    void chordChanged();

    zqParameterInfo rows_[kParamCount];
    // Each harmony's note row in the terms of its mode, its delay row as Sync has it.
    SwitchedRow<HarmonyRules::kModeCount> noteRows_[kVoices];
    SwitchedRow<> delayRows_[kVoices];
    AutoTuneVoice voices_[kVoices];
    CurrentOrLastTriad triad_;
    SmoothValue harm_, lead_, eqMix_;
    bool sync_ = true;
    PitchInputStage stage_;
    int rangeIndex_ = 2;
    bool rangeChanged_ = false;
    float tuneCell_ = 0.5f;
    std::atomic<float> tune_{0.0f}; // the audio thread's, shown by the editor
    HarmonyRules::Context context_;
    float smooth_ = 31.6f, slowSmooth_ = 80.0f, maxStep_ = 2.0f;
    char chord_[16] = {};
    PublishedWords<4> shownChord_; // chord_ for the editor
    char chordAnswer_[16] = {};
    HarmonyDelay delays_[kVoices];
    float delayTarget_[kVoices] = {};
    int mode_[kVoices] = {};
    int interval_[kVoices] = {};
    float correction_[kVoices] = {};
    float elapsed_[kVoices] = {};
    float leftGain_[kVoices] = {}, rightGain_[kVoices] = {};
    SmoothGlide leftNow_[kVoices], rightNow_[kVoices]; // the voices' gains glide to them
    float samplesPerBeat_ = 22050.0f;
    Band bands_[3]; // High, Mid, Low
    int eqCountdown_ = 1, eqPeriod_ = 44;
};

} // namespace N4
} // namespace Zel
