/*
 * Measures incoming events as a value of 0..1, bends that value through the curve and sends the
 * result on through the base class. midiEvent sets target_, and current_ either jumps there or is
 * moved there block by block in process. rewrite alters a copy of an existing event, while
 * emitConversion builds a new one. Settings and display values cross threads as atomics, but
 * target_, current_ and the bend ranges are plain fields, so midiEvent and process must not run at
 * the same time.
 */
#include "engine/modules/midi/MidiTransformer.h"

#include <cstdio>
#include <cstring>

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

// The order of these items must match kItemCodes, since the step number chosen here is the index
// into that table.
zqParameterTypeString s_sources("Note Pitch|Note Vel|Pitch Bend|Aftertouch|Mod Wheel|Expression|Sustain|Sostenuto|Soft Pedal");
zqParameterTypeString s_convert("Off|On|Replace|Offset");
zqParameterTypePercent s_percent("%.0f");
zqParameterTypeSquared s_smooth("%.2f", nullptr, 0.0f, 1.0f);

// Rows follow the Param enum. The default Input 0.13 picks item 1 of 0..8 (0.13 * 8 = 1.04), Note
// Vel, and Output 0.5 picks item 4, Mod Wheel.
const zqParameterInfo s_params[MidiTransformer::kParamCount] = {
    {0, "Input", 0, 0.13f, "Input", &s_sources, "Type of event to transform", 0, nullptr},
    {1, "Random", 0, 0.0f, "Random", &s_percent, "Random offset added to each event", 0, nullptr},
    {2, "Smooth", 0, 0.0f, "Smooth", &s_smooth, "Smoothing of output values", 0, nullptr},
    {3, "Convert", 0, 0.0f, "Convert", &s_convert, "Output or modify a different event type", 0, nullptr},
    {4, "Output", 0, 0.5f, "Output", &s_sources, "Output event type", 0, nullptr},
    {5, "X0", 0, 0.0f, "X0", &s_percent, nullptr, 0, nullptr},
    {6, "Y0", 0, 0.0f, "Y0", &s_percent, nullptr, 0, nullptr},
    {7, "X1", 0, 0.3f, "X1", &s_percent, nullptr, 0, nullptr},
    {8, "Y1", 0, 0.3f, "Y1", &s_percent, nullptr, 0, nullptr},
    {9, "X2", 0, 0.7f, "X2", &s_percent, nullptr, 0, nullptr},
    {10, "Y2", 0, 0.7f, "Y2", &s_percent, nullptr, 0, nullptr},
    {11, "X3", 0, 1.0f, "X3", &s_percent, nullptr, 0, nullptr},
    {12, "Y3", 0, 1.0f, "Y3", &s_percent, nullptr, 0, nullptr},
};

// Source item -> code: the first four are the note, bend and pressure codes, then the
// controllers Mod Wheel 1, "Expression" 7, Sustain 64, Sostenuto 66, Soft Pedal 67.
const int kItemCodes[] = {MidiTransformer::kNotePitch, MidiTransformer::kNoteVelocity, MidiTransformer::kPitchBend,
                          MidiTransformer::kAftertouch, 1, 7, 64, 66, 67};

int toMidi(float e)
{
    // Adding 0.5 before the cast rounds to nearest for positive values: 0.5 gives 63.5 + 0.5 = 64.
    const int v = static_cast<int>(e * 127.0f + 0.5f);
    return v < 0 ? 0 : (v > 127 ? 127 : v);
}

float clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// The last event for its text: type, data2 and data1 (which for notes holds key plus
// transpose, so it may leave 0..127).
std::int64_t packEvent(int type, int d1, int d2)
{
    // Packing into one integer lets a reader load type and data together, never half of two
    // events. The result is never negative, which leaves -1 free for "no event yet". The unsigned
    // cast of d1 stops a negative key from spreading its sign over the upper fields: -5 is stored
    // as 0xFFFB.
    return (static_cast<std::int64_t>(type & 0xFF) << 32) | (static_cast<std::int64_t>(d2 & 0xFF) << 16) |
           static_cast<std::uint16_t>(static_cast<std::int16_t>(d1));
}

} // namespace

MidiTransformer::MidiTransformer(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
}

zqDSP* MidiTransformer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new MidiTransformer(parent, streamInfo);
}

const zqParameterInfo* MidiTransformer::parameterTable()
{
    return s_params;
}

int MidiTransformer::codeOfItem(int item)
{
    constexpr int count = static_cast<int>(sizeof(kItemCodes) / sizeof(kItemCodes[0]));
    return kItemCodes[item < 0 ? 0 : (item >= count ? count - 1 : item)];
}

