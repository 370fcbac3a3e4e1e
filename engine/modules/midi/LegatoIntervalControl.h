#pragma once
// LegatoIntervalControl: plays legato. Each note goes to the child part that stands for
// the interval from the previous note (child 0 "Normal", an optional child for bigger
// downward intervals, one child per interval from Down Intervals to -1 and from +1 to
// Up Intervals, an optional child for bigger upward intervals), and the previous note
// is turned off after a wait time on the exact sample, so the sampled transition and
// the new note overlap.
//
// Registered as "LegatoIntervalControl", kind 0 (MIDI group). Data codes: 6 the name of
// the child playing the current note, 7 one byte, whether the children match the layout.
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPart.h"
#include "engine/core/N4Voice.h"

namespace Zel {
namespace N4 {

class LegatoIntervalControl : public N4MidiPart {
public:
    enum Param { kNoteChokeTime = 0, kHasExtraLowPart, kHasExtraHighPart, kDownIntervals, kUpIntervals, kParamCount };
    static constexpr std::int32_t kChildNameCode = 6;
    static constexpr std::int32_t kLayoutCode = 7;

    LegatoIntervalControl(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    bool midiEvent(const N4Event* event) override;

    // The child for an interval (new key - previous key).
    int childForInterval(int interval) const;
    bool layoutMatches() const { return layoutMatches_.load(std::memory_order_relaxed); }

private:
    struct Pending {
        int child = -1;
        std::int64_t samplesLeft = 0;
        bool pending = false;
    };

    void applySetting(std::int32_t index, float value);
    void countChildrenNow();
    void updateLayout();
    void scheduleNoteOff(int key, int child);
    bool cancelPendingOn(int key, int child);
    void sendNoteOffNow(int key, int child);
    void removePendingAt(int i);

    std::atomic<int> waitMs_{0};
    std::atomic<bool> extraDown_{true};
    std::atomic<bool> extraUp_{true};
    std::atomic<int> down_{-5};
    std::atomic<int> up_{5};
    std::atomic<int> children_{-1}; // -1: not counted yet
    std::atomic<bool> layoutMatches_{false};

    HeldNoteStack held_;
    int currentKey_ = -1;
    std::atomic<int> currentChild_{0};
    int childOf_[128];
    Pending pending_[128];
    int pendingKeys_[128] = {};
    int pendingCount_ = 0;
    double sampleRate_ = 44100.0;
    char nameAnswer_[100] = {};
    std::uint8_t layoutAnswer_ = 0;
};

} // namespace N4
} // namespace Zel
