#pragma once
// Delay lengths shared by the engine's delays, and the stereo delay line they read:
//
// - note-value lists for Sync: a list type (item texts) with a parallel table of
//   lengths; the twenty-value list counts in half beats, the seventeen-value list in
//   beats;
// - the free law T = (1 + 3999 v^2) ms and the synced law T = length x samples per beat
//   x factor, halved while it does not fit the ring;
// - the left/right ratio law and the read offsets of an interleaved stereo ring (left
//   lane at even, right lane at odd indices);
// - the two delay-time display types (one shows half its plain value);
// - the read-position crossfade every delay uses when its time changes;
// - InstanceParameterTable: a module's own copy of its type's parameter table, for rows
//   whose type follows a switch (the Time row follows Sync), so that one instance's
//   switch never changes what another instance or editor shows.
//
//   int R = ring.prepare(sampleRate, 4.0f);
//   float T = sync ? syncedDelayFrames(noteValues17(), v, samplesPerBeat(info, sr), 1.0f, R)
//                  : freeDelayFrames(v, sr);
//   StereoOffsets o = ratioOffsets(T, ratio);
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "framework/zqParameterInfo.h"
#include "framework/zqParameterType.h"

class zqStreamInfo;

namespace Zel {
namespace N4 {

// One note-value list: its item type and the length of each item.
struct NoteValueList {
    const zqParameterTypeString* type;
    const float* lengths;
    int count;
    // min(int((count - 1) v + 0.5), count - 1), never below 0.
    int item(float v) const;
    float length(float v) const { return lengths[item(v)]; }
};

// "32|16T|...|8/4", lengths in half beats (eighth notes).
const NoteValueList& noteValues20();
// "16|8T|...|8/4", lengths in beats.
const NoteValueList& noteValues17();

// Samples per beat from the stream's rate and tempo, in single precision. A tempo below
// 1 bpm (or none) counts as 1 bpm, so a synced length is always finite.
float samplesPerBeat(zqStreamInfo* info, float sampleRate);

// (1 + 3999 v^2) x 0.001 x sample rate frames.
float freeDelayFrames(float v, float sampleRate);
// list length x samples per beat x factor; with a ring (ringLength > 0) halved while
// 2 x int(T) > ringLength.
float syncedDelayFrames(const NoteValueList& list, float v, float samplesPerBeat, float factor, int ringLength);

// The ratio knob's warp: the centre 1 % snaps to 0.5, each side is stretched so that
// 0 and 1 stay the ends.
float warpRatio(float r);

struct StereoOffsets {
    int left;  // 2 x frames: even, reads the left lane
    int right; // 2 x frames - 1: odd, reads the right lane
};
// Left and right delays of time T at ratio r: one of them is T, the other down to T / 2.
StereoOffsets ratioOffsets(float T, float ratio);

// Time type with the plain value 1 + 3999 x^2 ms, shown in ms below 999.5, in s above;
// typed text is read as ms, or as seconds with an "s" unit.
class zqParameterTypeDelayTime : public zqParameterTypeSquared {
public:
    zqParameterTypeDelayTime();
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    // The time the text shows, in ms.
    virtual float shownMilliseconds(float x) const;
};

// The same law shown at half its plain value: for delays whose echo comes after half the
// delay line's time. Typed text names the shown time.
class ParameterInfoDelayTime : public zqParameterTypeDelayTime {
public:
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float shownMilliseconds(float x) const override;
};

extern const zqParameterTypeDelayTime kDelayTimeType;
extern const ParameterInfoDelayTime kHalvedDelayTimeType;

// Interleaved stereo ring: frame f's left sample at an even index, its right sample
// after it. The module writes at `write` and reads `write - offset` before writing.
struct StereoDelayRing {
    // Allocates (when the length changes) and clears 2 x int(seconds x rate) floats;
    // answers the length. Runs in prepare, never on the audio thread.
    int prepare(float sampleRate, float seconds);
    bool ready() const { return buffer.data != nullptr && length > 0; }
    int readIndex(int offset) const
    {
        const int i = write - offset;
        return i < 0 ? i + length : i;
    }
    void advance(int& index) const
    {
        index += 2;
        if (index >= length)
            index -= length;
    }
    void clear();

