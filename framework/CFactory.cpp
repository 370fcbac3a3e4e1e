#include "framework/CFactory.h"

#include <map>

namespace zel {
namespace detail {
namespace {

using ClassTable = std::map<std::string, AnyCreator>;
using Registry = std::map<std::string, ClassTable>;

Registry& registry()
{
    // Never destroyed: a host may make or delete instances from its own exit code.
    static Registry* r = new Registry;
    return *r;
}

} // namespace

void ensureFactoryKind(const char* kind)
{
    registry()[kind];
}

void registerCreator(const char* kind, const std::string& className, AnyCreator creator)
{
    registry()[kind][className] = creator;
}

AnyCreator findCreator(const char* kind, const std::string& className)
{
    ClassTable& table = registry()[kind];
    auto it = table.find(className);
    return it != table.end() ? it->second : nullptr;
}

} // namespace detail
} // namespace zel
