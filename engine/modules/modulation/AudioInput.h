#pragma once
// AudioInput: brings the host's audio input into a patch. The host input channels,
// mapped into the engine's surround order and scaled by a level, are added to the
// signal passing through, DC is removed (a first-order high-pass near 20 Hz), and a
// peak meter is published (data code 2).
//
// Registered as "AudioInput", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class N4StreamManager;

class AudioInput : public N4Effect {
public:
    enum Param { kLevel = 0, kParamCount };
    static constexpr std::int32_t kMeterCode = 2;
    static constexpr int kChannels = 8;

    AudioInput(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~AudioInput() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float levelTarget() const { return level_.getTarget(); }

private:
    N4StreamManager* streams_ = nullptr;
    SmoothValue level_;
    float dcCoeff_ = 125.0f / 44100.0f;
    float dc_[kChannels] = {};
    std::atomic<float> peak_{0.0f}; // the last block's, taken (-1) by the editor's reading
    float meter_ = 0.0f;
};

} // namespace N4
} // namespace Zel
