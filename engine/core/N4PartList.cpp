#include "engine/core/N4PartList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/core/N4Assignment.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

N4PartRecord::~N4PartRecord()
{
    std::free(name);
    delete[] slots;
    if (object)
        object->asDSPInterface()->release();
}

bool N4PartRecord::buildSlots()
{
    const int count = object ? object->getParameterCount(false) : 0;
    auto* fresh = new (std::nothrow) N4ParameterSlot[static_cast<std::size_t>(count < 0 ? 0 : count) + 2];
    if (!fresh)
        return false;
    for (int i = 0; i < count; ++i)
        fresh[i].base = object->getParameter(i);
    const int n = count < 0 ? 0 : count;
    fresh[n].base = muted ? 1.0f : 0.0f;
    fresh[n + 1].base = soloed ? 1.0f : 0.0f;
    delete[] slots;
    slots = fresh;
    slotCount = n;
    return true;
}

void N4PartRecord::setName(const char* text)
{
    if (!text)
        return;
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return;
    std::memcpy(copy, text, length + 1);
    std::free(name);
    name = copy;
}

int N4PartRecord::slotOf(std::uint32_t id) const
{
    if (id < static_cast<std::uint32_t>(slotCount))
        return static_cast<int>(id);
    if (id == kPseudoMute)
        return slotCount;
    if (id == kPseudoSolo)
        return slotCount + 1;
    return -1;
}

float N4PartRecord::effectiveValue(int slot) const
{
    if (!slots || slot < 0 || slot > slotCount + 1)
        return 0.0f;
    float e = slots[slot].base;
    for (const N4Assignment* a = slots[slot].relativeChain; a; a = a->nextByDestination)
        e += 2.0f * (a->min + (a->max - a->min) * a->sourceValue) - 1.0f;
    return e;
}

void N4PartRecord::clearRelativeChains()
{
    if (!slots)
        return;
    for (int i = 0; i < slotCount + 2; ++i)
        slots[i].relativeChain = nullptr;
}

N4PartList* N4PartList::create(int count)
{
    if (count < 0)
        return nullptr;
    auto* list = new (std::nothrow) N4PartList;
    if (!list)
        return nullptr;
    list->elements_ = new (std::nothrow) N4PartElement[static_cast<std::size_t>(count) + 1];
    if (!list->elements_) {
        delete list;
        return nullptr;
    }
    list->count_ = count;
    for (int i = 0; i <= count; ++i)
        list->elements_[i] = N4PartElement{nullptr, 1, 0};
    return list;
}

N4PartList::~N4PartList()
{
    // Last to first: each part leaves its parent's child list from its end, so that a
    // list of n parts is torn down in time linear in n.
    for (int i = count_; i-- > 0;)
        if (elements_[i].owns)
            delete elements_[i].record;
    delete[] elements_;
}

void N4PartList::destroy(N4PartList* list)
{
    delete list;
}

void N4PartList::disown(int keep)
{
    for (int i = 0; i < count_; ++i)
        if (i != keep)
            elements_[i].owns = 0;
}

} // namespace N4
} // namespace Zel
