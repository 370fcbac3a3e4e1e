/*
 * Gives plug-in objects defaults that do no work beyond release, so a derived class overrides just
 * what it needs.
 */
#include "framework/CPlugin.h"

namespace zelPlugin {

CExternalInterfaceAdapter::~CExternalInterfaceAdapter() = default;

CInitObject::~CInitObject() = default;

CPlugin::~CPlugin() = default;

void CPlugin::release()
{
    // The object must come from new, and the caller must not use it after this call.
    delete this;
}

void CPlugin::idle() {}

void CPlugin::editorIdle() {}

bool CPlugin::setChunk(std::int32_t, const void*, std::int32_t)
{
    return false;
}

bool CPlugin::checkChunk(std::int32_t, const void*, std::int32_t)
{
    return true;
}

void CPlugin::beginStateLoad(bool) {}

void CPlugin::endStateLoad() {}

const void* CPlugin::getChunk(std::int32_t, std::int32_t*)
{
    return nullptr;
}

bool CPlugin::isSettingsIncompatible()
{
    return false;
}

} // namespace zelPlugin
