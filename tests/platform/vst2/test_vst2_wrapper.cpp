// The VST 2 wrapper around a VST 3 plug-in: record, parameters, MIDI, audio, chunks,
// host notifications, capabilities and the editor.
#include "vst2_fixture.h"

#include "platform/vst3/windowless_timer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace vst2test {
namespace {

using Wrapper = Vst2Fixture;

std::vector<std::string> take(std::vector<std::string>& log)
{
    std::vector<std::string> out;
    out.swap(log);
    return out;
}

TEST_F(Wrapper, RecordDescribesThePlugIn)
{
    ASSERT_NE(make('Abcd'), nullptr);
    EXPECT_EQ(effect->uniqueID, 'Abcd');
    EXPECT_EQ(effect->version, 1);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->numParams, 1);    // Gain; meter, bypass and the MIDI proxies stay out
    EXPECT_EQ(effect->numPrograms, 1);
    EXPECT_EQ(effect->flags, effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    EXPECT_EQ(dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(dispatch(effGetVendorVersion), 0);
    EXPECT_EQ(dispatch(effGetNumMidiInputChannels), 16);

    char text[80];
    EXPECT_EQ(dispatch(effGetEffectName, 0, 0, text), 1);
    EXPECT_STREQ(text, "Wrapped Test Instrument With A L"); // 32 bytes
    EXPECT_EQ(dispatch(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Wrapped Test Instrument With A Long Name");
    EXPECT_EQ(dispatch(effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Test Vendor");
    EXPECT_EQ(dispatch(effGetParamName, 0, 0, text), 0);
    EXPECT_STREQ(text, "Gain");
    dispatch(effGetParamLabel, 0, 0, text);
    EXPECT_STREQ(text, "dB");

    VstPinProperties pin{};
    EXPECT_EQ(dispatch(effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Out 1");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(dispatch(effGetOutputProperties, 2, 0, &pin), 0);

    VstParameterProperties props{};
    EXPECT_EQ(dispatch(effGetParameterProperties, 0, 0, &props), 1);
    EXPECT_STREQ(props.label, "Gain");
    // Four steps: a 0..1 value that steps by a quarter, not a range of 0 to 4.
    EXPECT_FALSE(props.flags & (kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep));
    EXPECT_TRUE(props.flags & kVstParameterUsesFloatStep);
    EXPECT_FLOAT_EQ(props.stepFloat, 0.25f);
    EXPECT_FALSE(props.flags & kVstParameterIsSwitch);
}

// Every step count a parameter may have gets a float step that hosts count as steps + 1
// positions: 1 / step never comes out above the count in float.
TEST(Vst2WrapperSteps, FloatStepCountsEveryStep)
{
    for (int steps = 1; steps <= 1000; ++steps) {
        const float step = Vst2Wrapper::stepFloatFor(steps);
        const float quotient = 1.f / step;
        EXPECT_EQ(static_cast<int>(std::ceil(quotient)), steps) << steps;
        EXPECT_LE(step - 1.f / static_cast<float>(steps), 1e-6f * step) << steps;
    }
}

TEST_F(Wrapper, MissingPartsGiveNoEffect)
{
    EXPECT_EQ(Vst2Wrapper::create(nullptr, kProcessorCid.toTUID(), 1, &Host::callback), nullptr);
    EXPECT_EQ(Vst2Wrapper::create(factory, kControllerCid.toTUID(), 1, &Host::callback), nullptr);
    const FUID unknown(1, 2, 3, 4);
    EXPECT_EQ(Vst2Wrapper::create(factory, unknown.toTUID(), 1, &Host::callback), nullptr);
}

TEST_F(Wrapper, ControllerTerminatesBeforeTheComponentOnClose)
{
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(dispatch(effClose), 1);
    effect = nullptr;
    EXPECT_EQ(seen().controllerTerminated, 1);
    EXPECT_EQ(seen().componentTerminated, 2);
}

TEST_F(Wrapper, ParametersReachControllerAndProcessor)
{
    ASSERT_NE(make(), nullptr);
    resume();
    // On the UI thread the controller has the value at once, the processor with the next block.
    effect->setParameter(effect, 0, 0.75f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.75f);
    EXPECT_DOUBLE_EQ(wrapper()->getController()->getParamNormalized(kGain), 0.75);
    seen().log.clear();
    const std::vector<float> out = process(16);
    EXPECT_EQ(take(seen().log), std::vector<std::string>{"param 10 0.75 @0"});
    EXPECT_FLOAT_EQ(out[0], 0.375f);
    process(16);
    EXPECT_TRUE(seen().log.empty()); // sent once

    // From another thread: the processor takes it with the next block, the controller
    // with the next timer tick; reading it back gives the value meanwhile.
    std::thread([this] { effect->setParameter(effect, 0, 0.25f); }).join();
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.25f);
    EXPECT_DOUBLE_EQ(wrapper()->getController()->getParamNormalized(kGain), 0.75);
    plat::tickTimers();
    EXPECT_DOUBLE_EQ(wrapper()->getController()->getParamNormalized(kGain), 0.25);

    // A value from another thread still waiting for the tick when the host sets a newer one on
    // the UI thread (no editor idled the timer meanwhile) is behind it: the tick drops it.
    std::thread([this] { effect->setParameter(effect, 0, 0.125f); }).join();
    effect->setParameter(effect, 0, 0.625f);
    plat::tickTimers();
    EXPECT_DOUBLE_EQ(wrapper()->getController()->getParamNormalized(kGain), 0.625);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.625f);

    // Out-of-range values are clamped.
    effect->setParameter(effect, 0, 7.f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 1.f);

    char text[64];
    EXPECT_EQ(dispatch(effCanBeAutomated, 0), 1);
    EXPECT_EQ(dispatch(effString2Parameter, 0, 0, nullptr), 1);
    dispatch(effGetParamDisplay, 0, 0, text);
    EXPECT_STRNE(text, "");
}

TEST_F(Wrapper, MidiBecomesEventsAndMappedParameters)
{
    ASSERT_NE(make(), nullptr);
    resume();
    std::vector<VstMidiEvent> midi(7);
    const unsigned char bytes[7][3] = {{0x90, 60, 100}, {0x91, 62, 0},  {0x80, 60, 0},   {0xB0, 7, 127},
                                       {0xE0, 0, 64},   {0xB0, 8, 1},   {0xA0, 61, 20}};
    VstMidiSysexEvent sysex{};
    char dump[3] = {static_cast<char>(0xF0), 0x7E, static_cast<char>(0xF7)};
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof(sysex);
    sysex.deltaFrames = 9;
    sysex.dumpBytes = 3;
    sysex.sysexDump = dump;
    std::vector<char> storage(sizeof(VstEvents) + 8 * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(storage.data());
    events->numEvents = 8;
    VstEvent** eventSlots = vstEventSlots(events);
    for (int i = 0; i < 7; ++i) {
        midi[i].type = kVstMidiType;
        midi[i].byteSize = sizeof(VstMidiEvent);
        midi[i].deltaFrames = i;
        std::memcpy(midi[i].midiData, bytes[i], 3);
        eventSlots[i] = reinterpret_cast<VstEvent*>(&midi[i]);
    }
    eventSlots[7] = reinterpret_cast<VstEvent*>(&sysex);
    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, events), 1);
    seen().log.clear();
    process(32);
    std::vector<std::string> log = take(seen().log);
    std::sort(log.begin(), log.end());
    // Note on with velocity 0 is a note off; CC 8 has no mapping and is dropped.
    EXPECT_EQ(log, (std::vector<std::string>{"note+ 60 100 ch0 @0", "note- 60 @2", "note- 62 @1", "param 500 1 @3",
                                             "param 501 0.500031 @4", "pressure 61", "sysex 3 240"}));
    process(32);
    EXPECT_TRUE(seen().log.empty()); // events belong to one block
}

TEST_F(Wrapper, TransportComesFromTheHostsTimeInfo)
{
    ASSERT_NE(make(), nullptr);
    resume(44100.f, 32);
    process(32);
    ASSERT_EQ(seen().contexts.size(), 1u);
    const ProcessContext& c = seen().contexts[0];
    EXPECT_TRUE(c.state & ProcessContext::kPlaying);
    EXPECT_DOUBLE_EQ(c.tempo, 90.0);
    EXPECT_DOUBLE_EQ(c.projectTimeMusic, 8.5);
    EXPECT_DOUBLE_EQ(c.barPositionMusic, 8.0);
    EXPECT_EQ(c.timeSigNumerator, 3);
    EXPECT_EQ(c.projectTimeSamples, 1234);

    // A host without time information: defaults the processor can divide by.
    host.giveTime = false;
    process(32);
    const ProcessContext& d = seen().contexts[1];
    EXPECT_FALSE(d.state & ProcessContext::kPlaying);
    EXPECT_DOUBLE_EQ(d.tempo, 120.0);
    EXPECT_EQ(d.timeSigDenominator, 4);
    EXPECT_DOUBLE_EQ(d.sampleRate, 44100.0);
    EXPECT_EQ(d.projectTimeSamples, 32);
}

TEST_F(Wrapper, SuspendedEffectWritesSilence)
{
    ASSERT_NE(make(), nullptr);
    const std::vector<float> out = process(8);
    EXPECT_EQ(out, std::vector<float>(8, 0.f));
    EXPECT_TRUE(seen().blockSizes.empty());
    resume();
    dispatch(effMainsChanged, 0, 0);
    process(8);
    EXPECT_TRUE(seen().blockSizes.empty());
}

// A host passing a sample rate that is not a positive finite number leaves the running
// setup alone: the processor is never set up with it and the effect keeps playing, also
// after suspend and resume. A rate the processor refuses keeps the previous setup too.
TEST_F(Wrapper, NonFiniteSampleRatesAreRefused)
{
    ASSERT_NE(make(), nullptr);
    resume(48000.f, 64);
    ASSERT_EQ(process(8), std::vector<float>(8, 0.25f));
    for (float bad : {INFINITY, -INFINITY, NAN, 0.f, -44100.f}) {
        SCOPED_TRACE(bad);
        seen().setupRates.clear();
        dispatch(effSetSampleRate, 0, 0, nullptr, bad);
        EXPECT_EQ(process(8), std::vector<float>(8, 0.25f));
        dispatch(effMainsChanged, 0, 0);
        dispatch(effMainsChanged, 0, 1);
        EXPECT_EQ(process(8), std::vector<float>(8, 0.25f));
        EXPECT_EQ(seen().setupRates, std::vector<double>{48000.0});
    }

    seen().refuseRatesAbove = 100000.0;
    seen().setupRates.clear();
    dispatch(effSetSampleRate, 0, 0, nullptr, 192000.f);
    EXPECT_EQ(process(8), std::vector<float>(8, 0.25f));
    EXPECT_EQ(seen().setupRates, (std::vector<double>{192000.0, 48000.0}));

    seen().setupRates.clear();
    dispatch(effSetSampleRate, 0, 0, nullptr, 96000.f);
    EXPECT_EQ(process(8), std::vector<float>(8, 0.25f));
    EXPECT_EQ(seen().setupRates, std::vector<double>{96000.0});
}

TEST_F(Wrapper, ChunkRoundTripCarriesComponentAndControllerState)
{
    ASSERT_NE(make(), nullptr);
    effect->setParameter(effect, 0, 0.5f);
    seen().gain = 0.8f;
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 16);
    ASSERT_NE(data, nullptr);
    const std::vector<char> saved(static_cast<char*>(data), static_cast<char*>(data) + size);

    seen().gain = 0.1f;
    seen().log.clear();
    EXPECT_EQ(dispatch(effSetChunk, 1, size, const_cast<char*>(saved.data())), 1);
    EXPECT_EQ(take(seen().log), (std::vector<std::string>{"component state 0.8", "controller state"}));
    EXPECT_FLOAT_EQ(seen().gain, 0.8f);
    EXPECT_DOUBLE_EQ(wrapper()->getController()->getParamNormalized(kGain), 0.8f);
    EXPECT_GE(host.count(std::to_string(audioMasterUpdateDisplay)), 1);

    // Damaged chunks are refused and change nothing.
    std::vector<char> bad = saved;
    bad[0] ^= 1;
    EXPECT_EQ(dispatch(effSetChunk, 0, static_cast<VstIntPtr>(bad.size()), bad.data()), 0);
    bad = saved;
    bad[8] = 0x7F; // component size beyond the chunk
    EXPECT_EQ(dispatch(effSetChunk, 0, static_cast<VstIntPtr>(bad.size()), bad.data()), 0);
    EXPECT_EQ(dispatch(effSetChunk, 0, 10, const_cast<char*>(saved.data())), 0);
    EXPECT_TRUE(seen().log.empty());
}

TEST_F(Wrapper, PlugInEditsAndOutputValuesReachTheHost)
{
    ASSERT_NE(make(), nullptr);
    resume();
    IComponentHandler* handler = wrapper();
    handler->beginEdit(kGain);
    handler->performEdit(kGain, 0.6);
    handler->endEdit(kGain);
    handler->performEdit(kVolumeProxy, 0.6); // not offered: no host call
    EXPECT_EQ(host.calls, (std::vector<std::string>{"43 0 0 0", "0 0 0 0.6", "44 0 0 0"}));
    seen().log.clear();
    process(8);
    EXPECT_EQ(take(seen().log), (std::vector<std::string>{"param 10 0.6 @0", "param 500 0.6 @0"}));

    // Values the processor sends go to the controller and the host on the timer tick.
    host.calls.clear();
    seen().meterOut = 0.4;
    process(8);
    EXPECT_TRUE(host.calls.empty());
    plat::tickTimers();
    EXPECT_EQ(host.calls, std::vector<std::string>{"0 0 0 0.25"});
    EXPECT_DOUBLE_EQ(wrapper()->getController()->getParamNormalized(kMeter), 0.4);

    // Notes the processor sends.
    seen().noteOut = true;
    process(8);
    ASSERT_EQ(host.midiOut.size(), 1u);
    EXPECT_EQ(host.midiOut[0], (std::vector<unsigned char>{0x90, 64, 64, 3}));

    // A latency change reaches the record and the host.
    host.calls.clear();
    seen().latency = 128;
    handler->restartComponent(kLatencyChanged);
    EXPECT_EQ(effect->initialDelay, 128);
    EXPECT_EQ(host.count(std::to_string(audioMasterIOChanged) + " "), 1);
}

TEST_F(Wrapper, Capabilities)
{
    ASSERT_NE(make(), nullptr);
    struct Case {
        const char* text;
        VstIntPtr answer;
    };
    const Case cases[] = {{"receiveVstMidiEvent", 1}, {"RECEIVEVSTEVENTS", 1}, {"sendVstMidiEvent", 1},
                          {"receiveVstTimeInfo", 1},  {"bypass", 1},           {"midiProgramNames", -1},
                          {"offline", 1},             {"somethingElse", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
    resume();
    EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>("offline")), 0); // while processing
    seen().log.clear();
    EXPECT_EQ(dispatch(effSetBypass, 0, 1), 1);
    process(4);
    EXPECT_EQ(take(seen().log), std::vector<std::string>{"param 99 1 @0"});
    EXPECT_EQ(dispatch(effSetProcessPrecision, 0, kVstProcessPrecision64), 0);
    EXPECT_EQ(dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32), 1);
}

TEST_F(Wrapper, NoViewMeansNoEditor)
{
    ASSERT_NE(make(), nullptr);
    EXPECT_FALSE(effect->flags & effFlagsHasEditor);
    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(42)), 0);
}

TEST_F(Wrapper, EditorOpensInTheHostWindowAndResizesThroughTheHost)
{
    seen().withView = true;
    ASSERT_NE(make(), nullptr);
    EXPECT_TRUE(effect->flags & effFlagsHasEditor);
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 400);
    EXPECT_EQ(rect->bottom, 300);
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(42)), 1);
    EXPECT_TRUE(seen().viewAttached);

    auto* view = static_cast<BaseEditorWrapper*>(wrapper()->getEditorWrapper());
    // The view's timer runs on the host's editor idle.
    EXPECT_EQ(view->registeredTimerCount(), 1);
    EXPECT_EQ(view->idleTimersAt(1e18), 1);
    dispatch(effEditIdle);

    // Keys go to the view.
    EXPECT_EQ(dispatch(effEditKeyDown, 'a', VKEY_SHIFT, nullptr, MODIFIER_SHIFT), 1);

    // The view asks for another size: the host is asked, the rectangle follows.
    IPlugView* v = view->getView();
    ViewRect bigger(0, 0, 500, 350);
    EXPECT_EQ(view->resizeView(v, &bigger), kResultTrue);
    EXPECT_EQ(host.count("size 500 350"), 1);
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    host.acceptSize = false;
    ViewRect other(0, 0, 600, 400);
    EXPECT_EQ(view->resizeView(v, &other), kResultFalse);
    EXPECT_EQ(view->resizeView(nullptr, &other), kInvalidArgument);

    dispatch(effEditClose);
    EXPECT_FALSE(seen().viewAttached);
    EXPECT_EQ(view->registeredTimerCount(), 0);
    EXPECT_EQ(seen().viewLog.front(), "attached 42");
    EXPECT_NE(std::find(seen().viewLog.begin(), seen().viewLog.end(), "key 97 54 1"), seen().viewLog.end());
    EXPECT_NE(std::find(seen().viewLog.begin(), seen().viewLog.end(), "tick"), seen().viewLog.end());
}

