#include "engine/modules/time/reverbs/StereoReverb.h"

#include "engine/modules/time/reverbs/ReverbRooms.h"
#include "reverb_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::N4;
using revtest::Renderer;
using revtest::Stereo;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

std::string part(const std::string& settings)
{
    return "<N4Part Type=\"StereoReverb\">" + settings + "</N4Part>";
}

} // namespace

TEST(ReverbNetwork, MixCurveWidthsAndTimeTexts)
{
    EXPECT_FLOAT_EQ(reverbMixCurve(0.0f), 1.0f);
    EXPECT_NEAR(reverbMixCurve(0.5f), 0.70625f, 1e-6f);
    EXPECT_NEAR(reverbMixCurve(1.0f), 0.0f, 1e-7f);

    struct WidthCase { float x, direct, cross; } widths[] = {
        {0.0f, 0.50815f, 0.49185f}, {0.25f, 0.67515f, 0.27072f}, {0.5f, 0.87162f, 0.00134f},
        {0.75f, 1.08790f, -0.32544f}, {1.0f, 1.19120f, -0.59560f}};
    for (const WidthCase& c : widths) {
        const ReverbWidth w = reverbWidth(c.x);
        EXPECT_NEAR(w.direct, c.direct, 1e-5f) << c.x;
        EXPECT_NEAR(w.cross, c.cross, 1e-5f) << c.x;
    }

    zqParameterTypeTav2RevT stereo;
    zqParameterTypeTav5RevT surround;
    // An unbound type shows the decay at full room size and density, 44.1 kHz (the
    // measured decays are checked in test_reverb_tails.cpp).
    struct TextCase { float x; const char* stereoText; const char* surroundText; } texts[] = {
        {0.0f, "0.37", "0.41"}, {0.5f, "2.7", "2.5"}, {0.9f, "14.4", "14.4"}, {0.98f, "54.0", "54.6"},
        {0.99f, "81.1", "82.1"}, {1.0f, "161.4", "163.6"}};
    char text[kParameterTextSize];
    for (const TextCase& c : texts) {
        stereo.toString(text, c.x);
        EXPECT_STREQ(text, c.stereoText) << c.x;
        surround.toString(text, c.x);
        EXPECT_STREQ(text, c.surroundText) << c.x;
    }
    stereo.unitText(text, 0.5f);
    EXPECT_STREQ(text, "s");
    EXPECT_NEAR(stereo.fromString("2.7", 0.0f), 0.5f, 0.01f);
    EXPECT_EQ(stereo.fromString("0.1", 0.5f), 0.0f);
    EXPECT_EQ(stereo.fromString("500", 0.5f), 1.0f);
    EXPECT_EQ(stereo.fromString("junk", 0.5f), 0.5f); // keeps the current value

    // Damping designs: a one-pole pair whose low-pass passes DC and whose high-pass
    // passes Nyquist.
    const ReverbDamping d = reverbDamping(0.5f);
    EXPECT_NEAR(d.a, 0.0f, 1e-6f);
    EXPECT_NEAR(d.lowGain, 0.5f, 1e-6f);
    EXPECT_EQ(reverbDamping(0.0f).a, reverbDamping(0.0004f).a);
    EXPECT_EQ(reverbDamping(2.0f).a, reverbDamping(0.999f).a);
}

