// The tube drive and the distortion: their stated values, their transfer curves and
// harmonics measured from audio rendered through the engine, and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EffectRender.h"
#include "engine/modules/N4Modules.h"
#include "engine/modules/dynamics/Distortion.h"
#include "engine/modules/dynamics/TubeDrive.h"
#include "framework/zqParameterType.h"

using namespace Zel::N4;
using fxtest::runBlocks;
using fxtest::Stereo;
using fxtest::textOf;

namespace {

struct Rig {
    explicit Rig(float rate = 44100.0f, int block = 512)
    {
        info.setSampleRate(rate);
        info.setMaxBlockSize(block);
    }
    zqStreamInfo info;
};

} // namespace

// ---------------------------------------------------------------- tube drive

TEST(TubeDrive, TableAndStatedGains)
{
    Rig rig;
    TubeDrive d(nullptr, &rig.info);
    d.prepare(&rig.info);
    struct Row { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"Drive", "Drive", 0.0f, "0"},
        {"Headroom", "Headroom", 0.5f, "-15.0"},
        {"Saturation", "Saturation", 0.5f, "50"},
        {"Output", "Output", 0.5f, "0.0"},
    };
    ASSERT_EQ(d.getParameterCount(true), 4);
    ASSERT_EQ(d.getParameterCount(false), 4);
    for (int i = 0; i < 4; ++i) {
        const zqParameterInfo* row = d.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(textOf(d, i, rows[i].def), rows[i].text) << rows[i].key;
        EXPECT_EQ(row->flags, 0);
    }
    // Drive 0, Headroom 0.5: drive gain 0.072 * 24, output (0.15 / 0.072) * 6.66667 / 24.
    EXPECT_NEAR(d.driveGainTarget(), 1.728f, 1e-5f);
    EXPECT_NEAR(d.outputGainTarget(), 0.5787f, 1e-4f);
    const struct { int row; float x; float headroom; } headrooms[] = {
        {1, 0.0f, 177.34f}, {1, 0.5f, 24.0f}, {1, 1.0f, 3.248f}};
    for (const auto& h : headrooms) {
        d.setParameter(h.row, h.x);
        EXPECT_NEAR(d.headroomGain(), h.headroom, h.headroom * 1e-4f);
    }
    d.setParameter(TubeDrive::kHeadroom, 0.5f);
    d.setParameter(TubeDrive::kOutput, 0.0f);
    EXPECT_NEAR(d.outputGainTarget(), 0.5787f * std::exp(-2.3f), 1e-4f);
    d.setParameter(TubeDrive::kOutput, 1.0f);
    EXPECT_NEAR(d.outputGainTarget(), 0.5787f * std::exp(2.3f), 1e-2f);
    // The emphasis corner: 19930 Hz at Saturation 0, 249.6 Hz at 1.
    d.setParameter(TubeDrive::kSaturation, 1.0f);
    const float w = 249.6f / 44100.0f;
    EXPECT_NEAR(d.emphasisTarget(), ((w * w - w) * 17.7f + 6.2831855f) * w, 1e-5f);
}

TEST(TubeDrive, SilenceSettlesAtZeroAndHugeInputStaysBounded)
{
    Rig rig;
    TubeDrive d(nullptr, &rig.info);
    d.setParameter(TubeDrive::kDrive, 1.0f);
    d.prepare(&rig.info);
    Stereo zero{std::vector<float>(4096, 0.0f), std::vector<float>(4096, 0.0f)};
    runBlocks(d, zero, 512);
    for (std::size_t i = 0; i < zero.size(); ++i)
        ASSERT_NEAR(zero.l[i], 0.0f, 1e-4f) << i;
    // The shaper's output never exceeds 1.2732 before the output gain.
    Stereo huge{std::vector<float>(4096), std::vector<float>(4096)};
    for (std::size_t i = 0; i < huge.size(); ++i)
        huge.l[i] = huge.r[i] = (i / 37) % 2 ? 1e6f : -1e6f;
    runBlocks(d, huge, 512);
    const float bound = 2.0f * 1.2732f * d.outputGainTarget() * 1.01f;
    for (std::size_t i = 0; i < huge.size(); ++i)
        ASSERT_LE(std::fabs(huge.l[i]), bound) << i;
}

TEST(TubeDrive, DriveRaisesTheHarmonicsOfARenderedSine)
{
    const Stereo in = fxtest::sine(500.0, 0.5, 0.5);
    double third[2], second[2];
    const char* drives[2] = {"0", "1"};
    for (int k = 0; k < 2; ++k) {
        const Stereo out = fxtest::render(fxtest::patchOf(fxtest::partXml("TubeDrive", {{"Drive", drives[k]}})), in);
        ASSERT_EQ(out.size(), in.size());
        ASSERT_TRUE(fxtest::allFinite(out));
        const double f = fxtest::amplitudeAt(out.l, 500.0, 48000.0, 12000, 9600);
        ASSERT_GT(f, 0.01);
        third[k] = fxtest::amplitudeAt(out.l, 1500.0, 48000.0, 12000, 9600) / f;
        second[k] = fxtest::amplitudeAt(out.l, 1000.0, 48000.0, 12000, 9600) / f;
    }
    EXPECT_GT(third[1], 4.0 * third[0]);
    EXPECT_GT(third[1], 0.05);
    EXPECT_GT(second[1], 0.005); // the bias makes the curve asymmetric
}

