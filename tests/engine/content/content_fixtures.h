#pragma once
// The test content's helpers: the content file builders (tools/contentgen/ContentBytes.h)
// under their short names, a fresh temporary folder to write into, a recording listener,
// a debug-line capture and an in-memory file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/N4Content.h"
#include "tools/contentgen/ContentBytes.h"
#include "tests/common/temp_folder.h"
#include "engine/content/Sample.h"
#include "engine/core/N4DebugPrint.h"
#include "platform/debug_output.h"

namespace fixtures {

// The content file builders shared with the starter content generator.
using contentgen::aiff;
using contentgen::Builder;
using contentgen::Bytes;
using contentgen::caf;
using contentgen::cafDataToTheEnd;
using contentgen::cafDesc;
using contentgen::chunk;
using contentgen::container;
using contentgen::fmtChunk;
using contentgen::fmtPayload;
using contentgen::pcm16;
using contentgen::rf64;
using contentgen::w64;
using contentgen::wav16;

// A fresh folder under the temporary folder, removed with its files at the end.
class TempDir : public testcommon::TempFolder {
public:
    TempDir() : TempFolder("torvix_content") {}
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const std::string p = file(name);
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        return write(name, Bytes(text.begin(), text.end()));
    }

};

inline Bytes readFile(const std::string& path)
{
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Records the cache's listener events.
struct RecordingListener : Zel::N4::ContentListener {
    struct Event {
        int event;
        std::string path;
    };
    std::vector<Event> events;
    void notify(int event, const char* path) override { events.push_back({event, path ? path : "(null)"}); }
    int count(int event) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.event == event;
        return n;
    }
};

// A path handler with a session folder and a count of the files it opened.
struct TestPathHandler : Zel::N4::DefaultN4PathHandler {
    std::string session;
    bool hasSession = false;
    int opens = 0;
    std::vector<std::string> opened;
    Zel::N4::N4File* open(const char* p) override
    {
        ++opens;
        opened.push_back(p);
        return DefaultN4PathHandler::open(p);
    }
    const char* variable(const char* name) override
    {
        return hasSession && std::strcmp(name, "%Session") == 0 ? session.c_str() : nullptr;
    }
};

// Captures the engine's debug lines for the life of the object, every group on.
struct DebugCapture {
    std::vector<std::string> lines;
    unsigned saved;
    DebugCapture() : saved(Zel::N4::N4DebugLevel())
    {
        Zel::N4::setN4DebugLevel(0xFFFF);
        plat::setDebugOutputHook([](const char* t, void* c) { static_cast<DebugCapture*>(c)->lines.push_back(t); }, this);
    }
    ~DebugCapture()
    {
        plat::setDebugOutputHook(nullptr, nullptr);
        Zel::N4::setN4DebugLevel(saved);
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == "[N4] " + line + "\n")
                return true;
        return false;
    }
};

// An N4File over bytes in memory.
struct MemoryFile : Zel::N4::N4File {
    Bytes bytes;
    std::int32_t pos = 0;
    explicit MemoryFile(Bytes b) : bytes(std::move(b)) {}
    std::int32_t size() override { return static_cast<std::int32_t>(bytes.size()); }
    std::int32_t position() override { return pos; }
    bool seek(std::int32_t p) override
    {
        pos = p;
        return p >= 0 && p <= size();
    }
    std::int32_t read(void* buffer, std::int32_t count) override
    {
        count = std::max(0, std::min(count, size() - pos));
        if (count > 0)
            std::memcpy(buffer, bytes.data() + pos, static_cast<std::size_t>(count));
        pos += count;
        return count;
    }
    bool write(const void*, std::int32_t) override { return false; }
};

inline Zel::N4::Sample* asSample(Zel::N4::N4ContentItem* item)
{
    return item && item->sampleFlag ? static_cast<Zel::N4::Sample*>(item) : nullptr;
}

using contentgen::halionFile;
using contentgen::halionRecord;
using contentgen::HalionZone;

} // namespace fixtures
