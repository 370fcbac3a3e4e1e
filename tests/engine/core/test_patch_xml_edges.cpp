// Patch XML at the edges of what it holds: assignment numbers up to the float limits and
// down to the denormals, and texts that start or end with white space, read back exactly;
// the part and memory bounds of a patch; the reader's refusals and reports.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/N4Assignment.h"
#include "engine/core/XmlNode.h"
#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

std::uint32_t bitsOf(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float floatOf(std::uint32_t b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

struct HeardProblems : N4DocumentListener {
    void notTaken(Kind kind, const char* part, const char* name, const char* text) override
    {
        lines.push_back(std::to_string(kind) + " " + (part ? part : "-") + " " + name + "=" + text);
    }
    std::vector<std::string> lines;
};

} // namespace

TEST(PatchXmlEdges, EveryFiniteFloatIsWrittenAsATextThatReadsBackAsIt)
{
    // The limits, the denormals and a sweep over every exponent; large values are written
    // with the fewest significant digits, not with every digit of the float's integer.
    std::vector<float> values = {FLT_MAX, -FLT_MAX, 3e38f, FLT_MIN, -FLT_MIN,
                                 std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                                 floatOf(0x007FFFFF), 1e9f, 999999936.0f, 16777217.0f, 0.0f, -0.0f};
    for (std::uint32_t b = 1; b < 0x7F800000u; b += 65537u) {
        values.push_back(floatOf(b));
        values.push_back(-floatOf(b));
    }
    char text[64];
    for (const float v : values) {
        const int n = formatXmlFloat(text, sizeof text, v);
        ASSERT_EQ(n, static_cast<int>(std::strlen(text)));
        EXPECT_LE(n, 24) << text; // "-1.17549421e-38" and the like, never 39 digits
        double back = 0.0;
        ASSERT_TRUE(parseXmlNumberText(text, &back)) << text;
        ASSERT_EQ(bitsOf(static_cast<float>(back)) & 0x7FFFFFFFu, bitsOf(v) & 0x7FFFFFFFu) << text;
    }
    formatXmlFloat(text, sizeof text, 3e38f);
    EXPECT_STREQ(text, "3e+38");
    formatXmlFloat(text, sizeof text, FLT_MAX);
    EXPECT_STREQ(text, "3.4028235e+38");
}

TEST(PatchXmlEdges, AssignmentNumbersAndTextsWithOuterWhiteSpaceReadBackExactly)
{
    // Each case: an assignment's Min, Max and SourceValue, and the text row "Label" and
    // the part name; saved, reloaded, saved again: the same values and the same text.
    const float kFloats[][3] = {
        {3e38f, -3e38f, FLT_MAX},
        {-FLT_MAX, FLT_MAX, -FLT_MAX},
        {std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), FLT_MIN},
        {1e-40f, 123456789e3f, 0.1f},
    };
    const char* const kTexts[] = {"\tlead.sfz", "lead.sfz\t", " lead.sfz ", "\r\nlead.sfz\n", "\t \t", "a\tb"};
    for (int k = 0; k < 6; ++k) {
        const float* f = kFloats[k % 4];
        const char* label = kTexts[k];
        SCOPED_TRACE(std::to_string(k) + ": \"" + label + "\"");
        PatchRig rig;
        ASSERT_TRUE(rig.load("<N4Patch><N4Part Type=\"TestSynth\"><N4Assign Source=\"CC20\" Dest=\"Gain\""
                             " Mode=\"Relative\"/></N4Part></N4Patch>"));
        N4Assignment* a = rig.patch->getSourceChain(20);
        ASSERT_NE(a, nullptr);
        a->min = f[0];
        a->max = f[1];
        a->sourceValue = f[2];
        rig.patch->setPartName(0, label);
        auto* synth = dynamic_cast<TestSynth*>(rig.patch->getPartObject(0));
        ASSERT_NE(synth, nullptr);
        synth->label = label;
        synth->hasLabel = true;
        const std::string saved = rig.save();

        PatchRig again;
        HeardProblems heard;
        again.patch->setDocumentListener(&heard);
        ASSERT_TRUE(again.load(saved)) << saved;
        EXPECT_TRUE(heard.lines.empty()) << heard.lines.front() << "\n" << saved;
        const N4Assignment* b = again.patch->getSourceChain(20);
        ASSERT_NE(b, nullptr) << saved;
        EXPECT_EQ(bitsOf(b->min), bitsOf(f[0])) << saved;
        EXPECT_EQ(bitsOf(b->max), bitsOf(f[1])) << saved;
        EXPECT_EQ(bitsOf(b->sourceValue), bitsOf(f[2])) << saved;
        auto* back = dynamic_cast<TestSynth*>(again.patch->getPartObject(0));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->label, label) << saved;
        EXPECT_STREQ(again.patch->getPartName(0), label) << saved;
        EXPECT_EQ(again.save(), saved);
    }
    // A text written by hand with a character reference keeps it; a raw space before a
    // text is the text's, raw line breaks and tabs before it are layout.
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch><N4Part Type=\"TestSynth\"><Label>&#9;lead.sfz</Label></N4Part>"
                         "<N4Part Type=\"TestSynth\"><Label>\r\n\t\t lead.sfz</Label></N4Part></N4Patch>"));
    EXPECT_EQ(dynamic_cast<TestSynth*>(rig.patch->getPartObject(0))->label, "\tlead.sfz");
    EXPECT_EQ(dynamic_cast<TestSynth*>(rig.patch->getPartObject(1))->label, " lead.sfz");
    const std::string saved = rig.save();
    EXPECT_NE(saved.find("<Label>&#9;lead.sfz</Label>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Label>&#32;lead.sfz</Label>"), std::string::npos) << saved;
}

