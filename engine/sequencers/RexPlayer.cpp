/*
 * Plays a sliced loop: it queues a slice at a time, and delivering that slice queues the next.
 * Parameters, data blobs and REX imports edit four variations, while edits that affect playback
 * raise request bits that process, transport and midiEvent carry out before their own work.
 * Positions are in beats, counted from the start of the current block, and process moves them on
 * once the block is done. Loop length and the count of slices inside it are derived values,
 * refreshed in that order before the display or the queue uses them. A finished display image is
 * published under a try-lock, and getData hands out copies.
 */
#include "engine/sequencers/RexPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/content/N4Content.h"
#include "engine/content/SampleREX.h"
#include "engine/core/N4Patch.h"
#include "engine/sequencers/PhraseHandOver.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeOnOff s_onOff;
zqParameterTypeString s_speeds("Half|Normal|Double");
zqParameterTypeString s_splits("Loop Only|Loop from C0|Loop from C1|Loop from C2|Loop from C3|Loop from C4|"
                               "Loop from C5|Slices Only");
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_swingModes("1/32|1/16|1/8|1/4");
zqParameterTypeString s_variations("Variation 1|Variation 2|Variation 3|Variation 4");
zqParameterTypeString s_grids("1/32|1/32T|1/16|1/16T");
zqParameterTypeString s_hostSync("Off|On");
zqParameterTypeString s_lengths("Original|1 Bar|2 Bar|3 Bar|4 Bar");

// Rows stand in the order of the parameter indices, because setParameter looks up its type by
// index. Rows after Length have no type, so their values take the setData route instead.
const zqParameterInfo s_params[RexPlayer::kParamCount] = {
    {0, "Latch", 0, 0.0f, "Latch On/Off", &s_onOff, nullptr, 0, nullptr},
    {1, "Speed", 0, 0.5f, "Speed", &s_speeds, nullptr, 0, nullptr},
    {2, "SplitMode", 0, 0.3f, "Split Mode", &s_splits, nullptr, 0, nullptr},
    {3, "Keytrack", 0, 1.0f, "Keytracking", &s_percent, nullptr, 0, nullptr},
    {4, "Retrigger", 0, 0.0f, "Retrigger", &s_onOff, nullptr, 0, nullptr},
    {5, "SwingDepth", 0, 0.0f, "Swing", &s_percent, nullptr, 0, nullptr},
    {6, "SwingMode", 0, 0.33f, "Swing Mode", &s_swingModes, nullptr, 0, nullptr},
    {7, "CurVariation", 0, 0.0f, "Current Variation", &s_variations, nullptr, 0, nullptr},
    {8, "HQDepth", 0, 0.0f, "Quantize Depth", &s_percent, nullptr, 0, nullptr},
    {9, "HQGrid", 0, 0.0f, "Quantize Grid", &s_grids, nullptr, 0, nullptr},
    {10, "HostSync", 0, 0.0f, "Host Sync", &s_hostSync, nullptr, 0, nullptr},
    {11, "Length", 0, 0.4f, "Loop Length", &s_lengths, nullptr, 0, nullptr},
    {12, "VARIATION1", 0, 0.0f, "Variation 1", nullptr, nullptr, 0, nullptr},
    {13, "VARIATION2", 0, 0.0f, "Variation 2", nullptr, nullptr, 0, nullptr},
    {14, "VARIATION3", 0, 0.0f, "Variation 3", nullptr, nullptr, 0, nullptr},
    {15, "VARIATION4", 0, 0.0f, "Variation 4", nullptr, nullptr, 0, nullptr},
    {16, "VARIATIONNAME1", kParameterKindText, 0.0f, "Variation Name 1", nullptr, nullptr, 0, nullptr},
    {17, "VARIATIONNAME2", kParameterKindText, 0.0f, "Variation Name 2", nullptr, nullptr, 0, nullptr},
    {18, "VARIATIONNAME3", kParameterKindText, 0.0f, "Variation Name 3", nullptr, nullptr, 0, nullptr},
    {19, "VARIATIONNAME4", kParameterKindText, 0.0f, "Variation Name 4", nullptr, nullptr, 0, nullptr},
    {20, "IMPORT_REXFILE", kParameterKindText, 0.0f, "Import RexFile", nullptr, nullptr, 0, nullptr},
};

const double kSpeedFactors[3] = {0.5, 1.0, 2.0};
// A key at or above the split plays the loop. 0 gives the loop the whole keyboard, and 128 lies
// above all untransposed keys, which leaves them to the slices.
const int kSplitKeys[8] = {0, 24, 36, 48, 60, 72, 84, 128};
// Swing periods in beats, a beat being a quarter note: 1/16 is 0.25.
const double kSwingPeriods[4] = {0.125, 0.25, 0.5, 1.0};
const double kGrids[4] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0};
// Randomizer modes by counter: shuffle, repeat, remap.
const bool kModes[10][3] = {{false, false, true}, {false, true, true}, {false, true, true}, {true, false, false},
                            {false, false, true}, {true, false, true}, {false, true, true}, {true, true, false},
                            {false, false, true}, {true, true, true}};

