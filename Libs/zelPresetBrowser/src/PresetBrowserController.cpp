/*
 * Connects the preset list with the sound: it reads and writes settings files, passes their
 * contents to and from the plugin and the router, and offers the list to the host as programs. A
 * chosen preset arrives through the browser's loadItem signal, is checked by readsWhole and only
 * then applied. Saving goes the other way: savePatch settles the target, writeCurrentSound
 * collects the state, and a rescan brings the new file into the list. The program and
 * default-preset classes reach the browser through getter_ and do nothing or give empty answers
 * without one. The actions at the end are the way in for widgets.
 */
#include "Libs/zelPresetBrowser/src/PresetBrowserController.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Libs/zelPresetBrowser/src/zelQmx.h"
#include "family/plugin/CKestrinePlugin.h"
#include "family/plugin/Router.h"
#include "framework/zqDSP.h"
#include "zoDODI/zqQtGUI/DialogService.h"
#include "zoDODI/zqQtGUI/zqApplication.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"

namespace {

QString controllerText(const char* text)
{
    return QCoreApplication::translate("PresetBrowserController", text);
}

// Whether a chosen file stays where the browser lists it: under the save folder no part
// of the name is "." or "..", nor starts with a dot (the browser lists no hidden file or
// folder); elsewhere no part is "." or ".." and the file is not hidden.
bool isListableTarget(const QString& target, const QString& saveFolder)
{
    // Only the part behind the save folder is tested when the target lies in it, so a hidden
    // folder in the path of the save folder itself does no harm. There ".old/Pad" is refused;
    // elsewhere "/tmp/.old/Pad" passes and "/tmp/.Pad" does not.
    const bool inFolder = !saveFolder.isEmpty() && target.startsWith(saveFolder);
    const QStringList parts = (inFolder ? target.mid(saveFolder.size()) : target).split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        if ((inFolder || i == parts.size() - 1) && part.startsWith(QLatin1Char('.')))
            return false;
    }
    return true;
}

bool onUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to queue a call to, so the caller
    // counts as being on the UI thread and calls directly.
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

zelPresetBrowser::IPresetBrowserGetter::~IPresetBrowserGetter() = default;

QString PresetBrowserController::withoutExtension(QString path, Qt::CaseSensitivity cs)
{
    const QLatin1String extension(kExtension);
    if (path.endsWith(extension, cs))
        path.chop(extension.size());
    return path;
}

// --- BaseActionController ---

BaseActionController::BaseActionController(zel::INode* parent) : zel::Node(parent) {}

BaseActionController::~BaseActionController()
{
    for (auto& entry : actions_)
        delete entry.second;
    actions_.clear();
}

zel::INode::IAttribute* BaseActionController::getAttribute(const std::string& name)
{
    return action(QString::fromStdString(name));
}

bool BaseActionController::hasAttribute(const std::string& name)
{
    return action(QString::fromStdString(name)) != nullptr;
}

void BaseActionController::registerAction(const QString& name, Action* action)
{
    // The map owns its actions, so a replaced one is deleted. Registering the same pointer again
    // must not delete it, or the map would keep a dangling pointer.
    auto it = actions_.find(name);
    if (it != actions_.end()) {
        if (it->second != action)
            delete it->second;
        it->second = action;
    } else {
        actions_.emplace(name, action);
    }
    if (action)
        action->setName(name);
}

void BaseActionController::triggerAction(const QString& name)
{
    if (Action* a = action(name))
        a->trigger();
}

