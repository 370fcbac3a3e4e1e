#include "engine/modules/instruments/players/SlicePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/MidiFileWriter.h"
#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/N4Patch.h"
#include "engine/modules/instruments/players/PlayerEnvelopes.h"
#include "engine/modules/instruments/players/PlayerFilter.h"
#include "engine/modules/instruments/players/SliceVoice.h"
#include "engine/modules/instruments/players/StretcherVoice.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeInt s_pitch("%+d", "semi", -24, 48, 12);
const zqParameterTypeFloat s_fine("%+.0f", "cent", -100.0f, 100.0f);
const zqParameterTypeInt s_bendRange("%d", "semi", 0, 12);
const zqParameterTypeBiSquared s_pitchEnv("%+.2f", "semi", -60.0f, 60.0f);
const zqParameterTypeInt s_polyphony("%d", "voices", 1, 15);
const zqParameterTypePercent s_percent;
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeFloat s_length("%.0f", "%", 67.0f, 133.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_filterMode("LP|BP|HP|EQ");
const zqParameterTypeExp s_cutoff("%.0f", "Hz", 20.0f, 40000.0f);
const zqParameterTypeSquared s_ms("%.1f", "ms", 0.0f, 500.0f);
const N4EnvelopeTime s_time("%.2f", "s", 0.0f, 30.0f);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypeString s_snap("Off|4|8|16|32");
const zqParameterTypeFloat s_tempo("%.2f", "bpm", 0.0f, 1000.0f);

constexpr std::int32_t kST = kParameterStepped;
constexpr std::int32_t kLocked = kParameterNotAutomatable | kParameterStepped;

#define ROW(i, key, def, label, type, flags) {i, key, 0, def, label, type, nullptr, flags, nullptr}
#define TEXT(i, key) {i, key, kParameterKindText, 0.0f, nullptr, nullptr, nullptr, kParameterNotAutomatable, nullptr}

const zqParameterInfo kTable[SlicePlayer::kParameterCount] = {
    ROW(0, "Pitch", 0.5f, "Pitch", &s_pitch, kST),
    ROW(1, "Fine", 0.5f, "Fine Tune", &s_fine, 0),
    ROW(2, "BendRange", 1.0f, "Pitch Bend Range", &s_bendRange, kST),
    ROW(3, "PitchEnvDepth", 0.5f, "Pitch Env Depth", &s_pitchEnv, 0),
    ROW(4, "Polyphony", 0.5f, "Polyphony", &s_polyphony, kST),
    ROW(5, "Start", 0.0f, "Start", &s_percent, 0),
    ROW(6, "Extension", 1.0f, "Length", &s_length, 0),
    ROW(7, "FiltOn", 1.0f, "Filter", &s_onOff, kST),
    ROW(8, "FiltMode", 0.0f, "Filter Mode", &s_filterMode, kST),
    ROW(9, "Cutoff", 1.0f, "Cutoff", &s_cutoff, 0),
    ROW(10, "Reso", 0.2f, "Reso", &s_percent, 0),
    ROW(11, "FiltAttack", 0.0f, "Filter Attack", &s_ms, 0),
    ROW(12, "FiltHold", 0.0f, "Filter Hold", &s_ms, 0),
    ROW(13, "FiltDecay", 0.25f, "Filter Decay", &s_time, 0),
    ROW(14, "FiltSustain", 0.0f, "Filter Sustain", &s_percent, 0),
    ROW(15, "FiltRelease", 0.25f, "Filter Release", &s_time, 0),
    ROW(16, "FiltEnvDepth", 0.5f, "Filter Env Depth", &s_biPercent, 0),
    ROW(17, "FiltEnvVel", 0.0f, "Filter Env Vel Sens", &s_percent, 0),
    ROW(18, "Attack", 0.03f, "Attack", &s_ms, 0),
    ROW(19, "Hold", 0.1f, "Hold", &s_ms, 0),
    ROW(20, "Decay", 1.0f, "Decay", &s_time, 0),
    ROW(21, "Sustain", 0.0f, "Sustain", &s_percent, 0),
    ROW(22, "Release", 0.2f, "Release", &s_time, 0),
    ROW(23, "Level", 0.5f, "Level", &s_level, 0),
    ROW(24, "VelSens", 0.5f, "Vel Sens", &s_percent, 0),
    ROW(25, "Low", 1.0f, "Low", &s_onOff, kST),
    ROW(26, "Mid", 1.0f, "Mid", &s_onOff, kST),
    ROW(27, "High", 1.0f, "High", &s_onOff, kST),
    ROW(28, "Snap", 0.0f, "Snap", &s_snap, kST),
    TEXT(29, "ContentInfo"),
    TEXT(30, "Content"),
    TEXT(31, "SliceInfo"),
    ROW(32, "OriginalTempo", 0.12f, "Original Tempo", &s_tempo, kLocked),
    ROW(33, "PreviewInSync", 1.0f, "Preview Sync", &s_onOff, kST),
    ROW(34, "PreviewLooped", 1.0f, "Preview Looped", &s_onOff, kST),
    ROW(35, "UseRootNote", 0.0f, "Use Root Note", &s_onOff, kST),
};

#undef ROW
#undef TEXT

constexpr float kLn2Over12 = 0.057762265f;
constexpr int kSliceFieldOffset = 20;

int steps(float x, int a, int b)
{
    const int n = b - a;
    return a + std::min(n, static_cast<int>(n * std::max(0.0f, x) + 0.5f));
}

std::int32_t sliceField(const N4Event& e)
{
    std::int32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&e) + kSliceFieldOffset, 4);
    return v;
}

