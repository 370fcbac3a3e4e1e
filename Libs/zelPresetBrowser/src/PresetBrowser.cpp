/*
 * Turns the preset files of a factory tree and a user tree into one flat item list and lets a
 * menu, a step or an index pick from it. The roots are found once, at construction; rescan then
 * rebuilds items_ and folders_ together, because the folder keys in the items are indexes into
 * that table. Menu clicks, steps and loads by index end in itemSelected, which emits loadItem
 * while lock_ is held. The lock is recursive, so a slot that runs directly on the same thread can
 * call back into the browser. A part's choice is kept as a path, from which its item index is
 * looked up again after a rescan.
 */
#include "Libs/zelPresetBrowser/src/PresetBrowser.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>

#include <algorithm>

#include "family/plugin/KnownFolders.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

namespace {

// The number of non-zero bytes of a key, counted from the lowest.
int keyLevels(std::uint32_t key)
{
    // 0x00000705 has two levels, 5 and then 7. Counting stops at the first zero byte, so anything
    // above a gap is not counted.
    int n = 0;
    while (n < 4 && ((key >> (8 * n)) & 0xFFu) != 0)
        ++n;
    return n;
}

// The lowest `bytes` bytes of a key.
std::uint32_t lowBytes(std::uint32_t key, int bytes)
{
    if (bytes <= 0)
        return 0;
    // Shifting a 32-bit value by 32 is undefined, so four or more bytes are answered before the
    // mask is built. For 0x0705 and one byte the mask is 0xFF and the result 0x05.
    if (bytes >= 4)
        return key;
    return key & ((1u << (8 * bytes)) - 1u);
}

std::uint32_t keyByte(std::uint32_t key, int byte)
{
    return byte >= 0 && byte < 4 ? (key >> (8 * byte)) & 0xFFu : 0u;
}

} // namespace

PresetBrowser::PresetItem::~PresetItem()
{
    // The actions are created without a parent, so the item owns them. Deleting a QAction also
    // takes it out of the menus that hold it, so a rescan removes old entries from a menu filled
    // earlier.
    for (QAction* a : actions)
        delete a;
}

PresetBrowser::PresetBrowser(const QString& productName, const QString& extension, const QStringList& variantSuffixes,
                             const QString& folderName, bool createUserFolder, QObject* parent)
    : QObject(parent), extension_(extension), suffixes_(variantSuffixes)
{
    // With one empty suffix an item still gets an action, named like the preset. loadPatchByIndex
    // takes actions.front() without a check and relies on this.
    if (suffixes_.isEmpty())
        suffixes_.append(QString());
    resolveRoots(productName, folderName, createUserFolder);
    rescan();
    partPaths_.clear();
    partItems_.clear();
    partVariants_.clear();
}

PresetBrowser::~PresetBrowser()
{
    QMutexLocker locker(&lock_);
    clearItems();
    qDeleteAll(submenus_);
    submenus_.clear();
}

void PresetBrowser::resolveRoots(const QString& productName, const QString& folderName, bool createUserFolder)
{
    const QString maker = QString::fromLatin1(Zel::KnownFolders::kMakerFolder);
    struct Root {
        int kind;
        bool create;
        QString* target;
    };
    const Root roots[3] = {{4, false, &factoryRoot_}, {5, createUserFolder, &userRoot_},
                           {6, !createUserFolder, &programFilesRoot_}};
    for (int i = 0; i < 3; ++i) {
        const Root& r = roots[i];
        QString p = Zel::KnownFolders::resolveFolder(r.kind, maker, productName, folderName, false);
        if (!QFileInfo(p).isDir()) {
            p = Zel::KnownFolders::resolveFolder(r.kind, maker, productName, folderName, true);
            if (r.create && !p.isEmpty())
                QDir().mkpath(p);
        }
        // Roots are kept with forward slashes and a slash at the end, because relative paths are
        // appended to them directly and saving compares them as string prefixes. A root that is no
        // folder stays empty, and rescan then skips it.
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!p.isEmpty() && QFileInfo(p).isDir()) {
            if (!p.endsWith(QLatin1Char('/')))
                p += QLatin1Char('/');
            *r.target = p;
            rootFound_ = true;
        } else {
            zqDebugLog(" Error: PresetBrowser could not find PlugIns settings dir! \n");
            r.target->clear();
            if (i == 1 && createUserFolder) {
                // Somewhere the user can still find and fill: the maker's documents folder.
                const QString documents = Zel::KnownFolders::makerFolder(productName, folderName, 1, true);
                if (!documents.isEmpty())
                    QDir().mkpath(documents + QLatin1Char('/') + productName + QLatin1Char('/') + folderName);
            }
        }
    }
    // Without a factory folder the user root stands in for it. The two are then equal, so rescan
    // lists the tree once and without "User/". When no user folder is wanted, the third root
    // becomes the only tree.
    if (createUserFolder) {
        if (factoryRoot_.isEmpty())
            factoryRoot_ = userRoot_;
    } else {
        factoryRoot_ = programFilesRoot_;
        userRoot_.clear();
        programFilesRoot_.clear();
    }
}

