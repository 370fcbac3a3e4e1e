// ".zelMIDI" files of the MIDI assignments: folders under the XDG data folders, file
// names made from user and product text that never leave their folder, the current,
// "Last" and "Default" sets, and files that are refused without touching the set.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "PluginTestSupport.h"
#include "common/file_size_limit.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/KestrineAssignmentFiles.h"

using plugintest::MockHost;
using plugintest::TestDSP;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

struct FilesFixture : ::testing::Test, plugintest::AssignmentsRig {
    void assign(int slot, int index)
    {
        ASSERT_TRUE(assignments->addAssignment(slot, new CKestrineAssignment(dsp, index, index)));
    }
    QString userFolder() const { return home.path() + "/ZEL Zodov Technology/Torvix/MIDIAssignments"; }

    QTemporaryDir home;
};

} // namespace

TEST(AssignmentFileNames, UserTextBecomesAPlainFileName)
{
    const QString ext = ".zelMIDI";
    const struct {
        QString name;
        QString file;
    } cases[] = {
        {"Live Rig", "Live Rig.zelMIDI"},
        {"Set.zelMIDI", "Set.zelMIDI"},
        {"Set.ZELMIDI", "Set.ZELMIDI.zelMIDI"}, // the extension counts in its own letter case only
        {"../../etc/passwd", "_.._etc_passwd.zelMIDI"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i.zelMIDI"},
        {"  .hidden  ", "hidden.zelMIDI"},
        {"tab\there", "tab_here.zelMIDI"},
        {"..", ""},
        {"", ""},
        {"   ", ""},
        {".zelMIDI", ""},
        {QString(300, 'x'), QString(200, 'x') + ext},
        {QString(150, QChar(0xE9)), QString(100, QChar(0xE9)) + ext}, // two bytes each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KestrineAssignmentFiles::fileNameForSet(c.name), c.file) << c.name.toStdString();
        EXPECT_FALSE(KestrineAssignmentFiles::fileNameForSet(c.name).contains('/'));
    }
    // A character outside the basic plane is never cut in half.
    QString faces;
    for (int i = 0; i < 60; ++i)
        faces += QString::fromUcs4(U"\U0001F600");
    const QString cut = KestrineAssignmentFiles::fileNameForSet(faces);
    EXPECT_EQ(cut, faces.left(100) + ext);
    EXPECT_EQ(KestrineAssignmentFiles::folderNameFor("../Evil/"), QString("_Evil_"));
}

TEST_F(FilesFixture, FoldersLieUnderTheMakersFolderOfTheXdgDataFolders)
{
    ASSERT_TRUE(home.isValid());
    QTemporaryDir system;
    ScopedEnv dataHome("XDG_DATA_HOME", home.path().toUtf8());
    ScopedEnv dataDirs("XDG_DATA_DIRS", system.path().toUtf8());

    KestrineAssignmentFiles files(assignments.get(), "Torvix");
    EXPECT_EQ(files.folder(), userFolder());
    EXPECT_EQ(files.defaultFolders(),
              (QStringList{userFolder(), system.path() + "/ZEL Zodov Technology/Torvix/MIDIAssignments"}));

    // The product name cannot lead elsewhere either; without one there is no folder.
    KestrineAssignmentFiles evil(assignments.get(), "../../tmp");
    EXPECT_EQ(evil.folder(), home.path() + "/ZEL Zodov Technology/_.._tmp/MIDIAssignments");
    KestrineAssignmentFiles none(assignments.get(), "..");
    EXPECT_TRUE(none.folder().isEmpty());
    EXPECT_TRUE(none.pathForSet("Live").isEmpty());
    EXPECT_FALSE(none.saveSet("Live"));

    // Every path made from a set name stays in the folder.
    for (const char* name : {"../x", "/etc/passwd", "a/../../b", "..", "Last"}) {
        const QString path = files.pathForSet(name);
        if (!path.isEmpty()) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(userFolder()).absolutePath()) << name;
        }
    }
}

