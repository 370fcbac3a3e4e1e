/*
 * Renders polyphonic voices by scheduling edges instead of drawing waveforms: oscillate finds
 * where seven running times are crossed within a sample, adds a smoothed step for each crossing to
 * the voice's ring, and integrates the ring into the filter's input. controlTick sets the rate and
 * levels that oscillate reads, so it runs before the samples they apply to. process walks the
 * voice list, hands runs of sounding voices to renderGroup, and unlinks the voices that have
 * ended. The voices share one impulse table, which is not written again once built.
 */
#include "engine/modules/instruments/SuperAnalog.h"

#include <algorithm>
#include <cmath>

#include "engine/modules/instruments/InstrumentOutput.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterInfo s_placeholder = {195, "PrivateParameterPlaceholder", 0, 0.0f, nullptr, nullptr, nullptr, 0,
                                       nullptr};

// The band-limited unit impulse at whole samples: a minimum-phase response with its
// energy early (the peak near 3 samples) and a tail that alternates in sign and shrinks
// by about a quarter per sample (the ratio below makes the whole samples sum to 1).
constexpr int kGivenSamples = 10;
constexpr double kImpulseSamples[kGivenSamples] = {0.0082, 0.2383,  0.7953, 0.1084,  -0.3116,
                                                   0.2929, -0.2306, 0.1716, -0.1252, 0.0906};
// Sample 11, the first one extrapolated, is 0.0906 * -0.71799, about -0.065 before scaling.
constexpr double kTailRatio = -0.71799;

// The table at 64 points per sample: the whole samples 0..32 (0 at both ends) and,
// between them, their band-limited interpolation (a sum of sinc pulses, one per sample),
// which passes through every whole sample.
struct ImpulseTable {
    float points[SuperAnalog::kTablePoints];
    ImpulseTable()
    {
        const double pi = 3.14159265358979323846;
        double whole[33] = {};
        for (int j = 1; j <= kGivenSamples; ++j)
            whole[j] = kImpulseSamples[j - 1];
        for (int j = kGivenSamples + 1; j < 32; ++j)
            whole[j] = whole[j - 1] * kTailRatio;
        double sum = 0.0;
        for (double w : whole)
            sum += w;
        // With a sum of 1, an edge of height h adds h to the integrator in total (leak aside),
        // however the taps spread it.
        for (double& w : whole)
            w /= sum;
        for (int i = 0; i < SuperAnalog::kTablePoints; ++i) {
            // Whole samples are copied because the sinc term with j equal to t would be 0/0; at
            // the other points x is never zero.
            if (i % 64 == 0) {
                points[i] = static_cast<float>(whole[i / 64]);
                continue;
            }
            const double t = i / 64.0;
            double v = 0.0;
            for (int j = 1; j < 32; ++j) {
                const double x = pi * (t - j);
                v += whole[j] * std::sin(x) / x;
            }
            points[i] = static_cast<float>(v);
        }
    }
};

const ImpulseTable& table()
{
    static const ImpulseTable t;
    return t;
}

const ImpulseTable& s_tableAtLoad = table(); // filled at library load, never on the audio thread

} // namespace

// A side oscillator's period is 1 + ratio * spread master cycles. At the largest spread, 2, the
// first one shrinks to 1 - 0.555 = 0.445 and the fifth grows to 1.555, so a period never reaches
// zero.
const float SuperAnalog::kSideRatios[6] = {-0.2775f, 0.04995f, 0.17205f, -0.06105f, 0.2775f, -0.160025f};

const float* SuperAnalog::impulseTable() { return s_tableAtLoad.points; }

float SuperAnalog::impulse(float t)
{
    // The negated comparison also sends NaN to 0. Just below 32 the index i is 2047, so p[i + 1]
    // is still the table's last point.
    if (!(t > 0.0f) || t >= 32.0f)
        return 0.0f;
    const float x = t * 64.0f;
    const int i = static_cast<int>(x);
    const float f = x - static_cast<float>(i);
    const float* p = impulseTable();
    return p[i] + (p[i + 1] - p[i]) * f;
}

SuperAnalog::SuperAnalog(zqDSP* parent, zqStreamInfo* info) : OscillatorSynth(parent, info)
{
    install(s_placeholder, info);
}

zqDSP* SuperAnalog::create(zqDSP* parent, zqStreamInfo* info) { return new SuperAnalog(parent, info); }

void SuperAnalog::startNote(const N4Event& event, bool glide)
{
    SuperAnalogVoice* v = startOwnVoice<SuperAnalogVoice>(event, glide);
    if (!v)
        return;
    // oscillate clears a slot only when it reads it, so a voice that ended can leave impulse tails
    // behind.
    for (float& s : v->ring)
        s = 0.0f;
    v->ringIndex = 0;
    v->y = -3.0f;
    v->slope = 0.0f;
    // Master and next edge both start at 1, so the first sample with a positive frequency fires
    // the master's edge, and that in turn picks the first side edge.
    v->master = 1.0f;
    v->nextIndex = 6;
    v->nextTime = 1.0f;
    for (int k = 0; k < 6; ++k) {
        // Random start times spread the side edges over the first cycle instead of stacking them
        // on one sample.
        v->sideTime[k] = static_cast<float>(plat::rand()) / 32768.0f;
        v->squareSign[k] = 0.707f;
        v->subSign[k] = 0.707f;
    }
    v->squareSign[6] = 1.0f;
    v->subSign[6] = 1.0f;
    v->frequency = 0.0f;
    v->filter.reset();
}

