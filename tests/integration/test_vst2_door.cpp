// The built Torvix bundle through its VST 2 door: the effect a VST 2 host gets, its
// parameters and chunk, and the same notes played through both doors.
#include "tools/HostContext.h"
#include "tools/PluginInstance.h"
#include "tools/Renderer.h"
#include "tools/Vst2Renderer.h"
#include "tools/Vst3Module.h"
#include "tools/audio_measure.h"

#include "pluginterfaces/base/smartpointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace torvix::host;

const std::string kBundle = TORVIX_BUNDLE;

// VSTID2 of the source copy of the configuration document.
std::string configuredVst2Id()
{
    std::ifstream file(std::string(TORVIX_SOURCE_ROOT) + "/resources/PluginConfig.xml");
    std::stringstream text;
    text << file.rdbuf();
    std::smatch m;
    const std::string all = text.str();
    return std::regex_search(all, m, std::regex("<VSTID2>([^<]*)</VSTID2>")) ? std::string(m[1]) : std::string();
}

std::unique_ptr<Vst2Plugin> loadTorvix(Vst2Host& host)
{
    std::string error;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(kBundle, host, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// The same bundle through its VST 3 door, beside the VST 2 effect.
struct Vst3Torvix {
    Steinberg::IPtr<HostContext> context{new HostContext, false};
    std::unique_ptr<Vst3Module> module;
    std::unique_ptr<PluginInstance> instance;

    ::testing::AssertionResult load()
    {
        std::string error;
        module = Vst3Module::load(kBundle, error, context->unknown());
        if (module)
            instance = PluginInstance::create(*module, context, error);
        if (!instance || !instance->controller())
            return ::testing::AssertionFailure() << "no VST 3 controller: " << error;
        return ::testing::AssertionSuccess();
    }
    Steinberg::Vst::IEditController* controller() const { return instance->controller(); }
};

TEST(TorvixVst2, AHostGetsTheConfiguredEffect)
{
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin = loadTorvix(host);
    ASSERT_TRUE(plugin);
    AEffect* e = plugin->effect();
    const std::string id = configuredVst2Id() + std::string(4, '\0');
    VstInt32 expected = 0;
    for (int i = 3; i >= 0; --i)
        expected = (expected << 8) | static_cast<unsigned char>(id[static_cast<std::size_t>(i)]);
    EXPECT_EQ(e->uniqueID, expected);
    EXPECT_EQ(e->version, 1);
    EXPECT_TRUE(e->flags & effFlagsCanReplacing);
    EXPECT_TRUE(e->flags & effFlagsProgramChunks);
    EXPECT_TRUE(e->flags & effFlagsIsSynth);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(plugin->text(effGetEffectName), "Torvix");
    EXPECT_EQ(plugin->text(effGetVendorString), "ZEL Zodov Technology");
    EXPECT_EQ(plugin->dispatch(effGetVendorVersion), 0);
    EXPECT_EQ(plugin->canDo("receiveVstMidiEvent"), 1);

    // The same parameters as the VST 3 controller's DSP parameters (its MIDI proxies aside).
    Vst3Torvix vst3;
    ASSERT_TRUE(vst3.load());
    EXPECT_EQ(e->numParams, vst3.controller()->getParameterCount() - 16 * 130);
    for (VstInt32 i = 0; i < e->numParams; ++i)
        EXPECT_FALSE(plugin->text(effGetParamName, i).empty()) << i;
}

// UTF-8 of a VST 3 text (the plug-in's texts are of the Basic Multilingual Plane).
std::string utf8Of(const Steinberg::Vst::String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i]; ++i) {
        const unsigned c = static_cast<char16_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Through the VST 2 door a stepped parameter is a value from 0 to 1 like every other. Hosts
// read integer bounds as the value's own range (a control from 0 to 24 that hands the
// plug-in 12, taken as the top step) and an integer step as a whole-number value (saved as
// 0 or 1 beside the state and applied after it). Every step a host's control can stop at
// (steps + 1 positions of the float step) takes the plug-in to the step of the same text
// as the VST 3 door's, and the value read back and set again (what a host saves and
// applies after the state) keeps it.
TEST(TorvixVst2, SteppedParametersAreValuesFromZeroToOne)
{
    using namespace Steinberg::Vst;
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin = loadTorvix(host);
    ASSERT_TRUE(plugin);
    AEffect* e = plugin->effect();
    Vst3Torvix vst3;
    ASSERT_TRUE(vst3.load());
    IEditController* controller = vst3.controller();

    int stepped = 0;
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), Steinberg::kResultOk);
        VstParameterProperties props{};
        ASSERT_EQ(plugin->dispatch(effGetParameterProperties, i, 0, &props), 1);
        const std::string name = props.label;
        EXPECT_FALSE(props.flags & (kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep)) << name;
        if (info.stepCount <= 0) {
            EXPECT_FALSE(props.flags & (kVstParameterUsesFloatStep | kVstParameterIsSwitch)) << name;
            continue;
        }
        ++stepped;
        const int steps = info.stepCount;
        EXPECT_EQ((props.flags & kVstParameterIsSwitch) != 0, steps == 1) << name;
        ASSERT_TRUE(props.flags & kVstParameterUsesFloatStep) << name;
        EXPECT_EQ(props.smallStepFloat, props.stepFloat) << name;
        EXPECT_EQ(props.largeStepFloat, props.stepFloat) << name;
        const float range = 1.f;
        EXPECT_EQ(1 + static_cast<int>(std::ceil(range / props.stepFloat)), steps + 1) << name;
        for (int k = 0; k <= steps; ++k) {
            const float value = static_cast<float>(k) / static_cast<float>(steps);
            e->setParameter(e, i, value);
            const std::string shown = plugin->text(effGetParamDisplay, i);
            String128 text{};
            controller->getParamStringByValue(static_cast<ParamID>(i), value, text);
            EXPECT_EQ(shown, utf8Of(text)) << name << " step " << k << " of " << steps;
            const float readBack = e->getParameter(e, i);
            EXPECT_GE(readBack, 0.f) << name;
            EXPECT_LE(readBack, 1.f) << name;
            e->setParameter(e, i, readBack);
            EXPECT_EQ(plugin->text(effGetParamDisplay, i), shown) << name << " step " << k << " set again";
            // Saved as text with six significant digits (as Qtractor writes it) and set again.
            char saved[32];
            std::snprintf(saved, sizeof(saved), "%g", static_cast<double>(readBack));
            e->setParameter(e, i, std::strtof(saved, nullptr));
            EXPECT_EQ(plugin->text(effGetParamDisplay, i), shown) << name << " step " << k << " saved as " << saved;
        }
    }
    EXPECT_GE(stepped, 12);
}

