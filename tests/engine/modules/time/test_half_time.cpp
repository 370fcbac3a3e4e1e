// Half time: its table, the input passing while off, the slowed pitch of each mode at
// several tempos, low tempos, a zero tempo and blocks larger than announced.
#include "engine/modules/time/HalfTime.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;
using effecttest::EffectRender;
using effecttest::Rendered;
using effecttest::Stereo;
using effecttest::sine;

namespace {

// Frequency from the upward zero crossings in [from, to).
double frequency(const std::vector<float>& v, std::size_t from, std::size_t to, double rate = 44100.0)
{
    std::size_t first = 0, last = 0;
    int count = 0;
    for (std::size_t i = from + 1; i < to && i < v.size(); ++i)
        if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    return count > 1 ? (count - 1) * rate / static_cast<double>(last - first) : 0.0;
}

TEST(HalfTime, TableListsAndDefaults)
{
    zqStreamInfo info;
    HalfTime h(nullptr, &info);
    h.prepare(&info);
    struct Row {
        const char* key;
        const char* name;
        float def;
    };
    const Row rows[] = {{"On", "On", 0.0f},          {"LoopLength", "LoopLength", 0.5f}, {"Mode", "Mode", 0.58f},
                        {"FadeInTime", "Fade In", 0.0f}, {"FadeOutTime", "Fade Out", 0.0f}, {"Smooth", "Xfade", 0.3f},
                        {"HPF", "HPF", 0.0f},        {"LPF", "LPF", 1.0f},               {"Band", "Band", 0.0f},
                        {"Mix", "Mix", 1.0f}};
    EXPECT_EQ(h.getParameterCount(false), 10);
    EXPECT_EQ(h.getParameterCount(true), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(h.getParameterInfo(i)->key, rows[i].key);
        EXPECT_STREQ(h.getParameterInfo(i)->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(h.getParameterInfo(i)->defaultValue, rows[i].def);
    }
    char text[kParameterTextSize];
    h.getParameterInfo(HalfTime::kLoopLength)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "1/2T");
    h.getParameterInfo(HalfTime::kMode)->type->toString(text, 0.58f);
    EXPECT_STREQ(text, "2");
    h.getParameterInfo(HalfTime::kHpf)->type->toString(text, 0.0f);
    EXPECT_STREQ(text, "Off");
    h.getParameterInfo(HalfTime::kLpf)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Off");
    EXPECT_FLOAT_EQ(h.loopBeats(), 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(h.fallRate(), 0.5f);
    EXPECT_FLOAT_EQ(h.onGain(), 0.0f) << "starts Off";
    EXPECT_NEAR(1.0f / h.xfadeRate(), std::exp(5.298317f * 0.3f) * 44.1f, 0.01f);
    EXPECT_EQ(h.ringLength(), static_cast<int>(14.9f * 44100.0f));

    // Loop lengths, modes and fade rates.
    const float beats[15] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f,
                             1.5f,  2.0f,        3.0f,   4.0f, 6.0f,        8.0f,  16.0f};
    for (int i = 0; i < 15; ++i) {
        h.setParameter(HalfTime::kLoopLength, static_cast<float>(i) / 14.0f);
        EXPECT_FLOAT_EQ(h.loopBeats(), beats[i]);
    }
    const float fall[3] = {0.25f, 0.5f, 0.75f};
    for (int i = 0; i < 3; ++i) {
        h.setParameter(HalfTime::kMode, static_cast<float>(i) / 2.0f);
        EXPECT_FLOAT_EQ(h.fallRate(), fall[i]);
    }
    h.setParameter(HalfTime::kFadeInTime, 0.0f);
    EXPECT_FLOAT_EQ(h.fadeInRate(), 1.0f);
    h.setParameter(HalfTime::kFadeInTime, 1.0f / 8.0f);
    EXPECT_FLOAT_EQ(h.fadeInRate(), 100.0f / 44100.0f);
    h.setParameter(HalfTime::kFadeOutTime, 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(h.fadeOutRate(), -1.0f / (0.25f * 22050.0f));
    h.setParameter(HalfTime::kFadeOutTime, 1.0f);
    EXPECT_FLOAT_EQ(h.fadeOutRate(), -1.0f / (16.0f * 22050.0f));
}

TEST(HalfTime, OffPassesTheInput)
{
    EffectRender r(44100.0, 512, 120.0);
    const Stereo in = sine(44100, 500.0);
    const Rendered out = r.run("HalfTime", "<Mode>4</Mode><LoopLength>1 Bar</LoopLength>", in, 1.0);
    for (std::size_t i = 0; i < in.frames(); ++i)
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << i;
}

// On, a 500 Hz sine: the pitch falls by the playback rate in every loop, at each tempo,
// and each loop restarts on its grid line.
TEST(HalfTime, SlowsThePitchOnTheLoopGrid)
{
    struct Case {
        double tempo;
        const char* mode;
        const char* loop;
        double loopBeats;
        double hz;
    };
    const Case cases[] = {{120.0, "2", "1 Bar", 4.0, 250.0},  {120.0, "1.5", "1 Bar", 4.0, 375.0},
                          {120.0, "4", "1 Bar", 4.0, 125.0},  {90.0, "2", "1/2", 2.0, 250.0},
                          {150.0, "2", "1/4", 1.0, 250.0},    {100.0, "1.5", "1/2", 2.0, 375.0}};
    for (const Case& c : cases) {
        EffectRender r(44100.0, 512, c.tempo);
        const std::string params = std::string("<On>1</On><Mode>") + c.mode + "</Mode><LoopLength>" + c.loop +
                                   "</LoopLength>";
        const Rendered out = r.run("HalfTime", params, sine(44100 * 5, 500.0), 5.0);
        const double loop = c.loopBeats * 44100.0 * 60.0 / c.tempo;
        for (int k = 1; (k + 1) * loop < 44100.0 * 5; ++k) {
            const auto from = static_cast<std::size_t>(k * loop + 0.1 * loop);
            const auto to = static_cast<std::size_t>((k + 1) * loop - 0.05 * loop);
            EXPECT_NEAR(frequency(out.left, from, to), c.hz, c.hz * 0.01) << c.tempo << " " << c.mode << " loop " << k;
            // A loop starts at the live input: just after its line the two agree in phase.
            const auto line = static_cast<std::size_t>(k * loop);
            EXPECT_NEAR(frequency(out.left, line - static_cast<std::size_t>(0.3 * loop), line - 400), c.hz, c.hz * 0.02);
        }
    }
}

// The band filters take their designs at once when prepared: no glide from the
// pass-through that would swell the first loop (it once rose to 1.65 times the input).
TEST(HalfTime, FiltersStartDesigned)
{
    EffectRender r(44100.0, 512, 100.0);
    const Rendered out = r.run("HalfTime", "<On>1</On>", sine(8820, 500.0), 0.2);
    float peak = 0.0f;
    for (float v : out.left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.15f);
    EXPECT_GT(peak, 0.9f);
}

TEST(HalfTime, LowAndZeroTemposAndLargeBlocks)
{
    zqStreamInfo info;
    info.tempo = 40.0;
    info.maxBlockSize = 256;
    HalfTime h(nullptr, &info);
    h.prepare(&info);
    EXPECT_FLOAT_EQ(h.tempoFactor(), 2.0f);
    EXPECT_FLOAT_EQ(h.samplesPerBeat(), 44100.0f * 60.0f / 80.0f);
    EXPECT_EQ(h.blockCapacity(), 256);
    info.tempo = 0.0;
    h.transport(0, 0.0);
    EXPECT_GT(h.samplesPerBeat(), 0.0f);
    info.tempo = -5.0;
    h.transport(0, 0.0);
    h.setParameter(HalfTime::kOn, 1.0f);
    h.setParameter(HalfTime::kLoopLength, 1.0f);
    h.setParameter(HalfTime::kMode, 0.0f);
    // A block far larger than announced is processed in parts, not past the buffers.
    std::vector<float> l(10000), r(10000);
    for (int i = 0; i < 10000; ++i)
        l[i] = r[i] = std::sin(0.07f * static_cast<float>(i));
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    for (int k = 0; k < 40; ++k) {
        h.process(ch, ch, 10000, &flags, 0);
        info.position += 10000.0 * info.beatsPerSample;
    }
    for (float v : l)
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace
