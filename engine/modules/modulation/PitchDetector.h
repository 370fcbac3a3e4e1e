#pragma once
// PitchDetector: passes its stereo input through and tracks the pitch of a monophonic
// voice in it for display: the detected note as text ("A4 +7.9 (442.000 Hz)", a flat
// one "A4 -7.9 (438.000 Hz)") and a tuning-meter value. The period search is
// PeriodFinder's, once per analysis hop (a fixed time, whatever the block size): a
// normalised average magnitude difference over a 4:1 decimated history, searched coarse
// then fine across the whole voice range, preferring the shortest period that scores
// nearly as well as the best, and placed to a small fraction of a sample by the squared
// difference over the full-rate history.
//
// Registered as "PitchDetector", kind 4 (audio effect). Data codes 'gTxt' and 'tune'.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class PeriodFinder {
public:
    struct Score {
        float score = 0.0f;
        std::uint8_t peak = 0;
    };

    virtual ~PeriodFinder() = default;

    // Sizes and clears everything for a sample rate (not on the audio thread).
    void setup(float sampleRate, int rangeIndex);
    // Clears histories and state only.
    void clear();
    void feed(float x);
    // The period in full-rate samples of what was fed, or -1 when nothing in the voice
    // range is periodic enough.
    float find();
    // Score of a quarter-rate lag: 1 for a perfect repetition, 0 for none or silence.
    float score(int lag) const;
    // The best quarter-rate lag (parabola-refined), or 0 when nothing is periodic enough.
    float search();
    // The period in full-rate samples near four times a quarter-rate lag, placed by the
    // squared difference over the full-rate history (the lag times 4 when there is none).
    float refineAtFullRate(float quarterLag) const;

    float longestRangeLag() const { return rangeLongest_; }
    float shortestRangeLag() const { return rangeShortest_; }
    // Samples between two searches.
    int hop() const { return hop_; }

    std::atomic<int> rangeIndex{2};
    std::atomic<bool> rangeChanged{true};

private:
    float scoreAt(int lag); // computed once per search and kept
    float squaredDifference(int lag, int length) const;

    float sampleRate_ = 0.0f;
    int hop_ = 1;
    int t1_ = 0, t2_ = 0, t3_ = 0;
    float rangeLongest_ = 0.0f, rangeShortest_ = 0.0f;
    std::vector<Score> scores_;
    std::vector<std::uint8_t> scored_;
    std::vector<float> history_;
    std::vector<float> decimated_;
    int historyWrite_ = 0;
    int decimatedWrite_ = 0;
    float accumulator_ = 0.0f;
    int accumulated_ = 0;
    float hp1_ = 0.0f, hp2_ = 0.0f;
    float lp1_ = 0.0f, lp2_ = 0.0f;
    float c25_ = 0.0f, c4800_ = 0.0f;
};

class PitchDetector : public N4Effect {
public:
    enum Param { kRange = 0, kParamCount };

    PitchDetector(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The lowest and highest frequency a range searches.
    static void rangeOf(int index, float& lowest, float& highest);
    // The note text of a lag (full-rate samples) at a sample rate.
    static void noteText(char* buffer, int size, float sampleRate, float lag);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float lastLag() const { return lag_.load(std::memory_order_relaxed); }
    const PeriodFinder& finder() const { return finder_; }

private:
    PeriodFinder finder_;
    bool ready_ = false;
    std::atomic<float> lag_{-1.0f};
    int sinceSearch_ = 0; // samples fed since the last search
    char text_[64] = {};
    float meter_ = 0.5f;
};

} // namespace N4
} // namespace Zel
