// The VST 2 door of a plug-in library as torvix-host drives it, and the same notes played
// through both doors of the test instrument.
#include "tools/HostCommandLine.h"
#include "tools/HostContext.h"
#include "tools/PluginInstance.h"
#include "tools/Renderer.h"
#include "tools/Vst2Renderer.h"
#include "tools/Vst3Module.h"
#include "tools/audio_measure.h"

#include "pluginterfaces/base/smartpointer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace torvix::host;

// The library in this bundle can be opened as VST 3 and as VST 2, which allows one instrument to
// be compared with itself.
const std::string kBothDoors = TORVIX_TEST_SINE2_BUNDLE;
// Has no VST 2 entry point and serves as the bundle that the VST 2 loader must refuse.
const std::string kVst3Only = TORVIX_TEST_SINE_BUNDLE;

// Builds the options shared by the tests, with all pitches starting and ending together. Both
// edges fall inside a block: 0.01 s is frame 480, or 224 frames into the second block of 256, and
// with 1 s the end is frame 36000, or 160 frames into its block. A door that ignored offsets
// within a block would therefore play differently.
RenderOptions notes(std::vector<int> pitches, double seconds = 1.0)
{
    RenderOptions o;
    o.sampleRate = 48000.0;
    o.blockSize = 256;
    o.seconds = seconds;
    for (int p : pitches) {
        NoteSpec n;
        n.pitch = p;
        n.velocity = 0.8f;
        n.startSeconds = 0.01;
        n.endSeconds = seconds * 0.75;
        o.notes.push_back(n);
    }
    return o;
}

// Loads, renders and unloads within one call; the samples survive because they are in result.
// EXPECT is used because ASSERT returns without a value and cannot stand in a function returning
// bool, so the last line tests instance again before using it.
bool renderVst3(const RenderOptions& options, RenderResult& result)
{
    Steinberg::IPtr<HostContext> context(new HostContext, false);
    std::string error;
    std::unique_ptr<Vst3Module> module = Vst3Module::load(kBothDoors, error, context->unknown());
    // When the load failed, create is skipped and error keeps the reason given by the load.
    std::unique_ptr<PluginInstance> instance = module ? PluginInstance::create(*module, context, error) : nullptr;
    EXPECT_TRUE(instance) << error;
    return instance && renderPlugin(*instance, options, result, error);
}

// Reads the effect's fields directly and its names through the dispatcher, which shows that the
// entry point returned a working effect.
TEST(Vst2Door, LoadsTheEffectOfABundle)
{
    Vst2Host host;
    std::string error;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(kBothDoors, host, error);
    ASSERT_TRUE(plugin) << error;
    AEffect* e = plugin->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    // A four-character constant; GCC and Clang pack it with the first letter in the highest byte,
    // giving 0x5453696E.
    EXPECT_EQ(e->uniqueID, 'TSin');
    EXPECT_EQ(e->numParams, 1);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_TRUE(e->flags & effFlagsIsSynth);
    EXPECT_EQ(plugin->text(effGetEffectName), "Test Sine");
    EXPECT_EQ(plugin->text(effGetVendorString), "Torvix Test");
    EXPECT_EQ(plugin->text(effGetParamName, 0), "Gain");
    EXPECT_EQ(plugin->canDo("receiveVstMidiEvent"), 1);
    // The effect asks for the host's version through the callback while it loads, and the host
    // counts these questions. The next test makes the answer 0.
    EXPECT_GE(host.versionQueries, 1);
}

// An entry point that returns no effect and a library without such an entry point give the same
// message. In each case the caller gets null and not a half-made plug-in.
TEST(Vst2Door, HostsAndLibrariesThatDoNotFit)
{
    std::string error;
    Vst2Host old;
    old.version = 0; // the entry point refuses such a host
    EXPECT_EQ(Vst2Plugin::load(kBothDoors, old, error), nullptr);
    EXPECT_NE(error.find("no VST 2 effect"), std::string::npos);

    Vst2Host host;
    EXPECT_EQ(Vst2Plugin::load(kVst3Only, host, error), nullptr); // a bundle without a VST 2 door
    EXPECT_NE(error.find("no VST 2 effect"), std::string::npos);
    EXPECT_EQ(Vst2Plugin::load("/nonexistent/Thing.vst3", host, error), nullptr);
}

