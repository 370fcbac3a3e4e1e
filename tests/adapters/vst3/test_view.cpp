// The editor view: creation, attaching to the host's window, resizing through the host's
// frame on the processor's timer, and keys, with a small Qt editor under the off-screen
// platform.
#include "qt_test_editor.h"

#include "adapters/vst3/ZelVstView.h"

namespace vst3test {
namespace {

// The host's frame: records the sizes asked for.
class TestFrame : public IPlugFrame {
public:
    tresult PLUGIN_API resizeView(IPlugView* v, ViewRect* r) override
    {
        sizes.push_back({r->getWidth(), r->getHeight()});
        view = v;
        return kResultTrue;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    std::vector<std::pair<int32, int32>> sizes;
    IPlugView* view = nullptr;
};

const auto kX11 = kPlatformTypeX11EmbedWindowID;
void* const kHostWindow = reinterpret_cast<void*>(0x4200001);

// An editor that is its own top-level widget, as the product's editor root is, with a key
// probe inside.
class WidgetEditor : public QWidget, public QuietEditor {
public:
    WidgetEditor() : probe(new KeyProbe(this)) { resize(400, 300); }
    void getSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = width();
        *h = height();
    }
    void attach(void* parent, std::int32_t x, std::int32_t y) override { ZelVstHostWindow::embed(this, parent, x, y); }
    void detach() override { ZelVstHostWindow::release(this); }

    KeyProbe* probe;
};

class WidgetEditorPlugin : public TestPlugin {
public:
    using TestPlugin::TestPlugin;
    ~WidgetEditorPlugin() override
    {
        clear();
        delete widgetEditor;
    }
    zel::CInterfaceComponent* getInterface(const std::int32_t& id) override
    {
        if (id == 1005 && !widgetEditor && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            widgetEditor = new WidgetEditor;
            addComponent(widgetEditor);
        }
        return TestPlugin::getInterface(id);
    }
    WidgetEditor* widgetEditor = nullptr;
};

class View : public Vst3Fixture {
protected:
    void SetUp() override
    {
        Vst3Fixture::SetUp();
        registerViewPlugin();
    }
    void TearDown() override
    {
        if (view)
            view->release();
        view = nullptr;
        Vst3Fixture::TearDown();
        app.reset(); // later tests run without a display again
        EXPECT_EQ(liveEditors(), 0);
    }
    void startWithDisplay()
    {
        app = makeTestApplication();
        start();
    }
    ZelVstView* makeView()
    {
        IPlugView* v = inst->controller->createView("editor");
        view = v;
        return dynamic_cast<ZelVstView*>(v);
    }
    QtTestEditor* editor() const { return dynamic_cast<ViewPlugin*>(plugin)->qtEditor; }

