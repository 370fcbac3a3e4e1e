// The preset controller over a small DSP: what a load sends and sets (and what damaged
// files do not), saving with its dialogs and the Shift overwrite, program changes, the
// host's program list and program selection, the default preset and the actions.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include "Libs/zelPresetBrowser/src/SettingsFileApplier.h"
#include "common/file_size_limit.h"
#include "controller_rig.h"
#include "family/gui/CKestrineController.h"

using namespace presettest;

namespace {

constexpr std::int32_t kName = 3001;
constexpr std::int32_t kNotice = 'plfi';

struct Controller : ::testing::Test, ControllerRig {
};

TEST_F(Controller, LoadSendsTheNameChunkValuesAndNotices)
{
    writePreset(folders.user() + "Sub/Pad.qmx", {0.125f, 0.25f, 0.375f, 0.5f}, {1, 2, 3});
    make();
    ASSERT_EQ(browser().itemPath(0), "User/Sub/Pad");
    host.calls.clear();
    ASSERT_TRUE(browser().loadPatchByIndex(0));

    EXPECT_EQ(dataOf(kName), QStringList({QString("User/Sub/Pad") + QChar(0), QString("User/Sub/Pad") + QChar(0)}));
    ASSERT_EQ(dataOf(kNotice).size(), 1);
    // The order: name, then the notice after the second name.
    std::vector<std::int32_t> order;
    for (const auto& c : dsp->dataCalls)
        order.push_back(c.code);
    EXPECT_EQ(order, (std::vector<std::int32_t>{kName, kName, kNotice}));
    ASSERT_EQ(plugin->chunksSet.size(), 1u);
    EXPECT_EQ(plugin->chunksSet[0].code, 'chnk');
    EXPECT_EQ(plugin->chunksSet[0].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(values(), (std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f}));
    // Every parameter was reported to the host.
    EXPECT_GE(host.callsOf("changed").size(), 4u);
    // The loaded preset is the current one: the next step goes on from it.
    EXPECT_EQ(browser().partItem(0), 0);
}

TEST_F(Controller, PluginChunkIsTakenUnderEitherByteOrderOnly)
{
    const struct {
        std::int32_t id;
        bool applied;
    } cases[] = {{'Qhem', true}, {'mehQ', true}, {'Qhex', false}, {'chnk', false}};
    for (const auto& c : cases) {
        plugin->chunksSet.clear();
        writePreset(folders.factory() + "p.qmx", {0.5f}, {9, 9}, c.id);
        make();
        browser().loadPatchByIndex(0);
        EXPECT_EQ(plugin->chunksSet.size(), c.applied ? 1u : 0u) << std::hex << c.id;
    }
}

TEST_F(Controller, DamagedFilesApplyOnlyTheValuesTheyHold)
{
    // A good file of four values, then the same cut short inside the third record.
    zelQmxData good;
    good.values = {0.1f, 0.2f, 0.3f, 0.4f};
    good.packValues();
    Bytes full;
    {
        const QString p = folders.factory() + "x.qmx";
        writePreset(p, good.values);
        full = fileBytes(p);
    }
    const Bytes cut(full.begin(), full.begin() + 56 + 4 + 12 * 2 + 5);
    Bytes lengthCut = full;
    lengthCut.resize(full.size() - 1); // the chunk no longer fits: nothing is taken
    Bytes garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
    Bytes nan = full;
    std::memset(nan.data() + 56 + 4 + 12 * 1 + 4, 0xFF, 8); // value 1 is a NaN
    const struct {
        const char* what;
        Bytes file;
        std::vector<float> expected;
    } cases[] = {
        {"empty", {}, {0.9f, 0.9f, 0.9f, 0.9f}},
        {"cut inside the payload", cut, {0.9f, 0.9f, 0.9f, 0.9f}},
        {"one byte short", lengthCut, {0.9f, 0.9f, 0.9f, 0.9f}},
        {"garbage", garbage, {0.9f, 0.9f, 0.9f, 0.9f}},
        {"not a number", nan, {0.1f, 0.9f, 0.3f, 0.4f}},
    };
    for (const auto& c : cases) {
        QDir(folders.factory()).removeRecursively();
        PresetFolders::touch(folders.factory(), "x.qmx", QByteArray(reinterpret_cast<const char*>(c.file.data()),
                                                                    static_cast<int>(c.file.size())));
        make();
        setAll(0.9f);
        dsp->dataCalls.clear();
        ASSERT_TRUE(browser().loadPatchByIndex(0)) << c.what;
        EXPECT_EQ(values(), c.expected) << c.what;
        // Opened files send their notices all the same.
        EXPECT_EQ(dataOf(kName).size(), 2) << c.what;
        EXPECT_EQ(dataOf(kNotice).size(), 1) << c.what;
    }
}

TEST_F(Controller, AFileGoneBeforeLoadingChangesNothing)
{
    writePreset(folders.factory() + "gone.qmx", {0.5f});
    make();
    QFile::remove(folders.factory() + "gone.qmx");
    setAll(0.9f);
    dsp->dataCalls.clear();
    browser().loadPatchByIndex(0);
    EXPECT_TRUE(dsp->dataCalls.empty());
    EXPECT_EQ(values(), (std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f}));
}

