#pragma once
// RexBackend: the decoder of REX loop files (".rex", ".rx2", ".rcy") behind a small
// interface of our own. The engine's loop reader (engine/content/SampleREX) asks
// openRexBackend for the decoder when it first needs one and calls nothing else of the
// platform. On Linux no decoder library exists, so openRexBackend answers null with
// code 103 (decoder not found) unless a program or test installed a backend provider.
//
//   int code = 0;
//   RexBackend* rex = plat::openRexBackend(&code);   // null: code says why
//   if (rex && rex->init() == plat::kRexOk) { ... rex->uninit(); }
//   plat::closeRexBackend(rex);
//
// Every operation answers kRexOk (1) or an error code of the decoder's own (100..109,
// 200 for a call made out of order). Threads: the loading thread only; nothing locks.
#include <cstdint>

namespace plat {

constexpr int kRexOk = 1;
constexpr int kRexNoMemory = 100;
constexpr int kRexLibraryCorrupt = 101;
constexpr int kRexLibraryTooOld = 102;
constexpr int kRexLibraryNotFound = 103;
constexpr int kRexLibraryTooNew = 104;
constexpr int kRexOutOfMemory = 105;
constexpr int kRexFileCorrupt = 106;
constexpr int kRexFileTooNew = 107;
constexpr int kRexBarsBeatsUndefined = 108;
constexpr int kRexUnsupportedOs = 109;
constexpr int kRexNotLoaded = 200;

constexpr int kRexTicksPerQuarter = 15360;

// What the decoder tells of one loop (nine 32-bit integers, 36 bytes).
struct RexInfo {
    std::int32_t channels;
    std::int32_t sampleRate;
    std::int32_t sliceCount;
    std::int32_t tempo;          // thousandths of a beat per minute
    std::int32_t originalTempo;  // thousandths, the tempo the loop was recorded at
    std::int32_t ppqLength;      // ticks
    std::int32_t numerator;
    std::int32_t denominator;
    std::int32_t bitDepth;
};
static_assert(sizeof(RexInfo) == 36, "the decoder's information record has 36 bytes");

// One slice: its position in ticks (15360 per quarter note) and its length in frames.
struct RexSliceInfo {
    std::int32_t ppqPosition;
    std::int32_t frameLength;
};
static_assert(sizeof(RexSliceInfo) == 8, "the decoder's slice record has 8 bytes");

using RexHandle = void*;

class RexBackend {
public:
    virtual ~RexBackend();
    // Once after the decoder is opened, and uninit once before it is closed.
    virtual int init() = 0;
    virtual int uninit() = 0;
    // The decoder's object of one loop from the whole file's bytes.
    virtual int create(RexHandle* handle, const void* bytes, std::int32_t size) = 0;
    // infoSize is sizeof(RexInfo); the decoder fills no more than that.
    virtual int getInfo(RexHandle handle, std::int32_t infoSize, RexInfo* info) = 0;
    // The loop's information straight from the file's bytes, without an object.
    virtual int getInfoFromBuffer(std::int32_t size, const void* bytes, std::int32_t infoSize, RexInfo* info) = 0;
    virtual int getSliceInfo(RexHandle handle, std::int32_t slice, std::int32_t infoSize, RexSliceInfo* info) = 0;
    // Renders frames of one slice at the loop's own rate: one float buffer per channel
    // (right may be null for a one-channel loop).
    virtual int renderSlice(RexHandle handle, std::int32_t slice, std::int32_t frames, float* left, float* right) = 0;
    // Deletes the object and clears the handle.
    virtual int destroy(RexHandle* handle) = 0;
};

// Builds a backend in place of the decoder library (tests, tools); null: not found.
using RexBackendProvider = RexBackend* (*)();

// The provider openRexBackend asks; null (the default) means the decoder library is
// looked for, which on this platform never exists.
void setRexBackendProvider(RexBackendProvider provider);

// Opens the decoder: a new backend, or null with *code set (103: not found).
RexBackend* openRexBackend(int* code);
// Closes what openRexBackend gave (null is ignored).
void closeRexBackend(RexBackend* backend);

} // namespace plat