// A Qt host: its GUI thread turns the application's loop while the host makes its editor
// calls on another thread, holding a lock of its own that its callback takes too (a host
// may hold one around every call into the effect, its close among them). The editor's work
// handed to the GUI thread must never wait for that lock: what it tells the host (here the
// new size the view asks for as it is attached) reaches the host at its next editor call,
// on the host's own thread. Waiting there would deadlock a close that waits for the work.
TEST_F(Wrapper, WorkHandedToAQtHostsGuiThreadNeverWaitsForTheHostsLock)
{
    seen().withView = true;
    seen().growOnAttach = true;
    std::promise<QCoreApplication*> made;
    std::thread gui([&made] {
        int argc = 1;
        char name[] = "host";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        made.set_value(&app);
        app.exec();
    });
    QCoreApplication* app = made.get_future().get();
    const auto onGui = [app](const std::function<void()>& work) {
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
    };

    std::recursive_timed_mutex hostLock;
    std::thread::id guiThread;
    std::atomic<int> sizesOnGui{0};
    std::atomic<int> waitedInVain{0};
    host.onCall = [&](VstInt32 opcode) {
        if (opcode != audioMasterSizeWindow)
            return;
        if (std::this_thread::get_id() == guiThread)
            ++sizesOnGui;
        if (!hostLock.try_lock_for(std::chrono::seconds(2))) {
            ++waitedInVain;
            return;
        }
        hostLock.unlock();
    };
    onGui([&] {
        guiThread = std::this_thread::get_id();
        make();
    });
    ASSERT_NE(effect, nullptr);

    {
        std::lock_guard<std::recursive_timed_mutex> held(hostLock);
        ASSERT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(42)), 1);
        onGui([] {}); // the opening handed over has run by now
        EXPECT_TRUE(seen().viewAttached);
        EXPECT_EQ(host.count("size"), 0);
        dispatch(effEditIdle);
        EXPECT_EQ(host.count("size 500 350"), 1);
        ERect* rect = nullptr;
        ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
        EXPECT_EQ(rect->right, 500);
        EXPECT_EQ(rect->bottom, 350);
        dispatch(effEditClose);
    }
    EXPECT_EQ(sizesOnGui.load(), 0);
    EXPECT_EQ(waitedInVain.load(), 0);

    onGui([this] {
        dispatch(effClose);
        effect = nullptr;
    });
    EXPECT_FALSE(seen().viewAttached);
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    gui.join();
}

} // namespace
} // namespace vst2test
