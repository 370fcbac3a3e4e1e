#include "engine/core/N4Assignment.h"

#include "engine/core/XmlNode.h"
#include "framework/zqParameterType.h"

#include <cstdio>
#include <cstring>

namespace Zel {
namespace N4 {

N4Assignment::~N4Assignment()
{
    // Free the rest of the chain without recursing once per link.
    N4Assignment* next = nextBySource;
    nextBySource = nullptr;
    while (next) {
        N4Assignment* after = next->nextBySource;
        next->nextBySource = nullptr;
        delete next;
        next = after;
    }
}

void N4Assignment::append(N4Assignment* assignment)
{
    N4Assignment* last = this;
    while (last->nextBySource)
        last = last->nextBySource;
    last->nextBySource = assignment;
}

bool N4Assignment::map(float x, float& out)
{
    isDefault = 0;
    if (!active)
        return false;
    switch (static_cast<N4AssignMode>(mode)) {
    case N4AssignMode::Switch:
        sourceValue = x;
        out = x >= 0.5f ? max : min;
        return true;
    case N4AssignMode::Relative:
        sourceValue = x;
        out = x;
        return true;
    case N4AssignMode::Proportional:
    case N4AssignMode::Glide:
    case N4AssignMode::DrumPad:
        out = x;
        return true;
    case N4AssignMode::Current:
        if (x < 0.0f)
            return false;
        sourceValue = 1.0f;
        out = max;
        return true;
    case N4AssignMode::Trigger:
        if (x < 0.0f) {
            sourceValue = 0.0f;
            return false;
        }
        sourceValue = 1.0f;
        out = max;
        return true;
    case N4AssignMode::Toggle:
        if (x < 0.0f)
            return false;
        if (sourceValue != 1.0f) {
            sourceValue = 1.0f;
            out = max;
        } else {
            sourceValue = 0.0f;
            out = min;
        }
        return true;
    case N4AssignMode::Held:
        if (x < 0.0f) {
            sourceValue = 0.0f;
            out = min;
        } else {
            sourceValue = 1.0f;
            out = max;
        }
        return true;
    case N4AssignMode::Velocity:
        if (x < 0.0f) {
            sourceValue = 0.0f;
            return false;
        }
        sourceValue = 1.0f;
        out = min + (max - min) * x;
        return true;
    case N4AssignMode::Direct:
    default:
        sourceValue = x;
        out = min + (max - min) * x;
        return true;
    }
}

namespace {
const char* const kModeNames[11] = {"",        "Switch", "Relative", "Proportional",
                                    "Current", "Trigger", "Toggle",  "Held",
                                    "Velocity", "Glide",  "DrumPad"};
const char* const kGroupWords[5] = {"CC", "Edit", "Keyswitch", "DrumPad", "AutoLane"};
} // namespace

const char* assignModeName(int mode) noexcept
{
    return (mode >= 0 && mode <= 10) ? kModeNames[mode] : "";
}

int parseAssignMode(const char* text) noexcept
{
    if (!text)
        return -1;
    return zqParameterTypeString::bestItem(text, kModeNames, 11);
}

int parseAssignSource(const char* text) noexcept
{
    if (!text || !text[0])
        return -1;
    int group;
    switch (text[1]) {
    case 'C': group = 0; break;
    case 'd': group = 1; break;
    case 'e': group = 2; break;
    case 'r': group = 3; break;
    case 'u': group = 4; break;
    default: return -1;
    }
    const std::size_t wordLength = std::strlen(kGroupWords[group]);
    if (std::strlen(text) < wordLength)
        return -1;
    int number = 0;
    if (!parseXmlInt(text + wordLength, &number))
        return -1;
    // The other groups count from 1; the range is checked before counting down.
    const int first = group != 0 ? 1 : 0;
    if (number < first || number - first >= kSourceGroupSize[group])
        return -1;
    return kSourceGroupBase[group] + number - first;
}

N4SourceGroup sourceGroupOf(int source) noexcept
{
    for (int g = 4; g > 0; --g)
        if (source >= kSourceGroupBase[g])
            return static_cast<N4SourceGroup>(g);
    return N4SourceGroup::Controller;
}

void formatAssignSource(int source, char* buffer, int size) noexcept
{
    if (!buffer || size <= 0)
        return;
    if (source < 0 || source >= kSourceCount) {
        buffer[0] = 0;
        return;
    }
    const int group = static_cast<int>(sourceGroupOf(source));
    int number = source - kSourceGroupBase[group];
    if (group != 0)
        number += 1;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s%d", kGroupWords[group], number);
}

} // namespace N4
} // namespace Zel
