#include "engine/modules/midi/TuningScales.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/content/N4Content.h"
#include "engine/content/N4ContentItem.h"
#include "engine/content/TuningTable.h"
#include "engine/core/N4Patch.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeInt s_length("%d", nullptr, 1, 127);
zqParameterTypeNote s_root("%s%d", nullptr, 0, 127);
zqParameterTypeFloat s_depth("%.1f", nullptr, 0.0f, 1.0f);
zqParameterTypeString s_mode("Transpose|Re-pitch only");
zqParameterTypeString s_select("Scale A|Scale B|Playing Direction");
constexpr std::int32_t kText = 'text';

const zqParameterInfo s_params[TuningScales::kParamCount] = {
    {0, "Length", 0, 0.086f, "Length", &s_length, nullptr, 0, nullptr},
    {1, "Root", 0, 0.0f, "Root", &s_root, nullptr, 0, nullptr},
    {2, "Depth", 0, 0.5f, "Depth", &s_depth, nullptr, 0, nullptr},
    {3, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {4, "Select", 0, 0.0f, "Select Scale", &s_select, nullptr, 0, nullptr},
    {5, "ScaleA", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {6, "ScaleB", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {7, "CommentA", kText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {8, "CommentB", kText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

constexpr float kMarker = 1.0f;

// A degree's offset as stored data give it: one that is no number becomes 0, and none
// goes further than this many semitones from its key (beyond that no key sounds).
constexpr float kWidestOffset = 256.0f;
float cleanOffset(float offset)
{
    return std::isnan(offset) ? 0.0f : std::clamp(offset, -kWidestOffset, kWidestOffset);
}

} // namespace

TuningScales::TuningScales(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kPublished, kParamCount);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
    // Slot A moves the black keys of a C scale down to the white key below.
    scales_[0][0] = scales_[1][0] = kMarker;
    for (int d : {1, 3, 6, 8, 10})
        scales_[0][1 + d] = -1.0f;
    loadedLength_ = values[kLength];
}

zqDSP* TuningScales::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new TuningScales(parent, streamInfo);
}

const zqParameterInfo* TuningScales::parameterTable()
{
    return s_params;
}

bool TuningScales::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    lastKey_ = 0;
    current_ = 0;
    return true;
}

void TuningScales::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void TuningScales::applySetting(std::int32_t index, float value)
{
    switch (index) {
    case kLength:
        length_.store(s_length.toStep(value), std::memory_order_relaxed);
        break;
    case kRoot:
        root_.store(s_root.toStep(value), std::memory_order_relaxed);
        break;
    case kDepth:
        depthFactor_.store(2.0f * zqParameterType::sanitize(value), std::memory_order_relaxed);
        break;
    case kMode:
        repitchOnly_.store(s_mode.toStep(value) != 0, std::memory_order_relaxed);
        break;
    case kSelect:
        selection_.store(s_select.toStep(value), std::memory_order_relaxed);
        break;
    default:
        break; // the slots and comments are carried by data codes
    }
}

bool TuningScales::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (event->kind() != kN4NoteOnGain)
        return N4MidiPart::midiEvent(event);
    const int key = event->data1;
    const int selection = selection_.load(std::memory_order_relaxed);
    int slot = selection == kSelectB ? 1 : 0;
    if (selection == kSelectByDirection)
        slot = key == lastKey_ ? current_ : (key > lastKey_ ? 0 : 1);
    current_ = slot;
    lastKey_ = key;

    const int length = length_.load(std::memory_order_relaxed);
    long long shifted = static_cast<long long>(key) + event->transpose - root_.load(std::memory_order_relaxed);
    int degree = static_cast<int>(((shifted % length) + length) % length);
    lastDegree_.store(slot == 0 ? degree + 1 : -1 - degree, std::memory_order_relaxed);

    const float off = scales_[slot][1 + degree] * depthFactor_.load(std::memory_order_relaxed);
    N4Event retuned = *event;
    if (repitchOnly_.load(std::memory_order_relaxed)) {
        retuned.pitchOffset += off;
    } else {
        // The nearest whole semitone (halves up) goes into the transpose, the rest into
        // the pitch offset.
        const int whole = static_cast<int>(off + 1000.5f) - 1000;
        retuned.transpose += whole;
        retuned.pitchOffset += off - static_cast<float>(whole);
    }
    return N4MidiPart::midiEvent(&retuned);
}

const void* TuningScales::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::size_t n) {
        if (size)
            *size = static_cast<std::int32_t>(n);
        return p;
    };
    switch (code) {
    case 5:
    case 6:
        return answer(scales_[code - 5], static_cast<std::size_t>(length_.load(std::memory_order_relaxed) + 1) * 4);
    case 7:
    case 8: {
        const std::string& c = comments_[code - 7];
        if (c.empty())
            break;
        return answer(c.c_str(), c.size() + 1);
    }
    case 12:
        return answer(&loadedLength_, sizeof(loadedLength_));
    case 13:
        degreeAnswer_ = lastDegree_.load(std::memory_order_relaxed);
        return answer(&degreeAnswer_, sizeof(degreeAnswer_));
    default:
        break;
    }
    return N4MidiPart::getData(code, size);
}