TEST(TorvixVst2, AHostThatAnswersVersionZeroIsRefused)
{
    Vst2Host host;
    host.version = 0;
    std::string error;
    EXPECT_EQ(Vst2Plugin::load(kBundle, host, error), nullptr);
}

TEST(TorvixVst2, ChunkRestoresIntoAFreshEffect)
{
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin = loadTorvix(host);
    ASSERT_TRUE(plugin);
    AEffect* e = plugin->effect();
    ASSERT_GT(e->numParams, 0);
    const VstInt32 last = e->numParams - 1;
    e->setParameter(e, last, 0.0f);
    e->setParameter(e, last, 1.0f);
    const float set = e->getParameter(e, last);
    std::vector<char> saved;
    ASSERT_TRUE(plugin->getChunk(saved, false));

    std::unique_ptr<Vst2Plugin> fresh = loadTorvix(host);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->setChunk(saved, false));
    EXPECT_FLOAT_EQ(fresh->effect()->getParameter(fresh->effect(), last), set);
    std::vector<char> reloaded;
    ASSERT_TRUE(fresh->getChunk(reloaded, false));
    EXPECT_EQ(reloaded, saved);
}

TEST(TorvixVst2, BothDoorsPlayTheSameNotes)
{
    RenderOptions options;
    options.sampleRate = 48000.0;
    options.blockSize = 512;
    options.seconds = 1.5;
    NoteSpec note;
    note.pitch = 57;
    note.velocity = 0.8f;
    note.endSeconds = 1.0;
    options.notes.push_back(note);

    // One door after the other: each render has the process to itself.
    std::string error;
    RenderResult three;
    {
        Steinberg::IPtr<HostContext> context(new HostContext, false);
        std::unique_ptr<Vst3Module> module = Vst3Module::load(kBundle, error, context->unknown());
        ASSERT_TRUE(module) << error;
        std::unique_ptr<PluginInstance> instance = PluginInstance::create(*module, context, error);
        ASSERT_TRUE(instance) << error;
        ASSERT_TRUE(renderPlugin(*instance, options, three, error)) << error;
    }

    // The second render on a thread of its own: the engine's random generator keeps a
    // state for each thread, as the C runtime's does, and the library (loaded once for the
    // process) does not start it again for a second door.
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin = loadTorvix(host);
    ASSERT_TRUE(plugin);
    RenderResult two;
    bool rendered = false;
    std::thread([&] { rendered = renderVst2Plugin(*plugin, options, two, error); }).join();
    ASSERT_TRUE(rendered) << error;

    ASSERT_EQ(two.audio.samples.size(), three.audio.samples.size());
    EXPECT_EQ(two.nonFiniteSamples, 0);
    EXPECT_NEAR(two.rms, three.rms, std::max(three.rms * 0.02, 1e-6));
    EXPECT_NEAR(two.peak, three.peak, std::max(three.peak * 0.02, 1e-6));
    if (three.rms > 1e-4) {
        const double f3 = audiotest::peakFrequency(three.audio, 0, 4800);
        const double f2 = audiotest::peakFrequency(two.audio, 0, 4800);
        EXPECT_NEAR(f2, f3, f3 * 0.01);
    } else {
        std::cout << "[ note     ] the instrument is silent in this build; levels compared only\n";
    }
}

} // namespace

