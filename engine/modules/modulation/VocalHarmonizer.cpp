/*
 * Builds four harmony voices from one shared input stage and mixes them with the unprocessed lead.
 * setParameter() turns normalised values into targets (gains, delays, intervals, EQ settings), and
 * process() moves towards them as it runs. For each sample the stereo input is pushed into the
 * stage once, the voices tick on it and ask correctedFrequency() for their pitch, and their
 * outputs pass a delay, a left and right gain, the EQ and the harmony level before joining the
 * lead. Note events update the held triad, which reaches the interval rules through context_ and
 * getData() through shownChord_. prepare() with a stream info has to run first, because it
 * allocates the buffers process() needs; with null it clears the signal state and keeps them.
 */
#include "engine/modules/modulation/VocalHarmonizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/N4Event.h"
#include "engine/modules/modulation/AutoTune.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

using HarmonyRules::itemOf;

const zqParameterTypeString s_range("Very Low|Low|Mid|High|Very High");
// Key indices count from A, so item 0 is A and item 11 is G#. Key and RootOctSplit share this list
// and both split it into 12 items in setParameter().
const zqParameterTypeString s_key("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const zqParameterTypeString s_scale(
    "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_smooth("%.0f", "ms", 5.0f, 200.0f);
const zqParameterTypeFloat s_reference("%.1f", "Hz", 420.0f, 460.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeFloat s_formant("%.1f", "", -7.0f, 7.0f);
// updateDelay() repeats this square law and the 1000 ms top in its own arithmetic, so a new range
// here has to be made there too.
const zqParameterTypeSquared s_delayMs("%.1f", "ms", 0.0f, 1000.0f);
// The order and the count of 21 must match kSyncBeats, which is indexed by the item number.
const zqParameterTypeString s_delaySync(
    "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|3/4|7/8|4/4");
const zqParameterTypeFloat s_eqGain("%.1f", "dB", -12.0f, 12.0f);
const zqParameterTypeFloat s_eqHighF("%.0f", "Hz", 1000.0f, 20000.0f);
const zqParameterTypeFloat s_eqMidF("%.0f", "Hz", 200.0f, 4000.0f);
const zqParameterTypeFloat s_eqLowF("%.0f", "Hz", 20.0f, 800.0f);

// Lengths in quarter-note beats: 1/4 is 1, its triplet 2/3 and its dotted form 1.5, up to 4 for
// 4/4.
const float kSyncBeats[21] = {0.0f,        1.0f / 16, 1.0f / 12, 3.0f / 32, 1.0f / 8, 1.0f / 6, 3.0f / 16,
                              1.0f / 4,    1.0f / 3,  3.0f / 8,  1.0f / 2,  2.0f / 3, 3.0f / 4, 1.0f,
                              4.0f / 3,    1.5f,      2.0f,      2.5f,      3.0f,     3.5f,     4.0f};
// One value for each voice, all different, so that no two harmonies are initialised with the same
// modulation time.
const float kModulationSeconds[VocalHarmonizer::kVoices] = {2.0f, 3.0f, 4.0f, 1.5f};

// Row order must equal the Param enum: the constructor patches rows_[kNote1 + k] and rows_[kDelay1
// + k], and setParameter() dispatches on the same numbers. The fourth field is the normalised
// default. The Note and Delay rows name just the list for mode 0 and for Sync on; the instance's
// switched rows replace them when the mode or Sync changes.
const zqParameterInfo s_params[VocalHarmonizer::kParamCount] = {
    {0, "Range", 0, 0.5f, "Voice Range", &s_range, nullptr, 0, nullptr},
    {1, "Key", 0, 0.64f, "Key", &s_key, nullptr, 0, nullptr},
    {2, "Scale", 0, 0.08f, "Scale", &s_scale, nullptr, 0, nullptr},
    {3, "TimeHumanize", 0, 0.4f, "Timing Humanize", &s_percent, nullptr, 0, nullptr},
    {4, "TuneHumanize", 0, 0.2f, "Tuning Humanize", &s_percent, nullptr, 0, nullptr},
    {5, "Smooth", 0, 0.5f, "Smooth", &s_smooth, nullptr, 0, nullptr},
    {6, "Reference", 0, 0.5f, "Reference", &s_reference, nullptr, 0, nullptr},
    {7, "Sync", 0, 1.0f, "Delay Sync", &s_onOff, nullptr, 0, nullptr},
    {8, "RootOctSplit", 0, 0.64f, "Root Mode Split", &s_key, nullptr, 0, nullptr},
    {9, "LeadVol", 0, 1.0f, "LeadVol", &s_level, nullptr, 0, nullptr},
    {10, "HarmVol", 0, 0.7f, "HarmVol", &s_level, nullptr, 0, nullptr},
    {11, "On1", 0, 1.0f, "On 1", &s_onOff, nullptr, 0, nullptr},
    {12, "On2", 0, 1.0f, "On 2", &s_onOff, nullptr, 0, nullptr},
    {13, "On3", 0, 1.0f, "On 3", &s_onOff, nullptr, 0, nullptr},
    {14, "On4", 0, 1.0f, "On 4", &s_onOff, nullptr, 0, nullptr},
    {15, "Mode1", 0, 0.0f, "Mode 1", &HarmonyRules::modeType(), nullptr, 0, nullptr},
    {16, "Mode2", 0, 0.0f, "Mode 2", &HarmonyRules::modeType(), nullptr, 0, nullptr},
    {17, "Mode3", 0, 0.0f, "Mode 3", &HarmonyRules::modeType(), nullptr, 0, nullptr},
    {18, "Mode4", 0, 0.0f, "Mode 4", &HarmonyRules::modeType(), nullptr, 0, nullptr},
    {19, "Note1", 0, 0.36f, "Note 1", &HarmonyRules::noteType(0), nullptr, 0, nullptr},
    {20, "Note2", 0, 0.36f, "Note 2", &HarmonyRules::noteType(0), nullptr, 0, nullptr},
    {21, "Note3", 0, 0.72f, "Note 3", &HarmonyRules::noteType(0), nullptr, 0, nullptr},
    {22, "Note4", 0, 0.72f, "Note 4", &HarmonyRules::noteType(0), nullptr, 0, nullptr},
    {23, "Vol1", 0, 1.0f, "Vol 1", &s_level, nullptr, 0, nullptr},
    {24, "Vol2", 0, 1.0f, "Vol 2", &s_level, nullptr, 0, nullptr},
    {25, "Vol3", 0, 1.0f, "Vol 3", &s_level, nullptr, 0, nullptr},
    {26, "Vol4", 0, 1.0f, "Vol 4", &s_level, nullptr, 0, nullptr},
    {27, "Pan1", 0, 0.0f, "Pan 1", &s_pan, nullptr, 0, nullptr},
    {28, "Pan2", 0, 1.0f, "Pan 2", &s_pan, nullptr, 0, nullptr},
    {29, "Pan3", 0, 0.0f, "Pan 3", &s_pan, nullptr, 0, nullptr},
    {30, "Pan4", 0, 1.0f, "Pan 4", &s_pan, nullptr, 0, nullptr},
    {31, "Formant1", 0, 0.5f, "Formant 1", &s_formant, nullptr, 0, nullptr},
    {32, "Formant2", 0, 0.5f, "Formant 2", &s_formant, nullptr, 0, nullptr},
    {33, "Formant3", 0, 0.5f, "Formant 3", &s_formant, nullptr, 0, nullptr},
    {34, "Formant4", 0, 0.5f, "Formant 4", &s_formant, nullptr, 0, nullptr},
    {35, "Delay1", 0, 0.0f, "Delay 1", &s_delaySync, nullptr, 0, nullptr},
    {36, "Delay2", 0, 0.0f, "Delay 2", &s_delaySync, nullptr, 0, nullptr},
    {37, "Delay3", 0, 0.0f, "Delay 3", &s_delaySync, nullptr, 0, nullptr},
    {38, "Delay4", 0, 0.0f, "Delay 4", &s_delaySync, nullptr, 0, nullptr},
    {39, "EQOn", 0, 0.0f, "EQ On", &s_onOff, nullptr, 0, nullptr},
    {40, "EQHigh", 0, 0.5f, "EQ High", &s_eqGain, nullptr, 0, nullptr},
    {41, "EQHighF", 0, 0.5f, "EQ High F", &s_eqHighF, nullptr, 0, nullptr},
    {42, "EQMid", 0, 0.5f, "EQ Mid", &s_eqGain, nullptr, 0, nullptr},
    {43, "EQMidF", 0, 0.5f, "EQ Mid Freq", &s_eqMidF, nullptr, 0, nullptr},
    {44, "EQLow", 0, 0.5f, "EQ Low", &s_eqGain, nullptr, 0, nullptr},
    {45, "EQLowF", 0, 0.5f, "EQ Low Freq", &s_eqLowF, nullptr, 0, nullptr},
};

// The share of the remaining distance covered per EQ update. With an update about every
// millisecond, 0.8^10 leaves roughly 11 percent of a change after 10 ms.
constexpr float kEqSmoothing = 0.2f;
constexpr float kGlideSeconds = 0.015f; // levels, the voices' gains and the EQ mix, each stage

} // namespace

VocalHarmonizer::VocalHarmonizer(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    std::memcpy(rows_, s_params, sizeof(rows_));
    for (int k = 0; k < kVoices; ++k) {
        voices_[k].voiceIndex = k;
        // One list per harmony mode, in mode order, because select() is given the mode number.
        noteRows_[k].build(rows_[kNote1 + k],
                           {&HarmonyRules::noteType(0), &HarmonyRules::noteType(1), &HarmonyRules::noteType(2),
                            &HarmonyRules::noteType(3), &HarmonyRules::noteType(4), &HarmonyRules::noteType(5)});
        noteRows_[k].select(mode_[k]);
        delayRows_[k].build(rows_[kDelay1 + k], {&s_delaySync, &s_delayMs});
        delayRows_[k].choose(sync_);
    }
    setParameterTable(rows_, kParamCount, kParamCount);
    rangeChanged_ = false;
    chord_[0] = 0;
}

VocalHarmonizer::~VocalHarmonizer() = default;

// Note and Delay rows come from this instance's switched rows, so the caller sees the list that
// fits the current mode or Sync setting. Any other index goes to the base class.
const zqParameterInfo* VocalHarmonizer::getParameterInfo(std::int32_t index)
{
    if (index >= kNote1 && index < kNote1 + kVoices)
        return noteRows_[index - kNote1].row();
    if (index >= kDelay1 && index < kDelay1 + kVoices)
        return delayRows_[index - kDelay1].row();
    return N4Effect::getParameterInfo(index);
}

zqDSP* VocalHarmonizer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new VocalHarmonizer(parent, streamInfo);
}