// A text of size bytes that may come without its terminating zero.
char* copyBoundedText(const void* data, std::int32_t size)
{
    const auto* p = static_cast<const char*>(data);
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(size) && p[n])
        ++n;
    char* t = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(t, p, n);
    t[n] = 0;
    return t;
}

} // namespace

zqDSP* SlicePlayer::create(zqDSP* parent, zqStreamInfo* info)
{
    return new SlicePlayer(parent, info);
}

std::size_t SlicePlayer::voiceBytes()
{
    return sizeof(SliceVoice);
}

SlicePlayer::SlicePlayer(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    setParameterTable(kTable, kPublished, kParameterCount);
    table_.store(new SliceSet());
    std::int32_t size = 0;
    const void* p = parent ? parent->getData('N4pp', &size) : nullptr;
    if (p && size == 8) {
        patch_ = static_cast<N4Patch*>(const_cast<void*>(p));
        init(patch_);
    }
    for (int i = 0; i < kParameterCount; ++i)
        if (kTable[i].type)
            setParameter(i, kTable[i].defaultValue);
    refreshView();
}

SlicePlayer::~SlicePlayer()
{
    freeAllVoices();
    retireSample(sample_.exchange(nullptr));
    handOver_.drain(cache());
    for (SliceSet* set : {table_.exchange(nullptr), previous_}) {
        if (set)
            delete[] set->records;
        delete set;
    }
    std::free(missingPath_);
    std::free(info_);
    std::free(pendingList_);
}

// ------------------------------------------------------------ parameters

void SlicePlayer::recomputePitch()
{
    pitchRatio = std::exp((bend_ * bendRange_ + pitch_ + extra_) * kLn2Over12);
}

void SlicePlayer::setParameter(std::int32_t index, float x)
{
    if (index < 0 || index >= kParameterCount)
        return;
    zqDSP::setParameter(index, x);
    const float rate = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
    switch (index) {
    case kPitch:
    case kFine:
        pitch_ = static_cast<float>(steps(values[kPitch], -24, 24)) + 2.0f * values[kFine] - 1.0f;
        recomputePitch();
        break;
    case kBendRange:
        bendRange_ = static_cast<float>(steps(x, 0, 12));
        recomputePitch();
        break;
    case kPitchEnvDepth: {
        const float c = x - 0.5f;
        pitchEnvDepth = std::fabs(c) * c * 13.8629f;
        break;
    }
    case kPolyphony: setMaxVoices(steps(x, 1, 16)); break;
    case kStart: startFraction = x; break;
    case kFiltOn: filterOn = zqParameterType::isOn(x); break;
    case kFiltMode:
    case kReso: {
        filterMode = steps(values[kFiltMode], 0, 3);
        damping = playerFilterDamping(filterMode, values[kReso]);
        break;
    }
    case kCutoff: targetLogCutoff = playerLogCutoff(x, rate); break;
    case kFiltEnvDepth: filterEnvDepth = playerFilterEnvDepth(x); break;
    case kFiltAttack: filterEnvelope.setParameter(0.35356f * x, EnvelopeParams::kAttack); break;
    case kFiltHold: filterEnvelope.setParameter(0.35356f * x, EnvelopeParams::kHold); break;
    case kAttack: ampEnvelope.setParameter(0.35356f * x, EnvelopeParams::kAttack); break;
    case kHold: ampEnvelope.setParameter(0.35356f * x, EnvelopeParams::kHold); break;
    case kFiltDecay: filterEnvelope.setParameter(x, EnvelopeParams::kDecay); break;
    case kFiltSustain: filterEnvelope.setParameter(x, EnvelopeParams::kSustain); break;
    case kFiltRelease: filterEnvelope.setParameter(x, EnvelopeParams::kRelease); break;
    case kDecay: ampEnvelope.setParameter(x, EnvelopeParams::kDecay); break;
    case kSustain: ampEnvelope.setParameter(x, EnvelopeParams::kSustain); break;
    case kRelease: ampEnvelope.setParameter(x, EnvelopeParams::kRelease); break;
    case kFiltEnvVel: filterEnvelope.setParameter(x, EnvelopeParams::kVelSens); break;
    case kVelSens: ampEnvelope.setParameter(x, EnvelopeParams::kVelSens); break;
    case kLevel: levelGain = 2.0f * x * x; break;
    case kLow:
    case kMid:
    case kHigh: bandOn[index - kLow] = zqParameterType::isOn(x); break;
    case kPreviewInSync: previewInSync = zqParameterType::isOn(x); break;
    case kPreviewLooped: previewLooped = zqParameterType::isOn(x); break;
    case kUseRootNote: useRootNote = zqParameterType::isOn(x); break;
    default: break; // Extension (read by each voice), Snap, text rows, Original Tempo
    }
    ++parameterCounter;
}

