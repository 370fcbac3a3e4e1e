// RexPlayer: REX slice lists played as notes, rendered through the engine at 48 kHz and
// 120 bpm (24,000 samples a beat).
#include "engine/sequencers/RexPlayer.h"

#include "engine/content/SampleREX.h"
#include "platform/RexBackend.h"
#include "platform/RexTextBackend.h"
#include "player_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace seqrig;
using Zel::N4::N4Event;
using Zel::N4::RexPlayer;

RexPlayer& rex(SeqRig& rig) { return *rig.as<RexPlayer>(0); }

RexPlayer::Variation slices(const std::vector<float>& starts, float length = 4.0f)
{
    RexPlayer::Variation v;
    v.count = static_cast<int>(starts.size());
    v.length = length;
    for (int i = 0; i < v.count; ++i) {
        v.slices[i].note = static_cast<std::uint8_t>(24 + i);
        v.slices[i].index = i;
        v.slices[i].start = starts[static_cast<std::size_t>(i)];
    }
    return v;
}

bool setVariation(SeqRig& rig, int index, const RexPlayer::Variation& v)
{
    std::vector<std::uint8_t> b(8 + 32 * 92);
    const std::int32_t n = RexPlayer::writeVariation(v, b.data());
    return rig.setBlob(0, 12 + index, b.data(), n);
}

TEST(RexPlayer, QuantizeAndSwingMoveTheSlices)
{
    struct Case {
        int grid;     // HQGrid step
        float depth;  // HQDepth
        int swing;    // SwingMode step
        float swingDepth;
        std::vector<float> starts;
        std::vector<long long> at;
    };
    const Case cases[] = {
        {2, 1.0f, 1, 0.0f, {0.3f, 0.4f}, {6000, 12000}},    // "1/16" at full depth
        {2, 0.0f, 1, 0.0f, {0.3f, 0.4f}, {7200, 9600}},     // no quantize
        {0, 1.0f, 1, 0.0f, {0.3f, 0.4f}, {6000, 9000}},     // "1/32"
        {2, 0.0f, 1, 1.0f, {0.0f, 0.25f}, {0, 7999}},       // "1/16" swing: a twelfth of a beat (0.333333 x 0.25) later
    };
    for (const Case& c : cases) {
        SeqRig rig(playerrig::group("RexPlayer"), true);
        rig.setStep(0, RexPlayer::kHQGrid, c.grid);
        rig.part(0)->setParameter(RexPlayer::kHQDepth, c.depth);
        rig.setStep(0, RexPlayer::kSwingMode, c.swing);
        rig.part(0)->setParameter(RexPlayer::kSwingDepth, c.swingDepth);
        ASSERT_TRUE(setVariation(rig, 0, slices(c.starts)));
        rig.press(0, 36); // "Loop from C1"
        rig.run(20000);
        std::vector<long long> at;
        for (const auto& [s, n] : rig.ons())
            at.push_back(s);
        EXPECT_EQ(at, c.at) << c.grid << " " << c.depth;
    }
}

TEST(RexPlayer, SplitKeysStartTheLoopOrPlaySingleSlices)
{
    SeqRig rig(playerrig::group("RexPlayer"), true);
    std::vector<float> starts;
    for (int i = 0; i < 40; ++i)
        starts.push_back(0.1f * i);
    ASSERT_TRUE(setVariation(rig, 0, slices(starts)));
    rig.setStep(0, RexPlayer::kLength, 0); // "Original"
    rig.setStep(0, RexPlayer::kSplitMode, 4); // "Loop from C3"
    EXPECT_EQ(rig.data<std::int32_t>(0, 'trig'), 60);
    rig.press(0, 59);
    rig.run(512);
    EXPECT_EQ(rig.ons(), (std::vector<std::pair<long long, int>>{{0, 59}}));
    EXPECT_FALSE(rex(rig).isPlaying());
    rig.release(0, 59);
    rig.press(0, 84); // a loop key 24 above the split: no pitch change
    rig.run(512);
    EXPECT_TRUE(rex(rig).isPlaying());
    ASSERT_EQ(rig.out().entries.back().event.data1, 24);
    EXPECT_FLOAT_EQ(rig.out().entries.back().event.pitchOffset, 0.0f);

    struct Split {
        int step, key;
    };
    for (const Split s : {Split{7, 128}, Split{0, 0}, Split{1, 24}, Split{6, 84}}) {
        rig.setStep(0, RexPlayer::kSplitMode, s.step);
        EXPECT_EQ(rig.data<std::int32_t>(0, 'trig'), s.key);
    }
}

