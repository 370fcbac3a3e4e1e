#include "engine/modules/dynamics/SafetyLimiter.h"

#include "dynamics_render.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/N4Modules.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

class LimiterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.setMaxBlockSize(512);
        limiter = new SafetyLimiter(nullptr, &info);
        limiter->prepare(&info);
    }
    void TearDown() override { limiter->release(); }

    // Runs one block in place; returns the flags word afterwards.
    std::uint32_t run(std::vector<float>& l, std::vector<float>& r, std::uint32_t flags = 0)
    {
        float* ch[2] = {l.data(), r.data()};
        limiter->process(ch, ch, static_cast<std::int32_t>(l.size()), &flags, 0);
        return flags;
    }

    zqStreamInfo info;
    SafetyLimiter* limiter = nullptr;
};

TEST_F(LimiterTest, TableAndCoefficients)
{
    struct Row { const char* key; float def, min, max, plainDefault; } rows[] = {
        {"Attack", 0.5f, 0.00001f, 1.0f, 0.0031623f},
        {"Release", 0.75f, 0.001f, 10.0f, 1.0f},
    };
    for (int i = 0; i < 2; ++i) {
        const zqParameterInfo* row = limiter->getParameterInfo(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->index, i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].key);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(row->flags, 0); // automatable
        EXPECT_TRUE(row->description == nullptr);
        EXPECT_TRUE(row->shortName == nullptr);
        const auto* type = dynamic_cast<const zqParameterTypeExp*>(row->type);
        ASSERT_NE(type, nullptr);
        EXPECT_FLOAT_EQ(type->getMin(), rows[i].min);
        EXPECT_FLOAT_EQ(type->getMax(), rows[i].max);
        EXPECT_FLOAT_EQ(type->getK(), std::log(rows[i].max / rows[i].min));
        EXPECT_NEAR(type->toPlain(rows[i].def), rows[i].plainDefault, rows[i].plainDefault * 1e-4f);
    }
    const zqParameterInfo* t = limiter->getParameterInfo(0);
    EXPECT_EQ(limiter->getParameterCount(false), 2);
    EXPECT_EQ(limiter->getParameterCount(true), 2);

    char text[kParameterTextSize];
    t[0].type->unitText(text, 0.5f);
    EXPECT_STREQ(text, "ms");
    t[1].type->toString(text, 0.75f);
    EXPECT_STREQ(text, "1.00");

    EXPECT_NEAR(limiter->attackCoefficient(), 0.992855f, 2e-6f);
    EXPECT_NEAR(limiter->releaseCoefficient(), 0.0000226755f, 2e-9f);

    limiter->setParameter(0, 0.0099f);
    EXPECT_EQ(limiter->attackCoefficient(), 0.0f);
    limiter->setParameter(0, 1.0f); // 1 s
    EXPECT_NEAR(limiter->attackCoefficient(), std::exp(-1.0f / 44100.0f), 1e-7f);
    limiter->setParameter(1, 0.0f); // 1 ms
    EXPECT_NEAR(limiter->releaseCoefficient(), 1.0f - std::exp(-1.0f / 44.1f), 1e-6f);
    limiter->setParameter(7, 0.3f); // outside the table: nothing
    EXPECT_NEAR(limiter->releaseCoefficient(), 1.0f - std::exp(-1.0f / 44.1f), 1e-6f);

    // prepare maps the stored values at the new rate.
    info.setSampleRate(48000.0f);
    limiter->setParameter(1, 0.75f);
    limiter->prepare(&info);
    EXPECT_NEAR(limiter->releaseCoefficient(), 1.0 - std::exp(-1.0 / 48000.0), 2e-9);
}

