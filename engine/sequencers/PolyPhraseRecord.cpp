// The poly phrase sequencer's recording: play-zone notes recorded into the current
// phrase at the quantized position while it plays, growing while held; a held
// trigger-zone key erases the notes the position passes (replace mode).
#include "engine/sequencers/PolyPhraseSeq.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

namespace {
constexpr int kTriggerTop = PolyPhraseSeq::kSplitKey + 12;
// Drops the Recording bit and the upper 16 flag bits; the other low bits survive.
constexpr std::int32_t kKeptFlagBits = 0x0000FFFF & ~PhraseEvent::Recording;
} // namespace

// Ends any note still being recorded in the phrase that plays, or in the current pattern if none
// is set, then works out the step that recorded times and lengths go by. Turning recording off
// also asks for a stop, unless latch or hold keeps playback going.
void PolyPhraseSeq::setRecordMode(bool on)
{
    record_ = on;
    replace_ = false;
    PhraseRecord& r = playPhrase_ ? const_cast<PhraseRecord&>(*playPhrase_) : phrases_[currentPattern()];
    for (int i = 0; i < r.eventCount; ++i)
        r.events[i].flags &= kKeptFlagBits;
    reportPlayState();
    tran_.post(*this);
    if (!on && isPlaying() && !latch_.load() && !hold_.load())
        stopRequest_ = true;
    quantum_ = 1.0 / 64.0;
    if (on) {
        auto* patch = dynamic_cast<zqDSP*>(owner);
        zqDSP_Parent* engine = patch ? patch->getOwner() : nullptr;
        std::int32_t n = 0;
        const auto* answer = engine ? static_cast<const std::uint8_t*>(engine->getData('auqu', &n)) : nullptr;
        if (answer && n == 1 && answer[0] != 0) {
            double q = grid_.load();
            // Halved until at most 0.4 beats: a grid of 1.0 gives 0.25, while 1/3 stays as it is.
            // Without a positive answer from the engine the step stays 1/64.
            while (q > 0.4)
                q *= 0.5;
            quantum_ = q;
        }
    }
    markProcessedStale(); // recording plays the phrase itself
}

void PolyPhraseSeq::reportPlaying()
{
    reports_.play(true); // told at the next idle call
}

double PolyPhraseSeq::recordTime()
{
    const PhraseRecord& r = phrases_[currentPattern()];
    double t = isPlaying() ? position_.load() : syncPosition(true, false);
    // A time before zero moves up by one loop length: in a loop from 0 to 8, -0.25 becomes 7.75.
    if (t < 0.0)
        t += r.loopEnd - r.loopStart;
    return t;
}

void PolyPhraseSeq::recordNote(int key, int velocity)
{
    const int p = currentPattern();
    PhraseRecord& r = phrases_[p];
    if (playPhrase_ != &r)
        playPhrase_ = &r;
    if (velocity > 0) {
        if (key < kTriggerTop) {
            replace_ = true;
            sendAllNotesOff(*this);
            return;
        }
        if (r.eventCount >= PhraseRecord::kCapacity)
            return;
        if (!isPlaying())
            reportPlaying();
        const double t = recordTime();
        double tq = quantize(t);
        // A time with less than one step left before the loop end goes to the loop start: with
        // loop 0 to 8 and step 0.25, 8.0 becomes 0 while 7.75 stays.
        if (tq > r.loopEnd - quantum_)
            tq = r.loopStart;
        const int index = addEvent(p, static_cast<float>(tq), key - kNoteBase, velocity / 127.0f, true,
                                   static_cast<float>(quantum_), false);
        if (index < 0)
            return;
        // The flag is set before settleRecorded, whose sort can move the event to another index.
        // It lets recordStep grow the note and the key release find it.
        r.events[index].flags |= PhraseEvent::Recording;
        if (!isPlaying()) {
            position_ = tq;
            playing_ = true;
            hold_ = true;
            reportPlaying();
        }
        settleRecorded(p);
        return;
    }
    if (key < kTriggerTop) {
        replace_ = false;
        return;
    }
    if (!isPlaying())
        reportPlaying();
    int found = -1;
    for (int i = 0; i < r.eventCount; ++i)
        if ((r.events[i].flags & PhraseEvent::Recording) && r.events[i].key == key - kNoteBase) {
            found = i;
            break;
        }
    if (found < 0) {
        markEventsChanged();
        return;
    }
    PhraseEvent& e = r.events[found];
    // Cleared before the length checks, so the note stops growing even when the new length is
    // refused below; it then keeps the length it had.
    e.flags = 0;
    const double t = recordTime();
    const double tq = quantize(t);
    const double end = tq >= r.loopEnd ? r.loopEnd : tq;
    const double len = end - e.time;
    if (len <= 0.0 || len < quantum_ || len - e.length > allowance_)
        return;
    e.length = static_cast<float>(len);
    if (!isPlaying()) {
        position_ = t;
        playing_ = true;
        reportPlaying();
    }
    settleRecorded(p);
}

void PolyPhraseSeq::settleRecorded(int p)
{
    sortEvents(phrases_[p], -1);
    resolveOverlaps(p, lastAdded_);
    updateLoopStartIndex(p);
    resyncPosition();
    markEventsChanged();
}

void PolyPhraseSeq::recordStep(std::int32_t frames)
{
    const double spu = clock_.samplesPerClockBeat;
    const double grow = spu > 0.0 ? 2.0 * frames / spu : 0.0;
    // The most a length may grow in one go: twice the block in beats, but at least just over a
    // step. At 24000 samples a beat, 512 frames give 0.043, so a step of 0.25 sets 0.26.
    allowance_ = grow >= quantum_ ? grow : quantum_ + 0.01;
    const int p = currentPattern();
    PhraseRecord& r = phrases_[p];
    const double tq = quantize(recordTime());
    bool changed = false;
    for (int i = 0; i < r.eventCount; ++i) {
        PhraseEvent& e = r.events[i];
        if (!(e.flags & PhraseEvent::Recording))
            continue;
        // A position before the note's start means the loop has wrapped, so the note runs to the
        // loop end: start 7.5, position 0.25 and loop end 8 give length 0.5.
        const double end = tq >= e.time ? tq : r.loopEnd;
        const double len = end - e.time;
        if (len >= quantum_ && len - e.length <= allowance_ && static_cast<float>(len) != e.length) {
            e.length = static_cast<float>(len);
            changed = true;
        }
        if (e.time > tq)
            e.flags = 0; // the loop wrapped past the note: its recording ends
    }
    if (changed) {
        resolveOverlaps(p, -1);
        markEventsChanged();
    }
}

} // namespace N4
} // namespace Zel
