#pragma once
// ConvolutionRotavox: a rotating loudspeaker by direct convolution. The mono input sum
// is convolved with one impulse response out of a circular table of responses, stepping
// through the table at the Speed rate so that the response turns with the rotor. The
// table is the content file "tonewheels/rotavox760.wav", loaded through the patch's
// content cache: one mono sample holding C responses of L frames each (L is the loop
// length, 1..1024). The wet signal is added to what the outputs hold; without the file
// the module leaves every block unchanged.
//
// Registered as "ConvolutionRotavox", kind 4 (audio effect).
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/EffectRandom.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class N4ContentItem;

class ConvolutionRotavox : public N4Effect {
public:
    enum Param { kSpeed = 0, kParamCount };
    static constexpr const char* kContentPath = "tonewheels/rotavox760.wav";
    static constexpr std::int32_t kMaxResponse = 1024;

    ConvolutionRotavox(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~ConvolutionRotavox() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    bool hasResponses() const { return responses_ != nullptr; }
    std::int32_t responseLength() const { return length_; }
    std::int32_t responseCount() const { return count_; }
    float position() const { return position_; }
    float speed() const { return speed_.load(std::memory_order_relaxed); }

private:
    void takeResponses(N4ContentItem* item);

    N4ContentItem* content_ = nullptr;
    const float* responses_ = nullptr;
    std::vector<float> converted_; // the table as floats when the sample holds integers
    std::int32_t length_ = 0;
    std::int32_t count_ = 0;
    float history_[kMaxResponse] = {};
    std::int32_t write_ = 0;
    float position_ = 0.0f;
    std::atomic<float> speed_{0.0f};
    EffectRandom random_;
};

} // namespace N4
} // namespace Zel
