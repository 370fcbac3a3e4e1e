/*
 * Gives successive notes changing alternation numbers, so that repeated notes can use different
 * sample layers or child parts. Settings arrive through applySetting(), which turns them into
 * atomics that midiEvent() reads; process() advances the clock that midiEvent() compares with the
 * minimum and maximum times. A note then either carries its number in the event or goes to the
 * child part the number selects. A restart is only flagged by the setters and takes effect at the
 * next note-on handled here.
 */
#include "engine/modules/midi/AlternationControl.h"

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeExp s_minTime(nullptr, "s", 0.001f, 1.0f);
zqParameterTypeExp s_maxTime(nullptr, "s", 0.3f, 30.0f);
zqParameterTypeString s_tempo("64|32T|64D|32|16T|32D|16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4");
zqParameterTypeString s_first("1|2|3|4|5|6|7|8|Random");
zqParameterTypeOff123 s_numAlt("-", nullptr, 0, 8);
zqParameterTypeString s_reset("-|RESET");
zqParameterTypeString s_dest("Zones|Parts");
zqParameterTypeNote s_key;
zqParameterTypeOnOff s_onOff;

// Rows are looked up by parameter index in applySetting(), so their order must match the parameter
// constants.
const zqParameterInfo s_params[AlternationControl::kParamCount] = {
    {0, "MinTime", 0, 0.5f, "Min Time", &s_minTime, "Minimum time between alternation changes", 0, nullptr},
    {1, "MaxTime", 0, 0.5f, "Max Time", &s_maxTime, "Timeout for reverting to first alternation", 0, nullptr},
    {2, "FirstAlt", 0, 0.0f, "First Alternate", &s_first, nullptr, 0, nullptr},
    {3, "NumAlt", 0, 0.0f, "Reset After", &s_numAlt, nullptr, 0, nullptr},
    {4, "Reset", 0, 0.0f, "Reset", &s_reset, "Manually reset to first alternation", 0, nullptr},
    {5, "Dest", 0, 0.0f, "Destination", &s_dest, "Alternate between sample layers or parts", 0, nullptr},
    {6, "LoKey", 0, 0.0f, "Low Key", &s_key, nullptr, 0, nullptr},
    {7, "HiKey", 0, 1.0f, "High Key", &s_key, nullptr, 0, nullptr},
    {8, "SyncMinTime", 0, 0.0f, "Sync Min Time", &s_onOff, "Sync minimum time to host tempo", 0, nullptr},
    {9, "SyncMaxTime", 0, 0.0f, "Sync Max Time", &s_onOff, "Sync timeout to host tempo", 0, nullptr},
};

// Rows 0 and 1 as shown while their sync switch is on.
const zqParameterInfo s_syncedRows[2] = {
    {0, "MinTime", 0, 0.5f, "Min Time", &s_tempo, "Minimum time between alternation changes", 0, nullptr},
    {1, "MaxTime", 0, 0.5f, "Max Time", &s_tempo, "Timeout for reverting to first alternation", 0, nullptr},
};

// Length in quarter-note beats of each s_tempo item, in the same order: "4" is 1.0 and "16T" is
// 0.1666667. An item added to one list needs its partner in the other.
const double kTempoBeats[] = {0.0625, 0.0833333, 0.09375, 0.125, 0.1666667, 0.1875, 0.25, 0.3333333, 0.375, 0.5,
                              0.6666667, 0.75, 1.0, 1.3333333, 1.5, 2.0, 2.6666667, 3.0, 4.0};
constexpr int kTempoItems = static_cast<int>(sizeof(kTempoBeats) / sizeof(kTempoBeats[0]));

} // namespace

AlternationControl::AlternationControl(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    // The time rows come before their sync switches, so they are first converted with the old
    // switch state; the switch rows then convert them again.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
    // A clock already at the timeout makes the first note in the key range begin the cycle.
    elapsed_ = maxTime_.load(std::memory_order_relaxed);
}

zqDSP* AlternationControl::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new AlternationControl(parent, streamInfo);
}

const zqParameterInfo* AlternationControl::parameterTable()
{
    return s_params;
}

double AlternationControl::tempoItemBeats(int item)
{
    return kTempoBeats[item < 0 ? 0 : (item >= kTempoItems ? kTempoItems - 1 : item)];
}

// The answer depends on the sync switches, which is why applySetting() notifies observers about
// the time row when a switch changes.
const zqParameterInfo* AlternationControl::getParameterInfo(std::int32_t index)
{
    if (index == kMinTime && syncMin_.load(std::memory_order_relaxed))
        return &s_syncedRows[0];
    if (index == kMaxTime && syncMax_.load(std::memory_order_relaxed))
        return &s_syncedRows[1];
    return N4MidiPart::getParameterInfo(index);
}

bool AlternationControl::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Times are stored in samples, so they have to be worked out again when the stream's rate or
    // tempo may have changed.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // Cleared after the loop, because applying the first-alternation and reset-after values raises
    // the flag.
    restart_.store(false, std::memory_order_relaxed);
    elapsed_ = maxTime_.load(std::memory_order_relaxed);
    current_.store(firstAlternation(), std::memory_order_relaxed);
    return true;
}

void AlternationControl::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // The base class goes first because applyTime() reads values[index] and not the argument
    // passed here.
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

int AlternationControl::firstAlternation() const
{
    const int first = first_.load(std::memory_order_relaxed);
    return first == kRandomFirst ? plat::rand() % 11 : first;
}

