#pragma once
// The band engine shared by ParametricEQ (stereo) and SurroundParametricEQ (five
// channels): a low cut, four bands (Low, Low Mid, High Mid, High), a high cut and an
// output gain, each filter a gliding SmoothBiquad and the gain a gliding SmoothGain, so
// that no parameter change makes the coefficients jump. Also the display curve on a
// logarithmic grid (up to 512 points) and the point-count code.
//
// The Low and High bands switch between Shelf and Bell; the switch changes the type
// object of their gain and Q rows (the instance keeps its own copies of rows 4, 5, 17
// and 18, one for each type), not the stored normalised values.
//
// Threads: set-parameter designs the filters the audio thread runs. The display curves
// are worked out on the thread that asks for them, by a band engine of its own fed with
// the row values (curveOfValues): the audio thread's filters are never read.
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothBiquad.h"
#include "engine/core/SmoothGain.h"
#include "engine/core/SwitchedRow.h"

namespace Zel {
namespace N4 {

class ParametricEQBase : public N4Effect {
public:
    enum Param {
        kLowCutFreq = 0, kLowCutType, kLowCutIn,
        kLowFreq, kLowGain, kLowQ, kLowType, kLowIn,
        kLowMidFreq, kLowMidGain, kLowMidQ, kLowMidIn,
        kHighMidFreq, kHighMidGain, kHighMidQ, kHighMidIn,
        kHighFreq, kHighGain, kHighQ, kHighType, kHighIn,
        kHighCutFreq, kHighCutType, kHighCutIn,
        kGain,
        kParamCount
    };
    // Sections in processing order.
    enum Section { kLowCutA = 0, kLowCutB, kLow, kLowMid, kHighMid, kHigh, kHighCutA, kHighCutB, kSectionCount };

    static constexpr std::int32_t kPointCountCode = 26;
    static constexpr std::int32_t kCurveCode = 27;
    static constexpr int kMaxPoints = 512;

    // The table rows; selectorFlags goes into the flags word of the four type selectors.
    static const zqParameterInfo* tableWithSelectorFlags(std::int32_t selectorFlags);

    ~ParametricEQBase() override;

    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    // Code 26 with an int32 point count 1..512; everything else is refused.
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;

    // Writes the display curve (dB) of the latest designs for n + 1 grid points from 20 Hz
    // to min(0.4995 sample rate, 20 kHz); n is limited to 10..511. On the thread that
    // designs (for the editor's curves see curveOfValues).
    void computeCurve(int n, float* out) const;

    int pointCount() const { return points_; }
    const SmoothBiquad& section(int i) const { return sections_[i]; }
    const SmoothGain& gainStage() const { return gain_; }
    // No glide running or pending in the gain stage or any section.
    bool filtersIdle() const;

protected:
    ParametricEQBase(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table);

    // Resets the gain stage and the sections for the current rate and re-applies every
    // published row through setParameter with each design taking effect at once; later
    // designs glide. Zeroes the curve.
    void resetAndReapply();
    // Designs the group of the index from the stored values (steps 1 to 6 of the mapping).
    void designGroup(std::int32_t index);
    // Code 26 and the live curve (code 27); null with size 0 for any other code.
    const void* curveData(std::int32_t code, std::int32_t* size);
    // The display curve (points - 1 values, in curve_) of the given row values, worked
    // out on the asking thread by the curve engine (built on the first request).
    const float* curveOfValues(const float* rowValues);
    const ParametricEQBase* curveEngine() const { return curveEngine_; }

    SwitchedRow<> ownRows_[4]; // shelf or bell
    SmoothGain gain_;
    SmoothBiquad sections_[kSectionCount];
    std::int32_t points_ = kMaxPoints;
    float curve_[kMaxPoints] = {};
    ParametricEQBase* curveEngine_ = nullptr; // owned; never runs audio
    float curveRate_ = 0.0f;                  // the rate the curve engine was prepared at

private:
    float plain(std::int32_t index);
    void designCut(int first, float frequency, int slope, bool on, int onePole, int twoPole);
    void designShelfOrBell(int band, int gainRow, int qRow, std::int32_t typeIndex, std::int32_t freqIndex,
                           std::int32_t inIndex, int shelfType);
};

} // namespace N4
} // namespace Zel