TEST_F(FilesFixture, SetsRoundTripAndLastLoadsWhenAUserSavedIt)
{
    KestrineAssignmentFiles files(assignments.get(), "Torvix", home.path());
    EXPECT_FALSE(files.loadLast()); // none saved yet
    assign(74, 1);
    assign(7, 0);
    const QByteArray saved = assignments->toByteArray(&holder);

    ASSERT_TRUE(files.saveSet("Live Rig"));
    EXPECT_EQ(files.currentFile(), userFolder() + "/Live Rig.zelMIDI");
    ASSERT_TRUE(files.saveSet("Last"));
    QFile written(userFolder() + "/Last.zelMIDI");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), saved); // a file holds exactly the assignment stream

    assignments->clearAssignments();
    ASSERT_TRUE(files.loadLast());
    EXPECT_EQ(assignments->toByteArray(&holder), saved);
    assignments->clearAssignments();
    ASSERT_TRUE(files.loadSet("Live Rig.zelMIDI"));
    EXPECT_EQ(assignments->assignmentCount(), 2);
    EXPECT_EQ(files.currentFile(), userFolder() + "/Live Rig.zelMIDI");

    // An empty set is saved as the four count bytes.
    assignments->clearAssignments();
    ASSERT_TRUE(files.saveSet("Empty"));
    EXPECT_EQ(QFileInfo(userFolder() + "/Empty.zelMIDI").size(), 4);
}

TEST_F(FilesFixture, FilesThatCannotBeTakenChangeNothing)
{
    KestrineAssignmentFiles files(assignments.get(), "Torvix", home.path());
    assign(10, 2);
    ASSERT_TRUE(files.saveSet("Good"));
    const QByteArray before = assignments->toByteArray(&holder);
    ASSERT_TRUE(files.ensureFolder());

    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(userFolder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("Cut.zelMIDI", before.left(before.size() - 3));
    write("Garbage.zelMIDI", QByteArray::fromHex("00000002ffff"));
    {
        QFile big(userFolder() + "/Huge.zelMIDI"); // sparse: large without taking room
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(KestrineAssignmentFiles::kMaxFileBytes + 1));
    }
    ASSERT_TRUE(QDir(userFolder()).mkdir("Folder.zelMIDI"));

    for (const char* name : {"Cut", "Garbage", "Huge", "Folder", "Missing"}) {
        EXPECT_FALSE(files.loadSet(name)) << name;
        EXPECT_EQ(assignments->toByteArray(&holder), before) << name;
        EXPECT_EQ(files.currentFile(), userFolder() + "/Good.zelMIDI") << name;
    }
    EXPECT_FALSE(files.saveFile(home.path() + "/no/such/folder/x.zelMIDI"));
    EXPECT_EQ(files.currentFile(), userFolder() + "/Good.zelMIDI");
}

TEST_F(FilesFixture, ASaveThatCannotFinishKeepsTheOldFileAndSaysSo)
{
    KestrineAssignmentFiles files(assignments.get(), "Torvix", home.path());
    assign(10, 2);
    ASSERT_TRUE(files.saveSet("Rig"));
    const QString path = userFolder() + "/Rig.zelMIDI";
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray old = saved.readAll();
    saved.close();
    ASSERT_TRUE(files.saveSet("Other"));

    for (int i = 0; i < 6; ++i)
        assign(20 + i, i % 4);
    {
        testcommon::FileSizeLimit full(16); // the new set needs far more than 16 bytes
        EXPECT_FALSE(files.saveSet("Rig"));
    }
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), old);
    EXPECT_EQ(files.currentFile(), userFolder() + "/Other.zelMIDI");
    EXPECT_EQ(QDir(userFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
    EXPECT_TRUE(files.saveSet("Rig"));
}

TEST_F(FilesFixture, LinksInTheUsersFolderAreNeverFollowedOutOfIt)
{
    KestrineAssignmentFiles files(assignments.get(), "Torvix", home.path());
    assign(10, 2);
    ASSERT_TRUE(files.saveSet("Inside"));
    const QByteArray inside = assignments->toByteArray(&holder);

    QTemporaryDir elsewhere;
    const QString outsideFile = elsewhere.path() + "/victim.txt";
    {
        QFile f(outsideFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(inside); // a valid set, so that a load through the link would succeed
    }
    ASSERT_TRUE(QFile::link(outsideFile, userFolder() + "/Out.zelMIDI"));
    ASSERT_TRUE(QFile::link(elsewhere.path() + "/missing", userFolder() + "/Dangling.zelMIDI"));
    ASSERT_TRUE(QFile::link(userFolder() + "/Inside.zelMIDI", userFolder() + "/Alias.zelMIDI"));
    ASSERT_TRUE(QFile::link(outsideFile, userFolder() + "/Last.zelMIDI"));

    assign(11, 1);
    const QByteArray current = assignments->toByteArray(&holder);
    for (const char* name : {"Out", "Dangling"}) {
        EXPECT_FALSE(files.saveSet(name)) << name;
        EXPECT_FALSE(files.loadSet(name)) << name;
        EXPECT_EQ(assignments->toByteArray(&holder), current) << name;
    }
    EXPECT_FALSE(files.loadLast());
    QFile victim(outsideFile);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), inside);
    EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + "/missing"));

    // A link to another set of the same folder is still a set.
    EXPECT_TRUE(files.loadSet("Alias"));
    EXPECT_EQ(assignments->toByteArray(&holder), inside);
}

