#include "tools/contentgen/DrumKit.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/modules/instruments/drumsynth/DrumSynth.h"
#include "framework/zqParameterInfo.h"
#include "framework/zqParameterType.h"

namespace contentgen {

using Zel::N4::DrumSynth;

namespace {

// The layers' on switches: a kit switches on what it uses.
constexpr const char* kSwitches[] = {"KOn", "MK9On", "MKtOn", "MGnOn", "MKt2On", "MGn2On", "MSm1On", "MSm2On", "MSm3On", "MRmOn"};

} // namespace

std::string kitNumber(float value)
{
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, r.ptr);
}

int DrumKit::indexOf(const char* key)
{
    const zqParameterInfo* table = DrumSynth::parameterTable();
    for (int i = kFirstLayerParameter; i < DrumSynth::kParamCount; ++i)
        if (table[i].key && std::strcmp(table[i].key, key) == 0)
            return i;
    return -1;
}

DrumKit::DrumKit() : values_(DrumSynth::kParamCount, 0.0f)
{
    const zqParameterInfo* table = DrumSynth::parameterTable();
    for (int i = 0; i < DrumSynth::kParamCount; ++i)
        values_[static_cast<std::size_t>(i)] = table[i].defaultValue;
    for (const char* key : kSwitches)
        set(key, 0.0f);
}

bool DrumKit::set(const char* key, float value)
{
    const int i = indexOf(key);
    if (i < 0)
        return false;
    values_[static_cast<std::size_t>(i)] = std::min(1.0f, std::max(0.0f, value));
    return true;
}

bool DrumKit::setPlain(const char* key, float plain)
{
    const int i = indexOf(key);
    const zqParameterType* type = i < 0 ? nullptr : DrumSynth::parameterTable()[i].type;
    if (!type)
        return false;
    float low = 0.0f, high = 1.0f; // the plain values rise with the value
    for (int step = 0; step < 40; ++step) {
        const float mid = 0.5f * (low + high);
        (type->toPlain(mid) < plain ? low : high) = mid;
    }
    return set(key, 0.5f * (low + high));
}

bool DrumKit::setItem(const char* key, const char* item)
{
    const int i = indexOf(key);
    const zqParameterType* type = i < 0 ? nullptr : DrumSynth::parameterTable()[i].type;
    int count = 0;
    const char* const* items = type ? type->getItems(&count) : nullptr;
    for (int k = 0; items && k < count; ++k)
        if (items[k] && std::strcmp(items[k], item) == 0)
            return set(key, count > 1 ? static_cast<float>(k) / static_cast<float>(count - 1) : 0.0f);
    return false;
}

bool DrumKit::layerOn(const char* key) const
{
    // Each layer's rows follow its on switch: the key's switch is the last one before it.
    const int i = indexOf(key);
    int on = -1;
    for (const char* s : kSwitches) {
        const int at = indexOf(s);
        if (at <= i && at > on)
            on = at;
    }
    return on >= 0 && values_[static_cast<std::size_t>(on)] > 0.5f;
}

float DrumKit::get(const char* key) const
{
    const int i = indexOf(key);
    return i < 0 ? 0.0f : values_[static_cast<std::size_t>(i)];
}

void DrumKit::addMacro(int macro, const char* name, const std::vector<const char*>& keys, float span)
{
    Macro m{macro, name, {}, span};
    for (const char* k : keys)
        if (indexOf(k) >= 0)
            m.keys.emplace_back(k);
    macros_.push_back(m);
}

std::string DrumKit::kitText() const
{
    std::string text;
    for (int i = kFirstLayerParameter; i < DrumSynth::kParamCount; ++i)
        text += "Param " + std::to_string(i - kFirstLayerParameter) + ": " +
                kitNumber(values_[static_cast<std::size_t>(i)]) + "\n";
    return text;
}

std::string DrumKit::macroText() const
{
    std::string text = "ParamOffset\t" + std::to_string(kFirstLayerParameter) + "\n";
    for (const Macro& m : macros_) {
        std::vector<std::string> keys; // the keys of layers that the kit switches on
        for (const std::string& k : m.keys)
            if (layerOn(k.c_str()))
                keys.push_back(k);
        // The knob's default: the first key's place in its range (every key of a macro
        // keeps the same place, so the others sit at their kit values too when their
        // ranges are not cut by 0 or 1).
        float knob = 0.5f;
        bool first = true;
        for (const std::string& k : keys) {
            const float v = get(k.c_str());
            const float low = std::max(0.0f, v - m.span), high = std::min(1.0f, v + m.span);
            if (first) {
                knob = high > low ? (v - low) / (high - low) : 0.5f;
                first = false;
            }
            // The range that puts this key at its kit value at the knob's default.
            float lo = low, hi = high;
            if (knob <= 0.0f) {
                lo = v;
                hi = std::min(1.0f, v + m.span);
            } else if (knob >= 1.0f) {
                lo = std::max(0.0f, v - m.span);
                hi = v;
            } else {
                const float below = v - lo, above = hi - v;
                const float scale = std::min(below / knob, above / (1.0f - knob));
                lo = v - knob * scale;
                hi = v + (1.0f - knob) * scale;
            }
            text += "Macro\t" + std::to_string(m.macro) + "\tParam\t" +
                    std::to_string(indexOf(k.c_str()) - kFirstLayerParameter) + "\t" + kitNumber(lo) + "\t" +
                    kitNumber(hi) + "\t0\tDef\t" + kitNumber(knob) + "\t" + m.name + "\n";
        }
    }
    if (!pitch_.empty() && indexOf(pitch_.c_str()) >= 0)
        text += "Pitch\t" + std::to_string(indexOf(pitch_.c_str()) - kFirstLayerParameter) + "\n";
    return text;
}

} // namespace contentgen
