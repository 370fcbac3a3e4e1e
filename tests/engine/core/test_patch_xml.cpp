/*
 * Loads patch and part documents from text and checks the resulting parts, parameters, assignments
 * and names, then saves and compares the text. Documents go in through the rig's load or the
 * patch's setData, and part XML through the calls for one part index. What a load could not use is
 * observed in two ways: DebugCapture collects the debug output and HeardProblems the reports to
 * the document listener. Both must be in place before the load they watch. A full load needs a
 * patch without parts, so each reload uses a fresh rig.
 */
#include <cstring>
// Patch XML and part XML: round trips, 'para' loads, assignments, names, and documents
// that are malformed, truncated, name unknown types or carry out-of-range values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/N4DebugPrint.h"
#include "patch_test_parts.h"
#include "platform/debug_output.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

// Several tests share this text and their expected numbers come from it. It is deliberately not in
// the form the engine writes: the processor states Children="1" but is saved with 2, and
// <KeyName3> is saved as an assignment entry with a name.
const std::string kFullPatch =
    "<?xml version=\"1.0\"?>\r\n"
    "<N4Patch Version=\"1.0\" id=\"main\">\r\n"
    "\t<N4Part Type=\"TestProcessor\" Name=\"Arp &amp; co\" Children=\"1\" id=\"arp\">\r\n"
    "\t\t<Count>7</Count>\r\n"
    "\t\t<N4Assign Source=\"CC20\" Dest=\"Gain\" Min=\"0.25\" Mode=\"Relative\" SourceValue=\"0.75\"/>\r\n"
    "\t</N4Part>\r\n"
    "\t<N4Part Type=\"TestSynth\" Mute=\"On\">\r\n"
    "\t\t<Gain>0.125</Gain>\r\n"
    "\t\t<Mode>Hard</Mode>\r\n"
    "\t\t<Label>hello world</Label>\r\n"
    "\t\t<Blob>00FF7A</Blob>\r\n"
    "\t\t<Hidden>0.5</Hidden>\r\n"
    "\t\t<N4Assign Source=\"Keyswitch2\" Dest=\"Mute\" Mode=\"Toggle\"/>\r\n"
    "\t</N4Part>\r\n"
    "\t<N4Part Type=\"TestEffect\" Solo=\"true\"/>\r\n"
    "\t<Level>0.5</Level>\r\n"
    "\t<MidiChannel>3</MidiChannel>\r\n"
    "\t<MonoMode>Mono</MonoMode>\r\n"
    "\t<Comment>a &lt;comment&gt;</Comment>\r\n"
    "\t<N4Assign Source=\"Edit1\" Dest=\"Pan\" Max=\"0.5\"/>\r\n"
    "\t<N4Assign Source=\"CC7\" Dest=\"LevelTrim\"/>\r\n"
    "\t<N4Assign Source=\"CC30\" Name=\"Brightness\"/>\r\n"
    "\t<KeyName3>Staccato</KeyName3>\r\n"
    "</N4Patch>\r\n";

// Collects debug output for as long as the object lives. The hook holds a pointer to this object,
// so it must stay where it was built, and the destructor takes the hook away before the string is
// gone.
struct DebugCapture {
    DebugCapture()
    {
        // The lambda captures nothing, so it can serve as a plain function pointer; the object
        // travels in the second argument.
        plat::setDebugOutputHook(
            [](const char* text, void* self) { static_cast<DebugCapture*>(self)->lines += text; }, this);
    }
    // Clears the hook instead of restoring an earlier one, so two captures must not overlap.
    ~DebugCapture() { plat::setDebugOutputHook(nullptr, nullptr); }
    std::string lines;
};

} // namespace