// Hot input of every shape stays within full scale on every sample: channel 1 never
// above 1.0, channel 0 below it. Steady and slowly falling levels are the hard cases:
// there the release step alone would pull the envelope under the sample's own peak.
TEST_F(LimiterTest, HotInputStaysWithinFullScale)
{
    struct Case {
        const char* name;
        float attack, release; // normalised
        int block;
        float (*left)(long n);
        float (*right)(long n);
    } cases[] = {
        {"steady level on channel 1 only", 0.5f, 0.75f, 512, [](long) { return 0.0f; },
         [](long) { return 1.5f; }},
        {"steady level on both channels", 0.5f, 0.75f, 64, [](long) { return 3.0f; },
         [](long) { return -3.0f; }},
        {"slow fade on channel 1", 0.5f, 0.0f, 100,
         [](long) { return 0.0f; }, [](long n) { return static_cast<float>(8.0 * std::exp(-n / 20000.0)); }},
        {"hot sine on channel 1, short release", 0.5f, 0.0f, 512, [](long) { return 0.0f; },
         [](long n) { return static_cast<float>(6.0 * std::sin(2 * M_PI * 110 * n / 44100.0)); }},
        {"hot sine on channel 0, short release, no attack", 0.0f, 0.0f, 37,
         [](long n) { return static_cast<float>(3.0 * std::sin(2 * M_PI * 55 * n / 44100.0)); },
         [](long) { return 0.0f; }},
        {"sines with noise and spikes", 0.5f, 0.75f, 512,
         [](long n) {
             return static_cast<float>(6.0 * std::sin(2 * M_PI * 220 * n / 44100.0) + ((n * 7919) % 200 - 100) * 0.02);
         },
         [](long n) {
             return n % 97 == 0 ? -9.0f
                                : static_cast<float>(4.0 * std::sin(2 * M_PI * 331 * n / 44100.0) +
                                                     ((n * 104729) % 200 - 100) * 0.03);
         }},
    };
    for (const Case& c : cases) {
        limiter->setParameter(0, c.attack);
        limiter->setParameter(1, c.release);
        limiter->prepare(&info);
        long n = 0;
        for (int block = 0; block < 40; ++block) {
            std::vector<float> l(static_cast<std::size_t>(c.block)), r(static_cast<std::size_t>(c.block));
            for (int i = 0; i < c.block; ++i, ++n) {
                l[i] = c.left(n);
                r[i] = c.right(n);
            }
            run(l, r);
            for (int i = 0; i < c.block; ++i) {
                ASSERT_LT(std::fabs(l[i]), 1.0f) << c.name << " block " << block << ":" << i;
                ASSERT_LE(std::fabs(r[i]), 1.0f) << c.name << " block " << block << ":" << i;
            }
        }
    }
}

TEST_F(LimiterTest, FullScaleOnEachChannel)
{
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    r[10] = 1.0f;
    run(l, r);
    EXPECT_EQ(r[10], 1.0f); // channel 1 alone at full scale passes unchanged

    limiter->prepare(&info);
    std::vector<float> l2(64, 0.0f), r2(64, 0.0f);
    l2[10] = 1.0f;
    r2[10] = 0.5f;
    run(l2, r2);
    EXPECT_NEAR(l2[10], 1.0f / 1.01f, 1e-6f); // 0.990099
    EXPECT_NEAR(r2[10], 0.5f / 1.01f, 1e-6f); // linked gain
}

// A spike in a steady signal: the gain falls ahead of the spike along the attack ramp
// within the block, without delaying anything.
TEST_F(LimiterTest, AttackRampsAheadOfAPeak)
{
    const float a = limiter->attackCoefficient();
    std::vector<float> l(256, 0.0f), r(256, 0.5f);
    r[200] = 2.0f;
    run(l, r);
    for (int i = 0; i < 200; ++i) {
        const float env = 2.0f * std::pow(a, static_cast<float>(200 - i));
        const float expect = env > 1.0f ? 0.5f / env : 0.5f;
        ASSERT_NEAR(r[i], expect, 2e-5f) << i;
    }
    EXPECT_EQ(r[100], 0.5f);          // about 97 samples ahead the ramp is still below 1
    EXPECT_LT(r[199], 0.26f);         // just before the peak the gain is about 1/2
    EXPECT_NEAR(r[200], 1.0f, 1e-6f); // the peak itself lands on full scale

    // With no attack the gain does not move before the peak.
    limiter->setParameter(0, 0.0f);
    limiter->prepare(&info);
    std::vector<float> l2(256, 0.0f), r2(256, 0.5f);
    r2[200] = 2.0f;
    run(l2, r2);
    EXPECT_EQ(r2[199], 0.5f);
    EXPECT_NEAR(r2[200], 1.0f, 1e-6f);
}

// After a peak the envelope decays toward 0.99 with the release coefficient, across
// blocks, and the gain returns to exactly 1.
TEST_F(LimiterTest, ReleaseRecoversAcrossBlocks)
{
    limiter->setParameter(1, 0.13f); // about 3.3 ms: back to unity in the second block
    const float c = limiter->releaseCoefficient();
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    r[0] = 2.0f;
    run(l, r);
    EXPECT_NEAR(r[0], 1.0f, 1e-6f);
    // env(n) = 0.99 + (2 - 0.99)(1 - c)^n after the peak.
    double env = 2.0;
    std::vector<float> l2(512, 0.0f), r2(512, 0.25f);
    for (int i = 1; i < 512; ++i)
        env += (0.99 - env) * c;
    int firstUnity = -1;
    run(l2, r2);
    for (int i = 0; i < 512; ++i) {
        env += (0.99 - env) * c;
        const double expect = env > 1.0 ? 0.25 / env : 0.25;
        ASSERT_NEAR(r2[i], expect, 1e-5) << i;
        if (firstUnity < 0 && r2[i] == 0.25f)
            firstUnity = i;
    }
    EXPECT_GT(firstUnity, 0);   // still held down at the start of the second block
    EXPECT_LT(firstUnity, 511); // and back to unity within it
    EXPECT_LT(limiter->envelope(), 1.0f);
}