bool SlicePlayer::prepare(zqStreamInfo* info)
{
    freeAllVoices();
    zqDSP::prepare(info);
    outputRate = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0;
    const int block = std::max(64, streamInfo ? static_cast<int>(streamInfo->getMaxBlockSize()) : 8192);
    scratch[0].resize(block, 0);
    scratch[1].resize(block, 0);
    preparePlayerEnvelopes(filterEnvelope, ampEnvelope, outputRate);
    sequenceIndex_ = -1;
    sequenceCountdown_ = -1;
    bend_ = 0.0f;
    auditionRequest_.store(-1);
    sequenceRequest_.store(0);
    for (int i = 0; i < kParameterCount; ++i)
        if (kTable[i].type)
            setParameter(i, values[i]);
    smoothedLogCutoff = targetLogCutoff;
    for (auto& m : meters_)
        m.store(0, std::memory_order_relaxed);
    if (sample())
        framesPerBeat_ = 60.0 / std::max(0.001f, sourceTempo_) * outputRate;
    return true;
}

// ------------------------------------------------------------ table

void SlicePlayer::refreshView()
{
    const SliceSet* set = slices();
    const void* records = set->records;
    std::memcpy(view_, &records, sizeof records);
    std::memcpy(view_ + 8, &set->count, 4);
    const std::int32_t last = lastTriggered();
    std::memcpy(view_ + 12, &last, 4);
    double viewLength;
    std::memcpy(&viewLength, view_ + 32, 8);
    if (viewLength == 0.0) {
        const double start = 0.0, length = 1.0;
        std::memcpy(view_ + 24, &start, 8);
        std::memcpy(view_ + 32, &length, 8);
    }
    std::int32_t counter;
    std::memcpy(&counter, view_ + 48, 4);
    ++counter;
    std::memcpy(view_ + 48, &counter, 4);
    std::memcpy(view_ + 64, &firstFraction_, 8);
    std::memcpy(view_ + 72, &lastFraction_, 8);
}

void SlicePlayer::installSlices(Slice* records, int count)
{
    if (!records)
        count = 0;
    auto* fresh = new SliceSet();
    fresh->records = records;
    fresh->count = std::max(0, count);
    if (previous_) {
        delete[] previous_->records;
        delete previous_;
    }
    previous_ = table_.exchange(fresh, std::memory_order_acq_rel);
    if (fresh->count < 1) {
        firstFraction_ = 0.0;
        lastFraction_ = 1.0;
    } else {
        const Slice& first = records[0];
        const Slice& last = records[fresh->count - 1];
        firstFraction_ = first.sample && first.sample->frames > 0 ? static_cast<double>(first.start) / first.sample->frames : 0.0;
        lastFraction_ = last.sample && last.sample->frames > 0 ? static_cast<double>(last.end) / last.sample->frames : 1.0;
    }
    ++parameterCounter;
    refreshView();
}

void SlicePlayer::clearTable()
{
    installSlices(nullptr, 0);
}

Slice* SlicePlayer::copyTable(int extra) const
{
    const SliceSet* set = slices();
    const int n = set->count + 1 + extra;
    Slice* copy = new Slice[static_cast<std::size_t>(std::max(n, 1))];
    if (set->records)
        std::memcpy(static_cast<void*>(copy), set->records,
                    sizeof(Slice) * static_cast<std::size_t>(std::min(n, set->count + 1)));
    return copy;
}

// ------------------------------------------------------------ content

content* SlicePlayer::cache() const
{
    return patch_ ? patch_->getContentCache() : nullptr;
}

void SlicePlayer::retireSample(Sample* s)
{
    handOver_.retire(s, cache());
}

bool SlicePlayer::load(const char* path)
{
    setParameter(kUseRootNote, 0.0f);
    if (!path || !*path) {
        clearTable();
        retireSample(sample_.exchange(nullptr, std::memory_order_acq_rel));
        std::free(missingPath_);
        missingPath_ = nullptr;
        std::free(info_);
        info_ = nullptr;
        return true;
    }
    Sample* s = loadPlayableSample(cache(), path, true, preview_, 1, &missingPath_);
    if (!s)
        return false;
    const double rate = s->rate > 0.0f ? s->rate : 44100.0;
    const std::int32_t w = 2 * static_cast<std::int32_t>(rate * 0.0005);
    const bool direct = s->channels == 1 && s->dataFormat == Sample::kFormatFloat;
    float* mixed = direct ? nullptr : mixdownToMono(s->data, s->dataFormat, s->channels, s->frames);
    const float* mono = direct ? static_cast<const float*>(s->data) : mixed;
    auto* beats = static_cast<BeatAnalysis*>(s->findMetadata(BeatAnalysis::kTag));
    if (!beats && mono) {
        beats = new BeatAnalysis(mono, s, s->metadata);
        s->metadata = beats;
    }
    const float tempo = beats && beats->tempo > 0.0f ? beats->tempo : 120.0f;
    const double b = tempo / 60.0 / rate;
    framesPerBeat_ = 60.0 / tempo * outputRate;
    sourceTempo_ = tempo;
    setParameter(kOriginalTempo, tempo * 0.001f);
    const int n = beats ? beats->beatCount : 0;
    Slice* records = new Slice[static_cast<std::size_t>(n) + 1];
    for (int k = 0; k < n; ++k) {
        const BeatAnalysis::Beat& r = beats->beats[k];
        const BeatAnalysis::Beat& next = beats->beats[k + 1];
        Slice& sl = records[k];
        sl.beat = r.beat >= 0.0f ? r.beat : static_cast<float>(r.start * b);
        sl.cue = sl.start = std::max(0, std::min(r.start, s->frames));
        sl.end = std::max(sl.start, std::min(next.start, s->frames));
        sl.reversal = std::max(sl.start, std::min(next.onset, sl.end));
        sl.tail = findMirrorPoint(mono, s, rate, sl.start, sl.reversal, w);
        sl.band = (r.beatClass & 2) ? 1 : (r.beatClass & 1) ? 0 : 2;
        sl.sample = s;
    }
    Slice& t = records[n];
    const float endBeat = beats && n >= 0 ? beats->beats[n].beat : -1.0f;
    t.beat = endBeat >= 0.0f ? endBeat : static_cast<float>(s->frames * b);
    t.cue = t.start = t.end = t.reversal = s->frames;
    t.sample = s;
    loopSixteenths_ = static_cast<float>(s->frames * 4.0 * b);
    delete[] mixed;
    retireSample(sample_.exchange(s, std::memory_order_acq_rel));
    s->describe(&info_);
    window = w;
    installSlices(records, n);
    return true;
}