// The factor is 1/32767 rounded down, so a draw of 32767 gives a value just under 1.
double uniform() { return plat::rand() * 0.000030518509; }

int clampStep(int s, int hi) { return s < 0 ? 0 : (s > hi ? hi : s); }

} // namespace

// ---------------------------------------------------------------- blobs

std::int32_t RexPlayer::writeVariation(const Variation& v, std::uint8_t* out)
{
    // The clamp bounds the number of records written, whatever count the variation holds.
    const int n = clampStep(v.count, kMaxSlices);
    LeWriter w(out);
    w.i32(n);
    w.f32(v.length);
    for (int i = 0; i < n; ++i) {
        const Slice& s = v.slices[i];
        // Fields sit at fixed offsets within a record: four bytes, three 4-byte values from 4, one
        // byte at 16, then three 4-byte values from 20. readVariation relies on the same offsets.
        std::uint8_t* at = w.at();
        at[0] = s.kind;
        at[1] = s.note;
        at[2] = s.velocity;
        at[3] = s.spare;
        LeWriter f(at + 4);
        f.i32(s.value4);
        f.f32(s.value8);
        f.f32(s.gain);
        at[16] = s.byte16;
        // The output buffer is reused, so the padding is zeroed; otherwise old bytes would leak
        // into the blob and equal variations could differ.
        at[17] = at[18] = at[19] = 0;
        LeWriter g(at + 20);
        g.i32(s.index);
        g.f32(s.start);
        g.i32(s.flags);
        // Steps by the record size from the record's start, since the fields were written through
        // separate writers and w itself has not moved.
        w = LeWriter(at + kSliceBytes);
    }
    return 8 + kSliceBytes * n;
}

bool RexPlayer::readVariation(const std::uint8_t* in, std::int32_t size, Variation& v)
{
    // The count worked out from the size must match the one in the header. The header is read only
    // after the size has been accepted, and v stays untouched on refusal.
    const int n = acceptRecordBlob(in, size, 8, kSliceBytes, kMaxSlices);
    if (n < 0 || LeReader(in).i32() != n)
        return false;
    Variation r;
    LeReader h(in + 4);
    r.count = n;
    r.length = h.f32();
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* at = in + 8 + i * kSliceBytes;
        Slice& s = r.slices[i];
        s.kind = at[0];
        s.note = at[1];
        s.velocity = at[2];
        s.spare = at[3];
        LeReader f(at + 4);
        s.value4 = f.i32();
        s.value8 = f.f32();
        s.gain = f.f32();
        s.byte16 = at[16];
        LeReader g(at + 20);
        s.index = g.i32();
        s.start = g.f32();
        s.flags = g.i32();
    }
    v = r;
    return true;
}

// ---------------------------------------------------------------- construction

RexPlayer::RexPlayer(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    // Gives the revert source a default: 16 slices a quarter beat apart over 4 beats, playing
    // notes 24 to 39.
    for (int v = 0; v < kVariations; ++v) {
        std::snprintf(names_[v], kNameBytes, "Variation %d", v + 1);
        Variation& b = base_[v];
        b.count = 16;
        b.length = 4.0f;
        for (int i = 0; i < 16; ++i) {
            b.slices[i].note = static_cast<std::uint8_t>(24 + i);
            b.slices[i].index = i;
            b.slices[i].start = 0.25f * i;
        }
    }
    setParameterTable(s_params, kPublished, kParamCount);
    rebuildDisplay();
}

RexPlayer::~RexPlayer() = default;

zqDSP* RexPlayer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    // A failed allocation returns null instead of throwing.
    return new (std::nothrow) RexPlayer(parent, streamInfo);
}

// ---------------------------------------------------------------- parameters

void RexPlayer::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    // This return must stay ahead of the type lookup below, because later rows have a null type.
    if (index > kLength)
        return;
    const int step = s_params[index].type->toStep(value);
    switch (index) {
    case kLatch:
        // Turning latch off does not end the loop here; the request stops it later, and only if no
        // key is held.
        latch_.store(zqParameterType::isOn(value));
        if (!zqParameterType::isOn(value))
            requests_.raise(kReqLatchOff);
        break;
    case kSpeed:
        speed_.store(kSpeedFactors[clampStep(step, 2)]);
        // The queued slice's delay was computed in frames at the old speed, so the timing figures
        // are renewed and the slice is queued again.
        requests_.raise(kReqRetime | kReqRelocate);
        break;
    case kSplitMode: splitKey_.store(kSplitKeys[clampStep(step, 7)]); break;
    case kKeytrack: keytrack_.store(value); break;
    case kRetrigger: retrigger_.store(zqParameterType::isOn(value)); break;
    case kSwingDepth:
        // No relocate is requested: the slice already queued keeps its time, and the new swing
        // applies from the next one scheduled.
        swingDepth_.store(value);
        rebuildDisplay();
        break;
    case kSwingMode:
        swingPeriod_.store(kSwingPeriods[clampStep(step, 3)]);
        rebuildDisplay();
        break;
    case kCurVariation:
        current_.store(clampStep(step, 3));
        // The count must be renewed before the display, which lists just the slices inside the
        // loop.
        recount();
        requests_.raise(kReqRelocate);
        rebuildDisplay();
        break;
    case kHQDepth:
        quantizeDepth_.store(value);
        requests_.raise(kReqRelocate);
        rebuildDisplay();
        break;
    case kHQGrid:
        grid_.store(kGrids[clampStep(step, 3)]);
        requests_.raise(kReqRelocate);
        rebuildDisplay();
        break;
    case kHostSync: hostSync_.store(clampStep(step, 1)); break;
    case kLength:
        lengthStep_.store(clampStep(step, 4));
        // Order matters: the length decides the slice count, and the display uses both.
        applyLength();
        recount();
        rebuildDisplay();
        requests_.raise(kReqRelocate);
        break;
    default: break;
    }
}

