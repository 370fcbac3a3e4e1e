/*
 * Plays one slice of a sample as a single voice. start turns the slice record, the player's
 * settings and the note event into reader, envelope and gain state, and render then adds sound to
 * the output in runs of up to 32 frames. Before each new control block, render calls controlBlock
 * for fresh pitch, filter and gain-ramp values; when the reader delivers fewer frames than asked,
 * it calls readerReturned to begin the next playback phase or end the source. Settings and scratch
 * buffers belong to the owning player and are shared by its voices, while reader, filter and
 * envelope positions belong to the voice.
 */
#include "engine/modules/instruments/players/SliceVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/Sample.h"
#include "engine/modules/instruments/players/PlayerContent.h"
#include "engine/modules/instruments/players/PlayerEnvelopes.h"
#include "engine/modules/instruments/players/SlicePlayer.h"
#include "engine/modules/instruments/players/SliceTable.h"
#include "engine/modules/instruments/players/StretcherVoice.h"

namespace Zel {
namespace N4 {

namespace {
// Converts semitones to a natural-log ratio: exp(12 * kLn2Over12) is 2, one octave.
constexpr float kLn2Over12 = 0.057762265f;
constexpr int kControlBlock = 32;
} // namespace

// Returns the voice's first overall level, the envelope's start level times gainBase. The slice
// must sit in a table with a record after it, and a start frame past the sample is corrected in
// the table itself.
float SliceVoice::start(const N4Event& event, Slice& slice, SlicePlayer* o)
{
    const Slice* next = &slice + 1; // the table always holds the terminator after a slice
    // 1. owner, sample, key, choke
    owner = o;
    sample = slice.sample;
    key = event.data1;
    chokeMark = 0;
    playbackDone = 0;
    startStamp = priorityClass;
    chokeCountdown = event.voiceFlag ? static_cast<std::int32_t>(o->outputRate * 0.03) : 0;
    snapshot = o->parameterCounter;
    // At least 2, because the crossfade rate divides by window - 1.
    window = std::max<std::int32_t>(2, o->window.load());
    const std::int32_t frames = sample->frames;
    // 2. rate ratio
    rateRatio = static_cast<float>(sample->rate / o->outputRate);
    // The signed square gives fine control near the centre: pitch 1.0 gives exp(0.25 * 5.545) = 4,
    // two octaves up, and 0.0 gives a quarter.
    if (slice.pitch != 0.5f) {
        const float p = slice.pitch - 0.5f;
        rateRatio *= std::exp(std::fabs(p) * p * 5.5451775f);
    }
    // Use Root Note: the sample's root pitch sounds as middle C (as the Stretcher's key 60).
    if (o->useRootNote)
        rateRatio *= std::exp((60.0f - static_cast<float>(playerRootKey(*sample)) - sample->fineTune) * kLn2Over12);
    // 3. a start beyond the sample plays its last frame
    if (slice.start >= frames)
        slice.start = frames - 1;
    const std::int32_t startFrame = std::max(0, slice.start);
    // 4. length
    std::int32_t g = slice.end - startFrame;
    // Maps the setting to -1..1 around 0.5: above the middle the slice is lengthened by a
    // reversal, below it the slice fades, and within 0.01 of it the slice plays plainly.
    const float h = 2.0f * o->getParameter(SlicePlayer::kExtension) - 1.0f;
    float fade = 0.0f;
    extension = 0;
    if (h > 0.01f) {
        extension = static_cast<std::int32_t>(h * slice.tail * static_cast<float>(g));
        // Stops a window short of the reversal point, since the crossfade plays that window. With
        // start 0, reversal 980 and window 44, the first pass ends at 936.
        if (extension >= 1)
            g = slice.reversal - startFrame - window;
        else
            extension = 0;
    } else if (h < -0.01f) {
        // The fade length runs from about 1.32 slice lengths near the middle down to 0.67 at h =
        // -1; a 1000-frame slice then gets a rate of 1/670.
        fade = 1.0f / ((0.66f * h + 1.33f) * static_cast<float>(std::max(g, 1)));
    }
    // 5. frames to play; the reversal reads a window past them, so that window must lie
    // inside the sample too
    const std::int32_t available = frames - startFrame;
    std::int32_t u = std::max(g, 1);
    // Example: 1000 frames available, reversal at 1000 and window 44 give u = 956; 956 + 45
    // exceeds 1000, so u becomes 955. If no frame is left, the extension is dropped and the plain
    // slice length is used.
    if (extension > 0 && u + window + 1 > available) {
        u = available - window - 1;
        if (u < 1) {
            extension = 0;
            u = std::max(1, std::min(slice.end - startFrame, available));
        }
    }
    u = std::min(u, available);
    reader = SampleReader();
    reader.channels = std::max(1, std::min(2, sample->channels));
    // The data pointer is moved to the slice's start, so head positions and endFrame count from
    // there. Heads count interleaved samples, endFrame counts frames.
    if (sample->dataFormat == Sample::kFormatFloat)
        reader.floatData = static_cast<const float*>(sample->data) + static_cast<std::size_t>(startFrame) * reader.channels;
    else
        reader.int16Data =
            static_cast<const std::int16_t*>(sample->data) + static_cast<std::size_t>(startFrame) * reader.channels;
    reader.endFrame = u;
    reader.loopLength = 0;
    const float a = reader.formatGain();
    reader.k0 = 0.5f * a;
    reader.k1 = a;
    reader.k2 = reader.k3 = 0.0f;
    reader.plainGain = a;
    startDelay = 0;
    // 6. the amplitude envelope's first level
    float initial = o->getParameter(SlicePlayer::kStart) > 0.0f ? 0.025f : 0.0f;
    // 7. reversed
    float reverseBeats = 0.0f;
    const N4NoteExtension* ext = nullptr;
    if (event.kind() == kN4NoteOnExtended) {
        ext = &reinterpret_cast<const N4ExtendedNoteEvent&>(event).extension;
        reverseBeats = std::max(0.0f, ext->start);
    }
    reader.gain[0] = reader.gain[2] = 1.0f;
    reader.gain[1] = reader.gain[3] = 0.0f;
    reader.phase = -0.5f;
    reader.swapped = 1;
    reader.finished = 0;
    const std::int32_t ch = reader.channels;
    if (o->reverseAll || reverseBeats > 0.0f) {
        initial = 0.2f;
        extension = 0;
        // Without a stated length, the reversed slice fills the gap to the next record's beat; for
        // the last slice that is the terminator.
        if (reverseBeats == 0.0f)
            reverseBeats = next->beat - slice.beat;
        const float ratio = o->pitchRatio * rateRatio;
        const std::int32_t F = static_cast<std::int32_t>(u / ratio);
        const double perBeat = o->getStreamInfo() ? o->getStreamInfo()->getSamplesPerBeat() : o->outputRate * 0.5;
        const std::int32_t H = static_cast<std::int32_t>(reverseBeats * perBeat);
        // Makes the reversed slice finish H output frames from now. At ratio 1, u = 10000 and H =
        // 22050 give a delay of 12050 frames; with H = 5512 the slice is cut to its first 5512
        // frames, played backwards to its start.
        if (F < H)
            startDelay = H - F;
        else
            u = std::min(std::max(static_cast<std::int32_t>(H * ratio), 8), u);
        reader.endFrame = u;
        reader.fadeRate = 0.0f;
        for (int k = 0; k < 4; ++k) {
            reader.head[k] = ch * (u - 1);
            reader.frac[k] = 0.0f;
        }
        reader.strideAB = reader.strideCD = -ch;
    } else {
        // 8. forward
        reader.fadeRate = fade;
        // The cube makes low settings fine: 0.5 skips an eighth, or 125 frames of 1000.
        const float st = o->startFraction;
        const double s = static_cast<double>(st) * st * st * u;
        const std::int32_t whole = static_cast<std::int32_t>(s);
        for (int k = 0; k < 4; ++k) {
            reader.head[k] = ch * whole;
            reader.frac[k] = static_cast<float>(s - whole);
        }
        reader.strideAB = reader.strideCD = ch;
        if (fade > 0.0f) {
            reader.k0 = 0.7071f * a;
            reader.k1 = a;
            reader.k2 = -0.8284f * a;
            reader.k3 = 0.0f;
            reader.gain[2] = 0.0f;
        }
    }
    // 9. pan, decay, cutoff, extended notes
    pan = slice.pan;
    // Decay factors become offsets on the envelope's decay setting: factor 1.5 with a setting of
    // 0.4 adds 0.2, and factor 1 adds nothing.
    const float decayValue = o->getParameter(SlicePlayer::kDecay);
    float decayOffset = (slice.decay - 1.0f) * decayValue;
    float noteCutoff = 0.0f;
    if (ext) {
        pan = std::max(0.0f, std::min(1.0f, slice.pan + ext->pan - 0.5f));
        noteCutoff = (ext->cutoffFactor - 1.0f) * 6.9f;
        decayOffset += (ext->decayFactor - 1.0f) * decayValue;
        rateRatio *= std::exp(event.pitchOffset * kLn2Over12);
    }
    // Offsets add in the log domain; a factor of 0 lowers the cutoff by 6.9, about a thousandfold.
    cutoffOffset = (slice.cutoff - 1.0f) * 6.9f + noteCutoff;
    resonance = slice.resonance;
    // 10. filter envelope and states
    const float velocity = event.data2 / 127.0f;
    filterEnv = N4Envelope();
    filterEnv.start(&o->filterEnvelope, velocity, 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        pre[c] = dc[c] = 0.0f;
        filter[c] = PlayerFilterState();
    }
    // One-pole tracker for removing DC, with a corner near 30 Hz (190 / 2π).
    dcCoeff = static_cast<float>(190.0 / o->outputRate);
    freq = q = hpMix = 0.0f;
    preCoeff = 1.35f;
    // 11. levels
    noteLevel = event.gain * 4.0f * slice.level * slice.level;
    gainBase = noteLevel * o->levelGain;
    ampEnv = N4Envelope();
    ampEnv.timeOffsets[N4Envelope::kDecay] = decayOffset;
    // The envelope settings are shared by the player's voices, so this voice's first level is put
    // in just for the start call and then restored.
    const float savedInitial = o->ampEnvelope.initialLevel;
    o->ampEnvelope.initialLevel = initial;
    const float G = ampEnv.start(&o->ampEnvelope, velocity, 0.0f);
    o->ampEnvelope.initialLevel = savedInitial;
    rightGain = G * gainBase * pan;
    leftGain = G * gainBase - rightGain;
    leftStep = rightStep = 0.0f;
    // Zero makes render run controlBlock before its first audible frame.
    countdown = 0;
    increment = o->pitchRatio * rateRatio;
    return G * gainBase;
}

// state feeds the priority sum in render, so a quick release ranks the voice one lower than a
// normal one. The voice lives on until its envelope passes the fade-out stage.
void SliceVoice::release(bool quick)
{
    state = quick ? 0 : 1;
    releasePlayerEnvelopes(filterEnv, ampEnv, quick);
}

void SliceVoice::controlBlock()
{
    SlicePlayer* o = owner;
    const float e = filterEnv.advance();
    increment = std::exp(e * o->pitchEnvDepth) * o->pitchRatio * rateRatio;
    // Resonance 0 keeps the player's damping; 1 brings it down to 0.003.
    float qq = o->damping + (0.003f - o->damping) * resonance;
    float f = std::exp(o->smoothedLogCutoff + cutoffOffset + e * o->filterEnvDepth);
    // Approximates 2 sin(f / 2) by its first two series terms. At 2.5 the cubic term is 0.65, so
    // the constant used above that joins without a jump.
    f -= f >= 2.5f ? 0.65f : 0.0416f * f * f * f;
    float W = 1.9f - 0.8f * qq;
    float D = 1.0f;
    const int fm = o->filterMode;
    // W is the highest coefficient allowed for this damping. Beyond it, damping moves towards a
    // fixed value and W must be recomputed before the clamp. Low-pass with q 0.5 and f 1.8: W =
    // 1.5, x = 0.3, q becomes 0.572 and f is held at about 1.442.
    if (f > W) {
        const float x = f - W;
        if (o->filterOn && (fm == SlicePlayer::kBP || fm == SlicePlayer::kHP))
            D /= x + 1.0f;
        qq += ((!o->filterOn || fm == SlicePlayer::kLP ? 0.74f : 0.48f) - qq) * std::min(x, 1.0f);
        W = 1.9f - 0.8f * qq;
        f = std::min(f, W);
    }
    freq = std::max(f, 0.0f);
    q = qq;
    const float I = std::min(freq, 1.0f);
    hpMix = 4.0f - 4.0f * I;
    preCoeff = o->filterOn && (fm == SlicePlayer::kLP || fm == SlicePlayer::kBP) ? 1.35f * I : 1.35f;
    // Slow playback lowers the smoothing coefficient: an increment of 0.25 caps it at 0.5.
    preCoeff = std::min(preCoeff, 2.0f * increment);
    const float amp = ampEnv.advance();
    const float t = gainBase * amp * D;
    // Ramps from the gains reached so far to the new target, which avoids steps between blocks.
    rightStep = (pan * t - rightGain) / kControlBlock;
    leftStep = ((1.0f - pan) * t - leftGain) / kControlBlock;
}

// Moves a lengthened slice through its phases: forward, crossfade into the reversed head, then
// backwards fade. With no extension left, the first return ends the source; this also covers
// reversed and fading slices.
void SliceVoice::readerReturned()
{
    if (extension == 0) {
        playbackDone = 1;
        return;
    }
    const std::int32_t ch = reader.channels;
    if (reader.strideCD > 0) {
        // the reversal: the forward head runs on a window while the reversed head starts
        reader.endFrame += window;
        reader.head[SampleReader::kC] = reader.head[SampleReader::kD] = ch * (reader.endFrame - 2);
        reader.frac[SampleReader::kC] = reader.frac[SampleReader::kD] = 0.0f;
        // The negative stride also records that the reversal has begun, so the next return takes
        // the branch below.
        reader.strideCD = -ch;
        reader.fadeRate = 1.0f / static_cast<float>(window - 1);
        reader.finished = 0;
        return;
    }
    if (reader.gain[SampleReader::kC] == 1.0f) {
        // the extension fades out as it plays backwards
        reader.gain[SampleReader::kC] = 0.0f;
        reader.fadeRate = 1.0f / static_cast<float>(extension);
        // Clearing this makes the next return end the source.
        extension = 0;
        reader.finished = 0;
        return;
    }
    if (reader.finished)
        playbackDone = 1;
}

bool SliceVoice::render(float* outL, float* outR, std::int32_t frames)
{
    SlicePlayer* o = owner;
    // 1. start delay
    std::int32_t from = 0;
    // Envelopes do not advance during the delay; if it ends inside this block, sound starts at
    // that frame.
    if (startDelay > 0) {
        if (startDelay >= frames) {
            startDelay -= frames;
            return true;
        }
        from = startDelay;
        startDelay = 0;
    }
    // 2. settings changed
    if (o->parameterCounter != snapshot) {
        snapshot = o->parameterCounter;
        gainBase = noteLevel * o->levelGain;
        filterEnv.update();
        ampEnv.update();
    }
    float* bufL = o->scratch[0].data;
    float* bufR = o->scratch[1].data;
    const bool stereo = reader.channels == 2;
    const bool filterOn = o->filterOn;
    const int fm = o->filterMode;
    std::int32_t i = from;
    while (i < frames) {
        if (countdown <= 0) {
            countdown = kControlBlock;
            controlBlock();
        }
        // A 100-frame call from a fresh start runs 32, 32, 32 and 4 frames; the remaining 28 carry
        // over to the next call.
        const std::int32_t run = std::min(countdown, frames - i);
        // 4. the reader
        std::int32_t done = 0;
        // The guard bounds the loop if the reader keeps returning nothing; frames left unfilled
        // become silence.
        for (int guard = 0; done < run && !playbackDone && guard < 8; ++guard) {
            const std::int32_t n = reader.render(bufL + done, bufR + done, run - done, increment);
            done += n;
            if (done < run)
                readerReturned();
        }
        for (std::int32_t k = done; k < run; ++k)
            bufL[k] = bufR[k] = 0.0f;
        if (!stereo)
            std::memcpy(bufR, bufL, sizeof(float) * static_cast<std::size_t>(run));
        // 5. per frame
        const float k = preCoeff;
        for (std::int32_t j = 0; j < run; ++j) {
            float d[2];
            const float* in[2] = {bufL, bufR};
            for (int c = 0; c < (stereo ? 2 : 1); ++c) {
                const float x = in[c][j];
                // The tiny constant keeps the decaying state out of the denormal range.
                pre[c] += ((filterOn ? x : 2.0f * x) + 1e-8f - pre[c]) * k;
                const float s = pre[c];
                const float y = filterOn ? playerFilterStep(filter[c], s, x, freq, q, hpMix, fm) + 1e-8f : s;
                d[c] = y - dc[c];
                dc[c] += dcCoeff * d[c];
            }
            if (!stereo)
                d[1] = d[0];
            outL[i + j] += leftGain * d[0];
            outR[i + j] += rightGain * d[1];
            leftGain += leftStep;
            rightGain += rightStep;
        }
        i += run;
        countdown -= run;
        // Clears the unused filter, so switching it on starts from rest and old state cannot hold
        // the voice open in the energy test below.
        if (!filterOn && countdown <= 0)
            for (PlayerFilterState& st : filter)
                st = PlayerFilterState();
    }
    // 6. choke
    if (chokeCountdown > 0) {
        chokeCountdown -= frames;
        if (chokeCountdown < 0)
            chokeMark = 1;
    }
    // 7. priority and end
    priority = static_cast<float>(state) + startStamp + leftGain + rightGain;
    // After the source ends, the voice keeps running on silence until the filter and DC states
    // have rung out.
    if (playbackDone) {
        float energy = 0.0f;
        for (int c = 0; c < 2; ++c)
            energy += filter[c].lp * filter[c].lp + filter[c].bp * filter[c].bp + dc[c] * dc[c];
        if (energy < 1e-8f)
            return false;
    }
    return ampEnv.stage <= N4Envelope::kFadeOut;
}

} // namespace N4
} // namespace Zel
