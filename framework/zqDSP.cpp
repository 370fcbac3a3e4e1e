#include "framework/zqDSP.h"

#include <algorithm>
#include <cstring>

#include "framework/N4ObserverChain.h"

// ---- zqDSP_Parent ----

zqDSP_Parent::zqDSP_Parent(zel::INode* parent) : zel::Node(parent) {}

zqDSP_Parent::~zqDSP_Parent() = default;

bool zqDSP_Parent::setData(std::int32_t, const void*, std::int32_t)
{
    return false;
}

const void* zqDSP_Parent::getData(std::int32_t, std::int32_t* size)
{
    if (size)
        *size = 0;
    return nullptr;
}

std::int32_t zqDSP_Parent::getDataCode(std::int32_t)
{
    return 0;
}

void zqDSP_Parent::parameterChanged(zelPlugin::IDSPInterface*, std::int32_t, float) {}

void zqDSP_Parent::childParameterEvent(zelPlugin::IDSPInterface*, std::int32_t) {}

// ---- zqDSP ----

zqDSP::zqParameter::~zqParameter() = default;

zqDSP::zqDSP(zqDSP_Parent* ownerNode, zqStreamInfo* info)
    : zqDSP_Parent(ownerNode), owner(ownerNode), streamInfo(info)
{
}

zqDSP::~zqDSP()
{
    for (auto& entry : parameters)
        delete entry.second;
    parameters.clear();
    delete[] values;
    values = nullptr;
    delete observers.exchange(nullptr, std::memory_order_acq_rel);
}

zel::INode::IAttribute* zqDSP::getAttribute(const std::string& name)
{
    auto it = parameters.find(name);
    return it != parameters.end() ? it->second : nullptr;
}

bool zqDSP::hasAttribute(const std::string& name)
{
    return parameters.count(name) != 0;
}

bool zqDSP::prepare(zqStreamInfo* info)
{
    if (info)
        streamInfo = info;
    return true;
}

void zqDSP::processFrame(float**, float**) {}

bool zqDSP::reservedQuery()
{
    return true;
}

int zqDSP::indexOfParameter(const char* key, int hint)
{
    if (!key)
        return -1;
    const int total = totalCount;
    const int start = (hint >= 0 && hint < total) ? hint : 0;
    for (int n = 0; n < total; ++n) {
        const int i = (start + n) % total;
        const zqParameterInfo* row = getParameterInfo(i);
        if (row && row->key && std::strcmp(row->key, key) == 0)
            return i;
    }
    return -1;
}

void zqDSP::resetToDefaults()
{
    if (!parameterTable || !values)
        return;
    const int n = std::min(totalCount, valuesAllocated);
    for (int i = 0; i < n; ++i)
        values[i] = parameterTable[i].defaultValue;
}

void zqDSP::childParameterChanged(zqDSP*, std::int32_t, float) {}

// One body serves both parent faces (the node's and the processing interface's).
bool zqDSP::setData(std::int32_t code, const void* data, std::int32_t size)
{
    return zqDSP_Parent::setData(code, data, size);
}

const void* zqDSP::getData(std::int32_t code, std::int32_t* size)
{
    return zqDSP_Parent::getData(code, size);
}

std::int32_t zqDSP::getDataCode(std::int32_t n)
{
    return zqDSP_Parent::getDataCode(n);
}

void zqDSP::parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value)
{
    if (auto* child = dynamic_cast<zqDSP*>(sender))
        childParameterChanged(child, index, value);
}

void zqDSP::childParameterEvent(zelPlugin::IDSPInterface* sender, std::int32_t index)
{
    // Passed upwards, as the Router does with it.
    if (owner)
        owner->childParameterEvent(sender, index);
}

void zqDSP::release()
{
    notifyObservers(zqObserver::kSourceDestroyed, -1, 0.0f);
    delete this;
}

bool zqDSP::setStreamInfo(zelPlugin::IStreamInfoInterface* info)
{
    return prepare(dynamic_cast<zqStreamInfo*>(info));
}

void zqDSP::transport(std::uint32_t, double) {}

void zqDSP::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    if (!flags || !(*flags & zelPlugin::kProcessClearOutputs))
        return;
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    if (!outputs || !streamInfo || frames <= 0 || offset < 0)
        return;
    const int channels = std::min(streamInfo->getNumOutputs(), 6);
    for (int c = 0; c < channels; ++c)
        if (outputs[c])
            std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
}

std::int32_t zqDSP::canDo(const char*)
{
    return 0;
}

std::intptr_t zqDSP::vendorSpecific(std::int32_t, std::intptr_t, void*, float)
{
    return 0;
}

