// The product's presets through the VST 3 door: a host of the maker's family sees the
// preset list as the controller's program list, reads program names through the
// controller, and a program selection on the controller loads the preset into the
// plug-in behind the processor.
#include <gtest/gtest.h>

#include <cstring>

#include "adapters/vst3/ZelVstController.h"
#include "adapters/vst3/ZelVstInterfaces.h"
#include "adapters/vst3/ZelVstProcess.h"
#include "controller_rig.h"
#include "platform/vst3/windowless_timer.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tools/n4render/N4Render.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using presettest::PresetFolders;

namespace {

// A host context of the maker's own host family.
class SiblingHost : public HostApplication, public IVstHostType {
public:
    int32 PLUGIN_API getHostType() override { return kZelHostSibling; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IVstHostType::iid)) {
            addRef();
            *obj = static_cast<IVstHostType*>(this);
            return kResultOk;
        }
        return HostApplication::queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }
    uint32 refs = 1;
};

struct Vst3Programs : ::testing::Test {
    Vst3Programs()
    {
        folders.makeFactory();
        for (const char* name : {"Bass", "Keys/Piano", "Lead"})
            presettest::writePreset(folders.factory() + name + ".qmx", {name[0] == 'L' ? 0.75f : 0.25f});
        n4render::registerModules();
        torvixRegisterCreators();
        installTorvixDSPFactory();
        installTorvixPresetControllerFactory(true);
        TorvixPlugin::setEditorFactory(nullptr);
        plat::setManualTimerDrive(true);
        processor = new ZelVstProcess;
        processorResult = processor->initialize(static_cast<IHostApplication*>(&host));
        controller = new ZelVstController;
        controllerResult = controller->initialize(static_cast<IHostApplication*>(&host));
        processor->connect(static_cast<IConnectionPoint*>(static_cast<EditController*>(controller)));
        controller->connect(static_cast<IConnectionPoint*>(static_cast<AudioEffect*>(processor)));
    }
    ~Vst3Programs() override
    {
        processor->disconnect(static_cast<IConnectionPoint*>(static_cast<EditController*>(controller)));
        controller->disconnect(static_cast<IConnectionPoint*>(static_cast<AudioEffect*>(processor)));
        controller->terminate();
        controller->release();
        processor->terminate();
        processor->release();
    }
    TorvixPlugin* plugin() { return dynamic_cast<TorvixPlugin*>(processor->getPluginObject()); }

    PresetFolders folders;
    SiblingHost host;
    ZelVstProcess* processor = nullptr;
    ZelVstController* controller = nullptr;
    tresult processorResult = kResultFalse;
    tresult controllerResult = kResultFalse;
};

TEST_F(Vst3Programs, ProgramListAndSelectionReachThePresetController)
{
    ASSERT_EQ(processorResult, kResultOk);
    ASSERT_EQ(controllerResult, kResultOk);
    ASSERT_TRUE(plugin());
    ASSERT_TRUE(plugin()->getController());

    ProgramListInfo list{};
    ASSERT_EQ(controller->getProgramListInfo(0, list), kResultTrue);
    EXPECT_EQ(list.programCount, 3);
    char name[64] = {};
    // Folders first: Keys/Piano, Bass, Lead.
    ASSERT_TRUE(controller->getProgramName(0, name, sizeof name, false, false));
    EXPECT_STREQ(name, "Piano");
    ASSERT_TRUE(controller->getProgramName(0, name, sizeof name, false, true));
    EXPECT_STREQ(name, "Keys/Piano");

    auto* change = static_cast<IVstProgramChange*>(controller);
    ASSERT_TRUE(change->setProgram(2));
    Router* router = plugin()->getRouter();
    EXPECT_EQ(router->getParameter(0), 0.75f);
    std::int32_t size = 0;
    const void* path = plugin()->getDSP()->getData(3001, &size);
    ASSERT_TRUE(path);
    EXPECT_STREQ(static_cast<const char*>(path), "Lead");
    ASSERT_TRUE(change->setProgram(1));
    EXPECT_EQ(router->getParameter(0), 0.25f);
    auto* presets = qobject_cast<PresetBrowserController*>(plugin()->getController());
    ASSERT_TRUE(presets);
    EXPECT_EQ(presets->getCurrentProgram(), 1);
    // A number past the list loads nothing.
    change->setProgram(3);
    EXPECT_EQ(router->getParameter(0), 0.25f);
}

} // namespace
