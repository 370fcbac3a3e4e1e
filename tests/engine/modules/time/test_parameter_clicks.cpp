// Parameter moves of every delay and reverb type while a 220 Hz sine at 0.5 plays: one
// move of each published row, from the type's base setting to the far end of its range,
// leaves no step above -60 dB re the sine.
//
// A step is measured as the residue of a filter that cancels any 220 Hz sine exactly
// (y[n] - 2 cos(w) y[n-1] + y[n-2]): a jump of size s leaves a residue of s, a glide or
// a cross-fade almost none. The largest residue after the move is compared with the
// larger of the residues of two renders without a move, one at the old value and one at
// the new, over the same stretch of time, so the sound a setting has by itself (echo
// onsets, loop seams, grains) is not counted as a step.
#include "../EffectRenderHarness.h"

#include <cstring>
#include <string>
#include <vector>

using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;
constexpr double kHz = 220.0;
constexpr float kLevel = 0.5f;
constexpr float kLargestStep = 0.001f * kLevel; // -60 dB re the sine
constexpr double kSettleSeconds = 1.0;
constexpr double kAfterSeconds = 1.0;

// The test sine: 0.5 at 220 Hz from sample `from` on, faded in over its first 50 ms so
// its start is no step.
Stereo testSine(std::size_t frames, std::size_t from = 0)
{
    Stereo s(frames);
    const std::size_t fadeIn = static_cast<std::size_t>(0.05 * kRate);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t n = i + from;
        const double fade = n < fadeIn ? 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(n) / fadeIn) : 1.0;
        s.left[i] = s.right[i] = static_cast<float>(kLevel * fade * std::sin(2.0 * M_PI * kHz * n / kRate));
    }
    return s;
}

// Largest 220 Hz-cancelling residue in [from, to) of either channel, and where.
float residue(const Rendered& r, std::size_t from, std::size_t to, std::size_t* at = nullptr)
{
    const float c = static_cast<float>(2.0 * std::cos(2.0 * M_PI * kHz / kRate));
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
};

// Every type of the delay and reverb families (engine/modules/time and its reverbs).
const TypeCase kTypes[] = {
    {"Delay", "<Mix>0.5</Mix>"},
    {"DynamicDelay", "<Mix>0.5</Mix>"},
    {"FinalDelay", ""},
    {"TorvixDelay", "<Mix>0.5</Mix>"},
    {"TapeDelay", ""},
    {"MultiTapDelay", ""},
    {"MultiTapSurround", ""},
    {"FilterTapDelay", ""},
    {"GrainCloud", ""},
    {"DiffusorDelayMKII", ""},
    {"DiffuserDelay", ""},
    {"Stutter", ""},
    {"BeatCutter", ""},
    // On, so its rows are heard; its on switch fades over 10 ms ("Soft"): the default
    // "Hard" fade asks for a hard switch, by design.
    {"HalfTime", "<On>1</On><FadeInTime>Soft</FadeInTime><FadeOutTime>Soft</FadeOutTime>"},
    {"StereoReverb", ""},
    {"SurroundReverb", ""},
    {"SpringReverb", ""},
    {"NonLinearReverb", ""},
    {"EconomyReverb", ""},
};

// Rows whose move is by nature more than a change of level or colour.
struct Exemption {
    const char* type;
    const char* key;
    const char* reason;
};
const Exemption kExemptions[] = {
    {"TapeDelay", "Sync", "a new time moves the tape heads, heard as the tape's pitch glide (by design); no head jumps"},
    {"TapeDelay", "Time", "a new time moves the tape heads, heard as the tape's pitch glide (by design); no head jumps"},
    {"TapeDelay", "Del1", "the tap's head travels to its new time: the tape's pitch glide"},
    {"TapeDelay", "Del2", "the tap's head travels to its new time: the tape's pitch glide"},
    {"TapeDelay", "Del3", "the tap's head travels to its new time: the tape's pitch glide"},
    {"TapeDelay", "Del4", "the tap's head travels to its new time: the tape's pitch glide"},
    {"BeatCutter", "Scratch", "a scratch cuts the sound by design: its own output carries -32 dB steps"},
    {"BeatCutter", "ScratchNow", "a scratch cuts the sound by design: its own output carries -32 dB steps"},
};

const char* exemption(const char* type, const std::string& key)
{
    for (const Exemption& e : kExemptions)
        if (std::strcmp(e.type, type) == 0 && key == e.key)
            return e.reason;
    return nullptr;
}

} // namespace

TEST(DelayReverbClicks, EveryParameterMovesWithoutAStep)
{
    const std::size_t settle = static_cast<std::size_t>(kSettleSeconds * kRate) / 512 * 512;
    const std::size_t after = static_cast<std::size_t>(kAfterSeconds * kRate);
    const std::size_t end = settle + after;
    const Stereo head = testSine(settle);
    const Stereo tail = testSine(after, settle);
    const Stereo whole = testSine(end);
    for (const TypeCase& t : kTypes) {
        // The old value throughout: the same for every row.
        EffectRender r(kRate, 512, 120.0);
        ASSERT_TRUE(r.load(t.type, t.base)) << t.type;
        const Rendered old = r.render(whole, end / kRate);
        const float oldResidue = residue(old, settle, end);
        const std::int32_t rows = r.module()->getParameterCount(false);
        std::vector<float> base(static_cast<std::size_t>(rows));
        for (std::int32_t i = 0; i < rows; ++i)
            base[static_cast<std::size_t>(i)] = r.module()->getParameter(i);
        for (std::int32_t i = 0; i < rows; ++i) {
            ASSERT_TRUE(r.load(t.type, t.base));
            const std::string key = r.module()->getParameterInfo(i)->key;
            const float from = base[static_cast<std::size_t>(i)];
            const float to = from < 0.5f ? 1.0f : 0.0f;
            // The new value throughout.
            r.module()->setParameter(i, to);
            const Rendered fresh = r.render(whole, end / kRate);
            const float reference = std::max(oldResidue, residue(fresh, settle, end));
            // The move, at a block boundary.
            ASSERT_TRUE(r.load(t.type, t.base));
            Rendered moved = r.render(head, settle / kRate);
            r.module()->setParameter(i, to);
            const Rendered rest = r.render(tail, after / kRate);
            moved.left.insert(moved.left.end(), rest.left.begin(), rest.left.end());
            moved.right.insert(moved.right.end(), rest.right.begin(), rest.right.end());
            ASSERT_EQ(moved.nonFinite + rest.nonFinite, 0) << t.type << " " << key;
            if (exemption(t.type, key))
                continue;
            std::size_t at = settle;
            const float step = residue(moved, settle, end, &at) - reference;
            EXPECT_LT(step, kLargestStep) << t.type << " " << key << " " << from << " -> " << to << ": a step of "
                                          << 20.0 * std::log10(std::max(step, 1e-12f) / kLevel) << " dB re the sine, "
                                          << (at - settle) << " samples after the move";
        }
    }
}
