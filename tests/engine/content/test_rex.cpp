// REX loops through the platform's REX backend: the text backend stands in for the
// decoder, so these tests build loops from generated descriptions and check what the
// loop reader makes of them (sequential and grid rendering, end beats, fades, error
// messages, the decoder's loading and retrying) and what the content cache reports.
#include "content_fixtures.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/content/N4Content.h"
#include "engine/content/SampleREX.h"
#include "platform/RexBackend.h"
#include "platform/RexTextBackend.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

struct SliceSpec {
    int ticks;  // 15360 per quarter note
    int frames;
};

std::string describe(const std::vector<SliceSpec>& slices, int channels = 1, int rate = 44100, int num = 4, int den = 4,
                     int original = 120000, const std::string& extra = "")
{
    std::string t = "channels " + std::to_string(channels) + "\nrate " + std::to_string(rate) +
                    "\ntempo 123450\noriginal " + std::to_string(original) + "\nsignature " + std::to_string(num) +
                    " " + std::to_string(den) + "\nbits 24\n";
    for (const SliceSpec& s : slices)
        t += "slice " + std::to_string(s.ticks) + " " + std::to_string(s.frames) + "\n";
    return t + extra;
}

// The decoder is process-wide: every test starts with it closed and the text backend
// as the provider.
struct RexTest : ::testing::Test {
    RexTest() { reset(&plat::RexTextBackend::create); }
    ~RexTest() override { reset(nullptr); }
    static void reset(plat::RexBackendProvider provider)
    {
        while (rexLibraryUses() > 0)
            unloadRexLibrary();
        unloadRexLibrary();
        plat::RexTextBackend::setInitResult(plat::kRexOk);
        plat::setRexBackendProvider(provider);
    }
    // Builds a loop straight from a description (the bytes are handed over).
    static SampleREX* build(const std::string& text, std::uint8_t renderFlag)
    {
        void* bytes = std::malloc(text.size());
        std::memcpy(bytes, text.data(), text.size());
        return new SampleREX("loop.rx2", bytes, static_cast<std::int32_t>(text.size()), nullptr, renderFlag);
    }
    static float left(const Sample* s, int frame) { return static_cast<const float*>(s->data)[frame * s->channels]; }
};

TEST_F(RexTest, SequentialRenderingPlacesSlicesBackToBack)
{
    // beats 0, 1, 2.5
    SampleREX* loop = build(describe({{0, 1000}, {15360, 1200}, {38400, 800}}, 2), 1);
    ASSERT_EQ(loop->errorText[0], 0) << loop->errorText;
    EXPECT_EQ(loop->frames, 3000);
    EXPECT_EQ(loop->channels, 2);
    EXPECT_EQ(loop->dataFormat, Sample::kFormatFloat);
    EXPECT_EQ(loop->size, 3000 * 2 * 4);
    EXPECT_EQ(loop->loopEnd, 3000);
    EXPECT_EQ(loop->loopLength, 3000);
    EXPECT_NEAR(loop->tempo, 123.45f, 1e-4f);
    EXPECT_EQ(loop->sourceFormat, 24);
    ASSERT_EQ(loop->sliceCount, 3);
    const int starts[] = {0, 1000, 2200, 3000};
    const float beats[] = {0.0f, 1.0f, 2.5f, 4.0f};
    const int lengths[] = {1000, 1200, 800};
    for (int i = 0; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loop->slices[i].position, starts[i]);
        EXPECT_FLOAT_EQ(loop->slices[i].beat, beats[i]);
        if (i < 3) {
            // each slice's ramp starts at its start and ends just before the next one
            EXPECT_FLOAT_EQ(left(loop, starts[i]), plat::RexTextBackend::rampValue(0, lengths[i]));
            EXPECT_FLOAT_EQ(left(loop, starts[i + 1] - 1), 1.0f);
            EXPECT_FLOAT_EQ(static_cast<const float*>(loop->data)[starts[i] * 2 + 1], -left(loop, starts[i]));
        }
    }
    delete loop;
}

TEST_F(RexTest, EndBeatIsOneBarDoubledWhileTheLastSliceLiesBeyondIt)
{
    struct Case {
        int num, den;
        double lastBeat;
        float endBeat;
    } cases[] = {
        {4, 4, 5.0, 8.0f}, {4, 4, 3.0, 4.0f}, {4, 4, 4.0, 4.0f}, {3, 4, 3.5, 6.0f},
        {6, 8, 7.0, 12.0f}, {4, 4, 17.0, 32.0f}, {7, 8, 0.0, 3.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " last " + std::to_string(c.lastBeat));
        SampleREX* loop = build(describe({{0, 100}, {static_cast<int>(c.lastBeat * 15360), 100}}, 1, 44100, c.num, c.den), 1);
        ASSERT_EQ(loop->errorText[0], 0) << loop->errorText;
        EXPECT_FLOAT_EQ(loop->slices[2].beat, c.endBeat);
        delete loop;
    }
}

