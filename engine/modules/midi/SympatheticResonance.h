#pragma once
// SympatheticResonance: drives a resonance sound placed as its child. When a key is
// struck, every held key whose string shares a partial with the new note sounds again
// (transposed to the shared partial), at a level set per interval. The struck note
// itself is not passed on; note-offs are, and release the resonance notes of their key.
//
// Registered as "SympatheticResonance", kind 0 (MIDI group).
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class SympatheticResonance : public N4MidiPart {
public:
    enum Param { kMinus24 = 0, kMinus19, kMinus12, kMinus7, kMinus5, kDummy, kPlus5, kPlus7, kPlus12, kPlus19, kParamCount };

    SympatheticResonance(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool midiEvent(const N4Event* event) override;

    // The level of an interval (new key - held key), -24..+23; 0 elsewhere.
    float levelOf(int interval) const;

private:
    void applySetting(std::int32_t index, float value);

    std::atomic<float> levels_[48]; // intervals -24..+23
    HeldNotes held_;
};

} // namespace N4
} // namespace Zel
