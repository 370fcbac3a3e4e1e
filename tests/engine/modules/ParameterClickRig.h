#pragma once
// Parameter moves while a 220 Hz sine at 0.5 plays: one move of each published row of a
// type, from the type's base setting to the far end of its range, must leave no step
// above -60 dB re the sine, at any sample rate.
//
// A step is measured as the residue of a filter that cancels any 220 Hz sine exactly
// (y[n] - 2 cos(w k) y[n-k] + y[n-2k]): a jump of size s leaves a residue of s, a glide or
// a cross-fade almost none. Its taps lie k samples apart, k the rate over 44.1 kHz
// (rounded, at least 1), so from 44.1 kHz up the filter spans the same time at every
// rate: a glide or a transient of a given length in seconds reads the same at 44.1 and at
// 192 kHz (one tap a sample apart would read it 4.35 times smaller there), and a jump
// reads its size at any rate. At 22.05 kHz the taps cannot lie closer than a sample: a
// glide's corner reads twice, a sound's own content four times as much as at 44.1 kHz.
// The largest residue after the move is compared with the larger of the residues of two
// renders without a move, one at the old value and one at the new, over the same
// stretch of time, so the sound a setting has by itself (echo onsets, loop seams, grains)
// is not counted as a step. The render at the new value is made only where the move
// exceeds the old value's own residue.
//
// Besides its own rows, each type's part is muted, and in other renders unmuted, after it
// was muted since it was loaded (in the patch, so it has processed nothing) or half a
// second after it was muted while it played, by the patch's mute row while the sine plays
// ("Mute" and "Unmute" in the messages and exemptions): the patch fades a muted part's
// output out to the signal entering it and stops it, and fades an unmuted one, reset,
// back in (its input too). The output fades are linear over 1/32 s and go all the way:
// their corners read up to -64 dB re the sine from 44.1 kHz up, but twice that at 22.05
// kHz, where the residue's taps cannot lie closer than a sample. Below 32 kHz these two
// moves are held to twice the bar, which still catches any tick. Since the fade's own
// corners take most of the bar, a family may also hold a part unmuted after it played to
// the sound of the part at rest unmuted at the same moment ("Restart", see
// expectPartSwitchesWithoutAStep). A family whose rows are not held to the measure has
// its parts muted and unmuted alone (expectMuteAndUnmuteWithoutAStep).
//
// At the end (namespace comeback): every effect type's part unmuted after the patch
// prepared it, and reactivated, behind both kinds of input part, must sound as a part
// that never played.
#include "EffectRenderHarness.h"

#include "engine/core/N4Assignment.h"
#include "engine/core/N4PartList.h"
#include "platform/crt_rand.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace clicktest {

using namespace effecttest;

constexpr double kHz = 220.0;
constexpr float kLevel = 0.5f;
constexpr float kLargestStep = 0.001f * kLevel; // -60 dB re the sine
constexpr float kRestartBar = 0.0001f * kLevel; // -80 dB re the sine
constexpr double kSettleSeconds = 1.0;
constexpr double kAfterSeconds = 1.0;
constexpr double kMeasureRate = 44100.0; // the rate the residue's taps are spaced for
constexpr double kMuteBarDoubledBelowRate = 32000.0;

// A rate's test name ("48000Hz"), for tests with one case per rate.
inline std::string rateName(const ::testing::TestParamInfo<double>& info)
{
    return std::to_string(static_cast<int>(info.param)) + "Hz";
}

// Samples between the residue's taps at `rate`.
inline std::size_t residueStride(double rate)
{
    return static_cast<std::size_t>(std::max(1L, std::lround(rate / kMeasureRate)));
}

// The test sine: 0.5 at 220 Hz from sample `from` on, faded in over its first 50 ms so
// its start is no step.
inline Stereo testSine(double rate, std::size_t frames, std::size_t from = 0)
{
    Stereo s(frames);
    const std::size_t fadeIn = static_cast<std::size_t>(0.05 * rate);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t n = i + from;
        const double fade = n < fadeIn ? 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(n) / fadeIn) : 1.0;
        s.left[i] = s.right[i] = static_cast<float>(kLevel * fade * std::sin(2.0 * M_PI * kHz * n / rate));
    }
    return s;
}

