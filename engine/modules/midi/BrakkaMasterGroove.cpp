#include "engine/modules/midi/BrakkaMasterGroove.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/HeldNotes.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypePercent s_percent("%.0f");
constexpr std::int32_t kText = 'text';

const zqParameterInfo s_params[BrakkaMasterGroove::kParamCount] = {
    {0, "AccentDepth", 0, 1.0f, "Accent Depth", &s_percent, nullptr, 0, nullptr},
    {1, "GrooveDepth", 0, 0.5f, "Groove Depth", &s_percent, nullptr, 0, nullptr},
    {2, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {3, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {4, "ACCENTPATT", 0, 0.0f, "Accent Pattern", nullptr, nullptr, 0, nullptr},
    {5, "GROOVEPATT", 0, 0.0f, "Groove Pattern", nullptr, nullptr, 0, nullptr},
    {6, "ACCENTNAME", kText, 0.0f, "Accent Pattern Name", nullptr, nullptr, 0, nullptr},
    {7, "GROOVENAME", kText, 0.0f, "Groove Pattern Name", nullptr, nullptr, 0, nullptr},
};

struct Preset {
    const char* name;
    float scale;
    float row[16];
};

const Preset kPresets[BrakkaMasterGroove::kPresetCount] = {
    {"1/16 Swing", 0.25f, {0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f}},
    {"1/8 Swing", 0.55f,
     {0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f}},
    {"1/4 Swing", 1.0f,
     {0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f, 0.082f, 0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f,
      0.082f}},
    {"Laid Back", 0.25f,
     {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f}},
    {"Ahead", 0.25f,
     {-0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f, -0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f}},
};

constexpr float kDragLimit = 0.33333334f;
constexpr double kTemplateUnitsPerBeat = 960000.0;

std::uint32_t readLE(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t readBE(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

} // namespace

BrakkaMasterGroove::BrakkaMasterGroove(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    // A sixteenth swing of 1/12 beat on the odd steps.
    for (int i = 0; i < kSteps; ++i)
        base_[i] = (i & 1) ? 0.08333333f : 0.0f;
    std::memcpy(editOrigin_, base_, sizeof(base_));
    grooveName_ = "1/16 Swing";
    shown_.depth.store(values[kGrooveDepth], std::memory_order_relaxed);
    shown_.base.publishFloats(base_);
    for (std::int32_t i : {kAccentDepth, kGrooveDepth, kAccentPattern, kGroovePattern, kAccentName, kGrooveName})
        setParameter(i, values[i]);
}

zqDSP* BrakkaMasterGroove::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new BrakkaMasterGroove(parent, streamInfo);
}

const zqParameterInfo* BrakkaMasterGroove::parameterTable()
{
    return s_params;
}

const char* BrakkaMasterGroove::presetName(int index)
{
    return index >= 0 && index < kPresetCount ? kPresets[index].name : "";
}

zqDSP_Parent* BrakkaMasterGroove::ownersOwner() const
{
    const zqDSP* patch = dynamic_cast<const zqDSP*>(owner);
    return patch ? patch->getOwner() : nullptr;
}

void BrakkaMasterGroove::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    if (index == kGrooveDepth) {
        shown_.depth.store(zqParameterType::sanitize(value), std::memory_order_relaxed);
        announceChange();
    }
}

void BrakkaMasterGroove::publishBase()
{
    shown_.base.publishFloats(base_);
    announceChange();
}

// effective = base x (2 depth - 1) changed; tells the observers and the players (the
// engine instance hands the notice to its patches, and each patch to its parts).
void BrakkaMasterGroove::announceChange()
{
    notifyUpdate();
    if (zqDSP_Parent* target = ownersOwner())
        target->setData(kChangedNotice, nullptr, 0);
}

const float* BrakkaMasterGroove::effective() const
{
    if (!shown_.read(effective_))
        std::memset(effective_, 0, sizeof effective_);
    return effective_;
}

void BrakkaMasterGroove::notifyUpdate()
{
    notifyObservers(5, kUpdateCode, 0.0f);
}

const void* BrakkaMasterGroove::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::size_t n) {
        if (size)
            *size = static_cast<std::int32_t>(n);
        return p;
    };
    switch (code) {
    case 5:
        std::memcpy(snapshot_, base_, sizeof(base_));
        return answer(snapshot_, sizeof(snapshot_));
    case 6:
        if (accentName_.empty())
            break;
        return answer(accentName_.c_str(), accentName_.size() + 1);
    case 7:
        if (grooveName_.empty())
            break;
        return answer(grooveName_.c_str(), grooveName_.size() + 1);
    case 9:
        return answer(base_, sizeof(base_));
    case 10:
        return answer(effective(), sizeof(effective_));
    case kMasterGrooveCode: {
        const float* e = effective();
        for (int i = 0; i < kSteps; ++i) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &e[i], 4);
            for (int b = 0; b < 4; ++b)
                answer_[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
        return answer(answer_, sizeof(answer_));
    }
    case PublishedGroove::kCode:
        return answer(&shown_, sizeof(shown_));
    case 13: {
        // Only while the owner's owner says it plays.
        zqDSP_Parent* target = ownersOwner();
        std::int32_t n = 0;
        const void* playing = target ? target->getData('carp', &n) : nullptr;
        std::int32_t state = 0;
        if (!playing || n != 4 || !streamInfo)
            break;
        std::memcpy(&state, playing, 4);
        if (state < 1)
            break;
        const float beats = static_cast<float>(streamInfo->position) - static_cast<float>(streamInfo->barOffset);
        sixteenth_ = static_cast<std::int32_t>(std::fmod(beats * 4.0f, 16.0f));
        return answer(&sixteenth_, sizeof(sixteenth_));
    }
    default:
        break;
    }
    if (size)
        *size = 0;
    return nullptr;
}

