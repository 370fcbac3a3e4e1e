// The synth base's parameter rows: 106 settings, 80 matrix rows, 6 data rows.
#include "engine/core/N4Synth.h"

#include "engine/core/N4ParameterTypes.h"

namespace Zel {
namespace N4 {

namespace {

struct SynthTypes {
    zqParameterTypeOnOff onOff;
    zqParameterTypeNote note;
    zqParameterTypeInt int0to127{"%d", nullptr, 0, 127};
    zqParameterTypeInt int1to127{"%d", nullptr, 1, 126};
    zqParameterTypeString listOffOn{"Off|On"};
    zqParameterTypeString listMonoMode{"Last|First|Lowest|Highest"};
    zqParameterTypeString listKeyPoly{"Any|1|2|3|4"};
    zqParameterTypeString listPriority{"Low|Normal|High"};
    zqParameterTypeString listGlide{"Off|Legato|On"};
    zqParameterTypeString listFilterMode{"OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ"};
    zqParameterTypeString listVelCurve{"Inverse|Linear|Normal|Squared|Cubed|dB"};
    zqParameterTypeString listLfoMode{"Ramp|Step"};
    zqParameterTypeString listLfoTrig{"Off|1st|On"};
    zqParameterTypeOff123 maxPoly{"Any", nullptr, 0, 256};
    zqParameterTypeOff123 unisonVoices{"Off", nullptr, 0, 8};
    zqParameterTypeSquared unisonDetune{"%.1f", "cents", 0.0f, 100.0f};
    zqParameterTypePercent percent{"%.0f", "%", 0.0f, 100.0f};
    zqParameterTypeInt octave{"%+d", "oct", -4, 8};
    zqParameterTypeInt semitones{"%+d", "semi", -12, 24};
    zqParameterTypeBiSquared cents{"%+.1f", "cents", -100.0f, 100.0f};
    zqParameterTypeFloat pitchKeytrack{"%.2f", "%", -100.0f, 300.0f};
    zqParameterTypeExp cutoff{nullptr, "Hz", 20.0f, 40000.0f};
    zqParameterTypeFloat filterKeytrack{"%.0f", "%", 0.0f, 200.0f};
    zqParameterTypeFloat signedPercent{"%+.0f", "%", -100.0f, 100.0f};
    zqParameterTypeFloat reversedPercent{"%.0f", "%", 100.0f, -100.0f};
    zqParameterTypeFloat lfoDepth{"%.0f", "%", 0.0f, 200.0f};
    // The level gain is x squared: 0 dB at the top, -12 dB at the default 0.5.
    zqParameterTypedB level{"%+.1f", "dB", -100.0f, 0.0f};
    zqParameterTypedB envLevel{"%+.1f", "dB", -100.0f, 0.0f};
    zqParameterTypePan pan{"LCR", nullptr, 0.0f, 200.0f};
    zqParameterTypeExp overlap{nullptr, "s", 0.001f, 1.0f};
    zqParameterTypeSquared velSens{"%.1f", "dB", 0.0f, 96.0f};
    zqParameterTypeString lfoSyncDivisions{ModulatorParams::kSyncDivisionList};
};

const SynthTypes& types()
{
    static const SynthTypes t;
    return t;
}

struct EnvelopeRow {
    const char* filterKey;
    const char* ampKey;
    const char* filterLabel;
    const char* ampLabel;
    int type; // 0 level, 1 time, 2 signed percent, 3 velocity sensitivity, 4 velocity curve, 5 on/off
    float filterDefault;
    float ampDefault;
};

const EnvelopeRow kEnvelopeRows[22] = {
    {"FiltInitLevel", "AmpInitLevel", "Filt Env Init Level", "Init Level", 0, 0.0f, 0.0f},
    {"FiltAttack", "AmpAttack", "Filt Env Attack", "Attack", 1, 0.0f, 0.0f},
    {"FiltAttackVel", "AmpAttackVel", "Filt Env Attack Vel", "Attack Vel", 2, 0.5f, 0.5f},
    {"FiltAttackCurve", "AmpAttackCurve", "Filt Env Attack Curve", "Attack Curve", 2, 0.25f, 0.25f},
    {"FiltAttackLevel", "AmpAttackLevel", "Filt Env Attack Level", "Attack Level", 0, 1.0f, 1.0f},
    {"FiltHold", "AmpHold", "Filt Env Hold", "Hold", 1, 0.0f, 0.0f},
    {"FiltHoldVel", "AmpHoldVel", "Filt Env Hold Vel", "Hold Vel", 2, 0.5f, 0.5f},
    {"FiltHoldCurve", "AmpHoldCurve", "Filt Env Hold Curve", "Hold Curve", 2, 0.0f, 0.0f},
    {"FiltHoldLevel", "AmpHoldLevel", "Filt Env Hold Level", "Hold Level", 0, 1.0f, 1.0f},
    {"FiltDecay", "AmpDecay", "Filt Env Decay", "Decay", 1, 0.5f, 0.5f},
    {"FiltDecayVel", "AmpDecayVel", "Filt Env Decay Vel", "Decay Vel", 2, 0.5f, 0.5f},
    {"FiltDecayCurve", "AmpDecayCurve", "Filt Env Decay Curve", "Decay Curve", 2, 0.0f, 0.0f},
    {"FiltSustain", "AmpSustain", "Filt Env Sustain Level", "Sustain Level", 0, 0.0f, 1.0f},
    {"FiltSustainVel", "AmpSustainVel", "Filt Env Sustain Vel", "Sustain Vel", 2, 0.5f, 0.5f},
    {"FiltRelease", "AmpRelease", "Filt Env Release", "Release", 1, 0.25f, 0.158f},
    {"FiltReleaseVel", "AmpReleaseVel", "Filt Env Release Vel", "Release Vel", 2, 0.5f, 0.5f},
    {"FiltReleaseCurve", "AmpReleaseCurve", "Filt Env Release Curve", "Release Curve", 2, 0.0f, 0.0f},
    {"FiltReleaseKey", "AmpReleaseKey", "Filt Env Release Key", "Release Key", 2, 0.5f, 0.5f},
    {"FiltEnvKeytrack", "AmpEnvKeytrack", "Filt Env Keytrack", "Amp Env Keytrack", 2, 0.5f, 0.5f},
    {"FiltVelSens", "AmpVelSens", "Filt Env Vel Sens", "Vel Sens", 3, 1.0f, 0.5f},
    {"FiltVelCurve", "AmpVelCurve", "Filt Env Vel Curve", "Vel Curve", 4, 0.4f, 0.4f},
    {"FiltSync", "AmpSync", "Filt Env Sync", "Amp Env Tempo Sync", 5, 0.0f, 0.0f},
};

struct LfoRow {
    const char* key3;
    const char* key4;
    const char* label3;
    const char* label4;
    int type; // 0 on/off, 1 mode list, 2 rate, 3 trigger list, 4 seconds, 5 percent, 6 depth
    float defaultValue;
};

const LfoRow kLfoRows[10] = {
    {"Mod3On", "Mod4On", "LFO3 On", "LFO4 On", 0, 1.0f},
    {"Mod3Mode", "Mod4Mode", "LFO3 Mode", "LFO4 Mode", 1, 0.0f},
    {"Mod3Sync", "Mod4Sync", "LFO3 Sync", "LFO4 Sync", 0, 0.0f},
    {"Mod3Rate", "Mod4Rate", "LFO3 Rate", "LFO4 Rate", 2, 0.5f},
    {"Mod3Trig", "Mod4Trig", "LFO3 Key Trig", "LFO4 Key Trig", 3, 0.0f},
    {"Mod3Delay", "Mod4Delay", "LFO3 Delay", "LFO4 Delay", 4, 0.0f},
    {"Mod3Fade", "Mod4Fade", "LFO3 Fade", "LFO4 Fade", 4, 0.0f},
    {"Mod3RandomRate", "Mod4RandomRate", "LFO3 Random Rate", "LFO4 Random Rate", 5, 0.0f},
    {"Mod3RandomDepth", "Mod4RandomDepth", "LFO3 Random Depth", "LFO4 Random Depth", 6, 0.0f},
    {"Mod3RandomStart", "Mod4RandomStart", "LFO3 Random Start", "LFO4 Random Start", 5, 0.0f},
};

const zqParameterType* envelopeRowType(int type)
{
    const SynthTypes& t = types();
    switch (type) {
    case 0: return &t.envLevel;
    case 1: return &envelopeTimeType();
    case 2: return &t.signedPercent;
    case 3: return &t.velSens;
    case 4: return &t.listVelCurve;
    default: return &t.onOff;
    }
}

const zqParameterType* lfoRowType(int type)
{
    const SynthTypes& t = types();
    switch (type) {
    case 0: return &t.onOff;
    case 1: return &t.listLfoMode;
    case 2: return &kLfoRate001To20Hz;
    case 3: return &t.listLfoTrig;
    case 4: return &kLfoRate0To10s;
    case 5: return &t.percent;
    default: return &t.lfoDepth;
    }
}

struct SynthTable {
    zqParameterInfo rows[N4Synth::kRowCount];

