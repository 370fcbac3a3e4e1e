/*
 * Plays a polyphonic electric piano whose notes are voices kept in one linked list. Rows become
 * per-sample coefficients in setParameter, and a starting voice copies the ones it needs, so later
 * changes to those leave sounding notes alone; render still reads the bend and Bell Tune
 * Keytracking from the model. Each voice bends a decaying sine-like tine through two pickup
 * curves, mixes in bell and noise and adds itself to the outputs, then process frees the finished
 * ones and runs the tremolo over the sum. The coefficients depend on the sample rate, so prepare
 * has to run before notes are played.
 */
#include "engine/modules/instruments/ElectricPianoModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/modules/instruments/InstrumentOutput.h"
#include "engine/modules/instruments/Randomizers.h"
#include "engine/modules/modulation/VintageTremolo.h"
#include "framework/zqParameterType.h"
#include "framework/NumberText.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

// "El-Static" .. "El-Magnetic": the mix of the two pickup curves.
class zqParameterPUMix : public zqParameterTypeFloat {
public:
    zqParameterPUMix() : zqParameterTypeFloat("%.0f", nullptr, 0.0f, 100.0f) {}
    void toString(char* buffer, float x) const override
    {
        if (!buffer)
            return;
        x = sanitize(x);
        // The ends have names and the rest counts away from the centre: 0.25 reads "50% El-Sta."
        // and 0.75 reads "50% El-Mag.". Exactly 0.5 falls into the third branch and reads "0%
        // El-Mag.".
        if (x < 0.02f)
            std::snprintf(buffer, kParameterTextSize, "El-Static");
        else if (x < 0.5f)
            std::snprintf(buffer, kParameterTextSize, "%.0f%% El-Sta.", 100.0f - 200.0f * x);
        else if (x < 0.99f)
            std::snprintf(buffer, kParameterTextSize, "%.0f%% El-Mag.", (x - 0.5f) * 200.0f);
        else
            std::snprintf(buffer, kParameterTextSize, "El-Magnetic");
    }
};

// "n% Soft" above the centre, "n% Hard" below.
class zqParameterAttack : public zqParameterTypeFloat {
public:
    zqParameterAttack() : zqParameterTypeFloat("%.0f", nullptr, 0.0f, 100.0f) {}
    void toString(char* buffer, float x) const override
    {
        if (!buffer)
            return;
        x = sanitize(x);
        // The row runs from hard to soft, which is why setParameter stores 1 - x as the attack
        // value. The centre itself takes the second branch and reads "0% Hard".
        if (x > 0.5f)
            std::snprintf(buffer, kParameterTextSize, "%.0f%% Soft", (x - 0.5f) * 200.0f);
        else
            std::snprintf(buffer, kParameterTextSize, "%.0f%% Hard", 100.0f - 200.0f * x);
    }
};

// exp(-48 x 0.075) x (0.1 x 0.5^3 + 0.002): the pickup's O for note 0 at the default rows.
constexpr float kLowestPickupO = 0.027323722f * 0.0145f;

