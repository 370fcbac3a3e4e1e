/*
 * Resolves a bundle to its library, loads it, and copies the factory's class descriptions into
 * plain records. The path is settled first, then the entry function runs before the factory is
 * asked for, and the classes are read last. Each step records what it obtained in the module, and
 * the destructor uses those fields to undo just the steps that succeeded. Lookups afterwards
 * search the copied records without calling the factory.
 */
#include "tools/Vst3Module.h"

#include "platform/vst3/utf_text.h"

#include <dlfcn.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace torvix {
namespace host {

using namespace Steinberg;

namespace {

// Follows symbolic links, so a link to a folder counts as a folder; a path that cannot be examined
// counts as none.
bool isDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A text that fills its whole field may have no terminating zero, so the length is bounded by the
// field size N.
template <std::size_t N>
std::string fieldText(const char8 (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Null when the factory lacks the interface. Otherwise the result carries its own reference, which
// the caller must release.
template <typename T>
T* queryFactory(IPluginFactory* factory, const FUID& iid)
{
    void* obj = nullptr;
    if (factory->queryInterface(iid.toTUID(), &obj) != kResultOk)
        return nullptr;
    return static_cast<T*>(obj);
}

} // namespace

std::string bundleLibraryPath(const std::string& bundleOrLibrary)
{
    std::string path = bundleOrLibrary;
    // Trailing slashes would leave the bundle name empty further down. The size check keeps a lone
    // "/" intact.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // A name without a slash is the file in the working folder, as for any other
    // command; the system's loader would look for it on the library path instead.
    if (!path.empty() && path.find('/') == std::string::npos)
        path = "./" + path;
    if (isFile(path))
        return path;
    if (!isDirectory(path))
        return {};
    const std::string folder = path + "/Contents/x86_64-linux";
    // For "/x/Foo.vst3" the name becomes "Foo" and the expected file is
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so". A folder without the ending keeps its full name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string ext = ".vst3";
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    const std::string expected = folder + "/" + name + ".so";
    if (isFile(expected))
        return expected;
    // A bundle renamed after it was built: take the folder's only library.
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        int count = 0;
        while (dirent* e = readdir(dir)) {
            const std::string entry = e->d_name;
            if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".so") == 0 && isFile(folder + "/" + entry)) {
                found = folder + "/" + entry;
                ++count;
            }
        }
        closedir(dir);
        // With two or more libraries the choice would depend on the order in which the folder
        // lists them, so the answer is empty.
        if (count != 1)
            found.clear();
    }
    return found;
}

