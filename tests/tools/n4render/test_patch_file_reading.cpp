// How n4-render reads a patch file: a file the XML reader cannot read whole is refused
// (status 1) with the place where it stops; a byte-order mark, character references and
// a pipe are read; a folder is named as one. Attributes and system entries the patch
// reader does not take are named (status 3) and keep their defaults, and missing content
// is said once, with where it was looked for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"
#include "tools/WavFile.h"
#include "tools/n4render/N4Render.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder that is the working folder while the object lives.
class WorkingFolder {
public:
    explicit WorkingFolder(const char* prefix) : folder_(prefix), previous_(fs::current_path())
    {
        fs::current_path(folder_.path());
    }
    ~WorkingFolder() { fs::current_path(previous_); }
    const testcommon::TempFolder& folder() const { return folder_; }

private:
    testcommon::TempFolder folder_;
    fs::path previous_;
};

struct Ran {
    int status = -1;
    std::string err;
    float peak = -1.0f; // of the file written; -1 when none was
};

// Runs the command in this process on the patch at path, rendering a note for 0.1 s into
// folder/out.wav.
Ran render(const testcommon::TempFolder& folder, const std::string& patch)
{
    const std::string wavPath = folder.file("out.wav");
    fs::remove(wavPath);
    n4render::CommandOptions o;
    std::string error;
    Ran r;
    if (!n4render::parseCommandLine({"--patch", patch, "--notes", "57", "--seconds", "0.1", "--content",
                                     folder.file("no_content"), "--out", wavPath},
                                    o, error)) {
        ADD_FAILURE() << error;
        return r;
    }
    std::ostringstream out, err;
    r.status = n4render::runCommand(o, out, err);
    r.err = err.str();
    torvix::host::WavData wav;
    if (torvix::host::readWavFile(wavPath, wav, error)) {
        r.peak = 0.0f;
        for (float v : wav.samples)
            r.peak = std::max(r.peak, std::fabs(v));
    }
    return r;
}

// The patch through a pipe, as "--patch <(cat patch.xml)" gives it: /dev/fd/N.
Ran renderFromPipe(const testcommon::TempFolder& folder, const std::string& bytes)
{
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0 || bytes.size() > 4096) { // small enough for the pipe's buffer
        ADD_FAILURE() << "no pipe";
        return Ran();
    }
    const bool written = ::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(ends[1]);
    EXPECT_TRUE(written);
    const Ran r = render(folder, "/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    return r;
}

const std::string kWhole = "<N4Patch><N4Part Type=\"FMSynth\"><M1Ratio>5</M1Ratio></N4Part></N4Patch>\n";

