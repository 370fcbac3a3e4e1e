#include "adapters/vst3/ZelVstView.h"

#include "adapters/vst3/ZelVstProcess.h"
#include "adapters/vst3/ZelVstRegistry.h"
#include "framework/IRTASGUIInterface.h"
#include "platform/qt/qt_thread.h"
#include "platform/vst3/windowless_timer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

const bool registeredViewMaker = (ZelVstController::setViewCreator(&ZelVstView::create), true);

} // namespace

// ---------------------------------------------------------------------------------------
// Creation

bool ZelVstView::displayAvailable()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen();
}

IPlugView* ZelVstView::create(ZelVstController* controller, zelPlugin::IRTASGUIInterface* editor)
{
    // Once the process ends, nothing would ever paint an editor.
    if (!controller || !editor || plat::processEnding() || !displayAvailable())
        return nullptr;
    if (plat::refusedBesideHostApplication("the editor"))
        return nullptr;
    if (!plat::onQtThread()) {
        // The editor's windows belong to the thread that runs the process's Qt; a view
        // asked for on another thread (a second host or door in the process) is refused.
        std::fprintf(stderr, "Torvix: no editor view: the host asked for it on a thread other than the one that "
                             "runs the process's Qt user interface\n");
        return nullptr;
    }
    if (!plat::qtThreadServesEvents()) {
        // A window that nothing would ever paint: the host is told there is no editor.
        std::fprintf(stderr, "Torvix: no editor view: the thread that runs the process's Qt user interface "
                             "turns no event loop\n");
        return nullptr;
    }
    return new ZelVstView(controller, editor);
}

ZelVstView::ZelVstView(ZelVstController* controller, zelPlugin::IRTASGUIInterface* e)
: EditorView(controller), editor(e)
{
    (void)registeredViewMaker;
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (editor)
        editor->getSize(&width, &height);
    resize(width, height, width, height);
}

ZelVstView::~ZelVstView()
{
    // A host that releases the view without removing it first.
    if (parentWindow)
        removed();
    if (plugFrame)
        plat::withdrawRunLoop(plugFrame);
    plugFrame = nullptr;
    editor = nullptr;
    // The controller forgets the view even where the detach did not run (the end of the
    // process drops work for the Qt thread): it must not reach a view that is gone.
    if (ZelVstController* c = zelController())
        c->editorRemoved(this);
}

ZelVstController* ZelVstView::zelController() const { return dynamic_cast<ZelVstController*>(controller); }

zelPlugin::IRTASGUIInterface* ZelVstView::liveEditor() const
{
    // Once the processor has terminated, its plug-in object and with it the editor are
    // gone; a processor initialized again has an editor of its own.
    ZelVstController* c = zelController();
    return c && c->getPluginObject() && c->getEditor() == editor ? editor : nullptr;
}

// ---------------------------------------------------------------------------------------
// Attaching

tresult PLUGIN_API ZelVstView::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ZelVstView::attached(void* parent, FIDString type)
{
    if (!parent)
        return kInvalidArgument;
    if (isPlatformTypeSupported(type) != kResultTrue || parentWindow || plat::processEnding())
        return kResultFalse;
    if (plat::refusedBesideHostApplication("the editor"))
        return kResultFalse;
    if (ZelVstController* c = zelController(); c && c->hasAttachedView())
        return kResultFalse;
    systemWindow = parent;
    plat::runOnQtThreadOrHere([this, parent] { attach(parent); });
    return kResultOk;
}

tresult PLUGIN_API ZelVstView::removed()
{
    if (!parentWindow)
        return kResultFalse;
    systemWindow = nullptr;
    leaveHostWindow();
    return kResultOk;
}

void ZelVstView::controllerGoes()
{
    void* const window = parentWindow;
    if (!window)
        return;
    leaveHostWindow();
    // Still attached as far as the host knows: its removed comes later and answers as usual
    // (the editor, gone with the controller, is not detached twice).
    parentWindow = window;
}

void ZelVstView::leaveHostWindow()
{
    plat::runOnQtThreadOrHere([this] { detach(); });
    // A control held as the editor leaves ended its gesture: the end reaches the host now,
    // on this thread, not at a later tick of a timer that may stop first.
    ZelVstController* c = zelController();
    ZelVstInstance* inst = c && c->getInstanceKey() ? ZelVstRegistry::find(c->getInstanceKey()) : nullptr;
    if (inst && inst->processor)
        inst->processor->deliverHostCalls();
}

void ZelVstView::attach(void* parent)
{
    parentWindow = parent;
    if (zelPlugin::IRTASGUIInterface* e = liveEditor())
        e->attach(parent, 0, 0);
    if (controller)
        controller->editorAttached(this);
}

void ZelVstView::detach()
{
    parentWindow = nullptr;
    if (zelPlugin::IRTASGUIInterface* e = liveEditor())
        e->detach();
    if (controller)
        controller->editorRemoved(this);
}

