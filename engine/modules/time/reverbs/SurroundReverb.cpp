/*
 * Runs a five-channel reverb on the shared network class, using its own channel order and
 * translating to the engine's order in runNetwork. Each input frame goes through mixInputs, which
 * blends the channels and adds their common sum; reflections and tail then work on the whole
 * block. A high cut per channel, a two-stage width matrix and the dry/wet mix produce the outputs.
 * mapWidth sets gains that takeTargets passes to the glides once per block, and the filter history
 * in xPrev_ and yPrev_ carries over between blocks until prepare resets it.
 */
#include "engine/modules/time/reverbs/SurroundReverb.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/core/Glide.h"
#include "engine/modules/time/reverbs/ReverbRooms.h"

namespace Zel {
namespace N4 {

namespace {

// The decay measured from this reverb's impulse responses at full room size and density.
constexpr ReverbDecayFit kDecayFit = {0.41f, 0.15f, 0.975f, 19.0f};

zqParameterTypeTav5RevT s_revTime;
zqParameterTypeString s_erType("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|"
                               "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Large Church|Opera|Stage|"
                               "Small Church");

// The type's rows as built; each instance works on its own copy.
const zqParameterInfo* typeTable()
{
    static zqParameterInfo rows[NetworkReverb::kParamCount];
    static const bool built = (NetworkReverb::buildTable(rows, &s_revTime, &s_erType, 0), true);
    (void)built;
    return rows;
}
constexpr std::int32_t kPublished = 8;

// Network channel order: 0 left, 1 right, 2 centre, 3 left surround, 4 right surround.
// Engine channel of each network channel.
constexpr int kEngineChannel[5] = {0, 1, 4, 2, 3};
constexpr int kL = 0, kR = 1, kC = 2, kLs = 3, kRs = 4;
// The two neighbours of each network channel on the ring L - C - R - Rs - Ls - L.
constexpr int kNeighbours[5][2] = {{kLs, kC}, {kRs, kC}, {kL, kR}, {kL, kRs}, {kR, kLs}};

// Tank k takes channel k; tank 4 (right surround) is fed -(y0 + y1) and never fed back.
struct SurroundTopology {
    static constexpr int kTanks = 5;
    static constexpr int kChannels = 5;
    static float input(int tank, const float* x) { return x[tank]; }
    // Tank 4 gets tank 3's feed with the opposite sign, and y[4] appears in no row, so the loop is
    // closed over four tanks. With y = (1, 0, 0, 0, 0), u is (1, 0, 0, 1, -1).
    static void feedback(const float* y, float* u)
    {
        u[0] = y[0] - y[1];
        u[1] = y[2] - y[3];
        u[2] = -y[2] - y[3];
        u[3] = y[0] + y[1];
        u[4] = -y[0] - y[1];
    }
    static void output(const float* y, const float* m, float lw, float mw, float* out)
    {
        for (int k = 0; k < 5; ++k)
            out[k] = lw * y[k] + mw * m[k];
    }
};

} // namespace

zqParameterTypeTav5RevT::zqParameterTypeTav5RevT() : ReverbTimeType(kSurroundTankConstants, kDecayFit) {}

SurroundReverb::SurroundReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : NetworkReverb(parent, streamInfo, typeTable(), kPublished, kSurroundReverbChannels, surroundRoomRows(),
                    kSurroundTankConstants, 5)
{
    revTime_.bind(&tail_);
    rows_[kRTimeMain].type = &revTime_;
}

SurroundReverb::~SurroundReverb() = default;

zqDSP* SurroundReverb::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new SurroundReverb(parent, streamInfo);
}

const zqParameterInfo* SurroundReverb::parameterTable()
{
    return typeTable();
}

void SurroundReverb::mapWidth(std::int32_t index, float x)
{
    if (index == kInWidth) {
        // At 0.5 each channel passes alone. Above that, direct gives way to the two ring
        // neighbours: 0.75 gives 0.5 direct and 0.25 per neighbour. Below it, the sum of all five
        // takes over: 0.25 gives 0.5 direct and 0.1 of the sum. In both halves direct + 2 x
        // neighbour + 5 x all is 1, so a signal equal in all channels keeps its level.
        if (x >= 0.5f) {
            inDirect_ = 2.0f - 2.0f * x;
            inNeighbour_ = (2.0f * x - 1.0f) * 0.5f;
            inAll_ = 0.0f;
        } else {
            inDirect_ = 2.0f * x;
            inNeighbour_ = 0.0f;
            inAll_ = (1.0f - 2.0f * x) * 0.2f;
        }
    } else {
        outWidth_ = reverbWidth(x);
        // Falls from 1.4125 at 0 to 0.7079 at 1, roughly +3 dB to -3 dB. runNetwork applies it to
        // the four outer channels and not to the centre.
        outLevel_ = 1.4125f - 0.7046f * x;
    }
}

bool SurroundReverb::prepare(zqStreamInfo* info)
{
    NetworkReverb::prepare(info);
    // What the filter held would go out with the first sound after a prepare: behind
    // a source that flags its silent blocks, a reverb whose tail was spent skips every
    // block up to that sound, fade-in and all.
    std::fill(std::begin(xPrev_), std::end(xPrev_), 0.0f);
    std::fill(std::begin(yPrev_), std::end(yPrev_), 0.0f);
    return true;
}

bool SurroundReverb::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kCapDecayCode)
        return capDecay();
    return false;
}

