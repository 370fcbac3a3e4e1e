#pragma once
// The stream-information record of one plug-in instance (component id 1). Defaults:
// 44100 Hz, 8192 frames, 2 inputs, 2 outputs, 4/4 bars, 120 bpm.
#include <cstdint>

#include "framework/CInterfaceComponent.h"
#include "framework/IStreamInfoInterface.h"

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

    float sampleRate = 44100.0f;
    std::int32_t maxBlockSize = 8192;
    std::int32_t numInputs = 2;
    std::int32_t numOutputs = 2;
    double position = 0.0;
    double barOffset = 0.0;
    double barLength = 4.0;
    double tempo = 120.0;
    double beatsPerSample = 2.0 / 44100.0;
    double samplesPerBeat = 22050.0;
    bool playing = false;
    bool offline = false;
    void* bufferA = nullptr; // reserved, never set; freed by the destructor
    void* bufferB = nullptr;
};
