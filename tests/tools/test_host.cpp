/*
 * Exercises the plug-in host from the inside out: first its classes, then the parsed command line,
 * and last the finished program as a process of its own. The class tests load a module, create an
 * instance from it and render, and they hand the same HostContext to both the load and the
 * instance. The command-line tests turn arguments into HostOptions and pass these to runHost,
 * reading its report and its problems from separate streams. Expected levels, frame counts and
 * pitches follow by arithmetic from the render options and the fixed behaviour of the test
 * instrument, so a change to either must be carried into the numbers here.
 */
#include "tools/HostCommandLine.h"
#include "tools/HostContext.h"
#include "tools/PluginInstance.h"
#include "tools/Renderer.h"
#include "tools/Vst3Module.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/common/program_in_folder.h"
#include "tests/common/temp_folder.h"

namespace {

using namespace torvix::host;
using Steinberg::IPtr;

// The build supplies the path as a macro. Holding it as a std::string lets the tests append
// folders to it with +.
const std::string kBundle = TORVIX_TEST_SINE_BUNDLE;

// Frequency of a mono signal from its zero crossings.
double crossingFrequency(const WavData& audio, int channel)
{
    // Upward crossings alone are counted, so a sine gives one per period. At 48000 Hz, 220
    // crossings in 24000 frames give 220 * 48000 / 24000 = 440 Hz.
    int crossings = 0;
    float previous = 0.0f;
    const std::size_t frames = audio.frames();
    for (std::size_t f = 0; f < frames; ++f) {
        // Samples are interleaved: frame f of a channel sits at f * channels + channel.
        const float s = audio.samples[f * static_cast<std::size_t>(audio.channels) + static_cast<std::size_t>(channel)];
        // A sample of exactly zero belongs to the upper side, so -0.1, 0, 0.1 counts once, at the
        // zero, and not twice.
        if (f > 0 && previous < 0.0f && s >= 0.0f)
            ++crossings;
        previous = s;
    }
    // Needs at least one frame; with none this is 0 / 0.0, which is not a number and fails a near
    // comparison.
    return crossings * audio.sampleRate / static_cast<double>(frames);
}

// The three accepted forms are the bundle, the bundle with a trailing slash and the library
// itself, and they lead to the same file. What cannot be resolved gives an empty path, and a load
// from such a path gives a null module with the reason in error.
TEST(Vst3Module, FindsTheLibraryOfABundle)
{
    const std::string library = kBundle + "/Contents/x86_64-linux/TorvixTestSine.so";
    EXPECT_EQ(bundleLibraryPath(kBundle), library);
    EXPECT_EQ(bundleLibraryPath(kBundle + "/"), library);
    EXPECT_EQ(bundleLibraryPath(library), library);
    // A folder inside the bundle is neither a bundle nor a library, though it exists.
    EXPECT_EQ(bundleLibraryPath(kBundle + "/Contents"), "");
    EXPECT_EQ(bundleLibraryPath("/nonexistent/Thing.vst3"), "");

    std::string error;
    EXPECT_EQ(Vst3Module::load("/nonexistent/Thing.vst3", error), nullptr);
    EXPECT_NE(error.find("no plug-in library"), std::string::npos);
}

// The second round repeats the whole life cycle after the first module has gone, so anything left
// behind by an unload would show as a failed load, a wrong timer count or different samples. The
// locals are declared host, module, instance, and therefore go in the opposite order at the end of
// each round.
TEST(Vst3Module, LoadsRendersAndUnloadsTwiceInOneProcess)
{
    std::vector<float> firstRun;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // With false the pointer takes over the reference that new created instead of adding one;
        // an added reference would never be released and the context would leak.
        IPtr<HostContext> host(new HostContext, false);
        std::string error;
        std::unique_ptr<Vst3Module> module = Vst3Module::load(kBundle, error, host->unknown());
        ASSERT_TRUE(module) << error;
        // Two entries, the processor and its controller; both are looked up by category below.
        ASSERT_EQ(module->classes().size(), 2u);
        const PluginClassInfo* cls = module->findClass(kVstAudioEffectClass);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->name, "Test Sine");
        EXPECT_EQ(cls->subCategories, "Instrument|Synth");
        EXPECT_NE(module->findClass(kVstComponentControllerClass), nullptr);

