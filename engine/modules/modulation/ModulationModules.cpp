/*
 * Supplies the modulation family's module types to the engine's registry from one constant table
 * of names and factories. Both functions walk that table, so the registered types and the list of
 * names cannot drift apart, and both follow its order. Pool voice sizes and former default values
 * are kept outside the table and are handled in provideModulationModules.
 */
#include "engine/modules/modulation/ModulationModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/modulation/AudioInput.h"
#include "engine/modules/modulation/ChordDisplay.h"
#include "engine/modules/modulation/Chorus.h"
#include "engine/modules/modulation/PitchDetector.h"
#include "engine/modules/modulation/Spectral.h"
#include "engine/modules/modulation/StereoWidth.h"
#include "engine/modules/modulation/TalkBox.h"
#include "engine/modules/modulation/Vinyl.h"
#include "engine/modules/modulation/Vocoder.h"
#include "engine/modules/modulation/Metronome.h"
#include "engine/modules/modulation/Pumper.h"
#include "engine/modules/modulation/Slicer.h"
#include "engine/modules/modulation/TranceGate.h"
#include "engine/modules/modulation/AutoTune.h"
#include "engine/modules/modulation/FrequencyShifter.h"
#include "engine/modules/modulation/PitchShifter.h"
#include "engine/modules/modulation/VocalDoubler.h"
#include "engine/modules/modulation/VocalHarmonizer.h"
#include "engine/modules/modulation/StereoPanTrim.h"
#include "engine/modules/modulation/ChannelRouter.h"
#include "engine/modules/modulation/SurroundDownmix.h"
#include "engine/modules/modulation/SurroundTester.h"
#include "engine/modules/modulation/Oscilloscope.h"
#include "engine/modules/modulation/TuningReference.h"
#include "engine/modules/modulation/SurroundPan.h"
#include "engine/modules/modulation/StereoSurroundPan.h"
#include "engine/modules/modulation/ConvolutionRotavox.h"
#include "engine/modules/modulation/AudioRecorder.h"
#include "engine/modules/modulation/Harmonizer.h"
#include "engine/modules/modulation/VintageTremolo.h"
#include "engine/modules/modulation/Flanger.h"
#include "engine/modules/modulation/Phaser.h"
#include "engine/modules/modulation/MultiChorus.h"
#include "engine/modules/modulation/VintageChorus.h"
#include "engine/modules/modulation/Ensemble.h"
#include "engine/modules/modulation/VintageFlanger.h"
#include "engine/modules/modulation/VintagePhaser.h"
#include "engine/modules/modulation/RotarySpeaker.h"

namespace Zel {
namespace N4 {

namespace {

// Pairs a registry name with the static function that builds the module. Both members are plain
// pointers, so the table owns nothing and building it creates no module.
struct Provided {
    const char* name;
    N4ModuleFactory factory;
};

// The family's types, in the order they are supplied.
const Provided kModules[] = {
    {"Chorus", &Chorus::create},
    {"AudioInput", &AudioInput::create},
    {"Spectral", &Spectral::create},
    {"ChordDisplay", &ChordDisplay::create},
    {"PitchDetector", &PitchDetector::create},
    {"TalkBox", &TalkBox::create},
    {"Vocoder", &Vocoder::create},
    {"MIDIVocoder", &MIDIVocoder::create},
    {"Vinyl", &Vinyl::create},
    {"StereoWidth", &StereoWidth::create},
    {"Pumper", &Pumper::create},
    {"Metronome", &Metronome::create},
    {"TranceGate", &TranceGate::create},
    {"Slicer", &Slicer::create},
    {"FrequencyShifter", &FrequencyShifter::create},
    {"PitchShifter", &PitchShifter::create},
    {"AutoTune", &AutoTune::create},
    {"VocalDoubler", &VocalDoubler::create},
    {"VocalHarmonizer", &VocalHarmonizer::create},
    {"StereoPanTrim", &StereoPanTrim::create},
    {"ChannelRouter", &ChannelRouter::create},
    {"SurroundDownmix", &SurroundDownmix::create},
    {"SurroundTester", &SurroundTester::create},
    {"Oscilloscope", &Oscilloscope::create},
    {"TuningReference", &TuningReference::create},
    {"SurroundPan", &SurroundPan::create},
    {"StereoSurroundPan", &StereoSurroundPan::create},
    {"ConvolutionRotavox", &ConvolutionRotavox::create},
    {"AudioRecorder", &AudioRecorder::create},
    {"Harmonizer", &Harmonizer::create},
    {"VintageTremolo", &VintageTremolo::create},
    {"Flanger", &Flanger::create},
    {"Phaser", &Phaser::create},
    {"MultiChorus", &MultiChorus::create},
    {"VintageChorus", &VintageChorus::create},
    {"Ensemble", &Ensemble::create},
    {"VintageFlanger", &VintageFlanger::create},
    {"VintagePhaser", &VintagePhaser::create},
    {"RotarySpeaker", &RotarySpeaker::create},
};

} // namespace

void provideModulationModules()
{
    // The last argument is the size of one voice for a module that takes its voices from the
    // engine's pool. Harmonizer is picked out by its factory rather than its name, so renaming its
    // entry does not lose the size. Another module with pool voices would need its own case here,
    // since everything else passes 0.
    for (const Provided& m : kModules)
        N4ModuleRegistry::provideBuiltin(m.name, m.factory,
                                         m.factory == &Harmonizer::create ? Harmonizer::voiceBytes() : 0);
    // formerDefaults returns the rows and writes their count through the pointer, so it has to run
    // before either registration below. Both vocoder types are given the same rows, so a change to
    // Vocoder's former defaults reaches MIDIVocoder as well.
    int vocoderFormer = 0;
    const N4FormerDefault* vocoderRows = Vocoder::formerDefaults(&vocoderFormer);
    N4ModuleRegistry::provideFormerDefaults("Vocoder", vocoderRows, vocoderFormer);
    N4ModuleRegistry::provideFormerDefaults("MIDIVocoder", vocoderRows, vocoderFormer);
}

// Returns a new vector on each call, but its pointers refer to the string literals in kModules.
// They stay valid for the life of the program and must not be freed by the caller. The list is
// read from the table and not from the registry, so it is complete even before
// provideModulationModules has run.
std::vector<const char*> modulationModuleNames()
{
    std::vector<const char*> names;
    for (const Provided& m : kModules)
        names.push_back(m.name);
    return names;
}

} // namespace N4
} // namespace Zel
