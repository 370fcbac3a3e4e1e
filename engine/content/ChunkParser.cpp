// Container headers and the chunk walk of RIFF, RF64, FORM, CAF and Wave64 files.
#include "engine/content/ChunkParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/content/ContentBytes.h"

namespace Zel {
namespace N4 {

namespace {

constexpr char kCorrupt[] = "File is corrupt";

int headerSizeOf(ChunkParser::Container c)
{
    switch (c) {
    case ChunkParser::kCaff: return 12;
    case ChunkParser::kWave64: return 24;
    default: return 8;
    }
}

} // namespace

ChunkParser::ChunkParser() : hostBigEndian_(bytes::hostBigEndian()) {}

ChunkParser::~ChunkParser()
{
    freeBuffer();
}

void ChunkParser::freeBuffer()
{
    std::free(buffer_);
    buffer_ = nullptr;
    bufferSize_ = 0;
}

void ChunkParser::setError(const char* text)
{
    std::snprintf(error_, sizeof error_, "%s", text);
}

void ChunkParser::setErrorNumber(const char* format, int value)
{
    // format is one of this folder's own message texts with a single %d.
    std::snprintf(error_, sizeof error_, format, value);
}

void ChunkParser::setErrorCode(const char* format, std::int32_t code)
{
    // format is one of this folder's own message texts with a single %4.4s.
    char text[5];
    bytes::putTag(reinterpret_cast<std::uint8_t*>(text), code);
    text[4] = 0;
    std::snprintf(error_, sizeof error_, format, text);
}

const std::uint8_t* ChunkParser::take(std::int32_t count)
{
    if (count < 0 || position_ < 0 || position_ + count > fileLength_)
        return nullptr;
    if (!file_) {
        const std::uint8_t* p = buffer_ + position_;
        position_ += count;
        return p;
    }
    freeBuffer();
    buffer_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(count) + 1));
    if (!buffer_)
        return nullptr;
    bufferSize_ = count;
    if (!file_->seek(static_cast<std::int32_t>(position_)) || file_->read(buffer_, count) != count)
        return nullptr;
    position_ += count;
    return buffer_;
}

bool ChunkParser::takeInto(void* destination, std::int32_t count)
{
    if (count < 0 || position_ < 0 || position_ + count > fileLength_)
        return false;
    if (!file_) {
        std::memcpy(destination, buffer_ + position_, static_cast<std::size_t>(count));
    } else if (!file_->seek(static_cast<std::int32_t>(position_)) || file_->read(destination, count) != count) {
        return false;
    }
    position_ += count;
    return true;
}