std::int32_t zqDSP::getParameterCount(bool all)
{
    return all ? totalCount : publishedCount;
}

void zqDSP::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= totalCount || index >= valuesAllocated)
        return;
    values[index] = value;
    notifyObservers(zqObserver::kParameterValue, index, value);
}

float zqDSP::getParameter(std::int32_t index)
{
    if (index < 0 || index >= totalCount || index >= valuesAllocated)
        return 0.0f;
    return values[index];
}

const zqParameterInfo* zqDSP::getParameterInfo(std::int32_t index)
{
    if (!parameterTable || index < 0 || index >= totalCount)
        return nullptr;
    return parameterTable + index;
}

float zqDSP::getParameterModulation(std::int32_t, std::int32_t* present)
{
    if (present)
        *present = 0;
    return 0.0f;
}

bool zqDSP::isParameterAutomatable(std::int32_t)
{
    return true;
}

std::int32_t zqDSP::childToFlatIndex(zelPlugin::IDSPInterface*, std::int32_t)
{
    return -1;
}

namespace {

// Length of a MIDI message from its status byte (system exclusive up to 0xF7).
std::size_t midiMessageLength(const std::uint8_t* m, std::size_t limit)
{
    const std::uint8_t status = m[0];
    if (status == 0xF0) {
        std::size_t n = 1;
        while (n < limit && m[n - 1] != 0xF7)
            ++n;
        return n;
    }
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        return (status == 0xF1 || status == 0xF3) ? 2 : (status == 0xF2 ? 3 : 1);
    default:
        return 3;
    }
}

} // namespace

bool zqDSP::midiIn(const std::uint8_t* message, std::int32_t, bool)
{
    if (!message)
        return false;
    // The receiver reads an event record: hand it a zeroed 32-byte record holding the
    // message, so a short message is never read past its end.
    alignas(16) std::uint8_t record[32] = {};
    std::memcpy(record, message, midiMessageLength(message, sizeof(record)));
    return midiEvent(reinterpret_cast<const Zel::N4::N4Event*>(record));
}

bool zqDSP::midiEvent(const Zel::N4::N4Event*)
{
    return false;
}

void zqDSP::idle()
{
    if (Zel::N4::N4ObserverChain* chain = getObserverChain())
        chain->idle();
}

const std::uint8_t* zqDSP::getMidiOutput(std::int32_t, std::int32_t, std::int32_t* size, std::int32_t*)
{
    if (size)
        *size = 0;
    return nullptr;
}

void zqDSP::setParameterTable(const zqParameterInfo* table, std::int32_t published, std::int32_t total)
{
    parameterTable = table;
    total = std::max<std::int32_t>(total, 0);
    publishedCount = std::max<std::int32_t>(0, std::min(published, total));
    totalCount = total;
    if (!values || total > valuesAllocated) {
        // A later, larger table keeps the earlier values and grows the store.
        auto* grown = new zqValue[static_cast<std::size_t>(std::max(total, 1))];
        if (values)
            std::copy(values, values + valuesAllocated, grown);
        delete[] values;
        values = grown;
        valuesAllocated = std::max(total, 1);
    }
    for (std::int32_t i = 0; i < total; ++i)
        applyRow(i);
}

void zqDSP::registerParameter(std::int32_t index)
{
    if (index < 0 || index >= totalCount || index >= valuesAllocated)
        return;
    applyRow(index);
}

void zqDSP::applyRow(std::int32_t index)
{
    const zqParameterInfo* info = getParameterInfo(index);
    if (!info)
        return;
    values[index] = info->defaultValue;
    if (info->key) {
        zqParameter*& slot = parameters[info->key];
        if (slot) {
            // A reused key names the later row; whoever holds the attribute sees that.
            slot->index = index;
        } else {
            slot = new zqParameter(static_cast<zelPlugin::IDSPInterface*>(this), index);
        }
    }
}

Zel::N4::N4ObserverChain* zqDSP::ensureObserverChain()
{
    Zel::N4::N4ObserverChain* chain = getObserverChain();
    if (chain)
        return chain;
    auto* fresh = new Zel::N4::N4ObserverChain(this);
    if (observers.compare_exchange_strong(chain, fresh, std::memory_order_acq_rel))
        return fresh;
    delete fresh; // another caller published one first
    return chain;
}

void zqDSP::notifyObservers(int type, int index, float value, void* data, int size)
{
    if (Zel::N4::N4ObserverChain* chain = getObserverChain())
        chain->notify(this, type, index, value, data, size);
}
