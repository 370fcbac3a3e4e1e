// VintageTremolo and the synced LFO rate it shares with the modulation effects: note
// values, increments, bar phases, and the tremolo's gains measured from processed audio.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "effect_rig.h"
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/SyncedLfoRate.h"
#include "engine/modules/modulation/VintageTremolo.h"
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using effectrig::EffectRig;

TEST(SyncedLfoRate, NoteValuesAndIncrements)
{
    struct Case { float x; int index; double cyclesPerBeat; };
    const Case cases[] = {{0.0f, 0, 0.125}, {1.0f, 15, 4.0}, {0.6f, 9, 1.0}, {0.5f, 8, 0.75},
                          {0.3f, 5, 0.375}, {0.95f, 14, 3.0}};
    SyncedLfoRate two(2.0f);
    for (const Case& c : cases) {
        two.update(c.x, true, 2.0 / 48000.0, 1.0, 48000.0);
        EXPECT_EQ(two.noteIndex, c.index) << c.x;
        EXPECT_NEAR(two.cyclesPerBeat, c.cyclesPerBeat, 1e-9) << c.x;
        EXPECT_NEAR(two.increment, 2.0 * c.cyclesPerBeat * 2.0 / 48000.0, 1e-12) << c.x;
    }
    // "4" at 120 bpm and 48 kHz with P = 2: one cycle per half second.
    two.update(0.6f, true, 2.0 / 48000.0, 1.0, 48000.0);
    EXPECT_NEAR(two.increment * 24000.0, 2.0, 1e-9);
    // Free: P x f / sample rate.
    SyncedLfoRate one(1.0f);
    EXPECT_NEAR(one.update(0.6f, false, 2.0 / 48000.0, 3.0, 48000.0), 3.0 / 48000.0, 1e-12);
    // Bar phases: fmod(b x P x cycles per beat + offset, P), less 1 for P = 2.
    struct Bar { float units; float x; double beats; double offset; double phase; };
    const Bar bars[] = {{2.0f, 0.6f, 0.0, 1.0, 0.0},  {2.0f, 0.6f, 0.25, 1.0, 0.5}, {2.0f, 0.6f, 1.0, 1.0, 0.0},
                        {1.0f, 0.6f, 0.25, 0.0, 0.25}, {1.0f, 0.0f, 4.0, 0.75, 0.25}, {1.0f, 1.0f, 0.125, 0.5, 0.0}};
    for (const Bar& b : bars) {
        SyncedLfoRate r(b.units);
        r.update(b.x, true, 0.0, 1.0, 48000.0);
        EXPECT_NEAR(r.barPhase(b.beats, b.offset), b.phase, 1e-9) << b.units << " " << b.beats;
    }
    // The lock unwraps the target toward the current phase and pulls by 4 (t - c) / sr.
    two.update(0.6f, true, 2.0 / 48000.0, 1.0, 48000.0);
    struct Lock { double c, t, unwrapped; };
    const Lock locks[] = {{0.9, -0.9, 1.1}, {-0.9, 0.9, -1.1}, {0.2, 0.3, 0.3}};
    for (const Lock& l : locks)
        EXPECT_NEAR(two.lockedIncrement(l.c, l.t, 48000.0), two.increment + 4.0 * (l.unwrapped - l.c) / 48000.0, 1e-12);
    // A free phase advances and wraps into its range.
    EXPECT_NEAR(two.advanced(0.9, 24000, -1.0), 0.9, 1e-9);
    EXPECT_NEAR(one.advanced(0.5, 8000, 0.0), std::fmod(0.5 + 8000.0 * one.increment, 1.0), 1e-9);
}

