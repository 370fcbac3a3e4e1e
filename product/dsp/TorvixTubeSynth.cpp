#include "product/dsp/TorvixTubeSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"
#include "product/dsp/TubeSynthLanes.h"
#include "product/dsp/TubeSynthVoice.h"
#include "product/dsp/zqParameterTypeTorvixWave.h"
#include "product/dsp/zqParameterTypeWarpedExp.h"

using Zel::N4::HeldNoteStack;
using Zel::N4::N4Event;
using Zel::N4::N4Voice;
using V = TubeSynthValues;


namespace {

constexpr std::int32_t kPatchPointerCode = 0x4E347070; // 'N4pp'
constexpr int kMinScratch = 256;
// Voices that render whole blocks go through the lanes from this many on.
constexpr int kMinLaneVoices = 2;

// Parameter types (static, shared by every instance).
const zqParameterTypeInt s_polyphony("%d", "voices", 1, 7);
const zqParameterTypeString s_glideModes("Off|Held|On");
const zqParameterTypeWarpedExp s_seconds(nullptr, "s", 0.001f, 100.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_osc1Ranges("Wide|32'|16'|8'|4'|2'");
const zqParameterTypeString s_osc2Ranges("Lo|32'|16'|8'|4'|2'");
const zqParameterTypeBiSquared s_fine("%+.2f", "semi", -7.0f, 7.0f);
const zqParameterTypeFloat s_wideFine("%.2f", "semi", -70.0f, 70.0f);
const zqParameterTypeTorvixWave s_wave1("Tri");
const zqParameterTypeTorvixWave s_wave2("Noise");
const zqParameterTypeBiPercent s_biPercent("%+.0f", "%", -100.0f, 100.0f);
const zqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const zqParameterTypeFloat s_slope("%.0f", "dB/oct", 0.0f, 24.0f);
const zqParameterTypeString s_mod1Sources("Env 1|Env 2|Osc 1|Osc 2");
const zqParameterTypeString s_destinations("Osc Pitch|Osc 1 Wave|Osc 2 Pitch|HPF Cutoff|LPF Cutoff");
const zqParameterTypeString s_mod2Sources("LFO|MW x LFO|MW|AT");
const zqParameterTypeString s_wheelDestinations("Off|Vib|Wah|Trem");
const zqParameterTypeSquared s_lfoRate("%.2f", "Hz", 0.01f, 20.0f);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zqParameterTypeFloat s_wheel("%.0f", nullptr, 0.0f, 127.0f);

constexpr std::int32_t kFixed = kParameterNotAutomatable | kParameterStepped; // flags 3

#define ROW(i, key, def, name, type, flags) {i, key, 0, def, name, type, nullptr, flags, nullptr}
const zqParameterInfo s_rows[TorvixTubeSynth::kParameterCount] = {
    ROW(0, "Polyphony", 0.0f, "Polyphony", &s_polyphony, kFixed),
    ROW(1, "GlideMode", 0.0f, "Glide Mode", &s_glideModes, kFixed),
    ROW(2, "GlideTime", 0.25f, "Glide Time", &s_seconds, 0),
    ROW(3, "EnvRetrig", 0.0f, "Env Retrig", &s_onOff, kFixed),
    ROW(4, "Osc1Range", 0.6f, "Osc 1 Range", &s_osc1Ranges, 0),
    ROW(5, "Osc1Fine", 0.5f, "Osc 1 Fine", &s_fine, 0),
    ROW(6, "Osc1Shape", 0.334f, "Osc 1 Shape", &s_wave1, 0),
    ROW(7, "Osc1EnvShape", 0.5f, "Osc 1 Env Shape", &s_biPercent, 0),
    ROW(8, "Osc2Range", 0.6f, "Osc 2 Range", &s_osc2Ranges, 0),
    ROW(9, "Osc2Fine", 0.5f, "Osc 2 Fine", &s_fine, 0),
    ROW(10, "Osc2Shape", 0.334f, "Osc 2 Shape", &s_wave2, 0),
    ROW(11, "Osc2EnvShape", 0.5f, "Osc 2 Env Shape", &s_biPercent, 0),
    ROW(12, "MixOsc1", 1.0f, "Osc 1 Mix", &s_percent, 0),
    ROW(13, "MixOsc2", 1.0f, "Osc 2 Mix", &s_percent, 0),
    ROW(14, "MixRing", 0.0f, "Ring Mod Mix", &s_percent, 0),
    ROW(15, "MixDrive", 0.0f, "Mixer Drive", &s_percent, 0),
    ROW(16, "HpfCutoff", 0.0f, "HPF Cutoff", &s_percent, 0),
    ROW(17, "HpfReso", 0.0f, "HPF Reso", &s_percent, 0),
    ROW(18, "HpfSlope", 1.0f, "HPF Slope", &s_slope, 0),
    ROW(19, "HpfDrive", 0.0f, "HPF Saturation", &s_percent, 0),
    ROW(20, "HpfEnv", 0.5f, "HPF Env", &s_biPercent, 0),
    ROW(21, "HpfKey", 1.0f, "HPF Keytrack", &s_percent, 0),
    ROW(22, "LpfCutoff", 1.0f, "LPF Cutoff", &s_percent, 0),
    ROW(23, "LpfReso", 0.0f, "LPF Reso", &s_percent, 0),
    ROW(24, "LpfSlope", 1.0f, "LPF Slope", &s_slope, 0),
    ROW(25, "LpfDrive", 0.0f, "LPF Saturation", &s_percent, 0),
    ROW(26, "LpfEnv", 0.5f, "LPF Env", &s_biPercent, 0),
    ROW(27, "LpfKey", 1.0f, "LPF Keytrack", &s_percent, 0),
    ROW(28, "Env1Att", 0.0f, "Env 1 Attack", &s_seconds, 0),
    ROW(29, "Env1Dec", 0.5f, "Env 1 Decay", &s_seconds, 0),
    ROW(30, "Env1Sus", 0.0f, "Env 1 Sustain", &s_percent, 0),
    ROW(31, "Env1Rel", 0.25f, "Env 1 Release", &s_seconds, 0),
    ROW(32, "Env1Vel", 0.0f, "Env 1 Vel Sens", &s_percent, 0),
    ROW(33, "Env2Att", 0.0f, "Env 2 Attack", &s_seconds, 0),
    ROW(34, "Env2Dec", 0.5f, "Env 2 Decay", &s_seconds, 0),
    ROW(35, "Env2Sus", 1.0f, "Env 2 Sustain", &s_percent, 0),
    ROW(36, "Env2Rel", 0.0f, "Env 2 Release", &s_seconds, 0),
    ROW(37, "Env2Vel", 0.0f, "Env 2 Vel Sens", &s_percent, 0),
    ROW(38, "Mod1Source", 0.0f, "Mod 1 Source", &s_mod1Sources, 0),
    ROW(39, "Mod1Depth", 0.5f, "Mod 1 Depth", &s_biPercent, 0),
    ROW(40, "Mod1Dest", 0.0f, "Mod 1 Dest", &s_destinations, 0),
    ROW(41, "Mod2Source", 0.0f, "Mod 2 Source", &s_mod2Sources, 0),
    ROW(42, "Mod2Depth", 0.5f, "Mod 2 Depth", &s_biPercent, 0),
    ROW(43, "Mod2Dest", 1.0f, "Mod 2 Dest", &s_destinations, 0),
    ROW(44, "ModWheelDest", 0.333f, "Modwheel Dest", &s_wheelDestinations, 0),
    ROW(45, "ModLfoRate", 0.524f, "Mod LFO Rate", &s_lfoRate, 0),
    ROW(46, "AmpShape", 0.0f, "Amp Shape", &s_percent, 0),
    ROW(47, "AmpLevel", 0.5f, "Amp Level", &s_level, kFixed),
    ROW(48, "Drift", 0.33f, "Drift", &s_percent, 0),
    ROW(49, "Dust", 0.0f, "Dust", &s_percent, 0),
    ROW(50, "ModWheelPos", 0.0f, "Modwheel Pos", &s_wheel, kFixed),
};
#undef ROW

inline float signedSquare(float x) { return std::fabs(x) * x; }

} // namespace

// ---------------------------------------------------------------- life cycle

zqDSP* createTorvixTubeSynth(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new TorvixTubeSynth(parent, streamInfo);
}

zqDSP* TorvixTubeSynth::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return createTorvixTubeSynth(parent, streamInfo);
}