TEST(PatchXml, FullLoadReadsPartsParametersAssignmentsAndNames)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load(kFullPatch));
    N4Patch& p = *rig.patch;
    ASSERT_EQ(p.getPartCount(), 3);
    EXPECT_EQ(p.getName(), "main");
    EXPECT_STREQ(p.getPartName(0), "Arp & co");
    EXPECT_EQ(p.getPartObject(0)->getName(), "arp");
    EXPECT_EQ(p.getPartChildCount(0), 2); // a processor's subtree runs to the end
    // Parameters are held as 0 to 1 whatever the text shows: a Count of 7 becomes 0.7, and the
    // Mode text "Hard" becomes 1.0.
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(2), 0.7f);
    EXPECT_FLOAT_EQ(p.getPartParameter(1, 'mute'), 1.0f);
    EXPECT_FLOAT_EQ(p.getPartParameter(2, 'solo'), 1.0f);
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(0), 0.125f);
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(1), 1.0f);
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(5), 0.5f);
    auto* synth = dynamic_cast<TestSynth*>(p.getPartObject(1));
    EXPECT_EQ(synth->label, "hello world");
    // Two hex digits make one byte, so 00FF7A is three bytes; the leading zero byte must survive.
    EXPECT_EQ(synth->blob, (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kLevel), 0.5f);
    EXPECT_EQ(p.midiChannel(), 3);
    EXPECT_EQ(p.settings().monoMode, 2);
    std::int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(p.getData(105, &size)), "a <comment>");
    // The size includes the closing zero: "a <comment>" has 11 characters, which makes 12. The
    // entities have been decoded by then.
    EXPECT_EQ(size, 12);
    // The relative assignment: base 0.5 + (2 (0.25 + 0.75 x 0.75) - 1) = 1.125, limited.
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(0), 1.0f);
    // The patch reports the base value 0.5, while the part object holds the value driven by the
    // assignment, 1.0. Saving needs the base value, or the controller's effect would end up in the
    // document.
    EXPECT_FLOAT_EQ(p.getPartParameter(0, 0), 0.5f);
    // CC7's default assignment to Level was replaced; CC30 carries only a name.
    ASSERT_NE(p.getSourceChain(7), nullptr);
    EXPECT_EQ(p.getSourceChain(7)->destination, static_cast<std::uint32_t>(N4Patch::kLevelTrim));
    // A single entry in the chain shows that the default was replaced and not merely joined by a
    // second assignment.
    EXPECT_EQ(p.getSourceChain(7)->nextBySource, nullptr);
    EXPECT_EQ(p.getSourceChain(30), nullptr);
    EXPECT_STREQ(p.getSourceName(30), "Brightness");
    // Names count from 1 in the document and from 0 in the source index, so KeyName3 is found at
    // the group's base + 2 and Keyswitch2 at base + 1.
    EXPECT_STREQ(p.getSourceName(kSourceGroupBase[2] + 2), "Staccato");
    ASSERT_NE(p.getSourceChain(kSourceGroupBase[2] + 1), nullptr);
    EXPECT_EQ(p.getSourceChain(kSourceGroupBase[2] + 1)->destination, kPseudoMute);
}

