#include "product/editor/PlayPage.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSettings>

#include "family/plugin/CKestrineInitObject.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

namespace {

bool lightSmallFont(const QFont& f)
{
    return f.pointSize() == 7 && f.weight() <= 57;
}

// The section label's pre-rendered image; on a display of device-pixel ratio 2 or more
// its 2x image, when there is one. Read as an image, not with QPixmap::load: that keeps
// each file in Qt's process-wide pixmap cache, which would then belong to the thread that
// builds the page (the plug-in's own Qt thread, where the host has no application yet) and
// fail to start its timer for the host's application later.
QPixmap labelImage(const QLabel* label)
{
    const QString base = QLatin1String(PlayPage::kLabelImagePrefix) + label->objectName();
    QImage image;
    if (label->devicePixelRatioF() >= 2.0 && image.load(base + QStringLiteral("@2x.png"))) {
        image.setDevicePixelRatio(2.0);
        return QPixmap::fromImage(image);
    }
    image.load(base + QStringLiteral(".png"));
    return QPixmap::fromImage(image);
}

} // namespace

PlayPage::PlayPage(QWidget* parent) : Page(parent)
{
    ui.setupUi(this);

    // The "Randomize" option hides a push button of that name when it is 0 (or missing).
    QSettings settings(QSettings::SystemScope, CKestrineInitObject::settingsOrganization(),
                       CKestrineInitObject::settingsApplication());
    const int randomize = settings.value(QStringLiteral("Randomize"), 0).toInt();
    if (auto* button = findChild<zqPushButton*>(QStringLiteral("Randomize")); button && randomize == 0)
        button->hide();

    if (auto* wheel = findChild<zqPoti*>(QStringLiteral("PitchWheel")))
        wheel->setReleaseMode(zqPoti::snapToDefault);

    // Fonts: the background's font bold; light 7 pt and all 5 pt labels bold; light 7 pt
    // kit frames bold.
    QFont bold = ui.background->font();
    bold.setWeight(QFont::Bold);
    ui.background->setFont(bold);
    for (QLabel* label : findChildren<QLabel*>()) {
        QFont f = label->font();
        if (lightSmallFont(f) || f.pointSize() == 5) {
            f.setWeight(QFont::Bold);
            label->setFont(f);
        }
    }
    for (zqFrame* frame : findChildren<zqFrame*>()) {
        QFont f = frame->font();
        if (lightSmallFont(f)) {
            f.setWeight(QFont::Bold);
            frame->setFont(f);
        }
    }

    // The section labels show pre-rendered images of their texts, 5 pixels higher.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->font().pointSize() != 10)
            continue;
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_NoSystemBackground);
        label->setPixmap(labelImage(label));
        label->move(label->x(), label->y() - 5);
    }
}

PlayPage::~PlayPage() = default;