bool TuningScales::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case 5:
    case 6: {
        if (!data || size < 8)
            return false;
        const int count = std::min(size / 4, kDegrees + 1);
        float incoming[kDegrees + 1];
        std::memcpy(incoming, data, static_cast<std::size_t>(count) * 4);
        if (incoming[0] != kMarker) {
            float marker = incoming[0];
            byteSwap32(&marker, 1);
            if (marker != kMarker)
                return false;
            byteSwap32(incoming, count);
        }
        for (int i = 1; i < count; ++i)
            incoming[i] = cleanOffset(incoming[i]);
        std::memcpy(scales_[code - 5], incoming, static_cast<std::size_t>(count) * 4);
        return true;
    }
    case 7:
    case 8: {
        std::string& c = comments_[code - 7];
        c.clear();
        if (data && size >= 2)
            c.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), static_cast<std::size_t>(size)));
        return true;
    }
    case 10:
    case 11:
        return loadTuningFile(code - 10, data, size);
    case 14:
    case 15:
        rotate(code == 14);
        return true;
    default:
        return N4MidiPart::setData(code, data, size);
    }
}

bool TuningScales::applyTuningTable(int slot, const TuningTable& table)
{
    if (table.count < 1 || table.count > kDegrees)
        return false;
    float* degrees = scales_[slot & 1] + 1;
    for (int i = 0; i < table.count; ++i)
        degrees[i] = cleanOffset(table.offset[i]);
    comments_[slot & 1].assign(table.description, strnlen(table.description, sizeof(table.description)));
    loadedLength_ = s_length.fromStep(table.count);
    return true;
}

// Loads a tuning file named by a path text through the patch's content cache, which
// turns ".scl" and ".tun" files into tuning tables.
bool TuningScales::loadTuningFile(int slot, const void* path, std::int32_t size)
{
    if (!path || size < 2 || !owningPatch || !owningPatch->getContentCache())
        return false;
    const std::string name(static_cast<const char*>(path), strnlen(static_cast<const char*>(path), static_cast<std::size_t>(size)));
    if (name.empty())
        return false;
    N4ContentItem* item = owningPatch->getContentCache()->load(name.c_str(), true, false);
    if (!item)
        return false;
    if (item->data && item->size == static_cast<std::int32_t>(sizeof(TuningTable))) {
        TuningTable table;
        std::memcpy(&table, item->data, sizeof(table));
        applyTuningTable(slot, table);
    }
    item->release();
    return true;
}

// Both slots turn by one degree over the scale length.
void TuningScales::rotate(bool down)
{
    const int length = length_.load(std::memory_order_relaxed);
    if (length < 2)
        return;
    for (float* slot : {scales_[0] + 1, scales_[1] + 1}) {
        if (down) {
            const float first = slot[0];
            std::memmove(slot, slot + 1, static_cast<std::size_t>(length - 1) * sizeof(float));
            slot[length - 1] = first;
        } else {
            const float last = slot[length - 1];
            std::memmove(slot + 1, slot, static_cast<std::size_t>(length - 1) * sizeof(float));
            slot[0] = last;
        }
    }
}

} // namespace N4
} // namespace Zel
