// The three compact reverbs: economy, spring and non-linear.
#include "engine/modules/time/reverbs/EconomyReverb.h"
#include "engine/modules/time/reverbs/NonLinearReverb.h"
#include "engine/modules/time/reverbs/SpringReverb.h"
#include "engine/modules/time/reverbs/SpringTables.h"

#include "reverb_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::N4;
using revtest::Renderer;
using revtest::Stereo;

namespace {

// Marks a block's input as silent when passed to run(). The spring test looks for kOutSilent in
// the flags run() returns to see whether the module still produces output.
constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

// Wraps the settings in one module element. They are pasted in unescaped, so callers must pass
// complete, well-formed child elements such as <Mix>1</Mix>.
std::string part(const char* type, const std::string& settings)
{
    return std::string("<N4Part Type=\"") + type + "\">" + settings + "</N4Part>";
}

} // namespace

// --- economy ---

TEST(EconomyReverb, TableAndMappings)
{
    revtest::Direct<EconomyReverb> f(512, 2);
    EconomyReverb& m = *f.module;
    EXPECT_EQ(m.getParameterCount(false), 8);
    dyntest::expectRows(m, {
        {"PreDelay", "Pre-Delay", 0.0f, 0, "0", "ms"}, {"RevTime", "Time", 0.5f, 0, "2.4", "s"}, // the measured decay
        {"LowCut", "Low Cut", 0.5f, 0, nullptr, "Hz"},  {"HighCut", "High Cut", 0.75f, 0, nullptr, nullptr},
        {"Damping", "Damping", 0.75f, 0, nullptr, nullptr}, {"Size", "Size", 1.0f, 0, "100", "%"},
        {"Width", "Width", 0.5f, 0, "50", "%"},         {"Mix", "Mix", 0.5f, 0, "50", "%"},
    });
    // 0.2 s at 44.1 kHz is 8820 samples. Size 1, the default, gives 0.99 * 8820 = 8731.8, and size
    // 0 further down gives 0.45 * 8820 = 3969.
    const int line = static_cast<int>(0.2f * 44100.0f);
    EXPECT_NEAR(m.tankLength(), 0.99f * line, 0.01f);
    m.setParameter(EconomyReverb::kSize, 0.0f);
    // A new size set through setParameter alone stays pending behind a mute, as the next test
    // shows. Preparing again applies it at once, so the length can be read without running any
    // blocks.
    m.prepare(&f.info);
    EXPECT_NEAR(m.tankLength(), 0.45f * line, 0.01f);

    // Both diffusion values follow from the tank gain g. At g = 0 they are 0.35 and 0.3. At g =
    // 0.917915, 0.5 * (g - g * g) is 0.0377, so the first is 0.35 + 0.5 * 0.9556 = 0.8278, and the
    // second lies 0.05 below it.
    struct TimeCase { float x, g, k1, k2; } times[] = {{0.0f, 0.0f, 0.35f, 0.3f}, {1.0f, 0.917915f, 0.35f + 0.5f * (0.5f * (0.917915f - 0.917915f * 0.917915f) + 0.917915f), 0.0f}};
    m.setParameter(EconomyReverb::kRevTime, times[0].x);
    EXPECT_EQ(m.tankGain(), 0.0f);
    EXPECT_NEAR(m.diffusion1(), 0.35f, 1e-7f);
    EXPECT_NEAR(m.diffusion2(), 0.3f, 1e-7f);
    m.setParameter(EconomyReverb::kRevTime, times[1].x);
    EXPECT_NEAR(m.tankGain(), times[1].g, 1e-5f);
    EXPECT_NEAR(m.diffusion1(), times[1].k1, 1e-5f);
    EXPECT_NEAR(m.diffusion2() + 0.05f, times[1].k1, 1e-5f);

    // The coefficient must be exactly 1 already at 0.995, a little short of the end of the row, so
    // the comparison allows no tolerance.
    m.setParameter(EconomyReverb::kHighCut, 0.995f);
    m.setParameter(EconomyReverb::kDamping, 1.0f);
    EXPECT_EQ(m.highCutCoefficient(), 1.0f);
    EXPECT_EQ(m.dampingCoefficient(), 1.0f);
    m.setParameter(EconomyReverb::kLowCut, 0.0f);
    // Low Cut 0 stands for 20 Hz, so d is the frequency as a fraction of the sample rate, about
    // 0.000454. The result, about 0.002846, is slightly below 2 * pi * d because the correction
    // term is negative here.
    const float d = 20.0f / 44100.0f;
    EXPECT_NEAR(m.lowCutCoefficient(), d * (6.2831855f + 17.7f * (d * d - d)), 1e-8f);

    // In these rows dry is 1 - mix * mix, so mix 0.25 gives 0.9375. Full wet falls with width as
    // 0.37 - 0.1 * width: 0.32 at 0.5 and 0.27 at 1. At mix 0.25 it is scaled by 2 * 0.25 * 0.25 =
    // 0.125. The width target is (1 - width) / 2.
    struct MixCase { float mix, width, dry, wet, widthTarget; } mixes[] = {
        {0.0f, 0.5f, 1.0f, 0.0f, 0.25f}, {1.0f, 0.5f, 0.0f, 0.32f, 0.25f}, {1.0f, 1.0f, 0.0f, 0.27f, 0.0f},
        {0.25f, 0.0f, 0.9375f, 0.37f * 0.125f, 0.5f}};
    for (const MixCase& c : mixes) {
        m.setParameter(EconomyReverb::kMix, c.mix);
        m.setParameter(EconomyReverb::kWidth, c.width); // sets the mix again
        EXPECT_NEAR(m.dryTarget(), c.dry, 1e-6f) << c.mix << " " << c.width;
        EXPECT_NEAR(m.wetTarget(), c.wet, 1e-6f);
        EXPECT_NEAR(m.widthTarget(), c.widthTarget, 1e-6f);
    }
}

