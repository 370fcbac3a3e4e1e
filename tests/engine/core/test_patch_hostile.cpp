// Patch XML that a corrupted or hostile file could hold: MIDI parts nested far deeper
// than any real patch, huge numbers of assignments, numbers at the ends of the integer
// range and hexadecimal data outside ASCII.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

#include "engine/core/N4Assignment.h"
#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

TEST(PatchHostile, DeeplyNestedMidiPartsAreFlattenedBelowABoundedDepth)
{
    // Every MIDI processor takes all the parts after it as its children, so n of them
    // in a row nest n deep; MIDI and audio must still pass without deep recursion. As
    // many as a patch may hold (with the synth) nest deeper than the bound.
    const int n = N4Patch::kMaxParts - 1;
    static_assert(N4Patch::kMaxParts - 1 > N4Patch::kMaxNesting, "the patch's parts can nest past the bound");
    std::string xml = "<N4Patch>";
    xml.reserve(static_cast<std::size_t>(n) * 32 + 64);
    for (int i = 0; i < n; ++i)
        xml += "<N4Part Type=\"TestProcessor\"/>";
    xml += "<N4Part Type=\"TestSynth\"/></N4Patch>";
    PatchRig rig;
    ASSERT_TRUE(rig.load(xml));
    N4Patch& p = *rig.patch;
    ASSERT_EQ(p.getPartCount(), n + 1);
    EXPECT_EQ(p.getPartChildCount(0), n);
    int depth = 0;
    for (int i = 0; i < n && p.getPartChildCount(i) > 0; ++i)
        ++depth;
    EXPECT_EQ(depth, N4Patch::kMaxNesting);
    EXPECT_EQ(p.getPartChildCount(n - 1), 0);

    rig.block();
    rig.midi(0x90, 60, 100);
    rig.block();
    EXPECT_GT(rig.out(0, 0), 0.5f); // the note reached the synth at the end
}

TEST(PatchHostile, ChildCountsAtTheEndOfTheIntegerRangeCoverTheRest)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch>"
                         "<N4Part Type=\"TestEffect\"/>"
                         "<N4Part Type=\"TestGroup\" Children=\"2147483647\"/>"
                         "<N4Part Type=\"TestSynth\" Children=\"99999999999999999999\"/>"
                         "<N4Part Type=\"TestEffect\" Children=\"-2147483648\"/>"
                         "</N4Patch>"));
    N4Patch& p = *rig.patch;
    ASSERT_EQ(p.getPartCount(), 4);
    EXPECT_EQ(p.getPartChildCount(0), 0);
    EXPECT_EQ(p.getPartChildCount(1), 2);
    EXPECT_EQ(p.getPartChildCount(2), 1);
    EXPECT_EQ(p.getPartChildCount(3), 0);
}

TEST(PatchHostile, SourceNumbersAtTheEndsOfTheIntegerRangeAreRefused)
{
    for (const char* text : {"Edit-2147483648", "Edit2147483648", "Keyswitch-2147483648", "CC-2147483648",
                             "CC2147483647", "DrumPad99999999999999999999", "AutoLane-1", "Edit0"})
        EXPECT_EQ(parseAssignSource(text), -1) << text;
    EXPECT_EQ(parseAssignSource("Edit1"), kSourceGroupBase[1]);
    EXPECT_EQ(parseAssignSource("CC 7"), 7); // "%d" skips leading blanks
    EXPECT_EQ(parseAssignSource("CC+7"), 7);

    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch><N4Assign Source=\"Edit-2147483648\" Dest=\"Pan\"/>"
                         "<KeyName-2147483648>x</KeyName-2147483648><CCName4294967303>y</CCName4294967303>"
                         "</N4Patch>"));
    for (int s = 0; s < kSourceCount; ++s)
        for (const N4Assignment* a = rig.patch->getSourceChain(s); a; a = a->nextBySource)
            EXPECT_TRUE(a->isDefault) << s; // only the patch's own defaults
    EXPECT_EQ(rig.patch->getSourceName(7), nullptr); // 4294967303 is not 7
}

