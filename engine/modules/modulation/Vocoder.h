#pragma once
// Vocoder and MIDIVocoder: one vocoder under two type names. The carrier arrives on one
// input channel and the modulator (the voice) on the other; the modulator's spectral
// envelope is imposed on the carrier either by linear prediction ("Digital": overlapped
// frames of 720 decimated samples, an order-48 Levinson recursion and an all-pole
// lattice) or by a bank of 4 to 24 band-pass pairs with envelope followers ("Analog").
// Above the vocoded range the carrier's high band follows the modulator's high band.
// Dry modulator, dry carrier and both high bands can be mixed in. The output is mono,
// on both output channels. Levels and band tunings glide; a new mode or band count
// fades the vocoded sound out, switches and fades it in again.
//
// Registered as "Vocoder" and "MIDIVocoder", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/BilinearOnePole.h"
#include "engine/core/LatticeFilter.h"
#include "engine/core/N4Effect.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"

namespace Zel {
namespace N4 {

class Vocoder : public N4Effect {
public:
    enum Param { kModulator = 0, kMode, kBands, kLowBand, kHighBand, kLogLin, kResonance, kAttack, kRelease, kFormant,
                 kModMix, kModHigh, kVocMix, kVocHigh, kCarMix, kParamCount };
    static constexpr int kMaxBands = 24;
    static constexpr int kFrame = 720;
    static constexpr int kOrder = 48;

    Vocoder(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The vocoder levels' defaults were lowered (the old ones sent a noisy modulator far
    // past full scale); patches written before keep the levels they were saved with.
    static const N4FormerDefault* formerDefaults(int* count);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int decimation() const { return decimation_; }
    float attackCoefficient() const { return attack_.load(std::memory_order_relaxed); }
    int activeBands() const { return activeBands_; }
    const float* band(int i) const { return bands_[i]; }
    float bandGain() const { return bandGain_.current; }

private:
    // Band record fields.
    enum { kC1 = 0, kC1b, kCarBand1, kCarLow1, kCarBand2, kCarLow2, kRes, kC2, kC2b, kModBand1, kModLow1, kModBand2,
           kModLow2, kEnvelope, kAttackField, kReleaseField, kC1Target, kC2Target, kResTarget, kC1Middle, kC2Middle,
           kResMiddle, kRecord };

    void applySetting(std::int32_t index);
    // The band tunings as targets the bands glide to; with jump they take them at once.
    void layoutBands(bool jump);
    // At the bottom of a switch's fade: the asked-for mode and band count take over.
    void switchLayout();
    float followerRate() const;
    void digitalStep(float mL, float cL);
    void analogStep(float mL, float cL);
    void processFrame(float* carrier, const float* modulator);

    std::atomic<bool> modRight_{false};
    std::atomic<int> digital_{0};
    std::atomic<float> trackerPole_{0.0f}, trackerGain_{1.0f};
    std::atomic<int> bandCount_{14};
    std::atomic<float> lowAngle_{0.0f}, highAngle_{0.0f}, lin_{0.0f}, resonance_{0.25f};
    std::atomic<float> attack_{0.0f}, release_{0.0f}, formantRatio_{1.0f};
    std::atomic<float> mixGain_[5]; // modulator mix, modulator high, vocoder mix, vocoder high, carrier mix
    std::atomic<bool> dirty_{true};

    int activeBands_ = 0;
    int appliedDigital_ = 0; // the mode that sounds
    float appliedTrackerPole_ = 0.0f, appliedTrackerGain_ = 1.0f;
    FadeOutIn switchFade_;    // a new mode or band count
    float bandGainTarget_ = 1.0f;
    SmoothGlide bandGain_;
    float tuningFactor_ = 1.0f; // of the band tunings' glide, per decimated step
    bool tuning_ = false;       // the band tunings glide
    SmoothGlide crossoverFraction_; // the high band's split, as a fraction of the rate
    SmoothGlide mix_[5];        // the mix gains as they sound
    float highEnvelope_ = 0.0f;
    BilinearOnePole tracker_; // the modulator's pre-emphasis
    float held_ = 0.0f;
    float previousModulator_ = 0.0f;
    float previousCarrier_ = 0.0f;
    float offsetSign_ = 1e-8f;
    int decimation_ = 2;
    int countdown_ = 2;
    AllpassCrossover modulatorCrossover_;
    AllpassCrossover carrierCrossover_;
    AllpassCrossover outputCrossover_;
    float bands_[kMaxBands][kRecord] = {};
    float carrierA_[kFrame] = {}, carrierB_[kFrame] = {};
    float modulatorA_[kFrame] = {}, modulatorB_[kFrame] = {};
    int positionA_ = 0;
    int positionB_ = 360;
    float window_[kFrame] = {};
    float resampled_[2 * kFrame] = {};
    LatticeFilter lattice_;
    float reflection_[kOrder] = {};
    float latticeGain_ = 0.0f;
};

// The same vocoder under the name of a patch that plays its carrier from MIDI.
class MIDIVocoder : public Vocoder {
public:
    using Vocoder::Vocoder;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
};

} // namespace N4
} // namespace Zel