bool SlicePlayer::relocate(const void* data, std::int32_t size, bool drop)
{
    const char* oldPath = nullptr;
    const char* newPath = nullptr;
    if (!readRelocation(data, size, &oldPath, &newPath))
        return false;
    if (!newPath || !*newPath)
        drop = true;
    if (missingPath_ && std::strcmp(missingPath_, oldPath) == 0) {
        load(drop ? nullptr : newPath);
        if (sample() || drop) {
            if (pendingList_ && sample()) {
                char* list = pendingList_;
                pendingList_ = nullptr;
                readList(list, static_cast<std::int32_t>(std::strlen(list)) + 1);
                std::free(list);
            } else {
                std::free(pendingList_);
                pendingList_ = nullptr;
            }
        }
        return true;
    }
    Sample* s = sample();
    if (!s || !s->path || std::strcmp(s->path, oldPath) != 0)
        return false;
    if (drop) {
        clearTable();
        retireSample(sample_.exchange(nullptr, std::memory_order_acq_rel));
        return true;
    }
    N4ContentItem* item = cache() ? cache()->load(newPath, true, preview_) : nullptr;
    if (!item)
        return false;
    Sample* fresh = item->sampleFlag ? static_cast<Sample*>(item) : nullptr;
    if (!fresh || !fresh->data || fresh->frames <= 0) {
        item->release();
        return false;
    }
    // the table stays, its slices now play the new sample (within its frames)
    Slice* copy = copyTable(0);
    const int count = sliceCount();
    for (int i = 0; i <= count; ++i) {
        Slice& sl = copy[i];
        sl.sample = fresh;
        sl.cue = std::min(sl.cue, fresh->frames);
        sl.start = std::min(sl.start, fresh->frames);
        sl.end = std::min(sl.end, fresh->frames);
        sl.reversal = std::min(sl.reversal, sl.end);
    }
    retireSample(sample_.exchange(fresh, std::memory_order_acq_rel));
    installSlices(copy, count);
    return true;
}

bool SlicePlayer::readList(const char* text, std::int32_t length)
{
    if (!text || length <= 7)
        return false;
    if (missingPath_) {
        if (text != pendingList_) {
            std::free(pendingList_);
            pendingList_ = copyBoundedText(text, length);
        }
        return true;
    }
    Sample* s = sample();
    if (!s)
        return false;
    int count = 0;
    Slice* records = readSliceList(text, length, s, &count);
    if (!records)
        return false;
    installSlices(records, count);
    return true;
}

// ------------------------------------------------------------ edits

bool SlicePlayer::retime()
{
    const float t = 1000.0f * values[kOriginalTempo];
    if (!sample() || sliceCount() < 1 || !(t > 1.0f) || std::fabs(t - sourceTempo_) <= 0.001f)
        return false;
    const int count = sliceCount();
    Slice* copy = copyTable(0);
    const float factor = t / sourceTempo_;
    for (int i = 0; i <= count; ++i)
        copy[i].beat *= factor;
    sourceTempo_ = t;
    loopSixteenths_ = 4.0f * copy[count].beat;
    installSlices(copy, count);
    return false;
}

bool SlicePlayer::beatAt(const SliceSet* set, double x, double* beat)
{
    if (set->count < 1)
        return false;
    const double T = set->records[set->count].beat;
    *beat = T * x;
    return *beat < T;
}

bool SlicePlayer::split(double x)
{
    const SliceSet* set = slices();
    const int count = set->count;
    const Slice* r = set->records;
    double L = 0.0;
    if (!beatAt(set, x, &L) || !(L > r[0].beat))
        return false;
    int s = 0;
    while (s < count && r[s].beat < L)
        ++s;
    const std::int32_t M =
        static_cast<std::int32_t>(r[0].start + static_cast<double>(r[count - 1].end - r[0].start) * x);
    Slice* fresh = new Slice[static_cast<std::size_t>(count) + 2];
    std::memcpy(static_cast<void*>(fresh), r, sizeof(Slice) * static_cast<std::size_t>(s));
    fresh[s] = r[s - 1];
    fresh[s].beat = static_cast<float>(L);
    fresh[s].cue = fresh[s].start = M;
    fresh[s - 1].end = fresh[s - 1].reversal = M;
    std::memcpy(static_cast<void*>(fresh + s + 1), r + s, sizeof(Slice) * static_cast<std::size_t>(count + 1 - s));
    installSlices(fresh, count + 1);
    recompute(s - 1);
    return true;
}

