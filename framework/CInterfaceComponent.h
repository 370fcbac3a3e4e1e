#pragma once
// Objects find each other by small integer interface ids. A component answers its own
// id; a mapped compound also answers the ids of the components filed in its map. The
// caller converts the answer with dynamic_cast to the interface it expects.
#include <cstdint>
#include <map>

#include "framework/IObject.h"
#include "framework/InterfaceIds.h"

namespace zel {

class CInterfaceComponent : public IObject {
public:
    CInterfaceComponent() = default;
    explicit CInterfaceComponent(std::int32_t ownId) : id(ownId) {}
    virtual ~CInterfaceComponent();

    // Itself when id is its own id, else null.
    virtual CInterfaceComponent* getInterface(const std::int32_t& id);
    // Null: a plain component stores nothing.
    virtual CInterfaceComponent* addComponent(CInterfaceComponent* component);
    // False: a plain component has no map.
    virtual bool removeInterface(const std::int32_t& id);
    virtual bool removeComponent(CInterfaceComponent* component);
    virtual void setOwner(CInterfaceComponent* newOwner);
    // True when there is no owner or the owner is the component itself.
    virtual bool isStandalone();
    virtual std::int32_t getId();
    virtual void setId(std::int32_t newId);

    CInterfaceComponent* getOwner() const { return owner; }

protected:
    CInterfaceComponent* owner = nullptr;
    std::int32_t id = 0;
};

// Abstract base of compounds; adds nothing of its own.
class CInterfaceCompound : public CInterfaceComponent {
public:
    using CInterfaceComponent::CInterfaceComponent;
    ~CInterfaceCompound() override;
};

// A component plus a map from id to borrowed component (never deleted by the map).
class CMappedInterfaceCompound : public CInterfaceCompound {
public:
    using CInterfaceCompound::CInterfaceCompound;
    ~CMappedInterfaceCompound() override;

    // Own id first, then the map entry, else null. Nested compounds are not searched.
    CInterfaceComponent* getInterface(const std::int32_t& id) override;
    // Files the component under its own id (getId) through addInterface.
    CInterfaceComponent* addComponent(CInterfaceComponent* component) override;
    bool removeInterface(const std::int32_t& id) override;
    // Erases the entry under the component's id, whatever component is stored there.
    bool removeComponent(CInterfaceComponent* component) override;

    // Inserts only when the id is free: the component when inserted, null when taken.
    virtual CInterfaceComponent* addInterface(CInterfaceComponent* component, const std::int32_t& id);
    // Removes all entries; returns how many there were.
    virtual int clear();

    std::size_t interfaceCount() const { return interfaces.size(); }

protected:
    std::map<std::int32_t, CInterfaceComponent*> interfaces;
};

} // namespace zel