void TorvixTubeSynth::registerModule()
{
    Zel::N4::N4ModuleRegistry::registerModule(kTypeName, &createTorvixTubeSynth, kKind, voiceRecordSize());
}

std::size_t TorvixTubeSynth::voiceRecordSize() { return sizeof(TubeSynthVoice); }

TorvixTubeSynth::TorvixTubeSynth(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    rowOsc1FineWide_ = s_rows[V::kOsc1Fine];
    rowOsc1FineWide_.type = &s_wideFine;
    rowOsc2FineLo_ = s_rows[V::kOsc2Fine];
    rowOsc2FineLo_.type = &s_lfoRate;
    if (parent) {
        std::int32_t size = 0;
        const void* patch = parent->getData(kPatchPointerCode, &size);
        if (patch && size == static_cast<std::int32_t>(sizeof(void*)))
            init(static_cast<Zel::N4::N4Patch*>(const_cast<void*>(patch)));
    }
    setStampOffset(1);
    voiceSizeOk_ = voiceManager && voiceManager->voiceStride() >= sizeof(TubeSynthVoice);
    if (voiceManager && !voiceSizeOk_)
        Zel::N4::N4DebugPrint(Zel::N4::kN4DebugAlways,
                              "TorvixTubeSynth: engine voices hold %u bytes, %u needed; the synth stays silent",
                              static_cast<unsigned>(voiceManager->voiceStride()),
                              static_cast<unsigned>(sizeof(TubeSynthVoice)));
    setParameterTable(s_rows, kParameterCount, kParameterCount);
    held_.mode = HeldNoteStack::kLast;
    values_.setSampleRate(streamInfo ? streamInfo->getSampleRate() : 44100.0f);
    scratch_.assign(static_cast<std::size_t>(std::max(streamInfo ? streamInfo->getMaxBlockSize() : 0, kMinScratch)),
                    0.0f);
    lanes_ = std::make_unique<TubeSynthLanes>();
    cpuLevel_ = TubeSynthVoice::bestCpuLevel();
    laneNoise_.assign(scratch_.size() * TubeSynthLanes::kMaxLanes, 0.0f);
    laneOut_.assign(laneNoise_.size(), 0.0f);
    for (std::int32_t row = 0; row < kParameterCount; ++row)
        applyRow(row, values[row]);
}

