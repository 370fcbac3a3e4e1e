#pragma once
// Parameter moves while a 220 Hz sine at 0.5 plays: one move of each published row of a
// type, from the type's base setting to the far end of its range, must leave no step
// above -60 dB re the sine.
//
// A step is measured as the residue of a filter that cancels any 220 Hz sine exactly
// (y[n] - 2 cos(w) y[n-1] + y[n-2]): a jump of size s leaves a residue of s, a glide or
// a cross-fade almost none. The largest residue after the move is compared with the
// larger of the residues of two renders without a move, one at the old value and one at
// the new, over the same stretch of time, so the sound a setting has by itself (echo
// onsets, loop seams, grains) is not counted as a step.
#include "EffectRenderHarness.h"

#include <cstring>
#include <string>
#include <vector>

namespace clicktest {

using namespace effecttest;

constexpr double kHz = 220.0;
constexpr float kLevel = 0.5f;
constexpr float kLargestStep = 0.001f * kLevel; // -60 dB re the sine
constexpr double kSettleSeconds = 1.0;
constexpr double kAfterSeconds = 1.0;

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
    const float c = static_cast<float>(2.0 * std::cos(2.0 * M_PI * kHz / rate));
    float m = 0.0f;
    for (const std::vector<float>* v : {&r.left, &r.right})
        for (std::size_t i = std::max<std::size_t>(from, 2); i < to && i < v->size(); ++i) {
            const float e = std::fabs((*v)[i] - c * (*v)[i - 1] + (*v)[i - 2]);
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

// Loads the type at its base setting and strikes its note.
inline bool loadCase(EffectRender& r, const TypeCase& t)
{
    if (!r.load(t.type, t.base))
        return false;
    if (t.note >= 0) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(t.note), 100};
        r.renderer().sendMidi(on);
    }
    return true;
}

// Rows whose move is by nature more than a change of level or colour.
struct Exemption {
    const char* type;
    const char* key;
    const char* reason;
};

inline const char* exemption(const std::vector<Exemption>& list, const char* type, const std::string& key)
{
    for (const Exemption& e : list)
        if (std::strcmp(e.type, type) == 0 && key == e.key)
            return e.reason;
    return nullptr;
}

// Moves every published row of each type once at `rate` and expects no step.
inline void expectEveryRowMovesWithoutAStep(double rate, const std::vector<TypeCase>& types,
                                            const std::vector<Exemption>& exemptions)
{
    const std::size_t settle = static_cast<std::size_t>(kSettleSeconds * rate) / 512 * 512;
    const std::size_t after = static_cast<std::size_t>(kAfterSeconds * rate);
    const std::size_t end = settle + after;
    const Stereo head = testSine(rate, settle);
    const Stereo tail = testSine(rate, after, settle);
    const Stereo whole = testSine(rate, end);
    for (const TypeCase& t : types) {
        // The old value throughout: the same for every row.
        EffectRender r(rate, 512, 120.0);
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
            // The new value throughout.
            r.module()->setParameter(i, to);
            const Rendered fresh = r.render(whole, end / rate);
            const float reference = std::max(oldResidue, residue(rate, fresh, settle, end));
            // The move, at a block boundary.
            ASSERT_TRUE(loadCase(r, t));
            Rendered moved = r.render(head, settle / rate);
            r.module()->setParameter(i, to);
            const Rendered rest = r.render(tail, after / rate);
            moved.left.insert(moved.left.end(), rest.left.begin(), rest.left.end());
            moved.right.insert(moved.right.end(), rest.right.begin(), rest.right.end());
            ASSERT_EQ(moved.nonFinite + rest.nonFinite, 0) << t.type << " " << key;
            if (exemption(exemptions, t.type, key))
                continue;
            std::size_t at = settle;
            const float step = residue(rate, moved, settle, end, &at) - reference;
            EXPECT_LT(step, kLargestStep) << t.type << " " << key << " at " << rate << " Hz: " << from << " -> " << to
                                          << ": a step of "
                                          << 20.0 * std::log10(std::max(step, 1e-12f) / kLevel) << " dB re the sine, "
                                          << (at - settle) << " samples after the move";
        }
    }
}

} // namespace clicktest