const zqParameterTypeOnOff s_onOff;
const zqParameterPUMix s_puMix;
const zqParameterTypeFloat s_height("%.1f", "mm", 0.0f, 5.0f);
const zqParameterTypeFloat s_distance("%.1f", "mm", 0.1f, 10.0f);
const zqParameterTypePercent s_percent;
// The decay rows show their times to -60 dB, those of the factors they set (as Release
// does). Decay: ln(1000) / 0.3 e^(5.5x - 5.5) seconds (94 ms .. 23 s) on key 84, where
// Decay Keytrack leaves the tine's time as it is (lower keys take longer by
// e^(0.05 Keytrack (84 - key))); the row shows middle C's time (ElectricPianoModel::DecayType).
constexpr float kDecayKey84Min = 23.025851f * 0.0040867714f;
constexpr float kDecayKey84Max = 23.025851f;
const ElectricPianoModel::DecayType s_decay;
const zqParameterAttack s_attack;
const zqParameterTypeSec s_peak(nullptr, "s", 0.003f, 0.05f);
// The release shows its time to -60 dB: ln(1000) e^(6x - 6) seconds (17 ms .. 6.9 s), the
// time of the coefficient exp(-e^(6 - 6x) / rate) it sets.
const zqParameterTypeSec s_release(nullptr, "s", 6.9077554f * 0.0024787522f, 6.9077554f);
const zqParameterTypedB s_mix("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const zqParameterTypeBiPercent s_biPercent;
// Bell Decay: ln(1000) / 0.75 e^(6x - 6) seconds (23 ms .. 9.2 s), the bell's own fall,
// which the tine's adds to.
const zqParameterTypeSec s_bellDecay(nullptr, "s", 9.2103404f * 0.0024787522f, 9.2103404f);
const zqParameterTypeInt s_bellTune("%d", "semi", 0, 60);
// Noise Decay: ln(1000) e^(5x - 5) seconds (47 ms .. 6.9 s), the noise's own fall, which
// the tine's adds to.
const zqParameterTypeSec s_noiseDecay(nullptr, "s", 6.9077554f * 0.0067379470f, 6.9077554f);
const zqParameterTypeExp s_noiseFreq(nullptr, "Hz", 200.0f, 16000.0f);
const zqParameterTypeInt s_noiseAttack("%d", "ms", 1, 49);
const zqParameterTypeExp s_tremoloRate("%.2f", "Hz", 0.25f, 13.0f);
const zqParameterTypeString s_tremoloMode("Trem|Pan");
const zqParameterTypeInt s_polyphony("%d", "Voices", 1, 47);

using P = ElectricPianoModel;
// setParameter and the voices use the enum values as indices into the rows, so a row's position,
// its index field and its enum value must agree. The table is shared by all instances; the Decay
// row is replaced per instance by decayRow_, see getParameterInfo.
const zqParameterInfo s_params[P::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "PickupOn", 0, 1.0f, "Pickup On", &s_onOff, "", 0, nullptr},
    {1, "PickupType", 0, 0.0f, "Pickup Type", &s_puMix, "Electromagnetic / electrostatic mix", 0, nullptr},
    {2, "PickupHeight", 0, 1.0f, "Pickup Height", &s_height, "Even/odd harmonics", 0, nullptr},
    {3, "PickupDistance", 0, 0.5f, "Pickup Distance", &s_distance, "Brightness", 0, nullptr},
    {4, "PickupKeytrack", 0, 0.5f, "Pickup Keytrack", &s_percent, "Brightness across keyboard", 0, nullptr},
    {5, "VeloToLevel", 0, 0.3f, "Velocity To Level", &s_percent, "", 0, nullptr},
    {6, "VeloToCharacter", 0, 1.0f, "Velocity To Character", &s_percent, "", 0, nullptr},
    {7, "Decay", 0, 0.5f, "Decay", &s_decay, "Decay time", 0, nullptr},
    {8, "DecayKeytrack", 0, 0.5f, "Decay Keytrack", &s_percent, "Decay time across keyboard", 0, nullptr},
    {9, "Attack", 0, 0.5f, "Attack", &s_attack, "Soft/Hard attack", 0, nullptr},
    {10, "AttackMode", 0, 0.1f, "Peak Length", &s_peak, "Peak Length", 0, nullptr},
    {11, "AttackVelo", 0, 0.0f, "Velocity To Attack", &s_percent, "Velocity to attacke", 0, nullptr},
    {12, "Release", 0, 0.1f, "Release", &s_release, "Length of release", 0, nullptr},
    {13, "BellOn", 0, 1.0f, "Bell On", &s_onOff, "", 0, nullptr},
    {14, "BellMix", 0, 0.0f, "Bell Mix", &s_mix, "", 0, nullptr},
    {15, "BellPUMix", 0, 0.0f, "Bell Dry/Pickup", &s_biPercent, "", 0, nullptr},
    {16, "BellKeytrack", 0, 0.5f, "Bell Keytracking", &s_biPercent, "", 0, nullptr},
    {17, "BellDecay", 0, 0.2f, "Bell Decay", &s_bellDecay, "", 0, nullptr},
    {18, "BellTune", 0, 0.5f, "Bell Tuning", &s_bellTune, "", 0, nullptr},
    {19, "BellKey2Tune", 0, 1.0f, "Bell Tune Keytracking", &s_percent, "", 0, nullptr},
    {20, "NoiseOn", 0, 1.0f, "Noise On", &s_onOff, "", 0, nullptr},
    {21, "NoiseMix", 0, 0.0f, "Noise Mix", &s_mix, "", 0, nullptr},
    {22, "NoiseDecay", 0, 0.5f, "Noise Decay", &s_noiseDecay, "", 0, nullptr},
    {23, "NoiseFreq", 0, 0.8f, "Noise Frequency", &s_noiseFreq, "", 0, nullptr},
    {24, "NoiseRand", 0, 0.0f, "Noise Random", &s_percent, "", 0, nullptr},
    {25, "NoiseFreqKeytrack", 0, 0.5f, "Noise Frequency Keytrack", &s_percent, "", 0, nullptr},
    {26, "NoiseAttack", 0, 1.0f, "Noise Attack", &s_noiseAttack, "", 0, nullptr},
    {27, "TremoloOn", 0, 1.0f, "Tremolo On", &s_onOff, "", 0, nullptr},
    {28, "TremoloDepth", 0, 0.0f, "Tremolo Depth", &s_percent, "", 0, nullptr},
    {29, "TremoloSync", 0, 1.0f, "Tremolo Sync", &s_onOff, "", 0, nullptr},
    {30, "TremoloRate", 0, 0.78f, "Tremolo Rate", &s_tremoloRate, "", 0, nullptr},
    {31, "TremoloMode", 0, 1.0f, "Tremolo Mode", &s_tremoloMode, "", 0, nullptr},
    {32, "Polyphony", 0, 0.25f, "Polyphony", &s_polyphony, "", 3, nullptr},
};

constexpr float kVelocityScale = 0.0048664f; // velocity 127 -> 0.618
constexpr float kSemitoneLog = 0.0577622f;    // ln 2 / 12
constexpr float kSilent = 1e-6f;

