#pragma once
// A plug-in instance for the editor-root tests: the Router with a small DSP (1002), the
// MIDI assignments (3), a host that records automation gestures and requests (2) and a
// recording asynchronous MIDI input (4), filed in a family plug-in object.
#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "family/gui/CKestrineGUI.h"
#include "family/plugin/CKestrinePlugin.h"
#include "family/plugin/KnownFolders.h"
#include "family/plugin/PluginTestSupport.h"
#include "framework/IMIDIInterface.h"

namespace guitest {

using Message = std::array<int, 4>;

// Records what is pushed; refuses once `room` messages wait.
class RecordingMidi : public zel::CInterfaceComponent, public zelPlugin::IDSPAsyncMidiInterface {
public:
    RecordingMidi() : zel::CInterfaceComponent(4) {}
    bool pushMidi(const std::uint8_t* m) override
    {
        if (static_cast<int>(pushed.size()) >= room)
            return false;
        pushed.push_back({m[0], m[1], m[2], m[3]});
        return true;
    }
    void drainMidi() override {}
    std::vector<Message> pushed;
    int room = 1 << 20;
};

class RequestingHost : public plugintest::MockHost {
public:
    bool supportsAutomationRequest() override { return accepts; }
    void requestAutomation(std::int32_t flatIndex) override { requests.push_back(flatIndex); }
    bool accepts = false;
    std::vector<std::int32_t> requests;
};

class TestPlugin : public CKestrinePlugin {
public:
    TestPlugin() : CKestrinePlugin(nullptr, QStringLiteral("Torvix")) {}
    bool isSettingsIncompatible() override { return incompatible; }
    bool incompatible = false;
};

struct EditorRig : WithApp {
    explicit EditorRig(bool withMidi = true, bool withRouter = true)
    {
        qputenv(Zel::KnownFolders::overrideVariable(Zel::KnownFolders::LocalAppData), home.path().toLocal8Bit());
        dsp = new plugintest::TestDSP;
        router = new Router(&host);
        router->setDSP(dsp);
        router->setAutomation(&host);
        host.router = router;
        holder.dsp = dsp;
        assignments = std::make_unique<InstanceAssignments>(&host, router, dsp, &holder);
        if (withRouter)
            plugin.addInterface(router, 1002);
        plugin.addInterface(assignments.get(), 3);
        plugin.addInterface(&host, 2);
        if (withMidi)
            plugin.addInterface(&midi, 4);
    }
    ~EditorRig()
    {
        plugin.clear();
        assignments.reset();
        router->release();
        qunsetenv(Zel::KnownFolders::overrideVariable(Zel::KnownFolders::LocalAppData));
    }

    QTemporaryDir home;
    RequestingHost host;
    Router* router = nullptr;
    plugintest::TestDSP* dsp = nullptr;
    CKestrineDSPHolder holder;
    std::unique_ptr<InstanceAssignments> assignments;
    RecordingMidi midi;
    TestPlugin plugin;
};

} // namespace guitest
