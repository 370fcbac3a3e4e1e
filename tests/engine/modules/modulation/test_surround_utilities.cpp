// The stereo and surround utilities on rendered audio: pan trim, channel router,
// downmix, surround tester, oscilloscope and the tuning reference tone.
#include "engine/modules/modulation/ChannelRouter.h"
#include "engine/modules/modulation/Oscilloscope.h"
#include "engine/modules/modulation/StereoPanTrim.h"
#include "engine/modules/modulation/SurroundDownmix.h"
#include "engine/modules/modulation/SurroundTester.h"
#include "engine/modules/modulation/TuningReference.h"
#include "engine/core/N4Patch.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effect_rig.h"
#include "surround_rig.h"

using namespace Zel::N4;
using namespace surroundrig;

namespace {

constexpr std::uint32_t kSilentIn = 1, kSilentOut = 2;

// The gain from input channel `from` to every output, measured with a unit step on that
// channel alone (the module prepared, so its gains sit on their targets).
template <class Effect> std::array<float, 8> column(BusRig<Effect>& rig, int from, std::uint32_t flags = 0)
{
    std::array<float, 8> unit{};
    unit[static_cast<std::size_t>(from)] = 1.0f;
    auto bus = constantBus(64, unit);
    rig.runInPlace(bus, flags);
    std::array<float, 8> out{};
    for (int c = 0; c < 8; ++c)
        out[static_cast<std::size_t>(c)] = bus[static_cast<std::size_t>(c)][63];
    return out;
}

struct Setting {
    int index;
    float value;
};

TEST(StereoPanTrim, GainMatrixOfItsSettings)
{
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        float ll, lr, rl, rr;
    };
    const Case cases[] = {
        {"defaults are the identity", {}, 1.0f, 0.0f, 0.0f, 1.0f},
        {"both pans at the middle give mono at half level", {{1, 0.5f}, {5, 0.5f}}, 0.5f, 0.5f, 0.5f, 0.5f},
        {"L>L phase inverts the left channel only", {{2, 1.0f}}, -1.0f, 0.0f, 0.0f, 1.0f},
        {"levels at 1 give +12 dB", {{0, 1.0f}, {4, 1.0f}}, 4.0f, 0.0f, 0.0f, 4.0f},
        {"left panned fully right, R>R inverted", {{1, 1.0f}, {7, 0.6f}}, 0.0f, 1.0f, 0.0f, -1.0f},
        {"a quarter pan with -6 dB", {{0, 0.5f * std::sqrt(0.5f)}, {1, 0.25f}}, 0.375f, 0.125f, 0.0f, 1.0f},
    };
    for (const auto& k : cases) {
        BusRig<StereoPanTrim> rig;
        for (const auto& s : k.settings)
            rig.effect->setParameter(s.index, s.value);
        rig.effect->prepare(&rig.info);
        const auto fromL = column(rig, 0);
        const auto fromR = column(rig, 1);
        EXPECT_NEAR(fromL[0], k.ll, 1e-5f) << k.what;
        EXPECT_NEAR(fromL[1], k.lr, 1e-5f) << k.what;
        EXPECT_NEAR(fromR[0], k.rl, 1e-5f) << k.what;
        EXPECT_NEAR(fromR[1], k.rr, 1e-5f) << k.what;
    }
}

TEST(StereoPanTrim, ChangesGlideAndASilentTailStops)
{
    BusRig<StereoPanTrim> rig(44100.0f, 32);
    rig.effect->setParameter(StereoPanTrim::kPhaseLL, 1.0f);
    // The gain walks from +1 to -1 without a jump and without a corner: two 15 ms
    // stages in series, so it sets off at no speed, passes 0 after about 25 ms and
    // arrives.
    const auto out = rig.runLong(30000, [](int c, int) { return c == 0 ? 1.0f : 0.0f; });
    EXPECT_GT(out[0][0], 0.99999f);
    float steepest = 0.0f;
    for (int i = 1; i < 30000; ++i) {
        const float step = out[0][static_cast<std::size_t>(i)] - out[0][static_cast<std::size_t>(i - 1)];
        steepest = std::max(steepest, std::fabs(step));
        if (i > 1) {
            const float before = out[0][static_cast<std::size_t>(i - 1)] - out[0][static_cast<std::size_t>(i - 2)];
            ASSERT_LE(std::fabs(step - before), 1e-5f) << i;
        }
    }
    EXPECT_LT(steepest, 0.0012f);
    int zero = 0;
    while (zero < 30000 && out[0][static_cast<std::size_t>(zero)] > 0.0f)
        ++zero;
    EXPECT_NEAR(zero, 0.0252 * 44100.0, 30.0);
    EXPECT_NEAR(out[0][29999], -1.0f, 1e-6f);
    // Silent input: the tail runs out after 0.2 s, then blocks are skipped and flagged.
    rig.runLong(9000, [](int, int) { return 0.0f; }, kSilentIn);
    EXPECT_EQ(rig.lastFlags & kSilentOut, kSilentOut);
}

