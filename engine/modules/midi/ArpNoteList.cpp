#include "engine/modules/midi/ArpNoteList.h"

namespace Zel {
namespace N4 {

int ArpNoteList::find(int key) const
{
    for (int i = 0; i < count; ++i) {
        if (entries[i].event.data1 == key)
            return i;
    }
    return -1;
}

bool ArpNoteList::add(const N4Event& event, bool dropReleased)
{
    bool overwritten = false;
    int i = 0;
    while (i < count) {
        Entry& e = entries[i];
        if (e.event.data1 == event.data1) {
            e.event = event;
            e.released = false;
            overwritten = true;
        } else if (dropReleased && e.released) {
            removeAt(i);
            continue; // the next entry moved into place i
        }
        ++i;
    }
    if (overwritten)
        return count == 1;
    if (count < kCapacity) {
        const int index = count;
        entries[index].event = event;
        entries[index].released = false;
        // Before the first entry with a greater key, so after every equal key.
        int place = 0;
        while (place < count && entries[sorted[place]].event.data1 <= event.data1)
            ++place;
        for (int j = count; j > place; --j)
            sorted[j] = sorted[j - 1];
        sorted[place] = index;
        ++count;
    }
    return count == 1;
}

bool ArpNoteList::remove(int key, bool hold)
{
    const int i = find(key);
    if (hold) {
        if (i >= 0)
            entries[i].released = true;
        return count == 0;
    }
    if (i >= 0)
        removeAt(i);
    return count == 0;
}

void ArpNoteList::removeAt(int i)
{
    if (i < 0 || i >= count)
        return;
    for (int j = i; j + 1 < count; ++j)
        entries[j] = entries[j + 1];
    int out = 0;
    for (int p = 0; p < count; ++p) {
        const int s = sorted[p];
        if (s == i)
            continue;
        sorted[out++] = s > i ? s - 1 : s;
    }
    --count;
}

} // namespace N4
} // namespace Zel