TEST(StereoReverb, TableDefaultsAndMapping)
{
    revtest::Direct<StereoReverb> f(512, 2);
    StereoReverb& m = *f.module;
    EXPECT_EQ(m.getParameterCount(false), 17);
    EXPECT_EQ(m.getParameterCount(true), 17);
    dyntest::expectRows(m, {
        {"PreDelay", "Pre-Delay", 0.0f, 0, "0", "ms"},        {"ERGain", "ER/Tail Mix", 0.5f, 0, "50", "%"},
        {"RoomSize", "Room Size", 1.0f, 0, "100", "%"},        {"RTimeMain", "Rev Time", 0.5f, 0, "2.7", "s"},
        {"RTimeHigh", "Rev Time High", 0.5f, 0, "0", "%"},     {"RTFreqHigh", "Rev Freq High", 0.5f, 0, nullptr, nullptr},
        {"HighCut", "High Cut", 0.75f, 0, nullptr, nullptr},   {"Mix", "Mix", 0.5f, 0, "50", "%"},
        {"InWidth", "Input Width", 0.5f, 0, "0", "%"},         {"ERType", "ER Type", 0.0f, 2, "Off", nullptr},
        {"ERSpread", "ER Length", 1.0f, 0, "100", "%"},        {"ReverbDelay", "Reverb Delay", 0.0f, 0, "0", "ms"},
        {"Density", "Density", 1.0f, 0, "100", "%"},           {"Ambience", "Ambience", 0.0f, 0, "0", "%"},
        {"RTimeLow", "Rev Time Low", 0.5f, 0, "0", "%"},       {"RTFreqLow", "Rev Freq Low", 0.5f, 0, nullptr, nullptr},
        {"OutWidth", "Output Width", 0.5f, 0, "0", "%"},
    });
    int count = 0;
    const char* const* items = m.getParameterInfo(9)->type->getItems(&count);
    ASSERT_EQ(count, 16);
    EXPECT_STREQ(items[12], "Church");
    EXPECT_STREQ(items[13], "Opera House");
    EXPECT_STREQ(items[15], "Vintage 2");

    // The defaults: reflections, tail, dry and wet at 0.70625, width 0 %.
    EXPECT_NEAR(m.dryTarget(), 0.70625f, 1e-6f);
    EXPECT_NEAR(m.wetTarget(), 0.70625f, 1e-6f);
    EXPECT_NEAR(m.reflectionsTarget(), 0.70625f, 1e-6f);
    EXPECT_NEAR(m.tailTarget(), 0.70625f, 1e-6f);
    EXPECT_NEAR(m.inputWidth().direct, 0.87162f, 1e-5f);
    EXPECT_NEAR(m.tail().decayGain, 0.35f, 1e-7f);
    EXPECT_EQ(m.tail().lowCorrection, 0.0f);
    EXPECT_FALSE(m.reflections().isFading());

    // Decay shaping: +100 % raises a band to 0.7, -100 % takes it to 0.
    struct DecayCase { float main, band, correction; } decays[] = {
        {0.5f, 1.0f, 0.35f}, {0.5f, 0.0f, -0.35f}, {1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, -0.7f}, {0.2f, 0.75f, 0.28f}};
    for (const DecayCase& c : decays) {
        m.setParameter(NetworkReverb::kRTimeMain, c.main);
        m.setParameter(NetworkReverb::kRTimeLow, c.band);
        m.setParameter(NetworkReverb::kRTimeHigh, c.band);
        EXPECT_NEAR(m.tail().decayGain, 0.7f * c.main, 1e-6f);
        EXPECT_NEAR(m.tail().lowCorrection, c.correction, 1e-6f) << c.main << " " << c.band;
        EXPECT_NEAR(m.tail().highCorrection, c.correction, 1e-6f);
    }

    // Pre-delay and reverb delay: trunc(rate * 0.249 * x^2), both stages alike, summing
    // to at most 0.498 s inside the 0.5 s ring.
    m.setParameter(NetworkReverb::kPreDelay, 1.0f);
    m.setParameter(NetworkReverb::kReverbDelay, 1.0f);
    m.prepare(&f.info);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(m.reflections().stage(k).preDelay, static_cast<int>(44100.0f * 0.249f));
        EXPECT_EQ(m.reflections().stage(k).feedTap, 2 * static_cast<int>(44100.0f * 0.249f));
        EXPECT_LT(m.reflections().stage(k).feedTap, m.reflections().stage(k).length);
    }
    // Tank delays at full room size: 1 + trunc(rate * constant), at 48 kHz the primes.
    revtest::Direct<StereoReverb> f48(512, 2, 48000.0f);
    const int primes[4][6] = {{487, 719, 1069, 1567, 2309, 3407}, {509, 761, 1123, 1657, 2447, 3607},
                              {659, 971, 1433, 2113, 3119, 4603}, {739, 1093, 1613, 2381, 3511, 5179}};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(f48.module->tail().tank(k).delays[j], primes[k][j] + 1, 1) << k << " " << j;
}