void PresetBrowser::clearItems()
{
    for (PresetItem* item : items_)
        delete item;
    items_.clear();
}

void PresetBrowser::rescan()
{
    QMutexLocker locker(&lock_);
    if (!rootFound_)
        return;
    // The setCurrentPath calls at the end return early for an unchanged path whose part still has
    // an entry here, so this map must be emptied for them to search the new list.
    partItems_.clear();
    clearItems();
    folders_.clear();
    // "Root/" occupies index 0 so that no real folder can get it; a zero byte in a folder key can
    // then mark the end.
    folders_.append(QStringLiteral("Root/"));
    if (!factoryRoot_.isEmpty())
        scanFolder(factoryRoot_, 0, 0);
    // The user tree hangs below an added first level, so its scan starts at depth 1 with the index
    // of "User/" in the lowest key byte. If the table is full and lacks that name, the user tree
    // is not listed.
    if (!userRoot_.isEmpty() && userRoot_ != factoryRoot_) {
        const int b = folderIndex(QStringLiteral("User/"));
        if (b > 0) {
            userPrefix_ = QStringLiteral("User/");
            scanFolder(userRoot_, 1, static_cast<std::uint32_t>(b));
        }
    }
    itemCount_.store(static_cast<int>(items_.size()));
    showCurrent_ = false;
    // The loop runs over a copy because setCurrentPath writes to partPaths_. Parts come in
    // ascending order and a found preset sets currentIndex_, so the highest part with a found
    // preset decides it.
    const QMap<int, QString> paths = partPaths_;
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it)
        setCurrentPath(it.key(), it.value());
}

int PresetBrowser::folderIndex(const QString& name)
{
    const int at = folders_.indexOf(name);
    if (at >= 0)
        return at;
    // The table is full at 256 entries, "Root/" included. The highest index is therefore 255,
    // which still fits one byte of a folder key.
    if (folders_.size() > kMaxFolders)
        return -1;
    folders_.append(name);
    return folders_.size() - 1;
}

void PresetBrowser::scanFolder(const QString& folder, int depth, std::uint32_t key)
{
    // The walk is depth first, so the items of a folder and of everything below it are neighbours
    // in items_. buildLevel needs this order to build the menus in a single pass.
    QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            const QString name = entry.fileName();
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const int n = folderIndex(name + QLatin1Char('/'));
            if (n < 0) {
                zqDebugLog("PresetBrowser: too many preset folders, one is left out\n");
                continue;
            }
            // The depth says which key byte takes the folder's index. With "User/" at 5 and
            // "Bass/" at 7, Bass is scanned with 5 | 7 << 8 = 0x0705. A folder at depth 4 has used
            // the last byte, so its subfolders are not entered.
            if (depth + 1 <= 4)
                scanFolder(entry.absoluteFilePath(), depth + 1, key | (static_cast<std::uint32_t>(n) << (8 * depth)));
        } else if (entry.absoluteFilePath().endsWith(extension_, Qt::CaseSensitive)) {
            const QString fileName = entry.fileName();
            auto* item = new PresetItem;
            // The action carries the item's position in items_, which itemSelected reads back. It
            // is valid only until the next rescan.
            const int index = static_cast<int>(items_.size());
            item->name = fileName.left(fileName.size() - extension_.size());
            item->folderKey = key;
            for (const QString& suffix : suffixes_) {
                auto* action = new QAction(item->name + suffix, nullptr);
                action->setData(index);
                item->actions.push_back(action);
            }
            items_.push_back(item);
        }
    }
}

