/*
 * Edits the part list of a patch through its public calls and compares the resulting order and
 * child counts with short text snapshots. The list is flat: a part's child count says how many of
 * the following elements lie in its subtree, so an insertion or removal also has to correct the
 * counts of the parts around it. Edits show at once in the patch's own queries, while the parts
 * learn of a new list when the next block runs. Tests that look at a part's own element therefore
 * run a block first, and the last test makes edits while a second thread runs blocks.
 */
#include <cstring>
// Part list edits: insertion, removal and replacement with child counts, the take-over
// of pending lists at the start of a block, and the part interface.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

// Gives each part as type(children) with a blank after it, also after the last one, so the
// expected strings must end in a blank: "TestGroup(2) TestSynth(0) ".
std::string typesOf(N4Patch& p)
{
    std::string s;
    for (int i = 0; i < p.getPartCount(); ++i) {
        s += p.getPartType(i);
        s += "(" + std::to_string(p.getPartChildCount(i)) + ") ";
    }
    return s;
}

// The XML text lives only for the duration of the call. Position may equal the part count, which
// appends.
bool insert(N4Patch& p, int position, const char* type, const char* extra = "")
{
    const std::string xml = partXml(type, extra);
    return p.insertPart(position, xml.c_str(), static_cast<int>(xml.size()), true);
}

} // namespace

TEST(PatchStructure, InsertAfterProcessorMakesItAChildAndGroupsCloseTheirSpan)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    ASSERT_TRUE(insert(p, 0, "TestGroup"));
    ASSERT_TRUE(insert(p, 1, "TestSynth")); // group's subtree does not reach position 1 yet
    EXPECT_EQ(typesOf(p), "TestGroup(0) TestSynth(0) ");
    // 26 is the exact length of the literal. The element carries no child count, so the group's
    // span is set separately on the next line.
    ASSERT_TRUE(p.setPartParameters(0, "<N4Part Type=\"TestGroup\"/>", 26, false));
    // With a count of 1 the group now covers the synth at position 1, which was its sibling until
    // here.
    p.setPartChildCount(0, 1);
    EXPECT_EQ(p.getPartChildCount(0), 1);
    // A processor inserted inside the group takes everything up to the group's end.
    ASSERT_TRUE(insert(p, 1, "TestProcessor"));
    EXPECT_EQ(typesOf(p), "TestGroup(2) TestProcessor(1) TestSynth(0) ");
    // A part after the group is a sibling; a processor at the top level takes the rest.
    ASSERT_TRUE(insert(p, 3, "TestEffect"));
    EXPECT_EQ(typesOf(p), "TestGroup(2) TestProcessor(1) TestSynth(0) TestEffect(0) ");
    // Position 3 lies behind the group's span (positions 1 and 2), so the group keeps its 2 and
    // the new processor takes the effect that was there.
    ASSERT_TRUE(insert(p, 3, "TestProcessor"));
    EXPECT_EQ(typesOf(p), "TestGroup(2) TestProcessor(1) TestSynth(0) TestProcessor(1) TestEffect(0) ");
}

TEST(PatchStructure, RemovingAGroupKeepsItsChildren)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch>" + partXml("TestGroup", " Children=\"3\"") +
                         partXml("TestGroup", " Children=\"1\"") + partXml("TestSynth") + partXml("TestEffect") +
                         "</N4Patch>"));
    N4Patch& p = *rig.patch;
    EXPECT_EQ(typesOf(p), "TestGroup(3) TestGroup(1) TestSynth(0) TestEffect(0) ");
    // The inner group goes but its synth stays and moves up to the outer group, whose count falls
    // from 3 to 2. Three parts remain, so index 3 is just out of range.
    ASSERT_TRUE(p.removePart(1));
    EXPECT_EQ(typesOf(p), "TestGroup(2) TestSynth(0) TestEffect(0) ");
    EXPECT_FALSE(p.removePart(3));
    EXPECT_FALSE(p.removePart(-1));
}

