#pragma once
// The editor looks the same in any application object: our own, or a Qt host's, which
// may carry a style sheet for every widget of the process, and whose look nothing of ours
// may change. In our own application the faces the editor brings stand in for the family
// names its forms use through font substitutions of the whole application; in a host's,
// adopt() gives each widget that sets such a family itself the face that stands in for
// it (see setFamilyStandIns), and the host's texts keep their faces. Under a style sheet Qt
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
// In our own application it does nothing, nor does the style sheet part without a host
// style sheet. Run it when a part of the editor has been built (the editor, each page,
// each menu), before its texts are measured or drawn.
#include <QColor>
#include <QPair>
#include <QString>
#include <QVector>

class QLabel;
class QWidget;

namespace zqEditorLook {

void adopt(QWidget* root);
// The family names the editor's forms use, each with the face that stands in for it.
void setFamilyStandIns(const QVector<QPair<QString, QString>>& standIns);
// A label's text colour: its palette's window text, and the colour adopt keeps for it.
void setTextColor(QLabel* label, const QColor& color);

} // namespace zqEditorLook
