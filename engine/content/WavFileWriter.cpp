// WAV writing: the writer and Sample::writeWav.
#include "engine/content/WavFileWriter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/content/ContentBytes.h"
#include "engine/content/Sample.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

WavFileWriter::~WavFileWriter()
{
    close();
}

bool WavFileWriter::open(const char* path, std::int32_t rate, int bits, int channels)
{
    close();
    file_ = N4File_stdio::open(path, true);
    if (!file_)
        return false;
    std::uint8_t h[kHeaderSize];
    bytes::putTag(h, 'RIFF');
    bytes::put32(h + 4, 0, false);
    bytes::putTag(h + 8, 'WAVE');
    bytes::putTag(h + 12, 'fmt ');
    bytes::put32(h + 16, 16, false);
    bytes::put16(h + 20, bits == 32 ? 3 : 1, false);
    bytes::put16(h + 22, static_cast<std::uint32_t>(channels), false);
    bytes::put32(h + 24, static_cast<std::uint32_t>(rate), false);
    const std::int64_t blockAlign = static_cast<std::int64_t>(bits) * channels / 8;
    bytes::put32(h + 28, static_cast<std::uint32_t>(blockAlign * rate), false);
    bytes::put16(h + 32, static_cast<std::uint32_t>(blockAlign), false);
    bytes::put16(h + 34, static_cast<std::uint32_t>(bits), false);
    return file_->write(h, kHeaderSize);
}

bool WavFileWriter::writeChunk(std::int32_t id, const void* data, std::int32_t size)
{
    if (!file_ || size < 0)
        return false;
    std::uint8_t h[8];
    bytes::putTag(h, id);
    bytes::put32(h + 4, static_cast<std::uint32_t>(size), false);
    bool ok = file_->write(h, 8) && file_->write(data, size);
    if (ok && (size & 1)) {
        const std::uint8_t pad = 0;
        ok = file_->write(&pad, 1);
    }
    return ok;
}

bool WavFileWriter::write24BitData(const float* values, std::int32_t count)
{
    if (!file_ || count < 0 || count > 0x7FFFFFFF / 3)
        return false;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(count) * 3);
    double previous = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const double d = plat::rand() * 32769.0 * (1.0 / 1073741824.0);
        double v = static_cast<double>(values[i]) * 8388608.0 + d - previous;
        previous = d;
        std::int32_t out;
        if (std::isnan(v)) {
            out = 0;
        } else if (v >= 0.0) {
            out = v >= 8388607.0 ? 8388607 : static_cast<std::int32_t>(v);
        } else {
            out = v <= -8388608.0 ? -8388608 : static_cast<std::int32_t>(v) - 1;
            if (out < -8388608)
                out = -8388608;
        }
        const auto u = static_cast<std::uint32_t>(out);
        block[3 * i] = static_cast<std::uint8_t>(u);
        block[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        block[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
    }
    return writeChunk('data', block.data(), count * 3);
}

bool WavFileWriter::writeAcid(float tempo)
{
    std::uint8_t a[24] = {};
    bytes::put32(a, 5, false);
    bytes::put16(a + 4, 0, false);
    bytes::put16(a + 6, 0, false);
    // 0.0 at 8 and 0 beats at 12 stay zero.
    bytes::put16(a + 16, 4, false);
    bytes::put16(a + 18, 4, false);
    std::uint32_t t;
    std::memcpy(&t, &tempo, 4);
    bytes::put32(a + 20, t, false);
    return writeChunk('acid', a, 24);
}

bool WavFileWriter::close()
{
    if (!file_)
        return false;
    const std::int32_t length = file_->size();
    std::uint8_t riff[4];
    bytes::put32(riff, static_cast<std::uint32_t>(length - 8), false);
    const bool ok = file_->seek(4) && file_->write(riff, 4);
    delete file_;
    file_ = nullptr;
    return ok;
}

bool Sample::writeWav(const char* p, bool force24)
{
    setPath(p);
    int bits = dataFormat;
    if (bits == kFormatFloat && force24)
        bits = 24;
    WavFileWriter w;
    const auto r = std::isfinite(rate) && std::fabs(rate) < 2.0e9f ? static_cast<std::int32_t>(std::lround(rate)) : 0;
    if (!w.open(p, r, bits, channels))
        return false;
    const std::int64_t values = static_cast<std::int64_t>(frames) * channels;
    bool ok = false;
    if (data && values >= 0) {
        if (bits == 16 && values * 2 <= size)
            ok = w.writeChunk('data', data, static_cast<std::int32_t>(values * 2));
        else if (bits == 32 && values * 4 <= size)
            ok = w.writeChunk('data', data, static_cast<std::int32_t>(values * 4));
        else if (bits == 24 && values * 4 <= size)
            ok = w.write24BitData(static_cast<const float*>(data), static_cast<std::int32_t>(values));
    }
    if (ok && sliceCount > 0 && slices)
        ok = w.writeAcid(tempo);
    w.close();
    return ok;
}

} // namespace N4
} // namespace Zel