void SuperAnalog::controlTick(SuperAnalogVoice* v)
{
    float f = v->pitch * std::exp(v->baseLogPitch);
    // Written as a negation so that NaN, like too high a pitch, ends at 0.4. A frequency of 0 is
    // allowed: oscillate then skips the edge loop, which divides by it.
    if (!(f < 0.4f))
        f = 0.4f;
    if (!(f > 0.0f))
        f = 0.0f;
    v->frequency = f;
    const float d = v->detune;
    // A negative or NaN detune gives 0, and the square is capped at 2, for which the side periods
    // stay positive.
    float c = d >= 0.0f ? 0.25f * d * d : 0.0f;
    if (!(c < 2.0f))
        c = 2.0f;
    v->spread = c;
    v->sawLevel = 1.0f - shape;
    v->subLevel = subLevel;
    // The slope cancels the average rise of the edges. Without detune seven edges per master cycle
    // rise by sawLevel each on average, hence 7. Detuned sides fire more often in sum: at c = 1
    // about 6.23 times per cycle instead of 6, which the squared term covers.
    v->slope = (0.2243f * c * c + 7.0f) * v->sawLevel;
    v->filter.design(v->cutoff, v->resonance);
}

void SuperAnalog::oscillate(SuperAnalogVoice* v, const float* table, float* in, std::int32_t n)
{
    // The running values in locals (the writes into the ring and the pass cannot touch them).
    const float f = v->frequency, slope = v->slope, sawLevel = v->sawLevel, subLevel = v->subLevel;
    float master = v->master, nextTime = v->nextTime, y = v->y;
    int nextIndex = v->nextIndex, ringIndex = v->ringIndex;
    for (std::int32_t k = 0; k < n; ++k) {
        master += f;
        // Several edges can fall within one sample, so this repeats until the next one lies ahead.
        while (f > 0.0f && master > nextTime) {
            const int i = nextIndex;
            // At sawLevel 1 without sub, the master's heights alternate between 2 and 0, one jump
            // per two master cycles and so a sawtooth at the note frequency. The sides alternate
            // between 1.707 and 0.293.
            const float height = v->squareSign[i] + sawLevel + v->subSign[i] * subLevel;
            // The part of a sample elapsed since the edge: with f = 0.1, master 1.03 and nextTime
            // 1 it is 0.3, so x is 19.2 and the taps start between points 19 and 20. The clamp
            // below 1 keeps p0 at 63 or less and the last read at point 2048.
            float phase = (master - nextTime) / f;
            phase = phase < 0.0f ? 0.0f : (phase >= 1.0f ? 0.999999f : phase);
            // 32 taps of the impulse, starting phase samples after the edge.
            const float x = phase * 64.0f;
            const int p0 = static_cast<int>(x);
            const float frac = x - static_cast<float>(p0);
            for (int j = 0; j < 32; ++j) {
                const int at = j * 64 + p0;
                const float h = table[at] + (table[at + 1] - table[at]) * frac;
                v->ring[(ringIndex + j) & 31] += height * h;
            }
            v->squareSign[i] = -v->squareSign[i];
            // The square's sign flips at each edge and the sub's at every second one, so the sub
            // repeats after four edges, an octave below the square.
            if (v->squareSign[i] > 0.0f)
                v->subSign[i] = -v->subSign[i];
            if (i == 6) {
                // Side times are measured on the master's clock, so they step back together with
                // it; otherwise the distances to their next edges would change.
                for (float& t : v->sideTime)
                    if (t >= 1.0f)
                        t -= 1.0f;
                master -= 1.0f;
            }
            // The earliest side edge before the master's end of cycle comes next; on a tie at 1
            // the master goes first.
            nextTime = 1.0f;
            nextIndex = 6;
            for (int q = 0; q < 6; ++q)
                if (v->sideTime[q] < nextTime) {
                    nextTime = v->sideTime[q];
                    nextIndex = q;
                }
            // The chosen side moves on to its following edge at once, as nextTime already holds
            // the one about to fire.
            if (nextIndex < 6)
                v->sideTime[nextIndex] += 1.0f + kSideRatios[nextIndex] * v->spread;
        }
        const float slot = v->ring[ringIndex];
        // Clearing the slot frees it to serve as the last tap, 31 samples ahead, of an edge in the
        // next sample.
        v->ring[ringIndex] = 0.0f;
        ringIndex = (ringIndex + 1) & 31;
        // The leak pulls y toward -slope between edges, in proportion to f, so the fall per cycle
        // hardly depends on pitch.
        y = y + slot - (y + slope) * f;
        in[4 * k] = 0.5f * y; // the filter's input
    }
    v->master = master;
    v->nextTime = nextTime;
    v->y = y;
    v->nextIndex = nextIndex;
    v->ringIndex = ringIndex;
}

