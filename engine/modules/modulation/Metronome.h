#pragma once
// Metronome: adds a click on every beat of the host transport, louder and higher on the
// first beat of the bar (on every half beat in bars of an odd number of half beats),
// into the signal passing through or into one of the engine's output buses. The click
// is a decaying square wave. Its on/off state is reported to the engine instance with
// data code 'play'.
//
// Registered as "Metronome", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class N4StreamManager;

class Metronome : public N4Effect {
public:
    enum Param { kOn = 0, kLevel, kDecay, kPitch, kAccent, kAccentPitch, kOutputBus, kParamCount };
    static constexpr std::int32_t kPlayCode = 'play';

    Metronome(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Metronome() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float level() const { return level_; }
    float period() const { return period_; }
    float accentPeriod() const { return accentPeriod_; }
    float accentFactor() const { return accentFactor_; }
    float decay() const { return decay_; }
    int bus() const { return bus_; }

private:
    void render(float* left, float* right, std::int32_t frames);

    bool on_ = false;
    bool reported_ = false;
    float level_ = 0.0f;
    float decay_ = 0.0f;
    float period_ = 0.0f;
    float accentFactor_ = 0.0f;
    float accentPeriod_ = 0.0f;
    float amplitude_ = 0.0f;
    float clickPeriod_ = 0.0f;
    float clickCountdown_ = 0.0f;
    zqDSP_Parent* listener_ = nullptr;
    N4StreamManager* streams_ = nullptr;
    int bus_ = 0;
};

} // namespace N4
} // namespace Zel
