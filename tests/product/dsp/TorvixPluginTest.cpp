// The product's plug-in object and init object: assembly of the DSP side on the first
// Router request, the interface ids, program changes reaching the controller, the order
// of destruction, creation by class name, and the Qt application object.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QObject>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/environment_entries.h"
#include "tests/common/temp_folder.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Voice.h"
#include "family/plugin/PluginTestSupport.h"
#include "framework/CFactory.h"
#include "framework/IRTASGUIInterface.h"
#include "framework/IRTASPluginInfoInterface.h"
#include "framework/InterfaceIds.h"
#include "product/dsp/TorvixInitObject.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"
#include "product/dsp/TorvixTubeSynth.h"

using plugintest::MockHost;
using plugintest::TestDSP;

namespace {

// The test doubles write their names here as they go away, so a test can compare the order of
// destruction with an expected list. The vector outlives single tests, so the fixture empties it
// before it builds the plug-in; otherwise the releases of the previous test would still be in it.
std::vector<std::string> g_log;

// The test DSP with the faces the product DSP offers.
class ProductTestDSP : public TestDSP, public zel::CInterfaceComponent {
public:
    ProductTestDSP() : zel::CInterfaceComponent(1002) {}
    ~ProductTestDSP() override { g_log.push_back("dsp"); }
    // Stays null until the plug-in calls the setAutomation hook returned by makeTestDSP, so a
    // comparison with the host proves that the hook ran during assembly.
    zelPlugin::IAutomationInterface* automation = nullptr;
};

// Stands in for the product's DSP factory and ignores both arguments. One object fills the dsp and
// asyncMidi slots, so the parts are two views of a single instance and must not be released
// separately. The hooks are lambdas without captures and get the DSP handed back as a zqDSP
// pointer.
TorvixDSPParts makeTestDSP(zqDSP_Parent*, zqStreamInfo*)
{
    auto* dsp = new ProductTestDSP;
    TorvixDSPParts parts;
    parts.dsp = dsp;
    parts.asyncMidi = dsp;
    // Puts a single assignment in slot 74, aimed at parameter 1. The flat index comes from the
    // assignments' Router, so the Router must be set in them and already know this DSP when the
    // hook runs. The assembly test counts this one entry and then drives it with controller 74.
    parts.addDefaultAssignments = [](zqDSP* d, InstanceAssignments* a) {
        a->addAssignment(74, new CKestrineAssignment(d->asDSPInterface(), 1, a->getRouter()->flatIndex(d, 1)));
    };
    // The static_cast holds because this hook travels with the ProductTestDSP made above; pairing
    // it with another DSP type would be undefined behaviour.
    parts.setAutomation = [](zqDSP* d, zelPlugin::IAutomationInterface* au) {
        static_cast<ProductTestDSP*>(d)->automation = au;
    };
    return parts;
}

// QObject has to be the first base, since moc expects that under multiple inheritance. Q_OBJECT in
// a source file also needs the .moc include at the very end, or the slot and the meta object would
// not link.
class TestController : public QObject, public zel::CInterfaceComponent {
    Q_OBJECT
public:
    ~TestController() override { g_log.push_back("controller"); }
    std::vector<int> programs;
    int defaults = 0;
public slots:
    // Records the programs in order of arrival, so a test sees both whether a change was delivered
    // and when.
    void programChange(int program) { programs.push_back(program); }
};

// The same object serves as component and as object: the first answers interface requests, the
// second gives access to the Qt side, such as the object name and the slot. Both pointers die
// together with the one controller.
TorvixControllerParts makeTestController(zqDSP*, TorvixPlugin*, Router*, const char*)
{
    auto* c = new TestController;
    TorvixControllerParts parts;
    parts.component = c;
    parts.object = c;
    // Receives the plain QObject and casts it back to the type created here. Counting the calls
    // lets the test show that postInit loads the defaults exactly once.
    parts.loadDefault = [](QObject* o) { ++static_cast<TestController*>(o)->defaults; };
    return parts;
}

// An editor without a window. Its interface methods do nothing or answer a fixed value, apart from
// idle, which counts its calls, and release, which logs.
class TestEditor : public zel::CInterfaceComponent, public zelPlugin::IRTASGUIInterface {
public:
    TestEditor() : zel::CInterfaceComponent(1005) {}
    // Ends the object's life itself, so the caller must not touch the pointer afterwards. The log
    // entry is written here and not in the destructor, which means it marks the moment the plug-in
    // lets go of the editor.
    void release() override
    {
        g_log.push_back("editor");
        delete this;
    }
    void getSize(std::int32_t* w, std::int32_t* h) override { *w = *h = 0; }
    void setHostValue(std::int32_t) override {}
    void attach(void*, std::int32_t, std::int32_t) override {}
    void detach() override {}
    void idle() override { ++idles; }
    void setParameter(std::int32_t, float) override {}
    void setAutomationState(std::int32_t, std::int32_t) override {}
    std::int32_t parameterAt(std::int32_t, std::int32_t) override { return -1; }
    void invalidateRect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void setApplicationValue(std::intptr_t) override {}
    bool restoreState(const char*, std::int32_t, bool) override { return true; }
    const char* saveState(std::int32_t*) override { return nullptr; }
    int idles = 0;
};

// Both fields name the same new object, once for each of its two bases. It leaves through release,
// which deletes it once.
TorvixEditorParts makeTestEditor(TorvixPlugin*)
{
    auto* e = new TestEditor;
    return TorvixEditorParts{e, e};
}

// Builds a fresh plug-in around a mock host for each test. The three factories are static settings
// of TorvixPlugin and outlive the object, so the fixture sets them before construction and puts
// them back afterwards; a test that leaves its own factory installed does not affect the next one.
struct PluginFixture : ::testing::Test {
    PluginFixture()
    {
        g_log.clear();
        savedDSPFactory = TorvixPlugin::dspFactory();
        TorvixPlugin::setDSPFactory(&makeTestDSP);
        TorvixPlugin::setControllerFactory(nullptr);
        TorvixPlugin::setEditorFactory(nullptr);
        plugin = new TorvixPlugin(&host);
        // The host is registered under both ids before a test asks for the Router, because that
        // request assembles the DSP side, and the assembled DSP is expected to hold the host as
        // its automation.
        plugin->addInterface(&host, zel::InterfaceId::Automation);
        plugin->addInterface(&host, zel::InterfaceId::DSPParent);
    }
    ~PluginFixture() override
    {
        // A test that releases the plug-in itself sets the pointer to null, which prevents a
        // second release here. The release runs in the destructor body, while the host member the
        // plug-in points to is still alive.
        if (plugin)
            plugin->release();
        TorvixPlugin::setDSPFactory(savedDSPFactory);
        TorvixPlugin::setControllerFactory(nullptr);
        TorvixPlugin::setEditorFactory(nullptr);
    }
    // A request can have side effects: asking for 1002 builds the DSP side, and asking for 1005
    // builds the editor when a factory is set.
    zel::CInterfaceComponent* ask(std::int32_t id) { return plugin->getInterface(id); }

