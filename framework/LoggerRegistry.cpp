#include "framework/LoggerRegistry.h"

#include <iostream>

#include "platform/debug_output.h"

namespace zel {
namespace {

LoggerRegistry* g_current = nullptr;
bool g_defaultMade = false;

} // namespace

std::string loggerKeyToText(std::int64_t key)
{
    const auto u = static_cast<std::uint64_t>(key);
    std::string text;
    // Memory order on this little-endian platform: least significant byte first.
    for (int i = 0; i < 8; ++i) {
        const char c = static_cast<char>((u >> (8 * i)) & 0xFF);
        if (c == 0)
            break;
        text += c;
    }
    return std::string(text.rbegin(), text.rend());
}

IDebugStream::~IDebugStream() = default;

ConsoleOutputStream::ConsoleOutputStream(std::string p) : prefix(std::move(p)) {}

ConsoleOutputStream::~ConsoleOutputStream() = default;

void ConsoleOutputStream::write(std::string text)
{
    const std::string line = prefix + text;
    // One insertion per line (then the flush), so lines from several threads stay whole.
    if (!muted)
        std::cerr << (line + '\n') << std::flush;
    // Where the debugger channel is standard error itself, an unmuted line is already there.
    if (muted || !plat::debugOutputIsStandardError())
        plat::outputDebugString((line + "\n").c_str());
}

LoggerRegistry::LoggerRegistry()
{
    g_defaultMade = true;
    LoggerRegistry* previous = g_current;
    if (previous) {
        loggers = previous->loggers;
        g_current = nullptr; // the previous one no longer owns the streams
        delete previous;
    }
    g_current = this;
}

LoggerRegistry::~LoggerRegistry()
{
    if (g_current == this) {
        g_current = nullptr;
        for (auto& entry : loggers) {
            delete entry.second->stream;
            delete entry.second;
        }
    }
    loggers.clear();
}

IDebugStream* LoggerRegistry::createStream(std::int64_t key)
{
    return new ConsoleOutputStream("[" + loggerKeyToText(key) + "] ");
}

LoggerRegistry::Cell* LoggerRegistry::getLogger(std::int64_t key)
{
    Cell*& cell = loggers[key];
    if (!cell)
        cell = new Cell;
    return cell;
}

LoggerRegistry* LoggerRegistry::current()
{
    // The default registry is made once, at library load or on first use, whichever
    // comes first.
    static const bool made = [] {
        if (!g_defaultMade)
            new LoggerRegistry; // becomes current in its constructor
        return true;
    }();
    (void)made;
    return g_current;
}

namespace {
// Frees the registry still in force, with its streams and cells, when the library
// unloads (or the process ends); made before the default registry, so it is undone
// after everything made later in this file.
struct RegistryReaper {
    ~RegistryReaper() { delete g_current; }
} g_registryReaper;

// Makes the default registry while the library loads.
const bool g_loadTimeRegistry = (LoggerRegistry::current(), true);
} // namespace

} // namespace zel
