#include "engine/content/N4PathHandler.h"

namespace Zel {
namespace N4 {

N4PathHandler::~N4PathHandler() = default;

bool DefaultN4PathHandler::resolve(char*, std::int32_t)
{
    return false;
}

N4File* DefaultN4PathHandler::open(const char* path)
{
    return N4File_stdio::open(path, false);
}

const char* DefaultN4PathHandler::variable(const char*)
{
    return nullptr;
}

} // namespace N4
} // namespace Zel
