#pragma once
// One voice of the Stretcher: its play position walks through the sample at the tempo
// rate (host tempo / source tempo, or the Speed setting) while its SampleReader plays
// short grains at the pitch rate; each time the reader finishes a crossfade the voice
// places the next grain near the play position (cut by beats, by pitch periods, at a
// middle-C length or at the grain size). After the reader, each 32-frame control block
// updates the filter, both envelopes, the level and pan curves and a gain ramp; every
// frame passes a pre-emphasis smoother, the filter, a DC blocker, the pan law and the
// gain. Audio thread only; lives in a voice slot of the engine's pool.
#include <cstdint>

#include "engine/core/N4Envelope.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/instruments/players/PlayerFilter.h"
#include "engine/modules/instruments/players/SampleReader.h"

namespace Zel {
namespace N4 {

class Stretcher;
class Sample;
class PitchAnalysis;

// The fields a 0x60 note carries after the event record.
struct N4NoteExtension {
    float pan;          // 0.5 centre
    float cutoffFactor; // 1 neutral
    float decayFactor;  // 1 neutral
    float start;        // negative: start that many beats into the sample
};
struct N4ExtendedNoteEvent {
    N4Event event;
    N4NoteExtension extension;
};

struct StretcherVoice : N4Voice {
    // Starts the note at source frame position; answers the initial gain.
    float start(const N4Event& event, double position, bool startedLate, Stretcher* owner, Sample* sample);
    // Adds frames into outL/outR; false when the voice has ended.
    bool render(float* outL, float* outR, std::int32_t frames);
    void release(bool quick);
    void updateLoop();
    // The current play position in source frames (Varispeed: head A's frame).
    double currentPosition() const;

    std::int32_t key;
    float startStamp;
    std::uint8_t chokeMark;
    std::uint8_t startChoke;
    Stretcher* stretcher;
    std::int32_t snapshot;
    Sample* sample;
    const void* beats; // BeatAnalysis::Beat records
    std::int32_t beatCount;
    std::int32_t slice;
    const PitchAnalysis* pitch;
    SampleReader reader;
    std::int32_t mode;
    double playPosition;
    double grainPosition;
    double playIncrement;
    double curvePosition;
    std::int32_t endFrame;
    std::int32_t loopLength;
    std::int32_t loopMode;
    double loopLengthSnapshot, loopEndSnapshot;
    float keyOffset;
    float rateRatio;
    float detune;
    float startSnapshot;
    float formant;
    float grainRate;
    std::uint8_t transientGrain;
    std::uint8_t rendered;
    std::int32_t countdown;
    float pre[2], prevPre[2], bp[2], lp[2], dc1[2], dc2[2];
    float freq, q, hpMix, preCoeff, dcCoeff, damping;
    N4Envelope filterEnv;
    N4Envelope ampEnv;
    PlaybackCurveCursor levelCursor, panCursor;
    float noteGain, gain, gainStep, pan, panOffset, cutoffOffset;
    float increment; // the reader's increment of the current block

private:
    void placePitchGrain(float p, float fr, float o);
    void placeGrain(float o);
    double periodAt(double x) const;
    void outputStage(float* outL, float* outR, std::int32_t frames, float o);
};

} // namespace N4
} // namespace Zel
