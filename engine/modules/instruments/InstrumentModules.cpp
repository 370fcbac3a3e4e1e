#include "engine/modules/instruments/InstrumentModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/instruments/AnaloguePoly.h"
#include "engine/modules/instruments/FMSynth.h"
#include "engine/modules/instruments/PhysicalModel.h"
#include "engine/modules/instruments/Scratcher.h"
#include "engine/modules/instruments/TestSynth.h"
#include "engine/modules/instruments/TonewheelOrgan.h"
#include "engine/modules/instruments/VocalCords.h"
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
    // The instruments that take extended notes (0x60) themselves; the others get the plain note.
    constexpr std::uint32_t kExtended = kTraitReadsNoteExtension;
    N4ModuleRegistry::provideBuiltin("Sampler", &Sampler::create, sizeof(SamplerVoice));
    N4ModuleRegistry::provideBuiltin("SuperAnalog", &SuperAnalog::create, sizeof(SuperAnalogVoice));
    N4ModuleRegistry::provideBuiltin("AnaloguePoly", &AnaloguePoly::create, sizeof(AnaloguePolyVoice), kExtended);
    N4ModuleRegistry::provideBuiltin("VocalCords", &VocalCords::create, sizeof(VocalCordsVoice));
    N4ModuleRegistry::provideBuiltin("FMSynth", &FMSynth::create, sizeof(FMSynthVoice), kExtended);
    N4ModuleRegistry::provideBuiltin("TestSynth", &TestSynth::create, sizeof(TestSynthVoice));
    N4ModuleRegistry::provideBuiltin("TonewheelOrgan", &TonewheelOrgan::create, 0, kExtended);
    N4ModuleRegistry::provideBuiltin("PhysicalModel", &PhysicalModel::create, sizeof(PhysicalModelVoice));
    N4ModuleRegistry::provideBuiltin("Scratcher", &Scratcher::create, 0, kExtended);
    N4ModuleRegistry::provideBuiltin("VintageBassline", &VintageBassline::create, 0, kExtended);
    N4ModuleRegistry::provideBuiltin("BasslineMKII", &BasslineMKII::create);
    N4ModuleRegistry::provideBuiltin("ElectricPianoModel", &ElectricPianoModel::create, sizeof(ElectricPianoVoice),
                                     kExtended);
    N4ModuleRegistry::provideBuiltin("AudioInputSynth", &AudioInputSynth::create, sizeof(AudioInputVoice), kExtended);
}

} // namespace N4
} // namespace Zel
