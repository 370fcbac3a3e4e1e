// The sample-file reader: format chunks, sample data conversion and the loop, tuning,
// tempo, slice and vendor chunks of WAVE, AIFF, AIFC and CAF files. Every field is read
// only when its chunk holds it.
#include "engine/content/SampleFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/content/ContentBytes.h"
#include "engine/content/Sample.h"

namespace Zel {
namespace N4 {

namespace {

constexpr char kUnsupportedFormat[] = "Unsupported data format (%d)";
constexpr char kUnsupportedFormatCode[] = "Unsupported data format (%4.4s)";
constexpr char kUnsupportedDepth[] = "Unsupported bit depth (%d)";
constexpr char kUnknownFormat[] = "Unknown data format";
constexpr char kQuarnelle[] = "Unsupported Quarnelle file";
constexpr char kCorrupt[] = "File is corrupt";
constexpr char kInvalidLoopEnd[] = "Invalid loop end";
constexpr char kInvalidLoopLength[] = "Invalid loop length";
constexpr char kInvalidRate[] = "Invalid sample rate";

constexpr int kFormatPcm = 1;
constexpr int kFormatFloat = 3;
constexpr int kFormatExtensible = 0xFFFE;

int roundUpToByte(int bits)
{
    return (bits + 7) / 8 * 8;
}

// Sums and differences of 32-bit file values wrap instead of overflowing.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A whole frame number from a file's float, or false when it is none.
bool frameFromDouble(double v, std::int32_t* out)
{
    if (!(v > -2147483648.0 && v < 2147483647.0))
        return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

// Float data may hold values that are no numbers (or too large for a float): they play
// as silence instead of poisoning every filter and mix they reach.
void silenceNonFinite(float* values, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            values[i] = 0.0f;
}

} // namespace

SampleFile::~SampleFile()
{
    std::free(marker_);
}

int SampleFile::bytesPerValue(int code)
{
    switch (code) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    case 48: return 4;
    case 64: return 8;
    default: return 0;
    }
}

bool SampleFile::read(Sample* sample, N4File* file, std::int32_t size, std::uint8_t wideSamples, float previewLimit)
{
    sample_ = sample;
    wide_ = wideSamples;
    previewLimit_ = previewLimit;
    std::free(marker_);
    marker_ = nullptr;
    markerSize_ = 0;
    loopBeginId_ = loopEndId_ = 0;
    beats_ = 0.0f;
    dataRead_ = false;
    padded24_ = false;

    const bool walked = parse(file, kWholeReadMiB, size);
    applyMarkers();
    std::free(marker_);
    marker_ = nullptr;
    markerSize_ = 0;
    // A corrupt chunk after the data still leaves a usable sample.
    if (!walked && std::strcmp(error_, kCorrupt) != 0)
        return false;

    Sample& s = *sample_;
    if (s.rate * beats_ > 0.0f && s.frames > 0) {
        s.tempo = beats_ * s.rate * 60.0f / static_cast<float>(s.frames);
        if (s.slices) {
            for (std::int32_t i = 0; i < s.sliceCount; ++i)
                s.slices[i].beat = beats_ / static_cast<float>(s.frames) * static_cast<float>(s.slices[i].position);
            s.slices[s.sliceCount] = {s.frames, beats_};
        }
    } else if (s.slices) {
        for (std::int32_t i = 0; i <= s.sliceCount; ++i)
            s.slices[i].beat = 0.0f;
        s.slices[s.sliceCount] = {0, 0.0f};
    }
    if (s.slices && s.loopLength == 0)
        s.loopEnd = s.loopLength = s.frames;

    if (!s.data || s.frames <= 0 || s.dataFormat <= 0 || s.channels <= 0)
        return false;

    if (s.loopEnd < 0 || s.loopLength < 0) {
        // A loop that ends before it starts, or before the first frame, plays nothing.
        s.loopEnd = s.loopLength = 0;
        if (!error_[0])
            setError(kInvalidLoopLength);
    }
    if (s.frames < s.loopEnd) {
        s.loopEnd = s.frames;
        if (!error_[0])
            setError(kInvalidLoopEnd);
    }
    if (s.loopEnd < s.loopLength) {
        s.loopLength = s.loopEnd;
        if (!error_[0])
            setError(kInvalidLoopLength);
    }
    return true;
}

bool SampleFile::chunkFound(std::int32_t form, std::int32_t id, std::int32_t size, std::int32_t position)
{
    const bool wave = form == 'WAVE' || form == 'wave';
    const bool aiff = form == 'AIFF' || form == 'AIFC';
    const bool caf = form == 'caff';
    position_ = position;

    // Small chunks are read whole, at most this much of them.
    auto head = [&](std::int32_t most) { return take(std::min(size, most)); };

    switch (id) {
    case 'fmt ': {
        if (!wave || dataRead_)
            return true;
        if (size < 16)
            return false;
        const std::uint8_t* p = head(40);
        return p && readFormat(p, std::min(size, 40));
    }
    case 'COMM': {
        if (!aiff || dataRead_)
            return true;
        const std::uint8_t* p = head(22);
        return p && readCommon(form, p, std::min(size, 22));
    }
    case 'desc': {
        if (!caf || dataRead_)
            return true;
        const std::uint8_t* p = head(32);
        return p && readDescription(p, std::min(size, 32));
    }
    case 'data':
        if (aiff || dataRead_)
            return true;
        if (caf) {
            // The edit count comes first.
            if (size < 4)
                return true;
            position_ += 4;
            size -= 4;
        }
        return readData(size);
    case 'SSND': {
        if (!aiff || dataRead_)
            return true;
        const std::uint8_t* p = size >= 8 ? take(8) : nullptr;
        const std::int64_t offset = p ? bytes::u32(p, true) : 0;
        if (!p || offset > size - 8) {
            setError(kCorrupt);
            return false;
        }
        position_ += offset;
        return readData(static_cast<std::int32_t>(size - offset - 8));
    }
    case 'smpl':
        if (wave)
            if (const std::uint8_t* p = head(56))
                readSamplerLoop(p, std::min(size, 56));
        return true;
    case 'acid':
        if (wave)
            if (const std::uint8_t* p = head(24))
                readAcid(p, std::min(size, 24));
        return true;
    case 'INST':
        if (aiff)
            if (const std::uint8_t* p = head(14))
                readInstrument(p, std::min(size, 14));
        return true;
    case 'MARK':
        if (aiff && !marker_ && size > 0) {
            if (const std::uint8_t* p = take(size)) {
                marker_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
                if (marker_) {
                    std::memcpy(marker_, p, static_cast<std::size_t>(size));
                    markerSize_ = size;
                }
            }
        }
        return true;
    case 'basc':
        if (aiff)
            if (const std::uint8_t* p = head(16))
                readBeats(p, std::min(size, 16));
        return true;
    case 'trns':
        if (aiff && sample_->sliceCount == 0 && size > 0)
            if (const std::uint8_t* p = take(size))
                readTransients(p, size);
        return true;
    case 'inst':
        if (caf)
            if (const std::uint8_t* p = head(4))
                readCafInstrument(p, std::min(size, 4));
        return true;
    case 'mark':
        if (caf && size > 0)
            if (const std::uint8_t* p = take(size))
                readCafMarkers(p, size);
        return true;
    case 'minf':
        sample_->minfFlag = 1;
        return true;
    case 'Qhem':
        if (size > 0)
            if (const std::uint8_t* p = take(size))
                readVendorChunk(p, size);
        return true;
    case 'zeli':
        setError(kQuarnelle);
        return false;
    default:
        return true;
    }
}

bool SampleFile::readFormat(const std::uint8_t* p, std::int32_t size)
{
    int tag = bytes::u16(p, false);
    const int channels = bytes::u16(p + 2, false);
    const std::uint32_t rate = bytes::u32(p + 4, false);
    const int blockAlign = bytes::u16(p + 12, false);
    const int bits = p[14];
    if (tag == kFormatExtensible && size >= 26) {
        // The sub-format says what the values are.
        const int sub = bytes::u16(p + 24, false);
        if (sub != kFormatPcm && sub != kFormatFloat) {
            setErrorNumber(kUnsupportedFormat, static_cast<std::int16_t>(sub));
            return false;
        }
        tag = sub;
    }
    if (tag != kFormatPcm && tag != kFormatFloat && tag != kFormatExtensible) {
        setErrorNumber(kUnsupportedFormat, static_cast<std::int16_t>(tag));
        return false;
    }
    int code = roundUpToByte(bits);
    if (code == 32 && tag == kFormatFloat)
        code = 48;
    const bool accepted = code == 8 || code == 16 || code == 24 || code == 32 ||
                          ((code == 48 || code == 64) && tag != kFormatPcm);
    if (!accepted) {
        setErrorNumber(kUnsupportedDepth, code);
        return false;
    }
    if (!acceptRate(rate))
        return false;
    // 24-bit values in 4-byte containers: the value fills the top three bytes.
    padded24_ = code == 24 && blockAlign == 4 * channels;
    sample_->channels = channels;
    sample_->dataFormat = static_cast<std::int8_t>(code);
    return true;
}

bool SampleFile::acceptRate(double rate)
{
    if (!Sample::isUsableRate(rate)) {
        setError(kInvalidRate);
        return false;
    }
    sample_->rate = static_cast<float>(rate);
    return true;
}

bool SampleFile::readCommon(std::int32_t form, const std::uint8_t* p, std::int32_t size)
{
    if (size < 18 || (form == 'AIFC' && size < 22)) {
        setError(kCorrupt);
        return false;
    }
    sample_->channels = bytes::u16(p, true);
    const auto frames = static_cast<std::int32_t>(bytes::u32(p + 2, true));
    sample_->frames = frames > 0 ? frames : 0;
    int code = roundUpToByte(p[7]);
    const int exponent = bytes::u16(p + 8, true);
    const std::uint32_t mantissa = (std::uint32_t(p[10]) << 16) | (std::uint32_t(p[11]) << 8) | p[12];
    const double rate = std::ldexp(static_cast<double>(mantissa), exponent - 16406);
    if (form == 'AIFC') {
        const std::int32_t compression = bytes::tag(p + 18);
        switch (compression) {
        case 'fl32':
        case 'FL32':
            code = 48;
            break;
        case 'fl64':
        case 'FL64':
            code = 64;
            break;
        case 'NONE':
        case 'twos':
        case 'in24':
        case 'raw ':
            if (code != 16 && code != 24 && code != 32) {
                setErrorNumber(kUnsupportedDepth, code);
                return false;
            }
            break;
        case 'sowt':
            code = -code;
            if (code != -16 && code != -24) {
                setErrorNumber(kUnsupportedDepth, code);
                return false;
            }
            break;
        default:
            setErrorCode(kUnsupportedFormatCode, compression);
            return false;
        }
    }
    if (!acceptRate(rate))
        return false;
    sample_->dataFormat = static_cast<std::int8_t>(std::max(-128, std::min(127, code)));
    return true;
}

bool SampleFile::readDescription(const std::uint8_t* p, std::int32_t size)
{
    if (size < 32) {
        setError(kCorrupt);
        return false;
    }
    const std::int32_t format = bytes::tag(p + 8);
    if (format != 'lpcm') {
        setErrorCode(kUnsupportedFormatCode, format);
        return false;
    }
    const std::uint32_t flags = bytes::u32(p + 12, true);
    const int bits = p[31];
    if (bits != 16 && bits != 24) {
        setErrorNumber(kUnsupportedDepth, bits);
        return false;
    }
    if (!acceptRate(bytes::f64(p, true)))
        return false;
    sample_->channels = static_cast<std::int32_t>(bytes::u32(p + 24, true));
    sample_->dataFormat = static_cast<std::int8_t>((flags & 2) ? -bits : bits);
    return true;
}

bool SampleFile::readData(std::int32_t size)
{
    Sample& s = *sample_;
    int code = s.dataFormat;
    if (code == 0 || s.channels <= 0) {
        setError(kUnknownFormat);
        return false;
    }
    const bool opposite = code < 0;
    code = std::abs(code);
    const int bpv = code == 24 && padded24_ ? 4 : bytesPerValue(code);
    if (bpv == 0) {
        setErrorNumber(kUnsupportedDepth, code);
        return false;
    }
    const bool dataBigEndian = fileBigEndian_ != opposite;
    const bool swap = dataBigEndian != hostBigEndian_;
    const std::int64_t frameBytes = static_cast<std::int64_t>(bpv) * s.channels;
    // The declared frame count never reaches past the data that are there.
    const std::int64_t held = std::max<std::int64_t>(size, 0) / frameBytes;
    std::int64_t frames = s.frames > 0 ? std::min<std::int64_t>(s.frames, held) : held;
    s.sourceFormat = static_cast<std::int8_t>(code);
    if (code >= 32 && !wide_) {
        setErrorNumber(kUnsupportedDepth, code);
        return false;
    }
    if (previewLimit_ > 0.0f && s.rate != 0.0f) {
        const double limit = std::max(0.0, std::floor(static_cast<double>(previewLimit_) * s.rate));
        if (static_cast<double>(frames) > limit) {
            s.framesCut = static_cast<std::int32_t>(frames - static_cast<std::int64_t>(limit));
            frames = static_cast<std::int64_t>(limit);
        }
    }
    const int outBytes = code <= 16 ? 2 : 4;
    frames = std::min<std::int64_t>(frames, INT_MAX / (static_cast<std::int64_t>(s.channels) * outBytes));
    const std::int64_t values = frames * s.channels;
    const std::int64_t total = values * outBytes;
    if (frames <= 0) {
        s.frames = 0;
        return true;
    }
    auto* out = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(total)));
    if (!out) {
        setError(kCorrupt);
        return false;
    }
    const bool direct = code == 16 || code == 32 || code == 48;
    std::uint8_t* raw = direct ? out : static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(values * bpv)));
    if (!raw || !takeInto(raw, static_cast<std::int32_t>(values * bpv))) {
        if (raw != out)
            std::free(raw);
        std::free(out);
        setError(kCorrupt);
        return false;
    }
    const bool unsignedBytes = container() == kRiff || container() == kWave64;
    auto* out16 = reinterpret_cast<std::int16_t*>(out);
    auto* outF = reinterpret_cast<float*>(out);
    switch (code) {
    case 8:
        for (std::int64_t i = 0; i < values; ++i)
            out16[i] = static_cast<std::int16_t>(unsignedBytes ? (raw[i] - 128) * 256
                                                                : static_cast<std::int8_t>(raw[i]) * 256);
        break;
    case 16:
        if (swap)
            for (std::int64_t i = 0; i < values; ++i)
                out16[i] = static_cast<std::int16_t>(bytes::u16(raw + 2 * i, dataBigEndian));
        break;
    case 24:
        if (padded24_) {
            for (std::int64_t i = 0; i < values; ++i) {
                const auto v = static_cast<std::int32_t>(bytes::u32(raw + 4 * i, dataBigEndian));
                outF[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
            }
            break;
        }
        for (std::int64_t i = 0; i < values; ++i) {
            const std::uint8_t* b = raw + 3 * i;
            std::uint32_t u = dataBigEndian ? (std::uint32_t(b[0]) << 16) | (std::uint32_t(b[1]) << 8) | b[2]
                                            : (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
            const std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
            outF[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
        }
        break;
    case 32:
        for (std::int64_t i = 0; i < values; ++i) {
            const auto v = static_cast<std::int32_t>(bytes::u32(raw + 4 * i, dataBigEndian));
            outF[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
        break;
    case 48: {
        if (swap)
            for (std::int64_t i = 0; i < values; ++i)
                outF[i] = bytes::f32(raw + 4 * i, dataBigEndian);
        float& last = outF[values - 1];
        if (!(last > -10.0f && last < 10.0f))
            last = 0.0f;
        silenceNonFinite(outF, values);
        break;
    }
    case 64:
        for (std::int64_t i = 0; i < values; ++i)
            outF[i] = static_cast<float>(bytes::f64(raw + 8 * i, dataBigEndian));
        silenceNonFinite(outF, values);
        break;
    default:
        break;
    }
    if (raw != out)
        std::free(raw);
    std::free(s.data);
    s.data = out;
    s.size = static_cast<std::int32_t>(total);
    s.frames = static_cast<std::int32_t>(frames);
    s.dataFormat = code <= 16 ? Sample::kFormat16 : Sample::kFormatFloat;
    dataRead_ = true;
    return true;
}

void SampleFile::readSamplerLoop(const std::uint8_t* p, std::int32_t size)
{
    if (size < 20)
        return;
    Sample& s = *sample_;
    s.rootKey = static_cast<std::int32_t>(bytes::u32(p + 12, false));
    const auto fraction = static_cast<std::int32_t>(bytes::u32(p + 16, false));
    s.fineTune = static_cast<float>(std::ldexp(static_cast<double>(fraction), -32));
    if (s.fineTune < 0.0f)
        s.rootKey = wrapAdd(s.rootKey, 1);
    if (size < 56 || bytes::u32(p + 28, false) < 1)
        return;
    const auto start = static_cast<std::int32_t>(bytes::u32(p + 44, false));
    const auto end = static_cast<std::int32_t>(bytes::u32(p + 48, false));
    s.loopEnd = wrapAdd(end, 1);
    s.loopLength = wrapAdd(wrapAdd(end, -start), 1);
    s.loopFraction = static_cast<float>(std::ldexp(static_cast<double>(bytes::u32(p + 52, false)), -32));
}

void SampleFile::readAcid(const std::uint8_t* p, std::int32_t size)
{
    if (size < 4)
        return;
    Sample& s = *sample_;
    const std::uint32_t flags = bytes::u32(p, false);
    if ((flags & 4) && size >= 24) {
        const float tempo = bytes::f32(p + 20, false);
        if (tempo > 20.0f && tempo < 1000.0f)
            s.tempo = tempo;
    }
    if ((flags & 2) && size >= 12) {
        s.rootKey = bytes::u16(p + 4, false) & 0x7F;
        s.fineTune = bytes::f32(p + 8, false);
    }
}

void SampleFile::readInstrument(const std::uint8_t* p, std::int32_t size)
{
    if (size < 14)
        return;
    sample_->rootKey = static_cast<std::int8_t>(p[0]);
    sample_->fineTune = static_cast<float>(static_cast<std::int8_t>(p[1])) * 0.01f;
    if (bytes::u16(p + 8, true) == 1) {
        loopBeginId_ = bytes::u16(p + 10, true);
        loopEndId_ = bytes::u16(p + 12, true);
    }
}

void SampleFile::applyMarkers()
{
    if (!marker_ || markerSize_ < 2 || loopBeginId_ == loopEndId_)
        return;
    const int count = marker_[1];
    std::int32_t start = 0, end = 0;
    std::int32_t at = 2;
    for (int i = 0; i < count; ++i) {
        if (at + 7 > markerSize_)
            break;
        const std::uint16_t id = bytes::u16(marker_ + at, true);
        const auto position = static_cast<std::int32_t>(bytes::u32(marker_ + at + 2, true));
        const int nameBytes = 1 + marker_[at + 6];
        if (id == loopEndId_)
            end = position;
        if (id == loopBeginId_)
            start = position;
        at += 6 + nameBytes + (nameBytes & 1);
    }
    if (start < end) {
        sample_->loopEnd = end;
        sample_->loopLength = end - start;
    }
}

void SampleFile::readBeats(const std::uint8_t* p, std::int32_t size)
{
    if (size < 16)
        return;
    const int count = bytes::u16(p + 6, true);
    const int key = static_cast<std::int16_t>(bytes::u16(p + 8, true));
    const int denominator = bytes::u16(p + 14, true);
    if (denominator != 0)
        beats_ = static_cast<float>(count) * 4.0f / static_cast<float>(denominator);
    if (sample_->rootKey == 0)
        sample_->rootKey = key + 12;
}

void SampleFile::readTransients(const std::uint8_t* p, std::int32_t size)
{
    if (size < 76)
        return;
    const std::int32_t announced = bytes::u16(p + 74, true);
    const std::int32_t held = size >= 84 ? (size - 84) / 24 + 1 : 0;
    const std::int32_t count = std::min(announced, held);
    if (count <= 0)
        return;
    sample_->allocateSlices(count);
    for (std::int32_t i = 0; i < count; ++i)
        sample_->slices[i].position = static_cast<std::int32_t>(bytes::u32(p + 80 + 24 * i, true));
}

void SampleFile::readCafInstrument(const std::uint8_t* p, std::int32_t size)
{
    if (size < 4)
        return;
    const float note = bytes::f32(p, true);
    if (!(note > -1000000.0f && note < 1000000.0f))
        return;
    int key = static_cast<int>(note);
    float rest = note - static_cast<float>(key);
    if (rest > 0.5f) {
        ++key;
        rest -= 1.0f;
    }
    sample_->rootKey = key;
    sample_->fineTune = rest;
}

void SampleFile::readCafMarkers(const std::uint8_t* p, std::int32_t size)
{
    if (size < 8)
        return;
    const std::int64_t announced = bytes::u32(p + 4, true);
    const std::int64_t count = std::min<std::int64_t>(announced, (size - 8) / 28);
    std::int32_t start = 0, end = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* m = p + 8 + 28 * i;
        const std::int32_t type = bytes::tag(m);
        std::int32_t frame;
        if (!frameFromDouble(bytes::f64(m + 4, true), &frame))
            continue;
        if (type == 'slbg')
            start = frame;
        else if (type == 'slen')
            end = frame;
    }
    if (start < end) {
        sample_->loopEnd = end;
        sample_->loopLength = end - start;
    }
}

void SampleFile::readVendorChunk(const std::uint8_t* p, std::int32_t size)
{
    Sample& s = *sample_;
    std::free(s.vendorBytes);
    s.vendorBytes = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    s.vendorSize = s.vendorBytes ? size : 0;
    if (!s.vendorBytes)
        return;
    std::memcpy(s.vendorBytes, p, static_cast<std::size_t>(size));
    std::int64_t at = 0;
    while (at + 8 <= size) {
        const std::int32_t tag = bytes::tag(p + at);
        if (tag == 0)
            break;
        const std::int64_t length = bytes::u32(p + at + 4, false);
        if (length > size - at - 8)
            break;
        if (tag == 'PitA') {
            s.readMetadataRecord(tag, static_cast<std::int32_t>(length), p + at + 8, hostBigEndian_);
            std::free(s.vendorBytes);
            s.vendorBytes = nullptr;
            s.vendorSize = 0;
            break;
        }
        at += 8 + length;
    }
}

} // namespace N4
} // namespace Zel
