#pragma once
// The stream-information record of one plug-in instance (component id 1). Defaults:
// 44100 Hz, 8192 frames, 2 inputs, 2 outputs, 4/4 bars, 120 bpm.
#include <atomic>
#include <cstdint>

#include "framework/CInterfaceComponent.h"
#include "framework/IStreamInfoInterface.h"

// One field of the record. The audio thread moves the position and the tempo while
// other threads read them (an editor's display of the bar, the rate a module reports),
// so each field is a relaxed atomic: read and written whole, no order implied.
template <class T>
class zqStreamField {
public:
    // Explicit, so that a field meets a plain value in a conditional as that value.
    explicit zqStreamField(T v = T()) noexcept : v_(v) {}
    zqStreamField(const zqStreamField&) = delete;
    zqStreamField& operator=(const zqStreamField&) = delete;
    zqStreamField& operator=(T v) noexcept
    {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    // The one writer's update (not an atomic read-modify-write).
    zqStreamField& operator+=(T d) noexcept { return *this = load() + d; }
    operator T() const noexcept { return load(); }
    T load() const noexcept { return v_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> v_;
};

class zqStreamInfo : public zel::CInterfaceComponent, public zelPlugin::IStreamInfoInterface {
public:
    zqStreamInfo();
    ~zqStreamInfo() override;

    zqStreamInfo(const zqStreamInfo&) = delete;
    zqStreamInfo& operator=(const zqStreamInfo&) = delete;

    bool setTempo(const double& bpm) override;
    double advance(const std::int32_t& frames) override;
    float getSampleRate() override { return sampleRate; }
    bool setSampleRate(const float& rate) override;
    std::int32_t getMaxBlockSize() override { return maxBlockSize; }
    std::int32_t setMaxBlockSize(const std::int32_t& frames) override { return maxBlockSize = frames; }
    std::int32_t getNumInputs() override { return numInputs; }
    std::int32_t setNumInputs(const std::int32_t& n) override { return numInputs = n; }
    std::int32_t getNumOutputs() override { return numOutputs; }
    std::int32_t setNumOutputs(const std::int32_t& n) override { return numOutputs = n; }
    double getPosition() override { return position; }
    double setPosition(const double& v) override { return position = v; }
    double getBarOffset() override { return barOffset; }
    double setBarOffset(const double& v) override { return barOffset = v; }
    double getBarLength() override { return barLength; }
    double setBarLength(const double& v) override { return barLength = v; }
    double getTempo() override { return tempo; }
    double setTempoValue(const double& v) override { return tempo = v; }
    double getBeatsPerSample() override { return beatsPerSample; }
    double setBeatsPerSample(const double& v) override { return beatsPerSample = v; }
    double getSamplesPerBeat() override { return samplesPerBeat; }
    double setSamplesPerBeat(const double& v) override { return samplesPerBeat = v; }
    bool isPlaying() override { return playing; }
    bool setPlaying(const bool& v) override { return playing = v; }
    void* getBufferA() override { return bufferA; }
    void* getBufferB() override { return bufferB; }
    bool isOffline() override { return offline; }
    bool setOffline(const bool& v) override { return offline = v; }

    zqStreamField<float> sampleRate{44100.0f};
    zqStreamField<std::int32_t> maxBlockSize{8192};
    zqStreamField<std::int32_t> numInputs{2};
    zqStreamField<std::int32_t> numOutputs{2};
    zqStreamField<double> position{0.0};
    zqStreamField<double> barOffset{0.0};
    zqStreamField<double> barLength{4.0};
    zqStreamField<double> tempo{120.0};
    zqStreamField<double> beatsPerSample{2.0 / 44100.0};
    zqStreamField<double> samplesPerBeat{22050.0};
    zqStreamField<bool> playing{false};
    zqStreamField<bool> offline{false};
    void* bufferA = nullptr; // reserved, never set; freed by the destructor
    void* bufferB = nullptr;
};
