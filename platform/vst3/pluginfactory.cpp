/*
 * Keeps a table of plug-in classes and answers a host's questions by index and its creation
 * requests by class ID. Each registration stores the record in both its UTF-8 and UTF-16 form, so
 * the query methods only copy. The factory counts its own references and deletes itself on the
 * last release; its destructor then withdraws it from gPluginFactory. That withdrawal and
 * acquireCurrent share one mutex, which covers the global pointer and not the class table.
 */
#include "platform/vst3/pluginfactory.h"

#include "platform/vst3/utf_text.h"

#include <cstring>

namespace Steinberg {

IPluginFactory* gPluginFactory = nullptr;

CPluginFactory::CPluginFactory(const PFactoryInfo& info)
: factoryInfo(info)
{
}

CPluginFactory::~CPluginFactory()
{
    {
        // The pointer is cleared only if it still names this factory: once the count is 0,
        // acquireCurrent answers null, and a successor may already be installed before this
        // destructor gets the mutex. The block ends the lock before the host context is released,
        // so host code does not run under it.
        std::lock_guard<std::mutex> lock(currentFactoryMutex());
        if (gPluginFactory == this)
            gPluginFactory = nullptr;
    }
    if (hostContext)
        hostContext->release();
}

uint32 PLUGIN_API CPluginFactory::addRef()
{
    // Relaxed order is enough because the caller already holds a reference, which keeps the object
    // alive during the call.
    return refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    // Acquire-release order makes what other threads wrote before dropping their references
    // visible to the thread that deletes. The result is kept in a local because no member may be
    // read after the delete.
    const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

std::mutex& CPluginFactory::currentFactoryMutex()
{
    // A local static is built on first use, so the mutex is ready even if another file's static
    // initialiser asks for it.
    static std::mutex mutex;
    return mutex;
}

IPluginFactory* CPluginFactory::acquireCurrent()
{
    // The cast gives access to refCount. A factory of another type gets a plain addRef, and a null
    // pointer falls through to a null answer.
    auto* current = dynamic_cast<CPluginFactory*>(gPluginFactory);
    if (!current)
        return gPluginFactory && gPluginFactory->addRef() ? gPluginFactory : nullptr;
    // Taken only while references remain: a factory whose last one is being dropped on
    // another thread right now is not revived.
    uint32 count = current->refCount.load(std::memory_order_relaxed);
    // A plain increment could raise 0 to 1 while the destructor waits for the mutex. Here a failed
    // exchange reloads count: if 1 was read and another thread drops it to 0, the exchange fails,
    // count becomes 0 and the loop ends. The caller's lock keeps the object's memory valid
    // meanwhile, since the destructor needs that mutex first.
    while (count != 0)
        if (current->refCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return current;
    return nullptr;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID _iid, void** obj)
{
    // Each matching line adds a reference and returns from the method, so the code after them runs
    // only for an unsupported interface.
    QUERY_INTERFACE(_iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE(_iid, obj, IPluginFactory2::iid, IPluginFactory2)
    QUERY_INTERFACE(_iid, obj, IPluginFactory3::iid, IPluginFactory3)
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, IPluginFactory)
    if (obj)
        *obj = nullptr;
    return kNoInterface;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction createFunc, void* context)
{
    if (!info)
        return false;
    // The basic record has no vendor, version, flags or subcategories, so these keep the defaults
    // of PClassInfo2. A null creator is refused by the overload called at the end.
    PClassInfo2 info2;
    std::memcpy(info2.cid, info->cid, sizeof(TUID));
    info2.cardinality = info->cardinality;
    std::memcpy(info2.category, info->category, sizeof(info2.category));
    std::memcpy(info2.name, info->name, sizeof(info2.name));
    return registerClass(&info2, createFunc, context);
}

namespace {

// The fields that the extended and the Unicode class records share, texts aside.
template <typename From, typename To>
void copySharedFields(const From& from, To& to)
{
    std::memcpy(to.cid, from.cid, sizeof(TUID));
    to.cardinality = from.cardinality;
    std::memcpy(to.category, from.category, sizeof(to.category));
    to.classFlags = from.classFlags;
    std::memcpy(to.subCategories, from.subCategories, sizeof(to.subCategories));
}

} // namespace

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    // The given record is stored unchanged and only the other form is derived, each text limited
    // to the size of its target field.
    ClassEntry entry{*info, PClassInfoW(), createFunc, context};
    copySharedFields(*info, entry.infoW);
    plat::copyUtf16(entry.infoW.name, PClassInfo::kNameSize, plat::utf8ToUtf16(info->name));
    plat::copyUtf16(entry.infoW.vendor, PClassInfoW::kVendorSize, plat::utf8ToUtf16(info->vendor));
    plat::copyUtf16(entry.infoW.version, PClassInfoW::kVersionSize, plat::utf8ToUtf16(info->version));
    plat::copyUtf16(entry.infoW.sdkVersion, PClassInfoW::kVersionSize, plat::utf8ToUtf16(info->sdkVersion));
    classes.push_back(entry);
    return true;
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    ClassEntry entry{PClassInfo2(), *info, createFunc, context};
    copySharedFields(*info, entry.info2);
    plat::copyUtf8(entry.info2.name, PClassInfo::kNameSize, plat::utf16ToUtf8(info->name));
    plat::copyUtf8(entry.info2.vendor, PClassInfo2::kVendorSize, plat::utf16ToUtf8(info->vendor));
    plat::copyUtf8(entry.info2.version, PClassInfo2::kVersionSize, plat::utf16ToUtf8(info->version));
    plat::copyUtf8(entry.info2.sdkVersion, PClassInfo2::kVersionSize, plat::utf16ToUtf8(info->sdkVersion));
    classes.push_back(entry);
    return true;
}

bool CPluginFactory::isRegistered(const FUID& cid) const
{
    for (const ClassEntry& e : classes)
        if (FUnknownPrivate::iidEqual(e.info2.cid, cid.toTUID()))
            return true;
    return false;
}

void CPluginFactory::removeAllClasses() { classes.clear(); }

// The pointer leads into the vector, so it holds only until the next registration or
// removeAllClasses.
const CPluginFactory::ClassEntry* CPluginFactory::entryAt(int32 index) const
{
    if (index < 0 || index >= static_cast<int32>(classes.size()))
        return nullptr;
    return &classes[static_cast<size_t>(index)];
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() { return static_cast<int32>(classes.size()); }

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    const ClassEntry* e = entryAt(index);
    if (!info)
        return kInvalidArgument;
    if (!e)
        return kInvalidArgument;
    *info = PClassInfo();
    std::memcpy(info->cid, e->info2.cid, sizeof(TUID));
    info->cardinality = e->info2.cardinality;
    std::memcpy(info->category, e->info2.category, sizeof(info->category));
    std::memcpy(info->name, e->info2.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    const ClassEntry* e = entryAt(index);
    if (!info || !e)
        return kInvalidArgument;
    *info = e->info2;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    const ClassEntry* e = entryAt(index);
    if (!info || !e)
        return kInvalidArgument;
    *info = e->infoW;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !_iid)
        return kInvalidArgument;
    for (const ClassEntry& e : classes) {
        // Despite the FIDString type, the ID is compared as 16 raw bytes, not as text.
        if (!FUnknownPrivate::iidEqual(e.info2.cid, cid))
            continue;
        FUnknown* instance = e.create(e.context);
        if (!instance)
            return kOutOfMemory;
        // On success the count goes from the creator's 1 to 2 and back to 1 with the release. If
        // the interface is missing, the same release takes it from 1 to 0 and the unused instance
        // goes away.
        const tresult result = instance->queryInterface(_iid, obj);
        instance->release();   // the caller keeps the reference queryInterface added
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context)
{
    // The new context is referenced before the old one is released; if the host passes the same
    // object again, the reverse order could destroy it in between. Null just drops the stored
    // context.
    if (context)
        context->addRef();
    if (hostContext)
        hostContext->release();
    hostContext = context;
    return kResultOk;
}

} // namespace Steinberg
