#include "engine/content/SampleREX.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/N4DebugPrint.h"
#include "platform/RexBackend.h"

namespace Zel {
namespace N4 {

void unloadRexLibrary();

namespace {

// The decoder, shared by every engine instance of the process.
struct RexLibrary {
    plat::RexBackend* backend = nullptr;
    int uses = 0;
    bool loaded = false;
};

RexLibrary s_library;

RexLibrary& library()
{
    return s_library;
}

// The process-exit clean-up: one unload, as the REX player's drop does.
struct ExitCleanup {
    ~ExitCleanup()
    {
        if (s_library.backend)
            unloadRexLibrary();
    }
} s_exitCleanup;

// A rendering larger than this many bytes is refused as out of memory.
constexpr double kMaxBytes = 1.0e9;
// End beats double at most this often (a bar doubled past any slice position).
constexpr int kMaxDoublings = 64;

struct Message {
    int code;
    const char* text;
};
const Message kMessages[] = {
    {plat::kRexNoMemory, "Not enough memory to load REX DLL"},
    {plat::kRexLibraryCorrupt, "REX DLL corrupt. Please re-install"},
    {plat::kRexLibraryTooOld, "REX DLL is too old. Please update it"},
    {plat::kRexLibraryNotFound, "REX DLL not found. Please re-install"},
    {plat::kRexLibraryTooNew, "REX DLL too new for this application"},
    {plat::kRexOutOfMemory, "REX DLL is out of memory"},
    {plat::kRexFileCorrupt, "REX file is corrupt, or unknown format"},
    {plat::kRexFileTooNew, "REX file is too new for this REX DLL"},
    {plat::kRexBarsBeatsUndefined, "REX file bars/beats undefined"},
    {plat::kRexUnsupportedOs, "REX DLL does not support this OS"},
    {SampleREX::kNoSlices, "REX file has no unmuted slices to play"},
};

} // namespace

void rexErrorMessage(int code, char* out, int capacity)
{
    if (!out || capacity <= 0)
        return;
    for (const Message& m : kMessages)
        if (m.code == code) {
            std::snprintf(out, static_cast<std::size_t>(capacity), "%s", m.text);
            return;
        }
    std::snprintf(out, static_cast<std::size_t>(capacity), "REX DLL used incorrectly (error %d)", code);
}

int loadRexLibrary()
{
    RexLibrary& lib = library();
    if (lib.loaded)
        return plat::kRexOk;
    if (lib.backend) {
        // still open for its other users: one use more
        ++lib.uses;
        lib.loaded = true;
        return plat::kRexOk;
    }
    int code = plat::kRexLibraryNotFound;
    plat::RexBackend* backend = plat::openRexBackend(&code);
    if (!backend)
        return code == plat::kRexOk ? plat::kRexLibraryNotFound : code;
    if (backend->init() != plat::kRexOk) {
        plat::closeRexBackend(backend);
        return plat::kRexLibraryCorrupt;
    }
    lib.backend = backend;
    lib.uses = 1;
    lib.loaded = true;
    N4DebugPrint(kN4DebugContent, "Loaded REX dll");
    return plat::kRexOk;
}

void unloadRexLibrary()
{
    RexLibrary& lib = library();
    if (lib.uses > 0 && --lib.uses == 0 && lib.backend) {
        lib.backend->uninit();
        plat::closeRexBackend(lib.backend);
        lib.backend = nullptr;
    }
    N4DebugPrint(kN4DebugContent, "Unloaded REX dll");
    lib.loaded = false;
}

bool rexLibraryLoaded()
{
    return library().loaded;
}

int rexLibraryUses()
{
    return library().uses;
}

SampleREX::SampleREX(const char* path, void* bytes, std::int32_t size, content* cache, std::uint8_t renderFlag)
    : Sample(path, nullptr, 0)
{
    (void)cache;
    int code = loadRexLibrary();
    if (code == plat::kRexOk)
        code = build(bytes, size, renderFlag != 0);
    std::free(bytes);
    if (code != plat::kRexOk) {
        errorCode = code;
        rexErrorMessage(code, errorText, kErrorTextSize);
        std::free(data);
        data = nullptr;
        this->size = 0;
        frames = 0;
    }
}

SampleREX::~SampleREX() = default;

SampleZone* SampleREX::findZone(int key, int velocity)
{
    return Sample::findZone(key, velocity);
}

int SampleREX::build(const void* bytes, std::int32_t byteCount, bool sequential)
{
    plat::RexBackend* rex = library().backend;
    if (!rex)
        return plat::kRexNotLoaded;
    plat::RexInfo info{};
    plat::RexHandle handle = nullptr;
    int code = rex->create(&handle, bytes, byteCount);
    if (code == plat::kRexOk)
        code = rex->getInfo(handle, static_cast<std::int32_t>(sizeof info), &info);
    if (code != plat::kRexOk) {
        // The loop's information may still be readable from the bytes, and then its
        // code says more; without a loop object nothing can be rendered, so the loop
        // is refused with the creation's code when the bytes read fine.
        plat::RexInfo probe{};
        const int fromBuffer = rex->getInfoFromBuffer(byteCount, bytes, static_cast<std::int32_t>(sizeof probe), &probe);
        if (handle)
            rex->destroy(&handle);
        return fromBuffer != plat::kRexOk ? fromBuffer : code;
    }
    struct Closer {
        plat::RexBackend* rex;
        plat::RexHandle* handle;
        ~Closer()
        {
            if (*handle)
                rex->destroy(handle);
        }
    } closer{rex, &handle};

    const std::int32_t count = info.sliceCount;
    if (count < 1)
        return kNoSlices;
    if (info.numerator <= 0 || info.denominator <= 0 || info.originalTempo <= 0)
        return plat::kRexBarsBeatsUndefined;
    if ((info.channels != 1 && info.channels != 2) || !Sample::isUsableRate(info.sampleRate) || count > (1 << 20))
        return plat::kRexFileCorrupt;
    channels = info.channels;
    rate = static_cast<float>(info.sampleRate);
    sourceFormat = static_cast<std::int8_t>(info.bitDepth);
    tempo = static_cast<float>(info.tempo * 0.001);

    // slices: positions in frames (as recorded, back to back) and beats
    allocateSlices(count);
    std::vector<std::int32_t> lengths(static_cast<std::size_t>(count), 0);
    std::int64_t start = 0;
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        plat::RexSliceInfo s{};
        code = rex->getSliceInfo(handle, i, static_cast<std::int32_t>(sizeof s), &s);
        if (code != plat::kRexOk)
            return code;
        if (s.frameLength < 0 || s.ppqPosition < 0)
            return plat::kRexFileCorrupt;
        slices[i].beat = static_cast<float>(s.ppqPosition / static_cast<double>(plat::kRexTicksPerQuarter));
        slices[i].position = static_cast<std::int32_t>(start);
        lengths[static_cast<std::size_t>(i)] = s.frameLength;
        start += s.frameLength;
        if (start * channels * 4.0 > kMaxBytes)
            return plat::kRexOutOfMemory;
        longest = std::max(longest, s.frameLength);
    }

