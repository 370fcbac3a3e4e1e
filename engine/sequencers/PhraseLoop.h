#pragma once
// Where a looping phrase's playback picks up again after a jump, a phrase change or a
// tempo change: shared by the phrase sequencers whose phrases are a sorted list of events
// (each with a start time in beats) and a loop from loopStart to loopEnd. Audio thread:
// nothing here allocates or locks.
#include <algorithm>

namespace Zel {
namespace N4 {

// Brings pos (beats) into the phrase's loop, from 0.02 beats before its start to its end
// (unchanged when the loop is empty), and answers the first event that starts after
// pos - 0.02 and before the loop end; -1 when there is none.
template <class Phrase>
int resumeEventIndex(const Phrase& r, double& pos)
{
    const double span = r.loopEnd - r.loopStart;
    if (span > 0.0) {
        while (pos < r.loopStart - 0.02)
            pos += span;
        while (pos > r.loopEnd)
            pos -= span;
    }
    for (int i = 0; i < r.eventCount; ++i)
        if (r.events[i].time > pos - 0.02 && r.events[i].time < r.loopEnd)
            return i;
    return -1;
}

// The last event from index first (0 when negative) on that starts before the loop end;
// -1 when there is none.
template <class Phrase>
int lastEventBeforeLoopEnd(const Phrase& r, int first)
{
    for (int i = r.eventCount - 1; i >= std::max(first, 0); --i)
        if (r.events[i].time < r.loopEnd)
            return i;
    return -1;
}

// The editor's play position: position p (beats) as the fraction of the loop from s to e
// that it has played (a position before the loop start counts one loop on); p itself when
// the loop is empty or the position is -1 or below.
inline float loopPlayFraction(double p, double s, double e)
{
    if (p < s)
        p += e - s;
    return static_cast<float>(p > -1.0 && e > s ? (p - s) / (e - s) : p);
}

} // namespace N4
} // namespace Zel
