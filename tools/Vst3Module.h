#pragma once
// Loads a VST 3 bundle the way a host does: dlopen of the bundle's library,
// ModuleEntry, GetPluginFactory; and the reverse on destruction (factory released,
// ModuleExit, dlclose).
#include "pluginterfaces/base/ipluginbase.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace torvix {
namespace host {

struct PluginClassInfo
{
    std::array<char, 16> cid{};
    std::string category;        // e.g. "Audio Module Class"
    std::string name;            // UTF-8
    std::string subCategories;   // empty without IPluginFactory2
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    Steinberg::int32 cardinality = 0;
    Steinberg::uint32 classFlags = 0;
};

// The library inside a bundle: <bundle>/Contents/x86_64-linux/<bundle name>.so, or the
// only .so in that folder; a path to a file is taken as it is. A name without a slash
// names what is in the working folder ("./" is put before it, so that the system's
// loader does not search its library path). Empty when there is none.
std::string bundleLibraryPath(const std::string& bundleOrLibrary);

class Vst3Module
{
public:
    // Null with a reason in error when the library does not load, lacks
    // GetPluginFactory, refuses ModuleEntry or gives no factory. hostContext (optional)
    // is handed to an IPluginFactory3 with setHostContext.
    static std::unique_ptr<Vst3Module> load(const std::string& bundleOrLibrary, std::string& error,
                                            Steinberg::FUnknown* hostContext = nullptr);
    ~Vst3Module();

    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    const std::string& libraryPath() const { return libraryPath_; }
    const Steinberg::PFactoryInfo& factoryInfo() const { return factoryInfo_; }
    const std::vector<PluginClassInfo>& classes() const { return classes_; }
    // First class of a category (e.g. kVstAudioEffectClass), or null.
    const PluginClassInfo* findClass(const char* category) const;
    const PluginClassInfo* findClassById(const Steinberg::TUID cid) const;

private:
    Vst3Module() = default;

    void* handle_ = nullptr;
    bool entered_ = false;
    Steinberg::IPluginFactory* factory_ = nullptr;
    Steinberg::PFactoryInfo factoryInfo_;
    std::vector<PluginClassInfo> classes_;
    std::string libraryPath_;
};

} // namespace host
} // namespace torvix