    // the end: one bar in quarter notes, doubled while the last slice lies beyond it
    double endBeat = info.numerator * 4.0 / info.denominator;
    for (int n = 0; n < kMaxDoublings && slices[count - 1].beat > endBeat; ++n)
        endBeat *= 2.0;
    if (slices[count - 1].beat > endBeat)
        return plat::kRexBarsBeatsUndefined;

    const double framesPerBeat = info.sampleRate * 60000.0 / info.originalTempo;
    const double total = sequential ? static_cast<double>(start) : framesPerBeat * endBeat + 0.5;
    if (total * channels * 4.0 > kMaxBytes)
        return plat::kRexOutOfMemory;
    const std::int32_t count32 = static_cast<std::int32_t>(total);
    std::vector<float> scratchL(static_cast<std::size_t>(std::max(longest, 1)));
    std::vector<float> scratchR(channels == 2 ? scratchL.size() : 0);
    const std::size_t bytesNeeded = static_cast<std::size_t>(std::max(count32, 1)) * channels * sizeof(float);
    auto* block = static_cast<float*>(std::calloc(bytesNeeded, 1));
    if (!block)
        return plat::kRexOutOfMemory;
    const std::int32_t fade = static_cast<std::int32_t>(rate * 0.0007);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t length = lengths[static_cast<std::size_t>(i)];
        code = rex->renderSlice(handle, i, length, scratchL.data(), channels == 2 ? scratchR.data() : nullptr);
        if (code != plat::kRexOk) {
            std::free(block);
            return code;
        }
        std::int32_t at = slices[i].position;
        std::int32_t copied = length;
        if (!sequential) {
            const double next = i + 1 < count ? slices[i + 1].beat : endBeat;
            at = static_cast<std::int32_t>(framesPerBeat * slices[i].beat);
            const std::int32_t grid = static_cast<std::int32_t>((next - slices[i].beat) * framesPerBeat);
            copied = std::min(std::min(length, grid), count32 - at);
            slices[i].position = at;
            if (copied > fade)
                for (std::int32_t j = 0; j < fade; ++j) {
                    const float k = static_cast<float>(j + 1) / static_cast<float>(fade);
                    const std::size_t f = static_cast<std::size_t>(copied - 1 - j);
                    scratchL[f] *= k;
                    if (channels == 2)
                        scratchR[f] *= k;
                }
        }
        for (std::int32_t f = 0; f < copied; ++f) {
            const std::size_t to = static_cast<std::size_t>(at + f) * channels;
            block[to] = scratchL[static_cast<std::size_t>(f)];
            if (channels == 2)
                block[to + 1] = scratchR[static_cast<std::size_t>(f)];
        }
    }
    slices[count].beat = static_cast<float>(endBeat);
    slices[count].position = count32;
    data = block;
    frames = count32;
    size = count32 * channels * 4;
    dataFormat = kFormatFloat;
    loopEnd = count32;
    loopLength = count32;
    return plat::kRexOk;
}

N4ContentItem* buildSampleREX(const char* path, void* bytes, std::int32_t size, content* cache,
                              std::uint8_t renderFlag, char* error)
{
    auto* loop = new SampleREX(path, bytes, size, cache, renderFlag);
    if (error && loop->errorText[0])
        std::snprintf(error, SampleREX::kErrorTextSize, "%s", loop->errorText);
    return loop;
}

} // namespace N4
} // namespace Zel
