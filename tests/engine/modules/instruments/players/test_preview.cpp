// The Preview player: which inner player a path goes to, starting and restarting,
// synced starts on the next bar, ducking the audio passing through, and its answers.
#include "slice_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/content/Sample.h"
#include "engine/modules/instruments/players/Preview.h"
#include "engine/modules/instruments/players/Stretcher.h"
#include "tools/contentgen/AudioFiles.h"

using namespace Zel::N4;
using namespace slicefix;

namespace {

Preview* previewOf(n4render::PatchRenderer& r, int part = 0)
{
    return r.patch() ? dynamic_cast<Preview*>(r.patch()->getPartRecord(part)->object) : nullptr;
}

bool send(Preview* p, const std::string& path)
{
    return p->setData(Preview::kContent, path.c_str(), static_cast<std::int32_t>(path.size() + 1));
}

// One second of a quiet tone as a float WAV file.
std::string writeTone(const Folder& folder, const char* name, float level)
{
    const int frames = 44100;
    std::vector<float> data(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        data[static_cast<std::size_t>(i)] = level * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / 44100.0));
    const std::string path = folder.file(name);
    EXPECT_TRUE(contentgen::writeWave(path, data, 1, 32));
    return path;
}

TEST(PreviewPaths, OnlyTheFourExactRexEndingsGoToTheSlicePlayer)
{
    const struct {
        const char* path;
        bool rex;
    } cases[] = {
        {"a.rx2", true}, {"a.RX2", true}, {"a.rex", true}, {"a.REX", true}, {"a.Rx2", false}, {"a.rX2", false},
        {"a.Rex", false}, {"a.rcy", false}, {"a.wav", false}, {".rx2", true}, {"rx2", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Preview::isRexPath(c.path), c.rex) << c.path;
}

struct PreviewTest : ::testing::Test {
    RexBackendScope rex;
    Folder folder;
    std::unique_ptr<n4render::PatchRenderer> renderer;
    n4render::PatchRenderer& r() { return *renderer; }
    Preview* preview = nullptr;

    void SetUp() override { build(true); }
    // A fresh engine with the host transport running or stopped, holding the patch.
    void build(bool playing, const std::string& xml = "<N4Patch><N4Part Type=\"Preview\"/></N4Patch>", int part = 0)
    {
        n4render::RenderSettings settings;
        settings.playing = playing;
        renderer.reset(new n4render::PatchRenderer(settings));
        std::string error;
        ASSERT_TRUE(renderer->loadPatchXml(xml, error)) << error;
        preview = previewOf(*renderer, part);
        ASSERT_NE(preview, nullptr);
    }
    int rendersUntilPlaying(int blocks)
    {
        n4render::RenderResult out;
        for (int i = 0; i < blocks; ++i) {
            if (preview->playing())
                return i;
            r().render(0.01, {}, nullptr, out);
        }
        return preview->playing() ? blocks : -1;
    }
};

TEST_F(PreviewTest, UpperAndLowerRexEndingsPlayAsSlicesAMixedOneStretches)
{
    const std::string upper = folder.loop("a.RX2", {{0, 2000}, {1, 2000}});
    const std::string mixed = folder.loop("b.Rx2", {{0, 2000}, {1, 2000}});
    build(false);
    ASSERT_TRUE(send(preview, upper));
    EXPECT_TRUE(preview->rexContent());
    EXPECT_NE(preview->slicePlayer()->sample(), nullptr);
    EXPECT_EQ(preview->slicePlayer()->getParameter(SlicePlayer::kUseRootNote), 1.0f);
    EXPECT_EQ(preview->getParameter(Preview::kPlay), 1.0f);
    n4render::RenderResult out;
    r().render(0.3, {}, nullptr, out);
    EXPECT_GT(out.peak, 0.0f);
    std::int32_t size = 0;
    EXPECT_EQ(*static_cast<const std::uint8_t*>(preview->getData(Preview::kPlaying, &size)), 1);
    EXPECT_EQ(size, 1);
    const char* info = static_cast<const char*>(preview->getData(Preview::kInfo, &size));
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::strstr(info, "44100 Hz"), nullptr) << info;

    ASSERT_TRUE(send(preview, mixed));
    EXPECT_FALSE(preview->rexContent());
    EXPECT_NE(preview->stretcher()->sample(), nullptr);
    EXPECT_STREQ(preview->stretcher()->sample()->path, mixed.c_str());
}

TEST_F(PreviewTest, TheSamePathRestartsWithoutReloadingAndAFailedPathStops)
{
    const std::string tone = writeTone(folder, "tone.wav", 0.3f);
    build(false);
    ASSERT_TRUE(send(preview, tone));
    Sample* loaded = preview->stretcher()->sample();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(rendersUntilPlaying(3), 1); // applied in the first block
    preview->setParameter(Preview::kPlay, 0.0f);
    n4render::RenderResult out;
    r().render(0.01, {}, nullptr, out);
    EXPECT_FALSE(preview->playing());
    ASSERT_TRUE(send(preview, tone));
    EXPECT_EQ(preview->stretcher()->sample(), loaded);
    EXPECT_EQ(preview->getParameter(Preview::kPlay), 1.0f);
    r().render(0.01, {}, nullptr, out);
    EXPECT_TRUE(preview->playing());
    // a path that does not load: stopped, false, and the next try loads again
    const std::string missing = folder.file("none.wav");
    EXPECT_FALSE(send(preview, missing));
    EXPECT_EQ(preview->getParameter(Preview::kPlay), 0.0f);
    r().render(0.01, {}, nullptr, out);
    EXPECT_FALSE(preview->playing());
    EXPECT_FALSE(send(preview, missing));
    EXPECT_FALSE(preview->setData(Preview::kContent, "", 1));
    EXPECT_FALSE(preview->setData(Preview::kContent, nullptr, 0));
}

