#pragma once
// The delay line of the multi-tap delays: the band-limited sum of the input channels is
// written into two mono rings (one with the feedback added, one clean) at a decreasing
// index; one feedback path reads at "From" frames behind the write point, filters the
// same way and adds back at "To" frames behind it; five TapCrossfade heads with N gains
// each add the echoes into N outputs. A change of From or To crossfades the feedback's
// read and write points over 1 / ramp step frames. A tap beyond the feedback's write
// point reads the feedback ring, any other the clean one.
//
//   L = line.prepare(maxBlock, sampleRate, rampStep);   // then every request
//   line.settle();                                      // prepare's end, and a spent tail
//   line.run(in, inCount, out, dryCount, frames, rampStep); // audio thread
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/OnePole.h"
#include "engine/core/TempoDelayTimes.h"
#include "engine/modules/time/TapCrossfade.h"

namespace Zel {
namespace N4 {

template <int N>
class MultiTapLine {
public:
    static constexpr int kTaps = 5;
    static constexpr float kHighCutOpen = 0.99f;
    static constexpr float kPanCompensation = 0.82843f;

    MultiTapLine()
    {
        for (auto& t : taps)
            t.clear();
    }

    // Rings of maxBlock + 4 s, cleared; filter states cleared. Runs in prepare.
    int prepare(int maxBlock, float sampleRate, float rampStep)
    {
        tapStep_ = rampStep;
        dry.setTime(SmoothValue::kSeconds, sampleRate);
        feedback.setTime(SmoothValue::kSeconds, sampleRate);
        maxBlock_ = std::max(maxBlock, 1);
        L_ = maxBlock_ + static_cast<int>(4.0f * sampleRate);
        feedbackRing_.resize(L_, 0);
        cleanRing_.resize(L_, 0);
        if (!feedbackRing_.data || !cleanRing_.data)
            L_ = 0;
        w_ = 0;
        inHigh_ = inLow_ = fbHigh_ = fbLow_ = 0.0f;
        return L_;
    }
    bool ready() const { return L_ > 0; }

    // The tail rule at the top of a block: false when the block is skipped; the first
    // skipped block settles every glide and tap.
    bool enterBlock(N4Effect& effect, std::uint32_t* flags, std::int32_t frames)
    {
        if (!effect.runTail(flags, frames)) {
            if (!settled.load(std::memory_order_relaxed)) {
                settle();
                settled.store(true, std::memory_order_relaxed);
            }
            return false;
        }
        settled.store(false, std::memory_order_relaxed);
        return true;
    }

    // The master delay of Delay value v: 4 v^2 s free; synced v x 4 beats, halved while
    // longer than 4 s (halvings counts them). Values below 0.01 act as 0.01.
    static float masterFrames(float v, bool sync, float sampleRate, float samplesPerBeat, int& halvings)
    {
        const float x = std::max(v, 0.01f);
        halvings = 0;
        if (!sync)
            return 4.0f * x * x * sampleRate;
        float t = x * 4.0f * samplesPerBeat;
        while (t > 4.0f * sampleRate && halvings < 64) {
            t *= 0.5f;
            ++halvings;
        }
        return t;
    }

    // The delay type before a row is handed out: the master row in sixteenths or squared
    // seconds; a tap row shows its own time (tap value x master time M).
    static void configureDelayType(zqParameterTypeDelay& type, bool masterRow, bool sync, float M)
    {
        if (masterRow)
            type.configure(sync ? 16.0f : 4.0f, sync, true);
        else
            type.configure(sync ? 16.0f * M : 4.0f * M * M, sync, false);
    }

    // A status data answer: present (length 4, pointing at the caller's length) or none.
    static const void* statusAnswer(bool present, std::int32_t* size)
    {
        if (!size)
            return nullptr;
        *size = present ? 4 : 0;
        return present ? size : nullptr;
    }
    int length() const { return L_; }

    // Every value on its target, every tap on its latest request.
    void settle()
    {
        fromNext_ = fromCurrent_ = clampDelay(fromRequested.load(std::memory_order_relaxed));
        toNext_ = toCurrent_ = clampDelay(toRequested.load(std::memory_order_relaxed));
        fbFade_ = 0.0f;
        feedback.settle();
        dry.settle();
        cuts.settle();
        for (auto& t : taps)
            t.jump(tapStep_);
    }

    // A tap's request from its on switch, level and pan, times the wet factor; the rear
    // share r (N = 5) moves that part to the rear pair.
    void requestTap(int n, float delayFrames, float wet, float on, float level, float pan, float rear, float sampleRate)
    {
        const float c = (on >= 0.5f ? wet : 0.0f) * level * level;
        const float b = (pan - pan * pan) * kPanCompensation;
        const float left = c * (1.0f - pan + b), right = c * (pan + b);
        float gains[N] = {};
        gains[0] = left * (1.0f - rear);
        gains[1] = right * (1.0f - rear);
        if (N >= 4) {
            gains[2 % N] = left * rear;
            gains[3 % N] = right * rear;
        }
        // Stored values are not limited: the delay stays inside the 4 s the ring holds.
        const float d = std::min(std::max(delayFrames, 0.0f), 4.0f * sampleRate);
        taps[n].request(static_cast<int>(d), gains);
    }

    void setLowCut(float hz, float sampleRate) { cuts.low.setTarget(onePoleCoefficient(hz / sampleRate)); }
    void setHighCut(float v, float hz, float sampleRate)
    {
        cuts.high.setTarget(v > kHighCutOpen ? 1.0f : onePoleCoefficient(hz / sampleRate));
    }

