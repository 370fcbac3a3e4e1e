// Vectors of eight floats pass between inlined helpers only; their calling convention
// never reaches another translation unit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "product/dsp/TubeSynthLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "product/dsp/TubeSynthPath.h"
#include "product/dsp/TubeSynthValues.h"

// As for the voice's own loop: the group loop is built for the baseline and, on x86-64
// with GCC, for the AVX2/FMA and AVX-512 levels. Each level's group loop matches that
// level's voice loop to the bit (the same expressions, contracted alike).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TUBE_LANES_CPU_LEVELS 1
#else
// Without the x86 levels the group loop is the four-lane baseline, width() answers 4, and the mask
// and min/max helpers come from the portable templates further down.
#define TUBE_LANES_CPU_LEVELS 0
#endif
#if defined(__GNUC__)
// Forced inlining keeps vector arguments in registers and lets one helper source take on the
// instruction set of whichever level's loop it ends up in.
#define TUBE_LANES_INLINE __attribute__((always_inline)) inline
#else
#define TUBE_LANES_INLINE inline
#endif

namespace {

using State = TubeSynthLanes::State;
using V = TubeSynthValues;
constexpr int kMax = TubeSynthLanes::kMaxLanes;
constexpr float kMaxIncrement = 0.45f; // cycles per sample, as the voice's loop

// W floats side by side, one voice per lane. Comparisons give M with 0 or -1 (all bits set) in a
// lane, so that &, |, ^ and ~ act as logical operators on masks. W is 4 or 8, which makes vectors
// of 16 or 32 bytes.
template <int W> struct Lanes {
    typedef float F __attribute__((vector_size(4 * W)));
    typedef std::int32_t M __attribute__((vector_size(4 * W)));

    // The copy through memcpy asks no alignment of p, which matters for buffers such as noise + i
    // * W that come from the caller.
    static TUBE_LANES_INLINE F load(const float* p)
    {
        F x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    static TUBE_LANES_INLINE M loadMask(const std::int32_t* p)
    {
        M x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    static TUBE_LANES_INLINE void store(float* p, F x) { std::memcpy(p, &x, sizeof x); }
    static TUBE_LANES_INLINE void storeMask(std::int32_t* p, M x) { std::memcpy(p, &x, sizeof x); }
    // Adding a scalar to a zero vector broadcasts it. A negative zero would come out as positive
    // zero, so keep this to constants where that makes no difference.
    static TUBE_LANES_INLINE F splat(float x) { return F{} + x; }
    static TUBE_LANES_INLINE F abs(F x)
    {
        // Clears the sign bit instead of comparing, so a negative zero becomes zero and a NaN
        // stays a NaN.
        return reinterpret_cast<F>(reinterpret_cast<M>(x) & (M{} + 0x7FFFFFFF));
    }
};

// One bit per lane whose mask is set; std::min(a, b) (b < a ? b : a) and std::max(a, b)
// (a < b ? b : a) lane by lane, NaNs and signed zeros included.
#if TUBE_LANES_CPU_LEVELS
// (the eight-lane form is only ever inlined into the AVX2 and AVX-512 builds, which
// inline their whole loop: see runAvx2)
TUBE_LANES_INLINE int laneBits(Lanes<4>::M m) { return __builtin_ia32_movmskps(reinterpret_cast<Lanes<4>::F>(m)); }
// Reads the sign bits of the lanes, which is correct because masks are 0 or -1. The AVX target is
// needed here since the rest of the file is built for the baseline, where this 256-bit builtin is
// not available.
__attribute__((target("avx"))) inline int laneBits(Lanes<8>::M m)
{
    return __builtin_ia32_movmskps256(reinterpret_cast<Lanes<8>::F>(m));
}
// The operands are swapped on purpose: the instruction answers its second operand when either one
// is a NaN, and std::min(a, b) answers a in that case. So laneMin(1, NaN) is 1 and laneMin(NaN, 1)
// is NaN; passing (a, b) straight through would reverse both and break the match with the scalar
// loop.
TUBE_LANES_INLINE Lanes<4>::F laneMin(Lanes<4>::F a, Lanes<4>::F b) { return __builtin_ia32_minps(b, a); }
TUBE_LANES_INLINE Lanes<4>::F laneMax(Lanes<4>::F a, Lanes<4>::F b) { return __builtin_ia32_maxps(b, a); }
__attribute__((target("avx"))) inline Lanes<8>::F laneMin(Lanes<8>::F a, Lanes<8>::F b)
{
    return __builtin_ia32_minps256(b, a);
}
__attribute__((target("avx"))) inline Lanes<8>::F laneMax(Lanes<8>::F a, Lanes<8>::F b)
{
    return __builtin_ia32_maxps256(b, a);
}
#else
// The portable form tests for non-zero lanes and sets bit k for lane k, the same numbering as the
// sign-bit instruction: a mask of {-1, 0, -1, 0} gives 5.
template <class M> TUBE_LANES_INLINE int laneBits(M m)
{
    int bits = 0;
    for (int k = 0; k < static_cast<int>(sizeof m / sizeof m[0]); ++k)
        bits |= (m[k] != 0 ? 1 : 0) << k;
    return bits;
}
template <class F> TUBE_LANES_INLINE F laneMin(F a, F b) { return b < a ? b : a; }
template <class F> TUBE_LANES_INLINE F laneMax(F a, F b) { return a < b ? b : a; }
#endif

// The index of the lowest set bit, for example 1 for binary 0110. The builtin is undefined for
// zero, so call it only while bits remain, as the edge loops do.
TUBE_LANES_INLINE int lowestLane(int bits) { return __builtin_ctz(static_cast<unsigned>(bits)); }

// Shape total -> (triangle or noise amount, saw/square mix, pulse width), the voice's
// mapping with selects.
template <int W>
TUBE_LANES_INLINE void mapShape(typename Lanes<W>::F a, typename Lanes<W>::F& first, typename Lanes<W>::F& mix,
                                typename Lanes<W>::F& width)
{
    using L = Lanes<W>;
    using F = typename L::F;
    // The ranges join without a jump in their outputs. For example a = -0.3 gives (0.3, 1, 0.5), a
    // = 0.25 gives (0, 0.75, 0.5) and a = 1.5 gives (0, 0, 0.75). The cap at 1.99 holds the width
    // at 0.995, so the pulse still has a low part before the phase wraps.
    const F one = L::splat(1.0f), zero = L::splat(0.0f), half = L::splat(0.5f);
    first = a < -1.0f ? one : (a < 0.0f ? -a : zero);
    mix = a < 0.0f ? one : (a < 1.0f ? 1.0f - a : zero);
    width = a < 1.0f ? half : laneMin(a, L::splat(1.99f)) * 0.5f;
}

// The resonator's band-pass limit, as the voice's saturate().
template <int W> TUBE_LANES_INLINE typename Lanes<W>::F saturate(typename Lanes<W>::F b)
{
    using L = Lanes<W>;
    // The constants stand first in both calls, so a NaN in b turns into 1 here, as it does with
    // std::min and std::max in that order. The curve c - c*c*c/3 reaches 2/3 at 1 with slope zero,
    // so it meets the clipped part smoothly; 0.5 gives about 0.458.
    const typename L::F c = laneMax(L::splat(-1.0f), laneMin(L::splat(1.0f), b));
    return c - (c * c) * (c * (1.0f / 3.0f));
}

// TubeStage::process in every lane. The stage's state moves only in the lanes of `on`.
template <int W>
TUBE_LANES_INLINE typename Lanes<W>::F tubeStage(typename Lanes<W>::F& polarity, typename Lanes<W>::F& previous,
                                                 typename Lanes<W>::F knee, typename Lanes<W>::F x,
                                                 typename Lanes<W>::M on)
{
    using F = typename Lanes<W>::F;
    using M = typename Lanes<W>::M;
    // The stage clips the input's magnitude at the knee and answers the mean of the clipped curve
    // between the previous and the present input instead of the curve at one point, which softens
    // the aliasing of the corner. Polarity tracks the sign, so that one knee serves both halves of
    // the wave.
    const M flip = ~(polarity * x >= 0.0f); // negative, or not comparable
    const F pol = flip ? -polarity : polarity;
    // After a sign change the previous value has to be expressed in the new polarity, hence the
    // negation. It is held at -knee because the other half was clipped there: with knee 1, a
    // previous 3 becomes -1, not -3.
    const F p = flip ? (previous > knee ? -knee : -previous) : previous;
    const F y = pol * x;
    const F k = knee;
    const M yLow = y < k, pLow = p < k;
    const F average = (p + y) * 0.5f;
    // The cases where the segment crosses the knee: the mean is the knee less a triangle's area
    // over the length. With k = 1, p = 0.5 and y = 1.5 this gives 1 - 0.25 / 2 = 0.875. Lanes on
    // one side of the knee compute this too and may divide by zero when p equals y, but the select
    // below discards their quotient; in a crossing lane the divisor is positive.
    const F num = yLow ? (y - k) * (y - k) : (k - p) * (k - p);
    const F den = yLow ? 2.0f * (p - y) : 2.0f * (y - p);
    const F knee2 = k - num / den;
    const F o = yLow ? (pLow ? average : knee2) : (pLow ? knee2 : k);
    // State is written last and through the mask, since pol and y were derived from the old
    // values, and lanes outside the mask must keep theirs for the time their stage runs again.
    polarity = on ? pol : polarity;
    previous = on ? y : previous;
    return pol * o;
}

// An oscillator's values in one sample, copied out lane by lane for its edges (copies, so
// that the loop's own values stay in registers and compile as the voice's loop does).
template <int W> struct Edges {
    using F = typename Lanes<W>::F;
    using M = typename Lanes<W>::M;
    TUBE_LANES_INLINE Edges(F inc_, F mix_, F width_, F before_, F after_, M highBefore_, M highNow_, M wrapped_,
                            M pulse_, M corner_)
    {
        Lanes<W>::store(inc, inc_);
        Lanes<W>::store(mix, mix_);
        Lanes<W>::store(width, width_);
        Lanes<W>::store(before, before_);
        Lanes<W>::store(after, after_);
        Lanes<W>::storeMask(highBefore, highBefore_);
        Lanes<W>::storeMask(highNow, highNow_);
        Lanes<W>::storeMask(wrapped, wrapped_);
        Lanes<W>::storeMask(pulse, pulse_);
        Lanes<W>::storeMask(corner, corner_);
    }
    float inc[W], mix[W], width[W], before[W], after[W];
    std::int32_t highBefore[W], highNow[W], wrapped[W], pulse[W], corner[W];
};

// Oscillator 1's edges of one lane in one sample, in the order of the voice's loop.
TUBE_LANES_INLINE void oscillatorOneEdges(State& g, int lane, int r, float inc, float mix, float width, float before,
                                          float after, bool highBefore, bool highNow, bool wrapped, bool pulse,
                                          bool corner)
{
    // Edge times are given in samples before now: the phase travelled since the event divided by
    // the increment. With phase 0.8, increment 0.4 and width 0.9, before is 1.2 and after is 0.2,
    // so the wrap lies 0.5 samples back.
    if (wrapped) {
        // The pulse was still high when the phase wrapped, so its fall was passed inside this same
        // sample and has to be added before the rise. In the example above it lies (1.2 - 0.9) /
        // 0.4 = 0.75 samples back. At mix 1 its height would be zero, so it is left out.
        if (highBefore && mix < 1.0f)
            g.ring2.addEdge(lane, r, (before - width) / inc, mix - 1.0f);
        const float ago = after / inc;
        g.ring2.addEdge(lane, r, ago, 1.0f);
        // The slope change of the triangle at the wrap. The corner at half the cycle adds -6, so
        // the two cancel over a cycle and leave no lasting slope.
        g.ring1.addEdge(lane, r, ago, 6.0f);
    }
    // highNow is the state before this edge: a high pulse falls by 1 - mix and a low one rises by
    // the same amount. The rise away from a wrap happens when modulation moves the width past the
    // present phase.
    if (pulse)
        g.ring2.addEdge(lane, r, (after - width) / inc, highNow ? mix - 1.0f : 1.0f - mix);
    if (corner)
        g.ring1.addEdge(lane, r, (after - 0.5f) / inc, -6.0f);
}

// The same scheme as oscillator 1 with a single ring: oscillator 2 has no triangle, so there is
// neither a corner nor a slope edge at the wrap.
TUBE_LANES_INLINE void oscillatorTwoEdges(State& g, int lane, int r, float inc, float mix, float width, float before,
                                          float after, bool highBefore, bool highNow, bool wrapped, bool pulse)
{
    if (wrapped) {
        if (highBefore && mix < 1.0f)
            g.ring3.addEdge(lane, r, (before - width) / inc, mix - 1.0f);
        g.ring3.addEdge(lane, r, after / inc, 1.0f);
    }
    if (pulse)
        g.ring3.addEdge(lane, r, (after - width) / inc, highNow ? mix - 1.0f : 1.0f - mix);
}

// The voice's per-sample loop (TubeSynthVoice::renderSamplesBody) for W lanes at once:
// its branches become selects, its edges are added lane by lane. It runs in three passes
// over the stretch, each with few enough running values to stay in registers: the
// oscillators and the mixer (into g.input), the high-pass cascade, the resonators and
// the decimator (into g.decimated), then the low-pass cascade and the amplifier; with
// audio-rate modulation of a filter the first pass leaves its factors in g.gain. Every
// sample sees the same values in the same order as in the voice's own loop. `active`
// has a bit for each lane that holds a voice (the others repeat lane 0 and add no
// edges). The stages run where any lane needs them (kOverdrive, kDrive, kShaped) and take
// effect only in those lanes.
template <int W, bool kAudioRate, bool kDrive>
TUBE_LANES_INLINE void runOscillators(State& g, int active, const float* noise, int n)
{
    using L = Lanes<W>;
    using F = typename L::F;
    using M = typename L::M;
    const int source = g.source;
    const int destination = g.destination;

    int readIndex = g.readIndex;
    // oscillator 1
    F inc1 = L::load(g.inc1);
    const F tick1 = L::load(g.tick1);
    F tri = L::load(g.tri), mix1 = L::load(g.mix1), w1 = L::load(g.w1);
    F ph1 = L::load(g.ph1), o1 = L::load(g.o1), triInt = L::load(g.triInt);
    M high1 = L::loadMask(g.high1), firstHalf = L::loadMask(g.firstHalf);
    // oscillator 2
    F inc2 = L::load(g.inc2);
    const F tick2 = L::load(g.tick2);
    const F noiseAmount = L::load(g.noiseAmount), mix2 = L::load(g.mix2), w2 = L::load(g.w2);
    F ph2 = L::load(g.ph2), sq2 = L::load(g.sq2), o2 = L::load(g.o2);
    M high2 = L::loadMask(g.high2);
    F clock = L::load(g.clock), heldPrev = L::load(g.heldPrev), heldNext = L::load(g.heldNext);
    F noiseNow = L::load(g.noiseNow);
    const F clockInc = L::load(g.clockInc);
    F prevSource = L::load(g.prevSource);
    const F arDepth = L::load(g.arDepth), shapeTotal = L::load(g.shapeTotal);
    // mixer
    F lv1 = L::load(g.lv1), lv2 = L::load(g.lv2), lvRing = L::load(g.lvRing);
    const F lv1Step = L::load(g.lv1Step), lv2Step = L::load(g.lv2Step), lvRingStep = L::load(g.lvRingStep);
    F mLow = L::load(g.mLow);
    const F mCoef = L::load(g.mCoef), dr = L::load(g.dr), bias = L::load(g.bias);
    F mPol = L::load(g.mPol), mPrev = L::load(g.mPrev);
    const F mKnee = L::load(g.mKnee);
    // A lane whose drive went to zero keeps running the stage while its previous value is
    // non-zero. Its input is then zero, so the first sample brings the previous value to zero and
    // the lane drops out at the next stretch. render tests the same two values to choose kDrive;
    // change both together.
    const M driven = (dr != 0.0f) | (mPrev != 0.0f);

    for (int i = 0; i < n; ++i) {
        if (kAudioRate) {
            // o1 and o2 still hold the last sample's output here, as the oscillators run further
            // down. The modulator is the sum of the last two outputs, scaled by the depth.
            const F src = source == V::kSrcOsc1 ? o1 : o2;
            const F m = (src + prevSource) * arDepth;
            prevSource = src;
            F gain;
            // The exponential is taken with the scalar std::exp in each lane; a vector
            // approximation could differ in the last bits and break the match with the voice's
            // loop. An m of 0 gives a gain of 1, and an m of 0.693 about 2, an octave up.
            for (int k = 0; k < W; ++k)
                gain[k] = std::exp(m[k]);
            switch (destination) {
            case V::kDestOscPitch:
                // The gain scales the increment set by the tick, not the one of the last sample,
                // so that the modulation does not accumulate.
                inc1 = laneMin(tick1 * gain, L::splat(kMaxIncrement));
                inc2 = laneMin(tick2 * gain, L::splat(kMaxIncrement));
                break;
            case V::kDestOsc1Wave:
                mapShape<W>(shapeTotal + m, tri, mix1, w1);
                break;
            case V::kDestOsc2Pitch:
                inc2 = laneMin(tick2 * gain, L::splat(kMaxIncrement));
                break;
            default: // a filter's coefficients, in the later passes
                // The gain is kept per sample of the stretch. The later passes read it back at the
                // same index when the destination is their filter.
                L::store(g.gain[i], gain);
                break;
            }
        }

        // oscillator 1: wrap, pulse edge and triangle corner as masks; the edges go into
        // the rings lane by lane
        {
            const F before = ph1 + inc1;
            const M wrapped = before >= 1.0f;
            const F after = wrapped ? before - 1.0f : before;
            const M highWrapped = high1 | wrapped;
            const M firstWrapped = firstHalf | wrapped;
            // Set where the pulse state disagrees with the phase: still high at or past the width,
            // or low before it. With width 0.5, a high lane at 0.6 gets an edge, a high lane at
            // 0.4 none. Both states are taken after the wrap, which always starts the pulse high.
            const M pulse = ~(highWrapped ^ (after >= w1));
            // firstHalf is set by a wrap and cleared by the corner, so the corner comes once per
            // cycle even though the phase stays at or above 0.5 for many samples.
            const M corner = (after >= 0.5f) & firstWrapped;
            // Most of the time no lane has an edge and the copying is skipped. Masking with active
            // keeps the spare lanes from adding edges to their rings.
            if (const int edges = laneBits(wrapped | pulse | corner) & active) {
                const Edges<W> e(inc1, mix1, w1, before, after, high1, highWrapped, wrapped, pulse, corner);
                // Clears the lowest set bit after each lane: edges of binary 0101 visit lane 0,
                // then lane 2.
                for (int bits = edges; bits; bits &= bits - 1) {
                    const int k = lowestLane(bits);
                    oscillatorOneEdges(g, k, readIndex, e.inc[k], e.mix[k], e.width[k], e.before[k], e.after[k],
                                       e.highBefore[k] != 0, e.highNow[k] != 0, e.wrapped[k] != 0, e.pulse[k] != 0,
                                       e.corner[k] != 0);
                }
            }
            ph1 = after;
            // An edge toggles the state, so this one line covers both the fall and the rise.
            high1 = highWrapped ^ pulse;
            firstHalf = firstWrapped & ~corner;
        }
        // The slot is read after this sample's edges were added, since an edge may contribute to
        // the present sample. It is then zeroed, because the ring comes round to the same slot and
        // adds onto what it finds.
        const F corner = L::load(g.ring1.slots[readIndex]);
        const F edge1 = L::load(g.ring2.slots[readIndex]);
        L::store(g.ring1.slots[readIndex], F{});
        L::store(g.ring2.slots[readIndex], F{});
        tubepath::oscillatorOne(corner, edge1, inc1, mix1, tri, triInt, o1);

        // oscillator 2: ramp/pulse blended with held and interpolated noise
        {
            const F before = ph2 + inc2;
            const M wrapped = before >= 1.0f;
            const F after = wrapped ? before - 1.0f : before;
            const M highWrapped = high2 | wrapped;
            const M pulse = ~(highWrapped ^ (after >= w2));
            if (const int edges = laneBits(wrapped | pulse) & active) {
                const Edges<W> e(inc2, mix2, w2, before, after, high2, highWrapped, wrapped, pulse, M{});
                for (int bits = edges; bits; bits &= bits - 1) {
                    const int k = lowestLane(bits);
                    oscillatorTwoEdges(g, k, readIndex, e.inc[k], e.mix[k], e.width[k], e.before[k], e.after[k],
                                       e.highBefore[k] != 0, e.highNow[k] != 0, e.wrapped[k] != 0, e.pulse[k] != 0);
                }
            }
            ph2 = after;
            high2 = highWrapped ^ pulse;
        }
        const F edge2 = L::load(g.ring3.slots[readIndex]);
        L::store(g.ring3.slots[readIndex], F{});
        // The three rings share one index in all lanes, so it moves once per sample, after the
        // last ring was read. The mask wraps it correctly as long as kTaps is a power of two.
        readIndex = (readIndex + 1) & (Zel::N4::BlepBuffer::kTaps - 1);
        tubepath::oscillatorTwo(edge2, inc2, mix2, sq2);
        clock += clockInc;
        // Noise is interleaved, W values per sample, so one load gives each lane its own. The last
        // value is kept in noiseNow and handed back to the voice as its noise sample.
        noiseNow = L::load(noise + i * W);
        const M clocked = clock >= 1.0f;
        clock = clocked ? clock - 1.0f : clock;
        // Order matters: heldPrev must take the old heldNext before the new noise value replaces
        // it. Swapping the two lines would make both ends of the interpolation equal.
        heldPrev = clocked ? heldNext : heldPrev;
        heldNext = clocked ? noiseNow : heldNext;
        o2 = tubepath::noiseBlend(sq2, heldPrev, heldNext, clock, noiseAmount);

        // mixer with ring modulation and tube drive
        const F mix = tubepath::mixer(o1, o2, lv1, lv2, lvRing, lv1Step, lv2Step, lvRingStep, mLow, mCoef);
        F drivenOut = F{};
        if (kDrive) {
            const F stage =
                tubeStage<W>(mPol, mPrev, mKnee, (10.0f * mLow * mLow + 10.0f * mLow * bias + mLow) * dr, driven);
            // The lanes that are not driven get exactly zero, although the stage's arithmetic ran
            // for them as well.
            drivenOut = driven ? stage : F{};
        }
        L::store(g.input[i], mix + drivenOut - mLow * bias);
    }

    // Values that the loop changed go back to the state; the steps, depths and coefficients loaded
    // as const are still valid there for the next stretch.
    g.readIndex = readIndex;
    L::store(g.inc1, inc1);
    L::store(g.tri, tri);
    L::store(g.mix1, mix1);
    L::store(g.w1, w1);
    L::store(g.ph1, ph1);
    L::store(g.o1, o1);
    L::store(g.triInt, triInt);
    L::storeMask(g.high1, high1);
    L::storeMask(g.firstHalf, firstHalf);
    L::store(g.inc2, inc2);
    L::store(g.ph2, ph2);
    L::store(g.sq2, sq2);
    L::store(g.o2, o2);
    L::storeMask(g.high2, high2);
    L::store(g.clock, clock);
    L::store(g.heldPrev, heldPrev);
    L::store(g.heldNext, heldNext);
    L::store(g.noiseNow, noiseNow);
    L::store(g.prevSource, prevSource);
    L::store(g.lv1, lv1);
    L::store(g.lv2, lv2);
    L::store(g.lvRing, lvRing);
    L::store(g.mLow, mLow);
    L::store(g.mPol, mPol);
    L::store(g.mPrev, mPrev);
}

template <int W, bool kAudioRate, bool kOverdrive>
TUBE_LANES_INLINE void runResonators(State& g, const float* noise, int n)
{
    using L = Lanes<W>;
    using F = typename L::F;
    using M = typename L::M;
    const int destination = g.destination;

    F gH = L::load(g.gH), t = L::load(g.t), gL = L::load(g.gL);
    const F gHStep = L::load(g.gHStep), tStep = L::load(g.tStep), gLStep = L::load(g.gLStep);
    const F gHLimit = L::load(g.gHLimit), gLLimit = L::load(g.gLLimit);
    F s0 = L::load(g.s[0]), s1 = L::load(g.s[1]), s2 = L::load(g.s[2]), s3 = L::load(g.s[3]);
    F h0 = L::load(g.h[0]), h1 = L::load(g.h[1]), h2 = L::load(g.h[2]), h3 = L::load(g.h[3]), h4 = L::load(g.h[4]);
    F l0 = L::load(g.l[0]);
    const F wh0 = L::load(g.wh[0]), wh1 = L::load(g.wh[1]), wh2 = L::load(g.wh[2]), wh3 = L::load(g.wh[3]),
            wh4 = L::load(g.wh[4]);
    // The initializers follow the members' order (band, low, lowMid, previous); the stores at the
    // end of this pass show which array belongs to which member.
    tubepath::Resonator<F> rH = {L::load(g.bH), L::load(g.qH), L::load(g.qMidH), L::load(g.gPrevH)};
    tubepath::Resonator<F> rL = {L::load(g.bL), L::load(g.qL), L::load(g.qMidL), L::load(g.gPrevL)};
    const F kH = L::load(g.kH), kL = L::load(g.kL), dH = L::load(g.dH), dL = L::load(g.dL);
    HalfBandDecimatorOf<F> dec = {L::load(g.decOut1),     L::load(g.decA),   L::load(g.decState1),
                                  L::load(g.decDelayed1), L::load(g.decOut2), L::load(g.decC),
                                  L::load(g.decState2),   L::load(g.decDelayed2), L::load(g.decPrevious)};
    const auto saturated = [](F b) { return saturate<W>(b); };
    const M overdrive = L::loadMask(g.overdrive);
    const F odH = L::load(g.odH), odL = L::load(g.odL);
    F follow = L::load(g.follow), prevE = L::load(g.prevE), odPol = L::load(g.odPol), odPrev = L::load(g.odPrev);
    const F odKnee = L::load(g.odKnee), slew = L::load(g.slew), followCoef = L::load(g.followCoef);

    for (int i = 0; i < n; ++i) {
        gH += gHStep;
        t += tStep;
        gL += gLStep;
        // Modulation works on copies, so the ramps in gH, t and gL go on unmodulated and the next
        // tick continues from clean values.
        F gHs = gH, ts = t, gLs = gL;
        if (kAudioRate && destination == V::kDestHpf) {
            const F gain = L::load(g.gain[i]);
            gHs = laneMin(gHs * gain, gHLimit);
            ts = laneMin(ts * gain, L::splat(1.0f));
        } else if (kAudioRate && destination == V::kDestLpf) {
            gLs = laneMin(gLs * L::load(g.gain[i]), gLLimit);
        }

        tubepath::highPass(L::load(g.input[i]), ts, s0, s1, s2, s3, h0, h1, h2, h3, h4);

        // The weights crossfade two neighbouring taps: tap 2 with fraction 0.25 gives 0.75 * h2 +
        // 0.25 * h3. The added noise is the same draw that oscillator 2 used for this sample, at
        // 1e-4 of its level.
        const F d = h0 * wh0 + h1 * wh1 + h2 * wh2 + h3 * wh3 + h4 * wh4 + L::load(noise + i * W) * 1e-4f;

        // saturating resonators, twice per sample into the half-band decimator
        l0 = tubepath::resonate(d, gHs, gLs, kH, kL, dH, dL, rH, rL, dec, saturated);

        if (kOverdrive) {
            const F e = rH.band * odH + rL.band * odL;
            // The follower works on a copy, so that lanes without overdrive can keep their old
            // value below. It tends to 0.5 for an unchanging input and rises with the input's
            // sample-to-sample change.
            F followed = follow;
            followed += (L::abs(e - prevE) * slew + 0.5f - followed) * followCoef;
            // The input is divided by the follower only above 1, so quiet signals are never
            // boosted: with e = 3 and a follower of 1.5 the stage gets 2.2. The offset of 0.2
            // makes the positive half reach the knee earlier than the negative one, and it is
            // subtracted again after the stage.
            const F stage =
                tubeStage<W>(odPol, odPrev, odKnee, (followed > 1.0f ? e / followed : e) + 0.2f, overdrive);
            follow = overdrive ? followed : follow;
            prevE = overdrive ? e : prevE;
            l0 = overdrive ? l0 + (stage - 0.2f) : l0;
        }
        L::store(g.decimated[i], l0);
    }

    // l0 is deliberately not among these stores: g.l[0] still holds the last decimator output of
    // the previous stretch, which runAmplifier needs for its first sample and then replaces.
    L::store(g.gH, gH);
    L::store(g.t, t);
    L::store(g.gL, gL);
    L::store(g.s[0], s0);
    L::store(g.s[1], s1);
    L::store(g.s[2], s2);
    L::store(g.s[3], s3);
    L::store(g.h[0], h0);
    L::store(g.h[1], h1);
    L::store(g.h[2], h2);
    L::store(g.h[3], h3);
    L::store(g.h[4], h4);
    L::store(g.bH, rH.band);
    L::store(g.bL, rL.band);
    L::store(g.qH, rH.low);
    L::store(g.qL, rL.low);
    L::store(g.qMidH, rH.lowMid);
    L::store(g.qMidL, rL.lowMid);
    L::store(g.gPrevH, rH.previous);
    L::store(g.gPrevL, rL.previous);
    L::store(g.decOut1, dec.out1);
    L::store(g.decState1, dec.state1);
    L::store(g.decDelayed1, dec.delayed1);
    L::store(g.decOut2, dec.out2);
    L::store(g.decState2, dec.state2);
    L::store(g.decDelayed2, dec.delayed2);
    L::store(g.decPrevious, dec.previousInput);
    L::store(g.follow, follow);
    L::store(g.prevE, prevE);
    L::store(g.odPol, odPol);
    L::store(g.odPrev, odPrev);
}

template <int W, bool kAudioRate, bool kShaped>
TUBE_LANES_INLINE void runAmplifier(State& g, float* out, int stride, int n)
{
    using L = Lanes<W>;
    using F = typename L::F;
    using M = typename L::M;
    // The first pass fills g.gain for other filter destinations too, so the low-pass must check
    // that the gain is meant for it.
    const bool lowPassRate = kAudioRate && g.destination == V::kDestLpf;

    F u = L::load(g.u);
    const F uStep = L::load(g.uStep);
    F l0 = L::load(g.l[0]), l1 = L::load(g.l[1]), l2 = L::load(g.l[2]), l3 = L::load(g.l[3]), l4 = L::load(g.l[4]);
    const F wl0 = L::load(g.wl[0]), wl1 = L::load(g.wl[1]), wl2 = L::load(g.wl[2]), wl3 = L::load(g.wl[3]),
            wl4 = L::load(g.wl[4]);
    F amp = L::load(g.amp);
    const F ampStep = L::load(g.ampStep);
    F aLow = L::load(g.aLow);
    const F aCoef = L::load(g.aCoef), shape = L::load(g.shape), k3 = L::load(g.k3), k0 = L::load(g.k0),
            dcCoef = L::load(g.dcCoef);
    F aPol = L::load(g.aPol), aPrev = L::load(g.aPrev);
    const F aKnee = L::load(g.aKnee);
    F dcState = L::load(g.dc);
    const M shaped = shape != 0.0f; // without shape the stage's output is not heard

    for (int i = 0; i < n; ++i) {
        u += uStep;
        // Capped at 1, where a one-pole stage lands exactly on its input; a larger coefficient
        // would overshoot it. The ramp u itself stays unmodulated.
        const F us = lowPassRate ? laneMin(u * L::load(g.gain[i]), L::splat(1.0f)) : u;

        // low-pass cascade on the previous sample's decimator output
        l1 += us * (l0 - l1);
        // Each stage takes the value its predecessor has just reached in this sample, not the one
        // from the sample before, so the order of these lines is part of the sound.
        l2 += us * (l1 - l2);
        l3 += us * (l2 - l3);
        l4 += us * (l3 - l4);
        const F lowOut = l0 * wl0 + l1 * wl1 + l2 * wl2 + l3 * wl3 + l4 * wl4;
        // Taken over only after the cascade and the taps used the old value. Moving it up would
        // remove the one-sample delay and change the output at every slope.
        l0 = L::load(g.decimated[i]);

        // tube amplifier with DC blocker
        amp += ampStep;
        const F a = tubepath::unfused(lowOut * amp);
        // The small constant lets this low-pass settle at 1e-8 in silence instead of decaying into
        // denormal numbers, which are slow on many processors.
        aLow += (a + 1e-8f - aLow) * aCoef;
        F y;
        if (kShaped) {
            const F st = tubeStage<W>(aPol, aPrev, aKnee, aLow * 5.0f - 0.1f, shaped);
            // Shape blends between the plain signal and the shaped one: the bracket holds a cubic
            // of the stage's output less the low-passed input, so with shape 0 the result is a -
            // dcState, the same as in the unshaped branch.
            y = shaped ? (k0 - k3 * st * st * st + st - aLow) * shape + a - dcState : a - dcState;
        } else {
            y = a - dcState;
        }
        // The DC state follows the output that it was just subtracted from, which forms a one-pole
        // high-pass: a constant input of 1 with a coefficient of 0.01 gives 1, then 0.99, and
        // fades towards zero.
        dcState += y * dcCoef;
        // Unlike the noise, the output is planar: lane k owns the block that starts at k * stride.
        // Spare lanes write theirs too, so the buffer needs room for W blocks, not just for the
        // voices in use.
        for (int k = 0; k < W; ++k)
            out[k * stride + i] = y[k];
    }
    if (n > 0) {
        // Where the stage did not run its state is what it would be had it run (the sign
        // of its last input as polarity, the input's magnitude as the previous value).
        const M idle = ~shaped;
        // The same expression as the stage's input in the loop, taken from the final aLow; the two
        // must stay alike. An aLow of 0.01 gives -0.05, thus polarity -1 and a previous value of
        // 0.05.
        const F last = aLow * 5.0f - 0.1f;
        const F pol = last < 0.0f ? L::splat(-1.0f) : (last > 0.0f ? L::splat(1.0f) : aPol);
        aPol = idle ? pol : aPol;
        // Uses the polarity updated in the line above, which makes the product a magnitude; with
        // the old polarity it could come out negative.
        aPrev = idle ? aPol * last : aPrev;
    }

    L::store(g.u, u);
    L::store(g.l[0], l0);
    L::store(g.l[1], l1);
    L::store(g.l[2], l2);
    L::store(g.l[3], l3);
    L::store(g.l[4], l4);
    L::store(g.amp, amp);
    L::store(g.aLow, aLow);
    L::store(g.aPol, aPol);
    L::store(g.aPrev, aPrev);
    L::store(g.dc, dcState);
}

template <int W, bool kAudioRate, bool kOverdrive, bool kDrive, bool kShaped>
TUBE_LANES_INLINE void runLanes(State& g, int active, const float* noise, float* out, int stride, int n)
{
    // The order is fixed: the first pass fills g.input and g.gain, the second reads them and fills
    // g.decimated, the third reads that. render caps n at kMaxStretch, which bounds the index into
    // these arrays.
    runOscillators<W, kAudioRate, kDrive>(g, active, noise, n);
    runResonators<W, kAudioRate, kOverdrive>(g, noise, n);
    runAmplifier<W, kAudioRate, kShaped>(g, out, stride, n);
}

using LaneRunner = void (*)(State&, int, const float*, float*, int, int);

// The position in the table is the four flags read as a binary number: audio rate 8, overdrive 4,
// drive 2, shape 1. Entry 10 is therefore <true, false, true, false>. render builds its index with
// the same weights, so the order here must not change on its own.
#define TUBE_LANES_VARIANTS(name)                                                                              \
    {                                                                                                          \
        &name<false, false, false, false>, &name<false, false, false, true>, &name<false, false, true, false>, \
            &name<false, false, true, true>, &name<false, true, false, false>, &name<false, true, false, true>, \
            &name<false, true, true, false>, &name<false, true, true, true>, &name<true, false, false, false>, \
            &name<true, false, false, true>, &name<true, false, true, false>, &name<true, false, true, true>,  \
            &name<true, true, false, false>, &name<true, true, false, true>, &name<true, true, true, false>,   \
            &name<true, true, true, true>,                                                                     \
    }

// Each level's loop is one function with everything inlined (flatten), so that the
// eight-lane helpers built for AVX land in a function built for AVX2 or AVX-512.
template <bool kAudioRate, bool kOverdrive, bool kDrive, bool kShaped>
__attribute__((flatten)) void runBaseline(State& g, int active, const float* noise, float* out, int stride, int n)
{
    runLanes<4, kAudioRate, kOverdrive, kDrive, kShaped>(g, active, noise, out, stride, n);
}

#if TUBE_LANES_CPU_LEVELS
template <bool kAudioRate, bool kOverdrive, bool kDrive, bool kShaped>
__attribute__((target("arch=x86-64-v3"), flatten)) void runAvx2(State& g, int active, const float* noise, float* out, int stride, int n)
{
    runLanes<8, kAudioRate, kOverdrive, kDrive, kShaped>(g, active, noise, out, stride, n);
}

// This level also runs eight lanes, not sixteen, so width() and the buffer layout are the same as
// for AVX2. It is a separate build so that its results match the voice loop of the same level.
template <bool kAudioRate, bool kOverdrive, bool kDrive, bool kShaped>
__attribute__((target("arch=x86-64-v4"), flatten)) void runAvx512(State& g, int active, const float* noise, float* out, int stride, int n)
{
    runLanes<8, kAudioRate, kOverdrive, kDrive, kShaped>(g, active, noise, out, stride, n);
}
#endif

// Expects a level that this CPU supports, since the tables lead straight to code for that
// instruction set; render lowers the level before it asks.
const LaneRunner* runners(TubeSynthCpuLevel level)
{
    static const LaneRunner baseline[16] = TUBE_LANES_VARIANTS(runBaseline);
#if TUBE_LANES_CPU_LEVELS
    static const LaneRunner avx2[16] = TUBE_LANES_VARIANTS(runAvx2);
    static const LaneRunner avx512[16] = TUBE_LANES_VARIANTS(runAvx512);
    return level == TubeSynthCpuLevel::kAvx512 ? avx512 : level == TubeSynthCpuLevel::kAvx2 ? avx2 : baseline;
#else
    (void)level;
    return baseline;
#endif
}
#undef TUBE_LANES_VARIANTS

} // namespace

int TubeSynthLanes::width(TubeSynthCpuLevel level)
{
#if TUBE_LANES_CPU_LEVELS
    // The comparison relies on the enumerators being ordered from the lowest level to the highest.
    // The level is lowered to this CPU's best first, so a caller that sizes its buffers by this
    // answer agrees with what render uses.
    return std::min(level, TubeSynthVoice::bestCpuLevel()) == TubeSynthCpuLevel::kBaseline ? 4 : 8;
#else
    (void)level;
    return 4;
#endif
}

// ---------------------------------------------------------------- voice <-> lane

void TubeSynthLanes::loadTickOutputs(int k, const TubeSynthVoice& v)
{
    // Copies what the voice's tick sets into lane k: increments, levels, ramps with their steps,
    // and filter and amplifier settings. Rings, phases and filter memories are left alone, which
    // lets tick() refresh a lane in mid-block at little cost.
    State& g = st_;
    g.inc1[k] = v.increment1;
    g.tick1[k] = v.tickIncrement1;
    g.tri[k] = v.triangle1;
    g.mix1[k] = v.squareMix1;
    g.w1[k] = v.width1;
    g.inc2[k] = v.increment2;
    g.tick2[k] = v.tickIncrement2;
    g.noiseAmount[k] = v.noise2;
    g.mix2[k] = v.squareMix2;
    g.w2[k] = v.width2;
    g.clockInc[k] = v.noiseIncrement;
    g.arDepth[k] = v.audioRateDepth;
    g.shapeTotal[k] = v.shapeTotal1;
    g.lv1[k] = v.level1;
    g.lv2[k] = v.level2;
    g.lvRing[k] = v.ringLevel;
    g.lv1Step[k] = v.level1Step;
    g.lv2Step[k] = v.level2Step;
    g.lvRingStep[k] = v.ringStep;
    g.dr[k] = v.drive;
    g.bias[k] = v.driveBias;
    // Index 0 is the high-pass and index 1 the low-pass in each of the tables below, so both
    // filters share one copying loop.
    const TubeSynthVoice::Filter* filters[2] = {&v.hp, &v.lp};
    float* resonator[2] = {g.gH, g.gL};
    float* resonatorStep[2] = {g.gHStep, g.gLStep};
    float* limit[2] = {g.gHLimit, g.gLLimit};
    float* cascade[2] = {g.t, g.u};
    float* cascadeStep[2] = {g.tStep, g.uStep};
    float* damping[2] = {g.dH, g.dL};
    float* inputGain[2] = {g.kH, g.kL};
    float* overdrive[2] = {g.odH, g.odL};
    float (*weights[2])[kMax] = {g.wh, g.wl};
    for (int f = 0; f < 2; ++f) {
        const TubeSynthVoice::Filter& filter = *filters[f];
        resonator[f][k] = filter.resonator;
        resonatorStep[f][k] = filter.resonatorStep;
        limit[f][k] = filter.resonatorLimit;
        cascade[f][k] = filter.cascade;
        cascadeStep[f][k] = filter.cascadeStep;
        damping[f][k] = filter.damping;
        inputGain[f][k] = filter.inputGain;
        overdrive[f][k] = filter.overdrive;
        // the slope taps are read through crossfade weights (two of five non-zero)
        for (int j = 0; j < 5; ++j)
            weights[f][j][k] = 0.0f;
        // The weights were cleared first because the last tick may have used another tap. Since
        // tap + 1 is written as well, tap must lie between 0 and 3.
        weights[f][filter.tap][k] = 1.0f - filter.tapFraction;
        weights[f][filter.tap + 1][k] = filter.tapFraction;
    }
    g.amp[k] = v.amplitude;
    g.ampStep[k] = v.amplitudeStep;
    g.shape[k] = v.ampShape;
    g.k3[k] = v.c3;
    g.k0[k] = v.c0;
}

// Hands the voice the values that the loop has moved since the last tick, so that the tick works
// from where the ramps really stand. The matching way back is loadTickOutputs.
void TubeSynthLanes::storeTickInputs(int k, TubeSynthVoice& v) const
{
    const State& g = st_;
    v.noiseSample = g.noiseNow[k];
    v.level1 = g.lv1[k];
    v.level2 = g.lv2[k];
    v.ringLevel = g.lvRing[k];
    v.hp.resonator = g.gH[k];
    v.hp.cascade = g.t[k];
    v.lp.resonator = g.gL[k];
    v.lp.cascade = g.u[k];
    v.amplitude = g.amp[k];
}

// Brings a complete voice into lane k, including coefficients and knees that stay fixed while the
// group renders. The rings are taken relative to the group's readIndex, so set that before the
// first load.
void TubeSynthLanes::load(int k, const TubeSynthVoice& v)
{
    State& g = st_;
    loadTickOutputs(k, v);
    g.ring1.take(k, g.readIndex, v.ring1);
    g.ring2.take(k, g.readIndex, v.ring2);
    g.ring3.take(k, g.readIndex, v.ring3);
    g.ph1[k] = v.phase1;
    g.o1[k] = v.out1;
    g.triInt[k] = v.triangleIntegrator;
    // True has to be -1, not 1: ~1 is still non-zero, and the sign bit that laneBits reads would
    // be missing.
    g.high1[k] = v.pulseHigh1 ? -1 : 0;
    g.firstHalf[k] = v.triangleFirstHalf ? -1 : 0;
    g.ph2[k] = v.phase2;
    g.sq2[k] = v.squareOut2;
    g.o2[k] = v.out2;
    g.high2[k] = v.pulseHigh2 ? -1 : 0;
    g.clock[k] = v.noiseClock;
    g.heldPrev[k] = v.noiseHeldPrevious;
    g.heldNext[k] = v.noiseHeldNext;
    g.noiseNow[k] = v.noiseSample;
    g.prevSource[k] = v.previousModSource;
    g.mLow[k] = v.mixerLow;
    g.mCoef[k] = v.mixerCoefficient;
    g.mPol[k] = v.mixerStage.polarity;
    g.mPrev[k] = v.mixerStage.previous;
    g.mKnee[k] = v.mixerStage.knee;
    for (int j = 0; j < 4; ++j)
        g.s[j][k] = v.hp.states[j];
    for (int j = 0; j < 5; ++j) {
        g.h[j][k] = v.hp.taps[j];
        g.l[j][k] = v.lp.taps[j];
    }
    g.bH[k] = v.hp.band;
    g.bL[k] = v.lp.band;
    g.qH[k] = v.hp.low;
    g.qL[k] = v.lp.low;
    g.qMidH[k] = v.hp.lowMid;
    g.qMidL[k] = v.lp.lowMid;
    g.gPrevH[k] = v.hp.previousResonator;
    g.gPrevL[k] = v.lp.previousResonator;
    const HalfBandDecimator& dec = v.decimator;
    g.decOut1[k] = dec.out1;
    g.decA[k] = dec.a;
    g.decState1[k] = dec.state1;
    g.decDelayed1[k] = dec.delayed1;
    g.decOut2[k] = dec.out2;
    g.decC[k] = dec.c;
    g.decState2[k] = dec.state2;
    g.decDelayed2[k] = dec.delayed2;
    g.decPrevious[k] = dec.previousInput;
    g.overdrive[k] = v.overdriveActive ? -1 : 0;
    g.follow[k] = v.follower;
    g.prevE[k] = v.previousOverdriveInput;
    g.odPol[k] = v.overdriveStage.polarity;
    g.odPrev[k] = v.overdriveStage.previous;
    g.odKnee[k] = v.overdriveStage.knee;
    g.slew[k] = v.slewScale;
    g.followCoef[k] = v.followerCoefficient;
    g.aLow[k] = v.ampLow;
    g.aCoef[k] = v.ampLowCoefficient;
    g.aPol[k] = v.ampStage.polarity;
    g.aPrev[k] = v.ampStage.previous;
    g.aKnee[k] = v.ampStage.knee;
    g.dcCoef[k] = v.dcCoefficient;
    g.dc[k] = v.dc;
}

// The reverse of load for what the loop may have changed. Coefficients and steps are not copied,
// since the voice still holds them from its own tick.
void TubeSynthLanes::store(int k, TubeSynthVoice& v) const
{
    const State& g = st_;
    storeTickInputs(k, v);
    g.ring1.give(k, g.readIndex, v.ring1);
    g.ring2.give(k, g.readIndex, v.ring2);
    g.ring3.give(k, g.readIndex, v.ring3);
    // The increments and the shape values are included because audio-rate modulation overwrites
    // them in the loop; without modulation this writes back what the tick set.
    v.increment1 = g.inc1[k];
    v.triangle1 = g.tri[k];
    v.squareMix1 = g.mix1[k];
    v.width1 = g.w1[k];
    v.phase1 = g.ph1[k];
    v.out1 = g.o1[k];
    v.triangleIntegrator = g.triInt[k];
    v.pulseHigh1 = g.high1[k] ? 1 : 0;
    v.triangleFirstHalf = g.firstHalf[k] ? 1 : 0;
    v.increment2 = g.inc2[k];
    v.phase2 = g.ph2[k];
    v.squareOut2 = g.sq2[k];
    v.out2 = g.o2[k];
    v.pulseHigh2 = g.high2[k] ? 1 : 0;
    v.noiseClock = g.clock[k];
    v.noiseHeldPrevious = g.heldPrev[k];
    v.noiseHeldNext = g.heldNext[k];
    v.previousModSource = g.prevSource[k];
    v.mixerLow = g.mLow[k];
    v.mixerStage.polarity = g.mPol[k];
    v.mixerStage.previous = g.mPrev[k];
    for (int j = 0; j < 4; ++j)
        v.hp.states[j] = g.s[j][k];
    for (int j = 0; j < 5; ++j) {
        v.hp.taps[j] = g.h[j][k];
        v.lp.taps[j] = g.l[j][k];
    }
    v.hp.band = g.bH[k];
    v.lp.band = g.bL[k];
    v.hp.low = g.qH[k];
    v.lp.low = g.qL[k];
    v.hp.lowMid = g.qMidH[k];
    v.lp.lowMid = g.qMidL[k];
    v.hp.previousResonator = g.gPrevH[k];
    v.lp.previousResonator = g.gPrevL[k];
    HalfBandDecimator& dec = v.decimator;
    dec.out1 = g.decOut1[k];
    dec.state1 = g.decState1[k];
    dec.delayed1 = g.decDelayed1[k];
    dec.out2 = g.decOut2[k];
    dec.state2 = g.decState2[k];
    dec.delayed2 = g.decDelayed2[k];
    dec.previousInput = g.decPrevious[k];
    v.follower = g.follow[k];
    v.previousOverdriveInput = g.prevE[k];
    v.overdriveStage.polarity = g.odPol[k];
    v.overdriveStage.previous = g.odPrev[k];
    v.ampLow = g.aLow[k];
    v.ampStage.polarity = g.aPol[k];
    v.ampStage.previous = g.aPrev[k];
    v.dc = g.dc[k];
}

// Runs the voice's own tick in the middle of a group. The tick works on the voice object, so the
// lane's values go out before it and the results come in after it.
void TubeSynthLanes::tick(int k, TubeSynthVoice& v, TubeSynthValues& synth)
{
    if (v.phaseReset) {
        // the first tick after a start also sets the oscillator and filter state
        store(k, v);
        v.tickIfDue(synth);
        load(k, v);
    } else {
        // The usual case moves a small part of the state; the rings and filter memories remain in
        // the lane and the voice's copies of them stay out of date until the final store.
        storeTickInputs(k, v);
        v.tickIfDue(synth);
        loadTickOutputs(k, v);
    }
}

// ---------------------------------------------------------------- group

void TubeSynthLanes::render(TubeSynthVoice* const* voices, int count, TubeSynthValues& synth, int n, float* noise,
                            float* out, TubeSynthCpuLevel level)
{
    const int w = width(level);
    // Voices beyond the width are not rendered by this call, so the caller has to split its groups
    // by width().
    count = std::min(count, w);
    if (count <= 0 || n <= 0)
        return;
    State& g = st_;
    g.source = synth.mod1Source;
    g.destination = synth.mod1Dest;
    const bool audioRate = g.source == V::kSrcOsc1 || g.source == V::kSrcOsc2;

    // Each voice's first tick and its noise, in voice order: the random sequence goes to
    // the voices as it does when they render one by one.
    for (int k = 0; k < count; ++k) {
        TubeSynthVoice& v = *voices[k];
        // The tick comes before load, so the lane starts with the new settings, and before this
        // voice's noise is drawn. Splitting this loop into one for ticks and one for noise would
        // change the order of the random draws.
        v.tickIfDue(synth);
        // Writes every w-th value starting at k, which gives the interleaved layout that the loops
        // read; noise therefore spans w * n floats.
        TubeSynthVoice::drawNoise(noise + k, n, w);
    }
    // Any starting slot would do, as take and give translate between this index and the voice's
    // own ring.
    g.readIndex = 0;
    for (int k = 0; k < w; ++k)
        load(k, *voices[k < count ? k : 0]); // spare lanes repeat the first voice, silently
    // One bit per real voice: three voices give binary 111. The spare lanes are computed but
    // neither ticked nor stored back.
    const int active = (1 << count) - 1;
    const LaneRunner* table = runners(std::min(level, TubeSynthVoice::bestCpuLevel()));

    int i = 0;
    while (i < n) {
        // the lanes whose tick is due, then a stretch up to the next tick of any lane
        int run = std::min(n - i, kMaxStretch);
        for (int k = 0; k < count; ++k) {
            TubeSynthVoice& v = *voices[k];
            // A countdown of 1 means that the tick is due before the next sample. The tick must
            // leave the countdown above 1, or the stretch would be empty and the loop would not
            // advance.
            if (v.controlCountdown <= 1)
                tick(k, v, synth);
            // With countdowns of 17 and 33 the stretch is at most 16 samples, which leaves 1 and
            // 17: the first lane ticks next while the second carries on undisturbed.
            run = std::min(run, v.controlCountdown - 1);
        }
        // Chosen anew for every stretch, because a tick may switch drive or shape on or off. A
        // stage is included if any real lane needs it; the masks in the loop keep it from
        // affecting the others.
        int variant = audioRate ? 8 : 0;
        for (int k = 0; k < count; ++k) {
            variant |= g.overdrive[k] ? 4 : 0;
            variant |= (g.dr[k] != 0.0f || g.mPrev[k] != 0.0f) ? 2 : 0;
            variant |= g.shape[k] != 0.0f ? 1 : 0;
        }
        // The offsets differ because the layouts do: noise advances by w floats per sample, while
        // out advances by one within each lane's block of n.
        table[variant](g, active, noise + i * w, out + i, n, run);
        for (int k = 0; k < count; ++k)
            voices[k]->controlCountdown -= run;
        i += run;
    }
    // Only the real lanes go back. Storing a spare lane would overwrite the first voice with a
    // copy that missed its ticks and edges.
    for (int k = 0; k < count; ++k)
        store(k, *voices[k]);
}
