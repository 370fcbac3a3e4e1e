// The preset browser on temporary factory and user folders: scan order and paths,
// what is left out (capital extensions, dot folders, deep folders, folders past the
// table's 255), the menu tree and its check marks, name look-up, and stepping.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <memory>

#include "Libs/zelPresetBrowser/src/PresetBrowser.h"
#include "preset_folders.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"

using presettest::PresetFolders;

namespace {

std::unique_ptr<PresetBrowser> makeBrowser(const QStringList& suffixes = QStringList(QString()))
{
    return std::make_unique<PresetBrowser>("Torvix", ".qmx", suffixes, "Presets", true);
}

QStringList allPaths(PresetBrowser& b)
{
    QStringList out;
    for (int i = 0; i < b.itemCount(); ++i)
        out << b.itemPath(i);
    return out;
}

// The menu as text: entries separated by blanks, submenus as title[...], a checked
// entry marked with '*'.
QString describe(QMenu* menu)
{
    QStringList parts;
    for (QAction* a : menu->actions()) {
        const QString mark = a->isChecked() ? "*" : "";
        if (a->menu())
            parts << mark + a->text() + "[" + describe(a->menu()) + "]";
        else
            parts << mark + a->text();
    }
    return parts.join(' ');
}

// What the browser's signals carried.
struct Loads {
    explicit Loads(PresetBrowser* b)
    {
        QObject::connect(b, &PresetBrowser::loadItem, [this](int caller, QString path, int variant) {
            callers << caller;
            paths << path;
            variants << variant;
        });
        QObject::connect(b, &PresetBrowser::loadUnknownItem, [this](QString name) { unknown << name; });
    }
    int count() const { return paths.size(); }
    QList<int> callers;
    QStringList paths;
    QList<int> variants;
    QStringList unknown;
};

struct Browser : ::testing::Test {
    PresetFolders folders;

