#pragma once
// The double-trigger guard of the sequencers: remembers, for a short time after each
// trigger, which source (key: a pattern event, or a drum lane) fired which note (id). A
// retrigger of the same key younger than the minimum time is a double trigger. Works in
// a fixed ring of 64 entries on the audio thread; allocates nothing.
//
//   switch (ring.add(offsetFrames * secondsPerFrame, eventIndex, note, nullptr)) {
//   case 0: send the note; case 2: note-off of the note, then the note; case 1: nothing }
//   ...after the block: ring.advance(frames * secondsPerFrame);
#include <cstdint>

namespace Zel {
namespace N4 {

class NoteOffRing {
public:
    static constexpr int kEntries = 64;
    enum Result { kFree = 0, kDoubleSameId = 1, kDoubleOtherId = 2 };

    struct Entry {
        int key;
        int id;
        float age; // seconds since the trigger, as of the start of the current block
    };

    // offset: the trigger's time in the block (seconds); elapsed (optional) receives the
    // seconds since the youngest pending trigger of the key, at most 100.
    int add(float offset, int key, int id, float* elapsed);
    // Ages the ring by one block and drops the entries that reached the minimum time.
    void advance(float seconds);
    void reset();

    float minimumTime = 0.05f;

    int pending() const { return count_; }
    const Entry& entry(int i) const { return entries_[(readIndex_ + i) % kEntries]; }

private:
    Entry entries_[kEntries] = {};
    int readIndex_ = 0;
    int count_ = 0;
};

} // namespace N4
} // namespace Zel
