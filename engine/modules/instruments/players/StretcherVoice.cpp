/*
 * Plays one note of a sample with its speed and its pitch set apart. start() reads the owner's
 * settings and the sample's analyses, settles on a mode the sample can support and puts the
 * reader's heads on the start frame. render() then alternates between letting the reader fill the
 * owner's scratch buffers and placing the next grain, and hands the result to outputStage().
 * start() has to run first, because positions, loop bounds and gain carry over from one render()
 * to the next. Positions are in source frames, while the reader's heads count interleaved samples.
 */
#include "engine/modules/instruments/players/StretcherVoice.h"

#include <algorithm>
#include <cmath>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/Sample.h"
#include "engine/modules/instruments/players/PlayerEnvelopes.h"
#include "engine/modules/instruments/players/Stretcher.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {
// Turns semitones into a natural-log exponent: 12 semitones give exp(0.693), a ratio of 2.
constexpr float kLn2Over12 = 0.057762265f;
constexpr int kControlBlock = 32;
// Bound on the period steps of one grain placement (a placement far from the play
// position jumps instead of walking).
constexpr int kMaxSteps = 4096;

const BeatAnalysis::Beat* beatRecords(const void* p)
{
    return static_cast<const BeatAnalysis::Beat*>(p);
}
} // namespace

// Pitch period in source frames, 100 when the sample has no pitch analysis. The floor of 1 keeps
// the period walks moving forward and the divisions by a period finite.
double StretcherVoice::periodAt(double x) const
{
    const float p = pitch ? pitch->pitchAt(x) : 100.0f;
    return p >= 1.0f ? p : 1.0;
}

double StretcherVoice::currentPosition() const
{
    // Head A counts interleaved samples, so the division by the channel count gives the frame:
    // index 2000 in a stereo sample is frame 1000.
    if (mode == Stretcher::kVarispeed)
        return reader.head[SampleReader::kA] / std::max(1, reader.channels) + reader.frac[SampleReader::kA];
    return playPosition;
}

