/*
 * Turns host input or generated noise into enveloped voices, adding them and a direct Thru path
 * into the output pair. prepare must run before process, because it sizes the noise buffer and
 * replays the parameters at the new rate. setParameter derives gains, pitch ratio and envelope
 * settings, then bumps a change counter that voices compare with their snapshot. midiEvent starts
 * and releases voices, while process picks the input, runs Thru, renders the voice list, frees
 * finished voices and publishes meters through atomics. Pitch skips the counter: voices reread the
 * shared ratio at each control step.
 */
#include "engine/modules/instruments/AudioInputSynth.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/core/SignedPhase.h"
#include "engine/modules/instruments/InstrumentOutput.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeInt s_pitch("%+d", nullptr, -24, 48);
const zqParameterTypeFloat s_fine("%+.0f", "cents", -100.0f, 100.0f);
const zqParameterTypeInt s_polyphony("%d", "voices", 1, 7);
const zqParameterTypeString s_input("Stereo|Left|Right|Noise");
const zqParameterTypeString s_mode("Gate|Ring|Reso");
const zqParameterTypedB s_thru("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const N4EnvelopeTime s_attack("%.2f", "s", 0.0f, 100.0f);
const zqParameterTypeSquared s_hold("%.1f", "ms", 0.0f, 500.0f);
const N4EnvelopeTime s_decay("%.2f", "s", 0.0f, 30.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

// Rows stand in the order of the Param enum, because setParameter and prepare use the same index
// for values[]. Release shares the Decay type, so both show the same range of seconds.
const zqParameterInfo s_params[AudioInputSynth::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Pitch", 0, 0.5f, "Pitch", &s_pitch, nullptr, 0, nullptr},
    {1, "Fine", 0, 0.5f, "Fine Tune", &s_fine, nullptr, 0, nullptr},
    {2, "Polyphony", 0, 0.44f, "Polyphony", &s_polyphony, nullptr, 0, nullptr},
    {3, "Input", 0, 0.0f, "Input", &s_input, nullptr, 2, nullptr},
    {4, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {5, "Thru", 0, 0.5f, "Thru", &s_thru, nullptr, 0, nullptr},
    {6, "Attack", 0, 0.0f, "Attack", &s_attack, nullptr, 0, nullptr},
    {7, "Hold", 0, 0.1f, "Hold", &s_hold, nullptr, 0, nullptr},
    {8, "Decay", 0, 0.5f, "Decay", &s_decay, nullptr, 0, nullptr},
    {9, "Sustain", 0, 1.0f, "Sustain", &s_percent, nullptr, 0, nullptr},
    {10, "Release", 0, 0.1f, "Release", &s_decay, nullptr, 0, nullptr},
    {11, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
    {12, "VelSens", 0, 0.5f, "Vel Sens", &s_percent, nullptr, 0, nullptr},
};

constexpr float kTwoPi = 6.2831855f;
constexpr float kDamping = 0.01f;
// Added to the filter inputs in the Gate and Reso modes so that their states settle on a tiny
// non-zero value under silence; it is also the gap at which the Thru glide snaps to its target.
constexpr float kTiny = 1e-8f;
// The resonator rings up to 1 / 0.01 = 100 times an input at its note: its band state is
// held within +-5, so that a voice (gain at most 2) stays below +20 dBFS and, with the
// Thru path at its top, the instrument below +24 dBFS.
constexpr float kBandLimit = 5.0f;

} // namespace

AudioInputSynth::AudioInputSynth(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    if (parent) {
        std::int32_t size = 0;
        const void* p = parent->getData('N4pp', &size);
        // The answer is the patch pointer itself, so its size must equal that of a pointer before
        // it is cast. Without a patch, streams_ stays null and process never touches the host
        // inputs.
        if (p && size == static_cast<std::int32_t>(sizeof(void*))) {
            auto* patch = static_cast<N4Patch*>(const_cast<void*>(p));
            init(patch);
            streams_ = patch->getStreamManager();
        }
    }
}

AudioInputSynth::~AudioInputSynth() { freeAllVoices(); }

zqDSP* AudioInputSynth::create(zqDSP* parent, zqStreamInfo* info) { return new AudioInputSynth(parent, info); }
const zqParameterInfo* AudioInputSynth::parameterTable() { return s_params; }

bool AudioInputSynth::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Running voices hold per-sample frequencies and coefficients worked out from the old rate, so
    // they are dropped before sr_ changes.
    freeAllVoices();
    sr_ = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
    isr_ = 1.0f / sr_;
    const int maxBlock = streamInfo && streamInfo->getMaxBlockSize() > 0 ? streamInfo->getMaxBlockSize() : 4096;
    noise_.assign(static_cast<std::size_t>(maxBlock), 0.0f);
    peakHold_ = meter_ = voiceLevel_ = 0.0f;
    frame_ = 0;
    envelope_.controlRate = sr_ / static_cast<float>(kControlStep);
    envelope_.setParameter(0.6f, EnvelopeParams::kVelCurve);
    envelope_.setParameter(0.1f, EnvelopeParams::kFadeOut);
    // Replaying the stored values rebuilds the derived state. It comes after controlRate is set,
    // and thru_ then jumps to its target so that playback doesn't open with a glide.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    thru_ = thruTarget_;
    return true;
}

void AudioInputSynth::setParameter(std::int32_t index, float value)
{
    // Values outside 0..1 (NaN among them) are stored as the nearest valid one, so that no
    // derived value and no running state turns non-finite.
    zqDSP::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kPitch:
    case kFine:
        // The offset is in semitones. Fine spans one semitone each way: 0.5 gives 2 * 0.5 - 1 = 0,
        // and 1.0 gives +1, which is 100 cents.
        offset_ = static_cast<float>(s_pitch.toStep(values[kPitch])) + 2.0f * values[kFine] - 1.0f;
        applyPitch();
        break;
    case kPolyphony: setMaxVoices(s_polyphony.toStep(x)); break;
    case kInput: input_ = s_input.toStep(x); break;
    case kMode: mode_ = s_mode.toStep(x); break;
    // The square law puts unity at the middle: 0.5 gives 4 * 0.25 = 1, and 1.0 gives 4, about +12
    // dB. Once the guard is set the target stays 0 whatever value arrives, also when prepare
    // replays the parameters.
    case kThru: thruTarget_ = guard_ ? 0.0f : 4.0f * x * x; break;
    case kLevel: level_ = 4.0f * x * x; break;
    case kAttack: envelope_.setParameter(x, EnvelopeParams::kAttack); break;
    case kHold: envelope_.setParameter(x * 0.35356f, EnvelopeParams::kHold); break;
    case kDecay: envelope_.setParameter(x, EnvelopeParams::kDecay); break;
    case kSustain: envelope_.setParameter(x, EnvelopeParams::kSustain); break;
    case kRelease: envelope_.setParameter(x, EnvelopeParams::kRelease); break;
    case kVelSens: envelope_.setParameter(x, EnvelopeParams::kVelSens); break;
    default: break;
    }
    ++changes_;
}

// Converts semitones to a frequency factor: +12 gives 2 and -12 gives 0.5. Sounding voices follow
// within one control step.
void AudioInputSynth::applyPitch() { ratio_ = std::exp2((offset_ + bend_) / 12.0f); }

bool AudioInputSynth::setData(std::int32_t code, const void*, std::int32_t)
{
    if (code != 'N4zz')
        return false;
    guard_ = true;
    // Only the target drops to zero here; process glides the actual gain down, so Thru fades out
    // over a fraction of a second instead of clicking.
    thruTarget_ = 0.0f;
    return true;
}

const void* AudioInputSynth::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) { return dataAnswer(size, p, n); };
    switch (code) {
    case kMeterCode:
        // Counts the reading so that process can lower the held peak. The value is copied from the
        // atomic into a member because the caller receives a pointer that must outlive this call.
        readings_.fetch_add(1, std::memory_order_relaxed);
        meterAnswer_ = shownMeter_.load(std::memory_order_relaxed);
        return answer(&meterAnswer_, 4);
    case kVoiceLevelCode:
        voiceLevelAnswer_ = shownVoiceLevel_.load(std::memory_order_relaxed);
        return answer(&voiceLevelAnswer_, 4);
    case 'CADi': return answer(cadDescriptor_, static_cast<std::int32_t>(sizeof cadDescriptor_));
    case 'CADs':
        readings_.fetch_add(1, std::memory_order_relaxed);
        frameAnswer_ = shownFrame_.load(std::memory_order_relaxed);
        return answer(&frameAnswer_, 4);
    default: return zqDSP::getData(code, size);
    }
}