    void set(int k, const char* key, float def, const char* label, const zqParameterType* type,
             const char* description = nullptr, std::int32_t kind = 0)
    {
        rows[k] = {k, key, kind, def, label, type, description, 0, nullptr};
    }

    SynthTable()
    {
        const SynthTypes& t = types();
        set(0, "MidiMute", 0.0f, "MIDI Mute", &t.onOff, "Part receives MIDI events");
        set(1, "KeyLow", 0.0f, "Key Range Low", &t.note);
        set(2, "KeyLowFade", 0.0f, "Key Fade Low", &t.int0to127);
        set(3, "KeyHigh", 1.0f, "Key Range High", &t.note);
        set(4, "KeyHighFade", 0.0f, "Key Fade High", &t.int0to127);
        set(5, "VelLow", 0.0f, "Vel Range Low", &t.int1to127);
        set(6, "VelLowFade", 0.0f, "Vel Fade Low", &t.int0to127);
        set(7, "VelHigh", 1.0f, "Vel Range High", &t.int1to127);
        set(8, "VelHighFade", 0.0f, "Vel Fade High", &t.int0to127);
        set(9, "Mono", 0.0f, "Mono", &t.listOffOn);
        set(10, "MonoMode", 0.0f, "Mono Mode", &t.listMonoMode);
        set(11, "Legato", 0.0f, "Legato", &t.listOffOn, "Don't retrigger voice when playing mono legato");
        set(12, "KeyPoly", 0.0f, "Key Poly", &t.listKeyPoly, "Limit simultaneous voices per key");
        set(13, "MaxPoly", 0.0f, "Max Poly", &t.maxPoly, "Limit total voices used by part");
        set(14, "Priority", 0.5f, "Priority", &t.listPriority, "Low priority voices are stolen first");
        set(15, "UnisonVoices", 0.0f, "Unison Voices", &t.unisonVoices);
        set(16, "UnisonDetune", 0.5f, "Unison Detune", &t.unisonDetune);
        set(17, "UnisonPan", 0.5f, "Unison Pan", &t.percent);
        set(18, "DelaySync", 0.0f, "Delay Sync", &t.onOff, "Sync note-on delay time to tempo");
        set(19, "Delay", 0.0f, "Delay", &envelopeTimeType(), "Delay before voice starts playing");
        set(20, "Octave", 0.5f, "Octave", &t.octave);
        set(21, "Semitones", 0.5f, "Semitones", &t.semitones);
        set(22, "Cents", 0.5f, "Fine Tune", &t.cents);
        set(23, "PitchKeytrack", 0.5f, "Keytrack", &t.pitchKeytrack);
        set(24, "PitchBend", 1.0f, "Pitch Bend", &t.onOff, "Receive pitch bend (range specified in patch)");
        set(25, "GlideMode", 0.0f, "Glide Mode", &t.listGlide);
        set(26, "GlideTime", 0.25f, "Glide Time", &envelopeTimeType());
        set(27, "FilterMode", 0.0f, "Filter Mode", &t.listFilterMode);
        set(28, "Cutoff", 1.0f, "Cutoff", &t.cutoff);
        set(29, "Resonance", 0.0f, "Resonance", &t.percent);
        set(30, "FilterKeytrack", 0.5f, "Filter Keytrack", &t.filterKeytrack);
        set(31, "FilterRootKey", 0.475f, "Filter Keytrack Root", &t.note, "Pivot point for filter keytracking");
        set(32, "FilterVelSens", 0.5f, "Filter Vel Sens", &t.signedPercent);
        set(33, "FilterEnvDepth", 0.0f, "Filt Env Depth", &t.percent);
        set(34, "FilterEnvInvert", 0.0f, "Filt Env Invert", &t.onOff);
        set(35, "FiltEnvOn", 1.0f, "Filt Env", &t.onOff);
        for (int s = 0; s < 22; ++s) {
            const EnvelopeRow& e = kEnvelopeRows[s];
            set(36 + s, e.filterKey, e.filterDefault, e.filterLabel, envelopeRowType(e.type));
            set(60 + s, e.ampKey, e.ampDefault, e.ampLabel, envelopeRowType(e.type));
        }
        rows[57].description = "Sync filter envelope times to tempo";
        rows[81].description = "Sync amp envelope times to tempo";
        set(58, "Level", 0.5f, "Level", &t.level);
        set(59, "Pan", 0.5f, "Pan", &t.pan);
        set(82, "Redamper", 0.0f, "Re-damper", &t.onOff, "Sustain pedal makes release use decay time");
        set(83, "Overlap", 0.0f, "Voice Mute Fadeout", &t.overlap, "Fade-out time when a voice is stolen or muted");
        set(84, "OneShot", 0.0f, "One-Shot", &t.onOff, "Bypass Amp Env Sustain and Release phases");
        set(85, "OneShotAbove", 0.0f, "One-Shot Above", &t.note, "One-shot mode works above specified key");
        for (int s = 0; s < 10; ++s) {
            const LfoRow& l = kLfoRows[s];
            set(86 + s, l.key3, l.defaultValue, l.label3, lfoRowType(l.type));
            set(96 + s, l.key4, l.defaultValue, l.label4, lfoRowType(l.type));
        }
        const ModMatrix defaults;
        for (int k = 0; k < ModMatrix::kRows * ModMatrix::kColumns; ++k) {
            const int c = k % ModMatrix::kColumns;
            const float def = (c == ModMatrix::kAmount || c == ModMatrix::kDepth) ? 0.5f : 0.0f;
            set(N4Synth::kMatrixFirstRow + k, modMatrixKey(k / 5, c), def, modMatrixLabel(k / 5, c),
                defaults.columnType(k));
        }
        set(186, "Mod3Name", 0.0f, nullptr, nullptr, nullptr, kParameterKindText);
        set(187, "Mod3Data", 0.0f, nullptr, nullptr);
        set(188, "Mod4Name", 0.0f, nullptr, nullptr, nullptr, kParameterKindText);
        set(189, "Mod4Data", 0.0f, nullptr, nullptr);
        set(190, "FiltEnvName", 0.0f, nullptr, nullptr, nullptr, kParameterKindText);
        set(191, "AmpEnvName", 0.0f, nullptr, nullptr, nullptr, kParameterKindText);
    }
};

} // namespace

const zqParameterInfo* N4Synth::synthRows()
{
    static const SynthTable table;
    return table.rows;
}

// Display types the parameter information switches between (see getParameterInfo).
const zqParameterType* n4SynthReversedPercentType() { return &types().reversedPercent; }
const zqParameterType* n4SynthSignedPercentType() { return &types().signedPercent; }
const zqParameterType* n4SynthLfoSyncType() { return &types().lfoSyncDivisions; }
const zqParameterType* n4SynthLfoRateType() { return &kLfoRate001To20Hz; }

} // namespace N4
} // namespace Zel