TorvixTubeSynth::~TorvixTubeSynth() { freeAllVoices(); }

bool TorvixTubeSynth::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    freeAllVoices();
    held_.clear();
    values_.sustainPedal = false;
    values_.setSampleRate(streamInfo ? streamInfo->getSampleRate() : 44100.0f);
    values_.lfoPhase = 0.0f;
    publishMeters();
    started_ = false;
    for (float& m : values_.meters)
        m = 0.0f;
    const int block = std::max(streamInfo ? streamInfo->getMaxBlockSize() : 0, kMinScratch);
    if (scratch_.size() < static_cast<std::size_t>(block)) {
        scratch_.assign(static_cast<std::size_t>(block), 0.0f);
        laneNoise_.assign(scratch_.size() * TubeSynthLanes::kMaxLanes, 0.0f);
        laneOut_.assign(laneNoise_.size(), 0.0f);
    }
    for (std::int32_t row = 0; row < kParameterCount; ++row)
        setParameter(row, values[row]);
    reportFaults();
    return true;
}

// ---------------------------------------------------------------- parameters

void TorvixTubeSynth::setParameter(std::int32_t row, float value)
{
    if (row < 0 || row >= totalCount) {
        zqDSP::setParameter(row, value);
        return;
    }
    if (!std::isfinite(value))
        return; // a non-finite value would poison every voice; the current one stays
    value = std::min(std::max(value, 0.0f), 1.0f);
    zqDSP::setParameter(row, value);
    applyRow(row, value);
}

void TorvixTubeSynth::applyRow(std::int32_t row, float w)
{
    const zqParameterInfo* info = getParameterInfo(row);
    const zqParameterType* type = info ? info->type : nullptr;
    const int a = (type && type->getSteps() > 0) ? type->toStep(w) : 0;
    values_.apply(row, w, a);
    switch (row) {
    case V::kPolyphony: setMaxVoices(a); break;
    case V::kOsc1Range: setParameter(V::kOsc1Fine, values[V::kOsc1Fine]); break;
    case V::kOsc2Range: setParameter(V::kOsc2Fine, values[V::kOsc2Fine]); break;
    case V::kMod1Dest: setParameter(V::kMod1Depth, values[V::kMod1Depth]); break;
    case V::kMod2Dest: setParameter(V::kMod2Depth, values[V::kMod2Depth]); break;
    default: break;
    }
}

