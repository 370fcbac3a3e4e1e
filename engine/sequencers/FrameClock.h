#pragma once
// A sequencer's clock with the per-frame values its block loop reads: seconds, clock
// beats per frame and frames per clock beat, all taken together from the stream.
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

struct FrameClock {
    SequencerClock clock;
    double secondsPerFrame = 1.0 / 44100.0;
    double beatsPerFrame = 0.0;
    double framesPerBeat = 0.0;

    // Takes the clock (see SequencerClock::take) and derives the per-frame values from it.
    void take(const zqStreamInfo* info, double speedFactor, bool withSampleRate)
    {
        clock.take(info, speedFactor, withSampleRate);
        secondsPerFrame = clock.sampleRate > 0.0 ? 1.0 / clock.sampleRate : 0.0;
        beatsPerFrame = clock.clockRate;
        framesPerBeat = clock.samplesPerClockBeat;
    }
};

} // namespace N4
} // namespace Zel
