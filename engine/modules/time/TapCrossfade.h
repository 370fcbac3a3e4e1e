#pragma once
// The read head of one tap of a multi-tap delay, and the delay type the multi-tap
// delays show their master and tap times with.
//
// TapCrossfade<N> reads a mono ring (written at a decreasing index: frame k of a block
// at w0 - k) at a whole-sample delay and adds the sample, times one gain per output
// channel, into N outputs. A change of delay or gains never jumps: the head crossfades
// from the old read position to the new one while the gains glide, over 1 / step
// samples, along an S curve (3p^2 - 2p^3 of the progress p) whose slope is 0 at both
// ends, so neither end has a corner to be heard. A request made while a crossfade runs waits for its end; only the
// newest such request is heard. The head reads one of two rings (with or without the
// feedback); a change of ring glides from one to the other.
//
//   tap.request(int(0.5f * T), gains);     // set-parameter, any thread
//   tap.jump(rampStep);                    // prepare, after every request
//   tap.process(fed, clean, w0, L, outs, frames, wantFed, rampStep); // audio thread
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/core/Glide.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

template <int N>
struct TapCrossfade {
    // A pending move to delay 0; gains and progress stay until the first jump.
    void clear()
    {
        currentDelay = targetDelay = 0;
        pendingDelay.store(0, std::memory_order_relaxed);
        requests.fetch_add(1, std::memory_order_release);
    }

    // Delay and gains together; a newer request overwrites one not yet started.
    void request(int delaySamples, const float (&gains)[N])
    {
        for (int c = 0; c < N; ++c)
            pendingGain[c].store(gains[c], std::memory_order_relaxed);
        pendingDelay.store(delaySamples, std::memory_order_relaxed);
        requests.fetch_add(1, std::memory_order_release);
    }

    bool hasPending() const { return requests.load(std::memory_order_acquire) != taken; }

    // The latest request at once, without a crossfade; the head becomes idle.
    void jump(float newStep)
    {
        const unsigned r = requests.load(std::memory_order_acquire);
        if (r != taken)
            currentDelay = targetDelay = pendingDelay.load(std::memory_order_relaxed);
        for (int c = 0; c < N; ++c)
            currentGain[c] = targetGain[c] = pendingGain[c].load(std::memory_order_relaxed);
        taken = r;
        step = newStep;
        progress = 0.0f;
        snapShare = true; // the next block reads its ring at once
    }

    // Adds this tap's block into outputs[0..N-1] (each at the block's first frame). The
    // head reads the fed ring (with the feedback added) when `wantFed`, else the clean
    // one; a change of ring glides its share of the fed ring at shareRate, so the
    // feedback it hears never jumps in or out.
    // Requires 0 <= delays < L, L >= largest delay + frames, frames >= 1.
    void process(const float* fed, const float* clean, int w0, int L, float* const* outputs, std::int32_t frames,
                 bool wantFed, float shareRate)
    {
        const float goal = wantFed ? 1.0f : 0.0f;
        float shareStep = 0.0f;
        if (snapShare) {
            snapShare = false;
            share = goal;
        } else {
            shareStep = fineGlideStep(share, goal, shareRate, frames);
        }
        const bool moving = progress != 0.0f || hasPending();
        if (!moving && shareStep == 0.0f) {
            idle(share > 0.5f ? fed : clean, w0, L, outputs, frames);
            return;
        }
        if (moving && progress == 0.0f) {
            const unsigned r = requests.load(std::memory_order_acquire);
            targetDelay = pendingDelay.load(std::memory_order_relaxed);
            for (int c = 0; c < N; ++c)
                targetGain[c] = pendingGain[c].load(std::memory_order_relaxed);
            taken = r;
            progress = step;
        }
        // The progress runs at one speed and stops at 1, where the curve is flat.
        const float s = moving ? step : 0.0f;
        int rOld = w0 + currentDelay;
        int rNew = w0 + (moving ? targetDelay : currentDelay);
        if (rOld >= L)
            rOld -= L;
        if (rNew >= L)
            rNew -= L;
        float d[N];
        for (int c = 0; c < N; ++c)
            d[c] = (moving ? targetGain[c] : currentGain[c]) - currentGain[c];
        float p = progress;
        float f = share;
        for (std::int32_t k = 0; k < frames; ++k) {
            f += shareStep;
            const float a = clean[rOld] + (fed[rOld] - clean[rOld]) * f;
            const float b = clean[rNew] + (fed[rNew] - clean[rNew]) * f;
            const float curve = p * p * (3.0f - 2.0f * p);
            const float x = a + (b - a) * curve;
            p = std::min(p + s, 1.0f);
            for (int c = 0; c < N; ++c)
                outputs[c][k] += (currentGain[c] + d[c] * curve) * x;
            if (--rOld < 0)
                rOld = L - 1;
            if (--rNew < 0)
                rNew = L - 1;
        }
        share = f;
        if (moving) {
            progress = p;
            if (progress >= 1.0f) {
                currentDelay = targetDelay;
                for (int c = 0; c < N; ++c)
                    currentGain[c] = targetGain[c];
                progress = 0.0f;
            }
        }
    }

    std::int32_t currentDelay = 0;
    std::int32_t targetDelay = 0;
    std::atomic<std::int32_t> pendingDelay{0};
    float currentGain[N] = {};
    float targetGain[N] = {};
    std::atomic<float> pendingGain[N] = {};
    float progress = 0.0f;
    float step = 0.0f;
    float share = 0.0f; // of the fed ring in what the head reads
    bool snapShare = true;

private:
    // Channels whose gains are zero are skipped by groups (the gains are never negative).
    void idle(const float* ring, int w0, int L, float* const* outputs, std::int32_t frames)
    {
        int first = 0, last = N;
        if (N == 5) {
            const bool rear = currentGain[2] + currentGain[3] != 0.0f;
            const bool front = currentGain[0] + currentGain[1] + currentGain[4] != 0.0f;
            if (rear)
                addChannels(ring, w0, L, outputs, frames, 2, 4);
            if (!front)
                return;
            addChannels(ring, w0, L, outputs, frames, 0, 2);
            if (currentGain[4] != 0.0f)
                addChannels(ring, w0, L, outputs, frames, 4, 5);
            return;
        }
        float sum = 0.0f;
        for (int c = 0; c < N; ++c)
            sum += currentGain[c];
        if (sum == 0.0f)
            return;
        addChannels(ring, w0, L, outputs, frames, first, last);
    }

    void addChannels(const float* ring, int w0, int L, float* const* outputs, std::int32_t frames, int from, int to)
    {
        int r = w0 + currentDelay;
        if (r >= L)
            r -= L;
        for (std::int32_t k = 0; k < frames; ++k) {
            const float x = ring[r];
            for (int c = from; c < to; ++c)
                outputs[c][k] += currentGain[c] * x;
            if (--r < 0)
                r = L - 1;
        }
    }

    std::atomic<unsigned> requests{0};
    unsigned taken = 0;
};

// Master and tap times of the multi-tap delays: "%.2f" sixteenths with sync display,
// otherwise seconds (from 0.9995 s on) or milliseconds of maximum x v^2 (squared) or
// maximum x v. Typed numbers above the maximum are read as milliseconds. Each module
// instance owns one and rewrites its fields before it hands out a row that uses it.
class zqParameterTypeDelay : public zqParameterTypeFloat {
public:
    zqParameterTypeDelay();
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;
    void configure(float maximum, bool syncDisplay, bool squared);

    float maximum() const { return max; }
    bool syncDisplay = false;
    bool squared = false;
};

} // namespace N4
} // namespace Zel