    // One block: outputs[c] = inputs[c] x dry for c < dryCount, the sum of inCount
    // inputs into the line, the feedback, then the taps into all N outputs. Pointers are
    // at the block's first frame; inputs and outputs may be the same buffers. A block
    // longer than prepare's largest block runs in parts (the ring holds one such part
    // beyond the longest delay).
    void run(const float* const* in, int inCount, float* const* out, int dryCount, std::int32_t frames, float s0)
    {
        for (std::int32_t done = 0; done < frames;) {
            const std::int32_t n = std::min(frames - done, static_cast<std::int32_t>(maxBlock_));
            const float* inPart[N];
            float* outPart[N];
            for (int c = 0; c < N; ++c) {
                inPart[c] = c < inCount ? in[c] + done : nullptr;
                outPart[c] = out[c] + done;
            }
            runPart(inPart, inCount, outPart, dryCount, n, s0);
            done += n;
        }
    }

private:
    void runPart(const float* const* in, int inCount, float* const* out, int dryCount, std::int32_t frames, float s0)
    {
        // The gains glide without a corner, at every rate.
        const bool dryMoving = dry.beginBlock();
        const bool feedbackMoving = feedback.beginBlock();
        const bool cutsMoving = cuts.beginBlock(s0, frames);
        float highC = cuts.high.current, lowC = cuts.low.current;
        const int L = L_;
        float* fb = feedbackRing_.data;
        float* clean = cleanRing_.data;
        const int w0 = w_;
        int w = w0;
        auto wrap = [L](int i) { return i >= L ? i - L : i; };
        auto down = [L](int& i) {
            if (--i < 0)
                i = L - 1;
        };
        auto inputFrame = [&](std::int32_t i) {
            if (cutsMoving) {
                cuts.advance();
                highC = cuts.high.current;
                lowC = cuts.low.current;
            }
            if (dryMoving)
                dry.advance();
            float sum = 0.0f;
            for (int c = 0; c < inCount; ++c)
                sum += in[c][i];
            for (int c = 0; c < dryCount; ++c)
                out[c][i] = in[c][i] * dry.current;
            inHigh_ += ((sum + kDenormal) - inHigh_) * highC;
            const float y = inHigh_ - inLow_;
            inLow_ += (inHigh_ - inLow_) * lowC;
            fb[w] = y;
            clean[w] = y;
            down(w);
        };
        auto feedbackFilter = [&](float s) {
            fbHigh_ += (s - fbHigh_) * highC;
            fbLow_ += (fbHigh_ - fbLow_) * lowC;
            return fbHigh_ - fbLow_;
        };

        const int fromReq = clampDelay(fromRequested.load(std::memory_order_relaxed));
        const int toReq = clampDelay(toRequested.load(std::memory_order_relaxed));
        if (fromCurrent_ == fromReq && toCurrent_ == toReq && fbFade_ == 0.0f) {
            int rF = wrap(w0 + fromCurrent_), rT = wrap(w0 + toCurrent_);
            for (std::int32_t i = 0; i < frames; ++i) {
                inputFrame(i);
                fb[rT] += feedbackFilter(fb[rF] + kDenormal) * feedback.current;
                if (feedbackMoving)
                    feedback.advance();
                down(rF);
                down(rT);
            }
        } else {
            if (fbFade_ == 0.0f) {
                fromNext_ = fromReq;
                toNext_ = toReq;
            }
            float s = tapStep_;
            if (tapStep_ * static_cast<float>(frames) + fbFade_ > 1.0f)
                s = (1.0f - fbFade_) / static_cast<float>(frames);
            int fOld = wrap(w0 + fromCurrent_), fNew = wrap(w0 + fromNext_);
            int tOld = wrap(w0 + toCurrent_), tNew = wrap(w0 + toNext_);
            float x = fbFade_;
            for (std::int32_t i = 0; i < frames; ++i) {
                inputFrame(i);
                x += s;
                const float a = fb[fOld];
                const float f = feedbackFilter(a + (fb[fNew] - a) * x + kDenormal);
                if (feedbackMoving)
                    feedback.advance();
                const float v = f * feedback.current;
                fb[tOld] += v - v * x;
                fb[tNew] += v * x;
                down(fOld);
                down(fNew);
                down(tOld);
                down(tNew);
            }
            fbFade_ = x;
            if (fbFade_ > 0.99f) {
                fromCurrent_ = fromNext_;
                toCurrent_ = toNext_;
                fbFade_ = 0.0f;
            }
        }
        w_ = w;
        for (auto& t : taps)
            t.process(fb, clean, w0, L, out, frames, toCurrent_ < t.currentDelay, s0);
    }

public:
    std::atomic<int> fromRequested{0}, toRequested{0};
    SmoothValue dry, feedback;
    EchoBandCoefficients cuts; // the input's and the feedback's band-pass, gliding
    TapCrossfade<N> taps[kTaps];
    std::atomic<bool> settled{false}; // the spent tail's jump was done

private:
    static constexpr float kDenormal = 1e-8f;
    int clampDelay(int d) const { return std::min(std::max(d, 0), std::max(L_ - 1, 0)); }

    DelayBuffer feedbackRing_, cleanRing_;
    int L_ = 0;
    int maxBlock_ = 1;
    int w_ = 0;
    int fromNext_ = 0, fromCurrent_ = 0, toNext_ = 0, toCurrent_ = 0;
    float fbFade_ = 0.0f;
    float tapStep_ = 0.0f;
    float inHigh_ = 0.0f, inLow_ = 0.0f, fbHigh_ = 0.0f, fbLow_ = 0.0f;
};

} // namespace N4
} // namespace Zel
