#pragma once
// Debugger output. The channel this stands in for is silent unless a debugger listens; here
// a line reaches the standard error stream (written whole) only when the user asks for the
// lines with the environment variable TORVIX_DEBUG_OUTPUT (set, not empty and not "0"),
// and is dropped otherwise.

namespace plat {

// The environment variable that turns debugger output on.
constexpr const char* kDebugOutputVariable = "TORVIX_DEBUG_OUTPUT";

void outputDebugString(const char* text) noexcept;

// True while debugger output lands on the standard error stream (asked for, no hook
// installed), so writers that also print to standard error can avoid printing a line
// twice.
bool debugOutputIsStandardError() noexcept;

// Test support: when set, lines are handed to the hook (whether or not they were asked
// for) instead of standard error.
using DebugOutputHook = void (*)(const char* text, void* context);
void setDebugOutputHook(DebugOutputHook hook, void* context) noexcept;

} // namespace plat