TEST(ChannelRouter, RoutesAndChannelBits)
{
    const std::array<float, 8> in = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.0f, 0.0f};
    struct Case {
        const char* what;
        std::array<float, 6> routes; // normalised values
        std::uint32_t flagsIn, flagsOut;
        std::array<float, 6> expect;
    };
    const float off = 0.0f, l = 1.0f / 6, r = 2.0f / 6, ls = 3.0f / 6, rs = 4.0f / 6, c = 5.0f / 6, lfe = 1.0f;
    const Case cases[] = {
        {"defaults route every channel to itself", {l, r, ls, rs, c, lfe}, 0x700000, 0x700000, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}},
        {"all off: silent outputs, two channels", {off, off, off, off, off, off}, 0x700000, 0, {0, 0, 0, 0, 0, 0}},
        {"L to C on a stereo block marks a centre", {l, r, off, off, l, off}, 0, 0x200000, {0.1f, 0.2f, 0, 0, 0.1f, 0}},
        {"swapped L and R work in place", {r, l, ls, rs, c, lfe}, 0, 0, {0.2f, 0.1f, 0.3f, 0.4f, 0.5f, 0.6f}},
        {"rear from an unflagged input carries nothing", {l, r, ls, c, off, off}, 0x100000, 0x100000, {0.1f, 0.2f, 0.3f, 0.5f, 0, 0}},
        {"LFE fed by the rear of a 4-channel block", {l, r, off, off, off, rs}, 0x100000, 0x400000, {0.1f, 0.2f, 0, 0, 0, 0.4f}},
        {"a full rotation of the six", {lfe, l, r, ls, rs, c}, 0x700000, 0x700000, {0.6f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
    };
    for (const auto& k : cases) {
        BusRig<ChannelRouter> rig;
        for (int i = 0; i < 6; ++i)
            rig.effect->setParameter(i, k.routes[static_cast<std::size_t>(i)]);
        auto bus = constantBus(100, in);
        const std::uint32_t flags = rig.runInPlace(bus, k.flagsIn);
        EXPECT_EQ(flags & 0xF00000u, k.flagsOut) << k.what;
        for (int ch = 0; ch < 6; ++ch)
            EXPECT_FLOAT_EQ(bus[static_cast<std::size_t>(ch)][99], k.expect[static_cast<std::size_t>(ch)]) << k.what << " " << ch;
    }
    // A silent input block is flagged silent and left alone (no tail).
    BusRig<ChannelRouter> rig;
    rig.effect->setParameter(0, r);
    auto bus = constantBus(16, in);
    EXPECT_EQ(rig.runInPlace(bus, kSilentIn) & kSilentOut, kSilentOut);
    EXPECT_FLOAT_EQ(bus[0][0], 0.1f);
}