TEST_F(LimiterTest, SilenceAndTail)
{
    std::vector<float> l(256, 3.0f), r(256, 3.0f);
    // Right after prepare a silent block is skipped at once.
    std::uint32_t flags = run(l, r, kInSilent);
    EXPECT_EQ(flags, kInSilent | kOutSilent);
    EXPECT_EQ(l[0], 3.0f);

    // Sound rearms the tail; silent blocks keep being processed for 0.2 s of samples.
    EXPECT_EQ(run(l, r, kOutSilent), 0u);
    EXPECT_GT(limiter->envelope(), 1.0f);
    const int tailBlocks = (8820 + 255) / 256;
    for (int b = 0; b < tailBlocks; ++b) {
        std::vector<float> sl(256, 0.0f), sr(256, 0.0f);
        ASSERT_EQ(run(sl, sr, kInSilent | kOutSilent), kInSilent) << b;
    }
    std::vector<float> sl(256, 0.0f), sr(256, 2.0f);
    EXPECT_EQ(run(sl, sr, kInSilent), kInSilent | kOutSilent);
    EXPECT_EQ(sr[0], 2.0f); // not written
    EXPECT_EQ(limiter->envelope(), 0.0f);

    // A block of zero frames changes only the tail and the flags.
    std::vector<float> none;
    EXPECT_EQ(run(none, none, kOutSilent), 0u);
}

TEST_F(LimiterTest, BlockLongerThanPreparedIsStillLimited)
{
    info.setMaxBlockSize(64);
    limiter->prepare(&info);
    std::vector<float> l(300, 5.0f), r(300, -5.0f);
    run(l, r);
    for (int i = 0; i < 300; ++i) {
        ASSERT_LT(std::fabs(l[i]), 1.0f);
        ASSERT_LE(std::fabs(r[i]), 1.0f);
    }
}

// A patch whose last part is a safety limiter stays within full scale at its output,
// whatever its level and pan: at the default level, at +6 dB, panned hard left.
TEST(SafetyLimiterPatch, OutputStaysWithinFullScaleAfterThePatchLevel)
{
    const char* patchSettings[] = {"", "<Level>1</Level>", "<Pan>0</Pan>", "<Level>1</Level><Pan>1</Pan>"};
    const std::size_t frames = 48000;
    dyntest::Stereo hot{std::vector<float>(frames), std::vector<float>(frames)};
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        hot.left[i] = 4.0f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f); // hot noise, +12 dBFS peaks
        seed = seed * 1664525u + 1013904223u;
        hot.right[i] = 4.0f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    for (const char* settings : patchSettings) {
        dyntest::Renderer r;
        ASSERT_TRUE(r.load(std::string(settings) + "<N4Part Type=\"SafetyLimiter\"/>"));
        const dyntest::Stereo out = r.render(hot);
        int over = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            over += (std::fabs(out.left[i]) > 1.0f) + (std::fabs(out.right[i]) > 1.0f);
        EXPECT_EQ(over, 0) << settings;
        EXPECT_GT(std::max(dyntest::peakOf(out.left, 0, out.size()), dyntest::peakOf(out.right, 0, out.size())), 0.9f)
            << settings;
    }
}

TEST(SafetyLimiterRegistry, CreatedByTypeName)
{
    zqStreamInfo info;
    zqDSP patch(nullptr, &info);
    provideEngineModules();
    N4ModuleCreation made;
    ASSERT_TRUE(N4ModuleRegistry::instantiate("SafetyLimiter", &patch, &info, made));
    ASSERT_NE(made.object, nullptr);
    EXPECT_NE(dynamic_cast<SafetyLimiter*>(made.object), nullptr);
    EXPECT_EQ(made.kind, 4);
    EXPECT_EQ(made.receivesMidi, 0);
    EXPECT_STREQ(made.typeName, "SafetyLimiter");
    made.object->release();

    N4ModuleCreation none;
    EXPECT_FALSE(N4ModuleRegistry::instantiate("safetylimiter", &patch, &info, none));
    EXPECT_EQ(none.object, nullptr);
}

} // namespace
