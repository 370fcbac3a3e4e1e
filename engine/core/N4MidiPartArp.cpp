#include "engine/core/N4MidiPartArp.h"

#include <cmath>

#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

std::int32_t readInt(const std::uint8_t* p)
{
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void writeInt(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, sizeof v); }

// Byte offset of the due time of an entry type, -1 for types without one.
int dueOffset(std::uint8_t type)
{
    switch (type) {
    case kN4TimedNote: return 32;
    case kN4TimedPitchState: return 12;
    case kN4TimedMessage: return 8;
    case kN4TimedTimer: return 4;
    case kN4TimedCancelled: return 4;
    default: return -1;
    }
}

int tagOffset(std::uint8_t type)
{
    switch (type) {
    case kN4TimedNote: return 36;
    case kN4TimedPitchState: return 16;
    case kN4TimedMessage: return 12;
    case kN4TimedTimer: return 8;
    default: return -1;
    }
}

bool isNoteStateOrTimer(std::uint8_t type)
{
    return type == kN4TimedNote || type == kN4TimedPitchState || type == kN4TimedTimer;
}

} // namespace

// ---------------------------------------------------------------- timed entries

int N4TimedEvent::entryLength(std::uint8_t type)
{
    switch (type) {
    case kN4TimedNote: return 44;
    case kN4TimedPitchState: return 20;
    case kN4TimedMessage: return 16;
    case kN4TimedTimer: return 24;
    default: return 0;
    }
}

std::int32_t N4TimedEvent::dueTime() const
{
    const int at = dueOffset(bytes[0]);
    return at < 0 ? 0 : readInt(bytes + at);
}

void N4TimedEvent::setDueTime(std::int32_t t)
{
    const int at = dueOffset(bytes[0]);
    if (at >= 0)
        writeInt(bytes + at, t);
}

std::int32_t N4TimedEvent::tag() const
{
    const int at = tagOffset(bytes[0]);
    return at < 0 ? 0 : readInt(bytes + at);
}

void N4TimedEvent::cancel()
{
    const std::int32_t due = dueTime();
    bytes[0] = kN4TimedCancelled;
    writeInt(bytes + 4, due);
}

N4TimedEvent N4TimedEvent::note(const N4Event& event, std::int32_t due, std::int32_t tag, std::int32_t user)
{
    N4TimedEvent e{};
    N4TimedNote& n = e.asNote();
    n.event = event;
    n.event.type = kN4TimedNote;
    n.dueTime = due;
    n.tag = tag;
    n.user = user;
    return e;
}

N4TimedEvent N4TimedEvent::pitchState(std::uint8_t rangeUp, std::uint8_t rangeDown, float position, float offset,
                                      std::int32_t due, std::int32_t tag)
{
    N4TimedEvent e{};
    N4TimedPitchState& p = e.asPitchState();
    p.type = kN4TimedPitchState;
    p.rangeUp = rangeUp;
    p.rangeDown = rangeDown;
    p.bendPosition = position;
    p.pitchOffset = offset;
    p.dueTime = due;
    p.tag = tag;
    return e;
}

N4TimedEvent N4TimedEvent::message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t due,
                                   std::int32_t tag)
{
    N4TimedEvent e{};
    N4DelayedMessage& m = e.asMessage();
    m.type = kN4TimedMessage;
    m.status = status;
    m.data1 = data1;
    m.data2 = data2;
    m.dueTime = due;
    m.tag = tag;
    return e;
}

N4TimedEvent N4TimedEvent::timer(std::int32_t due, std::int32_t tag)
{
    N4TimedEvent e{};
    N4TimerEntry& t = e.asTimer();
    t.type = kN4TimedTimer;
    t.dueTime = due;
    t.tag = tag;
    return e;
}

// ---------------------------------------------------------------- the part

N4MidiPartArp::N4MidiPartArp(zqDSP_Parent* parent, zqStreamInfo* info) : N4MidiPart(parent, info)
{
    std::memset(queue, 0, sizeof queue);
}

