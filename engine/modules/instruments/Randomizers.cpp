#include "engine/modules/instruments/Randomizers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

AbstractRandomizerModel::AbstractRandomizerModel(zqDSP* owner, const std::vector<const char*>& names)
    : owner_(owner)
{
    count_ = owner ? owner->getTotalCount() : 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        categories_.push_back(RandomizerCategory{names[i], static_cast<std::int32_t>(i), 1});
    history_ = new SnapshotUndoRing(kHistory, count_ * static_cast<int>(sizeof(float)));
    scratch_.assign(static_cast<std::size_t>(count_), 0.0f);
}

AbstractRandomizerModel::~AbstractRandomizerModel() = default;

void AbstractRandomizerModel::reserved() {}

std::vector<RandomizerCategory> AbstractRandomizerModel::categories() const { return categories_; }

void AbstractRandomizerModel::setCategory(int index, int mode)
{
    if (index < 0 || index >= static_cast<int>(categories_.size()))
        return;
    std::int32_t& on = categories_[static_cast<std::size_t>(index)].on;
    if (mode == 0)
        on = 0;
    else if (mode == 1)
        on = 1;
    else if (mode == 2)
        on = on ? 0 : 1;
}

void AbstractRandomizerModel::setAllCategories(int on)
{
    for (auto& c : categories_)
        c.on = on;
}

void AbstractRandomizerModel::resetBase() { baseValid_ = false; }
bool AbstractRandomizerModel::canUndo() const { return history_->undoCount > 0 && stepsBack_ < entries_ - 1; }
bool AbstractRandomizerModel::canRedo() const { return history_->redoCount > 0 && stepsBack_ > 0; }

bool AbstractRandomizerModel::categoryOn(int index) const
{
    return index >= 0 && index < static_cast<int>(categories_.size()) &&
           categories_[static_cast<std::size_t>(index)].on != 0;
}

float AbstractRandomizerModel::draw() { return static_cast<float>(plat::rand()) * 3.0518509e-5f; }

void AbstractRandomizerModel::setValue(int index, float value)
{
    owner_->setParameter(index, value);
    if (zqDSP_Parent* parent = owner_->getOwner())
        parent->parameterChanged(owner_->asDSPInterface(), index, value);
}

void AbstractRandomizerModel::readValues()
{
    for (int i = 0; i < count_; ++i)
        scratch_[static_cast<std::size_t>(i)] = owner_->getParameter(i);
}

void AbstractRandomizerModel::applyValues()
{
    for (int i = 0; i < count_; ++i)
        setValue(i, scratch_[static_cast<std::size_t>(i)]);
}

template <class Rule> void AbstractRandomizerModel::run(float amount, Rule rule)
{
    if (!owner_ || count_ <= 0)
        return;
    // 1. The base: a new one from the current sound, or back to the remembered one.
    if (!baseValid_) {
        readValues();
        SnapshotUndoRing& h = *history_;
        h.current = h.next = 0;
        h.undoCount = -1;
        h.redoCount = 0;
        std::memcpy(h.baseSnapshot, scratch_.data(), static_cast<std::size_t>(h.snapshotSize));
        h.started = true;
        h.push(scratch_.data());
        entries_ = 1;
        stepsBack_ = 0;
        baseValid_ = true;
    } else if (history_->started) {
        std::memcpy(scratch_.data(), history_->baseSnapshot, static_cast<std::size_t>(history_->snapshotSize));
        applyValues();
    }
    // 2. The amount, then 3. every parameter in order.
    const float r = amount;
    for (int i = 0; i < count_; ++i) {
        float value = 0.0f;
        const float b = owner_->getParameter(i);
        if (rule(i, b, r, value))
            setValue(i, value);
    }
    // 4. History.
    readValues();
    history_->push(scratch_.data());
    entries_ = std::min(entries_ - stepsBack_ + 1, history_->capacity);
    stepsBack_ = 0;
    baseValid_ = true;
}

void AbstractRandomizerModel::undoOrRedo(bool redo)
{
    SnapshotUndoRing& h = *history_;
    const bool can = redo ? canRedo() : canUndo();
    if (can && (redo ? h.redo(scratch_.data()) : h.undo(scratch_.data()))) {
        stepsBack_ += redo ? -1 : 1;
        applyValues();
    }
    baseValid_ = true;
}