// The input text is not compared with the saved one, since saving brings it into the engine's own
// form. What must be stable is the saved form: saving, loading and saving again gives the same
// text.
TEST(PatchXml, SavingTwiceGivesIdenticalTextAndTheTextLoadsBackTheSame)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load(kFullPatch));
    const std::string first = rig.save();
    const std::string second = rig.save();
    EXPECT_EQ(first, second);
    // The count is the corrected one, 2, because the processor's subtree runs to the end of the
    // list. The ampersand is escaped again.
    EXPECT_NE(first.find("\t<N4Part Type=\"TestProcessor\" Name=\"Arp &amp; co\" Children=\"2\" id=\"arp\">\r\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("<Mode>Hard</Mode>"), std::string::npos);
    EXPECT_NE(first.find("<Blob>00FF7A</Blob>"), std::string::npos);
    EXPECT_NE(first.find("<Count>7</Count>"), std::string::npos);
    EXPECT_NE(first.find("<Gain>0.125</Gain>"), std::string::npos);
    EXPECT_EQ(first.find("<Mode>Soft</Mode>"), std::string::npos); // defaults are left out
    EXPECT_NE(first.find("<N4Assign Source=\"CC20\" Dest=\"Gain\" Min=\"0.25\" Mode=\"Relative\" SourceValue=\"0.75\"/>"),
              std::string::npos);
    EXPECT_NE(first.find("<N4Assign Source=\"CC30\" Name=\"Brightness\"/>"), std::string::npos);
    // The name read from <KeyName3> comes back in the attribute form, on an entry without a Dest.
    EXPECT_NE(first.find("<N4Assign Source=\"Keyswitch3\" Name=\"Staccato\"/>"), std::string::npos);
    EXPECT_EQ(first.find("Source=\"CC5\""), std::string::npos); // default assignments are not written

    PatchRig again;
    ASSERT_TRUE(again.load(first));
    EXPECT_EQ(again.save(), first);
}

TEST(PatchXml, ParaLoadKeepsMixAndRoutingAndIgnoresPartsAndAssignments)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch>" + partXml("TestSynth") + "</N4Patch>"));
    N4Patch& p = *rig.patch;
    // Values other than the defaults are set first, so that each check below can tell a kept value
    // from a reset one and from one read out of the document.
    p.setParameter(N4Patch::kLevel, 0.3f);
    p.setParameter(N4Patch::kPan, 0.2f);
    p.setParameter(N4Patch::kMidiChannel, 5.0f / 16.0f);
    p.setParameter(N4Patch::kOctave, 1.0f);
    p.setParameter(N4Patch::kGlideTime, 0.9f);
    p.setParameter(N4Patch::kMasterVolume, 0.8f); // within 0..81: reset
    p.setParameter(N4Patch::kBypassAllFX, 1.0f);  // above 81: untouched
    // Level appears in the text but must lose against the patch's 0.3. Transpose is taken: +3 in a
    // range of 24 steps centred on 0 is (3 + 12) / 24 = 15/24.
    const std::string para = "<N4Patch><Level>0.9</Level><Transpose>+3</Transpose>" + partXml("TestEffect") +
                             "<N4Assign Source=\"CC40\" Dest=\"Pan\"/></N4Patch>";
    ASSERT_TRUE(p.setData('para', para.c_str(), static_cast<int>(para.size())));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kLevel), 0.3f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kPan), 0.2f);
    EXPECT_EQ(p.midiChannel(), 5);
    // Octave and GlideTime are not in the text and still change: they return to their default of
    // 0.5.
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kOctave), 0.5f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kGlideTime), 0.5f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kTranspose), 15.0f / 24.0f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kMasterVolume), 0.5f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kBypassAllFX), 1.0f);
    // The effect and the CC40 assignment in the text are passed over, yet the load as a whole
    // succeeds.
    EXPECT_EQ(p.getPartCount(), 1);
    EXPECT_EQ(p.getSourceChain(40), nullptr);
    // A full load on a patch that has parts is refused.
    EXPECT_FALSE(p.setData('chnk', kFullPatch.c_str(), static_cast<int>(kFullPatch.size())));
}

// What the patch told its document listener, one line per report.
struct HeardProblems : N4DocumentListener {
    // Builds one line from kind, part, name and text, with "-" where no part is concerned. The
    // texts are copied here, so the lines stay valid after the load. Name and text must not be
    // null.
    void notTaken(Kind kind, const char* part, const char* name, const char* text) override
    {
        lines.push_back(std::to_string(kind) + " " + (part ? part : "-") + " " + name + "=" + text);
    }
    std::vector<std::string> lines;
};

