/*
 * Implements lookup by integer id, first for a single component and then for a compound with a
 * map. The plain component refuses to store or remove anything, and the mapped compound overrides
 * those calls. Adding goes through addInterface, so its rules on null and taken ids hold for
 * addComponent too.
 */
#include "framework/CInterfaceComponent.h"

namespace zel {

CInterfaceComponent::~CInterfaceComponent() = default;

CInterfaceComponent* CInterfaceComponent::getInterface(const std::int32_t& wanted)
{
    return wanted == id ? this : nullptr;
}

CInterfaceComponent* CInterfaceComponent::addComponent(CInterfaceComponent*)
{
    return nullptr;
}

bool CInterfaceComponent::removeInterface(const std::int32_t&)
{
    return false;
}

bool CInterfaceComponent::removeComponent(CInterfaceComponent*)
{
    return false;
}

void CInterfaceComponent::setOwner(CInterfaceComponent* newOwner)
{
    owner = newOwner;
}

bool CInterfaceComponent::isStandalone()
{
    return owner == nullptr || owner == this;
}

std::int32_t CInterfaceComponent::getId()
{
    return id;
}

void CInterfaceComponent::setId(std::int32_t newId)
{
    // This does not refile the component in a compound's map. If it was added under 5 and then
    // gets id 9, lookups still find it under 5, while removeComponent looks under 9.
    id = newId;
}

CInterfaceCompound::~CInterfaceCompound() = default;

CMappedInterfaceCompound::~CMappedInterfaceCompound() = default;

CInterfaceComponent* CMappedInterfaceCompound::getInterface(const std::int32_t& wanted)
{
    // The own id wins, so an entry filed under the same number is hidden by the compound itself.
    if (wanted == id)
        return this;
    auto it = interfaces.find(wanted);
    return it != interfaces.end() ? it->second : nullptr;
}

CInterfaceComponent* CMappedInterfaceCompound::addComponent(CInterfaceComponent* component)
{
    if (!component)
        return nullptr;
    const std::int32_t componentId = component->getId();
    return addInterface(component, componentId);
}

bool CMappedInterfaceCompound::removeInterface(const std::int32_t& key)
{
    return interfaces.erase(key) > 0;
}

bool CMappedInterfaceCompound::removeComponent(CInterfaceComponent* component)
{
    if (!component)
        return false;
    return interfaces.erase(component->getId()) > 0;
}

CInterfaceComponent* CMappedInterfaceCompound::addInterface(CInterfaceComponent* component, const std::int32_t& key)
{
    if (!component)
        return nullptr;
    // emplace leaves an existing entry alone: with key 7 taken, a second add under 7 returns null
    // and the first component stays, even if both are the same object.
    return interfaces.emplace(key, component).second ? component : nullptr;
}

int CMappedInterfaceCompound::clear()
{
    const int n = static_cast<int>(interfaces.size());
    interfaces.clear();
    return n;
}

} // namespace zel