        std::unique_ptr<PluginInstance> instance = PluginInstance::create(*module, host, error);
        ASSERT_TRUE(instance) << error;
        EXPECT_NE(instance->controller(), nullptr) << instance->controllerProblem();
        EXPECT_EQ(host->timerCount(), 1);   // the plug-in's timer runs on the host's loop

        // 0.5 s at 48000 Hz is 24000 frames, which 480 divides exactly into 50 blocks of 10 ms.
        RenderOptions options;
        options.sampleRate = 48000.0;
        options.blockSize = 480;
        options.seconds = 0.5;
        // Pitch 69 is the 440 Hz A. The end of -1.0 means that the note is held until the render
        // stops, so peak and RMS cover a steady tone.
        options.notes.push_back(NoteSpec{69, 1.0f, 0.0, -1.0, 0});
        RenderResult result;
        ASSERT_TRUE(renderPlugin(*instance, options, result, error)) << error;
        EXPECT_EQ(result.audio.channels, 2);
        EXPECT_EQ(result.audio.frames(), 24000u);
        EXPECT_EQ(result.blocks, 50);
        EXPECT_NEAR(result.peak, 0.125f, 1e-3f);   // 0.25 * gain 0.5 * velocity 1
        // The RMS of a sine is its peak over the square root of two, here about 0.0884.
        EXPECT_NEAR(result.rms, 0.125 / std::sqrt(2.0), 1e-3);
        // One crossing more or less over half a second moves the result by 2 Hz, so the tolerance
        // of 4 allows for two.
        EXPECT_NEAR(crossingFrequency(result.audio, 0), 440.0, 4.0);
        EXPECT_GT(result.realtimeFactor, 0.0);
        // 500 / 40 is 12.5, and the unfinished half period brings no call.
        EXPECT_EQ(result.timerCalls, 12);   // 500 ms of audio at one call per 40 ms
        // The render has to undo its own preparation, which leaves the instance ready for the
        // second render below.
        EXPECT_FALSE(instance->prepared());

        // Rendering again on the same instance gives the same audio.
        RenderResult second;
        ASSERT_TRUE(renderPlugin(*instance, options, second, error)) << error;
        // Compared exactly, without a tolerance: a phase or a sounding note carried over from the
        // first render would change samples.
        EXPECT_EQ(second.audio.samples, result.audio.samples);
        // The first round stores its audio and the second compares with it, which extends the
        // exact match across an unload and a reload.
        if (round == 0)
            firstRun = result.audio.samples;
        else
            EXPECT_EQ(result.audio.samples, firstRun);

        // Released by hand while host is still alive, so that the timer count can be read
        // afterwards, and before the module, whose library holds the instance's code.
        instance.reset();
        EXPECT_EQ(host->timerCount(), 0);   // the plug-in's terminate took its timer back
    }
}

// Follows one gain value through the plug-in: set by a render, heard in the peak, seen by the
// controller, saved, and restored into a second instance. Sample rate and block size stay at their
// defaults, and the release position below relies on that rate being 48000.
TEST(Vst3Module, ParametersNotesAndStateReachTheProcessor)
{
    IPtr<HostContext> host(new HostContext, false);
    std::string error;
    auto module = Vst3Module::load(kBundle, error, host->unknown());
    ASSERT_TRUE(module) << error;
    auto instance = PluginInstance::create(*module, host, error);
    ASSERT_TRUE(instance) << error;

    RenderOptions options;
    options.seconds = 0.25;
    options.notes.push_back(NoteSpec{60, 1.0f, 0.0, 0.1, 0});   // released after 100 ms
    options.parameters.push_back(ParameterSetting{0, 1.0});      // full gain
    RenderResult result;
    ASSERT_TRUE(renderPlugin(*instance, options, result, error)) << error;
    // 0.25 * gain 1.0 * velocity 1.0, twice the peak that the default gain of 0.5 gives.
    EXPECT_NEAR(result.peak, 0.25f, 1e-3f);
    // Index into the interleaved stereo samples: 0.1 * 48000 = 4800 frames, times 2 channels =
    // 9600. The loop starts one frame later.
    const std::size_t releasedAt = static_cast<std::size_t>(0.1 * 48000) * 2;
    float after = 0.0f;
    for (std::size_t i = releasedAt + 2; i < result.audio.samples.size(); ++i)
        after = std::max(after, std::fabs(result.audio.samples[i]));
    // Exactly zero, since the test instrument stops at the release without a tail.
    EXPECT_EQ(after, 0.0f);
    EXPECT_DOUBLE_EQ(instance->controller()->getParamNormalized(0), 1.0);

    // State: the gain travels to a fresh instance and its controller.
    PluginState saved;
    ASSERT_TRUE(instance->getState(saved, error)) << error;
    EXPECT_EQ(saved.component.size(), 8u);
    // Made from the same module while the first instance is still alive, so the two must not share
    // their gain.
    auto fresh = PluginInstance::create(*module, host, error);
    ASSERT_TRUE(fresh) << error;
    // The default is checked before the state goes in; without this, the 1.0 below would not prove
    // that setState changed anything.
    EXPECT_DOUBLE_EQ(fresh->controller()->getParamNormalized(0), 0.5);
    ASSERT_TRUE(fresh->setState(saved, error)) << error;
    EXPECT_DOUBLE_EQ(fresh->controller()->getParamNormalized(0), 1.0);
    PluginState reloaded;
    ASSERT_TRUE(fresh->getState(reloaded, error)) << error;
    EXPECT_EQ(reloaded.component, saved.component);

    // Two bytes where the plug-in saves eight. The refusal must come back as false with a reason.
    PluginState broken;
    broken.component = {'x', 'y'};
    EXPECT_FALSE(fresh->setState(broken, error));
    EXPECT_NE(error.find("refused the state"), std::string::npos);
}