TEST_F(FilesFixture, ResetTakesTheFirstDefaultFoundThenTheResource)
{
    QTemporaryDir system;
    ScopedEnv dataDirs("XDG_DATA_DIRS", system.path().toUtf8());
    KestrineAssignmentFiles files(assignments.get(), "Torvix", home.path());

    // No default anywhere: the resource's 16 records, all kept.
    ASSERT_TRUE(files.resetToDefault());
    EXPECT_EQ(files.currentFile(), QString(KestrineAssignmentFiles::kDefaultResource));
    EXPECT_EQ(assignments->assignmentCount(), 16);

    // A system-wide default comes before the resource, the user's before both.
    const QString systemFolder = system.path() + "/ZEL Zodov Technology/Torvix/MIDIAssignments";
    ASSERT_TRUE(QDir().mkpath(systemFolder));
    assignments->clearAssignments();
    assign(1, 1);
    ASSERT_TRUE(files.saveFile(systemFolder + "/Default.zelMIDI"));
    assign(2, 3);
    ASSERT_TRUE(files.saveSet("Default"));

    assignments->clearAssignments();
    ASSERT_TRUE(files.resetToDefault());
    EXPECT_EQ(assignments->assignmentCount(), 2);
    EXPECT_EQ(files.currentFile(), userFolder() + "/Default.zelMIDI");
    ASSERT_TRUE(QFile::remove(userFolder() + "/Default.zelMIDI"));
    ASSERT_TRUE(files.resetToDefault());
    EXPECT_EQ(assignments->assignmentCount(), 1);
    EXPECT_EQ(files.currentFile(), systemFolder + "/Default.zelMIDI");

    // The startup snapshot holds the set as it was when it was taken.
    KestrineAssignmentFiles::takeStartupSnapshot(assignments.get());
    assignments->clearAssignments();
    ASSERT_TRUE(assignments->fromByteArray(KestrineAssignmentFiles::startupSnapshot(assignments.get())));
    EXPECT_EQ(assignments->assignmentCount(), 1);
}

// Each plug-in instance keeps its own startup snapshot: building an editor in a second
// instance of the same process must not change what the first one's reset goes back to.
TEST_F(FilesFixture, StartupSnapshotIsKeptPerInstance)
{
    assign(0, 0);
    assign(1, 1);
    KestrineAssignmentFiles::takeStartupSnapshot(assignments.get());

    plugintest::AssignmentsRig rig;
    InstanceAssignments* other = rig.assignments.get();
    ASSERT_TRUE(other->addAssignment(5, new CKestrineAssignment(rig.dsp, 2, 2)));
    KestrineAssignmentFiles::takeStartupSnapshot(other);

    assignments->clearAssignments();
    ASSERT_TRUE(assignments->fromByteArray(KestrineAssignmentFiles::startupSnapshot(assignments.get())));
    EXPECT_EQ(assignments->assignmentCount(), 2);
    other->clearAssignments();
    ASSERT_TRUE(other->fromByteArray(KestrineAssignmentFiles::startupSnapshot(other)));
    EXPECT_EQ(other->assignmentCount(), 1);

    // The snapshot goes with its instance.
    rig.assignments.reset();
    EXPECT_TRUE(KestrineAssignmentFiles::startupSnapshot(other).isEmpty());
}
