// A Qt 5 host that calls the plug-in before it makes its own QApplication (on its main
// thread), then makes the application, then asks for a new instance, through both doors:
//   scan       the VST 3 factory asked what it holds, nothing more;
//   made       an instance made and deleted, as a scan does;
//   qthread-scan  the host touches Qt on its main thread first (an object, a QThread made
//              there), then makes and deletes an instance on that QThread;
//   plain-scan the host makes and deletes an instance on a plain thread of its own, and its
//              main thread makes its first Qt object while that instance lives;
//   meanwhile  the same as made, the host changing its process while the plug-in's application
//              is made (a variable added, one taken out, its money in German, Xlib handlers
//              of its own): what it changed stays;
//   editor     the same as made, with its editor opened and closed in a plain X window first;
//   kept       an instance kept alive across the application's making, playing;
//   kept-editor / kept-deleted  the same, then the kept instance's editor asked for, or the
//              kept instance deleted before the new one;
//   usual      the application made first;
//   restart    the application made, used, deleted and made again.
// Each row is a process of its own (Qt's main thread is chosen once per process), every
// step bounded by the child's time limit: a hang is a failed row. A row checks that the
// host's own application keeps working (a timer, a queued call and a paint of its own
// window), the warnings Qt printed about threads, the CPU the process spends while the host
// sleeps (before the application, after it, after the new instance), and the new instance:
// its audio, its editor drawn in a real X window (opened and closed a few times) and
// following a value the host sets; or, where Qt cannot give the host both applications, a
// clear refusal at once. Once no instance of the plug-in's own application is left, Qt's
// record of its main thread names the host's main thread, new windows of the host's paint
// (their first paint, a repaint after update()), and a host that draws many widgets gets no
// warning from Qt's pixmap cache.
// The host names itself, sets its own Xlib error handlers and runs in a language that writes
// a decimal comma (the tests' own, built with localedef, whatever the machine has); in the editor row it keeps numbers in "C" as
// hosts that print them do, elsewhere it never sets a locale. What the plug-in leaves of
// the host's process is checked: its environment (every program it starts inherits it), its
// C library locale and its Xlib handlers before the host's application, and once the
// application is made its names and settings file, the locale Qt gives it and its screen's
// density.
// TORVIX_LATE_APP_FIGURES=1 prints each row's figures (and opens 20 editors where the test
// opens 2); TORVIX_LATE_APP_BUNDLE names another bundle to run the rows with. The racing hosts
// (see raceHost() and raceHandler(); figures only, their outcome hangs on timing) run by hand
// as one child:
//   TORVIX_LATE_APP_ROW="0 11" (racing), "0 12" (gtk-racing) or "0 13" (handler-racing)
//   TORVIX_LATE_APP_DELAY_MS=N test_integration --gtest_filter=LateHost.Runs
// (tests/integration/xlib_clock/handler_race.sh runs handler-racing many times under load).
#include "common/child_process.h"
#include "common/environment_entries.h"
#include "common/german_numbers.h"
#include "common/drawn_editor.h"
#include "conformance_host.h"
#include "editor_host.h"

#include "tools/HostContext.h"
#include "tools/Vst2Host.h"
#include "tools/Vst3Module.h"
#include "tools/X11Window.h"

#include "common/painted_widgets.h"

#include <QApplication>
#include <QGridLayout>
#include <QPaintEvent>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QFontMetrics>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace {

using namespace Steinberg;
using namespace conformance;
using torvix::host::GrabbedImage;
using torvix::host::X11Window;
using Clock = std::chrono::steady_clock;

enum class Door { Vst3, Vst2 };
enum class Order {
    Scan, Made, Editor, Kept, KeptEditor, KeptDeleted, Usual, Restart, QThreadScan, PlainScan, Meanwhile,
    // Figures only, run by hand (not rows: their outcome hangs on timing): see raceHost() and
    // raceHandler().
    Racing, GtkRacing, HandlerRacing
};

struct Row {
    Order order;
    const char* name;
};
const Row kRows[] = {
    {Order::Scan, "scan"},           {Order::Made, "made"},
    {Order::Meanwhile, "meanwhile"},
    {Order::QThreadScan, "qthread-scan"}, {Order::PlainScan, "plain-scan"},
    {Order::Editor, "editor"},
    {Order::Kept, "kept"},           {Order::KeptEditor, "kept-editor"},
    {Order::KeptDeleted, "kept-deleted"}, {Order::Usual, "usual"},
    {Order::Restart, "restart"},
};

constexpr const char* kRowVariable = "TORVIX_LATE_APP_ROW";
constexpr double kRate = 48000.0;
constexpr int32 kFrames = 256;
constexpr ParamID kShownParameter = 27; // LPF CUTOFF: a knob on the editor's first page
constexpr double kStepSeconds = 20.0;    // what a step waits for its condition at most
constexpr double kChildSeconds = 150.0;  // a row's process, all steps

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string bundle()
{
    const char* given = std::getenv("TORVIX_LATE_APP_BUNDLE");
    return given && *given ? given : TORVIX_BUNDLE;
}

// The child's figures, one "figure NAME VALUE" line each on standard output.
void figure(const char* name, const std::string& value)
{
    std::printf("figure %s %s\n", name, value.c_str());
    std::fflush(stdout);
}
void figure(const char* name, double value)
{
    // Whatever locale the host runs in.
    figure(name, QByteArray::number(value, 'g', 3).toStdString());
}

bool figuresWanted() { return std::getenv("TORVIX_LATE_APP_FIGURES") != nullptr; }

// Qt 5's record of its main thread (QCoreApplicationPrivate::theMainThread, exported by Qt's
// core library for its own modules), read to see which thread the plug-in left in it.
QThread* qtMainThreadRecord()
{
    static const auto* slot = static_cast<const QBasicAtomicPointer<QThread>*>(
        ::dlvsym(RTLD_DEFAULT, "_ZN23QCoreApplicationPrivate13theMainThreadE", "Qt_5_PRIVATE_API"));
    return slot ? slot->loadAcquire() : nullptr;
}

// On the main thread, once Qt knows it: whom Qt's record names.
std::string mainThreadRecord()
{
    QThread* record = qtMainThreadRecord();
    return !record ? "none" : record == QThread::currentThread() ? "main" : "another thread";
}

// The CPU the process spends in a second while the host's own thread sleeps (per cent of
// one core): the plug-in's threads and those Qt started, nothing of the host's.
double idleCpuPercent()
{
    timespec cpu0{}, cpu1{};
    const auto wall0 = Clock::now();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + 1e-9 * (cpu1.tv_nsec - cpu0.tv_nsec);
    return 100.0 * cpu / since(wall0);
}