// Each text is tried in three places at once. Mute and Solo default to off but Active defaults to
// on, so a refused text and an accepted "0" differ in Active, and in all three places by the
// reports.
TEST(PatchXml, OnOffAttributesReadAsOnOffRowsAndOtherTextsAreReported)
{
    // "Mute", "Solo" and an assignment's "Active" take the switch words whole, in any
    // case ("On", "Off", "True", "False"), and "1" and "0". Any other text is reported and
    // leaves the default: "toast" muted the part, being read by its first letter, and
    // "0.7", "2", "T" and "Of" were read as numbers and prefixes.
    struct Case {
        const char* text;
        float on; // -1: reported, the default stays
    };
    // Near misses such as " 1", "1x" and "1.0" show that the whole text has to match, without
    // trimming and without reading it as a number.
    const Case cases[] = {{"1", 1},     {"True", 1},  {"true", 1},  {"On", 1},    {"ON", 1},    {"on", 1},
                          {"TRUE", 1},  {"Off", 0},   {"0", 0},     {"off", 0},   {"False", 0}, {"OFF", 0},
                          {"t", -1},    {"T", -1},    {"F", -1},    {"Tr", -1},   {"Of", -1},   {"0.7", -1},
                          {"2", -1},    {"-1", -1},   {"0.5", -1},  {"1.0", -1},  {" 1", -1},   {"yes", -1},
                          {"no", -1},   {"toast", -1}, {"O", -1},   {"", -1},     {"1x", -1},   {"nan", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PatchRig rig;
        HeardProblems heard;
        rig.patch->setDocumentListener(&heard);
        // Element and attribute names are written partly in lower case on purpose, since they are
        // matched in any case. Type has to come before Mute and Solo, as the last check of this
        // test shows.
        ASSERT_TRUE(rig.load(std::string("<N4Patch><n4part type=\"TestSynth\" mute=\"") + c.text + "\" Solo=\"" +
                             c.text + "\"><N4Assign Source=\"CC20\" Dest=\"Gain\" Active=\"" + c.text +
                             "\"/></n4part></N4Patch>"));
        const float expected = c.on < 0.0f ? 0.0f : c.on;
        EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 'mute'), expected);
        EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 'solo'), expected);
        const N4Assignment* a = rig.patch->getSourceChain(20);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->active, c.on < 0.0f ? 1 : static_cast<int>(c.on));
        if (c.on >= 0.0f) {
            // The streamed message is evaluated only when the check fails, and then there is a
            // first line; on an empty vector front() would not be allowed.
            EXPECT_TRUE(heard.lines.empty()) << heard.lines.front();
            continue;
        }
        const std::string t = c.text;
        // The reports come in document order and repeat the name as it was spelled, hence "mute"
        // beside "Solo".
        EXPECT_EQ(heard.lines, (std::vector<std::string>{
                                   std::to_string(N4DocumentListener::kAttributeNotRead) + " TestSynth mute=" + t,
                                   std::to_string(N4DocumentListener::kAttributeNotRead) + " TestSynth Solo=" + t,
                                   std::to_string(N4DocumentListener::kAssignAttributeNotRead) + " TestSynth Active=" + t}));
    }
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch><N4Part Mute=\"On\" Type=\"TestSynth\"/></N4Patch>"));
    // Attributes are applied in the order they are written. Until Type has been read there is no
    // part that could be muted.
    EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 'mute'), 0.0f); // before "Type": no effect
}

