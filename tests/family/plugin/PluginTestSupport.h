#pragma once
// Small stand-ins for the family plug-in tests: a DSP with a few parameters, a host
// adapter that records what reaches the host, and a dispatcher that records what
// reaches the editor.
#include <cstdint>
#include <string>
#include <vector>

#include "family/plugin/Router.h"
#include "framework/CPlugin.h"
#include "framework/IAutomationInterface.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace plugintest {

// Four published rows and one hidden row; "Step" has 127 steps for the key learn.
class TestDSP : public zqDSP {
public:
    static constexpr int kPublished = 4;
    static constexpr int kTotal = 5;

    explicit TestDSP(zqDSP_Parent* owner = nullptr);
    ~TestDSP() override;

    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    std::int32_t getDataCode(std::int32_t n) override;
    bool midiEvent(const Zel::N4::N4Event* event) override;
    void idle() override;
    std::int32_t childToFlatIndex(zelPlugin::IDSPInterface* child, std::int32_t index) override;

    struct DataCall {
        std::int32_t code;
        std::vector<std::uint8_t> bytes;
        bool null;
    };
    std::vector<DataCall> dataCalls;
    std::vector<std::vector<std::uint8_t>> midiEvents;
    int idleCalls = 0;
    bool acceptData = true;
    std::vector<std::int32_t> codes{'prst'};
    std::string preset = "/Factory/Init";
    // childToFlatIndex answers this for childDsp.
    zelPlugin::IDSPInterface* childDsp = nullptr;
    std::int32_t childFlat = -1;
    bool* destroyed = nullptr;
};

// Host adapter: parameterChanged sets the value through the Router (as the processor
// does) and records it; the automation face records the gestures.
class MockHost : public zelPlugin::CExternalInterfaceAdapter,
                 public zelPlugin::IDSPParentInterface,
                 public zelPlugin::IAutomationInterface {
public:
    struct Call {
        std::string what;
        std::int32_t index;
        float value;
        const void* sender;
    };

    bool setData(std::int32_t, const void*, std::int32_t) override { return false; }
    const void* getData(std::int32_t, std::int32_t* size) override
    {
        if (size)
            *size = 0;
        return nullptr;
    }
    std::int32_t getDataCode(std::int32_t) override { return 0; }
    void parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value) override
    {
        calls.push_back({"changed", index, value, sender});
        if (router && index >= 0)
            router->setParameter(index, value);
    }
    void childParameterEvent(zelPlugin::IDSPInterface* sender, std::int32_t index) override
    {
        calls.push_back({"event", index, 0.0f, sender});
    }
    void beginEdit(std::int32_t index) override { calls.push_back({"begin", index, 0.0f, nullptr}); }
    void performEdit(std::int32_t index, float value) override { calls.push_back({"perform", index, value, nullptr}); }
    void endEdit(std::int32_t index) override { calls.push_back({"end", index, 0.0f, nullptr}); }
    bool supportsAutomationRequest() override { return false; }
    void programNameChanged(const char* name) override { calls.push_back({std::string("name:") + name, -1, 0, nullptr}); }
    void programListChanged() override { calls.push_back({"list", -1, 0.0f, nullptr}); }

    std::vector<Call> callsOf(const std::string& what) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what)
                out.push_back(c);
        return out;
    }

    Router* router = nullptr;
    std::vector<Call> calls;
};

class MockDispatcher : public IRouterDispatcher {
public:
    struct Push {
        zelPlugin::IDSPInterface* dsp;
        long index;
        int state;
    };
    void pushAutomationState(zelPlugin::IDSPInterface* dsp, long index, int state) override
    {
        pushes.push_back({dsp, index, state});
    }
    void disableNotify() override { notifying = false; }
    void enableNotify() override
    {
        notifying = true;
        ++enables;
    }

    std::vector<Push> pushes;
    bool notifying = true;
    int enables = 0;
};

} // namespace plugintest