QString PresetBrowser::relativePath(int index) const
{
    if (index < 0 || index >= static_cast<int>(items_.size()))
        return QString();
    const PresetItem* item = items_[static_cast<std::size_t>(index)];
    QString path;
    for (int b = 0; b < 4; ++b) {
        const std::uint32_t f = keyByte(item->folderKey, b);
        if (f == 0)
            break;
        if (static_cast<int>(f) >= folders_.size())
            return QString();
        path += folders_.at(static_cast<int>(f));
    }
    return path + item->name;
}

QString PresetBrowser::itemName(int index)
{
    QMutexLocker locker(&lock_);
    if (index < 0 || index >= static_cast<int>(items_.size()))
        return QString();
    return items_[static_cast<std::size_t>(index)]->name;
}

QString PresetBrowser::itemPath(int index)
{
    QMutexLocker locker(&lock_);
    return relativePath(index);
}

std::uint32_t PresetBrowser::itemFolderKey(int index)
{
    QMutexLocker locker(&lock_);
    if (index < 0 || index >= static_cast<int>(items_.size()))
        return 0;
    return items_[static_cast<std::size_t>(index)]->folderKey;
}

QStringList PresetBrowser::folderTable() const
{
    return folders_;
}

int PresetBrowser::partItem(int part)
{
    QMutexLocker locker(&lock_);
    return partItems_.value(part, -1);
}

QString PresetBrowser::resolvePath(const QString& relativePath) const
{
    // userPrefix_ is empty until rescan has listed a separate user tree. Until then a path that
    // begins with "User/" is looked up under the factory root like any other.
    if (!userPrefix_.isEmpty() && relativePath.startsWith(userPrefix_))
        return userRoot_ + relativePath.mid(userPrefix_.size());
    return factoryRoot_ + relativePath;
}

QString PresetBrowser::currentFilePath()
{
    QMutexLocker locker(&lock_);
    const QString path = partPaths_.value(0);
    if (path.isEmpty())
        return QString();
    return resolvePath(path) + extension_;
}

int PresetBrowser::findItemIndex(const QString& name)
{
    QMutexLocker locker(&lock_);
    if (items_.empty() || name.isEmpty())
        return 0;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return 0;
}

void PresetBrowser::setCurrentPath(int part, const QString& path)
{
    QMutexLocker locker(&lock_);
    if (partPaths_.contains(part) && partPaths_.value(part) == path && partItems_.contains(part))
        return;
    // A path that names no item is still recorded, with item -1, so a later rescan can match it
    // once the file is there. currentIndex_ keeps its value in that case.
    partPaths_.insert(part, path);
    int found = -1;
    for (std::size_t i = 0; i < items_.size() && found < 0; ++i) {
        const QString base = relativePath(static_cast<int>(i));
        for (int v = suffixes_.size() - 1; v >= 0; --v) {
            if (base + suffixes_.at(v) == path) {
                found = static_cast<int>(i);
                partVariants_.insert(part, v);
                break;
            }
        }
    }
    partItems_.insert(part, found);
    if (found >= 0)
        currentIndex_.store(found);
}

