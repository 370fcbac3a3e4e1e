#include "engine/modules/midi/SympatheticResonance.h"

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypedB s_level("%+.1f", "dB", -60.0f, 0.0f);

const zqParameterInfo s_params[SympatheticResonance::kParamCount] = {
    {0, "Minus24", 0, 0.7f, "-24", &s_level, nullptr, 0, nullptr},
    {1, "Minus19", 0, 0.82f, "-19", &s_level, nullptr, 0, nullptr},
    {2, "Minus12", 0, 1.0f, "-12", &s_level, nullptr, 0, nullptr},
    {3, "Minus7", 0, 0.57f, "-7", &s_level, nullptr, 0, nullptr},
    {4, "Minus5", 0, 0.41f, "-5", &s_level, nullptr, 0, nullptr},
    {5, "Dummy", 0, 0.0f, "Dummy", &s_level, nullptr, 0, nullptr},
    {6, "Plus5", 0, 0.41f, "+5", &s_level, nullptr, 0, nullptr},
    {7, "Plus7", 0, 0.57f, "+7", &s_level, nullptr, 0, nullptr},
    {8, "Plus12", 0, 1.0f, "+12", &s_level, nullptr, 0, nullptr},
    {9, "Plus19", 0, 0.82f, "+19", &s_level, nullptr, 0, nullptr},
};

// The interval (new - held) each row sets; 0 for the stored-only row.
const int kRowInterval[SympatheticResonance::kParamCount] = {-24, -19, -12, -7, -5, 0, 5, 7, 12, 19};

// Strings that resonate, by the held key's range: (held - new, transpose of the
// resonance note).
struct Resonance {
    int difference;
    int transpose;
};
struct Range {
    int highestKey;
    int count;
    Resonance entries[9];
};
const Range kRanges[] = {
    {20, 5, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}}},
    {69, 9, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-5, 24}, {-7, 19}, {-12, 12}, {-19, 19}}},
    {74, 6, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {81, 4, {{12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {90, 2, {{12, 0}, {-12, 12}}},
};

const Range* rangeOf(int held)
{
    for (const Range& r : kRanges)
        if (held <= r.highestKey)
            return &r;
    return nullptr; // 91 and up never resonate
}

} // namespace

SympatheticResonance::SympatheticResonance(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4MidiPart(parent, streamInfo)
{
    for (auto& l : levels_)
        l.store(0.0f, std::memory_order_relaxed);
    setParameterTable(s_params, kParamCount, kParamCount);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
}

zqDSP* SympatheticResonance::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new SympatheticResonance(parent, streamInfo);
}

const zqParameterInfo* SympatheticResonance::parameterTable()
{
    return s_params;
}

bool SympatheticResonance::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    held_.clear();
    return true;
}

void SympatheticResonance::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void SympatheticResonance::applySetting(std::int32_t index, float value)
{
    if (index == kDummy)
        return;
    const float x = zqParameterType::sanitize(value);
    levels_[kRowInterval[index] + 24].store(x * x, std::memory_order_relaxed);
}

float SympatheticResonance::levelOf(int interval) const
{
    return interval >= -24 && interval < 24 ? levels_[interval + 24].load(std::memory_order_relaxed) : 0.0f;
}

bool SympatheticResonance::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (event->isNoteOn()) {
        const int g = event->data1 & 0x7F;
        const int v = event->data2;
        for (int i = 0; i < held_.count; ++i) {
            const int c = held_.keys[i];
            const Range* range = rangeOf(c);
            if (!range)
                continue;
            for (int e = 0; e < range->count; ++e) {
                if (range->entries[e].difference != c - g)
                    continue;
                N4Event ring = N4Event::noteOn(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(v),
                                               levelOf(g - c), range->entries[e].transpose);
                N4MidiPart::midiEvent(&ring);
                break;
            }
        }
        held_.add(g);
        return true;
    }
    if (event->isNoteOff()) {
        held_.remove(event->data1);
        return N4MidiPart::midiEvent(event);
    }
    if (event->kind() == kN4ControlChange && (event->data1 == 120 || event->data1 == 123))
        held_.clear();
    return N4MidiPart::midiEvent(event);
}

} // namespace N4
} // namespace Zel
