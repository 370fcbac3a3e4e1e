// The drum synthesizer's parameter table: 16 published module rows and 265 layer rows
// in ten groups. The table is shared by every DrumSynth; the two membrane "x10" switches
// install the wide frequency type in it.
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "engine/modules/instruments/drumsynth/DrumSynth.h"
#include "engine/modules/instruments/drumsynth/DrumSynthTypes.h"

namespace Zel {
namespace N4 {

namespace drumtypes {

zqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
zqParameterTypeBiPercent biPercent("%+.0f", "%", -100.0f, 100.0f);
zqParameterTypeOnOff onOff;
zqParameterTypedB level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
zqParameterTypeFloat hold("%.0f", "ms", 0.0f, 500.0f);
zqParameterTypeFloat kickFreq("%.0f", "Hz", 30.0f, 80.0f);
zqParameterTypeFloat membraneFreq("%.0f", "Hz", 30.0f, 1000.0f);
zqParameterTypeFloat membraneFreq10("%.0f", "Hz", 300.0f, 10000.0f);
zqParameterTypeFloat attack10("%.2f", "ms", 0.0f, 10.0f);
zqParameterTypeFloat fade100("%.0f", "ms", 0.0f, 100.0f);
zqParameterTypeFloat time50("%.0f", "ms", 0.0f, 50.0f);
zqParameterTypeFloat time200("%.0f", "ms", 0.0f, 200.0f);
zqParameterTypeFloat partialFreq("%.0f", "Hz", 100.0f, 4000.0f);
zqParameterTypeFloat ratio("%.2f", "", 1.0f, 20.0f);
zqParameterTypeFloat micro("%.0f", "us", 0.0f, 5000.0f);
zqParameterTypeExp startFreq("%.0f", "Hz", 80.0f, 14000.0f);
zqParameterTypeExp modRatio("%.3f", "*Freq", 0.125f, 100.0f);
zqParameterTypeExp grainRate("%.2f", "Hz", 2.0f, 1000.0f);
zqParameterTypeExp fadeIn("%.1f", "ms", 0.1f, 500.0f);
GlideType glide("%.0f", "ms", 1.0f, 2000.0f);

zqParameterTypeString instrument("Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion");
zqParameterTypeString models[8] = {
    zqParameterTypeString("Hybrid|Trancy|Eightish|Ninish|Hard 1|Hard 2|Clipped|Driven 8|Realish A|Realish B"),
    zqParameterTypeString("Eightish|Ninish|Realish|Ringy|Comp A|Comp B|Bandpass"),
    zqParameterTypeString("Noisy|Clappy|Clicky"),
    zqParameterTypeString("Eightish|Noisy|Ninish|Ninish 2|Electric|Complex|Bandpass"),
    zqParameterTypeString("Ninish|Eightish|Complex|Bandpass"),
    zqParameterTypeString("Eightish|Ninish|Noisy|Complex|Bandpass"),
    zqParameterTypeString("Ninish|Realish|Eightish|Pitchy"),
    zqParameterTypeString(
        "Rim-9|Stick-8|Rim|Cowbell|Clave-8|Conga-8|Conga|Bongo|Tambourine|Shaker|Darbuka|Timpani|Tabla|FM-Synth"),
};
zqParameterTypeString velocityTarget("None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8");
zqParameterTypeString membraneSpectrum("Kettle|Conga");
zqParameterTypeString grainNoise("Noise|OH909|RD909|4|5|6");
zqParameterTypeString grainBandpass("24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix");
zqParameterTypeString grainMode("Count|Env-Rand|Env");
zqParameterTypeString sample("808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|");
zqParameterTypeString clip("Normal|Clip|Swing");
zqParameterTypeString clipLowPass("24|18|12|LIN-DEC");
zqParameterTypeString nineMode("80old|808|909|90old");

void GlideType::toString(char* buffer, float x) const
{
    if (sanitize(x) < 0.001f) {
        std::strcpy(buffer, "Off");
        return;
    }
    zqParameterTypeExp::toString(buffer, x);
}

void GlideType::unitText(char* buffer, float x) const
{
    if (sanitize(x) < 0.001f) {
        buffer[0] = 0;
        return;
    }
    zqParameterTypeExp::unitText(buffer, x);
}

int stepIndex(const zqParameterTypeString& type, float x)
{
    const int items = type.getItemCount();
    return items > 1 ? zqParameterType::stepOf(x, items - 1) : 0;
}

} // namespace drumtypes

namespace {

using namespace drumtypes;

struct Row {
    const char* key;     // suffix after the group prefix
    const char* display; // null: the key; a leading '=' means a text used as is
    float defaultValue;
    const zqParameterType* type;
};

// Group 1: the K layer (display names differ from the keys).
const Row kKickRows[] = {
    {"KOn", "Kick On", 1.0f, &onOff},
    {"KLevel", "Kick Level", 0.7f, &level},
    {"KHold", "Kick Hold", 0.25f, &hold},
    {"KDecay", "Kick Decay", 0.5f, &percent},
    {"KClick", nullptr, 0.0f, &percent},
    {"KFreq", "Kick Freq", 0.3f, &kickFreq},
    {"KStartFreq", "Kick Start Pitch", 1.0f, &startFreq},
    {"KPitchSpeed", "Kick Pitch Speed", 0.5f, &percent},
    {"KPitchSpeedTweak", nullptr, 1.0f, &percent},
    {"KAttack", "Kick Attach", 0.6f, &percent},
    {"KPunch", "Kick Punch", 0.7f, &percent},
    {"KRumble", "Kick Rumble", 0.0f, &percent},
    {"KDist", "Kick Dist", 0.0f, &percent},
    {"KDistType", "Kick Dist Alt", 0.0f, &onOff},
    {"KHarm", "Kick Harm", 0.0f, &percent},
    {"KHarmTrack", "Kick Harm Track", 0.0f, &onOff},
    {"KHarmDecay", "Kick Harm Decay", 0.3f, &percent},
    {"KClickNoizLev", "Kick Click-Noize Level", 0.5f, &percent},
    {"KClickNoizStyle", "Kick Click-Noize Style", 1.0f, &percent},
    {"KClickNoizFilt", "Kick Click-Noize Colour", 0.9f, &percent},
    {"KClickNoizDec", "Kick Click-Noize Decay", 0.2f, &percent},
    {"KClickNoizFiltDec", "Kick Click-Noize Filter Decay", 0.5f, &percent},
    {"KClickNoizPitch", "Kick Click-Noize Tune", 0.5f, &percent},
    {"KHarm05", nullptr, 0.0f, &percent},
    {"KRumbleFadeIn", nullptr, 0.0f, &fade100},
    {"KStartDec", nullptr, 0.0f, &time50},
    {"KReserved4", nullptr, 0.5f, &percent},
    {"KReserved5", nullptr, 1.0f, &percent},
};

// Groups 2 and 4: a membrane (suffixes after "MKt" / "MKt2").
const Row kMembraneRows[] = {
    {"On", nullptr, 0.0f, &onOff},
    {"Level", nullptr, 0.5f, &percent},
    {"Freq", nullptr, 0.1f, &membraneFreq},
    {"FreqX10", nullptr, 0.0f, &onOff},
    {"Decay", nullptr, 0.45f, &percent},
    {"Release", nullptr, 0.5f, &percent},
    {"Attack", nullptr, 0.5f, &attack10},
    {"Spike", nullptr, 0.0f, &percent},
    {"SpikeDecay", nullptr, 0.2f, &percent},
    {"HarmLevel", nullptr, 0.8f, &percent},
    {"HarmDamp", "HarmDecay", 0.7f, &percent},
    {"HarmHigh", nullptr, 0.7f, &percent},
    {"HarmWidth", nullptr, 0.5f, &percent},
    {"Spectrum", nullptr, 0.0f, &membraneSpectrum},
    {"HarmonizeSpeed", nullptr, 0.0f, &percent},
    {"Pitch", nullptr, 0.15f, &percent},
    {"PitchDecay", nullptr, 0.3f, &percent},
    {"FM", nullptr, 0.0f, &percent},
    {"FMModFreq", nullptr, 0.2f, &modRatio},
    {"FMModShape", nullptr, 0.0f, &percent},
    {"FMDecay", nullptr, 1.0f, &percent},
    {"FMModPitchTrack", nullptr, 0.0f, &onOff},
    {"FM2", nullptr, 0.0f, &percent},
    {"FM2ModFreq", nullptr, 0.2f, &modRatio},
    {"FM2ModShape", nullptr, 0.0f, &percent},
    {"FM2Decay", nullptr, 1.0f, &percent},
    {"FM2ModPitchTrack", nullptr, 0.0f, &onOff},
    {"FM2ToFM1", nullptr, 0.0f, &onOff},
    {"Dist", nullptr, 0.0f, &percent},
    {"DistDecay", nullptr, 1.0f, &percent},
    {"Hold", nullptr, 0.0f, &hold},
    {"Reserved2", nullptr, 0.0f, &percent},
    {"Reserved3", nullptr, 0.0f, &percent},
    {"Reserved4", nullptr, 0.5f, &percent},
    {"Reserved5", nullptr, 1.0f, &percent},
};

// Groups 3 and 5: noise grains (suffixes after "MGn" / "MGn2").
const Row kGrainRows[] = {
    {"On", nullptr, 0.0f, &onOff},
    {"Level", nullptr, 0.5f, &level},
    {"Width", "Level", 1.0f, &percent},
    {"Hold", nullptr, 0.25f, &hold},
    {"Decay", nullptr, 0.5f, &percent},
    {"Release", nullptr, 0.5f, &percent},
    {"MidFreq", nullptr, 0.5f, &percent},
    {"BandWidth", nullptr, 1.0f, &percent},
    {"FilterReso", nullptr, 0.0f, &percent},
    {"FilterDecay", nullptr, 0.5f, &percent},
    {"FilterEnvDepth", nullptr, 0.0f, &percent},
    {"GrainSmooth", nullptr, 0.0f, &percent},
    {"GrainDecay", nullptr, 0.5f, &percent},
    {"GrainSpeed", nullptr, 1.0f, &grainRate},
    {"GrainSpeedVari", nullptr, 0.5f, &percent},
    {"GrainSpeedEnvDepth", nullptr, 0.0f, &percent},
    {"GrainSpeedDecay", nullptr, 0.5f, &percent},
    {"Density", nullptr, 1.0f, &percent},
    {"DensityEnvDepth", nullptr, 0.0f, &percent},
    {"DensityDecay", nullptr, 0.75f, &percent},
    {"Tune", nullptr, 0.5f, &biPercent},
    {"AntiBoost", nullptr, 0.0f, &percent},
    {"Unused", nullptr, 0.3f, &percent},
    {"Spike", nullptr, 0.5f, &percent},
    {"SpikeLen", nullptr, 0.5f, &percent},
    {"Spektrum", nullptr, 0.0f, &grainNoise},
    {"Start", nullptr, 0.0f, &time200},
    {"Bandpass", nullptr, 0.0f, &grainBandpass},
    {"TweakVol", nullptr, 0.5f, &percent},
    {"GrainMode", nullptr, 1.0f, &grainMode},
};

// Groups 6 to 8: sample layers (suffixes after "MSm1" .. "MSm3").
const Row kSampleRows[] = {
    {"On", nullptr, 0.0f, &onOff},
    {"Sample", nullptr, 0.0f, &sample},
    {"Tune", nullptr, 0.5f, &biPercent},
    {"Level", nullptr, 0.5f, &level},
    {"FadeIn", nullptr, 0.0f, &fadeIn},
    {"Spike", nullptr, 0.0f, &percent},
    {"SpikeDec", nullptr, 0.5f, &percent},
    {"Hold", nullptr, 0.5f, &hold},
    {"Decay", nullptr, 0.5f, &percent},
    {"HoldDecay", nullptr, 0.5f, &percent},
    {"Release", nullptr, 0.5f, &percent},
    {"Width", nullptr, 1.0f, &percent},
    {"FilterFreq", nullptr, 0.0f, &percent},
    {"FilterReso", nullptr, 0.0f, &percent},
    {"LevelTweak", nullptr, 0.5f, &percent},
    {"Clip", nullptr, 0.0f, &clip},
    {"ClipLPFreq", nullptr, 0.0f, &percent},
    {"ClipLPMode", nullptr, 1.0f, &clipLowPass},
    {"ClipLPReso", nullptr, 1.0f, &percent},
};

// Group 9: the partial layer.
const Row kPartialRows[] = {
    {"MRmOn", nullptr, 0.0f, &onOff},      {"MRmFreq1", nullptr, 0.0305f, &partialFreq},
    {"MRmFreq2", nullptr, 0.067f, &ratio}, {"MRmFreq3", nullptr, 0.1865f, &ratio},
    {"MRmAtt", nullptr, 0.0f, &percent},   {"MRmLev1", nullptr, 0.51f, &percent},
    {"MRmLev2", nullptr, 0.56f, &percent}, {"MRmLev3", nullptr, 0.7f, &percent},
    {"MRmDec1", nullptr, 0.375f, &percent}, {"MRmDec2", nullptr, 0.345f, &percent},
    {"MRmDec3", nullptr, 0.115f, &percent}, {"MRmClip", nullptr, 0.185f, &percent},
    {"MRmLP", nullptr, 0.67f, &percent},   {"MRmLinDec", nullptr, 0.215f, &percent},
    {"MRmHP", nullptr, 0.5f, &percent},    {"MRmNoise", nullptr, 0.0f, &percent},
    {"MRmFadeIn", nullptr, 0.0f, &percent}, {"MRmFlam", nullptr, 0.0f, &percent},
    {"MRmFreq05", nullptr, 0.0f, &onOff},  {"MRmReserved5", nullptr, 1.0f, &percent},
    {"MRmReserved6", "MRmReserved5", 0.5f, &percent}, {"MRmReserved7", nullptr, 0.5f, &percent},
};

// Group 10: the nine kick.
const Row kNineRows[] = {
    {"MK9On", nullptr, 1.0f, &onOff},
    {"MK9Level", nullptr, 0.7f, &level},
    {"MK9BodyLevel", nullptr, 0.7f, &percent},
    {"MK9Hold", nullptr, 0.25f, &hold},
    {"MK9Decay", nullptr, 0.5f, &percent},
    {"MK9Freq", nullptr, 0.3f, &kickFreq},
    {"MK9PostSatSoft", nullptr, 0.1f, &percent},
    {"MK9StartFreq", nullptr, 1.0f, &startFreq},
    {"MK9PitchSpeed", nullptr, 0.5f, &percent},
    {"MK9PitchSpeedTweak", nullptr, 1.0f, &percent},
    {"MK9HiLev", nullptr, 0.6f, &percent},
    {"MK9MidLev", nullptr, 0.7f, &percent},
    {"MK9Sat", nullptr, 0.5f, &percent},
    {"MK9SatShape", nullptr, 0.5f, &percent},
    {"MK9NoiseLev", nullptr, 0.5f, &percent},
    {"MK9NoiseLP", nullptr, 0.5f, &percent},
    {"MK9NoiseReso", nullptr, 0.2f, &percent},
    {"MK9PostSat", nullptr, 0.0f, &percent},
    {"MK9NoiseDec", nullptr, 0.5f, &percent},
    {"MK9NoiseAtt", nullptr, 0.4f, &micro},
    {"MK9PulseLev", nullptr, 0.5f, &percent},
    {"MK9PulseDec", nullptr, 0.5f, &percent},
    {"MK9AttackFromStartFreq", nullptr, 0.0f, &percent},
    {"MK9StartPhase", nullptr, 0.0f, &percent},
    {"MK9Alpha", nullptr, 0.5f, &percent},
    {"MK9AlphaDec", nullptr, 1.0f, &percent},
    {"MK9NineMode", nullptr, 1.0f, &nineMode},
    {"MK9PostSatUnbalanced", nullptr, 0.0f, &percent},
};

zqParameterInfo s_table[DrumSynth::kParamCount];
std::deque<std::string> s_names; // keeps the built key and display texts
std::once_flag s_tableBuilt;

const char* keep(const std::string& text)
{
    s_names.push_back(text);
    return s_names.back().c_str();
}

void put(int index, int group, const char* key, const char* display, float def, const zqParameterType* type)
{
    s_table[index] = {index, key, group, def, display ? display : key, type, nullptr, 0, nullptr};
}

// Rows of a repeated group: prefix + suffix; display names as the row says, with the
// exceptions given for the second and later copies.
void putGroup(int first, int group, const char* prefix, const Row* rows, int count, const char* displayPrefix,
              bool displayExceptions)
{
    for (int i = 0; i < count; ++i) {
        const std::string key = std::string(prefix) + rows[i].key;
        std::string display = key;
        if (displayExceptions && rows[i].display)
            display = std::string(displayPrefix) + rows[i].display;
        const char* k = keep(key);
        put(first + i, group, k, display == key ? k : keep(display), rows[i].defaultValue, rows[i].type);
    }
}

void build()
{
    put(0, 0, "Instrument", nullptr, 0.0f, &instrument);
    put(1, 0, "Model", nullptr, 0.0f, &models[0]);
    put(2, 0, "Volume", nullptr, 0.7f, &percent);
    put(3, 0, "Velo", nullptr, 1.0f, &percent);
    put(4, 0, "Velo2", nullptr, 0.5f, &biPercent);
    put(5, 0, "Velo2Target", nullptr, 0.0f, &velocityTarget);
    put(6, 0, "Oneshot", nullptr, 1.0f, &onOff);
    put(7, 0, "GlideTime", nullptr, 0.3f, &glide);
    for (int m = 0; m < 8; ++m)
        put(8 + m, 0, keep("Macro" + std::to_string(m + 1)), nullptr, 0.5f, &percent);

    for (int i = 0; i < 28; ++i)
        put(16 + i, 1, kKickRows[i].key, kKickRows[i].display, kKickRows[i].defaultValue, kKickRows[i].type);
    putGroup(44, 2, "MKt", kMembraneRows, 35, "MKt", true);
    s_table[44].kind = 1; // the first membrane's on switch carries the kick's group
    s_table[58].displayName = "Harmonize Speed";
    putGroup(79, 3, "MGn", kGrainRows, 30, "MGn", true);
    putGroup(109, 4, "MKt2", kMembraneRows, 35, "MKt2", true);
    s_table[139].displayName = "MKtHold";
    putGroup(144, 5, "MGn2", kGrainRows, 30, "MGn2", true);
    putGroup(174, 6, "MSm1", kSampleRows, 19, "", false);
    s_table[187].displayName = "MSm2FilterReso";
    putGroup(193, 7, "MSm2", kSampleRows, 19, "", false);
    putGroup(212, 8, "MSm3", kSampleRows, 19, "", false);
    s_table[230].displayName = "MSm31ClipLPReso";
    for (int i = 0; i < 22; ++i)
        put(231 + i, 9, kPartialRows[i].key, kPartialRows[i].display, kPartialRows[i].defaultValue,
            kPartialRows[i].type);
    for (int i = 0; i < 28; ++i)
        put(253 + i, 10, kNineRows[i].key, kNineRows[i].display, kNineRows[i].defaultValue, kNineRows[i].type);
}

} // namespace

zqParameterInfo* DrumSynth::parameterTable()
{
    std::call_once(s_tableBuilt, build);
    return s_table;
}

const char* DrumSynth::instrumentText(int instrument)
{
    int count = 0;
    const char* const* items = drumtypes::instrument.getItems(&count);
    return instrument >= 0 && instrument < count ? items[instrument] : "";
}

const char* DrumSynth::modelText(int instrument, int model)
{
    if (instrument < 0 || instrument >= 8)
        return "";
    int count = 0;
    const char* const* items = drumtypes::models[instrument].getItems(&count);
    return model >= 0 && model < count ? items[model] : "";
}

} // namespace N4
} // namespace Zel
