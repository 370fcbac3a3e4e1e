#pragma once
// MidiFileWriter: builds a Standard MIDI File in memory (480 ticks per quarter note).
// Time advances by adding beats x ticksPerQuarter to the accumulator; each event writes
// the whole ticks waiting there as its delta time. The last 32 bytes of the buffer stay
// free for the closing bytes, so an export that does not fit is cut, never overrun.
//
//   MidiFileWriter w(4096);
//   w.begin("Slice Sequence", nullptr);
//   w.writeTempo(120.0);
//   w.newTrack("Slices");                 // format 1 with two tracks
//   w.writeEvent(0x90, 36, 100);
//   w.accumulator += 0.5 * w.ticksPerQuarter;
//   w.writeEvent(0x80, 36, 0);
//   std::int32_t size = 0;
//   const std::uint8_t* file = w.finish(&size); // valid while w lives; null when empty
#include <cstdint>

namespace Zel {
namespace N4 {

class MidiFileWriter {
public:
    static constexpr std::int32_t kReserve = 32;
    static constexpr std::int32_t kHeaderEnd = 22;
    static constexpr int kDivision = 480;

    explicit MidiFileWriter(std::int32_t capacity);
    ~MidiFileWriter();
    MidiFileWriter(const MidiFileWriter&) = delete;
    MidiFileWriter& operator=(const MidiFileWriter&) = delete;

    // Starts the file; either text may be null (its meta event is left out).
    void begin(const char* name, const char* notice);
    void writeTempo(double beatsPerMinute);
    // Closes the current track and opens the next with its name.
    void newTrack(const char* name);
    // One channel event (status 0x80..0xEF); others are ignored.
    void writeEvent(int status, int data1, int data2);
    // The pending whole ticks as a variable-length quantity.
    void writeDeltaTime();
    void writeMetaText(const char* text, int type);
    // The finished file and its size, or null.
    const std::uint8_t* finish(std::int32_t* size);

    double accumulator = 0.5;      // ticks waiting for the next event, with the fraction
    double ticksPerQuarter = 0.0;  // 480 after begin
    std::int32_t position = 0;
    std::int32_t limit;

private:
    void put(std::uint8_t byte);
    void putQuantity(std::uint32_t value);
    void put32At(std::int32_t at, std::uint32_t value);

    std::uint8_t* buffer_;
    std::int32_t capacity_;
    std::int32_t runningStatus_ = 0;
    std::int32_t trackStart_ = kHeaderEnd;
};

} // namespace N4
} // namespace Zel