bool BrakkaMasterGroove::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (code) {
    case 5: {
        if (!data || size != static_cast<std::int32_t>(sizeof(base_)))
            return true;
        float pattern[kSteps];
        std::memcpy(pattern, data, sizeof(pattern));
        bool inRange = true;
        for (float v : pattern)
            inRange = inRange && v >= -1.0f && v <= 1.0f;
        if (!inRange)
            byteSwap32(pattern, kSteps);
        std::memcpy(base_, pattern, sizeof(base_));
        publishBase();
        notifyUpdate();
        return true;
    }
    case 6:
    case 7: {
        std::string text;
        if (data && size >= 2)
            text.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), static_cast<std::size_t>(size)));
        if (code == 6) {
            accentName_ = text;
        } else {
            grooveName_ = text;
            modified_ = !text.empty() && text.back() == '*';
            notifyUpdate();
        }
        return true;
    }
    case 11:
        if (bytes && size > 0)
            loadTemplate(bytes, size);
        return true;
    case 12: {
        std::int32_t index = -1;
        if (data && size == 4)
            std::memcpy(&index, data, 4);
        if (index >= 0 && index < kPresetCount)
            loadPreset(index);
        return true;
    }
    case 14:
        if (data && size == static_cast<std::int32_t>(sizeof(StepEdit))) {
            StepEdit edit;
            std::memcpy(&edit, data, sizeof(edit));
            stepEdit(edit);
        }
        return true;
    default:
        return N4MidiPart::setData(code, data, size); // 'N4pc': the part's element
    }
}

void BrakkaMasterGroove::loadPreset(int index)
{
    const Preset& p = kPresets[index];
    for (int i = 0; i < kSteps; ++i)
        base_[i] = p.scale * p.row[i];
    std::memcpy(editOrigin_, base_, sizeof(base_));
    grooveName_ = p.name;
    modified_ = false;
    publishBase();
    notifyUpdate();
}

// Keeps the grooved steps in order: a step pushed later drags up to four following
// steps along, one pushed earlier the preceding ones. The edited step is left alone.
void BrakkaMasterGroove::limitNeighbours(int edited)
{
    for (int s = 0; s < kSteps; ++s) {
        const float x = base_[s];
        for (int k = 1; k <= 4; ++k) {
            const float gap = 0.25f * static_cast<float>(k);
            if (x > 0.0f) {
                const int n = (s + k) % kSteps;
                if (n != edited && x >= base_[n] + gap)
                    base_[n] = x - gap;
            } else if (x < 0.0f) {
                const int n = (s - k + kSteps) % kSteps;
                if (n != edited && x <= base_[n] - gap)
                    base_[n] = x + gap;
            }
        }
    }
}