// Takes the length from the first variation, whichever is current, and lets the Length step
// shorten it but not extend it. With 4 beats per bar and step 2, a 16-beat loop becomes 8 beats,
// while a 4-beat loop stays at 4.
void RexPlayer::applyLength()
{
    double len = variations_[0].length;
    const int step = lengthStep_.load();
    if (step >= 1 && step <= 4)
        len = std::min(len, step * beatsPerBar_);
    loopLength_ = len;
}

// Counts leading slices that start at least 0.05 beats before the loop's end, and stops at the
// first that does not, so slices must be in order of start. In a 4-beat loop a slice at 3.9 counts
// and one at 3.97 does not.
void RexPlayer::recount()
{
    const Variation& v = variations_[current_.load()];
    int n = 0;
    while (n < v.count && !(v.slices[n].start + 0.05 > loopLength_))
        ++n;
    slicesInLoop_ = n;
}

void RexPlayer::retime()
{
    // Without a usable rate the previous timing figures stay in force.
    if (!usableRate(streamInfo))
        return;
    // Speed divides the frames per beat and multiplies the beats per frame, keeping the two
    // reciprocal. At 24000 samples per beat, Double gives 12000 frames per beat.
    const double k = speed_.load();
    framesPerBeat_ = streamInfo->samplesPerBeat / k;
    beatsPerFrame_ = streamInfo->beatsPerSample * k;
    beatsPerBar_ = foldBarLength(streamInfo->barLength);
}

bool RexPlayer::prepare(zqStreamInfo* info)
{
    if (info)
        streamInfo = info;
    // Must precede the parameter replay, because applyLength needs the length of a bar.
    retime();
    for (int i = 0; i <= kLength; ++i)
        setParameter(i, static_cast<float>(getParameter(i)));
    // The replay raised requests of its own; they are dropped because everything is stopped next.
    requests_.take();
    stop();
    return true;
}

// ---------------------------------------------------------------- data

void RexPlayer::variationChanged()
{
    applyLength();
    recount();
    rebuildDisplay();
    requests_.raise(kReqRelocate);
    // Length is reported with its present value, although the parameter itself has not moved.
    notifyObservers(1, kLength, static_cast<float>(getParameter(kLength)));
}

bool RexPlayer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const int cur = current_.load();
    if (code >= kVariation1 && code < kVariation1 + kVariations) {
        Variation v;
        if (!data || !readVariation(static_cast<const std::uint8_t*>(data), size, v))
            return false; // not a count of records that fits the store
        // Working copy and revert source are both replaced, so a later revert returns to this blob
        // and not to older data.
        variations_[code - kVariation1] = v;
        base_[code - kVariation1] = v;
        variationChanged();
        return true;
    }
    if (code >= kVariationName1 && code < kVariationName1 + kVariations) {
        // A name over 127 bytes leaves the old one in place, yet the call still counts as handled.
        // Clearing the buffer first supplies the terminator.
        if (data && size >= 0 && size <= 127) {
            char* name = names_[code - kVariationName1];
            std::memset(name, 0, kNameBytes);
            const char* t = static_cast<const char*>(data);
            for (std::int32_t i = 0; i < size && t[i]; ++i)
                name[i] = t[i];
        }
        return true;
    }
    switch (code) {
    case kImportRexFile: {
        char path[1024] = {};
        // At most 1023 bytes are copied into a zeroed buffer, so the path stays terminated.
        // Missing data leaves it empty, and importFile then loads nothing.
        if (data && size > 0)
            std::memcpy(path, data, static_cast<std::size_t>(std::min<std::int32_t>(size, sizeof path - 1)));
        importFile(path);
        return true;
    }
    case kRandomizeCode:
        randomize();
        requests_.raise(kReqRelocate);
        rebuildDisplay();
        return true;
    case kRevertCode:
        // Brings back the last loaded or imported state, including the mute flags, which the
        // randomizer's own restore keeps.
        variations_[cur] = base_[cur];
        recount();
        requests_.raise(kReqRelocate);
        rebuildDisplay();
        return true;
    case kCopyCode: clipboard_ = variations_[cur]; return true;
    case kPasteCode:
        // An empty clipboard leaves the variation as it is. Pasting does not touch the revert
        // source.
        if (clipboard_.count >= 1) {
            variations_[cur] = clipboard_;
            recount();
            requests_.raise(kReqRelocate);
            rebuildDisplay();
        }
        return true;
    case kSliceCommandCode: {
        // The command holds a slice index, a command number and a value byte at offset 8, but a
        // block under 16 bytes is refused.
        if (!data || size < 16)
            return false;
        const std::uint8_t* b = static_cast<const std::uint8_t*>(data);
        LeReader r(b);
        const std::int32_t slice = r.i32();
        const std::int32_t command = r.i32();
        const std::uint8_t value = b[8];
        Variation& v = variations_[cur];
        if (slice < 0 || slice >= v.count)
            return true;
        Slice& s = v.slices[slice];
        if (command == 0) {
            s.note = static_cast<std::uint8_t>(value + 24);
            requests_.raise(kReqRelocate);
            rebuildDisplay();
        } else if (command == 1) {
            // Bit 0 is the mute flag. No relocate is needed, because deliverDue reads the flag
            // when the slice falls due.
            s.flags = (s.flags & 1) ? (s.flags & 0xFFFE & ~1) : (s.flags | 1);
            rebuildDisplay();
        } else if (command == 2) {
            // An audition goes straight to N4MidiPart, bypassing the queue, so it leaves the
            // loop's pending slice alone.
            N4Event e = N4Event::noteOn(s.note, 100, 1.0f);
            e.reserved = 1;
            N4MidiPart::midiEvent(&e);
        }
        return true;
    }
    // The stop is deferred to the next carryOutRequests, and from there to the last key release if
    // keys are held.
    case 'N4zz': requests_.raise(kReqStopOrPend); return true;
    case 'N4pc': return N4MidiPart::setData(code, data, size);
    default: return false;
    }
}

