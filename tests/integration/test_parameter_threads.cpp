// Parameters set on the host's UI thread while its audio thread renders: the VST 3
// controller's setParamNormalized and the VST 2 door's setParameter race with process()
// unless the values are handed over to the audio thread. Run under ThreadSanitizer
// (scripts/tsan-check.sh) these tests must report nothing; in every build they check
// that the UI sees its own values at once and the audio thread gets them by the next block.
#include "conformance_host.h"

#include "tools/Vst2Host.h"

#include <atomic>
#include <thread>

namespace {

using namespace conformance;
using torvix::host::ComponentHandler;
using torvix::host::Vst2Buffers;
using torvix::host::Vst2Host;
using torvix::host::Vst2MidiBlock;
using torvix::host::Vst2Plugin;

constexpr ParamID kAmpVolume = 0;
constexpr ParamID kModWheelReport = 55;
constexpr ParamID kModWheelProxy = 9999 + 1;
constexpr ParamID kPitchBendProxy = 9999 + 129;
constexpr int kAudioBlocks = 300;

// One value per parameter and pass, different each pass and never the default.
double sweepValue(int32 id, int pass) { return ((id * 7 + pass * 13) % 97) / 96.0; }

class ParameterThreads : public PlugFixture
{
};

// The audio thread plays a chord with automation, modulation wheel and pitch bend while
// the UI thread sets, reads and describes every parameter, saves the state and runs the
// 40 ms timer.
TEST_F(ParameterThreads, Vst3ControllerEditsWhileTheAudioThreadProcesses)
{
    IPtr<ComponentHandler> handler(new ComponentHandler, false);
    ASSERT_EQ(plug->controller->setComponentHandler(handler), kResultOk);
    prepare(*plug, 48000.0, 256);
    const int32 published = plug->controller->getParameterCount();
    int32 dspCount = 0;
    for (int32 i = 0; i < published; ++i) {
        ParameterInfo info{};
        if (plug->controller->getParameterInfo(i, info) == kResultOk && info.id < 9999)
            dspCount = std::max(dspCount, static_cast<int32>(info.id) + 1);
    }
    ASSERT_GT(dspCount, kModWheelReport);

    std::atomic<bool> audioDone{false};
    std::atomic<bool> audioOk{true};
    std::thread audio([&]() {
        Block b(plug->component, 256, 48000.0);
        for (int block = 0; block < kAudioBlocks; ++block) {
            if (block % 50 == 0)
                for (int32 pitch : {48, 60, 64, 67})
                    b.noteOn(pitch, 0.9f, 3);
            if (block % 50 == 40)
                for (int32 pitch : {48, 60, 64, 67})
                    b.noteOff(pitch, 100);
            b.setParameter(kModWheelProxy, (block % 128) / 127.0, block % 256);
            b.setParameter(kPitchBendProxy, 0.5 + 0.3 * std::sin(block * 0.2), 17);
            b.setParameter(static_cast<ParamID>(6 + block % 40), sweepValue(block, 3), 128);
            if (b.run(plug->processor, 256) != kResultOk || !std::isfinite(b.outputPeak(256)))
                audioOk = false;
        }
        audioDone = true;
    });

    int pass = 0;
    while (!audioDone.load()) {
        for (int32 id = 0; id < dspCount; ++id) {
            if (id == 5)
                continue; // keep the voice count, so the chord keeps sounding
            const double v = sweepValue(id, pass);
            plug->controller->setParamNormalized(static_cast<ParamID>(id), v);
            ParameterInfo info{};
            plug->controller->getParameterInfo(id, info);
            String128 text{};
            plug->controller->getParamStringByValue(static_cast<ParamID>(id), v, text);
            plug->controller->getParamNormalized(static_cast<ParamID>(id));
        }
        // Hosts save the state while they play (autosave, undo points).
        EXPECT_TRUE(plug->componentState());
        context->advanceTime(40.0);
        ++pass;
    }
    audio.join();
    EXPECT_TRUE(audioOk.load());
    EXPECT_GT(pass, 0);

    // The modulation wheel the audio thread reported reaches the host from the timer.
    context->advanceTime(80.0);
    bool wheelReported = false;
    for (const ComponentHandler::Edit& e : handler->takeEdits())
        wheelReported = wheelReported || e.id == kModWheelReport;
    EXPECT_TRUE(wheelReported);
    unprepare(*plug);
}

// The modulation wheel that a MIDI controller moved is reported by the DSP and waits for the
// 40 ms timer to reach the host. A value the host sets for it meanwhile is the newer one: it
// stands, and the host hears no edit that would take the wheel back to the controller's
// (a host takes a controller's edit as the user's and sends it to the processor).
TEST_F(ParameterThreads, Vst3AValueTheHostSetsAfterAControllersReportStands)
{
    IPtr<ComponentHandler> handler(new ComponentHandler, false);
    ASSERT_EQ(plug->controller->setComponentHandler(handler), kResultOk);
    prepare(*plug, 48000.0, 256);
    Block b(plug->component, 256, 48000.0);
    // A block with the controller at that value, on an audio thread of its own, as hosts play.
    auto playController = [&](int value) {
        bool ran = false;
        std::thread([&] {
            b.setParameter(kModWheelProxy, value / 127.0, 0);
            ran = b.run(plug->processor, 256) == kResultOk;
        }).join();
        return ran;
    };
    auto wheelEdits = [&] {
        std::vector<double> values;
        for (const ComponentHandler::Edit& e : handler->takeEdits())
            if (e.id == kModWheelReport)
                values.push_back(e.value);
        return values;
    };
    // With nothing after it, the controller's report reaches the host.
    ASSERT_TRUE(playController(100));
    context->advanceTime(80.0);
    const std::vector<double> reported = wheelEdits();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0], 100.0 / 127.0, 1e-3);

    ASSERT_TRUE(playController(20));
    plug->controller->setParamNormalized(kModWheelReport, 0.75);
    context->advanceTime(80.0);
    EXPECT_TRUE(wheelEdits().empty()) << "the host heard the controller's older value after its own";
    bool ran = false;
    std::thread([&] { ran = b.run(plug->processor, 256) == kResultOk; }).join();
    ASSERT_TRUE(ran);
    context->advanceTime(80.0);
    EXPECT_TRUE(wheelEdits().empty());
    EXPECT_NEAR(plug->controller->getParamNormalized(kModWheelReport), 0.75, 1e-6);
    unprepare(*plug);
}

