/*
 * Supplies the shared parts of the pattern models: listener lists, the rounding of loop positions
 * to whole beats, and the randomize history. The history forwards to a snapshot ring that exists
 * only after start, so its other methods check for that first.
 */
#include "engine/sequencers/PatternModels.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

int PatternListenerList::add(PatternCallback callback, void* user)
{
    entries_.push_back(PatternListener{callback, user});
    return count();
}

void PatternListenerList::remove(PatternCallback callback, void* user)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->callback == callback && it->user == user) {
            entries_.erase(it);
            return;
        }
}

void PatternListenerList::call(bool kind) const
{
    for (const auto& l : entries_)
        if (l.callback)
            l.callback(l.user, kind);
}

float AbstractPatternDataModel::loopStartFromPosition(float position, float loopEnd)
{
    float beats = std::floor(position * 16.0f + 0.5f);
    // The end limits the start to one beat before it: position 0.5 is beat 8, but with loopEnd 8
    // it becomes 7.
    beats = std::min(beats, loopEnd - 1.0f);
    return std::max(beats, 0.0f);
}

float AbstractPatternDataModel::loopEndFromPosition(float position, float loopStart)
{
    const float beats = std::floor(position * 16.0f + 0.5f);
    return std::max(beats, loopStart + 1.0f);
}

EditStateBufferingDataModel::~EditStateBufferingDataModel() = default;

RandomizeHistory::RandomizeHistory(int patternBytes) : bytes_(patternBytes) {}

void RandomizeHistory::start(const void* base)
{
    // A new ring replaces the old one, so all earlier undo and redo steps are gone.
    ring_.reset(new SnapshotUndoRing(RandomizableSequencerDataModel::kHistorySteps, bytes_));
    ring_->push(base);
}

void RandomizeHistory::push(const void* pattern)
{
    // Snapshots pushed before start are ignored.
    if (started())
        ring_->push(pattern);
}

bool RandomizeHistory::undo(void* out)
{
    return started() && ring_->undoCount > 0 && ring_->undo(out);
}

bool RandomizeHistory::redo(void* out)
{
    return started() && ring_->redoCount > 0 && ring_->redo(out);
}

} // namespace N4
} // namespace Zel
