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
    // BeatCutter's Repeat, Reorder, Gate and Freeze rows need none: their events cut
    // between slices over the cutter's 1 ms crossfade, and a render at the new value
    // carries the same cuts (-25 to -35 dB), which the move never exceeds.
    // Below 32 kHz (44.1 kHz for the cutoff LFO's depth) the residue weighs these rows'
    // own sound four times as much as from 44.1 kHz up, where they are held to the bar.
    {"FilterTapDelay", "CutoffDepth",
     "the cutoff LFO sets in and sweeps the taps' resonant filters across the tone: -45 dB at 22.05 kHz, -62 dB at "
     "44.1 kHz",
     44100.0},
    {"FilterTapDelay", "MasterCutoff",
     "the taps' resonant filters sweep across the tone: -55 dB at 22.05 kHz, -65 dB at 44.1 kHz", 32000.0},
    {"FilterTapDelay", "Tap1Cutoff",
     "the tap's resonant filter sweeps across the tone: -56 dB at 22.05 kHz, -67 dB at 44.1 kHz", 32000.0},
    {"SurroundReverb", "RoomSize",
     "the tail fades out and back in with the new room's tanks, whose onset rings: -56 dB at 22.05 kHz, -68 dB at "
     "44.1 kHz",
     32000.0},
    {"Stutter", "Sync",
     "a new timing moves the stutter's repeats, whose own 4 ms seams read -35 dB at 22.05 kHz; one that lands on "
     "another phase of the tone reads up to 2 dB higher",
     32000.0},
    // A part unmuted after it played sounds as the part at rest unmuted at the same
    // moment ("Restart"), but for a random generator's sequence, which runs on.
    {"TapeDelay", "Restart",
     "the tape's flutter draws from the delay's random generator, which runs on through the reset: -50 dB apart at "
     "48 kHz"},
    // Unmuted, a part comes back reset. Neither type's step below comes from the restart's
    // input (it reads the same without the input fade-in): it is their own seams.
    {"Stutter", "Unmute",
     "comes back with its cycle started anew, whose first repeats replay a chunk that began with the restart: its "
     "4 ms step seams join other levels and phases of the tone than in a render without the move (-47 dB at 44.1 "
     "kHz, -34 dB at 22.05 kHz)"},
    {"HalfTime", "Unmute",
     "comes back with its half-speed loop started anew: the loop's own seams (-49 dB at 44.1 kHz in a render "
     "without the move) fall on other phases of the tone, up to -52 dB over them at 48 and 192 kHz"},
    {"HalfTime", "HPF",
     "the band limit reshapes the half-speed loop's own seams, -41 dB at 22.05 kHz, which then read up to 1 dB "
     "higher",
     32000.0},
};

} // namespace

// One test per rate, so they run side by side.
TEST(DelayReverbClicks, EveryParameterMovesWithoutAStepAt22050Hz)
{
    expectEveryRowMovesWithoutAStep(22050.0, kTypes, kExemptions, Restart::AsAtRest);
}

TEST(DelayReverbClicks, EveryParameterMovesWithoutAStepAt44100Hz)
{
    expectEveryRowMovesWithoutAStep(44100.0, kTypes, kExemptions, Restart::AsAtRest);
}

TEST(DelayReverbClicks, EveryParameterMovesWithoutAStepAt48000Hz)
{
    expectEveryRowMovesWithoutAStep(48000.0, kTypes, kExemptions, Restart::AsAtRest);
}

TEST(DelayReverbClicks, EveryParameterMovesWithoutAStepAt96000Hz)
{
    expectEveryRowMovesWithoutAStep(96000.0, kTypes, kExemptions, Restart::AsAtRest);
}

TEST(DelayReverbClicks, EveryParameterMovesWithoutAStepAt192000Hz)
{
    expectEveryRowMovesWithoutAStep(192000.0, kTypes, kExemptions, Restart::AsAtRest);
}