// A host that gives reports back to the controller: once it gave one back, a report it gives
// back late, after a newer one went out, is its echo: the wheel stays on the controller's
// newer value. After a value of the host's own the same value is the host's: a host gives
// back in order, and nothing it heard before its own value comes back after it. Before the
// host ever gave a report back, a value equal to an older report is the host's.
TEST_F(ParameterThreads, Vst3AReportGivenBackLateIsAnEchoUntilTheHostSetsItsOwn)
{
    IPtr<ComponentHandler> handler(new ComponentHandler, false);
    ASSERT_EQ(plug->controller->setComponentHandler(handler), kResultOk);
    prepare(*plug, 48000.0, 256);
    Block b(plug->component, 256, 48000.0);
    std::vector<double> reported;
    auto moveWheel = [&](double midi) {
        b.setParameter(kModWheelProxy, midi / 127.0, 0);
        ASSERT_EQ(b.run(plug->processor, 256), kResultOk);
        context->advanceTime(80.0);
        for (const ComponentHandler::Edit& e : handler->takeEdits())
            if (e.id == kModWheelReport)
                reported.push_back(e.value);
    };
    moveWheel(30.0);
    moveWheel(40.0);
    ASSERT_EQ(reported.size(), 2u);
    plug->controller->setParamNormalized(kModWheelReport, reported[0]);
    EXPECT_NEAR(plug->controller->getParamNormalized(kModWheelReport), reported[0], 1e-6)
        << "a host that never gave a report back had its value taken for an echo";
    plug->controller->setParamNormalized(kModWheelReport, 0.25);
    reported.clear();
    moveWheel(100.0);
    ASSERT_EQ(reported.size(), 1u);
    plug->controller->setParamNormalized(kModWheelReport, reported[0]); // at once: the way is live
    for (double midi : {60.0, 20.0})
        moveWheel(midi);
    ASSERT_EQ(reported.size(), 3u);
    plug->controller->setParamNormalized(kModWheelReport, reported[1]);
    EXPECT_NEAR(plug->controller->getParamNormalized(kModWheelReport), reported[2], 1e-6)
        << "the older report given back took the wheel back";
    plug->controller->setParamNormalized(kModWheelReport, 0.75);
    plug->controller->setParamNormalized(kModWheelReport, reported[1]);
    EXPECT_NEAR(plug->controller->getParamNormalized(kModWheelReport), reported[1], 1e-6)
        << "the host's own value was taken for an echo";
    unprepare(*plug);
}

