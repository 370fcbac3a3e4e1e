// The two surround panners: their gain matrices measured from rendered audio for the
// settings the design states, the LFO rotation, free and locked to the bar, and the
// channel bits.
#include "engine/core/N4ParameterTypes.h"
#include "engine/modules/modulation/StereoSurroundPan.h"
#include "engine/modules/modulation/SurroundPan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "surround_rig.h"
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using namespace surroundrig;

namespace {

struct Setting {
    int index;
    float value;
};

// Gains from input buffer `from` to the six outputs, measured with a unit step.
template <class Effect> std::array<float, 6> measure(BusRig<Effect>& rig, int from)
{
    std::array<float, 8> unit{};
    unit[static_cast<std::size_t>(from)] = 1.0f;
    auto bus = constantBus(rig.block, unit);
    rig.runInPlace(bus);
    std::array<float, 6> out{};
    for (int c = 0; c < 6; ++c)
        out[static_cast<std::size_t>(c)] = bus[static_cast<std::size_t>(c)][static_cast<std::size_t>(rig.block - 1)];
    return out;
}

// Expected gains of one input: -1 marks "about zero".
struct Column {
    int from;
    std::array<float, 6> to; // L R Ls Rs C LFE
};

constexpr float f05 = 0.7078125f; // the pan curve at 0.5

// One setting of a panner and the gains it should give.
struct GainCase {
    const char* what;
    std::vector<Setting> settings;
    std::vector<Column> columns;
};

// Sets each case on a fresh panner and checks every listed input's gains.
template <class Pan, std::size_t N> void expectGains(const GainCase (&cases)[N])
{
    for (const auto& k : cases) {
        BusRig<Pan> rig(44100.0f, 256);
        for (const auto& s : k.settings)
            rig.effect->setParameter(s.index, s.value);
        rig.effect->prepare(&rig.info);
        for (const auto& col : k.columns) {
            const auto got = measure(rig, col.from);
            for (int o = 0; o < 6; ++o)
                EXPECT_NEAR(got[static_cast<std::size_t>(o)], col.to[static_cast<std::size_t>(o)], 1.5e-3f)
                    << k.what << ": input " << col.from << " to output " << o;
        }
    }
}

TEST(SurroundPan, GainsOfItsSettings)
{
    const float third = 1.0f / 3.0f;
    const GainCase cases[] = {
        {"defaults are the identity",
         {},
         {{0, {1, 0, 0, 0, 0, 0}}, {1, {0, 1, 0, 0, 0, 0}}, {2, {0, 0, 1, 0, 0, 0}}, {3, {0, 0, 0, 1, 0, 0}}, {4, {0, 0, 0, 0, 1, 0}}, {5, {0, 0, 0, 0, 0, 1}}}},
        {"rotate +10 % moves every channel half way to its clockwise neighbour",
         {{SurroundPan::kRotate, 0.55f}},
         {{0, {f05, 0, 0, 0, f05, 0}}, {4, {0, f05, 0, 0, f05, 0}}, {1, {0, f05, 0, f05, 0, 0}}, {3, {0, 0, f05, f05, 0, 0}}, {2, {f05, 0, f05, 0, 0, 0}}}},
        {"rotate -100 % is a whole turn", {{SurroundPan::kRotate, 0.0f}}, {{0, {1, 0, 0, 0, 0, 0}}, {3, {0, 0, 0, 1, 0, 0}}}},
        {"LRC mix 0 folds L and R into C", {{SurroundPan::kLRCmix, 0.0f}}, {{0, {0, 0, 0, 0, 0.5f, 0}}, {1, {0, 0, 0, 0, 0.5f, 0}}, {4, {0, 0, 0, 0, 1, 0}}}},
        {"centre 0 moves C into L and R", {{SurroundPan::kCenter, 0.0f}}, {{4, {0.7087f, 0.7087f, 0, 0, 0, 0}}, {0, {1, 0, 0, 0, 0, 0}}}},
        {"master divergence 0 sends everything everywhere",
         {{SurroundPan::kMasterDivergence, 0.0f}},
         {{0, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0}}, {3, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0}}}},
        {"front divergence 0 spreads L, R and C over the front",
         {{SurroundPan::kFrontDivergence, 0.0f}},
         {{0, {third, third, 0, 0, third, 0}}, {4, {third, third, 0, 0, third, 0}}, {2, {0, 0, 1, 0, 0, 0}}}},
        {"rear divergence 0 spreads the rear pair", {{SurroundPan::kRearDivergence, 0.0f}}, {{2, {0, 0, 0.5f, 0.5f, 0, 0}}, {3, {0, 0, 0.5f, 0.5f, 0, 0}}}},
        {"front-rear divergence 0 spreads front to back", {{SurroundPan::kFrontRearDivergence, 0.0f}}, {{0, {0.5f, 0, 0.5f, 0, 0, 0}}, {3, {0, 0.5f, 0, 0.5f, 0, 0}}}},
        {"rear order RL swaps the rear buffers", {{SurroundPan::kRearOrder, 1.0f}}, {{2, {0, 0, 0, 1, 0, 0}}, {3, {0, 0, 1, 0, 0, 0}}}},
        {"LFE level 1 adds 2 (L + R) to the LFE", {{SurroundPan::kLFELevel, 1.0f}}, {{0, {1, 0, 0, 0, 0, 2}}, {1, {0, 1, 0, 0, 0, 2}}, {5, {0, 0, 0, 0, 0, 1}}}},
    };
    expectGains<SurroundPan>(cases);
}

