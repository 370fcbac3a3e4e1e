// The grain cloud rendered through the engine: grain pitch from rendered sines, the
// grain clock's probability, the quantize scales and the feedback law.
#include "engine/modules/time/GrainCloud.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;

Stereo sine(std::size_t frames, float hz)
{
    Stereo s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = 0.25f * std::sin(6.2831853f * hz * static_cast<float>(i) / static_cast<float>(kRate));
    return s;
}

// Power of one frequency over [from, to).
double power(const std::vector<float>& v, std::size_t from, std::size_t to, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate;
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        re += v[i] * std::cos(w * static_cast<double>(i));
        im += v[i] * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
}

TEST(GrainCloud, GrainPitchOfRenderedSines)
{
    struct Case {
        const char* params;
        double expect; // the strongest of the candidate frequencies
    } cases[] = {
        {"<Pitch>1</Pitch>", 1000.0},                                  // +12, forwards
        {"<Pitch>0.5</Pitch>", 500.0},                                 // unison
        {"<Pitch>0</Pitch>", 250.0},                                   // -12
        {"<Pitch>0.791667</Pitch>", 500.0 * std::pow(2.0, 7.0 / 12)},  // +7
        {"<Pitch>1</Pitch><Direction>Reverse</Direction>", 1000.0},
        {"<Pitch>0.6</Pitch><PitchQuantize>Octaves</PitchQuantize>", 500.0}, // +2.4 -> 0
        {"<Pitch>0.6</Pitch><PitchQuantize>1 semi</PitchQuantize>", 500.0 * std::pow(2.0, 2.0 / 12)},
    };
    const double candidates[] = {250.0, 500.0, 500.0 * std::pow(2.0, 2.0 / 12), 500.0 * std::pow(2.0, 7.0 / 12),
                                 1000.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("GrainCloud", std::string("<Mix>1</Mix>") + c.params, sine(3 * 44100, 500.0f), 2.0);
        ASSERT_EQ(out.nonFinite, 0);
        double best = 0.0, bestHz = 0.0;
        for (double hz : candidates) {
            const double p = power(out.left, 44100, 88200, hz);
            if (p > best) {
                best = p;
                bestHz = hz;
            }
        }
        EXPECT_DOUBLE_EQ(bestHz, c.expect);
        EXPECT_GT(best, 100.0 * power(out.left, 44100, 88200, c.expect == 500.0 ? 1000.0 : 500.0));
    }
}

TEST(GrainCloud, ProbabilityZeroStartsNoGrain)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("GrainCloud", "<Mix>1</Mix><Probability>0</Probability>", sine(44100, 500.0f), 1.0);
    auto* m = dynamic_cast<GrainCloud*>(r.module());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->activeGrains(), 0);
    EXPECT_LT(std::fabs(out.left[peakIndex(out.left, 0, out.frames())]), 1e-6f);
}

TEST(GrainCloud, MixZeroPassesTheInput)
{
    const Stereo in = sine(44100, 500.0f);
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("GrainCloud", "<Mix>0</Mix>", in, 1.0);
    for (std::size_t i = 0; i < out.frames(); i += 31)
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f);
}

TEST(GrainCloud, QuantizeScalesAndFeedbackLaw)
{
    struct Q {
        int mode;
        float t, expect;
    } scales[] = {{1, -0.6f, -1}, {2, 1.0f, 0}, {3, 0.6f, 0}, {3, 5.0f, 5}, {4, 3.0f, 3}, {5, 3.0f, 0},
                  {5, 4.0f, 7},   {6, 4.5f, 12}, {6, -12.0f, -12}, {0, 3.3f, 3.3f}};
    for (const Q& q : scales)
        EXPECT_FLOAT_EQ(GrainCloud::quantize(q.mode, q.t), q.expect) << q.mode << " " << q.t;

    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("GrainCloud", "<Feedback>1</Feedback>"));
    auto* m = dynamic_cast<GrainCloud*>(r.module());
    ASSERT_NE(m, nullptr);
    struct L {
        float length, coefficient, samples;
    } laws[] = {
        {0.5f, -0.99f, 8820.0f},        // two periods of the 10 Hz clock
        {0.25f, -0.99f, 2205.0f},       // half a period
        {1.0f, -1.98f / 8.0f, 35280.0f}, // eight periods
        {0.0f, -0.99f, 0.0f},
    };
    for (const L& l : laws) {
        m->setParameter(GrainCloud::kLength, l.length);
        EXPECT_NEAR(m->feedbackCoefficient(), l.coefficient, 1e-5f);
        EXPECT_NEAR(m->grainLength(), l.samples, l.samples * 1e-4f + 1e-3f);
    }
    char text[kParameterTextSize];
    m->getParameterInfo(GrainCloud::kPitchQuantize)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Octaves");
    EXPECT_EQ(m->getPublishedCount(), 19);
}