// --- what the host's process holds ---

// The language the host runs in (its decimal mark is a comma): the tests' own (LOCPATH).
constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The host was started from a desktop launcher: Qt's X11 platform takes this variable out of
// the environment of the process whose application it comes up in.
constexpr const char* kStartupId = "late-host-start";

std::atomic<int> gHostXErrors{0}; // errors the host's first error handler saw
int hostXError(Display*, XErrorEvent*)
{
    ++gHostXErrors;
    return 0;
}
int hostXIoError(Display*) { return 0; }
int hostXErrorLater(Display*, XErrorEvent*) { return 0; }
int hostXIoErrorLater(Display*) { return 0; }

// The host's changes while the plug-in's application is made (meanwhile row), run by Qt as
// that application comes up: its X connection open, before the plug-in puts back what Qt
// changed.
void hostChangesMeanwhile()
{
    static bool once = false;
    if (once)
        return;
    once = true;
    ::setenv("LATE_HOST_ADDED", "1", 1);
    ::unsetenv("LATE_HOST_GONE");
    std::setlocale(LC_MONETARY, kCommaLocale);
    XSetErrorHandler(&hostXErrorLater);
    XSetIOErrorHandler(&hostXIoErrorLater);
}

// Whose an Xlib handler is, for the racing figures: the host's, GDK's, Qt's, Xlib's default.
std::string handlerOwner(void* handler)
{
    if (!handler)
        return "Xlib default";
    if (handler == reinterpret_cast<void*>(&hostXError) || handler == reinterpret_cast<void*>(&hostXIoError))
        return "host's";
    if (handler == reinterpret_cast<void*>(&hostXErrorLater) || handler == reinterpret_cast<void*>(&hostXIoErrorLater))
        return "host's later";
    Dl_info info{};
    const char* file = ::dladdr(handler, &info) && info.dli_fname ? info.dli_fname : "";
    return std::strstr(file, "libgdk-3")       ? "GDK's"
           : std::strstr(file, "libQt5XcbQpa") ? "Qt's"
           : std::strstr(file, "libX11")       ? "Xlib default"
                                               : "another";
}

// Whose the Xlib error and I/O error handlers in force are: "error's/I/O error's".
std::string handlerOwners()
{
    const XErrorHandler error = XSetErrorHandler(nullptr);
    XSetErrorHandler(error);
    const XIOErrorHandler io = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(io);
    return handlerOwner(reinterpret_cast<void*>(error)) + "/" + handlerOwner(reinterpret_cast<void*>(io));
}

// Whose Xlib error and I/O error handlers the process has ("host's", "host's later" or
// "another").
std::string xlibHandlers()
{
    const XErrorHandler error = XSetErrorHandler(nullptr);
    XSetErrorHandler(error);
    const XIOErrorHandler io = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(io);
    return std::string(error == &hostXError ? "host's" : error == &hostXErrorLater ? "host's later" : "another") + "/" +
           (io == &hostXIoError ? "host's" : io == &hostXIoErrorLater ? "host's later" : "another");
}

// What differs from the environment before: "none", or each variable added (+) and taken (-).
std::string environmentChange(const std::vector<std::string>& before)
{
    const std::vector<std::string> now = testcommon::environmentEntries();
    std::string change;
    for (const std::string& e : now)
        if (!std::binary_search(before.begin(), before.end(), e))
            change += (change.empty() ? "+" : " +") + e;
    for (const std::string& e : before)
        if (!std::binary_search(now.begin(), now.end(), e))
            change += (change.empty() ? "-" : " -") + e;
    return change.empty() ? "none" : change;
}

// How the process writes and reads numbers: "LC_NUMERIC printf-of-0.5 strtod-of-0.5".
std::string numbersNow()
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %.2f %g", std::setlocale(LC_NUMERIC, nullptr), 0.5,
                  std::strtod("0.5", nullptr));
    return text;
}