// "Booth" with the delays at their defaults: the first left reflection arrives
// trunc(44100 * 0.011667) = 514 samples after the impulse.
TEST(StereoReverb, BoothFirstReflection)
{
    Renderer r(44100.0);
    // Reflections only (ER/Tail Mix 0), fully wet, type 1 = "Booth".
    ASSERT_TRUE(r.load(part("<ERType>Booth</ERType><ERGain>0</ERGain><Mix>1</Mix>")));
    auto* m = r.part<StereoReverb>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->reflections().type, 1);
    // The impulse comes after any fade of the room change made while loading.
    const std::size_t at = 4410;
    const Stereo out = r.render(revtest::impulse(8192, at));
    std::size_t first = at;
    while (first < out.size() && std::fabs(out.left[first]) < 1e-3f)
        ++first;
    EXPECT_EQ(first - at, 514u);
    EXPECT_LT(dyntest::peakOf(out.left, at, at + 514), 1e-5f);
    // The high cut's first output sample of the reflection: b * gain * input width.
    const ReverbDamping hc = reverbDamping(1000.0f * std::exp(0.75f * std::log(20.0f)) * 2.0f / 44100.0f);
    EXPECT_NEAR(out.left[at + 514], hc.lowGain * 0.416268f * 2.0f * 0.87162f * 0.87162f * revtest::kEngineGain, 2e-4f);
}

// Both widths at -100 %: the wet outputs are nearly mono; their difference is
// (0.50815 - 0.49185) = 0.0163 of the tanks' difference.
TEST(StereoReverb, NarrowWidthsGiveNearlyMonoOutput)
{
    const Stereo in = revtest::noise(22050, 0.3f, 7, false);
    auto render = [&in](const char* outWidth) {
        Renderer r(44100.0);
        EXPECT_TRUE(r.load(part(std::string("<Mix>1</Mix><InWidth>0</InWidth><OutWidth>") + outWidth + "</OutWidth>")));
        return r.render(in);
    };
    const Stereo narrow = render("0");
    const Stereo plain = render("0.5"); // direct 0.87162, cross 0.00134
    const double ratio = (0.50815 - 0.49185) / (0.87162 - 0.00134);
    double worst = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double dn = narrow.left[i] - narrow.right[i];
        const double dp = plain.left[i] - plain.right[i];
        worst = std::max(worst, std::fabs(dn - ratio * dp));
        scale = std::max(scale, std::fabs(dp));
    }
    EXPECT_GT(scale, 0.01);
    EXPECT_LT(worst, 1e-3 * scale);
    EXPECT_GT(revtest::correlation(narrow.left, narrow.right, 2000, in.size()), 0.999);
}

// Decorrelation: a mono input gives left and right tails that differ.
TEST(StereoReverb, StereoDecorrelation)
{
    Renderer r(48000.0);
    ASSERT_TRUE(r.load(part("<Mix>1</Mix>")));
    const Stereo out = r.render(revtest::noise(48000, 0.3f));
    const double c = revtest::correlation(out.left, out.right, 9600, 48000);
    EXPECT_LT(std::fabs(c), 0.3) << c;
    EXPECT_GT(revtest::energy(out.left, 9600, 48000), 1.0);
}

// Decay times measured from impulse responses at 48 kHz, one per "Rev Time" setting:
// the decay grows with the setting, and Rev Time 1 approaches the loop gain 0.98995.
TEST(StereoReverb, DecayTimeFollowsRevTime)
{
    // Rev Time, the displayed seconds, and the measured RT60 (within 0.6 to 1.5 times
    // the displayed value).
    struct Case { float x; double shown; } cases[] = {{0.2f, 0.8125}, {0.5f, 1.9}, {0.8f, 6.25}, {0.95f, 28.0}};
    double previous = 0.0;
    for (const Case& c : cases) {
        Renderer r(48000.0);
        ASSERT_TRUE(r.load(part("<Mix>1</Mix><RTimeMain>" + std::to_string(c.x) + "</RTimeMain>")));
        const Stereo out = r.render(revtest::impulse(48000 * 8));
        const double t = revtest::rt60(out.left, 48000.0);
        EXPECT_GT(t, 0.6 * c.shown) << c.x;
        EXPECT_LT(t, 1.5 * c.shown) << c.x;
        EXPECT_GT(t, previous * 1.5) << c.x;
        previous = t;
        RecordProperty("rt60_" + std::to_string(c.x), std::to_string(t));
    }
}

