// The n4-render command as a batch script runs it: its exit status and standard error.
// A patch that names a part type, row or value the render cannot honour, or content it
// does not find, still gets its file, but the status is 3 and standard error names each
// thing; a patch that loads whole renders with status 0 and says nothing on standard
// error; --help says which status means what.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/N4Patch.h"
#include "tests/common/program_in_folder.h"
#include "tests/common/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kCommand = TORVIX_N4RENDER_EXE;
const std::string kExamples = std::string(TORVIX_SOURCE_ROOT) + "/examples/patches/";

using Ran = testcommon::ProgramRun;
using testcommon::fileBytes;

// Runs the command with the given arguments in folder, with the data folders pointed at
// empty folders there (so no installed content is found).
// fileSizeLimit: the child's RLIMIT_FSIZE when not 0 (its SIGXFSZ left as it is).
Ran run(const testcommon::TempFolder& folder, const std::vector<std::string>& args, rlim_t fileSizeLimit = 0)
{
    const std::string dataDirs = folder.file("xdg_dirs");
    const std::string dataHome = folder.file("xdg_home");
    fs::create_directories(dataDirs);
    fs::create_directories(dataHome);
    return testcommon::runInFolder(kCommand, folder, args, fileSizeLimit,
                                   {{"XDG_DATA_DIRS", dataDirs},
                                    {"XDG_DATA_HOME", dataHome},
                                    {"TORVIX_LOCAL_APPDATA_DIR", ""},
                                    {"TORVIX_COMMON_APPDATA_DIR", ""}});
}