bool AudioInputSynth::midiEvent(const N4Event* event)
{
    if (!event || event->type < 0x10 || event->type > 0xBF)
        return false;
    const N4Event& e = *event;
    const std::uint8_t kind = e.kind();
    if (kind == kN4NoteOnGain || kind == kN4NoteOnExtended) {
        startVoice(e, e.gain, kind == kN4NoteOnExtended);
        return true;
    }
    // A raw note-on with velocity 0 starts nothing and goes on to the note-off test below.
    if (kind == kN4NoteOnRaw && e.data2 > 0) {
        const N4Event plain = N4Event::noteOn(e.data1, e.data2, 1.0f);
        startVoice(plain, 1.0f, false);
        return true;
    }
    if (e.isNoteOff()) {
        // A velocity of 128 lies outside the 7-bit MIDI range and serves as a mark for the quick
        // fade instead of the normal release. Every voice on the key is affected, since repeated
        // notes may have stacked several.
        const bool fast = kind == kN4NoteOff && e.data2 == 128;
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* av = static_cast<AudioInputVoice*>(v);
            if (av->key != e.data1)
                continue;
            av->state = fast ? 0 : 1;
            av->envelope.enterStage(fast ? N4Envelope::kFadeOut : N4Envelope::kRelease);
        }
        return true;
    }
    if (kind == kN4PitchState) {
        // Upward and downward bends have separate ranges in semitones. With data1 = 2, a position
        // of 0.5 and no offset, bend_ becomes 1 and the pitch rises by a factor of about 1.059.
        const float r = e.bendPosition > 0.0f ? e.data1 : e.data2;
        bend_ = r * e.bendPosition + e.pitchOffset;
        detune_ = e.pitchOffset;
        applyPitch();
        return true;
    }
    if (kind == kN4ControlChange) {
        if (e.data1 == 120 || e.data1 == 123) {
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
                v->state = 1;
                static_cast<AudioInputVoice*>(v)->envelope.enterStage(N4Envelope::kRelease);
            }
        } else if (e.data1 == 121) {
            // Resetting the controllers removes the bend but keeps the pitch offset that came with
            // the last pitch state.
            bend_ = detune_;
            applyPitch();
        }
        return true;
    }
    return true;
}

