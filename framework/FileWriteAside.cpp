#include "framework/FileWriteAside.h"

#include "platform/file_aside.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool writeFileAside(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write is never committed. The bytes are pushed out and synced before the
    // commit, because a full disk often shows only then, and the commit would otherwise
    // put the short file in place of the old one.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

namespace {

// Anything at the path but a regular file (a link above all) refuses the save.
bool onlyARegularFileAt(const QByteArray& path, bool& exists, mode_t& mode)
{
    struct stat st;
    exists = ::lstat(path.constData(), &st) == 0;
    if (!exists)
        return errno == ENOENT;
    mode = st.st_mode;
    return S_ISREG(st.st_mode);
}

} // namespace

bool writeFileAsideNoLink(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return false;
    const QByteArray target = QFile::encodeName(path);
    bool existed = false;
    mode_t mode = 0;
    if (!onlyARegularFileAt(target, existed, mode))
        return false;
    plat::FileAside file;
    const bool ok = file.open(target.toStdString(), existed ? static_cast<int>(mode & 07777) : -1) &&
              file.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) && file.close();
    // The entry is checked again just before it is replaced.
    bool stillExists = false;
    return ok && onlyARegularFileAt(target, stillExists, mode) && file.commit();
}
