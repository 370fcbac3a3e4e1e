#pragma once
// Replacing a whole file so that a failed write loses nothing: the bytes go into a new
// file beside the target (in its folder, so that the last step stays on one file
// system), are pushed out and synced, and only then renamed over the target. Until
// commit() the target is untouched; a FileAside that was not committed removes its
// file again. A full disk, a file-size limit or a missing permission leaves the old file
// byte for byte (or no file, where there was none).
//
// The new file has no name while it is written (O_TMPFILE): a process that ends midway,
// by any signal, leaves nothing beside the target. It gets its name once it is whole and
// synced, just before the rename. Where the file system makes no unnamed files (or /proc
// is not there to name one), it is written under its name from the start; then
// removeAsideFilesOnSignals() has a process's SIGINT, SIGTERM and SIGHUP remove it.
//
//   plat::FileAside file;
//   if (!(file.open(path, keptMode) && file.write(bytes, size) && file.commit()))
//       report(std::strerror(file.error()));
#include <cstddef>
#include <string>

namespace plat {

// Writes all size bytes to the open file fd (retrying after signals): 0, or the errno
// of the failure (ENOSPC for a write that takes nothing).
int writeAll(int fd, const void* data, std::size_t size);

// Has SIGINT, SIGTERM and SIGHUP (where the process takes their default action) remove
// every named file of a FileAside not yet committed before the process ends as the
// signal asks, and ignores SIGXFSZ (where it is not handled), so that a write past the
// file-size limit fails with EFBIG and is cleaned up like any failed write. For the
// command-line tools' main(); a library leaves the process's signals alone.
void removeAsideFilesOnSignals();

class FileAside
{
public:
    FileAside() = default;
    ~FileAside();   // removes the new file unless it was committed
    FileAside(const FileAside&) = delete;
    FileAside& operator=(const FileAside&) = delete;

    // Makes a new file of its own beside target (created exclusively: nothing that is
    // there, a link included, is ever opened). Its name is short whatever the target's,
    // so that a target name at the file-name limit still has room beside it. It gets
    // the permissions mode when one is given (an existing target's, to keep them),
    // otherwise those of any new file (0666 less the process's umask).
    bool open(const std::string& target, int mode = -1);
    // Appends the bytes (all of them, or false).
    bool write(const void* data, std::size_t size);
    // Syncs and closes the new file; a full disk often shows only here.
    bool close();
    // close(), then renames the new file over the target: the folder's entry itself is
    // replaced, whatever it has become meanwhile (a folder there refuses it).
    bool commit();

    // The errno of the first failure; 0 while there was none.
    int error() const { return error_; }

    // Whether new files are made without a name while written where the system can
    // (the default); false makes them named from the start (for tests of that way).
    static void setUnnamedFiles(bool allowed);

private:
    bool fail(int error);
    template <typename Make>
    bool claimTempName(Make make);
    bool openNamed();
    bool nameUnnamed();

    std::string target_;
    std::string folder_;
    std::string temp_;   // the new file's name, once it has one
    int fd_ = -1;
    int error_ = 0;
    int slot_ = -1;      // its place among the names removed on a signal
    bool unnamed_ = false;
    bool committed_ = false;
};

} // namespace plat
