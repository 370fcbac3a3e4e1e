#include "engine/modules/dynamics/Maximizer.h"

#include "dynamics_render.h"
#include "tests/engine/modules/ParameterClickRig.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::N4;
using dyntest::Renderer;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

std::int32_t latencyOf(zqDSP* dsp)
{
    std::int32_t size = 0;
    const void* p = dsp->getData('ltcy', &size);
    EXPECT_EQ(size, 4);
    return p ? *static_cast<const std::int32_t*>(p) : -1;
}

// A maximizer part at unity (Threshold and Ceiling at 1) with the given look-ahead.
std::string unityPart(float lookAhead)
{
    char xml[200];
    std::snprintf(xml, sizeof xml,
                  "<N4Part Type=\"Maximizer\"><Threshold>1</Threshold><Ceiling>1</Ceiling><LookAhead>%g</LookAhead>"
                  "</N4Part>",
                  lookAhead);
    return xml;
}

// The first frame whose left sample is more than the filters' offsets.
long firstSounding(const std::vector<float>& v)
{
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > 1e-4f)
            return static_cast<long>(i);
    return -1;
}

} // namespace

TEST(Maximizer, TableAndTexts)
{
    zqStreamInfo info;
    Maximizer m(nullptr, &info);
    EXPECT_EQ(m.getParameterCount(false), 6);
    EXPECT_EQ(m.getParameterCount(true), 6);
    dyntest::expectRows(m, {
        {"Threshold", "Threshold", 0.5f, 0, "-20.0", "dB"}, {"Ceiling", "Ceiling", 0.75f, 0, "-5.0", "dB FS"},
        {"LookAhead", "LookAhead", 0.35f, 0, "2.5", "ms"},  {"Release", "Release", 0.5f, 0, "105", "ms"},
        {"Knee", "Knee", 0.0f, 2, "Hard", ""},              {"LowMono", "LF Mono", 0.0f, 0, "1.00", "Hz"},
    });
    char text[kParameterTextSize];
    m.getParameterInfo(4)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Soft");
    m.getParameterInfo(2)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "20.0");
}

// The latency answers 104, 112 and 232 samples at 44.1, 48 and 96 kHz; asking changes
// nothing, and 'LAH5' finds the look-ahead already set.
TEST(Maximizer, LatencyIsAPureRead)
{
    struct Case { double rate; std::int32_t latency; } cases[] = {{44100.0, 104}, {48000.0, 112}, {96000.0, 232}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Renderer r(c.rate);
        ASSERT_TRUE(r.load("<N4Part Type=\"Maximizer\"/>"));
        auto* m = r.part<Maximizer>();
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->getParameter(Maximizer::kLookAhead), 0.35f);
        EXPECT_FALSE(m->shortMode());
        EXPECT_EQ(latencyOf(m), c.latency);
        EXPECT_EQ(latencyOf(m), c.latency);
        EXPECT_FLOAT_EQ(m->getParameter(Maximizer::kLookAhead), 0.35f);
        EXPECT_FALSE(m->setData('LAH5', nullptr, 0));
        EXPECT_FALSE(m->setData('abcd', nullptr, 0));
    }
    // A look-ahead stored in the patch stays what it is when the latency is asked for.
    Renderer r(44100.0);
    ASSERT_TRUE(r.load("<N4Part Type=\"Maximizer\"><LookAhead>0.05</LookAhead></N4Part>"));
    auto* m = r.part<Maximizer>();
    EXPECT_EQ(latencyOf(m), 8);
    EXPECT_TRUE(m->shortMode());
    EXPECT_FLOAT_EQ(m->getParameter(Maximizer::kLookAhead), 0.05f);
}

