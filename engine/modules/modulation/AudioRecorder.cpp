/*
 * Records the stereo input into a ring of interleaved floats, loops its newest bars back and keeps
 * a waveform overview at three resolutions. process does the audio work: it takes over pending
 * requests, finds where a stop meets the bar line, then records or plays frame by frame and lets
 * completePoint store finished overview points. The other methods share state with it through
 * atomics and relaxed accesses; holding_ is the stop asked for, wasHolding_ the stop carried out.
 * prepare has to size the ring first, and transport supplies the bar length that loop and overview
 * depend on.
 */
#include "engine/modules/modulation/AudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/content/WavFileWriter.h"
#include "engine/core/RelaxedAccess.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_bars("1 Bar|2 Bars|4 Bars");
const zqParameterTypeString s_mode("Record|Pause|Play");
const zqParameterTypedB s_gain("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypeString s_scroll("Per Bar|Continuous");

// Flags 3: not automatable by the host.
const zqParameterInfo s_params[AudioRecorder::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Bars", 0, 0.5f, "Bars", &s_bars, nullptr, 3, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 3, nullptr},
    {2, "CompensateVolume", 0, 0.5f, "internal use only!", &s_gain, nullptr, 3, nullptr},
    {3, "OverviewScrollMode", 0, 0.0f, "Scroll Mode", &s_scroll, nullptr, 3, nullptr},
};

constexpr float kPointScale = 32767.0f;
// Sample counts taken from beat positions are truncated; the slack keeps a position that
// the transport's running sum left a hair below a whole sample on that sample.
constexpr double kSampleSlack = 1e-6;

// Rounds to the nearest item and clamps: with three items, 0.5 becomes 2 * 0.5 + 0.5 = 1.5 and
// truncates to item 1.
int listItem(float x, int count) { return std::min(std::max(static_cast<int>(static_cast<float>(count - 1) * x + 0.5f), 0), count - 1); }

// The display curve of a running maximum (>= 0) and minimum (<= 0).
std::int16_t curveMaximum(float u)
{
    // Each pass maps u to 1 - (1 - u)^2, so three give 1 - (1 - u)^8. This lifts quiet signals:
    // 0.1 becomes about 0.57, while 0 and 1 stay fixed.
    for (int k = 0; k < 3; ++k)
        u = (2.0f - u) * u;
    return u > 1.0f ? static_cast<std::int16_t>(32767) : static_cast<std::int16_t>(u * kPointScale);
}
std::int16_t curveMinimum(float u)
{
    for (int k = 0; k < 3; ++k)
        u = (u + 2.0f) * u;
    return u < -1.0f ? static_cast<std::int16_t>(-32767) : static_cast<std::int16_t>(u * kPointScale);
}

// Stores a point at p and p + 2N and clears the points N ahead of both (each point
// whole: the editor copies them meanwhile).
void storePoint(AudioRecorder::Point* level, std::int32_t p, std::int32_t n, AudioRecorder::Point point)
{
    // p lies in 0..2N-1 and a level uses 4N points; the two copies let a reader take N consecutive
    // points without wrapping. With N = 160 and p = 200 the point goes to 200 and 520, and 360 and
    // 680 - 640 = 40 are cleared.
    const std::int32_t whole = 4 * n;
    relaxedStore(level[p], point);
    relaxedStore(level[p + 2 * n], point);
    std::int32_t a = p + n, b = p + 3 * n;
    if (a >= whole)
        a -= whole;
    if (b >= whole)
        b -= whole;
    relaxedStore(level[a], AudioRecorder::Point{0, 0});
    relaxedStore(level[b], AudioRecorder::Point{0, 0});
}

AudioRecorder::Point merge(const AudioRecorder::Point& a, const AudioRecorder::Point& b)
{
    return {std::min(a.minimum, b.minimum), std::max(a.maximum, b.maximum)};
}

} // namespace

AudioRecorder::AudioRecorder(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    ringLength_ = 32 * static_cast<std::int32_t>(sampleRate);
}

AudioRecorder::~AudioRecorder() = default;

