#include "engine/modules/instruments/Scratcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/core/N4Patch.h"
#include "framework/NumberText.h"
#include "framework/zqParameterType.h"
#include "platform/classic_numbers.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeExp s_speed("%.0f", "%", 10.0f, 1000.0f);
zqParameterTypeFloat s_pitch("%+.2f", "semi", -24.0f, 24.0f);

constexpr float kLn2 = 0.69314718f;

// The whole table: the published rows, "Content", then three text rows per slot whose
// keys are formatted once.
std::vector<zqParameterInfo> s_table;
char s_keys[Scratcher::kSlots * 3][12];
std::once_flag s_tableOnce;

void buildTable()
{
    s_table = {
        {0, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
        {1, "Start", 0, 0.0f, "Start", &s_percent, nullptr, 0, nullptr},
        {2, "Speed", 0, 0.5f, "Speed", &s_speed, nullptr, 0, nullptr},
        {3, "Pitch", 0, 0.5f, "Pitch", &s_pitch, nullptr, 0, nullptr},
        {4, "VelPitch", 0, 0.5f, "Velocity To Pitch", &s_percent, nullptr, 0, nullptr},
        {5, "Content", kParameterKindText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    };
    static const char* const formats[3] = {"Pos_%.3d", "Fade%.3d", "Name%.3d"};
    for (int s = 0; s < Scratcher::kSlots; ++s)
        for (int k = 0; k < 3; ++k) {
            char* key = s_keys[s * 3 + k];
            std::snprintf(key, sizeof s_keys[0], formats[k], s);
            const int index = Scratcher::kFirstSlotRow + 3 * s + k;
            s_table.push_back({index, key, kParameterKindText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr});
        }
}

// Trims "%.4f" text: up to three trailing zeros go.
void appendNumber(std::string& out, float v)
{
    char buffer[64];
    {
        plat::ClassicNumbers classic;
        std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(v));
    }
    for (char* c = buffer; *c; ++c)
        if (*c == ',')
            *c = '.';
    std::size_t n = std::strlen(buffer);
    for (int k = 0; k < 3 && n > 0 && buffer[n - 1] == '0'; ++k)
        buffer[--n] = '\0';
    out += buffer;
}

// A point as its text holds it (four decimals), so that a saved patch plays its factory
// patterns as before.
Scratcher::Point asWritten(float time, float value, float shape)
{
    auto round4 = [](float v) { return static_cast<float>(std::round(static_cast<double>(v) * 1e4) / 1e4); };
    return {round4(time), round4(value), round4(shape)};
}

// The factory patterns: back-and-forth record moves (values in beats of the record) and
// crossfader cuts, drawn over the given number of points and time.
std::vector<Scratcher::Point> scratchMoves(int count, float end, float first, float reach)
{
    std::vector<Scratcher::Point> p(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float t = end * static_cast<float>(i) / static_cast<float>(count - 1);
        const float forward = (i % 2 == 1) ? reach : 0.0f;
        const float drift = 0.05f * static_cast<float>(i / 2);
        p[static_cast<std::size_t>(i)] = asWritten(t, i == 0 ? first : forward + drift, i % 2 ? 0.05f : -0.05f);
    }
    return p;
}

std::vector<Scratcher::Point> faderCuts(int count, float end, const float* levels, int levelCount)
{
    std::vector<Scratcher::Point> p(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float t = end * static_cast<float>(i) / static_cast<float>(count - 1);
        p[static_cast<std::size_t>(i)] = asWritten(t, levels[i % levelCount], 0.0f);
    }
    return p;
}

} // namespace

const zqParameterInfo* Scratcher::parameterTable()
{
    std::call_once(s_tableOnce, buildTable);
    return s_table.data();
}

// --- curves ---

Scratcher::CurveBlock* Scratcher::makeBlock(const Point* points, std::int32_t count)
{
    if (!points || count < 1 || count > kMaxPoints)
        return nullptr;
    auto* b = static_cast<CurveBlock*>(std::calloc(1, blockBytes(count)));
    if (!b)
        return nullptr;
    b->count = count;
    std::memcpy(b->points, points, static_cast<std::size_t>(count) * sizeof(Point));
    return b;
}

