#pragma once
// Envelopes of the synth base and the other instruments. EnvelopeParams holds the
// settings of one envelope of a module (shared by its voices); every voice keeps its
// running N4Envelope that points at them. Envelopes run at the control rate (once per
// control block of 32 samples), so stage times are counted in control blocks.
//
// Seven stages: 0 attack, 1 hold, 2 decay, 3 sustain, 4 release, 5 fade-out (a voice
// that is stolen or cut off), 6 done. Each moving stage glides from where the previous
// one ended to its own target along a linear or exponential curve; the output is
// p x delta + target with the progress p falling from 1 to 0.
//
//   EnvelopeParams amp;                  // module
//   amp.controlRate = sampleRate / 32;   // prepare
//   amp.setParameter(x, index);          // settings 0..24
//   N4Envelope env;                      // voice
//   float out = env.start(&amp, velocity01, keyLog);
//   out = env.advance();                 // every control block
//   env.update();                        // every control block: follows setting changes
//   env.enterStage(4);                   // release (5: fade-out)
//
// N4EnvelopeTime and N4EnvelopeTimeSync are the parameter types of envelope times
// (seconds and sixteenth notes).
#include <cstdint>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// Envelope time curve: seconds of a normalised time t (limited to 0..1): 4 t^2 below
// 0.5, 100 exp(((t - 0.5) 12.42068 + 3)(t - 0.5) - 4.60517) from 0.5 (0.5 is 1 s, 1 is
// 100 s).
float envelopeTimeSeconds(float t);

class EnvelopeParams {
public:
    enum Setting : int {
        kInitLevel = 0,
        kAttack = 1, kAttackVel = 2, kAttackCurve = 3, kAttackLevel = 4,
        kHold = 5, kHoldVel = 6, kHoldCurve = 7, kHoldLevel = 8,
        kDecay = 9, kDecayVel = 10, kDecayCurve = 11,
        kSustain = 12, kSustainVel = 13,
        kRelease = 14, kReleaseVel = 15, kReleaseCurve = 16, kReleaseKey = 17,
        kKeytrack = 18, kVelSens = 19, kVelCurve = 20, kSync = 21,
        kReserved22 = 22, kRedamper = 23, kFadeOut = 24,
    };
    enum VelocityCurve : int { kInverse = 0, kLinear = 1, kNormal = 2, kSquared = 3, kCubed = 4, kDecibel = 5 };

    struct Stage {
        float time;         // normalised
        float timeVelocity; // -1..1
        float curve;        // 0..1 (0.5 linear)
        float level;        // linear (attack and hold only)
    };

    EnvelopeParams();
    virtual ~EnvelopeParams() = default;

    // Stores one setting (x normalised) and counts a change, for every index.
    void setParameter(float x, int index);

    std::int32_t changeCounter = 0;
    float controlRate = 44100.0f; // control blocks per second; the owner sets sample rate / 32
    bool sync = false;
    float syncFactor = 1.0f;      // 2 x samples per beat / sample rate while synced
    Stage stages[6];              // 0 attack, 1 hold, 2 decay, 3 (unused), 4 release, 5 fade-out
    float initialLevel = 0.0f;
    float sustainLevel = 0.0f;    // normalised as set; squared when used
    float sustainVelocity = 0.0f;
    float timeKeytrack = 0.0f;
    float releaseKeytrack = 0.0f;
    float velocityRange = 0.0f;   // L = -11.0524 s^2: ln of the lowest velocity's gain
    float velocityRangeGain = 1.0f; // e^L
    std::int32_t velocityCurve = kNormal;
};

class N4Envelope {
public:
    enum StageIndex : int { kAttack = 0, kHold = 1, kDecay = 2, kSustain = 3, kRelease = 4, kFadeOut = 5, kDone = 6 };

    // Starts at note start with velocity v (0..1) and key ((note - 60) ln 2 / 12);
    // answers the first output value.
    float start(EnvelopeParams* params, float v, float key);
    void enterStage(int n);
    // One control block; answers the output.
    float advance();
    // Follows a change of the settings without a jump of the output.
    void update();

    float output() const { return p * delta + target; }
    bool done() const { return stage >= kDone; }

    float timeOffsets[6] = {0, 0, 0, 0, 0, 0}; // added to a stage's normalised time
    float gate = 0.0f;
    float p = 1.0f;
    float m = 1.0f;
    float c = 0.0f;
    float target = 0.0f;
    float delta = 0.0f;
    float velocityFactor = 1.0f;
    float timeFactor = 1.0f;
    float velocityMinusOne = 0.0f;
    float key = 0.0f;
    bool oneShot = false;
    std::int32_t stage = kDone;
    EnvelopeParams* settings = nullptr;
    std::int32_t snapshot = 0;

private:
    float stageBlocks(int n) const;
    float stageLevel(int n) const;
    void setCurve(int n, float blocks);
};

// Envelope times in seconds; the range maximum M scales the time curve.
class N4EnvelopeTime : public zqParameterTypeFloat {
public:
    N4EnvelopeTime(const char* format = "%.2f", const char* unit = "s", float min = 0.0f, float max = 100.0f);
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;
};

// Envelope times in sixteenth notes (tempo sync).
class N4EnvelopeTimeSync : public N4EnvelopeTime {
public:
    N4EnvelopeTimeSync(const char* format = "%.2f", const char* unit = "s", float min = 0.0f, float max = 800.0f);
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
};

// The engine's one object of each.
const N4EnvelopeTime& envelopeTimeType();
const N4EnvelopeTimeSync& envelopeTimeSyncType();

// Locale-independent number texts for the engine's own types: fixed-point printing
// with the given decimals, and a "%f"-like scan (leading spaces, sign, digits, point,
// exponent). scanNumber answers false when nothing parses.
void printFixed(char* buffer, double value, int decimals);
bool scanNumber(const char* text, double& value);

} // namespace N4
} // namespace Zel
