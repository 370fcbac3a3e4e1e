#pragma once
// ChunkParser: walks the chunks of the audio containers the engine reads (RIFF WAVE,
// also headed "RF64", AIFF and AIFC, CAF, Wave64) and hands each chunk to chunkFound
// with its form, identifier, size and data position. Files under the whole-read limit
// are parsed from memory; larger ones are read in blocks as they are needed. Messages
// stay in the error text for the caller to print; a file that is no known container
// fails with an empty text.
#include <cstdint>

#include "engine/content/N4File.h"

namespace Zel {
namespace N4 {

class ChunkParser {
public:
    static constexpr int kErrorSize = 32;
    static constexpr int kMaxListDepth = 8; // lists inside lists deeper than this are skipped

    enum Container : int { kNone, kRiff, kForm, kCaff, kWave64 };

    ChunkParser();
    virtual ~ChunkParser();
    ChunkParser(const ChunkParser&) = delete;
    ChunkParser& operator=(const ChunkParser&) = delete;

    // length 0: the file's own size. Files shorter than limitMiB MiB are read whole.
    // Answers true when the walk completed.
    virtual bool parse(N4File* file, std::int32_t limitMiB, std::int32_t length);
    // Called once per chunk in file order; false stops the walk and fails the parse.
    // This one descends into the "LIST" chunks of RIFF and FORM files.
    virtual bool chunkFound(std::int32_t form, std::int32_t id, std::int32_t size, std::int32_t position);

    const char* errorText() const { return error_; }
    bool fileBigEndian() const { return fileBigEndian_; }
    Container container() const { return container_; }
    // Whether the last parse read the file in blocks (streamed).
    bool streamed() const { return streamed_; }

protected:
    void setError(const char* text);
    void setErrorNumber(const char* format, int value);
    void setErrorCode(const char* format, std::int32_t code);
    // count bytes at the position, which advances; null (position unchanged) when they
    // are not all in the file. The bytes stay valid until the next read.
    const std::uint8_t* take(std::int32_t count);
    // Copies count bytes at the position into destination; answers whether all came.
    bool takeInto(void* destination, std::int32_t count);
    // Bytes between the position and the end of the file.
    std::int64_t bytesLeft() const { return static_cast<std::int64_t>(fileLength_) - position_; }

    char error_[kErrorSize] = {};
    bool fileBigEndian_ = false;
    bool hostBigEndian_ = false;
    N4File* file_ = nullptr;        // null once the whole file is in memory
    std::uint8_t* buffer_ = nullptr;
    std::int32_t bufferSize_ = 0;
    std::int64_t position_ = 0;
    std::int32_t fileLength_ = 0;

private:
    bool walk(std::int32_t form, std::int64_t start, std::int64_t remaining, int depth);
    void freeBuffer();

    Container container_ = kNone;
    bool streamed_ = false;
    int depth_ = 0;
    std::int64_t rf64DataSize_ = -1; // an RF64 file's data size from its "ds64" chunk, or -1
};

} // namespace N4
} // namespace Zel
