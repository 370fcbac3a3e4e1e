#include "product/editor/resources/EditorFonts.h"

#include "product/editor/resources/EmbeddedBlob.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>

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
    if (loadedFor == QCoreApplication::instance())
        return result;
    loadedFor = QCoreApplication::instance();

    for (int i = 0; i < kEmbeddedFontCount; ++i) {
        const EmbeddedBlob& font = kEmbeddedFonts[i];
        // The bytes live as long as the library; the database keeps its own copy.
        QFontDatabase::addApplicationFontFromData(
            QByteArray(reinterpret_cast<const char*>(font.begin), static_cast<int>(font.size())));
    }
    const QString sans = editorSansFamily();
    const QString display = editorDisplayFamily();
    QFont::insertSubstitution(QStringLiteral("Arial"), sans);
    QFont::insertSubstitution(QStringLiteral("Helvetica"), sans);
    QFont::insertSubstitution(QStringLiteral("Konspiracy Theory"), display);
    result = familyKnown(sans) && familyKnown(display);
    return result;
}

} // namespace torvix