TEST(PatchFileReading, AFileTheReaderCannotReadWholeIsRefusedWithThePlaceWhereItStops)
{
    const WorkingFolder cwd("torvix_patch_reading");
    const testcommon::TempFolder& folder = cwd.folder();
    fs::create_directories(folder.file("folder.xml"));
    enum How { kFile, kPipe, kFolder, kLarge };
    const struct {
        const char* name;
        std::string bytes;
        How how;
        int status;
        std::string said; // on standard error after "n4-render: "; empty: nothing at all
    } cases[] = {
        {"cut short", "<N4Patch><N4Part Type=\"FMSynth\">", kFile, 1,
         "patch.xml: the patch XML is not read whole: line 1, column 33 (byte 32): the document ends before </N4Part>"},
        {"cut short in a tag", "<N4Patch>\n  <N4Part Type=\"FMSynth\"", kFile, 1,
         "line 2, column 25 (byte 34): the document ends inside the tag <N4Part>"},
        {"malformed: wrong closing tag", "<N4Patch><N4Part Type=\"FMSynth\"></N4Patch>", kFile, 1,
         "line 1, column 33 (byte 32): </N4Patch> closes <N4Part>"},
        {"malformed: no closing quote", "<N4Patch><N4Part Type=\"FMSynth/></N4Patch>", kFile, 1,
         "line 1, column 23 (byte 22): the value of the attribute Type has no closing quote"},
        {"malformed: value not in quotes", "<N4Patch><N4Part Type=FMSynth/></N4Patch>", kFile, 1,
         "line 1, column 23 (byte 22): the value of the attribute Type is not in quotes"},
        {"trailing junk", kWhole + "junk", kFile, 1, "line 2, column 1 (byte 72): text after the root element"},
        {"two roots", kWhole + kWhole, kFile, 1,
         "line 2, column 1 (byte 72): a second root element <N4Patch> after <N4Patch>"},
        {"text after a part", "<N4Patch><N4Part Type=\"FMSynth\"/>5</N4Patch>", kFile, 1,
         "line 1, column 34 (byte 33): text after a child element"},
        {"a reference to no character", "<N4Patch><N4Part Type=\"FMSynth\"><M1Ratio>&#0;</M1Ratio></N4Part></N4Patch>",
         kFile, 1, "line 1, column 42 (byte 41): \"&#0;\" names no character"},
        {"UTF-16", std::string("\xFF\xFE<\0N\0", 6), kFile, 1, "the text is UTF-16; the reader takes UTF-8"},
        {"another root", "<N4Part Type=\"FMSynth\"/>", kFile, 1, "patch.xml: the root element is <N4Part>, not <N4Patch>"},
        {"empty", "", kFile, 1, "patch file is empty: patch.xml"},
        {"folder", "", kFolder, 1, "folder.xml is a folder, not a patch file"},
        {"too large", "", kLarge, 1, "patch file too large (over 16 MiB): patch.xml"},
        {"byte-order mark", "\xEF\xBB\xBF" + kWhole, kFile, 0, ""},
        {"character references", "<N4Patch><N4Part Type=\"&#70;MSynth\"><M1Ratio>&#53;</M1Ratio>"
                                 "<M1Fine>&#x30;.25</M1Fine></N4Part><!-- 1 > 0 --></N4Patch>",
         kFile, 0, ""},
        {"pipe", kWhole, kPipe, 0, ""},
        {"pipe cut short", "<N4Patch><N4Part Type=\"FMSynth\">", kPipe, 1,
         ": the patch XML is not read whole: line 1, column 33 (byte 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ran r;
        if (c.how == kPipe) {
            r = renderFromPipe(folder, c.bytes);
        } else {
            std::ofstream(folder.file("patch.xml"), std::ios::binary | std::ios::trunc) << c.bytes;
            if (c.how == kLarge) // sparse: nothing is written or read
                fs::resize_file(folder.file("patch.xml"), 16 * 1024 * 1024 + 1);
            r = render(folder, c.how == kFolder ? "folder.xml" : "patch.xml");
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.said.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find("n4-render: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // A refused patch renders nothing; a whole one plays its synth.
        if (c.status == 0)
            EXPECT_GT(r.peak, 0.01f);
        else
            EXPECT_EQ(r.peak, -1.0f);
    }
}

TEST(PatchFileReading, AttributesAndEntriesTheReaderDoesNotTakeAreNamedAndKeepTheirDefaults)
{
    const WorkingFolder cwd("torvix_patch_attributes");
    const testcommon::TempFolder& folder = cwd.folder();
    const struct {
        const char* name;
        const char* patch;
        std::vector<std::string> named; // none: status 0 and nothing said
        bool sounds;
    } cases[] = {
        // "toast" muted the part (read by its first letter), "yes" left it playing: both
        // are named now, and the part plays as it does without them.
        {"switch texts", "<N4Patch><N4Part Type=\"FMSynth\" Mute=\"toast\" Solo=\"yes\"/></N4Patch>",
         {"error: FMSynth: \"toast\" is no value of the part attribute Mute: the attribute is ignored",
          "error: FMSynth: \"yes\" is no value of the part attribute Solo"},
         true},
        {"child count", "<N4Patch><N4Part Type=\"FMSynth\" Children=\"abc\"/></N4Patch>",
         {"error: FMSynth: \"abc\" is no value of the part attribute Children"}, true},
        {"assignment attributes",
         "<N4Patch><N4Part Type=\"FMSynth\"><N4Assign Source=\"CC7\" Dest=\"M1Depth\" Mode=\"Sideways\" Min=\"abc\""
         " Actif=\"1\"/></N4Part></N4Patch>",
         {"error: FMSynth: \"Sideways\" is no value of the assignment attribute Mode",
          "error: FMSynth: \"abc\" is no value of the assignment attribute Min",
          "error: FMSynth: the assignment attribute Actif=\"1\" is ignored"},
         true},
        {"patch attribute", "<N4Patch Nmae=\"Lead\"><N4Part Type=\"FMSynth\"/></N4Patch>",
         {"error: the patch attribute Nmae=\"Lead\" is ignored"}, true},
        {"system entries",
         "<N4Patch><N4Part Type=\"FMSynth\"/><N4System><Debgu>1</Debgu><FactoryPatch>9</FactoryPatch></N4System>"
         "</N4Patch>",
         {"error: <N4System> has no entry Debgu: <Debgu>1</Debgu> is ignored",
          "error: \"9\" is no value of the <N4System> entry FactoryPatch"},
         true},
        {"muted", "<N4Patch><N4Part Type=\"FMSynth\" Mute=\"ON\"/></N4Patch>", {}, false},
        {"muted by truth", "<N4Patch><N4Part Type=\"FMSynth\" Mute=\"True\"/></N4Patch>", {}, false},
        {"every text read", "<N4Patch Version=\"1.1\" id=\"p\"><N4Part Type=\"FMSynth\" Mute=\"off\" Solo=\"0\""
                            " Children=\"0\"><N4Assign Source=\"CC7\" Dest=\"M1Depth\" Mode=\"sw\" Min=\"0,2\""
                            " Max=\"0.9\" Active=\"false\"/></N4Part><N4System><Debug>0</Debug></N4System></N4Patch>",
         {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder.file("patch.xml")) << c.patch;
        const Ran r = render(folder, "patch.xml");
        EXPECT_EQ(r.status, c.named.empty() ? 0 : 3) << r.err;
        for (const std::string& named : c.named)
            EXPECT_NE(r.err.find("n4-render: " + named), std::string::npos) << r.err;
        if (c.named.empty())
            EXPECT_EQ(r.err, "");
        if (c.sounds)
            EXPECT_GT(r.peak, 0.01f);
        else
            EXPECT_EQ(r.peak, 0.0f);
    }
}

TEST(PatchFileReading, MissingContentIsSaidOnceWithWhereItWasLookedFor)
{
    // A content row whose file is missing, and a sample map that is there but names a
    // missing sample: each is named once, as content not found (the sample with the map
    // that names it), with every place it was looked for; no row is said to have a wrong
    // value.
    const WorkingFolder cwd("torvix_patch_content");
    const testcommon::TempFolder& folder = cwd.folder();
    fs::create_directories(folder.file("maps"));
    std::ofstream(folder.file("maps/m.sfz")) << "<region> sample=samples/gone.wav key=60\n";
    std::ofstream(folder.file("patch.xml"))
        << "<N4Patch><N4Part Type=\"Sampler\"><Content>" << folder.file("maps/m.sfz")
        << "</Content></N4Part><N4Part Type=\"SlicePlayer\"><Content>Loops/Nowhere.wav</Content></N4Part>"
           "</N4Patch>";
    const Ran r = render(folder, folder.file("patch.xml"));
    EXPECT_EQ(r.status, n4render::kCommandIncomplete) << r.err;
    EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("content not found: " + folder.file("maps/samples/gone.wav") + " (named by " +
                         folder.file("maps/m.sfz") + ")\n  looked for at " + folder.file("maps/samples/gone.wav")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("content not found: Loops/Nowhere.wav\n  looked for in the working folder: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("looked for in the content folder: " + folder.file("no_content/Loops/Nowhere.wav")),
              std::string::npos)
        << r.err;
}

} // namespace