std::string Scratcher::curveText(const CurveBlock* block)
{
    std::string out;
    if (!block)
        return out;
    out.reserve(static_cast<std::size_t>(block->count) * 32 + 8);
    out += std::to_string(block->count);
    out += '\n';
    for (std::int32_t i = 0; i < block->count; ++i) {
        const Point& p = block->points[i];
        appendNumber(out, p.time);
        out += ", ";
        appendNumber(out, p.value);
        out += ", ";
        appendNumber(out, p.shape);
        if (i + 1 < block->count)
            out += "\r\n";
    }
    return out;
}

Scratcher::CurveBlock* Scratcher::parseCurveText(const char* text, std::size_t length)
{
    if (!text)
        return nullptr;
    std::size_t at = 0;
    // The next number: separators skipped, at most 31 characters up to a comma or line
    // feed. False at the end of the text or for a token that is no number.
    auto next = [&](float& value) {
        while (at < length && (text[at] == '\n' || text[at] == '\r' || text[at] == ' ' || text[at] == ',' ||
                               text[at] == 't'))
            ++at;
        if (at >= length || text[at] == '\0')
            return false;
        char token[32];
        std::size_t n = 0;
        while (at < length && text[at] != ',' && text[at] != '\n' && text[at] != '\0') {
            if (n >= 31)
                return false;
            token[n++] = text[at++];
        }
        token[n] = '\0';
        return parseNumberText(token, value) && std::isfinite(value);
    };
    float c = 0.0f;
    if (!next(c))
        return nullptr;
    const long count = std::lround(c);
    if (count < 1 || count > kMaxPoints)
        return nullptr;
    std::vector<Point> points(static_cast<std::size_t>(count));
    for (Point& p : points)
        if (!next(p.time) || !next(p.value) || !next(p.shape))
            return nullptr; // fewer numbers than the count announces
    return makeBlock(points.data(), static_cast<std::int32_t>(count));
}

float Scratcher::CurveCursor::valueAt(float x, bool& pastEnd)
{
    pastEnd = true;
    if (!block || block->count < 2)
        return block && block->count > 0 ? block->points[0].value : 0.0f;
    const std::int32_t lastStart = block->count - 2;
    while (index < lastStart && block->points[index + 1].time < x)
        ++index;
    const Point& a = block->points[index];
    const Point& b = block->points[index + 1];
    if (x >= b.time)
        return block->points[block->count - 1].value;
    pastEnd = false;
    const float span = b.time - a.time;
    if (!(span > 0.0f))
        return b.value;
    const float t = (x - a.time) / span;
    return a.value + t * (b.value - a.value) + t * (1.0f - t) * b.shape;
}

// --- module ---

Scratcher::Scratcher(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    for (auto& slot : curves_)
        for (auto& c : slot)
            c.store(nullptr, std::memory_order_relaxed);
    if (parent) {
        std::int32_t size = 0;
        const void* p = parent->getData('N4pp', &size);
        if (p && size == static_cast<std::int32_t>(sizeof(void*)))
            cache_ = static_cast<N4Patch*>(const_cast<void*>(p))->getContentCache();
    }
    setParameterTable(parameterTable(), kPublished, kParamCount);
    installFactoryPatterns();
    prepare(info);
}

Scratcher::~Scratcher()
{
    retired_.releaseAll();
    if (Sample* s = sample_.exchange(nullptr))
        s->release();
    for (auto& slot : curves_)
        for (auto& c : slot)
            std::free(c.exchange(nullptr));
    for (RetiredBlock& r : retiredBlocks_)
        std::free(r.block);
}

zqDSP* Scratcher::create(zqDSP* parent, zqStreamInfo* info) { return new Scratcher(parent, info); }