// Largest 220 Hz-cancelling residue in [from, to) of either channel, and where.
inline float residue(double rate, const Rendered& r, std::size_t from, std::size_t to, std::size_t* at = nullptr)
{
    const std::size_t k = residueStride(rate);
    const float c = static_cast<float>(2.0 * std::cos(2.0 * M_PI * kHz * static_cast<double>(k) / rate));
    float m = 0.0f;
    for (const std::vector<float>* v : {&r.left, &r.right})
        for (std::size_t i = std::max(from, 2 * k); i < to && i < v->size(); ++i) {
            const float e = std::fabs((*v)[i] - c * (*v)[i - k] + (*v)[i - 2 * k]);
            if (e > m) {
                m = e;
                if (at)
                    *at = i;
            }
        }
    return m;
}

struct TypeCase {
    const char* type;
    const char* base; // settings under which the rows are heard
    int note = -1;    // a note held from the start (a type played by notes), or none
};

// Loads the type at its base setting and strikes its note (muted: its part muted from the
// start, so it has processed nothing).
inline bool loadCase(EffectRender& r, const TypeCase& t, bool muted = false)
{
    if (!r.load(t.type, t.base, muted))
        return false;
    if (t.note >= 0) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(t.note), 100};
        r.renderer().sendMidi(on);
    }
    return true;
}

// Rows whose move is by nature more than a change of level or colour. The residue
// weighs a sound's own content at f by about (2 pi f k / rate)^2, the same at 44.1 kHz and
// above but four times as much at 22.05 kHz (where k is 1, as at 44.1): a row whose move
// is heard as a sweep or a re-timed event may be exempt below a rate only.
struct Exemption {
    const char* type;
    const char* key;
    const char* reason;
    double belowRate = 0.0; // 0: at every rate; otherwise only at rates below this one
};

inline const char* exemption(const std::vector<Exemption>& list, const char* type, const std::string& key,
                             double rate)
{
    for (const Exemption& e : list)
        if (std::strcmp(e.type, type) == 0 && key == e.key && (e.belowRate == 0.0 || rate < e.belowRate))
            return e.reason;
    return nullptr;
}

// The patch's mute row of the part under test (part 1).
inline void setMuted(EffectRender& r, bool muted)
{
    r.renderer().patch()->setPartParameterAt(1, Zel::N4::kPseudoMute, muted ? 1.0f : 0.0f);
}

// Renders `in` after what `so_far` holds, appending it there.
inline void renderOn(EffectRender& r, Rendered& so_far, const Stereo& in, double rate)
{
    const Rendered rest = r.render(in, in.frames() / rate);
    so_far.left.insert(so_far.left.end(), rest.left.begin(), rest.left.end());
    so_far.right.insert(so_far.right.end(), rest.right.begin(), rest.right.end());
    so_far.nonFinite += rest.nonFinite;
}

// The head of the sine, then `move`, then its tail, as one render.
inline Rendered renderAround(EffectRender& r, const Stereo& head, const Stereo& tail, double rate,
                             const std::function<void()>& move)
{
    Rendered moved = r.render(head, head.frames() / rate);
    move();
    renderOn(r, moved, tail, rate);
    return moved;
}

// Expects the step a move left (its largest residue over what the old and the new setting
// hold by themselves) below the bar.
inline void expectNoStep(float step, double rate, const TypeCase& t, const std::string& key, float from, float to,
                         std::size_t samplesAfter, float bar = kLargestStep)
{
    EXPECT_LT(step, bar) << t.type << " " << key << " at " << rate << " Hz: " << from << " -> " << to
                         << ": a step of " << 20.0 * std::log10(std::max(step, 1e-12f) / kLevel)
                         << " dB re the sine, " << samplesAfter << " samples after the move";
}

// The type names of the cases.
inline std::vector<std::string> typeNames(const std::vector<TypeCase>& types)
{
    std::vector<std::string> names;
    for (const TypeCase& t : types)
        names.push_back(t.type);
    return names;
}

// The renders every case of a rate shares: the sine's head up to the move (at a block
// boundary), its tail after it, and the whole; the head once more in two, split at half
// its length (a block boundary too), where the part is muted before it is unmuted.
struct SineAround {
    std::size_t settle, end, muteAt;
    Stereo head, tail, whole, beforeMute, muted;
    explicit SineAround(double rate, double settleSeconds = kSettleSeconds, double afterSeconds = kAfterSeconds)
        : settle(static_cast<std::size_t>(settleSeconds * rate) / 512 * 512),
          end(settle + static_cast<std::size_t>(afterSeconds * rate)), muteAt(settle / 1024 * 512),
          head(testSine(rate, settle)), tail(testSine(rate, end - settle, settle)), whole(testSine(rate, end)),
          beforeMute(testSine(rate, muteAt)), muted(testSine(rate, settle - muteAt, muteAt))
    {
    }
};

