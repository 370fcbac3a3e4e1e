#pragma once
// A small VST 3 instrument behind the VST 2 wrapper for its tests, and a VST 2 host
// callback that records what the effect asks.
//
// Processor: one stereo input, one stereo output, an event input; writes gain x 0.5 to
// both outputs, logs events, parameter points and the transport it receives, and can
// send one output parameter value and one note per block. Controller: "Gain" (id 10,
// automatable, 4 steps), a bypass parameter (id 99), a read-only meter (id 50), and MIDI
// proxies (id 500 for CC 7, 501 for pitch bend on channel 0) flagged not for the wrapper;
// an optional view.
#include <gtest/gtest.h>

#include "platform/vst2/vst2wrapper.h"
#include "platform/vst3/audioeffect.h"
#include "platform/vst3/pluginfactory.h"

#include "public.sdk/source/common/pluginview.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <functional>
#include <string>
#include <vector>

namespace vst2test {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr ParamID kGain = 10;
constexpr ParamID kMeter = 50;
constexpr ParamID kBypass = 99;
constexpr ParamID kVolumeProxy = 500;
constexpr ParamID kBendProxy = 501;
extern const FUID kProcessorCid;
extern const FUID kControllerCid;

// What the test plug-in saw; cleared by the fixture.
struct Seen {
    std::vector<std::string> log;   // "note+ 60 100", "note- 60", "param 10 0.5 @0", "sysex 3"
    std::vector<ProcessContext> contexts;
    std::vector<int32> blockSizes;
    float gain = 0.5f;
    int controllerTerminated = 0;   // order counters
    int componentTerminated = 0;
    int terminations = 0;
    // Sent by the processor in the next block.
    double meterOut = -1.0;
    bool noteOut = false;
    uint32 latency = 0;
    std::vector<double> setupRates;   // every setupProcessing, in order
    double refuseRatesAbove = 0.0;    // > 0: setupProcessing refuses higher rates
    bool withView = false;
    bool growOnAttach = false;        // the view asks for another size as it is attached
    bool viewAttached = false;
    std::vector<std::string> viewLog;
};
Seen& seen();

// The test plug-in's factory (a new reference).
IPluginFactory* testFactory();

// A VST 2 host: answers the version, time, texts and capability queries and records
// every other call as "opcode index value opt".
struct Host {
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);
    static Host*& current();

    VstInt32 version = 2400;
    std::string product = "Test Host";
    std::string vendor = "Host Maker";
    VstInt32 processLevel = kVstProcessLevelRealtime;
    bool giveTime = true;
    VstTimeInfo time{};
    bool acceptSize = true;
    std::function<void(VstInt32 opcode)> onCall; // sees every call first, on its thread
    std::vector<std::string> calls;
    std::vector<std::vector<unsigned char>> midiOut;   // bytes of events sent to the host

    int count(const std::string& prefix) const;
};

class Vst2Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A wrapped effect of the test plug-in (opened, not resumed).
    AEffect* make(VstInt32 id = 'TsT2');
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.f);
    void resume(float rate = 48000.f, VstInt32 block = 64);
    // One processReplacing call of the effect's channel counts; returns the left output.
    std::vector<float> process(VstInt32 frames);
    Vst2Wrapper* wrapper() const;

    Host host;
    AEffect* effect = nullptr;
    IPluginFactory* factory = nullptr;
};

} // namespace vst2test
