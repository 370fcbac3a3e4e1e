/*
 * Gates a stereo signal in steps locked to the song position and can filter each step. process
 * advances a phase by increment_ per sample. When it reaches the end of a step, startStep reads
 * the beat position, picks the step from the selected pattern record and works out the next
 * increment and that step's gain, pan and filter. Two voices sound at once, cur_ for the running
 * step and prev_ for the one fading out. setParameter turns 0..1 values into the numbers those
 * routines read, and setData and getData exchange pattern records. prepare has to come before
 * process, because the release and cutoff terms depend on the sample rate.
 */
#include "engine/modules/modulation/TranceGate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeInt s_slotNumber("%d", nullptr, 1, 31);
const zqParameterTypeString s_factoryNames(
    "Straight|Pulse|Pumper|Marching|Fader|Offbeats|Off+Pan|L/R Pan|LL/RR Pan|Slow Pan|Rand Pan|Shorter|Longer|"
    "Reverse|Random|Keyed 1|Keyed 2|Half Time|12-Step|Ducked|Trance 1|Trance 2|Trance 3|Trance 4|Trance 5|"
    "Trance 6|Tech 1|Tech 2|Tech 3|Tech 4|Tech 5|Tech 6");
const zqParameterTypeString s_rate("1/2 dotted|1/4 dotted|1/8 dotted|1/16 dotted|1/32 dotted|1/2 note|1/4 note|"
                                   "1/8 note|1/16 note|1/32 note|1/2 triplet|1/4 triplet|1/8 triplet|"
                                   "1/16 triplet|1/32 triplet");
const zqParameterTypeFloat s_swing("%.1f", "%", 50.0f, 66.66667f);
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_filter("Off|LP|BP|HP|Phaser");
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeString s_lfoSteps("Random|2 steps|3 steps|4 steps|5 steps|6 steps|7 steps|8 steps|9 steps|"
                                       "10 steps|11 steps|12 steps|16 steps|24 steps|32 steps|48 steps|64 steps|"
                                       "96 steps|128 steps|192 steps|256 steps");