// The two renders of a part unmuted at the same moment, sample by sample apart.
inline Rendered difference(const Rendered& a, const Rendered& b)
{
    Rendered d = a;
    for (std::size_t i = 0; i < d.frames() && i < b.frames(); ++i) {
        d.left[i] -= b.left[i];
        d.right[i] -= b.right[i];
    }
    return d;
}

// Mutes the type's part, and in other renders unmutes it: muted since it was loaded (so
// at rest: it has processed nothing), and half a second after it was muted while it
// played (as a user switches a part off and on again), each at a block boundary, and
// expects no step over the larger of the residues the part holds unmuted (`oldResidue`)
// and muted throughout; the part muted throughout is rendered only where a move exceeds
// the unmuted part's own residue. An exemption keyed "Unmute" leaves out both unmutes;
// one keyed "UnmuteAtRest" or "UnmuteAfterPlaying" only that unmute's step (the
// comparison below still runs).
//
// Where a family asks for it (Restart::AsAtRest), the part unmuted after it played must
// also sound as the one at rest unmuted at the same moment, since the patch resets a
// part that comes back ("Restart" in the messages and exemptions). Both renders carry the
// same fade, whose own corners take most of the bar above, so their difference is held to
// kRestartBar: whatever a reset leaves over from before (a filter's memory, a held count)
// is heard as a tick set off by the restart, often near a filter's corner frequency,
// where the residue reads a sound a fraction of its size (a tenth near 2.5 kHz at 44.1
// kHz). A family whose parts keep running state through a reset by design (an LFO's
// phase, a random wander) leaves it out (Restart::NotCompared).
enum class Restart { NotCompared, AsAtRest };

inline void expectPartSwitchesWithoutAStep(EffectRender& r, double rate, const TypeCase& t,
                                           const std::vector<Exemption>& exemptions, const SineAround& s,
                                           float oldResidue, Restart restart)
{
    const float muteBar = rate < kMuteBarDoubledBelowRate ? 2.0f * kLargestStep : kLargestStep;
    float mutedResidue = -1.0f;
    Rendered atRest;
    enum Switch { Mute, UnmuteAtRest, UnmuteAfterPlaying };
    for (const Switch sw : {Mute, UnmuteAtRest, UnmuteAfterPlaying}) {
        const bool unmute = sw != Mute;
        const char* key = unmute ? "Unmute" : "Mute"; // as the exemptions name it
        const std::string what = sw == UnmuteAtRest ? "Unmute (muted since it was loaded)" : key;
        if (exemption(exemptions, t.type, key, rate))
            continue;
        ASSERT_TRUE(loadCase(r, t, sw == UnmuteAtRest));
        Rendered moved;
        if (sw == UnmuteAfterPlaying) {
            moved = r.render(s.beforeMute, s.muteAt / rate);
            setMuted(r, true);
            renderOn(r, moved, s.muted, rate);
            setMuted(r, false);
            renderOn(r, moved, s.tail, rate);
        } else {
            moved = renderAround(r, s.head, s.tail, rate, [&] { setMuted(r, !unmute); });
        }
        ASSERT_EQ(moved.nonFinite, 0) << t.type << " " << what;
        if (sw == UnmuteAfterPlaying && restart == Restart::AsAtRest && atRest.frames() == moved.frames() &&
            !exemption(exemptions, t.type, "Restart", rate)) {
            std::size_t at = s.settle;
            const float apart = residue(rate, difference(moved, atRest), s.settle, s.end, &at);
            EXPECT_LT(apart, kRestartBar) << t.type << " unmuted after it played, at " << rate
                                          << " Hz: sounds apart from the part at rest unmuted at the same moment by "
                                          << 20.0 * std::log10(std::max(apart, 1e-12f) / kLevel)
                                          << " dB re the sine, " << at - s.settle << " samples after the unmute";
        }
        if (sw == UnmuteAtRest)
            atRest = moved;
        if (sw == UnmuteAtRest && exemption(exemptions, t.type, "UnmuteAtRest", rate))
            continue;
        if (sw == UnmuteAfterPlaying && exemption(exemptions, t.type, "UnmuteAfterPlaying", rate))
            continue;
        std::size_t at = s.settle;
        const float peak = residue(rate, moved, s.settle, s.end, &at);
        if (peak - oldResidue < muteBar)
            continue;
        if (mutedResidue < 0.0f) {
            ASSERT_TRUE(loadCase(r, t));
            setMuted(r, true);
            mutedResidue = residue(rate, r.render(s.whole, s.end / rate), s.settle, s.end);
        }
        expectNoStep(peak - std::max(oldResidue, mutedResidue), rate, t, what, unmute ? 1.0f : 0.0f,
                     unmute ? 0.0f : 1.0f, at - s.settle, muteBar);
    }
}

