#include "tools/contentgen/ContentBytes.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace contentgen {

Builder& Builder::extended(std::uint32_t rate)
{
    int exponent = 16383 + 31;
    std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << 32;
    while (mantissa && !(mantissa & (1ull << 63))) {
        mantissa <<= 1;
        --exponent;
    }
    const bool saved = big;
    big = true;
    u16(static_cast<unsigned>(exponent));
    u64(mantissa);
    big = saved;
    return *this;
}

Bytes chunk(const char* id, const Bytes& data, bool big)
{
    Builder c(big);
    c.tag(id).u32(static_cast<std::uint32_t>(data.size())).bytes(data);
    if (data.size() & 1)
        c.u8(0);
    return c.b;
}

Bytes container(const char* head, const char* form, const std::vector<Bytes>& chunks, bool big)
{
    Bytes body;
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Builder f(big);
    f.tag(head).u32(static_cast<std::uint32_t>(body.size() + 4)).tag(form).bytes(body);
    return f.b;
}

Bytes fmtChunk(unsigned tag, unsigned channels, unsigned rate, unsigned bits, unsigned blockAlign, int subFormat)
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

Bytes fmtPayload(unsigned tag, unsigned channels, unsigned rate, unsigned bits)
{
    Bytes c = fmtChunk(tag, channels, rate, bits);
    return Bytes(c.begin() + 8, c.end());
}

Bytes pcm16(const std::vector<int>& values, bool big)
{
    Builder d(big);
    for (int v : values)
        d.u16(static_cast<unsigned>(v & 0xFFFF));
    return d.b;
}