    MockHost host;
    TorvixPlugin* plugin = nullptr;
    TorvixDSPFactory savedDSPFactory = nullptr;
};

} // namespace

// Walks through the ids before and after assembly. The order matters: 3 has to be asked before
// 1002 to see null, as the assignments that answer it come into being with the Router.
TEST_F(PluginFixture, FirstRouterRequestAssemblesTheDspSide)
{
    EXPECT_EQ(ask(0), plugin);
    EXPECT_EQ(dynamic_cast<zelPlugin::IPostInitInterface*>(ask(7)), plugin);
    EXPECT_NE(dynamic_cast<zelPlugin::IStreamInfoInterface*>(ask(1)), nullptr);
    EXPECT_EQ(ask(3), nullptr); // nothing built yet

    auto* router = dynamic_cast<zelPlugin::IDSPInterface*>(ask(1002));
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(ask(1002), plugin->getRouter());                 // built once
    EXPECT_EQ(router->getParameterCount(false), TestDSP::kPublished);
    EXPECT_EQ(plugin->getRouter()->automationStates().size(), static_cast<std::size_t>(TestDSP::kPublished));

    auto* dsp = static_cast<ProductTestDSP*>(plugin->getDSP());
    EXPECT_EQ(dsp->getName(), "Torvix");
    EXPECT_EQ(dsp->automation, static_cast<zelPlugin::IAutomationInterface*>(&host));
    EXPECT_EQ(ask(4), static_cast<zel::CInterfaceComponent*>(dsp));
    auto* midi = dynamic_cast<zelPlugin::IMIDIInterface*>(ask(3));
    ASSERT_EQ(midi, static_cast<zelPlugin::IMIDIInterface*>(plugin->getAssignments()));
    EXPECT_EQ(plugin->getDSPHolder()->dsp, dsp);
    EXPECT_EQ(plugin->getAssignments()->assignmentCount(), 1); // the product's defaults

    // Controller 74 reaches the DSP through the host adapter, as the processor does it.
    host.router = plugin->getRouter();
    // A control change on the first channel with controller 74 at its top value. 127 / 127 gives
    // 1.0, which the default assignment of slot 74 carries to parameter 1. The mock host needs its
    // router pointer first, since the value travels back through it.
    const std::uint8_t cc[3] = {0xB0, 74, 127};
    EXPECT_TRUE(midi->midiIn(cc, 0, true));
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 1.0f);

    // Without editor and controller code: 5, 6 and 1005 answer null; so does any other id.
    EXPECT_EQ(ask(5), nullptr);
    EXPECT_EQ(ask(6), nullptr);
    EXPECT_EQ(ask(1005), nullptr);
    EXPECT_EQ(ask(5001), nullptr);
    EXPECT_TRUE(plugin->postInit());

    // The versioned chunk carries the product name.
    std::int32_t size = 0;
    // The returned array belongs to the caller and is freed with delete[]. The code is a
    // four-character constant packed into an integer, not a string.
    const char* chunk = static_cast<const char*>(plugin->getChunk('chnk', &size));
    ASSERT_EQ(size, 32);
    delete[] chunk;
}

