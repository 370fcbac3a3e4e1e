#include "tools/contentgen/AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/content/Sample.h"
#include "engine/content/WavFileWriter.h"

namespace contentgen {

namespace {

Bytes pcmBytes(const std::vector<float>& samples, bool big)
{
    Builder d(big);
    for (std::int16_t v : toPcm16(samples))
        d.u16(static_cast<std::uint16_t>(v));
    return d.b;
}

bool writeSample(const std::string& path, void* data, std::int32_t size, int channels, int frames, int rate,
                 int format, bool force24)
{
    Zel::N4::Sample s(nullptr, data, size);
    s.channels = channels;
    s.frames = frames;
    s.rate = static_cast<float>(rate);
    s.dataFormat = format;
    return s.writeWav(path.c_str(), force24);
}

} // namespace

std::vector<std::int16_t> toPcm16(const std::vector<float>& samples)
{
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const long v = std::lround(std::min(1.0f, std::max(-1.0f, samples[i])) * 32767.0f);
        out[i] = static_cast<std::int16_t>(v);
    }
    return out;
}

bool writeWave(const std::string& path, const std::vector<float>& interleaved, int channels, int bits, int rate)
{
    const std::size_t count = interleaved.size();
    const int frames = static_cast<int>(count / static_cast<std::size_t>(channels));
    if (bits == 16)
        return writeWave16(path, toPcm16(interleaved), channels, rate);
    auto* p = static_cast<float*>(std::malloc(count * 4));
    std::memcpy(p, interleaved.data(), count * 4);
    return writeSample(path, p, static_cast<std::int32_t>(count * 4), channels, frames, rate,
                       Zel::N4::Sample::kFormatFloat, bits == 24);
}

bool writeWave16(const std::string& path, const std::vector<std::int16_t>& values, int channels, int rate)
{
    const std::size_t bytes = values.size() * sizeof(std::int16_t);
    void* data = std::malloc(bytes);
    std::memcpy(data, values.data(), bytes);
    return writeSample(path, data, static_cast<std::int32_t>(bytes), channels,
                       static_cast<int>(values.size() / static_cast<std::size_t>(channels)), rate,
                       Zel::N4::Sample::kFormat16, false);
}

bool writeLoopedWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
                    int bits, unsigned rootKey, const Loop* loop, double fineCents)
{
    Zel::N4::WavFileWriter w;
    if (!w.open(path.c_str(), rate, bits, channels))
        return false;
    const Bytes smpl = smplPayload(rootKey, loop, fineCents);
    bool ok = w.writeChunk('smpl', smpl.data(), static_cast<std::int32_t>(smpl.size()));
    if (bits == 32) {
        ok = ok && w.writeChunk('data', interleaved.data(), static_cast<std::int32_t>(interleaved.size() * sizeof(float)));
    } else {
        const std::vector<std::int16_t> v = toPcm16(interleaved);
        ok = ok && w.writeChunk('data', v.data(), static_cast<std::int32_t>(v.size() * sizeof(std::int16_t)));
    }
    return w.close() && ok;
}

Bytes wavBytes(const InstrumentSample& s)
{
    const Audio& a = s.audio;
    return container("RIFF", "WAVE",
                     {fmtChunk(1, static_cast<unsigned>(a.channels), static_cast<unsigned>(a.rate), 16),
                      chunk("smpl", smplPayload(static_cast<unsigned>(s.rootKey), s.looped ? &s.loop : nullptr), false),
                      chunk("data", pcmBytes(a.samples, false), false)},
                     false);
}

Bytes aiffBytes(const InstrumentSample& s)
{
    const Audio& a = s.audio;
    AiffInstrument inst;
    inst.baseNote = s.rootKey;
    std::vector<Bytes> extra;
    if (s.looped) {
        inst.sustainMode = 1;
        inst.sustainBegin = 1;
        inst.sustainEnd = 2;
        extra.push_back(chunk("MARK",
                              aiffMarkPayload({{1, static_cast<std::uint32_t>(s.loop.start), "beg loop"},
                                               {2, static_cast<std::uint32_t>(s.loop.end), "end loop"}}),
                              true));
    }
    extra.insert(extra.begin(), chunk("INST", aiffInstPayload(inst), true));
    return aiff("AIFF", static_cast<unsigned>(a.channels), static_cast<std::uint32_t>(a.frames()), 16,
                static_cast<std::uint32_t>(a.rate), pcmBytes(a.samples, true), nullptr, extra);
}

Bytes cafBytes(const InstrumentSample& s)
{
    const Audio& a = s.audio;
    Builder data(true);
    data.u32(0).bytes(pcmBytes(a.samples, true)); // edit count, then the frames
    std::vector<std::pair<std::string, Bytes>> chunks = {
        {"desc", cafDesc(a.rate, 16, static_cast<unsigned>(a.channels))},
        {"inst", cafInstPayload(static_cast<float>(s.rootKey))}};
    if (s.looped)
        chunks.push_back({"mark", cafMarkPayload({{"slbg", s.loop.start}, {"slen", s.loop.end}})});
    chunks.push_back({"data", data.b});
    return caf(chunks);
}

} // namespace contentgen
