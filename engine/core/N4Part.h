#pragma once
// The plainest part of a patch (a pass-through slot, registered as "N4Part") and the
// part kinds, the patch's only knowledge of what a part is.
#include <cstdint>

#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

// Kinds, as stored in the patch's per-part record.
enum N4PartKind : std::uint32_t {
    MidiGroup = 0,        // muted: fades out, its children do not run and get no MIDI through it
    MidiProcessor = 1,    // muted: off at once; its children keep running and get its MIDI
    Instrument = 2,       // a soloed instrument switches the patch's solo on
    MidiDrivenEffect = 3,
    AudioEffect = 4,      // receives no MIDI; "BypassAllFX" treats it as muted
};
constexpr int kN4PartKindCount = 5;

// The rules of each kind, stated once for the patch and the MIDI part base.
// Kinds outside 0..4 behave like AudioEffect where a rule distinguishes them.
constexpr bool n4KindReceivesMidi(std::uint32_t kind)
{
    return kind <= MidiDrivenEffect;
}
// Muting fades the part out and then skips it (every kind but MidiProcessor).
constexpr bool n4KindMuteFades(std::uint32_t kind)
{
    return kind != MidiProcessor;
}
// A muted part of this kind also silences its children and withholds their MIDI.
constexpr bool n4KindMuteSilencesChildren(std::uint32_t kind)
{
    return kind == MidiGroup;
}
// A soloed part of this kind switches the patch's solo on.
constexpr bool n4KindSoloSwitchesPatch(std::uint32_t kind)
{
    return kind == Instrument;
}
// While solo is on, MIDI is withheld from an unsoloed part of this kind.
constexpr bool n4KindSoloWithholdsMidi(std::uint32_t kind)
{
    return kind == MidiProcessor || kind == Instrument || kind == MidiDrivenEffect;
}
// While solo is on, an unsoloed part of this kind is treated as muted.
constexpr bool n4KindSoloMutes(std::uint32_t kind)
{
    return kind == Instrument;
}
// While "BypassAllFX" is on, a part of this kind is treated as muted.
constexpr bool n4KindBypassedWithEffects(std::uint32_t kind)
{
    return kind == AudioEffect;
}
// Coming back on (unmuted, unbypassed, or new), a part of this kind fades the signal
// entering it in along with its output: it processes that signal, and a reset part
// taking a running signal at full level would answer the abrupt start after its fade.
// Other kinds add their sound to the entering signal and take it in at once.
constexpr bool n4KindFadesItsInputIn(std::uint32_t kind)
{
    return kind >= MidiDrivenEffect;
}

class N4Part : public zqDSP {
public:
    // The part becomes a child node of parent; no parameters.
    N4Part(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~N4Part() override;

    // Leaves the audio as it is. With the input-silent bit set nothing changes; otherwise
    // the output-silent bit is cleared (sound in, sound out).
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The registry's factory of "N4Part".
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
};

} // namespace N4
} // namespace Zel