// Rev Time 1: the tail never grows; with 'N4zz' it falls at least 60 dB within 10 s.
TEST(StereoReverb, FullRevTimeNeverGrowsAndDecayCapEndsIt)
{
    const std::size_t second = 44100;
    {
        Renderer r(44100.0);
        ASSERT_TRUE(r.load(part("<Mix>1</Mix><RTimeMain>1</RTimeMain>")));
        const Stereo out = r.render(revtest::impulse(second * 10));
        // After the diffusion has built up (1 s), each second holds less than the one
        // before.
        double previous = revtest::energy(out.left, second, 2 * second);
        EXPECT_GT(previous, 0.0);
        for (std::size_t s = 2; s < 10; ++s) {
            const double e = revtest::energy(out.left, s * second, (s + 1) * second);
            EXPECT_LE(e, previous * 1.001) << s;
            previous = e;
        }
        EXPECT_GT(previous, 1e-6); // still ringing after 10 s
    }
    {
        Renderer r(44100.0);
        ASSERT_TRUE(r.load(part("<Mix>1</Mix><RTimeMain>1</RTimeMain><RTimeLow>1</RTimeLow>")));
        auto* m = r.part<StereoReverb>();
        EXPECT_TRUE(m->setData(NetworkReverb::kCapDecayCode, nullptr, 0));
        EXPECT_NEAR(m->tail().decayMain, 0.7f, 1e-7f);
        EXPECT_EQ(m->tail().decayLow, 0.5f);
        EXPECT_EQ(m->getParameter(NetworkReverb::kRTimeMain), 1.0f); // the stored value stays
        const Stereo out = r.render(revtest::impulse(second * 10));
        const float start = dyntest::peakOf(out.left, 0, second / 2);
        const float end = dyntest::peakOf(out.left, second * 9, second * 10);
        EXPECT_LT(end, start * 1e-3f);
        // Setting the parameter again lifts the cap.
        m->setParameter(NetworkReverb::kRTimeMain, 1.0f);
        EXPECT_EQ(m->tail().decayMain, 1.0f);
    }
}

// Data codes: 18 clears the memory at the next block; 'PTKE' makes only this instance
// fully wet, over the ramp; other codes are refused.
TEST(StereoReverb, ClearAndFullyWetArePerInstance)
{
    revtest::Direct<StereoReverb> a(512, 2), b(512, 2);
    a.buffers[0][0] = 1.0f;
    a.run(512);
    a.fill(0, 0.0f);
    a.fill(1, 0.0f);
    a.run(512);
    EXPECT_GT(dyntest::peakOf(a.buffers[0], 0, 512), 1e-4f);
    EXPECT_TRUE(a.module->setData(StereoReverb::kClearCode, nullptr, 0));
    a.fill(0, 0.0f);
    a.fill(1, 0.0f);
    a.run(512);
    EXPECT_LT(dyntest::peakOf(a.buffers[0], 0, 512), 1e-15f); // the tanks' denormal offset only
    EXPECT_LT(dyntest::peakOf(a.buffers[1], 0, 512), 1e-15f);

    EXPECT_TRUE(a.module->setData(StereoReverb::kFullyWetCode, nullptr, 0));
    EXPECT_EQ(a.module->getParameterInfo(NetworkReverb::kMix)->defaultValue, 1.0f);
    EXPECT_EQ(a.module->getParameter(NetworkReverb::kMix), 1.0f);
    EXPECT_EQ(a.module->wetTarget(), 1.0f);
    EXPECT_NEAR(a.module->dryTarget(), 0.0f, 1e-7f);
    EXPECT_NEAR(a.module->dryGain(), 0.70625f, 1e-6f); // moves over the ramp, not at once
    a.run(64);
    EXPECT_LT(a.module->dryGain(), 0.70625f);
    EXPECT_GT(a.module->dryGain(), 0.0f);
    // The other instance and the type's table keep their default.
    EXPECT_EQ(b.module->getParameterInfo(NetworkReverb::kMix)->defaultValue, 0.5f);
    EXPECT_EQ(StereoReverb::parameterTable()[NetworkReverb::kMix].defaultValue, 0.5f);
    EXPECT_NEAR(b.module->wetTarget(), 0.70625f, 1e-6f);
    EXPECT_FALSE(a.module->setData('abcd', nullptr, 0));
}

