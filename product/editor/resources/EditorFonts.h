#pragma once
// The editor's bundled fonts.
//
// The library carries two free faces inside itself: Liberation Sans (regular, bold,
// italic, bold italic; the metrics of Arial) and League Spartan Bold (the display face of
// the section titles and the product name). loadEditorFonts() adds them to the running
// Qt application's font database and makes the names the editor's forms use resolve to
// them:
//     "Arial", "Helvetica"  -> "Liberation Sans"
//     "Konspiracy Theory"   -> "League Spartan"
// so that text draws the same whether or not the host system has those fonts.
//
// The aliases are font substitutions of the whole application. In a Qt host's
// application, which the plug-in shares, they would change the faces of the host's own
// texts; there the editor asks for the faces only (FontScope::EditorOnly) and gives its
// own widgets the faces of editorFamilyStandIns() instead (zqEditorLook::adopt).
//
// Call it on the GUI thread once a QGuiApplication exists (the editor does so before it
// builds its first page). Repeated calls do nothing; after the application object was
// replaced by a new one the fonts are added to the new one.

#include <QPair>
#include <QString>
#include <QVector>

namespace torvix {

enum class FontScope {
    Application, // the faces and the aliases
    EditorOnly,  // the faces alone
};

// Adds the bundled faces (and the aliases). Answers true when both families resolve.
bool loadEditorFonts(FontScope scope = FontScope::Application);

// The family names the forms use, each with the bundled face that stands in for it.
QVector<QPair<QString, QString>> editorFamilyStandIns();

// The family names of the bundled faces.
QString editorSansFamily();    // "Liberation Sans"
QString editorDisplayFamily(); // "League Spartan"

} // namespace torvix
