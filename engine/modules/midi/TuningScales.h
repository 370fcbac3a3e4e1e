#pragma once
// TuningScales: retunes every note-on that passes through it by a per-degree offset in
// semitones from one of two scale slots (A and B), each a repeating scale of up to 128
// degrees over a root key. It can pick the slot by the direction the player moves, load
// a slot from a Scala or AnaMark tuning file, and rotate the slots' degrees. Every
// other event passes unchanged.
//
// Registered as "TuningScales", kind 1 (MIDI processor).
//
// Data codes: get 5/6 (slot A/B: the marker 1.0 and the first Length offsets), 7/8
// (comments), 12 (the normalised Length of the last loaded file), 13 (last degree:
// degree + 1 on A, -1 - degree on B); set 5/6 (marker first, either byte order), 7/8
// (comments), 10/11 (load a tuning file into A/B from its path), 14/15 (rotate both
// slots down/up over Length).
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

struct TuningTable;

class TuningScales : public N4MidiPart {
public:
    enum Param { kLength = 0, kRoot, kDepth, kMode, kSelect, kScaleA, kScaleB, kCommentA, kCommentB, kParamCount };
    enum Selection { kSelectA = 0, kSelectB, kSelectByDirection };
    static constexpr int kPublished = 5;
    static constexpr int kDegrees = 128;

    TuningScales(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    bool midiEvent(const N4Event* event) override;

    // Copies a tuning table into slot 0 (A) or 1 (B): offsets of degrees 0..count-1,
    // its description as the slot's comment, and the Length value for count. A count
    // outside 1..128 changes nothing; false then.
    bool applyTuningTable(int slot, const TuningTable& table);

    const float* scale(int slot) const { return scales_[slot & 1] + 1; }
    int currentScale() const { return current_; }

private:
    void applySetting(std::int32_t index, float value);
    bool loadTuningFile(int slot, const void* path, std::int32_t size);
    void rotate(bool down);

    std::atomic<int> length_{12};
    std::atomic<int> root_{0};
    std::atomic<float> depthFactor_{1.0f};
    std::atomic<bool> repitchOnly_{false};
    std::atomic<int> selection_{kSelectA};

    // Element 0 of each slot is the byte-order marker 1.0; 1..128 are degrees 0..127.
    float scales_[2][kDegrees + 1] = {};
    int current_ = 0;
    int lastKey_ = 0;
    std::atomic<std::int32_t> lastDegree_{0};
    float loadedLength_ = 0.0f;
    std::string comments_[2];

    std::int32_t degreeAnswer_ = 0;
};

} // namespace N4
} // namespace Zel
