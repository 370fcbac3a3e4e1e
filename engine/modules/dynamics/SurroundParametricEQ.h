#pragma once
// SurroundParametricEQ: the five-channel form of the parametric equaliser, the same low
// cut, four bands, high cut and output gain (see ParametricEQBase) applied alike to the
// five channels of a surround bus, with the display curve but no meters and no curve of
// the stored settings.
//
// Registered as "SurroundParametricEQ", kind 4 (audio effect).
#include <cstdint>

#include "engine/modules/dynamics/ParametricEQBase.h"

namespace Zel {
namespace N4 {

class SurroundParametricEQ : public ParametricEQBase {
public:
    static constexpr int kChannels = 5;
    // Channel-layout bits of a five-channel block.
    static constexpr std::uint32_t kFiveChannelLayout = 0x300000;

    SurroundParametricEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SurroundParametricEQ() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Channels 0 to 4.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
};

} // namespace N4
} // namespace Zel