zqDSP* AudioRecorder::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new AudioRecorder(parent, streamInfo); }
const zqParameterInfo* AudioRecorder::parameterTable() { return s_params; }

void AudioRecorder::clearOverview()
{
    for (auto& level : overview_)
        for (Point& p : level)
            relaxedStore(p, Point{0, 0});
}

bool AudioRecorder::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // Counts floats, not frames, and is even because left and right are interleaved: 1411200 at
    // 44100 Hz.
    ringLength_ = std::max(32 * static_cast<std::int32_t>(sampleRate), 2);
    ring_.resize(ringLength_, 0);
    playIndex_ = 0;
    shownPlayIndex_.store(0, std::memory_order_relaxed);
    recordIndex_.store(0);
    barStartIndex_.store(0);
    clearOverview();
    for (auto& w : writeIndex_)
        relaxedStore(w, 0);
    runMin_ = runMax_ = stepAccumulator_ = 0.0f;
    lastPointBarPosition_.store(0.0);
    clearRequested_.store(false);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    clearRequested_.store(false); // prepare itself has just emptied everything
    // Taking the requested states as already carried out makes Pause or Play hold from the first
    // block, without waiting for a bar line.
    wasHolding_.store(holding_.load());
    wasPlaying_.store(playing_.load());
    return true;
}

void AudioRecorder::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kBars:
        // Items 0, 1 and 2 become 1, 2 and 4 bars. The counter moves because getData now answers
        // from another overview level.
        bars_.store(1 << listItem(v, 3));
        changeCounter_.fetch_add(1);
        break;
    case kMode: {
        // The old holding_ is tested before it is overwritten, so setting Record again while
        // recording does not clear the take.
        const int m = listItem(v, 3);
        // Back to Record: the ring and the overview are emptied by the audio path
        // before its next block.
        if (m == kRecord && holding_.load())
            clearRequested_.store(true);
        holding_.store(m != kRecord);
        playing_.store(m == kPlay);
        break;
    }
    case kCompensateVolume: {
        // v = 0.5 gives g = 1 and v = 1 gives 4. Recording scales by 1 / g and playback by g, so
        // above 0.05 an unchanged setting plays back at the input level. The fixed 100 continues
        // the value 1 / g reaches at 0.05 and avoids dividing by zero.
        const float g = 4.0f * v * v;
        playGain_.store(g);
        recordGain_.store(v > 0.05f ? 1.0f / g : 100.0f);
        break;
    }
    case kOverviewScrollMode:
        continuous_.store(v >= 0.5f);
        break;
    default:
        break;
    }
}

void AudioRecorder::transport(std::uint32_t flags, double jump)
{
    (void)flags;
    (void)jump;
    zqStreamInfo* si = getStreamInfo();
    if (!si)
        return;
    // step_ is the part of an overview point that one sample covers: 160 points over a bar of
    // 88200 samples give 1 / 551.25. A step_ of 0 completes no points.
    const double perBar = si->getSamplesPerBeat() * si->getBarLength();
    samplesPerBar_.store(perBar);
    step_.store(perBar > 0.0 ? static_cast<float>(points_.load() / perBar) : 0.0f);
}