const zqParameterInfo* TorvixTubeSynth::getParameterInfo(std::int32_t row)
{
    // The fine rows show the type of their oscillator's range: +-70 semitones while
    // oscillator 1 is "Wide", 0.01..20 Hz while oscillator 2 is "Lo".
    if (row == V::kOsc1Fine && rangeStep(V::kOsc1Range) == 0)
        return &rowOsc1FineWide_;
    if (row == V::kOsc2Fine && rangeStep(V::kOsc2Range) == 0)
        return &rowOsc2FineLo_;
    return zqDSP::getParameterInfo(row);
}

int TorvixTubeSynth::rangeStep(std::int32_t rangeRow)
{
    const zqParameterInfo* info = zqDSP::getParameterInfo(rangeRow);
    const zqParameterType* type = info ? info->type : nullptr;
    return (type && type->getSteps() > 0) ? type->toStep(values[rangeRow]) : 0;
}

void TorvixTubeSynth::reportParameter(std::int32_t row, float value)
{
    if (owner)
        owner->parameterChanged(asDSPInterface(), row, value);
}

void TorvixTubeSynth::randomize()
{
    for (std::int32_t row = 0; row < kParameterCount; ++row) {
        const float r = static_cast<float>(plat::rand()) / 32767.0f; // one draw per row
        float v;
        switch (row) {
        case V::kPolyphony:
        case V::kAmpLevel:
            v = values[row];
            break;
        case V::kGlideTime: case V::kMixRing: case V::kHpfCutoff: case V::kEnv1Att: case V::kEnv1Rel:
        case V::kEnv2Att: case V::kEnv2Rel: case V::kDust: case V::kModWheelPos:
            v = r > 0.8f ? 0.0f : r * r * 1.5625f;
            break;
        case V::kOsc1Fine: case V::kOsc1EnvShape: case V::kOsc2Fine: case V::kOsc2EnvShape:
            v = r > 0.8f ? 0.5f : (signedSquare(2.5f * r - 1.0f) + 1.0f) * 0.5f;
            break;
        case V::kMixOsc1: case V::kMixOsc2: case V::kLpfCutoff:
            v = r * (2.0f - r);
            break;
        default: {
            const zqParameterInfo* info = getParameterInfo(row);
            const zqParameterType* type = info ? info->type : nullptr;
            v = (type && type->getSteps() > 0) ? type->fromStep(type->toStep(r)) : r;
            break;
        }
        }
        setParameter(row, v);
        reportParameter(row, v);
    }
}

// ---------------------------------------------------------------- data codes

bool TorvixTubeSynth::setData(std::int32_t code, const void* /*data*/, std::int32_t /*size*/)
{
    reportFaults();
    if (code != kDataRandomize)
        return false;
    randomize();
    return true;
}

const void* TorvixTubeSynth::getData(std::int32_t code, std::int32_t* size)
{
    reportFaults();
    int meter = -1;
    for (int i = 0; i < V::kMeterCount; ++i)
        if (kMeterCodes[i] == code)
            meter = i;
    if (meter < 0) {
        if (size)
            *size = 0;
        return nullptr;
    }
    // Called on the editor's thread: the parameter values are atomic, the rest comes from
    // what the audio thread published at the end of its last block.
    const zqValue* w = values;
    switch (meter) {
    case V::kMeterMixer:
        meterAnswer_ = std::sqrt(w[12] * w[12] + w[13] * w[13] + w[14] * w[14]) * (w[15] + 1.0f) * 0.2886f;
        break;
    case V::kMeterHpf: meterAnswer_ = (w[19] + w[17]) * 0.4f + 0.2f; break;
    case V::kMeterLpf: meterAnswer_ = (w[25] + w[23]) * 0.4f + 0.2f; break;
    case V::kMeterLfo: {
        // The rate against 10 Hz, where the LED stays lit.
        const float rate = V::lfoHertz(w[V::kModLfoRate]) * 0.1f;
        if (rate > 1.0f) {
            meterAnswer_ = 1.0f;
        } else {
            const float p = shownLfoPhase_.load(std::memory_order_relaxed);
            const float d = p < 0.5f ? 0.5f - p : (p < 1.5f ? p - 0.5f : 2.5f - p);
            meterAnswer_ = rate * (1.0f - d) + d;
        }
        break;
    }
    default: meterAnswer_ = shownMeters_[meter].load(std::memory_order_relaxed); break;
    }
    if (size)
        *size = static_cast<std::int32_t>(sizeof(float));
    return &meterAnswer_;
}

