#pragma once
// The timer half of a Linux run loop (IRunLoop) as a host-side object offers it: handlers
// registered with an interval, called when a clock given by the owner has reached them.
// Used by the VST 2 editor frame (driven by the host's idle calls) and by the project's
// own command-line host (driven by rendered time). Safe to use from several threads.
#include "pluginterfaces/gui/iplugview.h"

#include <mutex>
#include <vector>

namespace plat {

class RunLoopTimers {
public:
    // How a timer that is more than one interval behind is called.
    enum class Lateness {
        OnceThenRhythm,   // one call, then the next one an interval from now
        EveryInterval,    // one call for every interval that has passed
    };

    RunLoopTimers() = default;
    ~RunLoopTimers(); // releases every handler still registered
    RunLoopTimers(const RunLoopTimers&) = delete;
    RunLoopTimers& operator=(const RunLoopTimers&) = delete;

    // Takes a reference to the handler; its first call is due an interval after nowMs.
    // A null handler, a zero interval or a handler already registered is refused.
    Steinberg::tresult add(Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds,
                           double nowMs);
    // Drops the handler's registration and reference; kInvalidArgument when unknown.
    Steinberg::tresult remove(Steinberg::Linux::ITimerHandler* handler);
    // Calls the handlers due at nowMs and answers how many calls were made. A handler
    // may register or unregister timers while it runs; one that went away meanwhile is
    // not called.
    int fireDue(double nowMs, Lateness lateness);

    int count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(timers.size());
    }

private:
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler; // one reference
        double interval;
        double due;
    };
    bool registered(Steinberg::Linux::ITimerHandler* handler) const;

    // Host threads may idle the frame while another one registers or removes a timer
    // (the editor closed on another thread than the one that idles it).
    mutable std::mutex mutex;
    std::vector<Timer> timers;
};

} // namespace plat
