#pragma once
// TuningReference: a steady reference tone for tuning an instrument, added to the signal
// passing through: a chosen note relative to a chosen A4 (400..480 Hz). The wave is a
// cubic p - p^3 (peak 0.385) that gives way to a sine of the same peak between 1 % and
// 6 % of the sample rate, so high notes stay free of aliasing. 'N4zz' switches it off.
//
// Registered as "TuningReference", kind 2 (instrument: a sound source for the patch's
// solo and mute rules), although it is built as an effect.
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class TuningReference : public N4Effect {
public:
    enum Param { kReference = 0, kNote, kLevel, kOn, kParamCount };

    TuningReference(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~TuningReference() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float frequency() const { return frequency_; }
    float increment() const { return increment_.load(std::memory_order_relaxed); }
    float targetAmplitude() const { return target_.load(std::memory_order_relaxed); }

private:
    void updateAmplitude();

    float phase_ = 0.0f;
    float frequency_ = 0.0f;
    std::atomic<float> increment_{0.0f};
    std::atomic<float> target_{0.0f};
    float amplitude_ = 0.0f;
};

} // namespace N4
} // namespace Zel