// Pre-delay and size changes mute the wet signal for 0.2 s and 0.5 s; a move of 0.001
// or less changes nothing.
TEST(EconomyReverb, ChangesMuteTheWetSignal)
{
    revtest::Direct<EconomyReverb> f(512, 2);
    EconomyReverb& m = *f.module;
    m.setParameter(EconomyReverb::kPreDelay, 0.0009f);
    EXPECT_FALSE(m.changePending());
    EXPECT_EQ(m.muteCountdown(), 0);
    m.setParameter(EconomyReverb::kPreDelay, 0.5f);
    EXPECT_TRUE(m.changePending());
    EXPECT_EQ(m.muteCountdown(), static_cast<int>(0.2f * 44100.0f));
    m.setParameter(EconomyReverb::kSize, 0.5f);
    // No block has run since the pre-delay change, so the 8820 samples it asked for are still
    // outstanding; the size change raises the countdown to 22050.
    EXPECT_EQ(m.muteCountdown(), static_cast<int>(0.5f * 44100.0f));
    int blocks = 0;
    // The limit of 40 blocks turns a change that is never applied into a failed check instead of
    // an endless loop.
    while (m.changePending() && blocks < 40) {
        f.run(512);
        ++blocks;
    }
    EXPECT_LT(blocks, 40); // the wet gain fades out completely first
    // The size curve is 2x - x * x. At 0.5 that is 0.75, and 0.75 * 0.54 + 0.45 = 0.855, so the
    // tank is about 7541 samples long. The same curve gives the factors 0.45 and 0.99 at the two
    // ends of the row.
    EXPECT_NEAR(m.tankLength(), ((2 * 0.5f - 0.25f) * 0.54f + 0.45f) * static_cast<int>(0.2f * 44100.0f), 0.01f);
    EXPECT_LT(m.wetGain(), 0.001f);
    // 44 blocks are 22528 samples, just over the 22050 of the countdown, and the blocks already
    // run in the loop above leave further time for the fade-in.
    for (int b = 0; b < 44; ++b)
        f.run(512);
    EXPECT_NEAR(m.wetGain(), m.wetTarget(), 0.01f); // back after 0.5 s
}