void AudioInputSynth::startVoice(const N4Event& e, float gain, bool extended)
{
    // A flagged note releases earlier flagged voices that are still held. tieInForce is set only
    // at the end of a voice's render, so flagged notes arriving together before the next block
    // don't release one another and can form a chord.
    if (e.voiceFlag)
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* av = static_cast<AudioInputVoice*>(v);
            if (av->state > 1 && av->tieInForce) {
                av->state = 1;
                av->envelope.enterStage(N4Envelope::kRelease);
            }
        }
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return;
    auto* v = slot->become<AudioInputVoice>();
    if (!v) { // the pool's slots are too small for this voice
        unlinkOwnVoice(slot);
        freeVoice(slot);
        return;
    }
    v->key = e.data1;
    v->note = e.data1;
    v->tieReceived = e.voiceFlag;
    v->tieInForce = 0;
    v->snapshot = changes_;
    // Frequency is kept in cycles per sample: key 69 without transposition at 44100 Hz gives 440 /
    // 44100, about 0.00998.
    v->noteFrequency = 440.0f * std::exp2((static_cast<float>(e.data1 + e.transpose) - 69.0f) / 12.0f) * isr_;
    v->frequency = v->noteFrequency * ratio_;
    v->ringPhase = 0.0f;
    v->band[0] = v->band[1] = v->low[0] = v->low[1] = 0.0f;
    v->resonator = 0.0f;
    v->damping = kDamping;
    v->dc[0] = v->dc[1] = 0.0f;
    v->dcCoefficient = 125.0f * isr_;
    v->pan = 0.5f;
    if (extended) {
        const N4NoteExtension& x = noteExtension(e);
        v->pan = std::min(std::max(x.pan, 0.0f), 1.0f);
        v->envelope.timeOffsets[N4Envelope::kDecay] = (x.decayFactor - 1.0f) * values[kDecay];
    }
    v->velocityGain = gain;
    v->scaledGain = gain * level_;
    // The key distance from 60 is passed as the natural log of its frequency ratio: 0.057762265 is
    // ln 2 / 12, so key 72 gives about 0.693.
    const float start = v->envelope.start(&envelope_, static_cast<float>(e.data2) / 127.0f,
                                          (static_cast<float>(e.data1) - 60.0f) * 0.057762265f);
    v->gain1 = start * gain * level_ * v->pan;
    v->gain0 = start * gain * level_ * (1.0f - v->pan);
    v->step0 = v->step1 = 0.0f;
    // Zero makes the first rendered sample run a control step, which sets the resonator
    // coefficient and the gain ramps before they are used.
    v->countdown = 0;
}