// Items outside the table are clamped: a negative one gives 0 beats, one above 20 gives 4.
float VocalHarmonizer::syncBeats(int item) { return kSyncBeats[std::min(std::max(item, 0), 20)]; }

// Recomputes both gain targets of voice k from its On, Vol and Pan values; process() glides to
// them, so switching a voice off fades it. The voice and its delay line keep running while it is
// off.
void VocalHarmonizer::updateGains(int k)
{
    const float on = values[kOn1 + k], vol = values[kVol1 + k], pan = values[kPan1 + k];
    const float level = zqParameterType::isOn(on) ? vol * vol : 0.0f;
    // The pan works as a balance: the centre leaves both sides at full level and moving off it
    // lowers just the far side. With Vol 0.5 the level is 0.25; at Pan 0.75 the left gain is 0.25
    // * 0.5 = 0.125 and the right stays 0.25.
    leftGain_[k] = pan < 0.5f ? level : level * (2.0f - 2.0f * pan);
    rightGain_[k] = pan > 0.5f ? level : level * 2.0f * pan;
}

void VocalHarmonizer::updateDelay(int k)
{
    const float x = values[kDelay1 + k];
    // Sync on reads the value as a note length, off as a squared time: x = 0.5 is 250 ms, or 11025
    // samples at 44100 Hz.
    float d = sync_ ? samplesPerBeat_ * syncBeats(itemOf(x, 21)) : 1000.0f * x * x * sampleRate / 1000.0f;
    // The delay must stay below the three seconds the ring holds. Halving, unlike clamping, keeps
    // a synced delay on a note length: at 44100 Hz and 66150 samples per beat, 4/4 is 264600, then
    // 132300, which still equals the ring length, then 66150. The d > 0 test ends the loop when
    // the sample rate is 0.
    while (d >= 3.0f * sampleRate && d > 0.0f)
        d *= 0.5f;
    delayTarget_[k] = d;
}

