#pragma once
// The audio buffers that the patches of one engine instance share, bound to the host's
// channels for each block, and the fold-down of centre and LFE channels that the host
// layout lacks into left and right.
#include <cstdint>
#include <vector>

namespace Zel {
namespace N4 {

// Common base of the stream manager and the effects.
class N4Surround {
public:
    virtual ~N4Surround() = default;
};

// Roles of a surround layout.
enum N4SurroundRole : int {
    kRoleLeft = 0,
    kRoleRight = 1,
    kRoleLeftSurround = 2,
    kRoleRightSurround = 3,
    kRoleCentre = 4,
    kRoleLfe = 5,
    kRoleLeftOfCentre = 6,
    kRoleRightOfCentre = 7,
};

constexpr int kN4MaxChannels = 8;
constexpr int kN4SendBusCount = 4;
constexpr int kN4OutputPairCount = 32; // pair 0 is the main output, 1..31 auxiliary
constexpr float kN4CentreFoldGain = 0.7071067f;
constexpr float kN4LfeFoldGain = 0.1f;

// Host channel of each role for a main channel count of 3..8; -1 where the layout has none.
// Counts above 8 use the row of 8.
const int* N4SurroundLayout(int mainChannels);

// A zeroed channel array of the largest block length.
class N4ChannelBuffer {
public:
    // Reallocates only when the length changes; zeroes the whole buffer.
    void prepare(int frames);
    void zero(int frames, int offset);
    float* data() { return samples_.empty() ? nullptr : samples_.data(); }
    int length() const { return static_cast<int>(samples_.size()); }

private:
    std::vector<float> samples_;
};

class N4StreamManager : public N4Surround {
public:
    struct SendBus {
        float* channels[kN4MaxChannels] = {};
        N4ChannelBuffer buffers[kN4MaxChannels];
        std::int32_t usedChannels = 0; // the largest channel count a sender used this block
    };
    struct OutputPair {
        float* roles[kN4MaxChannels] = {};
        N4ChannelBuffer left;  // private buffer of role 4 (and stand-in for absent roles)
        N4ChannelBuffer right; // private buffer of role 5
        std::uint8_t enabled = 0;
        std::int32_t requestedChannels = 0; // the largest channel count a part asked for
    };
    struct BusSet {
        float* channels[kN4MaxChannels] = {};
        N4ChannelBuffer buffers[kN4MaxChannels];
    };

    N4StreamManager();
    ~N4StreamManager() override = default;

    // Stores the channel counts and (re)allocates and zeroes every buffer.
    void prepare(int maxFrames, int outputChannels, int inputChannels);
    // Pre-pass: clears the host outputs and binds the output pairs to the host channels.
    // outputs holds the main channels, then two channels for every enabled auxiliary
    // pair k at n + 2k - 2 and n + 2k - 1 (null entries count as missing).
    // False (nothing bound) when the block does not fit the prepared buffers.
    bool beginBlock(float** inputs, float** outputs, int frames, int offset);
    // The 8 role pointers a part's output stage writes into: output pair bus (0 = main;
    // negative and out-of-range buses count as 0), for a part with the given channels.
    float** busBuffers(int bus, int channels);
    // Post-pass: folds centre and LFE that the host lacks into left and right.
    void endBlock(int frames, int offset);

    // Counts and flags.
    std::int32_t outputChannelCount = 2;
    std::int32_t inputChannelCount = 2;
    std::int32_t mainChannelCount = 2; // max(output channel count, 2)
    std::uint8_t surround = 0;         // main channel count > 2
    float** hostInputs = nullptr;      // host input channels of the current block

    SendBus sends[kN4SendBusCount];
    OutputPair pairs[kN4OutputPairCount];
    std::uint8_t auxToMain = 0; // data code 'auxM': auxiliary outputs go to the main output

    BusSet patchBus;  // input and output buffers of every patch
    BusSet dryCopy;   // a patch's copy of a part's input for crossfades
    BusSet masterMix; // the main mix while a master aux patch exists
    std::uint8_t masterAux = 0;
    std::int32_t masterMixRequested = 0;

    N4ChannelBuffer scratch; // always silent; modules use it as an empty input

    int maxFrames() const { return maxFrames_; }

private:
    float* hostOutput(float** outputs, int index) const;
    void bindPair(OutputPair& pair, float* left, float* right);

    int maxFrames_ = 0;
    N4ChannelBuffer discard_; // stands in for host channels that do not exist
};

} // namespace N4
} // namespace Zel
