#include "framework/FileWriteAside.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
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

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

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
    // A new file of this save's own beside the target (O_EXCL: nothing that was there,
    // a link included, is opened). Its name is short whatever the target's, so that a
    // target name at the file-name limit still has room beside it.
    const QByteArray folder = target.left(target.lastIndexOf('/') + 1);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder + ".save-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = (!existed || ::fchmod(fd, mode & 07777) == 0) && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // rename(2) replaces the entry itself, whatever it has become meanwhile; a folder
    // there refuses it.
    bool stillExists = false;
    ok = ok && onlyARegularFileAt(target, stillExists, mode) && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}