const void* RexPlayer::getData(std::int32_t code, std::int32_t* size)
{
    *size = 0;
    if (code >= kVariation1 && code < kVariation1 + kVariations) {
        *size = writeVariation(variations_[code - kVariation1], blob_);
        // The four variations share one buffer, so the next request for a variation overwrites
        // this answer.
        return blob_;
    }
    if (code >= kVariationName1 && code < kVariationName1 + kVariations) {
        *size = static_cast<std::int32_t>(std::strlen(names_[code - kVariationName1])) + 1;
        return names_[code - kVariationName1];
    }
    switch (code) {
    case kDisplayCode: {
        if (displayStale_.exchange(false, std::memory_order_relaxed))
            rebuildDisplay();
        std::uint32_t words[kDisplayBytes / 4];
        // Reads into a local array first; if the read fails, the caller gets the previous complete
        // image.
        if (shownDisplay_.read(words))
            std::memcpy(display_, words, sizeof words);
        *size = kDisplayBytes;
        return display_;
    }
    case kPositionCode:
        // Running positions carry an offset of 8 beats, so 2.5 is sent as 10.5. The position can
        // be below zero, as relocate may set it back by one loop; -1 reports a stopped loop.
        positionAnswer_ = playing_ ? static_cast<float>(loopPosition_ + 8.0) : -1.0f;
        *size = 4;
        return &positionAnswer_;
    case kSoundingCode:
        // scheduled_ is the slice still waiting in the queue, so the one before it is sounding.
        // With 16 slices and slice 0 waiting, the answer is 15.
        soundingAnswer_ = !playing_ ? -1 : (scheduled_ == 0 ? slicesInLoop_ - 1 : scheduled_ - 1);
        *size = 4;
        return &soundingAnswer_;
    case 'trig':
        splitAnswer_ = splitKey_.load();
        *size = 4;
        return &splitAnswer_;
    default: return nullptr;
    }
}

void RexPlayer::importFile(const char* path)
{
    content* cache = owningPatch ? owningPatch->getContentCache() : nullptr;
    N4ContentItem* item = (cache && path && path[0]) ? cache->load(path, true, false) : nullptr;
    auto* loop = dynamic_cast<SampleREX*>(item);
    if (loop && loop->errorCode == 0 && loop->sliceCount > 0 && loop->slices) {
        if (loop->sliceCount <= kMaxSlices) {
            Variation v;
            v.count = loop->sliceCount;
            for (int i = 0; i < v.count; ++i) {
                Slice& s = v.slices[i];
                s.note = static_cast<std::uint8_t>(24 + i);
                s.index = i;
                s.start = loop->slices[i].beat;
            }
            // The entry just past the last slice gives the loop's end, so the slice array must
            // hold sliceCount + 1 entries.
            double len = loop->slices[v.count].beat;
            // Rounds up to a multiple of 4 beats unless the excess is at most 0.1: 7.5 becomes 8,
            // while 8.05 stays.
            if (std::fmod(len, 4.0) > 0.1)
                len = (std::floor(len / 4.0) + 1.0) * 4.0;
            v.length = static_cast<float>(len);
            for (int k = 0; k < kVariations; ++k) {
                variations_[k] = v;
                base_[k] = v;
            }
        }
        variationChanged();
    }
    // Comes after the slice data has been copied. The item is released below even when it was not
    // a usable REX loop.
    unloadRexLibrary();
    if (item)
        item->release();
}