void TorvixTubeSynth::publishMeters()
{
    for (int m : {V::kMeterOsc1, V::kMeterOsc2, V::kMeterAmp})
        shownMeters_[m].store(values_.meters[m], std::memory_order_relaxed);
    shownLfoPhase_.store(values_.lfoPhase, std::memory_order_relaxed);
}

void TorvixTubeSynth::idle()
{
    zqDSP::idle();
    reportFaults();
}

void TorvixTubeSynth::reportFaults()
{
    const int n = faults_.load(std::memory_order_relaxed);
    if (n > 0 && faultsReported_ == 0) {
        Zel::N4::N4DebugPrint(Zel::N4::kN4DebugAlways,
                              "TorvixTubeSynth %p: a voice turned non-finite and was silenced",
                              static_cast<void*>(this));
        faultsReported_ = n;
    }
}

// ---------------------------------------------------------------- MIDI

double TorvixTubeSynth::songPosition() const { return streamInfo ? streamInfo->getPosition() : 0.0; }

TubeSynthVoice* TorvixTubeSynth::startVoice(const N4Event& event, bool firstKey)
{
    if (!voiceSizeOk_)
        return nullptr;
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return nullptr;
    TubeSynthVoice* voice = slot->become<TubeSynthVoice>();
    voice->start(event, values_, firstKey, songPosition());
    return voice;
}

void TorvixTubeSynth::noteOn(const N4Event& in)
{
    N4Event event = in;
    if (!std::isfinite(event.pitchOffset))
        event.pitchOffset = 0.0f;
    if (!std::isfinite(event.gain))
        event.gain = 0.0f;

    if (voiceList && values_.polyphony == 1) {
        held_.push(event);
        static_cast<TubeSynthVoice*>(voiceList)->retrigger(event, values_, values_.retrigger, true, songPosition());
        return;
    }
    if (voiceList && values_.glideMode != V::kGlideOff) {
        // glide from the sounding voice nearest to the new key
        const int key = static_cast<int>(event.data1) + event.transpose;
        double best = 99999.0;
        const TubeSynthVoice* nearest = nullptr;
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            const double d = static_cast<double>(v->note - key);
            if (d * d < best) {
                best = d * d;
                nearest = static_cast<const TubeSynthVoice*>(v);
            }
        }
        if (nearest)
            values_.lastPitch = nearest->currentPitch();
    }
    held_.push(event);
    startVoice(event, held_.count == 1);
}

void TorvixTubeSynth::noteOff(const N4Event& event)
{
    const bool hard = (event.type & 0xF0) == Zel::N4::kN4NoteOff && event.data2 == 0x80;
    N4Event fallback;
    bool hasFallback = false;
    if (const N4Event* f = held_.pop(event.data1)) {
        fallback = *f;
        hasFallback = true;
    }
    for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
        if (v->note != event.data1)
            continue;
        TubeSynthVoice* voice = static_cast<TubeSynthVoice*>(v);
        if (hard) {
            voice->hardStop();
        } else if (values_.sustainPedal && voice->state > TubeSynthVoice::kReleased) {
            voice->state = TubeSynthVoice::kSustained;
        } else if (values_.polyphony == 1 && hasFallback) {
            held_.push(fallback);
            voice->retrigger(fallback, values_, false, false, songPosition());
        } else {
            voice->release();
        }
    }
}

void TorvixTubeSynth::cutAllVoices()
{
    for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
        static_cast<TubeSynthVoice*>(v)->hardStop();
}