// Fills the whole playing state from the event and the owner. The order matters: the analyses
// decide the mode, the mode decides fade rate and blend, and the loop bounds must be final before
// the reader copies them.
float StretcherVoice::start(const N4Event& event, double position, bool startedLate, Stretcher* owner, Sample* s)
{
    stretcher = owner;
    sample = s;
    // 1. analyses
    const auto* beatAnalysis = static_cast<const BeatAnalysis*>(s->findMetadata(BeatAnalysis::kTag));
    beats = beatAnalysis ? beatAnalysis->beats : nullptr;
    beatCount = beatAnalysis ? beatAnalysis->beatCount : 0;
    pitch = static_cast<const PitchAnalysis*>(s->findMetadata(PitchAnalysis::kTag));
    slice = 0;
    transientGrain = 0;
    rendered = 0;
    // 2.-3. key and offsets
    key = event.data1;
    startStamp = priorityClass;
    chokeMark = 0;
    startChoke = event.voiceFlag;
    // One less than the owner's counter, so the first render() sees a change and refreshes the
    // play increment and both envelopes.
    snapshot = owner->parameterCounter - 1;
    formant = owner->formantOffset;
    // Semitones from the root key without the owner's transposition, which is added at each use so
    // that it can move while the note sounds. Key 64 on root 60 with no other offsets gives 4.
    keyOffset = static_cast<float>(key + event.transpose) + event.pitchOffset - s->fineTune -
                static_cast<float>(owner->rootKey);
    detune = 0.0f;
    // Source frames per output frame at original pitch: a 44100 Hz sample on a 48000 Hz output
    // gives 0.91875.
    rateRatio = static_cast<float>(s->rate / owner->outputRate);
    // 4. key pan
    panOffset = 0.0f;
    // Settings 1 to 10 spread the keys around key 60 with a quadratic depth: setting 5 at key 72
    // gives 25 * 12 * 0.00083333 = 0.25, added to the pan curve. Setting 11 flips a value kept in
    // the owner, so successive notes take opposite sides.
    if (owner->keyPan >= 1 && owner->keyPan <= 10)
        panOffset = static_cast<float>(owner->keyPan * owner->keyPan) * (key - 60) * 0.00083333f;
    else if (owner->keyPan == 11)
        panOffset = owner->alternatingPan = -owner->alternatingPan;
    else if (owner->keyPan == 12)
        panOffset = owner->randomPanOffset();
    // 5. extended notes
    cutoffOffset = 0.0f;
    float decayOffset = 0.0f;
    // The cast is valid only for this event kind, whose record is followed by the extension.
    // Neutral factors of 1 and a pan of 0.5 leave each offset at zero.
    if (event.kind() == kN4NoteOnExtended) {
        const auto& ext = reinterpret_cast<const N4ExtendedNoteEvent&>(event).extension;
        noteGain = event.gain;
        panOffset += ext.pan - 0.5f;
        cutoffOffset = (ext.cutoffFactor - 1.0f) * 7.6009f;
        decayOffset = (ext.decayFactor - 1.0f) * owner->getParameter(Stretcher::kDecay);
    } else {
        noteGain = 1.0f;
    }
    // 6. positions
    startSnapshot = owner->startFraction;
    playPosition = grainPosition = curvePosition = std::max(0.0, position);
    // 7. loop
    loopMode = owner->playMode;
    const double R = owner->rangeEnd() - owner->rangeStart();
    // The added 0.1 keeps a product that lands just under a whole number from being cut to the
    // frame below.
    loopLength = loopMode ? static_cast<std::int32_t>(R * owner->loopLengthFraction() * s->frames + 0.1) : 0;
    // Loop end is a fraction of the range, not of the sample: range 0.25 to 0.75 with end fraction
    // 1 in 100000 frames gives frame 75000.
    endFrame = static_cast<std::int32_t>((R * owner->loopEndFraction() + owner->rangeStart()) * s->frames);
    endFrame = std::max(0, std::min(endFrame, s->frames));
    loopLengthSnapshot = owner->loopLengthFraction();
    loopEndSnapshot = owner->loopEndFraction();
    // Loops under 44 frames are stretched to 44, or dropped when fewer than 45 frames lie before
    // the end.
    if (loopMode && loopLength < 44) {
        if (endFrame < 45) {
            loopLength = 0;
            loopMode = 0;
        } else {
            loopLength = 44;
        }
    }
    // With a length no greater than the end frame, taking one loop length off a position at or
    // past the end cannot make it negative.
    loopLength = std::min(loopLength, endFrame);
    // 8. reader
    reader = SampleReader();
    reader.channels = std::max(1, std::min(2, s->channels));
    if (s->dataFormat == Sample::kFormatFloat)
        reader.floatData = static_cast<const float*>(s->data);
    else
        reader.int16Data = static_cast<const std::int16_t*>(s->data);
    reader.endFrame = endFrame;
    reader.loopLength = loopLength;
    reader.strideAB = reader.strideCD = reader.channels;
    // 9. mode
    mode = owner->mode;
    // The pitch-based modes need periods and Polyphonic needs beats; without them the voice falls
    // back to Cyclic. Later code must test this mode and not the owner's.
    if (!pitch && mode <= Stretcher::kVocoder)
        mode = Stretcher::kCyclic;
    if (mode == Stretcher::kPolyphonic && (!beats || beatCount < 1))
        mode = Stretcher::kCyclic;
    // 10. fade rate
    const float w = std::exp((owner->transposition + keyOffset) * kLn2Over12);
    grainRate = owner->grainRate;
    switch (mode) {
    case Stretcher::kMonophonic: reader.fadeRate = w / static_cast<float>(periodAt(position)); break;
    case Stretcher::kVocoder: reader.fadeRate = owner->inverseOutputRate * 261.62558f / rateRatio * w; break;
    // Upward shifts raise the grain rate by the same ratio, so an octave up doubles it; downward
    // shifts keep the owner's rate.
    case Stretcher::kCyclic: reader.fadeRate = owner->grainRate * (w > 1.0f ? w : 1.0f); break;
    case Stretcher::kVarispeed: reader.fadeRate = 0.0f; break;
    default: reader.fadeRate = 50.0f / s->rate; break;
    }
    // 11. heads
    reader.gain[0] = reader.gain[2] = 1.0f;
    reader.gain[1] = reader.gain[3] = 0.0f;
    reader.phase = -0.5f;
    reader.finished = 0;
    reader.swapped = 1;
    const std::int32_t whole = static_cast<std::int32_t>(position);
    for (int h = 0; h < 4; ++h) {
        reader.head[h] = reader.channels * whole;
        reader.frac[h] = static_cast<float>(position - whole);
    }
    // 12. crossfade law
    const float g = reader.formatGain();
    reader.setBlend(mode == Stretcher::kCyclic ? 1.0f : 0.0f, g);
    reader.plainGain = g;
    // 13. filter envelope and states
    const float velocity = event.data2 / 127.0f;
    const float keyLog = (key - 60) * kLn2Over12;
    filterEnv = N4Envelope();
    filterEnv.start(&owner->filterEnvelope, velocity, keyLog);
    for (int c = 0; c < 2; ++c)
        pre[c] = prevPre[c] = bp[c] = lp[c] = dc1[c] = dc2[c] = 0.0f;
    dcCoeff = static_cast<float>(250.0 / owner->outputRate);
    // 14. amplitude envelope
    ampEnv = N4Envelope();
    // Set after the reset above, which would overwrite it, and before the envelope starts.
    ampEnv.timeOffsets[N4Envelope::kDecay] = decayOffset;
    float level = ampEnv.start(&owner->ampEnvelope, velocity, keyLog);
    // A late start replaces the envelope's state, enters the attack stage again and takes the
    // level from there, discarding the one start() returned.
    if (startedLate) {
        ampEnv.target = 0.05f;
        ampEnv.delta = 0.0f;
        ampEnv.p = 1.0f;
        ampEnv.enterStage(N4Envelope::kAttack);
        level = ampEnv.output();
    }
    // This is where the gain ramp begins; outputStage() moves from here to its first target within
    // one control block.
    gain = level * noteGain * owner->levelGain;
    if (mode == Stretcher::kCyclic)
        gain *= 0.7f;
    else if (mode == Stretcher::kPolyphonic)
        gain *= 0.85f;
    // 15. curves
    levelCursor.start(&owner->levelCurve);
    panCursor.start(&owner->panCurve);
    const float a = levelCursor.valueAt(position);
    gain *= a * a;
    gainStep = 0.0f;
    pan = 0.5f;
    // Zero makes outputStage() work out its control values before the first frame.
    countdown = 0;
    increment = 1.0f;
    playIncrement = owner->rateFactor * rateRatio;
    return gain;
}