bool MidiTransformer::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // The smoothing rate depends on the sample rate, so the settings are applied again after the
    // base class has prepared.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void MidiTransformer::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void MidiTransformer::applySetting(std::int32_t index, float value)
{
    const float x = zqParameterType::sanitize(value);
    switch (index) {
    case kInput:
        inputCode_.store(codeOfItem(s_sources.toStep(x)), std::memory_order_relaxed);
        break;
    case kOutput:
        outputCode_.store(codeOfItem(s_sources.toStep(x)), std::memory_order_relaxed);
        break;
    case kRandom:
        // Full Random is half the value range in either direction.
        randomAmount_.store(x * 0.5f, std::memory_order_relaxed);
        break;
    case kSmooth: {
        const float rate = streamInfo ? streamInfo->getSampleRate() : 44100.0f;
        smoothing_.store(x >= 0.01f, std::memory_order_relaxed);
        // The share of the full 0..1 range covered per sample. At 44100 Hz, Smooth 0.1 gives 1 /
        // 44101, about one second for a full glide, and Smooth 1 about 100 seconds. The added 1
        // keeps the divisor above zero.
        smoothingRate_.store(1.0f / (100.0f * x * x * rate + 1.0f), std::memory_order_relaxed);
        break;
    }
    case kConvert:
        convert_.store(s_convert.toStep(x), std::memory_order_relaxed);
        break;
    default:
        // Even slots of curve_ hold X and odd slots Y, in the order X0, Y0 to X3, Y3.
        if (index >= kX0 && index <= kY3)
            curve_[index - kX0].store(x, std::memory_order_relaxed);
        break;
    }
}

bool MidiTransformer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const N4Event& ev = *event;
    const std::uint8_t kind = ev.kind();
    const int in = inputCode_.load(std::memory_order_relaxed);
    const int out = outputCode_.load(std::memory_order_relaxed);
    const bool inIsNote = in == kNotePitch || in == kNoteVelocity;
    const bool outIsNote = out == kNotePitch || out == kNoteVelocity;

    // Stored before any change or drop, so the text shows what came in, including kinds that are
    // only passed along.
    lastEvent_.store(packEvent(kind, kind == kN4NoteOnGain ? ev.data1 + ev.transpose : ev.data1, ev.data2),
                     std::memory_order_relaxed);
    float v = 0.0f;
    bool isInput = false;
    bool isOutput = false;
    switch (kind) {
    case kN4NoteOnGain:
        // Velocity 1 maps to 0 and 127 to 1. emitConversion uses the inverse of this scale.
        v = (static_cast<float>(ev.data2) - 1.0f) / 126.0f;
        isInput = inIsNote;
        isOutput = outIsNote;
        break;
    case kN4PitchState:
        v = (ev.bendPosition + 1.0f) * 0.5f;
        // In this event data1 and data2 carry the bend ranges, not the position. They are kept so
        // that emitConversion can build a matching pitch state later.
        bendRangeUp_ = ev.data1;
        bendRangeDown_ = ev.data2;
        bendPosition_.store(v, std::memory_order_relaxed);
        bendOffset_ = ev.pitchOffset;
        isInput = in == kPitchBend;
        isOutput = out == kPitchBend;
        break;
    case kN4ControlChange:
        v = static_cast<float>(ev.data2) / 127.0f;
        isInput = in == ev.data1;
        isOutput = out == ev.data1;
        break;
    case kN4ChannelPressure:
        v = static_cast<float>(ev.data1) / 127.0f;
        isInput = in == kAftertouch;
        isOutput = out == kAftertouch;
        break;
    case 0xE0: {
        const int b = (ev.data2 - 64) * 128 + ev.data1;
        // The upper half has its own divisor so that a coarse bend with data2 127 and data1 0, b =
        // 63 * 128 = 8064, already reaches 1. The lower half reaches 0 at b = -8192.
        v = b > 8064 ? 1.0f : (b > 0 ? b / 16128.0f + 0.5f : b / 16384.0f + 0.5f);
        isInput = in == kPitchBend;
        isOutput = out == kPitchBend;
        break;
    }
    default:
        return N4MidiPart::midiEvent(event);
    }

    const int convert = convert_.load(std::memory_order_relaxed);
    if (!isInput) {
        // An event that is only the output kind does not touch the curve. It takes the value left
        // by the last input event.
        if ((convert == kConvertReplace || convert == kConvertOffset) && isOutput) {
            rewrite(ev, out, v, convert);
            return true;
        }
        return N4MidiPart::midiEvent(event);
    }

    // The switch above measured velocity for every note-on, so pitch input replaces it with the
    // sounding key.
    if (in == kNotePitch)
        v = static_cast<float>(ev.data1 + ev.transpose) / 127.0f;
    lastInput_.store(v, std::memory_order_relaxed);
    float c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = curve_[i].load(std::memory_order_relaxed);
    // Segments between (X0,Y0)..(X3,Y3); values outside X0..X3 are dropped.
    int s;
    // Shared corners belong to the right-hand segment: with the default points, 0.3 falls in
    // segment 1 and 0.7 in segment 2, while X3 itself still counts. A dropped event is not
    // forwarded, and target_ keeps its old value.
    if (v >= c[2] && v < c[4])
        s = 1;
    else if (v >= c[4] && v <= c[6])
        s = 2;
    else if (v < c[2] && v >= c[0])
        s = 0;
    else
        return true;
    const float x0 = c[2 * s], y0 = c[2 * s + 1], x1 = c[2 * s + 2], y1 = c[2 * s + 3];
    // A segment of no width yields its left Y instead of dividing by zero. With the defaults, 0.5
    // lies halfway between 0.3 and 0.7, so t is 0.5 and y is 0.5.
    const float t = x1 - x0 > 0.0f ? (v - x0) / (x1 - x0) : 0.0f;
    float y = y0 + (y1 - y0) * t;
    // A rand() range of 0..32767 becomes -1..+1 before scaling. The sum can leave 0..1, hence the
    // clamp that follows.
    y += (static_cast<float>(plat::rand()) / 16383.5f - 1.0f) * randomAmount_.load(std::memory_order_relaxed);
    y = clamp01(y);
    target_ = y;
    // With smoothing on, current_ stays where the glide has got to, and the event below goes out
    // with that value.
    if (!smoothing_.load(std::memory_order_relaxed))
        current_ = y;

    // On swallows the input event and sends a new one, Off changes it in place. Replace and Offset
    // let it pass unchanged unless it is also the output kind, as when pitch drives the velocity
    // of the same note.
    switch (convert) {
    case kConvertOn:
        emitConversion(out, current_);
        return true;
    case kConvertOff:
        rewrite(ev, in, v, convert);
        return true;
    default:
        if (isOutput) {
            rewrite(ev, out, v, convert);
            return true;
        }
        return N4MidiPart::midiEvent(event);
    }
}

