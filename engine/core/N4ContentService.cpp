#include "engine/core/N4ContentService.h"

#include <atomic>

namespace Zel {
namespace N4 {
namespace {

std::atomic<N4ContentService*> g_service{nullptr};

} // namespace

void installContentService(N4ContentService* service)
{
    g_service.store(service, std::memory_order_release);
}

N4ContentService* contentService()
{
    return g_service.load(std::memory_order_acquire);
}

} // namespace N4
} // namespace Zel