// Decay through the engine: longer "Time" settings ring longer; the width law holds.
TEST(EconomyReverb, DecayAndWidthFromRenders)
{
    // Starting from 0, the first setting only has to give a positive decay time. Each later one
    // must exceed the one before by more than 30 %.
    double previous = 0.0;
    for (const char* time : {"0.2", "0.5", "0.9"}) {
        Renderer r(48000.0);
        ASSERT_TRUE(r.load(part("EconomyReverb", std::string("<Mix>1</Mix><RevTime>") + time + "</RevTime>")));
        const Stereo out = r.render(revtest::impulse(48000 * 4));
        ASSERT_TRUE(revtest::allFinite(out));
        const double t = revtest::rt60(out.left, 48000.0, 100);
        EXPECT_GT(t, previous * 1.3) << time;
        previous = t;
    }
    // Width 0: the same tail on both sides.
    Renderer r(48000.0);
    ASSERT_TRUE(r.load(part("EconomyReverb", "<Mix>1</Mix><Width>0</Width>")));
    const Stereo out = r.render(revtest::impulse(24000));
    // Without this check two silent channels would pass the comparison below.
    EXPECT_GT(dyntest::peakOf(out.left, 0, 24000), 1e-3f);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out.left[i], out.right[i], 1e-6f) << i;
}

// --- spring ---

TEST(SpringReverb, ImpulseResponseTables)
{
    struct TableCase { const float* t; int length, extremeAt; float extreme; } tables[] = {
        {springShortTable(), kSpringShortTable, 16, -0.9504f}, {springLongTable(), kSpringLongTable, 18, -0.9452f}};
    const float shortHead[] = {-0.0527f, -0.0997f, -0.1118f, -0.0560f, 0.0633f, 0.2134f, 0.3519f, 0.4476f,
                               0.4878f,  0.4716f,  0.4009f,  0.2660f,  0.0450f, -0.2589f, -0.5886f, -0.8488f};
    const float longHead[] = {-0.0375f, -0.0835f, -0.1133f, -0.0957f, -0.0178f, 0.1056f, 0.2444f, 0.3669f};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(springShortTable()[i], shortHead[i]) << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(springLongTable()[i], longHead[i]) << i;
    for (const TableCase& c : tables) {
        int extreme = 0, signChanges = 0;
        double total = 0.0, quarter = 0.0;
        for (int k = 0; k < c.length; ++k) {
            // The strict comparison keeps the first index if two entries have the same magnitude.
            if (std::fabs(c.t[k]) > std::fabs(c.t[extreme]))
                extreme = k;
            // Zero counts as positive here, and k > 0 keeps the look back inside the table.
            if (k > 0 && (c.t[k] < 0.0f) != (c.t[k - 1] < 0.0f))
                ++signChanges;
            total += static_cast<double>(c.t[k]) * c.t[k];
            if (k < c.length / 4)
                quarter += static_cast<double>(c.t[k]) * c.t[k];
        }
        EXPECT_EQ(extreme, c.extremeAt);
        EXPECT_EQ(c.t[extreme], c.extreme);
        EXPECT_NEAR(signChanges, 108, 8) << c.length;
        // The response is front-loaded: its first quarter must hold at least 97 % of the total
        // energy, and the last eight entries must have died away to below 0.004, against a peak
        // near 0.95.
        EXPECT_GE(quarter / total, 0.97) << c.length;
        for (int k = c.length - 8; k < c.length; ++k)
            EXPECT_LT(std::fabs(c.t[k]), 0.004f) << k;
    }
}

