#include "engine/core/N4Part.h"

namespace Zel {
namespace N4 {

N4Part::N4Part(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : zqDSP(parent, streamInfo) {}

N4Part::~N4Part() = default;

void N4Part::process(float**, float**, std::int32_t, std::uint32_t* flags, std::int32_t)
{
    if (!flags || (*flags & zelPlugin::kProcessInputSilent))
        return;
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

zqDSP* N4Part::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new N4Part(parent, streamInfo);
}

} // namespace N4
} // namespace Zel