TEST_F(PreviewTest, ASyncedStartWaitsForTheNextBarWhileTheHostPlays)
{
    const std::string tone = writeTone(folder, "tone.wav", 0.3f);
    struct Case {
        bool hostPlaying;
        float sync;
        int blocksMin, blocksMax; // 10 ms blocks until it plays; a bar is 2 s at 120 bpm
    } cases[] = {{true, 1.0f, 195, 202}, {false, 1.0f, 0, 1}, {true, 0.0f, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hostPlaying) + " sync " + std::to_string(c.sync));
        build(c.hostPlaying);
        n4render::RenderResult out;
        r().render(0.05, {}, nullptr, out); // the bar number is seen once
        preview->setParameter(Preview::kSync, c.sync);
        ASSERT_TRUE(send(preview, tone));
        const int blocks = rendersUntilPlaying(260);
        EXPECT_GE(blocks, c.blocksMin);
        EXPECT_LE(blocks, c.blocksMax);
    }
}

TEST_F(PreviewTest, SyncOffSwitchesTheStretcherToVarispeed)
{
    preview->setParameter(Preview::kSync, 0.0f);
    EXPECT_EQ(preview->stretcher()->getParameter(Stretcher::kMode), 1.0f);
    EXPECT_EQ(preview->stretcher()->getParameter(Stretcher::kTempoSync), 0.0f);
    EXPECT_EQ(preview->slicePlayer()->getParameter(SlicePlayer::kPreviewInSync), 0.0f);
    preview->setParameter(Preview::kSync, 1.0f);
    EXPECT_EQ(preview->stretcher()->getParameter(Stretcher::kMode), 0.0f);
    EXPECT_EQ(preview->slicePlayer()->getParameter(SlicePlayer::kPreviewInSync), 1.0f);
    // pitch and level reach both players on their own scales
    preview->setParameter(Preview::kPitch, 1.0f);
    EXPECT_FLOAT_EQ(preview->slicePlayer()->getParameter(SlicePlayer::kPitch), 0.75f);
    EXPECT_FLOAT_EQ(preview->stretcher()->getParameter(Stretcher::kPitch), 0.75f);
    preview->setParameter(Preview::kLevel, 0.3f);
    EXPECT_FLOAT_EQ(preview->slicePlayer()->getParameter(SlicePlayer::kLevel), 0.3f);
    EXPECT_FLOAT_EQ(preview->stretcher()->getParameter(Stretcher::kLevel), 0.3f);
}

TEST_F(PreviewTest, DuckLowersThePassingAudioWhilePlayingAndRecovers)
{
    const std::string quiet = writeTone(folder, "silent.wav", 0.0f);
    build(false, "<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"Preview\"><Duck>1</Duck></N4Part></N4Patch>", 1);
    n4render::InputAudio input;
    input.channels = 2;
    input.samples.assign(2 * 48000, 0.5f);
    auto levelAfter = [&](double seconds) {
        n4render::RenderResult out;
        r().render(seconds, {}, &input, out);
        return std::fabs(out.samples[out.samples.size() - 2]);
    };
    EXPECT_NEAR(levelAfter(0.05), 0.5f, 1e-3f);
    ASSERT_TRUE(send(preview, quiet));
    // the gain moves 32 / rate of the way to 0.000001 each frame: e^-0.32 after 10 ms,
    // then down to the target (120 dB)
    EXPECT_NEAR(levelAfter(0.01), 0.5f * std::exp(-0.32f), 0.01f);
    EXPECT_NEAR(levelAfter(0.1), 0.5f * std::exp(-3.52f), 0.005f);
    EXPECT_LT(levelAfter(0.6), 0.5f * 2e-6f);
    preview->setParameter(Preview::kPlay, 0.0f);
    EXPECT_NEAR(levelAfter(0.01), 0.5f * (1.0f - std::exp(-0.32f)), 0.01f);
    EXPECT_NEAR(levelAfter(0.2), 0.5f, 1e-3f);
    EXPECT_EQ(preview->duckGain(), 1.0f);
}


TEST_F(PreviewTest, ThePatchStateHoldsThePreviewAloneAndReloads)
{
    const std::string tone = writeTone(folder, "tone.wav", 0.3f);
    ASSERT_TRUE(send(preview, tone));
    preview->setParameter(Preview::kDuck, 1.0f);
    std::int32_t length = 0;
    const char* xml = static_cast<const char*>(r().patch()->getData('chnk', &length));
    ASSERT_NE(xml, nullptr);
    const std::string saved(xml, static_cast<std::size_t>(length));
    // the inner players are no parts of the patch
    EXPECT_EQ(saved.find("Stretcher"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("SlicePlayer"), std::string::npos) << saved;
    build(false, saved);
    EXPECT_EQ(preview->getParameter(Preview::kDuck), 1.0f);
}

} // namespace
