// The combo box bound to stepped parameters: items from the type's steps, the selected
// step, the chosen item's value, the pop-up list and the painted face.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QContextMenuEvent>

#include <cstring>
#include <vector>

#include "KitEvents.h"
#include "KitTestSupport.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqComboBox.h"

namespace {

// A type whose texts are as long as the type's text buffer allows.
class LongTextType : public zqParameterTypeInt {
public:
    // Offset 0 and 2 steps give the steps 0, 1 and 2, so a combo bound to this type lists three
    // items.
    LongTextType() : zqParameterTypeInt("%d", "", 0, 2) {}
    void toString(char* buffer, float x) const override
    {
        // The letter depends on the step: step 0 fills with 'a', step 2 with 'c'. One byte is left
        // for the terminator, so the text has kParameterTextSize - 1 characters.
        std::memset(buffer, 'a' + toStep(x), kParameterTextSize - 1);
        buffer[kParameterTextSize - 1] = '\0';
    }
};

const zqParameterTypeString& shapeType()
{
    // Three steps separate four texts, so the count of items is one more than the count of steps.
    static const zqParameterTypeString t("Saw|Square|Triangle|Sine"); // 3 steps
    return t;
}

const zqParameterTypeInt& offsetType()
{
    // The third argument is the lowest step and the fourth the count above it: 1 and 3 give the
    // steps 1, 2, 3 and 4.
    static const zqParameterTypeInt t("%d", "", 1, 3); // steps 1..4
    return t;
}

const LongTextType& longType()
{
    static const LongTextType t;
    return t;
}

const zqParameterInfo* comboRows()
{
    // The rows keep the addresses of the types. Rows and types are function-local statics, so the
    // pointers stay valid for each fixture that uses the table.
    static const zqParameterInfo r[] = {
        {0, "Shape", 0, 0.0f, "Shape", &shapeType(), nullptr, 0, nullptr},
        {1, "Voices", 0, 0.0f, "Voices", &offsetType(), nullptr, 0, nullptr},
        {2, "Long", 0, 0.0f, "Long", &longType(), nullptr, 0, nullptr},
    };
    return r;
}

struct ComboDSP : zqDSP {
    explicit ComboDSP(zqDSP_Parent* owner) : zqDSP(owner, nullptr)
    {
        setParameterTable(comboRows(), 3, 3);
        setName("Torvix");
    }
};

struct ComboFixture : ::testing::Test, kittest::WithApplication {
    ComboFixture() : dsp(new ComboDSP(&top)), dispatcher(dsp)
    {
        // The dispatcher is attached to the parent widget before the combo box is created. The
        // tests then set just "target" on the combo box, which has to reach the dispatcher through
        // its parent.
        editor.setProperty("dispatcher", QVariant::fromValue<QObject*>(&dispatcher));
        combo = new zqComboBox(&editor);
        combo->resize(80, 20);
        QObject::connect(combo, &zqComboBox::valueChanged, [this](double v) { sent.push_back(v); });
        QObject::connect(combo, &zqComboBox::clicked, [this] { ++clicks; });
    }
    ~ComboFixture() override
    {
        // The combo box goes first, while the DSP and the dispatcher are still alive. Its deletion
        // also takes it out of the editor's children, so the editor does not delete it again.
        delete combo;
        dsp->release(); // tells the observers, as an owner does
    }
    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
    // Emits the signal that a user's choice would emit, without touching the current index. An
    // index that changes afterwards must therefore have come from the value.
    void activate(int item) { QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, item)); }

    // The declaration order counts: top must exist before ComboDSP takes its address, and dsp must
    // be set before the dispatcher is constructed from it.
    zqDSP_Parent top;
    ComboDSP* dsp;
    Dispatcher dispatcher;
    QWidget editor;
    zqComboBox* combo;
    std::vector<double> sent;
    int clicks = 0;
};

} // namespace

TEST_F(ComboFixture, ItemsAreTheStepTextsAndValuesSelectSteps)
{
    combo->setProperty("target", "Shape");
    EXPECT_EQ(items(), (QStringList{"Saw", "Square", "Triangle", "Sine"}));
    struct Case {
        double value;
        int item;
    };
    // With 3 steps the nearest one wins: 0.34 * 3 = 1.02 gives item 1 and 0.6 * 3 = 1.8 gives item
    // 2. The last two cases sit on either side of a boundary: 0.16 * 3 = 0.48 goes to 0, 0.17 * 3
    // = 0.51 to 1.
    const Case cases[] = {{0.34, 1}, {0.0, 0}, {1.0, 3}, {0.6, 2}, {0.16, 0}, {0.17, 1}};
    for (const Case& c : cases) {
        combo->setValue(c.value);
        EXPECT_EQ(combo->currentIndex(), c.item) << c.value;
    }
}

