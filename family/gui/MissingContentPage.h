#pragma once
// The page shown when the product's content file "Torvix.big" is missing: it shows the
// folder the content is looked for in and lets the user choose another one. The choice
// is stored in the product's user settings under "ContentLocation" (on Linux an INI
// file under the XDG config folder: <config>/<organisation>/<application>.conf), and
// 100 ms later the editor returns to its default page.
//
// The default folder is the maker's folder "ZEL Zodov Technology" in the common data
// folder, where the factory presets are installed too: the first absolute folder of
// $XDG_DATA_DIRS, else /usr/local/share (TORVIX_COMMON_APPDATA_DIR overrides it; see
// KnownFolders).
#include <QImage>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <memory>

#include "family/gui/Page.h"
#include "family/gui/SetControllerInterface.h"

class QGridLayout;
class QTimeLine;
class zqPushButton;
class CKestrineController;

class Ui_MissingContent {
public:
    QGridLayout* gridLayout = nullptr;
    zqFrame* zqFrame_1 = nullptr;
    zqFrame* Label = nullptr;
    zqPushButton* browseButton = nullptr;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class MissingContentPage : public FullScreenPage, public SetControllerInterface, public Ui_MissingContent {
    Q_OBJECT
public:
    static constexpr const char* settingsKey = "ContentLocation";
    static constexpr const char* kContentFile = "Torvix.big";
    static constexpr const char* kClassName = "MissingContentPage";

    explicit MissingContentPage(QWidget* parent = nullptr);
    ~MissingContentPage() override;

    void setController(CKestrineController* controller) override;
    void setLocation(const QString& folder);
    const QString& location() const { return location_; }
    // Opacity of the fading sharp layer, 0..255.
    int layerOpacity() const { return layerOpacity_; }
    QTimeLine* timeLine() const { return timeLine_; }

    // "<common data>/ZEL Zodov Technology": the common XDG data folder (KnownFolders::CommonAppData).
    static QString defaultFolder();
    // The folder the browse dialog starts in for a stored folder (empty: none stored).
    static QString startFolder(const QString& stored);
    // The product's user settings (an INI file under the XDG config folder).
    static std::unique_ptr<QSettings> userSettings();
    // The stored location, or the default folder.
    static QString storedLocation();

public slots:
    void browse();
    void locationUpdated();
    void onTimeLine(qreal value);
    void setBackground(QImage image) override;
    void setUnalteredBackground(QImage image) override;

private:
    QPointer<CKestrineController> controller_;
    QString location_;
    QTimeLine* timeLine_;
    int layerOpacity_ = 255;
};