// Translates the stored note value into an interval under the voice's current mode. In triad mode
// the correction jumps to the new interval at once; in the other modes correctedFrequency()
// carries it there gradually.
void VocalHarmonizer::applyNote(int k)
{
    const float x = values[kNote1 + k];
    interval_[k] = HarmonyRules::intervalOfValue(mode_[k], x);
    if (mode_[k] == HarmonyRules::kTriad)
        correction_[k] = static_cast<float>(interval_[k]);
}

void VocalHarmonizer::setParameter(std::int32_t index, float v)
{
    // The base call comes first because updateGains(), updateDelay() and applyNote() take their
    // inputs from values[], not from v.
    zqDSP::setParameter(index, v);
    if (index < 0 || index >= kParamCount)
        return;
    if (index >= kOn1 && index < kOn1 + 4) {
        updateGains(index - kOn1);
    } else if (index >= kMode1 && index < kMode1 + 4) {
        const int k = index - kMode1;
        mode_[k] = itemOf(v, HarmonyRules::kModeCount);
        // The note value itself stays as it is; the new mode gives it another meaning, so the
        // row's list and the interval must both follow.
        noteRows_[k].select(mode_[k]);
        applyNote(k);
    } else if (index >= kNote1 && index < kNote1 + 4) {
        applyNote(index - kNote1);
    } else if (index >= kVol1 && index < kVol1 + 4) {
        updateGains(index - kVol1);
    } else if (index >= kPan1 && index < kPan1 + 4) {
        updateGains(index - kPan1);
    } else if (index >= kFormant1 && index < kFormant1 + 4) {
        // The plain value is in semitones, so 0 gives a factor of 1 and 7 gives about 1.498.
        voices_[index - kFormant1].formantFactor = std::exp2(s_formant.toPlain(v) / 12.0f);
    } else if (index >= kDelay1 && index < kDelay1 + 4) {
        updateDelay(index - kDelay1);
    } else {
        switch (index) {
        case kRange:
            rangeIndex_ = itemOf(v, 5);
            // Only noted here. process() hands the range to the voices at the start of the next
            // block, before they tick.
            rangeChanged_ = true;
            break;
        case kKey: context_.key = itemOf(v, 12); break;
        case kScale: context_.scale = itemOf(v, AutoTune::kScaleCount); break;
        case kTimeHumanize:
            for (AutoTuneVoice& voice : voices_)
                voice.delayModulationDepth = v;
            break;
        case kTuneHumanize:
            for (AutoTuneVoice& voice : voices_)
                voice.pitchModulationDepth = 0.04f * v;
            break;
        case kSmooth: {
            const float T = s_smooth.toPlain(v);
            smooth_ = T;
            // Both times are kept because retuneStep() weighs the quick and the slow one with the
            // time since the voice locked.
            slowSmooth_ = slowRetuneTime(T);
            break;
        }
        case kReference: context_.reference = s_reference.toPlain(v); break;
        case kSync:
            sync_ = zqParameterType::isOn(v);
            for (int k = 0; k < kVoices; ++k) {
                delayRows_[k].choose(sync_);
                // The same knob position now means a note length instead of a time, or the
                // reverse, so the sample count is computed again.
                updateDelay(k);
            }
            break;
        case kRootOctSplit: context_.rootSplitKey = itemOf(v, 12); break;
        // Levels are squared to gain: the HarmVol default of 0.7 becomes 0.49, about -6 dB.
        case kLeadVol: lead_.setTarget(v * v); break;
        case kHarmVol: harm_.setTarget(v * v); break;
        // The EQ is switched by gliding the mix between the plain and the filtered harmonies,
        // since cutting over at once would click.
        case kEqOn: eqMix_.setTarget(zqParameterType::isOn(v) ? 1.0f : 0.0f); break;
        // Decibels to amplitude: 0.05 is 1/20, so +12 dB gives 10^0.6, about 3.98.
        case kEqHigh: bands_[0].gainTarget = std::pow(10.0f, 0.05f * s_eqGain.toPlain(v)); break;
        case kEqHighF: bands_[0].freqTarget = s_eqHighF.toPlain(v); break;
        case kEqMid: bands_[1].gainTarget = std::pow(10.0f, 0.05f * s_eqGain.toPlain(v)); break;
        case kEqMidF: bands_[1].freqTarget = s_eqMidF.toPlain(v); break;
        case kEqLow: bands_[2].gainTarget = std::pow(10.0f, 0.05f * s_eqGain.toPlain(v)); break;
        case kEqLowF: bands_[2].freqTarget = s_eqLowF.toPlain(v); break;
        default: break;
        }
    }
}