// ---------------------------------------------------------------- display

double RexPlayer::gridShift(double x) const
{
    // Finds the nearer grid line and returns the way to it, scaled by depth. On a 0.25 grid, 0.3
    // gives -0.05 and 0.4 gives +0.1 at full depth; a tie goes to the earlier line. A grid value
    // below 0.1 means no shift, which also avoids dividing by zero.
    const double g = grid_.load();
    if (g < 0.1)
        return 0.0;
    const int k = static_cast<int>(x / g);
    const double below = x - k * g;
    const double above = (k + 1) * g - x;
    return (below > above ? above : -below) * quantizeDepth_.load();
}

double RexPlayer::swingShift(double x) const
{
    return triangleWave(static_cast<float>(x), static_cast<float>(swingPeriod_.load())) * swingDepth_.load();
}

void RexPlayer::rebuildDisplay()
{
    const Variation& v = variations_[current_.load()];
    const int n = slicesInLoop_;
    auto place = [&](double x) {
        const double q = x + gridShift(x);
        return q + swingShift(q);
    };
    // Layout: count, loop length, then four arrays of kMaxSlices 4-byte entries for starts,
    // lengths, sounds and audibility. Entries beyond the count stay zero.
    std::uint8_t built[kDisplayBytes] = {};
    LeWriter(built).i32(n);
    LeWriter(built + 4).f32(static_cast<float>(loopLength_));
    std::uint8_t* starts = built + 8;
    std::uint8_t* lengths = starts + 4 * kMaxSlices;
    std::uint8_t* sounds = lengths + 4 * kMaxSlices;
    std::uint8_t* audible = sounds + 4 * kMaxSlices;
    for (int i = 0; i < n; ++i) {
        const Slice& s = v.slices[i];
        const double start = place(s.start);
        const bool muted = (s.flags & 1) != 0;
        // An audible slice lasts until the next audible one, because a muted slice does not cut
        // the note before it; a muted slice ends at its direct neighbour. With slices at 0, 1
        // (muted) and 2, the first is 2 beats long and the second 1. The last slice runs to the
        // variation's end.
        double end = v.length + swingShift(v.length);
        for (int j = i + 1; j < n; ++j)
            if (muted || !(v.slices[j].flags & 1)) {
                end = place(v.slices[j].start);
                break;
            }
        LeWriter(starts + 4 * i).f32(static_cast<float>(start));
        LeWriter(lengths + 4 * i).f32(static_cast<float>(end - start));
        LeWriter(sounds + 4 * i).i32(s.note - 24);
        LeWriter(audible + 4 * i).i32(muted ? 0 : 1);
    }
    // One publisher at a time, and nobody waits: the loser marks the display stale, and the next
    // process or display request rebuilds it.
    if (displayWriting_.exchange(true, std::memory_order_acquire)) {
        displayStale_.store(true, std::memory_order_relaxed);
        return;
    }
    std::uint32_t words[kDisplayBytes / 4];
    std::memcpy(words, built, sizeof words);
    shownDisplay_.publish(words);
    // Released only after publishing, so the next writer finds the publication complete.
    displayWriting_.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------- playback

void RexPlayer::carryOutRequests()
{
    // Timing comes first and relocation last, so relocation uses the new rate and is skipped when
    // one of the stops has ended playback.
    const std::uint32_t r = requests_.take();
    if (r & kReqRetime)
        retime();
    if (r & kReqStop)
        stop();
    if ((r & kReqLatchOff) && playing_ && held_.count == 0)
        stop();
    if (r & kReqStopOrPend) {
        // While keys are held the stop is only noted; the last release then ends the loop even
        // with latch on.
        if (held_.count > 0)
            stopOnRelease_ = true;
        else
            stop();
    }
    if ((r & kReqRelocate) && playing_)
        relocate(loopPosition_);
}

void RexPlayer::stop()
{
    playing_ = false;
    stopSounding(*this);
    // Sends the last pitch state again with 0x30 as the type's high nibble, keeping the low nibble
    // of the stored event.
    N4Event m = modulation_;
    m.type = static_cast<std::uint8_t>(0x30 | (modulation_.type & 0x0F));
    N4MidiPart::midiEvent(&m);
    // 255 means no loop note is waiting for its note-off, so the next slice sends none.
    lastNote_ = 255;
}

void RexPlayer::relocate(double x)
{
    const Variation& v = variations_[current_.load()];
    if (v.count == 0) {
        stop();
        return;
    }
    // Removes the slice queued for the old position; otherwise it would play in addition to the
    // new one.
    queueCommand(*this, kSeqEmptyQueue, 0);
    const double L = loopLength_;
    // A loop without length cannot take a position: playback ends instead of looping.
    if (!(L > 0.0) || !std::isfinite(x)) {
        stop();
        return;
    }
    // Folds the position into the loop: with 4 beats, 9 becomes 1 and -1 becomes 3.
    if (x < 0.0 || x > L) {
        x = std::fmod(x, L);
        if (x < 0.0)
            x += L;
    }
    loopPosition_ = x;
    next_ = -1;
    // Picks the first slice not yet passed. The 0.001 tolerance keeps a slice that lies exactly at
    // x.
    for (int i = 0; i < slicesInLoop_; ++i)
        if (v.slices[i].start + gridShift(v.slices[i].start) > x - 0.001) {
            next_ = i;
            break;
        }
    // Past the last slice, the next is slice 0 of the coming round. Setting the position back one
    // loop puts that slice ahead: at 3.9 of 4 beats it becomes -0.1, and a slice at 0 is due in
    // 0.1 beats.
    if (next_ < 0) {
        next_ = 0;
        loopPosition_ -= L;
    }
    if (playing_)
        schedule();
}

// Swing is applied first and the grid then pulls on the swung time, so at full quantize depth the
// slice lands on a grid line.
double RexPlayer::placed(double start) const
{
    const double t = start + swingShift(start);
    return t + gridShift(t);
}

void RexPlayer::schedule()
{
    const Variation& v = variations_[current_.load()];
    // Nothing to play, or nothing inside the loop (a loop shorter than its first slice
    // would otherwise play that slice over and over at one instant).
    if (v.count == 0 || slicesInLoop_ < 1) {
        stop();
        return;
    }
    const int i = next_ < v.count ? next_ : 0;
    scheduled_ = i;
    const Slice& s = v.slices[i];
    const double t = placed(s.start);
    // The distance in beats becomes frames from the start of the block: 0.25 beats at 24000 frames
    // per beat is 6000. A place already passed plays at once.
    std::int32_t due = samplesAhead(t - loopPosition_, framesPerBeat_);
    if (due < 0)
        due = 0;
    if (s.kind == 0x10) {
        // Velocity comes from the held key, not from the slice. Keytrack scales the key's distance
        // from the neutral key: 5 keys above at half depth gives 2.5.
        N4Event e = N4Event::noteOn(s.note, static_cast<std::uint8_t>(velocity_), 1.0f);
        e.reserved = s.spare;
        e.transpose = s.value4;
        e.pitchOffset = static_cast<float>(pitchOffset_) * keytrack_.load();
        N4TimedEvent q = N4TimedEvent::note(e, due, 0);
        // The N4MidiPartArp call puts the event in the queue; deliverDue later passes it on
        // through N4MidiPart, which avoids queueing it again.
        N4MidiPartArp::midiEvent(&q.asEvent());
    } else if (s.kind == 0x80) {
        N4TimedEvent q = N4TimedEvent::message(0x80, s.note, s.velocity, due, 0);
        q.asMessage().user[0] = s.spare;
        N4MidiPartArp::midiEvent(&q.asEvent());
    }
}

void RexPlayer::deliverDue(std::int32_t x)
{
    N4TimedEvent& head = headEntry();
    const Variation& v = variations_[current_.load()];
    // Mute is judged at delivery. A muted slice still leaves the queue and moves the loop on,
    // while the previous note keeps sounding.
    const bool muted = scheduled_ < v.count && (v.slices[scheduled_].flags & 1);
    if (head.type() == kN4TimedNote) {
        // Copied before popHead, because head refers to an entry inside the queue.
        const N4Event e = head.asNote().event;
        popHead();
        if (!muted) {
            // The loop has one voice: the previous slice's note ends just before the new one
            // begins.
            if (lastNote_ != 255) {
                const N4Event off = N4Event::message(0x80, static_cast<std::uint8_t>(lastNote_), 0);
                N4MidiPart::midiEvent(&off);
            }
            N4MidiPart::midiEvent(&e);
            lastNote_ = e.data1;
        }
    } else if (head.isNoteOffMessage()) {
        const N4DelayedMessage m = head.asMessage();
        popHead();
        const N4Event off = N4Event::message(0x80, m.data1, 0);
        N4MidiPart::midiEvent(&off);
    } else {
        popHead();
    }
    // An empty queue means this slice is finished, so the next one is queued; this keeps the loop
    // going.
    if (queuedCount() == 0 && playing_) {
        ++next_;
        if (next_ >= slicesInLoop_) {
            // Taking one loop length off makes the first slice lie ahead. If the block began at
            // 3.7 of 4 beats, the position becomes -0.3 and a slice at 0 is due 0.3 beats after
            // the block's start.
            next_ = 0;
            // The loop wraps once the position now (not the block's start: several slices
            // may fall into one block) has passed the first slice's place.
            const double now = loopPosition_ + x * beatsPerFrame_;
            if (slicesInLoop_ == 1 || (v.count > 0 && now >= placed(v.slices[0].start)))
                loopPosition_ -= loopLength_;
        }
        schedule();
    }
}

void RexPlayer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    carryOutRequests();
    if (displayStale_.exchange(false, std::memory_order_relaxed))
        rebuildDisplay();
    N4MidiPartArp::process(inputs, outputs, frames, flags, offset);
    // Must follow the queue's processing, since deliverDue and schedule take loopPosition_ as the
    // block's start.
    loopPosition_ += frames * beatsPerFrame_;
}

