#include "engine/modules/midi/LegatoIntervalControl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeInt s_wait("%d", nullptr, 0, 1000);
zqParameterTypeOnOff s_onOff;
zqParameterTypeInt s_down("%+d", nullptr, -12, 12);
zqParameterTypeInt s_up("%d", nullptr, 0, 12);

const zqParameterInfo s_params[LegatoIntervalControl::kParamCount] = {
    {0, "NoteChokeTime", 0, 0.0f, "Note-Off Wait Time", &s_wait, "Time to wait until previous note gets turned off", 0, nullptr},
    {1, "HasExtraLowPart", 0, 1.0f, "Has Extra Down Part", &s_onOff, "Has a part for bigger downwards intervals", 0, nullptr},
    {2, "HasExtraHighPart", 0, 1.0f, "Has Extra High Part", &s_onOff, "Has a part for bigger upwards intervals", 0, nullptr},
    {3, "DownIntervals", 0, 0.58f, "Down Intervals", &s_down, "Biggest downward interval step available", 0, nullptr},
    {4, "UpIntervals", 0, 0.42f, "Up Intervals", &s_up, "Biggest upward interval step available", 0, nullptr},
};

bool validKey(int key)
{
    return key >= 0 && key < 128;
}

} // namespace

LegatoIntervalControl::LegatoIntervalControl(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
    held_.mode = HeldNoteStack::kLast;
    for (int& c : childOf_)
        c = -1;
}

zqDSP* LegatoIntervalControl::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new LegatoIntervalControl(parent, streamInfo);
}

const zqParameterInfo* LegatoIntervalControl::parameterTable()
{
    return s_params;
}

bool LegatoIntervalControl::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    if (streamInfo)
        sampleRate_ = streamInfo->getSampleRate();
    currentKey_ = -1;
    currentChild_.store(0, std::memory_order_relaxed);
    held_.clear();
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (int k = 0; k < 128; ++k) {
        childOf_[k] = -1;
        pending_[k] = Pending();
    }
    pendingCount_ = 0;
    return true;
}

void LegatoIntervalControl::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
    updateLayout();
}

