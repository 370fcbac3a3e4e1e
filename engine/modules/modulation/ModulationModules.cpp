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

void provideModulationModules()
{
    N4ModuleRegistry::provideBuiltin("Chorus", &Chorus::create);
    N4ModuleRegistry::provideBuiltin("AudioInput", &AudioInput::create);
    N4ModuleRegistry::provideBuiltin("Spectral", &Spectral::create);
    N4ModuleRegistry::provideBuiltin("ChordDisplay", &ChordDisplay::create);
    N4ModuleRegistry::provideBuiltin("PitchDetector", &PitchDetector::create);
    N4ModuleRegistry::provideBuiltin("TalkBox", &TalkBox::create);
    N4ModuleRegistry::provideBuiltin("Vocoder", &Vocoder::create);
    N4ModuleRegistry::provideBuiltin("MIDIVocoder", &MIDIVocoder::create);
    int vocoderFormer = 0;
    const N4FormerDefault* vocoderRows = Vocoder::formerDefaults(&vocoderFormer);
    N4ModuleRegistry::provideFormerDefaults("Vocoder", vocoderRows, vocoderFormer);
    N4ModuleRegistry::provideFormerDefaults("MIDIVocoder", vocoderRows, vocoderFormer);
    N4ModuleRegistry::provideBuiltin("Vinyl", &Vinyl::create);
    N4ModuleRegistry::provideBuiltin("StereoWidth", &StereoWidth::create);
    N4ModuleRegistry::provideBuiltin("Pumper", &Pumper::create);
    N4ModuleRegistry::provideBuiltin("Metronome", &Metronome::create);
    N4ModuleRegistry::provideBuiltin("TranceGate", &TranceGate::create);
    N4ModuleRegistry::provideBuiltin("Slicer", &Slicer::create);
    N4ModuleRegistry::provideBuiltin("FrequencyShifter", &FrequencyShifter::create);
    N4ModuleRegistry::provideBuiltin("PitchShifter", &PitchShifter::create);
    N4ModuleRegistry::provideBuiltin("AutoTune", &AutoTune::create);
    N4ModuleRegistry::provideBuiltin("VocalDoubler", &VocalDoubler::create);
    N4ModuleRegistry::provideBuiltin("VocalHarmonizer", &VocalHarmonizer::create);
    N4ModuleRegistry::provideBuiltin("StereoPanTrim", &StereoPanTrim::create);
    N4ModuleRegistry::provideBuiltin("ChannelRouter", &ChannelRouter::create);
    N4ModuleRegistry::provideBuiltin("SurroundDownmix", &SurroundDownmix::create);
    N4ModuleRegistry::provideBuiltin("SurroundTester", &SurroundTester::create);
    N4ModuleRegistry::provideBuiltin("Oscilloscope", &Oscilloscope::create);
    N4ModuleRegistry::provideBuiltin("TuningReference", &TuningReference::create);
    N4ModuleRegistry::provideBuiltin("SurroundPan", &SurroundPan::create);
    N4ModuleRegistry::provideBuiltin("StereoSurroundPan", &StereoSurroundPan::create);
    N4ModuleRegistry::provideBuiltin("ConvolutionRotavox", &ConvolutionRotavox::create);
    N4ModuleRegistry::provideBuiltin("AudioRecorder", &AudioRecorder::create);
    N4ModuleRegistry::provideBuiltin("Harmonizer", &Harmonizer::create, Harmonizer::voiceBytes());
    N4ModuleRegistry::provideBuiltin("VintageTremolo", &VintageTremolo::create);
    N4ModuleRegistry::provideBuiltin("Flanger", &Flanger::create);
    N4ModuleRegistry::provideBuiltin("Phaser", &Phaser::create);
    N4ModuleRegistry::provideBuiltin("MultiChorus", &MultiChorus::create);
    N4ModuleRegistry::provideBuiltin("VintageChorus", &VintageChorus::create);
    N4ModuleRegistry::provideBuiltin("Ensemble", &Ensemble::create);
    N4ModuleRegistry::provideBuiltin("VintageFlanger", &VintageFlanger::create);
    N4ModuleRegistry::provideBuiltin("VintagePhaser", &VintagePhaser::create);
    N4ModuleRegistry::provideBuiltin("RotarySpeaker", &RotarySpeaker::create);
}

} // namespace N4
} // namespace Zel