double RexPlayer::startPosition() const
{
    // Starts at the loop's beginning unless the host is running with sync on. Then the place in
    // the host's bar is used: with 4 beats per bar, position 13 gives 1. If the bar is longer than
    // the loop, one loop length is taken off.
    if (!(hostPlaying_ && hostSync_.load() == 1) || !streamInfo)
        return 0.0;
    double x = std::fmod(streamInfo->position, beatsPerBar_);
    if (x > loopLength_)
        x -= loopLength_;
    return x;
}

void RexPlayer::transport(std::uint32_t flags, double jump)
{
    carryOutRequests();
    // Kept to detect a change of tempo or speed, which makes the queued slice's delay in frames
    // wrong.
    const double before = beatsPerFrame_;
    if (streamInfo && streamInfo->tempo > 0.0 && streamInfo->beatsPerSample > 0.0)
        retime();
    if (flags & zelPlugin::kTransportStopped) {
        hostPlaying_ = false;
        stop();
    } else if (flags & zelPlugin::kTransportStarted) {
        hostPlaying_ = true;
    }
    // A move of up to 0.01 either way is not treated as a jump, so the loop runs on and is
    // requeued only if the rate changed.
    if (jump >= -0.01 && jump <= 0.01) {
        if (beatsPerFrame_ != before && playing_)
            relocate(loopPosition_);
        return;
    }
    // After a real jump, a synced loop takes its place in the bar; otherwise it goes on from its
    // own position.
    const double x = (hostPlaying_ && hostSync_.load() == 1) ? startPosition() : loopPosition_;
    loopPosition_ = x;
    if (playing_)
        relocate(x);
}

