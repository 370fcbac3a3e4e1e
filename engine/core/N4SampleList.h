#pragma once
// The lists of loaded and of missing sample files that parts answer for the data codes
// 'N4ls' and 'N4ms', and that the patch gathers into one list.
//
// A part that holds samples answers getData('N4ls' or 'N4ms') with the first entry of a
// list it made for that request; the entry record of the content cache starts with the
// fields below (path, text, next link). The patch links the lists of its parts through
// the next link and answers a pointer to the head of the whole list (8 bytes).
#include <cstdint>

namespace Zel {
namespace N4 {

constexpr std::int32_t kN4LoadedSamplesCode = 'N4ls';
constexpr std::int32_t kN4MissingSamplesCode = 'N4ms';

struct N4SampleListEntry {
    char* path;               // the sample file's path
    char* text;               // the part's description of the sample, or null
    N4SampleListEntry* next;  // the next entry, null at the end of the list
};

// Links list (a part's own list) in front of collected (the lists gathered so far) and
// answers the new head. The walk to list's last entry stops at an entry already linked
// to collected, so gathering the same lists again changes nothing; a list that is longer
// than maxEntries (or runs in a circle) is left out and collected is answered unchanged.
inline N4SampleListEntry* chainSampleList(N4SampleListEntry* collected, N4SampleListEntry* list,
                                          int maxEntries = 65536)
{
    if (!list || list == collected)
        return collected;
    N4SampleListEntry* last = list;
    for (int n = 1; last->next && last->next != collected; ++n) {
        if (n >= maxEntries)
            return collected;
        last = last->next;
    }
    last->next = collected;
    return list;
}

} // namespace N4
} // namespace Zel