// Forwards a copy of the event with the value of code replaced (Off, Replace) or offset.
void MidiTransformer::rewrite(const N4Event& event, int code, float v, int convert)
{
    float e = current_;
    if (convert == kConvertOffset) {
        // For a note-on that is not the input, v holds the velocity, so a pitch offset needs the
        // key measured here.
        if (event.kind() == kN4NoteOnGain && code == kNotePitch)
            v = static_cast<float>(event.data1 + event.transpose) / 127.0f;
        // A curve result of 0.5 means no offset: 0.6 with v = 0.4 gives 1.2 + 0.4 - 1 = 0.6.
        e = clamp01(2.0f * current_ + v - 1.0f);
    }
    lastOutput_.store(e, std::memory_order_relaxed);
    N4Event changed = event;
    switch (code) {
    case kNotePitch:
        // Only transpose changes, and data1 keeps the key that arrived: key 60 with e = 0.5 gets
        // 64 - 60 = +4, replacing any earlier transpose.
        changed.transpose = static_cast<int>(e * 127.0f + 0.5f) - event.data1;
        break;
    case kPitchBend:
        changed.bendPosition = 2.0f * e - 1.0f;
        break;
    case kAftertouch:
        changed.data1 = static_cast<std::uint8_t>(toMidi(e));
        break;
    default:
        changed.data2 = static_cast<std::uint8_t>(toMidi(e));
        break;
    }
    N4MidiPart::midiEvent(&changed);
}

void MidiTransformer::emitConversion(int code, float value)
{
    N4Event e;
    switch (code) {
    case kNotePitch:
        e = N4Event::noteOn(static_cast<std::uint8_t>(toMidi(value)), 80, 1.0f);
        e.voiceFlag = 1;
        break;
    case kNoteVelocity: {
        // Inverse of the velocity scale in midiEvent: 0 gives 1, 1 gives 127. The key is fixed at
        // 60, as only velocity is being converted.
        int vel = static_cast<int>(value * 126.0f + 1.5f);
        vel = vel < 1 ? 1 : (vel > 127 ? 127 : vel);
        e = N4Event::noteOn(60, static_cast<std::uint8_t>(vel), 1.0f);
        e.voiceFlag = 1;
        break;
    }
    case kPitchBend:
        // Only the position is new. Ranges and offset come from the last pitch state, or the field
        // defaults before one arrives.
        e = N4Event::pitchState(bendRangeUp_, bendRangeDown_, 2.0f * value - 1.0f, bendOffset_);
        break;
    case kAftertouch:
        e = N4Event::message(kN4ChannelPressure, static_cast<std::uint8_t>(toMidi(value)), 0);
        break;
    default:
        e = N4Event::message(kN4ControlChange, static_cast<std::uint8_t>(code & 0x7F),
                             static_cast<std::uint8_t>(toMidi(value)));
        break;
    }
    lastOutput_.store(value, std::memory_order_relaxed);
    // Calls the base class directly, so the new event is not transformed again even when its kind
    // equals the input kind.
    N4MidiPart::midiEvent(&e);
}