// Moves gain and frequency of the bands one step towards their targets and refreshes the filters.
// force, used by prepare(), sets the coefficients even if nothing moved and clears the right
// filter's history.
void VocalHarmonizer::updateEq(bool force)
{
    for (Band& b : bands_) {
        // Each value moves 0.2 of the way; a move below 1e-6 snaps. Answers whether it moved.
        auto follow = [](float& current, float target) {
            // From 1.0 towards 2.0 the value goes to 1.2, then 1.36, then 1.488.
            const float d = (target - current) * kEqSmoothing;
            current = std::fabs(d) < 1e-6f ? target : current + d;
            return d != 0.0f;
        };
        const bool gainMoved = follow(b.gain, b.gainTarget);
        const bool freqMoved = follow(b.freq, b.freqTarget);
        if (force || gainMoved || freqMoved) {
            b.left.set(b.freq, b.gain, sampleRate, force);
            // The right filter takes its coefficients by copying the left one whole, which would
            // also bring the left channel's history along. Saving u1 and u2 around the copy keeps
            // the channels apart.
            const float u1 = b.right.u1, u2 = b.right.u2;
            b.right = b.left;
            b.right.u1 = force ? 0.0f : u1;
            b.right.u2 = force ? 0.0f : u2;
        }
    }
}