    std::unique_ptr<QApplication> app;
    IPlugView* view = nullptr;
};

TEST_F(View, NoDisplayNoView)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    options().withEditor = true;
    start();
    ASSERT_NE(plugin->editor, nullptr);
    EXPECT_FALSE(ZelVstView::displayAvailable());
    EXPECT_EQ(inst->controller->createView("editor"), nullptr); // fails cleanly, the host goes on
}

TEST_F(View, CreatedForTheEditorOnly)
{
    startWithDisplay();
    EXPECT_EQ(inst->controller->createView("other"), nullptr);
    ZelVstView* v = makeView();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getEditor(), editor());
    ViewRect r;
    ASSERT_EQ(v->getSize(&r), kResultOk);
    EXPECT_EQ(r.getWidth(), 800);
    EXPECT_EQ(r.getHeight(), 600);
    EXPECT_EQ(v->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(v->isPlatformTypeSupported(kX11), kResultTrue);
    EXPECT_EQ(v->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(v->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(v->canResize(), kResultFalse);
    EXPECT_EQ(v->onWheel(1.f), kResultFalse);
    // The host cannot impose a size.
    ViewRect other(0, 0, 10, 10);
    EXPECT_EQ(v->onSize(&other), kResultFalse);
    v->getSize(&r);
    EXPECT_EQ(r.getWidth(), 800);
}

TEST_F(View, AttachShowsTheEditorAndDetachHidesIt)
{
    startWithDisplay();
    ZelVstView* v = makeView();
    ASSERT_NE(v, nullptr);
    QtTestEditor* e = editor();
    EXPECT_FALSE(e->window->isVisible());

    EXPECT_EQ(v->attached(kHostWindow, kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(v->attached(nullptr, kX11), kInvalidArgument);
    EXPECT_TRUE(e->attachedTo.empty());

    ASSERT_EQ(v->attached(kHostWindow, kX11), kResultOk);
    EXPECT_EQ(e->attachedTo, std::vector<void*>{kHostWindow});
    EXPECT_TRUE(e->window->isVisible());
    EXPECT_FALSE(e->embedded); // the off-screen platform has no foreign windows
    EXPECT_EQ(v->getParentWindow(), kHostWindow);
    EXPECT_EQ(inst->controller->getCurrentView(), v);
    EXPECT_EQ(v->attached(kHostWindow, kX11), kResultFalse); // already attached

    ASSERT_EQ(v->removed(), kResultOk);
    EXPECT_EQ(e->detaches, 1);
    EXPECT_FALSE(e->window->isVisible());
    EXPECT_EQ(v->getParentWindow(), nullptr);
    EXPECT_EQ(inst->controller->getCurrentView(), nullptr);
    EXPECT_EQ(v->removed(), kResultFalse);

    // Attached again, then released by the host without removing: detached on the way out.
    ASSERT_EQ(v->attached(kHostWindow, kX11), kResultOk);
    view->release();
    view = nullptr;
    EXPECT_EQ(e->detaches, 2);
    EXPECT_EQ(inst->controller->getCurrentView(), nullptr);
}

// Two views of one controller: the editor is one window, shown in one host window at a
// time. While a view shows it, the controller makes no second view and a view made before
// cannot be attached, so the first keeps its editor; once it is removed, another view can
// show the editor.
TEST_F(View, ASecondViewIsRefusedWhileTheFirstShowsTheEditor)
{
    startWithDisplay();
    ZelVstView* first = makeView();
    ASSERT_NE(first, nullptr);
    IPlugView* early = inst->controller->createView("editor"); // made before the first is attached
    ASSERT_NE(early, nullptr);
    ASSERT_EQ(first->attached(kHostWindow, kX11), kResultOk);
    QtTestEditor* e = editor();

    void* const otherWindow = reinterpret_cast<void*>(0x4200002);
    EXPECT_EQ(inst->controller->createView("editor"), nullptr);
    EXPECT_EQ(early->attached(otherWindow, kX11), kResultFalse);
    EXPECT_EQ(early->removed(), kResultFalse);
    early->release();
    EXPECT_EQ(e->attachedTo, std::vector<void*>{kHostWindow});
    EXPECT_EQ(e->detaches, 0);
    EXPECT_TRUE(e->window->isVisible());
    EXPECT_EQ(inst->controller->getCurrentView(), first);

    ASSERT_EQ(first->removed(), kResultOk);
    IPlugView* second = inst->controller->createView("editor");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->attached(otherWindow, kX11), kResultOk);
    EXPECT_EQ(e->attachedTo, (std::vector<void*>{kHostWindow, otherWindow}));
    EXPECT_TRUE(e->window->isVisible());
    EXPECT_EQ(second->removed(), kResultOk);
    second->release();
}

TEST_F(View, EditorGoneWithItsProcessorIsNotCalled)
{
    startWithDisplay();
    ZelVstView* v = makeView();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->attached(kHostWindow, kX11), kResultOk);
    inst->processor->terminate(); // the plug-in object and its editor are deleted
    EXPECT_EQ(liveEditors(), 0);
    EXPECT_EQ(v->removed(), kResultOk);
    v->resize(10, 10, 800, 600);
    EXPECT_EQ(inst->controller->getCurrentView(), nullptr);
}

TEST_F(View, ResizeRequestsReachTheHostFrameOnePerTick)
{
    startWithDisplay();
    ZelVstView* v = makeView();
    ASSERT_NE(v, nullptr);
    TestFrame frame;
    v->setFrame(&frame);
    ASSERT_EQ(v->attached(kHostWindow, kX11), kResultOk);
    QtTestEditor* e = editor();

    // Three requests between two ticks; the editor has grown to its final size meanwhile.
    const std::int32_t sizes[3][2] = {{900, 650}, {1000, 700}, {1100, 750}};
    for (const auto& s : sizes) {
        e->window->resize(s[0], s[1]);
        const std::int32_t request[2] = {s[0], s[1]};
        inst->processor->setData('resz', request, sizeof(request));
    }
    EXPECT_EQ(inst->processor->getPendingResizes(), 3);
    EXPECT_TRUE(frame.sizes.empty());
    for (int tick = 1; tick <= 3; ++tick) {
        plat::tickTimer(inst->processor->getTimerId());
        EXPECT_EQ(static_cast<int>(frame.sizes.size()), tick);
    }
    plat::tickTimer(inst->processor->getTimerId());
    EXPECT_EQ(frame.sizes, (std::vector<std::pair<int32, int32>>(3, {1100, 750})));
    EXPECT_EQ(frame.view, v);
    EXPECT_EQ(e->resizeNotices, 3);
    ViewRect r;
    v->getSize(&r);
    EXPECT_EQ(r.getWidth(), 1100);
    EXPECT_EQ(r.getHeight(), 750);

    // Not attached: only the view's rectangle changes.
    v->removed();
    v->resize(640, 480, 1100, 750);
    EXPECT_EQ(frame.sizes.size(), 3u);
    v->getSize(&r);
    EXPECT_EQ(r.getWidth(), 640);
    v->setFrame(nullptr);
}

TEST_F(View, KeyTranslation)
{
    struct Case {
        char16 key;
        int16 code;
        int qtKey;
    };
    const Case cases[] = {{0, ZelVstView::kKeyBack, Qt::Key_Backspace},  {0, ZelVstView::kKeyReturn, Qt::Key_Return},
                          {0, ZelVstView::kKeyEnd, Qt::Key_End},         {0, ZelVstView::kKeyHome, Qt::Key_Home},
                          {0, ZelVstView::kKeyLeft, Qt::Key_Left},       {0, ZelVstView::kKeyUp, Qt::Key_Up},
                          {0, ZelVstView::kKeyRight, Qt::Key_Right},     {0, ZelVstView::kKeyDown, Qt::Key_Down},
                          {0, ZelVstView::kKeyEnter, Qt::Key_Enter},     {0, ZelVstView::kKeyDelete, Qt::Key_Delete},
                          {0, ZelVstView::kKeyShift, Qt::Key_Shift},     {0, ZelVstView::kKeyControl, Qt::Key_Control},
                          {0, ZelVstView::kKeyAlt, Qt::Key_Alt},         {'q', 0, Qt::Key_Q},
                          {'Z', 0, Qt::Key_Z},                           {'7', 0, Qt::Key_7}};
    for (const Case& c : cases)
        EXPECT_EQ(ZelVstView::qtKeyOf(c.key, c.code), c.qtKey) << c.code;
    EXPECT_EQ(ZelVstView::qtModifiersOf(ZelVstView::kShiftKey | ZelVstView::kAlternateKey),
              Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(ZelVstView::qtModifiersOf(ZelVstView::kCommandKey), Qt::ControlModifier);
    EXPECT_EQ(ZelVstView::qtModifiersOf(ZelVstView::kControlKey), Qt::ControlModifier);
    EXPECT_EQ(ZelVstView::qtTextOf('a', ZelVstView::kShiftKey), QString("A"));
    EXPECT_EQ(ZelVstView::qtTextOf('B', 0), QString("b"));
    EXPECT_TRUE(ZelVstView::qtTextOf(0, 0).isEmpty());
}

TEST_F(View, KeysGoToTheFocusWidget)
{
    startWithDisplay();
    ZelVstView* v = makeView();
    ASSERT_NE(v, nullptr);
    // No focus widget: the host handles the key.
    EXPECT_EQ(v->onKeyDown('a', 0, 0), kResultFalse);

    ASSERT_EQ(v->attached(kHostWindow, kX11), kResultOk);
    QtTestEditor* e = editor();
    QApplication::setActiveWindow(e->window.get());
    e->probe->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), e->probe);

    EXPECT_EQ(v->onKeyDown('a', 0, ZelVstView::kShiftKey), kResultTrue);
    EXPECT_EQ(v->onKeyUp(0, ZelVstView::kKeyShift, 0), kResultTrue);
    ASSERT_EQ(e->probe->seen.size(), 2u);
    EXPECT_EQ(e->probe->seen[0].type, QEvent::KeyPress);
    EXPECT_EQ(e->probe->seen[0].key, Qt::Key_A);
    EXPECT_EQ(e->probe->seen[0].text, QString("A"));
    EXPECT_EQ(e->probe->seen[0].modifiers, Qt::ShiftModifier);
    EXPECT_EQ(e->probe->seen[1].type, QEvent::KeyRelease);
    EXPECT_EQ(e->probe->seen[1].key, Qt::Key_Shift);

    e->probe->accept = false; // a widget that does not take the key
    EXPECT_EQ(v->onKeyDown('x', 0, 0), kResultFalse);
    v->removed();
}

// Two instances' editors open at once: each view's keys reach its own editor's widgets,
// whichever editor holds the application's focus; a view whose editor has no focus widget
// of its own leaves the key to the host.
TEST_F(View, WithTwoEditorsOpenKeysReachTheirOwnEditor)
{
    zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>::registerClass(
        "ZELPluginInstance",
        [](zelPlugin::CExternalInterfaceAdapter* a) -> zelPlugin::CPlugin* { return new WidgetEditorPlugin(a); });
    app = makeTestApplication();
    {
        Instance a(host), b(host), c(host);
        IPtr<IPlugView> va = owned(a.controller->createView("editor"));
        IPtr<IPlugView> vb = owned(b.controller->createView("editor"));
        IPtr<IPlugView> vc = owned(c.controller->createView("editor"));
        ASSERT_TRUE(va && vb && vc);
        ASSERT_EQ(va->attached(kHostWindow, kX11), kResultOk);
        ASSERT_EQ(vb->attached(reinterpret_cast<void*>(0x4200002), kX11), kResultOk);
        ASSERT_EQ(vc->attached(reinterpret_cast<void*>(0x4200003), kX11), kResultOk);
        WidgetEditor* ea = dynamic_cast<WidgetEditorPlugin*>(a.plugin())->widgetEditor;
        WidgetEditor* eb = dynamic_cast<WidgetEditorPlugin*>(b.plugin())->widgetEditor;
        WidgetEditor* ec = dynamic_cast<WidgetEditorPlugin*>(c.plugin())->widgetEditor;
        ASSERT_TRUE(ea && eb && ec);
        // B's probe is its window's focus widget; then A's window is active with its probe.
        QApplication::setActiveWindow(eb);
        eb->probe->setFocus();
        QApplication::setActiveWindow(ea);
        ea->probe->setFocus();
        ec->clearFocus();
        ASSERT_EQ(QApplication::focusWidget(), ea->probe);
        ASSERT_EQ(eb->focusWidget(), eb->probe);

        EXPECT_EQ(vb->onKeyDown('b', 0, 0), kResultTrue);
        EXPECT_EQ(va->onKeyDown('a', 0, 0), kResultTrue);
        ASSERT_EQ(eb->probe->seen.size(), 1u);
        EXPECT_EQ(eb->probe->seen[0].key, Qt::Key_B);
        ASSERT_EQ(ea->probe->seen.size(), 1u);
        EXPECT_EQ(ea->probe->seen[0].key, Qt::Key_A);

        EXPECT_EQ(vc->onKeyDown('c', 0, 0), kResultFalse);
        EXPECT_EQ(ea->probe->seen.size(), 1u);
        EXPECT_EQ(eb->probe->seen.size(), 1u);
        for (IPlugView* v : {va.get(), vb.get(), vc.get()})
            v->removed();
    }
    registerViewPlugin();
}

} // namespace
} // namespace vst3test
