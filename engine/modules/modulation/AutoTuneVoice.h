#pragma once
// The monophonic pitch tracker and period-synchronous pitch shifter shared by the
// pitch-correction modules, and the input stage that feeds it.
//
// PitchInputStage mixes a stereo input to mono, removes the lowest frequencies and
// writes two rings: one at the full rate and one decimated by 4 for the period search.
// AutoTuneVoice finds the period of the signal in those rings, asks its owner once per
// period (AutoTuneVoiceUser::correctedFrequency) which frequency to sound, and renders
// it by repeating one-period grains cut from the full-rate ring, crossfading between
// two grain slots. The owner decides the target; the voice decides detection, timing
// and grains. Nothing here allocates outside init / prepare.
#include <cstdint>
#include <vector>

#include "engine/core/DelayBuffer.h"

namespace Zel {
namespace N4 {

// The full-rate refinement of a period found on a quarter-rate ring: the average
// magnitude difference over one period, from start samples back in a ring written
// backwards from write, at whole lags around L0 (the best of L0 - 4 .. L0 + 3); answers
// that lag and, in offset, the fraction (-1..1) to add, from the lags beside it.
int refineLagAtFullRate(const float* ring, int length, int write, int start, int L0, float& offset);

class AutoTuneVoiceUser {
public:
    virtual ~AutoTuneVoiceUser() = default;
    // The frequency voice `index` shall sound. With locked false, frequency is -1 and
    // the answer is not used. elapsedMs is the length of the period just analysed.
    virtual float correctedFrequency(std::int32_t index, bool locked, float frequency, float elapsedMs) = 0;
};

// The slow retune time that takes over 200 ms after a lock, from the retune time T (ms).
float slowRetuneTime(float T);
// How far a correction moves toward a target `delta` semitones away in one period of
// dt ms: 2 delta dt over the retune time (gliding from fast to slow during the first
// 200 ms after the lock), never past the target nor more than maxStep.
float retuneStep(float delta, float elapsedMs, float dt, float fast, float slow, float maxStep);

// One grain slot: a period cut from the input, repeated at its own step.
struct AutoTuneGrain {
    float tick();

    std::int32_t period = 0; // 0: empty, outputs 0
    std::int32_t capacity = 0;
    float position = 0.0f;
    float ratio = 1.0f;
    float step = 1.0f;
    float frequency = 0.0f;
    bool locked = false;
    std::int32_t crossfadeLength = 0;
    bool wrapped = false;
    DelayBuffer buffer;
};

class AutoTuneVoice {
public:
    struct Range {
        float lowest, highest;
    };
    static constexpr int kDetectionCount = 5;

    AutoTuneVoice() = default;
    virtual ~AutoTuneVoice() = default;
    AutoTuneVoice(const AutoTuneVoice&) = delete;
    AutoTuneVoice& operator=(const AutoTuneVoice&) = delete;

    // With resize (from prepare): sizes the grain buffers and the score array.
    void init(float sampleRate, bool resize, float modulationSeconds);
    // Confidence thresholds of detection setting `index` (0..4); others change nothing.
    void setDetection(std::int32_t index);
    // Longest and shortest period searched, and the delay at which grains are cut.
    void setRange(const Range& range);
    // One output sample; the rings were just written at these indices.
    float tick(std::int32_t fullWrite, std::int32_t decimatedWrite);

    bool locked() const { return lockCounter == lockCount; }
    float currentDelayValue() const { return currentDelay; }

    // Owner fields.
    std::int32_t voiceIndex = 0;
    AutoTuneVoiceUser* user = nullptr;
    const float* fullRing = nullptr;
    const float* decimatedRing = nullptr;
    std::int32_t fullLength = 0, decimatedLength = 0;
    std::int32_t lockCount = 10;
    float baseDelay = 0.0f;
    float thresholdLow = 0.7f, thresholdHigh = 1.1f;
    float rangeLong = 0.0f, rangeShort = 0.0f;
    bool formantMode = false;
    float crossfadeFraction = 0.5f;
    float formantFactor = 1.0f;
    bool fullRateRefinement = true;
    float delayModulationDepth = 0.0f;
    float pitchModulationDepth = 0.0f;

private:
    struct Score {
        float score = 0.0f;
        bool peak = false;
    };
    void analyse();
    // Returns the best quarter-rate lag; `lag` receives it with its interpolated fraction.
    int searchPeriod(int hint, float& confidence, float& lag);
    float scoreOf(int lag, int hint) const;
    int refine(int quarterLag, float& scale) const;
    void setGrainRatio(AutoTuneGrain& g, float target) const;
    Score* scoreAt(int lag) { return lag >= 0 && lag < static_cast<int>(scores.size()) ? &scores[lag] : nullptr; }
    float scoreValue(int lag) const
    {
        return lag >= 0 && lag < static_cast<int>(scores.size()) ? scores[lag].score : 0.0f;
    }

    AutoTuneGrain grains[2];
    std::int32_t fullWrite = 0, decimatedWrite = 0;
    float sampleRate = 44100.0f;
    std::vector<Score> scores;
    std::int32_t lockCounter = 0;
    std::int32_t oneMs = 44;
    float targetDelay = 0.0f;
    float currentDelay = 0.0f;
    float modulationSpan = 4410.0f;
    std::int32_t currentGrain = 0, previousGrain = 1;
    float crossfade = 1.0f, crossfadeStep = 0.0f;
    std::int32_t countdown = 0;
    std::int32_t interval = 0;
    float periodScale = 1.0f;
    std::int32_t lagThreshold[5] = {};
    float searchLong = 0.0f, searchShort = 0.0f;
    float modulationPhase = 0.0f, modulationIncrement = 0.0f;
};

// Conditions the owner's stereo input into the two rings the voices read.
struct PitchInputStage {
    // Sizes (n samples at full rate, n / 4 decimated, 2 guard floats each) and zeroes.
    void prepare(float sampleRate, std::int32_t fullLength);
    void clear();
    // Wires a voice to the rings.
    void connect(AutoTuneVoice& voice) const;
    // One input sample; afterwards the voices are ticked with the two write indices.
    void push(float left, float right);

    DelayBuffer full, decimated;
    std::int32_t fullLength = 0, decimatedLength = 0;
    std::int32_t fullWrite = 0, decimatedWrite = 0;
    float quad[4] = {};
    std::int32_t quadCount = 0;
    float l1 = 0.0f, l2 = 0.0f, h1 = 0.0f, h2 = 0.0f;
    float c4800 = 0.0f, c25 = 0.0f;
};

} // namespace N4
} // namespace Zel
