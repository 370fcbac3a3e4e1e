// Parameter moves of the pitch shifter and the harmonizer while a 220 Hz sine at 0.5
// plays, at 22.05 to 192 kHz (the measure is in ParameterClickRig.h).
#include "../ParameterClickRig.h"

#include <algorithm>
#include <string>

using namespace clicktest;

namespace {

// Shift 0.5625 is +6 semitones, 0.4375 -6.
const std::vector<TypeCase> kTypes = {
    {"PitchShifter", "<Shift>0.5625</Shift>"},
    {"PitchShifter", "<Shift>0.4375</Shift><Mode>Chords</Mode><Mix>0.5</Mix>"},
};

const std::vector<Exemption> kExemptions = {};

} // namespace

TEST(PitchClicks, EveryParameterMovesWithoutAStep)
{
    for (double rate : {22050.0, 44100.0, 96000.0, 192000.0})
        expectEveryRowMovesWithoutAStep(rate, kTypes, kExemptions);
}

// The largest step a move of Shift from one setting to another leaves, over what the two
// settings held leave by themselves (as the rig measures a row's move).
float shiftMoveStep(double rate, double fromSemitones, double toSemitones, const std::string& mode)
{
    auto value = [](double semitones) { return static_cast<float>((semitones + 48.0) / 96.0); };
    const std::string base = "<Shift>" + std::to_string(value(fromSemitones)) + "</Shift><Mode>" + mode + "</Mode>";
    const std::size_t settle = static_cast<std::size_t>(kSettleSeconds * rate) / 512 * 512;
    const std::size_t end = settle + static_cast<std::size_t>(kAfterSeconds * rate);
    float reference = 0.0f;
    for (double held : {fromSemitones, toSemitones}) {
        EffectRender r(rate, 512, 120.0);
        EXPECT_TRUE(r.load("PitchShifter", base));
        r.module()->setParameter(0, value(held));
        reference = std::max(reference, residue(rate, r.render(testSine(rate, end), end / rate), settle, end));
    }
    EffectRender r(rate, 512, 120.0);
    EXPECT_TRUE(r.load("PitchShifter", base));
    Rendered moved = r.render(testSine(rate, settle), settle / rate);
    r.module()->setParameter(0, value(toSemitones));
    const Rendered rest = r.render(testSine(rate, end - settle, settle), (end - settle) / rate);
    moved.left.insert(moved.left.end(), rest.left.begin(), rest.left.end());
    moved.right.insert(moved.right.end(), rest.right.begin(), rest.right.end());
    return residue(rate, moved, settle, end) - reference;
}

// Shift moves across zero (through the dry signal) and within one direction, to and from
// no shift, at every rate: the pitch glides, nothing jumps (+6 to -6 jumped by 0.29, -12
// to +12 by 0.24 to 0.36).
TEST(PitchClicks, ShiftMovesGlideAtEveryRate)
{
    struct Move {
        double from, to;
        const char* mode;
    } moves[] = {{6, -6, "Vocal"}, {-12, 12, "Vocal"}, {12, -12, "Beats"}, {6, 12, "Instrument"},
                 {-6, -12, "Bass"}, {7, 0, "Chords"},  {0, -7, "FSU"}};
    for (double rate : {22050.0, 44100.0, 96000.0, 192000.0})
        for (const Move& m : moves)
            EXPECT_LT(shiftMoveStep(rate, m.from, m.to, m.mode), kLargestStep)
                << m.from << " to " << m.to << " (" << m.mode << ") at " << rate;
}
