#pragma once
// The editor looks the same in any application object: our own, or a Qt host's, which
// may carry a style sheet for every widget of the process. Under such a style sheet Qt
// hands no font or palette from a widget to its children: each widget takes the host's
// application font for whatever it does not set itself, and the sheet's colours and
// backgrounds for its text. adopt() gives the editor's widgets back what they have in an
// application without a style sheet:
//   - each widget's font is what it sets itself on top of its parent's font (Qt keeps the
//     font a widget set itself, for its style sheet, as the property
//     "_q_styleSheetWidgetFont"), the editor's root font at the top;
//   - a label's text keeps the colour the form gave it (the label property
//     "zqTextColor", see setTextColor), on no background of the sheet's;
//   - the other widgets' text colour is the editor palette's.
// Without a host style sheet (and in our own application) it does nothing. Run it when a
// part of the editor has been built (the editor, each page, each menu).
#include <QColor>

class QLabel;
class QWidget;

namespace zqEditorLook {

void adopt(QWidget* root);
// A label's text colour: its palette's window text, and the colour adopt keeps for it.
void setTextColor(QLabel* label, const QColor& color);

} // namespace zqEditorLook