// With a stream info this sizes the buffers and reapplies the parameters; with null it resets the
// signal state in the buffers already there. Both paths then share the voice setup and the
// settling of the glides, so playback starts at the targets instead of gliding up from old values.
bool VocalHarmonizer::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    if (info) {
        for (int k = 0; k < kVoices; ++k)
            voices_[k].init(sampleRate, true, kModulationSeconds[k]);
        // Three seconds, the same limit updateDelay() keeps its targets under: 132300 samples at
        // 44100 Hz.
        const int length = static_cast<int>(3.0f * sampleRate);
        for (HarmonyDelay& d : delays_) {
            d.line.resize(length, 0);
            d.length = length;
            d.write = 0;
            d.current = d.previous = 0.0f;
            d.crossfade = 0.0f;
            // A crossfade of 20 ms: 882 samples at 44100 Hz.
            d.step = 50.0f / sampleRate;
        }
        const int n = static_cast<int>(0.4f * sampleRate);
        stage_.prepare(sampleRate, n);
        tailLength = n;
        const double spb = info->getSamplesPerBeat();
        // Without a usable tempo a beat counts as half a second, which is 120 beats per minute.
        samplesPerBeat_ = spb > 0.0 ? static_cast<float>(spb) : 0.5f * sampleRate;
        eqPeriod_ = std::max(1, static_cast<int>(0.001f * sampleRate));
        // Reapplying the stored values rebuilds what depends on the sample rate and tempo, such as
        // the delay targets, so samplesPerBeat_ has to be set before this loop. It also raises
        // rangeChanged_, which gets the voice range applied in the next block.
        for (std::int32_t i = 0; i < kParamCount; ++i)
            setParameter(i, values[i]);
    } else {
        for (int k = 0; k < kVoices; ++k)
            voices_[k].init(sampleRate, false, kModulationSeconds[k]);
        for (HarmonyDelay& d : delays_) {
            if (d.line.data)
                std::memset(d.line.data, 0, sizeof(float) * static_cast<std::size_t>(d.length));
            d.current = d.latest;
            d.crossfade = 0.0f;
        }
    }
    for (int k = 0; k < kVoices; ++k) {
        AutoTuneVoice& v = voices_[k];
        v.formantMode = true;
        // The period to a fraction of a sample: read to whole samples at a quarter of the
        // rate, a harmony sounded up to 27 cents off its interval.
        v.fullRateRefinement = true;
        v.thresholdLow = 0.4f;
        v.thresholdHigh = 0.6f;
        v.lockCount = 10;
        v.voiceIndex = k;
        // The voice asks this object for its corrected pitch and passes its voiceIndex, which
        // selects the entries of mode_, interval_ and correction_.
        v.user = this;
        stage_.connect(v);
        // Starting at the interval keeps the first note from sliding up from no shift at all.
        correction_[k] = static_cast<float>(interval_[k]);
        elapsed_[k] = 0.0f;
    }
    for (Band& b : bands_) {
        // Jumping to the targets before the forced update makes the filters start at their final
        // settings.
        b.gain = b.gainTarget;
        b.freq = b.freqTarget;
    }
    updateEq(true);
    eqCountdown_ = 1;
    stage_.clear();
    for (SmoothValue* g : {&harm_, &lead_, &eqMix_})
        g->setTime(kGlideSeconds, sampleRate);
    // The targets were set by the parameter loop above; settling jumps to them, so there is no
    // fade-in.
    harm_.settle();
    lead_.settle();
    eqMix_.settle();
    for (int k = 0; k < kVoices; ++k) {
        leftNow_[k].setTime(kGlideSeconds, sampleRate);
        rightNow_[k].setTime(kGlideSeconds, sampleRate);
        leftNow_[k].settle(leftGain_[k]);
        rightNow_[k].settle(rightGain_[k]);
    }
    tune_ = 0.0f;
    maxStep_ = 2.0f;
    return true;
}

