#include "engine/content/SampleMapBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace Zel {
namespace N4 {

SampleMapBase::SampleMapBase(const char* p) : N4ContentItem(p, nullptr, 0) {}

SampleMapBase::~SampleMapBase()
{
    while (zones_) {
        SampleZone* z = zones_;
        zones_ = z->next;
        if (z->sample)
            z->sample->release();
        delete z;
    }
}

SampleZone* SampleMapBase::findZone(int key, int velocity)
{
    for (SampleZone* z = zones_; z; z = z->next)
        if (z->contains(key, velocity))
            return z;
    return nullptr;
}

int SampleMapBase::zoneCount() const
{
    int n = 0;
    for (SampleZone* z = zones_; z; z = z->next)
        ++n;
    return n;
}

void SampleMapBase::insertZone(SampleZone* zone)
{
    if (!std::isfinite(zone->tune) || !std::isfinite(zone->gain)) {
        // A zone whose tuning or level is no number cannot play.
        if (zone->sample)
            zone->sample->release();
        delete zone;
        return;
    }
    zone->tune = std::clamp(zone->tune, -kWidestTune, kWidestTune);
    zone->gain = std::clamp(zone->gain, 0.0f, kLoudestGain);
    // After the last zone of the same or a lower order: the zones of one order keep the
    // order in which they came.
    const int order = zone->lowKey * 128 + zone->lowVelocity;
    auto after = lastOfOrder_.upper_bound(order);
    SampleZone** at = after == lastOfOrder_.begin() ? &zones_ : &std::prev(after)->second->next;
    zone->next = *at;
    *at = zone;
    lastOfOrder_[order] = zone;
}

const char* SampleMapBase::folderEnd() const
{
    if (!path)
        return nullptr;
    const char* end = nullptr;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            end = c + 1;
    return end ? end : path;
}

} // namespace N4
} // namespace Zel