Bytes wav16(const std::vector<int>& values, unsigned channels, std::vector<Bytes> extra)
{
    std::vector<Bytes> chunks = {fmtChunk(1, channels, 44100, 16), chunk("data", pcm16(values), false)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    return container("RIFF", "WAVE", chunks, false);
}

Bytes rf64(const Bytes& formatChunk, const Bytes& data)
{
    const std::uint64_t pad = data.size() & 1;
    Builder ds;
    ds.u64(4 + 8 + 28 + formatChunk.size() + 8 + data.size() + pad).u64(data.size()).u64(0).u32(0);
    Builder f;
    f.tag("RF64").u32(0xFFFFFFFFu).tag("WAVE").bytes(chunk("ds64", ds.b, false)).bytes(formatChunk);
    f.tag("data").u32(0xFFFFFFFFu).bytes(data).zeros(pad);
    return f.b;
}

Bytes cafDataToTheEnd(const Bytes& desc, const Bytes& data)
{
    Bytes f = caf({{"desc", desc}});
    Builder d(true);
    d.tag("data").u64(~std::uint64_t(0)).bytes(data);
    f.insert(f.end(), d.b.begin(), d.b.end());
    return f;
}

Bytes caf(const std::vector<std::pair<std::string, Bytes>>& chunks, std::int64_t forcedSize)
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

Bytes cafDesc(double rate, unsigned bits, unsigned channels, bool littleEndian, bool isFloat, const char* format)
{
    Builder d(true);
    d.f64(rate).tag(format).u32((isFloat ? 1u : 0u) | (littleEndian ? 2u : 0u));
    d.u32(channels * bits / 8).u32(1).u32(channels).u32(bits);
    return d.b;
}

Bytes w64(const std::vector<std::pair<std::string, Bytes>>& chunks)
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

Bytes aiff(const char* form, unsigned channels, std::uint32_t frames, unsigned bits, std::uint32_t rate,
           const Bytes& sound, const char* compression, std::vector<Bytes> extra, std::uint32_t ssndOffset)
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

Bytes smplPayload(unsigned rootKey, const Loop* loop, double fineCents)
{
    Builder s;
    const auto fraction = static_cast<std::uint32_t>(std::llround(fineCents / 100.0 * 4294967296.0));
    s.u32(0).u32(0).u32(0).u32(rootKey).u32(fraction).u32(0).u32(0);
    s.u32(loop ? 1 : 0).u32(0);
    if (loop)
        s.u32(0).u32(0).u32(static_cast<std::uint32_t>(loop->start)).u32(static_cast<std::uint32_t>(loop->end - 1)).u32(0).u32(0);
    else
        s.zeros(24);
    return s.b;
}

Bytes aiffInstPayload(const AiffInstrument& inst)
{
    Builder b(true);
    b.u8(static_cast<unsigned>(inst.baseNote)).u8(static_cast<unsigned>(inst.detune) & 0xFF);
    b.u8(static_cast<unsigned>(inst.lowNote)).u8(static_cast<unsigned>(inst.highNote));
    b.u8(static_cast<unsigned>(inst.lowVelocity)).u8(static_cast<unsigned>(inst.highVelocity));
    b.u16(static_cast<unsigned>(inst.gain) & 0xFFFF);
    b.u16(static_cast<unsigned>(inst.sustainMode)).u16(static_cast<unsigned>(inst.sustainBegin));
    b.u16(static_cast<unsigned>(inst.sustainEnd));
    b.u16(0).u16(0).u16(0); // no release loop
    return b.b;
}

Bytes aiffMarkPayload(const std::vector<AiffMarker>& markers)
{
    Builder b(true);
    b.u16(static_cast<unsigned>(markers.size()));
    for (const AiffMarker& m : markers) {
        b.u16(m.id).u32(m.position).u8(static_cast<unsigned>(m.name.size())).text(m.name);
        if ((m.name.size() + 1) & 1)
            b.u8(0); // the name's count byte and text pad to an even length
    }
    return b.b;
}

Bytes cafInstPayload(float baseNote)
{
    Builder b(true);
    b.f32(baseNote).u8(0).u8(127).u8(0).u8(127).f32(0.0f).u32(0).u32(0).u32(0).u32(0);
    return b.b;
}

Bytes cafMarkPayload(const std::vector<std::pair<std::string, double>>& markers)
{
    Builder b(true);
    b.u32(0).u32(static_cast<std::uint32_t>(markers.size()));
    std::uint32_t id = 1;
    for (const auto& m : markers)
        b.tag(m.first.c_str()).f64(m.second).u32(id++).zeros(8).u32(0);
    return b.b;
}

Bytes halionRecord(const HalionZone& z)
{
    const bool fresh = z.version >= 4111;
    Builder r(true);
    r.u32(static_cast<std::uint32_t>(z.version)).u32(0).text(z.path).u8(0).text("second").u8(0);
    const std::size_t fixed = r.b.size();
    const std::size_t length = fresh ? 2000 : fixed + 800;
    r.b.resize(length, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r.b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    auto put64 = [&](std::size_t at, double d) {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        put32(at, static_cast<std::uint32_t>(u >> 32));
        put32(at + 4, static_cast<std::uint32_t>(u));
    };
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

Bytes halionFile(const std::vector<HalionZone>& zones)
{
    Builder f(true);
    f.text("CcnK").zeros(56).tag("HaPa").u32(4).zeros(4);
    for (const HalionZone& z : zones)
        f.bytes(halionRecord(z));
    f.zeros(1001);
    return f.b;
}

std::string scatteredSfzRegions(const std::string& sample, int regions, std::size_t maxBytes)
{
    std::string text;
    std::uint32_t seed = 1;
    for (int i = 0; i < regions; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::string line = "<region> sample=" + sample + " key=" + std::to_string(seed >> 25) +
                                 " lovel=" + std::to_string((seed >> 18) & 127) + "\n";
        if (line.size() > maxBytes - text.size())
            break;
        text += line;
    }
    return text;
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool writeFile(const std::string& path, const std::string& text)
{
    return writeFile(path, Bytes(text.begin(), text.end()));
}

} // namespace contentgen