// The tine's sine-like shape over a phase of -1..1.
inline float tineShape(float x) { return x - 1.5f * x * x * x + 0.5f * x * x * x * x * x; }

} // namespace

ElectricPianoModel::DecayType::DecayType() : zqParameterTypeSec(nullptr, "s", kDecayKey84Min, kDecayKey84Max) {}

// Middle C is 24 keys below key 84.
float ElectricPianoModel::DecayType::factor() const
{
    // This is the inverse of the key factor at that distance from key 84: keytrack 0.5 gives e^0.6
    // = 1.82, so middle C rings 1.82 times as long as key 84, and keytrack 0 gives 1. Relaxed
    // order is enough because the keytrack is a single value that guards no other data.
    return std::exp(0.05f * 24.0f * keytrack_.load(std::memory_order_relaxed));
}

float ElectricPianoModel::DecayType::toPlain(float x) const { return zqParameterTypeSec::toPlain(x) * factor(); }

// Reverses toPlain. The typed time is middle C's, so it is divided by the factor before the
// logarithm: at keytrack 0.5, "2" becomes 2 / 1.82 = 1.10 s on key 84. Text that does not parse,
// or a time that is not above zero, keeps the current value. Clamping to min first keeps the
// logarithm from going negative.
float ElectricPianoModel::DecayType::fromString(const char* text, float current) const
{
    const float f = factor();
    float seconds = toPlain(current);
    if (!parseNumberText(text, seconds) || !(seconds > 0.0f))
        return sanitize(current);
    // An "m" anywhere in the text means milliseconds, so "500 ms" is taken as 0.5 s.
    if (std::strchr(text, 'm'))
        seconds *= 0.001f;
    seconds = std::min(std::max(seconds / f, min), max);
    return sanitize(std::log(seconds / min) / k);
}

ElectricPianoModel::ElectricPianoModel(zqDSP* parent, zqStreamInfo* info)
    : zqDSP(parent, info), decayRow_(s_params[kDecay])
{
    // The text of this row depends on this instance's Decay Keytrack, so the instance keeps its
    // own copy of the row with its own type; changing the shared table would make one piano show
    // another's times.
    decayRow_.type = &decayType_;
    tremolo_.reset(new VintageTremolo(this, info));
    setParameterTable(s_params, kParamCount, kParamCount);
    randomizer_.reset(new ElectricPianoRandomizer(this));
    // The tremolo follows the piano's rows from the start, so its rate row shows note
    // lengths while Tremolo Sync is on before the first prepare too (a patch's rows are
    // read then).
    for (std::int32_t i = kTremoloOn; i <= kTremoloMode; ++i)
        setParameter(i, values[i]);
    // Two tables, one per noise source, each with kNoiseChannels rows of kNoiseFrames samples.
    // They get their full size here so that process only has to fill them.
    for (auto& table : noise_)
        table.assign(static_cast<std::size_t>(kNoiseChannels * kNoiseFrames), 0.0f);
    if (parent) {
        // The answer is itself the patch pointer, not the address of one, so it is cast and not
        // read through. The size check rejects an answer of another kind.
        std::int32_t size = 0;
        const void* p = parent->getData('N4pp', &size);
        if (p && size == static_cast<std::int32_t>(sizeof(void*)))
            init(static_cast<N4Patch*>(const_cast<void*>(p)));
    }
}

// Voices point back to this object through their piano member, so they go before its members are
// destroyed.
ElectricPianoModel::~ElectricPianoModel() { freeAllVoices(); }

zqDSP* ElectricPianoModel::create(zqDSP* parent, zqStreamInfo* info) { return new ElectricPianoModel(parent, info); }
const zqParameterInfo* ElectricPianoModel::parameterTable() { return s_params; }

bool ElectricPianoModel::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    sr_ = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
    isr_ = 1.0f / sr_;
    tremolo_->prepare(streamInfo);
    // Sounding voices hold increments and decay factors made for the old sample rate and would
    // play on at the wrong pitch and speed.
    freeAllVoices();
    // A time constant of 1/400 s = 2.5 ms for fading a voice that the pool takes back; a last
    // sample of 1 is below 1e-6 after about 35 ms.
    tail_ = std::exp(-400.0f * isr_);
    bend_ = 1.0f;
    // The decay factors contain isr_, so each row is applied again once the new rate is set. The
    // Polyphony row may raise dropAll_ on the way; it is cleared afterwards because the voices are
    // already gone.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    dropAll_.store(false, std::memory_order_relaxed);
    animation_ = 0.0f;
    return true;
}

