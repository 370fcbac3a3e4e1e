#pragma once
// One voice of the SlicePlayer: plays one slice of its sample through a SampleReader
// without grains, forward from a start offset, backwards (the reverse-all key or a note
// asking for a reversed slice), or forward and then, past its reversal frame, backwards
// for an extension that fades out (Length above 100 %). Length below 100 % fades the
// slice out with an equal-power law. After the reader each 32-frame control block
// updates the filter (whose envelope also bends the pitch), the amplitude envelope and
// the pan gains; every frame passes a pre-emphasis smoother, the filter and a DC
// blocker. Audio thread only; lives in a voice slot of the engine's pool.
#include <cstdint>

#include "engine/core/N4Envelope.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/instruments/players/PlayerFilter.h"
#include "engine/modules/instruments/players/SampleReader.h"

namespace Zel {
namespace N4 {

class SlicePlayer;
class Sample;
struct Slice;

struct SliceVoice : N4Voice {
    // Starts the slice for the note; answers the initial gain.
    float start(const N4Event& event, Slice& slice, SlicePlayer* owner);
    // Adds frames into outL/outR; false when the voice has ended.
    bool render(float* outL, float* outR, std::int32_t frames);
    // Normal release (both envelopes to release) or quick (amplitude fade-out).
    void release(bool quick);

    std::int32_t key;
    float startStamp;
    std::uint8_t chokeMark;
    std::uint8_t playbackDone;
    std::int32_t window;
    std::int32_t extension;
    std::int32_t startDelay;
    SlicePlayer* owner;
    Sample* sample;
    SampleReader reader;
    std::int32_t chokeCountdown;
    std::int32_t snapshot;
    float rateRatio;
    float increment;
    float cutoffOffset;
    float resonance;
    std::int32_t countdown;
    float pre[2], dc[2];
    PlayerFilterState filter[2];
    float freq, q, hpMix, preCoeff, dcCoeff;
    N4Envelope filterEnv;
    N4Envelope ampEnv;
    float noteLevel;
    float gainBase;
    float pan;
    float leftGain, rightGain, leftStep, rightStep;

private:
    void controlBlock();
    void readerReturned();
};

} // namespace N4
} // namespace Zel
