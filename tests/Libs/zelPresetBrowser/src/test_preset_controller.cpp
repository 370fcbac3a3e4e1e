// The preset controller over a small DSP: what a load sends and sets (and what damaged
// files do not), saving with its dialogs and the Shift overwrite, program changes, the
// host's program list and program selection, the default preset and the actions.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <set>
#include <sys/stat.h>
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
    const Bytes chunk = pluginChunk(QByteArray("\x01\x02\x03", 3));
    writePreset(folders.user() + "Sub/Pad.qmx", {0.125f, 0.25f, 0.375f, 0.5f}, chunk);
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
    EXPECT_EQ(plugin->chunksSet[0].bytes, chunk);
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
        writePreset(folders.factory() + "p.qmx", {0.5f}, pluginChunk(), c.id);
        make();
        browser().loadPatchByIndex(0);
        EXPECT_EQ(plugin->chunksSet.size(), c.applied ? 1u : 0u) << std::hex << c.id;
    }
}

// What a load of a file that is no whole settings file does: the user is warned, the
// host is told the program did not load, and the sound, its name and the current preset
// stay as they were.
struct Refusal : Controller {
    void expectRefused(const std::string& what)
    {
        setAll(0.9f);
        dsp->dataCalls.clear();
        plugin->chunksSet.clear();
        dialogs.calls.clear();
        EXPECT_FALSE(browser().loadPatchByIndex(0)) << what;
        EXPECT_EQ(values(), (std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f})) << what;
        EXPECT_TRUE(dsp->dataCalls.empty()) << what; // no name, no notice
        EXPECT_TRUE(plugin->chunksSet.empty()) << what;
        EXPECT_EQ(dialogs.calls, QStringList("warning:Load Setting")) << what;
    }
    void place(const Bytes& file)
    {
        QDir(folders.factory()).removeRecursively();
        PresetFolders::touch(folders.factory(), "x.qmx",
                             QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<int>(file.size())));
        make();
    }
};