// Closes the current point of level 0 and passes pairs upwards. Level 0 holds N points per bar,
// level 1 N per two bars and level 2 N per four, so a window of N points spans the chosen bars at
// the matching level.
void AudioRecorder::completePoint(std::int32_t i, double position, double barOffset, double barLength,
                                  double beatsPerSample)
{
    const std::int32_t n = points_.load(std::memory_order_relaxed);
    const std::int32_t wrap = 2 * n;
    const int bars = bars_.load(std::memory_order_relaxed);
    const std::int32_t noted = changeCounter_.load(std::memory_order_relaxed);
    std::int32_t w1 = writeIndex_[0];
    std::int32_t w2 = writeIndex_[1];
    std::int32_t w3 = writeIndex_[2];
    storePoint(level(0), w1, n, Point{curveMinimum(runMin_), curveMaximum(runMax_)});
    runMin_ = runMax_ = 0.0f;
    // An odd index completes a pair with the even one before it: w1 = 5 merges points 4 and 5. The
    // wrap at 2N is even, so the pairing survives it.
    if (w1 & 1) {
        storePoint(level(1), w2, n, merge(level(0)[w1 - 1], level(0)[w1]));
        if (w2 & 1) {
            storePoint(level(2), w3, n, merge(level(1)[w2 - 1], level(1)[w2]));
            if (++w3 >= wrap)
                w3 = 0;
            changeCounter_.fetch_add(1, std::memory_order_relaxed);
        }
        if (++w2 >= wrap)
            w2 = 0;
        if (bars == 2)
            changeCounter_.fetch_add(1, std::memory_order_relaxed);
    }
    if (++w1 >= wrap)
        w1 = 0;
    relaxedStore(writeIndex_[0], w1);
    relaxedStore(writeIndex_[1], w2);
    relaxedStore(writeIndex_[2], w3);
    if (bars == 1)
        changeCounter_.fetch_add(1, std::memory_order_relaxed);
    if (changeCounter_.load(std::memory_order_relaxed) != noted && barLength > 0.0)
        lastPointBarPosition_.store(std::fmod(static_cast<double>(i) * beatsPerSample + position - barOffset, barLength),
                                    std::memory_order_relaxed);
}

