#pragma once
// The system folders the editor and its products look in, on XDG defaults:
//
//   kind              default                                   override variable
//   Documents         $XDG_DOCUMENTS_DIR, else ~/Documents      TORVIX_DOCUMENTS_DIR
//   CommonDocuments   first of $XDG_DATA_DIRS, else /usr/local/share
//                                                               TORVIX_COMMON_DOCUMENTS_DIR
//   AppData           $XDG_CONFIG_HOME, else ~/.config          TORVIX_APPDATA_DIR
//   LocalAppData      $XDG_DATA_HOME, else ~/.local/share       TORVIX_LOCAL_APPDATA_DIR
//   CommonAppData     first of $XDG_DATA_DIRS, else /usr/local/share
//                                                               TORVIX_COMMON_APPDATA_DIR
//   ProgramFiles      /opt                                      TORVIX_PROGRAM_FILES_DIR
//
// A non-empty override variable replaces the default of its one folder; the others keep
// theirs. Relative XDG values are ignored, as the XDG rules ask.
#include <QString>
#include <QStringList>

namespace Zel {

class KnownFolders
{
public:
    enum Folder { Documents, CommonDocuments, AppData, LocalAppData, CommonAppData, ProgramFiles };

    // The folder's path (no trailing separator); empty when no home folder is known.
    static QString path(Folder folder);
    // The environment variable that overrides the folder.
    static const char* overrideVariable(Folder folder);

    // The folders tried for a folder kind, in order, and how many name parts form the
    // relative name:
    //   0: program files, common app data, app data, local app data   first part
    //   1: documents, common documents                                first part
    //   2: as 0, first and second part;  3: as 1, first and second part
    //   4: common app data; 5: local app data; 6: program files       all three parts
    static QList<Folder> foldersOfKind(int kind);
    static int partsOfKind(int kind);

    // The relative name under the first folder of the kind that holds it; when none
    // holds it, under the first folder seen (with preferWritable, the first one that is
    // writable, or that does not exist yet and can be made). Empty for an unknown kind, an
    // empty relative name or no usable folder.
    static QString resolveFolder(int kind, const QString& first, const QString& second,
                                 const QString& third, bool preferWritable);
    // resolveFolder with the maker's folder name as the first part.
    static QString makerFolder(const QString& second, const QString& third, int kind,
                               bool preferWritable);

    static constexpr const char* kMakerFolder = "ZEL Zodov Technology";
};

} // namespace Zel
