#pragma once
// Pieces shared by the tests that open the editor in a real X11 window while another
// thread plays: the display check, the chords they play and the host's window frame.
#include "conformance_host.h"

#include "pluginterfaces/gui/iplugview.h"

#include <cstdlib>
#include <cstring>

namespace editorhost {

using namespace Steinberg;

// The editor is built only on an X display; the tests run on one (xvfb-run) or skip.
inline bool haveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    return display && *display && !(platform && std::strcmp(platform, "xcb") != 0);
}

// The chords of an audio block: a new chord every 40 blocks, held for 30.
struct Score {
    static bool chordStarts(int block) { return block % 40 == 0; }
    static bool chordEnds(int block) { return block % 40 == 30; }
    static int root(int block) { return 48 + (block / 40) % 12; }
};

// The host's window frame: resizes are granted, the run loop is the host context's.
class Frame : public IPlugFrame
{
public:
    explicit Frame(torvix::host::HostContext& context) : context(context) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        return view && rect ? view->onSize(rect) : kInvalidArgument;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        return context.queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; } // lives on the test's stack

private:
    torvix::host::HostContext& context;
};

} // namespace editorhost