// A block larger than the prepared maximum, or any block before the first prepare,
// answers zeros on both outputs.
TEST(StereoReverb, OversizedAndUnpreparedBlocksAreSilent)
{
    revtest::Direct<StereoReverb> f(256, 2);
    f.fill(0, 0.5f);
    f.fill(1, 0.5f);
    f.run(1024);
    EXPECT_EQ(dyntest::peakOf(f.buffers[0], 0, 1024), 0.0f);
    EXPECT_EQ(dyntest::peakOf(f.buffers[1], 0, 1024), 0.0f);

    zqStreamInfo info;
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    float* ch[2] = {l.data(), r.data()};
    {
        StereoReverb fresh(nullptr, &info);
        std::uint32_t flags = 0;
        fresh.process(ch, ch, 64, &flags, 0);
        EXPECT_EQ(dyntest::peakOf(l, 0, 64), 0.0f);
    }
    {
        StereoReverb fresh(nullptr, &info);
        std::fill(l.begin(), l.end(), 0.5f);
        std::uint32_t flags = kInSilent;
        fresh.process(ch, ch, 64, &flags, 0); // spent tail, nothing pending: only flagged
        EXPECT_TRUE(flags & kOutSilent);
        EXPECT_EQ(l[0], 0.5f);
    }
}

// Room type changes fade the reflections out and in (about 20 ms each) and do not
// interrupt the tail; a silent input keeps processing until the fades are done.
TEST(StereoReverb, ChangesFadeAndKeepSilentBlocksRunning)
{
    revtest::Direct<StereoReverb> f(64, 2);
    StereoReverb& m = *f.module;
    f.run(64); // refills the tail countdown once
    for (int i = 0; i < 400; ++i) // beyond the tail: 0.2 s and the longest tank chain
        f.run(64, kInSilent);
    EXPECT_TRUE(f.run(64, kInSilent) & kOutSilent);

    m.setParameter(NetworkReverb::kERType, 3.0f / 15.0f);
    EXPECT_TRUE(m.reflections().changePending());
    int blocks = 0;
    while (m.reflections().changePending() && blocks < 200) {
        EXPECT_FALSE(f.run(64, kInSilent) & kOutSilent) << blocks;
        ++blocks;
    }
    // Fade out and in: about 2 x 0.02005 x 44100 samples.
    EXPECT_NEAR(blocks * 64, 2 * 0.02005 * 44100, 3 * 64);
    EXPECT_EQ(m.reflections().type, 3);
    EXPECT_TRUE(m.reflections().isActive());
    EXPECT_FALSE(m.tail().isFading());
    EXPECT_EQ(m.reflections().stage(0).taps[0], static_cast<int>(44100.0f * 0.011771f));
    EXPECT_TRUE(f.run(64, kInSilent) & kOutSilent);

    // Room size: the tail fades to 0.00001 and back, its delays change at the midpoint.
    m.setParameter(NetworkReverb::kRoomSize, 0.0f);
    float lowest = 1.0f;
    for (int i = 0; i < 100 && m.tail().changePending(); ++i) {
        const bool fading = m.tail().isFading();
        f.run(64, kInSilent);
        if (fading)
            lowest = std::min(lowest, m.tail().fade.gain);
    }
    EXPECT_NEAR(lowest, 0.00001f, 1e-6f);
    EXPECT_EQ(m.tail().tank(0).delays[0], 1 + static_cast<int>(0.01f * 44100.0f * 0.010145833f));
}

