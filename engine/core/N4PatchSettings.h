#pragma once
// The block of patch-wide settings that a patch hands to each of its parts with the
// data code 'N4ps' whenever one of them changes, and to every part it creates.
#include <cstddef>
#include <cstdint>

namespace Zel {
namespace N4 {

constexpr std::int32_t kPatchSettingsCode = 'N4ps';

struct N4PatchSettings {
    float knobs[6];               // +0   smart knobs "Edit1".."Edit6", normalised
    std::int32_t knobCounter;     // +24  smart-knob change counter
    std::int32_t currentKeyswitch;// +28  -1 none, 0..31
    float partSends;              // +32  "PartSends", 0 while the patch is muted
    float partOutputs;            // +36  "PartOutputs", 0 while the patch is muted
    std::int32_t reserved;        // +40  always 0
    float levelGain;              // +44  patch level gain
    float masterVolumeGain;       // +48  "MasterVolume"^2 * 4
    float glideTime;              // +52
    std::int32_t monoMode;        // +56  0 "-", 1 "Poly", 2 "Mono"
    std::int32_t glideMode;       // +60  0 "-", 1 "Off", 2 "Legato", 3 "On"
    std::int32_t lfo1Sources[2];  // +64  (1, 10) or (10, 1)
    std::int32_t lfo1Dest;        // +72  0 none, 2 pitch, 3 cutoff, 4 resonance, 5 amplitude, 6 pan
    std::int32_t lfo1AmpMode;     // +76
    std::int32_t lfo2Sources[2];  // +80  (2, 8) or (8, 2)
    std::int32_t lfo2Dest;        // +88
    std::int32_t lfo2AmpMode;     // +92
    float lfo1Weight;             // +96  weight of the first source, 0.5..1
    float lfo1Depth;              // +100
    float lfo2Weight;             // +104
    float lfo2Depth;              // +108
    float staticPan;              // +112 static pan offset
};

static_assert(sizeof(N4PatchSettings) == 116, "the settings block is 116 bytes");
static_assert(offsetof(N4PatchSettings, knobCounter) == 24, "layout");
static_assert(offsetof(N4PatchSettings, currentKeyswitch) == 28, "layout");
static_assert(offsetof(N4PatchSettings, partSends) == 32, "layout");
static_assert(offsetof(N4PatchSettings, levelGain) == 44, "layout");
static_assert(offsetof(N4PatchSettings, glideTime) == 52, "layout");
static_assert(offsetof(N4PatchSettings, monoMode) == 56, "layout");
static_assert(offsetof(N4PatchSettings, lfo1Sources) == 64, "layout");
static_assert(offsetof(N4PatchSettings, lfo1AmpMode) == 76, "layout");
static_assert(offsetof(N4PatchSettings, lfo2Sources) == 80, "layout");
static_assert(offsetof(N4PatchSettings, lfo2AmpMode) == 92, "layout");
static_assert(offsetof(N4PatchSettings, lfo1Weight) == 96, "layout");
static_assert(offsetof(N4PatchSettings, lfo2Depth) == 108, "layout");
static_assert(offsetof(N4PatchSettings, staticPan) == 112, "layout");

} // namespace N4
} // namespace Zel
