#include "engine/core/N4ModuleRegistry.h"

#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4Part.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Zel {
namespace N4 {

namespace {

struct BuiltinName {
    const char* name;
    std::int32_t kind;
};

// The built-in types in registration order, with their kinds.
const BuiltinName kBuiltins[N4ModuleRegistry::kBuiltinCount] = {
    {"N4Part", AudioEffect},
    // Instruments.
    {"AudioInputSynth", Instrument}, {"VintageBassline", Instrument}, {"ElectricPianoModel", Instrument},
    {"FMSynth", Instrument}, {"PhysicalModel", Instrument}, {"Preview", Instrument}, {"Sampler", Instrument},
    {"Scratcher", Instrument}, {"SlicePlayer", Instrument}, {"Stretcher", Instrument},
    {"SuperAnalog", Instrument}, {"TestSynth", Instrument}, {"TonewheelOrgan", Instrument},
    {"VocalCords", Instrument}, {"AnaloguePoly", Instrument}, {"VocalSynth", MidiGroup},
    {"DrumSynth", Instrument}, {"BasslineMKII", Instrument},
    // Audio effects.
    {"AmpSimulator", MidiDrivenEffect}, {"AudioInput", AudioEffect}, {"AudioRecorder", AudioEffect},
    {"BeatCutter", AudioEffect}, {"ChannelRouter", AudioEffect}, {"Chorus", AudioEffect},
    {"ChordDisplay", AudioEffect}, {"Compressor", AudioEffect}, {"ConvolutionRotavox", AudioEffect},
    {"Decimator", AudioEffect}, {"DeEsser", AudioEffect}, {"Delay", AudioEffect},
    {"Distortion", AudioEffect}, {"Dyn3Compressor", AudioEffect}, {"DynamicDelay", AudioEffect},
    {"FinalDelay", AudioEffect}, {"EconomyReverb", AudioEffect}, {"Enhancer", AudioEffect},
    {"Ensemble", AudioEffect}, {"FilterTapDelay", AudioEffect}, {"Flanger", AudioEffect},
    {"FrequencyShifter", AudioEffect}, {"FuzzWah", AudioEffect}, {"Gate", AudioEffect},
    {"GrainCloud", AudioEffect}, {"GraphicEQ", AudioEffect}, {"Harmonizer", MidiDrivenEffect},
    {"KillEQ", AudioEffect}, {"Maximizer", AudioEffect}, {"Metronome", AudioEffect},
    {"MultiChorus", AudioEffect}, {"MultiTapDelay", AudioEffect}, {"MultiTapSurround", AudioEffect},
    {"NonLinearReverb", AudioEffect}, {"Oscilloscope", AudioEffect}, {"ParametricEQ", AudioEffect},
    {"Phaser", AudioEffect}, {"Pumper", AudioEffect}, {"RotarySpeaker", AudioEffect},
    {"SafetyLimiter", AudioEffect}, {"SaturationFilter", AudioEffect}, {"Spectral", AudioEffect},
    {"SpringReverb", AudioEffect}, {"StereoPanTrim", AudioEffect}, {"StereoReverb", AudioEffect},
    {"StereoSurroundPan", AudioEffect}, {"StereoWidth", AudioEffect}, {"SurroundDownmix", AudioEffect},
    {"SurroundPan", AudioEffect}, {"SurroundParametricEQ", AudioEffect}, {"SurroundReverb", AudioEffect},
    {"SurroundTester", AudioEffect}, {"TalkBox", AudioEffect}, {"TapeDelay", AudioEffect},
    {"ThreeBandEQ", AudioEffect}, {"TranceGate", AudioEffect}, {"TubeDrive", AudioEffect},
    {"TuningReference", Instrument}, {"VintageChorus", AudioEffect}, {"VintageFilter", AudioEffect},
    {"VintageFlanger", AudioEffect}, {"VintagePhaser", AudioEffect}, {"VintageTremolo", AudioEffect},
    {"Vinyl", AudioEffect}, {"Vocoder", AudioEffect}, {"TorvixDelay", AudioEffect},
    {"DiffuserDelay", AudioEffect}, {"DiffusorDelayMKII", AudioEffect}, {"PitchShifter", AudioEffect},
    {"Transient", AudioEffect}, {"VocalDoubler", AudioEffect}, {"Stutter", AudioEffect},
    {"Slicer", AudioEffect}, {"AutoTune", AudioEffect}, {"VocalHarmonizer", AudioEffect},
    {"PitchDetector", AudioEffect}, {"MIDIVocoder", AudioEffect}, {"DiodeClip", AudioEffect},
    {"HalfTime", AudioEffect},
    // MIDI parts and sequencers.
    {"AlternationControl", MidiGroup}, {"LegatoIntervalControl", MidiGroup}, {"Arpeggiator", MidiProcessor},
    {"ChordDetection", MidiProcessor}, {"ChordProcessor", MidiProcessor}, {"PolyPhraseSeq", MidiProcessor},
    {"ControllerToNote", MidiProcessor}, {"DrumPlayer", MidiGroup}, {"FilterGroup", MidiGroup},
    {"BrakkaMasterGroove", MidiProcessor}, {"LoopAutomator", MidiProcessor}, {"MidiChord", MidiProcessor},
    {"MidiTransformer", MidiProcessor}, {"MonoPianoRoll", MidiProcessor}, {"MonoStepSequencer", MidiProcessor},
    {"PhrasePlayer", MidiGroup}, {"SimpleDrumSequencer", MidiProcessor}, {"RexPlayer", MidiGroup},
    {"SliceSequencer", MidiProcessor}, {"SustainResonance", MidiGroup}, {"SympatheticResonance", MidiGroup},
    {"TestArp", MidiProcessor}, {"Thru", MidiProcessor}, {"TuningScales", MidiProcessor},
    {"PolyArp", MidiProcessor},
};

struct FormerDefaults {
    const char* name;
    const N4FormerDefault* rows;
    int count;
};

struct RegistryState {
    std::vector<N4ModuleType> entries;
    std::vector<FormerDefaults> formerDefaults;
    N4ModuleType builtins[N4ModuleRegistry::kBuiltinCount];
    bool builtinsRegistered = false;
    std::size_t largestVoice = 0;

