// The plug-in's VST 2 door: the entry point, the effect it gives, the product line's host
// identification, capabilities, vendor-specific calls and programs, chunks with the
// preset flag, and notes, parameters and audio through the VST 3 processor.
#include "adapters/vst3/qt_test_editor.h"
#include "adapters/vst3/vst3_fakes.h"

#include "adapters/vst2/ZELVst2Wrapper.h"
#include "adapters/vst3/ZelVstConfig.h"
#include "adapters/vst3/ZelVstView.h"
#include "framework/IAutomationInterface.h"
#include "platform/vst2/vstplugmain.h"
#include "resources/TorvixResources.h"
#include "tools/Vst2Host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using torvix::host::Vst2Host;
using torvix::host::Vst2Plugin;
using vst3test::TestPlugin;

// Drives the effect the way a host does: open() loads it through the library's entry point,
// dispatch() sends opcodes, and the results are read from two sides, the records the fake host
// keeps and the TestPlugin object behind the VST 3 classes. Options shape the plug-in when it is
// created, so a test sets them before open(). dispatch(), wrapper() and process() use the plugin
// pointer unchecked and need a successful open() first. TearDown closes the effect and then checks
// that no object, processor or timer outlived it.
class ZelVst2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The options outlive a test, so defaults come back first; otherwise an editor or program
        // list asked for by one test would show up in the next.
        vst3test::options() = vst3test::Options{};
        vst3test::registerTestClasses();
        plat::setManualTimerDrive(true);
        torvix::initResources();
    }
    void TearDown() override
    {
        // Closing comes before the counts. As a plain member the effect would live until after
        // TearDown, and the three checks would still find its object, processor and timers.
        plugin.reset();
        EXPECT_TRUE(TestPlugin::live().empty());
        EXPECT_EQ(ZelVstRegistry::processorCount(), 0);
        EXPECT_EQ(plat::activeTimerCount(), 0);
    }
    // The library's effect for a host with this product text.
    AEffect* open(const std::string& product = "torvix-host")
    {
        host.product = product;
        std::string error;
        // The effect goes on asking this same host object, so a later change to host.product is
        // visible to it. The new effect is created before one still held is destroyed; tests that
        // open twice therefore reset plugin in between.
        plugin = Vst2Plugin::create(&VSTPluginMain, host, error);
        EXPECT_TRUE(plugin) << error;
        return plugin ? plugin->effect() : nullptr;
    }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.f)
    {
        return plugin->dispatch(opcode, index, value, ptr, opt);
    }
    ZELVst2Wrapper* wrapper() const
    {
        // The AEffect leads back to its C++ object. The cast gives null if that object is of
        // another class, and callers use the result without a check.
        return dynamic_cast<ZELVst2Wrapper*>(::AudioEffect::fromAeffect(plugin->effect()));
    }
    TestPlugin* testPlugin() const { return TestPlugin::live().empty() ? nullptr : TestPlugin::live().back(); }
    void process(VstInt32 frames)
    {
        AEffect* e = plugin->effect();
        // One list holds inputs first, then outputs, each filled with -1 so that an output frame
        // the effect leaves alone stays recognisable. With 4 inputs and 2 outputs that is 6
        // buffers, and the outputs start at pointers[4].
        std::vector<std::vector<float>> channels(static_cast<std::size_t>(e->numInputs + e->numOutputs),
                                                 std::vector<float>(static_cast<std::size_t>(frames), -1.f));
        std::vector<float*> pointers;
        for (auto& c : channels)
            pointers.push_back(c.data());
        e->processReplacing(e, pointers.data(), pointers.data() + e->numInputs, frames);
        // Only the first output channel is kept for the test to look at.
        lastOutput = channels[static_cast<std::size_t>(e->numInputs)];
    }

    // Declared before plugin, so it is destroyed after it and the effect can still call its host
    // while closing.
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin;
    std::vector<float> lastOutput;
};

TEST_F(ZelVst2, EntryRefusesAHostThatAnswersVersionZero)
{
    // A VST 2 entry point asks the host for its version before building anything, and 0 means
    // there is no usable host.
    host.version = 0;
    std::string error;
    EXPECT_EQ(Vst2Plugin::create(&VSTPluginMain, host, error), nullptr);
    EXPECT_TRUE(TestPlugin::live().empty()); // nothing was created
}

