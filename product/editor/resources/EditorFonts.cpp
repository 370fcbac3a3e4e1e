#include "product/editor/resources/EditorFonts.h"

#include "product/editor/resources/EmbeddedBlob.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QPair>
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

QVector<QPair<QString, QString>> editorFamilyStandIns()
{
    return {{QStringLiteral("Arial"), editorSansFamily()},
            {QStringLiteral("Helvetica"), editorSansFamily()},
            {QStringLiteral("Konspiracy Theory"), editorDisplayFamily()}};
}

namespace {

// Adds the bundled faces to the application object's font database (once per object).
void addFaces()
{
    // Application fonts belong to the application object: a new one needs them again.
    static QPointer<QCoreApplication> loadedFor;
    if (loadedFor == QCoreApplication::instance() && zqAppFootprint::holds(&loadedFor))
        return;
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
    // Taken back with the last editor of the process: a Qt host's application keeps its
    // fonts as it had them.
    zqAppFootprint::add(&loadedFor, [ids] {
        for (int id : ids)
            QFontDatabase::removeApplicationFont(id);
        loadedFor = nullptr;
    });
}

// Makes the forms' family names resolve to the bundled faces, application-wide.
void substituteFamilies()
{
    static QPointer<QCoreApplication> substitutedFor;
    if (substitutedFor == QCoreApplication::instance() && zqAppFootprint::holds(&substitutedFor))
        return;
    zqAppFootprint::takeBack(&substitutedFor);
    substitutedFor = QCoreApplication::instance();
    const QVector<QPair<QString, QString>> standIns = editorFamilyStandIns();
    QVector<QStringList> before;
    for (const auto& standIn : standIns)
        before << QFont::substitutes(standIn.first);
    for (const auto& standIn : standIns)
        QFont::insertSubstitution(standIn.first, standIn.second);
    zqAppFootprint::add(&substitutedFor, [standIns, before] {
        for (int i = 0; i < standIns.size(); ++i) {
            QFont::removeSubstitutions(standIns[i].first);
            if (!before[i].isEmpty())
                QFont::insertSubstitutions(standIns[i].first, before[i]);
        }
        substitutedFor = nullptr;
    });
}

} // namespace

bool loadEditorFonts(FontScope scope)
{
    if (!QGuiApplication::instance())
        return false;
    addFaces();
    if (scope == FontScope::Application)
        substituteFamilies();
    return familyKnown(editorSansFamily()) && familyKnown(editorDisplayFamily());
}

} // namespace torvix
