/*
 * Runs a two-channel reverb on the shared network class. Input is width-mixed into two working
 * buffers, early reflections are gathered from them, a four-tank tail replaces their content, and
 * the reflections, a high cut, an output width mix and the dry/wet mix complete the result. Width
 * and filter settings are targets that runNetwork takes up once per block and glides towards. The
 * filter's four state values carry over between blocks; prepare and clearMemory zero them.
 */
#include "engine/modules/time/reverbs/StereoReverb.h"

#include <cstring>

#include "engine/core/Glide.h"
#include "engine/modules/time/reverbs/ReverbRooms.h"

namespace Zel {
namespace N4 {

namespace {

// The decay measured from this reverb's impulse responses at full room size and density.
constexpr ReverbDecayFit kDecayFit = {0.372f, 0.35f, 0.96f, 18.0f};

zqParameterTypeTav2RevT s_revTime;
zqParameterTypeString s_erType("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|"
                               "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Church|Opera House|"
                               "Vintage 1|Vintage 2");

// The type's rows as built; each instance works on its own copy.
const zqParameterInfo* typeTable()
{
    static zqParameterInfo rows[NetworkReverb::kParamCount];
    // Tying the build to a function-local static makes it run once, on the first call, even if
    // several threads arrive together.
    static const bool built = (NetworkReverb::buildTable(rows, &s_revTime, &s_erType, 2), true);
    (void)built;
    return rows;
}

// Tanks 0 and 2 take the left channel, 1 and 3 the right; the left output gathers
// tanks 0 and 2, the right tanks 1 and 3.
struct StereoTopology {
    static constexpr int kTanks = 4;
    static constexpr int kChannels = 2;
    static float input(int tank, const float* x) { return x[tank & 1]; }
    // The rows are mutually orthogonal with squared length 2, so the mix doubles the energy: y =
    // (1, 0, 0, 0) gives u = (1, 0, 0, 1). Gains elsewhere in the loop have to absorb that factor,
    // and changing one sign breaks the balance.
    static void feedback(const float* y, float* u)
    {
        u[0] = y[0] - y[1];
        u[1] = y[2] - y[3];
        u[2] = -y[2] - y[3];
        u[3] = y[0] + y[1];
    }
    static void output(const float* y, const float* m, float lw, float mw, float* out)
    {
        out[0] = lw * (y[2] + y[0]) + mw * (m[0] + m[2]);
        out[1] = mw * (m[1] + m[3]) + lw * (y[1] + y[3]);
    }
};

} // namespace

zqParameterTypeTav2RevT::zqParameterTypeTav2RevT() : ReverbTimeType(kStereoTankConstants, kDecayFit) {}

StereoReverb::StereoReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : NetworkReverb(parent, streamInfo, typeTable(), kParamCount, kStereoReverbChannels, stereoRoomRows(),
                    kStereoTankConstants, 4)
{
    // The row starts out with the text type shared by the whole class. It is pointed at this
    // object's own type, bound to its own tail; a copied reverb would need the pointer set again.
    revTime_.bind(&tail_);
    rows_[kRTimeMain].type = &revTime_;
}

StereoReverb::~StereoReverb() = default;

zqDSP* StereoReverb::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new StereoReverb(parent, streamInfo);
}

const zqParameterInfo* StereoReverb::parameterTable()
{
    return typeTable();
}

void StereoReverb::mapWidth(std::int32_t index, float x)
{
    if (index == kInWidth)
        inWidth_ = reverbWidth(x);
    else
        outWidth_ = reverbWidth(x);
}

bool StereoReverb::prepare(zqStreamInfo* info)
{
    NetworkReverb::prepare(info);
    // What the filter held would go out with the first sound after a prepare: behind
    // a source that flags its silent blocks, a reverb whose tail was spent skips every
    // block up to that sound, fade-in and all.
    xL_ = yL_ = xR_ = yR_ = 0.0f;
    return true;
}

bool StereoReverb::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case kClearCode:
        clearRequested_ = true;
        return true;
    case kCapDecayCode:
        return capDecay();
    case kFullyWetCode:
        // No setParameter call is made here, so default, value, observers and both gain targets
        // are each handled by hand; leaving one out would let the shown mix and the sound
        // disagree.
        rows_[kMix].defaultValue = 1.0f;
        values[kMix] = 1.0f;
        notifyObservers(1, kMix, 1.0f);
        gains_[kDry].setTarget(reverbMixCurve(1.0f));
        gains_[kWet].setTarget(1.0f);
        return true;
    default:
        return false;
    }
}