TEST(RexPlayer, ShiftedKeysAreReleasedWithTheirShift)
{
    SeqRig rig(playerrig::group("RexPlayer"), true);
    ASSERT_TRUE(setVariation(rig, 0, slices({0.0f, 1.0f, 2.0f, 3.0f})));
    rig.press(0, 30, 100, 1.0f, 12); // key 42: a loop key, pitch 42 - 36 - 24
    rig.run(512);
    EXPECT_TRUE(rex(rig).isPlaying());
    EXPECT_FLOAT_EQ(rig.out().entries.back().event.pitchOffset, -18.0f);
    rig.release(0, 30);
    EXPECT_FALSE(rex(rig).isPlaying());
}

TEST(RexPlayer, ImportsAreAnsweredTrueAndChangeNothingWithoutADecoder)
{
    SeqRig rig(playerrig::group("RexPlayer"), true);
    ASSERT_TRUE(setVariation(rig, 1, slices({0.0f, 2.0f})));
    std::vector<std::vector<std::uint8_t>> before;
    for (int v = 0; v < 4; ++v)
        before.push_back(rig.blob(0, 12 + v));
    char dir[] = "/tmp/rexplayerXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string loop = std::string(dir) + "/loop.rx2";
    std::ofstream(loop) << "channels 1\nrate 44100\ntempo 120000\noriginal 120000\nsignature 4 4\nbits 16\n"
                           "slice 0 100\nslice 15360 100\nslice 38400 100\n";
    for (const std::string& path : {loop, std::string(dir) + "/missing.rx2", std::string("")})
        EXPECT_TRUE(rig.setBlob(0, 20, path.c_str(), static_cast<std::int32_t>(path.size() + 1))) << path;
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(rig.blob(0, 12 + v), before[static_cast<std::size_t>(v)]) << v;

    // with a decoder the slice positions come into all four variations
    plat::setRexBackendProvider(&plat::RexTextBackend::create);
    EXPECT_TRUE(rig.setBlob(0, 20, loop.c_str(), static_cast<std::int32_t>(loop.size() + 1)));
    plat::setRexBackendProvider(nullptr);
    for (int v = 0; v < 4; ++v) {
        const RexPlayer::Variation& got = rex(rig).variation(v);
        ASSERT_EQ(got.count, 3) << v;
        EXPECT_FLOAT_EQ(got.slices[1].start, 1.0f);
        EXPECT_FLOAT_EQ(got.slices[2].start, 2.5f);
        EXPECT_EQ(got.slices[2].note, 26);
        EXPECT_FLOAT_EQ(got.length, 4.0f);
        EXPECT_EQ(rex(rig).baseCopy(v).count, 3);
    }
    EXPECT_EQ(Zel::N4::rexLibraryUses(), 0);
    std::remove(loop.c_str());
    rmdir(dir);
}