void TorvixTubeSynth::controller(int number, int value)
{
    const float v = static_cast<float>(value) / 127.0f;
    switch (number) {
    case 1:
        reportParameter(V::kModWheelPos, v); // the parent sets it back as a parameter
        break;
    case 11:
        values_.expression = v;
        values_.expressionLevel = v * values_.ampLevel;
        break;
    case 64:
        if (value > 63) {
            values_.sustainPedal = true;
        } else if (values_.sustainPedal) {
            values_.sustainPedal = false;
            for (N4Voice* voice = voiceList; voice; voice = voice->nextOfOwner) {
                if (voice->state == TubeSynthVoice::kSustained) {
                    const N4Event off = N4Event::message(Zel::N4::kN4NoteOnRaw, static_cast<std::uint8_t>(voice->note), 0);
                    midiEvent(&off);
                }
            }
        }
        break;
    case 120:
    case 123:
        held_.clear();
        cutAllVoices();
        break;
    case 121: {
        values_.expression = 1.0f;
        values_.expressionLevel = values_.ampLevel;
        values_.bendPitch = values_.bendOffset * V::kSemitone;
        values_.aftertouch = 0.0f;
        const N4Event pedal = N4Event::message(Zel::N4::kN4ControlChange, 64, 0);
        midiEvent(&pedal);
        break;
    }
    default:
        break;
    }
}

bool TorvixTubeSynth::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    switch (event->type & 0xF0) {
    case Zel::N4::kN4NoteOnGain:
        noteOn(*event);
        return true;
    case Zel::N4::kN4NoteOff:
    case Zel::N4::kN4NoteOnRaw:
        noteOff(*event);
        return true;
    case Zel::N4::kN4ControlChange:
        controller(event->data1, event->data2);
        return true;
    case Zel::N4::kN4ChannelPressure: {
        const float v = static_cast<float>(event->data1);
        values_.aftertouch = v * v * 6.20001229e-05f + 1e-8f;
        return true;
    }
    case Zel::N4::kN4PitchState: {
        const float position = std::isfinite(event->bendPosition) ? event->bendPosition : 0.0f;
        const float offset = std::isfinite(event->pitchOffset) ? event->pitchOffset : 0.0f;
        values_.bendOffset = offset;
        const float range = static_cast<float>(position > 0.0f ? event->data1 : event->data2);
        values_.bendPitch = (range * position + offset) * V::kSemitone;
        return true;
    }
    default:
        return false;
    }
}

void TorvixTubeSynth::releaseVoice(N4Voice* voice, float* report)
{
    if (!voice)
        return;
    if (report) {
        report[0] = voice->firstReportValue();
        report[1] = voice->secondReportValue();
    }
    static_cast<TubeSynthVoice*>(voice)->hardStop();
}

void TorvixTubeSynth::transport(std::uint32_t flags, double jump)
{
    if (!streamInfo)
        return;
    if ((flags & 4u) || ((flags & 8u) && std::fabs(jump) > 1.5)) {
        double p = std::fmod(streamInfo->getPosition() * streamInfo->getSamplesPerBeat() *
                                 static_cast<double>(values_.lfoIncrement),
                             2.0);
        if (!(p >= 0.0))
            p = std::isfinite(p) ? p + 2.0 : 0.0;
        values_.lfoPhase = static_cast<float>(p);
    }
}

// ---------------------------------------------------------------- audio

