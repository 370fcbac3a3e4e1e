#pragma once
// Byte builders for the test content: audio containers, sample maps and MIDI files are
// put together here, byte by byte, and written into a fresh temporary folder.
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
#include "tests/common/temp_folder.h"
#include "engine/content/Sample.h"
#include "engine/core/N4DebugPrint.h"
#include "platform/debug_output.h"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Builder {
    Bytes b;
    bool big = false;
    explicit Builder(bool bigEndian = false) : big(bigEndian) {}
    Builder& u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); return *this; }
    Builder& u16(unsigned v)
    {
        if (big) { u8(v >> 8); u8(v); } else { u8(v); u8(v >> 8); }
        return *this;
    }
    Builder& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(big ? v >> (24 - 8 * i) : v >> (8 * i));
        return *this;
    }
    Builder& u64(std::uint64_t v)
    {
        if (big) { u32(static_cast<std::uint32_t>(v >> 32)); u32(static_cast<std::uint32_t>(v)); }
        else { u32(static_cast<std::uint32_t>(v)); u32(static_cast<std::uint32_t>(v >> 32)); }
        return *this;
    }
    Builder& f32(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u32(u); }
    Builder& f64(double d) { std::uint64_t u; std::memcpy(&u, &d, 8); return u64(u); }
    Builder& tag(const char* t) { for (int i = 0; i < 4; ++i) u8(static_cast<unsigned char>(t[i])); return *this; }
    Builder& text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Builder& bytes(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); return *this; }
    Builder& zeros(std::size_t n) { b.insert(b.end(), n, 0); return *this; }
    // The 80-bit extended float of an AIFF rate (whole numbers only).
    Builder& extended(std::uint32_t rate)
    {
        int exponent = 16383 + 31;
        std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << 32;
        while (mantissa && !(mantissa & (1ull << 63))) { mantissa <<= 1; --exponent; }
        bool saved = big; big = true;
        u16(static_cast<unsigned>(exponent)); u64(mantissa);
        big = saved;
        return *this;
    }
};

// A chunk with an 8-byte header (RIFF, FORM) padded to an even length.
inline Bytes chunk(const char* id, const Bytes& data, bool big)
{
    Builder c(big);
    c.tag(id).u32(static_cast<std::uint32_t>(data.size())).bytes(data);
    if (data.size() & 1)
        c.u8(0);
    return c.b;
}

// "RIFF"/"RF64"/"FORM" + size + form + chunks.
inline Bytes container(const char* head, const char* form, const std::vector<Bytes>& chunks, bool big)
{
    Bytes body;
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Builder f(big);
    f.tag(head).u32(static_cast<std::uint32_t>(body.size() + 4)).tag(form).bytes(body);
    return f.b;
}

inline Bytes fmtChunk(unsigned tag, unsigned channels, unsigned rate, unsigned bits, unsigned blockAlign = 0,
                      int subFormat = -1)
{
    Builder f;
    if (!blockAlign)
        blockAlign = channels * ((bits + 7) / 8);
    f.u16(tag).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(bits);
    if (subFormat >= 0) {
        f.u16(22).u16(bits).u32(3);
        f.u16(static_cast<unsigned>(subFormat)).u16(0).u32(0x00100000).u32(0xAA000080).u32(0x719B3800);
    }
    return chunk("fmt ", f.b, false);
}

inline Bytes pcm16(const std::vector<int>& values, bool big = false)
{
    Builder d(big);
    for (int v : values)
        d.u16(static_cast<unsigned>(v & 0xFFFF));
    return d.b;
}