// Stores the row and updates what is derived from it. Rows without a case of their own are read
// from values by ElectricPianoVoice::start. An index outside the table goes to the base class but
// derives nothing here.
void ElectricPianoModel::setParameter(std::int32_t index, float value)
{
    // Values outside 0..1 (NaN among them) are stored as the nearest valid one, so that no
    // derived value and no running state turns non-finite.
    zqDSP::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kAttack: attackValue_ = 1.0f - x; break;
    // Per-sample factor by which the overshoot of a hard attack falls back to 1. The largest
    // overshoot, 5, takes ln 5 / 44 = 37 ms at x = 1 and 3.7 ms at x = 0.
    case kAttackMode: peakFactor_ = std::exp(-44.0f * std::exp(2.3f - 2.3f * x) * isr_); break;
    case kRelease: release_ = std::exp(-std::exp(6.0f - 6.0f * x) * isr_); break;
    case kBellDecay: bellDecay_ = std::exp(-0.75f * std::exp(6.0f - 6.0f * x) * isr_); break;
    case kNoiseDecay: noiseDecay_ = std::exp(-std::exp(5.0f - 5.0f * x) * isr_); break;
    case kNoiseAttack: noiseAttack_ = x; break;
    case kDecayKeytrack:
        decayType_.setKeytrack(x);
        notifyObservers(1, kDecay, values[kDecay]); // its text follows the keytrack
        break;
    case kBellTune: bellTune_ = s_bellTune.toStep(x); break;
    case kBellKeytrack: bellKeytrack_ = 2.0f * x - 1.0f; break;
    case kBellOn:
    case kBellMix:
    case kBellPUMix: deriveBell(); break;
    case kNoiseOn:
    case kNoiseMix: deriveNoise(); break;
    case kTremoloOn:
    case kTremoloDepth:
        // Tremolo On works through the depth: switched off, it sends depth 0, and the tremolo
        // itself keeps being processed.
        tremolo_->setParameter(VintageTremolo::kDepth, values[kTremoloOn] * values[kTremoloDepth]);
        break;
    case kTremoloSync:
        tremolo_->setParameter(VintageTremolo::kSync, x);
        // The rate is sent again after the switch, so that the tremolo receives it with the new
        // sync state already set.
        tremolo_->setParameter(VintageTremolo::kRate, values[kTremoloRate]);
        break;
    case kTremoloRate: tremolo_->setParameter(VintageTremolo::kRate, x); break;
    case kTremoloMode: tremolo_->setParameter(VintageTremolo::kMode, x); break;
    case kPolyphony: {
        const int n = s_polyphony.toStep(x);
        // Only a real change drops the voices, so applying the same value again does not cut notes
        // off. The voices are not freed here but by process, which takes the flag with an exchange
        // at its next block, because process walks and unlinks the same list.
        if (n != polyphony_) {
            polyphony_ = n;
            setMaxVoices(n);
            dropAll_.store(true, std::memory_order_release);
        }
        break;
    }
    default: break; // read from the value array when a note starts
    }
    ++changes_;
    if (randomizer_)
        randomizer_->resetBase();
}

// Crossfades the bell in two halves. Up to the centre the dry part stays at 2.5 g while the pickup
// part rises; above it the pickup part stays at g while the dry part falls to 0. At 0.25 that is
// 2.5 g dry and 0.5 g through the pickup, at 0.75 it is 1.25 g and g.
void ElectricPianoModel::deriveBell()
{
    const float f = values[kBellPUMix];
    const float mix = values[kBellMix];
    const float g = mix * mix * values[kBellOn];
    dryBell_ = f <= 0.5f ? g * 2.5f : g * (2.5f - 5.0f * (f - 0.5f));
    pickupBell_ = f <= 0.5f ? g * 2.0f * f : g;
}

// The mix is squared, so the level rises slowly at first. A voice leaves the noise out at a level
// of 0.01 or less, which is a mix below about 0.058.
void ElectricPianoModel::deriveNoise()
{
    const float mix = values[kNoiseMix];
    noiseLevel_ = 3.0f * mix * mix * values[kNoiseOn];
}

// Two rows have text that depends on state: the tremolo rate follows Tremolo Sync, so the tremolo
// answers for it, and Decay follows its keytrack through this instance's own row.
const zqParameterInfo* ElectricPianoModel::getParameterInfo(std::int32_t index)
{
    if (index == kTremoloRate)
        return tremolo_->getParameterInfo(VintageTremolo::kRate);
    if (index == kDecay)
        return &decayRow_;
    return zqDSP::getParameterInfo(index);
}

void ElectricPianoModel::transport(std::uint32_t flags, double jump)
{
    zqDSP::transport(flags, jump);
    tremolo_->tempoChanged();
}

