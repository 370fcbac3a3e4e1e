#pragma once
// Sample: one stretch of audio in memory, as the readers leave it and the players read
// it: interleaved frames of 16-bit integers (data format 16, read x 2^-15) or 32-bit
// floats (data format 32), with rate, channels, loop, root key and tuning, an optional
// tempo and slice grid, and a chain of analysis records. Every sample is also the
// simplest sample map: its own zone covers all keys and velocities and plays at the
// sample's root key, less its fine tune.
//
//   Sample* s = static_cast<Sample*>(cache.load("loops/beat.wav", true, false));
//   SampleZone* z = s->findZone(60, 100);      // the sample's own zone
//   char* info = nullptr;
//   s->describe(&info);                        // "16 bit, 2 channel, 44100 Hz, 2.0 sec (88200 frames)"
//   std::free(info);
//   s->release();
#include <cstdint>

#include "engine/content/N4ContentItem.h"
#include "engine/core/N4SampleList.h"

namespace Zel {
namespace N4 {

class Sample;

// One playable zone of a sample map; the map holds one use of its sample.
struct SampleZone {
    Sample* sample = nullptr;
    std::int32_t rootKey = 60;  // 0: none given (players use 60)
    float tune = 0.0f;          // semitones added to the played pitch
    float gain = 1.0f;          // linear
    std::uint8_t lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    SampleZone* next = nullptr;

    bool contains(int key, int velocity) const
    {
        return lowKey <= key && key <= highKey && lowVelocity <= velocity && velocity <= highVelocity;
    }
};

class SampleMap {
public:
    virtual ~SampleMap();
    // The zone that plays key at velocity, or null.
    virtual SampleZone* findZone(int key, int velocity) = 0;
};

// One slice of a sliced sample; the record after the last slice marks the end.
struct SampleSlice {
    std::int32_t position = 0; // frames
    float beat = 0.0f;         // quarter notes from the start
};

class Sample : public SampleMap, public N4ContentItem {
public:
    static constexpr std::int8_t kFormat16 = 16;
    static constexpr std::int8_t kFormatFloat = 32;
    // The rates a file may declare: anything else is no usable sample rate.
    static constexpr double kLowestFileRate = 1000.0;
    static constexpr double kHighestFileRate = 1000000.0;
    static bool isUsableRate(double rate) { return rate >= kLowestFileRate && rate <= kHighestFileRate; }

    // An analysis record chained to a sample, found by its tag; new records go first.
    class Metadata {
    public:
        explicit Metadata(std::int32_t tag, Metadata* next = nullptr) : tag(tag), next(next) {}
        // Deletes the rest of the chain too.
        virtual ~Metadata();
        // The record's stored form: its tag, its size and its bytes (none here).
        virtual const void* serialize(std::int32_t* tagOut, std::int32_t* sizeOut);

        std::int32_t tag;
        Metadata* next;
    };

    // Takes the data (std::malloc); copies the path.
    Sample(const char* path, void* data, std::int32_t size);
    ~Sample() override;

    SampleZone* findZone(int key, int velocity) override;

    // Replaces the text in slot by "%d bit, %d channel, %d Hz, %.1f sec (%d frames)" and,
    // with a tempo, ", %.1f bpm" (std::malloc; the old text is freed).
    void describe(char** slot) const;
    // Takes a 'PitA' record of the file's vendor chunk as a ready pitch analysis.
    void readMetadataRecord(std::int32_t tag, std::int32_t length, const std::uint8_t* bytes, bool swap);
    // The first record with this tag, or null.
    Metadata* findMetadata(std::int32_t tag) const;
    // Writes the sample as a WAV file at path, which becomes its path; 32-bit data are
    // written with 24 bits when force24 is set. Answers whether the data were written.
    bool writeWav(const char* path, bool force24);
    // Replaces the slices by count records plus the end record, all zero.
    void allocateSlices(std::int32_t count);

    float rate = 44100.0f;
    std::int32_t channels = 0;
    std::int32_t frames = 0;
    std::int8_t dataFormat = 0;    // 16 or 32 once read
    std::int8_t sourceFormat = 0;  // the file's code: 8, 16, 24, 32, 48 (float), 64 (double)
    std::int32_t framesCut = 0;    // frames a preview limit left out
    std::int32_t loopEnd = 0;      // exclusive; the loop is [loopEnd - loopLength, loopEnd)
    std::int32_t loopLength = 0;
    float loopFraction = 0.0f;
    std::int32_t rootKey = 60;
    float fineTune = 0.0f;         // semitones, -0.5..0.5
    float tempo = 0.0f;            // beats per minute, 0 = unknown
    std::int32_t sliceCount = 0;
    SampleSlice* slices = nullptr; // sliceCount + 1 records
    std::uint8_t minfFlag = 0;
    std::uint8_t* vendorBytes = nullptr;
    std::int32_t vendorSize = 0;
    Metadata* metadata = nullptr;
    SampleZone ownZone;
};

// The answer record of the sample players for 'N4ls' and 'N4ms': a sample path and the
// player's description of it, linked by the patch into one list.
struct NamedText : N4SampleListEntry {
    NamedText(const char* path, const char* text);
    ~NamedText();
    NamedText(const NamedText&) = delete;
    NamedText& operator=(const NamedText&) = delete;
};

// Prints value with one decimal whatever the process locale ("12.5", "-0.1").
void formatOneDecimal(char* out, std::size_t capacity, double value);

} // namespace N4
} // namespace Zel
