// The n4-render command as a batch script runs it: its exit status and standard error.
// A patch that names a part type, row or value the render cannot honour, or content it
// does not find, still gets its file, but the status is 3 and standard error names each
// thing; a patch that loads whole renders with status 0 and says nothing on standard
// error; --help says which status means what.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kCommand = TORVIX_N4RENDER_EXE;
const std::string kExamples = std::string(TORVIX_SOURCE_ROOT) + "/examples/patches/";

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command with the given arguments in folder, with the data folders pointed at
// empty folders there (so no installed content is found).
Ran run(const testcommon::TempFolder& folder, const std::vector<std::string>& args)
{
    const std::string outPath = folder.file("stdout.txt");
    const std::string errPath = folder.file("stderr.txt");
    const std::string dataDirs = folder.file("xdg_dirs");
    const std::string dataHome = folder.file("xdg_home");
    fs::create_directories(dataDirs);
    fs::create_directories(dataHome);
    Ran r;
    const pid_t child = fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::chdir(folder.path().c_str()) != 0)
            _exit(127);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        ::unsetenv("TORVIX_LOCAL_APPDATA_DIR");
        ::unsetenv("TORVIX_COMMON_APPDATA_DIR");
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kCommand.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kCommand.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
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

} // namespace