TEST_F(RexTest, GridRenderingCutsLongSlicesWithAFadeAndLeavesSilenceAfterShortOnes)
{
    struct Case {
        int rate;
        int fade; // (int)(rate x 0.0007)
    } cases[] = {{44100, 30}, {48000, 33}, {22050, 15}, {96000, 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const int v = c.rate / 2; // frames per beat at 120 bpm
        // slice 0 (beat 0) is longer than its beat, slice 1 (beat 1) shorter
        const int longLength = v + v / 2, shortLength = v / 4;
        SampleREX* loop = build(describe({{0, longLength}, {15360, shortLength}}, 1, c.rate), 0);
        ASSERT_EQ(loop->errorText[0], 0) << loop->errorText;
        ASSERT_EQ(loop->frames, 4 * v);
        EXPECT_EQ(loop->slices[1].position, v);
        const int F = c.fade;
        // the last F frames before the grid line fall linearly to 1/F
        for (int j = 0; j < F; ++j) {
            const int f = v - 1 - j;
            const float want = plat::RexTextBackend::rampValue(f, longLength) * static_cast<float>(j + 1) / F;
            ASSERT_NEAR(left(loop, f), want, 1e-6f) << "frame " << f;
        }
        EXPECT_FLOAT_EQ(left(loop, v - 1 - F), plat::RexTextBackend::rampValue(v - 1 - F, longLength));
        // the short slice plays whole, its own last F frames faded as well ...
        EXPECT_FLOAT_EQ(left(loop, v + shortLength - 1), 1.0f / F);
        EXPECT_FLOAT_EQ(left(loop, v + shortLength - 1 - F), plat::RexTextBackend::rampValue(shortLength - 1 - F, shortLength));
        // ... and silence fills the rest of its beats
        for (int f = v + shortLength; f < 4 * v; f += 97)
            ASSERT_EQ(left(loop, f), 0.0f) << "frame " << f;
        delete loop;
    }
}

TEST_F(RexTest, FailuresLeaveTheirMessageAndNoData)
{
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {describe({}), "REX file has no unmuted slices to play"},
        {describe({{0, 10}}, 1, 44100, 0, 4), "REX file bars/beats undefined"},
        {describe({{0, 10}}, 1, 44100, 4, 0), "REX file bars/beats undefined"},
        {describe({{0, 10}}, 1, 44100, 4, 4, 0), "REX file bars/beats undefined"},
        {describe({{0, 10}}, 1, 44100, -3, 4), "REX file bars/beats undefined"},
        {describe({{0, 10}}, 1, 44100, 4, 4, 120000, "fail create 200\n"), "REX DLL used incorrectly (error 200)"},
        {describe({{0, 10}}, 1, 44100, 4, 4, 120000, "fail create 105\n"), "REX DLL is out of memory"},
        {describe({{0, 10}}, 1, 44100, 4, 4, 120000, "fail info 107\n"), "REX file is too new for this REX DLL"},
        {describe({{0, 10}}, 1, 44100, 4, 4, 120000, "fail create 200\nfail buffer 106\n"),
         "REX file is corrupt, or unknown format"},
        {describe({{0, 10}}, 1, 44100, 4, 4, 120000, "fail slice 300\n"), "REX DLL used incorrectly (error 300)"},
        {describe({{0, 10}}, 1, 44100, 4, 4, 120000, "fail render 105\n"), "REX DLL is out of memory"},
        {"channels two\n", "REX file is corrupt, or unknown format"},
        {describe({{0, 10}}, 3), "REX file is corrupt, or unknown format"},
    };
    for (const Case& c : cases) {
        for (std::uint8_t flag : {0, 1}) {
            SCOPED_TRACE(c.text + " flag " + std::to_string(flag));
            SampleREX* loop = build(c.text, flag);
            EXPECT_STREQ(loop->errorText, c.message);
            EXPECT_EQ(loop->data, nullptr);
            EXPECT_EQ(loop->frames, 0);
            delete loop;
            // no decoder object outlives a failed loop
            EXPECT_EQ(plat::RexTextBackend::liveObjects(), 0);
        }
    }
}