TEST_F(Refusal, DamagedFilesAreRefusedAndTheSoundStays)
{
    // A good file of four values and a plug-in chunk, then damaged copies of it.
    const Bytes chunk = pluginChunk(QByteArray("dsp", 3));
    const QString good = folders.factory() + "x.qmx";
    writePreset(good, {0.1f, 0.2f, 0.3f, 0.4f}, chunk);
    const Bytes full = fileBytes(good);
    const std::size_t values = 56; // the 'elck' payload; the plug-in chunk follows it
    const std::size_t pluginAt = values + 4 + 12 * 4;
    auto with = [&](std::size_t at, std::uint8_t byte) {
        Bytes b = full;
        b[at] = byte;
        return b;
    };
    auto nanAt = [&](int i) {
        Bytes b = full;
        std::memset(b.data() + values + 4 + 12 * i + 4, 0xFF, 8);
        return b;
    };
    Bytes garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::string text = "just some text\nthat a user renamed\n";
    Bytes lengthCut = full;
    lengthCut.resize(full.size() - 1);
    Bytes extraByte = full;
    extraByte.push_back(0);
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"cut inside the values", Bytes(full.begin(), full.begin() + values + 4 + 12 * 2 + 5)},
        {"one byte short", lengthCut},
        {"a byte after the last chunk", extraByte},
        {"garbage", garbage},
        {"a plain text", Bytes(text.begin(), text.end())},
        {"a value that is not a number", nanAt(1)},
        {"a value above 1", with(values + 4 + 12 * 2 + 4, 0x40)}, // 2.x
        {"a broken values mark", with(values, 7)},
        {"a broken record", with(values + 4 + 12 * 3, 'x')},
        {"a chunk length beyond the file", with(2, 0x7F)},
        {"another vendor", with(8, 'X')},
        {"the plug-in chunk cut inside", with(pluginAt + 3, 0x7F)},
        {"the plug-in chunk's tag broken", with(full.size() - 1, 0)},
        {"the plug-in chunk's name length odd", with(pluginAt + 56 + 4 + 3, 0x0B)},
    };
    for (const auto& c : cases) {
        place(c.file);
        expectRefused(c.what);
    }
    // The good file still loads.
    place(full);
    EXPECT_TRUE(browser().loadPatchByIndex(0));
    EXPECT_EQ(this->values(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST_F(Refusal, EveryByteOfAFileMutatedLoadsWholeOrNotAtAll)
{
    // Each byte of a good file with its lowest and highest bits turned: the load either
    // takes the file as it reads (values from 0 to 1) or refuses it, and never reports a
    // load it did not make. A byte that holds the file's structure (a chunk's length, the
    // values chunk's codes, marks and record tags, the plug-in chunk's field lengths and
    // tag) always refuses it.
    const QString good = folders.factory() + "x.qmx";
    writePreset(good, {0.1f, 0.2f, 0.3f, 0.4f}, pluginChunk(QByteArray("dsp", 3)));
    const Bytes full = fileBytes(good);
    const std::size_t plugin = 56 + 4 + 12 * 4; // the plug-in chunk's header
    ASSERT_EQ(full.size(), plugin + 56 + 4 + 4 + 12 + 4 + 4 + 3 + 4);
    std::set<std::size_t> structure;
    for (std::size_t i : {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 56, 57, 58, 59})
        structure.insert(i);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t i = 0; i < 3; ++i)
            structure.insert(60 + 12 * r + i);
    for (std::size_t i = 0; i < 4; ++i) {
        structure.insert(plugin + i);                 // its chunk length
        structure.insert(plugin + 56 + 4 + i);        // the name's length
        structure.insert(plugin + 56 + 24 + i);       // the DSP bytes' length
        structure.insert(full.size() - 4 + i);        // the tag
    }
    make();
    for (std::size_t at = 0; at < full.size(); ++at) {
        Bytes b = full;
        b[at] = static_cast<std::uint8_t>(b[at] ^ 0x81);
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
        file.close();
        setAll(0.9f);
        dialogs.calls.clear();
        dsp->dataCalls.clear();
        const bool loaded = browser().loadPatchByIndex(0);
        if (structure.count(at)) {
            EXPECT_FALSE(loaded) << "byte " << at;
        }
        if (loaded) {
            EXPECT_TRUE(dialogs.calls.isEmpty()) << at;
            EXPECT_EQ(dataOf(kNotice).size(), 1) << at;
            for (float v : values())
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << at;
        } else {
            EXPECT_EQ(values(), (std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f})) << at;
            EXPECT_TRUE(dsp->dataCalls.empty()) << at;
            EXPECT_EQ(dialogs.calls, QStringList("warning:Load Setting")) << at;
        }
    }
}

TEST_F(Refusal, ADeviceOrAFifoUnderAPresetNameIsRefusedWithoutWaiting)
{
    // Not listed by the browser, but a song's state or a host may name one.
    QDir().mkpath(folders.factory());
    writePreset(folders.factory() + "a.qmx", {0.5f});
    ASSERT_TRUE(QFile::link("/dev/zero", folders.factory() + "zero.qmx"));
    ASSERT_EQ(::mkfifo((folders.factory() + "fifo.qmx").toUtf8().constData(), 0600), 0);
    make();
    for (const char* name : {"zero.qmx", "fifo.qmx"}) {
        setAll(0.9f);
        dsp->dataCalls.clear();
        dialogs.calls.clear();
        controller->loadItem(0, name, 0); // a FIFO would wait for a writer forever
        EXPECT_EQ(values(), (std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f})) << name;
        EXPECT_TRUE(dsp->dataCalls.empty()) << name;
        EXPECT_EQ(dialogs.calls, QStringList("warning:Load Setting")) << name;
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

TEST_F(Saving, ChosenNameGetsTheExtensionAndIsListedCurrentAndLoadsBack)
{
    // Only a trailing ".qmx", as written, is the extension: a name holding it elsewhere,
    // or in capitals, is kept whole.
    const struct {
        const char* typed;
        const char* file;
        const char* name;
    } cases[] = {{"New", "New.qmx", "User/New"},
                 {"Caps.QMX", "Caps.QMX.qmx", "User/Caps.QMX"},
                 {"my.qmxfile", "my.qmxfile.qmx", "User/my.qmxfile"},
                 {"Sub/x.qmx.qmx", "Sub/x.qmx.qmx", "User/Sub/x.qmx"},
                 {"Sub\\Win.qmx", "Sub/Win.qmx", "User/Sub/Win"}};
    plugin->state = pluginChunk(QByteArray("\x05\x06", 2));   // a state that loads back
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QDir().mkpath(folders.user() + "Sub");
        dialogs.saveAnswer = folders.user() + c.typed;
        dsp->dataCalls.clear();
        ASSERT_TRUE(controller->savePatch(&parent));
        const QString file = folders.user() + c.file;
        ASSERT_TRUE(QFile::exists(file));
        const QString name = QString(c.name) + QChar(0);
        EXPECT_EQ(dataOf(kName), QStringList(name));
        EXPECT_EQ(dataOf(kNotice).size(), 1);
        const int item = browser().partItem(0);
        ASSERT_GE(item, 0);
        EXPECT_EQ(browser().itemPath(item), QString(c.name));
        zelQmxReader reader('Torv');
        std::unique_ptr<zelQmxData> data(reader.read(file.toUtf8().constData()));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->values, values());
        EXPECT_EQ(data->chunks['Qhem'], plugin->state);

        // Chosen from the list, it loads under the same name and stays current.
        dsp->dataCalls.clear();
        ASSERT_TRUE(browser().loadPatchByIndex(static_cast<uint>(item)));
        EXPECT_EQ(dataOf(kName), QStringList({name, name}));
        EXPECT_EQ(browser().partItem(0), item);
    }
    EXPECT_TRUE(dialogs.calls.front().startsWith("save:Save Setting|" + folders.user() + "|Settings (*.qmx)"));
}

