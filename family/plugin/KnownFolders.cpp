#include "family/plugin/KnownFolders.h"

#include <QDir>
#include <QFileInfo>

namespace Zel {

namespace {

QString environmentValue(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QString homeFolder()
{
    const QString home = environmentValue("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

// An absolute XDG value, or the fallback below the home folder.
QString xdgOrHome(const char* variable, const QString& belowHome)
{
    const QString value = environmentValue(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    const QString home = homeFolder();
    return home.isEmpty() ? QString() : QDir::cleanPath(home + "/" + belowHome);
}

QString firstSystemDataFolder()
{
    const QStringList dirs = environmentValue("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts);
    for (const QString& d : dirs)
        if (QDir::isAbsolutePath(d))
            return QDir::cleanPath(d);
    return QStringLiteral("/usr/local/share");
}

QString joinParts(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return QString("%1%2%3").arg(a, QDir::separator(), b);
}

} // namespace

const char* KnownFolders::overrideVariable(Folder folder)
{
    switch (folder)
    {
    case Documents: return "TORVIX_DOCUMENTS_DIR";
    case CommonDocuments: return "TORVIX_COMMON_DOCUMENTS_DIR";
    case AppData: return "TORVIX_APPDATA_DIR";
    case LocalAppData: return "TORVIX_LOCAL_APPDATA_DIR";
    case CommonAppData: return "TORVIX_COMMON_APPDATA_DIR";
    case ProgramFiles: return "TORVIX_PROGRAM_FILES_DIR";
    }
    return "";
}

QString KnownFolders::path(Folder folder)
{
    const QString overridden = environmentValue(overrideVariable(folder));
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    switch (folder)
    {
    case Documents: return xdgOrHome("XDG_DOCUMENTS_DIR", "Documents");
    case CommonDocuments: return firstSystemDataFolder();
    case AppData: return xdgOrHome("XDG_CONFIG_HOME", ".config");
    case LocalAppData: return xdgOrHome("XDG_DATA_HOME", ".local/share");
    case CommonAppData: return firstSystemDataFolder();
    case ProgramFiles: return QStringLiteral("/opt");
    }
    return QString();
}

QList<KnownFolders::Folder> KnownFolders::foldersOfKind(int kind)
{
    switch (kind)
    {
    case 0:
    case 2: return {ProgramFiles, CommonAppData, AppData, LocalAppData};
    case 1:
    case 3: return {Documents, CommonDocuments};
    case 4: return {CommonAppData};
    case 5: return {LocalAppData};
    case 6: return {ProgramFiles};
    default: return {};
    }
}

int KnownFolders::partsOfKind(int kind)
{
    if (kind == 0 || kind == 1)
        return 1;
    if (kind == 2 || kind == 3)
        return 2;
    if (kind >= 4 && kind <= 6)
        return 3;
    return 0;
}

namespace {

// Whether files can go into the folder: it is writable, or it does not exist yet and its
// nearest existing parent is a writable folder, so it can be made (the XDG folders need
// not exist before their first use).
bool writableOrMakeable(const QString& folder)
{
    QString p = QDir::cleanPath(folder);
    while (!QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).path();
        if (up == p)
            return false;
        p = up;
    }
    const QFileInfo existing(p);
    return existing.isDir() && existing.isWritable();
}

} // namespace

QString KnownFolders::resolveFolder(int kind, const QString& first, const QString& second,
                                    const QString& third, bool preferWritable)
{
    const int parts = partsOfKind(kind);
    QString relative = first;
    if (parts >= 2)
        relative = joinParts(relative, second);
    if (parts >= 3)
        relative = joinParts(relative, third);
    if (relative.isEmpty())
        return QString();

    QString fallback;
    bool haveFallback = false;
    for (Folder folder : foldersOfKind(kind))
    {
        const QString base = path(folder);
        if (base.isEmpty())
            continue;
        const QString candidate = base + QDir::separator() + relative;
        if (!haveFallback && (!preferWritable || writableOrMakeable(base)))
        {
            fallback = candidate;
            haveFallback = true;
        }
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    return fallback;
}

QString KnownFolders::makerFolder(const QString& second, const QString& third, int kind,
                                  bool preferWritable)
{
    return resolveFolder(kind, QString::fromLatin1(kMakerFolder), second, third, preferWritable);
}

} // namespace Zel
