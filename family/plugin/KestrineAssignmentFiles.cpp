/*
 * Turns set and product names into paths under a per-user assignments folder, and moves the
 * assignment stream between those files and the InstanceAssignments object. Loading or saving by
 * name resolves the name through pathForSet and ends in loadFile or saveFile, which record the
 * current file once the transfer has succeeded. A reset tries the default folders in order, then
 * the built-in resource, then a startup snapshot held in memory. The snapshots sit in a
 * process-wide map guarded by one mutex, so takeStartupSnapshot has to run before a reset can fall
 * back on one.
 */
#include "family/plugin/KestrineAssignmentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <map>
#include <mutex>

#include "family/plugin/InstanceAssignments.h"
#include "framework/FileWriteAside.h"
#include "resources/MidiAssignmentResources.h"

// The count takes 4 bytes and a record at most 7 * 4 + 4096 = 4124, so the limit is 4 + 4096 *
// 4124 = 16,891,908 bytes. It follows the two InstanceAssignments limits, but a change to the
// record layout must be carried over here by hand.
const std::int64_t KestrineAssignmentFiles::kMaxFileBytes =
    4 + static_cast<std::int64_t>(InstanceAssignments::kMaxRecords) *
            (7 * 4 + static_cast<std::int64_t>(InstanceAssignments::kMaxPathBytes));

namespace {

// Must be held for as long as the reference from snapshotBytes() is in use.
std::mutex& snapshotMutex()
{
    static std::mutex m;
    return m;
}

// One startup snapshot per plug-in instance (its assignments object), dropped with it.
std::map<const InstanceAssignments*, QByteArray>& snapshotBytes()
{
    // Never destroyed: a host may delete its instances from its own exit code.
    static auto* bytes = new std::map<const InstanceAssignments*, QByteArray>;
    return *bytes;
}

bool isRefusedInName(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x20 || u == 0x7F)
        return true;
    switch (u) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

KestrineAssignmentFiles::KestrineAssignmentFiles(InstanceAssignments* assignments, const QString& productName,
                                                 const QString& userDataFolder)
    : assignments_(assignments)
{
    // A product name that cleans to nothing leaves both folder strings empty. Saving and loading
    // by name then fail, and a reset goes straight to the resource.
    const QString product = folderNameFor(productName);
    if (!product.isEmpty()) {
        relativeFolder_ = QString::fromLatin1(kMakerFolder) + QLatin1Char('/') + product + QLatin1Char('/') +
                          QString::fromLatin1(kAssignmentsFolder);
    }
    const QString base = userDataFolder.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : userDataFolder;
    if (!base.isEmpty() && !relativeFolder_.isEmpty())
        folder_ = QDir::cleanPath(base + QLatin1Char('/') + relativeFolder_);
}

// --- names ---

QString KestrineAssignmentFiles::plainName(const QString& text)
{
    // Separators are replaced before the dots are stripped: "../Live" becomes ".._Live" and then
    // "_Live". An empty result means that the name is unusable, and callers must check for it.
    QString s;
    s.reserve(text.size());
    for (QChar c : text)
        s += isRefusedInName(c) ? QLatin1Char('_') : c;
    s = s.trimmed();
    // No hidden files, no "." or "..": leading dots (and blanks after them) go.
    while (!s.isEmpty() && (s.at(0) == QLatin1Char('.') || s.at(0).isSpace()))
        s.remove(0, 1);
    while (!s.isEmpty() && (s.endsWith(QLatin1Char('.')) || s.at(s.size() - 1).isSpace()))
        s.chop(1);
    // Cut to the byte limit without splitting a character.
    int bytes = 0;
    int keep = 0;
    while (keep < s.size()) {
        // A surrogate pair is measured and kept as one unit, since half of it is not valid text.
        // With 199 bytes kept, a two-byte letter would make 201, so the cut falls before it.
        const int units = (s.at(keep).isHighSurrogate() && keep + 1 < s.size() && s.at(keep + 1).isLowSurrogate()) ? 2 : 1;
        const int size = s.mid(keep, units).toUtf8().size();
        if (bytes + size > kMaxNameBytes)
            break;
        bytes += size;
        keep += units;
    }
    s.truncate(keep);
    // The cut can expose a new trailing dot or blank, so the end is trimmed a second time.
    while (!s.isEmpty() && (s.endsWith(QLatin1Char('.')) || s.at(s.size() - 1).isSpace()))
        s.chop(1);
    return s;
}

QString KestrineAssignmentFiles::folderNameFor(const QString& name)
{
    return plainName(name);
}

QString KestrineAssignmentFiles::fileNameForSet(const QString& name)
{
    const QString extension = QString::fromLatin1(kExtension);
    QString stem = name;
    // The extension goes before cleaning, so "Live" and "Live.zelMIDI" name the same file, while
    // "Live.zelmidi" becomes "Live.zelmidi.zelMIDI". The byte limit applies to the stem alone; the
    // full name can reach 208 bytes.
    if (stem.endsWith(extension)) // the extension exactly, in this letter case
        stem.chop(extension.size());
    stem = plainName(stem);
    return stem.isEmpty() ? QString() : stem + extension;
}

QString KestrineAssignmentFiles::pathForSet(const QString& name) const
{
    const QString file = fileNameForSet(name);
    if (file.isEmpty() || folder_.isEmpty())
        return QString();
    const QDir dir(folder_);
    const QString path = dir.filePath(file);
    // The file name holds no separator; this only confirms that it stays put.
    if (QFileInfo(path).absolutePath() != dir.absolutePath())
        return QString();
    if (!staysInFolder(path, folder_))
        return QString();
    return path;
}

bool KestrineAssignmentFiles::staysInFolder(const QString& path, const QString& folder)
{
    const QFileInfo info(path);
    // A path that does not exist yet also passes here, which lets a new set be saved.
    if (!info.isSymLink())
        return true;
    // A link is followed only to a file inside the same folder; a dangling one, or one
    // that leads anywhere else, is not a set of this folder.
    const QString target = info.canonicalFilePath();
    const QString base = QDir(folder).canonicalPath();
    // The target must lie directly in the folder; a link into one of its subfolders is refused
    // too.
    return !target.isEmpty() && !base.isEmpty() && QFileInfo(target).absolutePath() == base;
}

// --- folders ---

bool KestrineAssignmentFiles::ensureFolder() const
{
    return !folder_.isEmpty() && QDir().mkpath(folder_);
}

QStringList KestrineAssignmentFiles::defaultFolders() const
{
    QStringList folders;
    if (!folder_.isEmpty())
        folders << folder_;
    if (relativeFolder_.isEmpty())
        return folders;
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        // The platform's user folder is either in the list already as folder_ or has been replaced
        // by the constructor's userDataFolder, in which case it must not be searched.
        if (base == user)
            continue;
        const QString candidate = QDir::cleanPath(base + QLatin1Char('/') + relativeFolder_);
        if (!folders.contains(candidate))
            folders << candidate;
    }
    return folders;
}