void AudioRecorder::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (flags && !(*flags & zelPlugin::kProcessInputSilent))
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (!ring_.data || ring_.lengthA < ringLength_) {
        if (outL != inL)
            std::memmove(outL, inL, sizeof(float) * static_cast<std::size_t>(frames));
        if (outR != inR)
            std::memmove(outR, inR, sizeof(float) * static_cast<std::size_t>(frames));
        return;
    }
    // Requests from other threads, taken over once per block.
    if (clearRequested_.exchange(false)) {
        std::memset(ring_.data, 0, sizeof(float) * static_cast<std::size_t>(ringLength_));
        clearOverview();
    }
    // N changes only here, between blocks, as the overview indices depend on it. They are folded
    // into 0..2N-1: when N goes from 160 to 100, index 250 becomes 50.
    const int wantedPoints = requestedPoints_.load(std::memory_order_relaxed);
    if (wantedPoints != points_.load(std::memory_order_relaxed)) {
        points_.store(wantedPoints);
        for (auto& w : writeIndex_)
            relaxedStore(w, w % (2 * wantedPoints));
        const double perBar = samplesPerBar_.load();
        step_.store(perBar > 0.0 ? static_cast<float>(wantedPoints / perBar) : 0.0f);
    }

    zqStreamInfo* si = getStreamInfo();
    const double position = si ? si->getPosition() : 0.0;
    const double barOffset = si ? si->getBarOffset() : 0.0;
    const double barLength = si && si->getBarLength() > 0.0 ? si->getBarLength() : 4.0;
    const double samplesPerBeat = si ? si->getSamplesPerBeat() : 22050.0;
    const double beatsPerSample = si ? si->getBeatsPerSample() : 0.0;
    const double pos = std::fmod(position - barOffset, barLength);

    std::int32_t record = recordIndex_.load(std::memory_order_relaxed);
    bool wasHolding = wasHolding_.load(std::memory_order_relaxed);
    const bool holding = holding_.load(std::memory_order_relaxed);
    const bool playing = playing_.load(std::memory_order_relaxed);
    // Notes where the last bar line lies in the ring, for setData. With two floats per frame, 1.5
    // beats at 22050 samples per beat are 33075 frames or 66150 floats back.
    if (!wasHolding) {
        std::int32_t start = record - 2 * static_cast<std::int32_t>(pos * samplesPerBeat + kSampleSlack);
        while (start < 0)
            start += ringLength_;
        barStartIndex_.store(start, std::memory_order_relaxed);
    }
    // The number of frames at the start of this block that are recorded; the rest are held or
    // played.
    std::int32_t r;
    if (holding == wasHolding) {
        r = holding ? 0 : frames;
    } else if (!holding) {
        wasHolding = false;
        r = frames;
    } else {
        wasHolding = true;
        // A stop waits for the bar line. With 0.01 beat left at 22050 samples per beat, rest is
        // 220: a block of 512 frames records 220 and holds from there, while one of 128 records
        // fully and leaves the stop to a later block.
        const std::int32_t rest = static_cast<std::int32_t>((barLength - pos) * samplesPerBeat + kSampleSlack);
        if (rest <= 0) {
            record += 2 * rest;
            while (record < 0)
                record += ringLength_;
            r = 0;
        } else if (rest > frames) {
            wasHolding = false; // the stop stays pending
            r = frames;
        } else {
            r = rest;
        }
    }

    float* ring = ring_.data;
    const float recordGain = recordGain_.load(std::memory_order_relaxed);
    const float playGain = playGain_.load(std::memory_order_relaxed);
    const float step = step_.load(std::memory_order_relaxed);
    const int bars = bars_.load(std::memory_order_relaxed);
    bool wasPlaying = wasPlaying_.load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < frames; ++i) {
        const float l = inL[i], rr = inR[i];
        outL[i] = l;
        outR[i] = rr;
        if (i < r) {
            wasPlaying = false;
            const float a = l * recordGain, b = rr * recordGain;
            ring[record] = a;
            ring[record + 1] = b;
            record += 2;
            // Index and length are both even, so record + 1 stays inside the ring and a wrap lands
            // on a left sample.
            if (record >= ringLength_)
                record = 0;
            const float v = (a + b) * 0.5f;
            runMax_ = std::max(runMax_, v);
            runMin_ = std::min(runMin_, v);
            stepAccumulator_ += step;
            if (stepAccumulator_ >= 1.0f) {
                // Keeping the remainder preserves a fractional spacing such as 551.25 samples on
                // average.
                stepAccumulator_ -= 1.0f;
                completePoint(i, position, barOffset, barLength, beatsPerSample);
            }
        } else {
            runMin_ = runMax_ = stepAccumulator_ = 0.0f;
            if (playing) {
                // Playback starts one loop length behind the stop point and returns there on
                // reaching it. The loop length is worked out only here, so a new bar count is
                // heard at the next repeat. A loop that does not fit is halved: at 44100 Hz four
                // bars of 211680 frames need 1693440 floats against 1411200, so two bars play.
                if (!wasPlaying || playIndex_ == record) {
                    std::int64_t c = static_cast<std::int64_t>(samplesPerBar_.load(std::memory_order_relaxed)) * bars;
                    while (2 * c > ringLength_)
                        c /= 2;
                    playIndex_ = record - static_cast<std::int32_t>(2 * c);
                    if (playIndex_ < 0)
                        playIndex_ += ringLength_;
                }
                outL[i] = ring[playIndex_] * playGain;
                outR[i] = ring[playIndex_ + 1] * playGain;
                playIndex_ += 2;
                if (playIndex_ >= ringLength_)
                    playIndex_ = 0;
            }
            // Recording and Pause leave this false, so the next Play begins at the start of the
            // loop.
            wasPlaying = playing;
        }
    }
    recordIndex_.store(record, std::memory_order_relaxed);
    shownPlayIndex_.store(playIndex_, std::memory_order_relaxed);
    wasHolding_.store(wasHolding, std::memory_order_relaxed);
    wasPlaying_.store(wasPlaying, std::memory_order_relaxed);
}

