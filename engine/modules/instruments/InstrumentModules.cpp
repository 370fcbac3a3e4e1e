#include "engine/modules/instruments/InstrumentModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/instruments/AnaloguePoly.h"
#include "engine/modules/instruments/Sampler.h"
#include "engine/modules/instruments/SuperAnalog.h"
#include "engine/modules/instruments/VintageBassline.h"
#include "engine/modules/instruments/BasslineMKII.h"
#include "engine/modules/instruments/ElectricPianoModel.h"
#include "engine/modules/instruments/AudioInputSynth.h"

namespace Zel {
namespace N4 {

void provideInstrumentModules()
{
    N4ModuleRegistry::provideBuiltin("Sampler", &Sampler::create, sizeof(SamplerVoice));
    N4ModuleRegistry::provideBuiltin("SuperAnalog", &SuperAnalog::create, sizeof(SuperAnalogVoice));
    N4ModuleRegistry::provideBuiltin("AnaloguePoly", &AnaloguePoly::create, sizeof(AnaloguePolyVoice));
    N4ModuleRegistry::provideBuiltin("VintageBassline", &VintageBassline::create);
    N4ModuleRegistry::provideBuiltin("BasslineMKII", &BasslineMKII::create);
    N4ModuleRegistry::provideBuiltin("ElectricPianoModel", &ElectricPianoModel::create, sizeof(ElectricPianoVoice));
    N4ModuleRegistry::provideBuiltin("AudioInputSynth", &AudioInputSynth::create, sizeof(AudioInputVoice));
}

} // namespace N4
} // namespace Zel