// The state value is added into the priority in render(), so a quick release ranks one below a
// normal one at equal gain.
void StretcherVoice::release(bool quick)
{
    state = quick ? 0 : 1;
    releasePlayerEnvelopes(filterEnv, ampEnv, quick);
}

// Recomputes the loop while the note plays and pulls positions and heads back inside it. If the
// loop has become too short to keep, loopMode goes to 0 and stays there until the next start(),
// since render() calls this only while it is set.
void StretcherVoice::updateLoop()
{
    Stretcher* o = stretcher;
    const double R = o->rangeEnd() - o->rangeStart();
    loopLengthSnapshot = o->loopLengthFraction();
    loopEndSnapshot = o->loopEndFraction();
    std::int32_t length = static_cast<std::int32_t>(R * loopLengthSnapshot * sample->frames + 0.1);
    std::int32_t end = static_cast<std::int32_t>((R * loopEndSnapshot + o->rangeStart()) * sample->frames);
    end = std::max(0, std::min(end, sample->frames));
    if (length < 44) {
        if (end < 45) {
            loopLength = 0;
            loopMode = 0;
            reader.loopLength = 0;
            return;
        }
        length = 44;
    }
    length = std::min(length, end);
    loopLength = length;
    endFrame = end;
    reader.loopLength = length;
    reader.endFrame = end;
    // An end frame of 0 also makes the length 0, and the loops below would then subtract nothing
    // and never finish.
    if (length <= 0)
        return;
    while (playPosition >= endFrame)
        playPosition -= loopLength;
    while (grainPosition >= endFrame)
        grainPosition -= loopLength;
    const std::int32_t limit = reader.channels * (endFrame - 1);
    for (int h = 0; h < 4; ++h) {
        const std::int32_t stride = std::abs(reader.strideOf(h));
        // Heads are in interleaved samples, so one loop is loopLength times the stride: 1000
        // frames are 2000 steps in a stereo sample.
        while (reader.head[h] >= limit && reader.head[h] > 0)
            reader.head[h] = std::max(0, reader.head[h] - loopLength * stride);
    }
}

