#pragma once
// The ".zelMIDI" files of a plug-in instance's MIDI controller assignments: the current
// set (the file loaded or saved last), the "Last" set that an editor loads when it is
// built, and the "Default" set that a reset loads. A file holds exactly the assignment
// stream of InstanceAssignments (toByteArray / fromByteArray).
//
// Folders (XDG base directories through QStandardPaths):
//   user sets:    <user data>/ZEL Zodov Technology/<product>/MIDIAssignments
//                 (<user data> = $XDG_DATA_HOME, normally ~/.local/share)
//   default sets: the same relative folder in the user data folder first, then in each
//                 system data folder ($XDG_DATA_DIRS), then ":/MIDIAssignments/Default.zelMIDI"
//
// Set names and the product name come from user or product text; they are made into
// plain file and folder names (no separators, no leading dots, bounded length), so a
// name can never reach outside its folder.
//
//   KestrineAssignmentFiles files(assignments, "Torvix");
//   files.loadLast();                 // when the editor is built
//   files.saveSet("Live Rig");        // .../MIDIAssignments/Live Rig.zelMIDI
//   files.resetToDefault();
//
// UI thread only.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

class InstanceAssignments;

class KestrineAssignmentFiles {
public:
    static constexpr const char* kMakerFolder = "ZEL Zodov Technology";
    static constexpr const char* kAssignmentsFolder = "MIDIAssignments";
    static constexpr const char* kExtension = ".zelMIDI";
    static constexpr const char* kLastSet = "Last";
    static constexpr const char* kDefaultSet = "Default";
    static constexpr const char* kDefaultResource = ":/MIDIAssignments/Default.zelMIDI";
    // Longest file name made from a set or product name, in bytes of UTF-8.
    static constexpr int kMaxNameBytes = 200;
    // Largest file read: the count and 4096 records with the longest accepted path.
    static const std::int64_t kMaxFileBytes;

    // userDataFolder replaces the XDG user data folder (tests, hosts with their own
    // layout); empty means QStandardPaths' generic data location.
    KestrineAssignmentFiles(InstanceAssignments* assignments, const QString& productName,
                            const QString& userDataFolder = QString());

    // The user's assignments folder; empty when the product name gives no usable
    // folder name or no user data folder is known.
    const QString& folder() const { return folder_; }
    // Creates the user's assignments folder with its missing parents.
    bool ensureFolder() const;
    // The folders searched for "Default.zelMIDI", in order (the user's first).
    QStringList defaultFolders() const;

    // A plain file name for a set name: characters that separate paths or that file
    // systems refuse become '_', surrounding blanks and leading dots go, the name is
    // cut to kMaxNameBytes, and kExtension is appended unless it ends in it already.
    // Empty when nothing usable remains.
    static QString fileNameForSet(const QString& name);
    // The same rules for one folder name (no extension).
    static QString folderNameFor(const QString& name);
    // The path of a set in the user's folder; empty when the name gives no file name,
    // or when the file there is a symbolic link that leads out of the folder.
    QString pathForSet(const QString& name) const;
    // False for a symbolic link that is dangling or leads out of the folder.
    static bool staysInFolder(const QString& path, const QString& folder);

    // Reads a file (at most kMaxFileBytes) into the assignments. False, with nothing
    // changed, when it cannot be read, is too large, or the stream is refused.
    bool loadFile(const QString& path);
    // Writes the current assignments to a file, replacing it only once the whole
    // stream is written and synced to disk. False, with the old file kept, when the file
    // cannot be written (a full disk included).
    bool saveFile(const QString& path);

    bool loadSet(const QString& name);
    // Creates the folder when needed.
    bool saveSet(const QString& name);
    // "Last.zelMIDI" of the user's folder, when it exists (the set a user saved under
    // that name; an editor loads it when it is built).
    bool loadLast();
    // Loads "Default.zelMIDI" from the first default folder that has a readable one,
    // else the resource, else hands the startup snapshot to the assignments after
    // printing "<path> not found, reverting to the startup state." to the standard
    // output. True when a set was loaded.
    bool resetToDefault();

    // The file loaded or saved last (the current set); empty when none.
    const QString& currentFile() const { return currentFile_; }

    // The startup snapshot of one plug-in instance: its assignments as bytes when its
    // last editor controller was built (empty when there were none to take). Each
    // instance keeps its own; it goes with the assignments object.
    static void takeStartupSnapshot(InstanceAssignments* assignments);
    static QByteArray startupSnapshot(const InstanceAssignments* assignments);

private:
    static QString plainName(const QString& text);

    InstanceAssignments* assignments_;
    QString relativeFolder_;
    QString folder_;
    QString currentFile_;
};