TEST(SpringReverb, TableRatesAndMappings)
{
    revtest::Direct<SpringReverb> f(512, 2);
    SpringReverb& m = *f.module;
    dyntest::expectRows(m, {
        {"PreDelay", "Pre Delay", 0.1f, 0, "2", "ms"}, {"RevTime", "Time", 0.6f, 0, "2.4", "s"}, // the measured decay
        {"LowCut", "Low Cut", 0.5f, 0, nullptr, "Hz"}, {"Diffusion", "Diffusion", 1.0f, 0, "100", "%"},
        {"Width", "Width", 0.0f, 0, "0", "%"},        {"Mix", "Mix", 0.5f, 0, "50", "%"},
    });
    // The pre-delay is 250 * x * x ms. The default 0.1 gives 2.5 ms, which is 110.25 samples at
    // 44.1 kHz, cut to 110.
    EXPECT_EQ(m.preDelaySamples(), static_cast<int>(2.5f * 0.001f * 44100.0f));

    // The table length follows the rate left after decimation. 44100 / 3 and 88200 / 6 both give
    // 14700 Hz and 244 entries, while 48000 / 3, 96000 / 6 and 192000 / 12 give 16000 Hz and 266.
    // Either way the response lasts about 16.6 ms.
    struct RateCase { float rate; int decimation, table; } rates[] = {
        {44100.0f, 3, 244}, {48000.0f, 3, 266}, {88200.0f, 6, 244}, {96000.0f, 6, 266}, {192000.0f, 12, 266}};
    for (const RateCase& c : rates) {
        revtest::Direct<SpringReverb> r(256, 2, c.rate);
        EXPECT_EQ(r.module->decimation(), c.decimation) << c.rate;
        EXPECT_EQ(r.module->tableLength(), c.table) << c.rate;
    }

    // The middle of the row is neutral, and the two ends are not symmetrical: +3 at the bottom but
    // only -1 at the top.
    struct ShelfCase { float x, shelf; } shelves[] = {{0.0f, 3.0f}, {0.5f, 0.0f}, {1.0f, -1.0f}};
    for (const ShelfCase& c : shelves) {
        m.setParameter(SpringReverb::kLowCut, c.x);
        EXPECT_NEAR(m.shelfTarget(), c.shelf, 1e-6f);
    }
    m.setParameter(SpringReverb::kRevTime, 1.0f);
    EXPECT_NEAR(m.tankGainTarget(), 0.9f, 1e-6f);
    EXPECT_NEAR(m.diffusion2Target(), 0.8f, 1e-6f); // (0.15 + 0.25) * 2
    // Dry is 1 - mix * mix as in the economy reverb, so mix 0.4 gives 0.84. Full wet is 0.2 at
    // width 0 and 0.165 at width 1. At mix 0.4 the scale is 2 * 0.16 = 0.32, and 0.2 * 0.32 equals
    // the 0.4 * 0.16 written here.
    struct MixCase { float mix, width, dry, wet, widthTarget; } mixes[] = {
        {0.0f, 0.0f, 1.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.0f, 0.2f, 0.5f}, {1.0f, 1.0f, 0.0f, 0.165f, 0.0f},
        {0.4f, 0.0f, 0.84f, 0.4f * 0.16f, 0.5f}};
    for (const MixCase& c : mixes) {
        m.setParameter(SpringReverb::kMix, c.mix);
        m.setParameter(SpringReverb::kWidth, c.width);
        EXPECT_NEAR(m.dryTarget(), c.dry, 1e-6f) << c.mix;
        EXPECT_NEAR(m.wetTarget(), c.wet, 1e-6f) << c.mix;
        EXPECT_NEAR(m.widthTarget(), c.widthTarget, 1e-6f);
    }
}

// A pre-delay move of 0.001 or less changes nothing; a larger one mutes the wet path
// for at least 0.1 s, then swaps the pre-delay and fades back in.
TEST(SpringReverb, PreDelayChangeMutesTheWetPath)
{
    revtest::Direct<SpringReverb> f(512, 2);
    SpringReverb& m = *f.module;
    // The default is 0.1, so this is a move of only 0.0009.
    m.setParameter(SpringReverb::kPreDelay, 0.1009f);
    EXPECT_FALSE(m.preDelayPending());
    m.setParameter(SpringReverb::kPreDelay, 0.5f);
    EXPECT_TRUE(m.preDelayPending());
    EXPECT_EQ(m.muteCountdown(), static_cast<int>(0.1f * 44100.0f));
    int blocks = 0;
    float lowest = 1.0f;
    while (m.preDelayPending() && blocks < 40) {
        f.run(512);
        // The gain is read once per block, after the block has run. The low point must therefore
        // still be visible at a block's end, including the one in which the pre-delay is swapped.
        lowest = std::min(lowest, m.wetGain());
        ++blocks;
    }
    // The mute lasts at least 4410 samples, so the swap cannot come before the ninth block of 512.
    EXPECT_GE(blocks * 512, static_cast<int>(0.1f * 44100.0f));
    // At 0.5 the pre-delay is 250 * 0.25 = 62.5 ms, or 2756 samples after truncation.
    EXPECT_EQ(m.preDelaySamples(), static_cast<int>(250.0f * 0.25f * 0.001f * 44100.0f));
    EXPECT_LT(lowest, 0.0001f);
    for (int b = 0; b < 30; ++b)
        f.run(512);
    EXPECT_NEAR(m.wetGain(), m.wetTarget(), 1e-4f);
}

