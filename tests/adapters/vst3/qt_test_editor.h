#pragma once
// A small Qt editor behind interface id 1005 for the view tests: a hidden top-level
// window (800 x 600) with a focusable key probe, placed in the host's window by attach;
// and a test plug-in object that offers it when an application object exists.
#include "vst3_fakes.h"

#include "adapters/vst3/ZelVstHostWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <memory>

namespace vst3test {

// Records the key events it is given; accepts them unless told not to.
class KeyProbe : public QWidget {
public:
    explicit KeyProbe(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    struct Seen {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    std::vector<Seen> seen;
    bool accept = true;

protected:
    void keyPressEvent(QKeyEvent* e) override { take(e); }
    void keyReleaseEvent(QKeyEvent* e) override { take(e); }

private:
    void take(QKeyEvent* e)
    {
        seen.push_back({e->type(), e->key(), e->modifiers(), e->text()});
        e->setAccepted(accept);
    }
};

// The editor: a hidden top-level window that attach places in the host's window.
class QtTestEditor : public QuietEditor {
public:
    QtTestEditor() : window(new QWidget), probe(new KeyProbe(window.get()))
    {
        window->resize(800, 600);
        probe->resize(100, 30);
    }
    void getSize(std::int32_t* w, std::int32_t* h) override
    {
        const QSize s = ZelVstHostWindow::deviceSize(window.get());
        *w = s.width();
        *h = s.height();
    }
    void resizeNotice(std::int32_t, std::int32_t) override { ++resizeNotices; }
    void attach(void* parent, std::int32_t x, std::int32_t y) override
    {
        attachedTo.push_back(parent);
        embedded = ZelVstHostWindow::embed(window.get(), parent, x, y);
    }
    void detach() override
    {
        ++detaches;
        ZelVstHostWindow::release(window.get());
    }

    std::unique_ptr<QWidget> window;
    KeyProbe* probe;
    std::vector<void*> attachedTo;
    bool embedded = false;
    int detaches = 0;
    int resizeNotices = 0;
};

inline int& liveEditors()
{
    static int n = 0;
    return n;
}

class ViewPlugin : public TestPlugin {
public:
    using TestPlugin::TestPlugin;
    ~ViewPlugin() override
    {
        clear();
        if (qtEditor)
            --liveEditors();
        delete qtEditor;
    }
    zel::CInterfaceComponent* getInterface(const std::int32_t& id) override
    {
        // Without an application object the plain test editor stands in (options().withEditor).
        if (id == 1005 && !qtEditor && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            qtEditor = new QtTestEditor;
            ++liveEditors();
            addComponent(qtEditor);
        }
        return TestPlugin::getInterface(id);
    }
    QtTestEditor* qtEditor = nullptr;
};

// An application object on the off-screen platform for one test (made when none exists).
inline std::unique_ptr<QApplication> makeTestApplication()
{
    if (QCoreApplication::instance())
        return nullptr;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// Registers ViewPlugin as the plug-in object (after registerTestClasses).
inline void registerViewPlugin()
{
    zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>::registerClass(
        "ZELPluginInstance",
        [](zelPlugin::CExternalInterfaceAdapter* a) -> zelPlugin::CPlugin* { return new ViewPlugin(a); });
}

} // namespace vst3test