TEST(PatchHostile, HexDigitsOutsideAsciiDecodeWithoutNegativeShifts)
{
    PatchRig rig;
    // Every byte goes through the digit rule as an unsigned character: "0".."9" below
    // ':', the rest counted from 'A'; the sum keeps its low eight bits.
    ASSERT_TRUE(rig.load("<N4Patch><N4Part Type=\"TestSynth\"><Blob>\xC3\x89" "0A\xFF\xFF</Blob></N4Part></N4Patch>"));
    auto* synth = dynamic_cast<TestSynth*>(rig.patch->getPartObject(0));
    ASSERT_NE(synth, nullptr);
    auto digit = [](unsigned c) { return c < ':' ? c - '0' : c - 'A' + 10; };
    auto byte = [&](unsigned hi, unsigned lo) { return static_cast<std::uint8_t>((digit(hi) << 4) + digit(lo)); };
    EXPECT_EQ(synth->blob, (std::vector<std::uint8_t>{byte(0xC3, 0x89), 0x0A, byte(0xFF, 0xFF)}));
    EXPECT_EQ(synth->blob[0], 0x12);
}

TEST(PatchHostile, AHundredThousandAssignmentsOnOneSourceAllLoadInOrder)
{
    const int n = 100000;
    std::string xml = "<N4Patch><N4Part Type=\"TestSynth\">";
    xml.reserve(static_cast<std::size_t>(n) * 64 + 64);
    for (int i = 0; i < n; ++i)
        xml += i % 2 ? "<N4Assign Source=\"CC20\" Dest=\"Gain\" Min=\"0.5\"/>"
                     : "<N4Assign Source=\"CC20\" Dest=\"Count\"/>";
    xml += "</N4Part></N4Patch>";
    PatchRig rig;
    ASSERT_TRUE(rig.load(xml));
    int count = 0;
    bool alternates = true;
    for (N4Assignment* a = rig.patch->getSourceChain(20); a; a = a->nextBySource) {
        alternates = alternates && a->destination == (count % 2 ? 0u : 2u);
        ++count;
    }
    EXPECT_EQ(count, n);
    EXPECT_TRUE(alternates);
}

// A value from patch XML or from the host's path reaches a part limited to its row's
// range; a non-finite one (also a number past the float range) is refused: from XML the
// row keeps its default, from the host it keeps what it had. Row 0 "Gain" has a slot,
// row 5 "Hidden" (unpublished) has none and is set on the part directly.
TEST(PatchHostile, ValuesAreLimitedToTheRowRangeAndNonFiniteOnesRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct XmlCase {
        const char* text;
        float gain;   // default 0.5
        float hidden; // default 0.25
    } xmlCases[] = {
        {"nan", 0.5f, 0.25f}, {"inf", 0.5f, 0.25f}, {"-inf", 0.5f, 0.25f}, {"1e400", 0.5f, 0.25f},
        {"-1e400", 0.5f, 0.25f}, {"2", 1.0f, 1.0f}, {"-1", 0.0f, 0.0f}, {"0.75", 0.75f, 0.75f},
    };
    for (const XmlCase& c : xmlCases) {
        PatchRig rig;
        const std::string body = std::string("<Gain>") + c.text + "</Gain><Hidden>" + c.text + "</Hidden>";
        ASSERT_TRUE(rig.load("<N4Patch>" + partXml("TestEffect", "", body.c_str()) + "</N4Patch>"));
        zqDSP* part = rig.patch->getPartObject(0);
        EXPECT_FLOAT_EQ(part->getParameter(0), c.gain) << c.text;
        EXPECT_FLOAT_EQ(part->getParameter(5), c.hidden) << c.text;
        EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 0), c.gain) << c.text;
    }

    struct HostCase {
        float value;
        float expected; // after 0.3
    } hostCases[] = {{nan, 0.3f}, {inf, 0.3f}, {-inf, 0.3f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {1e30f, 1.0f}, {0.6f, 0.6f}};
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch>" + partXml("TestEffect") + "</N4Patch>"));
    zqDSP* part = rig.patch->getPartObject(0);
    for (const HostCase& c : hostCases)
        for (std::uint32_t row : {0u, 5u}) {
            rig.patch->setPartParameterAt(0, row, 0.3f);
            rig.patch->setPartParameterAt(0, row, c.value);
            EXPECT_FLOAT_EQ(part->getParameter(static_cast<std::int32_t>(row)), c.expected) << c.value << " row " << row;
            EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, row), c.expected) << c.value << " row " << row;
            rig.patch->setPartParameterByObject(part, row, 0.3f);
            rig.patch->setPartParameterByObject(part, row, c.value);
            EXPECT_FLOAT_EQ(part->getParameter(static_cast<std::int32_t>(row)), c.expected) << c.value << " row " << row;
        }
}
