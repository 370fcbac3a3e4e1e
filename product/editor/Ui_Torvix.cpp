/*
 * Builds the editor window's widget tree and gives the footer widgets their images, texts and
 * targets. setupUi creates the children at fixed pixel positions and then calls retranslateUi,
 * which writes the looks and controller paths into them as string properties. retranslateUi
 * creates no widgets, so it can run again after a language change, but it uses the pointers that
 * setupUi filled and must not run before it.
 */
#include "product/editor/Ui_Torvix.h"

#include <QMetaObject>

#include "family/gui/MultiPurposeDisplay.h"
#include "product/editor/FormHelpers.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqFrame.h"

using namespace form;

namespace {

// Looks the text up in the "Torvix" context. Without a matching translation Qt returns the source
// text, so render strings and paths come back unchanged.
QString tr(const QString& s)
{
    return QCoreApplication::translate("Torvix", s.toUtf8().constData());
}

// Image paths and targets pass through tr() just like visible words, so a translation entry for
// such a string would change what the widget receives.
void setProp(QWidget* w, const char* name, const QString& value)
{
    w->setProperty(name, tr(value));
}

// The caller chooses x and width; y 7 and height 21 keep the preset buttons in one row. Being
// non-checkable, a button does not stay down after a click.
zqPushButton* footerButton(QWidget* footer, const char* name, int x, int w, const QFont& f)
{
    auto* b = place(new zqPushButton(footer), name, x, 7, w, 21);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setFont(f);
    b->setCheckable(false);
    b->setChecked(false);
    b->setAutoExclusive(false);
    return b;
}

// The glyph is drawn as text over a square image that both arrows share, so left and right differ
// only in the character passed in, and off and on only in image and colour.
QString arrowFace(const char* image, const char* arrow, std::uint32_t color)
{
    return rd({pix(image), pixAlign("Center"), text(QString::fromLatin1(arrow)), textOffset(0, -1),
               textAlign("Center"), textColor(color)});
}

} // namespace

void Ui_Torvix::setupUi(QWidget* frame)
{
    // A name the caller has already given the frame is kept.
    if (frame->objectName().isEmpty())
        frame->setObjectName(QStringLiteral("Torvix"));
    frame->resize(kWidth, kHeight);

    // Page area and footer together fill the form: 595 + 36 = 631, which is kHeight.
    PageFrame = place(new zqFrame(frame), "PageFrame", 0, 0, 860, 595);
    Footer = place(new zqFrame(frame), "Footer", 0, 595, 860, 36);
    Footer->setMinimumSize(0, 27);
    Footer->setMaximumSize(65535, 36);

    SetupPage = place(new zqPushButton(Footer), "SetupPage", 527, 7, 57, 21);
    // A click toggles this button and a second one releases it; without auto-exclusion its state
    // does not affect the buttons beside it.
    SetupPage->setCheckable(true);
    SetupPage->setAutoExclusive(false);

    MultiDisplay = place(new MultiPurposeDisplay(Footer), "MultiDisplay", 334, 8, 193, 20);
    // Starting from the widget's own font keeps its size and weight; only the family and the
    // smoothing change.
    QFont displayFont = MultiDisplay->font();
    displayFont.setFamily(QStringLiteral("Arial"));
    displayFont.setStyleStrategy(QFont::PreferAntialias);
    MultiDisplay->setFont(displayFont);

    QFont saveFont;
    saveFont.setPointSize(8);
    saveFont.setWeight(QFont::Normal);
    // The footer positions are chained by hand: 247 + 41 = 288 starts PresetLeft, 288 + 22 = 310
    // starts PresetRight, and 310 + 23 = 333 ends just before the display at 334. Changing one
    // width means moving its neighbours.
    PresetSave = footerButton(Footer, "PresetSave", 247, 41, saveFont);
    QFont arrowFont;
    arrowFont.setPointSize(13);
    arrowFont.setWeight(QFont::Bold);
    PresetLeft = footerButton(Footer, "PresetLeft", 288, 22, arrowFont);
    PresetRight = footerButton(Footer, "PresetRight", 310, 23, arrowFont);
    zqFrame_2 = place(new zqFrame(Footer), "zqFrame_2", 768, 2, 87, 31);

    // Has the same rectangle as MultiDisplay. Qt stacks later siblings on top, so creating it
    // after the display puts it in front while both are visible.
    PatchName = place(new zqPushButton(Footer), "PatchName", 334, 8, 193, 20);
    QFont nameFont = font("Arial", 9, QFont::Normal);
    nameFont.setStyleStrategy(QFont::PreferAntialias);
    PatchName->setFont(nameFont);

    retranslateUi(frame);
    // Matches slots to children by object name, so it has to follow the creation of all the
    // widgets.
    QMetaObject::connectSlotsByName(frame);
}

