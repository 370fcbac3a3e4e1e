// Parameter moves of every delay and reverb type while a 220 Hz sine at 0.5 plays (the
// measure is in ParameterClickRig.h).
#include "../ParameterClickRig.h"

using namespace clicktest;

namespace {

// Every type of the delay and reverb families (engine/modules/time and its reverbs).
const std::vector<TypeCase> kTypes = {
    {"Delay", "<Mix>0.5</Mix>"},
    {"DynamicDelay", "<Mix>0.5</Mix>"},
    {"FinalDelay", ""},
    {"TorvixDelay", "<Mix>0.5</Mix>"},
    {"TapeDelay", ""},
    {"MultiTapDelay", ""},
    {"MultiTapSurround", ""},
    {"FilterTapDelay", ""},
    {"GrainCloud", ""},
    {"DiffusorDelayMKII", ""},
    {"DiffuserDelay", ""},
    {"Stutter", ""},
    {"BeatCutter", ""},
    // On, so its rows are heard; its on switch fades over 10 ms ("Soft"): the default
    // "Hard" fade asks for a hard switch, by design.
    {"HalfTime", "<On>1</On><FadeInTime>Soft</FadeInTime><FadeOutTime>Soft</FadeOutTime>"},
    {"StereoReverb", ""},
    {"SurroundReverb", ""},
    {"SpringReverb", ""},
    {"NonLinearReverb", ""},
    {"EconomyReverb", ""},
};

const std::vector<Exemption> kExemptions = {
    {"TapeDelay", "Sync", "a new time moves the tape heads, heard as the tape's pitch glide (by design); no head jumps"},
    {"TapeDelay", "Time", "a new time moves the tape heads, heard as the tape's pitch glide (by design); no head jumps"},
    {"TapeDelay", "Del1", "the tap's head travels to its new time: the tape's pitch glide"},
    {"TapeDelay", "Del2", "the tap's head travels to its new time: the tape's pitch glide"},
    {"TapeDelay", "Del3", "the tap's head travels to its new time: the tape's pitch glide"},
    {"TapeDelay", "Del4", "the tap's head travels to its new time: the tape's pitch glide"},
    {"BeatCutter", "Scratch", "a scratch cuts the sound by design: its own output carries -32 dB steps"},
    {"BeatCutter", "ScratchNow", "a scratch cuts the sound by design: its own output carries -32 dB steps"},
};

} // namespace

TEST(DelayReverbClicks, EveryParameterMovesWithoutAStep)
{
    expectEveryRowMovesWithoutAStep(44100.0, kTypes, kExemptions);
}