void LegatoIntervalControl::applySetting(std::int32_t index, float value)
{
    const int step = s_params[index].type->toStep(value);
    switch (index) {
    case kNoteChokeTime:
        waitMs_.store(step, std::memory_order_relaxed);
        break;
    case kHasExtraLowPart:
        extraDown_.store(step > 0, std::memory_order_relaxed);
        break;
    case kHasExtraHighPart:
        extraUp_.store(step > 0, std::memory_order_relaxed);
        break;
    case kDownIntervals:
        down_.store(step, std::memory_order_relaxed);
        break;
    case kUpIntervals:
        up_.store(step, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void LegatoIntervalControl::countChildrenNow()
{
    children_.store(countChildren(), std::memory_order_relaxed);
    updateLayout();
}

// The layout matches when there is one child for "Normal", each extra part and each
// interval step.
void LegatoIntervalControl::updateLayout()
{
    const int expected = 1 + (extraDown_.load(std::memory_order_relaxed) ? 1 : 0) +
                         std::abs(down_.load(std::memory_order_relaxed)) + up_.load(std::memory_order_relaxed) +
                         (extraUp_.load(std::memory_order_relaxed) ? 1 : 0);
    layoutMatches_.store(children_.load(std::memory_order_relaxed) == expected, std::memory_order_relaxed);
}

int LegatoIntervalControl::childForInterval(int i) const
{
    const int extraDown = extraDown_.load(std::memory_order_relaxed) ? 1 : 0;
    const int down = down_.load(std::memory_order_relaxed);
    const int up = up_.load(std::memory_order_relaxed);
    if (!layoutMatches() || i == 0)
        return 0;
    if (i < down)
        return extraDown ? 1 : 0;
    if (i < 0)
        return i - down + 1 + extraDown;
    if (i <= up)
        return i - down + extraDown;
    if (extraUp_.load(std::memory_order_relaxed))
        return children_.load(std::memory_order_relaxed) - 1;
    return 0;
}

void LegatoIntervalControl::scheduleNoteOff(int key, int child)
{
    if (!validKey(key) || pending_[key].pending)
        return;
    pending_[key].child = child;
    pending_[key].samplesLeft =
        static_cast<std::int64_t>(waitMs_.load(std::memory_order_relaxed) * sampleRate_ * 0.001);
    pending_[key].pending = true;
    pendingKeys_[pendingCount_++] = key;
}

// Cancels key's pending note-off when it is pending on child (any child when child < 0).
bool LegatoIntervalControl::cancelPendingOn(int key, int child)
{
    if (!validKey(key) || !pending_[key].pending || (child >= 0 && pending_[key].child != child))
        return false;
    pending_[key].pending = false;
    for (int i = 0; i < pendingCount_; ++i) {
        if (pendingKeys_[i] == key) {
            removePendingAt(i);
            break;
        }
    }
    return true;
}

void LegatoIntervalControl::removePendingAt(int i)
{
    for (int j = i + 1; j < pendingCount_; ++j)
        pendingKeys_[j - 1] = pendingKeys_[j];
    --pendingCount_;
}

void LegatoIntervalControl::sendNoteOffNow(int key, int child)
{
    const N4Event off = N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(key), 0);
    sendToChild(layoutMatches() ? child : 0, &off);
}

bool LegatoIntervalControl::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (children_.load(std::memory_order_relaxed) < 0)
        countChildrenNow();
    if (children_.load(std::memory_order_relaxed) <= 0)
        return true; // no children: every event is dropped

    const std::uint8_t kind = event->kind();
    if (kind == kN4NoteOnGain) {
        held_.push(*event);
        const int n = event->data1 + event->transpose;
        const int p = currentKey_;
        if (p >= 0 && p != n && validKey(p) && childOf_[p] >= 0) {
            scheduleNoteOff(p, childOf_[p]);
            childOf_[p] = -1;
        }
        const int child = p >= 0 ? childForInterval(n - p) : 0;
        currentKey_ = n;
        currentChild_.store(child, std::memory_order_relaxed);
        if (validKey(n))
            childOf_[n] = child;
        if (cancelPendingOn(n, child))
            return true; // the still-sounding note goes on
        return sendToChild(child, event);
    }

    if (kind == kN4NoteOff || kind == kN4NoteOnRaw) {
        const int key = event->data1;
        const N4Event* remaining = held_.pop(key);
        if (remaining) {
            const N4Event r = *remaining;
            const int n = r.data1 + r.transpose;
            const int p = currentKey_;
            if (p >= 0 && p != n && validKey(p) && childOf_[p] >= 0) {
                scheduleNoteOff(p, childOf_[p]);
                childOf_[p] = -1;
            }
            if (p != n) {
                const int child = p >= 0 ? childForInterval(n - p) : 0;
                currentKey_ = n;
                currentChild_.store(child, std::memory_order_relaxed);
                if (validKey(n))
                    childOf_[n] = child;
                if (!cancelPendingOn(n, child))
                    sendToChild(child, &r);
            }
        } else if (key == currentKey_) {
            currentKey_ = -1;
            cancelPendingOn(key, -1);
            if (childOf_[key] >= 0) {
                sendToChild(childOf_[key], event);
                childOf_[key] = -1;
            }
        }
        return N4MidiPart::midiEvent(event);
    }
    return N4MidiPart::midiEvent(event);
}

void LegatoIntervalControl::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                    std::int32_t offset)
{
    std::int32_t done = 0;
    while (pendingCount_ > 0) {
        // The earliest pending note-off inside this block.
        int at = -1;
        for (int i = 0; i < pendingCount_; ++i)
            if (at < 0 || pending_[pendingKeys_[i]].samplesLeft < pending_[pendingKeys_[at]].samplesLeft)
                at = i;
        const int key = pendingKeys_[at];
        const std::int64_t due = pending_[key].samplesLeft;
        if (due >= frames)
            break;
        const std::int32_t until = due > done ? static_cast<std::int32_t>(due) : done;
        if (until > done) {
            N4MidiPart::process(inputs, outputs, until - done, flags, offset + done);
            done = until;
        }
        pending_[key].pending = false;
        removePendingAt(at);
        sendNoteOffNow(key, pending_[key].child);
    }
    if (frames > done)
        N4MidiPart::process(inputs, outputs, frames - done, flags, offset + done);
    for (int i = 0; i < pendingCount_; ++i)
        pending_[pendingKeys_[i]].samplesLeft -= frames;
}

const void* LegatoIntervalControl::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kChildNameCode) {
        const int child = currentChild_.load(std::memory_order_relaxed);
        const int extraDown = extraDown_.load(std::memory_order_relaxed) ? 1 : 0;
        const int down = down_.load(std::memory_order_relaxed);
        const int up = up_.load(std::memory_order_relaxed);
        if (child == 0) {
            std::snprintf(nameAnswer_, sizeof(nameAnswer_), "Normal");
        } else if (extraDown && child == 1) {
            std::snprintf(nameAnswer_, sizeof(nameAnswer_), "Extra Down Interv.");
        } else {
            // Back from the child to its interval: -|down|..-1 then +1..up.
            const int i = child - extraDown - 1 + down;
            if (i < 0)
                std::snprintf(nameAnswer_, sizeof(nameAnswer_), "Interval %d", i);
            else if (i + 1 <= up)
                std::snprintf(nameAnswer_, sizeof(nameAnswer_), "Interval +%d", i + 1);
            else
                std::snprintf(nameAnswer_, sizeof(nameAnswer_), "Extra Up Interv.");
        }
        if (size)
            *size = static_cast<std::int32_t>(std::strlen(nameAnswer_) + 1);
        return nameAnswer_;
    }
    if (code == kLayoutCode) {
        layoutAnswer_ = layoutMatches() ? 1 : 0;
        if (size)
            *size = 1;
        return &layoutAnswer_;
    }
    return N4MidiPart::getData(code, size);
}

bool LegatoIntervalControl::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const bool taken = N4MidiPart::setData(code, data, size);
    if (taken)
        countChildrenNow();
    return taken;
}

} // namespace N4
} // namespace Zel
