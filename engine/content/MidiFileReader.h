#pragma once
// MidiFileReader: parses a Standard MIDI File into per-track lists of time-stamped
// events (times in quarter notes). Parsing writes into the image: texts are
// zero-terminated in place and a system-exclusive payload begins with its 0xF0, so a
// borrowed image must be writable and outlive the events. Any failure leaves an empty
// reader (no tracks), which users treat as a file without events.
//
//   MidiFileReader r(bytes, length);      // or MidiFileReader r("take.mid");
//   r.mergeTracks();
//   for (int i = 0; i < r.eventCount(0); ++i) { const MidiFileEvent& e = r.events(0)[i]; ... }
#include <cstdint>

namespace Zel {
namespace N4 {

struct MidiFileEvent {
    double time = 0.0;        // quarter notes from the start of the track
    std::uint8_t status = 0;  // channel status, 0xF0, or the meta type
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    const std::uint8_t* payload = nullptr; // meta and system-exclusive data in the image
    float value = 0.0f;       // tempo events: the file tempo; time signatures: the bar length
    std::int32_t length = 0;
};

class MidiFileReader {
public:
    static constexpr int kMaxTracks = 32;
    static constexpr std::int32_t kFirstCapacity = 32;
    static constexpr std::int32_t kMaxGrowth = 1024;

    // Reads the whole file; a file that cannot be opened leaves an empty reader.
    explicit MidiFileReader(const char* path);
    // Parses a borrowed image in place.
    MidiFileReader(std::uint8_t* image, std::int32_t length);
    ~MidiFileReader();
    MidiFileReader(const MidiFileReader&) = delete;
    MidiFileReader& operator=(const MidiFileReader&) = delete;

    // Turns the tracks into one list in time order (ties: lower track first), ended by
    // track 0's end of track.
    void mergeTracks();

    std::uint32_t format() const { return format_; }
    int trackCount() const { return trackCount_; }
    int division() const { return division_; }
    float tempo() const { return tempo_; }
    float barLength() const { return barLength_; }
    const char* firstTrackName() const { return firstTrackName_; }
    const MidiFileEvent* events(int track) const;
    std::int32_t eventCount(int track) const;
    std::int32_t eventCapacity(int track) const;

private:
    struct Track {
        MidiFileEvent* events = nullptr;
        std::int32_t count = 0;
        std::int32_t capacity = 0;
    };

    bool parse(std::uint8_t* image, std::int32_t length);
    bool parseTrack(Track& track, std::uint8_t* data, std::int32_t length);
    void append(Track& track, const MidiFileEvent& event);
    void clear();

    std::uint8_t* image_ = nullptr;
    bool ownsImage_ = false;
    std::uint32_t format_ = 0;
    int trackCount_ = 0;
    const char* firstTrackName_ = nullptr;
    int division_ = 0;
    float tempo_ = 0.0f;
    float barLength_ = 0.0f;
    Track tracks_[kMaxTracks];
};

} // namespace N4
} // namespace Zel