bool AudioRecorder::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kPointsCode) {
        if (size != 4 || !data)
            return false;
        // Only a request, clamped to what the level arrays can hold; process takes it over. memcpy
        // accepts data of any alignment.
        std::int32_t n;
        std::memcpy(&n, data, 4);
        requestedPoints_.store(std::min(std::max(n, 1), kMaxPoints));
        return true;
    }
    if (code != kWriteCode)
        return false;
    // The path must end with its terminator inside the given length.
    if (!data || size <= 0 || !std::memchr(data, 0, static_cast<std::size_t>(size)) || !ring_.data || ringLength_ < 2)
        return false;
    const char* path = static_cast<const char*>(data);
    const double perBar = samplesPerBar_.load();
    double c = bars_.load();
    while (2.0 * static_cast<double>(static_cast<std::int64_t>(perBar * c)) > ringLength_)
        c *= 0.5;
    const std::int32_t frames = static_cast<std::int32_t>(perBar * c);
    WavFileWriter writer;
    zqStreamInfo* si = getStreamInfo();
    if (!writer.open(path, static_cast<std::int32_t>(sampleRate), 24, 2))
        return false;
    // The loop ends at the stop point once recording has stopped, else at the last bar
    // line recorded.
    const bool stopped = holding_.load() && wasHolding_.load();
    // A stop still waiting for its bar line counts as recording, since the write position is then
    // still moving.
    const std::int32_t end = stopped ? recordIndex_.load() : barStartIndex_.load();
    const std::int32_t count = 2 * frames;
    std::int32_t start = end - count;
    bool ok;
    if (start >= 0) {
        ok = writer.write24BitData(ring_.data + start, count);
    } else {
        start += ringLength_;
        std::vector<float> copy(static_cast<std::size_t>(count));
        // The loop crosses the ring's end and is joined from two pieces. With 1411200 floats, end
        // 100000 and count 176400, start becomes 1334800: 76400 older floats come first, then the
        // 100000 before end.
        const std::int32_t older = ringLength_ - start;
        std::memcpy(copy.data(), ring_.data + start, sizeof(float) * static_cast<std::size_t>(older));
        std::memcpy(copy.data() + older, ring_.data, sizeof(float) * static_cast<std::size_t>(end));
        ok = writer.write24BitData(copy.data(), count);
    }
    if (ok)
        ok = writer.writeAcid(static_cast<float>(si ? si->getTempo() : 120.0));
    // close is called first so that it also runs after a failed write.
    return writer.close() && ok;
}

const void* AudioRecorder::getData(std::int32_t code, std::int32_t* size)
{
    // Answers other than null point into this object, and the next request with the same code
    // overwrites them.
    auto answer = [size](const void* p, std::int32_t bytes) {
        if (size)
            *size = bytes;
        return p;
    };
    switch (code) {
    case kCounterCode:
        counterReply_ = changeCounter_.load();
        return answer(&counterReply_, 4);
    case kOverviewCode: {
        const std::int32_t n = points_.load();
        const int bars = bars_.load();
        const int k = bars == 1 ? 0 : bars == 2 ? 1 : 2;
        const std::int32_t w = relaxedLoad(writeIndex_[k]);
        // w is the slot written next, so the window is the N points before it. With N = 160 and w
        // = 40 it is 200..359, where 320..359 are the second copies of 0..39.
        std::int32_t start = w < n ? w + n : w - n;
        if (!continuous_.load() && !wasHolding_.load()) {
            const double barLength = getStreamInfo() && getStreamInfo()->getBarLength() > 0.0 ? getStreamInfo()->getBarLength() : 4.0;
            // Per Bar mode moves the window ahead by the rest of the current bar, so the picture
            // stands still while the bar fills. With N = 160, two bars, 4 beats per bar and the
            // last point at beat 1, the shift is 0.75 * 160 / 2 = 60 points.
            start += static_cast<std::int32_t>((barLength - lastPointBarPosition_.load()) / barLength * n / bars);
        }
        // A start of at most 3N keeps the last point read within the 4N in use.
        start = std::min(std::max(start, 0), 3 * n);
        for (std::int32_t i = 0; i < n; ++i)
            overviewAnswer_[i] = relaxedLoad(overview_[k][start + i]);
        return answer(overviewAnswer_, 4 * n);
    }
    case kPlayPositionCode: {
        if (!wasPlaying_.load()) {
            playPositionReply_ = -1.0f;
        } else {
            // The distance in floats from the play position to the stop point. In a loop of 352800
            // floats, d = 88200 gives 1 - 0.25 = 0.75.
            std::int32_t d = recordIndex_.load() - shownPlayIndex_.load(std::memory_order_relaxed);
            if (d < 0)
                d += ringLength_;
            const double loop = 2.0 * bars_.load() * samplesPerBar_.load();
            playPositionReply_ = loop > 0.0 ? static_cast<float>(1.0 - d / loop) : 0.0f;
        }
        return answer(&playPositionReply_, 4);
    }
    default:
        return answer(nullptr, 0);
    }
}

} // namespace N4
} // namespace Zel