// Rendered: the spring's wet path rings, decays, stays finite; Width 0 gives the same
// tail on both channels' wet part; after the input stops the module runs 0.65 s and as
// long as its output is audible.
TEST(SpringReverb, RendersAndDecays)
{
    for (double rate : {44100.0, 96000.0}) {
        Renderer r(rate);
        ASSERT_TRUE(r.load(part("SpringReverb", "<Mix>1</Mix><Width>0</Width>")));
        const std::size_t n = static_cast<std::size_t>(rate * 3);
        const Stereo out = r.render(revtest::impulse(n, 100, 0.5f, 0.5f));
        ASSERT_TRUE(revtest::allFinite(out));
        // The render lasts 3 s, so these windows are its first and last half second. An energy
        // ratio of 0.001 means a fall of at least 30 dB between them.
        const double early = revtest::energy(out.left, 0, n / 6);
        const double late = revtest::energy(out.left, n * 5 / 6, n);
        EXPECT_GT(early, 1e-4) << rate;
        EXPECT_LT(late, early * 1e-3) << rate;
    }
    revtest::Direct<SpringReverb> f(512, 2);
    f.buffers[0][0] = 0.5f;
    f.run(512);
    int running = 0;
    for (int b = 0; b < 400; ++b) {
        // Blocks are processed in place, so the buffers still hold the last output. They must be
        // cleared before each run, or the tail would be fed back in as input while the flag calls
        // it silent.
        f.fill(0, 0.0f);
        f.fill(1, 0.0f);
        if (!(f.run(512, kInSilent) & kOutSilent))
            ++running;
    }
    // 0.65 s needs at least 56 blocks of 512. The upper limit proves that the module does come to
    // rest within the 400 blocks, about 4.6 s.
    EXPECT_GE(running * 512, static_cast<int>(0.65f * 44100.0f));
    EXPECT_LT(running, 400);
}

// --- non-linear ---

TEST(NonLinearReverb, TableAndMappings)
{
    revtest::Direct<NonLinearReverb> f(512, 2);
    NonLinearReverb& m = *f.module;
    EXPECT_EQ(m.getParameterCount(false), 9);
    dyntest::expectRows(m, {
        {"DryDelay", "Dry Delay", 0.0f, 0, "0", "ms"}, {"PreDelay", "Pre-Delay", 0.0f, 0, nullptr, "ms"},
        {"RevTime", "Time", 0.5f, 0, nullptr, "ms"},   {"Diffusion", "Diffusion", 1.0f, 0, "100", "%"},
        {"LowCut", "Low Cut", 0.5f, 0, nullptr, "Hz"}, {"HighCut", "High Cut", 0.75f, 0, nullptr, nullptr},
        {"Width", "Width", 0.5f, 0, "50", "%"},       {"Shape", "Shape", 0.0f, 0, "Gated", nullptr},
        {"Mix", "Mix", 0.5f, 0, "50", "%"},
    });
    m.setParameter(NonLinearReverb::kHighCut, 0.995f);
    EXPECT_EQ(m.highCutCoefficient(), 1.0f);
    // Full wet follows 0.1 - 0.04 * width here: 0.08 at width 0.5 and 0.06 at 1. The last row is
    // 0.1 * 2 * 0.25 * 0.25 = 0.0125.
    struct MixCase { float mix, width, dry, wet; } mixes[] = {
        {0.0f, 0.5f, 1.0f, 0.0f}, {1.0f, 0.5f, 0.0f, 0.08f}, {1.0f, 1.0f, 0.0f, 0.06f}, {0.25f, 0.0f, 0.9375f, 0.0125f}};
    for (const MixCase& c : mixes) {
        m.setParameter(NonLinearReverb::kMix, c.mix);
        m.setParameter(NonLinearReverb::kWidth, c.width);
        EXPECT_NEAR(m.dryTarget(), c.dry, 1e-6f);
        EXPECT_NEAR(m.wetTarget(), c.wet, 1e-6f);
    }

    // Gated time 0: row 0, multiplier 1; the five spacings follow the allpass chain.
    m.setParameter(NonLinearReverb::kRevTime, 0.0f);
    // 60 blocks are about 0.7 s, which gives the new time setting room to take effect before the
    // taps are read. The reverse case below waits as long.
    for (int b = 0; b < 60; ++b)
        f.run(512);
    EXPECT_FALSE(m.reverse());
    ASSERT_EQ(m.tapCount(), 11);
    // At 44.1 kHz the scale is 0.091875, well above the lower bound of 0.005, so the first tap is
    // 659 * 0.091875 = 60.5, cut to 60.
    const float s = std::max(44100.0f / 480000.0f, 0.005f);
    EXPECT_EQ(m.tapOffset(0), static_cast<int>(659 * s));
    EXPECT_EQ(m.tapOffset(6) - m.tapOffset(5), 1512);
    EXPECT_EQ(m.tapOffset(10) - m.tapOffset(9), 168);
    // Reverse: 17 taps; chain C ends the ring's use.
    m.setParameter(NonLinearReverb::kShape, 1.0f);
    m.setParameter(NonLinearReverb::kRevTime, 1.0f);
    for (int b = 0; b < 60; ++b)
        f.run(512);
    EXPECT_TRUE(m.reverse());
    ASSERT_EQ(m.tapCount(), 17);
    // 479 * 44100 / 19200 is about 1100.2, so the first reverse tap lies at 1100.
    EXPECT_EQ(m.tapOffset(0), static_cast<int>(479 * 44100.0f / 19200.0f));
}

