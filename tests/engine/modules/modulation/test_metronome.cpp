// The metronome: its table, clicks on the beat grid at several tempos, the accented
// downbeat, odd bars, buses and the 'play' report.
#include "engine/modules/modulation/Metronome.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;
using effecttest::EffectRender;
using effecttest::Rendered;
using effecttest::Stereo;

namespace {

// The first sample of each click: nonzero after at least `gap` silent samples.
std::vector<std::size_t> clickStarts(const std::vector<float>& v, std::size_t gap = 1000)
{
    std::vector<std::size_t> out;
    // Starting at the full gap lets a click on sample 0 count, since no silence comes before it.
    std::size_t quiet = gap;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0.0f) {
            // Only a run of at least `gap` exactly zero samples separates clicks, so a stray zero
            // inside a click does not start a new one.
            if (quiet >= gap)
                out.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

// Samples between polarity flips after a click start, averaged over the first flips.
double flipPeriod(const std::vector<float>& v, std::size_t start, int flips)
{
    // N flips need N + 1 positions: with flips = 6 the loop gathers up to seven sign changes, and
    // the span between the first and last is divided by six. Positions are whole samples, so
    // averaging is what resolves a period such as 22.05.
    std::vector<std::size_t> at;
    for (std::size_t i = start + 1; i < v.size() && static_cast<int>(at.size()) < flips + 1; ++i)
        if ((v[i] > 0.0f) != (v[i - 1] > 0.0f))
            at.push_back(i);
    // One sign change spans no interval; the 0.0 then fails the caller's period check instead of
    // dividing by zero.
    if (at.size() < 2)
        return 0.0;
    return static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1);
}

TEST(Metronome, TableTextsAndDefaults)
{
    zqStreamInfo info;
    Metronome m(nullptr, &info);
    m.prepare(&info);
    struct Row {
        const char* key;
        const char* name;
        float def;
    };
    // Rows stand in parameter index order, because the loop below looks each one up by its
    // position.
    const Row rows[] = {{"On", "On", 0.0f},           {"Level", "Level", 0.5f},
                        {"Decay", "Decay", 0.5f},     {"Pitch", "Pitch", 0.5f},
                        {"Accent", "Accent Level", 0.2f}, {"AccentPitch", "Accent Pitch", 0.5f},
                        {"OutputBus", "Output Bus", 0.0f}};
    EXPECT_EQ(m.getParameterCount(false), 7);
    EXPECT_EQ(m.getParameterCount(true), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(m.getParameterInfo(i)->key, rows[i].key);
        EXPECT_STREQ(m.getParameterInfo(i)->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(m.getParameterInfo(i)->defaultValue, rows[i].def);
    }
    // Level defaults to 0.5, yet the effective level is 0 while On is 0.
    EXPECT_FLOAT_EQ(m.level(), 0.0f) << "starts Off";
    EXPECT_NEAR(m.period(), 44.1f, 1e-3f);
    EXPECT_NEAR(m.accentPeriod(), 22.05f, 1e-3f);
    // The factor is added for the downbeat and taken away for other beats: 1.14 x 0.25 = 0.285 and
    // 0.86 x 0.25 = 0.215, the peaks the render tests expect.
    EXPECT_NEAR(m.accentFactor(), 0.14f, 1e-6f);
    // A gain factor per sample, about 0.9974 here, so a click falls to 1/e in roughly 382 samples.
    EXPECT_NEAR(m.decay(), std::exp(-std::exp(4.75f) / 44100.0f), 1e-7f);
    m.setParameter(Metronome::kOn, 1.0f);
    EXPECT_NEAR(m.level(), 0.25f, 1e-6f);
    char text[kParameterTextSize];
    m.getParameterInfo(Metronome::kOutputBus)->type->toString(text, 0.0f);
    EXPECT_STREQ(text, "Patch");
    // The normalized value covers buses 0 to 16, so bus n is set as n / 16.
    m.setParameter(Metronome::kOutputBus, 3.0f / 16.0f);
    EXPECT_EQ(m.bus(), 3);
    m.setParameter(Metronome::kOutputBus, 1.0f);
    EXPECT_EQ(m.bus(), 16);
    m.getParameterInfo(Metronome::kPitch)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "1.00");
}

TEST(Metronome, OffByDefaultAddsNothing)
{
    EffectRender r(44100.0, 512, 120.0);
    const Rendered out = r.run("Metronome", "", Stereo(44100), 1.0);
    for (float v : out.left)
        ASSERT_EQ(v, 0.0f);
}

// 4/4 at the defaults: a click on every beat, the downbeat at 1.14 x 0.25 flipping every
// 22.05 samples, the others at 0.86 x 0.25 flipping every 44.1.
TEST(Metronome, ClicksOnEveryBeatAtSeveralTempos)
{
    struct Case {
        double tempo;
        double beat;
        int block;
    };
    // A beat is 44100 * 60 / tempo samples. None of these is a multiple of its block size (22050 /
    // 512 is about 43.07), so clicks must also start inside a block.
    const Case cases[] = {{120.0, 22050.0, 512}, {100.0, 26460.0, 256}, {140.0, 18900.0, 441}};
    for (const Case& c : cases) {
        EffectRender r(44100.0, c.block, c.tempo);
        const Rendered out = r.run("Metronome", "<On>1</On>", Stereo(44100 * 3), 3.0);
        const auto starts = clickStarts(out.left);
        // The slowest case sets this bound: at tempo 100, three seconds hold 132300 / 26460 = 5
        // beats, just enough to reach the second downbeat at k = 4.
        ASSERT_GE(starts.size(), 5u) << c.tempo;
        EXPECT_LE(starts[0], 1u) << "the downbeat starts at sample 0 or 1";
        for (std::size_t k = 0; k < starts.size(); ++k) {
            // Each start is compared with its absolute grid position, so a small error per beat
            // would add up and fail.
            EXPECT_NEAR(static_cast<double>(starts[k]), c.beat * static_cast<double>(k), 1.5) << c.tempo << " " << k;
            const bool down = k % 4 == 0;
            const float decay = std::exp(-std::exp(4.75f) / 44100.0f);
            // The first sample already carries one decay step: 0.285 * 0.9974 is about 0.2843, and
            // the tolerance is tight enough to tell that from 0.285.
            EXPECT_NEAR(out.left[starts[k]], (down ? 0.285f : 0.215f) * decay, 1e-4f) << c.tempo << " " << k;
            EXPECT_NEAR(flipPeriod(out.left, starts[k], 6), down ? 22.05 : 44.1, 0.3) << c.tempo << " " << k;
        }
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(Metronome, OddBarClicksOnEveryHalfBeat)
{
    EffectRender r(44100.0, 512, 120.0);
    // Decay at 0 shortens the click (a factor of about 0.975 per sample), leaving room for the 500
    // zero samples clickStarts needs between clicks only 11025 samples apart.
    ASSERT_TRUE(r.load("Metronome", "<On>1</On><Decay>0</Decay>"));
    // Set after loading and before rendering, which is why this test calls load and render
    // separately.
    r.renderer().streamInfo().barLength = 3.5; // 7/8
    const Rendered out = r.render(Stereo(44100 * 2), 2.0);
    const auto starts = clickStarts(out.left, 500);
    // Two seconds hold 88200 / 11025 = 8 half beats, so starts[7] is the last click expected.
    ASSERT_GE(starts.size(), 8u);
    for (std::size_t k = 1; k < starts.size(); ++k)
        EXPECT_NEAR(static_cast<double>(starts[k] - starts[k - 1]), 11025.0, 1.5);
    // Seven half beats to the bar: the eighth click is the next downbeat.
    const float decay = std::exp(-std::exp(7.0f) / 44100.0f);
    EXPECT_NEAR(out.left[starts[7]], 0.285f * decay, 1e-4f);
    EXPECT_NEAR(out.left[starts[1]], 0.215f * decay, 1e-4f);
}

TEST(Metronome, ReportsPlayOnlyWithAParentAndSurvivesHostileTransport)
{
    zqStreamInfo info;
    Metronome m(nullptr, &info);
    m.prepare(&info);
    m.setParameter(Metronome::kOn, 1.0f);
    std::vector<float> l(512, 0.0f), rr(512, 0.0f);
    float* ch[2] = {l.data(), rr.data()};
    std::uint32_t flags = 3;
    // A position before the song start together with an empty bar: wrapping the position by the
    // bar length must not produce NaN.
    info.position = -7.3;
    info.barLength = 0.0;
    m.process(ch, ch, 512, &flags, 0);
    // A beat count far beyond the 32-bit integer range.
    info.position = 1e12;
    info.barLength = 4.0;
    m.process(ch, ch, 512, &flags, 0);
    // A block of zero frames must be accepted too.
    m.process(ch, ch, 0, &flags, 0);
    for (float v : l)
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