void SuperAnalog::renderGroup(SuperAnalogVoice* const* v, int count, float* left, float* right, std::int32_t first,
                              std::int32_t frames, bool* alive)
{
    const float* table = impulseTable();
    LadderLanes ladders; // lanes without a voice run on zeros
    for (int j = 0; j < count; ++j) {
        if (v[j]->moduleSnapshot != changeCounter)
            v[j]->updateModulation();
        ladders.load(j, v[j]->filter);
    }
    alignas(16) float in[kPass][4] = {};
    alignas(16) float out[kPass][4];
    for (std::int32_t n = first; n < frames;) {
        // This sample's control ticks, then the samples before the next one of any voice.
        std::int32_t run = std::min(frames - n, static_cast<std::int32_t>(kPass));
        for (int j = 0; j < count; ++j) {
            SuperAnalogVoice* x = v[j];
            // With a blockSize of 16 the tick sets the countdown to 16, a full run of 16 then
            // leaves 1, and the next pass counts down to 0 and ticks again.
            if (--x->controlCountdown <= 0) {
                x->controlCountdown = x->blockSize;
                // The slot restarts from the parameter before tick(), so changes made to it during
                // one tick do not pile up in the next.
                x->detune = detune;
                x->tick();
                controlTick(x);
                // The lanes were loaded before the loop, so newly designed coefficients must be
                // copied over to take effect.
                ladders.g[j] = x->filter.g;
                ladders.k[j] = x->filter.k;
            }
            // A run stops before the earliest next tick of the group; the floor of 1 keeps the
            // loop advancing.
            run = std::min(run, std::max(x->controlCountdown, 1));
        }
        for (int j = 0; j < count; ++j) {
            v[j]->controlCountdown -= run - 1;
            oscillate(v[j], table, &in[0][j], run);
        }
        for (std::int32_t k = 0; k < run; ++k)
            laneStore(out[k], ladders.process(laneLoad(in[k])));
        // Voice after voice, as if each were rendered alone.
        for (int j = 0; j < count; ++j) {
            SuperAnalogVoice* x = v[j];
            float leftGain = x->leftGain, rightGain = x->rightGain;
            const float leftStep = x->leftIncrement, rightStep = x->rightIncrement;
            for (std::int32_t k = 0; k < run; ++k) {
                left[n + k] += out[k][j] * leftGain;
                right[n + k] += out[k][j] * rightGain;
                leftGain += leftStep;
                rightGain += rightStep;
            }
            x->leftGain = leftGain;
            x->rightGain = rightGain;
        }
        n += run;
    }
    for (int j = 0; j < count; ++j) {
        SuperAnalogVoice* x = v[j];
        // Filter state goes back to the voice because it may sit in another lane, or in another
        // group, in the next block.
        ladders.store(j, x->filter);
        x->priority = static_cast<float>(x->state) + x->ampEnvelopeOut * x->amplitude;
        alive[j] = !x->finished();
    }
}

bool SuperAnalog::renderVoice(SuperAnalogVoice* v, float* left, float* right, std::int32_t frames)
{
    std::int32_t first = 0;
    if (v->delay > 0) {
        v->delay -= frames;
        // A delay of 100 in a block of 256 gives -156 and a start at sample 100. A delay equal to
        // the block leaves 0, so the voice starts with the next block.
        if (v->delay >= 0)
            return true;
        first = frames + v->delay;
        v->delay = 0;
    }
    bool alive;
    renderGroup(&v, 1, left, right, first, frames, &alive);
    return alive;
}

void SuperAnalog::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    N4Synth::process(inputs, outputs, frames, flags, offset);
    float *left, *right;
    if (!voiceOutputs(outputs, frames, flags, offset, left, right))
        return;
    // Up to four voices that sound from the block's start render together, their filters
    // side by side in vector lanes; a voice that starts within the block renders alone.
    // Either way the voices add into the buffers in the order of the list.
    for (N4Voice** link = &voiceList; *link;) {
        SuperAnalogVoice* group[4];
        bool alive[4];
        int count = 0;
        for (N4Voice* x = *link; x && count < 4 && static_cast<SuperAnalogVoice*>(x)->delay <= 0; x = x->nextOfOwner)
            group[count++] = static_cast<SuperAnalogVoice*>(x);
        if (count > 0) {
            renderGroup(group, count, left, right, 0, frames, alive);
        } else {
            group[0] = static_cast<SuperAnalogVoice*>(*link);
            alive[0] = renderVoice(group[0], left, right, frames);
            count = 1;
        }
        for (int j = 0; j < count; ++j) {
            // The link still points at group[j]: each pass either steps over a living voice or
            // unlinks a dead one, so group and list stay aligned.
            N4Voice* x = *link;
            if (alive[j]) {
                link = &x->nextOfOwner;
            } else {
                *link = x->nextOfOwner;
                x->nextOfOwner = nullptr;
                freeVoice(x);
            }
        }
    }
    boundOutputPair(outputs, frames, offset);
}

} // namespace N4
} // namespace Zel
