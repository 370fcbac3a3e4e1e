// The slicer: its table and step lengths, replayed steps on the beat grid at several
// tempos, the mix, and read positions kept inside the ring when the tempo falls.
#include "engine/modules/modulation/Slicer.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;
using effecttest::EffectRender;
using effecttest::Rendered;
using effecttest::Stereo;
using effecttest::sine;

namespace {

// The input at a fractional time, linearly interpolated.
float at(const std::vector<float>& v, double t)
{
    const auto i = static_cast<std::size_t>(std::floor(t));
    const float f = static_cast<float>(t - std::floor(t));
    return v[i] + (v[i + 1] - v[i]) * f;
}

TEST(Slicer, TableAndStepLengths)
{
    zqStreamInfo info;
    Slicer s(nullptr, &info);
    s.prepare(&info);
    EXPECT_EQ(s.getParameterCount(false), 3);
    EXPECT_EQ(s.getParameterCount(true), 3);
    EXPECT_STREQ(s.getParameterInfo(0)->key, "Pattern");
    EXPECT_STREQ(s.getParameterInfo(1)->key, "StepLength");
    EXPECT_STREQ(s.getParameterInfo(1)->displayName, "IntervalLength");
    EXPECT_STREQ(s.getParameterInfo(2)->key, "Mix");
    EXPECT_FLOAT_EQ(s.getParameterInfo(1)->defaultValue, 0.25f);
    EXPECT_FLOAT_EQ(s.getParameterInfo(2)->defaultValue, 1.0f);
    EXPECT_EQ(s.ringLength(), 8 * 22050);
    const char* names[20] = {"AABB",   "ABCC",   "AACD",   "ABC.",   "A.C.",     "A.CC",     "A...C...",
                             "ABcccc", "AAccdd", "AB..dd", "AA..dd", "ABC<",     "AB.<",     "AA.<",
                             "A.B.C<", "AB<<",   "<<<<",   "AABB Fd1", "AABB Fd2", "AABB Fd3"};
    char text[kParameterTextSize];
    for (int i = 0; i < 20; ++i) {
        s.getParameterInfo(0)->type->toString(text, static_cast<float>(i) / 19.0f);
        EXPECT_STREQ(text, names[i]);
        s.setParameter(Slicer::kPattern, static_cast<float>(i) / 19.0f);
        EXPECT_EQ(s.pattern(), i);
    }
    struct Length {
        const char* text;
        bool triplet;
        int steps;
        float beats;
    };
    const Length lengths[11] = {{"1/64", false, 8, 0.25f}, {"1/32T", true, 6, 0.25f}, {"1/32", false, 8, 0.5f},
                                {"1/16T", true, 6, 0.5f},  {"1/16", false, 8, 1.0f},  {"1/8T", true, 6, 1.0f},
                                {"1/8", false, 8, 2.0f},   {"1/4T", true, 6, 2.0f},   {"1/4", false, 8, 4.0f},
                                {"1/2T", true, 6, 4.0f},   {"1/2", false, 8, 8.0f}};
    for (int b = 0; b < 11; ++b) {
        const float x = static_cast<float>(b) / 10.0f;
        s.getParameterInfo(1)->type->toString(text, x);
        EXPECT_STREQ(text, lengths[b].text);
        s.setParameter(Slicer::kStepLength, x);
        EXPECT_EQ(s.triplet(), lengths[b].triplet);
        EXPECT_EQ(s.stepsPerCycle(), lengths[b].steps);
        EXPECT_FLOAT_EQ(s.cycleBeats(), lengths[b].beats);
    }
}

// "AABB" at "1/16": steps 2, 3 replay steps 0, 1 (two steps late) and 6, 7 replay 4, 5;
// the other steps play live.
TEST(Slicer, AabbReplaysOnTheGridAtSeveralTempos)
{
    for (double tempo : {120.0, 100.0, 140.0}) {
        EffectRender r(44100.0, 512, tempo);
        const Stereo in = sine(44100 * 3, 30.0);
        const Rendered out = r.run("Slicer", "<Pattern>AABB</Pattern><StepLength>1/16</StepLength>", in, 3.0);
        const double I = 44100.0 * 60.0 / tempo / 8.0; // step length in samples
        const double late = 2.0 * I;
        for (int step = 8; (step + 1) * I < 44100.0 * 3; ++step) {
            const int m = step % 8;
            const bool replay = m == 2 || m == 3 || m == 6 || m == 7;
            const auto from = static_cast<std::size_t>(step * I + 300.0);
            const auto to = static_cast<std::size_t>((step + 1) * I - 50.0);
            for (std::size_t t = from; t < to; t += 7) {
                const float expect = replay ? at(in.left, static_cast<double>(t) - late) : in.left[t];
                ASSERT_NEAR(out.left[t], expect, 0.01f) << tempo << " step " << step << " at " << t;
            }
        }
    }
}

// The first step after prepare plays (live, as step 0 of "AABB" does) once its short
// fade-in is over, rather than staying silent for the whole step.
TEST(Slicer, TheFirstStepAfterPrepareSounds)
{
    EffectRender r(44100.0, 512, 120.0);
    const Stereo in = sine(44100, 30.0);
    const Rendered out = r.run("Slicer", "<Pattern>AABB</Pattern><StepLength>1/16</StepLength>", in, 1.0);
    const double I = 44100.0 * 60.0 / 120.0 / 8.0; // 62.5 ms
    for (std::size_t t = 300; t < static_cast<std::size_t>(I - 50.0); t += 7)
        ASSERT_NEAR(out.left[t], in.left[t], 0.01f) << t;
}

TEST(Slicer, MixZeroPassesTheInput)
{
    EffectRender r(44100.0, 512, 120.0);
    const Stereo in = sine(22050, 440.0);
    const Rendered out = r.run("Slicer", "<Pattern>&lt;&lt;&lt;&lt;</Pattern><Mix>0</Mix>", in, 0.5);
    for (std::size_t i = 0; i < in.frames(); ++i)
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f);
}

// The ring is sized for the tempo at prepare; a long reversed run and a falling tempo
// would read past it. Every read stays inside, and a zero tempo asks for no endless ring.
TEST(Slicer, ReadsStayInsideTheRingWhenTheTempoFalls)
{
    zqStreamInfo info;
    info.setTempo(0.0);
    info.samplesPerBeat = 0.0;
    info.beatsPerSample = 0.0;
    {
        Slicer s(nullptr, &info);
        s.prepare(&info);
        EXPECT_LE(s.ringLength(), 8 * 44100 * 3);
        EXPECT_GT(s.ringLength(), 0);
    }
    zqStreamInfo fast;
    fast.setTempo(240.0);
    Slicer s(nullptr, &fast);
    s.prepare(&fast);
    s.setParameter(Slicer::kPattern, 16.0f / 19.0f); // "<<<<"
    s.setParameter(Slicer::kStepLength, 1.0f);       // "1/2"
    fast.setTempo(30.0);
    s.transport(0, 0.0);
    std::vector<float> l(512), r(512);
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    for (int k = 0; k < 400; ++k) {
        for (int i = 0; i < 512; ++i)
            l[i] = r[i] = std::sin(0.01f * static_cast<float>(i + 512 * k));
        s.process(ch, ch, 512, &flags, 0);
        fast.position += 512.0 * fast.beatsPerSample;
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 2.5f);
    }
}

} // namespace
