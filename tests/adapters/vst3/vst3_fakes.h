#pragma once
// A small plug-in behind the VST 3 adapter for its tests: an init object answering 1004,
// a plug-in object with stream information (1), a DSP (1002) that logs what reaches it,
// a MIDI input (3) and an optional editor (1005), plus a host context, a component
// handler and process-data buffers on the host side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/vst3/ZelVstController.h"
#include "adapters/vst3/ZelVstInterfaces.h"
#include "adapters/vst3/ZelVstProcess.h"
#include "adapters/vst3/ZelVstRegistry.h"
#include "framework/CFactory.h"
#include "framework/CPlugin.h"
#include "framework/IProgramChangeInterface.h"
#include "framework/IRTASGUIInterface.h"
#include "framework/IRTASPluginInfoInterface.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/thread_id.h"
#include "platform/vst3/processlists.h"
#include "platform/vst3/utf_text.h"
#include "platform/vst3/windowless_timer.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace vst3test {

using namespace Steinberg;
using namespace Steinberg::Vst;

// What the fakes do; reset by Fixture::SetUp.
struct Options {
    std::string auxNames;
    bool withEditor = false;
    bool listPrst = true;
    bool withPrograms = false;
    std::vector<std::string> programNames = {"Init", "Bass", "Lead"};
    std::vector<std::uint8_t> latency;                  // answer to 'ltcy'
    std::vector<std::vector<std::uint8_t>> midiOutput;  // {offset, bytes...} per message
    // Filed (borrowed) under 5001 and 5002 of every new plug-in object when set.
    zel::CInterfaceComponent* vendorHooks = nullptr;
};
Options& options();

// Everything that reached one plug-in instance, in order.
struct Log {
    std::vector<std::string> entries;
    void add(const std::string& s) { entries.push_back(s); }
    std::vector<std::string> with(const std::string& prefix) const;
    int count(const std::string& prefix) const { return static_cast<int>(with(prefix).size()); }
};

class TestDsp : public zel::CInterfaceComponent, public zqDSP {
public:
    static constexpr int kParams = 4;
    explicit TestDsp(Log& log);
    ~TestDsp() override;

    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    std::int32_t getDataCode(std::int32_t n) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void setParameter(std::int32_t index, float value) override;
    bool isParameterAutomatable(std::int32_t index) override;

    Log& log;
    std::vector<std::int32_t> pieces;       // frames of every process call
    std::vector<float> firstInputs[2];      // inputs[c][0] of every call
    float outputValue = 0.25f;              // written to every output sample
    // When set, every process call reports a change of parameter 0 to this parent, as a
    // DSP does that moves a value itself.
    zelPlugin::IDSPParentInterface* reportTo = nullptr;
    float reportedValue = 0.7f;
    std::map<std::int32_t, std::vector<std::uint8_t>> data;
    std::atomic<int> parameterSets{0};
};

class TestMidiInput : public zel::CInterfaceComponent, public zelPlugin::IMIDIInterface {
public:
    explicit TestMidiInput(Log& log) : zel::CInterfaceComponent(3), log(log) {}
    bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) override;
    bool midiEvent(const Zel::N4::N4Event*) override { return false; }
    void idle() override {}
    const std::uint8_t* getMidiOutput(std::int32_t index, std::int32_t frames, std::int32_t* size,
                                      std::int32_t* offset) override;
    Log& log;
};

// An editor interface that answers every call with nothing; test editors override what
// they watch.
class QuietEditor : public zel::CInterfaceComponent, public zelPlugin::IRTASGUIInterface {
public:
    QuietEditor() : zel::CInterfaceComponent(1005) {}
    void release() override {}
    void setHostValue(std::int32_t) override {}
    void attach(void*, std::int32_t, std::int32_t) override {}
    void detach() override {}
    void idle() override {}
    void setParameter(std::int32_t, float) override {}
    void setAutomationState(std::int32_t, std::int32_t) override {}
    std::int32_t parameterAt(std::int32_t, std::int32_t) override { return -1; }
    void invalidateRect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void setApplicationValue(std::intptr_t) override {}
    bool restoreState(const char*, std::int32_t, bool) override { return true; }
    const char* saveState(std::int32_t*) override { return nullptr; }
};

class TestEditor : public QuietEditor {
public:
    void getSize(std::int32_t* w, std::int32_t* h) override { *w = width; *h = height; }
    void setHostValue(std::int32_t v) override { hostValue = v; }
    void setParameter(std::int32_t index, float value) override { notices.push_back({index, value}); }
    bool restoreState(const char* bytes, std::int32_t size, bool isPreset) override;
    const char* saveState(std::int32_t* size) override;

    std::int32_t width = 800, height = 600, hostValue = -1;
    std::string state;
    std::vector<bool> restores; // isPreset of every restore
    std::vector<std::pair<std::int32_t, float>> notices;
};

class TestPrograms : public zel::CInterfaceComponent,
                     public zelPlugin::IProgramChangeInterface,
                     public zelPlugin::IProgramListInterface {
public:
    bool setProgram(std::uint32_t index) override;
    std::int32_t getCurrentProgram() override { return current; }
    std::int32_t getProgramCount() override { return static_cast<std::int32_t>(options().programNames.size()); }
    bool getProgramName(std::uint32_t index, char* buffer, std::uint32_t* length) override;
    bool getProgramNameAlt(std::uint32_t index, char* buffer, std::uint32_t* length) override;
    std::int32_t current = 0;
    std::vector<std::uint32_t> lengthsAsked;
};