// Takes one full command line from parsing to the written file and reads that file back. The
// arguments mix the --name=value and --name value forms on purpose, as both must be understood.
TEST(HostCommandLine, RendersWritesAndComparesStateThroughTheCommand)
{
    const std::string out = ::testing::TempDir() + "torvix_host_cli.wav";
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--plugin", kBundle, "--notes=69,76", "--seconds", "0.2", "--rate", "44100",
                                  "--block", "100", "--param", "0=0.8", "--float", "--state-roundtrip", "--out", out},
                                 options, error))
        << error;
    std::ostringstream report;
    std::ostringstream problems;
    EXPECT_EQ(runHost(options, report, problems), kHostOk) << problems.str();
    const std::string text = report.str();
    // The state line also pins the sizes: the test controller has no state of its own, hence 0
    // bytes beside the processor's 8.
    for (const char* line : {"plugin: Test Sine", "peak: ", "rms: ", "real-time factor: ", "wrote: ",
                             "state round trip: processor 8 bytes, controller 0 bytes: identical"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    WavData audio;
    ASSERT_TRUE(readWavFile(out, audio, error)) << error;
    EXPECT_EQ(audio.format, WavSampleFormat::Float32);
    EXPECT_EQ(audio.sampleRate, 44100);
    // 0.2 * 44100 = 8820 frames, which is 88 blocks of 100 and a last one of 20. The file must end
    // with the short block and not be padded to 8900.
    EXPECT_EQ(audio.frames(), 8820u);
    std::remove(out.c_str());

    HostOptions missing;
    // Parsing does not look for the plug-in, so a path that does not exist passes here and fails
    // in runHost.
    ASSERT_TRUE(parseHostOptions({"--plugin", "/nonexistent/X.vst3"}, missing, error));
    std::ostringstream quiet;
    std::ostringstream failure;
    EXPECT_EQ(runHost(missing, quiet, failure), kHostFailed);
    EXPECT_NE(failure.str().find("no plug-in library"), std::string::npos);
}

// Listing works with no notes and no output file, and must stop before rendering. Each door is
// recognised by the kind of line it lists, classes for VST 3 and parameters for VST 2.
TEST(HostCommandLine, ListListsAndRendersNothing)
{
    const struct {
        const char* door;
        std::vector<std::string> args;
        const char* listed;
    } cases[] = {
        {"VST 3", {"--plugin", kBundle, "--list"}, "class: "},
        {"VST 2", {"--plugin", TORVIX_TEST_SINE2_BUNDLE, "--vst2", "--list"}, "parameter: "},
    };
    for (const auto& c : cases) {
        HostOptions options;
        std::string error;
        ASSERT_TRUE(parseHostOptions(c.args, options, error)) << error;
        std::ostringstream report;
        std::ostringstream problems;
        EXPECT_EQ(runHost(options, report, problems), kHostOk) << c.door << problems.str();
        EXPECT_NE(report.str().find(c.listed), std::string::npos) << c.door << "\n" << report.str();
        EXPECT_EQ(report.str().find("rendered:"), std::string::npos) << c.door << "\n" << report.str();
    }
}

// Checks the values that options turn into and the command lines that must be refused. The plug-in
// names are invented, which is fine because nothing here is loaded.
TEST(HostCommandLine, OptionsAreCheckedAndTheDemoIsAHeldChord)
{
    HostOptions demo;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--plugin", "x.vst3", "--demo", "--out", "d.wav"}, demo, error)) << error;
    const RenderOptions r = renderOptionsFor(demo);
    ASSERT_EQ(r.notes.size(), 3u);
    EXPECT_EQ(r.notes[0].pitch, 60);
    EXPECT_EQ(r.notes[1].pitch, 64);
    EXPECT_EQ(r.notes[2].pitch, 67);
    // The chord ends one second before the 4 s render does, which leaves room for a release tail.
    EXPECT_DOUBLE_EQ(r.notes[0].endSeconds, 3.0);
    EXPECT_DOUBLE_EQ(r.seconds, 4.0);
    EXPECT_EQ(r.format, WavSampleFormat::Pcm16);

    HostOptions plain;
    ASSERT_TRUE(parseHostOptions({"--plugin", "x", "--notes", "50"}, plain, error));
    EXPECT_DOUBLE_EQ(renderOptionsFor(plain).notes[0].endSeconds, -1.0);   // held to the end

    // Each entry has one fault. Among them are an empty item in a note list, a pitch above the
    // MIDI limit of 127, a parameter with no value, a normalized value above 1, and a switch that
    // was given a value.
    const std::vector<std::vector<std::string>> bad = {
        {"--demo"},                                   // no plug-in
        {"--plugin"},                                 // no value
        {"--plugin", "x", "--notes", "60,,64"},
        {"--plugin", "x", "--notes", "128"},
        {"--plugin", "x", "--param", "3"},
        {"--plugin", "x", "--param", "3=1.5"},
        {"--plugin", "x", "--block", "0"},
        {"--plugin", "x", "--rate", "fast"},
        {"--plugin", "x", "--seconds", "-1"},
        {"--plugin", "x", "--demo=1"},
        {"--plugin", "x", "--loud"},
    };
    for (const auto& args : bad) {
        HostOptions o;
        // Emptied for each case, or the message of the previous one would satisfy the check that a
        // reason was given.
        error.clear();
        EXPECT_FALSE(parseHostOptions(args, o, error)) << args.back();
        EXPECT_FALSE(error.empty());
    }
}

// The valid setting 0=0.5 stands before the bad one, so the host has to check the whole list of
// parameters before it renders. The same bundle is used for both rounds because it has both doors,
// and the message must match word for word.
TEST(HostCommandLine, AParameterThatIsNoneFailsAlikeThroughBothDoors)
{
    const std::string out = ::testing::TempDir() + "torvix_host_param.wav";
    // A file left by an earlier run would make the check for its absence fail.
    std::remove(out.c_str());
    for (const bool vst2 : {false, true}) {
        SCOPED_TRACE(vst2 ? "VST 2" : "VST 3");
        std::vector<std::string> args = {"--plugin", TORVIX_TEST_SINE2_BUNDLE, "--notes", "69", "--seconds", "0.1",
                                         "--param",  "0=0.5",                   "--param", "99999=1", "--out", out};
        if (vst2)
            args.push_back("--vst2");
        HostOptions options;
        std::string error;
        ASSERT_TRUE(parseHostOptions(args, options, error)) << error;
        std::ostringstream report;
        std::ostringstream problems;
        EXPECT_EQ(runHost(options, report, problems), kHostFailed) << report.str();
        EXPECT_NE(problems.str().find("torvix-host: parameter 99999 out of range (the plug-in has parameter 0)\n"),
                  std::string::npos)
            << problems.str();
        EXPECT_FALSE(std::filesystem::exists(out));   // nothing rendered, nothing written
    }
}

// Covers a bare library name through each door and a bare bundle name. Listing is enough, since
// the plug-in has to load before its name can be printed.
TEST(HostCommandLine, APluginNamedWithoutAFolderIsTheOneInTheWorkingFolder)
{
    // A bare name of a library would be looked for on the system's library path.
    const std::string sine2 = TORVIX_TEST_SINE2_BUNDLE;
    const std::string libraries = "/Contents/x86_64-linux";
    const struct {
        std::string folder;
        const char* name;
        bool vst2;
    } cases[] = {
        {kBundle + libraries, "TorvixTestSine.so", false},
        {sine2 + libraries, "TorvixTestSine2.so", true},
        {std::filesystem::path(kBundle).parent_path().string(), "TorvixTestSine.vst3", false},
    };
    // The working folder belongs to the whole process, so it has to be put back for the tests that
    // follow.
    const std::filesystem::path before = std::filesystem::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If the change of folder fails the test ends here, still in the folder it started from.
        ASSERT_EQ(::chdir(c.folder.c_str()), 0);
        HostOptions options;
        options.plugin = c.name;
        options.vst2 = c.vst2;
        options.listClasses = true;
        std::ostringstream report;
        std::ostringstream problems;
        const int code = runHost(options, report, problems);
        // Restored before the result is checked, so no failing check can leave the process in the
        // case's folder.
        std::filesystem::current_path(before);
        EXPECT_EQ(code, kHostOk) << problems.str();
        EXPECT_NE(report.str().find("plugin: Test Sine"), std::string::npos) << report.str();
    }
}