bool SlicePlayer::recompute(int v)
{
    const SliceSet* set = slices();
    if (v < 0 || v >= set->count || !sample())
        return false;
    Slice& sl = set->records[v];
    if (!sl.sample)
        return false;
    sl.reversal = sl.end;
    sl.tail = findMirrorPoint(nullptr, sl.sample, sl.sample->rate, sl.start, sl.reversal, window.load());
    return true;
}

bool SlicePlayer::remove(double x)
{
    const SliceSet* set = slices();
    const int count = set->count;
    const Slice* r = set->records;
    double L = 0.0;
    if (!beatAt(set, x, &L))
        return false;
    int q = 0;
    if (count > 1 && L > r[1].beat) {
        q = 1;
        while (q + 1 < count && r[q + 1].beat < L)
            ++q;
    }
    Slice* fresh = new Slice[static_cast<std::size_t>(count)];
    std::memcpy(static_cast<void*>(fresh), r, sizeof(Slice) * static_cast<std::size_t>(q));
    if (q > 0 && fresh[q - 1].sample == r[q].sample) {
        fresh[q - 1].end = r[q].end;
        fresh[q - 1].reversal = r[q].reversal;
    }
    std::memcpy(static_cast<void*>(fresh + q), r + q + 1, sizeof(Slice) * static_cast<std::size_t>(count - q));
    if (patch_) {
        const std::int32_t index = q;
        patch_->setData('dels', &index, 4);
    }
    installSlices(fresh, count - 1);
    return true;
}

bool SlicePlayer::replace(void* data, std::int32_t size)
{
    if (!data || size < static_cast<std::int32_t>(sizeof(Slice)))
        return false;
    const SliceSet* set = slices();
    const int last = lastTriggered();
    if (last < 0 || last >= set->count)
        return true;
    // The caller's record is copied, never written; the slice keeps its own sample, so
    // a record naming another (or a freed) sample cannot reach a voice.
    Slice record;
    std::memcpy(static_cast<void*>(&record), data, sizeof record);
    if (record.band < 0 || record.band > 2)
        return false;
    const Slice& old = set->records[last];
    record.beat = old.beat;
    record.cue = record.start = old.cue;
    record.sample = old.sample;
    Slice* fresh = copyTable(0);
    for (int i = 0; i < set->count; ++i)
        if (std::fabs(fresh[i].beat - old.beat) <= 0.001f)
            fresh[i] = record;
    installSlices(fresh, set->count);
    return true;
}

bool SlicePlayer::crop(double x0, double x1)
{
    const SliceSet* set = slices();
    const int count = set->count;
    Sample* s = sample();
    if (count < 1 || !s)
        return false;
    const Slice* r = set->records;
    const double T = r[count].beat;
    const double lo = T * x0, hi = T * x1;
    const double tolerance = r[count].end > 0 ? 0.005 * r[0].sample->rate / r[count].end : 0.0;
    const double loLimit = lo + tolerance, hiLimit = hi - tolerance;
    int first = -1, lastKept = -1;
    for (int k = 0; k < count; ++k) {
        const double b0 = r[k].beat, b1 = r[k + 1].beat;
        if (b0 > hiLimit)
            break;
        const bool keep = (b0 <= loLimit && loLimit < b1) || (b0 < hiLimit && hiLimit <= b1) ||
                          (b0 >= loLimit && b1 <= hiLimit);
        if (keep) {
            if (first < 0)
                first = k;
            lastKept = k;
        }
    }
    if (first < 0)
        return true;
    const int kept = lastKept - first + 1;
    Slice* fresh = new Slice[static_cast<std::size_t>(kept) + 1];
    std::memcpy(static_cast<void*>(fresh), r + first, sizeof(Slice) * static_cast<std::size_t>(kept + 1));
    const std::int32_t frames = s->frames;
    fresh[0].beat = static_cast<float>(lo);
    fresh[0].cue = fresh[0].start = std::max(0, std::min(frames, static_cast<std::int32_t>(x0 * frames)));
    Slice& t = fresh[kept];
    t.beat = static_cast<float>(hi);
    t.start = std::max(0, std::min(frames, static_cast<std::int32_t>(x1 * frames)));
    fresh[kept - 1].end = t.start;
    fresh[kept - 1].reversal = std::min(fresh[kept - 1].reversal, t.start);
    for (int i = 0; i <= kept; ++i)
        fresh[i].beat -= static_cast<float>(lo);
    installSlices(fresh, kept);
    return true;
}