void Scratcher::installFactoryPatterns()
{
    static const float full[1] = {1.0f};
    static const float cuts[2] = {1.0f, 0.0f};
    static const float flare[4] = {0.0f, 0.8f, 0.9f, 1.0f};
    replaceCurve(60, 0, makeBlock(scratchMoves(22, 1.9592f, 0.0011f, 0.25f).data(), 22));
    replaceCurve(60, 1, makeBlock(faderCuts(2, 1.9592f, full, 1).data(), 2));
    names_[60] = "Scratch 1";
    replaceCurve(62, 0, makeBlock(scratchMoves(16, 3.1466f, 0.0f, 0.5f).data(), 16));
    replaceCurve(62, 1, makeBlock(faderCuts(43, 2.8925f, cuts, 2).data(), 43));
    names_[62] = "Scratch 2";
    replaceCurve(64, 0, makeBlock(scratchMoves(19, 1.8163f, 0.0f, 0.125f).data(), 19));
    // The fader of slot 64 announces exactly the 51 points it lists.
    replaceCurve(64, 1, makeBlock(faderCuts(51, 1.8163f, flare, 4).data(), 51));
    names_[64] = "Scratch 1";
}

const Scratcher::CurveBlock* Scratcher::curve(int slot, int kind) const
{
    if (slot < 0 || slot >= kSlots || kind < 0 || kind > 1)
        return nullptr;
    return curves_[slot][kind].load(std::memory_order_acquire);
}

void Scratcher::replaceCurve(int slot, int kind, CurveBlock* block)
{
    CurveBlock* old = curves_[slot][kind].exchange(block, std::memory_order_acq_rel);
    pointerTable_[slot * 2 + kind] = block;
    if (old)
        retiredBlocks_.push_back({old, blocksDone_.load(std::memory_order_acquire)});
}

bool Scratcher::prepare(zqStreamInfo* info)
{
    if (info)
        zqDSP::prepare(info);
    const float rate = streamInfo && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    sampleRateInverse_ = 1.0f / rate;
    smoothing_ = 100.0f / rate;
    transport(0, 0.0);
    time_ = 0.0f;
    readPosition_ = 0.0;
    for (int c = 0; c < 2; ++c)
        smoothA_[c] = smoothB_[c] = highPass_[c] = 0.0f;
    for (std::int32_t i = 0; i < kPublished; ++i)
        setParameter(i, values[i]);
    return true;
}

void Scratcher::transport(std::uint32_t, double)
{
    const double tempo = streamInfo && streamInfo->tempo > 0.0 ? streamInfo->tempo : 120.0;
    beatsPerSecond_ = tempo / 60.0;
    secondsPerBeat_ = 1.0 / beatsPerSecond_;
}

void Scratcher::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kPublished)
        return;
    const float x = zqParameterType::sanitize(value);
    zqDSP::setParameter(index, x);
    switch (index) {
    case kLevel: level_.store(4.0f * x * x, std::memory_order_relaxed); return;
    case kStart: start_.store(x, std::memory_order_relaxed); return;
    case kVelPitch: velocityPitch_.store(x * 0.02166085f, std::memory_order_relaxed); return;
    default: break;
    }
    const float d = std::exp((static_cast<float>(values[kSpeed]) - 0.5f) * 2.07944f);
    const float p = std::exp((static_cast<float>(values[kPitch]) - 0.5f) * 2.77259f);
    timeStep_.store(d * sampleRateInverse_, std::memory_order_relaxed);
    positionFactor_.store(p / d, std::memory_order_relaxed);
}

const zqParameterInfo* Scratcher::getParameterInfo(std::int32_t index)
{
    if (index < 0 || index >= kParamCount)
        return nullptr;
    return &parameterTable()[index];
}