// ---------------------------------------------------------------- distortion

TEST(Distortion, TableAndStatedValues)
{
    Rig rig;
    Distortion d(nullptr, &rig.info);
    d.prepare(&rig.info);
    ASSERT_EQ(d.getParameterCount(true), 9);
    const struct { const char* key; const char* name; float def; const char* text; int flags; } rows[] = {
        {"Mode", "Mode", 0.0f, "Hard", 2},         {"PreShape", "Pre-Shape", 0.5f, "0", 0},
        {"Drive", "Drive", 0.5f, "15", 0},         {"Headroom", "Threshold", 0.5f, "-10.0", 0},
        {"Bias", "Edge", 0.0f, "0", 0},            {"HighCut", "High Cut", 1.0f, "20.0", 0},
        {"Output", "Output", 1.0f, "100", 0},      {"Stereo", "Stereo", 0.0f, "Off", 0},
        {"Mix", "Mix", 1.0f, "100", 0},
    };
    for (int i = 0; i < 9; ++i) {
        const zqParameterInfo* row = d.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(row->flags, rows[i].flags);
        EXPECT_EQ(textOf(d, i, rows[i].def), rows[i].text) << rows[i].key;
    }
    EXPECT_STREQ(d.getParameterInfo(4)->description, "Adjust dc bias for asymetric clipping");
    EXPECT_NEAR(d.target(Distortion::kRampDrive), std::exp(1.725f) / std::exp(-1.15f), 1e-3f);
    EXPECT_NEAR(d.target(Distortion::kRampOutput), 2.0f * 0.31664f + 1e-5f, 1e-4f);
    EXPECT_NEAR(Distortion::shape(0.25f, 110.0f), 0.21885f, 1e-5f);
    EXPECT_NEAR(Distortion::shape(0.25f, 220.0f), 0.03172f, 1e-5f);
    d.setParameter(Distortion::kMix, 0.5f);
    EXPECT_FLOAT_EQ(d.target(Distortion::kRampMix), 0.25f);
    EXPECT_NEAR(d.target(Distortion::kRampHighCut), 1.5f, 1e-6f);
}

// A slow triangle traces each mode's transfer curve: the hard clip flattens at the
// threshold 0.25, "Soft" rounds the top to shape(0.25) = 0.21885 and "Wrap" folds it down
// to 0.03172. Everything after the clip is linear, so the plateaus keep those ratios.
TEST(Distortion, ModesTraceTheirTransferCurvesOnASlowTriangle)
{
    const double rate = 48000.0;
    const std::size_t n = 48000;
    const double period = 960.0; // 50 Hz
    Stereo tri{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double ph = std::fmod(static_cast<double>(i) / period, 1.0);
        tri.l[i] = tri.r[i] = static_cast<float>(ph < 0.5 ? 4.0 * ph - 1.0 : 3.0 - 4.0 * ph);
    }
    const struct { const char* mode; double top; } modes[] = {{"Hard", 0.25}, {"Soft", 0.21885}, {"Wrap", 0.03172}};
    double swing[3];
    for (int m = 0; m < 3; ++m) {
        const std::string xml = fxtest::patchOf(fxtest::partXml(
            "Distortion", {{"Mode", modes[m].mode}, {"Drive", "1"}, {"Headroom", "1"}, {"Output", "0.5"},
                           {"HighCut", "0.75"}}));
        const Stereo out = fxtest::render(xml, tri, rate);
        ASSERT_EQ(out.size(), n);
        ASSERT_TRUE(fxtest::allFinite(out));
        // Mean output where the input is well above and well below the threshold.
        double up = 0.0, down = 0.0;
        int nu = 0, nd = 0;
        for (std::size_t i = n / 2; i < n; ++i) {
            if (tri.l[i] > 0.5f) {
                up += out.l[i];
                ++nu;
            } else if (tri.l[i] < -0.5f) {
                down += out.l[i];
                ++nd;
            }
        }
        swing[m] = (up / nu - down / nd) / 2.0;
    }
    EXPECT_GT(swing[0], 0.05);
    EXPECT_NEAR(swing[1] / swing[0], 0.21885 / 0.25, 0.03);
    EXPECT_NEAR(swing[2] / swing[0], 0.03172 / 0.25, 0.03);
}

TEST(Distortion, MonoUsesTheMeanAndStereoKeepsTheChannels)
{
    Stereo in = fxtest::sine(300.0, 0.5, 0.3);
    for (float& v : in.r)
        v = 0.0f;
    const Stereo mono = fxtest::render(fxtest::patchOf(fxtest::partXml("Distortion")), in);
    const Stereo stereo = fxtest::render(fxtest::patchOf(fxtest::partXml("Distortion", {{"Stereo", "1"}})), in);
    ASSERT_EQ(mono.size(), in.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        ASSERT_FLOAT_EQ(mono.l[i], mono.r[i]) << i;
    EXPECT_GT(fxtest::rms(stereo.l, 4800, 9600), 0.01);
    EXPECT_LT(fxtest::rms(stereo.r, 4800, 9600), 1e-3);
}
