// The built Torvix bundle as a host sees it: its library, its four exports and the
// classes its factory announces under the identifiers of the configuration document.
#include "tools/Vst3Module.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace torvix::host;

std::string bundlePath()
{
    return TORVIX_BUNDLE;
}

// The text of VST_IDS/<name> in the source copy of the configuration document.
std::string configuredValue(const std::string& name)
{
    std::ifstream file(std::string(TORVIX_SOURCE_ROOT) + "/resources/PluginConfig.xml");
    std::stringstream text;
    text << file.rdbuf();
    std::smatch m;
    const std::string all = text.str();
    const std::string block = all.substr(all.find("<VST_IDS>"));
    if (!std::regex_search(block, m, std::regex("<" + name + ">([^<]*)</" + name + ">")))
        return {};
    return m[1];
}

// 32 hexadecimal digits in the order the factory stores class IDs.
std::string comOrder(const std::string& text)
{
    std::string out;
    for (int i : {6, 4, 2, 0, 10, 8, 14, 12})
        out += text.substr(static_cast<std::size_t>(i), 2);
    return out + text.substr(16);
}

std::string hexOf(const std::array<char, 16>& id)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (char c : id) {
        s += digits[static_cast<unsigned char>(c) >> 4];
        s += digits[static_cast<unsigned char>(c) & 15];
    }
    return s;
}

TEST(TorvixBundle, ExportsOnlyTheFourEntryPoints)
{
    const std::string library = bundleLibraryPath(bundlePath());
    ASSERT_FALSE(library.empty()) << bundlePath();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit", "VSTPluginMain"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    for (const char* name : {"_ZN9Steinberg14gPluginFactoryE", "qt_plugin_instance", "_Z21qInitResources_configv"})
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;
    dlclose(handle);
}

TEST(TorvixBundle, AnnouncesTheConfiguredClassesOnEveryLoad)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string error;
        std::unique_ptr<Vst3Module> module = Vst3Module::load(bundlePath(), error);
        ASSERT_TRUE(module) << error;
        EXPECT_STREQ(module->factoryInfo().vendor, "ZEL Zodov Technology");
        ASSERT_EQ(module->classes().size(), 2u);
        const PluginClassInfo& processor = module->classes()[0];
        const PluginClassInfo& controller = module->classes()[1];
        EXPECT_EQ(processor.category, kVstAudioEffectClass);
        EXPECT_EQ(controller.category, kVstComponentControllerClass);
        EXPECT_EQ(hexOf(processor.cid), comOrder(configuredValue("ProcessorFUID")));
        EXPECT_EQ(hexOf(controller.cid), comOrder(configuredValue("ControllerFUID")));
        EXPECT_EQ(processor.name, configuredValue("Name"));
        EXPECT_EQ(processor.subCategories, configuredValue("Category"));
        EXPECT_EQ(processor.classFlags, 1u);
    }
}

// The plug-in's own Qt thread (started with the first instance in a process without a Qt
// application) carries a name of its own, so top and /proc tell it from the host's.
TEST(TorvixBundle, ItsQtThreadHasANameOfItsOwn)
{
    std::string error;
    std::unique_ptr<Vst3Module> module = Vst3Module::load(bundlePath(), error);
    ASSERT_TRUE(module) << error;
    const PluginClassInfo* processorClass = module->findClass(kVstAudioEffectClass);
    ASSERT_TRUE(processorClass);
    void* made = nullptr;
    ASSERT_EQ(module->factory()->createInstance(processorClass->cid.data(), Steinberg::Vst::IComponent::iid, &made),
              Steinberg::kResultOk);
    ASSERT_TRUE(made);
    static_cast<Steinberg::Vst::IComponent*>(made)->release();
    int named = 0;
    std::string names;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* task = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
            std::string name;
            if (task->d_name[0] == '.' || !std::getline(comm, name))
                continue;
            named += name == "Torvix Qt";
            names += " \"" + name + "\"";
        }
        closedir(tasks);
    }
    EXPECT_EQ(named, 1) << "the process's threads:" << names;
}

} // namespace