std::unique_ptr<Vst3Module> Vst3Module::load(const std::string& bundleOrLibrary, std::string& error,
                                             FUnknown* hostContext)
{
    const std::string library = bundleLibraryPath(bundleOrLibrary);
    if (library.empty()) {
        error = "no plug-in library found at " + bundleOrLibrary;
        return nullptr;
    }
    // From here on every early return destroys this module, and its destructor cleans up whatever
    // was reached, so the error paths need no clean-up of their own.
    std::unique_ptr<Vst3Module> module(new Vst3Module);
    module->libraryPath_ = library;
    // RTLD_NOW makes unresolved functions fail here, where the reason can be reported, and not at
    // a later call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of
    // libraries loaded later.
    module->handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle_) {
        const char* reason = dlerror();
        error = "cannot load " + library + ": " + (reason ? reason : "unknown reason");
        return nullptr;
    }
    using EntryProc = bool (*)(void*);
    auto entry = reinterpret_cast<EntryProc>(dlsym(module->handle_, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(module->handle_, "GetPluginFactory"));
    if (!getFactory) {
        error = library + " does not export GetPluginFactory";
        return nullptr;
    }
    // ModuleEntry is optional: a library without it goes straight on to its factory. The flag is
    // set only after a successful entry, so ModuleExit is not called for one that was refused.
    if (entry) {
        if (!entry(module->handle_)) {
            error = library + ": ModuleEntry failed";
            return nullptr;
        }
        module->entered_ = true;
    }
    module->factory_ = getFactory();
    if (!module->factory_) {
        error = library + ": GetPluginFactory gave no factory";
        return nullptr;
    }
    module->factory_->getFactoryInfo(&module->factoryInfo_);

    // Both are optional extensions, null when not offered. Each holds a reference of its own
    // besides factory_, released after the class loop.
    IPluginFactory2* f2 = queryFactory<IPluginFactory2>(module->factory_, IPluginFactory2::iid);
    IPluginFactory3* f3 = queryFactory<IPluginFactory3>(module->factory_, IPluginFactory3::iid);
    if (f3 && hostContext)
        f3->setHostContext(hostContext);
    const int32 count = module->factory_->countClasses();
    for (int32 i = 0; i < count; ++i) {
        PluginClassInfo info;
        PClassInfoW infoW;
        PClassInfo2 info2;
        PClassInfo info1;
        // The richest description is tried first, and each failure falls back to a plainer one for
        // that class alone. The plainest gives no vendor, versions, subcategories or flags, so
        // these keep their defaults. A class that answers none of the calls is skipped, so
        // positions in classes_ can differ from the factory's indices.
        if (f3 && f3->getClassInfoUnicode(i, &infoW) == kResultOk) {
            std::memcpy(info.cid.data(), infoW.cid, 16);
            info.category = fieldText(infoW.category);
            info.name = plat::utf16ToUtf8(infoW.name);
            info.subCategories = fieldText(infoW.subCategories);
            info.vendor = plat::utf16ToUtf8(infoW.vendor);
            info.version = plat::utf16ToUtf8(infoW.version);
            info.sdkVersion = plat::utf16ToUtf8(infoW.sdkVersion);
            info.cardinality = infoW.cardinality;
            info.classFlags = infoW.classFlags;
        } else if (f2 && f2->getClassInfo2(i, &info2) == kResultOk) {
            std::memcpy(info.cid.data(), info2.cid, 16);
            info.category = fieldText(info2.category);
            info.name = fieldText(info2.name);
            info.subCategories = fieldText(info2.subCategories);
            info.vendor = fieldText(info2.vendor);
            info.version = fieldText(info2.version);
            info.sdkVersion = fieldText(info2.sdkVersion);
            info.cardinality = info2.cardinality;
            info.classFlags = info2.classFlags;
        } else if (module->factory_->getClassInfo(i, &info1) == kResultOk) {
            std::memcpy(info.cid.data(), info1.cid, 16);
            info.category = fieldText(info1.category);
            info.name = fieldText(info1.name);
            info.cardinality = info1.cardinality;
        } else {
            continue;
        }
        module->classes_.push_back(info);
    }
    if (f2)
        f2->release();
    if (f3)
        f3->release();
    return module;
}

// The factory's code lives in the library, so it must be released before dlclose unmaps it, and
// ModuleExit has to run while the library is still loaded. Members left null by a failed load are
// passed over.
Vst3Module::~Vst3Module()
{
    if (factory_)
        factory_->release();
    if (handle_) {
        if (entered_) {
            using ExitProc = bool (*)();
            if (auto exitProc = reinterpret_cast<ExitProc>(dlsym(handle_, "ModuleExit")))
                exitProc();
        }
        dlclose(handle_);
    }
}

// Compares the whole category text, case included. The pointer leads into classes_, so it must not
// be used after the module is destroyed.
const PluginClassInfo* Vst3Module::findClass(const char* category) const
{
    for (const PluginClassInfo& c : classes_)
        if (c.category == category)
            return &c;
    return nullptr;
}

// Compares the 16 raw bytes of the id; the pointer lives as long as the module, as with findClass.
const PluginClassInfo* Vst3Module::findClassById(const TUID cid) const
{
    for (const PluginClassInfo& c : classes_)
        if (std::memcmp(c.cid.data(), cid, 16) == 0)
            return &c;
    return nullptr;
}

} // namespace host
} // namespace torvix
