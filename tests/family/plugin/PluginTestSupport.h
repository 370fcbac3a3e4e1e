#pragma once
// Small stand-ins for the family plug-in tests: a DSP with a few parameters, a host
// adapter that records what reaches the host, and a dispatcher that records what
// reaches the editor.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/Router.h"
#include "framework/CPlugin.h"
#include "framework/IAutomationInterface.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace plugintest {

// Header-only, so that the tests of other folders can use it too.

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
    void endGestures() override
    {
        ++gestureEnds;
        if (onEndGestures)
            onEndGestures();
    }

    std::vector<Push> pushes;
    bool notifying = true;
    int enables = 0;
    int gestureEnds = 0;
    std::function<void()> onEndGestures;
};

namespace detail {

inline zqParameterTypePercent s_percent;
inline zqParameterTypeInt s_steps("%d", nullptr, 0, 127);

inline const zqParameterInfo s_rows[] = {
    {0, "Gain", 0, 0.5f, "Gain", &s_percent, nullptr, 0, nullptr},
    {1, "Tone", 0, 0.25f, "Tone", &s_percent, nullptr, 0, nullptr},
    {2, "Step", 0, 0.0f, "Step", &s_steps, nullptr, 0, nullptr},
    {3, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {4, "Hidden", 0, 0.0f, "Hidden", &s_percent, nullptr, 0, nullptr},
};

} // namespace detail

inline TestDSP::TestDSP(zqDSP_Parent* owner) : zqDSP(owner, nullptr)
{
    setParameterTable(detail::s_rows, kPublished, kTotal);
}

inline TestDSP::~TestDSP()
{
    if (destroyed)
        *destroyed = true;
}

inline bool TestDSP::setData(std::int32_t code, const void* data, std::int32_t size)
{
    DataCall call{code, {}, data == nullptr};
    if (data && size > 0)
        call.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    dataCalls.push_back(call);
    return acceptData;
}

inline const void* TestDSP::getData(std::int32_t code, std::int32_t* size)
{
    if (code == 'prst') {
        *size = static_cast<std::int32_t>(preset.size() + 1);
        return preset.c_str();
    }
    if (code == 'ltcy') {
        static const std::uint32_t latency = 64;
        *size = 4;
        return &latency;
    }
    *size = 0;
    return nullptr;
}

inline std::int32_t TestDSP::getDataCode(std::int32_t n)
{
    return n >= 0 && n < static_cast<std::int32_t>(codes.size()) ? codes[static_cast<std::size_t>(n)] : 0;
}

inline bool TestDSP::midiEvent(const Zel::N4::N4Event* event)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(event);
    midiEvents.push_back({b[0], b[1], b[2]});
    return true;
}

inline void TestDSP::idle()
{
    ++idleCalls;
    zqDSP::idle();
}

inline std::int32_t TestDSP::childToFlatIndex(zelPlugin::IDSPInterface* child, std::int32_t index)
{
    return child && child == childDsp ? childFlat + index : -1;
}

// One plug-in instance's MIDI assignments with the DSP, Router and host behind them.
struct AssignmentsRig {
    AssignmentsRig()
    {
        router = new Router(&host);
        dsp = new TestDSP;
        router->setDSP(dsp);
        host.router = router;
        holder.dsp = dsp;
        assignments.reset(new InstanceAssignments(&host, router, dsp, &holder));
    }
    ~AssignmentsRig()
    {
        assignments.reset();
        router->release();
    }
    MockHost host;
    Router* router;
    TestDSP* dsp;
    CKestrineDSPHolder holder;
    std::unique_ptr<InstanceAssignments> assignments;
};

} // namespace plugintest