TEST(SurroundDownmix, FoldDownOfItsSettings)
{
    // Inputs L R Ls Rs C LFE, distinct so that every route shows.
    const std::array<float, 8> in = {0.11f, 0.23f, 0.37f, 0.41f, 0.53f, 0.67f, 0.0f, 0.0f};
    const float gc = 0.708f * 0.708f, ge = 0.316f * 0.316f;
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        std::array<float, 6> expect;
        std::uint32_t flagsOut;
    };
    const Case cases[] = {
        {"defaults mix C, LFE and the rear into L and R",
         {},
         {0.11f + gc * 0.53f + ge * 0.67f + 0.37f, 0.23f + gc * 0.53f + ge * 0.67f + 0.41f, 0, 0, 0, 0},
         0},
        {"all three switches off keep every channel at its level",
         {{6, 0.0f}, {8, 0.0f}, {10, 0.0f}},
         {0.11f, 0.23f, 0.37f, 0.41f, gc * 0.53f, ge * 0.67f},
         0x700000},
        {"front width 0 % gives mono at the levels",
         {{2, 0.0f}, {6, 0.0f}, {8, 0.0f}, {10, 0.0f}},
         {0.17f, 0.17f, 0.37f, 0.41f, gc * 0.53f, ge * 0.67f},
         0x700000},
        {"rear width 200 % widens the rear pair",
         {{5, 1.0f}, {6, 0.0f}, {8, 0.0f}, {10, 0.0f}},
         {0.11f, 0.23f, 0.37f - 0.5f * 0.04f, 0.41f + 0.5f * 0.04f, gc * 0.53f, ge * 0.67f},
         0x700000},
        {"only the centre kept, output +20 dB",
         {{8, 0.0f}, {11, 1.0f}},
         {10.0f * (0.11f + ge * 0.67f + 0.37f), 10.0f * (0.23f + ge * 0.67f + 0.41f), 0, 0, 10.0f * gc * 0.53f, 0},
         0x200000},
        {"rear kept, levels of the rear pair at -6 dB",
         {{6, 0.0f}, {3, std::sqrt(0.5f)}, {4, std::sqrt(0.5f)}},
         {0.11f + gc * 0.53f + ge * 0.67f, 0.23f + gc * 0.53f + ge * 0.67f, 0.185f, 0.205f, 0, 0},
         0x100000},
    };
    for (const auto& k : cases) {
        BusRig<SurroundDownmix> rig;
        for (const auto& s : k.settings)
            rig.effect->setParameter(s.index, s.value);
        rig.effect->prepare(&rig.info);
        auto bus = constantBus(64, in);
        const std::uint32_t flags = rig.runInPlace(bus, 0x700000);
        EXPECT_EQ(flags & 0xF00000u, k.flagsOut) << k.what;
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(bus[static_cast<std::size_t>(c)][63], k.expect[static_cast<std::size_t>(c)], 2e-3f * (1.0f + std::fabs(k.expect[static_cast<std::size_t>(c)])))
                << k.what << " channel " << c;
    }
}

TEST(SurroundDownmix, ASilentBlockWithAFreshChangeIsStillProcessed)
{
    BusRig<SurroundDownmix> rig;
    // Let the tail run out on silence.
    rig.runLong(10000, [](int, int) { return 0.0f; }, kSilentIn);
    ASSERT_EQ(rig.lastFlags & kSilentOut, kSilentOut);
    // A change arrives: the block is processed (the C input is folded) but stays flagged.
    rig.effect->setParameter(SurroundDownmix::kDownmixC, 0.0f);
    std::array<float, 8> in{};
    in[4] = 1.0f;
    auto bus = constantBus(64, in);
    const std::uint32_t flags = rig.runInPlace(bus, kSilentIn);
    EXPECT_EQ(flags & kSilentOut, kSilentOut);
    EXPECT_NEAR(bus[4][0], 0.708f * 0.708f, 1e-4f); // centre now kept in its own output
    EXPECT_FLOAT_EQ(bus[0][0], 0.0f);
}

TEST(SurroundTester, StepsThroughTheChannels)
{
    const int rate = 48000, block = 512;
    BusRig<SurroundTester> rig(static_cast<float>(rate), block);
    const int seconds = 10;
    const auto out = rig.runLong(rate * seconds + 4 * block, [](int, int) { return 0.0f; }, kSilentIn);
    EXPECT_EQ(rig.lastFlags & 0xF00000u, 0xF00000u);
    EXPECT_EQ(rig.lastFlags & kSilentOut, 0u);
    // Block-rounded step starts: the step changes in the block where the counter
    // first exceeds one second.
    auto stepStart = [&](int step) {
        long counter = 0;
        int s = 0;
        for (int at = 0;; at += block) {
            counter += block;
            if (counter > rate) {
                counter -= rate;
                if (++s == step)
                    return at;
            }
        }
    };
    for (int step = 0; step < 9; ++step) {
        const int from = step == 0 ? 0 : stepStart(step);
        const int to = stepStart(step + 1);
        for (int c = 0; c < 8; ++c) {
            const auto& v = out[static_cast<std::size_t>(c)];
            const float p = effectrig::peak(v, static_cast<std::size_t>(from), static_cast<std::size_t>(to));
            if (step < 8 && c == step) {
                EXPECT_GT(p, 0.12f) << "step " << step;
                // (step + 1) x 250 Hz.
                const double hz = 250.0 * (step + 1);
                EXPECT_GT(effectrig::bandPower(v, hz, rate, static_cast<std::size_t>(from + 2000), static_cast<std::size_t>(from + 12000)),
                          100.0 * effectrig::bandPower(v, hz * 1.5, rate, static_cast<std::size_t>(from + 2000), static_cast<std::size_t>(from + 12000)))
                    << "step " << step;
            } else {
                EXPECT_EQ(p, 0.0f) << "step " << step << " channel " << c;
            }
        }
    }
    // After the silent second, channel 0 sounds again.
    EXPECT_GT(effectrig::peak(out[0], static_cast<std::size_t>(stepStart(9)), static_cast<std::size_t>(stepStart(9) + 4000)), 0.12f);
}