TEST_F(Controller, ProgramChangesStepInTheDirectionTheNumberMoved)
{
    for (const char* f : {"a.qmx", "b.qmx", "c.qmx", "d.qmx"})
        PresetFolders::touch(folders.factory(), f);
    const struct {
        const char* what;
        std::vector<int> programs;
        QStringList chosen;
    } cases[] = {
        {"127 then 0 steps forward", {127, 0}, {"d", "a"}},
        {"0 then 127 steps back", {1, 0, 127}, {"a", "d", "c"}},
        {"10 then 3 steps back", {10, 3}, {"a", "d"}},
        {"5 then 5 does nothing", {5, 5}, {"a"}},
        {"the first number 0 is no change", {0}, {}},
        {"up twice", {2, 9}, {"a", "b"}},
    };
    for (const auto& c : cases) {
        make();
        EXPECT_EQ(controller->lastProgramNumber(), 0);
        QStringList chosen;
        QObject::connect(&browser(), &PresetBrowser::loadItem,
                         [&](int, QString path, int) { chosen << path.chopped(4); });
        for (int p : c.programs)
            controller->programChange(p);
        EXPECT_EQ(chosen, c.chosen) << c.what;
    }
}

TEST_F(Controller, ProgramNamesAndPathsCopyIntoTheCallersBuffer)
{
    const QString longName = "ThirtyCharacterPresetNameXXXXX"; // 30 characters
    writePreset(folders.factory() + "Keys/" + longName + ".qmx", {0.5f});
    writePreset(folders.factory() + QString::fromUtf8("Gr\xC3\xBC\xC3\x9F.qmx"), {0.5f});
    make();
    ASSERT_EQ(controller->getProgramCount(), 2);
    const struct {
        const char* what;
        bool path;
        std::uint32_t index;
        std::uint32_t size;
        bool result;
        std::string text;
        std::uint32_t sizeAfter;
    } cases[] = {
        {"cut to 23 bytes and a zero", false, 0, 24, true, "ThirtyCharacterPresetNa", 24},
        {"whole name", false, 0, 64, true, longName.toStdString(), 30},
        {"exactly the length: cut", false, 0, 30, true, longName.left(29).toStdString(), 30},
        {"path", true, 0, 64, true, "Keys/" + longName.toStdString(), 35},
        {"UTF-8 bytes counted", false, 1, 64, true, "Gr\xC3\xBC\xC3\x9F", 6},
        // A cut never splits a character: the character that does not fit whole goes.
        {"cut inside the second byte's character", false, 1, 4, true, "Gr", 4},
        {"cut after a whole character", false, 1, 5, true, "Gr\xC3\xBC", 5},
        {"cut inside the last character", false, 1, 6, true, "Gr\xC3\xBC", 6},
        {"cut before the first character", false, 1, 1, true, "", 1},
        {"no such program", false, 7, 64, false, "", 0},
        {"buffer of size 0 gets nothing", false, 0, 0, false, "", 0},
    };
    for (const auto& c : cases) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        std::uint32_t size = c.size;
        const bool ok = c.path ? controller->getProgramNameAlt(c.index, buffer, &size)
                               : controller->getProgramName(c.index, buffer, &size);
        EXPECT_EQ(ok, c.result) << c.what;
        EXPECT_EQ(size, c.sizeAfter) << c.what;
        if (c.result) {
            EXPECT_EQ(std::string(buffer), c.text) << c.what;
        } else if (c.size == 0) {
            EXPECT_EQ(buffer[0], '#') << c.what;
        }
    }
}

