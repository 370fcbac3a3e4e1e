// The flanger: its table, the wet polarity law, the sweep measured from rendered
// audio (free and bar-synced), the trigger that frees the sweep from the bar, the
// quiet-mode feedback limit, and its per-instance Rate row.
#include "engine/modules/modulation/Flanger.h"

#include "engine/core/N4ParameterTypes.h"
#include "engine/modules/EffectRenderHarness.h"
#include "effect_rig.h"
#include "modulation_checks.h"
#include "sweep_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using namespace effecttest;
using namespace sweeptest;
using namespace modcheck;

namespace {

constexpr double kRate = 44100.0;

TEST(FlangerTable, RowsTextsAndMappings)
{
    const std::vector<Row> rows = {
        {"Trigger", "Trigger", 0.0f, "Off"}, {"Sync", "Sync", 0.0f, "Off"},     {"Rate", "Rate", 0.5f, "1.00"},
        {"Depth", "Depth", 0.5f, "3.00"},     {"PreDelay", "Delay", 0.25f, "0.75"}, {"Feedback", "Feedback", 0.5f, "0"},
        {"Invert", "Invert", 0.0f, "Off"},    {"LowCut", "Low Cut", 0.0f, "20.0"},  {"LfoWave", "LFO Wave", 0.0f, "0"},
        {"LfoPhase", "Offset", 0.5f, "0"},    {"Mix", "Mix", 0.5f, "50"},
    };
    effectrig::EffectRig<Flanger> rig;
    Flanger& f = *rig.effect;
    ASSERT_EQ(f.getParameterCount(false), 11);
    ASSERT_EQ(f.getParameterCount(true), 11);
    expectRows(f, rows);
    EXPECT_EQ(f.getParameterInfo(Flanger::kTrigger)->kind, static_cast<std::int32_t>('butn'));
    EXPECT_STREQ(f.getParameterInfo(Flanger::kLfoWave)->description, "Adjust from triangle to sine wave modulation");
    EXPECT_EQ(f.ringLength(), 2 * 1764);
    EXPECT_NEAR(f.increment(), 2.0 / kRate, 1e-12);

    // Mix law with feedback 0: dry 1 - m^2, wet 2m - m^2 (negated by Invert).
    struct Mix { float mix, invert, dry, wet; } mixes[] = {
        {0.5f, 0, 0.75f, 0.75f}, {1.0f, 0, 0.0f, 1.0f}, {0.5f, 1, 0.75f, -0.75f}, {0.0f, 1, 1.0f, 0.0f}};
    for (const Mix& m : mixes) {
        f.setParameter(Flanger::kInvert, m.invert);
        f.setParameter(Flanger::kMix, m.mix);
        EXPECT_FLOAT_EQ(f.dryTarget(), m.dry);
        EXPECT_FLOAT_EQ(f.wetTarget(), m.wet);
    }
    // Strong feedback lowers the wet level by 0.000122 F^6.
    f.setParameter(Flanger::kInvert, 0.0f);
    f.setParameter(Flanger::kMix, 1.0f);
    f.setParameter(Flanger::kFeedback, 1.0f);
    EXPECT_FLOAT_EQ(f.feedbackTarget(), 4.05f);
    EXPECT_NEAR(f.wetTarget(), 1.0f - 0.000122f * std::pow(4.05f, 6.0f), 1e-5f);

    // Low cut: 5 Hz below x = 0.01, else 20 exp(3.912 x).
    struct Cut { float x, hz; } cuts[] = {{0.0f, 5.0f}, {0.009f, 5.0f}, {0.01f, 20.0f * std::exp(0.03912023f)}, {1.0f, 1000.0f}};
    for (const Cut& c : cuts) {
        f.setParameter(Flanger::kLowCut, c.x);
        const double w = c.hz / kRate;
        EXPECT_NEAR(f.lowCutCoefficient(), ((w * w - w) * 17.7 + 6.2831855) * w, 2e-5) << c.x;
    }
}

// Mix 0.5, feedback 0: the render with Invert off plus the one with Invert on is 1.5
// times the input (the wet parts cancel, 0.75 dry each).
TEST(FlangerRender, InvertedAndPlainWetCancel)
{
    const Stereo in = noise(44100, 3);
    EffectRender r(kRate, 512, 120.0);
    const Rendered plain = r.run("Flanger", "<Mix>0.5</Mix><Feedback>0.5</Feedback><Invert>0</Invert>", in, 1.0);
    const Rendered inverted = r.run("Flanger", "<Mix>0.5</Mix><Feedback>0.5</Feedback><Invert>1</Invert>", in, 1.0);
    ASSERT_EQ(plain.frames(), in.frames());
    ASSERT_EQ(inverted.frames(), in.frames());
    float worst = 0.0f;
    float wetSeen = 0.0f;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        worst = std::max(worst, std::fabs(plain.left[i] + inverted.left[i] - 1.5f * in.left[i]));
        worst = std::max(worst, std::fabs(plain.right[i] + inverted.right[i] - 1.5f * in.right[i]));
        wetSeen = std::max(wetSeen, std::fabs(plain.left[i] - 0.75f * in.left[i]));
    }
    EXPECT_LT(worst, 1e-5f);
    EXPECT_GT(wetSeen, 0.1f); // the wet part is there to cancel
    EXPECT_EQ(plain.nonFinite + inverted.nonFinite, 0);
}