void AudioInputSynth::releaseVoice(N4Voice* voice, float*)
{
    if (!voice)
        return;
    // The voice stays in the list and goes on sounding through its fade; process unlinks and frees
    // it once render reports the end.
    voice->state = 0;
    static_cast<AudioInputVoice*>(voice)->envelope.enterStage(N4Envelope::kFadeOut);
}

void AudioInputSynth::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    if (!takeOutputPair(outputs, frames, offset, flags))
        return;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    // Input selection.
    const float* l = noise_.data();
    const float* r = noise_.data();
    const std::int32_t room = static_cast<std::int32_t>(noise_.size());
    if (frames > room) // a block longer than announced: render what the buffers hold
        frames = room;
    if (input_ == kNoise) {
        for (std::int32_t i = 0; i < frames; ++i)
            noise_[static_cast<std::size_t>(i)] = static_cast<float>(plat::rand()) / 65535.0f - 0.25f;
    } else if (streams_ && streams_->hostInputs && streams_->inputChannelCount > 0) {
        float** host = streams_->hostInputs;
        const int channels = streams_->inputChannelCount;
        const float* first = host[0] ? host[0] + offset : nullptr;
        const float* second = channels >= 2 && host[1] ? host[1] + offset : nullptr;
        if (channels >= 2 && first && second) {
            // Left or Right feeds the chosen channel to both sides; Stereo keeps them apart. If
            // only the first channel exists, it serves both sides whatever the choice.
            l = input_ == kRight ? second : first;
            r = input_ == kLeft ? first : second;
        } else if (first) {
            l = r = first;
        }
    }
    // Thru.
    const float step = 32.0f * isr_;
    // A one-pole glide with a time constant of 1/32 second, about 31 ms. The snap lets a fade to
    // zero reach exactly 0, so the sounding test at the end of process can turn false.
    for (std::int32_t i = 0; i < frames; ++i) {
        const float gap = thruTarget_ - thru_;
        thru_ = std::fabs(gap) < kTiny ? thruTarget_ : thru_ + gap * step;
        out0[i] += thru_ * l[i];
        out1[i] += thru_ * r[i];
    }
    // Voices.
    if (voiceList)
        markSounding(flags);
    // link points at the pointer that leads to the current voice, so removal needs no previous
    // node. After a removal it stays put, as it already leads to the successor.
    for (N4Voice** link = &voiceList; *link;) {
        auto* v = static_cast<AudioInputVoice*>(*link);
        if (v->render(this, out0, out1, l, r, frames)) {
            link = &v->nextOfOwner;
        } else {
            *link = v->nextOfOwner;
            v->nextOfOwner = nullptr;
            freeVoice(v);
        }
    }
    // Voices at the top Level on a full-scale input stack.
    boundOutputPair(outputs, frames, offset);
    // Meters.
    float p = 4.5e-5f;
    // The starting floor of 4.5e-5 keeps the logarithm finite and maps silence to about 0: 0.1 *
    // ln(4.5e-5) + 1 is roughly -0.001. A peak of 1.0 gives 1.
    for (std::int32_t i = 0; i < frames; ++i)
        p = std::max(p, std::max(std::fabs(out0[i]), std::fabs(out1[i])));
    // The exchange takes the count and clears it in one step, so no reading is lost. Sixty-four
    // halvings already push an ordinary peak far below the floor, so the cap only bounds the loop.
    for (int n = std::min(readings_.exchange(0, std::memory_order_relaxed), 64); n > 0; --n)
        peakHold_ *= 0.5f;
    peakHold_ = std::max(peakHold_, p);
    meter_ = std::min(0.1f * std::log(peakHold_) + 1.0f, 1.0f);
    voiceLevel_ = 0.0f;
    if (voiceList) {
        const auto* first = static_cast<const AudioInputVoice*>(voiceList);
        voiceLevel_ = first->gain0 + first->gain1;
    }
    // Maps to frames 0 to 31: a meter of 0.8 and a voice level of 1 give 0.9 * 31 = 27.9, cut to
    // 27.
    frame_ = static_cast<std::int32_t>(std::min(meter_ + 0.1f * voiceLevel_, 1.0f) * 31.0f);
    shownMeter_.store(meter_, std::memory_order_relaxed);
    shownVoiceLevel_.store(voiceLevel_, std::memory_order_relaxed);
    shownFrame_.store(frame_, std::memory_order_relaxed);
    if (thruTarget_ + thru_ > 0.0f)
        markSounding(flags);
}