void BrakkaMasterGroove::stepEdit(const StepEdit& edit)
{
    if (edit.step < 0 || edit.step >= kSteps || !std::isfinite(edit.value))
        return;
    const bool reset = (edit.flags & 4) != 0;
    if (edit.mode == 0) {
        base_[edit.step] = reset ? 0.0f : edit.value;
        limitNeighbours(edit.step);
        std::memcpy(editOrigin_, base_, sizeof(base_));
    } else if (edit.mode == 1) {
        const float scale = (edit.flags & 2) ? 0.2f : 1.0f;
        const bool all = (edit.flags & 1) != 0;
        for (int i = 0; i < kSteps; ++i) {
            if (!all && i != edit.step)
                continue;
            float v = reset ? 0.0f : editOrigin_[i] + edit.value * scale;
            base_[i] = v < -kDragLimit ? -kDragLimit : (v > kDragLimit ? kDragLimit : v);
        }
        limitNeighbours(edit.step);
    } else {
        return;
    }
    if (!modified_) {
        modified_ = true;
        grooveName_ += "*";
    }
    notifyUpdate();
    publishBase();
}

// A groove template record: a cycle of timing windows, each moving the notes inside
// it to a target position. Positions are integers in 1/960000 beat; two layouts exist
// (little-endian "short" and big-endian "long"). The record is decoded into a copy of
// our own after every field was checked against the record's length.
void BrakkaMasterGroove::loadTemplate(const unsigned char* data, std::int32_t size)
{
    constexpr std::int32_t kHeader = 73; // through the extra-header byte at 72
    constexpr std::int32_t kEntryBytes = 43;
    if (size < kHeader)
        return;
    const bool longLayout = data[68] != 0;
    const int count = longLayout ? data[68] : data[61];
    const std::uint32_t cycle = longLayout ? readBE(data + 57) : readLE(data + 53);
    const int extra = data[72];
    const std::int64_t needed = 86 + static_cast<std::int64_t>(extra) + static_cast<std::int64_t>(count) * kEntryBytes;
    if (count <= 0 || needed > size || cycle == 0)
        return;
    struct Window {
        float start, target, end;
    };
    std::vector<Window> windows(static_cast<std::size_t>(count));
    const unsigned char* entry = data + 86 + extra;
    for (int i = 0; i < count; ++i, entry += kEntryBytes) {
        const std::uint32_t start = longLayout ? readBE(entry + 4) : readLE(entry + 0);
        const std::uint32_t end = longLayout ? readBE(entry + 12) : readLE(entry + 8);
        const std::uint32_t target = longLayout ? readBE(entry + 20) : readLE(entry + 16);
        windows[static_cast<std::size_t>(i)] = {static_cast<float>(start / kTemplateUnitsPerBeat),
                                                static_cast<float>(target / kTemplateUnitsPerBeat),
                                                static_cast<float>(end / kTemplateUnitsPerBeat)};
    }
    const float length = static_cast<float>(cycle / kTemplateUnitsPerBeat);
    // The offset of a grid position within the template's cycle.
    auto offsetAt = [&](float g) {
        const float inCycle = std::fmod(g, length);
        for (const Window& w : windows) {
            if (w.start <= inCycle && inCycle < w.end) {
                const float off = w.target - inCycle;
                return std::fabs(off) >= 0.24f ? 0.0f : off;
            }
        }
        return 0.0f;
    };
    if (static_cast<float>(count) / length > 3.0f) {
        for (int j = 0; j < kSteps; ++j)
            base_[j] = offsetAt(0.25f * static_cast<float>(j));
    } else {
        for (int j = 0; j < kSteps; j += 2)
            base_[j] = offsetAt(0.25f * static_cast<float>(j));
        for (int j = 1; j < kSteps; j += 2)
            base_[j] = 0.5f * (base_[j - 1] + base_[(j + 1) % kSteps]);
    }
    limitNeighbours(-1);
    publishBase();
}

} // namespace N4
} // namespace Zel
