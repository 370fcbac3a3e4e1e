#pragma once
// The one-bar templates that the phrase randomizers build new phrases from: 22 rhythms of
// up to 16 notes (start and length in beats) and 32 melodies of 16 semitone offsets, one
// per sixteenth of the bar. Shared by the poly phrase sequencer and the piano roll.

namespace Zel {
namespace N4 {

struct PhraseRhythmNote {
    float start, length;
};
struct PhraseRhythm {
    int count;
    PhraseRhythmNote notes[16];
};

constexpr int kPhraseRhythmCount = 22;
constexpr int kPhraseMelodyCount = 32;
extern const PhraseRhythm kPhraseRhythms[kPhraseRhythmCount];
extern const int kPhraseMelodies[kPhraseMelodyCount][16];

} // namespace N4
} // namespace Zel