TEST(StereoSurroundPan, GainsOfItsSettings)
{
    using P = StereoSurroundPan;
    const GainCase cases[] = {
        {"defaults: width 50 %, centred",
         {},
         {{0, {0.2612f, 0, 0.3411f, 0.1410f, 0.2612f, 0}}, {1, {0, 0.2612f, 0.1410f, 0.3411f, 0.2612f, 0}}}},
        {"width 100 %: front and rear home speakers",
         {{P::kInputWidth, 1.0f}},
         {{0, {f05, 0, f05, 0, 0, 0}}, {1, {0, f05, 0, f05, 0, 0}}}},
        {"width 100 %, fully front", {{P::kInputWidth, 1.0f}, {P::kFrontRear, 1.0f}}, {{0, {1, 0, 0, 0, 0, 0}}, {1, {0, 1, 0, 0, 0, 0}}}},
        {"width 100 %, fully rear", {{P::kInputWidth, 1.0f}, {P::kFrontRear, 0.0f}}, {{0, {0, 0, 1, 0, 0, 0}}, {1, {0, 0, 0, 1, 0, 0}}}},
        {"width 100 %, front-rear +50 %", {{P::kInputWidth, 1.0f}, {P::kFrontRear, 0.75f}}, {{0, {0.9243f, 0, 0.3821f, 0, 0, 0}}}},
        {"width 0, fully front: both into C", {{P::kInputWidth, 0.0f}, {P::kFrontRear, 1.0f}}, {{0, {0, 0, 0, 0, 0.5f, 0}}, {1, {0, 0, 0, 0, 0.5f, 0}}}},
        {"width 0, fully front, centre 0", {{P::kInputWidth, 0.0f}, {P::kFrontRear, 1.0f}, {P::kCenter, 0.0f}}, {{0, {0.354f, 0.354f, 0, 0, 0, 0}}}},
        {"fully right and front", {{P::kLeftRight, 1.0f}, {P::kFrontRear, 1.0f}}, {{0, {0, 0.5f, 0, 0, 0, 0}}, {1, {0, 0.5f, 0, 0, 0, 0}}}},
        {"divergence 0", {{P::kDivergence, 0.0f}}, {{0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0}}, {1, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0}}}},
        {"rear order RL, width 100 %", {{P::kInputWidth, 1.0f}, {P::kRearOrder, 1.0f}}, {{0, {f05, 0, 0, f05, 0, 0}}}},
        {"LFE level 1", {{P::kInputWidth, 1.0f}, {P::kFrontRear, 1.0f}, {P::kLFELevel, 1.0f}}, {{0, {1, 0, 0, 0, 0, 2}}}},
        {"C, Ls, Rs and LFE pass", {{P::kRotate, 0.8f}}, {{2, {0, 0, 1, 0, 0, 0}}, {3, {0, 0, 0, 1, 0, 0}}, {4, {0, 0, 0, 0, 1, 0}}, {5, {0, 0, 0, 0, 0, 1}}}},
    };
    expectGains<StereoSurroundPan>(cases);
}