bool RexPlayer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    // Pending edits come first, so the key meets the new settings.
    carryOutRequests();
    const std::uint8_t kind = event->kind();
    if (kind == kN4PitchState) {
        // Remembered for stop, which sends it again.
        modulation_ = N4Event::pitchState(event->data1, event->data2, event->bendPosition, event->pitchOffset);
        modulation_.type = event->type;
        return N4MidiPart::midiEvent(event);
    }
    // A note-on with velocity 0 counts as a release.
    const bool on = (kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 > 0;
    const bool off = kind == kN4NoteOff || ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 == 0);
    if (!on && !off)
        return N4MidiPart::midiEvent(event);
    const int k = event->data1 & 127;
    const int split = splitKey_.load();
    const Variation& v = variations_[current_.load()];
    if (on) {
        // The shift is stored per key, so the release finds the same target even though the shift
        // is read only from note-ons. Wrapping to a byte handles negative shifts: -2 is 254, and
        // 60 + 254 wraps to 58.
        const int s = event->type == kN4NoteOnGain ? static_cast<std::uint8_t>(event->transpose & 0xFF) : 0;
        shift_[k] = static_cast<std::int16_t>(s);
        const int key = (k + s) & 0xFF;
        if (key >= split) {
            if (!held_.contains(key) && key < 128)
                held_.add(key);
            velocity_ = event->data2;
            // The key 24 above the split plays at neutral pitch; with split 36 that is key 60.
            pitchOffset_ = key - split - 24;
            // Without retrigger, a further key changes velocity and pitch for the slices scheduled
            // from now on and leaves the position alone.
            if ((playing_ && !retrigger_.load()) || v.count == 0)
                return true;
            playing_ = true;
            next_ = 0;
            const double x = startPosition();
            loopPosition_ = x;
            // Chooses the slice for this position and, as playing_ is already set, queues it.
            relocate(x);
        } else if (key >= 24 && key - 24 < v.count) {
            N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(key), event->data2, 1.0f);
            N4MidiPart::midiEvent(&e);
        }
        return true;
    }
    const int key = (k + shift_[k]) & 0xFF;
    if (key >= split) {
        held_.remove(key);
        // Latch keeps the loop running after the last release, unless a deferred stop is waiting.
        if (held_.count == 0 && (!latch_.load() || stopOnRelease_)) {
            stopOnRelease_ = false;
            stop();
        }
    } else if (key >= 24 && key - 24 < v.count) {
        const N4Event e = N4Event::message(0x80, static_cast<std::uint8_t>(key), 0);
        N4MidiPart::midiEvent(&e);
    }
    return true;
}

// ---------------------------------------------------------------- randomizer

void RexPlayer::restoreFromBase(Variation& v, const Variation& base)
{
    // Copies only slices present in both variations, and keeps each slice's flags so that mutes
    // survive randomizing.
    const int n = std::min(v.count, base.count);
    for (int i = 0; i < n; ++i) {
        const std::int32_t flags = v.slices[i].flags;
        v.slices[i] = base.slices[i];
        v.slices[i].flags = flags;
    }
}

double RexPlayer::smallestGap(const Variation& v, int count) const
{
    // Needs slices sorted by start. The last gap runs to the loop's end, and a count of 0 returns
    // the huge starting value.
    double gap = 1e9;
    for (int i = 0; i < count; ++i) {
        const double end = i + 1 < count ? v.slices[i + 1].start : loopLength_;
        gap = std::min(gap, end - v.slices[i].start);
    }
    return gap;
}