void SurroundReverb::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    if (!enterBlock(flags, frames))
        return;
    // Set before the checks below, so a block answered with silence is marked as five-channel too;
    // one that enterBlock turns away gets no mark here.
    if (flags)
        *flags |= kFiveChannelBits;
    if (!inputs || !outputs || frames < 0)
        return;
    if (frames > preparedMaxBlock_) {
        silence(outputs, kChannels, frames, offset);
        return;
    }
    runNetwork(inputs, outputs, frames, offset);
    // Every output channel counts: a tail still ringing in the centre or the surround
    // channels keeps the reverb running.
    static const int kOutputs[kChannels] = {0, 1, 2, 3, 4};
    if (flags)
        keepTailWhileAudible(*flags, outputs, kOutputs, kChannels, frames, offset);
}

void SurroundReverb::mixInputs(const float* x, float* s) const
{
    mixInputs(x, s, inDirect_, inNeighbour_, inAll_);
}

void SurroundReverb::mixInputs(const float* x, float* s, float D, float N, float A)
{
    // Each blended channel is halved, then the sum M of all five is added to each. With direct 1
    // and a lone 1.0 on the left, m is 0.5 there and M is 0.5, so s is 1.0 on the left and 0.5
    // elsewhere: a sound in one channel excites all five lines.
    const float sum = (((x[kR] + x[kL]) + x[kC]) + x[kLs]) + x[kRs];
    float m[kChannels];
    for (int k = 0; k < kChannels; ++k)
        m[k] = 0.5f * (D * x[k] + N * (x[kNeighbours[k][0]] + x[kNeighbours[k][1]]) + A * sum);
    const float M = (((m[kL] + m[kR]) + m[kC]) + m[kLs]) + m[kRs];
    for (int k = 0; k < kChannels; ++k)
        s[k] = m[k] + M;
}

void SurroundReverb::takeTargets()
{
    inGlide_.setTarget(0, inDirect_);
    inGlide_.setTarget(1, inNeighbour_);
    inGlide_.setTarget(2, inAll_);
    outGlide_.setTarget(0, highCutA_);
    outGlide_.setTarget(1, highCutB_);
    outGlide_.setTarget(2, outWidth_.direct);
    outGlide_.setTarget(3, outWidth_.cross);
    outGlide_.setTarget(4, outLevel_);
}

void SurroundReverb::settleGlides()
{
    takeTargets();
    inGlide_.settle();
    outGlide_.settle();
}