// Moves every published row of each type once at `rate`, then mutes and unmutes its part,
// and expects no step.
inline void expectEveryRowMovesWithoutAStep(double rate, const std::vector<TypeCase>& types,
                                            const std::vector<Exemption>& exemptions,
                                            Restart restart = Restart::NotCompared)
{
    const SineAround s(rate);
    const std::size_t settle = s.settle, end = s.end;
    const Stereo &head = s.head, &tail = s.tail, &whole = s.whole;
    EffectRender r(rate, 512, 120.0); // registers the engine's modules
    const SmallVoicePool pool(typeNames(types));
    for (const TypeCase& t : types) {
        // The old value throughout: the same for every row.
        ASSERT_TRUE(loadCase(r, t)) << t.type;
        const Rendered old = r.render(whole, end / rate);
        const float oldResidue = residue(rate, old, settle, end);
        const std::int32_t rows = r.module()->getParameterCount(false);
        std::vector<float> base(static_cast<std::size_t>(rows));
        for (std::int32_t i = 0; i < rows; ++i)
            base[static_cast<std::size_t>(i)] = r.module()->getParameter(i);
        for (std::int32_t i = 0; i < rows; ++i) {
            ASSERT_TRUE(loadCase(r, t));
            const std::string key = r.module()->getParameterInfo(i)->key;
            const float from = base[static_cast<std::size_t>(i)];
            const float to = from < 0.5f ? 1.0f : 0.0f;
            // The move, at a block boundary.
            const Rendered moved = renderAround(r, head, tail, rate, [&] { r.module()->setParameter(i, to); });
            ASSERT_EQ(moved.nonFinite, 0) << t.type << " " << key;
            if (exemption(exemptions, t.type, key, rate))
                continue;
            std::size_t at = settle;
            const float peak = residue(rate, moved, settle, end, &at);
            // No more than the old value's own sound: no step (the new value's render
            // is not needed).
            if (peak - oldResidue < kLargestStep)
                continue;
            // The new value throughout.
            ASSERT_TRUE(loadCase(r, t));
            r.module()->setParameter(i, to);
            const Rendered fresh = r.render(whole, end / rate);
            expectNoStep(peak - std::max(oldResidue, residue(rate, fresh, settle, end)), rate, t, key, from, to,
                         at - settle);
        }

        expectPartSwitchesWithoutAStep(r, rate, t, exemptions, s, oldResidue, restart);
    }
}

// One move of a row: the type at its base setting, the row's key and the value it moves to.
struct RowMove {
    TypeCase t;
    const char* key;
    float to;
};

// The first block boundary from `seconds` on where the sine stands near a peak (a jump in
// a gain or a corner in its glide reads in proportion to the sine's value there).
inline double secondsToAPeak(double rate, double seconds)
{
    std::size_t n = (static_cast<std::size_t>(seconds * rate) + 511) / 512 * 512;
    for (int i = 0; i < 64 && std::fabs(std::sin(2.0 * M_PI * kHz * static_cast<double>(n) / rate)) < 0.95; ++i)
        n += 512;
    return (static_cast<double>(n) + 0.5) / rate;
}

// Moves each row once at `rate`, over a shorter stretch of the sine than a whole type's
// sweep takes (long enough for the glides and the parts' own responses) and where the sine
// stands near a peak, and expects no step over what the old and the new setting hold by
// themselves. Moves of one type and base share the render at the old setting.
inline void expectRowsMoveWithoutAStep(double rate, const std::vector<RowMove>& moves, double settleSeconds,
                                       double afterSeconds)
{
    const SineAround s(rate, secondsToAPeak(rate, settleSeconds), afterSeconds);
    EffectRender r(rate, 512, 120.0); // registers the engine's modules
    std::vector<std::string> types;
    for (const RowMove& m : moves)
        types.push_back(m.t.type);
    const SmallVoicePool pool(types);
    std::string oldCase;
    float oldResidue = 0.0f;
    for (const RowMove& m : moves) {
        const std::string thisCase = std::string(m.t.type) + "|" + m.t.base;
        if (thisCase != oldCase) {
            ASSERT_TRUE(loadCase(r, m.t)) << m.t.type;
            oldResidue = residue(rate, r.render(s.whole, s.end / rate), s.settle, s.end);
            oldCase = thisCase;
        }
        ASSERT_TRUE(loadCase(r, m.t));
        std::int32_t row = -1;
        for (std::int32_t i = 0; i < r.module()->getParameterCount(true); ++i)
            if (std::strcmp(r.module()->getParameterInfo(i)->key, m.key) == 0)
                row = i;
        ASSERT_GE(row, 0) << m.t.type << " has no row " << m.key;
        const float from = r.module()->getParameter(row);
        const Rendered moved = renderAround(r, s.head, s.tail, rate, [&] { r.module()->setParameter(row, m.to); });
        ASSERT_EQ(moved.nonFinite, 0) << m.t.type << " " << m.key;
        std::size_t at = s.settle;
        const float peak = residue(rate, moved, s.settle, s.end, &at);
        if (peak - oldResidue < kLargestStep)
            continue;
        ASSERT_TRUE(loadCase(r, m.t));
        r.module()->setParameter(row, m.to);
        const float newResidue = residue(rate, r.render(s.whole, s.end / rate), s.settle, s.end);
        expectNoStep(peak - std::max(oldResidue, newResidue), rate, m.t, m.key, from, m.to, at - s.settle);
    }
}

