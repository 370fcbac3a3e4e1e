#pragma once
// A file that the build placed inside the library's read-only data (fonts, compiled
// resource collections): its name and its bytes, valid for the life of the process.

#include <cstddef>

namespace torvix {

struct EmbeddedBlob {
    const char* name;
    const unsigned char* begin;
    const unsigned char* end;
    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
};

} // namespace torvix