TEST(VintageTremolo, RowsAndMappings)
{
    EffectRig<VintageTremolo> rig(48000.0f, 256);
    VintageTremolo* t = rig.effect.get();
    struct Row { const char* key; const char* name; float def; const char* text; };
    const Row rows[] = {{"Depth", "Depth", 0.75f, "75"}, {"Sync", "Sync", 0.0f, "Off"},
                        {"Rate", "Rate", 0.78f, nullptr}, {"Shape", "Shape", 1.0f, "Square"},
                        {"SyncPhase", "Sync Phase", 0.5f, "0"}, {"Mode", "Mode", 0.0f, "Trem"}};
    ASSERT_EQ(t->getParameterCount(true), 6);
    for (int i = 0; i < 6; ++i) {
        const zqParameterInfo* info = t->getParameterInfo(i);
        EXPECT_STREQ(info->key, rows[i].key);
        EXPECT_STREQ(info->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(info->defaultValue, rows[i].def);
        if (rows[i].text) {
            char text[64] = {};
            info->type->toString(text, rows[i].def);
            EXPECT_STREQ(text, rows[i].text) << rows[i].key;
        }
    }
    // The Rate row shows note values while Sync is on.
    EXPECT_NE(rowType(t->getParameterInfo(VintageTremolo::kRate)), &kSyncDivisions);
    t->setParameter(VintageTremolo::kSync, 1.0f);
    EXPECT_EQ(rowType(t->getParameterInfo(VintageTremolo::kRate)), &kSyncDivisions);
    t->setParameter(VintageTremolo::kSync, 0.0f);
    // Free rate 0.25 x e^(3.9512436 x); the edges per mode.
    const float sr = 48000.0f;
    t->setParameter(VintageTremolo::kRate, 0.0f);
    EXPECT_NEAR(t->increment(), 0.25 / sr, 1e-10);
    t->setParameter(VintageTremolo::kRate, 1.0f);
    EXPECT_NEAR(t->increment(), 13.0 / sr, 1e-8);
    EXPECT_NEAR(t->threshold(), 0.58f, 1e-7f);
    EXPECT_NEAR(t->riseCoefficient(), 1.0f - std::exp(-60.3f / sr), 1e-7f);
    EXPECT_NEAR(t->fallCoefficient(), 1.0f - std::exp(-16.4f / sr), 1e-7f);
    t->setParameter(VintageTremolo::kMode, 1.0f); // Pan: the edges follow the rate at once
    EXPECT_FLOAT_EQ(t->panOffset(), 0.5f);
    EXPECT_NEAR(t->threshold(), 0.72f, 1e-6f);
    EXPECT_NEAR(t->riseCoefficient(), 1.0f - std::exp(-std::exp(5.2f) / sr), 1e-6f);
    EXPECT_NEAR(t->fallCoefficient(), 1.0f - std::exp(-std::exp(4.8f) / sr), 1e-6f);
    // Sync: "4" at the rig's 120 bpm.
    t->setParameter(VintageTremolo::kRate, 0.6f);
    t->setParameter(VintageTremolo::kSync, 1.0f);
    EXPECT_NEAR(t->increment(), rig.info.getBeatsPerSample(), 1e-12);
    struct Phase { float x; float phase; };
    const Phase phases[] = {{0.5f, 1.0f}, {0.75f, 0.75f}, {0.25f, 0.25f}, {1.0f, 0.5f}, {0.0f, 0.5f}};
    for (const Phase& p : phases) {
        t->setParameter(VintageTremolo::kSyncPhase, p.x);
        EXPECT_FLOAT_EQ(t->syncPhase(), p.phase) << p.x;
    }
}

TEST(VintageTremolo, PrepareStartsAtUnityAndPhaseOne)
{
    EffectRig<VintageTremolo> rig(48000.0f, 256);
    VintageTremolo* t = rig.effect.get();
    EXPECT_EQ(t->phase(), 1.0);
    EXPECT_EQ(t->leftGain(), 1.0f);
    EXPECT_EQ(t->rightGain(), 1.0f);
    EXPECT_FLOAT_EQ(t->sineDepth(), 1.3f * 0.75f);
    const std::vector<float> one(1, 1.0f);
    rig.run(one, one);
    EXPECT_GT(t->phase(), 0.0);
    EXPECT_LT(t->phase(), 1e-3);
}

TEST(VintageTremolo, DepthZeroPassesTheSignal)
{
    for (float shape : {0.0f, 1.0f}) {
        EffectRig<VintageTremolo> rig(48000.0f, 256);
        rig.effect->setParameter(VintageTremolo::kShape, shape);
        rig.effect->setParameter(VintageTremolo::kDepth, 0.0f);
        const auto in = effectrig::sine(220.0f, 0.5f, 48000, 48000.0f);
        const auto out = rig.run(in, in);
        // The sine shape glides its depth down from the prepared value first.
        for (std::size_t i = 24000; i < in.size(); ++i)
            ASSERT_NEAR(out.first[i], in[i], 1e-4f) << shape << " " << i;
    }
}

namespace {

// Gain curves of both channels for a constant input of 1.
std::pair<std::vector<float>, std::vector<float>> gains(float shape, float mode, float rate, int frames)
{
    EffectRig<VintageTremolo> rig(48000.0f, 256);
    rig.effect->setParameter(VintageTremolo::kShape, shape);
    rig.effect->setParameter(VintageTremolo::kMode, mode);
    rig.effect->setParameter(VintageTremolo::kDepth, 1.0f);
    rig.effect->setParameter(VintageTremolo::kRate, rate);
    const std::vector<float> ones(static_cast<std::size_t>(frames), 1.0f);
    return rig.run(ones, ones);
}

int dips(const std::vector<float>& g, std::size_t from)
{
    int n = 0;
    bool low = false;
    for (std::size_t i = from; i < g.size(); ++i) {
        if (!low && g[i] < 0.3f) {
            low = true;
            ++n;
        } else if (low && g[i] > 0.7f) {
            low = false;
        }
    }
    return n;
}

} // namespace

TEST(VintageTremolo, RateAndModeFromProcessedAudio)
{
    // x = 0.5: 0.25 e^1.9756 = 1.8026 Hz; x = 0.78 (default): 5.43 Hz.
    struct Case { float shape; float mode; float rate; double hz; };
    const Case cases[] = {{1.0f, 0.0f, 0.5f, 1.8026}, {1.0f, 0.0f, 0.78f, 5.4318}, {0.0f, 0.0f, 0.5f, 1.8026},
                          {1.0f, 1.0f, 0.5f, 1.8026}};
    for (const Case& c : cases) {
        const auto g = gains(c.shape, c.mode, c.rate, 48000 * 5);
        const int counted = dips(g.first, 4800);
        EXPECT_NEAR(counted, c.hz * 4.9, 1.5) << c.shape << " " << c.mode << " " << c.rate;
        // Trem: both channels together; Pan: half a cycle apart.
        double together = 0.0, apart = 0.0;
        for (std::size_t i = 48000; i < g.first.size(); ++i) {
            together += std::fabs(g.first[i] - g.second[i]);
            apart += std::fabs(g.first[i] + g.second[i] - 1.0f);
        }
        if (c.mode < 0.5f)
            EXPECT_LT(together / (g.first.size() - 48000), 1e-4) << c.shape;
        else
            EXPECT_GT(together / (g.first.size() - 48000), 0.3) << c.shape;
    }
}

TEST(VintageTremolo, SyncedPhaseFollowsTheBar)
{
    struct Case { float syncPhase; double position; double expected; };
    const Case cases[] = {{0.5f, 0.0, 0.0}, {0.75f, 0.0, 0.75}, {0.25f, 0.0, 0.25}, {0.5f, 4.5, 0.5}};
    for (const Case& c : cases) {
        EffectRig<VintageTremolo> rig(48000.0f, 256);
        VintageTremolo* t = rig.effect.get();
        t->setParameter(VintageTremolo::kRate, 0.6f); // one cycle per beat
        t->setParameter(VintageTremolo::kSync, 1.0f);
        t->setParameter(VintageTremolo::kSyncPhase, c.syncPhase);
        rig.info.setPosition(c.position);
        rig.info.setBarOffset(4.0 * std::floor(c.position / 4.0));
        const std::vector<float> one(1, 1.0f);
        rig.run(one, one);
        EXPECT_NEAR(std::fmod(t->phase() - t->increment() + 1.0, 1.0), c.expected, 1e-6) << c.syncPhase;
    }
    // A tempo change reaches the increment at the next transport notice.
    EffectRig<VintageTremolo> rig(48000.0f, 256);
    VintageTremolo* t = rig.effect.get();
    t->setParameter(VintageTremolo::kRate, 0.6f);
    t->setParameter(VintageTremolo::kSync, 1.0f);
    const double before = t->increment();
    rig.info.setTempo(60.0);
    t->transport(0x20, 0.0);
    EXPECT_NEAR(t->increment(), before / 2.0, 1e-12);
}

TEST(VintageTremolo, SilentInputRunsTheTailThenSkips)
{
    EffectRig<VintageTremolo> rig(48000.0f, 480);
    VintageTremolo* t = rig.effect.get();
    t->setParameter(VintageTremolo::kRate, 0.5f);
    const std::vector<float> silence(48000, 0.0f);
    rig.run(silence, silence, true); // past the 0.2 s tail
    const double before = t->phase();
    std::vector<float> l(480, 0.0f), r(480, 0.0f);
    float* outs[2] = {l.data(), r.data()};
    float* ins[2] = {l.data(), r.data()};
    std::uint32_t flags = zelPlugin::kProcessInputSilent;
    t->process(ins, outs, 480, &flags, 0);
    EXPECT_NE(flags & zelPlugin::kProcessOutputSilent, 0u);
    EXPECT_NEAR(t->phase(), std::fmod(before + 480.0 * t->increment(), 1.0), 1e-9);
    EXPECT_EQ(t->leftGain(), 1.0f);
    EXPECT_EQ(t->rightGain(), 1.0f);
}