// One row stepped from one end of its range to the other mid-sound: the largest residue
// after the step (`peak`), and the larger of the residues the row held at either end
// leaves by itself over the same stretch (`held`); the step is what the move adds.
struct RowStep {
    std::string key;
    float from = 0.0f, to = 1.0f;
    float peak = 0.0f, held = 0.0f;
    std::size_t after = 0; // samples from the step to the peak
    float step() const { return std::max(peak - held, 0.0f); }
    double decibels() const { return 20.0 * std::log10(std::max(step(), 1e-12f) / kLevel); }
};

// Every row of the type (the published ones and the ones other rows fill), stepped from 0
// to 1 and from 1 to 0 at `rate` at a block boundary where the sine stands near a peak,
// the rest of the type at its base setting. The part is loaded with the row at the value
// it steps from (so it has played only that setting). The renders with the row held at 0
// and at 1 throughout are made only where a step exceeds the bar by itself, and those
// with the row held at each tenth between only where it exceeds what the ends hold: a
// glide passes through those settings, and a sound one of them has by itself is no step.
// Rows exempt at `rate` are stepped too (their renders must stay finite), but without the
// renders they are held in.
inline std::vector<RowStep> sweepRowSteps(double rate, const TypeCase& t, const std::vector<Exemption>& exemptions = {},
                                          double settleSeconds = 0.2, double afterSeconds = 0.3)
{
    const SineAround s(rate, secondsToAPeak(rate, settleSeconds), afterSeconds);
    EffectRender r(rate, 512, 120.0); // registers the engine's modules
    const SmallVoicePool pool({t.type});
    std::vector<RowStep> steps;
    if (!loadCase(r, t)) {
        ADD_FAILURE() << t.type << " does not load";
        return steps;
    }
    const std::int32_t rows = r.module()->getParameterCount(true);
    std::vector<std::string> keys;
    for (std::int32_t i = 0; i < rows; ++i)
        keys.push_back(r.module()->getParameterInfo(i)->key);
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::string& key = keys[static_cast<std::size_t>(i)];
        // The row at `tenth` tenths from the start: in the patch read, and set once more in
        // case another row read after it filled it.
        auto loadAt = [&](int tenth) {
            TypeCase at = t;
            const std::string text = tenth >= 10 ? "1" : "0." + std::to_string(tenth);
            const std::string base = std::string(t.base) + "<" + key + ">" + text + "</" + key + ">";
            at.base = base.c_str();
            if (!loadCase(r, at))
                return false;
            r.module()->setParameter(i, 0.1f * static_cast<float>(tenth));
            return true;
        };
        // The residues the row holds by itself: at 0 and 1, and where a step exceeds those,
        // at the tenths between (a setting on the way may have a sound of its own, as a
        // cutoff that an envelope's ripple moves).
        float held[11];
        std::fill(std::begin(held), std::end(held), -1.0f);
        auto heldAt = [&](int tenth) {
            float& h = held[tenth];
            if (h < 0.0f) {
                if (!loadAt(tenth))
                    return 0.0f;
                h = residue(rate, r.render(s.whole, s.end / rate), s.settle, s.end);
            }
            return h;
        };
        for (const float from : {0.0f, 1.0f}) {
            const float to = 1.0f - from;
            RowStep step;
            step.key = key;
            step.from = from;
            step.to = to;
            if (!loadAt(from > 0.5f ? 10 : 0))
                return steps;
            const Rendered moved = renderAround(r, s.head, s.tail, rate, [&] { r.module()->setParameter(i, to); });
            EXPECT_EQ(moved.nonFinite, 0) << t.type << " " << key << " " << from << " -> " << to;
            step.peak = residue(rate, moved, s.settle, s.end, &step.after);
            step.after -= std::min(step.after, s.settle);
            if (exemption(exemptions, t.type, key, rate)) {
                steps.push_back(step);
                continue;
            }
            if (step.peak >= kLargestStep)
                step.held = std::max(heldAt(0), heldAt(10));
            if (step.peak - step.held >= kLargestStep)
                for (int tenth = 1; tenth < 10; ++tenth)
                    step.held = std::max(step.held, heldAt(tenth));
            steps.push_back(step);
        }
    }
    return steps;
}