void SlicePlayer::drawOverview(double viewStart, double viewLength, int height, int width, std::int32_t* buffer)
{
    if (!buffer || width <= 0)
        return;
    std::memset(buffer, 0, sizeof(std::int32_t) * static_cast<std::size_t>(width));
    const SliceSet* set = slices();
    if (set->count < 1 || !(viewLength > 0.0))
        return;
    const Slice* r = set->records;
    const double T = r[set->count].beat;
    if (!(T > 0.0))
        return;
    auto* columns = reinterpret_cast<WaveformOverview::Column*>(buffer);
    for (int k = 0; k < set->count; ++k) {
        Sample* s = r[k].sample;
        if (!s || s->frames <= 0)
            continue;
        const double f0 = r[k].beat / T, f1 = r[k + 1].beat / T;
        const double o0 = std::max(f0, viewStart), o1 = std::min(f1, viewStart + viewLength);
        if (!(o1 > o0) || !(f1 > f0))
            continue;
        const int c0 = std::max(0, static_cast<int>((o0 - viewStart) / viewLength * width));
        const int c1 = std::min(width, static_cast<int>((o1 - viewStart) / viewLength * width));
        if (c1 <= c0)
            continue;
        auto* overview = static_cast<WaveformOverview*>(s->findMetadata(WaveformOverview::kTag));
        if (!overview) {
            overview = new WaveformOverview(s, s->metadata);
            s->metadata = overview;
        }
        const double span = r[k].end - r[k].start;
        const double a = (r[k].start + (o0 - f0) / (f1 - f0) * span) / s->frames;
        const double w = (o1 - o0) / (f1 - f0) * span / s->frames;
        overview->render(a, w, static_cast<float>(height), c1 - c0, columns + c0);
    }
}

const void* SlicePlayer::exportMidi(std::int32_t code, std::int32_t* size)
{
    const SliceSet* set = slices();
    if (set->count < 1)
        return nullptr;
    const Slice* r = set->records;
    const BeatAnalysis* beats = nullptr;
    if (Sample* s = sample())
        beats = static_cast<const BeatAnalysis*>(s->findMetadata(BeatAnalysis::kTag));
    export_.reset(new MidiFileWriter(2048));
    MidiFileWriter& w = *export_;
    w.begin("Slice Sequence", nullptr);
    for (int j = 0; j < set->count; ++j) {
        const int note = kFirstKey + j;
        const int channel = note / 128, key = note % 128;
        int f = 0;
        if (beats)
            for (int b = 0; b < beats->beatCount; ++b)
                if (beats->beats[b].start == r[j].start) {
                    f = beats->beats[b].beatClass;
                    break;
                }
        int value = 0;
        if (f != 0) {
            switch (r[j].band) {
            case 0: value = (f & 3) == 1 ? f : 1; break;
            case 1: value = (f & 2) ? f : 2; break;
            default: value = (f & 3) ? 4 : f; break;
            }
        }
        w.writeEvent(0xB0 | (channel & 15), 119, value & 127);
        w.writeEvent(0x90 | (channel & 15), key, 100);
        if (code == kExportTo127 && note == 127) {
            w.accumulator += (r[set->count].beat - r[j].beat) * w.ticksPerQuarter;
            break;
        }
        w.accumulator += (r[j + 1].beat - r[j].beat) * w.ticksPerQuarter;
        w.writeEvent(0x80 | (channel & 15), key, 0);
    }
    return w.finish(size);
}

// ------------------------------------------------------------ data codes

bool SlicePlayer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case kContentInfo:
        std::free(info_);
        info_ = data && size >= 2 ? copyBoundedText(data, size) : nullptr;
        return true;
    case kContent: {
        if (!data || size <= 0)
            return load(nullptr);
        char* path = copyBoundedText(data, std::min(size, content::kPathCapacity));
        const bool ok = load(path);
        std::free(path);
        return ok;
    }
    case kSliceInfo: return data && size > 0 && readList(static_cast<const char*>(data), size);
    case kAudition:
        if (!data || size < 4)
            return false;
        {
            std::int32_t v;
            std::memcpy(&v, data, 4);
            auditionRequest_.store(v);
        }
        return true;
    case kSequence:
        if (!data || size < 4)
            return false;
        {
            std::int32_t v;
            std::memcpy(&v, data, 4);
            sequenceRequest_.store(v >= 0 ? v + 1 : -1);
        }
        return true;
    case kOverview: {
        if (!data || size < 4)
            return false;
        double start, length;
        std::int32_t width, height;
        std::memcpy(&start, view_ + 24, 8);
        std::memcpy(&length, view_ + 32, 8);
        std::memcpy(&width, view_ + 40, 4);
        std::memcpy(&height, view_ + 44, 4);
        width = std::min(width, size / 4);
        drawOverview(start, length, height, width, static_cast<std::int32_t*>(const_cast<void*>(data)));
        return true;
    }
    case kRetime: return retime();
    case kSplit:
    case kRemove: {
        if (!data || size < 8)
            return false;
        double x;
        std::memcpy(&x, data, 8);
        return code == kSplit ? split(x) : remove(x);
    }
    case kRecompute: {
        if (!data || size < 4)
            return false;
        std::int32_t v;
        std::memcpy(&v, data, 4);
        return recompute(v);
    }
    case kReplace: return replace(const_cast<void*>(data), size);
    case kResetRequest:
        if (sample() && patch_)
            patch_->setData('ress', nullptr, 0);
        return true;
    case kReload: {
        Sample* s = sample();
        if (!s || !s->path)
            return false;
        char* path = copyContentText(s->path);
        const bool ok = load(path);
        std::free(path);
        return ok;
    }
    case kCrop: {
        if (!data || size < 16)
            return false;
        double x[2];
        std::memcpy(x, data, 16);
        return crop(x[0], x[1]);
    }
    case 'N4sr': return relocate(data, size, false);
    case 'N4sd': return relocate(data, size, true);
    default: return false;
    }
}