TEST_F(ComboFixture, ChoosingAnItemSetsTheParameterWhichSelectsIt)
{
    combo->setProperty("target", "Shape");
    activate(2);
    ASSERT_EQ(sent.size(), 1u);
    // The signal carries a double, but the value was computed as a float. The expectation widens
    // the float 2/3, since the double 2.0 / 3.0 differs beyond the tolerance.
    EXPECT_DOUBLE_EQ(sent[0], static_cast<double>(2.0f / 3.0f));
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 2.0f / 3.0f);
    EXPECT_EQ(combo->currentIndex(), 2); // came back through the binding
}

TEST_F(ComboFixture, TypeWithAnOffsetMapsItemsToStepsAboveIt)
{
    combo->setProperty("target", "Voices");
    EXPECT_EQ(items(), (QStringList{"1", "2", "3", "4"}));
    // Step 3 minus the offset 1 is item 2. The other way round, item 0 stands for step 1, the
    // lowest, whose value is 0.0.
    combo->setValue(offsetType().fromStep(3));
    EXPECT_EQ(combo->currentIndex(), 2);
    activate(0);
    EXPECT_DOUBLE_EQ(sent.back(), 0.0);
}

// Item texts take the whole text buffer of a type; nothing is cut at 64 bytes.
TEST_F(ComboFixture, LongStepTextsKeepTheirLength)
{
    combo->setProperty("target", "Long");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QString(kParameterTextSize - 1, QChar('c')));
}

TEST_F(ComboFixture, UnboundValuesAreOnlyStoredAndEmptyListsDoNotOpen)
{
    combo->setValue(0.8);
    EXPECT_DOUBLE_EQ(combo->getStoredValue(), 0.8);
    EXPECT_EQ(combo->count(), 0);
    // An empty list must return before the clicked signal is sent, hence the count of 0.
    combo->showPopup();
    EXPECT_EQ(clicks, 0);
    activate(0); // no DSP: nothing is sent
    EXPECT_TRUE(sent.empty());
}

TEST_F(ComboFixture, RightButtonAsksForTheMenuInsteadOfOpening)
{
    combo->setProperty("target", "Shape");
    std::vector<QPoint> menus;
    QObject::connect(combo, &zqComboBox::contextMenuRequested, [&](QPoint p) { menus.push_back(p); });
    // The press alone must neither open the list nor count as a click. The menu request comes from
    // the separate context menu event below, and carries a global position.
    kittest::press(combo, QPointF(5, 5), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(clicks, 0);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5));
    QApplication::sendEvent(combo, &menu);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], combo->mapToGlobal(QPoint(5, 5)));
}

TEST_F(ComboFixture, PopupTakesThePendingFontAndIsWideEnough)
{
    combo->setProperty("target", "Shape");
    const QFont before = combo->getListBoxFont();
    QFont first("Sans", 7), second("Sans", 23);
    combo->setListBoxFont(first);
    combo->setListBoxFont(second);
    // A font that is set stays pending, and a second one replaces the first. The list keeps its
    // old font until the pop-up is opened.
    EXPECT_EQ(combo->getListBoxFont(), before);
    editor.show();
    combo->showPopup();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(combo->getListBoxFont().pointSize(), 23);
    EXPECT_FALSE(combo->hasPendingListBoxFont());
    EXPECT_GE(combo->view()->minimumWidth(), combo->width());
    EXPECT_EQ(combo->view()->textElideMode(), Qt::ElideNone);
    combo->hidePopup();
}

TEST_F(ComboFixture, FaceShowsSlotOneOverTheLayers)
{
    combo->setRender2DataString(kittest::cacheFrames("ComboBack", 1, 80, 20, [](int) { return qRgba(0, 0, 200, 255); }));
    // The green 10 x 10 face is aligned to the right of the 80 x 20 box and centred vertically, so
    // it covers x 70 to 79 and y 5 to 14. Pixel (75, 10) is then green, while (5, 10) still shows
    // the blue layer below.
    combo->setRenderDataString(kittest::cacheFrames("ComboFace", 1, 10, 10, [](int) { return qRgba(0, 200, 0, 255); }) +
                               "pixmapAlignment[Alignment]=CenterRight;");
    combo->renderCache();
    const QImage& img = combo->cachedImage();
    EXPECT_EQ(qGreen(kittest::pixelAt(img, 75, 10)), 200);
    EXPECT_EQ(qBlue(kittest::pixelAt(img, 5, 10)), 200);
    // With a focus layer and no focus, that slot is not drawn at all.
    combo->setRender3DataString(kittest::cacheFrames("ComboFocus", 1, 80, 20, [](int) { return qRgba(200, 0, 0, 255); }));
    combo->setFocusLayer(3);
    combo->renderCache();
    // The red frame covers the whole 80 x 20 box, so this pixel would read 200 if the focus slot
    // were drawn.
    EXPECT_EQ(qRed(kittest::pixelAt(combo->cachedImage(), 5, 10)), 0);
}

