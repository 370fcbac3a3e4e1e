/*
 * Builds the file front to back in one fixed buffer: begin lays down the header and opens a track,
 * the event writers append at position, newTrack closes one track and opens another, and finish
 * closes the last. Calls must come in that order, because each track's length is filled in
 * afterwards through trackStart_. The event writers share the accumulator and the running status,
 * and both start afresh with every track.
 */
#include "engine/content/MidiFileWriter.h"

#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

// A capacity below 32 makes limit negative, and begin, newTrack, finish and the event writers then
// do nothing.
MidiFileWriter::MidiFileWriter(std::int32_t capacity)
    : limit(capacity - kReserve), buffer_(capacity > 0 ? new std::uint8_t[static_cast<std::size_t>(capacity)]()
                                                         : nullptr),
      capacity_(capacity > 0 ? capacity : 0)
{
}

MidiFileWriter::~MidiFileWriter()
{
    delete[] buffer_;
}

void MidiFileWriter::put(std::uint8_t byte)
{
    // Never past the buffer, whatever a caller does after the limit.
    if (position < capacity_)
        buffer_[position++] = byte;
}

void MidiFileWriter::putQuantity(std::uint32_t value)
{
    // Four groups of seven bits hold at most 2^28 - 1. Groups are collected lowest first and
    // written highest first, with 0x80 on every byte but the last: 240 becomes 0x81 0x70.
    if (value >= (1u << 28))
        value = (1u << 28) - 1;
    std::uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value && n < 4);
    while (n > 1)
        put(static_cast<std::uint8_t>(groups[--n] | 0x80));
    put(groups[0]);
}

void MidiFileWriter::put32At(std::int32_t at, std::uint32_t value)
{
    if (at < 0 || at + 4 > capacity_)
        return;
    for (int i = 0; i < 4; ++i)
        buffer_[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void MidiFileWriter::begin(const char* name, const char* notice)
{
    if (limit < 0)
        return;
    std::memset(buffer_, 0, static_cast<std::size_t>(kReserve));
    static const std::uint8_t head[kHeaderEnd] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0,
                                                  1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    std::memcpy(buffer_, head, kHeaderEnd);
    position = trackStart_ = kHeaderEnd;
    runningStatus_ = 0;
    // The half turns the floor in writeDeltaTime into rounding to the nearest tick. Half a beat
    // makes 240.5, writes 240 and keeps 0.5, so rounding errors do not add up along a track.
    accumulator = 0.5;
    ticksPerQuarter = kDivision;
    writeMetaText(notice, 2);
    writeMetaText(name, 3);
}

void MidiFileWriter::writeDeltaTime()
{
    std::uint32_t ticks = 0;
    if (accumulator >= 1.0) {
        const double whole = std::floor(accumulator);
        ticks = whole >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(whole);
        accumulator -= whole;
    }
    putQuantity(ticks);
}

void MidiFileWriter::writeEvent(int status, int data1, int data2)
{
    if (position > limit || status < 0x80 || status > 0xEF)
        return;
    writeDeltaTime();
    // A repeated status byte is left out. The 0 set by meta events and new tracks matches no
    // channel status, so the next event writes its own.
    if (status != runningStatus_) {
        put(static_cast<std::uint8_t>(status));
        runningStatus_ = status;
    }
    put(static_cast<std::uint8_t>(data1));
    if (status < 0xC0 || status > 0xDF)
        put(static_cast<std::uint8_t>(data2));
}

void MidiFileWriter::writeTempo(double bpm)
{
    if (position > limit)
        return;
    runningStatus_ = 0;
    writeDeltaTime();
    // 120 bpm gives 500000 microseconds per quarter note, stored as 07 A1 20. The upper bound is
    // what three bytes hold, reached near 3.58 bpm.
    double micros = bpm > 0.0 ? 60000000.0 / bpm : 0.0;
    micros = std::fmin(std::fmax(micros, 1.0), 16777215.0);
    const auto v = static_cast<std::uint32_t>(micros);
    put(0xFF);
    put(0x51);
    put(0x03);
    put(static_cast<std::uint8_t>(v >> 16));
    put(static_cast<std::uint8_t>(v >> 8));
    put(static_cast<std::uint8_t>(v));
}

void MidiFileWriter::writeMetaText(const char* text, int type)
{
    if (!text)
        return;
    const std::size_t length = std::strlen(text);
    if (static_cast<std::int64_t>(position) + static_cast<std::int64_t>(length) > limit)
        return;
    runningStatus_ = 0;
    writeDeltaTime();
    put(0xFF);
    put(static_cast<std::uint8_t>(type));
    putQuantity(static_cast<std::uint32_t>(length));
    for (std::size_t i = 0; i < length; ++i)
        put(static_cast<std::uint8_t>(text[i]));
}

void MidiFileWriter::newTrack(const char* name)
{
    if (limit < 0)
        return;
    static const std::uint8_t endOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
    for (std::uint8_t b : endOfTrack)
        put(b);
    put32At(trackStart_ - 4, static_cast<std::uint32_t>(position - trackStart_));
    // A second track turns format 0 into format 1, and byte 11 is the low byte of the header's
    // track count.
    buffer_[8] = 0;
    buffer_[9] = 1;
    buffer_[11] = static_cast<std::uint8_t>(buffer_[11] + 1);
    for (const char* c = "MTrk"; *c; ++c)
        put(static_cast<std::uint8_t>(*c));
    for (int i = 0; i < 4; ++i)
        put(0);
    trackStart_ = position;
    runningStatus_ = 0;
    accumulator = 0.5;
    writeMetaText(name, 3);
}

const std::uint8_t* MidiFileWriter::finish(std::int32_t* size)
{
    if (size)
        *size = 0;
    if (limit < 0 || position <= kHeaderEnd || position + 4 > capacity_)
        return nullptr;
    static const std::uint8_t endOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
    // position stays where it is, so a later event overwrites this end mark and finish can be
    // called again.
    std::memcpy(buffer_ + position, endOfTrack, 4);
    put32At(trackStart_ - 4, static_cast<std::uint32_t>(position + 4 - trackStart_));
    if (size)
        *size = position + 4;
    return buffer_;
}

} // namespace N4
} // namespace Zel