// Expects every row of the type to step both ways without a step above the bar, but for
// the exemptions (named by type and key); answers the steps measured.
inline std::vector<RowStep> expectEveryRowStepsWithoutAStep(double rate, const TypeCase& t,
                                                            const std::vector<Exemption>& exemptions)
{
    const std::vector<RowStep> steps = sweepRowSteps(rate, t, exemptions);
    for (const RowStep& st : steps)
        if (!exemption(exemptions, t.type, st.key, rate))
            expectNoStep(st.step(), rate, t, st.key, st.from, st.to, st.after);
    return steps;
}

// Only the part's mute and unmute of each type at `rate`, as above.
inline void expectMuteAndUnmuteWithoutAStep(double rate, const std::vector<TypeCase>& types,
                                            const std::vector<Exemption>& exemptions,
                                            Restart restart = Restart::AsAtRest)
{
    const SineAround s(rate);
    EffectRender r(rate, 512, 120.0); // registers the engine's modules
    const SmallVoicePool pool(typeNames(types));
    for (const TypeCase& t : types) {
        ASSERT_TRUE(loadCase(r, t)) << t.type;
        const float oldResidue = residue(rate, r.render(s.whole, s.end / rate), s.settle, s.end);
        expectPartSwitchesWithoutAStep(r, rate, t, exemptions, s, oldResidue, restart);
    }
}

// ---------------------------------------------------------------- after a prepare
//
// A part comes back from a prepare with nothing of the sound before it. The patch prepares
// a part again when it went off (muted, its fade done: the next idle resets it) and when
// the host deactivates and reactivates the plug-in; behind a source that flags its silent
// blocks silent, an effect may then skip every block until the next sound, so whatever a
// prepare left over (a filter's memory, a delay line, a follower, an envelope) goes out
// with that sound, however late it comes.
//
// At 48 kHz in blocks of 256, the idle run every 40 ms of audio as a host's timer does:
// a second of loud pink noise into the part; then either its mute row at 1 s, silence,
// the part gone off and prepared, unmuted at 1.25 s; or the engine prepared again at 1 s
// without a mute. A second of silence, then the 220 Hz sine at 0.5, starting at once.
// The part must stay silent from the unmute (or the prepare) up to the sine, and the
// largest sample step in the sine's first 20 ms must be within 6 dB of the step of a part
// that never played (muted since it was loaded and unmuted at 1.25 s; prepared at 1 s),
// or below -60 dBFS. Both kinds of input part are run: one that counts every block as
// sound, and n4-render's, which flags an all-zero block silent.
namespace comeback {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kIdleSeconds = 0.04;
constexpr double kNoiseSeconds = 1.0;  // the mute or the prepare comes at its end
constexpr double kUnmuteSeconds = 1.25; // the part went off at 1.032 s, and was prepared
constexpr double kQuietSeconds = 1.0;   // from the unmute (or the prepare) to the sine
constexpr double kStepSeconds = 0.02;  // the stretch the step is measured over
constexpr float kStepRatio = 2.0f;     // 6 dB
constexpr float kStepFloor = 0.001f;   // -60 dBFS
// Silence: the part's output between the unmute and the sine no louder than a part that
// never played (within 6 dB) or than this (-120 dBFS).
constexpr float kSilenceFloor = 1e-6f;

enum class PreparedBy { Mute, Reactivation };

inline const char* name(PreparedBy by) { return by == PreparedBy::Mute ? "unmuted" : "reactivated"; }
inline const char* name(EffectRender::Feed feed)
{
    return feed == EffectRender::Feed::SilenceFlagged ? "silent blocks flagged" : "every block sounding";
}

inline std::size_t frames(double seconds) { return static_cast<std::size_t>(std::llround(seconds * kRate)); }

// Pink noise (a fixed seed), each channel its own, peaking at `peak`.
inline Stereo pinkNoise(std::size_t n, float peak = 0.9f)
{
    Stereo s(n);
    std::uint32_t seed = 0x2545F491u;
    float largest = 0.0f;
    for (std::vector<float>* v : {&s.left, &s.right}) {
        double b[7] = {};
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double w = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
            b[6] = w * 0.115926;
            (*v)[i] = static_cast<float>(pink);
            largest = std::max(largest, std::fabs((*v)[i]));
        }
    }
    for (std::vector<float>* v : {&s.left, &s.right})
        for (float& x : *v)
            x *= peak / largest;
    return s;
}