TEST(Oscilloscope, TracesEndAtTheUpwardCrossing)
{
    const float rate = 48000.0f;
    BusRig<Oscilloscope> rig(rate, 256);
    // A 0.6 amplitude 300 Hz sine on both channels: ring values peak near 2.4.
    const auto out = rig.runLong(20000, [&](int c, int i) {
        return c < 2 ? 0.6f * std::sin(6.2831853f * 300.0f * static_cast<float>(i) / rate) : 0.0f;
    });
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(out[0][static_cast<std::size_t>(i)], 0.6f * std::sin(6.2831853f * 300.0f * static_cast<float>(i) / rate)) << i;
    EXPECT_EQ(rig.lastFlags, 0u);

    struct Case {
        std::int32_t asked, filled;
    };
    for (const Case k : {Case{200, 200}, Case{1000, 1000}, Case{1500, 1000}, Case{1, 1}}) {
        std::vector<std::int16_t> points(2 * 1600, 12345);
        Oscilloscope::TraceRequest request{k.asked, points.data()};
        ASSERT_TRUE(rig.effect->setData(Oscilloscope::kTraceCode, &request, sizeof request));
        int largest = 0;
        for (int j = 0; j < 2 * k.filled; ++j)
            largest = std::max(largest, std::abs(static_cast<int>(points[static_cast<std::size_t>(j)])));
        EXPECT_GE(largest, 32759) << k.asked;
        EXPECT_LE(largest, 32760) << k.asked;
        // Nothing past the filled points is touched: a request above 1000 is clamped.
        EXPECT_EQ(points[static_cast<std::size_t>(2 * k.filled)], 12345) << k.asked;
        if (k.asked >= 200) {
            // The newest point begins at the upward crossing: its minimum is near zero
            // and rising towards the older side it falls (the wave rose into it).
            const std::int16_t newestMin = points[static_cast<std::size_t>(2 * (k.filled - 1))];
            EXPECT_LT(std::abs(static_cast<int>(newestMin)), 6000) << k.asked;
        }
    }
    // Two requests without audio in between give the same trace.
    std::vector<std::int16_t> a(400), b(400);
    Oscilloscope::TraceRequest ra{200, a.data()}, rb{200, b.data()};
    rig.effect->setData(0, &ra, sizeof ra);
    rig.effect->setData(0, &rb, sizeof rb);
    EXPECT_EQ(a, b);
    // Wrong length, wrong code: refused, the array untouched.
    std::vector<std::int16_t> c(400, 7);
    Oscilloscope::TraceRequest rc{200, c.data()};
    EXPECT_FALSE(rig.effect->setData(0, &rc, sizeof rc - 1));
    EXPECT_FALSE(rig.effect->setData(1, &rc, sizeof rc));
    EXPECT_EQ(c, std::vector<std::int16_t>(400, 7));
}

TEST(Oscilloscope, SilenceGivesZeroPairs)
{
    BusRig<Oscilloscope> rig(44100.0f, 512);
    rig.runLong(4096, [](int, int) { return 0.0f; });
    std::vector<std::int16_t> p(2 * 100, 99);
    Oscilloscope::TraceRequest r{100, p.data()};
    EXPECT_TRUE(rig.effect->setData(0, &r, sizeof r));
    EXPECT_EQ(p, std::vector<std::int16_t>(200, 0));
    // No points wanted: true, nothing written.
    std::vector<std::int16_t> q(4, 5);
    Oscilloscope::TraceRequest none{0, q.data()};
    EXPECT_TRUE(rig.effect->setData(0, &none, sizeof none));
    EXPECT_EQ(q, std::vector<std::int16_t>(4, 5));
}

