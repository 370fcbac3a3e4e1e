#pragma once
// MidiChord: plays every note-on as a chord of up to six notes. Each voice that is on
// forwards the incoming note with its own semitone, cent and velocity offsets; the
// defaults make a minor triad (0, +3, +7). Note-offs and every other event pass once.
//
// Registered as "MidiChord", kind 1 (MIDI processor).
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class MidiChord : public N4MidiPart {
public:
    static constexpr int kVoices = 6;
    // Row 4 (n - 1) + j of voice n.
    enum VoiceParam { kOn = 0, kSemi, kCent, kVel, kParamsPerVoice };
    static constexpr int kParamCount = kVoices * kParamsPerVoice;

    MidiChord(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool midiEvent(const N4Event* event) override;

private:
    void applySetting(std::int32_t index, float value);

    struct Voice {
        std::atomic<bool> on{false};
        std::atomic<int> semitones{0};
        std::atomic<float> pitchOffset{0.0f}; // semitones, -1..+1
        std::atomic<int> velocityOffset{0};
    };
    Voice voices_[kVoices];
};

} // namespace N4
} // namespace Zel
