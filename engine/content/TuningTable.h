#pragma once
// Microtuning tables read from Scala scale files (".scl") and AnaMark tuning files
// (".tun"). Both readers turn a whole file into one fixed 648-byte TuningTable; they
// never fail: lines they do not understand are skipped, and a file with no usable line
// gives a table of zeros. Numbers are read the same in every process locale.
#include <cstddef>
#include <cstdint>

namespace Zel {
namespace N4 {

struct TuningTable {
    static constexpr int kOffsets = 128;
    static constexpr int kDescriptionBytes = 128;

    std::int32_t count = 0;    // notes (or scale degrees) the table describes
    std::int32_t reserved = 0; // 0
    // offset[i]: the pitch of note or degree i in semitones, minus i (0 when equal-tempered).
    float offset[kOffsets] = {};
    char description[kDescriptionBytes] = {}; // zero-terminated
};
static_assert(sizeof(TuningTable) == 648, "TuningTable is a 648-byte record");

// Scala: comments start with "!"; then the description, the count, and one line per
// degree 1..count as cents, with a period ("701.955"), or a ratio ("3/2", or "2" for
// 2/1). The period lands in offset[count]; offset[0] stays 0.
void readScalaTuning(const char* text, std::size_t size, TuningTable& table);

// AnaMark: ";" comments (the description among them), "basefreq=<Hz>" and
// "note <n>=<cents>" lines; the notes after the highest given repeat from note 0.
void readAnaMarkTuning(const char* text, std::size_t size, TuningTable& table);

} // namespace N4
} // namespace Zel
