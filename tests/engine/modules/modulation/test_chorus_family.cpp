// The multi-voice chorus, the vintage chorus and the ensemble: their tables, their
// sweeps measured from rendered audio, and what Mix and Width promise.
#include "engine/modules/modulation/Ensemble.h"
#include "engine/modules/modulation/MultiChorus.h"
#include "engine/modules/modulation/VintageChorus.h"

#include "engine/modules/EffectRenderHarness.h"
#include "effect_rig.h"
#include "modulation_checks.h"
#include "sweep_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace sweeptest;
using namespace modcheck;

namespace {

// Renders, rigs left at their default rate and the hand-computed sample counts below all assume
// this rate, so changing it means reworking figures such as the 2425-sample line length.
constexpr double kRate = 44100.0;

TEST(MultiChorusTable, RowsLayoutsAndMix)
{
    effectrig::EffectRig<MultiChorus> rig;
    MultiChorus& m = *rig.effect;
    EXPECT_EQ(m.getParameterCount(false), 8);
    EXPECT_EQ(m.getParameterCount(true), 8);
    expectRows(m, {{"Rate", "Rate", 0.5f, "1.00"}, {"Depth", "Depth", 0.5f, "6.00"}, {"PreDelay", "Delay", 0.5f, "6.00"},
                   {"Width", "Width", 1.0f, "100"}, {"LowCut", "Low Cut", 0.0f, "20.0"}, {"Mode", "Voices", 0.5f, "4"},
                   {"LfoWave", "LFO Wave", 1.0f, "Sine"}, {"Mix", "Mix", 0.5f, "50"}});
    // The longest tap needs 24 ms of depth plus 24 ms of delay, about 2117 samples here, so a line
    // of 2425 leaves room beyond it.
    EXPECT_EQ(m.lineLength(), 2425);
    EXPECT_NEAR(m.increment(), 64.0 / kRate, 1e-9);

    // Mode 0, 0.5 and 1 pick 3, 4 and 6 voices. With the sine the expected offsets are 1/3, 2/5
    // and 2/7, with the triangle 0.5, 1 and 1. Only the three-voice layout halves the pair gain.
    struct Layout { float mode, wave, offset, pair; } layouts[] = {
        {0.0f, 0.0f, 0.5f, 0.5f}, {0.0f, 1.0f, 1.0f / 3.0f, 0.5f}, {0.5f, 0.0f, 1.0f, 1.0f},
        {0.5f, 1.0f, 0.4f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f},        {1.0f, 1.0f, 0.2857143f, 1.0f},
    };
    // The last row stays set when the loop ends, so the Mix, delay and Low Cut checks below run
    // with six voices and the sine.
    for (const Layout& l : layouts) {
        m.setParameter(MultiChorus::kMode, l.mode);
        m.setParameter(MultiChorus::kLfoWave, l.wave);
        EXPECT_FLOAT_EQ(m.voiceOffset(), l.offset) << l.mode << " " << l.wave;
        EXPECT_FLOAT_EQ(m.pairGain(), l.pair) << l.mode << " " << l.wave;
    }
    // Mix: k = 0.8284 (x - x^2); dry 1 - x + k; a wider image lowers the wet level.
    struct Mix { float mix, width, dry, wet; } mixes[] = {
        {0.5f, 0.0f, 0.7071f, (0.5f + 0.2071f) * 0.33f},
        {0.5f, 1.0f, 0.7071f, (0.5f + 0.2071f) * (0.33f - 0.09669001f)},
        {1.0f, 1.0f, 0.0f, 0.33f - 0.09669001f},
        {0.0f, 1.0f, 1.0f, 0.0f},
    };
    // At x = 0.5, k is 0.8284 x 0.25 = 0.2071, so dry is 0.7071. The wet level is (x + k) times
    // 0.33 at Width 0 and 0.2333 at Width 1, which gives about 0.233 and 0.165.
    for (const Mix& x : mixes) {
        m.setParameter(MultiChorus::kWidth, x.width);
        m.setParameter(MultiChorus::kMix, x.mix);
        EXPECT_NEAR(m.dryTarget(), x.dry, 1e-5f);
        EXPECT_NEAR(m.wetTarget(), x.wet, 1e-5f);
    }
    m.setParameter(MultiChorus::kPreDelay, 0.0f);
    EXPECT_FLOAT_EQ(m.delayTarget(), 1.01f); // the base delay never reaches zero
    // The corner is twice the set frequency, about 2 x 141.4 = 283 Hz at 0.5 and 2000 Hz at 1. The
    // bottom is a case of its own: 5 Hz, not 2 x 20.
    struct Cut { float x, hz; } cuts[] = {{0.0f, 5.0f}, {0.5f, 2.0f * 20.0f * std::exp(1.9560115f)}, {1.0f, 2000.0f}};
    for (const Cut& c : cuts) {
        m.setParameter(MultiChorus::kLowCut, c.x);
        const double w = c.hz / kRate;
        // For small w this is close to 2 pi w; the cubic correction matters near the top. At 2000
        // Hz w is 0.0454 and the result 0.250, where 2 pi w alone would give 0.285.
        EXPECT_NEAR(m.lowCutTarget(), ((w * w - w) * 17.7 + 6.2831855) * w, 2e-5) << c.x;
    }
}

// Width 0 gives both sides the same wet signal in every layout; Mix 0 passes the input.
TEST(MultiChorusRender, WidthZeroAndMixZero)
{
    // The width check needs equal inputs, since any difference between the sides must then come
    // from the effect. The Mix 0 check uses unequal sides, so crosstalk would show up too.
    const Stereo mono = noise(22050, 4, true);
    const Stereo stereo = noise(22050, 5);
    for (const char* voices : {"3", "4", "6"})
        for (const char* wave : {"Tri", "Sine"}) {
            SCOPED_TRACE(std::string(voices) + " " + wave);
            const std::string layout = std::string("<Mode>") + voices + "</Mode><LfoWave>" + wave + "</LfoWave>";
            EffectRender r(kRate, 512, 120.0);
            const Rendered narrow = r.run("MultiChorus", layout + "<Width>0</Width><Mix>1</Mix>", mono, 0.5);
            EXPECT_LT(worstDifference(narrow.left, narrow.right), 1e-6f);
            // Two silent outputs would also be equal, so the loudest sample must lie after the
            // very first one.
            EXPECT_GT(peakIndex(narrow.left, 0, narrow.frames()), 0u);
            // Low Cut is raised so that the split into bands is really at work: the dry path has
            // to give back the whole input, low band included.
            const Rendered dry = r.run("MultiChorus", layout + "<Mix>0</Mix><LowCut>0.5</LowCut>", stereo, 0.5);
            EXPECT_LT(worstDifference(dry.left, stereo.left), 2e-6f);
            EXPECT_LT(worstDifference(dry.right, stereo.right), 2e-6f);
        }
}

// Three voices with the triangle: the left output's strongest echo of an impulse comes
// from tap 1 at depth x |phase| + delay; its sweep runs at the Rate.
TEST(MultiChorusRender, SweepRate)
{
    for (double x : {0.3, 0.5}) {
        // The expected rate is linear below the middle: 0.3 gives 1 - 0.2 x 1.98 = 0.604 Hz and
        // 0.5 gives 1 Hz.
        const double hz = 1.0 - (0.5 - x) * 1.98;
        // The spacing must exceed the longest echo, 1058 + 42 = 1101 samples, or an echo would
        // fall behind the next impulse and be read as a short delay.
        const std::size_t spacing = 1500;
        Stereo in(static_cast<std::size_t>(4.0 * kRate));
        in.left = impulseTrain(in.frames(), spacing, 100);
        in.right = in.left;
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run(
            "MultiChorus",
            "<Mode>3</Mode><LfoWave>Tri</LfoWave><Depth>1</Depth><PreDelay>0.2</PreDelay><Mix>1</Mix><Rate>" +
                std::to_string(x) + "</Rate>",
            in, 4.0);
        const std::vector<Echo> echoes = echoDelays(out.left, spacing, kRate, 100, 2);
        // Delay follows the square of its setting: 0.2 gives 24 x 0.04 = 0.96 ms, about 42
        // samples. Being above zero, it keeps the echo apart from its impulse even when the sweep
        // is at its lowest.
        const double depth = 24.0 * 0.001 * kRate, delay = 24.0 * 0.04 * 0.001 * kRate;
        // Start values outside any real delay let the first echo set both ends; if no echo came
        // after 0.5 s, the checks below would fail rather than pass.
        double lo = 1e9, hi = 0;
        for (const Echo& e : echoes)
            if (e.time > 0.5) {
                lo = std::min(lo, e.delay);
                hi = std::max(hi, e.delay);
            }
        // The train samples the sweep coarsely: its ends are met within a few percent.
        EXPECT_NEAR(lo, delay, 0.05 * depth + 3.0);
        EXPECT_NEAR(hi, delay + depth, 0.05 * depth + 3.0);
        // Four seconds hold about 2.4 cycles at the slower rate, enough to time a full period. The
        // tolerance is 3 % of that period.
        EXPECT_NEAR(crossingPeriod(echoes, 0.5), 1.0 / hz, 0.03 / hz) << x;
    }
}

// A change of Voices or LFO Wave fades the wet signal out (no cut), lets the voices take
// their new places in silence and fades the wet signal in again.
TEST(MultiChorusRender, LayoutChangeFadesTheWetOutAndIn)
{
    for (int change = 0; change < 2; ++change) {
        effectrig::EffectRig<MultiChorus> rig(44100.0f, 512);
        rig.effect->setParameter(MultiChorus::kMix, 1.0f); // dry 0: only the wet and the low band remain
        const Stereo in = noise(512 * 40, 30 + change);
        // The noise is cut into two stretches of 20 blocks, with the second starting where the
        // first ends. The input therefore has no break of its own at the moment of the change.
        std::vector<float> l(in.left.begin(), in.left.begin() + 512 * 20), r(in.right.begin(), in.right.begin() + 512 * 20);
        const auto before = rig.run(l, r);
        // Each pass moves one parameter away from its default: Voices from 4 to 6, or the wave
        // from sine to triangle.
        rig.effect->setParameter(change == 0 ? MultiChorus::kMode : MultiChorus::kLfoWave, change == 0 ? 1.0f : 0.0f);
        std::vector<float> l2(in.left.begin() + 512 * 20, in.left.end()), r2(in.right.begin() + 512 * 20, in.right.end());
        const auto after = rig.run(l2, r2);
        // Mean absolute value over n samples from a given position. Noise has a steady mean, so
        // short windows can be compared with one another.
        auto level = [](const std::vector<float>& v, std::size_t from, std::size_t n) {
            double sum = 0.0;
            for (std::size_t i = from; i < from + n; ++i)
                sum += std::fabs(v[i]);
            return sum / static_cast<double>(n);
        };
        // The last block before the change serves as the reference, when the start-up of the delay
        // line is long past.
        const double settled = level(before.first, before.first.size() - 512, 512);
        // The first 64 samples last about 1.5 ms. A wet signal switched off at once would already
        // fall below half the settled level here.
        EXPECT_GT(level(after.first, 0, 64), 0.5 * settled) << change;     // no cut
        EXPECT_LT(level(after.first, 1500, 500), 0.05 * settled) << change; // silent between 34 and 45 ms
        EXPECT_GT(level(after.first, 6000, 2000), 0.5 * settled) << change; // back after 0.14 s
    }
}

TEST(VintageChorusTable, RowsAndCoefficients)
{
    effectrig::EffectRig<VintageChorus> rig;
    VintageChorus& v = *rig.effect;
    // Feedback is counted only when the argument is true, yet its row can still be read and set
    // like the others.
    EXPECT_EQ(v.getParameterCount(false), 3);
    EXPECT_EQ(v.getParameterCount(true), 4);
    expectRows(v, {{"Rate", "Rate", 0.5f, "1.80"}, {"Depth", "Depth", 0.5f, "2.50"}, {"Mix", "Mix/Width", 0.5f, "50"},
                   {"Feedback", "Feedback", 0.0f, "0"}});
    // The slope and the constant both depend on the sample rate: the coefficient is about 0.672 at
    // 44100 Hz and 0.376 at 96000 Hz, so one formula cannot stand for both.
    EXPECT_NEAR(v.filterCoefficient(), 19051.0f / 44100.0f + 0.24f, 1e-6f);
    effectrig::EffectRig<VintageChorus> fast(96000.0f);
    EXPECT_NEAR(fast.effect->filterCoefficient(), 33290.0f / 96000.0f + 0.029f, 1e-6f);

    // At Mix 0, 0.25 and 0.5 the first two coefficients are equal at 1 - 0.58 x, for instance
    // 0.855 at 0.25. At Mix 1 they have parted to 1 and 0. Full Feedback scales the third and
    // fourth by 0.56, while the fifth is still 0 at Mix 0.25 and reaches 0.22 at Mix 1.
    struct Case { float mix, feedback; float c[5]; } cases[] = {
        {0.0f, 0.0f, {1.0f, 1.0f, 0.0f, 0.0f, 0.0f}},
        {0.5f, 0.0f, {0.71f, 0.71f, 0.3063f * 0.71f, 0.2175f, 0.0f}},
        {1.0f, 1.0f, {1.0f, 0.0f, 0.0f, 0.325f * 0.56f, 0.5f * 0.44f}},
        {0.25f, 1.0f, {0.855f, 0.855f, 0.10875f * 0.56f, 0.10875f * 0.56f, 0.0f}},
    };
    for (const Case& c : cases) {
        v.setParameter(VintageChorus::kFeedback, c.feedback);
        v.setParameter(VintageChorus::kMix, c.mix);
        for (int n = 0; n < 5; ++n)
            EXPECT_NEAR(v.coefficientTarget(n), c.c[n], 1e-5f) << c.mix << " c" << n + 1;
    }
}

TEST(VintageChorusRender, MixZeroPassesTheInput)
{
    const Stereo in = noise(22050, 6);
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("VintageChorus", "<Mix>0</Mix><Feedback>1</Feedback>", in, 0.5);
    ASSERT_EQ(out.frames(), in.frames());
    // The comparison starts at the first sample, so the coefficients must already stand at their
    // Mix 0 values then. A glide from the default Mix of 0.5 would fail.
    EXPECT_LT(worstDifference(out.left, in.left), 1e-6f);
    EXPECT_LT(worstDifference(out.right, in.right), 1e-6f);
}

// At Mix/Width 1 the right side carries only the chorus: the echo of each impulse sweeps
// between the base delay and the full depth at the Rate; the 'lfo ' indicator shows the
// falling half.
TEST(VintageChorusRender, SweepRateAndIndicator)
{
    for (double x : {0.0, 0.5, 1.0}) {
        const double hz = 0.4 + 2.8 * x;
        const std::size_t spacing = 600;
        // At least four cycles are rendered: the slowest rate, 0.4 Hz, needs 10 s, while 1.8 and
        // 3.2 Hz are covered by the 3 s minimum.
        const double seconds = std::max(3.0, 4.0 / hz);
        Stereo in(static_cast<std::size_t>(seconds * kRate));
        in.left = impulseTrain(in.frames(), spacing, 100);
        in.right = in.left;
        EffectRender r(kRate, 512, 120.0);
        const Rendered out =
            r.run("VintageChorus", "<Depth>1</Depth><Mix>1</Mix><Rate>" + std::to_string(x) + "</Rate>", in, seconds);
        const std::vector<Echo> echoes = echoDelays(out.right, spacing, kRate, 100, 2);
        EXPECT_NEAR(crossingPeriod(echoes, 0.1), 1.0 / hz, 0.03 / hz) << x;
    }
    // Blocks of 441 samples last 10 ms, so the 200 blocks below make 2 s and about 3.6 cycles.
    effectrig::EffectRig<VintageChorus> rig(44100.0f, 441);
    std::int32_t size = 0;
    const float* lfo = static_cast<const float*>(rig.effect->getData(VintageChorus::kLfoCode, &size));
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(size, 4);
    int rising = 0, falling = 0;
    const std::vector<float> tone = effectrig::sine(200.0f, 0.5f, 441);
    for (int b = 0; b < 200; ++b) { // 2 s at 1.8 Hz
        rig.run(tone, tone);
        (rig.effect->phase() > 1.0f ? falling : rising) += 1;
        lfo = static_cast<const float*>(rig.effect->getData(VintageChorus::kLfoCode, &size)); // as of the asking
        EXPECT_EQ(*lfo, rig.effect->phase() > 1.0f ? 1.0f : 0.0f);
    }
    // The halves are equally long, so each should get about 100 of the 200 blocks. The bound of 60
    // leaves room for the incomplete last cycle.
    EXPECT_GT(rising, 60);
    EXPECT_GT(falling, 60);
    EXPECT_EQ(rig.effect->getData('xxxx', &size), nullptr);
    // The size still held 4 from the earlier call, so this shows that an unknown code writes 0 to
    // it.
    EXPECT_EQ(size, 0);
}

TEST(EnsembleTable, RowsAndMappings)
{
    effectrig::EffectRig<Ensemble> rig;
    Ensemble& e = *rig.effect;
    EXPECT_EQ(e.getParameterCount(false), 6);
    EXPECT_EQ(e.getParameterCount(true), 6);
    expectRows(e, {{"Rate", "Rate", 0.5f, "1.00"}, {"Depth", "Depth", 0.5f, "6.00"}, {"Delay", "Delay", 0.0f, "0.00"},
                   {"Shimmer", "Shimmer", 0.5f, "50"}, {"Width", "Width", 1.0f, "100"}, {"Mix", "Mix", 0.75f, "75"}});
    EXPECT_NEAR(e.increment(), 128.0 / kRate, 1e-9);
    // A Delay of 0 still leaves a tiny positive target, not exactly zero.
    EXPECT_FLOAT_EQ(e.delayTarget(), 0.001f);
    // Dry falls with the square of Mix: 0.75 squared is 0.5625, which leaves 0.4375. The wet
    // target comes to 0.140625.
    EXPECT_NEAR(e.dryTarget(), 1.0f - 0.5625f, 1e-6f);
    EXPECT_NEAR(e.wetTarget(), 0.225f - 0.084375f, 1e-6f);
}

// Width 0 with a mono input: both outputs are exactly equal.
TEST(EnsembleRender, WidthZeroIsMono)
{
    const Stereo mono = noise(44100, 8, true);
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("Ensemble", "<Width>0</Width><Mix>1</Mix>", mono, 1.0);
    ASSERT_EQ(out.frames(), mono.frames());
    // Exact equality is asked for, not a tolerance, so both sides must go through the same
    // arithmetic in the same order.
    for (std::size_t i = 0; i < out.frames(); ++i)
        ASSERT_EQ(out.left[i], out.right[i]) << i;
    // Compared with zeros, the worst difference is the peak level, which rules out a pass on
    // silence.
    EXPECT_GT(worstDifference(out.left, std::vector<float>(out.frames(), 0.0f)), 0.05f);
}

// Shimmer 0, Width 1: left minus right is 3 (y1 - y2), so its largest positive echo is
// tap 1 at depth ((1 - |p|) p + 0.45) + delay, which sweeps at the Rate.
TEST(EnsembleRender, SweepRate)
{
    for (double x : {0.5, 0.75}) {
        // Above the middle the rate climbs faster than linearly: 0.75 gives 1 + 0.25 x (1.98 +
        // 4.005), about 2.5 Hz.
        const double hz = x == 0.5 ? 1.0 : 1.0 + 0.25 * (1.98 + 64.08 * 0.0625);
        const std::size_t spacing = 2000;
        Stereo in(static_cast<std::size_t>(4.0 * kRate));
        in.left = impulseTrain(in.frames(), spacing, 100);
        in.right = in.left;
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("Ensemble",
                                   "<Shimmer>0</Shimmer><Depth>1</Depth><Delay>0.2</Delay><Mix>1</Mix><Rate>" +
                                       std::to_string(x) + "</Rate>",
                                   in, 4.0);
        std::vector<float> side(out.frames());
        // Tap 2 enters the difference with a negative sign. Clipping at zero removes its echoes,
        // so the strongest peak left after each impulse belongs to tap 1.
        for (std::size_t i = 0; i < side.size(); ++i)
            side[i] = std::max(0.0f, out.left[i] - out.right[i]);
        const std::vector<Echo> echoes = echoDelays(side, spacing, kRate, 100, 2);
        const double depth = 24.0 * 0.001 * kRate, delay = 24.0 * 0.04 * 0.001 * kRate;
        double lo = 1e9, hi = 0;
        for (const Echo& e : echoes)
            if (e.time > 0.5) {
                lo = std::min(lo, e.delay);
                hi = std::max(hi, e.delay);
            }
        // With p between -1 and 1, (1 - |p|) p stays within 0.25 either side of zero. Adding 0.45
        // gives 0.2 to 0.7 of the depth, or delays of about 254 to 783 samples, well inside the
        // spacing of 2000.
        EXPECT_NEAR(lo, depth * 0.2 + delay, 0.03 * depth);
        EXPECT_NEAR(hi, depth * 0.7 + delay, 0.03 * depth);
        EXPECT_NEAR(crossingPeriod(echoes, 0.5), 1.0 / hz, 0.03 / hz) << x;
    }
}

} // namespace
