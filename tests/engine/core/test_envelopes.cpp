// Envelope settings, running state and the two time display types.
#include "engine/core/N4Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::N4;

namespace {

std::string text(const zqParameterType& type, float x)
{
    char value[kParameterTextSize];
    char unit[kParameterTextSize];
    type.toString(value, x);
    type.unitText(unit, x);
    return std::string(value) + " " + unit;
}

// Settings at a control rate of 100 blocks per second, so 1 s is 100 blocks.
struct Env {
    Env()
    {
        params.controlRate = 100.0f;
        params.setParameter(1.0f, EnvelopeParams::kSustain);
    }
    EnvelopeParams params;
    N4Envelope env;
};

} // namespace

TEST(EnvelopeTime, DisplayAndTypedTimes)
{
    const struct { float x; const char* shown; } rows[] = {
        {0.5f, "1.00 s"}, {0.25f, "250 ms"}, {0.05f, "10.0 ms"}, {1.0f, "100.0 s"}, {0.0f, "0.0 ms"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(text(envelopeTimeType(), r.x), r.shown) << r.x;
    EXPECT_NEAR(envelopeTimeType().fromString("1", 0.0f), 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(envelopeTimeType().fromString("100", 0.0f), 1.0f);
    EXPECT_NEAR(envelopeTimeType().fromString("0.25", 0.0f), 0.25f, 1e-6f);
    EXPECT_FLOAT_EQ(envelopeTimeType().fromString("-3", 0.7f), 0.0f);
    EXPECT_NEAR(envelopeTimeType().fromString("soon", 0.5f), 0.5f, 1e-4f); // nothing read keeps the value
    EXPECT_EQ(text(envelopeTimeSyncType(), 0.5f), "8.00 /16th");
    EXPECT_NEAR(envelopeTimeType().toPlain(0.25f), 0.25f, 1e-6f);
    EXPECT_NEAR(envelopeTimeSeconds(0.4999f), envelopeTimeSeconds(0.5f), 1e-3f); // continuous at 0.5
}

TEST(EnvelopeParams, StoredSettings)
{
    EnvelopeParams p;
    EXPECT_FLOAT_EQ(p.velocityRange, -2.7631f);
    const struct { int index; float x; float EnvelopeParams::*field; float stored; } rows[] = {
        {EnvelopeParams::kInitLevel, 0.5f, &EnvelopeParams::initialLevel, 0.25f},
        {EnvelopeParams::kSustain, 0.5f, &EnvelopeParams::sustainLevel, 0.5f},
        {EnvelopeParams::kSustainVel, 0.25f, &EnvelopeParams::sustainVelocity, 0.5f},
        {EnvelopeParams::kReleaseKey, 1.0f, &EnvelopeParams::releaseKeytrack, -1.0f},
        {EnvelopeParams::kKeytrack, 0.0f, &EnvelopeParams::timeKeytrack, 1.0f},
        {EnvelopeParams::kVelSens, 1.0f, &EnvelopeParams::velocityRange, -11.0524f},
    };
    for (const auto& r : rows) {
        const int before = p.changeCounter;
        p.setParameter(r.x, r.index);
        EXPECT_FLOAT_EQ(p.*(r.field), r.stored) << r.index;
        EXPECT_EQ(p.changeCounter, before + 1);
    }
    p.setParameter(0.5f, EnvelopeParams::kFadeOut);
    EXPECT_FLOAT_EQ(p.stages[5].time, 0.25f);
    p.setParameter(0.4f, EnvelopeParams::kVelCurve);
    EXPECT_EQ(p.velocityCurve, 2);
    const int before = p.changeCounter;
    p.setParameter(1.0f, EnvelopeParams::kRedamper); // stores nothing, still counts
    EXPECT_EQ(p.changeCounter, before + 1);
}

TEST(N4Envelope, VelocityCurveDecibelSpansNinetySixDecibels)
{
    EnvelopeParams p;
    p.setParameter(1.0f, EnvelopeParams::kVelCurve); // dB
    p.setParameter(1.0f, EnvelopeParams::kVelSens);
    N4Envelope e;
    e.start(&p, 0.0f, 0.0f);
    EXPECT_NEAR(e.velocityFactor, 0.0000158f, 0.0000005f);
    e.start(&p, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(e.velocityFactor, 1.0f);
}

TEST(N4Envelope, StagesFromAttackToDone)
{
    Env t;
    // Attack 0 starts at the attack level; no hold goes straight to the decay.
    EXPECT_FLOAT_EQ(t.env.start(&t.params, 1.0f, 0.0f), 1.0f);
    EXPECT_EQ(t.env.stage, N4Envelope::kAttack);
    t.env.advance();
    EXPECT_EQ(t.env.stage, N4Envelope::kDecay);
    // Decay to a sustain of 1: the output stays at 1 and then holds in sustain.
    for (int i = 0; i < 200; ++i)
        t.env.advance();
    EXPECT_EQ(t.env.stage, N4Envelope::kSustain);
    EXPECT_FLOAT_EQ(t.env.output(), 1.0f);
    // Release from 1 over 0.1 (40 ms = 4 blocks at 100 per second; at least 1 block).
    t.env.enterStage(N4Envelope::kRelease);
    EXPECT_EQ(t.env.gate, 0.0f);
    int blocks = 0;
    while (t.env.stage != N4Envelope::kDone && blocks < 1000) {
        t.env.advance();
        ++blocks;
    }
    EXPECT_GE(blocks, 1);
    EXPECT_LE(blocks, 5);
    EXPECT_EQ(t.env.output(), 0.0f);
    // A release started at output 0 ends at once.
    t.env.enterStage(N4Envelope::kRelease);
    EXPECT_EQ(t.env.stage, N4Envelope::kDone);
}

TEST(N4Envelope, ZeroSustainEndsWhenTheDecayEnds)
{
    Env t;
    t.params.setParameter(0.0f, EnvelopeParams::kSustain);
    t.params.setParameter(0.5f, EnvelopeParams::kDecayCurve); // linear: exactly 100 blocks for 1 s
    t.params.setParameter(0.5f, EnvelopeParams::kDecay);
    t.env.start(&t.params, 1.0f, 0.0f);
    int blocks = 0;
    while (t.env.stage != N4Envelope::kDone && blocks < 1000) {
        t.env.advance();
        ++blocks;
    }
    EXPECT_NEAR(blocks, 101, 1); // one block of attack, then 100 of decay
}

TEST(N4Envelope, CurvesSplitTheStageAsTheirSettingSays)
{
    // Curve 0: the first half of a stage covers 99 % of the way; curve 1 only 1 %.
    for (const auto& row : {std::pair<float, float>{0.0f, 0.99f}, {1.0f, 0.01f}, {0.5f, 0.5f}}) {
        Env t;
        t.params.setParameter(0.0f, EnvelopeParams::kSustain);
        t.params.setParameter(row.first, EnvelopeParams::kDecayCurve);
        t.params.setParameter(0.5f, EnvelopeParams::kDecay); // 100 blocks
        t.env.start(&t.params, 1.0f, 0.0f);
        t.env.advance(); // attack done
        for (int i = 0; i < 50; ++i)
            t.env.advance();
        EXPECT_NEAR(1.0f - t.env.output(), row.second, 0.005f) << row.first;
    }
}

TEST(N4Envelope, ASustainChangeGlidesOverTheDecayTime)
{
    Env t;
    t.params.setParameter(0.5f, EnvelopeParams::kDecayCurve);
    t.env.start(&t.params, 1.0f, 0.0f);
    for (int i = 0; i < 150; ++i)
        t.env.advance();
    ASSERT_EQ(t.env.stage, N4Envelope::kSustain);
    t.params.setParameter(std::sqrt(0.5f) , EnvelopeParams::kSustain); // level 0.5
    t.env.update();
    EXPECT_EQ(t.env.stage, N4Envelope::kDecay);
    EXPECT_FLOAT_EQ(t.env.output(), 1.0f); // no jump
    for (int i = 0; i < 50; ++i)
        t.env.advance();
    EXPECT_NEAR(t.env.output(), 0.75f, 0.01f); // halfway over the 1 s decay
    for (int i = 0; i < 60; ++i)
        t.env.advance();
    EXPECT_EQ(t.env.stage, N4Envelope::kSustain);
    EXPECT_NEAR(t.env.output(), 0.5f, 1e-5f);
}