TEST(TuningReference, NotesAndReferences)
{
    struct Case {
        float reference, note; // normalised
        float hz, increment;
    };
    const Case cases[] = {
        {0.5f, 0.5433f, 440.0f, 0.019955f},
        {0.5f, 81.0f / 127.0f, 880.0f, 0.039909f},
        {0.0f, 0.5433f, 400.0f, 0.018141f},
        {1.0f, 0.5433f, 480.0f, 0.021769f},
        {0.5f, 57.0f / 127.0f, 220.0f, 0.0099773f},
    };
    for (const auto& k : cases) {
        BusRig<TuningReference> rig;
        rig.effect->setParameter(TuningReference::kReference, k.reference);
        rig.effect->setParameter(TuningReference::kNote, k.note);
        EXPECT_NEAR(rig.effect->frequency(), k.hz, 0.01f);
        EXPECT_NEAR(rig.effect->increment(), k.increment, 2e-6f);
    }
    char text[64];
    TuningReference::parameterTable()[0].type->toString(text, 0.5125f);
    EXPECT_STREQ(text, "441");
}

TEST(TuningReference, OffLeavesTheBlockAndN4zzSwitchesOff)
{
    BusRig<TuningReference> rig;
    auto bus = constantBus(64, {0.25f, -0.25f});
    EXPECT_EQ(rig.runInPlace(bus, kSilentIn | kSilentOut), kSilentIn | kSilentOut);
    EXPECT_FLOAT_EQ(bus[0][10], 0.25f);
    EXPECT_EQ(rig.runInPlace(bus, kSilentOut), 0u); // input present: output not silent
    rig.effect->setParameter(TuningReference::kOn, 1.0f);
    EXPECT_NEAR(rig.effect->targetAmplitude(), 0.325f, 1e-6f);
    EXPECT_TRUE(rig.effect->setData('N4zz', nullptr, 0));
    EXPECT_EQ(rig.effect->getParameter(TuningReference::kOn), 0.0f);
    EXPECT_EQ(rig.effect->targetAmplitude(), 0.0f);
    EXPECT_FALSE(rig.effect->setData('abcd', nullptr, 0));
}

// Renders a patch of RenderInput and one type with six channels; answers the output.
n4render::RenderResult renderType(const char* type, double seconds, const std::vector<std::pair<int, float>>& params = {})
{
    n4render::RenderSettings settings;
    settings.outputChannels = 6;
    settings.sampleRate = 44100.0;
    n4render::PatchRenderer renderer(settings);
    std::string error;
    const std::string xml = std::string("<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"") + type + "\"/></N4Patch>";
    EXPECT_TRUE(renderer.loadPatchXml(xml, error)) << type << ": " << error;
    n4render::RenderResult out;
    if (!renderer.patch())
        return out;
    n4render::InputAudio input;
    input.channels = 2;
    const auto s = effectrig::sine(220.0f, 0.3f, static_cast<int>(seconds * 44100), 44100.0f);
    for (float v : s) {
        input.samples.push_back(v);
        input.samples.push_back(0.5f * v);
    }
    (void)params;
    EXPECT_TRUE(renderer.render(seconds, {}, &input, out)) << type;
    return out;
}

TEST(SurroundUtilitiesRender, EveryTypeProcessesAudioThroughTheEngine)
{
    for (const char* type : {"StereoPanTrim", "ChannelRouter", "SurroundDownmix", "SurroundTester", "Oscilloscope", "SurroundPan",
                             "StereoSurroundPan"}) {
        const auto out = renderType(type, 1.0);
        EXPECT_EQ(out.nonFiniteSamples, 0) << type;
        EXPECT_GT(out.peak, 0.1f) << type;
        EXPECT_LT(out.peak, 1.0f) << type;
    }
}

TEST(SurroundUtilitiesRender, TuningReferencePlays440HzAtAPeakOf0125)
{
    n4render::RenderSettings settings;
    settings.sampleRate = 44100.0;
    n4render::PatchRenderer renderer(settings);
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"TuningReference\"/></N4Patch>", error)) << error;
    auto* tone = dynamic_cast<TuningReference*>(renderer.patch()->getPartObject(0));
    ASSERT_NE(tone, nullptr);
    tone->setParameter(TuningReference::kOn, 1.0f);
    n4render::RenderResult out;
    ASSERT_TRUE(renderer.render(1.0, {}, nullptr, out));
    std::vector<float> left;
    for (std::size_t i = 0; i < out.frames(); ++i)
        left.push_back(out.samples[2 * i]);
    EXPECT_NEAR(effectrig::peak(left, 22050), 0.125f, 0.002f);
    const double at440 = effectrig::bandPower(left, 440.0, 44100.0, 22050, 44100);
    EXPECT_GT(at440, 100.0 * effectrig::bandPower(left, 430.0, 44100.0, 22050, 44100));
}

} // namespace