// Dry Delay 1 at Mix 0 brings the impulse back 1.5 s later: 66150 samples at 44.1 kHz.
TEST(NonLinearReverb, DryDelayBringsTheImpulseBack)
{
    Renderer r(44100.0);
    ASSERT_TRUE(r.load(part("NonLinearReverb", "<DryDelay>1</DryDelay><Mix>0</Mix>")));
    const std::size_t at = 8820; // after any fade of the dry path made while loading
    const Stereo out = r.render(revtest::impulse(at + 70000, at, 1.0f, 0.5f));
    std::size_t peak = 0;
    // The strict comparison finds the earliest of equal peaks. The render runs 70000 samples past
    // the impulse, leaving 3850 beyond the expected arrival.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out.left[i]) > std::fabs(out.left[peak]))
            peak = i;
    // Both positions are unsigned: a peak before the impulse wraps to a huge difference and fails
    // the check.
    EXPECT_NEAR(static_cast<double>(peak - at), 66150.0, 1.0);
    EXPECT_NEAR(out.left[peak], revtest::kEngineGain, 1e-4f);
    EXPECT_NEAR(out.right[peak], 0.5f * revtest::kEngineGain, 1e-4f);
}

// The gated shape: a dense burst that stops after the gate; the reverse shape: a swell.
TEST(NonLinearReverb, GatedBurstStops)
{
    Renderer r(48000.0);
    ASSERT_TRUE(r.load(part("NonLinearReverb", "<Mix>1</Mix><RevTime>0.3</RevTime>")));
    const std::size_t at = 48000;
    const Stereo out = r.render(revtest::impulse(at + 48000, at));
    ASSERT_TRUE(revtest::allFinite(out));
    // q = 0.716 * 0.09 * 48000 = 3093: row 2, multiplier 1; the gate is 2520 frames
    // long after the allpass chain (about 1290 frames at scale 0.1).
    const double burst = revtest::energy(out.left, at, at + 4000);
    // This window starts 5000 samples after the first one ends, well beyond the roughly 3810
    // samples of chain and gate together, so only what leaks past the gate is counted.
    const double after = revtest::energy(out.left, at + 9000, at + 20000);
    EXPECT_GT(burst, 1e-4);
    EXPECT_LT(after, burst * 1e-3);
}

