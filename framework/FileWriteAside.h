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

// True when the whole of bytes is in place at path. A symbolic link at path is followed:
// its target is what gets replaced.
bool writeFileAside(const QString& path, const QByteArray& bytes);

// The same for a file that must stay where its folder lists it: a path that is a
// symbolic link, or names anything but a regular file, is refused, and nothing is ever
// written through a link. The new file is renamed onto the folder's entry itself, so a
// link that appears there while the bytes are written is replaced, never its target.
// An existing file keeps its permissions; a new one gets those of any new file (0666
// less the process's umask).
bool writeFileAsideNoLink(const QString& path, const QByteArray& bytes);
