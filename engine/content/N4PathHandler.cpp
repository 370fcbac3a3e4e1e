#include "engine/content/N4PathHandler.h"

#include <string>

#include "engine/content/ContentFolder.h"

namespace Zel {
namespace N4 {

N4PathHandler::~N4PathHandler() = default;

bool DefaultN4PathHandler::resolve(char*, std::int32_t)
{
    return false;
}

N4File* DefaultN4PathHandler::open(const char* path)
{
    if (N4File* file = N4File_stdio::open(path, false))
        return file;
    // A relative path that names no file from the working folder is looked for in the
    // content folder.
    const std::string inContent = ContentFolder::locate(path);
    return inContent.empty() ? nullptr : N4File_stdio::open(inContent.c_str(), false);
}

const char* DefaultN4PathHandler::variable(const char*)
{
    return nullptr;
}

} // namespace N4
} // namespace Zel