TEST_F(ZelVst2, EffectCarriesTheConfiguredIdentity)
{
    vst3test::options().withEditor = true;
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    // The bytes make 0x76726F54. The literal 'Torv' would give 0x546F7276 with the usual
    // compilers, which is why the value is put together by shifts.
    const VstInt32 torv = 'T' | ('o' << 8) | ('r' << 16) | ('v' << 24); // first character lowest
    EXPECT_EQ(e->uniqueID, torv);
    EXPECT_EQ(e->uniqueID, zelVstConfigValues().vst2UniqueId);
    EXPECT_EQ(e->version, 1);
    // The comparison is exact, so an additional flag fails as surely as a missing one. The editor
    // flag is there because withEditor was set before open().
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth | effFlagsHasEditor);
    EXPECT_EQ(e->numParams, vst3test::TestDsp::kParams); // the MIDI proxies stay out
    EXPECT_EQ(e->numInputs, 4);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(plugin->text(effGetEffectName), "Torvix");
    EXPECT_EQ(plugin->text(effGetProductString), "Torvix");
    EXPECT_EQ(plugin->text(effGetVendorString), "ZEL Zodov Technology");
    EXPECT_EQ(dispatch(effGetVendorVersion), 0); // whatever the configured version text
    EXPECT_EQ(plugin->text(effGetParamName, 0), "Cutoff Frequency");

    VstParameterProperties props{};
    EXPECT_EQ(dispatch(effGetParameterProperties, 1, 0, &props), 1);
    EXPECT_STREQ(props.label, "Mode");
    EXPECT_FALSE(props.flags & kVstParameterUsesIntegerMinMax); // a 0..1 value in halves
    // This parameter has a step count of 2, that is three positions 0, 0.5 and 1, so one step is 1
    // / 2 = 0.5.
    EXPECT_FLOAT_EQ(props.stepFloat, 0.5f);

    // No display: the editor cannot open, and the host is told so.
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(7)), 0);
}

TEST_F(ZelVst2, HostTypes)
{
    struct Case {
        const char* product;
        int32 type;
    };
    // The table pins two kinds of matching. The maker's names ignore case but must be the whole
    // text: "KRO" matches, "Kro 2" does not. Cubase and WaveLab are also found inside longer
    // texts, and WaveLab and Symbiosis must have the right case. Null and empty texts count as
    // other.
    const Case cases[] = {{"KRO", kZelHostSibling},       {"pelkora", kZelHostSibling},
                          {"qdv", kZelHostQDV},           {"My Cubase 11", kZelHostCubase},
                          {"WaveLab", kZelHostWaveLab},   {"WaveLab Elements", kZelHostWaveLab},
                          {"wavelab", kZelHostOther},     {"Symbiosis", kZelHostSymbiosis},
                          {"symbiosis", kZelHostOther},   {"", kZelHostOther},
                          {nullptr, kZelHostOther},       {"Kro 2", kZelHostOther}};
    for (const Case& c : cases)
        EXPECT_EQ(ZELVst2Wrapper::hostTypeOf(c.product), c.type) << (c.product ? c.product : "null");

    ASSERT_NE(open("Kro"), nullptr);
    EXPECT_EQ(wrapper()->getHostType(), kZelHostSibling);
    EXPECT_EQ(zelVstHostType(wrapper()->hostContext()), kZelHostSibling); // what processor and controller see
    host.product = "QDV";
    EXPECT_EQ(wrapper()->getHostType(), kZelHostSibling); // computed once
    // The texts are asked from the host at each call while the type is kept, so after the change
    // the product reads QDV although the type is still the one found for Kro.
    EXPECT_STREQ(wrapper()->getHostProductString(), "QDV");
    EXPECT_STREQ(wrapper()->getHostVendorString(), "Torvix");
    // Drops vendor calls recorded while the effect was opening, so the list can be compared with
    // the single 12 sent next.
    host.vendorCalls.clear();
    wrapper()->hostVendorSpecific(12, 0, nullptr, 0.f);
    EXPECT_EQ(host.vendorCalls, std::vector<VstInt32>{12});
}

