/*
 * Builds the play page of a synthesizer in code: setupUi creates the widgets on one 860 x 595
 * background, fills their numbered render slots with strings and connects them through a target
 * string. Constant tables drive the repetitive parts, such as small knobs and labels, while
 * controls with special texts are written out one by one. knob(), rangeSwitch() and selector()
 * create a control and queue its target in a LaterTargets object, which setupUi works off as its
 * last step. The order inside setupUi counts, because later steps find earlier controls by object
 * name to hang values, labels and an LED on them.
 */
#include "product/editor/Ui_PlayPage.h"

#include <QLabel>

#include <utility>
#include <vector>

#include "zoDODI/zqQtGUI/zqLabel.h"
#include <QVariant>

#include "product/editor/FamilyWidgets.h"
#include "product/editor/FormHelpers.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqKeyboardDisplay.h"
#include "zoDODI/zqQtGUI/zqPoti.h"
#include "zoDODI/zqQtGUI/zqSwitch.h"

using namespace form;

namespace {

// Looks the text up in the "PlayPage" context; when no translation matches, Qt hands the source
// text back unchanged. Render strings and targets pass through here as well as label texts, so
// image paths and parameter names take the same route.
QString tr(const QString& s)
{
    return QCoreApplication::translate("PlayPage", s.toUtf8().constData());
}

// Writes one render string into the property of a slot. Slots count from 1 while the table counts
// from 0, and the first name carries no digit: slot 1 goes to renderData, slot 5 to names[4],
// which is render5Data. The slot has to stay within 1 to 8, the length of the table.
void setRender(QWidget* w, int slot, const QString& text)
{
    static const char* const names[] = {"renderData",  "render2Data", "render3Data", "render4Data",
                                        "render5Data", "render6Data", "render7Data", "render8Data"};
    w->setProperty(names[slot - 1], tr(text));
}

// A direct call belongs after the control's images and start values. setupUi keeps to that for the
// tubes, LEDs, wheels and buttons, and leaves the other controls to LaterTargets.
void setTarget(QWidget* w, const char* target)
{
    w->setProperty("target", tr(QString::fromLatin1(target)));
}

// The parameter controls' targets, set once the whole form stands. Setting a target binds
// the control at once and gives it its parameter's value: a control bound before its images
// and the form's own start values are set would show those instead of the value.
class LaterTargets {
public:
    // Only the two pointers are kept, so the widget must still exist and the text must still be
    // valid when setAll runs. The callers pass string literals, directly or through table rows,
    // and those last for the whole program.
    void add(QWidget* w, const char* target) { pending_.emplace_back(w, target); }
    // Binds in the order of the add calls, then empties the list so that a second call binds
    // nothing twice. No destructor does this work: a LaterTargets that goes out of scope without
    // setAll leaves its controls unbound.
    void setAll()
    {
        for (const auto& p : pending_)
            setTarget(p.first, p.second);
        pending_.clear();
    }

private:
    std::vector<std::pair<QWidget*, const char*>> pending_;
};

// The automation LED of slot 5.
QString led(int x, int y, const char* alignment)
{
    return rd({pix("png/Automation/AutoLEDsmall00.png"), pixOffset(x, y), pixAlign(alignment)});
}

// A small value text of slots 3, 4, 6 and 7.
QString valueText(const char* t, int x, int y, std::uint32_t color, bool withSize = true)
{
    // With withSize false the size item is an empty QString and the text carries no size of its
    // own. paramMod1Source uses this for its texts and gets an Arial 5 font on the widget instead.
    return rd({text(QString::fromLatin1(t)), textOffset(x, y), textColor(color), withSize ? textSize(5) : QString()});
}

// The name text of slot 1 under an image family.
struct Name {
    // Null means no name at all, and slot1 then leaves out the offset, the alignment and the
    // colour too. An empty brace pair in a table row or a call gives this case.
    const char* text = nullptr;
    int x = 0, y = 0;
    std::uint32_t color = 0;
    bool topCenter = false;
};

// Puts the slot 1 string together from the image and the options that apply; an option that
// doesn't apply is passed to rd as an empty QString. A negative intens leaves the intensity out,
// whereas 0 is a real value and is written, as for paramOsc1Range. ox and oy count only with
// hasOffset. For paramOsc1Fine the result holds the small yorb image, the text FINE, its offset 4,
// 36 and its colour, with no image offset, intensity, above mark or alignment.
QString slot1(const char* family, bool above, int intens, bool hasOffset, int ox, int oy, const Name& n)
{
    return rd({pix(family), hasOffset ? pixOffset(ox, oy) : QString(), intens >= 0 ? intensity(intens) : QString(),
               above ? aboveText() : QString(), n.text ? text(QString::fromLatin1(n.text)) : QString(),
               n.text ? textOffset(n.x, n.y) : QString(), n.text && n.topCenter ? textAlign("TopCenter") : QString(),
               n.text ? textColor(n.color) : QString()});
}

const char* const kBigChicken = "png/BigChicken/BigChicken_00.png";
const char* const kBigYorb = "png/BigYorb/BigYorb_00.png";
const char* const kSmallYorb = "png/SmallYorb/SmallYorb_00.png";
const char* const kSmallChicken = "png/SmallChicken/SmallChicken_00.png";
const char* const kSlope = "png/SmallChicken_slope/SmallChicken_slope_00.png";
// The six steps match the six texts around a range switch: WIDE or LO and 2' from slots 6 and 7,
// and 32', 16', 8' and 4' from kValueLabels.
const char* const kRange = "png/BigChicken6steps/BigChicken_00.png";
// The five positions are named by two slot texts, PITCH and LPF, and by three more names from
// kValueLabels, two of them split over two lines.
const char* const kFiveWay = "png/SmallChicken5steps/SmallChicken_00.png";
const char* const kFourWay = "png/SmallChicken4steps/SmallChicken_00.png";
const char* const kTube = "png/Valve/valve_00.png";
const char* const kWheel = "png/Wheel/wheel_00.png";

// Creates a knob that can be given images and values at once but isn't bound yet, since its target
// only goes into later. The parent owns the knob; the returned pointer is there for filling the
// slots. automationLayer 5 matches slot 5, which setupUi fills with led() for each knob made here.
zqPoti* knob(LaterTargets& later, QWidget* parent, const char* name, int x, int y, int w, int h,
             const char* target)
{
    auto* k = place(new zqPoti(parent), name, x, y, w, h);
    k->setProperty("automationLayer", 5);
    later.add(k, target);
    return k;
}

// The name plate of a large knob in slot 4.
QString plate(int py, const char* t, int tx, int ty)
{
    // The text's vertical offset is two less than the image's in each row that has a plate: CUTOFF
    // has the image at 50 and the text at 48. Move both together.
    return rd({pix("png/BigYorbShadow.png"), pixOffset(0, py), aboveText(), text(QString::fromLatin1(t)),
               textOffset(tx, ty), textColor(0xffbfbfbf)});
}

// Holds what the two range switches share, their size and sweep; the slot texts stay with the
// caller. Because the target waits in later, the position that setupUi gives paramOsc1Range is in
// place before the switch is bound.
zqCircularSwitch* rangeSwitch(LaterTargets& later, QWidget* parent, const char* name, int x, int y,
                              const char* target)
{
    auto* s = place(new zqCircularSwitch(parent), name, x, y, 79, 79);
    s->setProperty("automationLayer", 5);
    s->setProperty("circularRange", 270);
    s->setProperty("centerOffset", QPoint(0, 0));
    s->setProperty("graphicalHelp", false);
    later.add(s, target);
    return s;
}

// Takes slot 2 for the map image, so callers put the face in slot 1 and use the other slots for
// the LED and the texts. The map has to fit the face: selectors with the kFiveWay image get
// fiveWayMap(), those with kFourWay get fourWayMap().
zqPixelSwitch* selector(LaterTargets& later, QWidget* parent, const char* name, int x, int y, int w, int h,
                        const char* target, const QString& map)
{
    auto* s = place(new zqPixelSwitch(parent), name, x, y, w, h);
    s->setProperty("automationLayer", 5);
    s->setProperty("endless", false);
    s->setProperty("graphicalHelp", false);
    setRender(s, 2, map);
    later.add(s, target);
    return s;
}

// paramArpMode passes false and leaves the shift out; the other three four-way selectors have
// their map at 5, 6.
QString fourWayMap(bool offset)
{
    return rd({pix("png/SmallChicken4steps/pixel_map.png"), offset ? pixOffset(5, 6) : QString(), intensity(128)});
}

// The shift 12, 10 equals the image offset that both destination selectors pass to slot1. Map and
// face move together, so a change to one needs the same change to the other.
QString fiveWayMap()
{
    return rd({pix("png/SmallChicken5steps/mod_dest_map.png"), pixOffset(12, 10), intensity(128)});
}

// One row is a complete small knob: the loop in setupUi turns it into a knob() call, a slot 1
// string and a slot 5 LED. In these rows the target is the name without its param prefix, but it
// is stored separately because that rule has exceptions on the page: paramMod2Desta is bound to
// Mod2Dest.
struct SmallKnobRow {
    const char* name;
    int x, y, w, h;
    const char* target;
    bool imageOffset; // image at 10 0 (key tracking) or 0 13 (LFO rate)
    int ox, oy;
    Name label;
    int ledX, ledY;
    const char* ledAlign;
};

// The 28 rows stand in the same order as the names from paramOsc1Fine to paramModLfoRate in
// kParameterControls. paramMixRing has an empty Name because its caption, RINGMOD, is a separate
// label in kSmallLabels.
const SmallKnobRow kSmallKnobs[] = {
    {"paramOsc1Fine", 42, 158, 35, 51, "Osc1Fine", false, 0, 0, {"FINE", 4, 36, 0xffc2c2c2}, 13, -8, "BottomCenter"},
    {"paramOsc1EnvShape", 171, 158, 35, 51, "Osc1EnvShape", false, 0, 0, {"ENV 1", 2, 36, 0xffc2c2c2}, 16, -8,
     "BottomCenter"},
    {"paramOsc2Fine", 42, 365, 35, 51, "Osc2Fine", false, 0, 0, {"FINE", 4, 36, 0xffc2c2c2}, 13, -8, "BottomCenter"},
    {"paramOsc2EnvShape", 171, 365, 35, 51, "Osc2EnvShape", false, 0, 0, {"ENV 1", 2, 36, 0xffc2c2c2}, 16, -8,
     "BottomCenter"},
    {"paramMixOsc1", 244, 80, 35, 51, "MixOsc1", false, 0, 0, {"ZTO 1", 2, 36, 0xffc2c2c2}, 14, -7, "BottomCenter"},
    {"paramMixOsc2", 244, 158, 35, 51, "MixOsc2", false, 0, 0, {"ZTO 2", 2, 36, 0xffc2c2c2}, 14, -8, "BottomCenter"},
    {"paramMixDrive", 244, 286, 35, 51, "MixDrive", false, 0, 0, {"DRIVE", -3, 34, 0xff1f2425, true}, 13, -10,
     "BottomCenter"},
    {"paramMixRing", 244, 367, 46, 51, "MixRing", false, 0, 0, {}, 18, -6, "BottomCenter"},
    {"paramHpfEnv", 311, 158, 35, 51, "HpfEnv", false, 0, 0, {"ENV 1", 2, 36, 0xffc2c2c2}, 16, -8, "BottomCenter"},
    {"paramHpfDrive", 372, 180, 35, 48, "HpfDrive", false, 0, 0, {"SAT", -3, 34, 0xff1f2425, true}, 13, -8,
     "BottomCenter"},
    {"paramHpfKey", 425, 158, 44, 51, "HpfKey", true, 10, 0, {"KEY TRK", 0, 36, 0xffc2c2c2, true}, 0, -8,
     "BottomRight"},
    {"paramLpfEnv", 494, 158, 35, 51, "LpfEnv", false, 0, 0, {"ENV 1", 2, 36, 0xffc2c2c2}, 16, -8, "BottomCenter"},
    {"paramLpfDrive", 555, 180, 35, 48, "LpfDrive", false, 0, 0, {"SAT", -3, 34, 0xff1f2425, true}, 13, -5,
     "BottomCenter"},
    {"paramLpfKey", 608, 158, 44, 51, "LpfKey", true, 10, 0, {"KEY TRK", 0, 36, 0xffc2c2c2, true}, 0, -8,
     "BottomRight"},
    {"paramDrift", 685, 81, 35, 51, "Drift", false, 0, 0, {"DRIFT", 1, 36, 0x33c2c2c2}, 14, -8, "BottomCenter"},
    {"paramDust", 685, 158, 35, 51, "Dust", false, 0, 0, {"DUST", 3, 36, 0xffc2c2c2}, 14, -8, "BottomCenter"},
    {"paramAmpShape", 775, 180, 35, 43, "AmpShape", false, 0, 0, {"SHAPE", -3, 34, 0xff1f2425, true}, 14, -2,
     "BottomCenter"},
    {"paramEnv1Att", 317, 265, 35, 51, "Env1Att", false, 0, 0, {"A", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv1Dec", 372, 265, 35, 51, "Env1Dec", false, 0, 0, {"D", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv1Sus", 427, 265, 35, 51, "Env1Sus", false, 0, 0, {"S", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv1Rel", 482, 265, 35, 51, "Env1Rel", false, 0, 0, {"R", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv1Vel", 537, 265, 35, 51, "Env1Vel", false, 0, 0, {"VEL", -3, 36, 0xffaaaaaa, true}, 11, -8,
     "BottomCenter"},
    {"paramEnv2Att", 317, 368, 35, 51, "Env2Att", false, 0, 0, {"A", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv2Dec", 372, 368, 35, 51, "Env2Dec", false, 0, 0, {"D", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv2Sus", 427, 368, 35, 51, "Env2Sus", false, 0, 0, {"S", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv2Rel", 482, 368, 35, 51, "Env2Rel", false, 0, 0, {"R", -3, 36, 0xff999999, true}, 9, -8, "BottomCenter"},
    {"paramEnv2Vel", 537, 368, 35, 51, "Env2Vel", false, 0, 0, {"VEL", -3, 36, 0xffbbbbbb, true}, 11, -8,
     "BottomCenter"},
    {"paramModLfoRate", 272, 530, 53, 64, "ModLfoRate", true, 0, 13, {"RATE", 2, 47, 0xffcecece}, 3, -5,
     "BottomCenter"},
};

struct PlainLabel {
    const char* name;
    int x, y, w, h;
    const char* text;
};

// The ten section labels: "Konspiracy Theory" 10 pt, 35, 35, 35, alpha 200.
const PlainLabel kSectionLabelRows[] = {
    {"ZtoOneLabel", 95, 19, 50, 25, "ZTO ONE"}, {"MixerLabel", 244, 19, 40, 25, "MIXER"},
    {"ZtHpfLabel", 371, 19, 40, 25, "ZT HPF"},  {"ZtLpfLabel", 554, 19, 40, 25, "ZT LPF"},
    {"AgeLabel", 691, 19, 25, 25, "AGE"},       {"ZtaLabel", 778, 19, 25, 25, "ZTA"},
    {"ZtoTwoLabel", 95, 227, 50, 25, "ZTO TWO"}, {"EnvOneLabel", 421, 227, 50, 25, "ENV ONE"},
    {"EnvTwoLabel", 419, 331, 50, 25, "ENV TWO"}, {"ModLabel", 703, 227, 25, 25, "MOD"},
};

struct SmallLabel {
    const char* name;
    int x, y, w, h;
    const char* text;
    int pointSize;
    // Used for red, green and blue alike: 190 gives the colour 190, 190, 190.
    int grey;
    bool topCentred;
};

// A unit can be a label of its own: HZ stands six pixels under 0.01 (577 against 571), so the two
// read as one caption although their 11 pixel boxes overlap. They have to be moved together.
const SmallLabel kSmallLabels[] = {
    {"ToShapeLabel", 162, 203, 50, 11, "TO SHAPE", 7, 190, false},
    {"ToShape2Label", 162, 410, 50, 11, "TO SHAPE", 7, 190, false},
    {"RingModLabel", 234, 404, 49, 11, "RINGMOD", 7, 180, true},
    {"Hz01Label", 251, 571, 27, 11, "0.01", 5, 180, false},
    {"Hz01HzLabel", 253, 577, 27, 11, "HZ", 5, 180, false},
    {"PchLabel", 194, 569, 50, 11, "PCH", 7, 180, false},
    {"ModLabel1", 220, 569, 27, 11, "MOD", 7, 180, false},
};

// x and y count from the top left corner of the parent control, not of the page. The 8' label at
// 53, 4 in paramOsc1Range, which stands at 28, 60, ends up at 81, 64 on the background.
struct ValueLabel {
    const char* parent;
    const char* name;
    const char* text;
    int x, y;
};

// These texts complete the ones drawn in the slots. The parent must name a control that setupUi
// has created before its label loop runs, as the loop looks it up by that name. The labels' own
// names differ even where two controls show the same text, which keeps a search by name
// unambiguous.
const ValueLabel kValueLabels[] = {
    {"paramOsc1Shape", "Pw50Label", "PW50", 59, 9},
    {"paramOsc1Shape", "SawLabel", "SAW", 4, 9},
    {"paramOsc2Shape", "Pw502Label", "PW50", 60, 9},
    {"paramOsc2Shape", "Saw2Label", "SAW", 4, 9},
    {"paramArpRate", "OneEighthLabel", "1/8", 4, 5},
    {"paramArpRate", "OneSixteenthLabel", "1/16", 53, 5},
    {"paramOsc1Range", "R32Label", "32'", 2, 26},
    {"paramOsc1Range", "R16Label", "16'", 19, 4},
    {"paramOsc1Range", "R8Label", "8'", 53, 4},
    {"paramOsc1Range", "R4Label", "4'", 67, 26},
    {"paramOsc2Range", "R232Label", "32'", 2, 26},
    {"paramOsc2Range", "R216Label", "16'", 19, 4},
    {"paramOsc2Range", "R28Label", "8'", 53, 4},
    {"paramOsc2Range", "R24Label", "4'", 67, 26},
    {"paramHpfSlope", "ZeroLabel", "0", 7, 26},
    {"paramHpfSlope", "SixLabel", "6", 12, 9},
    {"paramHpfSlope", "TwelveLabel", "12", 30, 0},
    {"paramHpfSlope", "EighteenLabel", "18", 52, 9},
    {"paramHpfSlope", "TwentyFourLabel", "24", 57, 26},
    {"paramLpfSlope", "ZeroLabel1", "0", 7, 26},
    {"paramLpfSlope", "SixLabel1", "6", 12, 9},
    {"paramLpfSlope", "TwelveLabel1", "12", 30, 0},
    {"paramLpfSlope", "EighteenLabel1", "18", 52, 9},
    {"paramLpfSlope", "TwentyFourLabel1", "24", 57, 26},
    {"paramMod1Dest", "Zto1SLabel", "ZTO 1", 4, 18},
    {"paramMod1Dest", "MwLabel", "SHAPE", 0, 25},
    {"paramMod1Dest", "Zto2PLabel", "ZTO 2", 35, 2},
    {"paramMod1Dest", "ztopitchLabel", "PITCH", 34, 9},
    {"paramMod1Dest", "hpfLabel", "HPF", 68, 28},
    {"paramMod2Desta", "Zto1SLabel1", "ZTO 1", 4, 18},
    {"paramMod2Desta", "MwLabel1", "SHAPE", 0, 25},
    {"paramMod2Desta", "Zto2PLabel1", "ZTO 2", 35, 2},
    {"paramMod2Desta", "ztopitchLabel1", "PITCH", 34, 9},
    {"paramMod2Desta", "hpfLabel1", "HPF", 68, 28},
    {"paramMod1Source", "EnvLabel", "ENV", 1, 8},
    {"paramMod1Source", "Env2Label", "2", 7, 15},
    {"paramMod1Source", "ZtoLabel", "ZTO", 52, 8},
    {"paramMod1Source", "Zto2Label", "1", 57, 15}, // the upper right position selects Osc 1
    {"paramMod2Source", "LfoxLabel", "LFO x", 0, 2},
    {"paramMod2Source", "MwLabel2", "MW", 2, 9},
    {"paramModWheelDest", "VibLabel", "VIB", 4, 6},
    {"paramModWheelDest", "WahLabel", "WAH", 52, 6},
    {"paramArpMode", "UpLabel", "UP", 9, 39},
    {"paramArpMode", "DownLabel", "DOWN", 0, 2},
    {"paramArpMode", "UDLabel", "U&D", 56, 2},
};

// Colour and alignment are left to the caller, hence the returned pointer. The parent decides what
// x and y count from: the background for section and small labels, a control for value labels.
QLabel* label(QWidget* parent, const char* name, int x, int y, int w, int h, const char* t, const QFont& f)
{
    auto* l = place(new zqLabel(parent), name, x, y, w, h);
    l->setFont(f);
    l->setText(tr(QString::fromLatin1(t)));
    return l;
}

} // namespace

// The first 48 names stand in the order in which setupUi queues the controls in LaterTargets; the
// last two, paramArpOn and ModWheel, are bound directly. The header fixes the length at 50, so a
// new control needs both a name here and a larger size there, and a name taken out without
// lowering the size would leave a null pointer at the end.
const char* const Ui_PlayPage::kParameterControls[50] = {
    "paramOsc1Shape", "paramOsc2Shape", "paramHpfCutoff", "paramHpfReso", "paramLpfCutoff", "paramLpfReso",
    "paramLevel", "paramMod1Depth", "paramMod2Depth", "paramArpRate", "paramHpfSlope", "paramLpfSlope",
    "paramOsc1Range", "paramOsc2Range", "paramMod1Dest", "paramMod2Desta", "paramMod1Source", "paramMod2Source",
    "paramModWheelDest", "paramArpMode", "paramOsc1Fine", "paramOsc1EnvShape", "paramOsc2Fine",
    "paramOsc2EnvShape", "paramMixOsc1", "paramMixOsc2", "paramMixDrive", "paramMixRing", "paramHpfEnv",
    "paramHpfDrive", "paramHpfKey", "paramLpfEnv", "paramLpfDrive", "paramLpfKey", "paramDrift", "paramDust",
    "paramAmpShape", "paramEnv1Att", "paramEnv1Dec", "paramEnv1Sus", "paramEnv1Rel", "paramEnv1Vel",
    "paramEnv2Att", "paramEnv2Dec", "paramEnv2Sus", "paramEnv2Rel", "paramEnv2Vel", "paramModLfoRate",
    "paramArpOn", "ModWheel"};

// Repeats the names of the tubes table in setupUi, where each tube gets its position and its
// target. A renamed tube has to change in both places.
const char* const Ui_PlayPage::kTubes[6] = {"ZTO1Tube", "ZTO2Tube", "ZTHPFTube", "ZTLPFTube", "ZTATube", "DriveTube"};

// Repeats the names in kSectionLabelRows, in the same order. setupUi creates the labels from those
// rows, so a name that stood only here would belong to no widget.
const char* const Ui_PlayPage::kSectionLabels[10] = {"ZtoOneLabel", "MixerLabel",  "ZtHpfLabel",  "ZtLpfLabel",
                                                     "AgeLabel",    "ZtaLabel",    "ZtoTwoLabel", "EnvOneLabel",
                                                     "EnvTwoLabel", "ModLabel"};

// The stages build on each other: background, queued controls, tubes and LEDs, switch and wheels,
// keyboard, logo and button, labels, and finally the bindings. In Qt a widget created later lies
// above its earlier siblings, so the labels follow the controls they overlap: RINGMOD, from y 404,
// covers part of paramMixRing, which reaches from 367 to 418.
void Ui_PlayPage::setupUi(QWidget* page)
{
    // A name that the caller has already given the page is kept.
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("PlayPage"));
    page->resize(860, 595);

    // Lives only for this call, so each way out of the function has to pass setAll.
    LaterTargets later;
    background = place(new zqFrame(page), "background", 0, 0, 860, 595);
    background->setProperty("automationLayer", 5);
    // Qt passes a parent's font on to children that don't set one, so the knobs and switches start
    // from this font.
    background->setFont(font("Arial", 7));
    setRender(background, 1, rd({pix("png/TorvixBackground.png")}));
    QWidget* bg = background;

    // Large shape knobs.
    zqPoti* k = knob(later, bg, "paramOsc1Shape", 136, 60, 89, 79, "Osc1Shape");
    setRender(k, 1, slot1(kBigChicken, true, -1, false, 0, 0, {"SHAPE", 23, 62, 0xffcecece}));
    setRender(k, 5, led(18, -9, "BottomCenter"));
    setRender(k, 6, valueText("TRI", 5, 50, 0xffbebebe));
    setRender(k, 7, valueText("PW0", 61, 50, 0xffbebebe));
    // Both shape knobs and, further down, both ENV 1 knobs that go with them get this same
    // resolution; the other knobs here set none.
    k->setProperty("resolution", 0.0025);
    // The knob starts one pixel further left than paramOsc1Shape, and the offsets make up for it:
    // the image at 135 + 1 and the PW0 text at 135 + 62 fall on the same columns, 136 and 197, as
    // in the first oscillator.
    k = knob(later, bg, "paramOsc2Shape", 135, 264, 79, 79, "Osc2Shape");
    setRender(k, 1, slot1(kBigChicken, true, -1, true, 1, 0, {"SHAPE", 23, 62, 0xffcecece}));
    setRender(k, 5, led(18, -10, "BottomCenter"));
    setRender(k, 6, valueText("NOISE", 0, 50, 0xffbebebe));
    setRender(k, 7, valueText("PW0", 62, 50, 0xffbebebe));
    k->setProperty("resolution", 0.0025);

    // Large knobs with their name plates.
    struct LargeRow {
        const char* name;
        int x, y, w, h;
        const char* target;
        int ledX, ledY;
        const char* plateText; // null: no plate
        int plateY, textX, textY;
    };
    // paramMod1Depth has a null plateText, which makes the loop skip slot 4. paramMod2Depth is no
    // row because its name, DEPTH, is part of slot 1 and not a plate.
    const LargeRow large[] = {
        {"paramHpfCutoff", 313, 74, 44, 60, "HpfCutoff", 19, -5, "CUTOFF", 50, 0, 48},
        {"paramHpfReso", 420, 74, 44, 60, "HpfReso", 14, -5, "RESO", 51, 7, 49},
        {"paramLpfCutoff", 497, 74, 44, 60, "LpfCutoff", 19, -5, "CUTOFF", 50, 0, 48},
        {"paramLpfReso", 604, 74, 44, 60, "LpfReso", 14, -5, "RESO", 52, 7, 50},
        {"paramLevel", 768, 56, 41, 60, "Level", 13, -5, "VOL", 51, 11, 49},
        {"paramMod1Depth", 692, 271, 41, 54, "Mod1Depth", 19, -2, nullptr, 0, 0, 0},
    };
    for (const LargeRow& r : large) {
        k = knob(later, bg, r.name, r.x, r.y, r.w, r.h, r.target);
        setRender(k, 1, rd({pix(kBigYorb)}));
        setRender(k, 5, led(r.ledX, r.ledY, "BottomCenter"));
        if (r.plateText)
            setRender(k, 4, plate(r.plateY, r.plateText, r.textX, r.textY));
    }
    // A start value for the form only: the target is bound later and then brings in the
    // parameter's own value. The search finds the knob because the loop above has just created it.
    bg->findChild<zqPoti*>(QStringLiteral("paramHpfReso"))->setProperty("value", 0.5);
    k = knob(later, bg, "paramMod2Depth", 692, 349, 42, 68, "Mod2Depth");
    setRender(k, 1, slot1(kBigYorb, false, -1, false, 0, 0, {"DEPTH", 0, 55, 0xffaaaaaa, true}));
    setRender(k, 5, led(13, -12, "BottomCenter"));

    // Stepped and slope knobs.
    k = knob(later, bg, "paramArpRate", 93, 468, 69, 69, "ArpRate");
    setRender(k, 1, slot1(kSmallChicken, true, -1, false, 0, 0, {"RATE", 22, 53, 0xffcecece}));
    setRender(k, 5, led(15, -8, "BottomCenter"));
    setRender(k, 3, valueText("1/32", 54, 45, 0xffc6c6c6));
    setRender(k, 4, valueText("1/4", 4, 45, 0xffc6c6c6));
    for (const char* name : {"paramHpfSlope", "paramLpfSlope"}) {
        // Index 5 is the first letter after the five letters of param: H in paramHpfSlope, L in
        // paramLpfSlope. This one letter chooses both the x position, 352 or 536, and the target.
        const bool hpf = name[5] == 'H';
        k = knob(later, bg, name, hpf ? 352 : 536, 39, 69, 69, hpf ? "HpfSlope" : "LpfSlope");
        setRender(k, 1, slot1(kSlope, true, -1, false, 0, 0, {"SLOPE", 18, 53, 0xffbfbfbf}));
        setRender(k, 5, led(19, -9, "BottomCenter"));
        // The sweep is 270 - 90 = 180, half a turn, which fits the labels from kValueLabels: 0, 6,
        // 12, 18 and 24 run from the left over the top to the right.
        k->setProperty("minAngle", 90);
        k->setProperty("maxAngle", 270);
    }

    // Range switches.
    zqCircularSwitch* s = rangeSwitch(later, bg, "paramOsc1Range", 28, 60, "Osc1Range");
    setRender(s, 1, slot1(kRange, true, 0, false, 0, 0, {"RANGE", 23, 62, 0xffc2c2c2}));
    setRender(s, 5, led(20, -9, "BottomCenter"));
    setRender(s, 6, valueText("WIDE", 0, 49, 0xffbebebe));
    setRender(s, 7, valueText("2'", 61, 49, 0xffbebebe));
    s->setProperty("position", 0);
    s = rangeSwitch(later, bg, "paramOsc2Range", 28, 264, "Osc2Range");
    setRender(s, 1, slot1(kRange, true, -1, false, 0, 0, {"RANGE", 23, 62, 0xffc2c2c2}));
    setRender(s, 5, led(20, -9, "BottomCenter"));
    setRender(s, 6, valueText("LO", 8, 49, 0xffbebebe));
    setRender(s, 7, valueText("2'", 61, 49, 0xffbebebe));

    // Selectors.
    zqPixelSwitch* p = selector(later, bg, "paramMod1Dest", 743, 252, 93, 73, "Mod1Dest", fiveWayMap());
    setRender(p, 1, slot1(kFiveWay, true, -1, true, 12, 10, {}));
    setRender(p, 5, led(-10, -2, "BottomRight"));
    setRender(p, 6, valueText("PITCH", 8, 57, 0xffbebebe));
    setRender(p, 7, valueText("LPF", 62, 57, 0xffbebebe));
    p->setProperty("automation", 0);
    // Twelve pixels taller than paramMod1Dest (85 against 73) to make room for the name
    // DESTINATION at y 74. Face and map keep the same place in both.
    p = selector(later, bg, "paramMod2Desta", 743, 330, 93, 85, "Mod2Dest", fiveWayMap());
    setRender(p, 1, slot1(kFiveWay, true, -1, true, 12, 10, {"DESTINATION", 0, 74, 0xffaaaaaa, true}));
    setRender(p, 5, led(22, -12, "BottomCenter"));
    setRender(p, 6, valueText("PITCH", 8, 57, 0xffbebebe));
    setRender(p, 7, valueText("LPF", 62, 57, 0xffbebebe));
    p->setProperty("automation", 1);
    // The four sources are written on two lines each. ZTO 2 at the lower right takes slots 3 and
    // 4, ENV 1 at the lower left slots 6 and 7, and the upper two, ENV 2 and ZTO 1, are labels
    // from kValueLabels.
    p = selector(later, bg, "paramMod1Source", 601, 261, 89, 73, "Mod1Source", fourWayMap(true));
    setRender(p, 1, slot1(kFourWay, true, -1, true, 0, 2, {}));
    setRender(p, 5, led(2, -12, "BottomCenter"));
    setRender(p, 3, valueText("ZTO", 52, 47, 0xffbebebe, false));
    setRender(p, 4, valueText("2", 57, 54, 0xffbebebe, false));
    setRender(p, 6, valueText("ENV", 1, 47, 0xffbebebe, false));
    setRender(p, 7, valueText("1", 7, 54, 0xffbebebe, false));
    p->setProperty("automation", -1);
    // Supplies the size that the four texts above leave out.
    p->setFont(font("Arial", 5));
    // Three of the choices are slot texts; the fourth, LFO x MW at the upper left, is made of two
    // labels from kValueLabels.
    p = selector(later, bg, "paramMod2Source", 601, 342, 69, 73, "Mod2Source", fourWayMap(true));
    setRender(p, 1, slot1(kFourWay, true, -1, false, 0, 0, {"SOURCE", 0, 62, 0xffaaaaaa, true}));
    setRender(p, 5, led(13, -12, "BottomCenter"));
    setRender(p, 4, valueText("MW", 53, 5, 0xffbebebe));
    setRender(p, 6, valueText("LFO", 1, 45, 0xffbebebe));
    setRender(p, 7, valueText("AT", 54, 45, 0xffbebebe));
    p->setProperty("automation", -1);
    p = selector(later, bg, "paramModWheelDest", 251, 468, 76, 64, "ModWheelDest", fourWayMap(true));
    setRender(p, 1, slot1(kFourWay, true, -1, false, 0, 0, {"DEST", 22, 53, 0xffcecece}));
    setRender(p, 5, led(14, 0, "BottomCenter"));
    setRender(p, 3, valueText("TREM", 51, 45, 0xffc6c6c6));
    setRender(p, 4, valueText("OFF", 3, 45, 0xffc6c6c6));
    p->setProperty("automation", -1);
    // The selector reaches down to 533 + 73 = 606, past the 595 pixels of the background. A parent
    // clips its children, so whatever stands in the lowest eleven rows of this control isn't seen.
    p = selector(later, bg, "paramArpMode", 89, 533, 75, 73, "ArpMode", fourWayMap(false));
    // The name stays above the performance section's rim (the selector reaches past it).
    setRender(p, 1, slot1(kFourWay, true, -1, true, 4, -5, {"MODE", 24, 43, 0xffc6c6c6}));
    setRender(p, 5, led(18, -16, "BottomCenter"));
    setRender(p, 3, valueText("RND", 56, 41, 0xffc6c6c6));
    p->setProperty("automation", -1);

    // Small knobs.
    for (const SmallKnobRow& r : kSmallKnobs) {
        k = knob(later, bg, r.name, r.x, r.y, r.w, r.h, r.target);
        setRender(k, 1, slot1(kSmallYorb, false, -1, r.imageOffset, r.ox, r.oy, r.label));
        setRender(k, 5, led(r.ledX, r.ledY, r.ledAlign));
    }
    // Found by name because the knob was made inside the loop. Its 20 and HZ are the counterpart
    // of the 0.01 and HZ labels from kSmallLabels on the left side of the knob.
    k = bg->findChild<zqPoti*>(QStringLiteral("paramModLfoRate"));
    setRender(k, 3, valueText("20", 32, 43, 0xffbebebe));
    setRender(k, 4, valueText("HZ", 31, 49, 0xffbebebe));
    for (const char* name : {"paramOsc1EnvShape", "paramOsc2EnvShape"})
        bg->findChild<zqPoti*>(QString::fromLatin1(name))->setProperty("resolution", 0.0025);

    // Tubes and LEDs.
    const struct {
        const char* name;
        int x, y;
        const char* target;
    } tubes[] = {
        {"ZTO1Tube", 98, 131, "./patch/synth/idle:mto1"},  {"ZTO2Tube", 98, 339, "./patch/synth/idle:mto2"},
        {"ZTHPFTube", 366, 131, "./patch/synth/idle:mthp"}, {"ZTLPFTube", 549, 131, "./patch/synth/idle:mtlp"},
        {"ZTATube", 768, 131, "./patch/synth/idle:mtam"},   {"DriveTube", 237, 233, "./patch/synth/idle:mtmx"},
    };
    // A tube needs no place in LaterTargets: its single image is set just before the target, and
    // it has no start value.
    for (const auto& t : tubes) {
        auto* f = place(new zqFrame(bg), t.name, t.x, t.y, 43, 43);
        setRender(f, 1, rd({pix(kTube)}));
        setTarget(f, t.target);
    }
    // Slot 7 holds the lit image and slot 8 the unlit one, for this LED and for LFOLED.
    ArpLED = place(new zqFrame(bg), "ArpLED", 65, 522, 22, 28);
    setRender(ArpLED, 7, rd({pix("png/LED/LEDOn.png")}));
    setRender(ArpLED, 8, rd({pix("png/LED/LEDOff.png")}));
    setTarget(ArpLED, "./patch/arp/idle:stld");
    // This LED is a child of the rate knob, so it has to be made after the small knobs, and its
    // 30, 4 counts from the knob: 272 + 30 = 302 across and 530 + 4 = 534 down on the background.
    LFOLED = place(new zqFrame(bg->findChild<zqPoti*>(QStringLiteral("paramModLfoRate"))), "LFOLED", 30, 4, 24, 28);
    setRender(LFOLED, 7, rd({pix("png/LED/LEDOn.png"), pixAlign("Center")}));
    setRender(LFOLED, 8, rd({pix("png/LED/LEDOff.png"), pixAlign("Center")}));
    setTarget(LFOLED, "./patch/synth/idle:mtlf");

    // The arpeggiator switch.
    auto* arpOn = place(new zqPushButton(bg), "paramArpOn", 25, 489, 44, 62);
    // Lets the button stay down after a click, so that there is a lasting on and off state for the
    // two pictures below.
    arpOn->setCheckable(true);
    arpOn->setProperty("paramChangeMode", 0);
    arpOn->setProperty("automationLayer", 5);
    arpOn->setFont(font("Arial", 7));
    setRender(arpOn, 4, rd({aboveText(), text(QStringLiteral("ARP")), textOffset(12, 3), textColor(0xff9b9b9b),
                            textSize(9)}));
    setRender(arpOn, 5, led(0, 7, "TopRight"));
    // The on and off pictures have properties outside the numbered slots, so they are written
    // without setRender and call tr themselves. Both carry the same ON/OFF text at 6, 53; the
    // image changes, and its vertical offset goes from 17 to 7.
    arpOn->setProperty("renderOffData", tr(rd({pix("png/switch/switch_down.png"), pixOffset(0, 17), aboveText(),
                                               text(QStringLiteral("ON/OFF")), textOffset(6, 53),
                                               textColor(0xff9b9b9b)})));
    arpOn->setProperty("renderOnData", tr(rd({pix("png/switch/switch_up.png"), pixOffset(0, 7), aboveText(),
                                              text(QStringLiteral("ON/OFF")), textOffset(6, 53),
                                              textColor(0xff9b9b9b)})));
    setTarget(arpOn, "ArpOn");

    // Wheels.
    PitchWheel = place(new zqPoti(bg), "PitchWheel", 198, 491, 14, 68);
    PitchWheel->setProperty("knobMode", 2);
    PitchWheel->setProperty("releaseMode", 1);
    setRender(PitchWheel, 1, rd({pix(kWheel)}));
    setTarget(PitchWheel, "PitchWheel|./user:ptwl");
    ModWheel = place(new zqPoti(bg), "ModWheel", 224, 491, 14, 68);
    ModWheel->setProperty("knobMode", 2);
    // Default and start value have to be in place before the target is set below, since this wheel
    // is bound directly and not through later.
    ModWheel->setProperty("defaultValue", 0.0);
    ModWheel->setProperty("value", 0.0);
    setRender(ModWheel, 1, rd({pix(kWheel)}));
    setTarget(ModWheel, "ModWheelPos");

    // The keyboard.
    keyboard = place(new zqKeyboardDisplay(bg), "keyboard", 327, 471, 520, 126);
    keyboard->setProperty("lowKey", 41);
    keyboard->setProperty("highKey", 84);
    keyboard->setProperty("lowestKey", 40);
    keyboard->setProperty("highestKey", 84);
    // Cis, Dis, Fis, Gis and Ais are the German names of the five sharps. Each black key has an
    // offset of its own because they don't sit evenly between the white ones.
    keyboard->setProperty("blackOffsetCis", 20);
    keyboard->setProperty("blackOffsetDis", 17);
    keyboard->setProperty("blackOffsetFis", 19);
    keyboard->setProperty("blackOffsetGis", 18);
    keyboard->setProperty("blackOffsetAis", 17);
    keyboard->setProperty("glissando", true);
    // Here the slots stand for key pictures: 1 and 2 are the white and the black key when off, 3
    // and 4 the same two when on. Swapping the pairs would show held keys as idle.
    setRender(keyboard, 1, rd({pix("png/keyboard/w_off/white_off_00.png")}));
    setRender(keyboard, 2, rd({pix("png/keyboard/b_off/black_off_00.png")}));
    setRender(keyboard, 3, rd({pix("png/keyboard/w_on/white_on_00.png")}));
    setRender(keyboard, 4, rd({pix("png/keyboard/b_on/black_on_00.png")}));
    setRender(keyboard, 8, rd({pix("png/black.png"), bumps(2, 2, 2, 2)}));

    // Logo and randomize button.
    instrumentNameLogo = place(new zqFrame(bg), "instrumentNameLogo", 70, 430, 80, 41);
    instrumentNameLogo->setFont(font("Konspiracy Theory", 14, QFont::Normal, true));
    // The prerender item is written out in the key[type]=value form and goes into the list like
    // the strings from the helpers.
    setRender(instrumentNameLogo, 1,
              rd({aboveText(), text(QStringLiteral("TORVIX")), textOffset(0, 5), textColor(0xff778890),
                  QStringLiteral("prerender[int]=1")}));
    setTarget(instrumentNameLogo, "./KE_Controller/ShowVersion");
    RandomizeButton = place(newRandomizeButton(bg), "RandomizeButton", 100, 175, 39, 39);
    RandomizeButton->setProperty("paramChangeMode", 1);
    RandomizeButton->setProperty("renderOnData", tr(rd({pix("png/RandomizeOn.png"), intensity(0)})));
    setTarget(RandomizeButton, "./TorvixController/Randomize");

    // Labels.
    QFont section = font("Konspiracy Theory", 10);
    for (const PlainLabel& l : kSectionLabelRows) {
        QLabel* q = label(bg, l.name, l.x, l.y, l.w, l.h, l.text, section);
        setLabelColor(q, 35, 35, 35, 200);
    }
    for (const SmallLabel& l : kSmallLabels) {
        QLabel* q = label(bg, l.name, l.x, l.y, l.w, l.h, l.text, font("Arial", l.pointSize));
        setLabelColor(q, l.grey, l.grey, l.grey);
        if (l.topCentred)
            q->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    }
    const QFont valueFont = font("Arial", 5);
    for (const ValueLabel& l : kValueLabels) {
        // The controls exist by now, so the search succeeds for each row. A misspelt parent name
        // would give null, and the label would no longer sit on its control.
        QWidget* parent = bg->findChild<QWidget*>(QString::fromLatin1(l.parent));
        // The box is 50 by 11 whatever the text. Near a right edge the parent clips it: PW50 has
        // 89 - 59 = 30 pixels left in paramOsc1Shape, so a longer text there would be cut.
        QLabel* q = label(parent, l.name, l.x, l.y, 50, 11, l.text, valueFont);
        setLabelColor(q, 190, 190, 190);
    }

    // Binds 48 controls, the 28 small knobs and the 20 made before them; with paramArpOn and
    // ModWheel that makes the 50 of kParameterControls. Images and start values of these controls
    // have to be set above this line.
    later.setAll();
}

void Ui_PlayPage::retranslateUi(QWidget*)
{
    // The texts are set once in setupUi; no translations are installed.
}