void MidiTransformer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset)
{
    N4MidiPart::process(inputs, outputs, frames, flags, offset);
    // The exact float comparison works because the glide below ends by assigning target_ itself.
    if (!smoothing_.load(std::memory_order_relaxed) || current_ == target_)
        return;
    // One step covers the whole block: 512 frames at Smooth 0.1 and 44100 Hz move the value by
    // about 0.012.
    const float step = static_cast<float>(frames > 0 ? frames : 0) * smoothingRate_.load(std::memory_order_relaxed);
    if (current_ < target_)
        current_ = current_ + step >= target_ ? target_ : current_ + step;
    else
        current_ = current_ - step <= target_ ? target_ : current_ - step;
    // While it glides the value goes out once per block: the Input's own kind with
    // Convert Off, the Output's with Convert On. Notes are not repeated.
    const int convert = convert_.load(std::memory_order_relaxed);
    // Stays -1 for Replace and Offset: their glide moves on silently and shows in the next event
    // that rewrite changes.
    int code = -1;
    if (convert == kConvertOff)
        code = inputCode_.load(std::memory_order_relaxed);
    else if (convert == kConvertOn)
        code = outputCode_.load(std::memory_order_relaxed);
    if (code >= 0 && code != kNotePitch && code != kNoteVelocity)
        emitConversion(code, current_);
}

const void* MidiTransformer::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kValuesCode) {
        valuesAnswer_[0] = lastInput_.load(std::memory_order_relaxed);
        valuesAnswer_[1] = lastOutput_.load(std::memory_order_relaxed);
        if (size)
            *size = static_cast<std::int32_t>(sizeof(valuesAnswer_));
        // The answer lives in a member array, so the next request for these values overwrites it.
        return valuesAnswer_;
    }
    if (code == kEventTextCode) {
        const std::int64_t packed = lastEvent_.load(std::memory_order_relaxed);
        text_[0] = '\0';
        if (packed >= 0) {
            const int type = static_cast<int>((packed >> 32) & 0xFF);
            const int d2 = static_cast<int>((packed >> 16) & 0xFF);
            // The 16-bit signed cast brings back a negative key packed by packEvent.
            const int d1 = static_cast<std::int16_t>(static_cast<std::uint16_t>(packed & 0xFFFF));
            switch (type) {
            case kN4NoteOnGain:
                std::snprintf(text_, sizeof(text_), "Note %d, vel = %d", d1, d2);
                break;
            case kN4NoteOnRaw:
                // A raw note-on with velocity 0 is a note-off by MIDI convention.
                if (d2 > 0)
                    std::snprintf(text_, sizeof(text_), "Note %d, vel = %d", d1, d2);
                else
                    std::snprintf(text_, sizeof(text_), "Note Off %d", d1);
                break;
            case kN4NoteOff:
                std::snprintf(text_, sizeof(text_), "Note Off %d", d1);
                break;
            case kN4PitchState:
                // The packed event holds only ranges for this kind, so the position comes from its
                // own atomic: 0.5 shows as 0 and 1 as 8191.
                std::snprintf(text_, sizeof(text_), "Pitch Bend = %d",
                              static_cast<int>(bendPosition_.load(std::memory_order_relaxed) * 16383.0f - 8191.5f));
                break;
            case kN4ControlChange:
                std::snprintf(text_, sizeof(text_), "Controller %d = %d", d1, d2);
                break;
            case kN4ChannelPressure:
                std::snprintf(text_, sizeof(text_), "Aftertouch = %d", d1);
                break;
            case 0xE0:
                std::snprintf(text_, sizeof(text_), "Pitch Bend = %d", (d2 - 64) * 128 + d1);
                break;
            default:
                break;
            }
        }
        // The size counts the closing zero, so an empty text reports 1.
        if (size)
            *size = static_cast<std::int32_t>(std::strlen(text_) + 1);
        return text_;
    }
    return N4MidiPart::getData(code, size);
}

} // namespace N4
} // namespace Zel