void SurroundReverb::runNetwork(float** inputs, float** outputs, std::int32_t frames, std::int32_t offset)
{
    float* S[kChannels];
    float* R[kChannels];
    const float* in[kChannels];
    float* out[kChannels];
    // Working buffers 0 to 4 hold the channels, 5 to 9 their reflection sums. The engine index e
    // is for the host's pointers alone; past this loop everything is in network order.
    for (int k = 0; k < kChannels; ++k) {
        S[k] = work_[k];
        R[k] = work_[k + kChannels];
        const int e = kEngineChannel[k];
        in[k] = inputs[e] ? inputs[e] + offset : nullptr;
        out[k] = outputs[e] ? outputs[e] + offset : nullptr;
    }
    takeTargets();
    const bool inMoving = inGlide_.begin(rampStep, frames);
    const float* g = inGlide_.value;
    for (std::int32_t i = 0; i < frames; ++i) {
        float x[kChannels], s[kChannels];
        for (int k = 0; k < kChannels; ++k)
            x[k] = in[k] ? in[k][i] : 0.0f;
        if (inMoving)
            inGlide_.advance();
        mixInputs(x, s, g[0], g[1], g[2]);
        for (int k = 0; k < kChannels; ++k)
            S[k][i] = s[k];
    }
    // A block that turns the reflections on at its end mixes silence, not old sums.
    if (!er_.isActive())
        for (int k = 0; k < kChannels; ++k)
            std::memset(R[k], 0, sizeof(float) * static_cast<std::size_t>(frames));
    er_.process(S, R, frames);
    tail_.process<SurroundTopology>(S, frames, rampStep);
    mixReflections(S, R, kChannels, frames);

    SmoothValue& dryGlide = gains_[kDry];
    SmoothValue& wetGlide = gains_[kWet];
    const bool dryMoving = dryGlide.beginBlock();
    const bool wetMoving = wetGlide.beginBlock();
    const bool outMoving = outGlide_.begin(rampStep, frames);
    const float* o = outGlide_.value;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (outMoving)
            outGlide_.advance();
        const float a = o[0], b = o[1], d = o[2], c = o[3], level = o[4];
        float y[kChannels], x[kChannels];
        for (int k = 0; k < kChannels; ++k) {
            // The new output needs the previous input, so xPrev_ is overwritten after it. The
            // history advances even for a channel whose output pointer is null, which keeps the
            // width mix below complete.
            yPrev_[k] = b * (S[k][i] + xPrev_[k]) + a * yPrev_[k];
            xPrev_[k] = S[k][i];
            y[k] = yPrev_[k];
            x[k] = in[k] ? in[k][i] : 0.0f;
        }
        // Width works in two stages with the same d and c: left against right within each pair
        // here, then front against rear below. Before level and wet gain, a 1.0 in the left
        // surround ends as d x d in its own place, d x c in left and right surround, and c x c in
        // the right.
        const float fL = d * y[kL] + c * y[kR];
        const float fR = c * y[kL] + d * y[kR];
        const float rL = d * y[kLs] + c * y[kRs];
        const float rR = c * y[kLs] + d * y[kRs];
        const float dry = dryGlide.current, wet = wetGlide.current;
        const float lw = level * wet;
        // All five results are computed before the first is written, so outputs sharing buffers
        // with the inputs do not spoil this frame's dry signal.
        const float o[kChannels] = {lw * (d * fL + c * rL) + dry * x[kL], lw * (d * fR + c * rR) + dry * x[kR],
                                    wet * y[kC] + dry * x[kC], lw * (c * fL + d * rL) + dry * x[kLs],
                                    lw * (c * fR + d * rR) + dry * x[kRs]};
        for (int k = 0; k < kChannels; ++k)
            if (out[k])
                out[k][i] = o[k];
        if (dryMoving)
            dryGlide.advance();
        if (wetMoving)
            wetGlide.advance();
    }
}

} // namespace N4
} // namespace Zel