N4MidiPartArp::~N4MidiPartArp() = default;

bool N4MidiPartArp::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    switch (event->type) {
    case kN4TimedNote:
    case kN4TimedPitchState:
    case kN4TimedMessage:
    case kN4TimedTimer:
        enqueue(event);
        return true;
    case kN4SequencerCommand:
        runCommand(event->data1, event->data2);
        return true;
    default:
        return N4MidiPart::midiEvent(event);
    }
}

void N4MidiPartArp::runCommand(int command, int argument)
{
    switch (command) {
    case kSeqEmptyQueue:
        head = 0;
        count = 0;
        break;
    case kSeqCancelTag:
        for (int k = 0; k < count; ++k) {
            N4TimedEvent& e = entryAt(k);
            if (N4TimedEvent::entryLength(e.type()) > 0 && e.tag() == argument)
                e.cancel();
        }
        break;
    case kSeqCancelAllButNoteOffs:
        cancelAllButNoteOffs();
        break;
    case kSeqCancelNoteOffsOfKey:
        for (int k = 0; k < count; ++k) {
            N4TimedEvent& e = entryAt(k);
            if (e.isNoteOffMessage() && e.bytes[2] == argument)
                e.cancel();
        }
        break;
    case kSeqFlushNoteOffs:
        cancelAllButNoteOffs();
        makeNoteOffsDue();
        break;
    case kSeqCancelLateNoteOffsOfKey:
        for (int k = 0; k < count; ++k) {
            N4TimedEvent& e = entryAt(k);
            if (e.isNoteOffMessage() && e.bytes[2] == argument && e.dueTime() >= lastNoteDue)
                e.cancel();
        }
        break;
    case kSeqCancelNotesAndTimers:
        cancelNotesAndTimers();
        break;
    case kSeqCancelNotesAndTimersFlushNoteOffs:
        cancelNotesAndTimers();
        makeNoteOffsDue();
        break;
    case kSeqCancelMessagesOfTag:
        for (int k = 0; k < count; ++k) {
            N4TimedEvent& e = entryAt(k);
            if (e.type() == kN4TimedMessage && e.tag() == argument)
                e.cancel();
        }
        break;
    default:
        break; // accepted and ignored
    }
}

void N4MidiPartArp::enqueue(const void* entry)
{
    if (!entry)
        return;
    const auto* src = static_cast<const std::uint8_t*>(entry);
    const int length = N4TimedEvent::entryLength(src[0]);
    if (length <= 0)
        return;
    const int slot = (head + count) % kQueueSize;
    std::memcpy(queue[slot].bytes, src, static_cast<std::size_t>(length));
    if (count < kQueueSize)
        ++count; // full: the slot written was the head, the entry due first
    if (src[0] == kN4TimedNote)
        lastNoteDue = queue[slot].dueTime();
    sortQueue();
}

void N4MidiPartArp::sortQueue()
{
    // Insertion sort over the ring positions. The queue is in order before an entry is
    // added, so only the new entry moves and the cost stays linear in the entries queued;
    // entries with equal due times keep no particular order.
    for (int i = 1; i < count; ++i) {
        const std::int32_t t = entryAt(i).dueTime();
        if (!(t < entryAt(i - 1).dueTime()))
            continue;
        const N4TimedEvent moving = entryAt(i);
        int j = i - 1;
        while (j >= 0 && t < entryAt(j).dueTime()) {
            entryAt(j + 1) = entryAt(j);
            --j;
        }
        entryAt(j + 1) = moving;
    }
}

std::int32_t N4MidiPartArp::nextEventTime() const
{
    return count > 0 ? queue[head].dueTime() : kNothingDue;
}

