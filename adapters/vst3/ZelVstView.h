#pragma once
// The editor view the controller creates for the host (createView("editor")). It draws
// nothing itself: the editor is the Qt window that the plug-in object built, hidden,
// behind interface id 1005 (zelPlugin::IRTASGUIInterface). attached hands the editor the
// host's X11 window ("X11EmbedWindowID"), removed takes it back; editor size requests
// reach the host's frame (IPlugFrame::resizeView) through the processor's 40 ms timer
// (resize); the host's keys become Qt key events for the focus widget. The host cannot
// impose a size.
//
// The view registers itself as the controller's view maker when its code is linked in.
// Without a Qt GUI application able to show windows (no display), no view is made.
#include "adapters/vst3/ZelVstController.h"

#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <QString>
#include <Qt>

namespace zelPlugin {
class IRTASGUIInterface;
}

class QWidget;

namespace Steinberg {
namespace Vst {

class ZelVstView : public EditorView, public ZelVstResizableView {
public:
    // Key codes and modifiers of IPlugView's key calls.
    enum VirtualKey : int16 {
        kKeyBack = 1,
        kKeyReturn = 4,
        kKeyEnd = 9,
        kKeyHome = 10,
        kKeyLeft = 11,
        kKeyUp = 12,
        kKeyRight = 13,
        kKeyDown = 14,
        kKeyEnter = 19,
        kKeyDelete = 22,
        kKeyShift = 54,
        kKeyControl = 55,
        kKeyAlt = 56,
    };
    enum KeyModifier : int16 { kShiftKey = 1, kAlternateKey = 2, kCommandKey = 4, kControlKey = 8 };

    // The controller's view maker: a new view (one reference) for an editor, or null when
    // there is no editor or nothing can be shown (no display).
    static IPlugView* create(ZelVstController* controller, zelPlugin::IRTASGUIInterface* editor);
    // Whether a Qt GUI application with a screen exists.
    static bool displayAvailable();

    // Qt's key, modifiers and text for a host key.
    static int qtKeyOf(char16 key, int16 keyCode);
    static Qt::KeyboardModifiers qtModifiersOf(int16 modifiers);
    static QString qtTextOf(char16 key, int16 modifiers);

    ZelVstView(ZelVstController* controller, zelPlugin::IRTASGUIInterface* editor);
    ~ZelVstView() override;

    //--- IPlugView
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) SMTG_OVERRIDE;
    // A supported type and a window: the editor is shown in it (kResultOk). Another type,
    // no window, this view or another of its controller already attached: kResultFalse /
    // kInvalidArgument (the editor stays in the window of the view that shows it).
    tresult PLUGIN_API attached(void* parent, FIDString type) SMTG_OVERRIDE;
    // kResultFalse when the view is not attached.
    tresult PLUGIN_API removed() SMTG_OVERRIDE;
    tresult PLUGIN_API onWheel(float distance) SMTG_OVERRIDE;
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) SMTG_OVERRIDE;
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) SMTG_OVERRIDE;
    tresult PLUGIN_API getSize(ViewRect* size) SMTG_OVERRIDE;
    tresult PLUGIN_API onSize(ViewRect* newSize) SMTG_OVERRIDE;
    tresult PLUGIN_API onFocus(TBool state) SMTG_OVERRIDE;
    // Keeps the host's frame; a frame that offers a run loop drives the plug-in's timers.
    tresult PLUGIN_API setFrame(IPlugFrame* frame) SMTG_OVERRIDE;
    tresult PLUGIN_API canResize() SMTG_OVERRIDE;
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) SMTG_OVERRIDE;

    //--- ZelVstResizableView: called by the processor's timer (and the constructor).
    void resize(int32 width, int32 height, int32 oldWidth, int32 oldHeight) override;

    // The controller goes while the view is attached: the editor leaves the host's window
    // now, and what the user held there ends (a gesture's end reaches the host's handler,
    // which the controller still holds). The view stays attached for the host's removed.
    void controllerGoes();

    zelPlugin::IRTASGUIInterface* getEditor() const { return editor; }
    void* getParentWindow() const { return parentWindow; }
    IPlugFrame* getFrame() const { return plugFrame; }

    OBJ_METHODS(ZelVstView, EditorView)

private:
    ZelVstController* zelController() const;
    // The editor while its plug-in object lives, else null.
    zelPlugin::IRTASGUIInterface* liveEditor() const;
    void attach(void* parent);
    void detach();
    // The editor leaves the host's window; the host hears the ends of the gestures that
    // ended with it at once, on this thread.
    void leaveHostWindow();
    tresult sendKey(bool press, char16 key, int16 keyCode, int16 modifiers);
    // The widget this view's keys go to: with an editor that is a widget (the product's
    // editor root), the application's focus widget when it belongs to that editor, else
    // the editor window's own focus widget (another instance's editor may hold the
    // application's focus); with any other editor, the application's focus widget; none
    // once the editor is gone.
    QWidget* keyReceiver() const;

    zelPlugin::IRTASGUIInterface* editor;
    void* parentWindow = nullptr;
};

} // namespace Vst
} // namespace Steinberg