TEST_F(PluginFixture, ProgramChangeReachesTheControllerAtIdle)
{
    // The factory must be in place before the Router request below, as the controller is created
    // during that assembly.
    TorvixPlugin::setControllerFactory(&makeTestController);
    ask(1002);
    auto* controller = static_cast<TestController*>(plugin->getController());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->objectName(), QStringLiteral("TorvixController"));
    EXPECT_EQ(ask(5), static_cast<zel::CInterfaceComponent*>(controller));
    EXPECT_EQ(ask(6), static_cast<zel::CInterfaceComponent*>(controller));

    // A program change has two bytes, here program 5 on the first channel. midiIn leaves the
    // controller untouched; the program waits in the plug-in until idle delivers it, which the
    // empty list before idle and the single 5 after it show.
    const std::uint8_t pc[2] = {0xC0, 5};
    dynamic_cast<zelPlugin::IMIDIInterface*>(ask(3))->midiIn(pc, 0, true);
    EXPECT_TRUE(controller->programs.empty());
    plugin->idle();
    EXPECT_EQ(controller->programs, std::vector<int>{5});

    EXPECT_TRUE(plugin->postInit());
    EXPECT_EQ(controller->defaults, 1);
}

TEST_F(PluginFixture, EditorIsBuiltOnceAndTheDspGoesFirstOnRelease)
{
    TorvixPlugin::setControllerFactory(&makeTestController);
    TorvixPlugin::setEditorFactory(&makeTestEditor);
    ask(1002);
    // The first request for 1005 builds the editor, and the second has to return the same pointer
    // rather than a second editor.
    auto* editor = dynamic_cast<zelPlugin::IRTASGUIInterface*>(ask(1005));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(dynamic_cast<zelPlugin::IRTASGUIInterface*>(ask(1005)), editor);
    plugin->editorIdle();
    EXPECT_EQ(static_cast<TestEditor*>(editor)->idles, 1);

    // The DSP has to be gone before the editor and the controller, so neither can disappear while
    // a DSP that might still report to it exists. Setting the pointer to null keeps the fixture
    // from releasing the plug-in again.
    plugin->release();
    plugin = nullptr;
    EXPECT_EQ(g_log, (std::vector<std::string>{"dsp", "editor", "controller"}));
}

// With no DSP factory the Router request still succeeds, and the Router behaves like an empty DSP
// with no parameters. The MIDI side exists as well, so id 3 does not depend on a DSP being there.
TEST_F(PluginFixture, WithoutADspFactoryTheRouterIsSilent)
{
    TorvixPlugin::setDSPFactory(nullptr);
    auto* router = dynamic_cast<zelPlugin::IDSPInterface*>(ask(1002));
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->getParameterCount(false), 0);
    // The buffers start at one, so a zero at the end proves that process wrote them. The clear
    // flag is taken back once the request has been carried out, hence the expected value of 0.
    float left[8] = {1, 1, 1, 1, 1, 1, 1, 1}, right[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float* outs[2] = {left, right};
    std::uint32_t flags = zelPlugin::kProcessClearOutputs;
    router->process(nullptr, outs, 8, &flags, 0);
    EXPECT_EQ(left[7], 0.0f);
    EXPECT_EQ(flags, 0u);
    EXPECT_NE(ask(3), nullptr);
}

