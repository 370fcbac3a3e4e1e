#pragma once
// N4PathHandler: how the content cache turns paths into open files. An embedding may
// install its own (to map absolute paths, or to answer session variables such as
// "%Session", the folder that host regions are written into); the engine instance
// installs DefaultN4PathHandler, which opens paths as they are (a relative path that
// names no file from the working folder is then tried in the content folder,
// engine/content/ContentFolder.h) and knows no variables.
#include <cstdint>

#include "engine/content/N4File.h"

namespace Zel {
namespace N4 {

class N4PathHandler {
public:
    virtual ~N4PathHandler();
    // May rewrite an absolute path in place, within capacity bytes (terminator included).
    virtual bool resolve(char* path, std::int32_t capacity) = 0;
    // An N4File opened for reading, or null.
    virtual N4File* open(const char* path) = 0;
    // The value of a session variable, or null.
    virtual const char* variable(const char* name) = 0;
};

class DefaultN4PathHandler : public N4PathHandler {
public:
    static DefaultN4PathHandler* create() { return new DefaultN4PathHandler(); }
    bool resolve(char* path, std::int32_t capacity) override;
    N4File* open(const char* path) override;
    const char* variable(const char* name) override;
};

} // namespace N4
} // namespace Zel