void RexPlayer::sortInLoop(Variation& v)
{
    // Restores ascending starts in place, as recount and relocate need. Slices beyond the loop are
    // not moved.
    for (int i = 0; i < slicesInLoop_; ++i) {
        int m = i;
        for (int j = i + 1; j < slicesInLoop_; ++j)
            if (v.slices[j].start < v.slices[m].start)
                m = j;
        if (m != i)
            std::swap(v.slices[i], v.slices[m]);
    }
}

void RexPlayer::randomize()
{
    const int cur = current_.load();
    Variation& v = variations_[cur];
    const Variation& base = base_[cur];
    // The counter steps through ten mixtures of shuffle, repeat and remap, one for each call.
    const int c = counter_;
    const bool shuffle = kModes[c][0], repeat = kModes[c][1], remap = kModes[c][2];
    recount();
    const int n = slicesInLoop_;
    // Counters 0, 3, 6 and 9 build on the current result; the others begin again from the base.
    if (c % 3 != 0)
        restoreFromBase(v, base);
    // Counts whole 4-beat bars, with a margin of 0.1 beat so that 15.95 beats still gives 4.
    const int bars = static_cast<int>(v.length * 0.25 + 0.025);
    // The shuffle needs a whole bar and two slices; its retries are bounded.
    if (shuffle && bars >= 1 && n >= 2) {
        const double baseGap = smallestGap(base, std::min(n, base.count));
        for (int attempt = 0; attempt < kShuffleRetries; ++attempt) {
            restoreFromBase(v, base);
            const int passes = plat::rand() * 0.000045777764 >= 1.0 ? 2 : 1;
            double b = 0.0;
            for (int pass = 0; pass < passes; ++pass) {
                // h is the window's width, up to 2 beats. p and q are limited to 2 - h, so each
                // window stays within its half of the bar.
                const double h = plat::rand() * 0.000061037019;
                const double p = plat::rand() * (2.0 - h) * 0.000030518509;
                const double q = plat::rand() * (2.0 - h) * 0.000030518509;
                for (int j = 0; j < bars; ++j) {
                    // Swaps a window in the first half of the bar with one in the second, by a
                    // whole number of half beats. With p 0.3 and q 0.6 the windows lie 2.3 apart
                    // and b is 2.0.
                    const double o = 4.0 * j + p;
                    const double m = 4.0 * j + q + 2.0;
                    b = (m - o) - std::fmod(m - o, 0.5);
                    for (int i = 0; i < n; ++i) {
                        float& s = v.slices[i].start;
                        if (s >= o && s <= o + h)
                            s = static_cast<float>(s + b);
                        else if (s >= m && s <= m + h)
                            s = static_cast<float>(s - b);
                    }
                    // Later passes and the gap check both need the starts in order again.
                    sortInLoop(v);
                }
                // About four in five slices take the note of their new rank, which restores the
                // original sound order there; the rest keep the note they moved with.
                for (int i = 0; i < n; ++i)
                    if (uniform() > 0.2)
                        v.slices[i].note = static_cast<std::uint8_t>(24 + i);
            }
            // Accepts a result whose slices are not crowded below 0.7 of the base's smallest gap
            // and whose move was more than half a beat. When the retries run out, the last attempt
            // stays.
            if (!(smallestGap(v, n) < 0.7 * baseGap || b < 0.6))
                break;
        }
    }
    if (repeat) {
        if (!shuffle)
            for (int i = 0; i < n; ++i)
                if (uniform() > 0.2)
                    v.slices[i].note = static_cast<std::uint8_t>(24 + i);
        // A draw above 0.95 repeats the previous note. Above 0.98 the following slice gets it too,
        // making three alike, unless its own turn changes it.
        for (int i = 1; i < n; ++i) {
            const double r = uniform();
            if (r > 0.95)
                v.slices[i].note = v.slices[i - 1].note;
            if (r > 0.98 && i < n - 1)
                v.slices[i + 1].note = v.slices[i].note;
        }
    }
    if (remap) {
        for (int i = 0; i < n; ++i) {
            const double r = uniform();
            if (!(r > 0.8))
                continue;
            // Subtracting 0.1 keeps the index below n: with 16 slices the largest product is under
            // 15.9, which gives index 15 and note 39.
            const int note = static_cast<int>((n - 0.1) * uniform()) + 24;
            v.slices[i].note = static_cast<std::uint8_t>(note);
            const double start = v.slices[i].start;
            // Higher draws spread the note to the same place in the other bars; near a bar's end
            // the draw must be higher still. A slice at 1.0 searches 0.95 to 1.05, so slices at 5
            // and 9 follow it.
            if (r > (std::fmod(start, 4.0) > 3.3 ? 0.92 : 0.85)) {
                double s = start - 0.05;
                if (s >= 0.0)
                    s = std::fmod(s, 4.0);
                for (int j = 0; j < n; ++j) {
                    const double at = std::fmod(v.slices[j].start, 4.0);
                    if (at > s && at < s + 0.1)
                        v.slices[j].note = static_cast<std::uint8_t>(note);
                }
            }
        }
    }
    counter_ = (c + 1) % 10;
}

} // namespace N4
} // namespace Zel