// Help is accepted without --plugin, which other command lines must have.
TEST(HostCommandLine, HelpListsEveryExitStatus)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--help"}, options, error)) << error;
    std::ostringstream report;
    std::ostringstream problems;
    EXPECT_EQ(runHost(options, report, problems), kHostOk);
    const std::string text = report.str();
    const std::size_t statuses = text.find("exit status: ");
    ASSERT_NE(statuses, std::string::npos) << text;
    // The search starts at the exit status heading, so a matching digit earlier in the help does
    // not count.
    for (const char* status : {"status: 0 done", " 1 failed", " 2 wrong command line", " 3 --state-roundtrip"})
        EXPECT_NE(text.find(status, statuses), std::string::npos) << status << "\n" << text;
}

// Runs the torvix-host program in folder; standard output and error into files there.
testcommon::ProgramRun runHostProgram(const testcommon::TempFolder& folder, const std::vector<std::string>& args,
                                      rlim_t fileSizeLimit)
{
    // Runs that must succeed pass 0 as the limit, so 0 means no limit here. In the WAV tests a
    // limit of 0 is a real one that lets no byte through.
    return testcommon::runInFolder(TORVIX_HOST_EXE, folder, args, fileSizeLimit);
}

// Needs the real program, as it looks at the process's own output streams, its exit status and its
// behaviour under a file-size limit.
TEST(HostCommandLine, TheWavAloneGoesToStandardOutputAndNothingPartialIsLeftBesideAFile)
{
    testcommon::TempFolder folder("torvix_host_output");
    for (const char* out : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        const testcommon::ProgramRun r = runHostProgram(folder, {"--plugin", kBundle, "--notes", "69", "--seconds", "0.1", "--out", out}, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        // The plain WAV header takes 44 bytes; the checks below read from it, so a shorter output
        // ends the test.
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(r.out.substr(0, 4), "RIFF");
        // The RIFF size field leaves out the first 8 bytes. A report line that slipped into
        // standard output would make the output longer than this sum.
        EXPECT_EQ(r.out.size(), testcommon::riffSizeOf(r.out) + 8);
        for (const char* line : {"peak: ", "rms: ", "wrote: "})
            EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // program starts.
    std::ofstream(folder.file("out.wav")) << "the old file";
    const testcommon::ProgramRun r = runHostProgram(folder, {"--plugin", kBundle, "--notes", "69", "--seconds", "0.5", "--out", "out.wav"},
                                 4096);
    EXPECT_EQ(r.status, static_cast<int>(kHostFailed)) << r.err;
    // This is the system's text for EFBIG. Going over the limit also raises SIGXFSZ, which ends a
    // process by default, so the program must outlive the signal to report the error.
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(testcommon::fileBytes(folder.file("out.wav")), "the old file");
    // The new file is written under a name containing .save- first; none may remain after the
    // failure.
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(e.path().filename().string().find(".save-"), std::string::npos) << e.path();
}

} // namespace
