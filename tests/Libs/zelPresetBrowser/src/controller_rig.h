/*
 * Lets a test drive the preset controller without real windows or a real product DSP.
 * ControllerRig wires the parts together; the test then lays out its files, calls make() and works
 * through the controller or browser(). What happened is read back from the recorders: chunksSet
 * for the plug-in, calls for the dialogs and dataOf() for the DSP. The free functions at the end
 * build and read the files and chunks such tests compare.
 */
#pragma once
// A preset controller over a small DSP behind a Router, a plug-in object that records
// the state chunks it is handed, and a dialog service that answers from a script.
#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Libs/zelPresetBrowser/src/PresetBrowserController.h"
#include "Libs/zelPresetBrowser/src/zelQmx.h"
#include "family/plugin/BoundedDataReader.h"
#include "family/plugin/CKestrinePlugin.h"
#include "family/plugin/PluginTestSupport.h"
#include "family/plugin/QDataStreamQt43.h"
#include "preset_folders.h"
#include "zoDODI/zqQtGUI/DialogService.h"

namespace presettest {

using Bytes = std::vector<std::uint8_t>;

// Accepts every chunk without passing it to the base class, so a test sees exactly the bytes it
// was handed. The bytes are copied, because the caller's buffer need not outlive the call.
class RecordingPlugin : public CKestrinePlugin {
public:
    explicit RecordingPlugin(zelPlugin::CExternalInterfaceAdapter* adapter) : CKestrinePlugin(adapter, "Torvix") {}
    bool setChunk(std::int32_t code, const void* data, std::int32_t size) override
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        chunksSet.push_back({code, Bytes(p, p + size)});
        return true;
    }
    const void* getChunk(std::int32_t code, std::int32_t* size) override
    {
        // Only the 'chnk' code has a state; any other gives null and size 0.
        if (code != 'chnk') {
            *size = 0;
            return nullptr;
        }
        // Each call allocates a new array that this class neither keeps nor frees, so it is the
        // caller's to release with delete[].
        char* copy = new char[state.size()];
        std::memcpy(copy, state.data(), state.size());
        *size = static_cast<std::int32_t>(state.size());
        return copy;
    }
    struct Set {
        std::int32_t code;
        Bytes bytes;
    };
    std::vector<Set> chunksSet;
    Bytes state{0xCA, 0xFE, 0x00, 0x01};
};

// Each dialog is logged as one line of kind, colon and arguments, so a question titled "Delete"
// with text "Sure?" becomes "question:Delete|Sure?". Warnings log the title alone. Unless the test
// sets answers, questions are answered yes and the file and folder dialogs return an empty string,
// as if cancelled.
class ScriptedDialogs : public DialogService {
public:
    QString saveFileNameUnconfirmed(QWidget*, const QString& caption, const QString& folder,
                                    const QString& filter) override
    {
        calls << "save:" + caption + "|" + folder + "|" + filter;
        return saveAnswer;
    }
    bool question(QWidget*, const QString& title, const QString& text) override
    {
        calls << "question:" + title + "|" + text;
        return questionAnswer;
    }
    void warning(const QString& title, const QString&, QWidget*) override { calls << "warning:" + title; }
    QString existingFolder(QWidget*, const QString& caption, const QString& folder) override
    {
        calls << "folder:" + caption + "|" + folder;
        return folderAnswer;
    }
    QStringList calls;
    QString saveAnswer;
    bool questionAnswer = true;
    QString folderAnswer;
};

// A controller that answers the Shift key from the test.
class TestController : public PresetBrowserController {
public:
    using PresetBrowserController::PresetBrowserController;
    bool shiftHeld() const override { return shift; }
    bool shift = false;
};

// Holds the preset name (3001) as the product DSP does.
class NamingDSP : public plugintest::TestDSP {
public:
    // Null or empty data leaves the old name in place. The call goes on to TestDSP either way.
    bool setData(std::int32_t code, const void* data, std::int32_t size) override
    {
        if (code == 3001 && data && size > 0)
            name.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        return TestDSP::setData(code, data, size);
    }
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        // The pointer leads into name itself and its length is in size; it holds only until the
        // name is next changed.
        if (code == 3001) {
            *size = static_cast<std::int32_t>(name.size());
            return name.data();
        }
        return TestDSP::getData(code, size);
    }
    std::string name;
};