TEST_F(ZelVst2, WithoutAHostCallbackTextsAreEmptyAndTheHostIsOther)
{
    // The caller owns one reference to the factory, and the deleter gives it back on every way out
    // of the test.
    std::unique_ptr<IPluginFactory, void (*)(IPluginFactory*)> factory(GetPluginFactory(),
                                                                       [](IPluginFactory* f) { f->release(); });
    // Bypasses open(), because Vst2Plugin supplies a host callback; the last argument is that
    // callback, here null.
    AEffect* e = ZELVst2Wrapper::create(factory.get(), zelVstConfigValues().processorClassId, 1, nullptr);
    ASSERT_NE(e, nullptr);
    auto* w = dynamic_cast<ZELVst2Wrapper*>(::AudioEffect::fromAeffect(e));
    EXPECT_EQ(w->getHostType(), kZelHostOther);
    EXPECT_STREQ(w->getHostVendorString(), "");
    EXPECT_STREQ(w->getHostProductString(), "");
    EXPECT_EQ(w->hostVendorSpecific(1, 2, nullptr, 0.f), 0);
    // effClose destroys the effect itself, so e and w are dead afterwards. The plugin member does
    // not hold this effect, so without the call TearDown would find its objects still alive.
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.f);
}

TEST_F(ZelVst2, TheEditorLearnsWhetherTheHostIsOneOfTheMakers)
{
    vst3test::options().withEditor = true;
    for (const char* product : {"Kro", "qdv", "Some Host"}) {
        ASSERT_NE(open(product), nullptr);
        // Kro and qdv have different host types, yet both count as the maker's, so the editor is
        // expected to get 1, 1 and 0 over the three rounds.
        const bool own = std::strcmp(product, "Some Host") != 0;
        EXPECT_EQ(testPlugin()->editor->hostValue, own ? 1 : 0) << product;
        // Closes this round's effect before the next one opens, so testPlugin() cannot pick up an
        // object from an earlier round.
        plugin.reset();
    }
}

