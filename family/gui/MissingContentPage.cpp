/*
 * Builds the page that asks the user where the content is, and carries the answer back to the
 * editor. The static registration makes the class available to createPage, and setupUi builds the
 * widgets, whose looks are set as property strings. setController must follow construction: it
 * fills in the file name and the stored folder. After that browse, setLocation and locationUpdated
 * run in turn for a choice. Separately, the two picture slots and the time line fade the sharp
 * background into the blurred one.
 */
#include "family/gui/MissingContentPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QTimeLine>
#include <QTimer>

#include "family/gui/CKestrineController.h"
#include "family/plugin/CKestrineInitObject.h"
#include "family/plugin/KnownFolders.h"
#include "zoDODI/zqQtGUI/DialogService.h"
#include "zoDODI/zqQtGUI/RenderData.h"
#include "zoDODI/zqQtGUI/zqButton.h"

namespace {

// Registers as the library's static objects are built and unregisters as they are destroyed. The
// lambda hands out a bare pointer, so the page belongs to its parent or to the caller.
const PageRegistration s_registration(MissingContentPage::kClassName,
                                      [](QWidget* parent) -> Page* { return new MissingContentPage(parent); });

// Without a matching translation Qt returns the source text itself, so the property strings below
// keep working untranslated.
QString pageText(const char* text)
{
    return QCoreApplication::translate("MissingContent", text);
}

// The render slots of the page frame: the blurred picture behind, the sharp one that
// fades over it.
constexpr int kBackgroundSlot = 1;
constexpr int kFadingSlot = 2;

} // namespace

// --- Ui_MissingContent ---

void Ui_MissingContent::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("MissingContent"));
    page->resize(694, 434);
    gridLayout = new QGridLayout(page);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    zqFrame_1 = new zqFrame(page);
    zqFrame_1->setObjectName(QStringLiteral("zqFrame_1"));
    zqFrame_1->setMinimumSize(QSize(450, 300));
    QFont frameFont;
    frameFont.setFamily(QStringLiteral("Arial"));
    zqFrame_1->setFont(frameFont);
    Label = new zqFrame(zqFrame_1);
    Label->setObjectName(QStringLiteral("Label"));
    // Placed by hand inside the frame, not by a layout. At the minimum width of 450 the label
    // leaves 33 pixels on the left and 34 on the right, and the button at 175 with width 100
    // leaves 175 on both sides.
    Label->setGeometry(QRect(33, 81, 383, 83));
    Label->setMinimumSize(QSize(0, 33));
    QFont labelFont;
    labelFont.setFamily(QStringLiteral("Arial"));
    labelFont.setPointSize(10);
    labelFont.setBold(true);
    labelFont.setWeight(75);
    labelFont.setStyleStrategy(QFont::PreferAntialias);
    Label->setFont(labelFont);
    browseButton = new zqPushButton(zqFrame_1);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setGeometry(QRect(175, 194, 100, 25));
    browseButton->setMinimumSize(QSize(100, 0));
    // The frame covers rows 1 and 2 of the middle column; the expanding spacers on its four sides
    // take up spare room and keep it near the centre.
    gridLayout->addWidget(zqFrame_1, 1, 1, 2, 1);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);
    retranslateUi(page);
    QMetaObject::connectSlotsByName(page);
}

// Running this again brings back the raw label texts, so the file name and folder must then be
// filled in again through setController.
void Ui_MissingContent::retranslateUi(QWidget* page)
{
    page->setWindowTitle(pageText("Content Missing"));
    zqFrame_1->setProperty(
        "renderData",
        QVariant(pageText("#OBJECT#RenderData:pixmapAnimation[QString]=png/DialogBackground.png;bumpLeft[int]=27;"
                          "bumpTop[int]=27;bumpRight[int]=27;bumpBottom[int]=27;colorTL[QColor]=0xffbbff00;"
                          "colorBR[QColor]=0xffbbff00;")));
    Label->setProperty("renderData",
                       QVariant(pageText("#OBJECT#RenderData:text[QString]=THE FACTORY CONTENT WAS NOT FOUND:;"
                                         "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffdcdcdc;")));
    // The %s stays in the text until setController replaces it with kContentFile.
    Label->setProperty("render2Data",
                       QVariant(pageText("#OBJECT#RenderData:text[QString]=PLEASE LOCATE THE CONTENT FILE \"%s\";"
                                         "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffdcdcdc;")));
    // The path is only a filler that setLocation overwrites.
    Label->setProperty("render3Data",
                       QVariant(pageText("#OBJECT#RenderData:text[QString]=c:/test/blah;textAlignment[Alignment]=Center;"
                                         "textColor[QColor]=0xffdcdcdc;")));
    browseButton->setProperty(
        "renderOffData",
        QVariant(pageText("#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOff.png;"
                          "pixmapAlignment[Alignment]=Center;text[QString]=Browse;textAlignment[Alignment]=Center;")));
    browseButton->setProperty(
        "renderOnData",
        QVariant(pageText("#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOn.png;"
                          "pixmapAlignment[Alignment]=Center;text[QString]=Browse;textAlignment[Alignment]=Center;"
                          "textColor[QColor]=0xff323232;")));
}

// --- MissingContentPage ---

MissingContentPage::MissingContentPage(QWidget* parent) : FullScreenPage(parent), timeLine_(new QTimeLine(1000, this))
{
    // The time line is only prepared here; it starts when the blurred picture arrives in
    // setBackground.
    timeLine_->setEasingCurve(QEasingCurve::OutCurve);
    connect(timeLine_, &QTimeLine::valueChanged, this, &MissingContentPage::onTimeLine);
    setupUi(this);
    // Has to come after setupUi, which creates the button.
    connect(browseButton, SIGNAL(clicked()), this, SLOT(browse()));
}