void PresetBrowser::itemSelected(QAction* action)
{
    QMutexLocker locker(&lock_);
    if (!action)
        return;
    const QString text = action->text();
    int variant = -1;
    // The last suffix is tried first, since an empty one fits any text and would hide those behind
    // it. With the suffixes "" and " A", "Pad A" gives variant 1 and "Pad" falls through to 0.
    for (int v = suffixes_.size() - 1; v >= 0; --v) {
        const QString& suffix = suffixes_.at(v);
        if (suffix.isEmpty() || text.endsWith(suffix, Qt::CaseSensitive)) {
            variant = v;
            break;
        }
    }
    if (variant < 0)
        return;
    bool ok = false;
    const int index = action->data().toInt(&ok);
    if (ok && index >= 0 && index < itemCount()) {
        const int previous = currentIndex_.load();
        currentIndex_.store(index);
        // The flag is cleared just before the signal and read just after it, so a refusal counts
        // only if the receiver is called directly and answers before emit returns.
        loadRefused_ = false;
        emit loadItem(currentPart_, relativePath(index) + extension_, variant);
        if (loadRefused_) {
            // The current program stays; stepping goes on from the refused item, so that
            // the next step passes it.
            currentIndex_.store(previous);
            // partPaths_ is left alone, so currentFilePath still names the loaded preset while
            // partItems_ points at the refused one. currentPart_ is -1 until a step or a menu fill
            // sets it, and that counts as part 0.
            const int part = std::max(currentPart_, 0);
            partItems_.insert(part, index);
            partVariants_.insert(part, variant);
        }
    } else {
        currentIndex_.store(0);
        emit loadUnknownItem(text);
    }
}

bool PresetBrowser::loadPatchByIndex(uint index)
{
    QMutexLocker locker(&lock_);
    if (index >= static_cast<uint>(itemCount()) || index >= items_.size())
        return false;
    // itemSelected can return before it clears the flag itself; an earlier refusal would then be
    // reported as the result of this call.
    loadRefused_ = false;
    itemSelected(items_[index]->actions.front());
    return !loadRefused_;
}

void PresetBrowser::chooseVariant(int item, int variant)
{
    if (item < 0 || item >= static_cast<int>(items_.size()))
        return;
    const PresetItem* p = items_[static_cast<std::size_t>(item)];
    if (variant < 0 || variant >= static_cast<int>(p->actions.size()))
        return;
    itemSelected(p->actions[static_cast<std::size_t>(variant)]);
}

void PresetBrowser::selectNext(int part, unsigned variantMask)
{
    step(part, variantMask, true);
}

void PresetBrowser::selectPrevious(int part, unsigned variantMask)
{
    step(part, variantMask, false);
}

void PresetBrowser::step(int part, unsigned variantMask, bool forward)
{
    QMutexLocker locker(&lock_);
    const int count = static_cast<int>(items_.size());
    if (count == 0)
        return;
    currentPart_ = part;
    if (variantMask == 0)
        return;
    const int suffixes = suffixes_.size();
    const int current = partItems_.value(part, -1);
    // Forward starts before the first item, backward after the last, without a current one.
    int d = forward || partItems_.contains(part) ? current : 0;
    int v = current >= 0 ? partVariants_.value(part, 0) : 0;
    // As many moves as there are suffixes pass each variant once. With three suffixes and mask 6,
    // a forward step from item 4, variant 2 reaches item 5, variant 0, which the mask leaves out,
    // and then variant 1, which is chosen.
    for (int i = 0; i < suffixes; ++i) {
        if (forward) {
            if (v < suffixes - 1 && suffixes > 1) {
                // Without a current item d is -1 here, which chooseVariant would drop; the step
                // then stays within item 0.
                d = std::max(d, 0);
                ++v;
            } else {
                d = d + 1 >= count ? 0 : d + 1;
                v = 0;
            }
        } else {
            if (v < 1 || suffixes == 1) {
                d = d - 1 < 0 ? count - 1 : d - 1;
                v = suffixes;
            }
            --v;
        }
        if (v < 32 && (variantMask & (1u << v)))
            break;
    }
    chooseVariant(d, v);
}