TEST(RexPlayer, VariationBlobsMustHoldWhatTheySay)
{
    SeqRig rig(playerrig::group("RexPlayer"), true);
    std::vector<std::uint8_t> b(8 + 32 * 93, 0);
    auto count = [&](std::int32_t n) { std::memcpy(b.data(), &n, 4); };
    struct Case {
        std::int32_t n;
        std::int32_t size;
        bool taken;
    };
    for (const Case c : {Case{0, 8, true}, Case{2, 72, true}, Case{2, 71, false}, Case{3, 72, false},
                         Case{93, 8 + 32 * 93, false}, Case{-1, 8, false}, Case{1, 4, false}}) {
        count(c.n);
        EXPECT_EQ(rig.setBlob(0, 12, b.data(), c.size), c.taken) << c.n << " " << c.size;
    }
    // a slice command shorter than 16 bytes is refused
    EXPECT_FALSE(rig.setBlob(0, 26, b.data(), 15));
}

TEST(RexPlayer, LoopsWithoutLengthStopInsteadOfHanging)
{
    for (const float length : {0.0f, -4.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SeqRig rig(playerrig::group("RexPlayer"), true);
        ASSERT_TRUE(setVariation(rig, 0, slices({0.0f, 0.5f}, length)));
        rig.press(0, 40);
        rig.run(48000);
        EXPECT_FALSE(rex(rig).isPlaying()) << length;
    }
}

TEST(RexPlayer, LoopLengthAndSoundingSlice)
{
    SeqRig rig(playerrig::group("RexPlayer"), true);
    std::vector<float> starts;
    for (int i = 0; i < 16; ++i)
        starts.push_back(i * 1.0f - (i == 8 ? 0.06f : 0.0f));
    ASSERT_TRUE(setVariation(rig, 0, slices(starts, 16.0f)));
    // "2 Bar" in 4/4: the first eight beats; a slice at 7.94 is still in the loop, 9.0 is not
    EXPECT_DOUBLE_EQ(rex(rig).loopLength(), 8.0);
    EXPECT_EQ(rex(rig).slicesInLoop(), 9);
    EXPECT_EQ(rig.data<std::int32_t>(0, 29), -1);
    EXPECT_FLOAT_EQ(rig.data<float>(0, 28), -1.0f);
    rig.press(0, 36);
    rig.run(191000);
    // the last slice in the loop sounds and slice 0 is scheduled again
    EXPECT_EQ(rig.data<std::int32_t>(0, 29), 8);
    rig.run(1010);
    EXPECT_EQ(rig.data<std::int32_t>(0, 29), 0);
    std::vector<int> notes;
    for (const auto& [s, n] : rig.ons())
        notes.push_back(n);
    EXPECT_EQ(notes, (std::vector<int>{24, 25, 26, 27, 28, 29, 30, 31, 32, 24}));
}

TEST(RexPlayer, RevertCopyPasteAndTheRandomizerEnd)
{
    SeqRig rig(playerrig::group("RexPlayer"), true);
    EXPECT_EQ(rex(rig).variation(0).count, 0);
    rig.press(0, 36); // nothing to play yet
    rig.run(512);
    EXPECT_FALSE(rex(rig).isPlaying());
    EXPECT_TRUE(rig.setBlob(0, 23, nullptr, 0)); // revert: the 16 default slices
    EXPECT_EQ(rex(rig).variation(0).count, 16);
    EXPECT_TRUE(rig.setBlob(0, 24, nullptr, 0));
    rig.setStep(0, RexPlayer::kCurVariation, 2);
    EXPECT_TRUE(rig.setBlob(0, 25, nullptr, 0));
    EXPECT_EQ(rex(rig).variation(2).count, 16);

    // every mode of the counter ends, on loops too short for the shuffle as well
    for (const float length : {4.0f, 2.0f, 16.0f}) {
        std::vector<float> starts;
        for (float s = 0.0f; s < length; s += 0.25f)
            starts.push_back(s);
        ASSERT_TRUE(setVariation(rig, 2, slices(starts, length)));
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(rig.setBlob(0, 22, nullptr, 0));
            const auto& v = rex(rig).variation(2);
            for (int s = 0; s < v.count; ++s) {
                EXPECT_GE(v.slices[s].note, 24);
                EXPECT_LT(v.slices[s].note, 24 + v.count);
            }
        }
        EXPECT_EQ(rex(rig).randomizeCounter(), 0);
    }
}

} // namespace

