#include "engine/content/PitchAnalysis.h"

namespace Zel {
namespace N4 {

PitchAnalysis::PitchAnalysis(Entry* c, std::int32_t last, Metadata* n) : Metadata(kTag, n), curve(c), lastIndex(last)
{
}

PitchAnalysis::~PitchAnalysis()
{
    delete[] curve;
}

const void* PitchAnalysis::serialize(std::int32_t* tagOut, std::int32_t* sizeOut)
{
    if (tagOut)
        *tagOut = tag;
    if (sizeOut)
        *sizeOut = static_cast<std::int32_t>(sizeof(Entry)) * (lastIndex + 1);
    return curve;
}

} // namespace N4
} // namespace Zel