// What a program the host starts sees of QT_FONT_DPI.
std::string childFontDpi()
{
    std::FILE* child = ::popen("printenv QT_FONT_DPI || echo unset", "r");
    if (!child)
        return "?";
    char line[64] = {};
    if (!std::fgets(line, sizeof line, child))
        line[0] = '\0';
    ::pclose(child);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The host's names and settings file, and its screen's density, once its application exists.
void hostApplicationFigures()
{
    figure("host_names", QCoreApplication::organizationName().toStdString() + "/" +
                             QCoreApplication::applicationName().toStdString());
    figure("host_settings_file", QSettings().fileName().toStdString());
    QScreen* screen = QGuiApplication::primaryScreen();
    figure("host_logical_dpi", screen ? screen->logicalDotsPerInchY() : -1.0);
    figure("host_physical_dpi", screen ? screen->physicalDotsPerInchY() : -1.0);
    QFont nine(QStringLiteral("DejaVu Sans"));
    nine.setPointSize(9);
    figure("host_9pt_height_px", QFontMetrics(nine).height());
    figure("child_font_dpi", childFontDpi());
}

QApplication* gHostApp = nullptr; // the host's own application, once made

// The host's own window: counts its paints.
class HostWindow : public QWidget {
public:
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Makes the host's application on this (the main) thread and checks that it works: a timer,
// a queued call and a paint of a window of its own, each within the step's deadline.
bool makeHostApplication()
{
    static int argc = 1;
    static char name[] = "late-qt-host";
    static char* argv[] = {name, nullptr};
    gHostApp = new QApplication(argc, argv);
    HostWindow window;
    window.resize(120, 80);
    window.show();
    bool timed = false;
    bool queued = false;
    QTimer::singleShot(10, gHostApp, [&] { timed = true; });
    QMetaObject::invokeMethod(gHostApp, [&] { queued = true; }, Qt::QueuedConnection);
    const auto start = Clock::now();
    while (!(timed && queued && window.paints.load() > 0) && since(start) < kStepSeconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!(timed && queued && window.paints.load() > 0))
        figure("host_app_failed", "timer " + std::to_string(timed) + ", queued call " + std::to_string(queued) +
                                      ", paints " + std::to_string(window.paints.load()));
    return timed && queued && window.paints.load() > 0;
}

void dropHostApplication()
{
    delete gHostApp;
    gHostApp = nullptr;
}

// The host's loop, one turn: its application's events (once it has one), its window's.
void turnHost(X11Window* window)
{
    if (gHostApp)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (window)
        window->drainEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Windows of the host's made one after another: each one's first paint once shown, and a
// repaint after update(), waited for up to the step's deadline. Prints the slowest of each
// and how many took longer than a user waits (3 s for a first paint, 1.5 s for a repaint);
// answers whether every window painted both times.
bool hostWindowsPaint(int windows)
{
    double slowestFirst = 0.0, slowestRepaint = 0.0;
    int late = 0;
    bool all = true;
    for (int k = 0; k < windows; ++k) {
        HostWindow window;
        window.setGeometry(40 + 10 * k, 40, 120, 80);
        window.show();
        auto start = Clock::now();
        while (window.paints.load() == 0 && since(start) < kStepSeconds)
            turnHost(nullptr);
        const double first = since(start);
        const int painted = window.paints.load();
        window.update();
        start = Clock::now();
        while (window.paints.load() == painted && since(start) < kStepSeconds)
            turnHost(nullptr);
        const double repaint = since(start);
        all = all && painted > 0 && window.paints.load() > painted;
        late += (painted == 0 || first > 3.0) + (window.paints.load() == painted || repaint > 1.5);
        slowestFirst = std::max(slowestFirst, first);
        slowestRepaint = std::max(slowestRepaint, repaint);
    }
    figure("host_paint_probes", std::to_string(2 * windows));
    figure("host_paint_probes_lost", std::to_string(late));
    figure("host_first_paint_slowest_s", slowestFirst);
    figure("host_repaint_slowest_s", slowestRepaint);
    return all;
}

// The host draws a window of many Qt-styled widgets (its style keeps their pieces in Qt's
// pixmap cache); answers once the last one painted.
bool hostDrawsWidgets(int count)
{
    QWidget window;
    auto* grid = new QGridLayout(&window);
    HostWindow* last = nullptr;
    for (int k = 0; k < count; ++k)
        grid->addWidget(new QPushButton(QString::number(k)), k / 20, k % 20);
    last = new HostWindow;
    last->setMinimumSize(20, 20);
    grid->addWidget(last, count / 20 + 1, 0);
    window.show();
    const auto start = Clock::now();
    while (last->paints.load() == 0 && since(start) < kStepSeconds)
        turnHost(nullptr);
    return last->paints.load() > 0;
}

// One instance through either door, with the host's window for its editor.
class Instance {
public:
    virtual ~Instance() = default;
    // Renders a chord for half a second: the peak (0 when the audio failed).
    virtual float play() = 0;
    // Opens the editor in the host's window (made here); false when the plug-in refused.
    virtual bool openEditor() = 0;
    virtual void closeEditor() = 0;
    virtual void setShown(double value) = 0;
    virtual void idle() {}

    void turn()
    {
        idle();
        turnHost(window.get());
    }
    // The distinct colours the host's window shows once the editor is drawn (or at the
    // deadline), the grab kept as name.png in the grabs folder when one is given.
    int drawnColours(const char* name)
    {
        int colours = testcommon::coloursOnceDrawn([&] { return editorhost::shownColours(*window); },
                                                   [&] { turn(); });
        const char* folder = std::getenv("TORVIX_LATE_APP_GRABS");
        GrabbedImage image;
        std::string error;
        if (folder && *folder && window->grab(image, error))
            torvix::host::writePng(std::string(folder) + "/" + name + ".png", image, error);
        return colours;
    }
    // Whether the editor shows the value the host sets: the knob's picture at one value
    // differs from that at another, and the first value brings its picture back. The knob is
    // found among the host's application's widgets (the editor's live there, on this thread).
    // A picture is taken once the knob holds the value and the screen shows it so (paints
    // watches the editor's paints from its opening on); the grab goes through Qt's own
    // connection, after the paint's flush.
    bool followsHostValue(const testcommon::PaintWatch& paints)
    {
        QWidget* found = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("paramLpfCutoff") && w->isVisible())
                found = w;
        if (!found) {
            std::printf("no knob\n");
            return false;
        }
        knob = found;
        auto shows = [&](double value) {
            return knob && std::abs(knob->property("value").toDouble() - value) < 1e-6 && paints.notShown(knob).empty();
        };
        std::vector<QRgb> low, high, lowAgain;
        if (shownAt(0.1, [&] { return shows(0.1); }))
            low = knobPixels();
        if (shownAt(0.9, [&] { return shows(0.9); }))
            high = knobPixels();
        if (shownAt(0.1, [&] { return shows(0.1); }))
            lowAgain = knobPixels();
        const bool follows = !low.empty() && low != high && low == lowAgain;
        if (!follows)
            std::printf("the knob: %s (its value now %g; %s)\n",
                        low.empty() || high.empty() || lowAgain.empty() ? "never shown at the value"
                        : low == high                                   ? "no change"
                                                                        : "not back",
                        knob ? knob->property("value").toDouble() : -1.0,
                        knob ? paints.notShown(knob).c_str() : "gone");
        return follows;
    }
    // The host sets the value, then turns its loop until shown() (or the step's deadline).
    template <typename Shown>
    bool shownAt(double value, Shown shown)
    {
        setShown(value);
        const auto start = Clock::now();
        while (!shown() && since(start) < kStepSeconds)
            turn();
        return shown();
    }
    // The knob's pixels as the screen shows them.
    std::vector<QRgb> knobPixels()
    {
        std::vector<QRgb> pixels;
        if (!knob)
            return pixels;
        const QPoint at = knob->mapToGlobal(QPoint(0, 0));
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, at.x(), at.y(), knob->width(), knob->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                pixels.push_back(image.pixel(x, y));
        return pixels;
    }
    // Opens and closes the editor again times times: each must come to show drawn. Prints how
    // many still showed blank 1.5 s after opening.
    bool editorsOpenDrawn(int times)
    {
        int blank = 0;
        bool all = true;
        for (int k = 0; k < times; ++k) {
            closeEditor();
            if (!openEditor())
                return false;
            const auto start = Clock::now();
            const int colours = testcommon::coloursOnceDrawn([&] { return editorhost::shownColours(*window); },
                                                             [&] { turn(); });
            blank += colours < torvix::host::kDrawnEditorColours || since(start) > 1.5;
            all = all && colours >= torvix::host::kDrawnEditorColours;
        }
        figure("editors_opened", std::to_string(times));
        figure("editors_blank_at_1_5_s", std::to_string(blank));
        return all;
    }
    QPointer<QWidget> knob;

    std::unique_ptr<X11Window> window;
};

// Renders half a second with a chord held: the peak over all outputs (0 when not finite).
template <typename Render>
float chordPeak(Render render)
{
    float peak = 0.f;
    const int blocks = static_cast<int>(0.5 * kRate / kFrames);
    for (int b = 0; b < blocks; ++b) {
        const float p = render(b);
        if (!std::isfinite(p))
            return 0.f;
        peak = std::max(peak, p);
    }
    return peak;
}

class Vst3Instance : public Instance {
public:
    static std::unique_ptr<Vst3Instance> make(torvix::host::Vst3Module& module)
    {
        auto i = std::make_unique<Vst3Instance>();
        i->plug = Plug::create(module.factory(), i->context->unknown());
        if (!i->plug)
            return nullptr;
        return i;
    }
    ~Vst3Instance() override
    {
        closeEditor();
        if (prepared)
            unprepare(*plug);
        plug.reset();
    }
    float play() override
    {
        if (!prepared) {
            prepare(*plug, kRate, kFrames);
            prepared = true;
        }
        Block block(plug->component, kFrames, kRate);
        return chordPeak([&](int b) {
            if (b == 0)
                for (int32 step : {0, 4, 7})
                    block.noteOn(60 + step, 0.9f, 0);
            if (block.run(plug->processor, kFrames) != kResultOk)
                return NAN;
            return block.outputPeak(kFrames);
        });
    }
    bool openEditor() override
    {
        view = plug->controller->createView(Vst::ViewType::kEditor);
        ViewRect rect;
        if (!view || view->getSize(&rect) != kResultOk)
            return false;
        std::string error;
        window = X11Window::open(rect.getWidth(), rect.getHeight(), "late Qt host (VST 3)", error);
        if (!window)
            return false;
        view->setFrame(&frame);
        return view->attached(window->handle(), kPlatformTypeX11EmbedWindowID) == kResultOk;
    }
    void closeEditor() override
    {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
            view = nullptr;
        }
        window.reset();
    }
    void setShown(double value) override { plug->controller->setParamNormalized(kShownParameter, value); }
    void idle() override { context->advanceTime(5.0); }

    IPtr<torvix::host::HostContext> context{new torvix::host::HostContext, false};
    editorhost::Frame frame{*context};
    std::unique_ptr<Plug> plug;
    IPlugView* view = nullptr;
    bool prepared = false;
};

class Vst2Instance : public Instance {
public:
    static std::unique_ptr<Vst2Instance> make()
    {
        auto i = std::make_unique<Vst2Instance>();
        std::string error;
        i->plugin = torvix::host::Vst2Plugin::load(bundle(), i->host, error);
        if (!i->plugin)
            return nullptr;
        return i;
    }
    ~Vst2Instance() override
    {
        closeEditor();
        plugin.reset();
    }
    float play() override
    {
        std::string error;
        if (!plugin->prepared() && !plugin->prepare(kRate, kFrames, error))
            return 0.f;
        AEffect* effect = plugin->effect();
        torvix::host::Vst2Buffers buffers(effect, kFrames);
        torvix::host::Vst2MidiBlock midi(16);
        return chordPeak([&](int b) {
            midi.clear();
            if (b == 0)
                for (int step : {0, 4, 7})
                    midi.add(0x90, static_cast<unsigned char>(60 + step), 110, 0);
            effect->dispatcher(effect, effProcessEvents, 0, 0, midi.events(), 0.f);
            effect->processReplacing(effect, buffers.inputs(), buffers.outputs(), kFrames);
            float peak = 0.f;
            for (int c = 0; c < buffers.outputCount(); ++c)
                for (float v : buffers.output(c))
                    peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : NAN;
            return peak;
        });
    }
    bool openEditor() override
    {
        ERect* rect = nullptr;
        plugin->dispatch(effEditGetRect, 0, 0, &rect);
        if (!rect)
            return false;
        std::string error;
        window = X11Window::open(rect->right - rect->left, rect->bottom - rect->top, "late Qt host (VST 2)", error);
        opened = window && plugin->dispatch(effEditOpen, 0, 0, window->handle()) != 0;
        return opened;
    }
    void closeEditor() override
    {
        if (opened)
            plugin->dispatch(effEditClose);
        opened = false;
        window.reset();
    }
    void setShown(double value) override
    {
        plugin->effect()->setParameter(plugin->effect(), static_cast<VstInt32>(kShownParameter), static_cast<float>(value));
    }
    void idle() override
    {
        if (opened)
            plugin->dispatch(effEditIdle);
    }

    torvix::host::Vst2Host host;
    std::unique_ptr<torvix::host::Vst2Plugin> plugin;
    bool opened = false;
};

// --- the host, in its own process ---

class LateHost : public ::testing::Test {
public:
    LateHost(Door door, Order order) : door(door), order(order) {}

    std::unique_ptr<Instance> newInstance()
    {
        if (door == Door::Vst2)
            return Vst2Instance::make();
        std::string error;
        if (!module)
            module = torvix::host::Vst3Module::load(bundle(), error);
        if (!module)
            return nullptr;
        return Vst3Instance::make(*module);
    }
    void step(const char* what)
    {
        std::printf("step %s\n", what);
        std::fflush(stdout);
    }

    // The host's scan: a thread of its own makes the first instance.
    struct Scan {
        explicit Scan(LateHost& host)
            : thread([this, &host] {
                  first = host.newInstance();
                  made = true;
              })
        {
        }
        std::atomic<bool> made{false};
        std::unique_ptr<Instance> first;
        std::thread thread;
    };

    // A host that changes its process from its main thread while a scan thread makes the
    // first instance, TORVIX_LATE_APP_DELAY_MS after the scan began: racing sets its locale
    // (LC_ALL "C.UTF-8"), its Xlib handlers, adds a variable and takes one out; gtk-racing
    // runs gtk_init (GTK 3, loaded here; the environment's language: LANG). Prints what the
    // process holds once the instance is made, and when the plug-in's application appeared.
    void raceHost()
    {
        const char* delayText = std::getenv("TORVIX_LATE_APP_DELAY_MS");
        const double delay = delayText ? std::atof(delayText) / 1000.0 : 0.0;
        using GtkInit = int (*)(int*, char***);
        GtkInit gtkInit = nullptr;
        if (order == Order::GtkRacing) {
            void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
            gtkInit = gtk ? reinterpret_cast<GtkInit>(::dlsym(gtk, "gtk_init_check")) : nullptr;
            ASSERT_NE(gtkInit, nullptr) << "no GTK 3";
        } else {
            XSetErrorHandler(&hostXError);
            XSetIOErrorHandler(&hostXIoError);
            ::setenv("LATE_HOST_GONE", "1", 1);
        }
        const std::vector<std::string> environment = testcommon::environmentEntries();
        figure("locale_at_start", std::setlocale(LC_ALL, nullptr));
        const auto start = Clock::now();
        Scan scan(*this);
        double appSeen = -1.0;
        while (since(start) < delay) {
            if (appSeen < 0 && QCoreApplication::instance())
                appSeen = since(start);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const bool madeBefore = scan.made.load();
        const double changedAt = since(start);
        if (gtkInit) {
            figure("gtk_init", gtkInit(nullptr, nullptr) ? "yes" : "no");
        } else {
            std::setlocale(LC_ALL, "C.UTF-8");
            XSetErrorHandler(&hostXErrorLater);
            XSetIOErrorHandler(&hostXIoErrorLater);
            ::setenv("LATE_HOST_ADDED", "1", 1);
            ::unsetenv("LATE_HOST_GONE");
        }
        const std::string locale = std::setlocale(LC_ALL, nullptr);
        const std::string handlers = handlerOwners();
        const std::string environmentSet = environmentChange(environment);
        while (!scan.made.load() && since(start) < kStepSeconds) {
            if (appSeen < 0 && QCoreApplication::instance())
                appSeen = since(start);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        scan.thread.join();
        ASSERT_TRUE(scan.first);
        figure("app_seen_ms", 1000.0 * appSeen);
        figure("made_ms", 1000.0 * since(start));
        figure("changed_ms", 1000.0 * changedAt);
        figure("changed_after_made", madeBefore ? "yes" : "no");
        figure("host_set", locale + " | " + handlers + " | " + environmentSet);
        const std::string localeNow = std::setlocale(LC_ALL, nullptr);
        const std::string handlersNow = handlerOwners();
        const std::string environmentNow = environmentChange(environment);
        figure("host_has", localeNow + " | " + handlersNow + " | " + environmentNow);
        // What the host set: gtk_init takes long, and its locale (the environment's) and GDK's
        // handlers may be undone before it returns.
        const char* language = std::getenv("LANG");
        const std::string localeSet = gtkInit ? std::string(language ? language : "") : locale;
        const std::string handlersSet = gtkInit ? std::string("GDK's/GDK's") : handlers;
        const bool variablesKept = std::getenv("LATE_HOST_ADDED") && !std::getenv("LATE_HOST_GONE");
        figure("kept", std::string("locale ") + (localeNow == localeSet ? "kept" : "lost") + ", handlers " +
                           (handlersNow == handlersSet ? "kept" : "lost") +
                           (gtkInit ? "" : variablesKept ? ", variables kept" : ", variables lost"));
        figure("qt_undone", std::string(std::getenv("QT_NO_GLIB") ? "QT_NO_GLIB left" : "no QT_NO_GLIB") + ", " +
                                (std::getenv("DESKTOP_STARTUP_ID") ? "DESKTOP_STARTUP_ID back" : "no DESKTOP_STARTUP_ID"));
        scan.first.reset();
        step("the end");
    }

    // A plain host whose main thread sets an X error handler that keeps it going (Xlib's
    // default, which ends the process, in force before) while a scan thread makes the first
    // instance: TORVIX_LATE_APP_DELAY_MS after the scan began or, with the Xlib clock preloaded
    // (LD_PRELOAD=.../libtorvix_xlib_clock.so), TORVIX_LATE_APP_AFTER_OPEN_MS after Qt began
    // to open its X connection. Prints when the host set it beside Qt's opening of its
    // connection and Qt's replacing of the handler (with the clock), whose handler is in
    // force once the instance is made, and whether an X error of the host's own then left the
    // process going.
    void raceHandler()
    {
        const char* delayText = std::getenv("TORVIX_LATE_APP_DELAY_MS");
        const double delay = delayText ? std::atof(delayText) / 1000.0 : 0.0;
        const char* afterOpenText = std::getenv("TORVIX_LATE_APP_AFTER_OPEN_MS");
        using Moments = void (*)(std::int64_t*, std::int64_t*);
        const auto moments = reinterpret_cast<Moments>(::dlsym(RTLD_DEFAULT, "torvixQtConnectionMoments"));
        ASSERT_TRUE(moments || !afterOpenText) << "no Xlib clock preloaded";
        auto sinceOpened = [&] { // seconds since Qt began to open its connection (negative: not yet)
            std::int64_t opened = 0, replaced = 0;
            moments(&opened, &replaced);
            const std::int64_t now =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            return opened ? (now - opened) / 1e9 : -1.0;
        };
        const auto start = Clock::now();
        Scan scan(*this);
        if (afterOpenText) {
            const double afterOpen = std::atof(afterOpenText) / 1000.0;
            while (sinceOpened() < afterOpen && !scan.made.load() && since(start) < kStepSeconds)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        } else {
            while (since(start) < delay)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        XSetErrorHandler(&hostXError);
        const auto set = Clock::now();
        while (!scan.made.load() && since(start) < kStepSeconds)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        scan.thread.join();
        ASSERT_TRUE(scan.first);
        figure("set_ms", 1000.0 * std::chrono::duration<double>(set - start).count());
        if (moments) {
            std::int64_t opened = 0, replaced = 0;
            moments(&opened, &replaced);
            const std::int64_t setAt =
                std::chrono::duration_cast<std::chrono::nanoseconds>(set.time_since_epoch()).count();
            if (opened && replaced) {
                figure("set_after_opening_began_ms", (setAt - opened) / 1e6);
                figure("set_before_qt_handler_ms", (replaced - setAt) / 1e6);
            }
        }
        figure("made_ms", 1000.0 * since(start));
        const XErrorHandler error = XSetErrorHandler(nullptr);
        XSetErrorHandler(error);
        figure("handler_at_end", handlerOwner(reinterpret_cast<void*>(error)));
        scan.first.reset();
        // An X error of the host's own: Xlib's default handler ends the process here.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XMapWindow(display, static_cast<Window>(0x3fffffff));
        XSync(display, False);
        XCloseDisplay(display);
        figure("x_error_survived", gHostXErrors.load() > 0 ? "yes" : "no");
        step("the end");
    }

    void TestBody() override
    {
        if (order == Order::Racing || order == Order::GtkRacing) {
            raceHost();
            return;
        }
        if (order == Order::HandlerRacing) {
            raceHandler();
            return;
        }
        const bool late = order != Order::Usual && order != Order::Restart;
        const int editors = figuresWanted() ? 20 : 2;
        std::unique_ptr<QObject> hostsFirst;
        std::unique_ptr<QThread> scanner;
        std::unique_ptr<Instance> kept;
        // The host as it starts: its names, its Xlib handlers, its locale, its environment.
        QCoreApplication::setOrganizationName(QStringLiteral("Host Maker"));
        QCoreApplication::setApplicationName(QStringLiteral("Late Host"));
        XSetErrorHandler(&hostXError);
        XSetIOErrorHandler(&hostXIoError);
        if (order == Order::Editor) { // numbers kept in "C", the rest in the user's language
            std::setlocale(LC_ALL, "");
            std::setlocale(LC_NUMERIC, "C");
        }
        if (order == Order::Meanwhile) {
            ::setenv("LATE_HOST_GONE", "1", 1);
            qAddPreRoutine(&hostChangesMeanwhile);
        }
        const std::vector<std::string> environment = testcommon::environmentEntries();
        const std::string locale = std::setlocale(LC_ALL, nullptr);
        figure("locale_at_start", locale);
        figure("numbers_at_start", numbersNow());
        figure("money_at_start", std::setlocale(LC_MONETARY, nullptr));
        if (late) {
            step("before the application");
            if (order == Order::Scan) {
                std::string error;
                module = torvix::host::Vst3Module::load(bundle(), error);
                ASSERT_TRUE(module) << error;
            } else if (order == Order::QThreadScan) {
                // The host's first Qt objects, on its main thread (they live on); then its scan
                // on that QThread.
                hostsFirst = std::make_unique<QObject>();
                bool made = false;
                scanner.reset(QThread::create([&] {
                    std::unique_ptr<Instance> first = newInstance();
                    made = first != nullptr;
                    if (first)
                        figure("first_peak", first->play());
                }));
                scanner->start();
                ASSERT_TRUE(scanner->wait(static_cast<unsigned long>(1000 * kStepSeconds))) << "the scan never ended";
                ASSERT_TRUE(made);
                figure("record_after_scan", mainThreadRecord()); // main touched Qt already
            } else if (order == Order::PlainScan) {
                // The scan on a plain thread; the main thread's first Qt object is made while
                // the scan's instance lives (the plug-in's application serving it).
                std::atomic<int> stage{0};
                bool made = false;
                std::thread scan([&] {
                    std::unique_ptr<Instance> first = newInstance();
                    made = first != nullptr;
                    if (first)
                        figure("first_peak", first->play());
                    stage = 1;
                    const auto start = Clock::now();
                    while (stage.load() != 2 && since(start) < kStepSeconds)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                });
                const auto start = Clock::now();
                while (stage.load() != 1 && since(start) < kStepSeconds)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                hostsFirst = std::make_unique<QObject>();
                stage = 2;
                scan.join();
                ASSERT_TRUE(made);
            } else {
                std::unique_ptr<Instance> first = newInstance();
                ASSERT_TRUE(first);
                figure("xlib_handlers_after_instance", xlibHandlers());
                figure("first_peak", first->play());
                if (order == Order::Editor) {
                    ASSERT_TRUE(first->openEditor());
                    figure("first_editor_colours", first->drawnColours("first-editor"));
                    first->closeEditor();
                    // (the host's own window took Xlib's error handler for itself meanwhile)
                    figure("xlib_io_handler_after_editor", xlibHandlers().substr(xlibHandlers().find('/') + 1));
                }
                if (order == Order::Kept || order == Order::KeptEditor || order == Order::KeptDeleted)
                    kept = std::move(first);
            }
            figure("cpu_before_app", idleCpuPercent());
            figure("environment_before_app", environmentChange(environment));
            figure("locale_before_app", std::setlocale(LC_ALL, nullptr));
            figure("money_before_app", std::setlocale(LC_MONETARY, nullptr));
            figure("numbers_before_app", numbersNow());
        }
        step("the host's application");
        const bool appWorks = makeHostApplication();
        figure("host_app_works", appWorks ? "yes" : "no");
        figure("record_after_app", mainThreadRecord());
        figure("numbers_after_app", numbersNow());
        hostApplicationFigures();
        if (order == Order::Restart) {
            std::unique_ptr<Instance> earlier = newInstance();
            ASSERT_TRUE(earlier);
            figure("earlier_peak", earlier->play());
            earlier.reset();
            dropHostApplication();
            step("the host's application again");
            figure("host_app_works_again", makeHostApplication() ? "yes" : "no");
        }
        figure("cpu_after_app", idleCpuPercent());
        if (kept) {
            step("the kept instance plays");
            figure("kept_peak", kept->play());
            if (order == Order::KeptEditor) {
                step("the kept instance's editor");
                const bool opened = kept->openEditor();
                figure("kept_editor", opened ? "opened" : "refused");
                if (opened)
                    figure("kept_editor_colours", kept->drawnColours("kept-editor"));
                kept->closeEditor();
            }
            if (order == Order::KeptDeleted) {
                step("the kept instance deleted");
                kept.reset();
                figure("kept_deleted", "yes");
                figure("record_after_kept_deleted", mainThreadRecord());
                figure("host_windows_paint_after_kept_deleted", hostWindowsPaint(10) ? "yes" : "no");
            }
        }
        step("a new instance");
        std::unique_ptr<Instance> fresh = newInstance();
        figure("new_instance", fresh ? "made" : "refused");
        if (fresh) {
            figure("new_peak", fresh->play());
            step("the new instance's editor");
            auto paints = std::make_unique<testcommon::PaintWatch>();
            const bool opened = fresh->openEditor();
            figure("new_editor", opened ? "opened" : "refused");
            if (opened) {
                figure("new_editor_colours", fresh->drawnColours("new-editor"));
                figure("new_editor_follows", fresh->followsHostValue(*paints) ? "yes" : "no");
                paints.reset();
                step("the new instance's editor opened again");
                figure("new_editors_drawn", fresh->editorsOpenDrawn(editors) ? "yes" : "no");
            }
            fresh->closeEditor();
            figure("cpu_after_new_instance", idleCpuPercent());
            step("the new instance deleted");
            fresh.reset();
        }
        figure("host_app_works_at_end", makeHostApplicationWorks() ? "yes" : "no");
        if (kept) {
            step("the kept instance deleted at the end");
            kept.reset();
        }
        step("the host's own windows");
        figure("record_at_end", mainThreadRecord());
        figure("environment_at_end", environmentChange(environment));
        figure("host_windows_paint", hostWindowsPaint(10) ? "yes" : "no");
        figure("host_draws_widgets", hostDrawsWidgets(300) ? "yes" : "no");
        step("the host's application deleted");
        dropHostApplication();
        step("the end");
    }

    // The host's application, already made: a timer and a queued call still run.
    static bool makeHostApplicationWorks()
    {
        bool timed = false;
        bool queued = false;
        QTimer::singleShot(10, gHostApp, [&] { timed = true; });
        QMetaObject::invokeMethod(gHostApp, [&] { queued = true; }, Qt::QueuedConnection);
        const auto start = Clock::now();
        while (!(timed && queued) && since(start) < kStepSeconds)
            turnHost(nullptr);
        return timed && queued;
    }

    Door door;
    Order order;
    std::unique_ptr<torvix::host::Vst3Module> module;
};

const bool gLateHostRegistered = [] {
    const char* rowText = std::getenv(kRowVariable);
    int door = 0;
    int order = 0;
    if (!rowText || std::sscanf(rowText, "%d %d", &door, &order) != 2)
        return false;
    ::testing::RegisterTest("LateHost", "Runs", nullptr, nullptr, __FILE__, __LINE__, [=]() -> ::testing::Test* {
        return new LateHost(static_cast<Door>(door), static_cast<Order>(order));
    });
    return true;
}();

// --- the rows, each in a child ---

struct Outcome {
    testcommon::ChildRun run;
    std::string lastStep;
    std::string figures; // name value, a line each

    std::string value(const std::string& name) const
    {
        std::istringstream lines(run.out);
        std::string line;
        std::string found;
        while (std::getline(lines, line))
            if (line.rfind("figure " + name + " ", 0) == 0)
                found = line.substr(8 + name.size());
        return found;
    }
    double number(const std::string& name) const
    {
        const std::string v = value(name);
        return v.empty() ? -1.0 : std::atof(v.c_str());
    }
    // Qt's lines about threads (the plug-in's own lines aside).
    int threadWarnings(std::string* first = nullptr) const
    {
        std::istringstream lines(run.err);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.find("thread") != std::string::npos && line.rfind("Torvix:", 0) != 0) {
                if (count++ == 0 && first)
                    *first = line;
            }
        }
        return count;
    }
    // Lines of standard error that hold text.
    int linesWith(const char* text) const
    {
        std::istringstream lines(run.err);
        std::string line;
        int count = 0;
        while (std::getline(lines, line))
            count += line.find(text) != std::string::npos;
        return count;
    }
    bool saidRefused(const char* what) const
    {
        return run.err.find(std::string("Torvix: ") + what + " refused") != std::string::npos;
    }
};

Outcome runRow(Door door, Order order, const std::string& locales)
{
    char self[4096] = {};
    Outcome o;
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return o;
    const char* limit = std::getenv("TORVIX_LATE_APP_LIMIT");
    const std::string rowText = std::string(kRowVariable) + "=" + std::to_string(static_cast<int>(door)) + " " +
                             std::to_string(static_cast<int>(order));
    // The plug-in's application may stay to the end on purpose (no leak check);
    // the address sanitizer, where there is one, still stops it at a memory error.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0";
    o.run = testcommon::runChild({self, "--gtest_filter=LateHost.Runs"},
                                 {rowText, noLeakCheck, "LOCPATH=" + locales, std::string("LC_ALL=") + kCommaLocale,
                                  std::string("DESKTOP_STARTUP_ID=") + kStartupId},
                                 limit ? std::atof(limit) : kChildSeconds);
    o.lastStep = o.run.lastOutLine("step ");
    return o;
}

// Qt's warnings that tell its main thread, or a thread's objects, went wrong.
constexpr const char* kNotMainThread = "not created in the main() thread";
constexpr const char* kMoveToThread = "QObject::moveToThread";
constexpr const char* kStartTimer = "QObject::startTimer";

class LateQtApplication : public ::testing::TestWithParam<Door> {};

TEST_P(LateQtApplication, NoOrderHangsAndEachInstanceWorksOrIsRefusedAtOnce)
{
    std::string error;
    if (!editorhost::haveDisplay() || !X11Window::displayOpens(error))
        GTEST_SKIP() << "no X display (run under xvfb-run with QT_QPA_PLATFORM=xcb) " << error;
    const Door door = GetParam();
    const std::string locales = testsupport::germanLocaleFolder();
    ASSERT_FALSE(locales.empty()) << "no German locale of the tests' own (localedef: the locales package)";
    std::vector<const Row*> rows;
    for (const Row& r : kRows)
        if (door == Door::Vst3 || r.order != Order::Scan)
            rows.push_back(&r);
    // One row at a time: the rows' windows share the X server, and one over another would
    // spoil the other's grabs.
    std::vector<Outcome> outcomes;
    for (const Row* r : rows)
        outcomes.push_back(runRow(door, r->order, locales));
    const bool printFigures = figuresWanted();
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const Row& row = *rows[j];
        const Outcome& o = outcomes[j];
        SCOPED_TRACE(std::string(door == Door::Vst3 ? "VST 3, " : "VST 2, ") + row.name);
        std::string firstWarning;
        const int warnings = o.threadWarnings(&firstWarning);
        if (printFigures) {
            std::printf("ROW %s %s | %s | %.1f s | last step: %s | thread warnings %d%s%s\n",
                        door == Door::Vst3 ? "vst3" : "vst2", row.name, o.run.killed ? "HUNG (killed)" : "ended",
                        o.run.seconds, o.lastStep.c_str(), warnings, warnings ? ": " : "", firstWarning.c_str());
            std::printf("    Qt lines: %d \"not created in the main() thread\", %d moveToThread, %d startTimer, "
                        "%d killTimer\n",
                        o.linesWith(kNotMainThread), o.linesWith(kMoveToThread), o.linesWith(kStartTimer),
                        o.linesWith("killTimer"));
            std::istringstream lines(o.run.out);
            std::string line;
            while (std::getline(lines, line))
                if (line.rfind("figure ", 0) == 0)
                    std::printf("    %s\n", line.c_str() + 7);
            std::istringstream err(o.run.err);
            while (std::getline(err, line))
                if (line.rfind("Torvix:", 0) == 0)
                    std::printf("    stderr: %s\n", line.c_str());
        }
        EXPECT_FALSE(o.run.killed) << "hung at: " << o.lastStep << "\n" << o.run.describe();
        EXPECT_TRUE(o.run.exited && o.run.code == 0) << o.run.describe();
        EXPECT_EQ(o.lastStep, "the end") << o.run.describe();
        const bool beside = row.order == Order::Kept || row.order == Order::KeptEditor;
        const bool keptAcross = beside || row.order == Order::KeptDeleted;
        // The host's application runs its timers and queued calls, and paints its window. Beside
        // the plug-in's own application (an instance kept alive across the host's making of
        // its own) its timers and queued calls run, but a first paint of its window is at
        // times lost: Qt's window-system events are one queue for the process, and the
        // plug-in's thread, waking once more before it sees the host's application, may take
        // them (the figure is printed, not checked).
        if (keptAcross) {
            EXPECT_EQ(o.value("host_app_failed").rfind("timer 1, queued call 1", 0) == 0 ||
                          o.value("host_app_works") == "yes",
                      true)
                << o.value("host_app_failed");
        } else {
            EXPECT_EQ(o.value("host_app_works"), "yes") << o.value("host_app_failed");
        }
        EXPECT_EQ(o.value("host_app_works_at_end"), "yes");
        // The plug-in's threads sleep while the host does (a spinning thread: about 100).
        for (const char* cpu : {"cpu_before_app", "cpu_after_app", "cpu_after_new_instance"})
            EXPECT_LT(o.number(cpu), 25.0) << cpu;
        // Once no instance of the plug-in's own application is left, Qt's record of its main
        // thread names the host's, Qt's plug-in objects go to it, and the host's new windows
        // paint; its style's drawing finds Qt's pixmap cache on its own thread.
        EXPECT_EQ(o.value("record_at_end"), "main");
        EXPECT_EQ(o.value("host_windows_paint"), "yes") << o.run.out;
        EXPECT_EQ(o.value("host_draws_widgets"), "yes");
        EXPECT_EQ(o.linesWith(kMoveToThread), 0) << o.run.err;
        EXPECT_EQ(o.linesWith(kStartTimer), 0) << o.run.err;
        // The host's process as the plug-in found it: nothing added to or taken from its
        // environment, its locale, its Xlib handlers; its names; a Qt application's locale and
        // density (an application made after the plug-in's gets what one made first gets).
        // What the host changed while the plug-in's application was made stays the host's.
        const bool meanwhile = row.order == Order::Meanwhile;
        const std::string changedMeanwhile = meanwhile ? "+LATE_HOST_ADDED=1 " : "";
        if (row.order != Order::Usual && row.order != Order::Restart) {
            EXPECT_EQ(o.value("environment_before_app"), meanwhile ? "+LATE_HOST_ADDED=1 -LATE_HOST_GONE=1" : "none");
            if (!meanwhile)
                EXPECT_EQ(o.value("locale_before_app"), o.value("locale_at_start"));
            EXPECT_EQ(o.value("money_before_app"), meanwhile ? kCommaLocale : o.value("money_at_start"));
            EXPECT_EQ(o.value("numbers_before_app"), o.value("numbers_at_start"));
        }
        // The host's application takes the launcher's variable out as its X11 platform comes up,
        // as without the plug-in; beside an instance kept on the plug-in's application the
        // platform is the one that came up there, and the variable stays as the host had it.
        EXPECT_EQ(o.value("environment_at_end"),
                  keptAcross ? std::string("none")
                             : changedMeanwhile + "-DESKTOP_STARTUP_ID=" + kStartupId + (meanwhile ? " -LATE_HOST_GONE=1" : ""));
        if (!o.value("xlib_handlers_after_instance").empty()) {
            EXPECT_EQ(o.value("xlib_handlers_after_instance"), meanwhile ? "host's later/host's later" : "host's/host's");
        }
        if (row.order == Order::Editor) {
            EXPECT_EQ(o.value("xlib_io_handler_after_editor"), "host's");
        }
        EXPECT_EQ(o.value("host_names"), "Host Maker/Late Host");
        EXPECT_NE(o.value("host_settings_file").find("/Host Maker/Late Host.conf"), std::string::npos)
            << o.value("host_settings_file");
        const char* fontDpi = std::getenv("QT_FONT_DPI");
        EXPECT_EQ(o.value("child_font_dpi"), fontDpi ? fontDpi : "unset");
        if (!fontDpi) {
            EXPECT_NEAR(o.number("host_logical_dpi"), o.number("host_physical_dpi"), 1.5);
        }
        EXPECT_EQ(o.value("numbers_at_start"), "C 0.50 0.5");
        EXPECT_EQ(o.value("numbers_after_app"), "de_DE.UTF-8 0,50 0");
        if (row.order == Order::KeptDeleted) {
            EXPECT_EQ(o.value("record_after_kept_deleted"), "main");
            EXPECT_EQ(o.value("host_windows_paint_after_kept_deleted"), "yes") << o.run.out;
        }
        if (!beside) {
            // Qt's main thread is the host's: its application is made where Qt expects it.
            if (row.order == Order::PlainScan) {
                // Nothing tells the plug-in that the main thread touched Qt: Qt warns as the
                // application is made there, which then names its own thread.
                EXPECT_EQ(o.value("record_after_app"), "main");
                EXPECT_EQ(o.linesWith(kNotMainThread), 1) << o.run.err;
                EXPECT_EQ(warnings, 1) << o.run.err;
            } else if (row.order != Order::KeptDeleted) {
                EXPECT_EQ(o.value("record_after_app"), "main");
                EXPECT_EQ(o.linesWith(kNotMainThread), 0) << o.run.err;
                // Nothing of the plug-in's Qt is left in the host's way: Qt warns of no
                // thread at all.
                EXPECT_EQ(warnings, 0) << firstWarning << "\n" << o.run.err;
            }
            EXPECT_EQ(o.value("new_instance"), "made") << o.run.err;
            EXPECT_GT(o.number("new_peak"), 0.01);
            EXPECT_EQ(o.value("new_editor"), "opened") << o.run.err;
            EXPECT_GE(o.number("new_editor_colours"), torvix::host::kDrawnEditorColours);
            EXPECT_EQ(o.value("new_editor_follows"), "yes") << o.run.out;
            EXPECT_EQ(o.value("new_editors_drawn"), "yes") << o.run.out;
        } else {
            // The plug-in's own application still serves the kept instance: a new one is
            // refused at once, with the reason; the kept one plays on.
            EXPECT_EQ(o.value("new_instance"), "refused");
            EXPECT_TRUE(o.saidRefused("a new instance")) << o.run.err;
        }
        if (keptAcross) {
            EXPECT_GT(o.number("kept_peak"), 0.01);
        }
        if (row.order == Order::KeptEditor) {
            EXPECT_EQ(o.value("kept_editor"), "refused");
            EXPECT_TRUE(o.saidRefused("the editor")) << o.run.err;
        }
        if (row.order == Order::Editor) {
            EXPECT_GE(o.number("first_editor_colours"), torvix::host::kDrawnEditorColours);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Doors, LateQtApplication, ::testing::Values(Door::Vst3, Door::Vst2),
                         [](const ::testing::TestParamInfo<Door>& info) {
                             return std::string(info.param == Door::Vst3 ? "Vst3" : "Vst2");
                         });

} // namespace