// An impulse comes out exactly the reported latency later, scaled by 2 drive ceiling,
// in the short and the long mode and at several rates.
TEST(Maximizer, ReportedLatencyMatchesTheImpulseDelay)
{
    struct Case { double rate; float lookAhead; } cases[] = {
        {44100.0, 0.35f}, {48000.0, 0.35f}, {96000.0, 0.35f}, {48000.0, 0.0f}, {48000.0, 1.0f}, {44100.0, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, look-ahead " << c.lookAhead);
        Renderer r(c.rate);
        ASSERT_TRUE(r.load(unityPart(c.lookAhead)));
        auto* m = r.part<Maximizer>();
        const std::int32_t latency = latencyOf(m);
        const std::int32_t n = std::max(static_cast<std::int32_t>(c.rate * 0.02 * c.lookAhead * c.lookAhead) / 8, 1);
        EXPECT_EQ(latency, 8 * n);
        auto in = dyntest::constant(6000, 0.0f, 0.0f);
        const long at = 3000;
        in.left[at] = 0.25f;
        in.right[at] = 0.25f;
        const auto out = r.render(in);
        EXPECT_EQ(firstSounding(out.left) - at, latency);
        // (the patch's output stage adds its own 0.002 dB)
        EXPECT_NEAR(out.left[static_cast<std::size_t>(at + latency)], 0.25f * 2.0f * 0.99f, 2e-4f);
    }
}

// A look-ahead set while the part plays takes effect along a cross-fade: afterwards an
// impulse comes out exactly the newly reported latency later, and while it moves under
// loud material (from the short mode to the long one and back, and from one length to
// another) no sample passes the ceiling.
TEST(Maximizer, NewLookAheadWhilePlayingKeepsTheLatencyAndTheCeiling)
{
    Renderer plain(48000.0);
    ASSERT_TRUE(plain.load(""));
    const double patchGain = plain.render(dyntest::constant(512, 0.5f, 0.5f)).left[256] / 0.5;
    struct Case { float from, to; } cases[] = {{0.35f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.6f}, {0.6f, 0.35f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "look-ahead " << c.from << " -> " << c.to);
        char xml[200];
        // The impulse's delay, the part at unity (a faint constant keeps the input sounding).
        Renderer r(48000.0);
        ASSERT_TRUE(r.load(unityPart(c.from)));
        auto* m = r.part<Maximizer>();
        r.render(dyntest::constant(4800, 1e-6f, 1e-6f));
        m->setParameter(Maximizer::kLookAhead, c.to);
        const std::int32_t latency = latencyOf(m);
        EXPECT_EQ(latency, 8 * std::max(static_cast<std::int32_t>(48000.0 * 0.02 * c.to * c.to) / 8, 1));
        r.render(dyntest::constant(4800, 1e-6f, 1e-6f));
        auto in = dyntest::constant(6000, 1e-6f, 1e-6f);
        const long at = 3000;
        in.left[at] = in.right[at] = 0.25f;
        const auto out = r.render(in);
        EXPECT_EQ(firstSounding(out.left) - at, latency);
        // Loud sines with bursts, the look-ahead moved in their midst.
        Renderer loud(48000.0);
        std::snprintf(xml, sizeof xml, "<N4Part Type=\"Maximizer\"><LookAhead>%g</LookAhead></N4Part>", c.from);
        ASSERT_TRUE(loud.load(xml));
        dyntest::Stereo burst = dyntest::sine(24000, 220.0, 48000.0, 0.3f);
        for (std::size_t i = 0; i < burst.size(); ++i) {
            burst.left[i] *= 1.0f + 2.0f * static_cast<float>((i / 1500) % 2);
            burst.right[i] = -0.5f * burst.left[i];
        }
        const double ceiling = 0.99 * std::pow(10.0, 0.75 - 1.0) * patchGain;
        int over = 0;
        for (int half = 0; half < 2; ++half) {
            const auto o = loud.render(burst);
            for (std::size_t i = 0; i < o.size(); ++i)
                over += (std::fabs(o.left[i]) > ceiling) + (std::fabs(o.right[i]) > ceiling);
            loud.part<Maximizer>()->setParameter(Maximizer::kLookAhead, c.to);
        }
        EXPECT_EQ(over, 0);
    }
}

// Loud material stays under the ceiling in the long mode; the short mode comes close.
// No sample passes the ceiling (0.99 at Ceiling 1), in short and in long mode, for
// sines with bursts and spikes and for hot noise.
TEST(Maximizer, OutputStaysUnderTheCeiling)
{
    // The gain of the patch's own output stage, measured on a constant.
    Renderer plain;
    ASSERT_TRUE(plain.load(""));
    const double patchGain = plain.render(dyntest::constant(512, 0.5f, 0.5f)).left[256] / 0.5;

    struct Case { float threshold, lookAhead, ceiling; const char* knee; bool noise; } cases[] = {
        {0.5f, 0.35f, 0.75f, "Hard", false}, {0.5f, 1.0f, 0.5f, "Hard", false}, {0.5f, 0.35f, 1.0f, "Soft", false},
        {0.5f, 0.0f, 0.75f, "Hard", false},  {0.75f, 0.0f, 1.0f, "Hard", true}, {0.75f, 0.5f, 1.0f, "Hard", true},
        {0.75f, 0.0f, 1.0f, "Soft", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "look-ahead " << c.lookAhead << " ceiling " << c.ceiling << " " << c.knee
                                        << (c.noise ? " noise" : ""));
        Renderer r;
        char xml[240];
        std::snprintf(xml, sizeof xml,
                      "<N4Part Type=\"Maximizer\"><Threshold>%g</Threshold><LookAhead>%g</LookAhead><Ceiling>%g</Ceiling>"
                      "<Knee>%s</Knee></N4Part>",
                      c.threshold, c.lookAhead, c.ceiling, c.knee);
        ASSERT_TRUE(r.load(xml));
        dyntest::Stereo in = dyntest::sine(72000, 220.0, 48000.0, 0.3f);
        std::uint32_t seed = 12345;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (c.noise) {
                seed = seed * 1664525u + 1013904223u;
                in.left[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f; // hot noise, full scale
                in.right[i] = 0.8f * in.left[i];
            } else { // sines with bursts and spikes
                in.left[i] *= 1.0f + 2.0f * static_cast<float>((i / 4000) % 2);
                in.right[i] = -0.5f * in.left[i] + (i % 997 == 0 ? 0.9f : 0.0f);
            }
        }
        const auto out = r.render(in);
        const double ceiling = 0.99 * std::pow(10.0, c.ceiling - 1.0) * patchGain;
        int over = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            over += (std::fabs(out.left[i]) > ceiling) + (std::fabs(out.right[i]) > ceiling);
        EXPECT_EQ(over, 0);
        EXPECT_GT(dyntest::peakOf(out.left, 4800, out.size()), ceiling * 0.7); // raised toward it
    }
}

TEST(Maximizer, ModeAndKneeEdges)
{
    zqStreamInfo info;
    info.setMaxBlockSize(256);
    Maximizer m(nullptr, &info);
    m.prepare(&info);
    std::vector<float> l(256), r(256);
    float* ch[2] = {l.data(), r.data()};
    auto run = [&](float a, float b, std::uint32_t flags = 0) {
        std::fill(l.begin(), l.end(), a);
        std::fill(r.begin(), r.end(), b);
        m.process(ch, ch, 256, &flags, 0);
        return flags;
    };
    // LookAhead below 0.1 gives n = 1 (L = 8) up to 80 kHz.
    m.setParameter(Maximizer::kLookAhead, 0.099f);
    EXPECT_TRUE(m.shortMode());
    EXPECT_EQ(m.latency(), 8);
    // LF Mono at 0 filters at 1 Hz, not at the 10 Hz shown.
    EXPECT_FLOAT_EQ(m.lowMonoCoefficient(), onePoleCoefficient(1.0f / 44100.0f));
    m.setParameter(Maximizer::kLowMono, 1.0f);
    EXPECT_NEAR(m.lowMonoCoefficient(), onePoleCoefficient(1000.0f / 44100.0f), 1e-6f);

    // Soft knee: the gain is always below 1.
    m.setParameter(Maximizer::kKnee, 1.0f);
    m.setParameter(Maximizer::kThreshold, 1.0f);
    m.prepare(&info);
    run(0.01f, 0.01f);
    EXPECT_LT(m.gain(), 1.0f);

    // Long mode, DC: after a reduction the gain holds until a zero crossing of the mid
    // signal, so a DC input never releases.
    m.setParameter(Maximizer::kKnee, 0.0f);
    m.setParameter(Maximizer::kLookAhead, 0.35f);
    m.setParameter(Maximizer::kRelease, 0.0f); // the fastest release
    m.prepare(&info);
    for (int b = 0; b < 4; ++b)
        run(2.0f, 2.0f);
    const float held = m.gain();
    EXPECT_LT(held, 0.5f);
    for (int b = 0; b < 40; ++b)
        run(0.01f, 0.01f);
    EXPECT_EQ(m.gain(), held);
    for (int b = 0; b < 40; ++b)
        run(b % 2 ? 0.01f : -0.01f, b % 2 ? 0.01f : -0.01f); // crossings: it releases
    EXPECT_GT(m.gain(), 0.9f);

    // Silent input after the tail: nothing is written and the output is flagged silent.
    const int tailBlocks = (8820 + 255) / 256;
    for (int b = 0; b < tailBlocks; ++b)
        ASSERT_EQ(run(0.0f, 0.0f, kInSilent), kInSilent);
    EXPECT_EQ(run(0.5f, 0.5f, kInSilent), kInSilent | kOutSilent);
    EXPECT_EQ(l[0], 0.5f);
}

// A block longer than the prepared maximum is processed in pieces of that size: the
// result equals the same audio fed in prepared-size blocks.
TEST(Maximizer, LongerBlockThanPreparedIsCut)
{
    zqStreamInfo info;
    info.setMaxBlockSize(64);
    Maximizer a(nullptr, &info), b(nullptr, &info);
    a.prepare(&info);
    b.prepare(&info);
    const int frames = 1000;
    std::vector<float> al(frames), ar(frames);
    for (int i = 0; i < frames; ++i)
        al[i] = ar[i] = 0.4f * static_cast<float>(std::sin(0.05 * i)) * (i > 500 ? 3.0f : 1.0f);
    std::vector<float> bl = al, br = ar;
    float* ach[2] = {al.data(), ar.data()};
    std::uint32_t flags = 0;
    a.process(ach, ach, frames, &flags, 0);
    for (int start = 0; start < frames; start += 64) {
        float* bch[2] = {bl.data() + start, br.data() + start};
        std::uint32_t f = 0;
        b.process(bch, bch, std::min(64, frames - start), &f, 0);
    }
    for (int i = 0; i < frames; ++i)
        ASSERT_EQ(al[i], bl[i]) << i;
}

TEST(Maximizer, MetersResetOnRead)
{
    Renderer r;
    ASSERT_TRUE(r.load("<N4Part Type=\"Maximizer\"/>"));
    auto* m = r.part<Maximizer>();
    r.render(dyntest::constant(4800, 0.25f, 0.25f));
    // Input peaks before the drive, each read decaying them by a tenth.
    EXPECT_FLOAT_EQ(dyntest::readFloat(m, 'metr'), 0.25f);
    EXPECT_NEAR(dyntest::readFloat(m, 'metr'), 0.225f, 1e-6f);
    EXPECT_FLOAT_EQ(dyntest::readFloat(m, 'omtl'), 0.25f);
    EXPECT_FLOAT_EQ(dyntest::readFloat(m, 'omtr'), 0.25f);
    EXPECT_NEAR(dyntest::readFloat(m, 'omtr'), 0.225f, 1e-6f);
    // Gain reduction: the lowest gain in dB over a 40 dB scale, then reset to unity. The
    // delay lines hold 2 x 0.25 driven by 20 dB: a gain of 1/5.
    const float b = dyntest::readFloat(m, 'met2');
    EXPECT_NEAR(b, 1.0f + 0.2171f * std::log(1.0f / 5.0f), 0.005f);
    EXPECT_NEAR(dyntest::readFloat(m, 'rmtr'), 1.0f - b, 1e-6f);
    EXPECT_FLOAT_EQ(dyntest::readFloat(m, 'rmtl'), 0.0f); // the minimum was reset: B = 1
    r.render(dyntest::constant(4800, 0.25f, 0.25f));
    EXPECT_NEAR(dyntest::readFloat(m, 'rmtl'), 1.0f - b, 0.005f);
    std::int32_t size = 1;
    EXPECT_EQ(m->getData('KNEE', &size), nullptr);
    EXPECT_EQ(size, 0);
}

// A crescendo while the gain is already lowered (a 220 Hz tone rising 12 dB over 30 ms,
// at the defaults' 20 dB of drive) lowers the gain along the look-ahead's ramp: the
// rise leaves no more step on the tone (the residue of ParameterClickRig.h) than the held
// tone's own gain ripple does, at each rate. A part switched back on meets such a rise as
// the patch fades its input in.
TEST(Maximizer, CrescendoUnderReductionLowersTheGainWithoutAStep)
{
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        Renderer r(rate);
        ASSERT_TRUE(r.load("<N4Part Type=\"Maximizer\"/>"));
        const std::size_t riseAt = static_cast<std::size_t>(0.3 * rate);
        const std::size_t rise = static_cast<std::size_t>(0.03 * rate);
        const std::size_t held = static_cast<std::size_t>(0.6 * rate);
        const std::size_t total = riseAt + rise + held;
        dyntest::Stereo in = dyntest::sine(total, clicktest::kHz, rate, 0.5f);
        for (std::size_t i = 0; i < total; ++i) {
            const double u = std::min(1.0, static_cast<double>(i > riseAt ? i - riseAt : 0) / rise);
            in.left[i] = in.right[i] = in.left[i] * static_cast<float>(std::pow(10.0, 0.6 * (u * u * (3 - 2 * u) - 1.0)));
        }
        const dyntest::Stereo out = r.render(in);
        effecttest::Rendered o;
        o.left = out.left;
        o.right = out.right;
        const std::size_t heldFrom = riseAt + rise + static_cast<std::size_t>(0.2 * rate);
        const float own = clicktest::residue(rate, o, heldFrom, total);
        const float step = clicktest::residue(rate, o, riseAt, heldFrom);
        EXPECT_LT(step, own + clicktest::kLargestStep)
            << "at " << rate << " Hz: the rise reads " << 20 * std::log10(step / 0.5) << " dB re the tone, the held tone "
            << 20 * std::log10(own / 0.5) << " dB";
    }
}
