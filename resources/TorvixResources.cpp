#include "resources/TorvixResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerResourceBundles()
{
    Q_INIT_RESOURCE(config);
}

namespace torvix {

void initResources()
{
    static std::once_flag once;
    std::call_once(once, registerResourceBundles);
}

} // namespace torvix