inline Bytes wav16(const std::vector<int>& values, unsigned channels = 1, std::vector<Bytes> extra = {})
{
    std::vector<Bytes> chunks = {fmtChunk(1, channels, 44100, 16), chunk("data", pcm16(values), false)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    return container("RIFF", "WAVE", chunks, false);
}

// An RF64 file as large-file writers make it: the RIFF and data sizes read 0xFFFFFFFF,
// their real values are in the "ds64" chunk that comes first.
inline Bytes rf64(const Bytes& formatChunk, const Bytes& data)
{
    const std::uint64_t pad = data.size() & 1;
    Builder ds;
    ds.u64(4 + 8 + 28 + formatChunk.size() + 8 + data.size() + pad).u64(data.size()).u64(0).u32(0);
    Builder f;
    f.tag("RF64").u32(0xFFFFFFFFu).tag("WAVE").bytes(chunk("ds64", ds.b, false)).bytes(formatChunk);
    f.tag("data").u32(0xFFFFFFFFu).bytes(data).zeros(pad);
    return f.b;
}

// A CAF file: "caff", version 1, flags 0, then chunks with 12-byte headers.
inline Bytes caf(const std::vector<std::pair<std::string, Bytes>>& chunks, std::int64_t forcedSize = -2)
{
    Builder f(true);
    f.tag("caff").u16(1).u16(0);
    for (const auto& c : chunks) {
        f.tag(c.first.c_str());
        f.u64(forcedSize != -2 ? static_cast<std::uint64_t>(forcedSize) : c.second.size());
        f.bytes(c.second);
        forcedSize = -2;
    }
    return f.b;
}

// A CAF file whose audio data chunk comes last with the size -1, "until the end of the
// file" (data: the edit count and the values).
inline Bytes cafDataToTheEnd(const Bytes& desc, const Bytes& data)
{
    Bytes f = caf({{"desc", desc}});
    Builder d(true);
    d.tag("data").u64(~std::uint64_t(0)).bytes(data);
    f.insert(f.end(), d.b.begin(), d.b.end());
    return f;
}

inline Bytes cafDesc(double rate, unsigned bits, unsigned channels, bool littleEndian = false, bool isFloat = false,
                     const char* format = "lpcm")
{
    Builder d(true);
    d.f64(rate).tag(format).u32((isFloat ? 1u : 0u) | (littleEndian ? 2u : 0u));
    d.u32(channels * bits / 8).u32(1).u32(channels).u32(bits);
    return d.b;
}

// A Wave64 file: 40-byte header, chunks with 24-byte headers padded to 8 bytes.
inline Bytes w64(const std::vector<std::pair<std::string, Bytes>>& chunks)
{
    Bytes body;
    for (const auto& c : chunks) {
        Builder h;
        h.tag(c.first.c_str()).zeros(12).u64(c.second.size() + 24).bytes(c.second);
        while (h.b.size() % 8)
            h.u8(0);
        body.insert(body.end(), h.b.begin(), h.b.end());
    }
    Builder f;
    f.tag("riff").zeros(12).u64(body.size() + 40).tag("wave").zeros(12).bytes(body);
    return f.b;
}

// The payload of a "fmt " chunk (without its header), for Wave64.
inline Bytes fmtPayload(unsigned tag, unsigned channels, unsigned rate, unsigned bits)
{
    Bytes c = fmtChunk(tag, channels, rate, bits);
    return Bytes(c.begin() + 8, c.end());
}

// AIFF / AIFC: COMM (with a compression type for AIFC) and SSND.
inline Bytes aiff(const char* form, unsigned channels, std::uint32_t frames, unsigned bits, std::uint32_t rate,
                  const Bytes& sound, const char* compression = nullptr, std::vector<Bytes> extra = {},
                  std::uint32_t ssndOffset = 0)
{
    Builder comm(true);
    comm.u16(channels).u32(frames).u16(bits).extended(rate);
    if (compression)
        comm.tag(compression).u8(0).u8(0);
    Builder ssnd(true);
    ssnd.u32(ssndOffset).u32(0).zeros(ssndOffset).bytes(sound);
    std::vector<Bytes> chunks = {chunk("COMM", comm.b, true)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(chunk("SSND", ssnd.b, true));
    return container("FORM", form, chunks, true);
}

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

// A HALion program: 60 header bytes, the "HaPa" chunk and its zone records, and 1000
// bytes that are never searched.
struct HalionZone {
    int version;
    std::string path;
    int lowKey, highKey, lowVel, highVel, root, ignoreRoot, octave, semitone;
    float fine;
    double gain;
};

inline Bytes halionRecord(const HalionZone& z)
{
    const bool fresh = z.version >= 4111;
    Builder r(true);
    r.u32(static_cast<std::uint32_t>(z.version)).u32(0).text(z.path).u8(0).text("second").u8(0);
    const std::size_t fixed = r.b.size();
    const std::size_t length = fresh ? 2000 : fixed + 800;
    r.b.resize(length, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) r.b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i)); };
    auto put64 = [&](std::size_t at, double d) { std::uint64_t u; std::memcpy(&u, &d, 8); put32(at, static_cast<std::uint32_t>(u >> 32)); put32(at + 4, static_cast<std::uint32_t>(u)); };
    const std::size_t keys = fresh ? (length % 65536) - 1312 + 1157 : fixed + 687;
    r.b[keys] = static_cast<std::uint8_t>(z.lowKey);
    r.b[keys + 4] = static_cast<std::uint8_t>(z.highKey);
    r.b[keys + 8] = static_cast<std::uint8_t>(z.lowVel);
    r.b[keys + 12] = static_cast<std::uint8_t>(z.highVel);
    r.b[fixed + (fresh ? 39 : 715)] = static_cast<std::uint8_t>(z.root);
    put32(fixed + (fresh ? 52 : 764), static_cast<std::uint32_t>(z.ignoreRoot));
    put32(fixed + (fresh ? 40 : 700), static_cast<std::uint32_t>(z.octave));
    put32(fixed + (fresh ? 44 : 772), static_cast<std::uint32_t>(z.semitone));
    std::uint32_t f;
    std::memcpy(&f, &z.fine, 4);
    put32(fixed + (fresh ? 48 : 616), f);
    put64(fixed + (fresh ? 0 : 584), z.gain);
    Builder rec(true);
    rec.tag("HaSm").u32(static_cast<std::uint32_t>(r.b.size())).bytes(r.b);
    return rec.b;
}

inline Bytes halionFile(const std::vector<HalionZone>& zones)
{
    Builder f(true);
    f.text("CcnK").zeros(56).tag("HaPa").u32(4).zeros(4);
    for (const HalionZone& z : zones)
        f.bytes(halionRecord(z));
    f.zeros(1001);
    return f.b;
}

} // namespace fixtures