    RegistryState()
    {
        for (int i = 0; i < N4ModuleRegistry::kBuiltinCount; ++i)
            builtins[i] = {kBuiltins[i].name, nullptr, kBuiltins[i].kind, 0u};
        builtins[0].factory = &N4Part::create; // this subsystem's own plain part
    }
};

// Created on first use.
RegistryState& state()
{
    static RegistryState s;
    return s;
}

int builtinIndex(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < N4ModuleRegistry::kBuiltinCount; ++i)
        if (std::strcmp(kBuiltins[i].name, name) == 0)
            return i;
    return -1;
}

N4ModuleType* findEntry(const char* name)
{
    if (!name)
        return nullptr;
    for (N4ModuleType& entry : state().entries)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

} // namespace

void N4ModuleRegistry::registerModule(const char* name, N4ModuleFactory factory, std::int32_t kind,
                                      std::size_t voiceBytes, std::uint32_t traits)
{
    if (!name || findEntry(name))
        return; // the first registration of a name wins
    RegistryState& s = state();
    s.entries.push_back({name, factory, kind, traits});
    s.largestVoice = std::max(s.largestVoice, voiceBytes);
}

bool N4ModuleRegistry::registerBuiltins()
{
    RegistryState& s = state();
    for (const N4ModuleType& builtin : s.builtins)
        registerModule(builtin.name, builtin.factory, builtin.kind, 0, builtin.traits);
    s.builtinsRegistered = true;
    return true;
}

bool N4ModuleRegistry::instantiate(const char* typeName, zqDSP* parent, zqStreamInfo* streamInfo,
                                   N4ModuleCreation& out)
{
    if (!state().builtinsRegistered)
        registerBuiltins();
    const N4ModuleType* entry = findEntry(typeName);
    if (!entry)
        return false;
    if (!entry->factory) {
        N4DebugPrint(kN4DebugAlways, "  module type %s is not available", entry->name);
        return false;
    }
    out.typeName = entry->name;
    out.object = entry->factory(parent, streamInfo);
    out.kind = entry->kind;
    const bool known = entry->kind >= 0;
    const auto kind = static_cast<std::uint32_t>(entry->kind);
    out.receivesMidi = (known && n4KindReceivesMidi(kind)) ? 1 : 0;
    out.secondFlag = (known && (kind == MidiGroup || kind == MidiProcessor)) ? 1 : 0;
    out.readsNoteExtension = (entry->traits & kTraitReadsNoteExtension) ? 1 : 0;
    return true;
}

bool N4ModuleRegistry::provideBuiltin(const char* name, N4ModuleFactory factory, std::size_t voiceBytes,
                                      std::uint32_t traits)
{
    const int i = builtinIndex(name);
    if (i < 0 || !factory)
        return false;
    RegistryState& s = state();
    s.largestVoice = std::max(s.largestVoice, voiceBytes);
    if (!s.builtins[i].factory) {
        s.builtins[i].factory = factory;
        s.builtins[i].traits = traits;
    }
    // Registered already: fill the built-in's own entry (not a product's of that name).
    if (N4ModuleType* entry = findEntry(name))
        if (entry->name == s.builtins[i].name && !entry->factory) {
            entry->factory = s.builtins[i].factory;
            entry->traits = s.builtins[i].traits;
        }
    return true;
}

void N4ModuleRegistry::provideFormerDefaults(const char* name, const N4FormerDefault* rows, int count)
{
    if (!name || !rows || count <= 0)
        return;
    for (FormerDefaults& f : state().formerDefaults)
        if (std::strcmp(f.name, name) == 0) {
            f = {name, rows, count};
            return;
        }
    state().formerDefaults.push_back({name, rows, count});
}

const N4FormerDefault* N4ModuleRegistry::formerDefaults(const char* name, int* count)
{
    *count = 0;
    if (!name)
        return nullptr;
    for (const FormerDefaults& f : state().formerDefaults)
        if (std::strcmp(f.name, name) == 0) {
            *count = f.count;
            return f.rows;
        }
    return nullptr;
}

std::int32_t N4ModuleRegistry::kindOf(const char* name)
{
    const N4ModuleType* entry = findEntry(name);
    return entry ? entry->kind : -1;
}

bool N4ModuleRegistry::isAvailable(const char* name)
{
    const N4ModuleType* entry = findEntry(name);
    return entry && entry->factory;
}

const N4ModuleType* N4ModuleRegistry::builtinTypes(int* count)
{
    if (count)
        *count = kBuiltinCount;
    return state().builtins;
}

std::vector<N4ModuleType> N4ModuleRegistry::registeredTypes()
{
    if (!state().builtinsRegistered)
        registerBuiltins();
    return state().entries;
}

std::size_t N4ModuleRegistry::largestVoiceSize()
{
    return state().largestVoice;
}

bool N4ModuleRegistry::builtinsRegistered()
{
    return state().builtinsRegistered;
}

} // namespace N4
} // namespace Zel
