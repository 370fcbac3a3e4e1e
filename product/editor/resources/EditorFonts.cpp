#include "product/editor/resources/EditorFonts.h"

#include "product/editor/resources/EmbeddedBlob.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include "zoDODI/zqQtGUI/zqAppFootprint.h"

namespace torvix {

// Defined in the build's generated font table.
extern const EmbeddedBlob kEmbeddedFonts[];
extern const int kEmbeddedFontCount;

QString editorSansFamily() { return QStringLiteral("Liberation Sans"); }
QString editorDisplayFamily() { return QStringLiteral("League Spartan"); }

namespace {

bool familyKnown(const QString& family)
{
    return QFontDatabase().families().contains(family, Qt::CaseInsensitive);
}

} // namespace

bool loadEditorFonts()
{
    if (!QGuiApplication::instance())
        return false;
    // Application fonts belong to the application object: a new one needs them again.
    static QPointer<QCoreApplication> loadedFor;
    static bool result = false;
    if (loadedFor == QCoreApplication::instance() && zqAppFootprint::holds(&loadedFor))
        return result;
    zqAppFootprint::takeBack(&loadedFor); // what an earlier application object was given
    loadedFor = QCoreApplication::instance();

    QVector<int> ids;
    for (int i = 0; i < kEmbeddedFontCount; ++i) {
        const EmbeddedBlob& font = kEmbeddedFonts[i];
        // The bytes live as long as the library; the database keeps its own copy.
        const int id = QFontDatabase::addApplicationFontFromData(
            QByteArray(reinterpret_cast<const char*>(font.begin), static_cast<int>(font.size())));
        if (id >= 0)
            ids << id;
    }
    const QString sans = editorSansFamily();
    const QString display = editorDisplayFamily();
    const QStringList aliases = {QStringLiteral("Arial"), QStringLiteral("Helvetica"), QStringLiteral("Konspiracy Theory")};
    QVector<QStringList> before;
    for (const QString& alias : aliases)
        before << QFont::substitutes(alias);
    QFont::insertSubstitution(aliases[0], sans);
    QFont::insertSubstitution(aliases[1], sans);
    QFont::insertSubstitution(aliases[2], display);
    // Taken back with the last editor of the process: a Qt host's application keeps its
    // fonts and names as it had them.
    zqAppFootprint::add(&loadedFor, [ids, aliases, before] {
        for (int id : ids)
            QFontDatabase::removeApplicationFont(id);
        for (int i = 0; i < aliases.size(); ++i) {
            QFont::removeSubstitutions(aliases[i]);
            if (!before[i].isEmpty())
                QFont::insertSubstitutions(aliases[i], before[i]);
        }
        loadedFor = nullptr;
    });
    result = familyKnown(sans) && familyKnown(display);
    return result;
}

} // namespace torvix
