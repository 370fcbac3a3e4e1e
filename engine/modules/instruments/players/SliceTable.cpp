#include "engine/modules/instruments/players/SliceTable.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/content/Sample.h"
#include "engine/core/TextBuffer.h"
#include "platform/decimal_text.h"

namespace Zel {
namespace N4 {

namespace {

constexpr int kColumns = 9;

// A bounded cursor over the text: reading stops at its length or at a zero byte.
struct Cursor {
    const char* p;
    const char* end;

    bool more() const { return p < end && *p != 0; }
    unsigned char peek() const { return static_cast<unsigned char>(*p); }

    // One decimal integer (optional sign), after spaces; false when none.
    bool integer(long long& value) { return plat::readDecimal(p, end, value, 10000000000LL); }
    // One word of non-blank bytes, after spaces.
    void skipWord()
    {
        while (more() && (*p == ' ' || *p == '\t'))
            ++p;
        while (more() && static_cast<signed char>(*p) > 0x20)
            ++p;
    }
};

bool inFrames(long long v, std::int32_t frames)
{
    return v >= 0 && v <= frames;
}

// A stored value in whole units of 1/scale, rounded to the nearest: the reader takes
// value / scale back to the float nearest it, which rounds to the same number again, so
// a list read and written keeps its text. (Cut towards zero, a value read back just
// below itself lost one unit with every save.) Printed through a signed conversion.
int scaled(float value, double scale)
{
    return static_cast<int>(static_cast<unsigned>(std::llround(static_cast<double>(value) * scale)));
}

} // namespace

bool writeSliceList(TextBuffer& out, const Slice* table, int count)
{
    out.clear();
    if (!table || count < 1)
        return false;
    char line[160];
    std::snprintf(line, sizeof line, "v30 %d slices %d uBeats: uBeat cue start end rev tail tag lev mute path", count,
                  scaled(table[count].beat, 1000000.0));
    bool ok = out.append(line);
    for (int i = 0; i < count && ok; ++i) {
        const Slice& s = table[i];
        std::snprintf(line, sizeof line, "\r\n%8d %6d %6d %6d %6d %d %d %d %d\t",
                      scaled(s.beat, 1000000.0), s.cue, s.start, s.end, s.reversal, scaled(s.tail, 1000.0), s.band,
                      scaled(s.level, 1000.0), s.muted ? 1 : 0);
        ok = out.append(line);
        if (ok && s.sample && s.sample->path)
            ok = out.append(s.sample->path);
    }
    return ok && out.terminate();
}

Slice* readSliceList(const char* text, std::int32_t length, Sample* sample, int* countOut)
{
    if (countOut)
        *countOut = 0;
    if (!text || length <= 7 || !sample)
        return nullptr;
    Cursor c{text + 1, text + length}; // after the leading letter
    long long version = 0, n = 0, total = 8000000;
    if (!c.integer(version) || !c.integer(n))
        return nullptr;
    if (version < kSliceListMinVersion || version > kSliceListMaxVersion || n < 1 || n > kSliceListMaxSlices)
        return nullptr;
    c.skipWord();
    long long given = 0;
    if (c.integer(given))
        total = given;
    // the rest of the header line
    while (c.more() && static_cast<signed char>(*c.p) >= 0x20)
        ++c.p;
    const std::int32_t frames = sample->frames;
    Slice* table = new Slice[static_cast<std::size_t>(n) + 1];
    std::memset(static_cast<void*>(table), 0, sizeof(Slice) * (static_cast<std::size_t>(n) + 1));
    for (long long i = 0; i < n; ++i) {
        while (c.more() && static_cast<signed char>(*c.p) <= 0x20)
            ++c.p;
        long long v[kColumns];
        for (int k = 0; k < kColumns; ++k)
            if (!c.integer(v[k])) {
                delete[] table; // a row cut short: the text is refused whole
                return nullptr;
            }
        // frames outside the sample, a slice ending before it starts or an unknown
        // band would make a voice read outside the sample: refused
        if (!inFrames(v[1], frames) || !inFrames(v[2], frames) || !inFrames(v[3], frames) ||
            !inFrames(v[4], frames) || v[2] > v[3] || v[6] < 0 || v[6] > 2) {
            delete[] table;
            return nullptr;
        }
        Slice& s = table[i];
        s.beat = static_cast<float>(v[0] * 0.000001);
        s.cue = static_cast<std::int32_t>(v[1]);
        s.start = static_cast<std::int32_t>(v[2]);
        s.end = static_cast<std::int32_t>(v[3]);
        s.reversal = static_cast<std::int32_t>(v[4] < v[2] ? v[2] : v[4] > v[3] ? v[3] : v[4]);
        s.tail = static_cast<float>(v[5] * 0.001);
        s.band = static_cast<std::int32_t>(v[6]);
        s.level = static_cast<float>(v[7] * 0.001);
        s.muted = v[8] != 0;
        s.pitch = 0.5f;
        s.cutoff = 1.0f;
        s.resonance = 0.0f;
        s.decay = 1.0f;
        s.pan = 0.5f;
        s.sample = sample;
        // the path column is skipped: the slices play the sample loaded now
        while (c.more() && *c.p != '\t')
            ++c.p;
        if (c.more())
            ++c.p;
        while (c.more() && c.peek() >= 0x20)
            ++c.p;
    }
    Slice& t = table[n];
    t.beat = static_cast<float>(total * 0.000001);
    t.cue = t.start = t.end = t.reversal = frames;
    t.pitch = 0.5f;
    t.cutoff = 1.0f;
    t.decay = 1.0f;
    t.level = 0.5f;
    t.pan = 0.5f;
    t.sample = sample;
    if (countOut)
        *countOut = static_cast<int>(n);
    return table;
}

} // namespace N4
} // namespace Zel