TEST(PatchStructure, FailedEditsChangeNothing)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    ASSERT_TRUE(insert(p, 0, "TestSynth"));
    // With one part in the list, positions 0 and 1 are valid and 2 is the first that is refused.
    EXPECT_FALSE(insert(p, 2, "TestSynth"));
    EXPECT_FALSE(insert(p, -1, "TestSynth"));
    EXPECT_FALSE(insert(p, 0, "NoSuchModule"));
    for (const char* text : {"<N4Part/>", "not xml", "<Other Type=\"TestSynth\"/>"})
        EXPECT_FALSE(p.insertPart(0, text, static_cast<int>(std::strlen(text)), true)) << text;
    const std::string good = partXml("TestSynth");
    EXPECT_FALSE(p.insertPart(0, good.c_str(), 0, true)); // no stated length: refused, never scanned
    const std::string bad = partXml("NoSuchModule");
    // The new part cannot be created, so the old one has to stay in its place.
    EXPECT_FALSE(p.replacePart(0, bad.c_str(), static_cast<int>(bad.size()), true, false));
    EXPECT_EQ(typesOf(p), "TestSynth(0) ");
}

// Follows one processor's view of its own element, which changes with the blocks and not with the
// edits themselves.
TEST(PatchStructure, PendingListIsTakenOverAtTheNextBlockAndAnnouncedToParts)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    ASSERT_TRUE(insert(p, 0, "TestProcessor"));
    ASSERT_TRUE(insert(p, 1, "TestSynth"));
    auto* proc = dynamic_cast<TestMidiPart*>(p.getPartObject(0));
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->getOwningPatch(), &p);
    EXPECT_EQ(proc->getOwnElement(), nullptr); // nothing announced before the block
    p.prepare(&rig.info);
    rig.block();
    ASSERT_NE(proc->getOwnElement(), nullptr);
    EXPECT_EQ(proc->getOwnElement()->childCount, 1);
    // The children follow the part's own element directly, so index 1 from there is its first
    // child, the synth.
    EXPECT_EQ(proc->getOwnElement()[1].record->object, p.getPartObject(1));
    // Edits keep working across several blocks and idles (old lists freed on the way).
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(insert(p, 2, "TestEffect"));
        rig.block();
        // Idling only on every second round lets more than one replaced list wait to be freed.
        if (i % 2)
            p.idle();
    }
    // Two parts plus five inserted effects make 7. After one removal the processor covers the
    // other 5 of the 6 parts.
    EXPECT_EQ(p.getPartCount(), 7);
    ASSERT_TRUE(p.removePart(2));
    rig.block();
    EXPECT_EQ(proc->getOwnElement()->childCount, 5);
}

TEST(PatchStructure, PartInterfaceNamesAndParameters)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    ASSERT_TRUE(insert(p, 0, "TestEffect", " Name=\"First\""));
    EXPECT_STREQ(p.getPartName(0), "First");
    p.setPartName(0, "Renamed");
    // A null name is ignored and does not clear the old one.
    p.setPartName(0, nullptr);
    EXPECT_STREQ(p.getPartName(0), "Renamed");
    EXPECT_EQ(p.getPartIndex(p.getPartObject(0)), 0);
    EXPECT_EQ(p.getPartIndex(nullptr), -1);
    EXPECT_EQ(p.getPartObject(1), nullptr);

    p.setPartParameterAt(0, 0, 0.75f);
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(0), 0.75f);
    p.setPartParameterAt(1, 0, 0.1f); // beyond the part count: nothing
    // Mute and solo are addressed by four-character codes through the same calls as the numbered
    // parameters.
    p.setPartParameterAt(0, 'mute', 1.0f);
    EXPECT_FLOAT_EQ(p.getPartParameter(0, 'mute'), 1.0f);
    EXPECT_FLOAT_EQ(p.getPartParameter(0, 'solo'), 0.0f);
    p.setPartParameterByObject(p.getPartObject(0), 1, 1.0f);
    EXPECT_FLOAT_EQ(p.getPartParameter(0, 1), 1.0f);
}