const void* SlicePlayer::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t length = 0;
    const void* answer = nullptr;
    switch (code) {
    case kContentInfo: answer = textAnswer(info_, &length); break;
    case kContent:
        answer = textAnswer(missingPath_ ? missingPath_ : sample() ? sample()->path : nullptr, &length);
        break;
    case kSliceInfo:
        if (pendingList_)
            answer = textAnswer(pendingList_, &length);
        else if (sliceCount() > 0 && writeSliceList(text_, slices()->records, sliceCount()))
            answer = textAnswer(text_.data(), &length);
        break;
    case kLoopSixteenths:
        floatAnswer_ = loopSixteenths_;
        answer = &floatAnswer_;
        length = 4;
        break;
    case kExportTo127:
    case kExport:
    case 'dmf2':
        answer = exportMidi(code, &length);
        if (!answer)
            length = 0;
        break;
    case kSliceView:
    case 'slvw': {
        const std::int32_t last = lastTriggered();
        std::memcpy(view_ + 12, &last, 4);
        answer = view_;
        length = kSliceViewBytes;
        break;
    }
    case 'CADi': {
        static const std::int32_t descriptor[5] = {3, 3, 1, 14, 2};
        answer = descriptor;
        length = 20;
        break;
    }
    case 'CADs': {
        const int n = sliceCount();
        const std::int32_t floor = n > 13 ? 1 : 10;
        for (int i = 0; i < kMeters; ++i) {
            std::int32_t m = meters_[i].load(std::memory_order_relaxed);
            if (n < 1)
                m = 0;
            else
                m = std::max(floor, m - 1);
            meters_[i].store(m, std::memory_order_relaxed);
            meterAnswer_[i] = m;
        }
        answer = meterAnswer_;
        length = 56;
        break;
    }
    case 'N4ls':
    case 'N4ms': answer = listedPathAnswer(code, sample(), missingPath_, info_, listAnswer_, &length); break;
    case 'keyr':
        intAnswer_ = sliceCount();
        answer = &intAnswer_;
        length = 4;
        break;
    default: break;
    }
    if (size)
        *size = length;
    return answer;
}

void SlicePlayer::idle()
{
    zqDSP::idle();
    handOver_.collect(cache());
}

// ------------------------------------------------------------ notes

void SlicePlayer::sendSelf(int key, int velocity, int field, bool choke)
{
    N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), 1.0f);
    e.voiceFlag = choke ? 1 : 0;
    const std::int32_t f = field;
    std::memcpy(reinterpret_cast<unsigned char*>(&e) + kSliceFieldOffset, &f, 4);
    midiEvent(&e);
}

void SlicePlayer::noteMeters(int i, int velocity)
{
    const int n = sliceCount();
    if (n < 1)
        return;
    if (n >= kMeters) {
        meters_[std::min(kMeters - 1, i * kMeters / n)].store(velocity / 16 + 2, std::memory_order_relaxed);
    } else {
        const int k = std::min(6, i * 7 / n);
        meters_[2 * k].store(velocity / 16 + 12, std::memory_order_relaxed);
        meters_[2 * k + 1].store(velocity / 16 + 12, std::memory_order_relaxed);
    }
}

bool SlicePlayer::startSlice(const N4Event& event)
{
    if (event.voiceFlag)
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* voice = static_cast<SliceVoice*>(v);
            if (voice->state > 0 && voice->chokeMark)
                voice->release(false);
        }
    const SliceSet* set = slices();
    const std::int32_t field = sliceField(event);
    const int index = field != 0 ? field - 1 : event.data1 - kFirstKey + event.transpose;
    if (index < 0 || index >= set->count)
        return true;
    Slice& slice = set->records[index];
    if (slice.muted || slice.band < 0 || slice.band > 2 || !bandOn[slice.band] || !slice.sample ||
        !slice.sample->data || slice.sample->frames <= 0)
        return true;
    lastTriggered_.store(index, std::memory_order_relaxed);
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return true;
    auto* voice = slot->become<SliceVoice>();
    if (!voice) {
        unlinkOwnVoice(slot);
        freeVoice(slot);
        return true;
    }
    voice->note = event.data1;
    voice->start(event, slice, this);
    noteMeters(index, event.data2);
    return true;
}

