#include "PluginTestSupport.h"

#include <cstring>

namespace plugintest {
namespace {

zqParameterTypePercent s_percent;
zqParameterTypeInt s_steps("%d", nullptr, 0, 127);

const zqParameterInfo s_rows[] = {
    {0, "Gain", 0, 0.5f, "Gain", &s_percent, nullptr, 0, nullptr},
    {1, "Tone", 0, 0.25f, "Tone", &s_percent, nullptr, 0, nullptr},
    {2, "Step", 0, 0.0f, "Step", &s_steps, nullptr, 0, nullptr},
    {3, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {4, "Hidden", 0, 0.0f, "Hidden", &s_percent, nullptr, 0, nullptr},
};

} // namespace

TestDSP::TestDSP(zqDSP_Parent* owner) : zqDSP(owner, nullptr)
{
    setParameterTable(s_rows, kPublished, kTotal);
}

TestDSP::~TestDSP()
{
    if (destroyed)
        *destroyed = true;
}

bool TestDSP::setData(std::int32_t code, const void* data, std::int32_t size)
{
    DataCall call{code, {}, data == nullptr};
    if (data && size > 0)
        call.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    dataCalls.push_back(call);
    return acceptData;
}

const void* TestDSP::getData(std::int32_t code, std::int32_t* size)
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

std::int32_t TestDSP::getDataCode(std::int32_t n)
{
    return n >= 0 && n < static_cast<std::int32_t>(codes.size()) ? codes[static_cast<std::size_t>(n)] : 0;
}

bool TestDSP::midiEvent(const Zel::N4::N4Event* event)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(event);
    midiEvents.push_back({b[0], b[1], b[2]});
    return true;
}

void TestDSP::idle()
{
    ++idleCalls;
    zqDSP::idle();
}

std::int32_t TestDSP::childToFlatIndex(zelPlugin::IDSPInterface* child, std::int32_t index)
{
    return child && child == childDsp ? childFlat + index : -1;
}

} // namespace plugintest
