// The phrase set model of the poly phrase sequencer, reached through data code 81:
// selection over the next blocks, copy, paste and clear, blobs, note records and files.
#include "poly_rig.h"

#include "engine/content/MidiFileWriter.h"
#include "engine/sequencers/PolyPhraseSetModel.h"

#include <cstdio>
#include <fstream>

using namespace seqrig;
using Zel::N4::AbstractMultiPatternModel;
using Zel::N4::PolyPhraseSeqMultiPatternModel;
using P = PolyPhraseSeq;

namespace {

PolyPhraseSeqMultiPatternModel& setModel(PolyRig& rig) { return rig.model<PolyPhraseSeqMultiPatternModel, AbstractMultiPatternModel>(P::kMultiModelCode); }

std::vector<std::uint8_t> blobOf(const PhraseRecord& r)
{
    std::vector<std::uint8_t> b(static_cast<std::size_t>(r.blobBytes()));
    r.write(b.data());
    return b;
}

} // namespace

TEST(PolyPhraseSet, SelectionPressesAndReleasesOverTheNextBlocks)
{
    PolyRig rig;
    auto& m = setModel(rig);
    int selections = 0;
    m.addListener([](void* user, bool kind) { *static_cast<int*>(user) += kind ? 100 : 1; }, &selections);
    rig.setStep(0, P::kSync, 3);
    rig.fill(3, {{0.0f, 0.5f, 2}}, 1.0f);
    rig.poly().updateLoopStartIndex(3);
    m.selectPattern(3, 0);
    EXPECT_EQ(selections, 1);
    m.applyPendingSelection();
    EXPECT_FALSE(rig.poly().isPlaying()); // nothing on the editor's thread
    rig.run(kBlock);
    EXPECT_EQ(rig.poly().currentPattern(), 3);
    EXPECT_EQ(m.currentPattern(), 3);
    int n = 0;
    EXPECT_EQ(*m.playingPatterns(&n), 3);
    EXPECT_EQ(n, 1);
    // The release came in the same block: latch off, so the phrase stops next block.
    rig.run(kBlock);
    EXPECT_FALSE(rig.poly().isPlaying());
    ASSERT_FALSE(rig.ons().empty());
    EXPECT_EQ(rig.ons()[0].second, 50);
    // With the pedal held the release is not queued.
    rig.cc(0, 64, 127);
    m.selectPattern(3, 0);
    m.applyPendingSelection();
    rig.run(4 * kBlock);
    EXPECT_TRUE(rig.poly().isPlaying());
    rig.part(0)->idle();
    EXPECT_GE(selections, 3); // the idle call tells of the switch as well
}

TEST(PolyPhraseSet, CopyPasteClearAndNames)
{
    PolyRig rig;
    auto& m = setModel(rig);
    rig.fill(2, {{0.0f, 0.5f, 2}, {1.0f, 0.5f, 4}}, 4.0f);
    m.copyPattern(2);
    m.pastePattern(5);
    EXPECT_EQ(rig.blob(0, 24), rig.blob(0, 21));
    m.copyPattern(7); // empty
    m.pastePattern(5);
    EXPECT_EQ(rig.blob(0, 24), rig.blob(0, 21));
    rig.fill(4, {{4.0f, 0.5f, 2}}, 12.0f, 4.0f);
    m.clearPattern(4);
    EXPECT_EQ(rig.poly().phrase(4).eventCount, 0);
    EXPECT_FLOAT_EQ(rig.poly().phrase(4).loopStart, 4.0f);
    EXPECT_FLOAT_EQ(rig.poly().phrase(4).loopEnd, 12.0f);
    ASSERT_TRUE(rig.setBlob(0, 33, "Verse", 6));
    EXPECT_EQ(m.patternName(2), "Verse");
}

TEST(PolyPhraseSet, BlobsWithKeyOffsetAndLevelScale)
{
    PolyRig rig;
    auto& m = setModel(rig);
    PhraseRecord one;
    one.eventCount = 2;
    one.loopEnd = 4.0f;
    one.events[0].key = 10;
    one.events[0].level = 0.8f;
    one.events[1].key = PhraseEvent::kSustain;
    const auto b = blobOf(one);
    EXPECT_TRUE(m.loadPatternBlob(6, b.data(), static_cast<int>(b.size()), "Blob", 12, 0.5f));
    const PhraseRecord& r = rig.poly().phrase(6);
    ASSERT_EQ(r.eventCount, 1); // the controller event is stripped
    EXPECT_EQ(r.events[0].key, 22);
    EXPECT_FLOAT_EQ(r.events[0].level, 0.4f);
    EXPECT_EQ(rig.poly().loadedPhrase(6).eventCount, 1);
    EXPECT_EQ(m.patternName(6), "Blob");
    // Keys stay within 0..79; a blob shorter than its events is refused.
    EXPECT_TRUE(m.loadPatternBlob(7, b.data(), static_cast<int>(b.size()), "Top", 75, 1.0f));
    EXPECT_EQ(rig.poly().phrase(7).events[0].key, 79);
    EXPECT_FALSE(m.loadPatternBlob(6, b.data(), static_cast<int>(b.size()) - 1, "Cut", 0, 1.0f));
    EXPECT_EQ(m.patternName(6), "Blob");
    // 40 bytes or fewer: the phrase stays, the name is set.
    EXPECT_TRUE(m.loadPatternBlob(6, b.data(), 40, "Short", 0, 1.0f));
    EXPECT_EQ(rig.poly().phrase(6).eventCount, 1);
    EXPECT_EQ(m.patternName(6), "Short");
}

TEST(PolyPhraseSet, NoteRecordsAndFiles)
{
    PolyRig rig;
    auto& m = setModel(rig);
    std::vector<std::uint8_t> records(100, 0);
    m.setClipboardEvents(records.data(), 100);
    std::int32_t bytes = 0;
    rig.poly().clipboardRecords(&bytes);
    EXPECT_EQ(bytes, 88); // two records; the rest is dropped
    int size = -1;
    const void* list = m.getClipboardEvents(0, &size);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(size, 8 * 44);
    EXPECT_EQ(m.getClipboardEvents(9, &size), nullptr);
    EXPECT_EQ(size, 0);
    // A file on disk into every phrase.
    const void* file = m.exportMidiFile(0, &size);
    ASSERT_NE(file, nullptr);
    const std::string path = ::testing::TempDir() + "poly_phrase_set.mid";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(static_cast<const char*>(file), size);
    }
    ASSERT_TRUE(m.importMidiFile(-1, path.c_str()));
    for (int p = 0; p < 12; ++p) {
        EXPECT_EQ(rig.blob(0, 19 + p), rig.blob(0, 19)) << p;
        EXPECT_EQ(rig.poly().loadedPhrase(p).eventCount, 8) << p;
    }
    EXPECT_FLOAT_EQ(rig.poly().phrase(11).loopEnd, 12.0f); // the last note ends at beat 9
    std::remove(path.c_str());
}