float AbstractRandomizerModel::centredSquare(float v)
{
    const float y = 2.0f * v - 1.0f;
    return (std::fabs(y) * y + 1.0f) * 0.5f;
}

float AbstractRandomizerModel::lowBiased(const Draw& d)
{
    const float g = d.u > 0.8f ? 0.0f : 1.5625f * d.u * d.u;
    return (1.0f - d.r) * d.b + d.r * g;
}

float AbstractRandomizerModel::centreBiased(const Draw& d)
{
    const float w = 2.5f * d.u - 1.0f;
    const float g = d.u > 0.8f ? 0.5f : (std::fabs(w) * w + 1.0f) * 0.5f;
    return (1.0f - d.r) * d.b + d.r * g;
}

float AbstractRandomizerModel::highBiased(const Draw& d) { return (1.0f - d.r) * d.b + d.r * d.u * (2.0f - d.u); }

float AbstractRandomizerModel::stepped(int index, float v) const
{
    const zqParameterInfo* info = owner_->getParameterInfo(index);
    const zqParameterType* type = info ? info->type : nullptr;
    const int s = type ? type->getSteps() : 0;
    if (s <= 1)
        return v;
    const int k = static_cast<int>((static_cast<float>(s) - 0.01f) * v);
    return static_cast<float>(k) / static_cast<float>(s - 1);
}

float AbstractRandomizerModel::nearestStep(int index, float v) const
{
    const zqParameterInfo* info = owner_->getParameterInfo(index);
    const zqParameterType* type = info ? info->type : nullptr;
    return type ? type->fromStep(type->toStep(v)) : v;
}

float AbstractRandomizerModel::semitones(const Draw& d)
{
    if (d.u < 0.6f)
        return 0.5f;
    if (d.u < 0.8f) {
        int s = static_cast<int>(24.0f * draw() + 0.5f) - 12;
        if (draw() < 0.7f) {
            if (s >= -11 && s <= -9)
                s = -12;
            else if (s >= -8 && s <= -5)
                s = -7;
            else if (s >= -4 && s <= -1)
                s = -5;
            else if (s >= 1 && s <= 4)
                s = 5;
            else if (s >= 5 && s <= 8)
                s = 7;
            else if (s >= 9 && s <= 11)
                s = 12;
        }
        const float f = static_cast<float>(s) / 12.0f;
        return s < 0 ? 0.5f - 0.5f * std::sqrt(-f) : 0.5f + 0.5f * std::sqrt(f);
    }
    const float w = 2.0f * d.u - 1.0f;
    return (1.0f - d.r) * d.b + d.r * (w * w * w + 1.0f) * 0.5f;
}

// --- vintage bass ---

VintageBasslineRandomizer::VintageBasslineRandomizer(zqDSP* owner)
    : AbstractRandomizerModel(owner, {"Oscillator", "Filter", "Envelope", "Accent", "Distortion"})
{
}

VintageBasslineRandomizer::~VintageBasslineRandomizer() { delete history_; }

void VintageBasslineRandomizer::randomize()
{
    const float r = 0.2f + 0.8f * draw();
    static const int kCategory[13] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4};
    run(r, [&](int i, float b, float amount, float& out) {
        if (i >= 13 || !categoryOn(kCategory[i]))
            return false;
        const float u = draw();
        const float v = (1.0f - amount) * b + amount * u;
        if (i == 6 || i == 11)
            out = v > 0.5f ? 1.0f : 0.0f;
        else if (i == 12)
            out = centredSquare(v);
        else
            out = v;
        return true;
    });
}

void VintageBasslineRandomizer::undo() { undoOrRedo(false); }
void VintageBasslineRandomizer::redo() { undoOrRedo(true); }

// --- electric piano ---

ElectricPianoRandomizer::ElectricPianoRandomizer(zqDSP* owner)
    : AbstractRandomizerModel(owner, {"Pickup/Model", "Shape", "Bell", "Noise", "Tremolo"})
{
}

ElectricPianoRandomizer::~ElectricPianoRandomizer() { delete history_; }

