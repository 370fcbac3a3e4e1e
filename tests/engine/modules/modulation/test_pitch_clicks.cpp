// Parameter moves of the pitch shifter and the harmonizer while a 220 Hz sine at 0.5
// plays, at 22.05 to 192 kHz (the measure is in ParameterClickRig.h).
#include "../ParameterClickRig.h"

#include <algorithm>
#include <string>

using namespace clicktest;

namespace {

// Shift 0.5625 is +6 semitones, 0.4375 -6. The harmonizer holds a note, a fifth up
// (where Key>Formant acts) and at the input's pitch, with the input passing too.
const std::vector<TypeCase> kTypes = {
    {"PitchShifter", "<Shift>0.5625</Shift>"},
    {"PitchShifter", "<Shift>0.4375</Shift><Mode>Chords</Mode><Mix>0.5</Mix>"},
    {"Harmonizer", "", 67},
    {"Harmonizer", "<Thru>0.5</Thru><Formant>0.25</Formant>", 60},
};

const std::vector<Exemption> kExemptions = {
    {"Harmonizer", "Formant",
     "a formant away from the key's own lets the voices' grains meet with seams that are part of the sound, "
     "largest between the two ends (a fifth up at -6 semitones of formant: 0.011 re 0.5); the heads' step "
     "glides, and the move's residue stays within what the settings it passes through hold by themselves"},
    {"Harmonizer", "Test",
     "the test tone takes the input's place by design (a 4 kHz sine at full travel), and the voices lock onto its "
     "pitch anew"},
};

} // namespace

// Every case at 44.1 kHz; the first of each type at the other rates.
TEST(PitchClicks, EveryParameterMovesWithoutAStep)
{
    expectEveryRowMovesWithoutAStep(44100.0, kTypes, kExemptions);
    const std::vector<TypeCase> firsts = {kTypes[0], kTypes[2]};
    for (double rate : {22050.0, 96000.0, 192000.0})
        expectEveryRowMovesWithoutAStep(rate, firsts, kExemptions);
}

// The largest step a move of Shift from one setting to another leaves, over what the two
// settings held leave by themselves (as the rig measures a row's move), 0.4 s into a
// sine and over the 0.8 s after the move (longer than the longest glide).
float shiftMoveStep(EffectRender& r, double rate, double fromSemitones, double toSemitones, const std::string& mode)
{
    auto value = [](double semitones) { return static_cast<float>((semitones + 48.0) / 96.0); };
    const std::string base = "<Shift>" + std::to_string(value(fromSemitones)) + "</Shift><Mode>" + mode + "</Mode>";
    const std::size_t settle = static_cast<std::size_t>(0.4 * rate) / 512 * 512;
    const std::size_t end = settle + static_cast<std::size_t>(0.8 * rate);
    float reference = 0.0f;
    for (double held : {fromSemitones, toSemitones}) {
        EXPECT_TRUE(r.load("PitchShifter", base));
        r.module()->setParameter(0, value(held));
        reference = std::max(reference, residue(rate, r.render(testSine(rate, end), end / rate), settle, end));
    }
    EXPECT_TRUE(r.load("PitchShifter", base));
    Rendered moved = r.render(testSine(rate, settle), settle / rate);
    r.module()->setParameter(0, value(toSemitones));
    const Rendered rest = r.render(testSine(rate, end - settle, settle), (end - settle) / rate);
    moved.left.insert(moved.left.end(), rest.left.begin(), rest.left.end());
    moved.right.insert(moved.right.end(), rest.right.begin(), rest.right.end());
    return residue(rate, moved, settle, end) - reference;
}

// Shift moves across zero (through the dry signal) and within one direction, to and from
// no shift: the pitch glides, nothing jumps (+6 to -6 jumped by 0.29, -12 to +12 by 0.24
// to 0.36 at every rate). Every move at 44.1 kHz, the two across zero at every rate.
TEST(PitchClicks, ShiftMovesGlideAtEveryRate)
{
    struct Move {
        double from, to;
        const char* mode;
        bool everyRate;
    } moves[] = {{6, -6, "Vocal", true}, {-12, 12, "Vocal", true}, {12, -12, "Beats", false},
                 {6, 12, "Instrument", false}, {-6, -12, "Bass", false}, {7, 0, "Chords", false},
                 {0, -7, "FSU", false}};
    for (double rate : {22050.0, 44100.0, 96000.0, 192000.0}) {
        EffectRender r(rate, 512, 120.0);
        for (const Move& m : moves)
            if (m.everyRate || rate == 44100.0)
                EXPECT_LT(shiftMoveStep(r, rate, m.from, m.to, m.mode), kLargestStep)
                    << m.from << " to " << m.to << " (" << m.mode << ") at " << rate;
    }
}
