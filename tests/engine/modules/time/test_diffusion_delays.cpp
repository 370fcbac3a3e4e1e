// The diffusion delays: echo spacing at a synced time halved to fit the line, the taps'
// spread by the diffusion, the dry pass, and the tail that lets echoes ring out after
// the input stops.
#include "engine/modules/time/DiffusorDelayMKII.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kAt = 22050;

TEST(DiffusionDelays, FourFourAtSixtyBpmEchoesOneSecondApart)
{
    struct Case {
        const char* type;
        const char* params;
    } cases[] = {
        {"DiffusorDelayMKII", "<Delay>4/4</Delay><Diffusion>0</Diffusion><Mix>1</Mix><HiDamp>1</HiDamp>"},
        {"DiffuserDelay", "<Delay>4/4</Delay><Diffusion>0</Diffusion><Mix>1</Mix><HiDamp>1</HiDamp>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EffectRender r(kRate, 512, 60.0);
        const Rendered out = r.run(c.type, c.params, impulse(4 * 44100, kAt, 1.0f, 1.0f), 3.5);
        auto* m = dynamic_cast<DiffusorDelayMKII*>(r.module());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->longTarget(), 44100); // 4 s halved twice
        EXPECT_EQ(m->shortTarget(), 44100);
        const std::size_t first = peakIndex(out.left, kAt + 100, kAt + 60000);
        const std::size_t second = peakIndex(out.left, first + 100, first + 60000);
        EXPECT_NEAR(static_cast<double>(first), static_cast<double>(kAt + 44100), 8.0);
        // The diffuser's smear moves the peak by a few samples between passes.
        EXPECT_NEAR(static_cast<double>(second - first), 44100.0, 4.0);
        EXPECT_GT(std::fabs(out.left[second]), 0.1f * std::fabs(out.left[first]));
        EXPECT_EQ(out.nonFinite, 0);
    }
}

TEST(DiffusionDelays, DiffusionSpreadsTheTaps)
{
    // "1/16D" at 120 bpm: 22050 / (8/3) = 8268 samples; spread 0.04 s x diffusion^2.
    struct Case {
        float diffusion;
        int longT, shortT;
    } cases[] = {{0.0f, 8268, 8268}, {1.0f, 8268 + 1764, 8268 - 1764}, {0.5f, 8268 + 441, 8268 - 441}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diffusion);
        EffectRender r(kRate, 512, 120.0);
        ASSERT_TRUE(r.load("DiffuserDelay", "<Diffusion>" + std::to_string(c.diffusion) + "</Diffusion>"));
        auto* m = dynamic_cast<DiffusorDelayMKII*>(r.module());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->longTarget(), c.longT);
        EXPECT_EQ(m->shortTarget(), c.shortT);
    }
    // A spread larger than the delay: the short tap keeps the delay. "1/64" = 1378 samples.
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("DiffusorDelayMKII", "<Delay>1/64</Delay><Diffusion>1</Diffusion>"));
    auto* m = dynamic_cast<DiffusorDelayMKII*>(r.module());
    EXPECT_EQ(m->longTarget(), 1378 + 1764);
    EXPECT_EQ(m->shortTarget(), 1378);
    // Free: 1 + 999 x^2 ms; 250.75 ms = 11058 samples.
    m->setParameter(DiffusorDelayMKII::kSync, 0.0f);
    m->setParameter(DiffusorDelayMKII::kDelay, 0.5f);
    EXPECT_NEAR(m->shortTarget(), 11058 - 1764, 1);
    EXPECT_NEAR(m->longTarget(), 11058 + 1764, 1);
    char text[kParameterTextSize];
    m->getParameterInfo(DiffusorDelayMKII::kDelay)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "251");
}