TEST(SurroundPan, FreeLfoTurnsTheFieldAndMarksSixChannels)
{
    BusRig<SurroundPan> rig(44100.0f, 441);
    rig.effect->setParameter(SurroundPan::kAuto, 1.0f); // "Right"
    // Rate 0.5: 1 Hz; the angle is (phase + 1) / 2 turns, one turn per second.
    const auto out = rig.runLong(4410, [](int c, int) { return c == 0 ? 1.0f : 0.0f; });
    EXPECT_EQ(rig.lastFlags & 0xF00000u, 0x700000u);
    // After 0.1 s L sits between L and C.
    EXPECT_NEAR(out[0][4409], f05, 0.02f);
    EXPECT_NEAR(out[4][4409], f05, 0.02f);
    // No jumps along the way.
    for (std::size_t i = 1; i < 4410; ++i)
        ASSERT_LT(std::fabs(out[4][i] - out[4][i - 1]), 0.002f) << i;
    // "Left" turns the other way: L moves towards Ls.
    BusRig<SurroundPan> left(44100.0f, 441);
    left.effect->setParameter(SurroundPan::kAuto, 0.5f);
    const auto back = left.runLong(4410, [](int c, int) { return c == 0 ? 1.0f : 0.0f; });
    EXPECT_NEAR(back[2][4409], f05, 0.02f);
}

TEST(SurroundPan, SyncedRateFollowsTheBarAndTheTempo)
{
    BusRig<SurroundPan> rig(44100.0f, 64);
    EXPECT_EQ(rowType(rig.effect->getParameterInfo(SurroundPan::kRate)), static_cast<const zqParameterType*>(&kLfoRate001To10Hz));
    rig.effect->setParameter(SurroundPan::kAuto, 1.0f);
    rig.effect->setParameter(SurroundPan::kSync, 1.0f);
    rig.effect->setParameter(SurroundPan::kRate, 0.6f); // "4": one cycle per beat
    EXPECT_EQ(rowType(rig.effect->getParameterInfo(SurroundPan::kRate)), static_cast<const zqParameterType*>(&kSyncDivisions));
    // 120 bpm: interval 64 x 2 phase units per beat x 2 / 44100 beats per sample.
    EXPECT_NEAR(rig.effect->phaseIncrement(), 64.0f * 2.0f * 2.0f / 44100.0f, 1e-7f);
    rig.info.setTempo(60.0);
    rig.effect->transport(0x20, 0.0);
    EXPECT_NEAR(rig.effect->phaseIncrement(), 64.0f * 2.0f * 1.0f / 44100.0f, 1e-7f);
    // A quarter beat into the bar: phase fmod(0.25 x 2 + 1, 2) - 1 = 0.5 at the block start.
    rig.info.setPosition(0.25);
    rig.info.setBarOffset(0.0);
    auto bus = constantBus(8, {1.0f});
    rig.runInPlace(bus);
    EXPECT_NEAR(rig.effect->phase(), 0.5f + rig.effect->phaseIncrement(), 1e-4f);
}

TEST(StereoSurroundPan, SilenceSkipsThenJumps)
{
    BusRig<StereoSurroundPan> rig(44100.0f, 512);
    rig.effect->setParameter(StereoSurroundPan::kInputWidth, 1.0f);
    rig.effect->prepare(&rig.info);
    rig.runLong(12000, [](int, int) { return 0.0f; }, 1);
    EXPECT_EQ(rig.lastFlags & 2u, 2u);
    // A change made while skipped is in force at once when sound returns.
    rig.effect->setParameter(StereoSurroundPan::kFrontRear, 1.0f);
    const auto got = measure(rig, 0);
    EXPECT_NEAR(got[0], 1.0f, 1e-3f);
    EXPECT_NEAR(got[2], 0.0f, 1e-3f);
}

TEST(SurroundRingGains, SectorsAndWholeTurns)
{
    struct Case {
        float angle;
        std::array<float, 5> gains;
    };
    const Case cases[] = {
        {0.0f, {1, 0, 0, 0, 0}}, {1.0f, {1, 0, 0, 0, 0}}, {-1.0f, {1, 0, 0, 0, 0}}, {0.1f, {f05, f05, 0, 0, 0}},
        {0.4f, {0, 0, 1, 0, 0}}, {0.9f, {f05, 0, 0, 0, f05}}, {-0.1f, {f05, 0, 0, 0, f05}}, {2.3f, {0, f05, f05, 0, 0}},
    };
    for (const auto& k : cases) {
        float g[5];
        surroundRingGains(k.angle, 2.0f, g);
        for (int s = 0; s < 5; ++s)
            EXPECT_NEAR(g[s], 2.0f * k.gains[static_cast<std::size_t>(s)], 1e-4f) << k.angle << " slot " << s;
    }
}

} // namespace
