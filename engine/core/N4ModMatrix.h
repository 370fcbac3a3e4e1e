#pragma once
// The synth base's modulation matrix: 16 rows, each connecting a source (LFO, envelope,
// controller, note property) to a destination of the voice, scaled by a depth and
// optionally shaped by a modifier: a second source that scales the first, or one of 18
// operations (thresholds, clipping, wrapping, cross-fades, quantising, sample-and-hold,
// slew...) controlled by the row's amount. Every voice turns the rows into ModRoutes,
// evaluated in order once per control block.
//
//   ModMatrix matrix;                              // module
//   matrix.setColumn(k, x, step);                  // parameter k = 5 row + column
//   route.setup(src, mod, amount, dst, depth, kind, rates);  // voice, when the rows changed
//   route.apply();                                 // voice, every control block
#include <cstdint>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

enum ModSource : int {
    kModSrcNone = 0, kModSrcLfo1, kModSrcLfo2, kModSrcLfo3, kModSrcLfo4, kModSrcFiltEnv, kModSrcAmpEnv,
    kModSrcPitchBend, kModSrcAftertouch, kModSrcPolyPress, kModSrcModWheel, kModSrcBreath, kModSrcWheel3,
    kModSrcFoot, kModSrcSustain, kModSrcSoftPedal, kModSrcKnob1, kModSrcKnob2, kModSrcKnob3, kModSrcKnob4,
    kModSrcKnob5, kModSrcKnob6, kModSrcBusA, kModSrcBusB, kModSrcGate, kModSrcLegato, kModSrcVelocity,
    kModSrcOffVelocity, kModSrcKey, kModSrcPitch, kModSrcConstant, kModSrcAlternate, kModSrcRandom,
    kModSourceCount // 33
};

enum ModOperation : int {
    kModOpSwitch = 33, kModOpOffset, kModOpScale, kModOpClipPlus, kModOpClipMinus, kModOpDrive, kModOpWrap,
    kModOpXFade, kModOpCurve, kModOpExp, kModOpQuantize, kModOpSampleHold, kModOpDrift, kModOpFadeIn,
    kModOpFadeOut, kModOpLag, kModOpSmooth, kModOpPeakHold,
    kModModifierCount // 51
};

enum ModDestination : int {
    kModDstNone = 0, kModDstDelay, kModDstPitch, kModDstCutoff, kModDstReso, kModDstAmp, kModDstPan,
    kModDstFiltAttack, kModDstFiltHold, kModDstFiltDecay, kModDstFiltRelease, kModDstAmpAttack,
    kModDstAmpHold, kModDstAmpDecay, kModDstAmpRelease, kModDstLfo3Rate, kModDstLfo4Rate, kModDstBusA,
    kModDstBusB,
    kModDestinationCount // 19: the base's own; instruments add from 19 on
};

// Route kinds besides the operations 33..50: plain additive, amplitude factors, and
// the patch LFOs' amplitude modes.
enum ModRouteKind : int {
    kModKindPlain = 0, kModKindAmpBipolar = 1, kModKindAmpUnipolar = 2, kModKindPatchLfoAmp = 3,
    kModKindPatchWheelAmp = 4, kModKindAmpOpScaled = 256, kModKindAmpOpBipolar = 512,
};

extern const char* const kModSourceList;      // "-|LFO 1|...|Random"
extern const char* const kModModifierList;    // "-", the sources, then the operations
extern const char* const kModDestinationList; // "-|Delay|...|Bus B"
extern const char* const kModXFadeList;       // "1/2|2/2|...|6/6"

// Range class of a source (0 unipolar, 1 bipolar, 2 pitch-like); 0 outside the list.
int modSourceClass(int source);
// The depth as stored for a destination from the normalised depth setting d.
float modDepthFor(int destination, float d);

struct ModMatrixRow {
    // Exp type 0.01..100 s that shows "inf" (and no unit) at its top (x >= 0.99).
    class zqParameterTypeExpInf : public zqParameterTypeExp {
    public:
        zqParameterTypeExpInf();
        void toString(char* buffer, float x) const override;
        void unitText(char* buffer, float x) const override;
    };

    std::int32_t source = 0;
    std::int32_t modifier = 0;
    float amount = 0.5f;
    std::int32_t destination = 0;
    float depth = 0.0f;
    std::int32_t kind = 0;
    float depthSetting = 0.5f;
};

class ModMatrix {
public:
    static constexpr int kRows = 16;
    static constexpr int kColumns = 5;
    enum Column : int { kSource = 0, kModifier = 1, kAmount = 2, kDest = 3, kDepth = 4 };

    ModMatrix() { init(); }
    void init();
    // Parameter k (5 row + column) took normalised x with step index `step`.
    void setColumn(int k, float x, int step);
    // The parameter type of column k under the row's current settings.
    const zqParameterType* columnType(int k) const;

    ModMatrixRow rows[kRows];
    std::int32_t usedRows = 0;
    std::int32_t changeCounter = 0;
};

// The rate constants an instance's routes are built with: G = ln(100 / control rate)
// (set by the owning module's prepare).
struct ModRates {
    float g = 0.0f;
    // R(a): the per-block step of a time 0.01 e^(9.21034 a) s; 0 above 0.99 ("inf").
    float rate(float a) const;
    // R'(a): R with the lowest quarter bent to cover 1 ms .. 0.1 s.
    float bentRate(float a) const;
};

struct ModRoute {
    using Operation = void (*)(ModRoute& route);

    // Builds the route. modifier is null for none; kind as ModMatrixRow::kind (or the
    // patch LFO's amplitude mode). A route that already had the same operation keeps its
    // operation state.
    void setup(const float* sourceValue, const float* modifierValue, float amount, float* destinationValue,
               float depth, int kind, const ModRates& rates);
    // Applies the route to its destination.
    void apply() const { operation(const_cast<ModRoute&>(*this)); }
    // Forgets the operation, so the next setup starts its state fresh.
    void clearOperation() { op = -1; }

    Operation operation = nullptr;
    const float* source = nullptr;
    const float* modifier = nullptr;
    float k1 = 0.0f;
    float k2 = 0.0f;
    float* destination = nullptr;
    float s1 = 0.0f;
    float s2 = 0.0f;
    float base = 1.0f;
    std::int32_t op = -1;        // the operation number (33..50, 0 none, -1 never set up)
    bool multiplicative = false; // amplitude form

    static const float kZero; // the modifier of a route without one
};

// The parameter rows of the matrix: key and label of row r (0..15), column c.
const char* modMatrixKey(int r, int c);
const char* modMatrixLabel(int r, int c);

} // namespace N4
} // namespace Zel