void ElectricPianoRandomizer::randomize()
{
    const float r = 0.2f + 0.8f * draw();
    const bool snaps = draw() > 0.7f;
    auto category = [](int i) {
        if (i <= 6)
            return 0;
        if (i <= 12)
            return 1;
        if (i <= 19)
            return 2;
        if (i <= 26)
            return 3;
        if (i <= 31)
            return 4;
        return -1; // Polyphony
    };
    run(r, [&](int i, float b, float amount, float& out) {
        const int c = category(i);
        if (i >= 33 || c < 0 || !categoryOn(c))
            return false;
        const float u = draw();
        const float v = (1.0f - amount) * b + amount * u;
        switch (i) {
        case 0: out = v > 0.93f ? 0.0f : 1.0f; break;
        case 13: case 20: case 27: out = 1.0f; break;
        case 18:
            out = snaps ? static_cast<float>(static_cast<int>(5.0f * v + 0.5f)) * 12.0f / 60.0f : v;
            break;
        case 19: out = snaps ? 1.0f : v; break;
        case 21: case 22: case 26: out = v > 0.5f ? v * v : v; break;
        case 29: case 31: out = v > 0.5f ? 1.0f : 0.0f; break;
        default: out = v; break;
        }
        return true;
    });
}

void ElectricPianoRandomizer::undo() { undoOrRedo(false); }
void ElectricPianoRandomizer::redo() { undoOrRedo(true); }

// --- analogue polysynth ---

AnalogueRandomizer::AnalogueRandomizer(zqDSP* owner)
    : AbstractRandomizerModel(owner, {"Easy Edit", "Filter", "Oscillators", "Envelopes", "Modulation", "Amp"})
{
}

AnalogueRandomizer::~AnalogueRandomizer() { delete history_; }

void AnalogueRandomizer::randomize()
{
    const float t = draw();
    const float r = 0.1f + 0.9f * t * t;
    enum { kEasy = 0, kFilter = 1, kOsc = 2, kEnv = 3, kMod = 4, kAmp = 5, kNone = -1, kAlways = -2 };
    auto category = [](int i) {
        if (i <= 7)
            return int(kEasy);
        if (i == 8 || i == 22 || i == 23)
            return int(kNone);
        if (i <= 29)
            return int(kOsc);
        if (i <= 35)
            return int(kFilter);
        if (i <= 48)
            return int(kEnv);
        if (i == 60 || i == 61)
            return int(kAlways);
        if (i == 62 || i == 63 || i == 64)
            return int(kAmp);
        return int(kMod); // 49..59, 65..67
    };
    run(r, [&](int i, float b, float amount, float& out) {
        if (i >= 68)
            return false;
        const int c = category(i);
        if (c == kNone || (c != kAlways && !categoryOn(c)))
            return false;
        Draw d;
        d.u = draw();
        d.b = b;
        d.r = amount;
        d.v = (1.0f - amount) * b + amount * d.u;
        switch (i) {
        case 9: out = d.u >= 0.75f ? 0.0f : 1.0f; break;
        case 12: case 18: out = d.u < 0.1f * amount ? 0.0f : stepped(i, d.v); break;
        case 13: case 19: out = semitones(d); break;
        case 16: out = d.u > 0.75f ? 1.0f : 0.0f; break;
        case 17: case 52: case 63: out = centreBiased(d); break;
        case 24: out = d.v > 0.5f ? 1.0f : 0.0f; break;
        case 28: case 36: case 39: case 40: case 43: case 45: case 50: case 54: out = lowBiased(d); break;
        case 30: out = highBiased(d); break;
        case 46: case 47:
            out = d.u < 0.75f ? 0.5f : (1.0f - amount) * b + amount * 16.0f * (d.u - 0.75f) * (d.u - 0.75f);
            break;
        case 48: out = draw() < 0.7f ? 0.0f : stepped(i, d.v); break;
        case 49: case 51: case 53: case 55: case 58: case 59: out = nearestStep(i, d.v); break;
        default: out = d.v; break;
        }
        return true;
    });
}

void AnalogueRandomizer::undo() { undoOrRedo(false); }
void AnalogueRandomizer::redo() { undoOrRedo(true); }

} // namespace N4
} // namespace Zel