bool Scratcher::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kContent) {
        if (!data || size <= 0 || !cache_)
            return false;
        const char* text = static_cast<const char*>(data);
        const std::string path(text, strnlen(text, static_cast<std::size_t>(size)));
        if (path.empty())
            return false;
        N4ContentItem* loaded = cache_->load(path.c_str(), true, false);
        auto* s = dynamic_cast<Sample*>(loaded);
        if (!s) {
            if (loaded)
                loaded->release(); // only a sample can be the record
            return false;
        }
        Sample* old = sample_.exchange(s, std::memory_order_acq_rel);
        retired_.retire(old, generation_.fetch_add(1, std::memory_order_acq_rel));
        notifyObservers(5, kContent, 0.0f);
        return true;
    }
    if (code == kSlotCurveCode) {
        if (!data || size < static_cast<std::int32_t>(sizeof(SlotCurve)))
            return false;
        SlotCurve record;
        std::memcpy(&record, data, sizeof record);
        if (record.slot < 0 || record.slot >= kSlots || record.kind < 0 || record.kind > 1 || !record.block)
            return false;
        const std::int32_t count = record.block->count;
        if (count < 1 || count > kMaxPoints)
            return false;
        CurveBlock* copy = makeBlock(record.block->points, count);
        if (!copy)
            return false;
        replaceCurve(record.slot, record.kind, copy);
        notifyObservers(5, kFirstSlotRow + 3 * record.slot + record.kind, 0.0f);
        return true;
    }
    if (code >= kFirstSlotRow && code < kParamCount) {
        const int slot = (code - kFirstSlotRow) / 3;
        const int kind = (code - kFirstSlotRow) % 3;
        const char* text = static_cast<const char*>(data);
        if (!text || size < 0)
            return false;
        const std::size_t length = strnlen(text, static_cast<std::size_t>(size));
        if (kind == 2) {
            names_[slot].assign(text, length);
        } else {
            CurveBlock* block = parseCurveText(text, length);
            if (!block)
                return false;
            replaceCurve(slot, kind, block);
        }
        notifyObservers(5, code, 0.0f);
        return true;
    }
    return false;
}

const void* Scratcher::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t n = 0;
    const void* answer = nullptr;
    if (code == kContent) {
        Sample* s = sample_.load(std::memory_order_acquire);
        if (s && s->path) {
            answer = s->path;
            n = static_cast<std::int32_t>(std::strlen(s->path)) + 1;
        }
    } else if (code == kPointerTableCode) {
        answer = pointerTable_;
        n = static_cast<std::int32_t>(sizeof pointerTable_);
    } else if (code >= kFirstSlotRow && code < kParamCount) {
        const int slot = (code - kFirstSlotRow) / 3;
        const int kind = (code - kFirstSlotRow) % 3;
        if (kind == 2) {
            answer = names_[slot].c_str();
            n = static_cast<std::int32_t>(names_[slot].size()) + 1;
        } else if (const CurveBlock* b = curve(slot, kind)) {
            textBuffer_ = curveText(b);
            answer = textBuffer_.c_str();
            n = static_cast<std::int32_t>(textBuffer_.size()) + 1;
        }
    }
    if (size)
        *size = answer ? n : 0;
    return answer;
}

void Scratcher::idle()
{
    zqDSP::idle();
    retired_.releaseDue();
    const std::uint32_t blocks = blocksDone_.load(std::memory_order_acquire);
    const CurveBlock* playingA = playingPosition_.load(std::memory_order_acquire);
    const CurveBlock* playingB = playingFader_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < retiredBlocks_.size();) {
        RetiredBlock& r = retiredBlocks_[i];
        if (r.blocks != blocks && r.block != playingA && r.block != playingB) {
            std::free(r.block);
            r = retiredBlocks_.back();
            retiredBlocks_.pop_back();
        } else {
            ++i;
        }
    }
}