// At high rates the longest chains no longer fit 1.65 s of ring; the chain ring grows
// with them so that the chains never overlap, and the long settings render cleanly.
TEST(NonLinearReverb, ChainsFitAtHighRates)
{
    for (float rate : {48000.0f, 96000.0f, 192000.0f}) {
        revtest::Direct<NonLinearReverb> f(256, 2, rate);
        // The ring must be strictly longer than the longest chain at each rate, and never shorter
        // than 1.65 s plus one sample, the size that applies when the chains are short.
        const std::int32_t longest = NonLinearReverb::longestChain(rate);
        EXPECT_GT(f.module->chainRingLength(), longest) << rate;
        EXPECT_GE(f.module->chainRingLength(), static_cast<int>(1.65f * rate) + 1);
        if (rate > 68000.0f) {
            EXPECT_GT(longest, static_cast<int>(1.65f * rate)) << rate; // would have overlapped
        }
    }
    for (const char* shape : {"Gated", "Reverse"}) {
        Renderer r(96000.0);
        ASSERT_TRUE(r.load(part("NonLinearReverb", std::string("<Mix>1</Mix><RevTime>1</RevTime><Shape>") + shape + "</Shape>")));
        const Stereo out = r.render(revtest::impulse(96000 * 3, 9600, 0.5f, 0.5f));
        ASSERT_TRUE(revtest::allFinite(out));
        EXPECT_GT(revtest::energy(out.left, 9600, out.size()), 1e-6) << shape;
    }
}

// 'PTKE' makes only the instance that gets it fully wet, for the spring and the
// non-linear reverb; the economy reverb refuses it.
TEST(CompactReverbs, FullyWetIsPerInstance)
{
    // The second instance never gets the code. It shows, together with the static table checked
    // below, that the new default is stored per instance and not in shared data.
    revtest::Direct<SpringReverb> s1(256, 2), s2(256, 2);
    EXPECT_TRUE(s1.module->setData(CompactReverb::kFullyWetCode, nullptr, 0));
    EXPECT_EQ(s1.module->getParameterInfo(SpringReverb::kMix)->defaultValue, 1.0f);
    EXPECT_EQ(s1.module->getParameter(SpringReverb::kMix), 1.0f);
    // Mix 1 at the spring's default width of 0 gives the full 0.2. The non-linear reverb below
    // gives 0.08 because its default width is 0.5.
    EXPECT_NEAR(s1.module->wetTarget(), 0.2f, 1e-6f);
    EXPECT_EQ(s1.module->dryTarget(), 0.0f);
    EXPECT_EQ(s2.module->getParameterInfo(SpringReverb::kMix)->defaultValue, 0.5f);
    EXPECT_EQ(SpringReverb::parameterTable()[SpringReverb::kMix].defaultValue, 0.5f);
    EXPECT_FALSE(s1.module->setData('N4zz', nullptr, 0));

    revtest::Direct<NonLinearReverb> n1(256, 2), n2(256, 2);
    EXPECT_TRUE(n1.module->setData(CompactReverb::kFullyWetCode, nullptr, 0));
    EXPECT_NEAR(n1.module->wetTarget(), 0.08f, 1e-6f);
    EXPECT_EQ(n1.module->getParameterInfo(NonLinearReverb::kMix)->defaultValue, 1.0f);
    EXPECT_EQ(n2.module->getParameterInfo(NonLinearReverb::kMix)->defaultValue, 0.5f);

    revtest::Direct<EconomyReverb> e(256, 2);
    EXPECT_FALSE(e.module->setData(CompactReverb::kFullyWetCode, nullptr, 0));
}

// The compact reverbs keep no per-block buffers: blocks larger than the prepared size
// are processed whole, in place, and stay finite.
TEST(CompactReverbs, BlocksLargerThanPreparedAreProcessed)
{
    // The lambda is generic so that one check serves all three module types. ASSERT_TRUE needs a
    // void function and leaves only the lambda on failure, so the other modules are still checked.
    auto check = [](auto& f) {
        f.fill(0, 0.0f);
        f.fill(1, 0.0f);
        f.buffers[0][0] = 1.0f;
        // Four times the 64 frames that the fixtures below prepare for.
        f.run(256);
        for (int c = 0; c < 2; ++c)
            for (float v : f.buffers[static_cast<std::size_t>(c)])
                ASSERT_TRUE(std::isfinite(v));
    };
    revtest::Direct<EconomyReverb> e(64, 2);
    revtest::Direct<SpringReverb> s(64, 2);
    revtest::Direct<NonLinearReverb> n(64, 2);
    check(e);
    check(s);
    check(n);
    // With the default dry delay of 0 the impulse stays at its own sample. A block answered with
    // zeros would pass the finite check but fail here.
    EXPECT_NE(n.buffers[0][0], 0.0f); // the dry half of the default mix
}