TEST_F(PluginFixture, TheProductDspBehindTheRouter)
{
    // The synth module and the voice size are set up by hand, because no init object runs in this
    // test. Both steps precede the Router request, which builds the real DSP. The product factory
    // then replaces the fixture's test factory until the fixture restores the saved one.
    TorvixTubeSynth::registerModule();
    Zel::N4::N4VoiceManager::setVoiceSize(TorvixTubeSynth::voiceRecordSize());
    installTorvixDSPFactory();
    auto* router = dynamic_cast<zelPlugin::IDSPInterface*>(ask(1002));
    ASSERT_NE(router, nullptr);
    auto* dsp = dynamic_cast<TorvixDSP*>(plugin->getDSP());
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->getName(), "Torvix");
    // Five rows of the product itself plus 51 rows of the synth make 56, so 55 is the last valid
    // index and 56 the first one outside.
    EXPECT_EQ(router->getParameterCount(false), 56);
    router->setParameter(56, 0.5f); // beyond the DSP: ignored
    EXPECT_EQ(router->getParameter(56), 0.0f);
    EXPECT_NE(dynamic_cast<zelPlugin::IDSPAsyncMidiInterface*>(ask(4)), nullptr);
    EXPECT_EQ(plugin->getAssignments()->assignmentCount(), 23); // the product's defaults
    EXPECT_EQ(dsp->getAutomation(), static_cast<zelPlugin::IAutomationInterface*>(&host));

    // The product DSP's one state code travels through the plug-in object.
    std::int32_t size = 0;
    const char* preset = static_cast<const char*>(plugin->getChunk('prst', &size));
    ASSERT_NE(preset, nullptr);
    EXPECT_STREQ(preset, "/Default");
    delete[] preset;

    // Its sound lives in the parameters: 'chnk' is the 32-byte wrapper around no data,
    // and handing it back is accepted without changing anything.
    router->setParameter(20, 0.9f);
    const char* chnk = static_cast<const char*>(plugin->getChunk('chnk', &size));
    ASSERT_NE(chnk, nullptr);
    // QByteArray copies the bytes here, so the array from getChunk can be freed at once while the
    // copy is handed back through setChunk.
    const QByteArray chunk(chnk, size);
    delete[] chnk;
    EXPECT_EQ(chunk.size(), 32);
    EXPECT_EQ(chunk.right(8), QByteArray::fromHex("ffffffffdeadbeef"));
    EXPECT_TRUE(plugin->setChunk('chnk', chunk.constData(), chunk.size()));
    EXPECT_FALSE(plugin->isSettingsIncompatible());
    EXPECT_FLOAT_EQ(router->getParameter(20), 0.9f);

    // 'midi' carries the 23 default assignments; read back they replace the current set.
    const char* midi = static_cast<const char*>(plugin->getChunk('midi', &size));
    ASSERT_NE(midi, nullptr);
    const QByteArray midiChunk(midi, size);
    delete[] midi;
    // Emptying the set first makes the later count meaningful: the 23 entries can then come from
    // nothing but the chunk.
    plugin->getAssignments()->clearAssignments();
    EXPECT_TRUE(plugin->setChunk('midi', midiChunk.constData(), midiChunk.size()));
    EXPECT_EQ(plugin->getAssignments()->assignmentCount(), 23);
}

TEST(TorvixCreators, RegisteredByClassName)
{
    torvixRegisterCreators();
    MockHost host;
    zelPlugin::CPlugin* plugin =
        zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>::create("ZELPluginInstance", &host);
    ASSERT_NE(dynamic_cast<TorvixPlugin*>(plugin), nullptr);
    EXPECT_EQ(static_cast<TorvixPlugin*>(plugin)->getAdapter(), &host);
    plugin->release();
    // Creators are kept apart by product type as well as by name. ZELInitObject is registered for
    // init objects, so looking it up among the plug-ins finds nothing and yields null.
    EXPECT_EQ((zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>::create("ZELInitObject",
                                                                                                  &host)),
              nullptr);
}

