#pragma once
// Harmonizer: every note it receives starts a voice that sounds the audio input
// transposed by the note's distance from note 60, so chords played on a keyboard become
// chords of the input. The input's period is found once per period (a low-passed,
// decimated copy through the period correlator); each voice cuts its grains on period
// boundaries with two read heads and a crossfade, so the pitch follows the note while
// the formants stay (Key>Formant 0 %) or move. The dry input passes at the Thru level.
//
// Registered as "Harmonizer", kind 3 (MIDI-driven effect). Its voices come from the
// engine's voice pool; it has no tail of its own.
#include <atomic>
#include <cstdint>

#include "engine/content/PeriodCorrelator.h"
#include "engine/core/AllpassCrossover.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class Harmonizer;

// One sounding note: two read heads into the input ring and their crossfade.
struct HarmonizerVoice : N4Voice {
    Harmonizer* harmonizer = nullptr;
    float pitchRate = 0.5f;
    float grainPhase = 0.0f;
    std::int32_t headA = 0, headB = 0, nextStart = 0;
    float fractionA = 0.0f, fractionB = 0.0f, nextFraction = 0.0f;
    float gainTarget = 0.0f;
    float envelope = 0.0f;
    float envelopeRate = 0.0f;
    float stateL = 0.0f, stateR = 0.0f;
};

class Harmonizer : public zqDSP, public N4VoiceUser {
public:
    enum Param { kThru = 0, kMode, kPoly, kFormant, kKeyFormant, kTest, kParamCount };
    static constexpr int kWindow = 85;        // detection window, decimated samples
    static constexpr int kMinimumAnalysis = 43;

    Harmonizer(zqDSP* parent, zqStreamInfo* streamInfo);
    ~Harmonizer() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static std::size_t voiceBytes() { return sizeof(HarmonizerVoice); }

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool midiEvent(const N4Event* event) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void releaseVoice(N4Voice* voice, float* report) override;

    float period() const { return period_; }
    int decimation() const { return decimation_; }
    float bendFactor() const { return bend_; }

private:
    // Adds one voice's block into the outputs; false when it has faded out.
    bool render(HarmonizerVoice& v, float* outL, float* outR, std::int32_t frames);
    void readHead(std::int32_t& k, float& f, float h, float& l, float& r) const;

    std::atomic<float> thruTarget_{0.0f};
    float thru_ = 0.0f;
    std::atomic<float> formantShift_{0.0f};
    std::atomic<float> keyFormant_{1.0f};
    float bend_ = 1.0f;
    float rampStep_ = 32.0f / 44100.0f;
    float sampleRate_ = 44100.0f;

    DelayBuffer ring_;
    std::int32_t ringLength_ = 0;
    std::int32_t write_ = 0;
    DelayBuffer detection_;
    std::int32_t detectionIndex_ = 0;
    std::int32_t detectionLength_ = 0;
    PeriodCorrelator correlator_;
    int decimation_ = 6;
    int decimationCounter_ = 1;
    int analysisCountdown_ = 1;
    AllpassCrossover lowpass_;
    float period_ = 44100.0f / 1800.0f;
    std::atomic<float> testIncrement_{0.0f};
    float testPhase_ = 0.0f;
};

} // namespace N4
} // namespace Zel
