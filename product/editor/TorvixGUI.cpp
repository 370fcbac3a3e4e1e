#include "product/editor/TorvixGUI.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include <atomic>

#include "family/gui/CKestrineController.h"
#include "family/gui/MultiPurposeDisplay.h"
#include "product/editor/TorvixController.h"
#include "product/editor/TorvixNotifications.h"
#include "product/editor/resources/EditorFonts.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqApplication.h"
#include "zoDODI/zqQtGUI/zqEditorLook.h"
#include "zoDODI/zqQtGUI/zqStyle.h"

namespace {

std::atomic<bool> g_withoutDisplay{false};

void setIntensity(ChildPainter* painter, int slot, int value)
{
    RenderData& rd = painter->renderData(slot);
    if (rd.drawIntensity == value)
        return;
    rd.drawIntensity = value;
    painter->update();
}

void stretchFont(QWidget* from, std::initializer_list<QWidget*> to, int stretch)
{
    QFont f = from->font();
    f.setStretch(stretch);
    for (QWidget* w : to)
        w->setFont(f);
}

} // namespace

void setTorvixEditorWithoutDisplay(bool on)
{
    g_withoutDisplay.store(on);
}

bool torvixEditorWithoutDisplay()
{
    return g_withoutDisplay.load();
}

bool torvixDisplayAvailable()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen() &&
           QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

TorvixGUI::TorvixGUI(zelPlugin::CPlugin* plugin) : CKestrineGUI(plugin)
{
    // The bundled faces stand in for the forms' "Arial", "Helvetica" and "Konspiracy
    // Theory" before the first text is laid out: for the whole of our own application, and
    // in a Qt host's for the editor's own widgets only (the host's texts keep their faces).
    torvix::loadEditorFonts(zqApplication::instance() ? torvix::FontScope::Application
                                                      : torvix::FontScope::EditorOnly);
    zqEditorLook::setFamilyStandIns(torvix::editorFamilyStandIns());
    // Texts without a face of their own take the bundled sans at 9 points, on the kit's
    // palette, whatever application the editor lives in (a Qt host's has a font and a
    // palette of its own).
    QFont base(torvix::editorSansFamily(), kBaseFontPoints);
    base.resolve(QFont::AllPropertiesResolved); // nothing of the application font's
    setFont(base);
    setPalette(zqStyle::editorPalette());
    factory_ = new NotificationFactory;
    dispatcher()->setNotificationFactory(factory_);

    CKestrineController* c = controller();
    c->registerAction(QString::fromLatin1(kPlayPage), new CreatePageAction(c, QString::fromLatin1(kPlayPage)));
    auto* setup = new TogglePageAction(c, QString::fromLatin1(kSetupPage));
    connect(setup, &TogglePageAction::pageClosed, this, &TorvixGUI::uncheckSetupPageButton);
    // Pages also change without the button (a host restoring an editor state): the button
    // follows every page shown.
    connect(c, &CKestrineController::pageCreated, this, &TorvixGUI::showPageOnSetupButton);
    c->registerAction(QString::fromLatin1(kSetupPage), setup);
    c->setDefaultPageKey(QString::fromLatin1(kPlayPage));

    ui.setupUi(pluginFrame());
    setGeometry(pluginFrame()->geometry());

    c->setInfoDisplay(ui.MultiDisplay);
    c->setPageFrame(ui.PageFrame);
    c->setFooter(ui.Footer);
    c->triggerAction(QString::fromLatin1(CKestrineController::kDefaultPageKey));

    ui.MultiDisplay->setTextFormat(QString::fromLatin1(kTextFormat));
    ui.MultiDisplay->hideTimer().setInterval(kInfoHideMs);
    ui.MultiDisplay->setGeometry(334, 8, 193, 20);
    ui.MultiDisplay->setAutoHide(true);

    ui.SetupPage->setGeometry(527, 7, 57, 21);

    setIntensity(ui.Footer, 1, 255);
    setIntensity(ui.Footer, 2, 0);

    connect(ui.MultiDisplay, &MultiPurposeDisplay::showingInfoText, ui.PatchName, &QWidget::setHidden);

    stretchFont(ui.PresetSave, {ui.PresetSave}, 125);
    stretchFont(ui.PresetLeft, {ui.PresetLeft, ui.PresetRight}, 112);

    for (zqPushButton* b : {ui.PresetLeft, ui.PresetRight}) {
        setIntensity(b, 8, 255);
        setIntensity(b, 1, 0);
    }

    pluginFrame()->setMinimumSize(pluginFrame()->size());
    pluginFrame()->setMaximumSize(pluginFrame()->size());
    if (layout())
        layout()->activate();

    setPitchWheelName(QStringLiteral("PitchWheel"));
    zqEditorLook::adopt(this);
}

TorvixGUI::~TorvixGUI()
{
    // The base's teardown closes the page, which the controller announces; by then this
    // part of the editor is gone and must not follow it on the SETUP button.
    if (CKestrineController* c = controller())
        disconnect(c, &CKestrineController::pageCreated, this, &TorvixGUI::showPageOnSetupButton);
}

void TorvixGUI::uncheckSetupPageButton()
{
    ui.SetupPage->setChecked(false);
}

void TorvixGUI::showPageOnSetupButton()
{
    if (ui.SetupPage)
        ui.SetupPage->setChecked(controller()->currentPageName() == QLatin1String(kSetupPage));
}

void TorvixGUI::bindController(TorvixController* controller, zelPlugin::IDSPInterface* dsp)
{
    if (!controller)
        return;
    controller->setNotificationFactory(factory_);
    QObject* target = controller->notificationTarget();
    for (std::int32_t code : {PresetBrowserNotificationFactory::kCodePresetPath, std::int32_t(3002)}) {
        if (Action* n = factory_->createNotification(target, QByteArray(), dsp, code))
            dispatcher()->addUserNotification(target, dsp, code, n);
    }
    controller->setEditor(this);
}
