#pragma once
// Debugger output: there is no debugger channel on this platform, so every line goes
// to the standard error stream, written whole.

namespace plat {

void outputDebugString(const char* text) noexcept;

// Test support: when set, lines are handed to the hook instead of standard error.
using DebugOutputHook = void (*)(const char* text, void* context);
void setDebugOutputHook(DebugOutputHook hook, void* context) noexcept;

} // namespace plat
