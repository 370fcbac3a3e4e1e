#pragma once
// SampleREX: a REX loop (".rex", ".rx2", ".rcy") decoded through the platform's REX
// backend into an ordinary Sample: 32-bit float frames, one slice record per slice with
// its frame position and its beat, the loop's tempo, and a loop over the whole
// rendering. With the render flag set the slices are rendered back to back as recorded;
// with it clear they are placed on their beat grid at the recorded tempo, cut at the
// next slice's grid position and faded out over their last 0.7 ms.
//
// The decoder is opened on the first REX load (and again after unloadRexLibrary cleared
// the loaded flag) and shared by every engine instance of the process. Where no decoder
// exists every load fails with "REX DLL not found. Please re-install" and the next load
// tries again.
//
//   SampleREX* loop = new SampleREX(path, bytes, size, cache, 1);   // takes the bytes
//   if (loop->errorText[0]) { ...; delete loop; }
//
// Threads: the loading thread (the UI thread) only; the decoder state is not locked.
#include <cstdint>

#include "engine/content/Sample.h"

namespace Zel {
namespace N4 {

class content;

class SampleREX : public Sample {
public:
    static constexpr int kErrorTextSize = 64;
    static constexpr int kNoSlices = -1;

    // Renders the loop from the whole file (std::malloc bytes, freed here). On failure
    // errorText holds the message and the sample has no data.
    SampleREX(const char* path, void* bytes, std::int32_t size, content* cache, std::uint8_t renderFlag);
    ~SampleREX() override;

    SampleZone* findZone(int key, int velocity) override;

    char errorText[kErrorTextSize] = {};
    std::int32_t errorCode = 0; // 0 on success

private:
    int build(const void* bytes, std::int32_t size, bool sequential);
};

// The message for a decoder or loop error code ("REX DLL used incorrectly (error %d)"
// for a code of no message of its own).
void rexErrorMessage(int code, char* out, int capacity);

// Opens the decoder when the loaded flag is clear; answers 1 or the error code.
int loadRexLibrary();
// Drops one use of the decoder (closing it at zero), prints "Unloaded REX dll" and
// clears the loaded flag so that the next REX load opens it again.
void unloadRexLibrary();
// The decoder's loaded flag and use count (tests and diagnostics).
bool rexLibraryLoaded();
int rexLibraryUses();

// The content cache's builder of REX loops (content::RexBuilder).
N4ContentItem* buildSampleREX(const char* path, void* bytes, std::int32_t size, content* cache,
                              std::uint8_t renderFlag, char* error);

} // namespace N4
} // namespace Zel
