#pragma once
// Stream and transport information of a plug-in instance (implemented by zqStreamInfo).
// Setters take a reference to the new value and return it; plain setters recompute
// nothing. Only setTempo and setSampleRate update the tempo-derived values.
#include <cstdint>

namespace zelPlugin {

class IStreamInfoInterface {
public:
    virtual ~IStreamInfoInterface();
    // Stores the tempo and recomputes beats per sample and samples per beat; true when
    // the tempo differs from the previous one.
    virtual bool setTempo(const double& bpm) = 0;
    // Moves the position by frames x beats per sample; returns the new position.
    virtual double advance(const std::int32_t& frames) = 0;
    virtual float getSampleRate() = 0;
    // Stores the rate and re-applies the current tempo (returns setTempo's answer).
    virtual bool setSampleRate(const float& rate) = 0;
    virtual std::int32_t getMaxBlockSize() = 0;
    virtual std::int32_t setMaxBlockSize(const std::int32_t& frames) = 0;
    virtual std::int32_t getNumInputs() = 0;
    virtual std::int32_t setNumInputs(const std::int32_t& n) = 0;
    virtual std::int32_t getNumOutputs() = 0;
    virtual std::int32_t setNumOutputs(const std::int32_t& n) = 0;
    virtual double getPosition() = 0;
    virtual double setPosition(const double& position) = 0;
    virtual double getBarOffset() = 0;
    virtual double setBarOffset(const double& offset) = 0;
    virtual double getBarLength() = 0;
    virtual double setBarLength(const double& length) = 0;
    virtual double getTempo() = 0;
    // Stores the tempo without recomputing the derived values.
    virtual double setTempoValue(const double& bpm) = 0;
    virtual double getBeatsPerSample() = 0;
    virtual double setBeatsPerSample(const double& v) = 0;
    virtual double getSamplesPerBeat() = 0;
    virtual double setSamplesPerBeat(const double& v) = 0;
    virtual bool isPlaying() = 0;
    virtual bool setPlaying(const bool& playing) = 0;
    virtual void* getBufferA() = 0;
    virtual void* getBufferB() = 0;
    virtual bool isOffline() = 0;
    virtual bool setOffline(const bool& offline) = 0;
};

} // namespace zelPlugin