TEST(PatchXml, AttributesAndSystemEntriesTheReaderDoesNotTakeAreReported)
{
    PatchRig rig;
    HeardProblems heard;
    rig.patch->setDocumentListener(&heard);
    // One document with many faults still loads. "NotKnown" reports stand for names the reader
    // does not have, "NotRead" for known names whose value it cannot use.
    ASSERT_TRUE(rig.load("<N4Patch Version=\"1.1\" id=\"p\" Bogus=\"1\">"
                         "<N4Part Type=\"TestGroup\" Children=\"abc\"/>"
                         "<N4Part Type=\"TestSynth\" Children=\"1.5\" Size=\"big\">"
                         "<N4Assign Source=\"CC20\" Dest=\"Gain\" Mode=\"Sideways\" Min=\"abc\" Max=\"0.5x\""
                         " SourceValue=\"1e99\" Dset=\"Count\"/>"
                         "<N4Assign Source=\"CC21\" Dest=\"Gain\" Mode=\"sw\" Min=\" 0,25 \" Max=\"1e-1\"/>"
                         "<N4Assign Source=\"CC22\" Dest=\"Gain\" Mode=\"T\"/>"
                         "<N4Assign Source=\"CC23\" Dest=\"Gain\" Mode=\"Tog\"/>"
                         "</N4Part>"
                         "<N4Part Type=\"TestEffect\" Children=\"-1\"/>"
                         "<N4System><Debugg>1</Debugg><FactoryPatch>3</FactoryPatch></N4System>"
                         "</N4Patch>"));
    const auto k = [](N4DocumentListener::Kind kind) { return std::to_string(kind) + " "; };
    // The complete list is compared, so an extra report fails the test as well. Version, id and
    // the attributes of CC21 and CC23 must therefore be accepted silently.
    EXPECT_EQ(heard.lines,
              (std::vector<std::string>{
                  k(N4DocumentListener::kPatchAttributeNotKnown) + "- Bogus=1",
                  k(N4DocumentListener::kAttributeNotRead) + "TestGroup Children=abc",
                  k(N4DocumentListener::kAttributeNotRead) + "TestSynth Children=1.5",
                  k(N4DocumentListener::kAttributeNotKnown) + "TestSynth Size=big",
                  k(N4DocumentListener::kAssignAttributeNotRead) + "TestSynth Mode=Sideways",
                  k(N4DocumentListener::kAssignAttributeNotRead) + "TestSynth Min=abc",
                  k(N4DocumentListener::kAssignAttributeNotRead) + "TestSynth Max=0.5x",
                  k(N4DocumentListener::kAssignAttributeNotRead) + "TestSynth SourceValue=1e99",
                  k(N4DocumentListener::kAssignAttributeNotKnown) + "TestSynth Dset=Count",
                  k(N4DocumentListener::kAssignAttributeNotRead) + "TestSynth Mode=T",
                  k(N4DocumentListener::kAttributeNotRead) + "TestEffect Children=-1",
                  k(N4DocumentListener::kSystemEntryNotKnown) + "- Debugg=1",
                  k(N4DocumentListener::kSystemEntryNotRead) + "- FactoryPatch=3",
              }));
    N4Patch& p = *rig.patch;
    // What was not read keeps its default; what was read is taken.
    const N4Assignment* a = p.getSourceChain(20);
    // The assignment itself is made although four of its values were refused; each of those falls
    // back to its own default: mode 0, range 0 to 1 and source value 0.5.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mode, 0);
    EXPECT_FLOAT_EQ(a->min, 0.0f);
    EXPECT_FLOAT_EQ(a->max, 1.0f);
    EXPECT_FLOAT_EQ(a->sourceValue, 0.5f);
    const N4Assignment* b = p.getSourceChain(21);
    ASSERT_NE(b, nullptr);
    // The mode may be shortened and written in any case: "sw" is Switch and "Tog" is Toggle, while
    // "T" alone is refused and leaves mode 0.
    EXPECT_EQ(b->mode, static_cast<int>(N4AssignMode::Switch));
    // Blanks around the number and a decimal comma are accepted, so " 0,25 " is 0.25, and "1e-1"
    // is 0.1. Min may be greater than Max.
    EXPECT_FLOAT_EQ(b->min, 0.25f);
    EXPECT_FLOAT_EQ(b->max, 0.1f);
    ASSERT_NE(p.getSourceChain(22), nullptr);
    EXPECT_EQ(p.getSourceChain(22)->mode, 0);
    ASSERT_NE(p.getSourceChain(23), nullptr);
    EXPECT_EQ(p.getSourceChain(23)->mode, static_cast<int>(N4AssignMode::Toggle));
    ASSERT_EQ(p.getPartCount(), 3);
    EXPECT_EQ(p.getPartChildCount(0), 0);
    EXPECT_EQ(p.getName(), "p");

    // What the engine writes reads back without a report.
    const std::string saved = rig.save();
    PatchRig again;
    HeardProblems quiet;
    again.patch->setDocumentListener(&quiet);
    ASSERT_TRUE(again.load(saved));
    EXPECT_TRUE(quiet.lines.empty()) << quiet.lines.front();
    EXPECT_EQ(again.save(), saved);
}

TEST(PatchXml, AssignmentSourcesOutOfRangeAreRejectedWithAMessage)
{
    // Must exist before the load, because the failure messages are printed while the document is
    // read.
    DebugCapture capture;
    PatchRig rig;
    // A refused assignment is dropped with a message and the load goes on, so the valid entries
    // after it are still read.
    ASSERT_TRUE(rig.load("<N4Patch>"
                         "<N4Assign Source=\"CC131\" Dest=\"Pan\"/>"
                         "<N4Assign Source=\"CC132\" Dest=\"Pan\"/>"
                         "<N4Assign Source=\"Edit0\" Dest=\"Pan\"/>"
                         "<N4Assign Source=\"Edit7\" Dest=\"Pan\"/>"
                         "<N4Assign Source=\"CC50\" Dest=\"NoSuchParameter\"/>"
                         "<N4Assign Source=\"DrumPad3\"/>"
                         "</N4Patch>"));
    N4Patch& p = *rig.patch;
    ASSERT_NE(p.getSourceChain(kSourcePressure), nullptr);
    EXPECT_EQ(p.getSourceChain(50), nullptr);
    // DrumPad3 is index 2 of its group. Unlike a CC entry with nothing but a name, a drum pad
    // without Dest still makes an assignment, with destination 0 and its own mode.
    const N4Assignment* pad = p.getSourceChain(kSourceGroupBase[3] + 2);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->mode, static_cast<int>(N4AssignMode::DrumPad));
    EXPECT_EQ(pad->destination, 0u);
    EXPECT_NE(capture.lines.find("Assign CC132 to Pan - failed!"), std::string::npos);
    EXPECT_NE(capture.lines.find("Assign Edit7 to Pan - failed!"), std::string::npos);
    EXPECT_NE(capture.lines.find("Assign CC50 to NoSuchParameter - failed!"), std::string::npos);
}

