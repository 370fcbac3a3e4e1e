// The patch's own 129 parameters: their table, what setting each one does, the
// parameter information whose display type follows other parameters, and the
// settings block handed to the parts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/N4ParameterTypes.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

// These display types are shared by every patch. They are const, and the table rows hold plain
// pointers to them, so they must live as long as any table copy.
const zqParameterTypeOnOff s_onOff;
const zqParameterTypedB s_dB12("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypedB s_dB6("%+.1f", "dB", -100.0f, 6.0f);
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeString s_outputBus(
    "None|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|"
    "Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|"
    "Out 28|Out 29|Out 30|Out 31|Out 32");
const zqParameterTypeOff123 s_midiChannel("OMNI", nullptr, 0, 16);
const zqParameterTypeString s_midiBus("A|B|C|D|E|F|G|H|FX");
const zqParameterTypeInt s_octave("%+d", nullptr, -4, 8);
const zqParameterTypeInt s_semitones("%+d", nullptr, -12, 24, 12);
const zqParameterTypeString s_liveTranspose(
    "-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E)|-7  (F)|-6  (F#)|-5  (G)|-4  (G#)|-3  (A)|-2  (A#)|"
    "-1  (B)|0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E)|+5  (F)|+6  (F#)|+7  (G)|+8  (G#)|+9  (A)|"
    "+10  (A#)|+11  (B)|+12  (C)");
const zqParameterTypeFloat s_cents("%+.1f", "cents", -100.0f, 100.0f);
const zqParameterTypeInt s_bendRange("%d", "semi", 0, 24, 12);
const zqParameterTypeNote s_note;
const zqParameterTypeInt s_fade("%d", nullptr, 0, 127, 10);
const zqParameterTypeInt s_velocity("%d", nullptr, 1, 126, 10);
const zqParameterTypeString s_monoMode("-|Poly|Mono");
const zqParameterTypeString s_glideMode("-|Off|Legato|On");
// The exponent is log2(10), so halving the setting divides the time by ten: 0.5 to this power is
// 0.1, and 0.1 of 1000 is 100.
const zqParameterTypePower s_glideTime("%.0f", "%", 0.0f, 1000.0f, 3.3219281f); // 0.5 shows 100 %
const zqParameterTypeOff123 s_maxPoly("Any", nullptr, 0, 256, 10);
const zqParameterTypeString s_priority("Low|Normal|High");
const zqParameterTypePercent s_percent;
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeFloat s_percent200("%.0f", "%", 0.0f, 200.0f);
const zqParameterTypeString s_lfoMode("Ramp|Step");
const zqParameterTypeString s_lfoTrigger("Off|1st|On");
const zqParameterTypeModSourceMix s_sourceMix;
const zqParameterTypeString s_lfoDest("-|Pitch|Cutoff|Reso|Amp|Pan");
const zqParameterTypeFloat s_biSemitone("%+.2f", "semi", -12.0f, 12.0f);
const zqParameterTypeInt s_masterTranspose("%+d", "semi", -24, 48, 12);
const zqParameterTypeString s_automationChannel("-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P");
const zqParameterTypeInt s_keyswitch("%d", nullptr, -1, 32);
const zqParameterTypeString s_auxMode("-|Master|Send 1|Send 2|Send 3|Send 4");
const zqParameterTypeString s_knobDisplay("Value|Percent|Bipolar");
const zqParameterTypeInt s_muteGroupPoly("%d", nullptr, 1, 31);
const zqParameterTypeString s_uiGroup("A|B|C|D|E|F|G|H");
const zqParameterTypeString s_filterMode("Off|Lowpass|Bandpass|Highpass");

constexpr std::int32_t kNA = kParameterNotAutomatable;
constexpr std::int32_t kST = kParameterStepped;
constexpr std::int32_t kText = 0x74657874; // 'text'

#define ROW(i, key, def, label, type, flags) {i, key, 0, def, label, type, nullptr, flags, nullptr}
// A hidden row has no label and no display type. stepOf() therefore returns 0 for it, and a
// handler for such a row has to work from the value and not from the step.
#define HIDDEN(i, key, kind) {i, key, kind, 0.0f, nullptr, nullptr, nullptr, kNA, nullptr}
// The order On, Pre, Level and the three-row spacing are a contract with the output section:
// applyEffect() forwards the whole range from Pan to Send 4 Level by subtracting 3 from the index.
// Moving a row here would drive a different output parameter.
#define SEND(n, b)                                                                          \
    ROW(b, "Send" #n "On", 1.0f, "Send " #n, &s_onOff, kST),                                 \
    ROW(b + 1, "Send" #n "Pre", 0.0f, "Send " #n " Pre", &s_onOff, kST),                     \
    ROW(b + 2, "Send" #n "Level", 0.0f, "Send " #n " Level", &kLinearGainDecibels, 0)
// The ten rows from On to Random Start are passed to the LFO object by their offset from the first
// row, so their order must match its own parameter numbers. Source, Dest and Depth are handled by
// the patch itself. Depth must directly follow Dest, because a new destination announces index + 1
// to refresh the depth display.
#define LFO(n, b, rate, dest)                                                                   \
    ROW(b, "Mod" #n "On", 1.0f, "LFO" #n " On", &s_onOff, kST),                                  \
    ROW(b + 1, "Mod" #n "Mode", 0.0f, "LFO" #n " Mode", &s_lfoMode, kST),                        \
    ROW(b + 2, "Mod" #n "Sync", 0.0f, "LFO" #n " Sync", &s_onOff, kST),                          \
    ROW(b + 3, "Mod" #n "Rate", rate, "LFO" #n " Rate", &kLfoRate001To20Hz, 0),                  \
    ROW(b + 4, "Mod" #n "Trig", 0.0f, "LFO" #n " Trigger", &s_lfoTrigger, kST),                  \
    ROW(b + 5, "Mod" #n "Delay", 0.0f, "LFO" #n " Delay", &kLfoRate0To10s, 0),                   \
    ROW(b + 6, "Mod" #n "Fade", 0.0f, "LFO" #n " Fade", &kLfoRate0To10s, 0),                     \
    ROW(b + 7, "Mod" #n "RandomRate", 0.0f, "LFO" #n " Random Rate", &s_percent, 0),             \
    ROW(b + 8, "Mod" #n "RandomDepth", 0.0f, "LFO" #n " Random Depth", &s_percent200, 0),        \
    ROW(b + 9, "Mod" #n "RandomStart", 0.0f, "LFO" #n " Random Start", &s_percent, 0),           \
    ROW(b + 10, "Mod" #n "Source", 0.5f, "LFO" #n " Source Mix", &s_sourceMix, 0),               \
    ROW(b + 11, "Mod" #n "Dest", dest, "LFO" #n " Dest", &s_lfoDest, kST),                       \
    ROW(b + 12, "Mod" #n "Depth", 0.5f, "LFO" #n " Depth", &s_biPercent, 0)

// A row's position must equal its number, since the table is indexed by parameter number
// everywhere. The type given here is just the starting type for the smart knobs and for the LFO
// rate and depth rows; getParameterInfo() replaces it in the patch's own copy.
const zqParameterInfo kPatchTable[N4Patch::kParameterCount] = {
    ROW(0, "Mute", 0.0f, "Mute", &s_onOff, kST),
    ROW(1, "Solo", 0.0f, "Solo", &s_onOff, kST),
    ROW(2, "LevelTrim", 0.5f, "Level Trim", &s_dB12, 0),
    ROW(3, "Level", 0.7072f, "Level", &s_dB6, 0),
    ROW(4, "Pan", 0.5f, "Pan", &s_pan, 0),
    ROW(5, "OutputBus", 0.03f, "Output", &s_outputBus, kST),
    SEND(1, 6), SEND(2, 9), SEND(3, 12), SEND(4, 15),
    ROW(18, "PartSends", 1.0f, "Enable Part Sends", &s_onOff, kST),
    ROW(19, "PartOutputs", 1.0f, "Enable Part Outputs", &s_onOff, kST),
    ROW(20, "MidiChannel", 0.0f, "MIDI Channel", &s_midiChannel, kST),
    ROW(21, "MidiBus", 0.0f, "MIDI Bus", &s_midiBus, kST),
    ROW(22, "Octave", 0.5f, "Octave", &s_octave, kST),
    ROW(23, "Transpose", 0.5f, "Semitones", &s_semitones, kST),
    ROW(24, "LiveTranspose", 0.5f, "Semitones", &s_liveTranspose, kST),
    ROW(25, "FineTune", 0.5f, "Fine Tune", &s_cents, 0),
    ROW(26, "BendRangeUp", 0.1f, "Pitch Bend Up", &s_bendRange, kST),
    ROW(27, "BendRangeDown", 0.1f, "Pitch Bend Down", &s_bendRange, kST),
    ROW(28, "KeyLow", 0.0f, "Key Range Low", &s_note, kST),
    ROW(29, "KeyLowFade", 0.0f, "Key Fade Low", &s_fade, kST),
    ROW(30, "KeyHigh", 1.0f, "Key Range High", &s_note, kST),
    ROW(31, "KeyHighFade", 0.0f, "Key Fade High", &s_fade, kST),
    ROW(32, "VelLow", 0.0f, "Vel Range Low", &s_velocity, kST),
    ROW(33, "VelLowFade", 0.0f, "Vel Fade Low", &s_fade, kST),
    ROW(34, "VelHigh", 1.0f, "Vel Range High", &s_velocity, kST),
    ROW(35, "VelHighFade", 0.0f, "Vel Fade High", &s_fade, kST),
    ROW(36, "MonoMode", 0.0f, "Mono/Poly Mode", &s_monoMode, kST),
    ROW(37, "GlideMode", 0.0f, "Glide Mode", &s_glideMode, kST),
    ROW(38, "GlideTime", 0.5f, "Glide Time", &s_glideTime, 0),
    ROW(39, "MaxPoly", 0.125f, "Max Polyphony", &s_maxPoly, kST),
    ROW(40, "Priority", 0.5f, "Priority", &s_priority, kST),
    ROW(41, "Edit1", 0.5f, "Smart Knob 1", &s_percent, 0),
    ROW(42, "Edit2", 0.5f, "Smart Knob 2", &s_percent, 0),
    ROW(43, "Edit3", 0.5f, "Smart Knob 3", &s_percent, 0),
    ROW(44, "Edit4", 0.5f, "Smart Knob 4", &s_percent, 0),
    ROW(45, "Edit5", 0.5f, "Smart Knob 5", &s_percent, 0),
    ROW(46, "Edit6", 0.5f, "Smart Knob 6", &s_percent, 0),
    LFO(1, 47, 0.8004f, 0.2f),
    LFO(2, 60, 0.5f, 0.4f),
    ROW(73, "MasterVolume", 0.5f, "Master Volume", &s_dB12, 0),
    ROW(74, "MasterTranspose", 0.5f, "Master Transpose", &s_masterTranspose, kST),
    ROW(75, "MasterFineTune", 0.5f, "Master Fine Tune", &s_cents, 0),
    ROW(76, "AutomationChannel", 0.0f, "Automation Channel", &s_automationChannel, kST),
    ROW(77, "SendAllCCsToParts", 0.0f, "Also Send Assigned CCs to Parts", &s_onOff, kST),
    ROW(78, "KeyswitchStartNote", 0.1875f, "Keyswitch Start Note", &s_note, kST),
    ROW(79, "KeyswitchMidiEnable", 1.0f, "Keyswitch MIDI Enable", &s_onOff, kST),
    ROW(80, "CurrentKeyswitch", 0.0f, "Current Keyswitch", &s_keyswitch, kST),
    ROW(81, "SoloSafe", 0.0f, "Solo Safe", &s_onOff, kST),
    ROW(82, "AuxEffectPatch", 0.0f, "Patch Renders Aux FX", &s_auxMode, kST),
    ROW(83, "AuxMasterSend", 0.7072f, "Master Send Level", &s_dB6, 0),
    ROW(84, "BypassAllFX", 0.0f, "Disable All Effects", &s_onOff, kST),
    ROW(85, "Disabled", 0.0f, "Disable Patch MIDI Input", &s_onOff, kST),
    HIDDEN(86, "SoloActive", 0),
    ROW(87, "Edit1Display", 0.5f, "Smart Knob 1 Display", &s_knobDisplay, kST),
    ROW(88, "Edit2Display", 0.5f, "Smart Knob 2 Display", &s_knobDisplay, kST),
    ROW(89, "Edit3Display", 0.5f, "Smart Knob 3 Display", &s_knobDisplay, kST),
    ROW(90, "Edit4Display", 0.5f, "Smart Knob 4 Display", &s_knobDisplay, kST),
    ROW(91, "Edit5Display", 0.5f, "Smart Knob 5 Display", &s_knobDisplay, kST),
    ROW(92, "Edit6Display", 0.5f, "Smart Knob 6 Display", &s_knobDisplay, kST),
    ROW(93, "MuteGroup1Poly", 0.0f, "Mute Group 1 Polyphony", &s_muteGroupPoly, kST),
    ROW(94, "MuteGroup2Poly", 0.0f, "Mute Group 2 Polyphony", &s_muteGroupPoly, kST),
    ROW(95, "MuteGroup3Poly", 0.0f, "Mute Group 3 Polyphony", &s_muteGroupPoly, kST),
    ROW(96, "MuteGroup4Poly", 0.0f, "Mute Group 4 Polyphony", &s_muteGroupPoly, kST),
    ROW(97, "MuteGroup5Poly", 0.0f, "Mute Group 5 Polyphony", &s_muteGroupPoly, kST),
    ROW(98, "MuteGroup6Poly", 0.0f, "Mute Group 6 Polyphony", &s_muteGroupPoly, kST),
    ROW(99, "MuteGroup7Poly", 0.0f, "Mute Group 7 Polyphony", &s_muteGroupPoly, kST),
    ROW(100, "MuteGroup8Poly", 0.0f, "Mute Group 8 Polyphony", &s_muteGroupPoly, kST),
    HIDDEN(101, "Mod1Name", kText),
    HIDDEN(102, "Mod1Data", 0),
    HIDDEN(103, "Mod2Name", kText),
    HIDDEN(104, "Mod2Data", 0),
    HIDDEN(105, "Comment", kText),
    HIDDEN(106, "Keywords", kText),
    HIDDEN(107, "Author", kText),
    HIDDEN(108, "Name", kText),
    HIDDEN(109, "MetaData", kText),
    HIDDEN(110, "LogoBitmap", 0),
    HIDDEN(111, "UiRef", kText),
    ROW(112, "UiGroup", 0.0f, "UI Group", &s_uiGroup, kST),
    ROW(113, "SFFiltMode", 1.0f, "Filter Mode", &s_filterMode, kST),
    ROW(114, "SFCutoff", 0.5f, "Cutoff", &s_biPercent, 0),
    ROW(115, "SFReso", 0.5f, "Resonance", &s_biPercent, 0),
    ROW(116, "SFFiltEnvDepth", 0.5f, "Filter Env Depth", &s_biPercent, 0),
    ROW(117, "SFFiltAttack", 0.5f, "Filter Attack", &s_biPercent, 0),
    ROW(118, "SFFiltHold", 0.5f, "Filter Hold", &s_biPercent, 0),
    ROW(119, "SFFiltDecay", 0.5f, "Filter Decay", &s_biPercent, 0),
    ROW(120, "SFFiltSustain", 0.5f, "Filter Sustain", &s_biPercent, 0),
    ROW(121, "SFFiltRelease", 0.5f, "Filter Release", &s_biPercent, 0),
    ROW(122, "SFAmpAttack", 0.5f, "Amp Attack", &s_biPercent, 0),
    ROW(123, "SFAmpHold", 0.5f, "Amp Hold", &s_biPercent, 0),
    ROW(124, "SFAmpDecay", 0.5f, "Amp Decay", &s_biPercent, 0),
    ROW(125, "SFAmpSustain", 0.5f, "Amp Sustain", &s_biPercent, 0),
    ROW(126, "SFAmpRelease", 0.5f, "Amp Release", &s_biPercent, 0),
    ROW(127, "SFAmpVel", 0.5f, "Vel Sens", &s_biPercent, 0),
    HIDDEN(128, "SFPartParamTable", 0),
};

#undef ROW
#undef HIDDEN
#undef SEND
#undef LFO

// Destination numbers of the LFO destination list "-|Pitch|Cutoff|Reso|Amp|Pan".
constexpr std::int32_t kLfoDestinations[6] = {0, 2, 3, 4, 5, 6};
// These are the numbers stored in the settings, not steps of the destination list. Pitch is step 1
// but is stored as 2, so a raw step must go through kLfoDestinations before it is compared with
// them.
constexpr std::int32_t kDestPitch = 2;
constexpr std::int32_t kDestCutoff = 3;
constexpr std::int32_t kDestAmp = 5;
constexpr std::int32_t kDestPan = 6;

// A NaN passes through unchanged because both comparisons are false, so a caller that may receive
// one has to test for it first, as setParameter() does.
inline float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

// ---------------------------------------------------------------- parameter types

zqParameterTypeMacroKnobDisplay::zqParameterTypeMacroKnobDisplay() : zqParameterType(nullptr, nullptr, 0, 0) {}
zqParameterTypeMacroKnobDisplay::~zqParameterTypeMacroKnobDisplay() = default;

// The text is formatted here and kept, because a knob in Value mode shows the value of its
// destination and not its own position. The destination type is used just during the call and its
// pointer is not stored. Call this again whenever the destination or its value changes.
void zqParameterTypeMacroKnobDisplay::setTarget(const zqParameterType* destinationType, std::uint32_t destination,
                                                float value)
{
    // Both strings are emptied first, so a null destination type leaves a blank display and not
    // the text of an earlier target.
    text_[0] = 0;
    unit_[0] = 0;
    // Mute and solo have no display type of their own. A value below 0.5 reads "On", and from 0.5
    // upwards it reads "Mute" or "Solo".
    if (destination == kPseudoMute || destination == kPseudoSolo) {
        const char* t = value < 0.5f ? "On" : (destination == kPseudoMute ? "Mute" : "Solo");
        std::snprintf(text_, sizeof text_, "%s", t);
        return;
    }
    // The type writes into a full-size buffer because it may use up to kParameterTextSize
    // characters. The result is then cut to the smaller member, and the last byte is set to zero
    // so that a cut text still ends properly.
    if (destinationType) {
        char buffer[kParameterTextSize] = {};
        destinationType->toString(buffer, value);
        std::memcpy(text_, buffer, sizeof text_);
        text_[sizeof text_ - 1] = 0;
        // Emptying the buffer stops the value text from being taken for the unit if the type
        // writes no unit.
        buffer[0] = 0;
        destinationType->unitText(buffer, value);
        std::memcpy(unit_, buffer, sizeof unit_);
        unit_[sizeof unit_ - 1] = 0;
    }
}

// The value passed in is ignored; the text is the one from the last setTarget(). The whole array
// is copied, so the caller's buffer must hold at least sizeof text_ bytes, however short the text
// is.
void zqParameterTypeMacroKnobDisplay::toString(char* buffer, float) const
{
    if (buffer)
        std::memcpy(buffer, text_, sizeof text_);
}

void zqParameterTypeMacroKnobDisplay::unitText(char* buffer, float) const
{
    if (buffer)
        std::memcpy(buffer, unit_, sizeof unit_);
}

zqParameterTypeModSourceMix::zqParameterTypeModSourceMix() : zqParameterType(nullptr, nullptr, 0, 0) {}
zqParameterTypeModSourceMix::~zqParameterTypeModSourceMix() = default;

void zqParameterTypeModSourceMix::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    // Rounding one share and taking the other as the remainder keeps the sum at 100. For example,
    // 0.25 gives a = 25 and the text "75:25", with the LFO's share first.
    const int a = static_cast<int>(std::lround(100.0f * sanitize(x)));
    std::snprintf(buffer, kParameterTextSize, "%d:%d", 100 - a, a);
}

void zqParameterTypeModSourceMix::unitText(char* buffer, float) const
{
    if (buffer)
        buffer[0] = 0;
}

// ---------------------------------------------------------------- table

void N4Patch::initParameterTable()
{
    // Each patch needs its own copy, because getParameterInfo() and updateKnobDisplay() change
    // type pointers according to that patch's settings. This must run before stepOf() is used,
    // since that reads the types from the copy.
    std::memcpy(table_, kPatchTable, sizeof table_);
    setParameterTable(table_, kPublishedCount, kParameterCount);
}

// The display type is brought up to date at the moment of asking, so this is not a pure getter.
// The result points into the patch's own table, and a later call for the same index can change
// what it points to; ask again after a rate, depth or smart knob row has been announced.
const zqParameterInfo* N4Patch::getParameterInfo(std::int32_t index)
{
    if (index < 0 || index >= kParameterCount)
        return nullptr;
    // An LFO rate shows note divisions while sync is on and a frequency otherwise. An LFO depth
    // shows semitones when the destination is pitch and a bipolar percentage for the others.
    zqParameterInfo& row = table_[index];
    if (index >= kEdit1 && index <= kEdit6)
        updateKnobDisplay(index - kEdit1);
    else if (index == kMod1Rate || index == kMod2Rate)
        row.type = lfo_[index == kMod2Rate].sync ? static_cast<const zqParameterType*>(&kSyncDivisions)
                                                  : &kLfoRate001To20Hz;
    else if (index == kMod1Depth || index == kMod2Depth)
        row.type = (index == kMod1Depth ? settings_.lfo1Dest : settings_.lfo2Dest) == kDestPitch
                       ? &s_biSemitone
                       : static_cast<const zqParameterType*>(&s_biPercent);
    return &row;
}

// This drops any destination text from the knob rows and returns them to plain percent until
// getParameterInfo() works out the display again.
void N4Patch::resetKnobDisplays()
{
    for (int k = kEdit1; k <= kEdit6; ++k)
        table_[k].type = &s_percent;
}

// Modes 1 and 2 fix the display as percent or bipolar percent. In mode 0 the knob borrows the text
// of the destination it controls.
void N4Patch::updateKnobDisplay(int knob)
{
    zqParameterInfo& row = table_[kEdit1 + knob];
    const int mode = stepOf(kEdit1Display + knob, values[kEdit1Display + knob]);
    if (mode == 1) {
        row.type = &s_percent;
        return;
    }
    if (mode == 2) {
        row.type = &s_biPercent;
        return;
    }
    // Percent is set before the lookup so that each early exit below leaves a valid type and not
    // one left over from a former assignment.
    row.type = &s_percent;
    // Just the first assignment of the knob's list decides the display; further destinations of
    // the same knob have no influence on it.
    const N4Assignment* a = sources_[kSourceGroupBase[1] + knob];
    if (!a || !a->target || !a->target->object)
        return;
    N4PartRecord* target = a->target;
    const std::uint32_t dest = a->destination;
    // Mute and solo are pseudo destinations without a parameter row, so their value is read from
    // the target's slot. If there is no slot, 0 is used, which setTarget() shows as "On".
    const bool pseudo = dest == kPseudoMute || dest == kPseudoSolo;
    const zqParameterInfo* info = nullptr;
    float value = 0.0f;
    if (pseudo) {
        const int slot = target->slotOf(dest);
        value = (target->slots && slot >= 0) ? target->slots[slot].base.load() : 0.0f;
    } else if (target == &ownRecord_) {
        // The patch reads its own table directly. getParameter() returns the base value here,
        // without the relative assignments that may be acting on it.
        if (dest < static_cast<std::uint32_t>(kParameterCount)) {
            info = &table_[dest];
            value = getParameter(static_cast<int>(dest));
        }
    } else {
        // The destination is checked against the part's current parameter count, so a number
        // beyond it leaves info null and the text blank.
        zelPlugin::IDSPInterface* part = target->object->asDSPInterface();
        if (dest < static_cast<std::uint32_t>(part->getParameterCount(true))) {
            info = part->getParameterInfo(static_cast<std::int32_t>(dest));
            value = part->getParameter(static_cast<std::int32_t>(dest));
        }
    }
    // A destination that lies within the slots and is of the offset kind keeps the percent display
    // set above. The null test has to stand before the read of info->kind, and the pseudo test
    // covers the case where info is null on purpose.
    if (pseudo || dest >= static_cast<std::uint32_t>(target->slotCount) || !info ||
        info->kind != kParameterKindOffset) {
        knobDisplay_[knob].setTarget(info ? info->type : nullptr, dest, value);
        row.type = &knobDisplay_[knob];
    }
}

// ---------------------------------------------------------------- values

float N4Patch::getParameter(std::int32_t index)
{
    if (index < 0 || index >= kParameterCount)
        return 0.0f;
    // For published parameters this returns the base value, while values[] holds the effective
    // value after relative assignments. Storing the result back through setParameter() is
    // therefore harmless, whereas storing values[] back would add the relative part a second time.
    if (index < kPublishedCount && ownRecord_.slots)
        return ownRecord_.slots[index].base;
    return values[index];
}

float N4Patch::relativeSum(const N4ParameterSlot& slot) const
{
    float sum = 0.0f;
    for (const N4Assignment* a = slot.relativeChain; a; a = a->nextByDestination)
        sum += 2.0f * (a->min + (a->max - a->min) * a->sourceValue) - 1.0f;
    return sum;
}

// The rows whose type is swapped at run time, namely the smart knobs and the LFO rates and depths,
// are handled by value in applyEffect(), so a swap does not change what they do.
int N4Patch::stepOf(int index, float v)
{
    const zqParameterType* type = table_[index].type;
    return type ? type->toStep(v) : 0;
}

// Observers are told about a parameter whose value is the same but whose display type has changed,
// such as an LFO rate after its sync switch.
void N4Patch::announce(int index)
{
    notifyObservers(1, index, values[index]);
}

// The value is limited, stored as the slot's base, shifted by relative assignments, stored as the
// effective value and then put into effect. Handlers re-read values[], so the store has to come
// before applyEffect().
void N4Patch::setParameter(std::int32_t index, float v)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // Values are normalised; anything outside (from a document or an assignment range)
    // is limited here.
    v = std::isnan(v) ? 0.0f : clamp01(v);
    // The two key limits may meet but not cross. With the high key at 0.6, setting the low key to
    // 0.8 stores 0.6. To move both upwards, set the high key first, or the low key is held back by
    // the old limit.
    if (ownRecord_.slots) {
        if (index == kKeyLow)
            v = std::min(v, ownRecord_.slots[kKeyHigh].base.load());
        else if (index == kKeyHigh)
            v = std::max(v, ownRecord_.slots[kKeyLow].base.load());
        // The base keeps what was asked for and v becomes the effective value. A base of 0.9 with
        // a relative sum of +0.5 takes effect as 1.0, and the base stays 0.9, so removing the
        // assignment can bring it back.
        if (index < kPublishedCount) {
            N4ParameterSlot& slot = ownRecord_.slots[index];
            slot.base = v;
            if (slot.relativeChain)
                v = clamp01(v + relativeSum(slot));
        }
    }
    zqDSP::setParameter(index, v);
    applyEffect(index, v, stepOf(index, v));
}

// Write the settings before calling this. Both stores use release order, so a thread that reads
// the flag or the counter with acquire order also sees the settings written before them.
void N4Patch::markSettingsChanged()
{
    settingsCounter_.fetch_add(1, std::memory_order_release);
    pendingWork_.store(true, std::memory_order_release);
}

// Bend ranges and pitch offset have their own counter, so a pitch change is not counted as a
// change of the settings block.
void N4Patch::markPitchChanged()
{
    pitchCounter_.fetch_add(1, std::memory_order_release);
    pendingWork_.store(true, std::memory_order_release);
}

// Here v is the effective value and n its step. Single parameters are handled in the switch, and
// blocks of neighbouring parameters by range after it. A parameter that matches neither, such as
// the knob display modes, is just stored.
void N4Patch::applyEffect(int index, float v, int n)
{
    switch (index) {
    case kMute:
        updateMute();
        return;
    case kSolo:
        // The owner is told before updateMute() runs, so a change it makes to values[kSoloActive]
        // during the call is already counted.
        if (owner)
            owner->setData('N4so', nullptr, 0);
        updateMute();
        return;
    case kLevelTrim:
    case kLevel:
        updateLevelGain();
        return;
    // A muted patch hands zero to its parts while the parameter keeps its value. updateMute() sets
    // both parameters again so that this choice follows the mute state.
    case kPartSends:
        settings_.partSends = muted_ ? 0.0f : v;
        markSettingsChanged();
        return;
    case kPartOutputs:
        settings_.partOutputs = muted_ ? 0.0f : v;
        markSettingsChanged();
        return;
    case kMidiChannel:
        // Notes held from the old channel would miss their note-offs after a change, so they are
        // released. Going to step 0, OMNI, needs no release because the old channel is still
        // heard. The release flag is stored before pendingWork_, so whoever sees the pending work
        // also sees the reason for it.
        if (n != midiChannel_ && n != 0) {
            releaseHeld_.store(true, std::memory_order_release);
            pendingWork_.store(true, std::memory_order_release);
        }
        midiChannel_ = n;
        return;
    case kMidiBus:
        if (n != midiBus_) {
            releaseHeld_.store(true, std::memory_order_release);
            pendingWork_.store(true, std::memory_order_release);
        }
        midiBus_ = n;
        return;
    case kOctave:
    case kTranspose:
    case kMasterTranspose:
        updateTranspose();
        return;
    case kLiveTranspose:
    case kFineTune:
    case kMasterFineTune:
        updatePitchOffset();
        return;
    case kBendRangeUp:
        bendUp_ = n;
        markPitchChanged();
        return;
    case kBendRangeDown:
        bendDown_ = n;
        markPitchChanged();
        return;
    case kKeyLow: keyZone_.low = n; return;
    // The step is the share of full level gained per key. A fade of 0 gives 1, which is no fade,
    // and a fade of 3 gives 0.25. Adding 1 also keeps the division away from zero. The other three
    // fades work the same way.
    case kKeyLowFade: keyZone_.fadeInStep = 1.0f / static_cast<float>(n + 1); return;
    case kKeyHigh: keyZone_.high = n; return;
    case kKeyHighFade: keyZone_.fadeOutStep = 1.0f / static_cast<float>(n + 1); return;
    case kVelLow: velocityZone_.low = n; return;
    case kVelLowFade: velocityZone_.fadeInStep = 1.0f / static_cast<float>(n + 1); return;
    case kVelHigh: velocityZone_.high = n; return;
    case kVelHighFade: velocityZone_.fadeOutStep = 1.0f / static_cast<float>(n + 1); return;
    case kMonoMode:
        settings_.monoMode = n;
        markSettingsChanged();
        return;
    case kGlideMode:
        settings_.glideMode = n;
        markSettingsChanged();
        return;
    case kGlideTime:
        // The curve is exponential around a factor of 1 at 0.5 and reaches about 21 at 1.0. An
        // exponential does not reach zero, so below 0.04 it is also scaled by 25 * v. That factor
        // is 1 at 0.04, which avoids a jump, and 0 at 0, which gives no glide time at all.
        settings_.glideTime =
            static_cast<float>(std::exp((v - 0.5) * 6.1) * (v > 0.04f ? 1.0 : 25.0 * v));
        markSettingsChanged();
        return;
    case kMaxPoly: maxPolyphony = n; return;
    case kPriority: voicePriority = n; return;
    case kMod1Source:
    case kMod2Source:
        updateLfoSource(index == kMod2Source);
        return;
    case kMod1Dest:
    case kMod2Dest: {
        // The step is limited to 0..5 to stay inside the array. The depth is recalculated because
        // its curve depends on the destination, and the next row, the depth, is announced because
        // its unit may have changed.
        const int lfo = index == kMod2Dest;
        (lfo ? settings_.lfo2Dest : settings_.lfo1Dest) = kLfoDestinations[std::min(std::max(n, 0), 5)];
        updateLfoDepth(lfo);
        announce(index + 1);
        return;
    }
    case kMod1Depth:
    case kMod2Depth:
        updateLfoDepth(index == kMod2Depth);
        return;
    case kMasterVolume: {
        // The square law gives a gain of 1 at 0.5 and 4, about +12 dB, at 1.0. The gain goes both
        // to the output section and into the settings block, and the two must stay equal.
        const float g = 4.0f * v * v;
        output_.setParameter(N4SendAndOutput::kGainB, g);
        settings_.masterVolumeGain = g;
        markSettingsChanged();
        return;
    }
    case kSendAllCCsToParts: sendAllCCs_ = zqParameterType::isOn(v); return;
    case kKeyswitchStartNote: keyswitchStart_ = n; return;
    case kKeyswitchMidiEnable: keyswitchMidiEnable_ = zqParameterType::isOn(v); return;
    case kCurrentKeyswitch: setCurrentKeyswitch(n); return;
    case kSoloSafe:
        // An aux effect patch counts as solo safe whatever the switch says, so another patch's
        // solo does not silence the shared effects. Setting kSoloActive to its own value runs
        // updateMute() again with the new flag.
        soloSafe_ = zqParameterType::isOn(v) || auxMode_ != 0;
        setParameter(kSoloActive, values[kSoloActive]);
        return;
    case kAuxEffectPatch: {
        // The old mode is kept because leaving mode 1 needs extra work that a change between the
        // other modes does not.
        const int old = auxMode_;
        auxMode_ = std::min(std::max(n, 0), 5);
        soloSafe_ = zqParameterType::isOn(values[kSoloSafe]) || auxMode_ != 0;
        if (auxMode_ == 1) {
            if (streamManager_)
                streamManager_->masterAux = 1;
            // While the patch is the master aux, its output has no bus of its own. The user's
            // choice stays in values[kOutputBus] and is applied again when the role ends.
            output_.outputBus = -1;
            output_.update();
        } else if (old == 1) {
            // Leaving the master role gives the main output back to the other patches.
            if (streamManager_)
                streamManager_->masterAux = 0;
            output_.outputBus = 0;
            output_.setParameter(N4SendAndOutput::kOutputBus, values[kOutputBus]);
        }
        setParameter(kSoloActive, values[kSoloActive]);
        return;
    }
    // The gain is about 1 at the default of 0.7072, since 2 * 0.7072 * 0.7072 is 1.0003, and 2,
    // about +6 dB, at 1.0.
    case kAuxMasterSend: auxTarget_ = 2.0f * v * v; return;
    case kBypassAllFX: bypassFx_ = zqParameterType::isOn(v); return;
    case kDisabled: {
        const bool on = zqParameterType::isOn(v);
        // Parts are notified just on the change from enabled to disabled. Setting the same state
        // again or enabling the patch sends nothing.
        if (on && !disabled_)
            forEachPart(editList(), [](N4PartElement& e) { e.record->object->setData('N4zz', nullptr, 0); });
        disabled_ = on;
        return;
    }
    case kSoloActive: updateMute(); return;
    default: break;
    }
    if (index >= kPan && index <= kSend4Level) {
        output_.setParameter(index - 3, v);
    } else if (index >= kEdit1 && index <= kEdit6) {
        setSmartKnob(index - kEdit1, v);
    } else if (index >= kMod1On && index < kMod1Source) {
        lfo_[0].setParameter(index - kMod1On, v);
        // The rate is announced after the LFO has received the sync switch, so an observer that
        // asks for the rate's information at once gets the type for the new state.
        if (index == kMod1Sync)
            announce(kMod1Rate);
    } else if (index >= kMod2On && index < kMod2Source) {
        lfo_[1].setParameter(index - kMod2On, v);
        if (index == kMod2Sync)
            announce(kMod2Rate);
    } else if (index >= kMuteGroup1Poly && index < kMuteGroup1Poly + 8) {
        // Mute groups are numbered from 1, so group 1 goes to entry 1, and entry 0 is not written
        // here.
        muteGroupPoly[index - kMuteGroup1Poly + 1] = n;
    }
}

// The patch is silent if its own Mute is on, or if a solo is active while this patch is neither
// soloed nor solo safe. Its own Mute therefore wins over its own Solo.
void N4Patch::updateMute()
{
    const bool m = zqParameterType::isOn(values[kMute]) ||
                   (!zqParameterType::isOn(values[kSolo]) && zqParameterType::isOn(values[kSoloActive]) && !soloSafe_);
    // The message goes out just when the patch becomes muted, so repeated calls during solo
    // changes do not cut the sound again.
    if (m && !muted_)
        pushRing(0xB0, 0x78, 0x00); // all sound off
    muted_ = m;
    // muted_ must already hold the new state, because the handlers of these two parameters read
    // it. The base value is passed in so that relative assignments are added once and not twice.
    setParameter(kPartSends, getParameter(kPartSends));
    setParameter(kPartOutputs, getParameter(kPartOutputs));
    updateLevelGain();
}

void N4Patch::updateLevelGain()
{
    float g;
    // Muting sets the gain to zero except for the master aux patch, which falls back to a fixed
    // level of 0.7072 times its trim so that the other patches' sound still passes through it.
    if (!muted_)
        g = values[kLevel] * values[kLevelTrim];
    else
        g = auxMode_ == 1 ? values[kLevelTrim] * 0.7072f : 0.0f;
    // The factor 8 puts the defaults at unity: 0.7072 * 0.5 is 0.3536, its square is 0.125, and 8
    // times that is 1. With both controls at 1.0 the gain is 8, about +18 dB.
    const float gain = 8.0f * g * g;
    output_.setParameter(N4SendAndOutput::kLevel, gain);
    settings_.levelGain = gain;
    markSettingsChanged();
}

void N4Patch::updateTranspose()
{
    // The result is in whole semitones. One octave up, two semitones down and no master transpose
    // give 12 - 2 + 0 = 10. Live transpose is left out because it belongs to the pitch offset.
    transpose_ = 12 * stepOf(kOctave, values[kOctave]) + stepOf(kTranspose, values[kTranspose]) +
                 stepOf(kMasterTranspose, values[kMasterTranspose]);
}

void N4Patch::updatePitchOffset()
{
    // Live transpose is rounded to one of 25 positions, with position 12 as no shift. Each fine
    // tune runs from 0 to 2, and the final -2 centres the pair, so each adds -1 to +1 semitone.
    // With everything at 0.5 the offset is 1 + 1 + 0 - 2 = 0, and a fine tune of 0.75 gives +0.5,
    // or 50 cents.
    const int position = std::min(static_cast<int>(std::lround(24.0f * values[kLiveTranspose])), 24);
    pitchOffset_ = 2.0f * values[kFineTune] + 2.0f * values[kMasterFineTune] + static_cast<float>(position - 12) - 2.0f;
    markPitchChanged();
}

void N4Patch::updateLfoSource(int lfo)
{
    const float v = values[lfo ? kMod2Source : kMod1Source];
    const std::int32_t a = lfo ? 2 : 1;  // the LFO itself
    const std::int32_t b = lfo ? 8 : 10; // aftertouch or modulation wheel
    std::int32_t* sources = lfo ? settings_.lfo2Sources : settings_.lfo1Sources;
    float& weight = lfo ? settings_.lfo2Weight : settings_.lfo1Weight;
    // The source with the larger share goes first. The weight is 0.5 at either end and rises to
    // 1.0 in the middle: 0.25 gives 0.75 with the LFO first, and 0.75 gives 0.75 with the
    // controller first. At exactly 0.5 the controller comes first. updateSettingsDerived() relies
    // on this order.
    if (v < 0.5f) {
        weight = v + 0.5f;
        sources[0] = a;
        sources[1] = b;
    } else {
        weight = 1.5f - v;
        sources[0] = b;
        sources[1] = a;
    }
    markSettingsChanged();
}

// The curve depends on the destination, so this must run again when either the depth or the
// destination changes. A setting of 0.5 gives zero on each curve.
void N4Patch::updateLfoDepth(int lfo)
{
    const float d = values[lfo ? kMod2Depth : kMod1Depth];
    const std::int32_t dest = lfo ? settings_.lfo2Dest : settings_.lfo1Dest;
    float depth;
    if (dest == kDestPitch) {
        // Multiplying by the absolute value squares the distance from the middle but keeps its
        // sign, which gives finer control near zero. Full depth is 0.25 * 2.7725887 = 0.693, the
        // natural logarithm of 2.
        depth = (d - 0.5f) * std::fabs(d - 0.5f) * 2.7725887f;
    } else if (dest == kDestCutoff) {
        const float b = 2.0f * d - 1.0f;
        // The fourth power loses the sign, so it is put back below. The linear term keeps small
        // settings responsive: b = 0.5 gives (0.0625 + 0.5) * 3.80045, about 2.14, against about
        // 7.6 at b = 1.
        const float b4 = b * b * b * b;
        depth = ((b < 0.0f ? -b4 : b4) + b) * 3.80045f;
    } else {
        depth = 2.0f * d - 1.0f;
    }
    (lfo ? settings_.lfo2Depth : settings_.lfo1Depth) = depth;
    markSettingsChanged();
}

void N4Patch::updateSettingsDerived()
{
    // The mode is 0 unless the LFO drives the amplitude, and then 4 if the controller is the first
    // source or 3 if the LFO is. The numbers 10 and 8 must match those chosen in
    // updateLfoSource(). Run this after the source, destination and depth have been set, as it
    // reads their results and marks no change itself.
    settings_.lfo1AmpMode = settings_.lfo1Dest == kDestAmp ? (settings_.lfo1Sources[0] == 10 ? 4 : 3) : 0;
    settings_.lfo2AmpMode = settings_.lfo2Dest == kDestAmp ? (settings_.lfo2Sources[0] == 8 ? 4 : 3) : 0;
    float pan = 0.0f;
    // The pan shift starts at zero at an even mix and grows as the mix moves towards the
    // controller. Depth 0.75 and mix 0.75 give -0.25 * 0.5 = -0.125. The shares of both LFOs are
    // added.
    if (settings_.lfo1Dest == kDestPan && values[kMod1Source] > 0.5f)
        pan += (0.5f - values[kMod1Depth]) * (2.0f * values[kMod1Source] - 1.0f);
    if (settings_.lfo2Dest == kDestPan && values[kMod2Source] > 0.5f)
        pan += (0.5f - values[kMod2Depth]) * (2.0f * values[kMod2Source] - 1.0f);
    settings_.staticPan = pan;
}

void N4Patch::setSmartKnob(int knob, float v)
{
    // An unchanged value ends here, so assignments are not applied again and the knob counter
    // moves just for real changes.
    if (v == settings_.knobs[knob])
        return;
    // During preparation the knob value is stored without being sent on to its destinations.
    if (!inPrepare_ && sources_[kSourceGroupBase[1] + knob])
        applyAssignments(sources_[kSourceGroupBase[1] + knob], v);
    settings_.knobs[knob] = v;
    settings_.knobCounter++;
    markSettingsChanged();
}

// Leaving a keyswitch returns the destinations of its Current mode assignments to their minimum. A
// number outside the list, such as -1, has no assignments to undo. The new keyswitch's own
// assignments are not applied here.
void N4Patch::setCurrentKeyswitch(int n)
{
    const int current = settings_.currentKeyswitch;
    if (n != current && current >= 0 && current < kKeyswitchSources) {
        for (N4Assignment* a = sources_[kSourceGroupBase[2] + current]; a; a = a->nextBySource) {
            if (!a->active || a->mode != static_cast<int>(N4AssignMode::Current))
                continue;
            a->sourceValue = 0.0f;
            // A minimum of exactly -1 lies outside the normalised range and marks an assignment
            // with no value to return to, so its destination is left as it is.
            if (a->min != -1.0f) {
                if (a->target == &ownRecord_)
                    setParameter(static_cast<std::int32_t>(a->destination), a->min);
                else
                    setPartParameter(a->target, a->destination, a->min);
            }
        }
    }
    // The new number is stored after the old assignments have been released, so code run by those
    // changes still sees the keyswitch being left.
    settings_.currentKeyswitch = n;
    markSettingsChanged();
}

} // namespace N4
} // namespace Zel