// Returns whether the event was taken. A note-on with velocity 0 skips the first branch and is
// left to isNoteOff. Notes that leave 0..127 after the transposition are taken but play nothing,
// and so are notes for which allocateVoice has no slot.
bool ElectricPianoModel::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const N4Event& e = *event;
    const std::uint8_t kind = e.kind();
    const int n = static_cast<int>(e.data1) + kTranspose;
    if ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw || kind == kN4NoteOnExtended) && e.data2 > 0) {
        float p = 0.5f, r = 1.0f, depth = 1.0f;
        if (kind == kN4NoteOnExtended) {
            const N4NoteExtension& x = noteExtension(e);
            if (x.start < 0.0f)
                return false;
            // The extension's factors leave the rows as they are at 1: decayFactor multiplies the
            // Decay row inside its exponent, and cutoffFactor scales how far Pickup Distance lies
            // below its maximum.
            p = x.pan;
            r = x.decayFactor;
            depth = x.cutoffFactor;
        }
        if (n >= 0 && n <= 127) {
            if (N4Voice* slot = allocateVoice(0, nullptr)) {
                auto* v = slot->become<ElectricPianoVoice>();
                if (v) {
                    v->start(this, n, e.data2, p, r, depth);
                } else { // the pool's slots are too small for this voice
                    // The slot is unlinked before it is given back, otherwise voiceList would
                    // still lead to a freed voice.
                    unlinkOwnVoice(slot);
                    freeVoice(slot);
                }
            }
        }
        return true;
    }
    if (e.isNoteOff()) {
        // A note-off only swaps the tine's decay for the release factor; the voice keeps its state
        // and goes on rendering until the tine is silent. Bell and noise are multiplied by the
        // tine, so they fade with it. Several voices on one key are released together.
        if (n >= 0 && n <= 127)
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
                auto* pv = static_cast<ElectricPianoVoice*>(v);
                if (pv->state > 0 && pv->key == n)
                    pv->tineDecay = release_;
            }
        return true;
    }
    if (kind == 0x20) {
        // A bend in semitones for one key: 12 x 0.0577622 = ln 2, so +12 doubles the frequency.
        // start resets pitchFactor to 1, so this reaches only voices already sounding on the key.
        const float factor = std::exp(e.bendPosition * kSemitoneLog);
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* pv = static_cast<ElectricPianoVoice*>(v);
            if (pv->key == n)
                pv->pitchFactor = factor;
        }
        return true;
    }
    if (kind == kN4PitchState) {
        // data1 is the range upwards and data2 the range downwards, in semitones. With data1 = 2,
        // position 0.5 and no offset, the factor is 2^(1/12) = 1.059. render picks it up as its
        // new target and glides there.
        const float r = e.bendPosition > 0.0f ? e.data1 : e.data2;
        bend_ = std::exp2((r * e.bendPosition + e.pitchOffset) / 12.0f);
        return true;
    }
    if (kind == kN4ControlChange) {
        // All Sound Off (120) and All Notes Off (123) both start the normal release instead of
        // cutting the voices. Other controllers are taken without effect.
        if (e.data1 == 120 || e.data1 == 123)
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
                static_cast<ElectricPianoVoice*>(v)->tineDecay = release_;
        return true;
    }
    return false;
}

// Marks the voice for a quick fade instead of freeing it. With state 0, render stops the synthesis
// and fades the last output pair, which avoids a click; process unlinks and frees the voice once
// render returns false. Note-offs do not come through here.
void ElectricPianoModel::releaseVoice(N4Voice* voice, float*)
{
    if (!voice)
        return;
    auto* v = static_cast<ElectricPianoVoice*>(voice);
    v->state = 0;
    v->tailCoefficient = tail_;
}

void ElectricPianoModel::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                 std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    if (!takeOutputPair(outputs, frames, offset, flags))
        return;
    if (dropAll_.exchange(false, std::memory_order_acq_rel))
        freeAllVoices();
    animation_ = 0.0f;
    for (std::int32_t done = 0; done < frames;) {
        // The noise tables hold kNoiseFrames per row, so longer blocks are cut into chunks. Voices
        // also take up a new bend target once per chunk.
        const std::int32_t n = std::min(frames - done, static_cast<std::int32_t>(kNoiseFrames));
        // Noise for as many channels as voices play noise (at most four).
        int noisy = 0;
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            const auto* pv = static_cast<const ElectricPianoVoice*>(v);
            if (pv->state > 0 && pv->noiseActive)
                ++noisy;
        }
        noisy = std::min(noisy, static_cast<int>(kNoiseChannels));
        for (int c = 0; c < noisy; ++c)
            for (int t = 0; t < 2; ++t) {
                float* row = noise_[t].data() + static_cast<std::size_t>(c) * kNoiseFrames;
                for (std::int32_t i = 0; i < n; ++i)
                    row[i] = static_cast<float>(plat::rand()) * (2.0f / 32767.0f) - 1.0f;
            }
        if (voiceList)
            markSounding(flags);
        float* out0 = outputs[0] + offset + done;
        float* out1 = outputs[1] + offset + done;
        int channel = 0;
        for (N4Voice** link = &voiceList; *link;) {
            auto* v = static_cast<ElectricPianoVoice*>(*link);
            const float* a = nullptr;
            const float* b = nullptr;
            // With six noisy voices the rows go 0, 1, 2, 3, 0, 1. The test for noisy > 0 also
            // keeps the modulo from dividing by zero.
            if (v->state > 0 && v->noiseActive && noisy > 0) {
                // Past the fourth noise-playing voice the channels are shared again.
                const std::size_t row = static_cast<std::size_t>(channel % noisy) * kNoiseFrames;
                a = noise_[0].data() + row;
                b = noise_[1].data() + row;
                ++channel;
            }
            // link holds the address of the pointer that leads to the current voice, so a finished
            // voice is taken out by overwriting that pointer. In that case link must not advance,
            // because it already leads to the next voice.
            if (v->render(out0, out1, n, a, b)) {
                link = &v->nextOfOwner;
            } else {
                *link = v->nextOfOwner;
                v->nextOfOwner = nullptr;
                N4VoiceUser::freeVoice(v);
            }
        }
        done += n;
    }
    if (voiceList && flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent | zelPlugin::kProcessClearOutputs);
    // Runs in place on the finished mix, after the voices, so they share one tremolo.
    tremolo_->process(outputs, outputs, frames, flags, offset);
    shownAnimation_.store(animation_, std::memory_order_relaxed); // for the editor
}

