#pragma once
// AlternationControl: steps through alternations (round robin) on successive notes
// within a key range, either by marking each note with an alternation index for the
// instruments' sample zones or by sending each note to one of its child parts in turn.
// A minimum time between notes decides when the next note advances, a maximum time of
// silence when the cycle falls back to its first alternation; both may follow the tempo.
//
// Registered as "AlternationControl", kind 0 (MIDI group). Data code 11 answers the
// current alternation.
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class AlternationControl : public N4MidiPart {
public:
    enum Param { kMinTime = 0, kMaxTime, kFirstAlt, kNumAlt, kReset, kDest, kLoKey, kHiKey, kSyncMinTime,
                 kSyncMaxTime, kParamCount };
    static constexpr int kRandomFirst = 8;
    static constexpr std::int32_t kCurrentCode = 11;

    AlternationControl(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The tempo items' lengths in beats.
    static double tempoItemBeats(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Rows 0 and 1 show tempo items while their sync switch is on.
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    bool midiEvent(const N4Event* event) override;

    double minTimeSamples() const { return minTime_.load(std::memory_order_relaxed); }
    double maxTimeSamples() const { return maxTime_.load(std::memory_order_relaxed); }

private:
    void applySetting(std::int32_t index, float value);
    void applyTime(std::int32_t index);
    void restartCycle();
    int firstAlternation() const;

    std::atomic<double> minTime_{0.0};
    std::atomic<double> maxTime_{0.0};
    std::atomic<int> first_{0};
    std::atomic<int> resetAfter_{0};
    std::atomic<bool> toParts_{false};
    std::atomic<int> lowBound_{-1};   // exclusive
    std::atomic<int> highBound_{128}; // exclusive
    std::atomic<bool> syncMin_{false};
    std::atomic<bool> syncMax_{false};
    std::atomic<bool> restart_{false};

    double elapsed_ = 0.0;
    std::atomic<std::int32_t> current_{0};
    int children_ = -1; // counted on first use
    std::int32_t answer_ = 0;
};

} // namespace N4
} // namespace Zel