// Moves the grain position in whole pitch periods until the play position lies within one period
// of it, then sets heads C and D one period apart around that point. Whole periods keep successive
// grains in phase with each other.
void StretcherVoice::placePitchGrain(float p, float fr, float o)
{
    Stretcher* own = stretcher;
    const bool looped = loopMode && loopLength > 0;
    const double h = std::min(playPosition, static_cast<double>(endFrame - 1));
    double v = grainPosition;
    // render() takes the loop length off both positions together, so the grain position can be
    // negative just after a wrap; the period is then looked up one loop later.
    double D = periodAt(v < 0.0 && looped ? v + loopLength : v);
    for (int n = 0; h > v + D && n < kMaxSteps; ++n) {
        v += D;
        if (v < 0.0 && looped)
            v += loopLength;
        D = periodAt(v);
    }
    // True only when the step limit ended the walk; the grain then jumps to one period behind the
    // play position.
    if (h > v + D)
        v = h - D;
    if (looped)
        while (v >= endFrame)
            v -= loopLength;
    grainPosition = v;
    auto wrap = [&](double x) {
        if (looped)
            while (x >= endFrame)
                x -= loopLength;
        return std::max(x, 0.0);
    };
    // Moves the start on by the part of the fade counted since phase -0.5: with a period of 200,
    // equal ratios and phase -0.49 the head starts 2 frames later.
    const double H = wrap((reader.phase + 0.5) * D * fr / p + v);
    const double H2 = wrap(H + D);
    const std::int32_t ch = reader.channels;
    reader.head[SampleReader::kC] = ch * static_cast<std::int32_t>(H);
    reader.frac[SampleReader::kC] = static_cast<float>(H - std::floor(H));
    reader.head[SampleReader::kD] = ch * static_cast<std::int32_t>(H2);
    reader.frac[SampleReader::kD] = static_cast<float>(H2 - std::floor(H2));
    reader.strideCD = ch;
    // Weights the two heads by where the play position falls between them: 50 frames into a period
    // of 200 gives D 0.25 and C 0.75.
    const float gd = static_cast<float>(std::max(0.0, std::min(1.0, (playPosition - v) / D)));
    reader.gain[SampleReader::kD] = gd;
    reader.gain[SampleReader::kC] = 1.0f - gd;
    if (mode == Stretcher::kMonophonic)
        reader.fadeRate = static_cast<float>(p / (periodAt(h) * fr));
    else
        reader.fadeRate = p * 261.62558f * own->inverseOutputRate / o;
}

