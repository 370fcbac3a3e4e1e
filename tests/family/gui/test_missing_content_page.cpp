// The missing-content page: its default folder from the environment, where the folder
// dialog starts, what the label shows, and a choice stored in the user settings (an INI
// file under the XDG config folder) followed 100 ms later by the default page.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTimeLine>

#include <memory>

#include "GuiTestSupport.h"
#include "common/temp_folder.h"
#include "family/gui/CKestrineController.h"
#include "family/gui/MissingContentPage.h"
#include "zoDODI/zqQtGUI/DialogService.h"
#include "zoDODI/zqQtGUI/RenderData.h"
#include "zoDODI/zqQtGUI/zqButton.h"

namespace {

// Sets environment variables for the life of the object.
class EnvironmentScope {
public:
    void set(const char* name, const QByteArray& value)
    {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        remember(name);
        qunsetenv(name);
    }
    ~EnvironmentScope()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first.constData());
            else
                qputenv(it->first.constData(), it->second);
        }
    }

private:
    void remember(const char* name)
    {
        saved_.push_back({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    std::vector<std::pair<QByteArray, QByteArray>> saved_;
};

class FolderAnswers : public DialogService {
public:
    QString existingFolder(QWidget*, const QString& caption, const QString& folder) override
    {
        asked << caption + "|" + folder;
        return answer;
    }
    QStringList asked;
    QString answer;
};

class HomePage : public Page {
public:
    using Page::Page;
};
const PageRegistration s_home("HomeForContentTest", [](QWidget* p) { return new HomePage(p); });

struct ContentPage : guitest::WithApp, ::testing::Test {
    ContentPage()
    {
        env.set("TORVIX_APPDATA_DIR", QByteArray::fromStdString(dir.path() + "/config"));
        env.set("TORVIX_COMMON_APPDATA_DIR", QByteArray::fromStdString(dir.path() + "/data"));
        DialogService::install(&dialogs);
        controller = std::make_unique<CKestrineController>(nullptr, nullptr, nullptr, nullptr, false);
        frame.resize(694, 434);
        controller->setPageFrame(&frame);
        controller->setFooter(&footer);
        controller->registerAction("Home", new CreatePageAction(controller.get(), "HomeForContentTest"));
        controller->setDefaultPageKey("Home");
    }
    ~ContentPage() override
    {
        controller.reset();
        DialogService::install(nullptr);
    }
    // Shows the page and waits for its blurred background (the blur thread is done then).
    MissingContentPage* show()
    {
        auto* page = qobject_cast<MissingContentPage*>(controller->showPage(MissingContentPage::kClassName));
        QElapsedTimer clock;
        clock.start();
        while (page && page->timeLine()->state() != QTimeLine::Running && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(page && page->timeLine()->state() == QTimeLine::Running);
        return page;
    }
    QString settingsFile() const { return QString::fromStdString(dir.path()) + "/config/ZelZodovTech/Torvix.conf"; }
    QString defaultFolder() const { return QString::fromStdString(dir.path()) + "/data/ZEL Zodov Technology"; }

    testcommon::TempFolder dir{"content"};
    EnvironmentScope env;
    FolderAnswers dialogs;
    QWidget frame;
    QWidget footer;
    std::unique_ptr<CKestrineController> controller;
};

// The default content folder is the maker's folder in the common XDG data folder, never a
// Windows program-files folder (whatever the environment says of one).
TEST(MissingContentDefault, TheMakersFolderInTheCommonDataFolder)
{
    const struct {
        const char* what;
        const char* dataDirs; // null: unset
        const char* override;
        const char* expected;
    } cases[] = {
        {"XDG_DATA_DIRS", "/srv/share:/usr/share", nullptr, "/srv/share/ZEL Zodov Technology"},
        {"no XDG_DATA_DIRS", nullptr, nullptr, "/usr/local/share/ZEL Zodov Technology"},
        {"relative entry ignored", "share", nullptr, "/usr/local/share/ZEL Zodov Technology"},
        {"moved by its variable", "/srv/share", "/data", "/data/ZEL Zodov Technology"},
    };
    for (const auto& c : cases) {
        EnvironmentScope env;
        env.set("ProgramFiles", "C:\\Progs");
        env.set("SystemDrive", "D:");
        c.dataDirs ? env.set("XDG_DATA_DIRS", c.dataDirs) : env.unset("XDG_DATA_DIRS");
        c.override ? env.set("TORVIX_COMMON_APPDATA_DIR", c.override) : env.unset("TORVIX_COMMON_APPDATA_DIR");
        EXPECT_EQ(MissingContentPage::defaultFolder().toStdString(), c.expected) << c.what;
    }
}

TEST_F(ContentPage, DialogStartsAtTheNearestExistingFolder)
{
    const QString base = QString::fromStdString(dir.path());
    QDir().mkpath(base + "/kept/inner");
    QDir().mkpath(defaultFolder());
    const struct {
        const char* what;
        QString stored;
        QString start;
    } cases[] = {
        {"existing", base + "/kept/inner", base + "/kept/inner"},
        {"deleted, parent there", base + "/kept/gone", base + "/kept"},
        {"two levels below", base + "/kept/gone/deeper", base + "/kept"},
        {"nothing stored", QString(), defaultFolder()},
        {"ten levels below", base + "/kept/1/2/3/4/5/6/7/8/9/10", defaultFolder()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MissingContentPage::startFolder(c.stored).toStdString(), c.start.toStdString()) << c.what;
}

TEST_F(ContentPage, ShowsTheFileNameAndTheDefaultFolderAndLocksTheFooter)
{
    MissingContentPage* page = show();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), "MissingContent");
    EXPECT_EQ(page->windowTitle(), "Content Missing");
    EXPECT_FALSE(footer.isEnabled());
    EXPECT_EQ(page->Label->renderData(2).text, "PLEASE LOCATE THE CONTENT FILE \"Torvix.big\"");
    EXPECT_EQ(page->location(), defaultFolder());
    EXPECT_EQ(page->browseButton->geometry(), QRect(175, 194, 100, 25));
    // A long folder is shown with an ellipsis in its middle.
    const QString longFolder = "/" + QString("verylongfoldername/").repeated(20) + "end";
    page->setLocation(longFolder);
    const QString shown = page->Label->renderData(3).text;
    EXPECT_LT(shown.size(), longFolder.size());
    EXPECT_TRUE(shown.startsWith("/very"));
    EXPECT_TRUE(shown.endsWith("end"));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // The page fades its sharp layer out over the time line.
    EXPECT_EQ(page->timeLine()->duration(), 1000);
    page->onTimeLine(0.5);
    EXPECT_EQ(page->layerOpacity(), 127);
    controller->showPage(QString());
    EXPECT_TRUE(footer.isEnabled());
}

TEST_F(ContentPage, AChosenFolderIsStoredAndTheDefaultPageReturns)
{
    const QString chosen = QString::fromStdString(dir.path()) + "/Content";
    QDir().mkpath(chosen);
    MissingContentPage* page = show();
    ASSERT_TRUE(page);
    dialogs.answer.clear();
    page->browse(); // cancelled: nothing changes
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
    dialogs.answer = chosen;
    page->browseButton->click();
    ASSERT_EQ(dialogs.asked.size(), 2);
    EXPECT_TRUE(dialogs.asked.back().startsWith("Choose Content Location|"));
    EXPECT_EQ(page->location(), chosen);
    EXPECT_EQ(controller->currentPageName(), MissingContentPage::kClassName); // not yet
    QElapsedTimer clock;
    clock.start();
    while (controller->currentPageName() != "HomeForContentTest" && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(clock.elapsed(), 90);
    EXPECT_EQ(controller->currentPageName(), "HomeForContentTest");
    EXPECT_TRUE(footer.isEnabled());
    QSettings stored(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("ContentLocation").toString(), chosen);
    // The next page shows the stored folder; the dialog starts there.
    page = show();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->location(), chosen);
    dialogs.answer.clear();
    page->browse();
    EXPECT_EQ(dialogs.asked.back(), "Choose Content Location|" + chosen);
}

} // namespace