// The first half checks the pure decision: offscreen is chosen when no platform is named and no
// display can be reached. The second half checks how reachability is found out, using the real
// environment variables.
TEST(TorvixInitObject, PlatformFallbackOnlyWithoutDisplayAndWithoutChoice)
{
    EXPECT_EQ(TorvixInitObject::fallbackPlatform("", false), QByteArray("offscreen"));
    EXPECT_TRUE(TorvixInitObject::fallbackPlatform("", true).isEmpty());
    EXPECT_TRUE(TorvixInitObject::fallbackPlatform("xcb", false).isEmpty());

    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The restore at the end relies on this difference.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    for (const char* dead : {":4711", "unix:4711.0", "not a display", ""}) {
        qputenv("DISPLAY", dead);
        EXPECT_FALSE(TorvixInitObject::displayReachable()) << dead;
    }
    // A live Wayland socket without an X server: Qt would load its X11 platform and stop
    // the host when it cannot connect, so this is no reachable display either.
    testcommon::TempFolder folder("torvix_wayland");
    const std::string socketPath = folder.file("wayland-0");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field, into a structure that was zeroed, guarantees a
    // terminated path.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough for a client to connect, even though nobody accepts, so the Wayland
    // socket counts as live while the X display still points nowhere.
    ASSERT_EQ(::listen(listener, 1), 0);
    qputenv("WAYLAND_DISPLAY", QByteArray::fromStdString(socketPath));
    qputenv("DISPLAY", ":4711");
    EXPECT_FALSE(TorvixInitObject::displayReachable());
    ::close(listener);
    qunsetenv("WAYLAND_DISPLAY");

    savedDisplay.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", savedDisplay);
    if (!savedWayland.isNull())
        qputenv("WAYLAND_DISPLAY", savedWayland);
}

TEST(TorvixInitObject, MakesTheApplicationObjectAndRegistersTheSynth)
{
    // Another test or the test runner may already have made an application, and a process can hold
    // just one. The state is noted first, and the later expectations follow it in both cases.
    const bool hostHadOne = QCoreApplication::instance() != nullptr;
    // Without an application this is false, which is also what is expected once our own
    // application has switched the effects off. With a host application it holds that host's
    // setting, which must survive.
    const bool hostAnimatesMenus = hostHadOne && QApplication::isEffectEnabled(Qt::UI_AnimateMenu);
    torvixRegisterCreators();
    // Creating the object does all the work checked below: it provides the application, registers
    // the synth and sizes the voice slots.
    zelPlugin::CInitObject* init = zel::CFactory<zelPlugin::CInitObject>::create("ZELInitObject");
    ASSERT_NE(dynamic_cast<TorvixInitObject*>(init), nullptr);
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_EQ(static_cast<TorvixInitObject*>(init)->ownApplication(),
              hostHadOne ? nullptr : QCoreApplication::instance()); // never a second one
    // Our own application switches the effects off; a host's keeps its settings.
    EXPECT_EQ(QApplication::isEffectEnabled(Qt::UI_AnimateMenu), hostAnimatesMenus);
    EXPECT_EQ(Zel::N4::N4ModuleRegistry::kindOf("TorvixTubeSynth"), 2);
    EXPECT_TRUE(Zel::N4::N4ModuleRegistry::isAvailable("TorvixTubeSynth"));
    // Voice slots are sized for the largest registered instrument, so they hold the synth's record.
    EXPECT_EQ(Zel::N4::N4VoiceManager::voiceSize(), Zel::N4::N4ModuleRegistry::largestVoiceSize());
    EXPECT_GE(Zel::N4::N4VoiceManager::voiceSize(), TorvixTubeSynth::voiceRecordSize());
    const std::int32_t id = 1004;
    auto* info = dynamic_cast<zelPlugin::IRTASPluginInfoInterface*>(init->getInterface(id));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getProductID(), 'Torv');
    // Deleting the init object takes down an application it made itself and leaves a host's in
    // place, so the process ends up as it began.
    delete init;
    EXPECT_EQ(QCoreApplication::instance() != nullptr, hostHadOne);
}

// Without a display (and without a platform the host chose) the plug-in's own application
// runs offscreen, and the host's environment stays as it was: a program the host starts
// (a Qt program of its own, on a Wayland desktop) must not inherit an offscreen platform.
TEST(TorvixInitObject, WithoutDisplayRunsOffscreenAndLeavesTheEnvironment)
{
    // Qt picks its platform when the application is constructed, so an existing one would leave
    // nothing to test here.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "the process has an application already";
    const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", ":4711");
    // The snapshot is taken after the test's own changes, so a difference later on could come only
    // from creating the init object.
    const std::vector<std::string> before = testcommon::environmentEntries();
    torvixRegisterCreators();
    zelPlugin::CInitObject* init = zel::CFactory<zelPlugin::CInitObject>::create("ZELInitObject");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_EQ(testcommon::environmentEntries(), before);
    // The application goes away before the variables are restored, so it has run entirely under
    // the conditions set above.
    delete init;
    if (!savedPlatform.isNull())
        qputenv("QT_QPA_PLATFORM", savedPlatform);
    savedDisplay.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", savedDisplay);
    if (!savedWayland.isNull())
        qputenv("WAYLAND_DISPLAY", savedWayland);
}

#include "TorvixPluginTest.moc"
