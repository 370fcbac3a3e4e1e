#pragma once
// Levelled diagnostic lines of the engine: "[N4] <message>\n" to the debugger output.
// A process-wide level selects which groups appear; mask 0 always appears.
#include <cstdarg>

namespace Zel {
namespace N4 {

// Message groups.
enum N4DebugMask : unsigned int {
    kN4DebugAlways = 0,      // warnings and the level notice
    kN4DebugLifetime = 1,    // "instance %p", "patch %p", "content %p" and their "~" forms
    kN4DebugPatchState = 4,  // patch state reading and writing
    kN4DebugContent = 32,    // content cache and file loading
    kN4DebugSequencer = 128, // sequencers
};

constexpr int kN4DebugMessageSize = 1023; // message bytes including the terminating zero
constexpr int kN4DebugLineSize = 1029;    // "[N4] " + 1022 characters + "\n" + zero

// The process-wide level (0 at load).
unsigned int N4DebugLevel() noexcept;
void setN4DebugLevel(unsigned int level) noexcept;

// Sets the level from the patch description's "Debug" text: no (or empty) text gives 0, text that
// does not parse as "%d" gives 65535 (every group on). Then prints the level notice.
void setN4DebugLevelFromText(const char* text) noexcept;

// Prints when mask is 0 or shares a bit with the level; longer messages are cut to
// 1022 characters.
void N4DebugPrint(unsigned int mask, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

// Writes one finished line "[N4] %s\n".
void N4DebugLine(const char* text) noexcept;

// Formatted printing into a buffer of the given size; a negative result of the runtime
// is answered as -1. The buffer always ends with a zero when size > 0.
int formatText(char* buffer, int size, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
int formatTextList(char* buffer, int size, const char* format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));

} // namespace N4
} // namespace Zel
