/*
 * Carries out the editor's operations on the set of phrases: select, copy, paste, clear, import,
 * export and load. Edits go straight into the sequencer's phrase store, while playback is only
 * reached through requests and flags that a later block picks up. An operation that replaces
 * events then calls updateLoopStartIndex for that phrase, since the index belongs to the old
 * events, and afterwards flags the change.
 */
#include "engine/sequencers/PolyPhraseSetModel.h"

#include <algorithm>
#include <cstring>

#include "engine/content/MidiFileReader.h"
#include "engine/sequencers/PolyPhrasePatternModel.h"
#include "engine/sequencers/PolyPhraseSeq.h"

namespace Zel {
namespace N4 {

namespace {
// An index outside the set goes to the nearest phrase: -1 becomes 0 and 12 becomes 11.
int clampIndex(int p) { return p < 0 ? 0 : (p >= PolyPhraseSeq::kPatterns ? PolyPhraseSeq::kPatterns - 1 : p); }
} // namespace

const int* PolyPhraseSeqMultiPatternModel::playingPatterns(int* count)
{
    if (count)
        *count = 1;
    // The answer points into this object, so the next call overwrites it.
    playing_ = seq_.currentPattern();
    return &playing_;
}

int PolyPhraseSeqMultiPatternModel::currentPattern() { return seq_.currentPattern(); }

std::string PolyPhraseSeqMultiPatternModel::patternName(int index)
{
    return seq_.patternName(clampIndex(index));
}

void PolyPhraseSeqMultiPatternModel::selectPattern(int index, int)
{
    const int p = clampIndex(index);
    seq_.selected_ = p;
    seq_.requests_.raise(PolyPhraseSeq::kRequestClearKeys);
    seq_.requestTrigger(p); // the next block presses the phrase's trigger key
    notifySelectionChanged();
    seq_.notifyEventsChanged();
}

void PolyPhraseSeqMultiPatternModel::applyPendingSelection()
{
    // While hold is on no release is requested, and the phrase keeps sounding.
    if (!seq_.hold())
        seq_.requestRelease(seq_.selected_.load());
}

void PolyPhraseSeqMultiPatternModel::copyPattern(int index) { seq_.clipboard_ = seq_.phrases_[clampIndex(index)]; }

void PolyPhraseSeqMultiPatternModel::pastePattern(int index)
{
    // An empty clipboard leaves the target as it was, so pasting cannot be used to clear a phrase.
    if (seq_.clipboard_.eventCount < 1)
        return;
    const int p = clampIndex(index);
    seq_.phrases_[p] = seq_.clipboard_;
    seq_.updateLoopStartIndex(p);
    if (p == seq_.currentPattern())
        seq_.markProcessedStale();
    seq_.resyncWhenRunning();
    seq_.notifyEventsChanged();
    if (seq_.patternModel_)
        seq_.patternModel_->resetRandomizeBase();
}

void PolyPhraseSeqMultiPatternModel::clearPattern(int index)
{
    const int p = clampIndex(index);
    PhraseRecord& r = seq_.phrases_[p];
    const float loopEnd = r.loopEnd, loopStart = r.loopStart;
    r.eventCount = 0;
    // The zeros are spelled out because a default PhraseEvent is not blank: it has length 0.25,
    // level 1 and pan 0.5.
    std::fill(std::begin(r.events), std::end(r.events), PhraseEvent{0, 0, 0, 0, 0, 0, 0, 0});
    r.loopEnd = loopEnd;
    r.loopStart = loopStart;
    seq_.updateLoopStartIndex(p);
    // Clearing a phrase other than the current one leaves playback running.
    if (seq_.isPlaying() && p == seq_.currentPattern())
        seq_.stopRequest_ = true; // an empty phrase stops at the next block
    seq_.notifyEventsChanged();
    if (seq_.patternModel_)
        seq_.patternModel_->resetRandomizeBase();
}

bool PolyPhraseSeqMultiPatternModel::importMidiEvents(int pattern, const void* data, int length)
{
    return seq_.importMidi(pattern, data, length);
}

void PolyPhraseSeqMultiPatternModel::setClipboardEvents(const void* records, int byteLength)
{
    seq_.setClipboardRecords(records, byteLength);
}

bool PolyPhraseSeqMultiPatternModel::importMidiFile(int pattern, const char* path)
{
    if (!path)
        return false;
    MidiFileReader reader(path);
    reader.mergeTracks();
    // A negative pattern means all twelve: the file is converted once into phrase 0, then copied
    // to 1..11 below.
    const int p = pattern < 0 ? 0 : clampIndex(pattern);
    seq_.convertMidiToPhrase(seq_.phrases_[p], reader);
    seq_.loaded_[p] = seq_.phrases_[p];
    seq_.updateLoopStartIndex(p);
    if (pattern < 0)
        for (int q = 1; q < PolyPhraseSeq::kPatterns; ++q) {
            seq_.phrases_[q] = seq_.phrases_[p];
            seq_.loaded_[q] = seq_.phrases_[q];
            seq_.loopIndex_[q] = seq_.loopIndex_[p];
        }
    seq_.markProcessedStale();
    seq_.notifyEventsChanged();
    seq_.resyncWhenRunning();
    return true;
}

const void* PolyPhraseSeqMultiPatternModel::exportMidiFile(int pattern, int* size)
{
    std::int32_t n = 0;
    const void* bytes = seq_.exportMidi(pattern, &n);
    // The size is 0 whenever the answer is null, so callers may test either.
    if (size)
        *size = bytes ? n : 0;
    return bytes;
}

const void* PolyPhraseSeqMultiPatternModel::getClipboardEvents(int pattern, int* size)
{
    seq_.setClipboardRecords(nullptr, 0);
    seq_.buildClipboardRecords(pattern);
    std::int32_t bytes = 0;
    const void* list = seq_.clipboardRecords(&bytes);
    if (size)
        *size = list ? bytes : 0;
    return list;
}

bool PolyPhraseSeqMultiPatternModel::loadPatternBlob(int pattern, const void* blob, int size, const char* name,
                                                     int keyOffset, float levelScale)
{
    const int p = clampIndex(pattern);
    PhraseRecord& r = seq_.phrases_[p];
    const auto* in = static_cast<const std::uint8_t*>(blob);
    // One event needs 12 + 32 = 44 bytes, so a bare header does not pass. A blob skipped here or
    // by the count test is no failure: the existing phrase stays and still goes through the steps
    // below.
    if (in && size > 40) {
        const std::int32_t declared = LeReader(in).i32();
        // The range is checked before the count enters the size calculation, which keeps the
        // product small: at most 12 + 1024 x 32 = 32,780.
        if (declared >= 0 && declared <= PhraseRecord::kCapacity) {
            if (size < PhraseRecord::kHeaderBytes + declared * PhraseEvent::kBytes)
                return false; // fewer events than declared: refused, nothing changes
            // Offset and scaling are applied to a local copy, so the stored phrase changes in one
            // assignment at the end.
            PhraseRecord loaded;
            loaded.read(in, size);
            for (int i = 0; i < loaded.eventCount; ++i) {
                PhraseEvent& e = loaded.events[i];
                // Controllers hold 128..130 in key, which the clamp would turn into note 79. For
                // notes, key 70 with offset 12 gives 82 and is held at 79.
                if (!e.isController())
                    e.key = std::clamp(e.key + keyOffset, 0, static_cast<int>(PhraseEvent::kHighestNoteKey));
                e.level *= levelScale;
            }
            r = loaded;
        }
    }
    // Stripping comes before the copy to loaded_, so that both hold the same events.
    seq_.stripControllerEvents(p);
    seq_.loaded_[p] = r;
    seq_.updateLoopStartIndex(p);
    seq_.markEventsChanged();
    if (p == seq_.currentPattern())
        seq_.markProcessedStale();
    const int length = name ? static_cast<int>(strnlen(name, PolyPhraseSeq::kNameBytes)) + 1 : 0;
    // The result is that of storing the name; the phrase is already in place by then.
    return seq_.setData(PolyPhraseSeq::kPhraseName1 + p, name, length);
}

} // namespace N4
} // namespace Zel
