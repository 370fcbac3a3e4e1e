#include "framework/refcounted.h"

namespace zel {

Irefcounted::~Irefcounted() = default;

refcounted::refcounted() : refCount(0), control(new RefControl)
{
    control->holders.store(1);
    control->alive.store(1);
    control->object = this;
}

refcounted::~refcounted()
{
    std::int32_t expected = 1;
    control->alive.compare_exchange_strong(expected, 0);
    control->object = nullptr;
    dropControl(control);
    control = nullptr;
}

int refcounted::addRef()
{
    return refCount.fetch_add(1);
}

int refcounted::release()
{
    const int before = refCount.fetch_sub(1);
    if (before == 1)
        delete this;
    return before;
}

RefControl* refcounted::holdControl()
{
    control->holders.fetch_add(1);
    return control;
}

void refcounted::dropControl(RefControl* c)
{
    if (c && c->holders.fetch_sub(1) == 1)
        delete c;
}

} // namespace zel
