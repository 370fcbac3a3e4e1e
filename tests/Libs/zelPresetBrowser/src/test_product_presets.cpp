// Presets of the product itself: every parameter of the real instrument survives a
// save, a rescan and a load bit for bit; a fresh install's "Default" is loaded after
// initialisation; MIDI program changes reach the preset controller through the
// plug-in's MIDI input and its idle work.
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <random>

#include "controller_rig.h"
#include "framework/IMIDIInterface.h"
#include "framework/InterfaceIds.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"
#include "tools/n4render/N4Render.h"

using namespace presettest;

namespace {

struct ProductPresets : ::testing::Test {
    ProductPresets()
    {
        folders.makeFactory();
        n4render::registerModules();
        installTorvixDSPFactory();
        installTorvixPresetControllerFactory(true);
        TorvixPlugin::setEditorFactory(nullptr);
        DialogService::install(&dialogs);
    }
    ~ProductPresets() override
    {
        if (plugin)
            plugin->release();
        DialogService::install(nullptr);
    }
    void start()
    {
        if (plugin)
            plugin->release();
        plugin = new TorvixPlugin(&host);
        plugin->addInterface(&host, zel::InterfaceId::Automation);
        plugin->addInterface(&host, zel::InterfaceId::DSPParent);
        plugin->getInterface(zel::InterfaceId::Router);
        host.router = plugin->getRouter();
        host.calls.clear();
    }
    PresetBrowserController* controller() { return qobject_cast<PresetBrowserController*>(plugin->getController()); }
    Router* router() { return plugin->getRouter(); }
    std::vector<float> values()
    {
        std::vector<float> out;
        for (int i = 0; i < router()->getParameterCount(false); ++i)
            out.push_back(router()->getParameter(i));
        return out;
    }
    QString presetName()
    {
        std::int32_t size = 0;
        const void* p = plugin->getDSP()->getData(3001, &size);
        return p ? QString::fromUtf8(static_cast<const char*>(p)) : QString();
    }

    PresetFolders folders;
    ScriptedDialogs dialogs;
    plugintest::MockHost host;
    TorvixPlugin* plugin = nullptr;
};

TEST_F(ProductPresets, EveryParameterSurvivesSaveRescanAndLoad)
{
    start();
    ASSERT_TRUE(controller());
    const int count = router()->getParameterCount(false);
    ASSERT_GT(count, 10);
    std::mt19937 random(18);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < count; ++i)
        router()->setParameter(i, unit(random));
    const std::vector<float> saved = values();

    dialogs.saveAnswer = folders.user() + "Everything";
    QWidget parent;
    ASSERT_TRUE(controller()->savePatch(&parent));
    EXPECT_EQ(presetName(), "User/Everything");

    // Move every parameter away, then load the preset back from a fresh scan.
    for (int i = 0; i < count; ++i)
        router()->setParameter(i, saved[static_cast<std::size_t>(i)] > 0.5f ? 0.0f : 1.0f);
    ASSERT_NE(values(), saved);
    start(); // a new instance scans the folders again
    PresetBrowser* browser = controller()->getPresetBrowser();
    const int item = browser->findItemIndex("Everything");
    ASSERT_EQ(browser->itemPath(item), "User/Everything");
    ASSERT_TRUE(browser->loadPatchByIndex(static_cast<uint>(item)));
    const std::vector<float> loaded = values();
    ASSERT_EQ(loaded.size(), saved.size());
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(loaded[static_cast<std::size_t>(i)], saved[static_cast<std::size_t>(i)]) << "parameter " << i;
    EXPECT_EQ(presetName(), "User/Everything");
    // The host heard of every value and of the preset's name.
    EXPECT_GE(host.callsOf("changed").size(), static_cast<std::size_t>(count));
    EXPECT_EQ(host.callsOf("name:Everything").size(), 1u);
}

TEST_F(ProductPresets, AFreshInstallLoadsItsDefaultPreset)
{
    // The default preset as the main job installs it: the instrument's defaults.
    start();
    const std::vector<float> defaults = values();
    ASSERT_TRUE(controller()->writeCurrentSound(folders.factory() + "Default.qmx"));
    writePreset(folders.factory() + "Bass.qmx", std::vector<float>(defaults.size(), 0.0f));

    start();
    PresetBrowser* browser = controller()->getPresetBrowser();
    EXPECT_EQ(browser->itemPath(browser->findItemIndex("default")), "Default");
    for (int i = 0; i < router()->getParameterCount(false); ++i)
        router()->setParameter(i, 0.0f);
    EXPECT_TRUE(plugin->postInit());
    EXPECT_EQ(presetName(), "Default");
    EXPECT_EQ(values(), defaults);
    EXPECT_EQ(controller()->getCurrentProgram(), browser->findItemIndex("Default"));
}

TEST_F(ProductPresets, MidiProgramChangesReachTheControllerAtIdle)
{
    for (const char* f : {"a.qmx", "b.qmx", "c.qmx"})
        writePreset(folders.factory() + f, {0.5f});
    start();
    auto* midi = dynamic_cast<zelPlugin::IMIDIInterface*>(plugin->getInterface(zel::InterfaceId::MidiInput));
    ASSERT_TRUE(midi);
    const struct {
        int program;
        const char* name;
    } steps[] = {{4, "a"}, {9, "b"}, {2, "a"}, {2, "a"}, {1, "c"}};
    for (const auto& s : steps) {
        const std::uint8_t change[2] = {0xC0, static_cast<std::uint8_t>(s.program)};
        midi->midiIn(change, 0, true);
        plugin->idle();
        EXPECT_EQ(presetName(), s.name) << "program " << s.program;
        EXPECT_EQ(controller()->lastProgramNumber(), s.program);
    }
}

TEST_F(ProductPresets, ProgramListAndSelectionThroughTheInterfaceIds)
{
    for (const char* f : {"Keys/EP.qmx", "Pad.qmx"})
        writePreset(folders.factory() + f, {0.25f});
    start();
    auto* list = dynamic_cast<zelPlugin::IProgramListInterface*>(plugin->getInterface(zel::InterfaceId::ProgramList));
    auto* change =
        dynamic_cast<zelPlugin::IProgramChangeInterface*>(plugin->getInterface(zel::InterfaceId::ProgramChange));
    ASSERT_TRUE(list && change);
    EXPECT_EQ(list->getProgramCount(), 2);
    char name[16] = {};
    std::uint32_t size = sizeof name;
    ASSERT_TRUE(list->getProgramNameAlt(0, name, &size));
    EXPECT_STREQ(name, "Keys/EP");
    EXPECT_TRUE(change->setProgram(1));
    EXPECT_EQ(change->getCurrentProgram(), 1);
    EXPECT_EQ(presetName(), "Pad");
}

} // namespace