    // A factory tree and a user tree with everything the scan rules touch.
    void makeTrees()
    {
        for (const char* f : {"z.qmx", "Default.qmx", "a/y.qmx", "B/x.qmx", "multi.dot.name.qmx", "U.QMX",
                              "notes.txt", ".hidden/h.qmx", "1/2/3/4/deep4.qmx", "1/2/3/4/5/deep5.qmx"})
            PresetFolders::touch(folders.factory(), f);
        for (const char* f : {"mine.qmx", "Sub/s.qmx", "A/B/C/three.qmx", "A/B/C/D/four.qmx"})
            PresetFolders::touch(folders.user(), f);
    }
};

TEST_F(Browser, ScanListsFoldersFirstInCaseSensitiveOrderAndLeavesOutWhatDoesNotCount)
{
    makeTrees();
    auto b = makeBrowser();
    EXPECT_EQ(b->factoryRoot(), folders.factory());
    EXPECT_EQ(b->userRoot(), folders.user());
    EXPECT_EQ(b->userPrefix(), "User/");
    const QStringList expected = {"1/2/3/4/deep4",  "B/x", "a/y", "Default", "multi.dot.name", "z",
                                  "User/A/B/C/three", "User/Sub/s", "User/mine"};
    EXPECT_EQ(allPaths(*b), expected);
    EXPECT_EQ(b->itemCount(), expected.size());
    // Folders too deep to list still take their table entries ("5/" and "D/").
    EXPECT_TRUE(b->folderTable().contains("5/"));
    EXPECT_TRUE(b->folderTable().contains("D/"));
    EXPECT_EQ(b->folderTable().front(), "Root/");
    EXPECT_FALSE(b->folderTable().contains(".hidden/"));
    // Every listed path resolves to the file it came from.
    for (int i = 0; i < b->itemCount(); ++i)
        EXPECT_TRUE(QFile::exists(b->resolvePath(b->itemPath(i)) + ".qmx")) << b->itemPath(i).toStdString();
}

TEST_F(Browser, WithoutAFactoryFolderTheUserPresetsAreTheTopLevel)
{
    for (const char* f : {"mine.qmx", "Sub/s.qmx"})
        PresetFolders::touch(folders.user(), f);
    auto b = makeBrowser();
    EXPECT_EQ(b->factoryRoot(), folders.user());
    EXPECT_EQ(b->userPrefix(), "");
    EXPECT_EQ(allPaths(*b), QStringList({"Sub/s", "mine"}));
    QMenu menu;
    ASSERT_TRUE(b->fillMenu(&menu, 0, 1));
    EXPECT_EQ(describe(&menu), "Sub[s] mine");
}

TEST_F(Browser, AFreshInstallCreatesTheUserFolderAndListsNothing)
{
    auto b = makeBrowser();
    EXPECT_TRUE(QDir(folders.user()).exists());
    EXPECT_EQ(b->itemCount(), 0);
    QMenu menu;
    EXPECT_FALSE(b->fillMenu(&menu, 0, 1));
    EXPECT_TRUE(menu.actions().isEmpty());
    EXPECT_FALSE(b->loadPatchByIndex(0));
    Loads spy(b.get());
    b->selectNext(0, 1);
    b->selectPrevious(0, 1);
    EXPECT_EQ(spy.count(), 0);
}

// A first instance on a system whose XDG data folder does not exist yet: the user preset
// folder is made with all its parents, and saving goes there.
TEST_F(Browser, TheUserFolderIsMadeWithItsParentsWhenTheDataFolderIsMissing)
{
    const QString data = folders.base() + "/home/.local/share";
    qputenv("TORVIX_LOCAL_APPDATA_DIR", data.toUtf8());
    ASSERT_FALSE(QFileInfo::exists(folders.base() + "/home"));
    auto b = makeBrowser();
    const QString user = data + "/ZEL Zodov Technology/Torvix/Presets/";
    EXPECT_EQ(b->userRoot(), user);
    EXPECT_TRUE(QDir(user).exists());
}

TEST_F(Browser, MenuNestsFoldersAndMarksTheCurrentPreset)
{
    makeTrees();
    auto b = makeBrowser();
    QMenu menu;
    ASSERT_TRUE(b->fillMenu(&menu, 0, 1));
    EXPECT_EQ(describe(&menu), "1[2[3[4[deep4]]]] B[x] a[y] Default multi.dot.name z "
                               "User[A[B[C[three]]] Sub[s] mine]");
    EXPECT_FALSE(b->showsCurrent());

    b->setCurrentPath(0, "User/Sub/s");
    menu.clear();
    ASSERT_TRUE(b->fillMenu(&menu, 0, 1));
    EXPECT_TRUE(b->showsCurrent());
    EXPECT_EQ(describe(&menu), "1[2[3[4[deep4]]]] B[x] a[y] Default multi.dot.name z "
                               "*User[A[B[C[three]]] *Sub[*s] mine]");
    EXPECT_EQ(b->currentIndex(), 7);

    // Choosing an entry emits the path with the extension.
    Loads spy(b.get());
    QAction* z = nullptr;
    for (QAction* a : menu.actions())
        if (a->text() == "z")
            z = a;
    ASSERT_TRUE(z);
    emit menu.triggered(z);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.callers.front(), 0);
    EXPECT_EQ(spy.paths.front(), "z.qmx");
    EXPECT_EQ(b->currentIndex(), 5);
}

TEST_F(Browser, FoldersOfOneNameShareAnIndexAndBothShowTheMark)
{
    for (const char* f : {"A/Pads/p1.qmx", "B/Pads/p2.qmx"})
        PresetFolders::touch(folders.factory(), f);
    auto b = makeBrowser();
    EXPECT_EQ(b->folderTable().count("Pads/"), 1);
    b->setCurrentPath(0, "B/Pads/p2");
    QMenu menu;
    ASSERT_TRUE(b->fillMenu(&menu, 0, 1));
    EXPECT_EQ(describe(&menu), "A[*Pads[p1]] *B[*Pads[*p2]]");
}

TEST_F(Browser, SubmenusTakeTheClassOfTheFilledMenu)
{
    PresetFolders::touch(folders.factory(), "Bass/b.qmx");
    auto b = makeBrowser();
    EXPECT_EQ(b->menuStyle(), 10);
    TorvixMenu menu;
    ASSERT_TRUE(b->fillMenu(&menu, 0, 1));
    EXPECT_EQ(b->menuStyle(), 3);
    ASSERT_TRUE(menu.actions().front()->menu());
    EXPECT_EQ(menuStyleNumber(menu.actions().front()->menu()), 3);
    QMenu plain;
    plain.setWindowOpacity(0.5);
    ASSERT_TRUE(b->fillMenu(&plain, 0, 1));
    EXPECT_EQ(b->menuStyle(), 0);
    EXPECT_EQ(menuStyleNumber(plain.actions().front()->menu()), 0);
    EXPECT_NEAR(plain.actions().front()->menu()->windowOpacity(), 0.5, 0.01);
}