// What the UI thread sets it reads back at once, and the next block plays with it.
TEST_F(ParameterThreads, Vst3ValuesSetOffTheAudioThreadAnswerAtOnceAndReachTheNextBlock)
{
    prepare(*plug, 48000.0, 512);
    Block b(plug->component, 512, 48000.0);
    for (int32 pitch : {48, 60, 64, 67})
        b.noteOn(pitch, 0.9f);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
    const float playing = b.outputPeak(512);
    ASSERT_GT(playing, 1e-3f);

    for (ParamID id : {ParamID(7), ParamID(12), ParamID(30)}) {
        plug->controller->setParamNormalized(id, 0.3125);
        EXPECT_NEAR(plug->controller->getParamNormalized(id), 0.3125, 1e-6) << "parameter " << id;
    }
    // Amp volume fully down (from yet another thread) takes the chord down by far more
    // than 60 dB once the blocks after the edit have run.
    std::thread([&]() { plug->controller->setParamNormalized(kAmpVolume, 0.0); }).join();
    EXPECT_EQ(plug->controller->getParamNormalized(kAmpVolume), 0.0);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
    EXPECT_LT(b.outputPeak(512), playing * 1e-3f);
    plug->controller->setParamNormalized(kAmpVolume, 0.5);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
    EXPECT_GT(b.outputPeak(512), 1e-3f);
    unprepare(*plug);
}

// The VST 2 door: setParameter, getParameter, the value texts and the chunk from the UI
// thread while another thread sends MIDI and renders.
TEST(ParameterThreadsVst2, SetParameterWhileTheAudioThreadProcesses)
{
    Vst2Host host;
    std::string error;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(TORVIX_BUNDLE, host, error);
    ASSERT_TRUE(plugin) << error;
    AEffect* effect = plugin->effect();
    constexpr VstInt32 kBlock = 256;
    ASSERT_TRUE(plugin->prepare(48000.0, kBlock, error)) << error;
    const VstInt32 count = effect->numParams;
    ASSERT_GT(count, kModWheelReport);

    std::atomic<bool> audioDone{false};
    std::atomic<bool> audioOk{true};
    std::thread audio([&]() {
        Vst2Buffers buffers(effect, kBlock);
        Vst2MidiBlock midi(8);
        for (int block = 0; block < kAudioBlocks; ++block) {
            midi.clear();
            if (block % 50 == 0)
                for (unsigned char p : {48, 60, 64})
                    midi.add(0x90, p, 100, 5);
            if (block % 50 == 40)
                for (unsigned char p : {48, 60, 64})
                    midi.add(0x80, p, 0, 50);
            midi.add(0xB0, 1, static_cast<unsigned char>(block % 128), 10); // modulation wheel
            midi.add(0xE0, 0, static_cast<unsigned char>(64 + block % 20), 90);
            effect->dispatcher(effect, effProcessEvents, 0, 0, midi.events(), 0.f);
            effect->processReplacing(effect, buffers.inputs(), buffers.outputs(), kBlock);
            for (float v : buffers.output(0))
                if (!std::isfinite(v))
                    audioOk = false;
        }
        audioDone = true;
    });

    int pass = 0;
    while (!audioDone.load()) {
        for (VstInt32 i = 0; i < count; ++i) {
            if (i == 5)
                continue;
            effect->setParameter(effect, i, static_cast<float>(sweepValue(i, pass)));
            effect->getParameter(effect, i);
            char display[kVstMaxParamStrLen * 8] = {};
            effect->dispatcher(effect, effGetParamDisplay, i, 0, display, 0.f);
        }
        std::vector<char> chunk;
        EXPECT_TRUE(plugin->getChunk(chunk, false));
        ++pass;
    }
    audio.join();
    EXPECT_TRUE(audioOk.load());
    EXPECT_GT(pass, 0);

    // Answers at once on the UI thread.
    effect->setParameter(effect, 12, 0.625f);
    EXPECT_NEAR(effect->getParameter(effect, 12), 0.625f, 1e-6f);
    plugin->unprepare();
}

} // namespace