// Renders the same options through each door and compares pitch, level and the moment of silence.
// The single notes are also held against their known frequency, so both doors being wrong in the
// same way would be noticed.
TEST(Vst2Door, BothDoorsPlayTheSameNotesAtTheSamePitchAndLevel)
{
    struct Case {
        std::vector<int> pitches;
        double expected; // strongest partial, Hz; 0: compared between the doors only
    };
    // Pitch 64 lies five semitones below 69: 440 * 2^(-5/12) = 329.63 Hz. The chord has no single
    // expected value and gets 0.
    const Case cases[] = {{{69}, 440.0}, {{64}, 329.63}, {{57, 64, 69}, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitches.front());
        const RenderOptions options = notes(c.pitches);
        RenderResult three;
        ASSERT_TRUE(renderVst3(options, three));

        Vst2Host host;
        std::string error;
        std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(kBothDoors, host, error);
        ASSERT_TRUE(plugin) << error;
        RenderResult two;
        ASSERT_TRUE(renderVst2Plugin(*plugin, options, two, error)) << error;

        ASSERT_EQ(two.audio.channels, three.audio.channels);
        ASSERT_EQ(two.audio.samples.size(), three.audio.samples.size());
        // Without this floor two silent renders would agree with each other and pass.
        EXPECT_GT(three.rms, 0.01);
        EXPECT_NEAR(two.rms, three.rms, three.rms * 0.01);
        EXPECT_NEAR(two.peak, three.peak, three.peak * 0.01);
        const double f3 = audiotest::peakFrequency(three.audio, 0, 4800);
        const double f2 = audiotest::peakFrequency(two.audio, 0, 4800);
        if (c.expected > 0.0) {
            EXPECT_NEAR(f3, c.expected, 1.0);
        }
        EXPECT_NEAR(f2, f3, 0.5);
        // The note ends at the same sample: silence after the release in both.
        EXPECT_EQ(audiotest::channelRms(two.audio, 0, 36000 + 256), 0.0);
        // The release is at 0.75 * 48000 = frame 36000; measuring starts one block of 256 later
        // and demands exact silence.
        EXPECT_EQ(audiotest::channelRms(three.audio, 0, 36000 + 256), 0.0);
    }
}

// The gain is set by a render option, saved as a chunk and loaded into a second effect. Both
// effects are alive at once and use the same host.
TEST(Vst2Door, ParametersAndChunkReachTheEffect)
{
    Vst2Host host;
    std::string error;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(kBothDoors, host, error);
    ASSERT_TRUE(plugin) << error;
    RenderOptions options = notes({69}, 0.5);
    RenderResult loud;
    ASSERT_TRUE(renderVst2Plugin(*plugin, options, loud, error)) << error;
    options.parameters.push_back({0, 0.25}); // gain 0.5 -> 0.25
    RenderResult quiet;
    ASSERT_TRUE(renderVst2Plugin(*plugin, options, quiet, error)) << error;
    // Level is proportional to gain, so halving the gain halves the RMS, here within 1% of the
    // louder render.
    EXPECT_NEAR(quiet.rms, loud.rms / 2, loud.rms * 0.01);

    // The chunk carries the gain into a fresh effect.
    std::vector<char> chunk;
    ASSERT_TRUE(plugin->getChunk(chunk, false));
    std::unique_ptr<Vst2Plugin> fresh = Vst2Plugin::load(kBothDoors, host, error);
    ASSERT_TRUE(fresh) << error;
    ASSERT_TRUE(fresh->setChunk(chunk, false));
    // The VST 2 interface is a C structure of function pointers, so the effect is passed to its
    // own function. 0.25 is exact in binary and survives the chunk unchanged.
    EXPECT_FLOAT_EQ(fresh->effect()->getParameter(fresh->effect(), 0), 0.25f);
    // Emptied so that the render does not set the gain itself; the quiet level must now come from
    // the chunk.
    options.parameters.clear();
    RenderResult restored;
    ASSERT_TRUE(renderVst2Plugin(*fresh, options, restored, error)) << error;
    EXPECT_NEAR(restored.rms, quiet.rms, quiet.rms * 0.01);

    // The effect has one parameter, index 0, so 5 must make the render fail with a reason.
    options.parameters.push_back({5, 0.5});
    EXPECT_FALSE(renderVst2Plugin(*fresh, options, restored, error));
    EXPECT_NE(error.find("out of range"), std::string::npos);
}

// Runs the VST 2 door by way of the options, first with a fitting bundle and then with one that
// lacks the door.
TEST(Vst2Door, CommandLine)
{
    HostOptions o;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--plugin", kBothDoors, "--vst2", "--notes", "69", "--seconds", "0.5", "--list",
                                  "--state-roundtrip"},
                                 o, error))
        << error;
    EXPECT_TRUE(o.vst2);
    EXPECT_FALSE(parseHostOptions({"--plugin", "x", "--vst2=1"}, o, error));
    // Parsed again because the refused call above was given the same o and may have changed it.
    ASSERT_TRUE(parseHostOptions({"--plugin", kBothDoors, "--vst2", "--notes", "69", "--seconds", "0.5", "--list",
                                  "--state-roundtrip"},
                                 o, error));
    std::ostringstream out, err;
    EXPECT_EQ(runHost(o, out, err), kHostOk) << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("plugin: Test Sine (Torvix Test, Test Sine, VST 2 ID 'TSin'"), std::string::npos) << text;
    EXPECT_NE(text.find("parameter: 0  \"Gain\""), std::string::npos) << text;
    EXPECT_NE(text.find("state round trip: chunk"), std::string::npos) << text;
    EXPECT_NE(text.find("identical"), std::string::npos) << text;

    // Only the plug-in changes; the other options have just been shown to work, so the failure
    // comes from the missing door.
    o.plugin = kVst3Only;
    std::ostringstream out2, err2;
    EXPECT_EQ(runHost(o, out2, err2), kHostFailed);
    EXPECT_NE(err2.str().find("no VST 2 effect"), std::string::npos);
}

} // namespace