TEST_F(Controller, HostProgramSelectionNeverWaitsForTheUiThread)
{
    for (const char* f : {"a.qmx", "b.qmx", "c.qmx"})
        writePreset(folders.factory() + f, {0.5f});
    make();
    zelPlugin::IProgramChangeInterface* programs = controller.get();
    // On the UI thread the load happens at once.
    EXPECT_TRUE(programs->setProgram(2));
    EXPECT_EQ(programs->getCurrentProgram(), 2);
    EXPECT_FALSE(programs->setProgram(3));

    // From another thread: an answer at once, the load at the next tick of the UI thread.
    auto answer = std::async(std::launch::async, [&] { return programs->setProgram(1); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(programs->getCurrentProgram(), 2);
    auto refused = std::async(std::launch::async, [&] { return programs->setProgram(9); });
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(programs->getCurrentProgram(), 1);
    EXPECT_EQ(dataOf(kName).back(), QString("b") + QChar(0));
}

TEST_F(Controller, DefaultPresetIsFoundByNameInAnyCase)
{
    make();
    controller->loadDefaultPreset(); // no presets: nothing
    EXPECT_TRUE(dsp->dataCalls.empty());
    for (const char* f : {"Bass.qmx", "Lead.qmx", "default.qmx"})
        writePreset(folders.factory() + f, {0.5f});
    make();
    controller->loadDefaultPreset();
    EXPECT_EQ(dataOf(kName).back(), QString("default") + QChar(0));
    QFile::remove(folders.factory() + "default.qmx");
    make();
    controller->loadDefaultPreset();
    EXPECT_EQ(dataOf(kName).back(), QString("Bass") + QChar(0));
}

// --- saving ---

struct Saving : Controller {
    QWidget parent;
    void SetUp() override
    {
        make();
        router->setParameter(0, 0.125f);
        router->setParameter(1, 0.75f);
        dsp->dataCalls.clear();
    }
};

TEST_F(Saving, ChosenNameGetsTheExtensionAndIsListedAndCurrent)
{
    const struct {
        const char* typed;
        const char* file;
        const char* name;
        bool current; // whether the name names the new item
    } cases[] = {{"New", "New.qmx", "User/New", true},
                 {"Caps.QMX", "Caps.QMX.qmx", "User/Caps", false},
                 {"Sub\\Win.qmx", "Sub/Win.qmx", "User/Sub/Win", true}};
    for (const auto& c : cases) {
        QDir().mkpath(folders.user() + "Sub");
        dialogs.saveAnswer = folders.user() + c.typed;
        dsp->dataCalls.clear();
        ASSERT_TRUE(controller->savePatch(&parent)) << c.typed;
        const QString file = folders.user() + c.file;
        ASSERT_TRUE(QFile::exists(file)) << c.typed;
        EXPECT_EQ(dataOf(kName), QStringList(QString(c.name) + QChar(0))) << c.typed;
        EXPECT_EQ(dataOf(kNotice).size(), 1) << c.typed;
        const int item = browser().partItem(0);
        if (c.current) {
            ASSERT_GE(item, 0) << c.typed;
            EXPECT_EQ(browser().itemPath(item), QString(c.name)) << c.typed;
        }
        zelQmxReader reader('Torv');
        std::unique_ptr<zelQmxData> data(reader.read(file.toUtf8().constData()));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->values, values());
        EXPECT_EQ(data->chunks['Qhem'], plugin->state);
    }
    EXPECT_TRUE(dialogs.calls.front().startsWith("save:Save Setting|" + folders.user() + "|Settings (*.qmx)"));
}

TEST_F(Saving, CancelOrNoChangesNothing)
{
    dialogs.saveAnswer.clear();
    EXPECT_FALSE(controller->savePatch(&parent));
    writePreset(folders.user() + "Keep.qmx", {0.5f});
    const Bytes before = fileBytes(folders.user() + "Keep.qmx");
    dialogs.saveAnswer = folders.user() + "Keep";
    dialogs.questionAnswer = false;
    EXPECT_FALSE(controller->savePatch(&parent));
    EXPECT_EQ(dialogs.calls.back(),
              "question:Confirm overwrite|A file with such name already exists. Do you want to overwrite it?");
    EXPECT_EQ(fileBytes(folders.user() + "Keep.qmx"), before);
    EXPECT_TRUE(dsp->dataCalls.empty());
}

TEST_F(Saving, ShiftOverwritesTheCurrentListedPresetWithoutTheDialog)
{
    writePreset(folders.user() + "Mine.qmx", {0.5f});
    browser().rescan();
    browser().setCurrentPath(0, "User/Mine");
    controller->shift = true;
    ASSERT_TRUE(controller->savePatch(&parent));
    EXPECT_EQ(dialogs.calls.size(), 1);
    EXPECT_TRUE(dialogs.calls.front().startsWith("question:Confirm overwrite"));
    zelQmxReader reader('Torv');
    std::unique_ptr<zelQmxData> data(reader.read((folders.user() + "Mine.qmx").toUtf8().constData()));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->values, values());
}