TEST_F(ZelVst2, Capabilities)
{
    ASSERT_NE(open(), nullptr);
    struct Case {
        const char* text;
        VstInt32 answer;
    };
    // In VST 2 a canDo answer of 1 means yes, -1 means no and 0 means not known. Texts match
    // without regard to case, and the extension query answers with a handshake number instead of
    // 1. The general receive query and the MIDI one are separate entries with opposite answers.
    const Case cases[] = {{"hasOxuExtensions", kZelVstOxuHandshake},
                          {"HASOXUEXTENSIONS", kZelVstOxuHandshake},
                          {kZelControllerSysExCanDo, -1}, // no event output
                          {"sendVstEvents", -1},
                          {"sendVstMidiEvent", -1},
                          {"RECEIVEVSTEVENTS", -1},
                          {"receiveVstMidiEvent", 1},
                          {"receivevsttimeinfo", 1},
                          {"midiProgramNames", -1},
                          {"bypass", -1},
                          {"offline", 1},
                          {"hasKroExtensions", 0},
                          {"somethingElse", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(plugin->canDo(c.text), c.answer) << c.text;
    std::string error;
    // The answer for "offline" depends on the processing state, so the table above has to run
    // before prepare.
    ASSERT_TRUE(plugin->prepare(48000, 256, error));
    EXPECT_EQ(plugin->canDo("offline"), 0); // while processing
}

TEST_F(ZelVst2, VendorSpecificCalls)
{
    vst3test::options().withPrograms = true;
    ASSERT_NE(open("Kro"), nullptr);

    // Program names for the maker's hosts: the alternative name of the program asked
    // (-1: the current one), in the wrapper's buffer.
    char* name = nullptr;
    // The index names the caller, the value names the request, the pointer receives the address of
    // the text and the float carries the program number. The text belongs to the wrapper, so the
    // caller must not free it.
    EXPECT_EQ(dispatch(effVendorSpecific, 'Oxu!', 'gNAM', &name, -1.f), kZelVstSiblingHandshake);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "alt");
    name = nullptr;
    // An unknown program still returns the handshake and a valid empty text. The pointer was set
    // to null before the call, so a non-null text shows that it was written.
    EXPECT_EQ(dispatch(effVendorSpecific, 'OXU!', 'gNAM', &name, 7.f), kZelVstSiblingHandshake);
    EXPECT_STREQ(name, ""); // no such program
    EXPECT_EQ(dispatch(effVendorSpecific, 'OXU!', 'gNAM', nullptr, -1.f), 0);

    // The processor's class ID.
    EXPECT_EQ(dispatch(effVendorSpecific, 'stCA', 'FUID', nullptr), 0);
    char id[16] = {};
    // The ID is 16 raw bytes without a terminator, so the buffer has exactly that size and is
    // compared with memcmp. Both spellings, stCA and stCa, are accepted.
    EXPECT_EQ(dispatch(effVendorSpecific, 'stCa', 'FUID', id), 1);
    EXPECT_EQ(std::memcmp(id, zelVstConfigValues().processorClassId, 16), 0);
    // A null pointer is fine here, so the refusal above belongs to the FUID request and not to the
    // stCA index.
    EXPECT_EQ(dispatch(effVendorSpecific, 'stCA', 'Whee', nullptr, 1.f), 1);

    // Passed to the processor: the sibling hosts' handshake, the DSP for the rest.
    EXPECT_EQ(dispatch(effVendorSpecific, 'Kro!', 0, nullptr, 1.f), kZelVstSiblingHandshake);
    EXPECT_EQ(dispatch(effVendorSpecific, 'KRO!', 0, nullptr, 0.5f), 0);
    EXPECT_EQ(dispatch(effVendorSpecific, 'zelR', 1, nullptr), 0);
    // The index alone does not earn the handshake: with a value other than gNAM the call goes on
    // to the DSP, which answers 0.
    EXPECT_EQ(dispatch(effVendorSpecific, 'OXU!', 'othr', nullptr, 1.f), 0);
    EXPECT_EQ(dispatch(effVendorSpecific, 'abcd', 0, nullptr), 0);
}

TEST_F(ZelVst2, ProgramsOfTheMakersHosts)
{
    vst3test::options().withPrograms = true;
    AEffect* e = open("Kro");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numPrograms, 3);
    EXPECT_EQ(plugin->text(effGetProgramNameIndexed, 1), "Bass");
    // Reaches the plug-in's own program object, so its current number can be compared with the one
    // the effect reports.
    auto* programs = dynamic_cast<vst3test::TestPrograms*>(testPlugin()->getInterface(6));
    ASSERT_NE(programs, nullptr);

    // effSetProgram carries the program number in the value; the index stays 0.
    dispatch(effSetProgram, 0, 2);
    EXPECT_EQ(programs->current, 2); // loaded through the controller
    EXPECT_EQ(dispatch(effGetProgram), 2);

    // The plug-in changed its program itself: the host-side number follows.
    programs->current = 1;
    // Notifies through the adapter, as the plug-in would. The effect answers effGetProgram from a
    // number of its own, so changing programs->current has to be announced before the host sees
    // it.
    dynamic_cast<zelPlugin::IAutomationInterface*>(testPlugin()->adapter)->programListChanged();
    EXPECT_EQ(dispatch(effGetProgram), 1);
    wrapper()->setCurrentProgram(0); // stores only
    EXPECT_EQ(dispatch(effGetProgram), 0);
    EXPECT_EQ(programs->current, 1);
}

TEST_F(ZelVst2, ProgramsElsewhereAreTheFallbackList)
{
    // The plug-in has the same programs as in the test before; only the host's product differs,
    // and it cuts the list from 3 entries to 1.
    vst3test::options().withPrograms = true;
    AEffect* e = open("Some Host");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(plugin->text(effGetProgramName), "default");
    auto* programs = dynamic_cast<vst3test::TestPrograms*>(testPlugin()->getInterface(6));
    dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(programs->current, 0);
}

TEST_F(ZelVst2, ChunkLoadsTellPresetsFromProjects)
{
    vst3test::options().withEditor = true;
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    TestPlugin* p = testPlugin();
    p->editor->state = "pages";
    e->setParameter(e, 0, 0.3f);
    std::vector<char> chunk;
    ASSERT_TRUE(plugin->getChunk(chunk, false));

    // Moves the parameter away from the saved 0.3, so reading 0.3 later can only come from the
    // chunk.
    e->setParameter(e, 0, 0.9f);
    // The second argument is the preset flag: true loads a program, false a whole bank. The editor
    // must be told which, once for each load and in this order.
    ASSERT_TRUE(plugin->setChunk(chunk, true));
    ASSERT_TRUE(plugin->setChunk(chunk, false));
    EXPECT_EQ(p->editor->restores, (std::vector<bool>{true, false}));
    EXPECT_EQ(p->editor->state, "pages");
    EXPECT_NEAR(e->getParameter(e, 0), 0.3f, 1e-6);
    EXPECT_NEAR(p->dsp->getParameter(0), 0.3f, 1e-6);

    // Keeps the first 20 bytes to make a cut-off chunk. The full chunk must be at least that long
    // for the iterator range to be valid.
    std::vector<char> damaged(chunk.begin(), chunk.begin() + 20);
    EXPECT_FALSE(plugin->setChunk(damaged, false));
}