void Ui_Torvix::retranslateUi(QWidget*)
{
    setProp(Footer, "renderData", rd({pix("png/Footer/FooterFramewithFrame.png")}));
    setProp(Footer, "render2Data",
            rd({pix("png/Footer/FooterFramewithFrameNoBrowser.png"), intensity(0), pixAlign("Center")}));
    setProp(SetupPage, "renderOffData", rd({pix("png/Footer/SetupOff.png")}));
    setProp(SetupPage, "renderOnData", rd({pix("png/Footer/SetupOn.png")}));
    setProp(SetupPage, "target", QStringLiteral("./KE_Controller/SetupPage"));
    setProp(MultiDisplay, "renderData",
            rd({pixOffset(7, 4), textAlign("Center"), textColor(0xff9bdf11)}));
    setProp(MultiDisplay, "render2Data",
            rd({pix("png/Footer/MPDBackground.png"), QStringLiteral("bumpLeft[int]=10;bumpRight[int]=10")}));
    PresetSave->setToolTip(tr(QStringLiteral("Save Setting (Shift-click to overwrite)")));
    setProp(PresetSave, "renderOffData",
            rd({pix("png/Footer/ButtonSaveOff.png"), pixAlign("Center"), text(QStringLiteral("Save")),
                textAlign("Center"), textColor(0xffa8a8a8)}));
    setProp(PresetSave, "renderOnData",
            rd({pix("png/Footer/ButtonSaveOn.png"), pixAlign("Center"), text(QStringLiteral("Save")),
                textAlign("Center"), textColor(0xff2c2c2c)}));
    setProp(PresetSave, "target", QStringLiteral("./TorvixController/SavePatch"));
    PresetLeft->setToolTip(tr(QStringLiteral("Previous preset")));
    setProp(PresetLeft, "render8Data", rd({pix("png/Footer/ButtonLeftOff.png"), intensity(0)}));
    setProp(PresetLeft, "renderOffData", arrowFace("png/Footer/ButtonSquareOff.png", "<", 0xff9d9d9d));
    setProp(PresetLeft, "renderOnData", arrowFace("png/Footer/ButtonSquareOn.png", "<", 0xff2a4114));
    setProp(PresetLeft, "target", QStringLiteral("./TorvixController/PresetLeft"));
    PresetRight->setToolTip(tr(QStringLiteral("Next preset")));
    setProp(PresetRight, "render8Data", rd({pix("png/Footer/ButtonRightOff.png"), intensity(0)}));
    setProp(PresetRight, "renderOffData", arrowFace("png/Footer/ButtonSquareOff.png", ">", 0xff9d9d9d));
    setProp(PresetRight, "renderOnData", arrowFace("png/Footer/ButtonSquareOn.png", ">", 0xff2a4114));
    setProp(PresetRight, "target", QStringLiteral("./TorvixController/PresetRight"));
    setProp(zqFrame_2, "target", QStringLiteral("./KE_Controller/ShowVersion"));
    PatchName->setToolTip(QString());
    const QString nameFace = rd({pix("png/Footer/MPDBackground.png"),
                                 QStringLiteral("bumpLeft[int]=10;bumpRight[int]=10;bumpShrink[QSize]=-1 -1"),
                                 text(QStringLiteral("Default")), textAlign("Center"), textColor(0xff9bdf11)});
    // Both states get the same string, so the name field looks the same whether on or off.
    setProp(PatchName, "renderOffData", nameFace);
    setProp(PatchName, "renderOnData", nameFace);
    setProp(PatchName, "target", QStringLiteral("../Torvix/user:3000|./TorvixController/OpenPatchMenu"));
}
