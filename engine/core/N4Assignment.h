#pragma once
// Controller assignments of a patch: one source (a controller, a smart knob, a
// keyswitch key, a drum pad or an automation lane) driving one parameter of the patch
// or of one of its parts, through a value range and a mapping mode.
#include <cstdint>

namespace Zel {
namespace N4 {

struct N4PartRecord;

// Pseudo parameter ids of a part's mute and solo switches.
constexpr std::uint32_t kPseudoMute = 'mute';
constexpr std::uint32_t kPseudoSolo = 'solo';

enum class N4AssignMode : std::int32_t {
    Direct = 0,
    Switch = 1,
    Relative = 2,
    Proportional = 3,
    Current = 4,
    Trigger = 5,
    Toggle = 6,
    Held = 7,
    Velocity = 8,
    Glide = 9,
    DrumPad = 10,
};

// Source groups and the flat numbering of their chain heads.
enum class N4SourceGroup : int { Controller = 0, Knob = 1, Keyswitch = 2, DrumPad = 3, AutoLane = 4 };

constexpr int kControllerSources = 132; // 0..127, 128 bend, 129 bend up, 130 bend down, 131 pressure
constexpr int kKnobSources = 6;
constexpr int kKeyswitchSources = 32;
constexpr int kDrumPadSources = 16;
constexpr int kAutoLaneSources = 12;
constexpr int kSourceCount = 198;
constexpr int kNameSlotCount = 170; // controllers, knobs, keyswitches

constexpr int kSourcePitchBend = 128;
constexpr int kSourceBendUp = 129;
constexpr int kSourceBendDown = 130;
constexpr int kSourcePressure = 131;

// First flat source index of each group.
constexpr int kSourceGroupBase[5] = {0, 132, 138, 170, 186};
constexpr int kSourceGroupSize[5] = {kControllerSources, kKnobSources, kKeyswitchSources,
                                     kDrumPadSources, kAutoLaneSources};

class N4Assignment {
public:
    N4Assignment() = default;
    // Destroys the rest of the source chain behind this assignment as well.
    virtual ~N4Assignment();
    // Links a (source chain of) assignment(s) at the end of this source chain.
    virtual void append(N4Assignment* assignment);

    // Maps a source value; false when the mode gives no value for x.
    bool map(float x, float& out);

    N4Assignment* nextBySource = nullptr;
    N4Assignment* nextByDestination = nullptr;
    std::uint8_t active = 1;
    N4PartRecord* target = nullptr;
    std::uint32_t destination = 0xFFFFFFFFu;
    float min = 0.0f;
    float max = 1.0f;
    float sourceValue = 0.5f;
    std::int32_t mode = 0;
    std::uint8_t isDefault = 0;

    N4Assignment(const N4Assignment&) = delete;
    N4Assignment& operator=(const N4Assignment&) = delete;
};

// Name of a mode as written in patch XML ("" for mode 0).
const char* assignModeName(int mode) noexcept;
// Mode from its XML text, as a list row reads its items: the name it equals (in any
// case), else the only name it begins ("Sw" is Switch, "T" names none); -1 for a text
// that names no mode. An empty text is mode 0.
int parseAssignMode(const char* text) noexcept;

// Parses a "Source" text ("CC%d" 0-based, "Edit%d", "Keyswitch%d", "DrumPad%d",
// "AutoLane%d" 1-based). Gives the flat source index, or -1 when invalid.
int parseAssignSource(const char* text) noexcept;
// Writes the "Source" text of a flat source index into buffer (at least 16 bytes).
void formatAssignSource(int source, char* buffer, int size) noexcept;
// Group of a flat source index and the number inside the group.
N4SourceGroup sourceGroupOf(int source) noexcept;
inline int sourceNumberInGroup(int source) noexcept
{
    return source - kSourceGroupBase[static_cast<int>(sourceGroupOf(source))];
}

} // namespace N4
} // namespace Zel
