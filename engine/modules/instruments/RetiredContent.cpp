#include "engine/modules/instruments/RetiredContent.h"

#include "engine/content/N4ContentItem.h"

namespace Zel {
namespace N4 {

void RetiredContent::retire(N4ContentItem* item, std::int32_t generation)
{
    if (item)
        items_.push_back({item, generation, blocks_.load(std::memory_order_acquire)});
}

void RetiredContent::blockDone(std::int32_t oldestGeneration)
{
    oldest_.store(oldestGeneration, std::memory_order_release);
    blocks_.fetch_add(1, std::memory_order_acq_rel);
}

void RetiredContent::releaseDue()
{
    const std::uint32_t blocks = blocks_.load(std::memory_order_acquire);
    const std::int32_t oldest = oldest_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < items_.size();) {
        if (blocks != items_[i].blocks && items_[i].generation < oldest) {
            items_[i].item->release();
            items_[i] = items_.back();
            items_.pop_back();
        } else {
            ++i;
        }
    }
}

void RetiredContent::releaseAll()
{
    for (Entry& e : items_)
        e.item->release();
    items_.clear();
}

} // namespace N4
} // namespace Zel