// Converts a time setting to samples. Synced, it is beats times samples per beat: item "4/4" at
// the fallback of 22050 gives 88200. Unsynced, it is seconds times the sample rate, except that a
// minimum time below 0.01 on the 0 to 1 scale becomes zero and each note in the key range may then
// change the alternation.
void AlternationControl::applyTime(std::int32_t index)
{
    const float x = zqParameterType::sanitize(values[index]);
    const bool synced = (index == kMinTime ? syncMin_ : syncMax_).load(std::memory_order_relaxed);
    double samples = 0.0;
    if (synced) {
        const double samplesPerBeat = streamInfo ? streamInfo->samplesPerBeat : 22050.0;
        samples = tempoItemBeats(s_tempo.toStep(x)) * samplesPerBeat;
    } else if (index == kMaxTime || x >= 0.01f) {
        const double rate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
        samples = (index == kMinTime ? s_minTime : s_maxTime).toPlain(x) * rate;
    }
    (index == kMinTime ? minTime_ : maxTime_).store(samples, std::memory_order_relaxed);
}

void AlternationControl::restartCycle()
{
    // The next note starts at the first alternation (the audio thread resets the clock).
    restart_.store(true, std::memory_order_relaxed);
}

void AlternationControl::applySetting(std::int32_t index, float value)
{
    const zqParameterType* type = s_params[index].type;
    const int step = type->toStep(value);
    switch (index) {
    case kMinTime:
    case kMaxTime:
        applyTime(index);
        break;
    case kFirstAlt:
        first_.store(step, std::memory_order_relaxed);
        restartCycle();
        break;
    case kNumAlt:
        resetAfter_.store(step, std::memory_order_relaxed);
        restartCycle();
        break;
    case kReset:
        if (step == 1)
            restartCycle();
        break;
    case kDest:
        toParts_.store(step == 1, std::memory_order_relaxed);
        break;
    case kLoKey:
        // Bounds lie one key outside the range because midiEvent() compares strictly: keys 60 to
        // 72 are stored as 59 and 73, so both end keys count.
        lowBound_.store(step - 1, std::memory_order_relaxed);
        break;
    case kHiKey:
        highBound_.store(step + 1, std::memory_order_relaxed);
        break;
    case kSyncMinTime:
    case kSyncMaxTime: {
        // The switch must be stored before applyTime(), which reads it to choose between beats and
        // seconds.
        const std::int32_t time = index == kSyncMinTime ? kMinTime : kMaxTime;
        (index == kSyncMinTime ? syncMin_ : syncMax_).store(step > 0, std::memory_order_relaxed);
        applyTime(time);
        notifyObservers(2, time, values[time]); // the row's information changed
        break;
    }
    default:
        break;
    }
}

void AlternationControl::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                 std::int32_t offset)
{
    // The clock moves by whole calls, so the time between notes is only as fine as the frames of
    // one call.
    elapsed_ += frames > 0 ? frames : 0;
    N4MidiPart::process(inputs, outputs, frames, flags, offset);
}

const void* AlternationControl::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kCurrentCode) {
        // The number is copied into a member so that the returned pointer stays valid after the
        // call; the next request overwrites it.
        answer_ = current_.load(std::memory_order_relaxed);
        if (size)
            *size = static_cast<std::int32_t>(sizeof(answer_));
        return &answer_;
    }
    return N4MidiPart::getData(code, size);
}

bool AlternationControl::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const bool taken = N4MidiPart::setData(code, data, size);
    if (taken)
        children_ = -1; // the part moved: count again
    return taken;
}

// Handles note-ons of kind kN4NoteOnGain and passes other events to the base class unchanged. The
// timeout is tested before the minimum time, so a long pause restarts the cycle instead of
// advancing it.
bool AlternationControl::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (event->kind() != kN4NoteOnGain)
        return N4MidiPart::midiEvent(event);
    // Taking the flag clears it, so one request causes one restart; putting the clock at the
    // timeout leads the next note in range into the first branch below.
    if (restart_.exchange(false, std::memory_order_relaxed))
        elapsed_ = maxTime_.load(std::memory_order_relaxed);

    const int k = event->data1 + event->transpose;
    int current = current_.load(std::memory_order_relaxed);
    // Notes outside the key range leave the cycle and the clock alone but still use the current
    // number.
    if (k > lowBound_.load(std::memory_order_relaxed) && k < highBound_.load(std::memory_order_relaxed)) {
        if (elapsed_ >= maxTime_.load(std::memory_order_relaxed)) {
            current = firstAlternation();
            elapsed_ = 0.0;
        } else if (elapsed_ >= minTime_.load(std::memory_order_relaxed)) {
            // Notes closer than the minimum time, such as those of a chord, skip this and share a
            // number. The clock restarts only on a change, so it measures from the last change and
            // not from the last note.
            ++current;
            const int n = resetAfter_.load(std::memory_order_relaxed);
            const int first = first_.load(std::memory_order_relaxed);
            // With first 2 and reset after 2 the numbers run 2, 3, 2, 3. A count of 0 lets them
            // keep rising.
            if (n > 0 && current >= n + first)
                current = first;
            elapsed_ = 0.0;
        }
        current_.store(current, std::memory_order_relaxed);
    }

    if (!toParts_.load(std::memory_order_relaxed)) {
        // The incoming event is const, so the number goes into a copy; it is stored counting from
        // 1.
        N4Event marked = *event;
        marked.alternation = current + 1;
        return N4MidiPart::midiEvent(&marked);
    }
    // A negative count means unknown: children are counted at the first note that needs it and
    // again after setData() has moved the part.
    if (children_ < 0)
        children_ = countChildren();
    if (children_ <= 0)
        return true; // nowhere to go
    // The remainder wraps a rising number onto the existing children: number 4 with 3 children
    // goes to child 1.
    return sendToChild(current % children_, event);
}

} // namespace N4
} // namespace Zel