bool AudioInputVoice::render(AudioInputSynth* owner, float* out0, float* out1, const float* l, const float* r,
                             std::int32_t frames)
{
    if (snapshot != owner->changes_) {
        snapshot = owner->changes_;
        scaledGain = velocityGain * owner->level_;
        envelope.update();
    }
    const int mode = owner->mode_;
    for (std::int32_t i = 0; i < frames; ++i) {
        // The countdown carries over between blocks, so control steps stay 32 samples apart
        // whatever the block size.
        if (--countdown < 0) {
            countdown = AudioInputSynth::kControlStep - 1;
            frequency = noteFrequency * owner->ratio_;
            // The angle is capped at 1 radian per sample, about 7.6 kHz at 48 kHz, so higher notes
            // ring at that pitch. The cubic approximates 2 * sin(w / 2), the tuning coefficient of
            // this state-variable filter.
            const float w = std::min(kTwoPi * frequency, 1.0f);
            resonator = w - 0.0416f * w * w * w;
            float g = envelope.advance() * scaledGain;
            if (mode == AudioInputSynth::kReso)
                g *= 0.5f;
            const float n = static_cast<float>(AudioInputSynth::kControlStep);
            // Each ramp starts from the gain actually reached and arrives at the new target after
            // 32 samples, so rounding errors don't build up from step to step.
            step1 = (pan * g - gain1) / n;
            step0 = ((1.0f - pan) * g - gain0) / n;
        }
        const float x0 = l[i], x1 = r[i];
        switch (mode) {
        case AudioInputSynth::kGate: {
            // dc tracks the slow average of the input at about 20 Hz (125 / 2π), and subtracting
            // it removes a constant offset.
            const float a = x0 + kTiny - dc[0];
            dc[0] += a * dcCoefficient;
            const float b = x1 + kTiny - dc[1];
            dc[1] += b * dcCoefficient;
            out0[i] += a * gain0;
            out1[i] += b * gain1;
            break;
        }
        case AudioInputSynth::kRing: {
            // The phase covers two units per cycle, hence the doubled frequency. The odd
            // polynomial approximates sin(πp): it is 0 at p = 0 and p = ±1, and about 0.984 at
            // 0.5, so the wrap causes no jump.
            ringPhase = wrapSignedPhase(ringPhase + 2.0f * frequency);
            const float p = ringPhase;
            const float s = 3.0f * p - 4.5f * p * p * p + 1.5f * p * p * p * p * p;
            out0[i] += s * x0 * gain0;
            out1[i] += s * x1 * gain1;
            break;
        }
        default: {
            band[0] = std::clamp(band[0] + resonator * (x0 - damping * band[0] - low[0] + kTiny), -kBandLimit, kBandLimit);
            // The low state uses the band value just computed; this staggered order is part of the
            // filter, and using the old value would change its damping.
            low[0] += resonator * band[0];
            band[1] = std::clamp(band[1] + resonator * (x1 - damping * band[1] - low[1] + kTiny), -kBandLimit, kBandLimit);
            low[1] += resonator * band[1];
            out0[i] += band[0] * gain0;
            out1[i] += band[1] * gain1;
            break;
        }
        }
        gain0 += step0;
        gain1 += step1;
    }
    tieInForce = tieReceived;
    // Held state and loudness both raise the priority, so a released, quiet voice ranks below a
    // held, loud one of the same class.
    priority = static_cast<float>(state) + priorityClass + gain0 + gain1;
    return !envelope.done();
}

} // namespace N4
} // namespace Zel