namespace {

// A held chord through the VST 2 door; the peak of the last of blocks blocks.
float playVst2(Vst2Plugin& plugin, Vst2MidiBlock& midi, int blocks)
{
    AEffect* e = plugin.effect();
    constexpr VstInt32 kFrames = 256;
    Vst2Buffers buffers(e, kFrames);
    float peak = 0.f;
    for (int b = 0; b < blocks; ++b) {
        plugin.dispatch(effProcessEvents, 0, 0, midi.events());
        midi.clear();
        e->processReplacing(e, buffers.inputs(), buffers.outputs(), kFrames);
        peak = 0.f;
        for (float v : buffers.output(0))
            peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
    }
    return peak;
}

} // namespace

// A host announcing a sample rate that is not a positive finite number (+inf, NaN) does
// not silence the effect: the rate is refused and it plays on with the setup it had.
TEST(TorvixVst2, NonFiniteSampleRatesKeepThePreviousSetup)
{
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin = loadTorvix(host);
    ASSERT_TRUE(plugin);
    std::string error;
    ASSERT_TRUE(plugin->prepare(48000.0, 256, error)) << error;
    Vst2MidiBlock midi(4);
    for (unsigned char p : {48, 60, 64})
        midi.add(0x90, p, 100, 0);
    ASSERT_GT(playVst2(*plugin, midi, 40), 1e-3f);
    for (float bad : {INFINITY, NAN, -INFINITY}) {
        SCOPED_TRACE(bad);
        plugin->dispatch(effSetSampleRate, 0, 0, nullptr, bad);
        EXPECT_GT(playVst2(*plugin, midi, 10), 1e-3f);
        plugin->dispatch(effMainsChanged, 0, 0);
        plugin->dispatch(effMainsChanged, 0, 1);
        midi.clear();
        for (unsigned char p : {48, 60, 64})
            midi.add(0x90, p, 100, 0);
        const float peak = playVst2(*plugin, midi, 40);
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_GT(peak, 1e-3f);
    }
    plugin->unprepare();
}