TEST(PatchStructure, ReplacePartKeepsPositionAndDropsOldAssignments)
{
    PatchRig rig;
    const std::string assign = "<N4Assign Source=\"CC20\" Dest=\"Gain\"/>";
    ASSERT_TRUE(rig.load("<N4Patch>" + partXml("TestEffect", "", assign.c_str()) + partXml("TestSynth") + "</N4Patch>"));
    N4Patch& p = *rig.patch;
    // Confirms that the assignment exists beforehand, so the null after the replacement proves
    // that it went with the old part.
    ASSERT_NE(p.getSourceChain(20), nullptr);
    const std::string xml = partXml("TestDrivenFx", " Name=\"New\"");
    ASSERT_TRUE(p.replacePart(0, xml.c_str(), static_cast<int>(xml.size()), true, false));
    EXPECT_STREQ(p.getPartType(0), "TestDrivenFx");
    EXPECT_STREQ(p.getPartName(0), "New");
    EXPECT_STREQ(p.getPartType(1), "TestSynth");
    EXPECT_EQ(p.getSourceChain(20), nullptr);
    // Two rounds of block and idle let the exchange of the old part run its course after the edit;
    // the test then only has to end cleanly.
    rig.block();
    p.idle();
    rig.block();
    p.idle();
}

// One thread plays blocks and MIDI while the test thread edits. Edits come from the test thread
// alone, so a part count read there still holds when the edit uses it.
TEST(PatchStructure, EditsWhileTheAudioThreadRunsNeitherLockNorCrash)
{
    PatchRig rig(32);
    N4Patch& p = *rig.patch;
    ASSERT_TRUE(insert(p, 0, "TestSynth"));
    // Done before the thread starts, since the thread runs its first block at once.
    p.prepare(&rig.info);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&]() {
        std::uint8_t key = 40;
        while (!stop.load()) {
            rig.block();
            rig.midi(0x90, key, 100);
            rig.midi(0xB0, 7, key);
            rig.midi(0x80, key, 0);
            // Runs through the keys 40 to 79 and back: 40 gives 41, and 79 gives 40 + 80 % 40 =
            // 40.
            key = static_cast<std::uint8_t>(40 + (key + 1) % 40);
            blocks.fetch_add(1);
        }
    });
    const char* types[] = {"TestEffect", "TestSynth", "TestGroup", "TestProcessor"};
    for (int i = 0; i < 300; ++i) {
        const int count = p.getPartCount();
        switch (i % 5) {
        case 0:
        case 1:
            insert(p, i % (count + 1), types[i % 4]);
            break;
        case 2: {
            // Each replacement brings an assignment from CC7, the controller the audio thread
            // keeps sending, so assignments are exchanged while in use.
            const std::string xml = partXml(types[(i / 5) % 4], "", "<N4Assign Source=\"CC7\" Dest=\"Gain\"/>");
            p.replacePart(i % count, xml.c_str(), static_cast<int>(xml.size()), true, false);
            break;
        }
        case 3:
            // The last part is never removed. This keeps i % count in the replacement from
            // dividing by zero and makes the final check on the count hold.
            if (count > 1)
                p.removePart(i % count);
            break;
        default:
            p.idle();
            break;
        }
        const std::uint8_t m[3] = {0, 60, 90};
        p.setData(129, m, 3);
    }
    // The edits may be done before the audio thread has run much, so wait until it has completed
    // at least 50 blocks.
    while (blocks.load() < 50)
        std::this_thread::yield();
    stop.store(true);
    // The thread uses the rig and must have ended before the last idle and before the rig is
    // destroyed.
    audio.join();
    p.idle();
    EXPECT_GT(p.getPartCount(), 0);
}