// A chunk is one load for the plug-in object: the processor's share opens a state load and
// the controller's share continues it, for a bank and a program alike.
TEST_F(ZelVst2, AChunkIsOneStateLoadOpenedByTheProcessorShare)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    TestPlugin* p = testPlugin();
    p->chunks['chnk'] = {1, 2};
    p->chunks['midi'] = {3};
    for (const bool preset : {false, true}) {
        SCOPED_TRACE(preset ? "program" : "bank");
        std::vector<char> chunk;
        ASSERT_TRUE(plugin->getChunk(chunk, preset));
        // Forgets what creating the object and saving the chunk logged, so the marks below come
        // from this one load.
        p->loads.entries.clear();
        ASSERT_TRUE(plugin->setChunk(chunk, preset));
        std::vector<std::string> marks;
        for (const std::string& entry : p->loads.entries)
            if (entry == "open" || entry == "continue" || entry == "end")
                marks.push_back(entry);
        // The first open and end frame the processor's share, the continue and second end the
        // controller's. A second "open" would make the object treat one chunk as two separate
        // loads.
        EXPECT_EQ(marks, (std::vector<std::string>{"open", "end", "continue", "end"}));
        EXPECT_EQ(p->loads.count("chna"), 2); // the chunk reached the object once in each share
    }
}

TEST_F(ZelVst2, NotesParametersAndAudioReachTheProcessor)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    std::string error;
    ASSERT_TRUE(plugin->prepare(44100, 512, error));
    TestPlugin* p = testPlugin();
    // Clears the entries from start-up so that the counts below start from zero.
    p->log.entries.clear();

    e->setParameter(e, 2, 0.5f);
    EXPECT_EQ(p->log.with("param 2 0.5000").size(), 1u); // the controller sets the DSP at once

    VstMidiEvent on{};
    on.type = kVstMidiType;
    on.byteSize = sizeof(on);
    on.deltaFrames = 100;
    // Note on for the second channel, key 60 and velocity 127; in hexadecimal 91 3c 7f, the form
    // the log uses.
    const unsigned char bytes[3] = {0x91, 60, 127};
    std::memcpy(on.midiData, bytes, 3);
    VstEvents events{};
    events.numEvents = 1;
    // VST 2 passes each kind of event through a VstEvent pointer and tells them apart by the type
    // field, hence the cast. Both structures stay alive until the block has been processed.
    events.events[0] = reinterpret_cast<VstEvent*>(&on);
    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, &events), 1);
    // The block is longer than the 512 given to prepare, yet the note alone decides the cut:
    // frames 0 to 99, then 100 to 599.
    process(600);

    EXPECT_EQ(p->log.with("midi"), std::vector<std::string>{"midi 91 3c 7f"});
    EXPECT_EQ(p->log.with("param 2 0.5000").size(), 2u); // and the processor with the block
    // Split at the note: 100 frames before it, 500 after.
    EXPECT_EQ(p->dsp->pieces, (std::vector<std::int32_t>{100, 500}));
    // All 600 frames must carry the DSP's value; a gap between the two pieces would show the -1
    // the buffer was filled with.
    EXPECT_EQ(lastOutput, std::vector<float>(600, p->dsp->outputValue));
}

