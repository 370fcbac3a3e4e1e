// The poly phrase randomizer: chord layers and lines, the sound-value categories, scale
// fitting and overlap removal, and whole runs that stay within the phrase's rules.
#include "poly_rig.h"

#include "engine/sequencers/PolyPhraseRandomize.h"
#include "platform/crt_rand.h"

using namespace seqrig;
using Zel::N4::PolyPhraseRandomize;
using P = PolyPhraseSeq;

namespace {

PhraseRecord chords()
{
    // Four simultaneous notes on every beat of a 4-beat phrase.
    PhraseRecord r;
    r.loopEnd = 4.0f;
    for (int b = 0; b < 4; ++b)
        for (int k : {0, 4, 7, 12}) {
            PhraseEvent e;
            e.time = static_cast<float>(b);
            e.length = 0.5f;
            e.key = 12 + k;
            e.level = 0.5f + 0.1f * b;
            r.events[r.eventCount++] = e;
        }
    return r;
}

} // namespace

TEST(PolyPhraseRandomize, ChordLayersAndLines)
{
    PolyPhraseRandomize rnd;
    auto w = std::make_unique<PhraseRecord>(chords());
    auto voice = std::make_unique<PhraseRecord>();
    int layers = 0;
    while (rnd.takeChordLayer(*w, *voice)) {
        EXPECT_EQ(voice->eventCount, 4);
        ++layers;
    }
    EXPECT_EQ(layers, 3);
    ASSERT_EQ(w->eventCount, 4);
    int lines = 0;
    while (rnd.takeLine(*w, *voice))
        ++lines;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(w->eventCount, 0);
}

TEST(PolyPhraseRandomize, SoundValueCategories)
{
    PolyPhraseRandomize rnd;
    rnd.categoryOn[PolyPhraseRandomize::kPhrase] = false;
    rnd.categoryOn[PolyPhraseRandomize::kLevel] = true;
    rnd.depth = 0.0f;
    auto r = std::make_unique<PhraseRecord>(chords());
    rnd.generate(*r);
    for (int i = 0; i < r->eventCount; ++i)
        EXPECT_FLOAT_EQ(r->events[i].level, chords().events[i].level);
    // At full depth every value stays within 0..1; pan is worked on as (pan + 1) / 2.
    rnd.depth = 1.0f;
    rnd.categoryOn[PolyPhraseRandomize::kPan] = true;
    rnd.generate(*r);
    for (int i = 0; i < r->eventCount; ++i) {
        EXPECT_GE(r->events[i].level, 0.0f);
        EXPECT_LE(r->events[i].level, 1.0f);
        EXPECT_GE(r->events[i].pan, -1.0f);
        EXPECT_LE(r->events[i].pan, 1.0f);
    }
    // Without events the phrase stays as it is.
    PhraseRecord empty;
    empty.loopEnd = 8.0f;
    rnd.categoryOn[PolyPhraseRandomize::kPhrase] = true;
    rnd.generate(empty);
    EXPECT_EQ(empty.eventCount, 0);
    EXPECT_FLOAT_EQ(empty.loopEnd, 8.0f);
}

TEST(PolyPhraseRandomize, ScaleDetectionFittingAndOverlaps)
{
    PolyPhraseRandomize rnd;
    auto r = std::make_unique<PhraseRecord>(chords());
    rnd.detectScale(*r);
    EXPECT_EQ(rnd.scale(), 2); // 0 4 7
    EXPECT_EQ(rnd.root(), 0);
    // The chromatic variant (column 13 of a major triad's row) keeps every key.
    PhraseRecord keys;
    for (int k = 0; k < 12; ++k) {
        keys.events[k].key = 20 + k;
        keys.events[k].time = static_cast<float>(k);
    }
    keys.eventCount = 12;
    rnd.fitToScale(keys, 0.99f);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(keys.events[k].key, 20 + k);
    // Column 0 fits every key to the detected triad itself.
    rnd.fitToScale(keys, 0.0f);
    for (int k = 0; k < 12; ++k) {
        const int pc = keys.events[k].key % 12;
        EXPECT_TRUE(pc == 0 || pc == 4 || pc == 7) << k;
    }
    // Two notes at 3.75 on one key: one stays; nothing passes beat 16.
    PhraseRecord dup;
    dup.eventCount = 3;
    dup.events[0].time = 3.75f;
    dup.events[1].time = 3.75f;
    dup.events[2].time = 15.5f;
    dup.events[2].length = 2.0f;
    PolyPhraseRandomize::removeOverlaps(dup);
    ASSERT_EQ(dup.eventCount, 2);
    EXPECT_FLOAT_EQ(dup.events[1].length, 0.5f);
}

TEST(PolyPhraseRandomize, WholeRunsKeepThePhraseSound)
{
    plat::resetRandForThisThread();
    PolyRig rig;
    rig.part(0)->setParameter(P::kRandDepth, 1.0f);
    rig.part(0)->setParameter(P::kRandParamLev, 1.0f);
    for (int run = 0; run < 20; ++run) {
        // The default phrase and the chord phrase in turn.
        auto r = std::make_unique<PhraseRecord>(run % 2 ? chords() : rig.poly().phrase(0));
        rig.poly().randomizer().generate(*r);
        ASSERT_GT(r->eventCount, 0) << run;
        for (int i = 0; i < r->eventCount; ++i) {
            const PhraseEvent& e = r->events[i];
            EXPECT_GE(e.key, 0) << run;
            EXPECT_LE(e.key, 91) << run;
            EXPECT_LE(e.time + e.length, 16.0f + 1e-4f) << run;
            if (i > 0) {
                EXPECT_LE(r->events[i - 1].time, e.time) << run;
            }
        }
    }
}