// Short grains at the fastest clock with every random choice on stay finite.
TEST(GrainCloud, RandomCloudStaysBounded)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("GrainCloud",
                               "<Rate>1</Rate><Length>0</Length><Direction>Random</Direction><RandomPan>1</RandomPan>"
                               "<RandomPitch>1</RandomPitch><RandomDelay>1</RandomDelay><AltDelay>1</AltDelay>"
                               "<Feedback>1</Feedback><FeedbackDelay>0.1</FeedbackDelay>",
                               sine(44100, 500.0f), 2.0);
    EXPECT_EQ(out.nonFinite, 0);
    EXPECT_LT(std::fabs(out.left[peakIndex(out.left, 0, out.frames())]), 10.0f);
}

} // namespace

// The two Sync switches: with Sync on the grain clock ticks once per note value and the
// delay is a note value, both at the song's tempo; the rows show the note names.
TEST(GrainCloud, SyncSwitchesFollowTheTempo)
{
    // Grain starts: the wet output of a steady tone rises from silence at every tick.
    auto tickSpacing = [](double tempo, const std::string& settings) {
        EffectRender r(44100.0, 512, tempo);
        const Rendered out = r.run("GrainCloud", settings, sine(5 * 44100, 1000.0), 5.0);
        std::vector<std::size_t> starts;
        std::size_t quiet = 0;
        for (std::size_t i = 44100; i < out.frames(); ++i) {
            const float a = std::fabs(out.left[i]);
            if (a < 1e-3f)
                ++quiet;
            else {
                if (quiet > 200 && a > 1e-3f)
                    starts.push_back(i);
                quiet = 0;
            }
        }
        return starts.size() < 3 ? 0.0
                                 : static_cast<double>(starts.back() - starts.front()) / (starts.size() - 1) / 44100.0;
    };
    const std::string grains = "<Length>0.2</Length><Attack>0</Attack><Mix>1</Mix><Rate>0.3157895</Rate>";
    // Item 6 of the twenty-value list, "8": an eighth note, 0.333 s at 90 bpm, 0.25 s at 120.
    EXPECT_NEAR(tickSpacing(90.0, grains + "<RateSync>1</RateSync>"), 60.0 / 90.0 / 2.0, 0.004);
    EXPECT_NEAR(tickSpacing(120.0, grains + "<RateSync>1</RateSync>"), 0.25, 0.004);
    // Off: the free rate, e^(4.60517 x 6/19) Hz.
    EXPECT_NEAR(tickSpacing(90.0, grains), 1.0 / std::exp(4.60517 * 6.0 / 19.0), 0.004);

    // The first echo of an impulse comes one delay later.
    auto firstEcho = [](double tempo, const std::string& settings) {
        EffectRender r(44100.0, 512, tempo);
        const std::size_t at = 4410;
        const Rendered out = r.run("GrainCloud", settings, impulse(3 * 44100, at, 1.0f, 1.0f), 3.0);
        return static_cast<double>(onset(out.left, at + 1, out.frames(), 1e-3f) - at) / 44100.0;
    };
    const std::string fast = "<Rate>1</Rate><Length>0.5</Length><Mix>1</Mix><Delay>0.375</Delay>";
    // Item 6 of the seventeen-value list, "4": a quarter note, 0.667 s at 90 bpm.
    EXPECT_NEAR(firstEcho(90.0, fast + "<DelaySync>1</DelaySync>"), 60.0 / 90.0, 0.03);
    EXPECT_NEAR(firstEcho(120.0, fast + "<DelaySync>1</DelaySync>"), 0.5, 0.03);
    EXPECT_NEAR(firstEcho(90.0, fast), 4.0 * 0.375 * 0.375, 0.03); // off: 4 x^2 s

    // The rows show and read note names while synced; their values stay as stored.
    EffectRender r(44100.0, 512, 120.0);
    ASSERT_TRUE(r.load("GrainCloud", "<RateSync>1</RateSync><DelaySync>1</DelaySync><Rate>8</Rate>"
                                     "<Delay>4</Delay><FeedbackDelay>4</FeedbackDelay>"));
    char text[kParameterTextSize];
    zqDSP* m = r.module();
    for (int row : {GrainCloud::kRate, GrainCloud::kDelay, GrainCloud::kFeedbackDelay}) {
        m->getParameterInfo(row)->type->toString(text, m->getParameter(row));
        EXPECT_STREQ(text, row == GrainCloud::kRate ? "8" : "4") << row;
    }
    EXPECT_NEAR(m->getParameter(GrainCloud::kDelay), 0.375f, 1e-6f);
    m->setParameter(GrainCloud::kDelaySync, 0.0f);
    m->getParameterInfo(GrainCloud::kDelay)->type->toString(text, 0.375f);
    EXPECT_STREQ(text, "562");
}