// The test sine, from its first sample on (phase 0: the onset itself is no step).
inline Stereo plainSine(std::size_t n)
{
    Stereo s(n);
    for (std::size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = static_cast<float>(kLevel * std::sin(2.0 * M_PI * kHz * static_cast<double>(i) / kRate));
    return s;
}

// What a part sounds like from the unmute (or the prepare) on.
struct Heard {
    bool ok = false;
    std::string problem;  // why nothing was measured
    Rendered out;         // from the unmute (or the prepare) to the end of the step stretch
    std::size_t sineAt = 0; // where the sine starts in `out`
    float quiet = 0.0f;   // largest sample before the sine
    float step = 0.0f;    // largest sample step in the sine's first 20 ms
};

inline float peakOf(const Rendered& r, std::size_t from, std::size_t to)
{
    float m = 0.0f;
    for (const std::vector<float>* v : {&r.left, &r.right})
        for (std::size_t i = from; i < to && i < v->size(); ++i)
            m = std::max(m, std::fabs((*v)[i]));
    return m;
}

// Renders one type's part, at the given settings, through the sequence above; `played`:
// with the noise, else silence in its place (a part that never played; by a mute, muted
// since it was loaded).
inline Heard hear(EffectRender& r, const std::string& type, const std::string& settings, PreparedBy by, bool played)
{
    Heard h;
    const bool muteRow = by == PreparedBy::Mute;
    // The process's random sequence (this thread's) from its start, whichever rows this
    // thread heard before.
    plat::resetRandForThisThread();
    if (!r.load(type, settings, muteRow && !played)) {
        h.problem = "not loaded";
        return h;
    }
    const Stereo noise = played ? pinkNoise(frames(kNoiseSeconds)) : Stereo(frames(kNoiseSeconds));
    r.render(noise, kNoiseSeconds);
    if (muteRow) {
        if (played)
            setMuted(r, true);
        r.render(Stereo(), kUnmuteSeconds - kNoiseSeconds);
        const Zel::N4::N4PartRecord* record = r.renderer().patch()->getPartRecord(1);
        if (!record || record->runState.load() != Zel::N4::kRunReady) {
            h.problem = "the part was not prepared before the unmute";
            return h;
        }
        setMuted(r, false);
    } else {
        r.reactivate();
    }
    h.out = r.render(Stereo(), kQuietSeconds);
    h.sineAt = h.out.frames();
    renderOn(r, h.out, plainSine(frames(kStepSeconds)), kRate);
    if (h.out.nonFinite) {
        h.problem = "non-finite samples";
        return h;
    }
    h.quiet = peakOf(h.out, 0, h.sineAt);
    h.step = std::max(largestStep(h.out.left, h.sineAt - 1, h.out.frames()),
                      largestStep(h.out.right, h.sineAt - 1, h.out.frames()));
    h.ok = true;
    return h;
}

// One row of the table: a type, one kind of input part, one way of being prepared.
struct Row {
    std::string type;
    std::string settings; // the type's rows, in patch XML (its defaults: none)
    EffectRender::Feed feed;
    PreparedBy by;
    Heard played, fresh; // the part that played, and one that never did
    // Largest difference between the two, sample by sample, from the unmute to the end.
    float apart = 0.0f;
};

// Every effect type of the registry (kinds 3 and 4: the MIDI-driven and the plain audio
// effects); one the build does not supply fails the test.
inline std::vector<std::string> effectTypes()
{
    EffectRender registers; // the engine's modules are supplied from here on
    std::vector<std::string> names;
    int count = 0;
    const Zel::N4::N4ModuleType* t = Zel::N4::N4ModuleRegistry::builtinTypes(&count);
    for (int i = 0; i < count; ++i) {
        if (t[i].kind != 3 && t[i].kind != 4)
            continue;
        if (t[i].factory)
            names.push_back(t[i].name);
        else
            ADD_FAILURE() << t[i].name << " is not supplied";
    }
    return names;
}

// The settings `bases` gives a type, else none.
inline std::string baseOf(const std::vector<TypeCase>& bases, const std::string& type)
{
    for (const TypeCase& b : bases)
        if (type == b.type)
            return b.base;
    return std::string();
}

// Hears the rows [from, to) of the table, each in a worker thread of its own with its
// own engine.
inline void hearRows(std::vector<Row>& rows, std::size_t from, std::size_t to)
{
    std::atomic<std::size_t> next{from};
    auto work = [&] {
        EffectRender r(kRate, kBlock, 120.0);
        r.setIdleSeconds(kIdleSeconds);
        for (std::size_t i = next++; i < to; i = next++) {
            Row& row = rows[i];
            r.setFeed(row.feed);
            row.played = hear(r, row.type, row.settings, row.by, true);
            row.fresh = hear(r, row.type, row.settings, row.by, false);
            if (row.played.ok && row.fresh.ok)
                row.apart = peakOf(difference(row.played.out, row.fresh.out), 0, row.played.out.frames());
        }
    };
    const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i)
        threads.emplace_back(work);
    for (std::thread& th : threads)
        th.join();
}

