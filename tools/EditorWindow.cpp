#include "tools/EditorWindow.h"

#include "pluginterfaces/gui/iplugview.h"

#include <chrono>
#include <functional>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

namespace torvix {
namespace host {

namespace {

using Steinberg::FUnknown;
using Steinberg::IPlugFrame;
using Steinberg::IPlugView;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;
using Steinberg::ViewRect;

constexpr int kPumpMs = 10;          // the host loop's step
constexpr int kVst2IdleMs = 30;      // effEditIdle about 30 times a second

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The host's frame around the view: resize requests resize the window; the run loop is
// the host context's.
class PlugFrame final : public IPlugFrame
{
public:
    PlugFrame(HostContext& context, X11Window& window) : context_(context), window_(&window) {}
    // The host destroyed its window; the frame stays until the view is removed.
    void forgetWindow() { window_ = nullptr; }

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        if (!newSize)
            return Steinberg::kInvalidArgument;
        if (window_)
            window_->resize(newSize->getWidth(), newSize->getHeight());
        if (view)
            view->onSize(newSize);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid))
            return context_.queryInterface(iid, obj);
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override { return --refs_; } // lives on the stack of its run

private:
    HostContext& context_;
    X11Window* window_;
    uint32 refs_ = 1;
};

// The checks every grab goes through; writes the PNG first so a failure can be looked at.
bool finishGrab(X11Window& window, const WindowOptions& options, WindowResult& result, std::string& error)
{
    GrabbedImage image;
    if (!window.grab(image, error))
        return false;
    result.width = image.width;
    result.height = image.height;
    result.colours = image.distinctColours();
    result.embedded = window.childCount();
    if (!options.png.empty() && !writePng(options.png, image, error))
        return false;
    if (result.embedded == 0) {
        error = "the editor did not place a window inside the host's window";
        return false;
    }
    if (result.colours < kDrawnEditorColours) {
        error = "the editor was not drawn in its window (" + std::to_string(result.colours) + " colours)";
        return false;
    }
    return true;
}

// The editor paints on the plug-in's own Qt thread, on its own schedule: on a loaded
// machine its first paint may come after the time the options give. The host goes on
// turning its loop (a tenth of a second at a time) until the window shows the drawn
// editor or this many seconds have passed.
constexpr double kFirstPaintPatienceSeconds = 20.0;

bool waitForFirstPaint(X11Window& window, const std::function<void(double)>& pumpFor)
{
    for (double waited = 0.0; waited < kFirstPaintPatienceSeconds; waited += 0.1) {
        GrabbedImage image;
        std::string error;
        if (window.grab(image, error) && image.distinctColours(kDrawnEditorColours) >= kDrawnEditorColours)
            return true;
        pumpFor(0.1);
    }
    return false;
}

// The editor may still be painting when the first paint shows (pictures it makes on its own
// schedule, a text that fades): the host goes on turning its loop until two grabs a quarter
// of a second apart are alike, or this many seconds have passed.
constexpr double kSteadyPatienceSeconds = 5.0;
constexpr double kSteadyStepSeconds = 0.25;

void waitForSteadyPicture(X11Window& window, const std::function<void(double)>& pumpFor)
{
    GrabbedImage before;
    std::string error;
    if (!window.grab(before, error))
        return;
    for (double waited = 0.0; waited < kSteadyPatienceSeconds; waited += kSteadyStepSeconds) {
        pumpFor(kSteadyStepSeconds);
        GrabbedImage now;
        if (!window.grab(now, error))
            return;
        if (now.pixels == before.pixels)
            return;
        before = std::move(now);
    }
}

// A host that opened the editor in a window it had not shown yet turns its loop (the editor
// idles meanwhile, in a window nobody sees) and then shows the window.
void showLate(X11Window& window, const WindowOptions& options, const std::function<void(double)>& pumpFor)
{
    if (options.shownAfterSeconds < 0.0)
        return;
    pumpFor(options.shownAfterSeconds);
    window.setShown(true);
}

// Runs the host loop for the given time: window events (while there is a window), then
// the run loop's timers on the real clock, then (VST 2) the editor's idle call.
template <typename Idle>
void pump(X11Window* window, HostContext* context, double seconds, WindowResult& result, Idle idle,
          const std::function<void()>& hostTurn)
{
    using Clock = std::chrono::steady_clock;
    const double cpu0 = threadCpuSeconds();
    const auto start = Clock::now();
    auto last = start;
    auto lastIdle = start - std::chrono::milliseconds(kVst2IdleMs);
    for (;;) {
        const auto now = Clock::now();
        if (std::chrono::duration<double>(now - start).count() >= seconds)
            break;
        if (window)
            window->drainEvents();
        if (context)
            context->advanceTime(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (now - lastIdle >= std::chrono::milliseconds(kVst2IdleMs)) {
            idle();
            lastIdle = now;
        }
        if (hostTurn)
            hostTurn();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
    }
    if (window)
        window->drainEvents();
    result.openSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.uiCpuSeconds = threadCpuSeconds() - cpu0;
}

} // namespace

bool showVst3Editor(PluginInstance& instance, HostContext& context, const WindowOptions& options,
                    WindowResult& result, std::string& error)
{
    Steinberg::Vst::IEditController* controller = instance.controller();
    if (!controller) {
        error = "the plug-in has no controller";
        return false;
    }
    // A host without a display it may use opens no editor at all.
    if (!X11Window::displayOpens(error))
        return false;
    IPlugView* view = controller->createView(Steinberg::Vst::ViewType::kEditor);
    if (!view) {
        error = "the controller offers no editor view (createView answered none)";
        return false;
    }
    bool ok = false;
    if (view->isPlatformTypeSupported(Steinberg::kPlatformTypeX11EmbedWindowID) != kResultOk) {
        error = "the view does not take an X11 window";
    } else {
        ViewRect rect;
        view->getSize(&rect);
        std::unique_ptr<X11Window> window = X11Window::open(rect.getWidth(), rect.getHeight(), "torvix-host", error);
        if (window) {
            PlugFrame frame(context, *window);
            view->setFrame(&frame);
            if (options.shownAfterSeconds >= 0.0)
                window->setShown(false);
            if (view->attached(window->handle(), Steinberg::kPlatformTypeX11EmbedWindowID) != kResultOk) {
                error = "the view refused the host's window";
            } else {
                const auto pumpFor = [&](double seconds) {
                    WindowResult more;
                    pump(window.get(), &context, seconds, more, [] {}, options.hostTurn);
                };
                showLate(*window, options, pumpFor);
                pump(window.get(), &context, options.seconds, result, [] {}, options.hostTurn);
                waitForFirstPaint(*window, pumpFor);
                waitForSteadyPicture(*window, pumpFor);
                ok = finishGrab(*window, options, result, error);
                if (options.destroyFirstSeconds >= 0.0) {
                    // The host closes its window before it removes the view.
                    frame.forgetWindow();
                    window.reset();
                    WindowResult meanwhile;
                    pump(nullptr, &context, options.destroyFirstSeconds, meanwhile, [] {}, options.hostTurn);
                }
                view->removed();
                if (window)
                    window->drainEvents();
            }
            view->setFrame(nullptr);
        }
    }
    view->release();
    return ok;
}

bool showVst2Editor(Vst2Plugin& plugin, const WindowOptions& options, WindowResult& result, std::string& error)
{
    // A host without a display it may use opens no editor at all.
    if (!X11Window::displayOpens(error))
        return false;
    AEffect* effect = plugin.effect();
    if (!(effect->flags & effFlagsHasEditor)) {
        error = "the effect reports no editor";
        return false;
    }
    ERect* rect = nullptr;
    plugin.dispatch(effEditGetRect, 0, 0, &rect);
    if (!rect) {
        error = "the effect gives no editor rectangle";
        return false;
    }
    std::unique_ptr<X11Window> window =
        X11Window::open(rect->right - rect->left, rect->bottom - rect->top, "torvix-host (VST 2)", error);
    if (!window)
        return false;
    if (options.shownAfterSeconds >= 0.0)
        window->setShown(false);
    if (plugin.dispatch(effEditOpen, 0, 0, window->handle()) == 0) {
        error = "the effect refused to open its editor";
        return false;
    }
    const auto pumpFor = [&](double seconds) {
        WindowResult more;
        pump(window.get(), nullptr, seconds, more, [&] { plugin.dispatch(effEditIdle); }, options.hostTurn);
    };
    showLate(*window, options, pumpFor);
    pump(window.get(), nullptr, options.seconds, result, [&] { plugin.dispatch(effEditIdle); }, options.hostTurn);
    waitForFirstPaint(*window, pumpFor);
    waitForSteadyPicture(*window, pumpFor);
    const bool ok = finishGrab(*window, options, result, error);
    if (options.destroyFirstSeconds >= 0.0) {
        window.reset();
        WindowResult meanwhile;
        pump(nullptr, nullptr, options.destroyFirstSeconds, meanwhile, [&] { plugin.dispatch(effEditIdle); },
             options.hostTurn);
    }
    plugin.dispatch(effEditClose);
    if (window)
        window->drainEvents();
    return ok;
}

void reportWindow(const WindowOptions& options, const WindowResult& result, std::ostream& out)
{
    out << "window: " << result.width << "x" << result.height << ", " << result.colours << " colours, "
        << result.embedded << " embedded window(s), open " << result.openSeconds << " s, UI thread CPU "
        << result.uiCpuSeconds << " s";
    if (!options.png.empty())
        out << ", grabbed to " << options.png;
    out << "\n";
}

} // namespace host
} // namespace torvix