// --- files ---

bool KestrineAssignmentFiles::loadFile(const QString& path)
{
    if (!assignments_ || path.isEmpty())
        return false;
    // Regular files only: a pipe or a device under the name would block or never end.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (!file.isSequential() && file.size() > kMaxFileBytes)
        return false;
    // Asking for one byte more than the limit exposes a file that grew after the size check, or
    // one whose size was not known, without reading it whole.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    file.close();
    if (bytes.size() > kMaxFileBytes)
        return false;
    if (!assignments_->fromByteArray(bytes))
        return false;
    // Set only after the stream was accepted, so a refused file leaves both the assignments and
    // the current file unchanged.
    currentFile_ = path;
    return true;
}

bool KestrineAssignmentFiles::saveFile(const QString& path)
{
    if (!assignments_ || path.isEmpty())
        return false;
    // A failed save leaves the old file as it was.
    if (!writeFileAside(path, assignments_->toByteArray(assignments_->getHolder())))
        return false;
    currentFile_ = path;
    return true;
}

bool KestrineAssignmentFiles::loadSet(const QString& name)
{
    // An unusable name gives an empty path, which loadFile refuses.
    return loadFile(pathForSet(name));
}

bool KestrineAssignmentFiles::saveSet(const QString& name)
{
    // The path is resolved first, so an unusable name creates no folders.
    const QString path = pathForSet(name);
    if (path.isEmpty() || !ensureFolder())
        return false;
    return saveFile(path);
}

bool KestrineAssignmentFiles::loadLast()
{
    const QString path = pathForSet(QString::fromLatin1(kLastSet));
    return !path.isEmpty() && QFileInfo::exists(path) && loadFile(path);
}

bool KestrineAssignmentFiles::resetToDefault()
{
    const QString file = fileNameForSet(QString::fromLatin1(kDefaultSet));
    for (const QString& dir : defaultFolders()) {
        const QString path = QDir(dir).filePath(file);
        if (dir == folder_ && !staysInFolder(path, folder_))
            continue;
        // A default that exists but is refused does not end the search; the next folder is tried.
        if (QFileInfo::exists(path) && loadFile(path))
            return true;
    }
    torvix::initMidiAssignmentResources();
    const QString resource = QString::fromLatin1(kDefaultResource);
    if (QFileInfo::exists(resource) && loadFile(resource))
        return true;

    // The message names the user's own path, whichever folders were searched, or the bare file
    // name when there is no user folder.
    const QString first = folder_.isEmpty() ? file : QDir(folder_).filePath(file);
    std::printf("%s not found, reverting to the startup state.\n", first.toUtf8().constData());
    std::fflush(stdout);
    // This route bypasses loadFile, so currentFile_ keeps its earlier value.
    return assignments_ && assignments_->fromByteArray(startupSnapshot(assignments_));
}

// --- startup snapshot ---

void KestrineAssignmentFiles::takeStartupSnapshot(InstanceAssignments* assignments)
{
    if (!assignments)
        return;
    const QByteArray bytes = assignments->toByteArray(assignments->getHolder());
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex());
        auto& all = snapshotBytes();
        first = all.find(assignments) == all.end();
        // A later call for the same object replaces its bytes, but the cleanup below is connected
        // only the first time.
        all[assignments] = bytes;
    }
    if (first) {
        const InstanceAssignments* key = assignments;
        // The pointer serves purely as a map key and must not be dereferenced: destroyed is
        // emitted from the QObject destructor, when the InstanceAssignments part is already gone.
        // Erasing the entry also keeps a new object at the same address from inheriting old bytes.
        QObject::connect(assignments, &QObject::destroyed, [key] {
            std::lock_guard<std::mutex> lock(snapshotMutex());
            snapshotBytes().erase(key);
        });
    }
}

QByteArray KestrineAssignmentFiles::startupSnapshot(const InstanceAssignments* assignments)
{
    std::lock_guard<std::mutex> lock(snapshotMutex());
    const auto& all = snapshotBytes();
    const auto it = all.find(assignments);
    // Returned by value, so the caller's bytes stay valid after the lock is released and the entry
    // erased.
    return it == all.end() ? QByteArray() : it->second;
}