bool Scratcher::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    switch (event->kind()) {
    case kN4NoteOnGain:
    case kN4NoteOnExtended:
    case kN4NoteOnRaw:
        if (event->data2 > 0)
            play(*event);
        else
            target_ = 0.0f;
        return true;
    case kN4NoteOff:
        target_ = 0.0f;
        return true;
    case kN4PitchState:
        bend_ = std::exp(event->pitchOffset * kLn2 / 12.0f + event->bendPosition * kLn2);
        return true;
    case kN4ControlChange:
        if (event->data1 == 120 || event->data1 == 123) {
            target_ = 0.0f;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void Scratcher::play(const N4Event& e)
{
    Sample* s = sample_.load(std::memory_order_acquire);
    const int key = e.data1;
    if (!s || key >= kSlots)
        return;
    const CurveBlock* pos = curves_[key][0].load(std::memory_order_acquire);
    const CurveBlock* fade = curves_[key][1].load(std::memory_order_acquire);
    if (!pos || !fade)
        return;
    playingPosition_.store(pos, std::memory_order_release);
    playingFader_.store(fade, std::memory_order_release);
    position_ = CurveCursor();
    position_.block = pos;
    fader_ = CurveCursor();
    fader_.block = fade;
    time_ = 0.0f;
    const bool raw = e.kind() == kN4NoteOnRaw;
    const float offset = raw ? 0.0f : static_cast<float>(e.transpose) + e.pitchOffset;
    noteRate_ = std::exp(static_cast<float>(e.data2 - 64) * velocityPitch() + offset * kLn2 / 12.0f) * s->rate;
    readPosition_ = static_cast<double>(s->frames) * static_cast<double>(start_.load(std::memory_order_relaxed));
    // Raw MIDI carries no gain: full gain.
    target_ = (raw ? 1.0f : e.gain) * 0.5f;
}

void Scratcher::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    Sample* s = sample_.load(std::memory_order_acquire);
    if (s && s->dataFormat != Sample::kFormat16 && s->dataFormat != Sample::kFormatFloat)
        s = nullptr; // nothing this reader can play
    struct BlockEnd {
        Scratcher* self;
        ~BlockEnd()
        {
            self->retired_.blockDone();
            self->blocksDone_.fetch_add(1, std::memory_order_acq_rel);
        }
    } blockEnd{this};

    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    if (target_ + gain_ < 1e-6f) {
        if (flags && !(*flags & zelPlugin::kProcessInputSilent))
            *flags |= zelPlugin::kProcessOutputSilent;
        return;
    }
    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    plat::ScopedNoDenormals noDenormals;
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    if (flags && (*flags & zelPlugin::kProcessClearOutputs)) {
        std::memset(out[0], 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(out[1], 0, sizeof(float) * static_cast<std::size_t>(frames));
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    }
    transport(0, 0.0);
    const float step = timeStep() * static_cast<float>(beatsPerSecond_);
    const double move = static_cast<double>(positionFactor()) * noteRate_ * bend_ * secondsPerBeat_;
    const float level = this->level();
    const std::int32_t length = s ? s->frames : 0;
    const int channels = s ? s->channels : 0;
    const float sampleRatio = s ? s->rate * sampleRateInverse_ : 0.0f;
    for (std::int32_t i = 0; i < frames; ++i) {
        time_ += step;
        bool positionEnded = false, faderEnded = false;
        const float p = position_.valueAt(time_, positionEnded);
        const float delta = positionEnded ? 0.0f : p - position_.last;
        if (!positionEnded)
            position_.last = p;
        const float fade = fader_.valueAt(time_, faderEnded);
        const double before = readPosition_;
        readPosition_ += move * delta;
        const float speed = std::min(1.0f, static_cast<float>(std::fabs(readPosition_ - before)) * sampleRatio);
        float x[2] = {0.0f, 0.0f};
        if (s && readPosition_ >= 0.0 && readPosition_ < static_cast<double>(length - 1)) {
            const auto at = static_cast<std::int32_t>(readPosition_);
            const float f = static_cast<float>(readPosition_ - at);
            const int stride = channels > 0 ? channels : 1;
            for (int c = 0; c < 2; ++c) {
                const int ch = channels >= 2 ? c : 0;
                float a, b;
                if (s->dataFormat == Sample::kFormat16) {
                    const auto* d = static_cast<const std::int16_t*>(s->data);
                    a = d[at * stride + ch] * (1.0f / 32768.0f);
                    b = d[(at + 1) * stride + ch] * (1.0f / 32768.0f);
                } else {
                    const auto* d = static_cast<const float*>(s->data);
                    a = d[at * stride + ch];
                    b = d[(at + 1) * stride + ch];
                }
                x[c] = a + (b - a) * f;
            }
        }
        float o[2];
        for (int c = 0; c < 2; ++c) {
            float& a = smoothA_[c];
            float& b = smoothB_[c];
            a = (x[c] + 1e-8f - a - b) * speed + a;
            b = a * speed + b;
            o[c] = b - highPass_[c];
            highPass_[c] += smoothing_ * o[c];
        }
        gain_ += (target_ * level * fade - gain_) * smoothing_;
        out[0][i] += gain_ * o[0];
        out[1][i] += gain_ * o[1];
    }
}

} // namespace N4
} // namespace Zel
