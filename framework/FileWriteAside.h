#pragma once
// Saving a whole file so that a failed save loses nothing: the bytes go into a new file
// beside the target, are pushed out and synced, and only then renamed over the target.
// A full disk, a file-size limit or a missing permission leaves the old file byte for
// byte (or no file, where there was none).
//
//   if (!writeFileAside(path, bytes))
//       tellTheUser();
#include <QByteArray>
#include <QString>

// True when the whole of bytes is in place at path.
bool writeFileAside(const QString& path, const QByteArray& bytes);
