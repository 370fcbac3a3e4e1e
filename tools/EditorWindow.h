#pragma once
// The host's real-window check: the plug-in's editor opened in a real X11 window through
// the VST 3 door (IPlugView on "X11EmbedWindowID") or the VST 2 door (effEditGetRect,
// effEditOpen, effEditIdle, effEditClose), events pumped as a host does (its run loop's
// timers on a real clock, the window's events, the VST 2 idle call), the window grabbed
// to a PNG file once the editor has painted and its picture holds still for a moment, and
// a window that shows one colour only (blank) reported as a failure.
#include "tools/HostContext.h"
#include "tools/PluginInstance.h"
#include "tools/Vst2Host.h"
#include "tools/X11Window.h"

#include <iosfwd>
#include <functional>
#include <string>

namespace torvix {
namespace host {

struct WindowOptions
{
    std::string png;          // where the grab goes
    double seconds = 1.5;     // how long the window stays open before the grab
    // The host destroys its window first and takes the editor out this long after (as hosts
    // do that close the plug-in's window before they remove its view).
    double destroyFirstSeconds = -1.0; // negative: the editor is taken out first
    // The host opens the editor in its window before it shows the window, and shows it this
    // long after the open returned (as hosts do whose toolkit maps a window once it is
    // filled). Negative: the window is shown before the open.
    double shownAfterSeconds = -1.0;
    // A host that runs an event loop of its own (a Qt host) turns it here, at every step
    // of the pump.
    std::function<void()> hostTurn;
};

struct WindowResult
{
    int width = 0;
    int height = 0;
    int colours = 0;          // distinct colours of the grab
    int embedded = 0;         // child windows of the host window at the grab
    double uiCpuSeconds = 0.0; // CPU time of the pumping thread while open
    double openSeconds = 0.0;
};

// Editors of both doors; false with a reason (no view, no display, blank window...).
bool showVst3Editor(PluginInstance& instance, HostContext& context, const WindowOptions& options,
                    WindowResult& result, std::string& error);
bool showVst2Editor(Vst2Plugin& plugin, const WindowOptions& options, WindowResult& result, std::string& error);

// The report line of a window run.
void reportWindow(const WindowOptions& options, const WindowResult& result, std::ostream& out);

} // namespace host
} // namespace torvix
