// The piano roll's phrase randomizer: its history of one randomize, the template features
// it measures phrases against, and the bounds every generated phrase keeps.
#include "roll_rig.h"

#include "platform/crt_rand.h"

using namespace seqrig;
using R = MonoPianoRoll;

TEST(PianoRollRandomize, HistoryBitsAcrossRandomizeUndoAndRedo)
{
    RollRig rig;
    rig.fill(0, {{0.0f, 0.5f, 12}, {1.0f, 0.5f, 15}, {2.0f, 0.5f, 19}, {3.0f, 0.5f, 12}}, 4.0f);
    const PianoRollPhrase before = rig.roll().phrase(0);
    EXPECT_EQ(rig.data<std::int32_t>(0, R::kRandomizeStateCode), 0);
    plat::srand(7);
    rig.command(18);
    EXPECT_EQ(rig.data<std::int32_t>(0, R::kRandomizeStateCode), 1);
    const PianoRollPhrase after = rig.roll().phrase(0);
    rig.command(19);
    EXPECT_EQ(rig.data<std::int32_t>(0, R::kRandomizeStateCode), 2);
    EXPECT_EQ(std::memcmp(&rig.roll().phrase(0), &before, sizeof before), 0);
    rig.command(20);
    EXPECT_EQ(rig.data<std::int32_t>(0, R::kRandomizeStateCode), 1);
    EXPECT_EQ(std::memcmp(&rig.roll().phrase(0), &after, sizeof after), 0);
    // The randomize is also one step of the edit history.
    EXPECT_TRUE(rig.roll().undoBuffer(0).canUndo());
}

TEST(PianoRollRandomize, TemplateFeatures)
{
    RollRig rig;
    struct { int i; float density, length, motion, range; } rows[] = {
        {0, 1.0f, 0.125f, 1.0f, 0.8f},             // sixteenths; octave jumps
        {8, 0.125f, 0.375f, 27.0f / 180, 7.0f / 15}, // two notes; 0 0 3 3 0 0 7 7 ...
        {14, 0.4375f, 0.25f, 1.0f / 180, 1.0f / 15},
        {16, 0.375f, 0.25f, 4.0f / 180, 3.0f / 15}, // the range leaves out the last offset
    };
    for (const auto& r : rows) {
        const auto& f = rig.roll().templateFeatures(r.i);
        EXPECT_NEAR(f.density, r.density, 1e-6) << r.i;
        EXPECT_NEAR(f.length, r.length, 1e-6) << r.i;
        EXPECT_NEAR(f.motion, r.motion, 1e-5) << r.i;
        EXPECT_NEAR(f.range, r.range, 1e-5) << r.i;
    }
}

TEST(PianoRollRandomize, GeneratedPhrasesKeepTheirBounds)
{
    for (int seed = 1; seed <= 40; ++seed) {
        RollRig rig;
        plat::srand(static_cast<unsigned>(seed));
        rig.part(0)->setParameter(R::kRandDepth, (seed % 3) / 2.0f);
        for (int c = R::kRandParamLev; c <= R::kRandParamGlide; ++c)
            rig.part(0)->setParameter(c, 1.0f);
        rig.fill(0, {{0.0f, 0.25f, 0}, {0.5f, 0.25f, 3}, {1.0f, 0.5f, 7}, {2.5f, 0.25f, 10}, {6.0f, 1.0f, 12}}, 8.0f);
        rig.command(18);
        const PianoRollPhrase& r = rig.roll().phrase(0);
        ASSERT_GE(r.eventCount, 0);
        ASSERT_LE(r.eventCount, 5) << seed; // never more than the phrase had
        EXPECT_FLOAT_EQ(r.loopEnd, 8.0f);
        for (int i = 0; i < r.eventCount; ++i) {
            const PianoRollEvent& e = r.events[i];
            EXPECT_LT(e.time, 8.0f) << seed;
            EXPECT_LE(e.time + e.length, 8.0f + 1e-5f) << seed;
            EXPECT_GE(e.note, 0);
            EXPECT_LE(e.note, 127);
            for (float v : {e.velocity, e.filter, e.decay, (e.pan + 1.0f) / 2.0f}) {
                EXPECT_GE(v, 0.0f) << seed;
                EXPECT_LE(v, 1.0f + 1e-6f) << seed;
            }
            if (i > 0) {
                EXPECT_GE(e.time, r.events[i - 1].time) << seed;
                EXPECT_LE(r.events[i - 1].time + r.events[i - 1].length, e.time + 1e-3f) << seed;
            }
        }
    }
}

TEST(PianoRollRandomize, EveryCategoryOffLeavesThePhrase)
{
    RollRig rig;
    rig.part(0)->setParameter(R::kRandParamReorder, 0.0f);
    rig.fill(0, {{0.0f, 0.5f, 12, 0.7f}}, 4.0f);
    const PianoRollPhrase before = rig.roll().phrase(0);
    rig.command(18);
    EXPECT_EQ(std::memcmp(&rig.roll().phrase(0), &before, sizeof before), 0);
    EXPECT_EQ(rig.data<std::int32_t>(0, R::kRandomizeStateCode), 1);
}