void N4MidiPartArp::makeNoteOffsDue()
{
    bool moved = false;
    for (int k = 0; k < count; ++k) {
        N4TimedEvent& e = entryAt(k);
        if (e.isNoteOffMessage() && e.dueTime() != 0) {
            e.setDueTime(0);
            moved = true;
        }
    }
    // Entries due later may stand before them: without the sort the flushed note-offs
    // would wait behind those (cancelled ones included) instead of coming at once.
    if (moved)
        sortQueue();
}

void N4MidiPartArp::cancelAllButNoteOffs()
{
    for (int k = 0; k < count; ++k) {
        N4TimedEvent& e = entryAt(k);
        if (isNoteStateOrTimer(e.type()) || (e.type() == kN4TimedMessage && !e.isNoteOffMessage()))
            e.cancel();
    }
}

void N4MidiPartArp::cancelNotesAndTimers()
{
    for (int k = 0; k < count; ++k) {
        N4TimedEvent& e = entryAt(k);
        if (isNoteStateOrTimer(e.type()))
            e.cancel();
    }
}

void N4MidiPartArp::popHead()
{
    if (count <= 0)
        return;
    head = (head + 1) % kQueueSize;
    --count;
}

void N4MidiPartArp::renderSegment(float**, float**, std::int32_t, std::uint32_t*, std::int32_t) {}

void N4MidiPartArp::deliverDue(std::int32_t)
{
    popHead(); // the base delivers nothing
}

void N4MidiPartArp::renderPart(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                               std::int32_t offset)
{
    if (customRender)
        renderSegment(inputs, outputs, frames, flags, offset);
    else
        N4MidiPart::process(inputs, outputs, frames, flags, offset);
}

void N4MidiPartArp::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    processQueue(inputs, outputs, frames, flags, offset);
}

std::int32_t N4MidiPartArp::processQueue(float** inputs, float** outputs, std::int32_t frames,
                                         std::uint32_t* flags, std::int32_t offset)
{
    if (frames < 0)
        frames = 0;
    if (count == 0) {
        renderPart(inputs, outputs, frames, flags, offset);
    } else {
        const double savedPosition = streamInfo ? streamInfo->position : 0.0;
        const double beatsPerSample = streamInfo ? streamInfo->beatsPerSample : 0.0;
        std::int32_t done = 0;
        std::int32_t next = nextEventTime();
        int atThisSample = 0;
        for (;;) {
            std::int32_t end = next < frames ? next : frames;
            if (atThisSample >= kMostDeliveriesAtOneSample) {
                // What is still due is offered again at the start of the next block.
                end = frames;
                next = frames;
            }
            if (done < end) {
                renderPart(inputs, outputs, end - done, flags, offset + done);
                if (streamInfo)
                    streamInfo->position = savedPosition + static_cast<double>(end) * beatsPerSample;
                done = end;
                atThisSample = 0;
            }
            if (next >= frames)
                break;
            ++atThisSample;
            const int headBefore = head;
            const int countBefore = count;
            deliverDue(done);
            // A sequencer that left its head in place would be offered it forever.
            if (count == countBefore && head == headBefore && count > 0 && queue[head].dueTime() == next)
                popHead();
            next = count > 0 ? queue[head].dueTime() : kNothingDue;
        }
        for (int k = 0; k < count; ++k) {
            N4TimedEvent& e = entryAt(k);
            if (N4TimedEvent::entryLength(e.type()) > 0 || e.type() == kN4TimedCancelled)
                e.setDueTime(e.dueTime() - frames);
        }
        if (streamInfo)
            streamInfo->position = savedPosition;
    }
    if (lastNoteDue > 0)
        lastNoteDue -= frames;
    return lastNoteDue;
}

float triangleWave(float x, float c)
{
    if (!(c != 0.0f))
        return 0.0f;
    const float a = std::fmod(x, 2.0f * c);
    const int k = static_cast<int>(a / c);
    const float inv = 1.0f / c;
    if (k == 0)
        return c * 0.333333f * a * inv;
    if (k == 1)
        return (1.0f - (a - c) * inv) * c * 0.333333f;
    return 0.0f;
}

} // namespace N4
} // namespace Zel
