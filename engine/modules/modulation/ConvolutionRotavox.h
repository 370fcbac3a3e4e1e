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
    static constexpr std::int32_t kChunk = 256; // frames convolved per pass

    // The convolution of one pass, for tests: out[i] = h[0] x line[i] + the sum over
    // j = 1..L-1 of h[j] x line[L + i - j], summed j after j from 0.0f (what the rotating
    // read of the history gives), for outputs [from, to) that share response h. line
    // holds the L - 1 inputs before the pass, then the pass's own.
    static void convolve(const float* line, const float* h, std::int32_t L, std::int32_t from, std::int32_t to,
                         float* out);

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
    // The last L - 1 inputs in time order, then room for one pass's inputs.
    float line_[kMaxResponse + kChunk] = {};
    float position_ = 0.0f;
    std::atomic<float> speed_{0.0f};
    EffectRandom random_;
};

} // namespace N4
} // namespace Zel