    DelayBuffer buffer;
    int length = 0;
    int write = 0;
};

// Read offsets of a stereo ring that move to a new delay by a linear crossfade of the
// old and new read positions. Set-parameter stores targets and counts a change; the
// audio thread starts one crossfade per change (a change during a crossfade waits for
// its end) and ends it at a block end.
struct OffsetCrossfade {
    void setTargets(StereoOffsets o)
    {
        targetLeft.store(o.left, std::memory_order_relaxed);
        targetRight.store(o.right, std::memory_order_relaxed);
    }
    void countChange() { changeCount.fetch_add(1, std::memory_order_release); }
    bool pending() const { return changeCount.load(std::memory_order_acquire) != takenCount || x != 0.0f; }
    // Current and next offsets take the targets, kept inside 1..ringLength; no crossfade
    // runs and the counters restart.
    void settle(int ringLength);
    // At the start of a pending block: the step of x per frame (s0, shortened so that x
    // ends at 1 at the block end); starts a crossfade when none runs.
    float begin(float s0, std::int32_t frames, int ringLength);
    // At the end of a pending block: answers true when the crossfade has ended (the
    // current offsets took the next ones).
    bool finish();
    // The echo of the lane with the longer current delay, crossfaded while x runs to the
    // one with the longer next delay: the feed of modes that recirculate one lane.
    float longerLane(float left, float right, bool crossfading, float xNow) const
    {
        const float f = currentLeft > currentRight ? left : right;
        if (!crossfading)
            return f;
        const float next = nextLeft > nextRight ? left : right;
        return f + (next - f) * xNow;
    }

    std::atomic<int> targetLeft{2};
    std::atomic<int> targetRight{1};
    std::atomic<int> changeCount{0};
    int takenCount = 0;
    int nextLeft = 2, nextRight = 1;
    int currentLeft = 2, currentRight = 1;
    float x = 0.0f;
};

// The band-pass of an echo path: a one-pole high cut, then a low cut (the input minus a
// one-pole low-pass), with the engine's one-pole coefficients.
struct EchoBandPass {
    float run(float x, float highCut, float lowCut)
    {
        high += (x - high) * highCut;
        low += (high - low) * lowCut;
        return high - low;
    }
    void reset() { high = low = 0.0f; }
    float high = 0.0f, low = 0.0f;
};

// The coefficients of an echo band-pass as the cut parameters set them (targets, from
// any thread); the audio thread glides them per sample, so a cut move never steps.
struct EchoBandCoefficients {
    void set(float highCut, float lowCut)
    {
        high.setTarget(highCut);
        low.setTarget(lowCut);
    }
    void settle()
    {
        high.settle();
        low.settle();
    }
    // Once per block; answers whether they move in it.
    bool beginBlock(float rampStep, std::int32_t frames)
    {
        const bool h = high.beginBlockFine(rampStep, frames);
        const bool l = low.beginBlockFine(rampStep, frames);
        return h || l;
    }
    void advance()
    {
        high.advance();
        low.advance();
    }
    GlideValue high, low;
};

// The four read heads of a crossfading stereo ring for one block: a and b at the
// current left and right offsets, c and d at the next ones. shiftRight = 1 moves the
// right heads onto the other lane (the cross-coupled modes).
struct StereoReadHeads {
    void start(const StereoDelayRing& ring, const OffsetCrossfade& fade, int shiftRight)
    {
        a = ring.readIndex(fade.currentLeft);
        b = ring.readIndex(fade.currentRight) + shiftRight;
        c = ring.readIndex(fade.nextLeft);
        d = ring.readIndex(fade.nextRight) + shiftRight;
        if (b >= ring.length)
            b -= ring.length;
        if (d >= ring.length)
            d -= ring.length;
    }
    // One frame: the taps, crossfaded by x while a crossfade runs; every head advances.
    void read(const StereoDelayRing& ring, bool crossfading, float x, float& left, float& right)
    {
        const float* v = ring.buffer.data;
        if (crossfading) {
            left = v[a] + (v[c] - v[a]) * x;
            right = v[b] + (v[d] - v[b]) * x;
            ring.advance(c);
            ring.advance(d);
        } else {
            left = v[a];
            right = v[b];
        }
        ring.advance(a);
        ring.advance(b);
    }
    int a = 0, b = 0, c = 0, d = 0;
};

// A module's own copy of its type's static parameter table.
template <int N>
struct InstanceParameterTable {
    explicit InstanceParameterTable(const zqParameterInfo* source) { std::copy(source, source + N, rows); }
    void setType(int index, const zqParameterType* type)
    {
        if (index >= 0 && index < N)
            rows[index].type = type;
    }
    zqParameterInfo rows[N];
};

} // namespace N4
} // namespace Zel