tresult PLUGIN_API ZelVstView::setFrame(IPlugFrame* frame)
{
    if (plugFrame && plugFrame != frame)
        plat::withdrawRunLoop(plugFrame);
    plugFrame = frame;
    if (frame)
        plat::offerRunLoop(frame);
    return kResultTrue;
}

// ---------------------------------------------------------------------------------------
// Size

tresult PLUGIN_API ZelVstView::getSize(ViewRect* size)
{
    if (!size)
        return kInvalidArgument;
    *size = rect;
    return kResultOk;
}

tresult PLUGIN_API ZelVstView::onSize(ViewRect*) { return kResultFalse; }
tresult PLUGIN_API ZelVstView::canResize() { return kResultFalse; }
tresult PLUGIN_API ZelVstView::checkSizeConstraint(ViewRect*) { return kResultFalse; }
tresult PLUGIN_API ZelVstView::onFocus(TBool) { return kResultFalse; }
tresult PLUGIN_API ZelVstView::onWheel(float) { return kResultFalse; }

void ZelVstView::resize(int32 width, int32 height, int32, int32)
{
    rect = ViewRect(0, 0, width, height);
    if (!parentWindow)
        return;
    plat::runOnQtThreadOrHere([this] {
        if (zelPlugin::IRTASGUIInterface* e = liveEditor())
            e->resizeNotice(0, 0);
    });
    // X11 hosts own their windows' geometry: the host's frame resizes its window.
    if (plugFrame) {
        ViewRect wanted(0, 0, width, height);
        plugFrame->resizeView(this, &wanted);
    }
}

// ---------------------------------------------------------------------------------------
// Keys

Qt::KeyboardModifiers ZelVstView::qtModifiersOf(int16 modifiers)
{
    Qt::KeyboardModifiers m = Qt::NoModifier;
    if (modifiers & kShiftKey)
        m |= Qt::ShiftModifier;
    if (modifiers & kAlternateKey)
        m |= Qt::AltModifier;
    if (modifiers & (kCommandKey | kControlKey))
        m |= Qt::ControlModifier;
    return m;
}

QString ZelVstView::qtTextOf(char16 key, int16 modifiers)
{
    if (key == 0)
        return QString(); // a key without a character (Shift, arrows, ...)
    const QString text(QChar(static_cast<ushort>(key)));
    return (modifiers & kShiftKey) ? text.toUpper() : text.toLower();
}

int ZelVstView::qtKeyOf(char16 key, int16 keyCode)
{
    switch (keyCode) {
    case kKeyBack:
        return Qt::Key_Backspace;
    case kKeyReturn:
        return Qt::Key_Return;
    case kKeyEnd:
        return Qt::Key_End;
    case kKeyHome:
        return Qt::Key_Home;
    case kKeyLeft:
        return Qt::Key_Left;
    case kKeyUp:
        return Qt::Key_Up;
    case kKeyRight:
        return Qt::Key_Right;
    case kKeyDown:
        return Qt::Key_Down;
    case kKeyEnter:
        return Qt::Key_Enter;
    case kKeyDelete:
        return Qt::Key_Delete;
    case kKeyShift:
        return Qt::Key_Shift;
    case kKeyControl:
        return Qt::Key_Control;
    case kKeyAlt:
        return Qt::Key_Alt;
    default:
        return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    }
}

QWidget* ZelVstView::keyReceiver() const
{
    QWidget* focus = QApplication::focusWidget();
    zelPlugin::IRTASGUIInterface* own = liveEditor();
    auto* root = own ? dynamic_cast<QWidget*>(own) : nullptr;
    if (!root)
        return own ? focus : nullptr;
    // The editor's windows are its root and the windows it owns (menus, dialogs; those of
    // an embedded editor sit in a holder whose property "zqOwner" names the editor).
    for (const QObject* o = focus; o; o = o->parent() ? o->parent() : o->property("zqOwner").value<QObject*>()) {
        if (o == root)
            return focus;
    }
    return root->window()->focusWidget();
}

tresult ZelVstView::sendKey(bool press, char16 key, int16 keyCode, int16 modifiers)
{
    QWidget* focus = keyReceiver();
    if (!focus)
        return kResultFalse;
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, qtKeyOf(key, keyCode), qtModifiersOf(modifiers),
                    qtTextOf(key, modifiers), false, 1);
    const bool handled = QCoreApplication::sendEvent(focus, &event);
    return handled && event.isAccepted() ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ZelVstView::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    tresult result = kResultFalse;
    plat::runOnQtThreadOrHere([&] { result = sendKey(true, key, keyCode, modifiers); });
    return result;
}

tresult PLUGIN_API ZelVstView::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    tresult result = kResultFalse;
    plat::runOnQtThreadOrHere([&] { result = sendKey(false, key, keyCode, modifiers); });
    return result;
}

} // namespace Vst
} // namespace Steinberg
