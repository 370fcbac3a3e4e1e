#pragma once
// OnsetDetector: finds the note onsets of a mono recording sample by sample and, once
// the recording has been fed through, estimates its tempo from them. The signal is split
// into seven octave bands (8 kHz down to 125 Hz) and a residual low band; in each band a
// short recent energy window is compared with a longer window just before it, and the
// weighted sum of the rises is the detection value, whose peaks a small state machine
// picks. The tempo estimate tests bar lengths of four beats against the stored onsets
// and their band profiles.
//
//   auto* d = new OnsetDetector();       // large: allocate once per analysis
//   d->init(44100.0);
//   for (int i = 0; i < n; ++i) { int pos = i; float s; if (d->process(x[i] + 1e-8f, pos, s, false)) ... }
//   int pos = n; float s; d->process(0.0f, pos, s, true);   // flush
//   double beatsPerSecond = d->estimateTempo();
//
// Fixed capacities (no allocation after construction) bound sample rates to 192 kHz.
#include <cstdint>

namespace Zel {
namespace N4 {

class OnsetDetector {
public:
    static constexpr int kStages = 7;
    static constexpr int kBands = 8;
    static constexpr int kDelayCapacity = 1024;
    static constexpr int kLongCapacity = 5760;
    static constexpr int kShortCapacity = 2304;
    static constexpr int kMaxOnsets = 128;
    static constexpr int kMaxCandidates = 16;

    struct Onset {
        std::int32_t time;
        double profile[kBands];
        float strength;
    };
    struct Candidate {
        std::int32_t origin;
        float length;
        float score;
        float weight;
    };

    void init(double sampleRate);
    void reset();
    // Feeds one sample; true when an onset is reported (its time in position, its
    // strength 0..0.9999 in strength). The flush call (sample 0, position = samples fed)
    // releases a pending onset.
    bool process(float sample, std::int32_t& position, float& strength, bool flush);
    // Beats per second of the recording fed so far (after the flush call).
    double estimateTempo();

    int onsetCount() const { return onsetCount_; }
    const Onset& onset(int i) const { return onsets_[i]; }
    int candidateCount() const { return candidateCount_; }
    const Candidate& candidate(int i) const { return candidates_[i]; }
    double detectionValue() const { return detection_; }

private:
    struct Peak {
        std::int32_t time = -1;
        double value = 0.0;
        double profile[kBands] = {};
    };

    bool report(const Peak& peak, std::int32_t& position, float& strength);
    // Building blocks of the tempo estimate.
    std::int32_t timeOf(int n) const;
    float strengthOf(int n) const;
    int nearest(double t) const;
    int firstAtOrAfter(double t) const;
    bool profileAt(double t, double out[kBands]) const;
    double gridFit(double period, double origin, int n) const;
    void barTest(double origin, double length, double weight, int n);
    void addCandidate(double origin, double length, double score, double weight);
    double backbeat(double origin, double length) const;
    bool fourOnTheFloor(double origin, double length) const;
    double repeatScore(int s, int e, int n) const;
    void collectCandidates(double E, double mn, double mx);

    double rate_ = 44100.0;
    // band splitter
    double b0_[kStages], b1_[kStages], b2_[kStages], a1_[kStages], a2_[kStages];
    double g_[kStages], h_[kStages];
    double x1_[kStages], x2_[kStages], y1_[kStages], y2_[kStages], fy1_[kStages], fz1_[kStages];
    double delay_[kStages][kDelayCapacity];
    int delayWrite_[kStages];
    int delayLength_[kStages];
    // energy windows
    double long_[kBands][kLongCapacity];
    double short_[kBands][kShortCapacity];
    int longLength_ = 1;
    int longWrite_ = 0;
    int shortLength_[kBands];
    int shortWrite_[kBands];
    double shortSum_[kBands];
    double longSum_[kBands];
    double offset_[kBands];
    // peak picking
    double detection_ = 0.0;
    int state_ = 0;
    Peak candidate_;
    Peak held_;
    std::int32_t holdTime_ = 0, minGap_ = 0, startClamp_ = 0, dampingSpan_ = 1;
    std::int32_t lastReported_ = 0;
    std::int32_t counter_ = 0;
    // onsets and tempo candidates
    Onset onsets_[kMaxOnsets];
    int onsetCount_ = 0;
    Candidate candidates_[kMaxCandidates];
    int candidateCount_ = 0;
};

} // namespace N4
} // namespace Zel
