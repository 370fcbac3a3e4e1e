#include "engine/modules/instruments/PoolInstrument.h"

#include "engine/core/N4Patch.h"

namespace Zel {
namespace N4 {

PoolInstrument::PoolInstrument(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    if (parent) {
        std::int32_t size = 0;
        const void* p = parent->getData('N4pp', &size);
        if (p && size == static_cast<std::int32_t>(sizeof(void*)))
            init(static_cast<N4Patch*>(const_cast<void*>(p)));
    }
}

PoolInstrument::~PoolInstrument() { freeAllVoices(); }

float PoolInstrument::sampleRate() const
{
    return streamInfo && streamInfo->sampleRate > 0.0f ? static_cast<float>(streamInfo->sampleRate) : 44100.0f;
}

bool PoolInstrument::prepare(zqStreamInfo* info)
{
    freeAllVoices();
    if (info)
        zqDSP::prepare(info);
    if (values)
        for (std::int32_t i = 0; i < publishedCount; ++i)
            setParameter(i, values[i]);
    return true;
}

} // namespace N4
} // namespace Zel
