#include "engine/core/N4DebugPrint.h"

#include "engine/core/XmlNode.h"
#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>

namespace Zel {
namespace N4 {

namespace {
std::atomic<unsigned int> g_debugLevel{0};
}

unsigned int N4DebugLevel() noexcept
{
    return g_debugLevel.load(std::memory_order_relaxed);
}

void setN4DebugLevel(unsigned int level) noexcept
{
    g_debugLevel.store(level, std::memory_order_relaxed);
}

void setN4DebugLevelFromText(const char* text) noexcept
{
    int level = 0;
    if (text && text[0]) {
        level = 65535;
        parseXmlInt(text, &level);
    }
    setN4DebugLevel(static_cast<unsigned int>(level));
    N4DebugPrint(kN4DebugAlways, "  Enabled N4 debug text output (level %d)", level);
}

int formatTextList(char* buffer, int size, const char* format, va_list args) noexcept
{
    if (!buffer || size <= 0 || !format)
        return -1;
    const int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    return n < 0 ? -1 : n;
}

int formatText(char* buffer, int size, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    const int n = formatTextList(buffer, size, format, args);
    va_end(args);
    return n;
}

void N4DebugPrint(unsigned int mask, const char* format, ...) noexcept
{
    if (mask != 0 && (mask & N4DebugLevel()) == 0)
        return;
    // The buffers live on the caller's stack, so lines printed from the UI thread and
    // the audio thread at the same moment cannot mix.
    char message[kN4DebugMessageSize];
    message[0] = 0;
    va_list args;
    va_start(args, format);
    formatTextList(message, kN4DebugMessageSize, format, args);
    va_end(args);
    N4DebugLine(message);
}

void N4DebugLine(const char* text) noexcept
{
    char line[kN4DebugLineSize];
    // Cut the message so that the line end always fits.
    std::snprintf(line, sizeof line, "[N4] %.1022s\n", text ? text : "");
    plat::outputDebugString(line);
}

} // namespace N4
} // namespace Zel