// Long tap on the left, short on the right (first version); MKII at full width puts the
// short tap on the left.
TEST(DiffusionDelays, TapSides)
{
    struct Case {
        const char* type;
        bool longLeft;
    } cases[] = {{"DiffuserDelay", true}, {"DiffusorDelayMKII", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run(c.type, "<Diffusion>1</Diffusion><Mix>1</Mix><Fdbk>0</Fdbk><HiDamp>1</HiDamp>",
                                   impulse(2 * 44100, kAt, 1.0f, 1.0f), 1.0);
        const std::size_t l = onset(out.left, kAt + 10, out.frames(), 1e-3f);
        const std::size_t rr = onset(out.right, kAt + 10, out.frames(), 1e-3f);
        if (c.longLeft)
            EXPECT_GT(l, rr + 3000);
        else
            EXPECT_GT(rr, l + 3000);
    }
}

TEST(DiffusionDelays, MixZeroPassesTheInput)
{
    Stereo in(44100);
    for (std::size_t i = 0; i < in.frames(); ++i) {
        in.left[i] = 0.4f * std::sin(0.02f * static_cast<float>(i));
        in.right[i] = -0.2f * std::sin(0.03f * static_cast<float>(i));
    }
    for (const char* type : {"DiffusorDelayMKII", "DiffuserDelay"}) {
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run(type, "<Mix>0</Mix>", in, 1.0);
        for (std::size_t i = 0; i < out.frames(); i += 17) {
            ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << type;
            ASSERT_NEAR(out.right[i], in.right[i], 1e-6f) << type;
        }
    }
}

// Blocks run directly with the input flagged silent after an impulse: the echoes one
// second later still sound, and the module reports silence only once they have died.
TEST(DiffusionDelays, EchoesRingOutAfterTheInputStops)
{
    for (const char* type : {"DiffusorDelayMKII", "DiffuserDelay"}) {
        SCOPED_TRACE(type);
        EffectRender r(kRate, 512, 60.0);
        ASSERT_TRUE(r.load(type, "<Delay>4/4</Delay><Diffusion>0</Diffusion><Mix>1</Mix><Fdbk>0.5</Fdbk>"));
        zqDSP* m = r.module();
        std::vector<float> inL(512, 0.0f), inR(512, 0.0f), outL(512), outR(512);
        float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        float loudest = 0.0f;
        std::size_t lastAudible = 0, silentFrom = 0;
        for (std::size_t b = 0; b < 40 * 86; ++b) { // 40 s
            inL[0] = inR[0] = b == 0 ? 1.0f : 0.0f;
            std::uint32_t flags = b == 0 ? 0u : static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent);
            std::fill(outL.begin(), outL.end(), 0.0f);
            m->process(ins, outs, 512, &flags, 0);
            if (flags & zelPlugin::kProcessOutputSilent) {
                silentFrom = b * 512;
                break;
            }
            for (int i = 0; i < 512; ++i)
                if (std::fabs(outL[i]) > 1e-6f) {
                    lastAudible = b * 512 + i;
                    if (b * 512 > 40000)
                        loudest = std::max(loudest, std::fabs(outL[i]));
                }
        }
        EXPECT_GT(loudest, 0.05f);          // the echo a second after the input
        EXPECT_GT(lastAudible, 3u * 44100u); // later echoes too
        EXPECT_GT(silentFrom, lastAudible);  // silence is reported only after them
    }
}

} // namespace

namespace {

// A new delay time fades the wet signal out, clears the line and fades in: the echo of
// an impulse sent before the change never sounds; a Mix change clears nothing.
TEST(DiffusionDelays, DelayChangeClearsTheLineMixChangeDoesNot)
{
    for (bool changeDelay : {false, true}) {
        SCOPED_TRACE(changeDelay);
        EffectRender r(kRate, 512, 120.0);
        ASSERT_TRUE(r.load("DiffusorDelayMKII", "<Delay>1/4</Delay><Mix>1</Mix><Diffusion>0</Diffusion>"));
        r.render(impulse(22050, 11025, 1.0f, 1.0f), 0.5);
        r.module()->setParameter(DiffusorDelayMKII::kDelay, changeDelay ? 1.0f : 10.0f / 16.0f); // "4/4" or "1/4"
        r.module()->setParameter(DiffusorDelayMKII::kMix, 0.9f);
        const Rendered out = r.render(Stereo(22050), 0.5);
        // The echo of the impulse was due 22050 frames after it: 11025 into this render.
        const float echo = std::fabs(out.left[peakIndex(out.left, 10000, 12000)]);
        if (changeDelay)
            EXPECT_LT(echo, 1e-4f);
        else
            EXPECT_GT(echo, 0.1f);
    }
}

} // namespace