// Hears each type the given ways, with both kinds of input part, at its defaults or at
// the settings `bases` gives it. The audio effects run with voice slots of the voice
// base's size (an engine built for each render costs little then), the MIDI-driven ones
// after them with the full slots.
inline std::vector<Row> runTable(const std::vector<std::string>& types, const std::vector<PreparedBy>& ways,
                                 const std::vector<TypeCase>& bases = {})
{
    std::vector<std::string> audio, driven;
    for (const std::string& t : types)
        (Zel::N4::N4ModuleRegistry::kindOf(t.c_str()) == 4 ? audio : driven).push_back(t);
    std::vector<Row> rows;
    for (const std::vector<std::string>* group : {&audio, &driven})
        for (const std::string& t : *group)
            for (const PreparedBy by : ways)
                for (const EffectRender::Feed feed :
                     {EffectRender::Feed::EveryBlockSounds, EffectRender::Feed::SilenceFlagged})
                    rows.push_back(Row{t, baseOf(bases, t), feed, by, {}, {}, 0.0f});
    const std::size_t audioRows = audio.size() * ways.size() * 2;
    {
        const SmallVoicePool pool(audio);
        hearRows(rows, 0, audioRows);
    }
    hearRows(rows, audioRows, rows.size());
    return rows;
}

inline double dBFS(float v) { return 20.0 * std::log10(std::max(v, 1e-12f)); }

// A type whose part, prepared after it played, sounds apart from one that never played,
// though nothing of the sound before the prepare is left: the sequence of its random
// generator runs on through a prepare (a reseed would give every part the same draws).
// Reactivated behind an input part whose every block sounds, both parts ran through the
// same blocks and drew alike, and are held to each other all the same.
struct RunsOn {
    const char* type;
    const char* reason;
};

// Beyond its random draws, a part prepared after it played sounds as one that never
// played, within this (-100 dBFS), from the unmute (or the prepare) on.
constexpr float kApartFloor = 1e-5f;

// Expects each row's part silent up to the sine, its step near the fresh part's, and,
// unless `runsOn` names it, its sound the fresh part's.
inline void expectComesBackClean(const std::vector<Row>& rows, const std::vector<RunsOn>& runsOn)
{
    for (const Row& row : rows) {
        const std::string what = row.type + " " + name(row.by) + " (" + name(row.feed) + ")";
        ASSERT_TRUE(row.played.ok) << what << ": " << row.played.problem;
        ASSERT_TRUE(row.fresh.ok) << what << ", never played: " << row.fresh.problem;
        EXPECT_LE(row.played.quiet, std::max(kStepRatio * row.fresh.quiet, kSilenceFloor))
            << what << ": sounds before the sine, at " << dBFS(row.played.quiet) << " dBFS (never played: "
            << dBFS(row.fresh.quiet) << " dBFS)";
        EXPECT_TRUE(row.played.step < kStepFloor || row.played.step <= kStepRatio * row.fresh.step)
            << what << ": a step of " << dBFS(row.played.step) << " dBFS as the sine starts (never played: "
            << dBFS(row.fresh.step) << " dBFS)";
        const bool drewAlike =
            row.by == PreparedBy::Reactivation && row.feed == EffectRender::Feed::EveryBlockSounds;
        bool runs = false;
        for (const RunsOn& r : runsOn)
            runs = runs || (row.type == r.type && !drewAlike);
        if (!runs)
            EXPECT_LE(row.apart, kApartFloor) << what << ": sounds apart from a part that never played by "
                                              << dBFS(row.apart) << " dBFS";
    }
}

} // namespace comeback

} // namespace clicktest