bool ChunkParser::parse(N4File* file, std::int32_t limitMiB, std::int32_t length)
{
    error_[0] = 0;
    freeBuffer();
    file_ = file;
    position_ = 0;
    container_ = kNone;
    streamed_ = false;
    depth_ = 0;
    rf64DataSize_ = -1;
    if (length == 0 && file)
        length = file->size();
    fileLength_ = length;
    if (!file || length < 1) {
        setError("Invalid file length");
        file_ = nullptr;
        return false;
    }

    if (static_cast<std::int64_t>(length) < (static_cast<std::int64_t>(limitMiB) << 20)) {
        buffer_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length)));
        std::int32_t got = 0;
        if (buffer_ && file->seek(0))
            got = file->read(buffer_, length);
        bufferSize_ = got;
        // A short read leaves a shorter file.
        fileLength_ = got;
        file_ = nullptr;
    } else {
        streamed_ = true;
    }

    std::uint8_t head[40] = {};
    const std::int32_t headBytes = std::min<std::int32_t>(fileLength_, 40);
    position_ = 0;
    if (headBytes < 4 || !takeInto(head, headBytes)) {
        freeBuffer();
        file_ = nullptr;
        return false;
    }
    const std::int32_t id = bytes::tag(head);
    int headerSize = 0;
    switch (id) {
    case 'RIFF':
    case 'RF64':
        container_ = kRiff;
        fileBigEndian_ = false;
        headerSize = 12;
        break;
    case 'FORM':
        container_ = kForm;
        fileBigEndian_ = true;
        headerSize = 12;
        break;
    case 'caff':
        container_ = kCaff;
        fileBigEndian_ = true;
        headerSize = 8;
        break;
    case 'riff':
        container_ = kWave64;
        fileBigEndian_ = false;
        headerSize = 40;
        break;
    default:
        freeBuffer();
        file_ = nullptr;
        return false;
    }
    if (fileLength_ < headerSize) {
        // A header cut short is refused, not read past.
        setError(kCorrupt);
        freeBuffer();
        file_ = nullptr;
        return false;
    }

    std::int64_t extent = 0;
    std::int32_t form = 0;
    switch (container_) {
    case kRiff:
    case kForm:
        form = bytes::tag(head + 8);
        if (form == 'WAVE' || form == 'AIFF' || form == 'AIFC')
            extent = static_cast<std::int64_t>(static_cast<std::int32_t>(bytes::u32(head + 4, fileBigEndian_))) - 4;
        if (id == 'RF64' && form == 'WAVE' && bytes::tag(head + 12) == 'ds64' && bytes::u32(head + 16, false) >= 16 &&
            fileLength_ >= 36) {
            // RF64: sizes too large for 32 bits are 0xFFFFFFFF, their real values are in
            // the "ds64" chunk that comes first.
            const std::uint64_t riffSize = bytes::u64(head + 20, false);
            const std::uint64_t dataSize = bytes::u64(head + 28, false);
            if (bytes::u32(head + 4, false) == 0xFFFFFFFFu)
                extent = riffSize > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int64_t>(riffSize) - 4;
            rf64DataSize_ = dataSize > 0x7FFFFFFFu ? 0x80000000LL : static_cast<std::int64_t>(dataSize);
        }
        break;
    case kCaff:
        form = 'caff';
        extent = static_cast<std::int64_t>(fileLength_) - 8;
        break;
    case kWave64:
        form = 'wave';
        if (bytes::tag(head + 24) == 'wave')
            extent = static_cast<std::int64_t>(static_cast<std::int32_t>(bytes::u32(head + 16, false))) - 40;
        break;
    default:
        break;
    }

    bool result = false;
    if (extent >= 1) {
        const std::int64_t after = static_cast<std::int64_t>(fileLength_) - headerSize;
        const std::int64_t walked = after == extent + 4 ? extent + 4 : std::min(extent, after);
        result = walk(form, headerSize, walked, 0);
    }
    freeBuffer();
    file_ = nullptr;
    return result;
}

bool ChunkParser::walk(std::int32_t form, std::int64_t start, std::int64_t remaining, int depth)
{
    const int headerSize = headerSizeOf(container_);
    std::int64_t at = start;
    while (remaining > 8) {
        position_ = at;
        const std::uint8_t* h = remaining >= headerSize ? take(headerSize) : nullptr;
        if (!h) {
            setError(kCorrupt);
            return false;
        }
        const std::int32_t id = bytes::tag(h);
        std::int32_t size;
        int pad;
        switch (container_) {
        case kCaff:
            // The audio data chunk may come last with a size of -1: it runs to the end of the file.
            if (id == 'data' && bytes::u64(h + 4, true) == ~std::uint64_t(0))
                size = static_cast<std::int32_t>(remaining - headerSize);
            else
                size = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes::u64(h + 4, true)));
            pad = 0;
            break;
        case kWave64:
            size = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes::u64(h + 16, false)));
            size = size >= 24 ? size - 24 : -1;
            pad = (8 - (size & 7)) & 7;
            break;
        default:
            if (id == 'data' && rf64DataSize_ >= 0 && bytes::u32(h + 4, false) == 0xFFFFFFFFu)
                size = rf64DataSize_ > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(rf64DataSize_);
            else
                size = static_cast<std::int32_t>(bytes::u32(h + 4, fileBigEndian_));
            pad = size & 1;
            break;
        }
        if (size < 0 || size > remaining - headerSize) {
            setError(kCorrupt);
            return false;
        }
        const std::int64_t dataAt = at + headerSize;
        depth_ = depth;
        if (!chunkFound(form, id, size, static_cast<std::int32_t>(dataAt)))
            return false;
        const std::int64_t padded = static_cast<std::int64_t>(size) + pad;
        at = dataAt + padded;
        remaining -= headerSize + padded;
    }
    return true;
}

bool ChunkParser::chunkFound(std::int32_t form, std::int32_t id, std::int32_t size, std::int32_t position)
{
    (void)form;
    if (id != 'LIST' || (container_ != kRiff && container_ != kForm) || size < 4 || depth_ >= kMaxListDepth)
        return true;
    position_ = position;
    const std::uint8_t* p = take(4);
    if (!p)
        return true;
    const std::int32_t listType = bytes::tag(p);
    const int depth = depth_;
    const bool ok = walk(listType, static_cast<std::int64_t>(position) + 4, size - 4, depth + 1);
    depth_ = depth;
    return ok;
}

} // namespace N4
} // namespace Zel
