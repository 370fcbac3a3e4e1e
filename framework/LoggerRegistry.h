#pragma once
// Logging streams handed out by a 64-bit logger key. A key is written as up to eight
// characters, first character in the highest used byte (zel::loggerKey("N4ptch") or a
// multi-character literal such as 'ab'); zel::loggerKeyToText gives the characters back.
//
//   zel::LoggerRegistry::Cell* cell = zel::LoggerRegistry::current()->getLogger(key);
//   if (cell->stream) cell->stream->write("text");
//
// A plain registry is current from library load; a product family may install its own
// (constructing a registry takes over the current one's cells and deletes it).
#include <cstdint>
#include <map>
#include <string>

namespace zel {

// Key of up to eight characters, first character in the highest used byte.
constexpr std::int64_t loggerKey(const char* text)
{
    std::uint64_t k = 0;
    for (int i = 0; i < 8 && text && text[i]; ++i)
        k = (k << 8) | static_cast<unsigned char>(text[i]);
    return static_cast<std::int64_t>(k);
}

// The key's bytes in memory order (least significant first), cut at the first zero
// byte, reversed: the characters in the order they were written.
std::string loggerKeyToText(std::int64_t key);

class IDebugStream {
public:
    virtual ~IDebugStream();
    virtual void write(std::string text) = 0;
};

// Writes prefix + text + end of line to standard error unless muted, and always
// prefix + text + "\n" to the debugger output.
class ConsoleOutputStream : public IDebugStream {
public:
    explicit ConsoleOutputStream(std::string prefix);
    ~ConsoleOutputStream() override;
    void write(std::string text) override;

    bool isMuted() const { return muted; }
    void setMuted(bool m) { muted = m; }
    const std::string& getPrefix() const { return prefix; }

protected:
    bool muted = false;
    std::string prefix;
};

class LoggerRegistry {
public:
    // Holder of one stream pointer; null means silent.
    struct Cell {
        IDebugStream* stream = nullptr;
    };

    // Takes over the cells of the current registry, deletes it and becomes current.
    LoggerRegistry();
    // When current: clears the current pointer and deletes every stream and cell.
    virtual ~LoggerRegistry();

    LoggerRegistry(const LoggerRegistry&) = delete;
    LoggerRegistry& operator=(const LoggerRegistry&) = delete;

    // A new stream with prefix "[" + key text + "] ".
    virtual IDebugStream* createStream(std::int64_t key);
    // The key's cell; a missing key gets a new silent cell.
    virtual Cell* getLogger(std::int64_t key);

    // The registry in force (the default one is made at library load); may be null
    // after the registry in force was deleted.
    static LoggerRegistry* current();
    bool isCurrent() const { return current() == this; }

    const std::map<std::int64_t, Cell*>& getLoggers() const { return loggers; }

protected:
    std::map<std::int64_t, Cell*> loggers;
};

} // namespace zel