// The reflection tables: room types 1..15 scaled by 2, the "Vintage" types by
// 1.41253 with five reflections.
TEST(StereoReverb, RoomTables)
{
    const ReverbRoomRow* rows = stereoRoomRows();
    EXPECT_NEAR(rows[0].gains[0], 0.416268f * 2.0f, 1e-6f);
    EXPECT_NEAR(rows[0].times[0], 0.011667f, 1e-9f);
    EXPECT_NEAR(rows[27].gains[1], 0.16f * 1.41253f, 1e-6f); // "Vintage 1" right
    EXPECT_EQ(rows[28].times[5], 0.0f);
    EXPECT_EQ(rows[28].gains[7], 0.0f);
    EXPECT_NEAR(rows[24].times[7], 0.109667f, 1e-9f); // "Opera House" left
}

// A clear request arriving while a room change is staged or fading applies the change
// at once instead of dropping it with the change counters.
TEST(StereoReverb, ClearKeepsAStagedRoomChange)
{
    revtest::Direct<StereoReverb> f(64, 2);
    StereoReverb& m = *f.module;
    m.setParameter(NetworkReverb::kERType, 1.0f / 15.0f); // "Booth", staged
    f.run(64);                                           // the fade has begun
    EXPECT_TRUE(m.reflections().changePending());
    EXPECT_TRUE(m.setData(StereoReverb::kClearCode, nullptr, 0));
    f.fill(0, 0.0f);
    f.fill(1, 0.0f);
    f.run(64);
    EXPECT_FALSE(m.reflections().changePending());
    EXPECT_TRUE(m.reflections().isActive());
    EXPECT_EQ(m.reflections().stage(0).taps[0], static_cast<int>(44100.0f * 0.011667f));
    EXPECT_NEAR(m.reflections().stage(0).gains[0], 0.416268f * 2.0f, 1e-6f);
}

// Room type "Off" after a change: the reflections are neither computed nor mixed, the
// tail gain alone scales the wet signal, so ER/Tail Mix 0 % leaves it silent.
TEST(StereoReverb, OffAfterAChangeLeavesOnlyTheTail)
{
    revtest::Direct<StereoReverb> f(64, 2);
    StereoReverb& m = *f.module;
    m.setParameter(NetworkReverb::kMix, 1.0f);
    m.setParameter(NetworkReverb::kERType, 1.0f / 15.0f);
    m.setParameter(NetworkReverb::kERGain, 0.0f); // reflections 1, tail 0
    for (int b = 0; b < 100; ++b)
        f.run(64);
    EXPECT_TRUE(m.reflections().isActive());
    m.setParameter(NetworkReverb::kERType, 0.0f);
    for (int b = 0; b < 100 && m.reflections().changePending(); ++b)
        f.run(64);
    EXPECT_FALSE(m.reflections().isActive());
    for (int b = 0; b < 300; ++b) // the gains settle (they take their targets within 1e-5)
        f.run(64);
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b) {
        f.fill(0, b == 0 ? 1.0f : 0.0f);
        f.fill(1, 0.0f);
        f.run(64);
        peak = std::max(peak, std::max(dyntest::peakOf(f.buffers[0], 0, 64), dyntest::peakOf(f.buffers[1], 0, 64)));
    }
    EXPECT_LT(peak, 1e-6f);
    m.setParameter(NetworkReverb::kERGain, 1.0f); // tail 1: the tail is heard
    for (int b = 0; b < 100; ++b)
        f.run(64);
    peak = 0.0f;
    for (int b = 0; b < 40; ++b) {
        f.fill(0, b == 0 ? 1.0f : 0.0f);
        f.fill(1, 0.0f);
        f.run(64);
        peak = std::max(peak, dyntest::peakOf(f.buffers[0], 0, 64));
    }
    EXPECT_GT(peak, 1e-3f);
}
