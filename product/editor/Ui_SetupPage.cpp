/*
 * Builds the setup page in code: one framed box with four columns for glide, pitch bend range,
 * envelope retrigger and MIDI assignments. setupUi creates the controls as children of SetupBox
 * and uses small helpers for the parts that repeat, such as dial images, captions, separators and
 * the assignment buttons. Targets aren't queued here; each control gets its images first and its
 * target last, and that order should be kept for new controls.
 */
#include "product/editor/Ui_SetupPage.h"

#include <QComboBox>
#include <QLabel>

#include "zoDODI/zqQtGUI/zqLabel.h"

#include "product/editor/FamilyWidgets.h"
#include "product/editor/FormHelpers.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqComboBox.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

using namespace form;

namespace {

QString tr(const QString& s)
{
    return QCoreApplication::translate("SetupPage", s.toUtf8().constData());
}

// Takes the full property name, so slot 1 is written as renderData and slot 5 as render5Data. The
// value goes through tr, which gives the text back unchanged when no translation matches.
void setProp(QWidget* w, const char* name, const QString& value)
{
    w->setProperty(name, tr(value));
}

QString dialCorona()
{
    return rd({pix("png/Setup/setup_dial/SetUpDialCorona0000.png"), pixOffset(0, -5), pixAlign("TopCenter")});
}

QString behindDial()
{
    return rd({pix("png/Setup/setup_dial/BehindSetupDial.png"), pixOffset(0, 2), pixAlign("TopCenter")});
}

// The offset is tuned to the width of the dial: the glide dial, 91 wide, uses -25 and the bend
// dial, 71 wide, uses -16. A dial with another width needs its own value.
QString dialLed(int x)
{
    return rd({pix("png/Automation/AutoLEDsmall00.png"), pixOffset(x, -4), pixAlign("BottomRight")});
}

// One list item may hold several entries parted by a semicolon, as the two bump values show. With
// black false no colour is written; the on face asks for black and the off face doesn't.
QString assignmentFace(const char* image, const char* label, bool black)
{
    return rd({pix(image), pixAlign("Center"), QStringLiteral("bumpLeft[int]=10;bumpRight[int]=10"),
               text(QString::fromLatin1(label)), textOffset(0, -1), textAlign("Center"),
               black ? textColor(0xff000000) : QString()});
}

// The x position and the size are fixed, so the buttons form one column and callers choose only y.
// They stand at 88, 118 and 148, which leaves 30 - 24 = 6 pixels between neighbours.
zqPushButton* assignmentButton(QWidget* parent, const char* name, int y, const char* label, const char* tip,
                               const char* target)
{
    auto* b = place(new zqPushButton(parent), name, 552, y, 51, 24);
    b->setFont(font("Arial", 8));
    b->setToolTip(tr(QString::fromLatin1(tip)));
    setProp(b, "renderOffData", assignmentFace("png/Setup/SetupPageButtonOff.png", label, false));
    setProp(b, "renderOnData", assignmentFace("png/Setup/SetupPageButtonOn.png", label, true));
    setProp(b, "target", QString::fromLatin1(target));
    return b;
}

// y and height are fixed, which keeps the column captions on one line.
QLabel* panelLabel(QWidget* parent, const char* name, int x, int w, const char* text)
{
    auto* l = place(new zqLabel(parent), name, x, 57, w, 16);
    l->setFont(font("Helvetica", 8));
    setLabelColor(l, 187, 187, 187);
    l->setText(tr(QString::fromLatin1(text)));
    return l;
}

// Each line runs from y 50 to 50 + 179 = 229 inside the 257 high box. The callers' x values 170,
// 336 and 494 divide it into the four columns.
zqFrame* separator(QWidget* parent, const char* name, int x)
{
    auto* f = place(new zqFrame(parent), name, x, 50, 21, 179);
    setProp(f, "renderData",
            rd({pix("png/Setup/SeparatingLine.png"), intensity(150), pixAlign("Center"),
                QStringLiteral("bumpTop[int]=2;bumpBottom[int]=2")}));
    return f;
}

} // namespace