TEST(RexMessages, EveryCodeHasItsText)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {100, "Not enough memory to load REX DLL"},   {101, "REX DLL corrupt. Please re-install"},
        {102, "REX DLL is too old. Please update it"}, {103, "REX DLL not found. Please re-install"},
        {104, "REX DLL too new for this application"}, {105, "REX DLL is out of memory"},
        {106, "REX file is corrupt, or unknown format"}, {107, "REX file is too new for this REX DLL"},
        {108, "REX file bars/beats undefined"},        {109, "REX DLL does not support this OS"},
        {-1, "REX file has no unmuted slices to play"}, {200, "REX DLL used incorrectly (error 200)"},
        {0, "REX DLL used incorrectly (error 0)"},
    };
    for (const Case& c : cases) {
        char text[64];
        rexErrorMessage(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST_F(RexTest, WithoutADecoderEveryLoadFailsAndTheNextLoadTriesAgain)
{
    reset(nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SampleREX* loop = build(describe({{0, 10}}), 1);
        EXPECT_STREQ(loop->errorText, "REX DLL not found. Please re-install");
        EXPECT_FALSE(rexLibraryLoaded());
        delete loop;
    }
    // a decoder that fails to start counts as corrupt and is closed again
    plat::setRexBackendProvider(&plat::RexTextBackend::create);
    plat::RexTextBackend::setInitResult(7);
    const int built = plat::RexTextBackend::backendsBuilt();
    SampleREX* broken = build(describe({{0, 10}}), 1);
    EXPECT_STREQ(broken->errorText, "REX DLL corrupt. Please re-install");
    EXPECT_FALSE(rexLibraryLoaded());
    EXPECT_EQ(rexLibraryUses(), 0);
    delete broken;
    // once it can be found, the next load opens it
    plat::RexTextBackend::setInitResult(plat::kRexOk);
    SampleREX* loop = build(describe({{0, 10}}), 1);
    EXPECT_EQ(loop->errorText[0], 0) << loop->errorText;
    EXPECT_TRUE(rexLibraryLoaded());
    EXPECT_EQ(rexLibraryUses(), 1);
    EXPECT_EQ(plat::RexTextBackend::backendsBuilt(), built + 2);
    delete loop;
}

TEST_F(RexTest, UnloadClearsTheFlagSoTheNextLoadTakesAnotherUse)
{
    DebugCapture debug;
    delete build(describe({{0, 10}}), 1);
    EXPECT_TRUE(debug.has("Loaded REX dll"));
    delete build(describe({{0, 10}}), 1);
    EXPECT_EQ(rexLibraryUses(), 1); // the flag was set: no further use
    const int built = plat::RexTextBackend::backendsBuilt();
    unloadRexLibrary();
    EXPECT_TRUE(debug.has("Unloaded REX dll"));
    EXPECT_FALSE(rexLibraryLoaded());
    EXPECT_EQ(plat::RexTextBackend::uninitCalls() > 0, true);
    delete build(describe({{0, 10}}), 1);
    EXPECT_TRUE(rexLibraryLoaded());
    EXPECT_EQ(rexLibraryUses(), 1);
    EXPECT_EQ(plat::RexTextBackend::backendsBuilt(), built + 1); // closed at zero uses, opened anew
}

TEST_F(RexTest, TheCacheReportsAFailedLoopAsEventThreeAndPrintsItsMessage)
{
    DebugCapture debug;
    TempDir dir;
    RecordingListener listener;
    content cache(DefaultN4PathHandler::create(), &listener, 1, 1);
    const std::string bad = dir.write("bad.rx2", describe({{0, 10}}, 1, 44100, 4, 4, 120000, "fail create 200\n"));
    EXPECT_EQ(cache.load(bad.c_str(), true, false), nullptr);
    EXPECT_TRUE(debug.has("REX DLL used incorrectly (error 200)"));
    ASSERT_EQ(listener.count(ContentListener::kReadFailed), 1);
    EXPECT_EQ(listener.events.back().path, bad);

    const std::string good = dir.write("good.REX", describe({{0, 1000}, {15360, 1200}, {38400, 800}}));
    N4ContentItem* item = cache.load(good.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->sampleFlag);
    EXPECT_EQ(static_cast<Sample*>(item)->frames, 3000);
    EXPECT_EQ(cache.load(good.c_str(), true, false), item); // shared like any item
    item->release();
    item->release();
    // with the render flag clear the same loop lies on its beat grid
    cache.rexRender = 0;
    const std::string grid = dir.write("grid.rcy", describe({{0, 1000}, {15360, 1200}, {38400, 800}}));
    N4ContentItem* gridItem = cache.load(grid.c_str(), true, false);
    ASSERT_NE(gridItem, nullptr);
    EXPECT_EQ(static_cast<Sample*>(gridItem)->frames, 4 * 22050);
    gridItem->release();
}

TEST_F(RexTest, HostileDescriptionsAreRefusedNotCrashed)
{
    // a grid of 2.6 billion frames a beat is refused; played as recorded it is ten frames
    SampleREX* huge = build("rate 44100\noriginal 1\nslice 0 10\n", 0);
    EXPECT_STREQ(huge->errorText, "REX DLL is out of memory");
    delete huge;
    SampleREX* small = build("rate 44100\noriginal 1\nslice 0 10\n", 1);
    EXPECT_EQ(small->frames, 10);
    delete small;
    const std::string cases[] = {
        "",
        "slice 0 -5\n",
        "slice -15360 10\n",
        "slice 0 99999999999\n",
        std::string(5000, 'x'),
        "channels 2\nrate 0\nslice 0 10\n",
        "rate 999\nslice 0 10\n",
        "rate 2000000000\nslice 0 10\n",
        "fail nothing 3\n",
    };
    for (const std::string& text : cases) {
        for (std::uint8_t flag : {0, 1}) {
            SampleREX* loop = build(text.empty() ? std::string("\n") : text, flag);
            EXPECT_NE(loop->errorText[0], 0) << text.substr(0, 40);
            EXPECT_EQ(loop->data, nullptr);
            delete loop;
        }
    }
}

} // namespace
