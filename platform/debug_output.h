#pragma once
// Debugger output: there is no debugger channel on this platform, so every line goes
// to the standard error stream, written whole.

namespace plat {

void outputDebugString(const char* text) noexcept;

// True while debugger output lands on the standard error stream (no hook installed), so
// writers that also print to standard error can avoid printing a line twice.
bool debugOutputIsStandardError() noexcept;

// Test support: when set, lines are handed to the hook instead of standard error.
using DebugOutputHook = void (*)(const char* text, void* context);
void setDebugOutputHook(DebugOutputHook hook, void* context) noexcept;

} // namespace plat
