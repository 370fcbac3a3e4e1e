// The part of every dynamics, drive, EQ and filter type muted, and unmuted, while a 220 Hz
// sine at 0.5 plays, at 44.1, 48 and 96 kHz (the measure is in ParameterClickRig.h). The
// types are the ones the family supplies to the registry, so a new type is switched as
// soon as it is supplied; each rate is its own test, so that the rates run in parallel.
#include "tests/engine/modules/ParameterClickRig.h"

#include "engine/modules/dynamics/DynamicsModules.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>

using namespace clicktest;

namespace {

// The patch's mute fade is linear over 1/32 s: where the part's sound differs much from
// the tone entering it, the fade's corners read above the bar (as for the rotary
// speaker's).
const char* const kKillEqFade =
    "the fade crosses the crossovers' all-pass-turned tone (147 degrees at 220 Hz) and the entering one: its corners "
    "read -58.3 dB (Mute, the first) and -58.6 dB (Unmute, the last) at 48 kHz, below -60 dB at 44.1 and 96 kHz";

const std::vector<Exemption> kExemptions = {
    {"KillEQ", "Mute", kKillEqFade},
    {"KillEQ", "Unmute", kKillEqFade},
    // A gate at rest is closed, and its default Attack (0) opens it at once: unmuted, it
    // opens where the patch's fade of the entering tone crosses its threshold, as at the
    // onset of any sound. One muted while it played comes back closed as well (its reset
    // ends the hold too), and is held to the one at rest ("Restart").
    {"Gate", "UnmuteAtRest",
     "Attack 0 opens the gate at once where the entering fade crosses the threshold (-30 dB): -38 to -40 dB at "
     "44.1 to 96 kHz"},
    {"Gate", "UnmuteAfterPlaying", "comes back closed, as the gate at rest does, and opens as it does: -38 to -40 dB"},
};

// Settings under which a type's part is switched besides its defaults.
const TypeCase kMore[] = {
    // Driven, with the clipper's operating point moved off its default.
    {"AmpSimulator", "<Drive>0.3</Drive><Bias>0.7</Bias><Stereo>1</Stereo>"},
};

std::vector<TypeCase> familyTypes()
{
    std::vector<TypeCase> types;
    for (const char* name : Zel::N4::dynamicsModuleNames())
        types.push_back(TypeCase{name, ""});
    types.insert(types.end(), std::begin(kMore), std::end(kMore));
    return types;
}

class DynamicsClicks : public ::testing::TestWithParam<double> {};

TEST_P(DynamicsClicks, MuteAndUnmuteLeaveNoStep)
{
    expectMuteAndUnmuteWithoutAStep(GetParam(), familyTypes(), kExemptions);
}

INSTANTIATE_TEST_SUITE_P(Rates, DynamicsClicks, ::testing::Values(44100.0, 48000.0, 96000.0), rateName);

// Rows that stepped when they moved, each where it stepped most; the step each left in
// these renders before it glided is noted (re the sine, over what either setting holds by
// itself). They glide now, several as rows whose derived values follow them sample by
// sample, so that every sound on the way is one a setting has. One or two rows of each
// way a part stepped; lists, switches and modes are left out: their step (or the fade the
// part makes of it) is the point.
const RowMove kAt48k[] = {
    {{"Compressor", ""}, "Threshold", 0.0f},             // -43 dB
    {{"Dyn3Compressor", ""}, "Threshold", 0.5f},         // an eight-sample stair: -57 dB
    {{"Dyn3Compressor", ""}, "Ratio", 0.0f},             // -38 dB
    {{"Dyn3Compressor", ""}, "Output", 0.0f},            // -55 dB
    {{"AmpSimulator", ""}, "Output", 0.0f},              // a glide's last jump: -34 dB
    {{"AmpSimulator", ""}, "Drive", 1.0f},               // stage 3's limit switched on: -45 dB
    {{"AmpSimulator", ""}, "Bass", 0.0f},                // -47 dB
    {{"TubeDrive", ""}, "Drive", 1.0f},                  // drive and output gliding apart: -44 dB
    {{"Decimator", ""}, "Clip", 1.0f},                   // gain and scale gliding apart: -13 dB
    {{"Decimator", ""}, "BitDepth", 0.0f},               // -5 dB
    {{"KillEQ", ""}, "FreqOffset", 0.0f},                // -45 dB
    {{"Maximizer", ""}, "Knee", 1.0f},                   // -21 dB
    {{"Maximizer", ""}, "Threshold", 0.0f},              // -53 dB
    {{"SaturationFilter", ""}, "CutoffFrequency", 0.0f}, // -18 dB
    {{"SaturationFilter", ""}, "ResonanceFactor", 1.0f}, // -13 dB
    {{"FuzzWah", ""}, "Mix", 0.0f},                      // a glide's last jump: -58 dB
    {{"Gate", ""}, "Range", 0.0f},                       // a glide's last jump: -59 dB
};
const RowMove kAt44k[] = {
    {{"DeEsser", ""}, "Freq", 0.0f},             // -59 dB
    {{"ParametricEQ", ""}, "Gain", 0.0f},        // a glide setting off at full speed: -54 dB
    {{"ParametricEQ", ""}, "HighMidGain", 0.0f}, // -55 dB
    {{"VintageFilter", ""}, "Fat", 0.0f},        // -50 dB
};

TEST(DynamicsClicks, RowsThatSteppedGlide)
{
    expectRowsMoveWithoutAStep(48000.0, {std::begin(kAt48k), std::end(kAt48k)}, 0.2, 0.3);
    expectRowsMoveWithoutAStep(44100.0, {std::begin(kAt44k), std::end(kAt44k)}, 0.2, 0.3);
}

// Every row of every type the family supplies, stepped from 0 to 1 and from 1 to 0 while
// the sine plays (the rest of the type at its defaults): one case per rate and type, so the
// cases run in parallel. Exempt below, each with its reason and its largest step at 44.1,
// 48 or 96 kHz: the switches and lists whose step is the point, and rows that glide where
// the sound their glide passes through reads above what either end, and each tenth between,
// holds by itself.
const char* const kChoice = "a choice among ways of working: its step is the point";
// The low-mid bell's default frequency (200 Hz) lies near the tone: its coefficients'
// glide, now corner-free at both ends, still turns the tone's phase and level faster than
// the bar allows on its way from +18 to -18 dB.
const char* const kLowMidGain =
    "glides; from +18 to -18 dB next to the tone, 15 ms into the glide: -54.2 dB at 44.1 kHz, -56.3 dB at 48";

const std::vector<Exemption> kRowStepExemptions = {
    // Switches and lists.
    {"AmpSimulator", "CabModel",
     "a cabinet choice sets its Trim, and so the level, at once, and moves the comb taps: -17 dB"},
    {"AmpSimulator", "Stereo", "one amp on the sum or one amp per channel: -4 dB"},
    {"Compressor", "Mode", kChoice},         // -54 dB
    {"DeEsser", "Mode", "listens to the key signal alone: 0 dB"},
    {"Decimator", "AntiAlias", kChoice},     // +2 dB
    {"DiodeClip", "Solo", "plays what the clipper takes away alone: -1 dB"},
    {"Distortion", "Stereo", kChoice},       // -14 dB
    {"FuzzWah", "FilterMode", kChoice},      // +1 dB
    {"Gate", "KeyFilter", kChoice},          // -21 dB
    {"SaturationFilter", "FilterAlgorithm", kChoice}, // +1 dB
    {"SaturationFilter", "FilterType", kChoice},      // -46 dB
    {"SaturationFilter", "DistortionMode", kChoice},  // -51 dB
    {"ParametricEQ", "LowCutIn", "switches the low cut in or out: -51 dB"},
    {"SurroundParametricEQ", "LowCutIn", "switches the low cut in or out: -51 dB"},
    // A gate that opens is an onset: Thresh 1 to 0 opens a closed gate, Attack 1 to 0 one
    // that was opening slowly, at once.
    {"Gate", "Thresh", "opens the closed gate: 0 dB"},
    {"Gate", "Attack", "opens the half-open gate at once: -2 dB"},
    // Rows that glide, where what the glide passes reads above either end by itself.
    // The decimator's held sound reads by itself as much as the tone (0.4 to 0.96): which
    // part of the tone each hold takes decides it. Env Depth 1 to 0 (it glides) carries the
    // hold period from one sample to its longest, 1/440 s, half the tone's cycle, and the
    // holds drift across the tone's phases on the way: a hold near the tone's peaks reads
    // up to 0.9 where either end, and each tenth between, holds the phases it started
    // with. Noise (it glides) adds random amplitude: at 96 kHz one render's noise reads
    // 0.2 % above another's, a quarter second after the move.
    {"Decimator", "EnvDepth", "holds drift across the tone's phases on the way: -8.1 dB at 48 kHz, -9.2 at 44.1"},
    {"Decimator", "Noise", "random noise, read a quarter second after the move: -48.4 dB at 96 kHz"},
    // The clipper's held, quantised sound reads 0.34 to 0.42 by itself; its filters glide
    // without a corner at either end now, and what their glides leave is some thousandths
    // of that sound's own reading.
    {"DiodeClip", "InHP", "glides; 0.1 % over the held sound's own reading: -58.8 dB at 44.1 kHz, -56.7 at 48"},
    {"DiodeClip", "OutHP", "glides; 2 % over the output's own reading: -54.4 dB at 44.1 kHz, -56.2 at 48"},
    {"ParametricEQ", "LowMidGain", kLowMidGain},
    {"SurroundParametricEQ", "LowMidGain", kLowMidGain},
    // Output at +20 dB drives the level bound, whose residue moves up and down by a few
    // hundredths of a decibel of gain (0.140 at 1, 0.137 at 0.999, 0.139 at 0.997): a glide
    // passes such settings between the last tenth and the end.
    {"Transient", "Output",
     "glides; leaving +20 dB it passes settings whose bound sound reads above the end's: -57.4 dB at 48 kHz", 96000.0},
};

using RateAndType = std::tuple<double, std::string>;

class DynamicsRowSteps : public ::testing::TestWithParam<RateAndType> {};

TEST_P(DynamicsRowSteps, EveryRowStepsWithoutAClick)
{
    const double rate = std::get<0>(GetParam());
    const std::string type = std::get<1>(GetParam());
    const std::vector<RowStep> steps = expectEveryRowStepsWithoutAStep(rate, TypeCase{type.c_str(), ""},
                                                                       kRowStepExemptions);
    ASSERT_FALSE(steps.empty());
    // The figures: the largest step of a row held to the bar, and with TORVIX_ROW_STEPS set
    // every row's (an exempt row's peak unweighed).
    const bool all = std::getenv("TORVIX_ROW_STEPS") != nullptr;
    const RowStep* worst = nullptr;
    for (const RowStep& st : steps) {
        const bool exempt = exemption(kRowStepExemptions, type.c_str(), st.key, rate) != nullptr;
        if (!exempt && (!worst || st.step() > worst->step()))
            worst = &st;
        if (all)
            std::printf("row step %s %.0f Hz %s %g -> %g: peak %.3g, held %.3g, step %.1f dB%s\n", type.c_str(), rate,
                        st.key.c_str(), st.from, st.to, st.peak, st.held, st.decibels(), exempt ? " (exempt)" : "");
    }
    if (worst)
        std::printf("largest row step of %s at %.0f Hz: %s %g -> %g, %.1f dB re the sine\n", type.c_str(), rate,
                worst->key.c_str(), worst->from, worst->to, worst->decibels());
}

std::vector<std::string> familyTypeNames()
{
    std::vector<std::string> names;
    for (const char* name : Zel::N4::dynamicsModuleNames())
        names.push_back(name);
    return names;
}

std::string rateAndTypeName(const ::testing::TestParamInfo<RateAndType>& info)
{
    return std::to_string(static_cast<int>(std::get<0>(info.param))) + "Hz_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(RatesAndTypes, DynamicsRowSteps,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0, 96000.0),
                                            ::testing::ValuesIn(familyTypeNames())),
                         rateAndTypeName);

} // namespace
