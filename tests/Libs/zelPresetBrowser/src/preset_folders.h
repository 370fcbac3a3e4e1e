#pragma once
// Temporary factory and user preset folders: the known-folder overrides point the
// browser at a fresh folder tree, restored when the object goes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <string>

#include "common/temp_folder.h"
#include "family/gui/GuiTestSupport.h"

#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace presettest {

class PresetFolders {
public:
    PresetFolders() : dir_("presets")
    {
        guitest::app();
        const QString base = QString::fromStdString(dir_.path());
        set("TORVIX_COMMON_APPDATA_DIR", base + "/common");
        set("TORVIX_LOCAL_APPDATA_DIR", base + "/local");
        set("TORVIX_DOCUMENTS_DIR", base + "/documents");
        set("TORVIX_COMMON_DOCUMENTS_DIR", base + "/commondocs");
        set("TORVIX_PROGRAM_FILES_DIR", base + "/programs");
        set("TORVIX_APPDATA_DIR", base + "/config");
        factory_ = base + "/common/ZEL Zodov Technology/Torvix/Presets/";
        user_ = base + "/local/ZEL Zodov Technology/Torvix/Presets/";
    }
    ~PresetFolders()
    {
        for (int i = 0; i < saved_.size(); ++i) {
            if (saved_[i].second.isNull())
                qunsetenv(saved_[i].first.constData());
            else
                qputenv(saved_[i].first.constData(), saved_[i].second);
        }
    }
    PresetFolders(const PresetFolders&) = delete;
    PresetFolders& operator=(const PresetFolders&) = delete;

    // Folder paths with a trailing "/".
    const QString& factory() const { return factory_; }
    const QString& user() const { return user_; }
    QString base() const { return QString::fromStdString(dir_.path()); }

    void makeFactory() const { QDir().mkpath(factory_); }
    // Creates an empty file (and its folders) under a root.
    static void touch(const QString& root, const QString& relative, const QByteArray& bytes = QByteArray())
    {
        const QString path = root + relative;
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

private:
    // The system folder exists, as on a real system.
    void set(const char* name, const QString& value)
    {
        QDir().mkpath(value);
        saved_.append({QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
        qputenv(name, value.toUtf8());
    }
    testcommon::TempFolder dir_;
    QString factory_;
    QString user_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

} // namespace presettest
