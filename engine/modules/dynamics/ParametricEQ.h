#pragma once
// ParametricEQ: the engine's stereo parametric equaliser: a low cut, four bands (Low,
// Low Mid, High Mid, High), a high cut and an output gain (see ParametricEQBase), with
// output peak meters and, for an editor, the display curve of the live settings and of
// the settings the patch stores (without controller modulation). Both curves come from
// a privately owned band engine, the display twin, built on the first request and fed
// on the asking thread.
//
// Registered as "ParametricEQ", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/modules/dynamics/ParametricEQBase.h"

namespace Zel {
namespace N4 {

class ParametricEQ : public ParametricEQBase {
public:
    static constexpr std::int32_t kStoredCurveCode = 28;
    static constexpr std::int32_t kMeterLeftCode = 'omtl';
    static constexpr std::int32_t kMeterRightCode = 'omtr';

    ParametricEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~ParametricEQ() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Channels 0 and 1 only; the output gain acts before the filters.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    const ParametricEQBase* displayTwin() const { return curveEngine(); }

private:
    const void* storedCurve(std::int32_t* size);
    float readMeter(int channel);

    float reply_ = 0.0f;
    // Written by the audio thread, read and halved by the editor.
    std::atomic<float> heldPeak_[2];
    float lastRead_[2] = {0.0f, 0.0f};
    std::atomic<bool> metering_{false};
};

} // namespace N4
} // namespace Zel