TEST_F(Saving, ShiftNeverOverwritesAPathThatCameWithASong)
{
    // A song's state named a file outside the preset folders.
    PresetFolders::touch(folders.base() + "/", "victim.qmx", "precious");
    const QString outside = QDir(folders.user()).relativeFilePath(folders.base() + "/victim");
    browser().setCurrentPath(0, "User/" + outside);
    ASSERT_TRUE(QFile::exists(browser().currentFilePath()));
    controller->shift = true;
    dialogs.saveAnswer.clear();
    EXPECT_FALSE(controller->savePatch(&parent));
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_TRUE(dialogs.calls.front().startsWith("save:")); // the dialog, not an overwrite
    QFile victim(folders.base() + "/victim.qmx");
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("precious"));
}

TEST_F(Saving, SuggestedNameIsTheCurrentPresetsWithoutShift)
{
    writePreset(folders.user() + "Sub/Pad.qmx", {0.5f});
    browser().rescan();
    dialogs.saveAnswer.clear();
    controller->shift = true;
    controller->savePatch(&parent); // Shift without a current preset: the plain dialog
    browser().setCurrentPath(0, "User/Sub/Pad");
    controller->shift = false;
    controller->savePatch(&parent);
    ASSERT_EQ(dialogs.calls.size(), 2);
    EXPECT_EQ(dialogs.calls[0], "save:Save Setting|" + folders.user() + "|Settings (*.qmx)");
    EXPECT_EQ(dialogs.calls[1], "save:Save Setting|" + folders.user() + "Pad.qmx|Settings (*.qmx)");
}

TEST_F(Saving, AFailedWriteIsReportedAndSendsNoNotice)
{
    dsp->setData(kName, "Before", 7);
    dsp->dataCalls.clear();
    dialogs.saveAnswer = folders.user() + "no/such/folder/x.qmx";
    EXPECT_FALSE(controller->savePatch(&parent));
    EXPECT_EQ(dialogs.calls.back(), "warning:Save Setting");
    EXPECT_TRUE(dataOf(kNotice).isEmpty());
    // The DSP's preset name goes back to what it was.
    ASSERT_FALSE(dataOf(kName).isEmpty());
    EXPECT_EQ(dataOf(kName).back(), QString("Before") + QChar(0));
}

TEST_F(Saving, OverwritingOnAFullDiskFailsSaysSoAndKeepsTheOldPreset)
{
    // In a child process whose files can take no byte (a full disk) or only a few (a
    // file-size limit): its answer and whether it warned come back as its exit code.
    for (rlim_t limit : {rlim_t(0), rlim_t(40)}) {
        writePreset(folders.user() + "Keep.qmx", {0.5f});
        const Bytes before = fileBytes(folders.user() + "Keep.qmx");
        const QStringList listed = QDir(folders.user()).entryList(QDir::Files | QDir::Hidden);
        dialogs.saveAnswer = folders.user() + "Keep";
        const int answer = testcommon::underFileSizeLimit(limit, [&] {
            const bool saved = controller->savePatch(&parent);
            const bool warned = !dialogs.calls.isEmpty() && dialogs.calls.back() == "warning:Save Setting";
            return (saved ? 1 : 0) | (warned ? 2 : 0);
        });
        EXPECT_EQ(answer, 2) << limit; // not saved, and the user was told
        EXPECT_EQ(fileBytes(folders.user() + "Keep.qmx"), before) << limit;
        EXPECT_EQ(QDir(folders.user()).entryList(QDir::Files | QDir::Hidden), listed) << limit; // nothing left beside it
    }
}