void StereoReverb::clearMemory()
{
    er_.clear();
    tail_.clear();
    for (int k = 0; k < 4; ++k)
        if (scratch_[k].data)
            std::memset(scratch_[k].data, 0, sizeof(float) * static_cast<std::size_t>(preparedMaxBlock_ + 1));
    xL_ = yL_ = xR_ = yR_ = 0.0f;
}

void StereoReverb::takeTargets()
{
    inGlide_.setTarget(0, inWidth_.direct);
    inGlide_.setTarget(1, inWidth_.cross);
    outGlide_.setTarget(0, highCutA_);
    outGlide_.setTarget(1, highCutB_);
    outGlide_.setTarget(2, outWidth_.direct);
    outGlide_.setTarget(3, outWidth_.cross);
}

void StereoReverb::settleGlides()
{
    takeTargets();
    inGlide_.settle();
    outGlide_.settle();
}

void StereoReverb::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    // Taken before enterBlock, so a clear is carried out even if this block is then skipped. The
    // exchange reads and lowers the flag in one step, so a request arriving meanwhile is not lost.
    if (clearRequested_.exchange(false))
        clearMemory();
    if (!enterBlock(flags, frames))
        return;
    if (!inputs || !outputs || frames < 0)
        return;
    if (frames > preparedMaxBlock_) {
        silence(outputs, 2, frames, offset);
        return;
    }
    runNetwork(inputs, outputs, frames, offset);
    static const int kOutputs[2] = {0, 1};
    if (flags)
        keepTailWhileAudible(*flags, outputs, kOutputs, 2, frames, offset);
}

void StereoReverb::runNetwork(float** inputs, float** outputs, std::int32_t frames, std::int32_t offset)
{
    float* A = work_[0];
    float* B = work_[1];
    float* C = work_[2];
    float* D = work_[3];
    const float* inL = inputs[0] ? inputs[0] + offset : nullptr;
    const float* inR = inputs[1] ? inputs[1] + offset : nullptr;
    takeTargets();
    const bool inMoving = inGlide_.begin(rampStep, frames);
    const float* wi = inGlide_.value;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (inMoving)
            inGlide_.advance();
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        A[i] = wi[0] * l + wi[1] * r;
        B[i] = wi[0] * r + wi[1] * l;
    }
    // Reflection sums exist only while the block is active; a block that turns active
    // at its end mixes silence rather than an older block's sums.
    if (!er_.isActive()) {
        std::memset(C, 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(D, 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
    float* ch[2] = {A, B};
    float* refl[2] = {C, D};
    // The reflections need the width-mixed input in ch, so they run before the tail, which leaves
    // its own output in the same buffers. Their sums are mixed in last and so do not feed the
    // tail.
    er_.process(ch, refl, frames);
    tail_.process<StereoTopology>(ch, frames, rampStep);
    mixReflections(ch, refl, 2, frames);

    SmoothValue& dry = gains_[kDry];
    SmoothValue& wet = gains_[kWet];
    const bool dryMoving = dry.beginBlock();
    const bool wetMoving = wet.beginBlock();
    const bool outMoving = outGlide_.begin(rampStep, frames);
    const float* o = outGlide_.value; // a, b, direct, cross
    float* outL = outputs[0] ? outputs[0] + offset : nullptr;
    float* outR = outputs[1] ? outputs[1] + offset : nullptr;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (outMoving)
            outGlide_.advance();
        // A one-pole high cut with a zero at half the sample rate: for an input alternating 1, -1
        // the bracket is 0, and the old output just shrinks by o[0] per sample. It needs the
        // previous input, so xL_ is replaced afterwards.
        yL_ = o[1] * (A[i] + xL_) + o[0] * yL_;
        xL_ = A[i];
        yR_ = o[1] * (B[i] + xR_) + o[0] * yR_;
        xR_ = B[i];
        const float wL = o[2] * yL_ + o[3] * yR_;
        const float wR = o[2] * yR_ + o[3] * yL_;
        // Both dry samples are read before either output is written, so the outputs may share
        // buffers with the inputs.
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        if (outL)
            outL[i] = wet.current * wL + dry.current * l;
        if (outR)
            outR[i] = wet.current * wR + dry.current * r;
        if (dryMoving)
            dry.advance();
        if (wetMoving)
            wet.advance();
    }
}

} // namespace N4
} // namespace Zel