TEST_F(Saving, ANameAtTheFileNameLimitSavesAndLoadsBack)
{
    // 250 characters and the extension: a 254-byte file name, one short of the limit.
    const QString name = QString("Long") + QString(246, QChar('n'));
    ASSERT_EQ(QFile::encodeName(name + ".qmx").size(), 254);
    QDir().mkpath(folders.user());
    plugin->state = pluginChunk(QByteArray("\x01\x02", 2)); // a state that loads back
    for (int save = 0; save < 2; ++save) { // a new file, then over the old one
        SCOPED_TRACE(save);
        router->setParameter(0, save == 0 ? 0.125f : 0.25f);
        dialogs.calls.clear();
        dialogs.questionAnswer = true;
        dialogs.saveAnswer = folders.user() + name;
        ASSERT_TRUE(controller->savePatch(&parent));
        EXPECT_TRUE(dialogs.calls.isEmpty() || dialogs.calls.back() != "warning:Save Setting");
        EXPECT_EQ(QDir(folders.user()).entryList(QDir::Files | QDir::Hidden), QStringList(name + ".qmx"));
    }
    const std::vector<float> saved = values();
    router->setParameter(0, 0.875f);
    const int item = browser().partItem(0); // the saved preset is the current one
    ASSERT_GE(item, 0);
    ASSERT_EQ(browser().itemPath(item), "User/" + name);
    ASSERT_TRUE(browser().loadPatchByIndex(item));
    EXPECT_EQ(values(), saved);
    EXPECT_FLOAT_EQ(values()[0], 0.25f);
    ASSERT_FALSE(plugin->chunksSet.empty());
    EXPECT_EQ(plugin->chunksSet.back().bytes, plugin->state);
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

TEST_F(Saving, ASaveNeverWritesThroughALinkInThePresetFolder)
{
    // Links in the user's preset folder to a file elsewhere, to a place where there is no
    // file yet, and to a device: each save is refused, says so, and changes nothing
    // outside the folder (nor the link).
    const QString elsewhere = folders.base() + "/elsewhere/";
    QDir().mkpath(elsewhere);
    QDir().mkpath(folders.user());
    PresetFolders::touch(elsewhere, "victim.qmx", "precious");
    ASSERT_TRUE(QFile::link(elsewhere + "victim.qmx", folders.user() + "Linked.qmx"));
    ASSERT_TRUE(QFile::link(elsewhere + "missing.qmx", folders.user() + "Dangling.qmx"));
    ASSERT_TRUE(QFile::link("/dev/null", folders.user() + "Device.qmx"));
    const QStringList before = QDir(folders.user()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const char* name : {"Linked", "Dangling", "Device"}) {
        dialogs.calls.clear();
        dsp->dataCalls.clear();
        dialogs.saveAnswer = folders.user() + name;
        EXPECT_FALSE(controller->savePatch(&parent)) << name;
        EXPECT_EQ(dialogs.calls.back(), "warning:Save Setting") << name;
        EXPECT_TRUE(dataOf(kNotice).isEmpty()) << name;
        EXPECT_TRUE(QFileInfo(folders.user() + name + ".qmx").isSymLink()) << name;
    }
    QFile victim(elsewhere + "victim.qmx");
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("precious"));
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList("victim.qmx"));
    EXPECT_EQ(QDir(folders.user()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    // A plain file of the folder is still replaced.
    dialogs.saveAnswer = folders.user() + "Plain";
    EXPECT_TRUE(controller->savePatch(&parent));
    EXPECT_TRUE(controller->savePatch(&parent));
    EXPECT_FALSE(QFileInfo(folders.user() + "Plain.qmx").isSymLink());
}

TEST_F(Saving, NamesThatArePathPartsOrHideTheFileAreRefusedOthersWithDotsAreListed)
{
    // Typed into the dialog (or returned by it) after the preset folder. A refused name
    // warns as an unwritable one, asks nothing, sends nothing and writes nothing anywhere.
    QDir().mkpath(folders.user() + "Sub");
    QDir().mkpath(folders.user() + ".Hidden");
    auto everything = [&] {
        QStringList all;
        QDirIterator it(folders.base(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        all.sort();
        return all;
    };
    for (const char* name : {"..", ".", "../up", "..\\up", "../../up", "Sub/..", "Sub/../Up", "Sub/./Up", "./Up",
                             ".Up", ".qmx", "", "Sub/.Up", ".Hidden/Up", "..Up", "...", "../up.qmx",
                             "/../Up", "Sub/..\\Up"}) {
        SCOPED_TRACE(name);
        const QStringList before = everything();
        dialogs.calls.clear();
        dsp->dataCalls.clear();
        dialogs.saveAnswer = folders.user() + name;
        EXPECT_FALSE(controller->savePatch(&parent));
        EXPECT_EQ(dialogs.calls.size(), 2); // the dialog, then the warning
        EXPECT_EQ(dialogs.calls.back(), "warning:Save Setting");
        EXPECT_TRUE(dsp->dataCalls.empty());
        EXPECT_EQ(everything(), before);
    }
    // Dots inside a name, or at its end, keep it listed.
    const struct {
        const char* typed;
        const char* listed;
    } kept[] = {{"v1.2", "User/v1.2"}, {"Bass...", "User/Bass..."}, {"Bass..", "User/Bass.."},
                {"a.b.c.qmx", "User/a.b.c"}, {"Sub/Pad..x", "User/Sub/Pad..x"}, {"Sub\\v2.0", "User/Sub/v2.0"}};
    for (const auto& k : kept) {
        SCOPED_TRACE(k.typed);
        dialogs.calls.clear();
        dialogs.saveAnswer = folders.user() + k.typed;
        ASSERT_TRUE(controller->savePatch(&parent));
        EXPECT_EQ(dialogs.calls.size(), 1);
        const int item = browser().partItem(0);
        ASSERT_GE(item, 0);
        EXPECT_EQ(browser().itemPath(item), QString(k.listed));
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
        writePreset(folders.base() + "/page/Sound.qmx", c.values, pluginChunk(QByteArray("\x04\x02", 2)), c.chunkId);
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
    // Only the trailing extension (in any case) leaves the name.
    writePreset(folders.base() + "/page/Pad.qmxA.QMX", {0.5f});
    dsp->dataCalls.clear();
    ASSERT_TRUE(applySettingsFile(page, "Pad.qmxA.QMX", folders.base() + "/page/"));
    EXPECT_EQ(dataOf(3188), QStringList(QString("Pad.qmxA") + QChar(0)));
    EXPECT_FALSE(applySettingsFile(page, "Missing.qmx", folders.base() + "/page/"));
    // A damaged file is not applied at all.
    writePreset(folders.base() + "/page/Sound.qmx", {0.5f}, {4, 2});
    setAll(0.9f);
    plugin->chunksSet.clear();
    dsp->dataCalls.clear();
    EXPECT_FALSE(applySettingsFile(page, "Sound.qmx", folders.base() + "/page/"));
    EXPECT_EQ(values(), (std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f}));
    EXPECT_TRUE(plugin->chunksSet.empty());
    EXPECT_TRUE(dsp->dataCalls.empty());
}

} // namespace
