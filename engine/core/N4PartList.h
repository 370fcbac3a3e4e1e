#pragma once
// The patch's part list: one record per part (the part object, its type name and name,
// its run state for mute/solo/bypass crossfades, its parameter slots with their
// relative-assignment chains, its kind and flags), held in a flat array of elements in
// which each part's descendants follow it and its child count covers its subtree.
//
// Element i's next sibling is element i + childCount + 1. The array ends with one extra
// element whose record is null. A part receives a pointer to its element (data code
// 'N4pc', 16 bytes) and may step through the elements that follow it.
#include <atomic>
#include <cstdint>

#include "engine/core/N4Part.h"

namespace Zel {
namespace N4 {

class N4Assignment;

// Run states of a part record.
enum N4RunState : std::uint32_t {
    kRunRunning = 0, // runs, its output used as it is
    kRunFading = 1,  // runs, crossfaded with the signal that entered it
    kRunOff = 2,     // does not run; its place passes the signal through
    kRunReady = 3,   // as off, reset and ready to fade in
};

// One parameter of a part as the patch sees it: the value set by host, editor or
// assignment, and the relative assignments that add to it.
struct N4ParameterSlot {
    zqValue base = 0.0f;                   // read by any thread
    N4Assignment* relativeChain = nullptr; // linked through nextByDestination
    // A value set off the audio thread while it plays, for the part to take at the start
    // of the next block (the latest one wins): posted counts the sets, applied the last
    // count the part took.
    std::atomic<float> pending{0.0f};
    std::atomic<std::uint32_t> posted{0};
    std::atomic<std::uint32_t> applied{0};

    // The value the part is to hold: a posted one it has not taken yet, else its own.
    float partValue(float own) const
    {
        return posted.load(std::memory_order_acquire) != applied.load(std::memory_order_relaxed)
                   ? pending.load(std::memory_order_relaxed)
                   : own;
    }
};

struct N4PartRecord {
    zqDSP* object = nullptr;         // the part; released with the record
    const char* typeName = nullptr;  // the registry's string (not owned)
    char* name = nullptr;            // owned display name or null
    // Written by the audio thread (fades) and by the patch's idle (an off part made
    // ready again), read by both.
    std::atomic<std::uint32_t> runState{kRunReady};
    float fadePosition = 0.0f;       // 0 the part's own output, 1 the entering signal
    // Audio thread: the part came back on and takes the entering signal in along its
    // fade (from none at fadePosition 1 to all at 0) until the fade ends.
    bool fadingInput = false;
    N4ParameterSlot* slots = nullptr; // slotCount + 2 entries: parameters, mute, solo
    std::int32_t slotCount = 0;      // the part's published parameter count
    long long bufferBytes = 0;       // what its delay buffers took while it was built
    N4PartKind kind = MidiGroup;
    std::atomic<std::uint8_t> muted{0};  // set on the editing side, read by the audio thread
    std::atomic<std::uint8_t> soloed{0};
    std::uint8_t receivesMidi = 0;
    std::uint8_t secondFlag = 0;     // set by the registry, not used by the patch
    std::uint8_t readsNoteExtension = 0; // set by the registry (kTraitReadsNoteExtension)
    // Set once a list holding the record was handed to the audio thread; from then on its
    // part takes values set on other threads at the start of a block.
    std::atomic<bool> published{false};
    std::atomic<bool> anyPending{false}; // some slot has a posted value not yet applied

    // Off: the audio thread leaves the part alone (no block, no MIDI, no values) until
    // the patch's idle has reset it.
    bool isOff() const { return runState.load(std::memory_order_acquire) == kRunOff; }

    N4PartRecord() = default;
    // Frees the name and the slots and releases the part (never on the audio thread).
    ~N4PartRecord();
    N4PartRecord(const N4PartRecord&) = delete;
    N4PartRecord& operator=(const N4PartRecord&) = delete;

    // Builds the slots from the part's current values and the mute and solo flags.
    // False when the memory could not be had.
    bool buildSlots();
    // Replaces the name with a copy (null text: nothing happens).
    void setName(const char* text);
    // Slot of a parameter id: the index itself below slotCount, slotCount for 'mute',
    // slotCount + 1 for 'solo', -1 for any other id.
    int slotOf(std::uint32_t id) const;
    // Base plus the relative chain's contribution (not limited).
    float effectiveValue(int slot) const;
    // Unhooks every relative chain (the assignments belong to their source chains).
    void clearRelativeChains();
};

// One element of the list; the size is part of the interface (16 bytes).
struct N4PartElement {
    N4PartRecord* record;
    std::uint8_t owns;        // 1: the record is freed with the array
    std::int32_t childCount;  // elements in this part's subtree
};
static_assert(sizeof(N4PartElement) == 16, "part list elements are 16 bytes");

class N4PartList {
public:
    // count elements {null, owns 1, 0} plus the terminator; null when out of memory.
    static N4PartList* create(int count);
    // Frees the array and every record it owns (never on the audio thread).
    static void destroy(N4PartList* list);

    int count() const { return count_; }
    N4PartElement* elements() { return elements_; }
    const N4PartElement* elements() const { return elements_; }
    N4PartElement& operator[](int i) { return elements_[i]; }
    const N4PartElement& operator[](int i) const { return elements_[i]; }
    // Clears every owns flag (the records now belong to another array), except keep.
    void disown(int keep = -1);

private:
    N4PartList() = default;
    ~N4PartList();
    std::int32_t count_ = 0;
    N4PartElement* elements_ = nullptr;
};

} // namespace N4
} // namespace Zel
