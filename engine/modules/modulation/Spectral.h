#pragma once
// Spectral: a stereo short-time-spectrum effect. Each channel runs through its own
// SpectralOverlapFFT (2048-point frames, three overlapped) whose per-frame hook shapes
// every bin: a pass band (or a notch when the limits cross), a level window (quiet bins
// removed, loud ones held down), attack and release smoothing of each bin's gain,
// random dissolving of bins re-rolled at a free or tempo-synced rate, and a harmonic
// filter that keeps only bins near multiples of a root set by incoming notes. Bin phases
// above a cut-off can be turned by a per-channel random table, decorrelating the
// channels. The wet signal is mixed with the dry one, delayed to match.
//
// Registered as "Spectral", kind 4 (audio effect). 'ltcy' answers 2048.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/FFT.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class SpectralOverlapFFT : public OverlapFFT {
public:
    static constexpr int kBins = kSize / 2;

    int lowIndex = 0;   // float indices of the interleaved spectrum (twice the bin)
    int highIndex = 0;
    float minimumLevel = 0.0f;
    float maximumLevel = 1.0f;
    float attack = 1.0f;
    float release = 1.0f;
    float dissolve = 0.0f;
    float rateIncrement = 0.0f;
    float ratePhase = 0.0f;
    float power[kBins] = {};
    float gain[kBins] = {};
    std::uint8_t dissolved[kBins] = {};
    float inverseSampleRate = 1.0f / 44100.0f;
    float harmonicThreshold = 1000.0f;
    bool harmonicOn = false;
    float rootFrequency = 220.0f;

protected:
    void processSpectrum(float* spectrum, int n) override;
};

class Spectral : public N4Effect {
public:
    enum Param { kMinFreq = 0, kMaxFreq, kMinLev, kMaxLev, kAttack, kRelease, kDissolve, kSync, kRate, kStereo,
                 kStereoLP, kHarm, kHarmOn, kMix, kGain, kParamCount };
    static constexpr int kLatency = 2048;

    Spectral(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static double noteBeatsOf(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool midiEvent(const N4Event* event) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    const SpectralOverlapFFT& framework(int channel) const { return channel ? right_ : left_; }
    const float* phaseTable(int channel) const { return channel ? tableB_ : tableA_; }

private:
    void applySetting(std::int32_t index);
    int frequencyIndex(float x) const;
    // Settings for the frameworks, applied at the next block (setParameter may come
    // from another thread).
    void publish() { dirty_.store(true, std::memory_order_release); }

    struct Settings {
        int lowIndex = 0, highIndex = 0, phaseStart = 0;
        float minimumLevel = 0.0f, maximumLevel = 1.0f, attack = 1.0f, release = 1.0f;
        float dissolve = 0.0f, rateIncrement = 0.0f, phaseAmount = 0.0f, harmonicThreshold = 1000.0f;
        bool harmonicOn = false;
    };
    Settings pending_;
    std::atomic<bool> dirty_{true};
    std::atomic<float> root_{220.0f};
    std::atomic<float> mixTarget_{1.0f};
    std::atomic<float> gainTarget_{1.0f};
    std::atomic<bool> sync_{false};
    std::atomic<float> noteBeats_{1.0f};

    SpectralOverlapFFT left_;
    SpectralOverlapFFT right_;
    float tableA_[OverlapFFT::kSize];
    float tableB_[OverlapFFT::kSize];
    DelayBuffer input_[2];
    DelayBuffer wet_[2];
    DelayBuffer dry_[2];
    int dryWrite_ = 0;
    SmoothGlide mix_, gain_;
    float beatsPerSample_ = 2.0f / 44100.0f;
    std::int32_t latencyAnswer_ = kLatency;
};

} // namespace N4
} // namespace Zel