struct ControllerRig {
    // Makes everything except the controller, since the preset files have to be in place before
    // that is built. The factory folder exists from here on, but is still empty.
    ControllerRig()
    {
        folders.makeFactory();
        router = new Router(&host);
        dsp = new NamingDSP;
        router->setDSP(dsp);
        host.router = router;
        plugin = std::make_unique<RecordingPlugin>(&host);
        DialogService::install(&dialogs);
    }
    // The controller goes before the plug-in and router because it was given raw pointers to them.
    // The dialog service is uninstalled first, as dialogs is a member that is about to disappear.
    ~ControllerRig()
    {
        DialogService::install(nullptr);
        controller.reset();
        plugin.reset();
        router->release();
    }
    // Builds the controller (after the test has laid out its preset files).
    TestController& make()
    {
        // A second call builds the new controller before the old one is destroyed, and references
        // from the earlier call become invalid.
        controller = std::make_unique<TestController>(dsp, plugin.get(), "Torvix");
        controller->setDSP(dsp);
        controller->setRouter(router);
        return *controller;
    }
    // Needs make() to have run, as controller is null until then.
    PresetBrowser& browser() { return *controller->getPresetBrowser(); }

    // The data calls of a code that reached the DSP, as text.
    QStringList dataOf(std::int32_t code) const
    {
        // Keeps the order of the calls and reads the bytes as UTF-8, so it suits codes that carry
        // text.
        QStringList out;
        for (const auto& c : dsp->dataCalls)
            if (c.code == code)
                out << QString::fromUtf8(reinterpret_cast<const char*>(c.bytes.data()),
                                         static_cast<int>(c.bytes.size()));
        return out;
    }
    void setAll(float value)
    {
        for (int i = 0; i < router->getParameterCount(false); ++i)
            router->setParameter(i, value);
    }
    // Covers the same index range as setAll(), so entry i is parameter i and two snapshots can be
    // compared directly.
    std::vector<float> values()
    {
        std::vector<float> out;
        for (int i = 0; i < router->getParameterCount(false); ++i)
            out.push_back(router->getParameter(i));
        return out;
    }

    // Declared first so that the folder overrides are set before the other members are built and
    // restored after they are gone.
    PresetFolders folders;
    plugintest::MockHost host;
    Router* router;
    NamingDSP* dsp;
    std::unique_ptr<RecordingPlugin> plugin;
    ScriptedDialogs dialogs;
    std::unique_ptr<TestController> controller;
};

// A plug-in chunk as the plug-in object writes its 'chnk' state: leading number, product
// name, data version, the DSP's bytes, tag.
inline Bytes pluginChunk(const QByteArray& dspBytes = QByteArray())
{
    // The field order is the format. The casts fix each number at 32 bits, whatever type the
    // constants have.
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    stream << static_cast<qint32>(CKestrinePlugin::kLeadingNumber);
    writeStreamString(stream, QStringLiteral("Torvix"));
    stream << static_cast<qint32>(0);
    stream << dspBytes;
    stream << static_cast<quint32>(CKestrinePlugin::kChunkTag);
    return Bytes(bytes.begin(), bytes.end());
}

// Writes a settings file with these values and, when given, a plug-in chunk.
inline void writePreset(const QString& path, const std::vector<float>& values, const Bytes& pluginChunk = {},
                        std::int32_t chunkId = 'Qhem')
{
    // The path needs a "/": the part before the last one is created as the folder, so "a/b/x"
    // makes "a/b".
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    zelQmxData data;
    data.values = values;
    // This is the parameter, which hides the function of the same name. When it is empty the file
    // gets no chunk entry at all.
    if (!pluginChunk.empty())
        data.chunks[chunkId] = pluginChunk;
    zelQmxWriter writer('Torv');
    writer.write(data, path.toUtf8().constData());
}

inline Bytes fileBytes(const QString& path)
{
    // A file that cannot be opened gives the same empty result as an empty file, so a test that
    // must tell them apart has to check for existence itself.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

} // namespace presettest