TEST_F(ZelVst2, EditorResizesAskTheMakersHostDirectly)
{
    vst3test::options().withEditor = true;
    ASSERT_NE(open("Kro"), nullptr);
    const std::int32_t size[2] = {900, 650};
    auto* processor = dynamic_cast<ZelVstProcess*>(testPlugin()->adapter);
    ASSERT_NE(processor, nullptr);
    // The size travels as two raw 32-bit numbers, width first. For the maker's host the request
    // goes out inside this call, so nothing is left pending.
    processor->setData('resz', size, sizeof(size));
    ASSERT_EQ(host.windowSizes.size(), 1u);
    EXPECT_EQ(host.windowSizes[0], (std::pair<VstInt32, VstIntPtr>{900, 650}));
    EXPECT_EQ(processor->getPendingResizes(), 0);
    plugin.reset();

    // Other hosts: the request waits for the processor's timer.
    ASSERT_NE(open("Some Host"), nullptr);
    // The earlier processor went away with its effect, so the pointer has to be fetched again.
    processor = dynamic_cast<ZelVstProcess*>(testPlugin()->adapter);
    processor->setData('resz', size, sizeof(size));
    // The host object served both effects, so the one entry is still the Kro request and the
    // second effect has added none.
    EXPECT_TRUE(host.windowSizes.size() == 1u);
    EXPECT_EQ(processor->getPendingResizes(), 1);
}

TEST_F(ZelVst2, EditorOpensInTheHostWindowAndItsTimersRunOnTheEditorIdle)
{
    std::unique_ptr<QApplication> app = vst3test::makeTestApplication();
    ASSERT_TRUE(ZelVstView::displayAvailable()); // (and the view's code is linked in)
    // Has to come after the registration in SetUp, which it replaces, and before open(), which
    // creates the object.
    vst3test::registerViewPlugin();
    plat::setManualTimerDrive(false); // timers go where a real host would drive them
    AEffect* e = open("Some Host");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->flags & effFlagsHasEditor);
    auto* viewPlugin = dynamic_cast<vst3test::ViewPlugin*>(testPlugin());
    ASSERT_NE(viewPlugin, nullptr);
    // Set when interface 1005 is first asked for while an application object exists, so a non-null
    // pointer also shows that opening the effect asked for it.
    vst3test::QtTestEditor* editor = viewPlugin->qtEditor;
    ASSERT_NE(editor, nullptr);
    auto* processor = dynamic_cast<ZelVstProcess*>(testPlugin()->adapter);

    // The effect hands out a pointer to a rectangle of its own; the test only supplies the place
    // for that pointer.
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, 800);
    EXPECT_EQ(rect->bottom - rect->top, 600);
    void* const window = reinterpret_cast<void*>(0x4200001);
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, window), 1);
    EXPECT_EQ(editor->attachedTo, std::vector<void*>{window});
    EXPECT_TRUE(editor->window->isVisible());
    // The processor's 40 ms timer now runs on the host's editor idle.
    EXPECT_EQ(plat::timerDriver(processor->getTimerId()), plat::TimerDriver::HostRunLoop);

    // The editor grows: the next idle tick asks the host to size its window.
    editor->window->resize(1000, 700);
    // The window is resized first and the message sent second, so the size announced agrees with
    // the one getSize reads from the window.
    const std::int32_t size[2] = {1000, 700};
    processor->setData('resz', size, sizeof(size));
    EXPECT_TRUE(host.windowSizes.empty());
    auto* frame = static_cast<BaseEditorWrapper*>(wrapper()->getEditorWrapper());
    // A time far in the future makes the 40 ms timer due at once, without waiting. The timer then
    // sends the pending size to the host.
    EXPECT_GE(frame->idleTimersAt(1e15), 1);
    ASSERT_EQ(host.windowSizes.size(), 1u);
    EXPECT_EQ(host.windowSizes[0], (std::pair<VstInt32, VstIntPtr>{1000, 700}));
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 1000);

    // Keys from the host reach the editor's focus widget.
    QApplication::setActiveWindow(editor->window.get());
    editor->probe->setFocus();
    // The index carries the character and the answer is 1 because the probe accepts the event,
    // which tells the host the key was used.
    EXPECT_EQ(dispatch(effEditKeyDown, 'k', 0, nullptr, 0.f), 1);
    ASSERT_EQ(editor->probe->seen.size(), 1u);
    EXPECT_EQ(editor->probe->seen[0].key, Qt::Key_K);

    dispatch(effEditClose);
    EXPECT_EQ(editor->detaches, 1);
    EXPECT_FALSE(editor->window->isVisible());
    // The processor lives on after its editor closes, so its timer must leave the editor's idle
    // loop, which no longer runs.
    EXPECT_NE(plat::timerDriver(processor->getTimerId()), plat::TimerDriver::HostRunLoop);
    // The application object is local and ends with the test body, before TearDown, so the effect
    // and its widgets have to go first.
    plugin.reset();
    plat::setManualTimerDrive(true);
}

} // namespace
