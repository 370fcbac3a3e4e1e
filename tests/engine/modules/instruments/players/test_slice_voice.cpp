// The slice voice: how long and in which direction a slice sounds for the Length
// settings, reversed slices that wait to end on the next slice's beat, and choke notes.
// The loop's single slice is a rising ramp, so the rendering shows where it plays.
#include "slice_fixtures.h"

#include <cstring>

#include "engine/modules/instruments/players/SliceVoice.h"

using namespace Zel::N4;
using namespace slicefix;

namespace {

constexpr double kToOutput = 48000.0 / 44100.0;

struct VoiceTest : ::testing::Test {
    RexBackendScope rex;
    Folder folder;
    // one slice filling the first beat, a second beat of silence after it
    std::string path = folder.loop("ramp.rx2", {{0, 22050}, {1, 10}});

    // The player with one slice of 10000 frames (tail 0.2) and a second from beat 1.
    SlicePlayer* load(n4render::PatchRenderer& r, const std::string& rows)
    {
        std::string error;
        EXPECT_TRUE(r.loadPatchXml(slicePatch(path, rows), error)) << error;
        SlicePlayer* p = slicePlayerOf(r);
        const std::string list = "v30 2 slices 2000000 uBeats: x\r\n0 0 0 10000 10000 200 0 500 0\tx"
                                 "\r\n1000000 22050 22050 22060 22060 0 0 500 0\tx";
        EXPECT_TRUE(p->setData(SlicePlayer::kSliceInfo, list.c_str(), static_cast<std::int32_t>(list.size() + 1)));
        return p;
    }
};

TEST_F(VoiceTest, LengthSetsHowFarTheSliceSounds)
{
    struct Case {
        const char* length; // normalised Length (Extension row)
        double sourceFrames;
    } cases[] = {
        {"0.5", 10000},              // 100 %: start to end
        {"1", 10000 - 44 + 44 + 2000}, // 133 %: to the reversal, then 2000 frames back
        {"0", 0.67 * 10000},         // 67 %: faded out after 67 % of the slice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        n4render::PatchRenderer r;
        load(r, std::string("<Extension>") + c.length + "</Extension>");
        n4render::RenderResult out;
        r.render(0.5, n4render::chordEvents({48}, 100, 2.0), nullptr, out);
        const std::vector<float> x = leftOf(out);
        // an abrupt end leaves the DC blocker's short tail
        const int length = soundingLength(x, 2e-3f);
        EXPECT_GE(length, (c.sourceFrames - 300) * kToOutput);
        EXPECT_LE(length, (c.sourceFrames + 1200) * kToOutput);
    }
}

TEST_F(VoiceTest, TheExtensionPlaysBackwardsAfterTheReversal)
{
    n4render::PatchRenderer r;
    load(r, "<Extension>1</Extension><FiltOn>0</FiltOn>");
    n4render::RenderResult out;
    r.render(0.5, n4render::chordEvents({48}, 100, 2.0), nullptr, out);
    const std::vector<float> x = leftOf(out);
    // through the DC blocker a rising ramp leaves a positive level, a falling one a
    // negative level: forward up to the reversal, backwards after it
    const int turn = static_cast<int>(10000 * kToOutput);
    double before = 0.0, after = 0.0;
    for (int i = turn - 1200; i < turn - 200; ++i)
        before += x[static_cast<std::size_t>(i)];
    for (int i = turn + 300; i < turn + 1300; ++i)
        after += x[static_cast<std::size_t>(i)];
    EXPECT_GT(before, 0.0);
    EXPECT_LT(after, 0.0);
}

TEST_F(VoiceTest, AReversedSliceWaitsSoThatItEndsOnTheNextBeat)
{
    n4render::PatchRenderer r;
    SlicePlayer* p = load(r, "<Extension>0.5</Extension>");
    // key 47 turns every slice round
    n4render::RenderResult out;
    r.render(0.01, n4render::chordEvents({47}, 100, 5.0), nullptr, out);
    ASSERT_TRUE(p->reverseAll);
    r.render(0.6, n4render::chordEvents({48}, 100, 5.0), nullptr, out);
    const std::vector<float> x = leftOf(out);
    // 10000 source frames last 10884 output frames; the beat lasts 24000 at 120 bpm
    const int delay = 24000 - static_cast<int>(10000 * kToOutput);
    EXPECT_NEAR(firstSounding(x, 2e-3f), delay, 64);
    EXPECT_NEAR(soundingLength(x, 2e-3f), 24000, 600);
    // the ramp played backwards falls: a negative level after the DC blocker
    const int from = firstSounding(x, 2e-3f);
    double level = 0.0;
    for (int i = 2000; i < 8000; ++i)
        level += x[static_cast<std::size_t>(from + i)];
    EXPECT_LT(level, 0.0);
    // a note-off on 47 plays forward again
    const std::uint8_t off[3] = {0x80, 47, 0};
    r.sendMidi(off);
    EXPECT_FALSE(p->reverseAll);
}

TEST_F(VoiceTest, AChokeNoteReleasesOnlyVoicesOlderThanThirtyMilliseconds)
{
    n4render::PatchRenderer r;
    SlicePlayer* p = load(r, "");
    n4render::RenderResult out;
    auto choke = [&](int key) {
        N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(key), 100, 1.0f);
        e.voiceFlag = 1;
        p->midiEvent(&e);
    };
    auto heldCount = [&] {
        int n = 0;
        for (N4Voice* v = p->ownVoices(); v; v = v->nextOfOwner)
            n += v->state == 4;
        return n;
    };
    choke(48);
    r.render(0.010, {}, nullptr, out);
    choke(48);
    EXPECT_EQ(heldCount(), 2); // the first is 10 ms old: spared
    r.render(0.032, {}, nullptr, out);
    choke(48);
    // the first voice is past 30 ms and goes; the second is 32 ms old too and goes as
    // well; the third is new
    int held = 0, released = 0;
    for (N4Voice* v = p->ownVoices(); v; v = v->nextOfOwner)
        (v->state == 4 ? held : released) += 1;
    EXPECT_EQ(held, 1);
    EXPECT_EQ(released, 2);
    // a note without the choke byte releases nothing
    r.render(0.05, {}, nullptr, out);
    const N4Event plain = N4Event::noteOn(48, 100, 1.0f);
    p->midiEvent(&plain);
    EXPECT_EQ(heldCount(), 2);
}