namespace {

bool sliceCommand(SeqRig& rig, std::int32_t slice, std::int32_t command, std::uint8_t value)
{
    std::uint8_t b[16] = {};
    std::memcpy(b, &slice, 4);
    std::memcpy(b + 4, &command, 4);
    b[8] = value;
    return rig.setBlob(0, 26, b, 16);
}

TEST(RexPlayer, SliceCommandsMuteRemapAndPreview)
{
    SeqRig rig(playerrig::group("RexPlayer"), true);
    ASSERT_TRUE(setVariation(rig, 0, slices({0.0f, 1.0f, 2.0f, 3.0f})));
    EXPECT_TRUE(sliceCommand(rig, 1, 1, 0)); // mute slice 2
    EXPECT_TRUE(sliceCommand(rig, 2, 0, 7)); // slice 3 plays sound 7
    rig.press(0, 36);
    rig.run(24000 * 3 + 100);
    // the muted slice takes its time: the first note sounds on until the next audible one
    EXPECT_EQ(rig.ons(), (std::vector<std::pair<long long, int>>{{0, 24}, {48000, 31}, {72000, 27}}));
    EXPECT_EQ(rig.offs(), (std::vector<std::pair<long long, int>>{{48000, 24}, {72000, 31}}));
    const auto display = rig.blob(0, 27);
    ASSERT_EQ(display.size(), 1480u);
    float length0 = 0.0f;
    std::int32_t audible1 = -1, sound2 = -1;
    std::memcpy(&length0, &display[8 + 4 * 92], 4);
    std::memcpy(&audible1, &display[8 + 3 * 4 * 92 + 4], 4);
    std::memcpy(&sound2, &display[8 + 2 * 4 * 92 + 8], 4);
    EXPECT_FLOAT_EQ(length0, 2.0f); // up to the next audible slice
    EXPECT_EQ(audible1, 0);
    EXPECT_EQ(sound2, 7);

    rig.out().entries.clear();
    EXPECT_TRUE(sliceCommand(rig, 3, 2, 0)); // preview: at once, flagged
    ASSERT_EQ(rig.out().entries.size(), 1u);
    EXPECT_EQ(rig.out().entries[0].event.data1, 27);
    EXPECT_EQ(rig.out().entries[0].event.reserved, 1);
    EXPECT_TRUE(sliceCommand(rig, 99, 1, 0)); // no such slice: nothing happens
}

} // namespace

namespace {

TEST(RexPlayer, SlicesCloseTogetherOrOutsideTheLoopNeverSpin)
{
    struct Case {
        std::vector<float> starts;
        int lengthStep; // Length item
        int loops;      // note-ons of slice 0 expected within four bars
    };
    const Case cases[] = {
        {{2.0f, 2.001f, 2.002f}, 1, 4}, // three slices inside one block, "1 Bar"
        {{5.0f, 6.0f}, 1, 0},           // nothing inside a one-bar loop
        {{0.0f}, 2, 2},                 // one slice in a two-bar loop
    };
    for (const Case& c : cases) {
        SeqRig rig(playerrig::group("RexPlayer"), true);
        ASSERT_TRUE(setVariation(rig, 0, slices(c.starts, 8.0f)));
        rig.setStep(0, RexPlayer::kLength, c.lengthStep);
        rig.press(0, 40);
        rig.run(24000 * 16 - 1);
        int first = 0;
        for (const auto& [s, n] : rig.ons())
            first += n == 24 ? 1 : 0;
        EXPECT_EQ(first, c.loops) << c.starts[0];
        EXPECT_LE(rig.ons().size(), 12u);
    }
}

} // namespace
