#pragma once
// The held-note list of the arpeggiators: up to 16 distinct held keys, each kept as its
// whole note-on event with a released flag (the key was let go but latch or pedal holds
// it), in order of arrival, plus an index ordered by ascending key. A plain fixed-size
// record: nothing is allocated.
#include "engine/core/N4Event.h"

namespace Zel {
namespace N4 {

struct ArpNoteList {
    static constexpr int kCapacity = 16;

    struct Entry {
        N4Event event;
        bool released = false;
    };

    int count = 0;               // held entries, 0..16
    Entry entries[kCapacity];    // 0..count-1 in order of arrival
    int sorted[kCapacity] = {};  // entry indices by ascending key; equal keys: later insert later

    // Takes a note-on. An entry with the same key is overwritten (released cleared);
    // with dropReleased every released entry is removed on the way. A new key is appended
    // while there is room (a 17th distinct key is ignored). Returns whether the list now
    // holds exactly one note.
    bool add(const N4Event& event, bool dropReleased);

    // Lets a key go. With hold the entry is only flagged released and the result is
    // whether the list is empty; without hold the entry is removed and the result is
    // whether the list became (or is) empty. A key that is not held changes nothing.
    bool remove(int key, bool hold);

    // Removes entry i (0..count-1); later entries move down one place.
    void removeAt(int i);

    void clear() { count = 0; }

    // Entry at key-order place i (0..count-1).
    const Entry& bySortedPlace(int i) const { return entries[sorted[i]]; }
    // Index of the entry holding key, or -1.
    int find(int key) const;
};

} // namespace N4
} // namespace Zel