// Must follow any change to triad_. It refreshes the chord index the interval rules use and
// publishes the 16 bytes of text as four words, which getData() reads back.
void VocalHarmonizer::chordChanged()
{
    context_.triadIndex = triad_.triadName(chord_);
    std::uint32_t words[4];
    std::memcpy(words, chord_, sizeof chord_);
    shownChord_.publish(words);
}

// Keeps the held triad in step with the notes. The low four bits of the type are masked off, so
// the channel plays no part. The answer is true only when a note was added.
bool VocalHarmonizer::midiEvent(const N4Event* e)
{
    if (!e)
        return false;
    const int kind = e->type & 0xF0;
    if ((kind == 0x10 || kind == 0x90) && e->data2 > 0) {
        triad_.add(e->data1);
        chordChanged();
        return true;
    }
    // A note-on arrives here only when data2 is 0, which MIDI defines as a release.
    if (kind == 0x80 || kind == 0x10 || kind == 0x90) {
        triad_.remove(e->data1);
        chordChanged();
        return false;
    }
    // Controllers 120 and 123 are MIDI's All Sound Off and All Notes Off; both drop the held
    // notes.
    if (kind == 0xB0 && (e->data1 == 120 || e->data1 == 123)) {
        triad_.clear();
        chordChanged();
    }
    return false;
}

void VocalHarmonizer::transport(std::uint32_t flags, double jump)
{
    zqDSP::transport(flags, jump);
    if (sync_ && (flags & 0x20u))
        for (int k = 0; k < kVoices; ++k)
            updateDelay(k);
}