// The sweep measured from echoes of an impulse train (Depth 12 ms, Delay 0, Mix 1, no
// feedback): the delay is depth x |phase| and rises and falls once per LFO cycle; the
// bar-synced LFO has phase 0 (the sweep minimum) at each beat of note value "4".
TEST(FlangerRender, SweepRateAndBarPhase)
{
    struct Case { const char* params; double hz; bool barLocked; } cases[] = {
        {"<Rate>0.5</Rate>", 1.0, false},
        {"<Rate>0.75</Rate>", 1.0 + 0.25 * (1.98 + 64.08 * 0.0625), false},
        {"<Sync>1</Sync><Rate>4</Rate>", 2.0, true},   // one cycle per beat at 120 bpm
        {"<Sync>1</Sync><Rate>2</Rate>", 1.0, true},   // half a cycle per beat
        {"<Sync>1</Sync><Rate>8</Rate>", 4.0, true},
    };
    const std::size_t spacing = 700;
    const double depth = 12.0 * 0.001 * kRate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        Stereo in(static_cast<std::size_t>(4.0 * kRate));
        in.left = impulseTrain(in.frames(), spacing, 100);
        in.right = in.left;
        EffectRender r(kRate, 512, 120.0);
        const std::string p = std::string("<Depth>1</Depth><PreDelay>0</PreDelay><Feedback>0.5</Feedback><Mix>1</Mix>") + c.params;
        const Rendered out = r.run("Flanger", p, in, 4.0);
        ASSERT_EQ(out.frames(), in.frames());
        const std::vector<Echo> echoes = echoDelays(out.left, spacing, kRate, 100);
        const double period = crossingPeriod(echoes);
        EXPECT_NEAR(period, 1.0 / c.hz, 0.02 / c.hz);
        if (!c.barLocked)
            continue;
        // The delay follows depth x |phase| with phase 0 at each beat start; an echo
        // leaves the line D samples after its impulse, with the delay of that moment.
        int off = 0;
        for (const Echo& e : echoes) {
            double expected = 0.0;
            for (int k = 0; k < 20; ++k) {
                const double beats = (e.time + expected / kRate) * 2.0;
                const double phase = std::fmod(beats * c.hz + 1.0, 2.0) - 1.0;
                expected = depth * std::fabs(phase);
            }
            if (std::fabs(e.delay - expected) > 3.0)
                ++off;
        }
        EXPECT_LE(off, static_cast<int>(echoes.size() / 20)) << "echoes off the bar-locked sweep";
    }
}

struct SyncedRig {
    SyncedRig()
    {
        info.setSampleRate(44100.0f);
        info.setMaxBlockSize(441);
        info.setTempo(120.0);
        flanger.reset(new Flanger(nullptr, &info));
        flanger->prepare(&info);
        flanger->setParameter(Flanger::kSync, 1.0f);
        flanger->setParameter(Flanger::kRate, 0.6f); // "4": one cycle per beat
    }
    void run(int blocks)
    {
        std::vector<float> l(441, 0.1f), r(441, 0.1f);
        float* ch[2] = {l.data(), r.data()};
        for (int b = 0; b < blocks; ++b) {
            std::uint32_t flags = 0;
            flanger->process(ch, ch, 441, &flags, 0);
            info.position += 441 * info.getBeatsPerSample();
        }
    }
    zqStreamInfo info;
    std::unique_ptr<Flanger> flanger;
};