TEST_F(VoiceTest, SlicesAtTheSamplesEndNeverReadPastIt)
{
    // the loop has 88200 frames (two bars of 4/4 at 120 bpm on the grid); slices whose
    // extension would turn back a window past the last frame
    const struct {
        const char* row;
    } cases[] = {
        {"0 88100 88100 88200 88200 350 0 500 0"},
        {"0 88199 88199 88200 88200 350 0 500 0"},
        {"0 88200 88200 88200 88200 350 0 500 0"},
        {"0 88000 88000 88200 88150 350 0 500 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        for (const char* length : {"1", "0.5", "0"}) {
            n4render::PatchRenderer r;
            std::string error;
            ASSERT_TRUE(r.loadPatchXml(slicePatch(path, std::string("<Extension>") + length + "</Extension>"), error));
            SlicePlayer* p = slicePlayerOf(r);
            ASSERT_EQ(p->sample()->frames, 2 * kFramesPerBeat * 2);
            const std::string list = std::string("v30 1 slices 4000000 uBeats: x\r\n") + c.row + "\tx";
            ASSERT_TRUE(p->setData(SlicePlayer::kSliceInfo, list.c_str(), static_cast<std::int32_t>(list.size() + 1)));
            n4render::RenderResult out;
            r.render(0.05, n4render::chordEvents({48, 47}, 100, 1.0), nullptr, out);
            EXPECT_EQ(out.nonFiniteSamples, 0);
        }
    }
}

} // namespace