// Chooses a start frame f and a length b in source frames for the next grain. Cyclic starts at the
// play position; Polyphonic aligns to pitch periods and makes grains meet the next beat onset.
void StretcherVoice::placeGrain(float o)
{
    Stretcher* own = stretcher;
    const bool looped = loopMode && loopLength > 0;
    double u = own->grainRate;
    double b = 1.0 / std::max(1e-9, u);
    double f = playPosition;
    const std::int32_t ch = reader.channels;
    if (mode != Stretcher::kPolyphonic) {
        // For a rand() of 0 to 32767 the bracket runs from -1 to 1, so the rate varies between
        // exp(-randomness) and exp(randomness) times its setting.
        if (own->randomness > 0.0f)
            u *= std::exp((plat::rand() * 0.00006103702 - 1.0) * own->randomness);
        b = 1.0 / std::max(1e-9, u);
    } else {
        const BeatAnalysis::Beat* beat = beatRecords(beats);
        const double t = std::min(playPosition, static_cast<double>(endFrame - 1));
        // The search resumes from the last slice, and the second loop walks back after a loop wrap
        // or a moved start.
        while (slice + 1 < beatCount && beat[slice + 1].onset <= t)
            ++slice;
        while (slice > 0 && beat[slice].onset > t)
            --slice;
        const double J = beat[slice].onset;
        const double U = slice + 1 <= beatCount ? beat[slice + 1].onset : sample->frames;
        const double N = periodAt(t);
        const double L = std::max((1.0 - own->transientRaw) * (U - J), 0.001 * sample->rate);
        const double rate = 1.0 / u > L ? 1.0 / L : u;
        // Whole periods that fit the grain: length 3000 and period 400 give 7, and b below becomes
        // 8 * 400 = 3200.
        const double P = std::floor(1.0 / (rate * N));
        f = reader.head[SampleReader::kC] / ch + reader.frac[SampleReader::kC];
        // Starts from head C and walks in whole periods to the play position, so the new grain
        // matches the waveform already there. After a transient grain the walk is skipped and
        // playback carries on from head C.
        if (!transientGrain) {
            int n = 0;
            if (t <= f) {
                while (n++ < kMaxSteps && f - periodAt(f) > t)
                    f -= periodAt(f);
            } else {
                while (n++ < kMaxSteps && f < t)
                    f += periodAt(f);
            }
            if (n >= kMaxSteps)
                f = t;
        }
        transientGrain = 0;
        float c;
        if (std::fabs(o * own->rateFactor - 1.0f) <= 1e-8f) {
            c = 0.0f;
        } else if (f < 0.0 || f >= sample->frames || !pitch) {
            c = 0.5f;
        } else {
            const int entry = std::min(pitch->lastIndex, static_cast<int>(f / PitchAnalysis::kFramesPerEntry));
            // Clear pitch lowers the blend value: clarity 1 gives 0, 0.9 gives 0.4, and 0.75 or
            // less gives 1.
            c = std::max(0.0f, std::min(1.0f, 4.0f - 4.0f * std::fabs(pitch->curve[entry].clarity)));
        }
        const float g = reader.formatGain();
        reader.setBlend(c, g);
        reader.plainGain = g;
        b = (P + 1.0) * N;
        u = 1.0 / b;
        if (own->transientValue > 0.0f) {
            // Output frames until the play position reaches the next onset: 1000 source frames at
            // increment 0.5 take 2000.
            const double a = (U - t) / std::max(1e-9, playIncrement);
            if (a >= 1.5 * b / o || U - t <= 32.0) {
                // With the onset far off, or 32 frames away or less, the start steps back by
                // periods until two grain lengths fit before the onset.
                for (int n = 0; n < kMaxSteps && f > 0.0 && U <= 2.0 * b + f; ++n)
                    f -= periodAt(f);
            } else {
                // One longer grain bridges the gap, starting so that its head reaches the onset
                // together with the play position: 2000 output frames at o = 1 put f 2000 frames
                // before it.
                transientGrain = 1;
                b = a * o + 1.0;
                u = 1.0 / b;
                f = U - o * a;
            }
        }
        // Keeps the grain from starting before its own slice and replaying the end of the previous
        // beat.
        f = std::max(f, J);
    }
    // placement
    if (f >= endFrame) {
        if (looped)
            while (f >= endFrame)
                f -= loopLength;
        else
            f = reader.head[SampleReader::kA] / ch + reader.frac[SampleReader::kA];
    }
    if (f < 0.0)
        f = 0.0;
    reader.gain[SampleReader::kD] = 0.0f;
    reader.fadeRate = static_cast<float>(u);
    const std::int32_t whole = static_cast<std::int32_t>(f);
    reader.head[SampleReader::kC] = reader.head[SampleReader::kD] = ch * whole;
    reader.frac[SampleReader::kC] = reader.frac[SampleReader::kD] = static_cast<float>(f - whole);
    reader.strideCD = ch;
    // Without a loop the last grains must fit the remaining frames. If head A is ahead and a grain
    // length from it would reach the end, the fade is all but stopped; otherwise a grain that
    // would overrun gets a rate that completes in what is left, 1/500 for 500 frames.
    if (!looped) {
        const double H = reader.head[SampleReader::kA] / ch + reader.frac[SampleReader::kA];
        const double I = f, E = endFrame;
        if (H > I && E <= b + H)
            reader.fadeRate = 0.000001f;
        else if (I < E && E <= b + I)
            reader.fadeRate = static_cast<float>(1.0 / (E - I));
    }
}