// A jump of the song position is followed gradually while synced; after a trigger the
// sweep runs freely (no lock) until the next prepare.
TEST(FlangerSync, TriggerFreesTheSweepUntilPrepare)
{
    const double perBlock = 441.0 * 2.0 / 22050.0; // phase units per block at "4", 120 bpm
    auto wrapped = [](double p) { return p - 2.0 * std::floor((p + 1.0) / 2.0); };

    SyncedRig locked;
    locked.run(10);
    locked.info.position += 0.25; // jump a quarter beat: the bar phase moves by 0.5
    double before = locked.flanger->phase();
    locked.run(1);
    const double stepLocked = wrapped(locked.flanger->phase() - before);
    EXPECT_GT(stepLocked, perBlock + 0.005); // pulled towards the new bar phase
    EXPECT_LT(stepLocked, perBlock + 0.5);   // but not in one jump

    SyncedRig trig;
    trig.run(10);
    trig.flanger->setParameter(Flanger::kTrigger, 1.0f);
    trig.run(1);
    EXPECT_TRUE(trig.flanger->triggered());
    EXPECT_NEAR(trig.flanger->phase(), perBlock, 1e-4); // restarted at the minimum
    EXPECT_FLOAT_EQ(trig.flanger->dryTarget(), 0.75f);  // Mix held at 0.5
    trig.flanger->setParameter(Flanger::kTrigger, 0.0f);
    trig.info.position += 0.25;
    before = trig.flanger->phase();
    trig.run(1);
    EXPECT_NEAR(wrapped(trig.flanger->phase() - before), perBlock, 1e-4); // free: no pull
    // Released, the mix falls back over two beats along the square of the ramp.
    trig.run(120);
    EXPECT_FLOAT_EQ(trig.flanger->dryTarget(), 0.75f); // Mix is 0.5 anyway
    trig.flanger->prepare(&trig.info);
    EXPECT_FALSE(trig.flanger->triggered());
}

TEST(FlangerData, QuietModeLimitsFeedback)
{
    effectrig::EffectRig<Flanger> rig;
    Flanger& f = *rig.effect;
    struct Case { float x, before, after; } cases[] = {{1.0f, 4.05f, 3.0f}, {0.0f, -4.05f, -3.0f}, {0.75f, 2.025f, 2.025f}};
    for (const Case& c : cases) {
        f.setParameter(Flanger::kFeedback, c.x);
        EXPECT_NEAR(f.feedbackTarget(), c.before, 1e-5f);
        EXPECT_TRUE(f.setData(Flanger::kQuietCode, nullptr, 0));
        EXPECT_NEAR(f.feedbackTarget(), c.after, 1e-5f);
    }
    EXPECT_FALSE(f.setData('lfo ', nullptr, 0));
}

// Sync changes what one instance's Rate row shows, not the rows of another instance nor
// the shared table.
TEST(FlangerTable, RateRowIsPerInstance)
{
    effectrig::EffectRig<Flanger> a, b;
    a.effect->setParameter(Flanger::kSync, 1.0f);
    EXPECT_EQ(rowType(a.effect->getParameterInfo(Flanger::kRate)), static_cast<const zqParameterType*>(&kSyncDivisions));
    EXPECT_EQ(rowType(b.effect->getParameterInfo(Flanger::kRate)), static_cast<const zqParameterType*>(&kLfoRate001To10Hz));
    EXPECT_EQ(rowType(Flanger::parameterTable()[Flanger::kRate]), static_cast<const zqParameterType*>(&kLfoRate001To10Hz));
    a.effect->setParameter(Flanger::kSync, 0.0f);
    EXPECT_EQ(rowType(a.effect->getParameterInfo(Flanger::kRate)), static_cast<const zqParameterType*>(&kLfoRate001To10Hz));
}

TEST(FlangerRender, HostileValuesStayFinite)
{
    const Stereo in = noise(22050, 9);
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("Flanger", "<Feedback>1</Feedback><Depth>1</Depth><PreDelay>1</PreDelay><LfoWave>1</LfoWave>", in, 0.5);
    EXPECT_EQ(out.nonFinite, 0);
    Flanger* f = static_cast<Flanger*>(r.module());
    ASSERT_NE(f, nullptr);
    for (float v : {NAN, -5.0f, 7.0f, INFINITY})
        for (int i = 0; i < Flanger::kParamCount; ++i)
            f->setParameter(i, v);
    const Rendered after = r.render(in, 0.5);
    EXPECT_EQ(after.nonFinite, 0);
}

} // namespace
