#include "engine/content/N4ContentItem.h"

#include <cstdlib>
#include <cstring>

#include "engine/content/N4Content.h"

namespace Zel {
namespace N4 {

char* copyContentText(const char* text)
{
    if (!text)
        return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

N4ContentItem::N4ContentItem(const char* p, void* d, std::int32_t s) : path(copyContentText(p)), data(d), size(s)
{
}

N4ContentItem::~N4ContentItem()
{
    std::free(path);
    std::free(data);
}

void N4ContentItem::setPath(const char* p)
{
    char* copy = copyContentText(p);
    std::free(path);
    path = copy;
}

void N4ContentItem::release()
{
    if (--useCount > 0)
        return;
    if (owner)
        owner->noteRelease();
    else
        delete this;
}

} // namespace N4
} // namespace Zel
