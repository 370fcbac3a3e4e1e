#pragma once
// Breakpoint LFOs: a shape of up to 33 points over one cycle, played in a loop at a
// free or tempo-synced rate, with trigger modes, delay and fade-in, random variation of
// rate, depth and start phase, and ramps or steps between the points.
// ModulatorParams holds the settings of one modulator (shared by all voices of its
// owner); every voice keeps its own ModulatorState, advanced once per control block.
#include <cstdint>

namespace zelPlugin {
class IStreamInfoInterface;
}

namespace Zel {
namespace N4 {

constexpr int kN4ControlBlock = 32;        // samples per control block
constexpr int kModulatorPointCapacity = 33;

struct ModulatorPoint {
    float time;  // 0..1, ascending
    float value;
};

// The LFO data block, stored in this layout so that it can be handed out directly.
struct ModulatorShape {
    std::uint8_t version;         // 1
    std::uint8_t byteOrder;       // 0: floats in machine order; else every float byte-reversed
    std::uint8_t capacity;        // 33
    std::int8_t count;            // points n (block length 8 n + 8)
    std::int8_t loopStart;
    std::int8_t loopEnd;
    std::int8_t randomStartSteps;
    std::uint8_t reserved;
    ModulatorPoint points[kModulatorPointCapacity];
};
static_assert(sizeof(ModulatorShape) == 8 + 8 * kModulatorPointCapacity, "LFO data block layout");

class ModulatorParams {
public:
    enum Parameter : int {
        kOn = 0,
        kMode = 1,
        kSync = 2,
        kRate = 3,
        kTrig = 4,
        kDelay = 5,
        kFade = 6,
        kRandomRate = 7,
        kRandomDepth = 8,
        kRandomStart = 9,
    };
    enum TriggerMode : int { kTriggerOff = 0, kTriggerFirst = 1, kTriggerOn = 2 };

    static const char* const kModeList;         // "Ramp|Step"
    static const char* const kTriggerList;      // "Off|1st|On"
    static const char* const kSyncDivisionList; // "8/4|6/4|...|16"
    static const double kSyncCyclesPerBeat[16];

    // Default shape, rates for 44,100 Hz, 1 Hz, no delay, no fade, off.
    ModulatorParams();
    virtual ~ModulatorParams() = default;

    // The default shape: a triangle that starts at 0 rising, loop over points 0..3.
    void reset();
    // x normalised; every call counts as a change, also for indices that store nothing.
    void setParameter(int index, float x);
    // Takes a new shape. A block that is too short, of another version, with a point
    // count outside 0..33, shorter than its count needs, or with loop points outside the
    // shape leaves the default shape and answers false.
    bool setData(const void* block, int length);
    // The shape block, 8 n + 8 bytes.
    const void* getData(int* length) const;

    // Owner's work at prepare: control rate, reciprocals, stream information, free phase.
    // The owner then re-applies the parameters (rates and delay depend on the control rate).
    void prepare(zelPlugin::IStreamInfoInterface* info);
    // Owner's work every block of frames: advances the shared free phase (by the previous
    // block's increment) and sets the tempo-locked phase from the song position.
    void advanceBlock(int frames);
    // Owner's work on a tempo change while sync is on.
    void tempoChanged();
    // Sets the tempo-locked phase from the song position of the stream information
    // (advanceBlock does it every block; owners also do it on a tempo change).
    void updateSyncPhase();

    // Helpers for the owner's parameter tables: the rate in hertz of a Rate value
    // without sync, and the delay time in seconds of a Delay or Fade value.
    static double rateHz(float x);
    static double delaySeconds(float x);

    std::int32_t changeCounter = 0;
    float blockFraction;          // control rate / sample rate
    float controlRate;            // control blocks per second
    float controlRateInverse;
    float sampleRateInverse;
    ModulatorShape shape;
    bool on = false;
    bool stepMode = false;
    bool sync = false;
    float rateSetting = 0.5f;
    float delay = 0.0f;           // control blocks
    float fadeStep = 1.0f;        // per control block
    float randomRate = 0.0f;
    float randomDepth = 0.0f;
    float randomStart = 0.0f;
    std::int32_t triggerMode = kTriggerOff;
    zelPlugin::IStreamInfoInterface* streamInfo = nullptr;
    double freePhase = 0.0;
    double freePhaseIncrement = 0.0;
    double ratePerControlBlock = 0.0; // cycles per control block
    double ratePerSample = 0.0;       // cycles per sample
    double syncPhase = 0.0;
    double syncRate = 1.0;            // cycles per beat

private:
    void applyRate();
    double tempo() const;
};

// The running state of one modulator in one voice.
struct ModulatorState {
    float base = 0.0f;       // value the segment ends at (ramp) or holds (step), times depth
    float slope = 0.0f;      // value change per unit of remaining phase
    float remaining = 0.0f;  // phase left in the current segment
    float rate = 0.0f;       // phase advance per control block
    float fade = 0.0f;       // < 0 during the delay, 0..1 during the fade-in, 1 full
    float fadeStep = 0.0f;
    std::int32_t segment = 0;
    double rateFactor = 1.0;
    float depthFactor = 1.0f;
    ModulatorParams* settings = nullptr;
    std::int32_t snapshot = 0; // the settings' change counter at the last refresh

    // Starts at note start; answers the first output value. firstNote: the voice's note
    // is the only held note.
    float start(ModulatorParams* params, bool firstNote);
    // Once per control block; answers the output.
    float tick();
    // As tick, with the phase advance scaled.
    float tickScaled(float factor);
    // Moves past the end of the current segment (remaining carries the overshoot).
    void nextSegment();
    // Note release: leaves the loop when the shape has points after it.
    void release();
    // The settings changed (their counter differs from snapshot).
    void refresh();
    // (remaining x slope + base) x fade.
    float output() const { return (remaining * slope + base) * fade; }

private:
    void enterSegment(int i);
    void hold();
    float advance(float step);
};

} // namespace N4
} // namespace Zel