TEST(PatchXml, PartXmlRoundTripAndTypeChecks)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load(kFullPatch));
    N4Patch& p = *rig.patch;
    int length = 0;
    // The returned text belongs to the caller and is released with free. It is copied with its
    // stated length first, so the string stays usable for the checks and loads below.
    char* text = p.getPartState(1, &length, false);
    ASSERT_NE(text, nullptr);
    const std::string part(text, static_cast<std::size_t>(length));
    std::free(text);
    // Documents written since some modules changed a default state version 1.1.
    EXPECT_NE(part.find("<N4Part Version=\"1.1\" Type=\"TestSynth\">"), std::string::npos) << part;
    EXPECT_NE(part.find("<Name/>"), std::string::npos); // no name: an empty element
    EXPECT_NE(part.find("Source=\"Keyswitch2\" Dest=\"Mute\""), std::string::npos);

    char* all = p.getPartState(2, &length, true);
    ASSERT_NE(all, nullptr);
    // With the last argument true, values at their default are written too: the effect's Gain was
    // never set and appears as 0.5. The patch save above leaves such values out.
    EXPECT_NE(std::string(all).find("<Gain>0.5</Gain>"), std::string::npos);
    EXPECT_NE(std::string(all).find("<Label/>"), std::string::npos); // typeless without data
    std::free(all);

    // The part XML of the synth applied to the effect is refused (another type).
    EXPECT_FALSE(p.setPartState(2, part.c_str(), static_cast<int>(part.size()), true, false, true));
    // Applied to itself after a change, it restores the saved values.
    p.setPartParameterAt(1, 0, 0.9f);
    ASSERT_TRUE(p.setPartState(1, part.c_str(), static_cast<int>(part.size()), false, false, false));
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(0), 0.125f);
    // setPartParameters reads values only, without resetting the others.
    p.setPartParameterAt(1, 2, 0.3f);
    const char* kSynthParams = "<N4Part Type=\"TestSynth\" Name=\"S\"><Gain>0.25</Gain></N4Part>";
    ASSERT_TRUE(p.setPartParameters(1, kSynthParams, static_cast<int>(std::strlen(kSynthParams)), false));
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(0), 0.25f);
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(2), 0.3f);
    EXPECT_STREQ(p.getPartName(1), "S");
}