void Ui_SetupPage::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("SetupPage"));
    page->resize(860, 595);

    background = place(new zqFrame(page), "background", 0, 0, 860, 595);
    // The controls below count their positions from this box, not from the page: paramGlideTime at
    // 52, 87 lies at 93 + 52 = 145 and 137 + 87 = 224. Moving the box moves them all.
    SetupBox = place(new zqFrame(background), "SetupBox", 93, 137, 675, 257);
    setProp(SetupBox, "renderData", rd({pix("png/Setup/TorvixSetupBackground.png"), bumps(50, 50, 50, 50)}));

    QFont dialFont = font("Arial", 7);
    dialFont.setStyleStrategy(QFont::PreferAntialias);
    paramGlideTime = place(new zqPoti(SetupBox), "paramGlideTime", 52, 87, 91, 68);
    paramGlideTime->setFont(dialFont);
    paramGlideTime->setProperty("automationLayer", 5);
    setProp(paramGlideTime, "renderData", dialCorona());
    setProp(paramGlideTime, "render5Data", dialLed(-25));
    setProp(paramGlideTime, "render6Data", behindDial());
    setProp(paramGlideTime, "render7Data",
            rd({intensity(150), text(QStringLiteral("TIME")), textOffset(-1, 0), textAlign("BottomCenter")}));
    // Both ends of the scale are one centred text, and the blanks between them set their distance.
    // Changing the number of blanks shifts both ends.
    setProp(paramGlideTime, "render8Data",
            rd({intensity(150), text(QStringLiteral("0s              100s")), textOffset(2, -14),
                textAlign("BottomCenter")}));
    setProp(paramGlideTime, "target", QStringLiteral("GlideTime"));

    QFont boldFont = font("Arial", 7, QFont::Bold);
    boldFont.setStyleStrategy(QFont::PreferAntialias);
    // QFont is a value type, so kerning set on this copy leaves boldFont as it is for the
    // retrigger button.
    QFont kerned = boldFont;
    kerned.setKerning(true);
    paramPitchBendRange = place(new zqPoti(SetupBox), "paramPitchBendRange", 230, 87, 71, 68);
    paramPitchBendRange->setFont(kerned);
    paramPitchBendRange->setProperty("automationLayer", 5);
    setProp(paramPitchBendRange, "renderData", dialCorona());
    setProp(paramPitchBendRange, "render5Data", dialLed(-16));
    setProp(paramPitchBendRange, "render6Data", behindDial());
    setProp(paramPitchBendRange, "render7Data",
            rd({pixOffset(0, -1), intensity(151), text(QStringLiteral("SEMI")), textOffset(-1, 0),
                textAlign("BottomCenter")}));
    setProp(paramPitchBendRange, "render8Data",
            rd({intensity(150), text(QStringLiteral("0             24")), textOffset(0, -14),
                textAlign("BottomCenter")}));
    setProp(paramPitchBendRange, "target", QStringLiteral("BendRange"));

    ParamEnvRetrigger = place(new zqPushButton(SetupBox), "ParamEnvRetrigger", 395, 120, 65, 21);
    ParamEnvRetrigger->setFont(boldFont);
    // Needed for a lasting on and off state, which the two faces below show as ON and OFF.
    ParamEnvRetrigger->setCheckable(true);
    setProp(ParamEnvRetrigger, "renderOffData",
            rd({pix("png/Setup/SetupPageButtonOff.png"), text(QStringLiteral("OFF")), textOffset(0, -1),
                textAlign("Center"), textColor(0xffd2d2d2)}));
    setProp(ParamEnvRetrigger, "renderOnData",
            rd({pix("png/Setup/SetupPageButtonOn.png"), text(QStringLiteral("ON")), textOffset(0, -1),
                textAlign("Center"), textColor(0xff2d2d2d)}));
    setProp(ParamEnvRetrigger, "target", QStringLiteral("EnvRetrig"));

    paramGlideMode = place(newGlideModeBox(SetupBox), "paramGlideMode", 65, 171, 65, 32);
    paramGlideMode->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reads the font back from the retrigger button, so this line has to stay after that button's
    // setFont.
    paramGlideMode->setFont(ParamEnvRetrigger->font());
    // AdjustToMinimumContentsLength is deprecated in Qt; the push and pop confine the silenced
    // warning to this one statement.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    paramGlideMode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
    QT_WARNING_POP
    // The value sits in the middle of the field left of the arrow; the caption goes with the
    // field's image in the last slot, whose text the box draws (in the grey that white at
    // the strength 150 of the page's other captions gives on the panel).
    setProp(paramGlideMode, "renderData",
            rd({pixAlign("CenterRight"), text(QStringLiteral("%s")), textOffset(-8, 4), textAlign("TopCenter")}));
    setProp(paramGlideMode, "render8Data",
            rd({pix("png/Setup/SetupDropDownMenu.png"), text(QStringLiteral("MODE")), textAlign("BottomCenter"),
                textColor(0xffa8aaab)}));
    setProp(paramGlideMode, "target", QStringLiteral("GlideMode"));

    panelLabel(SetupBox, "Glide_label", 83, 110, "GLIDE");
    panelLabel(SetupBox, "PitchBendRange_label", 215, 110, "PITCH BEND RANGE");
    panelLabel(SetupBox, "EnvRetrig_label", 364, 130, "ENVELOPE RETRIGGER");
    separator(SetupBox, "separator_1", 170);
    separator(SetupBox, "separator_2", 336);

    leaveSetupPage = place(new zqPushButton(SetupBox), "leaveSetupPage", 633, 23, 20, 20);
    leaveSetupPage->setFont(font("Arial", 10, QFont::Bold));
    setProp(leaveSetupPage, "render2Data", rd({pix("png/page_switch/SetupX.png"), intensity(0), pixAlign("Center")}));
    setProp(leaveSetupPage, "renderOffData", rd({pix("png/page_switch/SetupXOff.png"), pixAlign("Center")}));
    setProp(leaveSetupPage, "renderOnData", rd({pix("png/page_switch/SetupXOn.png"), pixAlign("Center")}));
    setProp(leaveSetupPage, "target", QStringLiteral("./KE_Controller/SetupPage"));

    panelLabel(SetupBox, "CCLabel", 529, 110, "MIDI ASSIGNMENTS");
    // Created from the bottom up: Reset at 148, Save at 118 and Load at 88, so Load is the top
    // button on the page.
    resetButton = assignmentButton(SetupBox, "resetButton", 148, "Reset",
                                   "Click To Reset All MIDI Assignments To Default", "./KE_Controller/ResetAssignments");
    saveButton = assignmentButton(SetupBox, "saveButton", 118, "Save", "Click To Save A MIDI Assignment File",
                                  "./KE_Controller/SaveAssignments");
    loadButton = assignmentButton(SetupBox, "loadButton", 88, "Load", "Click To Load A MIDI Assignment File",
                                  "./KE_Controller/LoadAssignments");
    separator(SetupBox, "separator_3", 494);
}

void Ui_SetupPage::retranslateUi(QWidget*)
{
    // The texts are set once in setupUi; no translations are installed.
}
