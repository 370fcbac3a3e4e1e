#pragma once
// The model behind the preset menu and the next/previous buttons. It finds the factory
// and user preset folders (through Zel::KnownFolders, so XDG folders and their
// overrides apply), lists the settings files in them as one ordered item list with a
// folder table, builds nested menus from that list, and steps through it. Choosing an
// item emits loadItem with the preset's relative path; the preset controller loads it.
//
// Relative preset paths: folder names joined by "/" and the preset name, without the
// extension; user presets start with "User/" when a factory folder exists too.
//
// Scan rules: folders first, then files, each sorted by name (case-sensitive); folders
// whose name begins with "." and files whose extension differs (also in letter case)
// are left out. The factory tree is listed four folder levels deep, the user tree three
// levels below its root. The folder table holds "Root/" and at most 255 folder names;
// a folder found after the table is full is not listed.
//
// Threads: UI thread. The item count and the current index may be read from any thread.
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <vector>

class QAction;
class QMenu;

class PresetBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFolders = 255;
    static constexpr int kMenuDepths = 4;

    struct PresetItem {
        PresetItem() = default;
        ~PresetItem();
        PresetItem(const PresetItem&) = delete;
        PresetItem& operator=(const PresetItem&) = delete;

        QString name;
        // One byte per folder level, lowest first, each a folder-table index; 0 ends it.
        std::uint32_t folderKey = 0;
        // One per variant suffix: text name + suffix, data the item's index.
        std::vector<QAction*> actions;
    };

    // Resolves the factory and user roots (the user root is created when
    // createUserFolder is set) and scans them.
    PresetBrowser(const QString& productName, const QString& extension, const QStringList& variantSuffixes,
                  const QString& folderName, bool createUserFolder, QObject* parent = nullptr);
    ~PresetBrowser() override;

    // Fills the menu for a part (variant entries whose bit is in mask); false and an
    // empty menu when there are no presets. The menu's triggered(QAction*) is connected
    // to itemSelected either way.
    bool fillMenu(QMenu* menu, int part, unsigned variantMask);
    // Choose the next / previous item (wrapping) after the part's current one.
    void selectNext(int part, unsigned variantMask);
    void selectPrevious(int part, unsigned variantMask);
    // Records a part's current preset (relative path, no extension).
    void setCurrentPath(int part, const QString& path);
    // File path of part 0's current preset, empty when it has none.
    QString currentFilePath();
    // File path of a relative path (user presets under the user root).
    QString resolvePath(const QString& relativePath) const;
    // The first item whose name equals name ignoring case; else 0.
    int findItemIndex(const QString& name);
    // Lists the roots again.
    void rescan();

    int itemCount() const { return itemCount_.load(std::memory_order_relaxed); }
    int currentIndex() const { return currentIndex_.load(std::memory_order_relaxed); }
    // Empty for an index with no item.
    QString itemName(int index);
    QString itemPath(int index);
    std::uint32_t itemFolderKey(int index);

    const QString& factoryRoot() const { return factoryRoot_; }
    const QString& userRoot() const { return userRoot_; }
    const QString& userPrefix() const { return userPrefix_; }
    const QString& extension() const { return extension_; }
    QStringList folderTable() const;
    // The part's item (-1 when its path names none or it has none).
    int partItem(int part);
    int currentPart() const { return currentPart_; }
    bool showsCurrent() const { return showCurrent_; }
    // 10 before the first fill, else the style number of the last filled menu's class.
    int menuStyle() const { return menuStyle_; }
    // Called by the receiver of loadItem that did not take the item: the current program
    // and the part's current preset stay what they were (the next step still moves on
    // past the item), and loadPatchByIndex answers false.
    void refuseLoad() { loadRefused_ = true; }

signals:
    void loadItem(int callerId, QString path, int actionType);
    void loadUnknownItem(QString name);

public slots:
    // True when the item exists and its load was not refused.
    bool loadPatchByIndex(uint index);
    void itemSelected(QAction* action);

private:
    void resolveRoots(const QString& productName, const QString& folderName, bool createUserFolder);
    void clearItems();
    void scanFolder(const QString& folder, int depth, std::uint32_t key);
    // The folder-table index of a name, appended when absent; -1 when the table is full.
    int folderIndex(const QString& name);
    QString relativePath(int index) const;
    int buildLevel(QMenu* menu, int part, unsigned mask, int level, std::uint32_t prefix, int first);
    QMenu* makeSubmenu(QMenu* parent, int depth, int folder);
    void chooseVariant(int item, int variant);
    void step(int part, unsigned variantMask, bool forward);

    QString extension_;
    QStringList suffixes_;
    QString factoryRoot_;
    QString userRoot_;
    QString programFilesRoot_;
    QString userPrefix_;
    QStringList folders_;
    std::vector<PresetItem*> items_;
    std::atomic<int> itemCount_{0};
    std::atomic<int> currentIndex_{0};
    int currentPart_ = -1;
    QMap<int, QString> partPaths_;
    QMap<int, int> partItems_;
    QMap<int, int> partVariants_;
    bool showCurrent_ = false;
    bool loadRefused_ = false;
    bool rootFound_ = false;
    int menuStyle_ = 10;
    QVector<QMenu*> submenuTables_[kMenuDepths];
    // Every submenu of the last fill (two folders of one name share a table slot).
    QList<QMenu*> submenus_;
    QRecursiveMutex lock_;
};
