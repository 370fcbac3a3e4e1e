#pragma once
// Window-less repeating timers on the host's UI thread, in place of the window-less
// system timer: setTimer hands back an id, the callback receives that id, killTimer
// stops it.
//
// How a timer is driven, in order of preference:
//   1. the host's run loop (Steinberg::Linux::IRunLoop) answered by the object given to
//      setTimer (the host context);
//   2. the run loop most recently offered with offerRunLoop (a view's frame, while the
//      view is attached);
//   3. a Qt timer on the calling thread's Qt event dispatcher (the UI thread once the
//      application object exists);
//   4. nothing yet: the timer waits and is bound when one of the above appears
//      (offerRunLoop, or the next setTimer / killTimer / rebindTimers call).
// In manual mode (tests and hosts without any loop) no driver is used and the owner
// fires the timers with tickTimers / tickTimer.
//
// Every call belongs on the UI thread. A callback may kill its own or other timers and
// start new ones.
#include <cstdint>

namespace Steinberg {
class FUnknown;
}

namespace plat {

using TimerProc = void (*)(std::uint32_t timerId);

enum class TimerDriver { Waiting, HostRunLoop, QtEventLoop, Manual };

// Starts a repeating timer; interval in milliseconds (at least 1). Returns the new id
// (never 0), or 0 when proc is null or the interval is 0.
std::uint32_t setTimer(std::uint32_t intervalMs, TimerProc proc, Steinberg::FUnknown* hostContext = nullptr);
// Stops the timer; false for an unknown id. The callback is not called again.
bool killTimer(std::uint32_t timerId);

// A host object (e.g. the IPlugFrame of an attached view) that may answer IRunLoop.
// Timers not driven by their own host context's run loop move to it. Objects without a
// run loop are ignored.
void offerRunLoop(Steinberg::FUnknown* source);
// The object is going away (view removed): timers on its run loop move on to the next
// candidate. Safe to call for an object never offered.
void withdrawRunLoop(Steinberg::FUnknown* source);
// Binds waiting timers to whatever driver is available now (e.g. after the
// application object was created).
void rebindTimers();

// The driver of a timer; Waiting also for an unknown id.
TimerDriver timerDriver(std::uint32_t timerId);
int activeTimerCount();

// Test and host support: in manual mode every timer is detached from its driver and
// runs only through tickTimers / tickTimer; leaving manual mode binds them again.
void setManualTimerDrive(bool manual);
bool manualTimerDrive();
// Fires every live timer once, in id order; returns the number of callbacks made.
int tickTimers();
// Fires one timer once; false for an unknown id.
bool tickTimer(std::uint32_t timerId);

} // namespace plat
