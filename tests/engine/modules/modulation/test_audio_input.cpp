// The audio input: host channels into the patch at a level, DC removed, the meter.
#include "engine/core/N4Patch.h"
#include "engine/modules/modulation/AudioInput.h"
#include "framework/zqParameterType.h"

#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zel::N4;

namespace {

TEST(AudioInput, LevelDcAndMeterThroughTheEngine)
{
    n4render::RenderSettings s;
    s.sampleRate = 48000.0;
    n4render::PatchRenderer r(s);
    std::string error;
    ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"AudioInput\"><Level>0.25</Level></N4Part></N4Patch>", error))
        << error;
    auto* in = dynamic_cast<AudioInput*>(r.patch()->getPartObject(0));
    ASSERT_NE(in, nullptr);
    EXPECT_FLOAT_EQ(in->levelTarget(), 0.25f); // 4 x 0.25^2: -12 dB
    char text[kParameterTextSize];
    in->getParameterInfo(0)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "0.0");

    // A constant 0.8 on both host channels: the level applies, the DC decays away.
    n4render::InputAudio audio;
    audio.channels = 2;
    audio.samples.assign(2 * 48000, 0.8f);
    n4render::RenderResult out;
    ASSERT_TRUE(r.render(1.0, {}, &audio, out));
    EXPECT_NEAR(out.samples[2 * 600], 0.2f * std::exp(-125.0f / 48000.0f * 600.0f), 0.01f); // one pole near 20 Hz
    EXPECT_LT(std::fabs(out.samples[2 * 47999]), 1e-3f);
    EXPECT_LT(std::fabs(out.samples[2 * 47999 + 1]), 1e-3f);

    // The meter: ln(peak) x 0.15 + 1 (peak 0.2), consumed once.
    std::int32_t size = 0;
    const float* meter = static_cast<const float*>(in->getData(AudioInput::kMeterCode, &size));
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_NEAR(*meter, std::log(0.2f) * 0.15f + 1.0f, 1e-4f);
    const float first = *meter;
    EXPECT_FLOAT_EQ(*static_cast<const float*>(in->getData(AudioInput::kMeterCode, &size)), first);
    EXPECT_EQ(in->getData(3, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(AudioInput, NoPatchNoHostNothingWritten)
{
    zqStreamInfo info;
    AudioInput in(nullptr, &info);
    in.prepare(&info);
    float l[4] = {0.5f, 0.5f, 0.5f, 0.5f}, r[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    float* ch[2] = {l, r};
    std::uint32_t flags = 3;
    in.process(ch, ch, 4, &flags, 0);
    EXPECT_FLOAT_EQ(l[3], 0.5f);
    EXPECT_FLOAT_EQ(r[3], 0.25f);
    EXPECT_EQ(flags, 3u);
}

} // namespace