bool PresetBrowser::fillMenu(QMenu* menu, int part, unsigned variantMask)
{
    QMutexLocker locker(&lock_);
    if (!menu)
        return false;
    menuStyle_ = menuStyleNumber(menu);
    // The rescan deletes the old items with their actions, so it must come before the menu gets
    // new ones. It also resets showCurrent_, which is worked out below from the items it has
    // looked up again.
    rescan();
    currentPart_ = part;
    // The submenus of the previous fill are no longer shown by any filled menu.
    qDeleteAll(submenus_);
    submenus_.clear();
    for (auto& table : submenuTables_)
        std::fill(table.begin(), table.end(), nullptr);
    if (items_.empty()) {
        connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
        return false;
    }
    showCurrent_ = partItems_.value(part, -1) >= 0 && partVariants_.value(part, -1) >= 0;
    buildLevel(menu, part, variantMask, 0, 0, 0);
    // A QMenu also emits triggered for actions chosen in its submenus, so connecting the top menu
    // is enough. The unique connection keeps a menu that is filled twice from choosing an item
    // twice.
    connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
    return true;
}

int PresetBrowser::buildLevel(QMenu* menu, int part, unsigned mask, int level, std::uint32_t prefix, int first)
{
    // Takes items from first on for as long as they lie in or below the folder named by prefix,
    // and returns the index of the last one taken. The caller's own ++e then continues behind it.
    const int count = static_cast<int>(items_.size());
    const int currentItem = partItems_.value(part, -1);
    const int currentVariant = partVariants_.value(part, -1);
    int e = first;
    while (e < count) {
        std::uint32_t m = items_[static_cast<std::size_t>(e)]->folderKey;
        if (m == prefix) {
            const PresetItem* item = items_[static_cast<std::size_t>(e)];
            for (std::size_t i = 0; i < item->actions.size(); ++i) {
                if (i >= 32 || !(mask & (1u << i)))
                    continue;
                QAction* a = item->actions[i];
                if (showCurrent_) {
                    a->setCheckable(true);
                    a->setChecked(e == currentItem && static_cast<int>(i) == currentVariant);
                } else {
                    a->setChecked(false);
                    a->setCheckable(false);
                }
                menu->addAction(a);
            }
        } else {
            const int levels = keyLevels(m);
            // The key is cut to one level more than this menu has, which names the submenu to
            // open. At level 0, 0x0705 becomes 0x05; the menu of folder 5 then sees the full key
            // and opens folder 7. A key outside prefix ends this level without being taken, hence
            // e - 1.
            if (levels > level + 1)
                m = lowBytes(m, level + 1);
            if (levels <= level || lowBytes(m, level) != prefix || level >= kMenuDepths)
                return e - 1;
            const int f = static_cast<int>(keyByte(m, level));
            QMenu* sub = makeSubmenu(menu, level, f);
            QString title = f < folders_.size() ? folders_.at(f) : QString();
            if (title.endsWith(QLatin1Char('/')))
                title.chop(1);
            sub->setTitle(title);
            e = buildLevel(sub, part, mask, level + 1, m, e);
            menu->addMenu(sub);
            if (showCurrent_) {
                const std::uint32_t currentKey =
                    currentItem >= 0 && currentItem < count ? items_[static_cast<std::size_t>(currentItem)]->folderKey : 0;
                sub->menuAction()->setCheckable(true);
                sub->menuAction()->setChecked(static_cast<int>(keyByte(currentKey, level)) == f);
            }
        }
        ++e;
    }
    return e - 1;
}

QMenu* PresetBrowser::makeSubmenu(QMenu* parent, int depth, int folder)
{
    QVector<QMenu*>& table = submenuTables_[depth];
    // The size doubles until the index fits: folder 5 in an empty table goes through 1, 2 and 4 to
    // 8.
    int size = std::max(1, table.size());
    while (size <= folder)
        size *= 2;
    if (table.size() < size)
        table.resize(size);
    QMenu* sub = nullptr;
    if (menuStyle_ >= 1 && menuStyle_ <= 9)
        sub = createMenuOfStyle(menuStyle_);
    if (!sub) {
        sub = new QMenu;
        sub->setAutoFillBackground(parent->autoFillBackground());
        sub->setPalette(parent->palette());
        sub->setFont(parent->font());
        sub->setWindowOpacity(parent->windowOpacity());
    }
    table[folder] = sub;
    submenus_.append(sub);
    return sub;
}