Action* BaseActionController::action(const QString& name) const
{
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

// --- ProgramChangeDefaultImpl ---

bool ProgramChangeDefaultImpl::setProgram(std::uint32_t index)
{
    PresetBrowser* browser = getter_ ? getter_->getPresetBrowser() : nullptr;
    if (!browser)
        return false;
    // On the UI thread the answer says whether the preset was loaded. From another thread the load
    // is only queued: true then means that the index was in range and the call was posted, and a
    // later refusal is not reported.
    if (onUiThread())
        return browser->loadPatchByIndex(index);
    if (index >= static_cast<std::uint32_t>(std::max(0, browser->itemCount())))
        return false;
    return QMetaObject::invokeMethod(browser, "loadPatchByIndex", Qt::QueuedConnection,
                                     Q_ARG(uint, static_cast<uint>(index)));
}

std::int32_t ProgramChangeDefaultImpl::getCurrentProgram()
{
    PresetBrowser* browser = getter_ ? getter_->getPresetBrowser() : nullptr;
    // The browser keeps this index in an atomic, so the call takes no lock and does not wait for a
    // scan or a load in progress.
    return browser ? browser->currentIndex() : 0;
}

// --- ProgramListDefaultImpl ---

std::int32_t ProgramListDefaultImpl::getProgramCount()
{
    PresetBrowser* browser = getter_ ? getter_->getPresetBrowser() : nullptr;
    return browser ? browser->itemCount() : 0;
}

bool ProgramListDefaultImpl::getProgramName(std::uint32_t index, char* buffer, std::uint32_t* length)
{
    PresetBrowser* browser = getter_ ? getter_->getPresetBrowser() : nullptr;
    // Indexes above 0x7FFFFFFF would turn negative in the cast to int, so they are answered like a
    // missing item, with an empty text.
    const QString text = browser && index <= 0x7FFFFFFFu ? browser->itemName(static_cast<int>(index)) : QString();
    return copyText(text, buffer, length);
}

bool ProgramListDefaultImpl::getProgramNameAlt(std::uint32_t index, char* buffer, std::uint32_t* length)
{
    PresetBrowser* browser = getter_ ? getter_->getPresetBrowser() : nullptr;
    const QString text = browser && index <= 0x7FFFFFFFu ? browser->itemPath(static_cast<int>(index)) : QString();
    return copyText(text, buffer, length);
}

bool ProgramListDefaultImpl::copyText(const QString& text, char* buffer, std::uint32_t* length)
{
    // On entry *length is the buffer size with room for the terminator. When the text fits, it
    // becomes the number of bytes without the terminator. An empty text sets it to 0, leaves the
    // buffer untouched and returns false.
    if (!length)
        return false;
    if (text.isEmpty()) {
        *length = 0;
        return false;
    }
    if (!buffer || *length == 0)
        return false;
    const QByteArray utf8 = text.toUtf8();
    const auto size = static_cast<std::uint32_t>(utf8.size());
    if (size < *length) {
        // QByteArray keeps a zero byte behind its data, so size + 1 copies the terminator too.
        std::memcpy(buffer, utf8.constData(), size + 1);
        *length = size;
    } else {
        // Cut at a character boundary: a byte that continues a character is left out with
        // the bytes of that character before it, so the host never gets half a character.
        std::uint32_t cut = *length - 1;
        // "Aé" is the three bytes 41 C3 A9. With *length 3 the cut starts at 2, where A9 continues
        // a character, and moves to 1, where C3 begins one; the host gets "A". The text is at
        // least *length bytes long here, so the index stays in range.
        while (cut > 0 && (static_cast<unsigned char>(utf8.at(static_cast<int>(cut))) & 0xC0u) == 0x80u)
            --cut;
        std::memcpy(buffer, utf8.constData(), cut);
        buffer[cut] = '\0';
    }
    return true;
}

// --- LoadDefaultPresetImpl ---

LoadDefaultPresetImpl::~LoadDefaultPresetImpl() = default;

void LoadDefaultPresetImpl::loadDefaultPreset()
{
    PresetBrowser* browser = getter_ ? getter_->getPresetBrowser() : nullptr;
    if (!browser || browser->itemCount() <= 0)
        return;
    // findItemIndex answers 0 when no preset is called "Default", so the first one in the list is
    // loaded instead. The call is made directly and not queued as in setProgram, so it belongs on
    // the UI thread.
    browser->loadPatchByIndex(static_cast<uint>(browser->findItemIndex(QStringLiteral("Default"))));
}

// --- PresetBrowserController ---

PresetBrowserController::PresetBrowserController(zel::INode* parentNode, CKestrinePlugin* plugin,
                                                 const QString& productName)
    : BaseActionController(parentNode),
      ProgramChangeDefaultImpl(this),
      ProgramListDefaultImpl(this),
      LoadDefaultPresetImpl(this),
      plugin_(plugin)
{
    registerAction(QStringLiteral("OpenPatchMenu"), new OpenPatchMenuAction(this, 0));
    registerAction(QStringLiteral("PresetRight"), new PatchRightAction(this, 0));
    registerAction(QStringLiteral("PresetLeft"), new PatchLeftAction(this, 0));
    registerAction(QStringLiteral("SavePatch"), new SavePatchAction(this));
    browser_ = new PresetBrowser(productName, QString::fromLatin1(kExtension), QStringList(QString()),
                                 QStringLiteral("Presets"), true);
    // The connection has to be direct: itemSelected reads the refusal flag as soon as emit
    // returns, so loadItem must have finished by then.
    connect(browser_, &PresetBrowser::loadItem, this, &PresetBrowserController::loadItem, Qt::DirectConnection);
    // Without a separate user tree new presets go to the factory root. savePatch compares its
    // target with this folder to get the preset's relative name.
    saveFolder_ = browser_->userRoot().isEmpty() ? browser_->factoryRoot() : browser_->userRoot();
    factoryFolder_ = browser_->factoryRoot();
}

PresetBrowserController::~PresetBrowserController()
{
    if (presetMenu_) {
        presetMenu_->clear();
        // A menu without a parent widget (no editor) is the controller's own.
        if (!presetMenu_->parent())
            delete presetMenu_;
    }
    delete browser_;
    browser_ = nullptr;
}

bool PresetBrowserController::isPluginChunkId(std::int32_t id)
{
    const auto u = static_cast<std::uint32_t>(zelQmxData::kVendorCode);
    // The id is accepted in either byte order. 0x11223344, for example, is matched as 0x44332211
    // as well.
    const auto reversed = static_cast<std::int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
    return id == zelQmxData::kVendorCode || id == reversed;
}

void PresetBrowserController::setDSP(zqDSP* dsp)
{
    dsp_ = dsp;
}

bool PresetBrowserController::shiftHeld() const
{
    return zqApplication::asyncKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void PresetBrowserController::sendPresetName(const QString& name)
{
    if (!dsp_)
        return;
    const QByteArray utf8 = name.toUtf8();
    // The terminating zero is sent too, so even an empty name arrives as one byte.
    dsp_->setData(kPresetNameCode, utf8.constData(), utf8.size() + 1);
}

bool PresetBrowserController::openPatchMenu(const QPoint& globalPosition, int part)
{
    if (presetMenu_) {
        // clear() deletes only actions that the menu owns; the preset actions have no parent and
        // stay with the browser. disconnect() drops the old triggered connection, which fillMenu
        // makes again.
        presetMenu_->clear();
        presetMenu_->disconnect();
    } else {
        presetMenu_ = new CKestrineContextMenu(menuParent_);
    }
    // The mask is 1 for part 0, which shows variant 0 only, and 6 (binary 110) for other parts,
    // which selects variants 1 and 2.
    if (!browser_->fillMenu(presetMenu_, part, part ? 6u : 1u))
        return false;
    presetMenu_->popup(globalPosition);
    return true;
}

bool PresetBrowserController::readsWhole(const zelQmxData& data, CKestrinePlugin* plugin)
{
    // This check changes nothing and must pass before loadItem touches the sound, so that a
    // damaged file cannot be applied halfway. Chunks with an id that is not the plugin's are not
    // examined, and loadItem ignores them as well.
    if (!data.intact || !data.chunks.count(zelQmxData::kValuesChunk))
        return false;
    // Values are written as the Router gives them, normalised.
    for (const float value : data.values)
        if (!(value >= 0.0f && value <= 1.0f))
            return false;
    for (const auto& chunk : data.chunks) {
        if (!isPluginChunkId(chunk.first))
            continue;
        // The plugin takes chunk sizes as a signed 32-bit number, so larger ones are rejected
        // before the casts here and in loadItem. Without a plugin only the size is tested.
        if (chunk.second.size() > 0x7FFFFFFFu ||
            (plugin && !plugin->chunkReadsWhole(kPluginChunk, chunk.second.data(),
                                                static_cast<std::int32_t>(chunk.second.size()))))
            return false;
    }
    return true;
}

void PresetBrowserController::loadItem(int callerId, QString path, int actionIndex)
{
    Q_UNUSED(actionIndex);
    const QString filePath = browser_->resolvePath(path);
    zelQmxReader reader(kProductCode);
    std::unique_ptr<zelQmxData> data(reader.read(filePath.toUtf8().constData()));
    if (!data || !readsWhole(*data, plugin_)) {
        // Nothing of it is taken: the sound, its name and the current preset stay.
        browser_->refuseLoad();
        DialogService::current()->warning(controllerText("Load Setting"),
                                          controllerText("The setting could not be loaded from \"%1\".").arg(filePath),
                                          menuParent_);
        return;
    }
    // The path comes with its extension, but presets are named and recorded without it;
    // setCurrentPath would find no item otherwise.
    const QString name = withoutExtension(path);
    sendPresetName(name);
    if (plugin_) {
        for (const auto& chunk : data->chunks) {
            if (!isPluginChunkId(chunk.first))
                continue;
            plugin_->setChunk(kPluginChunk, chunk.second.data(), static_cast<std::int32_t>(chunk.second.size()));
        }
    }
    // The values follow the plugin chunk, so where both set the same thing the values win. They
    // are applied by position, in the order in which writeCurrentSound collects them.
    if (router_) {
        for (std::size_t i = 0; i < data->values.size() && i < 0x7FFFFFFFu; ++i)
            router_->setParameter(static_cast<std::int32_t>(i), data->values[i]);
        router_->resendParameters();
    }
    // Sent a second time so that this is the last name the DSP gets, whatever the chunk or the
    // values have set in between.
    sendPresetName(name);
    if (router_)
        router_->setData(kPresetNoticeCode, nullptr, 0);
    else if (dsp_)
        dsp_->setData(kPresetNoticeCode, nullptr, 0);
    // The loaded preset is the part's current one also when no editor reports it back.
    browser_->setCurrentPath(std::max(callerId, 0), name);
}

bool PresetBrowserController::writeCurrentSound(const QString& filePath)
{
    zelQmxData data;
    if (plugin_) {
        std::int32_t size = 0;
        const void* bytes = plugin_->getChunk(kPluginChunk, &size);
        std::vector<std::uint8_t>& payload = data.chunks[zelQmxData::kVendorCode];
        if (bytes && size > 0) {
            const auto* p = static_cast<const std::uint8_t*>(bytes);
            payload.assign(p, p + size);
        }
        // The caller owns the array from getChunk, so it is released here, also when the reported
        // size is 0. The payload has its own copy by then.
        delete[] static_cast<const char*>(bytes);
    }
    if (router_) {
        const std::int32_t count = router_->getParameterCount(false);
        for (std::int32_t i = 0; i < count; ++i)
            data.values.push_back(router_->getParameter(i));
    }
    zelQmxWriter writer(kProductCode);
    return writer.write(data, filePath.toUtf8().constData()) == 1;
}

bool PresetBrowserController::savePatch(QWidget* parent)
{
    DialogService* dialogs = DialogService::current();
    const bool shift = shiftHeld();
    const QString extension = QString::fromLatin1(kExtension);
    QString target;
    QString suggested;
    if (shift) {
        // Only a listed preset is overwritten without the dialog, never a path that came
        // in with a song's state.
        const int item = browser_->partItem(0);
        if (item >= 0) {
            target = browser_->resolvePath(browser_->itemPath(item)) + extension;
            // After a refused load, partItem gives the refused item while currentFilePath still
            // names the loaded preset. Comparing the two keeps Shift from overwriting the refused
            // file; on a mismatch, or when the file is gone, the dialog is shown.
            if (target != browser_->currentFilePath() || !QFileInfo(target).isFile())
                target.clear();
        }
    } else {
        const QString current = browser_->currentFilePath();
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            suggested = current.mid(slash + 1);
    }
    if (target.isEmpty()) {
        target = dialogs->saveFileNameUnconfirmed(parent, controllerText("Save Setting"), saveFolder_ + suggested,
                                                  controllerText("Settings (*.qmx)"));
    }
    if (target.isEmpty())
        return false;
    // The name gets its final form here, before the tests below, so that they look at the very
    // file that will be written.
    if (!target.endsWith(extension, Qt::CaseSensitive))
        target += extension;
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    auto warnNotSaved = [&] {
        dialogs->warning(controllerText("Save Setting"),
                         controllerText("The setting could not be saved to \"%1\".").arg(target), parent);
    };
    if (!isListableTarget(target, saveFolder_)) {
        // A name that leaves the folder or hides the file: refused as an unwritable one.
        warnNotSaved();
        return false;
    }
    // The file dialog leaves this question to the caller. A save with Shift gets here as well,
    // since its target is an existing file.
    if (QFileInfo::exists(target)) {
        if (!dialogs->question(parent, controllerText("Confirm overwrite"),
                               controllerText("A file with such name already exists. Do you want to overwrite it?")))
            return false;
    }
    // Builds the name under which the browser will list the file. "Bass/Deep" with its extension
    // under the user root becomes "Bass/Deep" and then "User/Bass/Deep".
    QString relative = target;
    if (!saveFolder_.isEmpty() && relative.startsWith(saveFolder_))
        relative = relative.mid(saveFolder_.size());
    relative = withoutExtension(relative);
    // Presets saved under the user root carry "User/" only where the browser lists a
    // user tree beside the factory tree; otherwise the name would name no preset.
    const bool userTree = !browser_->userRoot().isEmpty() && saveFolder_ == browser_->userRoot() &&
                          browser_->userRoot() != browser_->factoryRoot();
    if (userTree)
        relative = QStringLiteral("User/") + relative;

    // The old name is copied out now because the next call replaces it in the DSP; it is needed
    // again if writing fails.
    QByteArray previousName;
    if (dsp_) {
        std::int32_t size = 0;
        if (const void* p = dsp_->getData(kPresetNameCode, &size); p && size > 0)
            previousName = QByteArray(static_cast<const char*>(p), size);
    }
    // The name is set before writeCurrentSound asks for the chunk, so the state is collected with
    // the new name already in place.
    sendPresetName(relative);
    const bool written = writeCurrentSound(target);
    // The list must be read again before setCurrentPath below, or a newly created file would not
    // be found as an item. It is read after a failed write too, as the folder may have changed.
    browser_->rescan();
    if (!written) {
        if (dsp_)
            dsp_->setData(kPresetNameCode, previousName.isEmpty() ? "" : previousName.constData(),
                          previousName.isEmpty() ? 1 : previousName.size());
        warnNotSaved();
        return false;
    }
    browser_->setCurrentPath(0, relative);
    if (dsp_)
        dsp_->setData(kPresetNoticeCode, nullptr, 0);
    return true;
}

void PresetBrowserController::programChange(int index)
{
    if (index == lastProgram_)
        return;
    // Program numbers are used only as a direction: going from 5 to 9 moves one preset forward,
    // not four. The jump from 127 to 0 counts as forward and the one from 0 to 127 as backward, so
    // a controller that wraps around keeps its direction.
    if (lastProgram_ == 127 && index == 0) {
        browser_->selectNext(0, 1);
        lastProgram_ = 0;
    } else if (lastProgram_ == 0 && index == 127) {
        browser_->selectPrevious(0, 1);
        lastProgram_ = 127;
    } else {
        if (lastProgram_ < index)
            browser_->selectNext(0, 1);
        else
            browser_->selectPrevious(0, 1);
        lastProgram_ = index;
    }
}

// --- actions ---

QPoint OpenPatchMenuAction::menuPosition(QWidget* widget)
{
    QWidget* parent = widget->parentWidget();
    // The menu opens at the widget's lower left corner, 3 pixels in and 3 up. A widget 20 pixels
    // high at (100, 50) on the screen gives (103, 67).
    const QPoint topLeft = parent ? parent->mapToGlobal(widget->pos()) : widget->mapToGlobal(QPoint(0, 0));
    return topLeft + QPoint(3, widget->height() - 3);
}

bool OpenPatchMenuAction::triggerFrom(QObject* source)
{
    auto* widget = qobject_cast<QWidget*>(source);
    if (!widget || !widget->parentWidget())
        return false;
    return runBracketed(this, [&] { controller_->openPatchMenu(menuPosition(widget), part_); });
}

bool PatchRightAction::triggerFrom(QObject*)
{
    return runBracketed(this, [&] { controller_->getPresetBrowser()->selectNext(part_, variantMask()); });
}

bool PatchLeftAction::triggerFrom(QObject*)
{
    return runBracketed(this, [&] { controller_->getPresetBrowser()->selectPrevious(part_, variantMask()); });
}

bool SavePatchAction::triggerFrom(QObject* source)
{
    auto* widget = qobject_cast<QWidget*>(source);
    if (!widget)
        return false;
    // The widget becomes the parent of the dialogs that savePatch opens. The result of savePatch
    // is dropped, so the value returned here does not say whether a file was written.
    return runBracketed(this, [&] { controller_->savePatch(widget); });
}