bool SlicePlayer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    switch (kind) {
    case kN4NoteOnGain:
    case kN4NoteOnExtended:
        if (event->data1 == kSequenceKey && sliceField(*event) == 0) {
            sequenceVelocity_ = event->data2;
            sequenceIndex_ = 0;
            sequenceCountdown_ = 0;
            return true;
        }
        if (event->data1 == kReverseKey && sliceField(*event) == 0) {
            reverseAll = true;
            return true;
        }
        if (kind == kN4NoteOnExtended &&
            reinterpret_cast<const N4ExtendedNoteEvent*>(event)->extension.start < 0.0f)
            return false;
        return startSlice(*event);
    case kN4NoteOnRaw:
        if (event->data2 != 0) {
            N4Event e = N4Event::noteOn(event->data1, event->data2, 1.0f);
            return midiEvent(&e);
        }
        // velocity 0: a note-off
        // fall through
    case kN4NoteOff:
        if (event->data1 == kSequenceKey) {
            sequenceIndex_ = -1;
            sequenceCountdown_ = -1;
            const N4Event off = N4Event::message(kN4NoteOff, 255, 64);
            midiEvent(&off);
            return true;
        }
        if (event->data1 == kReverseKey) {
            reverseAll = false;
            return true;
        }
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* voice = static_cast<SliceVoice*>(v);
            if (voice->key == event->data1 && voice->state > 0)
                voice->release(kind == kN4NoteOff && event->data2 == 128);
        }
        return true;
    case kN4PitchState:
        extra_ = event->pitchOffset;
        bend_ = event->bendPosition;
        recomputePitch();
        return true;
    case kN4ControlChange: {
        const int cc = event->data1;
        if (cc == 120 || cc == 123) {
            reverseAll = false;
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
                static_cast<SliceVoice*>(v)->release(false);
        } else if (cc == 121) {
            bend_ = 0.0f;
            recomputePitch();
        }
        return true;
    }
    default: return false;
    }
}

void SlicePlayer::releaseVoice(N4Voice* voice, float* report)
{
    (void)report;
    if (!voice)
        return;
    auto* v = static_cast<SliceVoice*>(voice);
    v->state = 0;
    if (!v->filterEnv.oneShot)
        v->filterEnv.enterStage(N4Envelope::kRelease);
    v->ampEnv.enterStage(N4Envelope::kFadeOut);
}

void SlicePlayer::sequenceStep(bool trigger)
{
    const SliceSet* set = slices();
    if (set->count < 1) {
        sequenceIndex_ = -1;
        sequenceCountdown_ = -1;
        return;
    }
    const Slice* r = set->records;
    const int i = sequenceIndex_ >= 0 && sequenceIndex_ < set->count ? sequenceIndex_ : 0;
    const bool wrapped = i + 1 >= set->count;
    sequenceIndex_ = wrapped ? 0 : i + 1;
    const double perBeat = previewInSync && streamInfo && streamInfo->getSamplesPerBeat() > 0.0
                               ? streamInfo->getSamplesPerBeat()
                               : framesPerBeat_.load();
    sequenceCountdown_ = static_cast<std::int32_t>((r[i + 1].beat - r[i].beat) * perBeat + 0.5);
    if (!previewLooped && wrapped) {
        sequenceIndex_ = -1;
        sequenceCountdown_ = -1;
    }
    if (trigger)
        sendSelf(255, sequenceVelocity_, i + 1, true);
}

void SlicePlayer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    (void)inputs;
    if (frames <= 0 || !outputs)
        return;
    // 1. cutoff glide; replaced samples no voice plays may go to the cache
    const float most = static_cast<float>(32.0 * frames / outputRate);
    smoothedLogCutoff += std::max(-most, std::min(most, targetLogCutoff - smoothedLogCutoff));
    handOver_.markUnused([this](const Sample* s) {
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
            if (static_cast<SliceVoice*>(v)->sample == s)
                return true;
        return false;
    });
    // 2. audition and sequence requests
    const int audition = auditionRequest_.exchange(-1);
    const int request = sequenceRequest_.exchange(0);
    if (audition >= 0) {
        sendSelf(kFirstKey, 100, audition + 1, true);
    } else if (request == -1) {
        sequenceIndex_ = -1;
        sequenceCountdown_ = -1;
    } else if (request > 0 && request <= sliceCount()) {
        sequenceIndex_ = request - 1;
        sequenceVelocity_ = 100;
        sequenceCountdown_ = 0;
    }
    // 3. sub-blocks up to each sequence step
    if (frames > scratch[0].lengthA)
        return;
    std::int32_t at = 0;
    int steps = 0;
    while (at < frames) {
        if (sequenceCountdown_ == 0) {
            sequenceStep(true);
            if (++steps > sliceCount() + 2 && sequenceCountdown_ == 0)
                sequenceCountdown_ = 1; // slices at one beat: one step a frame at most
            continue;
        }
        std::int32_t run = frames - at;
        if (sequenceCountdown_ > 0)
            run = std::min(run, sequenceCountdown_);
        if (voiceList) {
            if (flags)
                *flags &= ~static_cast<std::uint32_t>(2);
            N4Voice* v = voiceList;
            while (v) {
                N4Voice* next = v->nextOfOwner;
                auto* voice = static_cast<SliceVoice*>(v);
                if (!voice->render(outputs[0] + offset + at, outputs[1] + offset + at, run)) {
                    unlinkOwnVoice(voice);
                    freeVoice(voice);
                }
                v = next;
            }
        }
        if (sequenceCountdown_ > 0)
            sequenceCountdown_ -= run;
        at += run;
    }
    if (sequenceCountdown_ == 0)
        sequenceStep(true);
}

} // namespace N4
} // namespace Zel
