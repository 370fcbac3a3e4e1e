#include "framework/FileWriteAside.h"

#include <QSaveFile>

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