// The returned pointer refers to a member of this object, so the next call with the same code
// overwrites what it points to. An unknown code gives null and size 0.
const void* VocalHarmonizer::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kTextCode) {
        if (size)
            *size = static_cast<std::int32_t>(sizeof(chordAnswer_));
        std::uint32_t words[4];
        // If read() fails, the text of the previous answer is returned again.
        if (shownChord_.read(words))
            std::memcpy(chordAnswer_, words, sizeof chordAnswer_);
        chordAnswer_[sizeof chordAnswer_ - 1] = 0;
        return chordAnswer_;
    }
    if (code == kTuneCode) {
        // The deviation in semitones is shifted so that 0.5 means in tune: +0.3 shows as 0.8, and
        // half a semitone or more either way pins the meter at 0 or 1.
        tuneCell_ = std::min(std::max(tune_ + 0.5f, 0.0f), 1.0f);
        if (size)
            *size = static_cast<std::int32_t>(sizeof(tuneCell_));
        return &tuneCell_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

// Answers the frequency voice k should sound for a detected frequency x. The harmony rules give
// the wanted shift in semitones, correction_ moves towards it by retuneStep(), and the result is x
// times 2^(correction/12): 220 Hz with a correction of 4 gives about 277.2 Hz.
float VocalHarmonizer::correctedFrequency(std::int32_t k, bool locked, float x, float dt)
{
    if (k < 0 || k >= kVoices)
        return x;
    if (!locked) {
        // Losing the lock restarts the retune clock but keeps correction_, so the next note glides
        // on from the last shift.
        elapsed_[k] = 0.0f;
        return x;
    }
    const float d = HarmonyRules::shiftFor(mode_[k], interval_[k], x, context_);
    correction_[k] += retuneStep(d - correction_[k], elapsed_[k], dt, smooth_, slowSmooth_, maxStep_);
    // Advanced after the step, so the first step after a lock sees an elapsed time of 0.
    elapsed_[k] += dt;
    // All voices write this one value, so the meter shows the locked voice that asked last.
    tune_ = correction_[k] - static_cast<float>(interval_[k]);
    return x * std::exp2(correction_[k] / 12.0f);
}

void VocalHarmonizer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    if (!stage_.full.data || !delays_[0].line.data)
        return; // never prepared
    if (rangeChanged_) {
        rangeChanged_ = false;
        const AutoTuneVoice::Range r = AutoTune::voiceRange(rangeIndex_);
        for (AutoTuneVoice& v : voices_)
            v.setRange(r);
    }
    // No voice ticks in a skipped block. Settling keeps a level change made meanwhile from being
    // heard as a glide when sound returns.
    if (!runTail(flags, frames)) {
        harm_.settle();
        lead_.settle();
        eqMix_.settle();
        return;
    }
    harm_.beginBlock();
    lead_.beginBlock();
    eqMix_.beginBlock();
    for (int k = 0; k < kVoices; ++k) {
        leftNow_[k].begin(leftGain_[k]);
        rightNow_[k].begin(rightGain_[k]);
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n], xr = inR[n];
        const float harm = harm_.advance();
        const float lead = lead_.advance();
        const float mix = eqMix_.advance();
        // The countdown carries over from block to block, so the EQ moves at the same pace
        // whatever the block size.
        if (--eqCountdown_ <= 0) {
            eqCountdown_ = eqPeriod_;
            updateEq(false);
        }
        // Must come before the ticks: the voices read at the stage's write positions, which have
        // to include this sample.
        stage_.push(xl, xr);
        float left = 0.0f, right = 0.0f;
        for (int k = 0; k < kVoices; ++k) {
            const float y = voices_[k].tick(stage_.fullWrite, stage_.decimatedWrite);
            HarmonyDelay& d = delays_[k];
            // The crossfade runs without pause, and a new target is taken up only when it wraps.
            // At that moment the output is wholly at current, which becomes previous, so nothing
            // jumps. A change therefore waits up to 20 ms and then fades in over 20 ms; with a
            // steady target both positions are equal and the blend is a plain read.
            d.crossfade += d.step;
            d.latest = delayTarget_[k];
            if (d.crossfade > 1.0f) {
                d.previous = d.current;
                d.current = d.latest;
                d.crossfade = 0.0f;
            }
            // Written before the reads, so a delay of 0 returns this very sample.
            d.line.data[d.write] = y;
            // Positions behind the start wrap round: write 100 with a delay of 1000 in a ring of
            // 132300 gives -900, then 131400.
            int rp = static_cast<int>(static_cast<float>(d.write) - d.previous);
            int rc = static_cast<int>(static_cast<float>(d.write) - d.current);
            if (rp < 0)
                rp += d.length;
            if (rc < 0)
                rc += d.length;
            rp = std::min(std::max(rp, 0), d.length - 1);
            rc = std::min(std::max(rc, 0), d.length - 1);
            if (++d.write >= d.length)
                d.write = 0;
            const float s = (1.0f - d.crossfade) * d.line.data[rp] + d.crossfade * d.line.data[rc];
            left += s * leftNow_[k].advance();
            right += s * rightNow_[k].advance();
        }
        float el = left, er = right;
        // The bands run in series, and also while the EQ is off, so their history already follows
        // the signal when the mix fades in.
        for (Band& b : bands_) {
            el = b.left.process(el);
            er = b.right.process(er);
        }
        // Four voices and the lead at their tops stack: the level bound holds the sum.
        outL[n] = boundLevel(((1.0f - mix) * left + mix * el) * harm + xl * lead, kLevelBoundHighKnee);
        // The EQ mix and the harmony level act on the harmonies alone; the lead is scaled by its
        // own level and added in its original stereo.
        outR[n] = boundLevel(((1.0f - mix) * right + mix * er) * harm + xr * lead, kLevelBoundHighKnee);
    }
}

} // namespace N4
} // namespace Zel
