// Parameter moves of every modulation, pitch, spectral and utility type while a 220 Hz
// sine at 0.5 plays, at each rate from 22.05 to 192 kHz (the measure is in
// ParameterClickRig.h). The types are the ones the family supplies to the registry, so a
// new type is moved as soon as it is supplied; each rate is its own test, so that the
// rates run in parallel.
#include "../ParameterClickRig.h"

#include "engine/modules/modulation/ModulationModules.h"

#include <cstring>

using namespace clicktest;

namespace {

// Types whose moves their own tests hold to the same measure.
const char* const kMovedElsewhere[] = {
    "PitchShifter",
    "Harmonizer",
};

// Settings under which a type's rows are heard as moves (the defaults for every other
// type).
const TypeCase kBases[] = {
    // Followers slow enough that their ripple on the steady test tone is not a sound of
    // its own: with fast ones, every setting that puts a band on the tone ripples above
    // the measure, so a move passing such a setting would be counted.
    {"Vocoder", "<Attack>0.8</Attack><Release>0.6</Release>"},
    {"MIDIVocoder", "<Attack>0.8</Attack><Release>0.6</Release>"},
    // No surface noise or pops: they are random, so no two renders share them.
    {"Vinyl", "<Noise>0</Noise><Pops>0</Pops>"},
    // No humanizing: its wander re-cuts the voices' grains, which then fall differently
    // in every render.
    {"VocalHarmonizer", "<TimeHumanize>0</TimeHumanize><TuneHumanize>0</TuneHumanize>"},
};

const char* const kRouting = "each output takes the input channel its row names: a routing switch by design";
const char* const kVowelCircle =
    "moves the vocal tract along its vowel circle (dithered between neighbouring vowels): the vowels on the way ripple "
    "on a steady tone at -40 dB and above by themselves, as the talk box's own LFO sweep does; the move glides";
const char* const kHarmonyNote =
    "chooses a harmony voice's note: the voice moves to its new pitch by re-cut grains, whose seams fall on the tone at "
    "other phases in every render, so one render's largest seam is no measure for another's; the pitch glides over "
    "Smooth";

const std::vector<Exemption> kExemptions = {
    {"ChannelRouter", "OutL", kRouting},
    {"ChannelRouter", "OutR", kRouting},
    {"ChannelRouter", "OutLs", kRouting},
    {"ChannelRouter", "OutRs", kRouting},
    {"ChannelRouter", "OutC", kRouting},
    {"ChannelRouter", "OutLFE", kRouting},
    {"Pumper", "Trigger",
     "a trigger starts a duck at once by design, its attack as steep as Attack Time sets (as the tempo grid's "
     "triggers do)"},
    {"TranceGate", "Swing",
     "moves the gate's step edges: their attack and release are the gate's own sound, and where they fall on the "
     "tone decides the measure"},
    {"TalkBox", "Vowel", kVowelCircle},
    {"TalkBox", "Formant", kVowelCircle},
    {"TalkBox", "LfoDepth", kVowelCircle},
    {"Vinyl", "Noise", "adds the record's random surface noise: no two renders carry the same crackle"},
    {"VocalHarmonizer", "Key", kHarmonyNote},
    {"VocalHarmonizer", "Scale", kHarmonyNote},
    {"VocalHarmonizer", "Reference", kHarmonyNote},
    {"VocalHarmonizer", "RootOctSplit", kHarmonyNote},
    {"VocalHarmonizer", "TuneHumanize", kHarmonyNote},
    {"VocalHarmonizer", "TimeHumanize", kHarmonyNote},
    {"VocalHarmonizer", "Mode1", kHarmonyNote},
    {"VocalHarmonizer", "Mode2", kHarmonyNote},
    {"VocalHarmonizer", "Mode3", kHarmonyNote},
    {"VocalHarmonizer", "Mode4", kHarmonyNote},
    {"VocalHarmonizer", "Note1", kHarmonyNote},
    {"VocalHarmonizer", "Note2", kHarmonyNote},
    {"VocalHarmonizer", "Note3", kHarmonyNote},
    {"VocalHarmonizer", "Note4", kHarmonyNote},
    // The patch's mute fade is linear over 1/32 s: where the part's sound differs much from
    // the tone entering it, the fade's corners read above the bar, by how far apart the two
    // are and the tone's phase at the corner. The input fade-in adds nothing to these.
    {"FrequencyShifter", "Mute",
     "the fade crosses the shifted tone and the entering one, up to twice the tone apart: its first corner reads -54 "
     "dB at 22.05 kHz (-64 dB and below from 44.1 kHz up)",
     32000.0},
    {"RotarySpeaker", "Mute",
     "the fade crosses the rotor's sound and the entering tone: its first corner reads -59.3 dB at 48 kHz"},
    {"RotarySpeaker", "Unmute",
     "the fade crosses the entering tone and the rotor's sound: its last corner reads -59.6 dB at 48 kHz"},
    {"VocalDoubler", "Mute",
     "the fade crosses the doubled voices and the entering tone: its first corner reads -59.6 dB at 44.1 kHz"},
    // A part unmuted after it played sounds as the part at rest unmuted at the same
    // moment ("Restart"), but for a random generator's sequence, which runs on.
    {"VocalDoubler", "Restart",
     "its voices' pitch and delay wander draw from its random generator, which runs on through the reset: -64 dB "
     "apart at 48 kHz"},
    // Unmuted, these come back reset and meet the running tone as a new note (with the
    // input faded in; taking it at once read -2 to -10 dB).
    {"AutoTune", "Unmute",
     "its detector locks onto the tone some 45 ms after the unmute and its correction takes over then, as on any "
     "note's onset: -54 dB at 44.1 and 48 kHz"},
    {"VocalHarmonizer", "Unmute",
     "its harmony voices start anew from re-cut grains, whose seams fall on the tone at other phases in every "
     "render: -50 dB at 44.1 kHz"},
};

std::vector<TypeCase> familyTypes()
{
    std::vector<TypeCase> types;
    for (const char* name : Zel::N4::modulationModuleNames()) {
        bool elsewhere = false;
        for (const char* e : kMovedElsewhere)
            elsewhere = elsewhere || std::strcmp(e, name) == 0;
        if (elsewhere)
            continue;
        TypeCase t{name, ""};
        for (const TypeCase& b : kBases)
            if (std::strcmp(b.type, name) == 0)
                t.base = b.base;
        types.push_back(t);
    }
    return types;
}

class ModulationClicks : public ::testing::TestWithParam<double> {};

TEST_P(ModulationClicks, EveryParameterMovesWithoutAStep)
{
    expectEveryRowMovesWithoutAStep(GetParam(), familyTypes(), kExemptions, Restart::AsAtRest);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModulationClicks, ::testing::Values(22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                         rateName);

} // namespace