void TorvixTubeSynth::process(float** /*inputs*/, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    if (frames <= 0 || !outputs || !outputs[0] || offset < 0)
        return;
    float* left = outputs[0] + offset;
    const bool stereo = !streamInfo || streamInfo->getNumOutputs() >= 2;
    float* right = (stereo && outputs[1]) ? outputs[1] + offset : nullptr;
    if (flags && (*flags & zelPlugin::kProcessClearOutputs)) {
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
        if (right)
            std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    }
    const std::int32_t chunk = static_cast<std::int32_t>(scratch_.size());
    for (std::int32_t done = 0; done < frames; done += chunk) {
        const std::int32_t n = std::min(chunk, frames - done);
        renderVoices(left + done, right ? right + done : nullptr, n);
    }
    // Seven voices at the top drive and level stack past full scale: the sum is held
    // below +24 dBFS (untouched up to +18 dBFS).
    Zel::N4::boundLevel(left, frames, Zel::N4::kLevelBoundHighKnee);
    if (right)
        Zel::N4::boundLevel(right, frames, Zel::N4::kLevelBoundHighKnee);
    if (voiceList && flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

namespace {
// A voice's mono samples added to both outputs.
void addVoice(const float* samples, int n, float* left, float* right)
{
    for (int i = 0; i < n; ++i)
        left[i] += samples[i];
    if (right)
        for (int i = 0; i < n; ++i)
            right[i] += samples[i];
}
} // namespace

N4Voice** TorvixTubeSynth::renderVoice(N4Voice** link, float* left, float* right, std::int32_t frames)
{
    TubeSynthVoice* voice = static_cast<TubeSynthVoice*>(*link);
    int written = 0;
    const bool alive = voice->render(values_, voiceCount, scratch_.data(), frames, &written, cpuLevel_);
    bool sounds = false;
    link = finishVoice(link, alive, &sounds);
    if (sounds)
        addVoice(scratch_.data(), written, left, right);
    return link;
}

N4Voice** TorvixTubeSynth::renderGroup(N4Voice** link, int count, float* left, float* right, std::int32_t frames)
{
    TubeSynthVoice* group[TubeSynthLanes::kMaxLanes] = {};
    N4Voice* v = *link;
    for (int k = 0; k < count; ++k, v = v->nextOfOwner) {
        group[k] = static_cast<TubeSynthVoice*>(v);
        group[k]->beginBlock(values_, frames);
    }
    const float* samples = laneOut_.data();
    lanes_->render(group, count, values_, frames, laneNoise_.data(), laneOut_.data(), cpuLevel_);
    int sounding[TubeSynthLanes::kMaxLanes];
    int used = 0;
    for (int k = 0; k < count; ++k) {
        const bool alive = group[k]->endBlock(values_, voiceCount, frames);
        bool sounds = false;
        link = finishVoice(link, alive, &sounds);
        if (sounds)
            sounding[used++] = k;
    }
    for (int k = 0; k < used; ++k)
        addVoice(samples + sounding[k] * frames, frames, left, right);
    return link;
}

N4Voice** TorvixTubeSynth::finishVoice(N4Voice** link, bool alive, bool* sounds)
{
    TubeSynthVoice* voice = static_cast<TubeSynthVoice*>(*link);
    *sounds = voice->isFinite();
    if (!*sounds) {
        // never passed on: the block of this voice is dropped and the voice silenced
        voice->silence();
        faults_.fetch_add(1, std::memory_order_relaxed);
    }
    if (!alive) {
        *link = voice->nextOfOwner;
        voice->nextOfOwner = nullptr;
        freeVoice(voice);
        return link;
    }
    return &voice->nextOfOwner;
}

void TorvixTubeSynth::setVoiceRendering(bool lanes, TubeSynthCpuLevel level)
{
    laneRendering_ = lanes;
    cpuLevel_ = std::min(level, TubeSynthVoice::bestCpuLevel());
}

void TorvixTubeSynth::renderVoices(float* left, float* right, std::int32_t frames)
{
    if (!started_) {
        started_ = true;
        if (!voiceList) {
            // A silent placeholder keeps one voice alive, so the meters and the mono
            // retrigger always have a voice to work on.
            const N4Event placeholder = N4Event::noteOn(60, 1, 0.0f);
            if (TubeSynthVoice* v = startVoice(placeholder, true))
                v->makeSilentPlaceholder();
        }
    }

    // In list order: a run of consecutive voices that render the whole block goes through
    // the lanes together, any other voice renders alone. Either way the voices draw their
    // noise and add their samples in list order, and each voice's end test sees the voice
    // count that the voices before it left.
    const int width = laneRendering_ ? TubeSynthLanes::width(cpuLevel_) : 1;
    for (N4Voice** link = &voiceList; *link;) {
        int count = 0;
        for (N4Voice* v = *link; v && count < width && static_cast<TubeSynthVoice*>(v)->rendersWholeBlocks();
             v = v->nextOfOwner)
            ++count;
        link = count >= kMinLaneVoices ? renderGroup(link, count, left, right, frames)
                                       : renderVoice(link, left, right, frames);
    }

    values_.lfoPhase = std::fmod(static_cast<float>(frames) * values_.lfoIncrement + values_.lfoPhase, 2.0f);
    if (!voiceList) {
        values_.meters[V::kMeterOsc1] = 0.5f;
        values_.meters[V::kMeterOsc2] = 0.5f;
        values_.meters[V::kMeterAmp] = 0.0f;
    }
    publishMeters();
}