const void* ElectricPianoModel::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) { return dataAnswer(size, p, n); };
    switch (code) {
    case 'CADi': return answer(cadDescriptor_, static_cast<std::int32_t>(sizeof cadDescriptor_));
    case 'CADs':
        // Turns the level of 0..1 into a frame number of 0..16, rounded to the nearest. The answer
        // points to a member, so the next 'CADs' request overwrites it.
        cadFrame_ = static_cast<std::int32_t>(16.0f * shownAnimation_.load(std::memory_order_relaxed) + 0.5f);
        return answer(&cadFrame_, 4);
    case 'rand': return answer(randomizer_.get(), static_cast<std::int32_t>(sizeof(ElectricPianoRandomizer)));
    default: return zqDSP::getData(code, size);
    }
}

// Sets up the whole state of a voice, since a slot may have served an earlier note. p is the pan,
// r scales the Decay row and e the pickup distance; n is the key after transposition.
void ElectricPianoVoice::start(ElectricPianoModel* owner, int n, int velocity, float p, float r, float e)
{
    piano = owner;
    key = n;
    note = n;
    const float sr = owner->sr_, isr = owner->isr_;
    const auto val = [owner](int i) { return owner->values[i]; };
    const float h = static_cast<float>(n - 69);
    const float v = static_cast<float>(velocity) * kVelocityScale;
    // The scale puts velocity 127 at 0.618, where v (1 + v) is 0.618 x 1.618 = 1, so full velocity
    // gives b = 1. Velocity 64 gives 0.311 x 1.311 = 0.41.
    const float b = v * (1.0f + v);
    // 1. phases, bend, pan
    phase = 0.5f;
    bellPhase = 0.0f;
    pitchFactor = 1.0f;
    // The bend starts at its target, so a note struck while the wheel is held begins in tune
    // instead of gliding there. Later changes are followed with a time constant of 5 ms.
    bendTarget = bend = owner->bend_;
    bendSmoothing = 200.0f * isr;
    gain0 = p;
    gain1 = 1.0f - p;
    // 2. increments
    increment = 880.0f * std::exp2(h / 12.0f) * isr;
    // Phases run from -1 to 1, two units per cycle, so 880 stands for 440 Hz at note 69. With Bell
    // Tune Keytracking at 0 the key drops out: a tuning of 12 semitones then rings at 880 Hz on
    // each key.
    bellIncrement =
        880.0f * std::exp2((val(ElectricPianoModel::kBellKey2Tune) * h + static_cast<float>(owner->bellTune_)) / 12.0f) *
        isr;
    // 3. bell level over the keyboard
    const float k = owner->bellKeytrack_;
    const float nf = static_cast<float>(n);
    float u;
    // Positive tracking thins the bell out towards high keys from note 24, negative tracking
    // towards low keys from note 70, and on the far side of that note a gentler slope lifts it a
    // little. At k = 0.5, note 60 gives 1 - 0.5 x 36 / 51.5 = 0.65, squared to 0.42 below.
    if (k >= 0.0f)
        u = n < 25 ? 1.0f - k * (nf - 24.0f) / 206.0f : 1.0f - k * (nf - 24.0f) / 51.5f;
    else
        u = n >= 70 ? 1.0f + k * (70.0f - nf) / 140.0f : 1.0f + k * (70.0f - nf) / 35.0f;
    // The clamp has to come before the squaring. At k = 1, note 90 gives -0.28, whose square would
    // bring the bell back at 0.08.
    u = std::max(u, 0.0f);
    if (u < 1.0f)
        u *= u;
    dryBell = u * owner->dryBell_;
    pickupBell = u * owner->pickupBell_;
    bellActive = dryBell > 0.01f || pickupBell > 0.01f;
    bellAmplitude = 1.0f;
    bellDecay = owner->bellDecay_;
    // 4. attack
    const float a = owner->attackValue_ * (1.0f - (1.0f - b) * val(ElectricPianoModel::kAttackVelo));
    peakFactor = owner->peakFactor_;
    // Velocity To Attack pulls a towards 0 for soft strokes, so one row setting can play hard and
    // soft attacks. At exactly 0.5 the overshoot is 1, a plain start; 0.75 gives 3 and 1 gives 5.
    hardAttack = a >= 0.5f;
    if (hardAttack) {
        overshoot = (a - 0.5f) * 8.0f + 1.0f;
        softRamp = softStep = 1.0f;
    } else {
        overshoot = 1.0f;
        // The ramp lasts s^4 x 0.2 s: 200 ms at a = 0 but only 12.5 ms at a = 0.25. The added 1
        // keeps the step at or below 1.
        const float s = (0.5f - a) * 2.0f;
        softRamp = softStep = 1.0f / (s * s * s * s * sr * 0.2f + 1.0f);
    }
    // 5. noise attack
    const float na = owner->noiseAttack_;
    noiseRamp = noiseRampStep = 1.0f / (na * na * na * na * sr * 0.1f + 1.0f);
    // 6. velocity to level and character
    const float vl = val(ElectricPianoModel::kVeloToLevel), vc = val(ElectricPianoModel::kVeloToCharacter);
    velocityLevel = vl * b + 1.0f - vl;
    // ec sets how far the tine swings into the curved pickups, and so the tone. Dividing the gains
    // by it gives back part of the level a small swing loses. With Velocity To Character at 0, ec
    // is 0.5 for each velocity.
    const float ec = vc * b + (1.0f - vc) * 0.5f;
    levelNorm = ec > 0.0f ? velocityLevel / ec : 0.0f;
    gain0 *= levelNorm;
    gain1 *= levelNorm;
    tine = startTine = ec * ec;
    // 7. decay
    const float j = std::exp(0.05f * val(ElectricPianoModel::kDecayKeytrack) * (nf - 60.0f));
    // Scales the distance of the factor from 1, which for such small steps scales the decay rate.
    // At the default rows note 60 has j = 1 and falls by 60 dB in about 1.5 s; note 36 has j =
    // e^-0.6 = 0.55 and takes 1.82 times as long.
    tineDecay = 1.0f - j * (1.0f - std::exp(-0.3f * std::exp(5.5f - 5.5f * r * val(ElectricPianoModel::kDecay)) * isr));
    // 8. pickup
    const float ph = val(ElectricPianoModel::kPickupHeight), pt = val(ElectricPianoModel::kPickupType);
    // e = 1 keeps the row and smaller values move the pickup away: Distance 0.5 with e = 0.5 gives
    // 0.75. A larger pd raises o, which flattens both curves and softens the tone.
    const float pd = 1.0f - (1.0f - val(ElectricPianoModel::kPickupDistance)) * e;
    const float on = zqParameterType::isOn(val(ElectricPianoModel::kPickupOn)) ? 1.0f : 0.0f;
    m = 0.07f * ph * ph;
    m07 = 0.7f * m;
    // O sets how sharp the electrostatic curve y / (x^2 + O/4) peaks (its gain reaches
    // 0.8 + 0.008/O): it is held at its smallest value under the default rows (the lowest
    // note, Pickup Distance 0.5, Pickup Keytrack 0.5), which full keytrack or no distance
    // would take hundreds of times lower, into a spike far above full scale.
    o = std::max(std::exp((nf - 48.0f) * 0.15f * val(ElectricPianoModel::kPickupKeytrack)) * (0.1f * pd * pd * pd + 0.002f),
                 kLowestPickupO);
    o25 = 0.25f * o;
    // The magnetic curve -1 / (y^2 + o) is deepest at 1 / o, so the factor o brings it back to at
    // most 1. Pickup Type 0 leaves only the static curve, 1 only the magnetic one.
    weightMagnetic = on * on * o * pt;
    weightStatic = on * on * (0.2f * o + 0.002f) * (1.0f - pt);
    // At phase 0.5 the quarter-shifted tine is zero, where the magnetic curve stands at this value
    // and the static one at 0. Starting both trackers at these resting values lets the note begin
    // near silence instead of with a thump.
    dcMagnetic = -1.0f / (m * m + o);
    dcStatic = 0.0f;
    dcTrack = 0.01f;
    // 9. noise
    noiseLevel = owner->noiseLevel_;
    noiseActive = noiseLevel > 0.01f;
    noiseA = noiseB = 0.0f;
    // Above 1 the one-pole would ring up without bound (high keys with a high, key-tracked
    // noise frequency); at 1 it passes the noise unfiltered.
    noiseCoefficient = std::min(880.0f *
                                    std::exp(val(ElectricPianoModel::kNoiseFreqKeytrack) * kSemitoneLog * h +
                                             3.3f * val(ElectricPianoModel::kNoiseFreq)) *
                                    isr,
                                1.0f);
    noiseEnvelope = 1.0f;
    noiseDecay = owner->noiseDecay_;
    holdPhase = 0.0f;
    // Twenty new random gains per second, one each 50 ms. Each lies between 1 - noiseRandom and 1,
    // so Noise Random 0.4 varies the level between 0.6 and 1.
    holdStep = 20.0f * isr;
    noiseRandom = val(ElectricPianoModel::kNoiseRand);
    randomGain = 1.0f - noiseRandom + noiseRandom * static_cast<float>(plat::rand()) / 32767.0f;
    last0 = last1 = 0.0f;
    tailCoefficient = owner->tail_;
}