TEST(PatchXml, MalformedTruncatedAndUnknownDocumentsLoadWhatIsValid)
{
    // Truncated anywhere: never a crash, and a patch that accepted the text is usable.
    for (std::size_t cut = 0; cut < kFullPatch.size(); cut += 7) {
        PatchRig rig;
        const std::string piece = kFullPatch.substr(0, cut);
        const bool ok = rig.patch->setData('chnk', piece.data(), static_cast<int>(piece.size()));
        // The patch is played and saved whether or not the text was accepted, since a refused load
        // must also leave it usable.
        rig.patch->prepare(&rig.info);
        rig.block();
        // Status 0x92 is a note-on on the third channel, the one the full document selects with
        // MidiChannel 3.
        rig.midi(0x92, 60, 100);
        rig.block();
        if (!ok) {
            // A refused document leaves nothing half loaded: no part may remain.
            EXPECT_EQ(rig.patch->getPartCount(), 0) << cut;
        }
        const std::string saved = rig.save();
        EXPECT_EQ(saved, rig.save());
    }

    DebugCapture capture;
    PatchRig rig;
    // Numbers out of range are limited: Gain 7.5 to 1, Count -4 to 0, Level -2 to 0, Pan 1e30 to 1
    // and KeyLow 300 to 127. Texts that give no usable value, such as "nan" for Gain or an unheard
    // Mode, leave the default.
    ASSERT_TRUE(rig.load("<N4Patch>"
                         "<N4Part Type=\"TestGroup\" Children=\"2\"/>"
                         "<N4Part Type=\"NoSuchModule\" Name=\"Gone\"/>"
                         "<N4Part Type=\"TestSynth\" Children=\"99\"><Gain>7.5</Gain><Count>-4</Count>"
                         "<Mode>Unheard</Mode><Blob>F</Blob></N4Part>"
                         "<N4Part Type=\"TestEffect\" Children=\"-3\"><Gain>nan</Gain></N4Part>"
                         "<Level>-2</Level><Pan>1e30</Pan><KeyLow>300</KeyLow><NotAParameter>1</NotAParameter>"
                         "<CCName200>x</CCName200>"
                         "</N4Patch>"));
    N4Patch& p = *rig.patch;
    ASSERT_EQ(p.getPartCount(), 3); // the unknown type leaves no gap
    EXPECT_STREQ(p.getPartType(0), "TestGroup");
    EXPECT_STREQ(p.getPartType(1), "TestSynth");
    EXPECT_STREQ(p.getPartType(2), "TestEffect");
    // The group's stated 2 covered the unknown module and the synth. As the module is never
    // created, the count must shrink to 1, or the group would take in the effect behind it.
    EXPECT_EQ(p.getPartChildCount(0), 1); // the group covered the missing part and the synth
    // A synth takes no children here, so its stated 99 comes to 0, as does the effect's -3.
    EXPECT_EQ(p.getPartChildCount(1), 0);
    EXPECT_EQ(p.getPartChildCount(2), 0);
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(0), 1.0f);
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(2), 0.0f);
    EXPECT_FLOAT_EQ(p.getPartObject(1)->getParameter(1), 0.0f);
    EXPECT_FLOAT_EQ(p.getPartObject(2)->getParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kLevel), 0.0f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kPan), 1.0f);
    EXPECT_EQ(p.keyZone().low, 127);
    EXPECT_NE(capture.lines.find("failed to create NoSuchModule \"Gone\""), std::string::npos);
    EXPECT_NE(capture.lines.find("[N4] "), std::string::npos);
    // Plays the repaired list once, so that a wrong child count would also show up as an access
    // beyond the parts.
    rig.block();
    rig.midi(0x90, 60, 100);
    rig.block();

    // Texts that are no patch at all change nothing.
    PatchRig other;
    // A part element alone is well-formed but not a patch, so it is refused just like plain
    // garbage.
    for (const char* junk : {"", "   ", "garbage", "</N4Patch>", "<N4Part Type=\"TestSynth\"/>", "<Other/>"}) {
        EXPECT_FALSE(other.patch->setData('chnk', junk, static_cast<int>(std::strlen(junk)))) << junk;
        EXPECT_EQ(other.patch->getPartCount(), 0);
    }
    // A null text is refused even though the stated length is not 0.
    EXPECT_FALSE(other.patch->setData('chnk', nullptr, 10));
}

TEST(PatchXml, DebugElementSetsTheLevel)
{
    DebugCapture capture;
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch><N4System><Debug>4</Debug></N4System></N4Patch>"));
    // The level belongs to the whole engine and not to the patch, so it can be read without one.
    EXPECT_EQ(N4DebugLevel(), 4u);
    EXPECT_NE(capture.lines.find("Enabled N4 debug text output (level 4)"), std::string::npos);
    // The level would outlive this rig and make later tests print debug text, so it is set back to
    // 0.
    setN4DebugLevel(0);
}

// The patch has no parts, so even index 0 is missing. The XML itself is valid, which leaves the
// index as the reason for the refusal.
TEST(PatchXml, PartXmlForAMissingIndexIsRefused)
{
    PatchRig rig;
    const std::string xml = partXml("TestSynth");
    EXPECT_FALSE(rig.patch->setPartState(0, xml.c_str(), static_cast<int>(xml.size()), true, true, true));
    EXPECT_FALSE(rig.patch->setPartParameters(0, xml.c_str(), static_cast<int>(xml.size()), true));
    // The length pointer may be null, at least when there is no part to write.
    EXPECT_EQ(rig.patch->getPartState(0, nullptr, true), nullptr);
}
