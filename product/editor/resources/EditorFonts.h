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
// Call it on the GUI thread once a QGuiApplication exists (the editor does so before it
// builds its first page). Repeated calls do nothing; after the application object was
// replaced by a new one the fonts are added to the new one.

#include <QString>

namespace torvix {

// Adds the bundled faces and the aliases. Answers true when both families resolve.
bool loadEditorFonts();

// The family names of the bundled faces.
QString editorSansFamily();    // "Liberation Sans"
QString editorDisplayFamily(); // "League Spartan"

} // namespace torvix