TEST_F(Saving, OnlyALeadingSaveFolderIsStrippedFromTheName)
{
    const QString nested = folders.user() + folders.user().mid(1);
    QDir().mkpath(nested);
    dialogs.saveAnswer = nested + "Deep";
    ASSERT_TRUE(controller->savePatch(&parent));
    EXPECT_EQ(dataOf(kName), QStringList("User/" + folders.user().mid(1) + "Deep" + QChar(0)));
}

// --- actions ---

TEST_F(Controller, ActionsNeedAWidgetSender)
{
    for (const char* f : {"a.qmx", "b.qmx"})
        writePreset(folders.factory() + f, {0.5f});
    make();
    auto* open = static_cast<PresetControllerAction*>(controller->action("OpenPatchMenu"));
    auto* save = static_cast<PresetControllerAction*>(controller->action("SavePatch"));
    auto* right = static_cast<PresetControllerAction*>(controller->action("PresetRight"));
    auto* left = static_cast<PresetControllerAction*>(controller->action("PresetLeft"));
    ASSERT_TRUE(open && save && right && left);
    EXPECT_TRUE(controller->hasAttribute("PresetLeft"));
    EXPECT_FALSE(controller->hasAttribute("Randomize"));

    QObject notAWidget;
    QWidget lonely;
    EXPECT_FALSE(open->triggerFrom(&notAWidget));
    EXPECT_FALSE(open->triggerFrom(&lonely));
    EXPECT_FALSE(save->triggerFrom(&notAWidget));

    QWidget frame;
    frame.setGeometry(100, 200, 400, 300);
    QPushButton button(&frame);
    button.setGeometry(10, 20, 80, 30);
    EXPECT_EQ(OpenPatchMenuAction::menuPosition(&button), frame.mapToGlobal(QPoint(13, 47)));
    EXPECT_TRUE(open->triggerFrom(&button));
    ASSERT_TRUE(controller->presetMenu());
    EXPECT_EQ(controller->presetMenu()->actions().size(), 2);
    controller->presetMenu()->hide();

    QStringList chosen;
    QObject scope; // the browser outlives this list: the connection ends with it
    QObject::connect(&browser(), &PresetBrowser::loadItem, &scope, [&](int, QString path, int) { chosen << path; });
    EXPECT_TRUE(right->triggerFrom(nullptr));
    EXPECT_TRUE(right->triggerFrom(nullptr));
    EXPECT_TRUE(left->triggerFrom(nullptr));
    EXPECT_EQ(chosen, QStringList({"a.qmx", "b.qmx", "a.qmx"}));
}

} // namespace

namespace {

struct PageControllerSettings : ::testing::Test, ControllerRig {
};

TEST_F(PageControllerSettings, AppliesChunkAndTheValuesItHasThenNamesAndNotices)
{
    CKestrineController page(nullptr, plugin.get(), router, nullptr, false);
    const struct {
        const char* what;
        std::vector<float> values;
        std::int32_t chunkId;
        std::vector<float> expected;
        std::size_t chunks;
    } cases[] = {
        {"fewer values than parameters", {0.5f, 0.25f}, 'mehQ', {0.5f, 0.25f, 0.9f, 0.9f}, 1},
        {"more values than parameters", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 'Qhem', {0.1f, 0.2f, 0.3f, 0.4f}, 1},
        {"other chunk", {0.5f}, 'Xhem', {0.5f, 0.9f, 0.9f, 0.9f}, 0},
    };
    for (const auto& c : cases) {
        writePreset(folders.base() + "/page/Sound.qmx", c.values, {4, 2}, c.chunkId);
        setAll(0.9f);
        plugin->chunksSet.clear();
        dsp->dataCalls.clear();
        host.calls.clear();
        ASSERT_TRUE(applySettingsFile(page, "Sound.qmx", folders.base() + "/page/")) << c.what;
        EXPECT_EQ(values(), c.expected) << c.what;
        EXPECT_EQ(plugin->chunksSet.size(), c.chunks) << c.what;
        EXPECT_EQ(dataOf(3188), QStringList(QString("Sound") + QChar(0))) << c.what;
        EXPECT_EQ(dataOf(kNotice).size(), 1) << c.what;
        EXPECT_TRUE(host.callsOf("changed").empty()) << c.what;
    }
    EXPECT_FALSE(applySettingsFile(page, "Missing.qmx", folders.base() + "/page/"));
}

} // namespace
