#pragma once
// ControllerToNote: turns presses and releases of the sustain, sostenuto and soft
// pedals and of one user controller into notes for its children (pedal noises, for
// example). Each source has a note to start on press ("Down") and one on release
// ("Up"); a slow pedal gives a soft note. A button row plays the user notes by hand.
//
// Registered as "ControllerToNote", kind 1 (MIDI processor).
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class ControllerToNote : public N4MidiPart {
public:
    enum Param {
        kSusDown = 0, kSusUp, kSostDown, kSostUp, kSoftDown, kSoftUp,
        kUserCC, kUserDown, kUserUp, kUserTrigger, kParamCount
    };
    enum Source { kSustain = 0, kSostenuto, kSoft, kUser, kSourceCount };

    ControllerToNote(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;

private:
    int step(int index) const { return steps_[index].load(std::memory_order_relaxed); }
    int sourceOf(int controller) const;
    void sendNoteOff(int key);
    void sendNoteOn(int key, int velocity, std::uint8_t voiceFlag);

    std::atomic<int> steps_[kParamCount];
    std::atomic<bool> changed_{false};
    int lastValue_[kSourceCount] = {};
    std::int64_t lastTime_[kSourceCount] = {};
    std::int64_t counter_ = 0;
    int appliedTrigger_ = 0;
};

} // namespace N4
} // namespace Zel