MissingContentPage::~MissingContentPage()
{
    // Undoes the disabling done in setController. The QPointer is null if the controller was
    // destroyed first, and then there is no footer to restore.
    if (controller_ && controller_->footer())
        controller_->footer()->setEnabled(true);
}

QString MissingContentPage::defaultFolder()
{
    // Where installed data lives: the common XDG data folder (the first of
    // $XDG_DATA_DIRS, else /usr/local/share), as for the factory presets.
    return Zel::KnownFolders::path(Zel::KnownFolders::CommonAppData) + QLatin1Char('/') +
           QString::fromLatin1(Zel::KnownFolders::kMakerFolder);
}

std::unique_ptr<QSettings> MissingContentPage::userSettings()
{
    QString organisation = CKestrineInitObject::settingsOrganization();
    if (organisation.isEmpty())
        organisation = QString::fromLatin1(CKestrineInitObject::kOrganizationName);
    QString application = CKestrineInitObject::settingsApplication();
    // Qt uses the executable's name when no application name was set, so a name equal to it counts
    // as unset. In a host run from /usr/bin/host, the name "host" gives way to the fixed one, and
    // the settings do not depend on the host.
    if (application.isEmpty() || application == QFileInfo(QCoreApplication::applicationFilePath()).fileName())
        application = QStringLiteral("Torvix");
    const QString file = Zel::KnownFolders::path(Zel::KnownFolders::AppData) + QLatin1Char('/') + organisation +
                         QLatin1Char('/') + application + QStringLiteral(".conf");
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

QString MissingContentPage::storedLocation()
{
    const std::unique_ptr<QSettings> settings = userSettings();
    const QString key = QString::fromLatin1(settingsKey);
    // Tests for the key and not for its value: a stored empty string comes back empty, not as the
    // default folder.
    return settings->contains(key) ? settings->value(key).toString() : defaultFolder();
}

QString MissingContentPage::startFolder(const QString& stored)
{
    QString folder = stored.isEmpty() ? defaultFolder() : stored;
    QFileInfo info(folder);
    // Climbs to the nearest existing folder, in at most nine steps and only while the path has
    // four characters or more. If only /data exists, /data/a/b goes to /data/a and then to /data,
    // where the loop ends.
    for (int steps = 0; !info.isDir() && info.absoluteFilePath().size() >= 4 && steps < 9; ++steps) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    // The default folder is returned without a check that it exists.
    if (!info.isDir())
        return QFileInfo(defaultFolder()).absoluteFilePath();
    return info.absoluteFilePath();
}

void MissingContentPage::setController(CKestrineController* controller)
{
    controller_ = controller;
    // The footer stays disabled for as long as the page lives; the destructor enables it again.
    if (controller && controller->footer())
        controller->footer()->setEnabled(false);
    RenderData& second = Label->renderData(2);
    const QString replaced = QString(second.text).replace(QLatin1String("%s"), QLatin1String(kContentFile));
    // On a second call the placeholder is already gone, so both texts are equal and no repaint is
    // asked for.
    if (replaced != second.text) {
        second.text = replaced;
        Label->requestRepaint();
    }
    setLocation(storedLocation());
}

void MissingContentPage::setLocation(const QString& folder)
{
    // Keeps the full path, since locationUpdated saves this member; only the text on the label is
    // shortened in the middle to fit its width.
    location_ = folder;
    RenderData& third = Label->renderData(3);
    const QString shown = Label->fontMetrics().elidedText(folder, Qt::ElideMiddle, Label->width());
    if (shown != third.text) {
        third.text = shown;
        Label->requestRepaint();
    }
}

void MissingContentPage::browse()
{
    const std::unique_ptr<QSettings> settings = userSettings();
    const QString key = QString::fromLatin1(settingsKey);
    // An empty string stands for no stored folder and makes startFolder begin at the default one.
    const QString start = startFolder(settings->contains(key) ? settings->value(key).toString() : QString());
    const QString chosen =
        DialogService::current()->existingFolder(this, pageText("Choose Content Location"), start);
    // With no folder chosen, the shown location and the settings stay as they were.
    if (chosen.isEmpty())
        return;
    setLocation(chosen);
    // The delay leaves the event loop time to paint the new folder. Passing the page as context
    // drops the call if the page is deleted first.
    QTimer::singleShot(100, this, &MissingContentPage::locationUpdated);
}

void MissingContentPage::locationUpdated()
{
    if (!controller_)
        return;
    {
        // The inner block writes and closes the settings before the action is triggered, so
        // whatever reads the file in response finds the new folder.
        const std::unique_ptr<QSettings> settings = userSettings();
        settings->setValue(QString::fromLatin1(settingsKey), location_);
        settings->sync();
    }
    controller_->triggerAction(QString::fromLatin1(CKestrineController::kDefaultPageKey));
}

void MissingContentPage::onTimeLine(qreal value)
{
    // Falls from 255 to 0 as the value rises from 0 to 1; 0.5 gives 127, as the fraction is cut
    // off. Ticks that yield the same integer cause no repaint.
    const int opacity = static_cast<int>((1.0 - value) * 255.0);
    if (opacity != layerOpacity_) {
        layerOpacity_ = opacity;
        requestRepaint();
    }
}

void MissingContentPage::setBackground(QImage image)
{
    // Until this starts the fade, layerOpacity_ keeps its initial 255 and the sharp picture stays
    // fully opaque.
    timeLine_->start();
    renderData(kBackgroundSlot).prependFrame(zqPixmap(image));
}

void MissingContentPage::setUnalteredBackground(QImage image)
{
    renderData(kFadingSlot).prependFrame(zqPixmap(image));
}