// Adds the voice to the outputs without clearing them and returns false once it can be unlinked
// and freed. A voice without noise rows plays on without noise.
bool ElectricPianoVoice::render(float* out0, float* out1, std::int32_t frames, const float* noise0,
                                const float* noise1)
{
    if (state <= 0) { // released by the pool: fade the last output pair
        for (std::int32_t i = 0; i < frames; ++i) {
            last0 *= tailCoefficient;
            last1 *= tailCoefficient;
            out0[i] += last0;
            out1[i] += last1;
        }
        return std::fabs(last0) >= kSilent || std::fabs(last1) >= kSilent;
    }
    const float k2t = piano->values[ElectricPianoModel::kBellKey2Tune];
    bendTarget = piano->bend_ * pitchFactor;
    // The smoothing only creeps towards its target, so the last remainder is closed here.
    if (std::fabs(bend - bendTarget) < 1e-5f)
        bend = bendTarget;
    // An increment of 1 is half a cycle per sample, the highest frequency the rate can carry;
    // beyond it the bell would alias. Only start sets bellActive, so the bell stays off for the
    // rest of the note.
    if (bellActive && ((1.0f - bend) * k2t + 1.0f) * bellIncrement > 1.0f)
        bellActive = 0;
    const bool noise = noiseActive && noise0 && noise1;
    float g = 1.0f;
    float a = noiseA, b = noiseB;
    for (std::int32_t i = 0; i < frames; ++i) {
        // 1. bend and phases
        bend += (bendTarget - bend) * bendSmoothing;
        bellPhase += ((1.0f - bend) * k2t + 1.0f) * bellIncrement;
        if (bellPhase > 1.0f)
            bellPhase -= 2.0f;
        phase += bend * increment;
        if (phase > 1.0f)
            phase -= 2.0f;
        // 2. noise
        if (noise) {
            holdPhase += holdStep;
            if (holdPhase >= 1.0f) {
                holdPhase -= 1.0f;
                randomGain = 1.0f - noiseRandom + noiseRandom * static_cast<float>(plat::rand()) / 32767.0f;
            }
            a += (noise0[i] - a) * noiseCoefficient;
            b += (noise1[i] - b) * noiseCoefficient;
        }
        // 3. tine and bell
        const float a0 = tine, a1 = tine * tineDecay;
        const float bell = bellActive ? tineShape(bellPhase) * a0 * bellAmplitude : 0.0f;
        const float d = bell * pickupBell;
        const float x = tineShape(phase) * a0 + d;
        // Shifts the phase by a quarter cycle and wraps it: 0.2 becomes 0.7 and 0.7 becomes -0.8.
        // x and y are thus the two coordinates of a circling tine, and the bell part d shifts
        // both.
        const float quarter = phase > 0.5f ? phase - 1.5f : phase + 0.5f;
        const float y = tineShape(quarter) * a1 + d;
        // 4. attack gain
        float spreadNear = 0.2f, spreadFar = 0.8f;
        if (hardAttack) {
            g = overshoot;
            if (overshoot > 1.0f)
                overshoot = std::max(1.0f, overshoot * peakFactor);
        } else {
            g = softRamp;
            // A soft attack fades the noise in together with the tine, while the overshoot of a
            // hard attack is left out of the noise. Each side takes 0.8 of one source and 0.2 of
            // the other, which gives a wide but connected stereo noise.
            spreadNear *= g;
            spreadFar *= g;
            softRamp = std::min(1.0f, softRamp + softStep);
        }
        // 5. pickups
        const float xs = x + m07;
        // The pickup curves are lopsided and give an offset that changes as the tine decays. Each
        // tracker follows its curve by 1% of the difference per frame and is subtracted, which
        // works as a high-pass.
        const float q = y / (xs * xs + o25) - dcStatic;
        dcStatic += dcTrack * q;
        const float ym = y + m;
        const float mg = -1.0f / (ym * ym + o) - dcMagnetic;
        dcMagnetic += dcTrack * mg;
        // 6. voice signal and noise gain
        const float s = (mg * weightMagnetic + q * weightStatic + bell * dryBell) * g;
        float l0 = s, l1 = s;
        if (noise) {
            const float gn = a0 * noiseEnvelope * noiseRamp * noiseLevel * randomGain;
            l0 += (spreadNear * b + spreadFar * a) * gn;
            l1 += (spreadFar * b + spreadNear * a) * gn;
            noiseEnvelope *= noiseDecay;
            noiseRamp = std::min(1.0f, noiseRamp + noiseRampStep);
        }
        // 7. out
        last0 = l0 * gain0;
        last1 = l1 * gain1;
        out0[i] += last0;
        out1[i] += last1;
        tine = a1;
        bellAmplitude *= bellDecay;
    }
    noiseA = a;
    noiseB = b;
    const float ratio = startTine > 0.0f ? tine / startTine * g * velocityLevel : 0.0f;
    // process clears animation_ before the voices run, so the maximum keeps the strongest one. The
    // curve lifts middle levels: a ratio of 0.5 shows as 0.75.
    piano->animation_ = std::max(piano->animation_, 1.0f - (1.0f - ratio) * (1.0f - ratio));
    // Falls along with the tine, so within one priority class a faded voice ranks below a fresh
    // one.
    priority = tine + priorityClass;
    // Once its envelope has run out, the voice no longer counts as noisy in process, which leaves
    // the noise rows to the others.
    if (noiseEnvelope < kSilent)
        noiseActive = 0;
    if (bellAmplitude < kSilent)
        bellActive = 0;
    // The tine alone decides the end, since bell and noise are scaled by it and cannot outlast it.
    return tine > kSilent;
}

} // namespace N4
} // namespace Zel
