#pragma once
// The process's environment as it stands: its "NAME=value" entries, sorted.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace testcommon {

inline std::vector<std::string> environmentEntries()
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace testcommon