TEST_F(Browser, FindItemIndexIgnoresLetterCase)
{
    // Listed as Bass, Lead, default (capitals sort first).
    for (const char* f : {"Bass.qmx", "default.qmx", "Lead.qmx"})
        PresetFolders::touch(folders.factory(), f);
    auto b = makeBrowser();
    const struct {
        const char* name;
        int index;
    } cases[] = {{"Default", 2}, {"DEFAULT", 2}, {"lead", 1}, {"Bass", 0}, {"", 0}, {"Nothing", 0}, {"Defaul", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(b->findItemIndex(c.name), c.index) << c.name;
}

TEST_F(Browser, SteppingWrapsAndStartsFromTheEnds)
{
    for (const char* f : {"a.qmx", "b.qmx", "c.qmx"})
        PresetFolders::touch(folders.factory(), f);
    struct Case {
        const char* what;
        const char* current; // null: no current preset
        bool forward;
        const char* chosen;
    };
    const Case cases[] = {
        {"next without current", nullptr, true, "a.qmx"},
        {"previous without current", nullptr, false, "c.qmx"},
        {"next", "a", true, "b.qmx"},
        {"next wraps", "c", true, "a.qmx"},
        {"previous", "b", false, "a.qmx"},
        {"previous wraps", "a", false, "c.qmx"},
        {"next from a path naming no preset", "gone", true, "a.qmx"},
        {"previous from a path naming no preset", "gone", false, "c.qmx"},
    };
    for (const Case& c : cases) {
        auto b = makeBrowser();
        if (c.current)
            b->setCurrentPath(0, c.current);
        Loads spy(b.get());
        if (c.forward)
            b->selectNext(0, 1);
        else
            b->selectPrevious(0, 1);
        EXPECT_EQ(spy.paths, QStringList(c.chosen)) << c.what;
    }
}

TEST_F(Browser, VariantEntriesAndUnknownItems)
{
    PresetFolders::touch(folders.factory(), "Pad.qmx");
    auto b = makeBrowser({" (A)", " (B)"});
    Loads loads(b.get());
    QAction foreign("Pad (C)");
    foreign.setData(0);
    b->itemSelected(&foreign);
    EXPECT_EQ(loads.count(), 0);
    QAction second("Pad (B)");
    second.setData(0);
    b->itemSelected(&second);
    ASSERT_EQ(loads.count(), 1);
    EXPECT_EQ(loads.variants.front(), 1);
    QAction stale("Old (A)");
    stale.setData(5);
    b->itemSelected(&stale);
    EXPECT_EQ(loads.unknown, QStringList("Old (A)"));
    EXPECT_EQ(b->currentIndex(), 0);
    // The menu lists the variants the mask asks for.
    QMenu menu;
    ASSERT_TRUE(b->fillMenu(&menu, 1, 2));
    EXPECT_EQ(describe(&menu), "Pad (B)");
}

TEST_F(Browser, NoMoreThan255FolderNamesAndNoKeyOverflow)
{
    for (int i = 0; i < 300; ++i)
        PresetFolders::touch(folders.factory(), QString("f%1/p%1.qmx").arg(i, 3, 10, QChar('0')));
    PresetFolders::touch(folders.user(), "u.qmx");
    auto b = makeBrowser();
    EXPECT_EQ(b->folderTable().size(), 256);
    // The table filled up before "User/" could be added: the user tree is left out
    // rather than given a key that names another folder.
    EXPECT_EQ(b->itemCount(), 255);
    for (int i = 0; i < b->itemCount(); ++i) {
        const QString path = b->itemPath(i);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(QFile::exists(b->resolvePath(path) + ".qmx")) << path.toStdString();
    }
}

TEST_F(Browser, RescanKeepsTheCurrentPresetByPath)
{
    for (const char* f : {"b.qmx", "d.qmx"})
        PresetFolders::touch(folders.factory(), f);
    auto b = makeBrowser();
    b->setCurrentPath(0, "d");
    EXPECT_EQ(b->partItem(0), 1);
    PresetFolders::touch(folders.factory(), "a.qmx");
    b->rescan();
    EXPECT_EQ(b->partItem(0), 2);
    EXPECT_EQ(b->currentIndex(), 2);
    EXPECT_EQ(b->currentFilePath(), folders.factory() + "d.qmx");
}

} // namespace