TEST(PatchXmlEdges, APatchHoldsAtMostItsPartBoundAndItsBufferBudget)
{
    // Parts past the bound are not built and told once; a part can still be inserted
    // below it, not past it. The part's index stays below the MIDI status bytes.
    static_assert(N4Patch::kMaxParts == 0x80, "a part index is a MIDI data byte");
    std::string many = "<N4Patch>";
    for (int i = 0; i < N4Patch::kMaxParts + 5; ++i)
        many += "<N4Part Type=\"TestEffect\"/>";
    many += "</N4Patch>";
    PatchRig rig;
    HeardProblems heard;
    rig.patch->setDocumentListener(&heard);
    ASSERT_TRUE(rig.load(many));
    EXPECT_EQ(rig.patch->getPartCount(), N4Patch::kMaxParts);
    EXPECT_EQ(heard.lines, std::vector<std::string>{std::to_string(N4DocumentListener::kPartsBeyondLimit) +
                                                    " - N4Part=5"});
    const std::string part = "<N4Part Type=\"TestEffect\"/>";
    EXPECT_FALSE(rig.patch->insertPart(0, part.c_str(), static_cast<int>(part.size()), true));
    ASSERT_TRUE(rig.patch->removePart(0));
    EXPECT_TRUE(rig.patch->insertPart(0, part.c_str(), static_cast<int>(part.size()), true));
    EXPECT_EQ(rig.patch->getPartCount(), N4Patch::kMaxParts);
}

TEST(PatchXmlEdges, ChildrenCountsAndPlainNumbersPastARowAreTold)
{
    const auto k = [](N4DocumentListener::Kind kind) { return std::to_string(kind) + " "; };
    const struct {
        const char* name;
        std::string patch;
        std::vector<std::string> told;
    } cases[] = {
        {"count past the parts after it",
         "<N4Patch><N4Part Type=\"TestGroup\" Children=\"1000000\"/><N4Part Type=\"TestSynth\"/></N4Patch>",
         {k(N4DocumentListener::kChildrenNotMatched) + "TestGroup Children=1000000"}},
        {"count past its own group",
         "<N4Patch><N4Part Type=\"TestGroup\" Children=\"1\"/><N4Part Type=\"TestGroup\" Children=\"2\"/>"
         "<N4Part Type=\"TestSynth\"/><N4Part Type=\"TestSynth\"/></N4Patch>",
         {k(N4DocumentListener::kChildrenNotMatched) + "TestGroup Children=2"}},
        {"count that fits", "<N4Patch><N4Part Type=\"TestGroup\" Children=\"1\"/><N4Part Type=\"TestSynth\"/>"
                            "<N4Part Type=\"TestProcessor\" Children=\"1\"/><N4Part Type=\"TestSynth\"/></N4Patch>",
         {}},
        {"children of a part that takes none",
         "<N4Patch><N4Part Type=\"TestSynth\" Children=\"3\"/><N4Part Type=\"TestSynth\"/></N4Patch>",
         {k(N4DocumentListener::kChildrenNotTaken) + "TestSynth Children=3",
          k(N4DocumentListener::kChildrenNotMatched) + "TestSynth Children=3"}},
        {"plain numbers past a row",
         "<N4Patch><N4Part Type=\"TestSynth\"><Gain>-6</Gain><Count>1e9</Count></N4Part><Level>50</Level></N4Patch>",
         {k(N4DocumentListener::kValueOutOfRange) + "TestSynth Gain=-6",
          k(N4DocumentListener::kValueOutOfRange) + "TestSynth Count=1e9",
          k(N4DocumentListener::kValueOutOfRange) + "- Level=50"}},
        {"numbers at a row's ends", "<N4Patch><N4Part Type=\"TestSynth\"><Gain>0</Gain><Hidden>1</Hidden></N4Part>"
                                    "<Level>1.0</Level></N4Patch>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchRig rig;
        HeardProblems heard;
        rig.patch->setDocumentListener(&heard);
        ASSERT_TRUE(rig.load(c.patch));
        EXPECT_EQ(heard.lines, c.told);
    }
    // The number past the row is read as the end it passes.
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch><N4Part Type=\"TestSynth\"><Gain>-6</Gain></N4Part><Level>50</Level></N4Patch>"));
    EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(rig.patch->getParameter(N4Patch::kLevel), 1.0f);
}