class TestPlugin : public zelPlugin::CPlugin {
public:
    explicit TestPlugin(zelPlugin::CExternalInterfaceAdapter* adapter);
    ~TestPlugin() override;

    zel::CInterfaceComponent* getInterface(const std::int32_t& id) override;
    void release() override { delete this; }
    void idle() override { ++idles; }
    void editorIdle() override { ++editorIdles; }
    bool setChunk(std::int32_t code, const void* bytes, std::int32_t size) override;
    const void* getChunk(std::int32_t code, std::int32_t* size) override;
    // Refuses a block whose first byte is 0xBD.
    bool checkChunk(std::int32_t code, const void* bytes, std::int32_t size) override;
    void beginStateLoad(bool continuesLast) override;
    void endStateLoad() override;

    static std::vector<TestPlugin*>& live();

    zelPlugin::CExternalInterfaceAdapter* adapter;
    Log log;
    // The state loads: "open" or "continue", the codes of the blocks set in the load, "end".
    Log loads;
    bool inStateLoad = false;
    zqStreamInfo* streamInfo;
    TestDsp* dsp = nullptr;
    TestMidiInput* midi = nullptr;
    TestEditor* editor = nullptr;
    TestPrograms* programs = nullptr;
    std::map<std::int32_t, std::vector<std::uint8_t>> chunks;
    int idles = 0;
    int editorIdles = 0;
};

class TestInit : public zelPlugin::CInitObject, public zelPlugin::IRTASPluginInfoInterface {
public:
    TestInit();
    ~TestInit() override;
    const char* getVendorNames() override { return "ZEL"; }
    std::int32_t getVendorID() override { return 'Qhem'; }
    const char* getProductNames() override { return "Test"; }
    std::int32_t getProductID() override { return 'Test'; }
    std::int32_t getProductVersion() override { return 1; }
    std::int32_t getProductCategory() override { return 2048; }
    std::int32_t getInputStemFormat() override { return 1; }
    std::int32_t getOutputStemFormat() override { return 1; }
    std::int32_t getSidechainStemFormat() override { return -100; }
    const char* getAuxOutputNames() override { return options().auxNames.c_str(); }
    std::int32_t getNumMidiChannels() override { return 1; }
    const char* getReservedText() override { return ""; }
    std::int32_t getReservedValue() override { return 0; }
    std::int32_t getFeatures() override { return 0; }
    static int& liveCount();
};

// Registers the test init object and plug-in object under their class names.
void registerTestClasses();

// A host context: IHostApplication (messages) and, with a type of 0 or more, IVstHostType.
class TestHost : public HostApplication, public IVstHostType {
public:
    explicit TestHost(int32 type = -1) : hostType(type) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    int32 PLUGIN_API getHostType() override { return hostType; }
    // Counted for real (the SDK's host application only pretends), so IPtr owns it.
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    int32 hostType;
    std::atomic<uint32> refs{1};
};

class TestHandler : public IComponentHandler {
public:
    tresult PLUGIN_API beginEdit(ParamID id) override;
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override;
    tresult PLUGIN_API endEdit(ParamID id) override;
    tresult PLUGIN_API restartComponent(int32 flags) override;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }

    struct Call {
        std::string what;
        ParamID id;
        ParamValue value;
        std::uint32_t thread;
    };
    std::vector<Call> calls;
    std::atomic<uint32> refs{1};
};

// Buffers and lists of one process call.
struct Block {
    explicit Block(int32 frames, int32 inputChannels = 2);
    ProcessData& prepare(); // points the ProcessData at the buffers
    void addPoint(ParamID id, int32 offset, double value);
    void addNoteOn(int32 offset, int16 channel, int16 pitch, float velocity);

    int32 frames;
    std::vector<float> in[2];
    std::vector<float> out[2];
    float* inPtrs[2];
    float* outPtrs[2];
    AudioBusBuffers inBus{}, outBus{};
    ProcessContext context{};
    EventList events{256};
    EventList outEvents{256};
    ParameterChanges changes{64, 64};
    ProcessData data;
};

// One processor with its controller, created and initialized as a host would.
struct Instance {
    explicit Instance(FUnknown* context, bool withController = true);
    ~Instance();
    void connect();
    TestPlugin* plugin() const;

    ZelVstProcess* processor = nullptr;
    ZelVstController* controller = nullptr;
    tresult processorResult = kResultFalse;
    tresult controllerResult = kResultFalse;
};

// Fresh options, the test classes registered, timers driven by hand and a plain host;
// start() makes one instance. TearDown checks that nothing outlives the test.
class Vst3Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void start(bool withController = true);

    IPtr<TestHost> host;
    std::unique_ptr<Instance> inst;
    TestPlugin* plugin = nullptr;
};

// Bytes of a MemoryStream.
std::vector<std::uint8_t> bytesOf(MemoryStream& stream);
// A MemoryStream holding bytes, positioned at 0.
IPtr<MemoryStream> streamOf(const std::vector<std::uint8_t>& bytes);

} // namespace vst3test
