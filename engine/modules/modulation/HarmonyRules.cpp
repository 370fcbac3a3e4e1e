/*
 * Turns a harmony voice's Note setting into a shift in semitones, in two stages. A normalised
 * value first becomes a list item and then an interval, whose meaning depends on the mode:
 * semitones, chord tones to walk, or an offset from a fixed pitch or a root. shiftFor then applies
 * that interval to the sung frequency and the context. Nothing is kept between calls, but item
 * texts, counts and interval formulas must stay in step, because an item is matched to its
 * interval by position alone.
 */
#include "engine/modules/modulation/HarmonyRules.h"

#include <algorithm>
#include <cmath>

#include "engine/modules/modulation/AutoTune.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {
namespace HarmonyRules {

namespace {

const zqParameterTypeString s_modes("Scale|Chroma|Fixed|Triad|Root|Root+Scale");
const zqParameterTypeString s_scaleNotes("Oct+|7th+|6th+|5th+|4th+|3rd+|2nd+|Unison|7th-|6th-|5th-|4th-|3rd-|2nd-|Oct-");
// Chroma items read as the interval they sound (item i: 36 - i semitones); patch files
// written with the former texts, which counted from an octave up, keep their items.
const zqParameterTypeRenamedString s_chromaNotes(
    "+36 st|+35 st|+34 st|+33 st|+32 st|+31 st|+30 st|+29 st|+28 st|+27 st|+26 st|+25 st|+24 st|+23 st|+22 st|"
    "+21 st|+20 st|+19 st|+18 st|+17 st|+16 st|+15 st|+14 st|+13 st|+12 st|+11 st|+10 st|+9 st|+8 st|+7 st|+6 st|"
    "+5 st|+4 st|+3 st|+2 st|+1 st|0 st|-1 st|-2 st|-3 st|-4 st|-5 st|-6 st|-7 st|-8 st|-9 st|-10 st|-11 st|-12 st",
    "+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|"
    "-7|-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");
const zqParameterTypeString s_fixedNotes(
    "G#6|G6|F#6|F6|E6|D#6|D6|C#6|C6|B5|A#5|A5|G#5|G5|F#5|F5|E5|D#5|D5|C#5|C5|B4|A#4|A4|G#4|G4|F#4|F4|E4|D#4|D4|"
    "C#4|C4|B3|A#3|A3|G#3|G3|F#3|F3|E3|D#3|D3|C#3|C3|B2|A#2|A2|G#2|G2|F#2|F2|E2|D#2|D2|C#2|C2|B1|A#1|A1|G#1|G1");
// Triad items read as where they move (item i: i - 3 chord tones, so three tones is an
// octave); patch files written with the former texts keep their items.
const zqParameterTypeRenamedString s_triadNotes("Oct Below|2nd Below|Next Below|Unison|Next Above|2nd Above|Oct Above",
                                                "Highest|Higher|High|Unison|Low|Lower|Lowest");
const zqParameterTypeString s_rootNotes(
    "+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|"
    "-7-|-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");

// The smaller semitone choice for each scale step; shiftFor adds one when scaleOffset is non-zero
// for the landing note, so 3rd+ becomes 3 or 4 and 6th- becomes -4 or -3.
const int kScaleIntervals[15] = {12, 10, 8, 7, 5, 3, 1, 0, -2, -4, -5, -7, -9, -11, -12};
const int kCounts[kModeCount] = {15, 49, 62, 7, 49, 49};
constexpr float kSemitonesPerLog = 17.312326f;

// The remainder keeps the sign of its dividend, so the second step is what brings -1 to 11 rather
// than to a negative class.
inline int mod12(int a) { return ((a % 12) + 12) % 12; }

} // namespace

const zqParameterTypeString& modeType() { return s_modes; }

const zqParameterTypeString& noteType(int mode)
{
    switch (mode) {
    case kChroma: return s_chromaNotes;
    case kFixed: return s_fixedNotes;
    case kTriad: return s_triadNotes;
    case kRoot:
    case kRootScale: return s_rootNotes;
    default: return s_scaleNotes;
    }
}

int itemOf(float x, int n) { return std::max(0, std::min(n - 1, zqParameterType::stepOf(x, n - 1))); }

int intervalOf(int mode, int item)
{
    // Scale clamps its item because it indexes a table; the other modes compute theirs and rely on
    // itemOf for the range.
    switch (mode) {
    case kScale: return kScaleIntervals[std::min(std::max(item, 0), 14)];
    case kFixed: return 59 - item;
    case kTriad: return item - 3;
    default: return 36 - item;
    }
}

int intervalOfValue(int mode, float x)
{
    const int m = std::min(std::max(mode, 0), kModeCount - 1);
    return intervalOf(m, itemOf(x, kCounts[m]));
}

float shiftFor(int mode, int e, float x, const Context& c)
{
    const float pitch = kSemitonesPerLog * std::log(x / c.reference) + 60.0f;
    int N = static_cast<int>(pitch);
    if (pitch - static_cast<float>(N) > 0.5f)
        ++N;
    const int pc = mod12(N);
    switch (mode) {
    case kScale:
        return static_cast<float>(e + (AutoTune::scaleOffset(c.scale, mod12(mod12(pc + e) - c.key)) != 0 ? 1 : 0));
    case kChroma:
        return static_cast<float>(e);
    case kFixed:
        // The exact distance to the target, so the singer's deviation is cancelled. With reference
        // 440, item 23 (A4) has e = 36 and a target of 55 * 8 = 440 Hz; a sung 220 Hz gives +12.
        return kSemitonesPerLog * std::log((c.reference / 8.0f) * std::exp2(static_cast<float>(e) / 12.0f) / x);
    case kTriad: {
        if (e == 0)
            return 0.0f;
        const int root = c.triadIndex / 3, quality = c.triadIndex % 3;
        const int third = quality == 0 ? 4 : quality == 1 ? 3 : 5;
        const int classes[3] = {mod12(root), mod12(root + third), mod12(root + 7)};
        const int s = e > 0 ? 1 : -1;
        int found = 0, moves = 0, p = pc;
        // Steps one semitone at a time, counting chord tones passed. Over C major, E with e = 1
        // passes F and F# and stops at G, giving +3. The starting note is not counted, even when
        // it is a chord tone.
        while (found < std::abs(e) && moves < 48) {
            p = mod12(p + s);
            ++moves;
            if (p == classes[0] || p == classes[1] || p == classes[2])
                ++found;
        }
        return static_cast<float>(s * moves);
    }
    default: {
        const int root = c.triadIndex / 3;
        // Roots from the split key upwards drop an octave: with a split of 5 and e = 12, root 4
        // gives note 52 and root 7 gives 43.
        const int t = root + e + 36 - (root >= c.rootSplitKey ? 12 : 0);
        int d = t - N;
        if (mode == kRootScale && AutoTune::scaleOffset(c.scale, mod12(mod12(t) - c.key)) != 0)
            ++d;
        return static_cast<float>(d);
    }
    }
}

} // namespace HarmonyRules
} // namespace N4
} // namespace Zel