// Shared by every instance: the Pattern row's type follows whether the factory
// patterns were loaded (the last instance asked decides).
zqParameterInfo s_params[TranceGate::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Pattern", 0, 0.0f, "Pattern", &s_slotNumber, nullptr, 2, nullptr},
    {1, "Rate", 0, 0.58f, "Rate", &s_rate, nullptr, 2, nullptr},
    {2, "Swing", 0, 0.0f, "Swing", &s_swing, nullptr, 0, nullptr},
    {3, "Attack", 0, 0.25f, "Attack", &s_percent, nullptr, 0, nullptr},
    {4, "Gate", 0, 0.5f, "Hold", &s_percent, nullptr, 0, nullptr},
    {5, "Release", 0, 0.25f, "Release", &s_percent, nullptr, 0, nullptr},
    {6, "FilterMode", 0, 0.25f, "Filter Mode", &s_filter, nullptr, 2, nullptr},
    {7, "Cutoff", 0, 0.5f, "Cutoff", &s_biPercent, nullptr, 0, nullptr},
    {8, "Reso", 0, 0.5f, "Resonance", &s_biPercent, nullptr, 0, nullptr},
    {9, "EnvMod", 0, 0.5f, "Env Mod", &s_biPercent, nullptr, 0, nullptr},
    {10, "LfoMod", 0, 0.0f, "LFO Mod", &s_percent, nullptr, 0, nullptr},
    {11, "LfoSteps", 0, 0.0f, "LFO Wave", &s_lfoSteps, nullptr, 2, nullptr},
    {12, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {13, "Pattern1", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {14, "Pattern2", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {15, "Pattern3", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {16, "Pattern4", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {17, "Pattern5", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {18, "Pattern6", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {19, "Pattern7", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {20, "Pattern8", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {21, "Pattern9", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {22, "Pattern10", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {23, "Pattern11", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {24, "Pattern12", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {25, "Pattern13", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {26, "Pattern14", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {27, "Pattern15", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {28, "Pattern16", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {29, "Pattern17", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {30, "Pattern18", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {31, "Pattern19", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {32, "Pattern20", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {33, "Pattern21", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {34, "Pattern22", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {35, "Pattern23", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {36, "Pattern24", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {37, "Pattern25", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {38, "Pattern26", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {39, "Pattern27", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {40, "Pattern28", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {41, "Pattern29", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {42, "Pattern30", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {43, "Pattern31", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {44, "Pattern32", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Listed in the order of the s_rate names, so one list index serves both. A dotted half note lasts
// 3 beats, hence 0.333333 steps per beat. The default 0.58 selects item 8, a 1/16 note, with 4
// steps per beat.
const float s_stepsPerBeat[15] = {0.333333f, 0.666667f, 1.333333f, 2.666667f, 5.333333f, 0.5f, 1.0f, 2.0f,
                                  4.0f,      8.0f,      0.75f,     1.5f,      3.0f,      6.0f,      12.0f};
// Runs parallel to the s_lfoSteps names. The leading 0 is no length: it tells startStep to draw a
// random value for each step.
const int s_lfoStepCounts[21] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};

// The factory patterns: step count and the step bytes in hexadecimal (five bytes a
// step: gate, cutoff, resonance, level, pan); every byte after them is 4B.
struct FactoryPattern {
    // Written to byte 0 of the slot, separately from the step bytes.
    int steps;
    // Two digits make a byte, so ten digits describe one step. Use capital letters, since hexDigit
    // reads lowercase ones as 0.
    const char* hex;
};
// The order has to match s_factoryNames, because the Pattern value picks the slot and its
// displayed name by the same index.
const FactoryPattern s_factory[TranceGate::kSlots] = {
    {16, ""}, // Straight
    {16, "4B4B4B604B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B204B4B4B4B684B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B304B4B4B4B284B"}, // Pulse
    {16, "4B4B4B204B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B284B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B204B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B184B4B4B4B4B4B604B4B4B4B4B4B4B484B"}, // Pumper
    {16, "804B4B704B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B284B4B384B964B4B584B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B184B4B4B4B"}, // Marching
    {16, "4B4B4B204B4B4B4B204B4B4B4B384B4B4B4B384B4B4B4B4B4B4B4B4B604B4B4B4B684B4B4B4B804B4B4B4B964B4B4B4B804B4B4B4B784B4B4B4B584B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B104B"}, // Fader
    {16, "4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B"}, // Offbeats
    {16, "4B4B4B004B4058504B684B4B4B004B4B684B4B304B4B4B004B4B784B4B684B4B4B004B68504B4B284B4B4B004B60484B4B704B4B4B004B88704B4B284B4B4B004B7068284B68004B4B004B58684B4B28"}, // Off+Pan
    {16, "4B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B96"}, // L/R Pan
    {4, "4B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B004B4B4B4B004B4B4B4B964B4B004B964B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B96"}, // LL/RR Pan
    {16, "4B4B4B4B964B4B4B4B804B4B4B4B704B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B204B4B4B4B004B4B4B4B104B4B4B4B184B4B4B4B284B4B4B4B4B4B4B4B4B584B4B4B4B784B4B4B4B80"}, // Slow Pan
    {16, "4B4B4B4B784B4B4B4B684B4B4B4B304B4B4B4B284B4B4B4B704B4B4B4B884B4B4B4B784B4B4B4B284B4B4B4B384B4B4B4B4B4B4B4B4B4B4B4B4B4B784B4B4B4B704B4B4B4B4B4B4B4B4B304B4B4B4B18"}, // Rand Pan
    {16, "964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B"}, // Shorter
    {16, "004B4B4B4B284B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B404B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B384B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B304B4B4B4B684B4B4B4B964B4B4B4B"}, // Longer
    {16, "784B4B2070584B4B3860384B4B604B204B4B964B00964860384B4B4B4B28604B4B3820784B4B3820684B4B4B584B4B4B58604B4B4B6868204B4B807000962868704B4B4B4868004B4B38608850202050"}, // Reverse
    {28, "584B48602018604B1840406038603068484B608820484B104B3828484800784B38304B184B4B58204B3068284B6830185868684B4B1888285860684B504B4B200818386008305860605880286038384B4B4B80204B40604B784B4B4B964B4B4B4B4B4B4B782828284B4B4B28204B804030704B4B3048184B584B20684B204B58784B205850184B68384B904B"}, // Random
    {8, "3838964B2828504B4B3896969660682050504B580020704B6828404B4B6896966060280068504B50"}, // Keyed 1
    {16, "704820704B4B004B004B10884B384B28964B4B4B804B28584B4B4B4B004B18964B284B30684B4B4B784B28684B004B4B484B30964B284B38804B4B4B964B4B784B4B4B4B004B10964B4B4B38704B4B4B"}, // Keyed 2
    {16, "964B4B4B7800004B204B9668204B20004B4B304B964B4B4B70004B20384B964B184B18004B4B304B9638304B70004B4B284B9658684B20004B4B284B9668204B80004B4B204B9660284B20004B4B304B"}, // Half Time
    {12, "964B4B6070284B4B4B4B504B4B284B304B4B4B28104B204B4B384B18604B964B707828204B4B4B4B384B4B4B4B684B4B4B68"}, // 12-Step
    {16, "18284B304B961060584B004B4B284B004B4B4B4B384B4B604B68204B684B004B4B4B4B004B4B4B4B184B4B4B4B96004B684B004B4B4B4B004B4B4B4B004B4B4B4B304B4B4B4B38204B4B4B801868584B"}, // Ducked
    {16, "784B4B4B4B304B4B4B4B4B4B4B4B4B4B4B4B20684B4B4B28284B4B4B4B4B4B4B4B4B4B804B4B4B4B4B4B4B004B4B4B4B20684B4B4B4B4B784B4B4B4B4B4B4B004B504B4B384B704B4B484B684B4B3028"}, // Trance 1
    {16, "964B4B6070004B4B4B20704B4B3810964B4B6078004B4B4B20964B4B6068004B4B4B284B4B4B3010964B4B6880004B4B4B10964B4B5880004B4B4B28584B4B4B30964B4B6870004B4B4B4B4B4B4B4B60"}, // Trance 2
    {16, "964B4B966820284B284B4B4B4B384B964B4B962018184B284B584B4B404B18584B3048604B4B7828964B4B9670204B4B304B4B4B4B384B964B4B9620184B4B204B4B4B4B484B004B4B304B304B4B4B4B"}, // Trance 3
    {16, "96287860704B4B284B384B4B4B4B184B4B684B284B4B4B4B589618506870384B28584B4B4B384B404B4B584B304B4B4B4B304B4B4B4B4B96184B60684B4B304B304B4B504B304B4B684B38"}, // Trance 4
    {16, "784B4B4B2000484B407800584B3830404B4B4B70964B4B4B3800584B387018484B4B38584B4B4B70884B4B4B30284B4B387020604B4B308058684B70104B4B4B3028504B4B60684B4B4B30204B4B4B60"}, // Trance 5
    {16, "96684B50289648404B30004B4B4B386896284B3096504B4B48004B4B4B3896964B4B48964B4B4B38384B4B4B48964B4B4B4B004B4B4B4B4B4B4B4B4B96964B4B4B184B4B4B006048384B5070384B4B96"}, // Trance 6
    {16, "680040604B4B284B40584B58484B68967830788000784B286810604B4B5850384B4B4B58084B4B3880384B4B204B38304B384B58204B4B30684B4B7078484B4B784B284B2860004B4B284B60704B4B4B"}, // Tech 1
    {16, "687068787000380000007000304B200048584B0070784B70680008001000104B50204B7068706820004B4B2800687028686800284B200018784B284B964B7068280078701800804B4B2868004B4B2800"}, // Tech 2
    {16, "004B4B10184B284B4B70004B4B10207870104B70004B4B10284B96304B70004B4B082870604B4B68004B4B08283828284B68004B4B202878784B4B60004B4B10284B604B4B60004B4B10287830304B68"}, // Tech 3
    {16, "965048604B384B584B60284B4B4B709670707088204B4B4078304B4B287096684B506038504B5040184B4B4B289668405820384B4B4B18284B4B38109658885820184B4B4B30284B4B58404B4B4B684B"}, // Tech 4
    {16, "4B0070304B4B404B30389660284B284B8880602030804B4B304B584B404020584B3040403080184B4B000040504B3878406818684B50684B800050784B684B4B6820502830604B304B4B5820604B4B4B"}, // Tech 5
    {16, "4B4800304B4B284B30384B96284B284B4B38602030804B4B304B184B404020804B304040784B184B4B380040504B584B406818184B50684B800050784B4B4B4B6820202830604B304B4B5820604B4B4B"}, // Tech 6
};

// A list item of a normalised value: int(n x + 0.5), limited to 0..n.
int listItem(float v, int n)
{
    // The cast truncates, so adding 0.5 rounds to the nearest item: v = 0.58 with n = 14 gives
    // 8.62 and then 8. The limits keep out-of-range values inside the tables indexed with the
    // result.
    return std::min(std::max(static_cast<int>(static_cast<float>(n) * v + 0.5f), 0), n);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

void blank(std::uint8_t* record)
{
    // The fill covers the count byte too, so the count of 16 has to be set afterwards.
    std::memset(record, TranceGate::kNeutral, TranceGate::kRecordBytes);
    record[0] = 16;
}

// Added inside feedback paths and decaying levels so they settle at a tiny value instead of
// sinking into denormal numbers, which are slow on many processors.
constexpr float kDenormal = 1e-8f;
constexpr float kTwoPi100 = 628.31854f; // 2 pi x 100 Hz
// A step starts on the first sample at or after its grid line; the margin keeps a line
// that falls on a sample from slipping to the next one by rounding.
constexpr double kStepEnd = 1.0 - 1e-9;

} // namespace

// Clears the filter memories only. Level, pan, hold and coefficients stay as they are.
void TranceGate::Voice::clearStates()
{
    std::memset(band, 0, sizeof(band));
    std::memset(low, 0, sizeof(low));
    std::memset(chain, 0, sizeof(chain));
}

TranceGate::TranceGate(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    for (auto& s : slots_)
        blank(s);
    setParameterTable(s_params, kPublishedCount, kParamCount);
}

TranceGate::~TranceGate() = default;

zqDSP* TranceGate::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new TranceGate(parent, streamInfo); }
const zqParameterInfo* TranceGate::parameterTable() { return s_params; }
// Items outside the table are moved to its nearest end, as in lfoStepCount.
float TranceGate::stepsPerBeat(int item) { return s_stepsPerBeat[std::min(std::max(item, 0), 14)]; }
int TranceGate::lfoStepCount(int item) { return s_lfoStepCounts[std::min(std::max(item, 0), 20)]; }

bool TranceGate::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    zqStreamInfo* si = getStreamInfo();
    groove_.setBarLength(si ? si->barLength : 4.0);
    // With the phase already at 1, the first processed sample passes kStepEnd and starts a step
    // from the song position, so no default voice is heard.
    phase_ = increment_ = 1.0;
    ramp_ = 1.0f;
    cur_ = Voice();
    prev_ = Voice();
    prevInput_[0] = prevInput_[1] = 0.0f;
    // Logarithm of the filter coefficient for 100 Hz. startStep adds its cutoff exponent to it for
    // the phaser.
    logBase_ = std::log(kTwoPi100 / sampleRate);
    energy_ = 1e-8f;
    // Replays the stored values so that every derived number exists, above all releaseCoeff_,
    // which has to be recomputed when the sample rate changes.
    for (std::int32_t i = 0; i < kPublishedCount; ++i)
        setParameter(i, values[i]);
    // Comes after the replay, which sets mixTarget_, so that playback starts at the wanted mix
    // without a ramp.
    mix_ = mixTarget_;
    step_ = 0;
    return true;
}

void TranceGate::transport(std::uint32_t flags, double)
{
    zqStreamInfo* si = getStreamInfo();
    if ((flags & 0x40u) && si)
        groove_.setBarLength(si->barLength);
}

// Stores the raw value through the base class, then derives what the audio code needs. Pattern,
// rate, swing, hold, cutoff, resonance and modulation are read in startStep and so take effect at
// the next step. Attack, release, filter mode and mix act without waiting for one.
void TranceGate::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kPattern: {
        const int slot = listItem(v, 31);
        // The counter moves only on a real change of slot, so repeated values that round to the
        // same slot don't signal one.
        if (slot != pattern_)
            ++changeCounter_;
        pattern_ = slot;
        break;
    }
    case kRate:
        stepRate_ = s_stepsPerBeat[listItem(v, 14)];
        break;
    case kSwing:
        // At most 1/6. startStep slows even steps and speeds up odd ones by this share.
        swing_ = v * 0.1666667f;
        break;
    case kAttack:
        // How many times faster than the step the attack ramp climbs: 1 at v = 1, about 48 at the
        // default 0.25 and about 990 at 0. It must not fall below 1 for v in 0..1, since the ramp
        // has to be complete by the end of the step, when the voice moves to prev_ and loses its
        // attack gain.
        attackCoeff_ = std::exp(6.9f * (1.0f - v) * (1.0f - v));
        break;
    case kGate:
        // Runs from -1 to 1. At 0.5 the push is 0 and each step keeps the hold stored in the
        // pattern.
        holdPush_ = 2.0f * v - 1.0f;
        break;
    case kRelease: {
        // Below 0.1 the curve becomes four times as steep, to reach very short releases. Both
        // branches give 0.1 at v = 0.1, so there is no jump. The time constant runs from about
        // 0.28 ms at v = 0 to 1 s at v = 1.
        const float y = v >= 0.1f ? v : 4.0f * v - 0.3f;
        releaseCoeff_ = std::exp(-std::exp(6.3f - 6.3f * y) / sampleRate);
        break;
    }
    case kFilterMode:
        mode_ = listItem(v, 4);
        break;
    case kCutoff: {
        // Fine near the centre and coarse at the ends: v = 0.75 gives (6 + 4) x 0.25 = 2.5 and v =
        // 1 gives 8. The unit is the natural exponent of the cutoff, so the offset multiplies the
        // frequency.
        const float a = v - 0.5f;
        cutoffOffset_ = (24.0f * std::fabs(a) + 4.0f) * a;
        break;
    }
    case kReso:
        // The sign is reversed because the value it pushes acts as damping: a higher setting
        // lowers it and so raises the resonance.
        resoPush_ = 1.0f - 2.0f * v;
        break;
    case kEnvMod:
        envAmount_ = 3.0f * (v - 0.5f);
        break;
    case kLfoMod:
        lfoAmount_ = 4.0f * v * v;
        break;
    case kLfoSteps:
        lfoSteps_ = s_lfoStepCounts[listItem(v, 20)];
        break;
    case kMix:
        mixTarget_ = v;
        break;
    default:
        break;
    }
}

const zqParameterInfo* TranceGate::getParameterInfo(std::int32_t index)
{
    // The row is patched before the base class is asked for it, so the answer fits this instance.
    // The casts give both branches a common pointer type.
    if (index == kPattern)
        s_params[kPattern].type = factoryLoaded_ ? static_cast<const zqParameterType*>(&s_factoryNames)
                                                 : static_cast<const zqParameterType*>(&s_slotNumber);
    return zqDSP::getParameterInfo(index);
}

// Returns true when the code was handled and the data accepted. Rejected data changes nothing,
// because the checks come before the copy.
bool TranceGate::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (code >= kSlotCode && code < kSlotCode + kSlots) {
        const int s = code - kSlotCode;
        // Missing or too short data is a request to reset: the slot goes back to the blank pattern
        // and no longer counts as the user's.
        if (!bytes || size < 2) {
            blank(slots_[s]);
            user_[s] = 0;
            ++changeCounter_;
            return true;
        }
        // The count decides how far startStep reads into the record, so it has to stay within
        // 1..32. The size limit keeps the copy inside the slot.
        if (bytes[0] < 1 || bytes[0] > 32 || size > kRecordBytes)
            return false;
        // A record shorter than the slot replaces only its front part. The bytes behind it keep
        // their former values.
        std::memcpy(slots_[s], bytes, static_cast<std::size_t>(size));
        user_[s] = 1;
        ++changeCounter_;
        return true;
    }
    switch (code) {
    case kStepCountCode:
        if (!bytes || size < 1 || bytes[0] < 1 || bytes[0] > 32)
            return false;
        // Changes the length of the selected pattern only. The step bytes stay, so lengthening it
        // again brings the old steps back.
        slots_[pattern_][0] = bytes[0];
        user_[pattern_] = 1;
        ++changeCounter_;
        return true;
    case kMarkUserCode:
        user_[pattern_] = 1;
        ++changeCounter_;
        return true;
    case kFactoryCode:
        factoryLoaded_ = true;
        for (int s = 0; s < kSlots; ++s) {
            user_[s] = 0;
            blank(slots_[s]);
            // Follows blank, which sets the count to 16 and would otherwise overwrite the
            // pattern's own length.
            slots_[s][0] = static_cast<std::uint8_t>(s_factory[s].steps);
            const char* hex = s_factory[s].hex;
            // One byte of the record is taken by the count, so at most kRecordBytes - 1 step bytes
            // fit. Steps not covered by the text keep the neutral fill.
            const std::size_t n = std::min<std::size_t>(std::strlen(hex) / 2, kRecordBytes - 1);
            for (std::size_t k = 0; k < n; ++k)
                slots_[s][1 + k] = static_cast<std::uint8_t>(hexDigit(hex[2 * k]) * 16 + hexDigit(hex[2 * k + 1]));
        }
        return true;
    default:
        return false;
    }
}

// Slots answer under two code ranges: the first only for slots marked as the user's, the second
// for every slot. Both point straight at the live record, so later edits show through. An unknown
// code or an unmarked slot gives null and size 0.
const void* TranceGate::getData(std::int32_t code, std::int32_t* size)
{
    const void* answer = nullptr;
    std::int32_t length = 0;
    if (code >= kSlotCode && code < kSlotCode + kSlots) {
        if (user_[code - kSlotCode]) {
            answer = slots_[code - kSlotCode];
            length = kRecordBytes;
        }
    } else if (code >= kAnySlotCode && code < kAnySlotCode + kSlots) {
        answer = slots_[code - kAnySlotCode];
        length = kRecordBytes;
    } else if (code == kCurrentStepCode) {
        // Copied into a member because the caller receives a pointer, which has to stay valid
        // after the return. The next request with the same code overwrites it.
        stepReply_ = step_.load(std::memory_order_relaxed);
        answer = &stepReply_;
        length = 4;
    } else if (code == kChangeCode) {
        changeReply_ = changeCounter_.load(std::memory_order_relaxed);
        answer = &changeReply_;
        length = 4;
    } else if (code == kStepCountCode) {
        stepCountReply_ = slots_[pattern_][0];
        answer = &stepCountReply_;
        length = 4;
    }
    if (size)
        *size = length;
    return answer;
}

void TranceGate::idle()
{
    zqDSP::idle();
    groove_.poll(getOwner());
}

// Sets up the step that begins at sample i of the current block. The offset i is added to the host
// position, so a step can start anywhere in the block.
void TranceGate::startStep(std::int32_t i)
{
    // The sounding step hands its filter over and fades out under the new one.
    const float hold = cur_.hold;
    // Whatever prev_ held is dropped here. Its fade of 1 - phase has just run down to about 0, so
    // this makes no click.
    prev_ = cur_;
    cur_.clearStates();
    cur_.hold = hold;

    // energy_ is the sum of squares over the finished step and increment_ about one over its
    // length, so the product is a mean power. It has to be taken before increment_ is replaced
    // below. 9.21034 is -ln(0.0001), so the envelope begins at 0 at the threshold; a power of 0.01
    // gives about 4.6.
    const float p = static_cast<float>(increment_) * energy_;
    const float env = p > 1e-4f ? std::log(p) + 9.21034f : 0.0f;

    zqStreamInfo* si = getStreamInfo();
    const double position = si ? si->position - si->barOffset : 0.0;
    const double beatsPerSample = si ? si->beatsPerSample : 0.0;
    const double samplesPerBeat = si ? si->samplesPerBeat : 0.0;
    const double b = static_cast<double>(i) * beatsPerSample + position;
    const double rate = stepRate_;
    // The 0.05 beat lead lets a step that begins slightly before its grid line count as the new
    // one. At 4 steps per beat, b = 0.99 gives 4.16 and so step 4, where 3.96 would repeat step 3.
    double gd = std::trunc((b + 0.05) * rate);
    // trunc rounds towards zero, so negative positions need one less: at 4 steps per beat, b =
    // -0.1 gives -0.2, then 0, then step -1.
    if (b < 0.0)
        gd -= 1.0;
    // Keeps the conversion to a 64-bit integer in range. Whole numbers of this size are still
    // exact in a double, so gd + 1 below is too.
    gd = std::min(std::max(gd, -1e15), 1e15);
    const std::int64_t g = static_cast<std::int64_t>(gd);
    const double h = (gd + 1.0) / rate;
    const double d = groove_.offsetAt(h);
    // Aims the end of the phase at the next grid line plus its groove offset, measured from the
    // actual position, so timing errors don't add up. With 4 steps per beat, 22050 samples per
    // beat, b = 0 and no offset, the step lasts 5512.5 samples.
    double inc = 1.0 / ((h + d - b) * samplesPerBeat);
    // Even steps run longer and odd ones shorter. As each step aims at the grid again, the lengths
    // settle: for 1/16 notes at full swing without a groove offset, at 1.333 and 0.667 of a step,
    // the 66.7 % shown for the setting.
    inc *= (g & 1) ? 1.0 + swing_ : 1.0 - swing_;
    // Catches an end that already lies behind the position, a missing stream info (0 samples per
    // beat gives infinity) and, through the negated comparison, NaN. The step then lasts about 100
    // samples.
    if (!(inc >= 0.0) || !std::isfinite(inc))
        inc = 0.01;
    increment_ = inc;
    phase_ = 0.0;
    ramp_ = 0.0f;

    const std::uint8_t* rec = slots_[pattern_];
    const int count = std::max<int>(rec[0], 1);
    // The step follows from the song position rather than a running counter, so jumps and loops
    // stay in place. The remainder of a negative number is negative in C++: with 16 steps, g = -1
    // becomes 15.
    std::int64_t u = g % count;
    if (u < 0)
        u += count;
    step_ = static_cast<int>(u);
    const std::uint8_t* sb = rec + 1 + 5 * step_;
    // A byte of 75 means 0.5 and 150 means 1. The level has four times that range, so 75 gives 2,
    // which a centred pan halves to a gain of 1.
    const float H = sb[0] / 150.0f, w = sb[1] / 150.0f, A = sb[2] / 150.0f, B = sb[3] * 4.0f / 150.0f,
                C = sb[4] / 150.0f;
    // A positive push moves the stored value towards 1 and a negative one towards 0, in proportion
    // to the room left. A stored 0.5 becomes 0.75 at push 0.5 and 0.25 at push -0.5. The hold
    // below works the same way.
    const float E = resoPush_ >= 0.0f ? (1.0f - A) * resoPush_ + A : (resoPush_ + 1.0f) * A;
    cur_.hold = holdPush_ >= 0.0f ? (1.0f - H) * holdPush_ + H : (holdPush_ + 1.0f) * H;
    // Lowers the level away from the centre to balance the pan: the factor is 1 at C = 0.5 and
    // 0.75 at either side.
    cur_.level = B * (1.0f - (C - 0.5f) * (C - 0.5f));
    cur_.pan = C;

    float l;
    if (lfoSteps_ > 0) {
        std::int64_t r = g % lfoSteps_;
        if (r < 0)
            r += lfoSteps_;
        // Starts at -1 and peaks at 1 halfway through the cycle. With 2 steps it alternates
        // between -1 and 1.
        l = -std::cos(6.2831853f * static_cast<float>(r) / static_cast<float>(lfoSteps_));
    } else {
        l = static_cast<float>(random_.next()) * (2.0f / 32767.0f) - 1.0f;
    }
    // All cutoff sources add up as exponents, so each multiplies the frequency. A pattern value of
    // 0.5 alone gives 3.45, about 3.15 kHz.
    const float K = 6.9f * w + cutoffOffset_ + l * lfoAmount_ + envAmount_ * env;
    // Cleared only after env has used it, ready to collect the new step.
    energy_ = 0.0f;

    // The exponential is positive and the floor is -0.99, so the all-pass coefficient stays
    // between -1 and 1, where the stages are stable.
    cur_.a = std::max(1.0f - std::exp(K + logBase_ - 1.9f), -0.99f);
    // Phaser feedback is strongest at K = 3.9 and fades to none about 3.2 away on either side, so
    // it vanishes at extreme cutoffs.
    const float shape = std::max(1.0f - 0.1f * (K - 3.9f) * (K - 3.9f), 0.0f);
    cur_.feedback = (E - 1.0f) * 0.9f * shape;
    cur_.wet = 0.5f - 0.175f * cur_.feedback;

    // q is damping, so small values resonate: E = 1 gives 1.4 and E = 0 gives 0.07.
    float q = 1.4f - (1.0f - E * E) * 1.33f;
    float c = std::exp(K);
    // Below 100 Hz the cutoff stops and the damping rises instead, by up to 1.
    if (c < 1.0f) {
        q += 1.0f - c;
        c = 1.0f;
    }
    // A cutoff of 100 e^K Hz: the filter's coefficient is 2 pi times the cutoff over the
    // sample rate.
    float f = c * kTwoPi100 / sampleRate;
    // The filter loop becomes unstable when f and q are large together, so the highest f allowed
    // falls as q grows. For q = 1.4 and f = 1.03 the limit is 0.83 and the excess 0.2, which moves
    // q to 1.268 and f to 0.936.
    const float limit = 1.95f - 0.8f * q;
    if (f > limit) {
        const float S = f - limit;
        // Since the cutoff can't rise further, the high pass gets quieter with the excess instead.
        // This needs the level set earlier in the step.
        if (mode_ == kHighPass)
            cur_.level /= S + 1.0f;
        q += std::min(S, 1.0f) * (0.74f - q);
        f = 1.95f - 0.8f * q;
    }
    cur_.q = q;
    cur_.f = f;
}

// One voice's filter on both channels; y receives the two outputs.
void TranceGate::runVoice(Voice& v, const float* x, float* y)
{
    for (int ch = 0; ch < 2; ++ch) {
        if (mode_ == kPhaser) {
            float* s = v.chain[ch];
            const float xin = x[ch] + kDenormal;
            // Feeds back the last stage's output from the previous sample. v.s feedback is zero or
            // negative for E in 0..1, so the subtraction adds to the input.
            const float y0 = xin - v.feedback * s[6];
            float prevOld = s[0];
            float prevNew = y0;
            for (int k = 1; k <= 6; ++k) {
                const float old = s[k];
                // First-order all-pass: the stage's previous input plus a times its previous
                // output less its new input. The old value has to be saved before s[k] is
                // overwritten, as it is the next stage's previous input.
                const float now = prevOld + v.a * (old - prevNew);
                s[k] = now;
                prevOld = old;
                prevNew = now;
            }
            // Stored after the loop, because the first stage still needs the former value.
            s[0] = y0;
            y[ch] = xin + v.wet * (s[6] - xin);
        } else {
            // Summing two neighbouring samples cancels the signal at half the sample rate and
            // doubles it at low frequencies. process makes up for the doubling with a factor of
            // 0.5.
            const float u = prevInput_[ch] + x[ch];
            const float h = u - v.q * v.band[ch] - v.low[ch];
            v.band[ch] += v.f * (h + kDenormal);
            // Uses the band value just updated. The stability limit in startStep depends on this
            // order.
            v.low[ch] += v.f * v.band[ch];
            y[ch] = mode_ == kLowPass ? v.low[ch] : mode_ == kBandPass ? v.band[ch] : h;
        }
    }
}

// Empties the memories the current mode doesn't use, so that a later mode change starts from rest
// and not from old sound. With all set, both kinds are emptied.
void TranceGate::clearUnusedStates(bool all)
{
    if (all || mode_ == kOff || mode_ == kPhaser) {
        for (Voice* v : {&cur_, &prev_}) {
            std::memset(v->band, 0, sizeof(v->band));
            std::memset(v->low, 0, sizeof(v->low));
        }
        prevInput_[0] = prevInput_[1] = 0.0f;
    }
    if (all || mode_ != kPhaser) {
        std::memset(cur_.chain, 0, sizeof(cur_.chain));
        std::memset(prev_.chain, 0, sizeof(prev_.chain));
    }
}

void TranceGate::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    const bool silent = flags && (*flags & zelPlugin::kProcessInputSilent);
    if (!runTail(flags, frames))
        return;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    // For silent input the step clock, levels and pattern position keep running, so the gate is in
    // the right place when sound returns. The input is copied through and the mix jumps to its
    // target, as no ramp would be heard.
    if (silent) {
        mix_ = mixTarget_;
        for (std::int32_t i = 0; i < frames; ++i) {
            phase_ += increment_;
            ramp_ += static_cast<float>(increment_) * attackCoeff_;
            if (phase_ >= kStepEnd)
                startStep(i);
            prev_.level = prev_.level * releaseCoeff_ + kDenormal;
            if (phase_ > cur_.hold)
                cur_.level = cur_.level * releaseCoeff_ + kDenormal;
            outL[i] = inL[i];
            outR[i] = inR[i];
        }
        clearUnusedStates(true);
        return;
    }

    float mixStep = (mixTarget_ - mix_) * rampStep;
    if (std::fabs(mixStep) < 1e-6f) {
        mix_ = mixTarget_;
        mixStep = 0.0f;
    }
    const bool filtered = mode_ != kOff;
    for (std::int32_t i = 0; i < frames; ++i) {
        phase_ += increment_;
        ramp_ += static_cast<float>(increment_) * attackCoeff_;
        // Taken from the ramp before a possible startStep, so the first sample of a new step has
        // to reset it to 0 by hand.
        float gAtt = std::min(ramp_, 1.0f);
        if (phase_ >= kStepEnd) {
            startStep(i);
            gAtt = 0.0f;
        }
        // Both inputs are copied before any output is written, so input and output may share a
        // buffer.
        const float x[2] = {inL[i], inR[i]};
        if (mode_ == kPhaser)
            energy_ += (x[0] + kDenormal) * (x[0] + kDenormal) + (x[1] + kDenormal) * (x[1] + kDenormal);
        else
            energy_ += x[0] * x[0] + x[1] * x[1];

        // With the filter off these stay at 1, so the wet values become plain gains, which the
        // output stage multiplies with the input.
        float py[2] = {1.0f, 1.0f}, cy[2] = {1.0f, 1.0f};
        if (filtered)
            runVoice(prev_, x, py);
        prev_.level = prev_.level * releaseCoeff_ + kDenormal;
        // Fades the old step in a straight line over the whole new one, on top of its release.
        const float prevGain = static_cast<float>(1.0 - phase_) * prev_.level;
        if (filtered)
            runVoice(cur_, x, cy);
        // The level holds until the phase passes the step's hold and then decays. prev_ later
        // carries on from the level reached.
        if (phase_ > cur_.hold)
            cur_.level = cur_.level * releaseCoeff_ + kDenormal;
        const float curGain = gAtt * cur_.level;
        const float wetL = prevGain * py[0] * (1.0f - prev_.pan) + curGain * cy[0] * (1.0f - cur_.pan);
        const float wetR = prevGain * py[1] * prev_.pan + curGain * cy[1] * cur_.pan;
        mix_ += mixStep;
        if (mode_ == kOff) {
            outL[i] = x[0] * (1.0f + mix_ * (wetL - 1.0f));
            outR[i] = x[1] * (1.0f + mix_ * (wetR - 1.0f));
        } else if (mode_ == kPhaser) {
            const float l = x[0] + kDenormal, r = x[1] + kDenormal;
            outL[i] = l + mix_ * (wetL - l);
            outR[i] = r + mix_ * (wetR - r);
        } else {
            outL[i] = x[0] + mix_ * (0.5f * wetL - x[0]);
            outR[i] = x[1] + mix_ * (0.5f * wetR - x[1]);
            // Both voices read this value, so it may change only after both have run.
            prevInput_[0] = x[0];
            prevInput_[1] = x[1];
        }
    }
    // Removes the rounding left by the ramp, so the next block begins exactly at the target.
    if (mixStep != 0.0f && std::fabs(mixTarget_ - mix_) < 1e-6f)
        mix_ = mixTarget_;
    clearUnusedStates(false);
}

} // namespace N4
} // namespace Zel
