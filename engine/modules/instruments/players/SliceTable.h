#pragma once
// The slice record of the slice player and the text form of a slice table.
//
// A table holds count + 1 records: the last is a terminator whose beat is the table's
// total length in beats and whose cue, start and end frames are the sample's frame
// count. The text form is one header line and one row per slice:
//
//   v30 2 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path
//   \r\n       0      0      0   1000    980 200 1 500 0\tloops/a.wav
//
// The reader checks every row against the sample it is read for (frames inside the
// sample, start before end, rows inside the text) and refuses the whole text otherwise.
#include <cstdint>

namespace Zel {
namespace N4 {

class Sample;
class TextBuffer;

struct Slice {
    float beat = 0.0f;            // start in beats from the start of the table
    std::int32_t cue = 0;         // frames of the slice's sample
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t reversal = 0;    // where a lengthened slice turns back
    float tail = 0.0f;            // extension ratio 0..0.35
    std::int32_t band = 0;        // 0 Low, 1 Mid, 2 High
    std::uint8_t muted = 0;
    std::uint8_t zero = 0;
    std::uint8_t spare[2] = {0, 0};
    float pitch = 0.5f;           // 0.5 neutral
    float cutoff = 1.0f;          // factor, 1 neutral
    float resonance = 0.0f;
    float decay = 1.0f;           // factor, 1 neutral
    float level = 0.5f;           // 0.5 unity
    float pan = 0.5f;             // 0.5 centre
    Sample* sample = nullptr;     // not owned
};
static_assert(sizeof(Slice) == 64, "the slice record has 64 bytes");

constexpr int kSliceListMinVersion = 30;
constexpr int kSliceListMaxVersion = 39;
constexpr int kSliceListMaxSlices = 1000;

// Writes the table (count slices and the terminator after them) as text into out,
// terminated; false when out cannot grow. Beats, tails and levels are written to the
// nearest micro-beat or thousandth, so a list read and written again keeps its text.
bool writeSliceList(TextBuffer& out, const Slice* table, int count);

// Reads a slice-list text of length bytes for sample (whose frames the rows must lie
// in) into a new table of count + 1 records (new[]); null when the text is refused.
Slice* readSliceList(const char* text, std::int32_t length, Sample* sample, int* count);

} // namespace N4
} // namespace Zel