// Overwrites the owner's scratch buffers on each call, so their content does not outlast it, and
// adds its result to the outputs.
bool StretcherVoice::render(float* outL, float* outR, std::int32_t frames)
{
    Stretcher* o = stretcher;
    const double R = o->rangeEnd() - o->rangeStart();
    // 1. settings changed
    if (o->parameterCounter != snapshot) {
        snapshot = o->parameterCounter;
        playIncrement = o->rateFactor * rateRatio;
        if (o->startFraction != startSnapshot) {
            // A moved start setting shifts the running note by the same distance: from 0.2 to 0.3
            // over a full range of 100000 frames is 10000 frames.
            const double move = R * (o->startFraction - startSnapshot) * sample->frames;
            playPosition = std::max(0.0, playPosition + move);
            grainPosition = std::max(0.0, grainPosition + move);
            if (loopMode && loopLength > 0) {
                while (playPosition >= endFrame)
                    playPosition -= loopLength;
                while (grainPosition >= endFrame)
                    grainPosition -= loopLength;
            }
            startSnapshot = o->startFraction;
        }
        filterEnv.update();
        ampEnv.update();
    }
    // 2. formant
    formant += (o->formantOffset - formant) * 0.1f;
    if (std::fabs(formant) < 1e-8f)
        formant = 0.0f;
    // 3. loop changes
    if (loopMode && (o->loopLengthFraction() != loopLengthSnapshot || o->loopEndFraction() != loopEndSnapshot))
        updateLoop();
    // 4. ratios
    const float shift = o->transposition + keyOffset;
    const float p = std::exp(shift * kLn2Over12);
    const float fr = mode == Stretcher::kMonophonic || mode == Stretcher::kVocoder
                         ? std::exp(shift * o->formantKeyscale + formant)
                         : 0.0f;
    float inc = p * rateRatio;
    // In Varispeed speed and pitch are one, so the tempo factor goes into the reader's increment.
    if (mode == Stretcher::kVarispeed)
        inc *= o->rateFactor;
    increment = inc;
    // 5. reader
    float* bufL = o->scratch[0].data;
    float* bufR = o->scratch[1].data;
    std::int32_t done = 0;
    // The guard ends the loop even if the reader keeps returning zero frames.
    for (int guard = 0; done < frames && !reader.finished && guard < 4 * frames + 64; ++guard) {
        const std::int32_t n = reader.render(bufL + done, bufR + done, frames - done, inc);
        playPosition += n * playIncrement;
        if (loopMode && loopLength > 0)
            while (playPosition >= endFrame) {
                // Both positions move together, which keeps the distance between them that
                // placePitchGrain() walks.
                playPosition -= loopLength;
                grainPosition -= loopLength;
            }
        done += n;
        if (done >= frames || reader.finished)
            break;
        if (mode == Stretcher::kMonophonic || mode == Stretcher::kVocoder)
            placePitchGrain(p, fr, inc);
        else
            placeGrain(inc);
    }
    // 6. the reader finished: fade the last millisecond, silence after it
    if (done < frames) {
        if (mode == Stretcher::kPolyphonic || mode == Stretcher::kCyclic || mode == Stretcher::kVarispeed) {
            const std::int32_t m = std::min(done, static_cast<std::int32_t>(o->outputRate * 0.001));
            for (std::int32_t i = 0; i < m; ++i) {
                // For m = 3 the factors are 0.75, 0.5 and 0.25, so the sound steps evenly down to
                // the silence that follows.
                const float k = 1.0f - static_cast<float>(i + 1) / static_cast<float>(m + 1);
                bufL[done - m + i] *= k;
                bufR[done - m + i] *= k;
            }
        }
        for (std::int32_t i = done; i < frames; ++i)
            bufL[i] = bufR[i] = 0.0f;
    }
    if (reader.channels == 1)
        std::copy(bufL, bufL + frames, bufR);
    outputStage(outL, outR, frames, inc);
    if (!rendered) {
        rendered = 1;
        chokeMark = startChoke;
    }
    priority = static_cast<float>(state) + startStamp + gain;
    if (ampEnv.stage > N4Envelope::kFadeOut)
        return false;
    if (!reader.finished)
        return true;
    // The sample is over but the filter and DC states may still ring; the voice lives on until
    // they fall to 1e-6 or below.
    for (int c = 0; c < 2; ++c)
        if (std::fabs(bp[c]) > 1e-6f || std::fabs(lp[c]) > 1e-6f || std::fabs(dc1[c]) > 1e-6f ||
            std::fabs(dc2[c]) > 1e-6f || std::fabs(pre[c]) > 1e-6f)
            return true;
    return false;
}