TEST(RenderCommandStatus, WhatThePatchNamesAndTheRenderCannotHonourIsNamedAndTheStatusIsThree)
{
    testcommon::TempFolder folder("torvix_render_status");
    const struct {
        const char* name;
        const char* patch;
        std::vector<std::string> named; // on standard error; none: status 0 and nothing said
    } cases[] = {
        {"misspelled type", "<N4Patch><N4Part Type=\"FMSynht\"/></N4Patch>", {"\"FMSynht\""}},
        {"misspelled row", "<N4Patch><N4Part Type=\"FMSynth\"><M1Ratoi>5</M1Ratoi></N4Part></N4Patch>",
         {"FMSynth has no row M1Ratoi"}},
        {"no number", "<N4Patch><N4Part Type=\"FMSynth\"><M1Ratio>NaN</M1Ratio></N4Part></N4Patch>",
         {"\"NaN\" is no value of the row M1Ratio"}},
        {"empty row", "<N4Patch><N4Part Type=\"FMSynth\"><M1Ratio></M1Ratio></N4Part></N4Patch>",
         {"\"\" is no value of the row M1Ratio"}},
        {"no item", "<N4Patch><N4Part Type=\"FMSynth\"/><N4Part Type=\"Stutter\"><IntervalLength>1/2</IntervalLength>"
                    "<NumSteps>1/8</NumSteps></N4Part></N4Patch>",
         {"\"1/2\" is no value of the row IntervalLength", "\"1/8\" is no value of the row NumSteps"}},
        {"switch", "<N4Patch><N4Part Type=\"FMSynth\"/><N4Part Type=\"Decimator\"><AntiAlias>Maybe</AntiAlias>"
                   "</N4Part></N4Patch>",
         {"Decimator: \"Maybe\" is no value of the row AntiAlias"}},
        {"patch row", "<N4Patch><N4Part Type=\"FMSynth\"/><Levle>0.5</Levle><CCName200>x</CCName200></N4Patch>",
         {"the patch has no row Levle", "the patch has no row CCName200"}},
        {"attribute", "<N4Patch><N4Part Type=\"FMSynth\" Muted=\"1\"/></N4Patch>", {"Muted=\"1\""}},
        {"assignment", "<N4Patch><N4Part Type=\"FMSynth\"><N4Assign Source=\"CC7\" Dest=\"M1Ratoi\"/></N4Part></N4Patch>",
         {"\"CC7\" to \"M1Ratoi\""}},
        {"whole", "<N4Patch><N4Part Type=\"FMSynth\" Name=\"Lead\"><M1Ratio>5</M1Ratio><M1Fine>0,25</M1Fine>"
                  "<N4Assign Source=\"CC7\" Dest=\"M1Depth\"/></N4Part><N4Part Type=\"Stutter\">"
                  "<IntervalLength>1/8T</IntervalLength><NumSteps>12</NumSteps></N4Part></N4Patch>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder.file("patch.xml")) << c.patch;
        fs::remove(folder.file("out.wav"));
        const Ran r = run(folder, {"--patch", "patch.xml", "--notes", "57", "--seconds", "0.1", "--out", "out.wav"});
        EXPECT_TRUE(fs::exists(folder.file("out.wav")));
        EXPECT_NE(r.out.find("wrote out.wav"), std::string::npos) << r.out;
        if (c.named.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 3) << r.err;
        for (const std::string& named : c.named)
            EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("does not do all the patch asks (exit status 3)"), std::string::npos) << r.err;
    }

    // The README's example without the starter content: status 3, the content named and
    // how to get it; the build's copy of the content: status 0.
    const std::string example = kExamples + "Sampler.xml";
    Ran r = run(folder, {"--patch", example, "--notes", "48,60,64", "--seconds", "0.1", "--out", "keys.wav"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("content not found: Instruments/ElectricKeys/ElectricKeys.sfz"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("scripts/main-job.sh"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--content build/content"), std::string::npos) << r.err;
#ifdef TORVIX_STARTER_CONTENT
    r = run(folder, {"--patch", example, "--notes", "48,60,64", "--seconds", "0.1", "--content",
                     TORVIX_STARTER_CONTENT, "--out", "keys.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
#endif

    // Usage and help.
    r = run(folder, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("exit status: 0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; 3 the file is"), std::string::npos) << r.out;
    EXPECT_EQ(run(folder, {"--bogus"}).status, 2);
    EXPECT_EQ(run(folder, {"--patch", "missing.xml", "--out", "x.wav"}).status, 1);
}

TEST(RenderCommandStatus, TheReaderRefusesOrNamesEveryTextItWouldOtherwiseReadAsSomethingElse)
{
    // Each case: a patch (and the files it names), the exit status and what standard
    // error says. Status 1: the XML cannot be read whole (the five entities and character
    // references only, each attribute once, no NUL byte), named with its line and
    // column. Status 3: the file is written, and what the patch asks and the render does
    // not do is named: a switch word it does not know, a Children count that does not
    // match, a plain number past a row's range, content found but not readable, parts past
    // the bound.
    testcommon::TempFolder folder("torvix_render_reader");
    std::ofstream(folder.file("garbage.sfz")) << "this is no sample map\n\x01\x02 }{ <<>>\n";
    std::ofstream(folder.file("text.wav")) << "not audio at all, only words\n";
    std::ofstream(folder.file("textsample.sfz")) << "<region> sample=text.wav\n";
    std::ofstream(folder.file("empty.sfz")).flush();
    std::string manyParts = "<N4Patch>";
    for (int i = 0; i < Zel::N4::N4Patch::kMaxParts + 2; ++i)
        manyParts += "<N4Part Type=\"Thru\"/>";
    manyParts += "</N4Patch>";
    std::string heavyParts = "<N4Patch>"; // each GrainCloud holds 16 s of stereo audio twice
    for (int i = 0; i < 60; ++i)
        heavyParts += "<N4Part Type=\"GrainCloud\"/>";
    heavyParts += "</N4Patch>";
    const auto sampler = [](const std::string& content) {
        return "<N4Patch><N4Part Type=\"Sampler\"><Content>" + content + "</Content></N4Part></N4Patch>";
    };
    const struct {
        const char* name;
        std::string patch;
        int status;
        std::vector<std::string> said; // each on standard error
        std::vector<std::string> notSaid;
    } cases[] = {
        {"named entity by its first letters", "<N4Patch>\n<N4Part Type=\"FM&gSynth\"/></N4Patch>", 1,
         {"line 2, column 17", "\"&gSynth\" is no XML entity"}},
        {"unknown entity in a text", sampler("&lol9;"), 1, {"line 1, column 42", "\"&lol9;\" is no XML entity"}},
        {"lone ampersand", "<N4Patch><N4Part Type=\"FMSynth\" Name=\"R&B\"/></N4Patch>", 1,
         {"column 40", "\"&B\" is no XML entity"}},
        {"bad character reference", "<N4Patch><N4Part Type=\"FMSynth\" Name=\"&#0;\"/></N4Patch>", 1,
         {"\"&#0;\" names no character"}},
        {"duplicate attribute", "<N4Patch><N4Part Type=\"FMSynth\" Mute=\"On\" Mute=\"Off\"/></N4Patch>", 1,
         {"column 43", "the attribute Mute appears twice in the tag <N4Part>"}},
        {"duplicate attribute in another case", "<N4Patch><N4Part Type=\"FMSynth\" type=\"Thru\"/></N4Patch>", 1,
         {"the attribute type appears twice"}},
        {"NUL in a value", std::string("<N4Patch><N4Part Type=\"FMSynth") + '\0' + "junk\"/></N4Patch>", 1,
         {"line 1, column 31", "a NUL byte inside the text"}},
        {"switch as a number", "<N4Patch><N4Part Type=\"FMSynth\" Mute=\"0.7\" Solo=\"2\"/></N4Patch>", 3,
         {"\"0.7\" is no value of the part attribute Mute", "\"2\" is no value of the part attribute Solo"}},
        {"switch by a prefix", "<N4Patch><N4Part Type=\"FMSynth\" Mute=\"T\" Solo=\"Of\"><N4Assign Source=\"CC7\""
                               " Dest=\"M1Depth\" Active=\"Tr\"/></N4Part></N4Patch>", 3,
         {"\"T\" is no value of the part attribute Mute", "\"Of\" is no value of the part attribute Solo",
          "\"Tr\" is no value of the assignment attribute Active"}},
        {"switch words", "<N4Patch><N4Part Type=\"FMSynth\" Mute=\"off\" Solo=\"FALSE\"><N4Assign Source=\"CC7\""
                         " Dest=\"M1Depth\" Active=\"1\"/></N4Part></N4Patch>", 0, {}},
        {"more children than follow", "<N4Patch><N4Part Type=\"FilterGroup\" Children=\"1000000\"/>"
                                      "<N4Part Type=\"FMSynth\"/></N4Patch>", 3,
         {"FilterGroup: Children=\"1000000\" counts more parts than follow it"}},
        {"children of a part that takes none", "<N4Patch><N4Part Type=\"FMSynth\" Children=\"3\"/>"
                                               "<N4Part Type=\"Thru\"/></N4Patch>", 3,
         {"FMSynth: Children=\"3\" on a part that takes no children"}},
        {"plain number past a row", "<N4Patch><N4Part Type=\"FMSynth\"><M1Depth>50</M1Depth><M1Fine>-6</M1Fine>"
                                    "</N4Part></N4Patch>", 3,
         {"\"50\" is past the range of the row M1Depth", "\"-6\" is past the range of the row M1Fine"}},
        {"garbage map", sampler("garbage.sfz"), 3,
         {"content found but cannot be read: garbage.sfz: no region of the map has a sample"}, {"is no value"}},
        {"map of a sample that is not audio", sampler("textsample.sfz"), 3,
         {"content found but cannot be read: text.wav: it holds no audio the reader knows (WAV, AIFF or CAF) "
          "(named by textsample.sfz)",
          "content found but cannot be read: textsample.sfz: no region of the map"},
         {"is no value"}},
        {"WAV that is not audio", sampler("text.wav"), 3,
         {"content found but cannot be read: text.wav: it holds no audio the reader knows"}, {"is no value"}},
        {"empty map", sampler("empty.sfz"), 3, {"content found but cannot be read: empty.sfz: the file is empty"},
         {"is no value"}},
        {"parts past the bound", manyParts, 3, {"the patch holds 2 parts more than the 128 a patch may have"}},
        {"parts past the buffer budget", heavyParts, 3,
         {"parts whose delay lines and look-aheads would take its parts past the 256 MB they may have"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder.file("patch.xml"), std::ios::binary) << c.patch;
        fs::remove(folder.file("out.wav"));
        const Ran r = run(folder, {"--patch", "patch.xml", "--notes", "57", "--seconds", "0.05", "--out", "out.wav"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(fs::exists(folder.file("out.wav")), c.status != 1);
        if (c.status == 0)
            EXPECT_EQ(r.err, "");
        if (c.status == 1)
            EXPECT_NE(r.err.find("the patch XML is not read whole"), std::string::npos) << r.err;
        for (const std::string& said : c.said)
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        for (const std::string& notSaid : c.notSaid)
            EXPECT_EQ(r.err.find(notSaid), std::string::npos) << r.err;
    }
}

TEST(RenderCommandStatus, TheWavAloneGoesToStandardOutputAndNothingPartialIsLeftBesideAFile)
{
    testcommon::TempFolder folder("torvix_render_output");
    // "-" and /dev/stdout: standard output holds the WAV and nothing else; the status
    // line goes to standard error.
    for (const char* out : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        const Ran r = run(folder, {"--notes", "57", "--seconds", "0.05", "--out", out});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(r.out.substr(0, 4), "RIFF");
        EXPECT_EQ(r.out.size(), testcommon::riffSizeOf(r.out) + 8);
        EXPECT_NE(r.err.find("wrote " + std::string(out) + ": 0.05 s"), std::string::npos) << r.err;
    }
    // Past the file-size limit: the write fails (status 1, said why), the old file stays
    // and nothing is left beside it.
    std::ofstream(folder.file("out.wav")) << "the old file";
    const Ran r = run(folder, {"--notes", "57", "--seconds", "0.5", "--out", "out.wav"}, 4096);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(fileBytes(folder.file("out.wav")), "the old file");
    for (const auto& e : fs::directory_iterator(folder.path()))
        EXPECT_EQ(e.path().filename().string().find(".save-"), std::string::npos) << e.path();
}

} // namespace
