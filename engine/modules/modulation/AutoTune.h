#pragma once
// AutoTune: a monophonic pitch corrector. The stereo input is mixed to mono, tracked
// and resynthesised by one AutoTuneVoice; for every detected period the module picks
// the nearest note of the chosen key and scale and glides the correction toward it
// with the retune time. The corrected voice passes a gentle high shelf (+3.5 dB at
// 8 kHz) and goes to both outputs; the dry input is not mixed in. Data code 'tune'
// answers the tuning meter: the last correction in semitones + 0.5, within 0..1.
//
// Registered as "AutoTune", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/modules/modulation/AutoTuneVoice.h"

namespace Zel {
namespace N4 {

class AutoTune : public N4Effect, public AutoTuneVoiceUser {
public:
    enum Param { kRetuneTime = 0, kDetection, kRange, kKey, kScale, kReference, kParamCount };
    static constexpr std::int32_t kTuneCode = 'tune';
    static constexpr int kScaleCount = 14;
    static constexpr int kRangeCount = 5;

    AutoTune(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~AutoTune() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // Offset in semitones from degree `degree` of scale `scale` to the note it is
    // corrected to.
    static int scaleOffset(int scale, int degree);
    static AutoTuneVoice::Range voiceRange(int index);
    // Item of a normalised value in a list of n items.
    static int itemOf(float x, int n);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    float correctedFrequency(std::int32_t index, bool locked, float frequency, float elapsedMs) override;

    float retuneTime() const { return retune_; }
    float slowRetuneTime() const { return slowRetune_; }
    float reference() const { return reference_; }
    int key() const { return key_; }
    int scale() const { return scale_; }
    int rangeIndex() const { return rangeIndex_; }
    float correction() const { return correction_; }
    const AutoTuneVoice& voice() const { return voice_; }

private:
    void reset();

    std::atomic<float> shownCorrection_{0.0f}; // the audio thread's, shown by the editor
    float lastTarget_ = -100.0f;
    float elapsed_ = 0.0f;
    float correction_ = 0.0f;
    float reference_ = 440.0f;
    int key_ = 0;
    int scale_ = 1;
    float retune_ = 31.6f, slowRetune_ = 80.0f;
    float maxStep_ = 2.0f;
    float b0_ = 1.0f, b1_ = 0.0f, b2_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f, w1_ = 0.0f, w2_ = 0.0f;
    AutoTuneVoice voice_;
    PitchInputStage stage_;
    int rangeIndex_ = 2;
    bool rangeChanged_ = false;
    float tuneCell_ = 0.5f;
};

} // namespace N4
} // namespace Zel