// Works in runs cut at control block borders. The countdown outlives the call, so the 32-frame
// grid does not depend on the host's block size: 48 frames make runs of 32 and 16, and 16 remain
// for the next call.
void StretcherVoice::outputStage(float* outL, float* outR, std::int32_t frames, float o)
{
    Stretcher* own = stretcher;
    const float* in[2] = {own->scratch[0].data, own->scratch[1].data};
    const bool stereo = reader.channels == 2;
    const int channels = stereo ? 2 : 1;
    const bool filterOn = own->filterOn;
    const int fm = own->filterMode;
    const float twice = filterOn ? 1.0f : 2.0f;
    const float g = dcCoeff;
    std::int32_t i = 0;
    while (i < frames) {
        if (countdown <= 0) {
            countdown = kControlBlock;
            float D = own->levelGain * noteGain;
            float qq = own->damping;
            const float e = filterEnv.advance();
            float f = std::exp(e * own->filterEnvDepth + own->smoothedLogCutoff + cutoffOffset +
                               (own->transposition + keyOffset) * own->keytrack);
            // Bends the cutoff down as it rises; at 2.5 the cubic term is also 0.65, so the two
            // branches meet without a jump.
            f -= f >= 2.5f ? 0.65f : 0.0416f * f * f * f;
            // Highest coefficient allowed for this damping. Any excess moves the damping towards a
            // fixed value and then clamps: damping 0.2 allows 1.74, so f = 1.85 gives damping
            // 0.259 and a final f of about 1.69.
            float W = 1.9f - 0.8f * qq;
            if (f > W) {
                const float x = f - W;
                if (filterOn && (fm == Stretcher::kBP || fm == Stretcher::kHP))
                    D /= x + 1.0f;
                qq += ((!filterOn || fm == Stretcher::kLP ? 0.74f : 0.48f) - qq) * std::min(x, 1.0f);
                W = 1.9f - 0.8f * qq;
                f = std::min(f, W);
            }
            freq = f;
            damping = qq;
            const float I = std::min(f, 1.0f);
            hpMix = 4.0f - 4.0f * I;
            // A coefficient above 1 overshoots and so lifts the highs; the recursion stays stable
            // because it is under 2.
            preCoeff = filterOn && (fm == Stretcher::kLP || fm == Stretcher::kBP) ? 1.35f * I : 1.35f;
            if (preCoeff > 2.0f * o && own->getParameter(Stretcher::kHold) > 0.0f)
                preCoeff = 2.0f * o;
            const float a = levelCursor.valueAt(curvePosition);
            pan = std::max(0.0f, std::min(1.0f, panCursor.valueAt(curvePosition) + panOffset));
            // Moves at the play rate but does not wrap with the loop, so the curves run on past
            // it.
            curvePosition += playIncrement * kControlBlock;
            const float amp = ampEnv.advance();
            // Spreads the change over the block: from 0.2 to 0.52 is 0.01 per frame.
            gainStep = (D * a * a * amp - gain) / kControlBlock;
        }
        const std::int32_t run = std::min(countdown, frames - i);
        for (std::int32_t k = i; k < i + run; ++k) {
            float d[2] = {0.0f, 0.0f};
            for (int c = 0; c < channels; ++c) {
                const float x = in[c][k];
                // The tiny offset keeps the state from decaying into denormal numbers.
                pre[c] += (x + 1e-8f - pre[c]) * preCoeff;
                const float s = pre[c];
                float y;
                if (!filterOn) {
                    y = s;
                } else {
                    PlayerFilterState st{prevPre[c], bp[c], lp[c]};
                    y = playerFilterStep(st, s, x, freq, damping, hpMix, fm) + 1e-8f;
                    prevPre[c] = st.prev;
                    bp[c] = st.bp;
                    lp[c] = st.lp;
                }
                // Two chained integrators learn the constant part of the signal and subtract it;
                // on a steady input dc2 ends up holding it all and v goes to zero.
                const float v = y - dc1[c] - dc2[c];
                dc1[c] += g * v;
                dc2[c] += g * dc1[c];
                d[c] = v;
            }
            if (!stereo)
                d[1] = d[0];
            outL[k] += gain * d[0] * (1.0f - pan) * twice;
            outR[k] += gain * d[1] * pan * twice;
            gain += gainStep;
        }
        i += run;
        countdown -= run;
        // Clearing the unused filter states lets the filter start from rest when switched on, and
        // keeps them from prolonging the tail test in render().
        if (!filterOn && countdown <= 0)
            for (int c = 0; c < 2; ++c)
                bp[c] = lp[c] = prevPre[c] = 0.0f;
    }
}

} // namespace N4
} // namespace Zel
