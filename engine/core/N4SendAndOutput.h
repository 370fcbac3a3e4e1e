#pragma once
// Output stage of a patch, and of the parts that route their own signal: adds up to 8
// channels, with level, pan and ramped gain changes, into the chosen output of the
// engine and into four send buses with per-send level and pre- or post-fader switching.
#include <cstdint>

namespace Zel {
namespace N4 {

class N4StreamManager;

// for each sample dst += gain * src, then gain += step.
void mixAddRamp(float* dst, const float* src, int frames, float gain, float step);

// Items of the output-bus parameter (33 items: the patch bus, then Out 1..32).
extern const char* const kN4OutputBusList;

class N4SendAndOutput {
public:
    enum Parameter : int {
        kLevel = 0,
        kPan = 1,
        kOutputBus = 2,
        kSend1On = 3, // send k (0..3): on 3 + 3k, pre-fader 4 + 3k, level 5 + 3k
        kSend1PreFader = 4,
        kSend1Level = 5,
        kSendsEnabled = 15,
        kOutputsEnabled = 16,
        kGainA = 17,
        kGainB = 18,
    };

    N4SendAndOutput() = default;
    virtual ~N4SendAndOutput() = default;

    // Switches are on at value >= 0.5; other indices do nothing.
    void setParameter(int index, float value);
    // Recomputes the output targets and the post-fader send targets.
    void update();
    // Adds count (0..8) channels, from sample offset for frames samples, into the output
    // and the sends. count 0 only makes every current gain its target.
    void process(float* const* channels, int frames, int offset, int count);
    // Current gains become their targets (the owner calls it at prepare, so the first
    // block does not ramp).
    void settleGains();

    N4StreamManager* streamManager = nullptr;
    std::uint8_t* patchBusFlag = nullptr; // present: bus 0 is the patch bus, set to 1 on output
    std::uint8_t sendsEnabled = 1;
    std::uint8_t outputsEnabled = 1;
    std::uint8_t masterGainOnMain = 0;
    // Set: each channel's contribution to the output (not to the sends) stays within
    // +-1 after level, pan and gains (the owner's signal ends in a safety limiter).
    std::uint8_t limitToFullScale = 0;
    std::uint8_t sendOn[4] = {};
    std::uint8_t sendPreFader[4] = {};
    float sendLevel[4] = {};
    std::int32_t outputBus = 0; // 0 patch bus (or none), 1..32 output pair 0..31, -1 fixed
    float level = 1.0f;
    float pan = 0.5f;
    float gainA = 1.0f;
    float gainB = 1.0f;
    float rampStep = 0.0f;

    // Target and current gains: left, centre, right, send 1..4.
    enum Gain : int { kLeft = 0, kCentre = 1, kRight = 2, kSend1 = 3, kGainCount = 7 };
    float target[kGainCount] = {};
    float current[kGainCount] = {};

private:
    void updateSend(int k);
};

} // namespace N4
} // namespace Zel
