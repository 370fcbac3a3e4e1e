#pragma once
// Harmonizer: every note it receives starts a voice that sounds the audio input
// transposed by the note's distance from note 60, so chords played on a keyboard become
// chords of the input. The input's period comes from the zero crossings of a
// band-limited copy, to a small fraction of a sample (the pitch shifter's reading); each
// voice repeats grains that start a whole number of those periods apart, one grain per
// period of the note, read by two heads with a crossfade, so the pitch follows the note
// while the formants stay (Key>Formant 0 %) or move. Grain starts and head positions are
// kept to a fraction of a sample, so every voice keeps its interval. The dry input passes
// at the Thru level.
//
// Registered as "Harmonizer", kind 3 (MIDI-driven effect). Its voices come from the
// engine's voice pool; it has no tail of its own.
#include <atomic>
#include <cstdint>

#include "engine/core/CrossingPeriod.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class Harmonizer;

// One sounding note: two read heads into the input ring and their crossfade. Head and
// grain-start positions are input frame times (frames since prepare, with a fraction).
struct HarmonizerVoice : N4Voice {
    Harmonizer* harmonizer = nullptr;
    float pitchRate = 0.5f;
    double grainPhase = 0.0;
    double headA = 0.0, headB = 0.0, nextStart = 0.0;
    double headStep = -1.0; // frames per read, gliding to the formant settings (-1: not yet set)
    float gainTarget = 0.0f;
    float envelope = 0.0f;
    float envelopeRate = 0.0f;
    float stateL = 0.0f, stateR = 0.0f;
};

class Harmonizer : public zqDSP, public N4VoiceUser {
public:
    enum Param { kThru = 0, kMode, kPoly, kFormant, kKeyFormant, kTest, kParamCount };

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

    float period() const { return detector_.period(); }
    float bendFactor() const { return bend_; }

private:
    // Adds one voice's block into the outputs; false when it has faded out.
    bool render(HarmonizerVoice& v, float* outL, float* outR, std::int32_t frames);
    // The frame at input time u (interpolated towards the next older frame), added to l, r.
    void readFrame(double u, float& l, float& r) const;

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
    double clock_ = 0.0; // frames written since prepare
    CrossingPeriod detector_;
    std::atomic<float> testIncrement_{0.0f};
    float testPhase_ = 0.0f;
};

} // namespace N4
} // namespace Zel
