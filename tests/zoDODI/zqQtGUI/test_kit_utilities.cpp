/*
 * Checks the free helpers that expand value templates, compare text at a position, write debug
 * output and request repaints of overlapping widgets. The first three are driven by literal inputs
 * and exact expected results, with a hook collecting the debug text. The repaint test builds a
 * small widget tree whose members count their paint events, and runs the event loop between
 * requesting an update and reading the counts.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <string>

#include "KitTestSupport.h"
#include "platform/debug_output.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

TEST(KitUtilities, FormatValueText)
{
    // A null row still expands: %n becomes two dashes, %N three, %v one and %u nothing. For
    // rows[2] the percent sign arrives with %v, so %u is empty there.
    const zqParameterInfo* rows = kittest::rows();
    struct Case {
        const char* tmpl;
        const zqParameterInfo* row;
        double value;
        const char* expected;
    } cases[] = {
        {"%n=%v%u!", &rows[0], 0.5, "Output Level=50%!"},
        {"%n=%v%u!", nullptr, 0.5, "--=-!"},
        {"%N %N", &rows[0], 0.5, "Level Level"},
        {"%N", nullptr, 0.5, "---"},
        {"%v", &rows[2], 0.333, "33.3 %"},
        {"%v", &rows[2], 0.25, "25 %"},
        {"[%u]", &rows[2], 0.25, "[]"},
        {"plain", &rows[0], 0.5, "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatValueText(c.tmpl, c.row, c.value), QString(c.expected)) << c.tmpl;
}

namespace {

// Value and unit texts that fill a type's whole text buffer.
class FullBufferType : public zqParameterTypeInt {
public:
    FullBufferType() : zqParameterTypeInt("%d", "", 0, 1) {}
    void toString(char* buffer, float) const override { fill(buffer, 'v'); }
    void unitText(char* buffer, float) const override { fill(buffer, 'u'); }

private:
    static void fill(char* buffer, char c)
    {
        for (int i = 0; i < kParameterTextSize - 1; ++i)
            buffer[i] = c;
        // The terminator takes the last slot, leaving kParameterTextSize - 1 visible characters,
        // the longest text the buffer can hold.
        buffer[kParameterTextSize - 1] = '\0';
    }
};

} // namespace

// The text buffers handed to a type are as large as types may write: long texts arrive
// whole and nothing is written past them.
TEST(KitUtilities, FormatValueTextTakesWholeTypeTexts)
{
    static const FullBufferType type;
    const zqParameterInfo row{0, "Long", 0, 0.0f, "Long", &type, nullptr, 0, nullptr};
    const QString text = formatValueText("%v|%u", &row, 0.5);
    EXPECT_EQ(text, QString(kParameterTextSize - 1, QChar('v')) + "|" + QString(kParameterTextSize - 1, QChar('u')));
}

TEST(KitUtilities, CompareAt)
{
    // The result is the difference at the first unequal character, so 'A' against 'O' gives 65 -
    // 79 = -14. Positions past the end of the text count as 0, which makes "#OBJ" end in 0 - 'E'.
    struct Case {
        const char* text;
        int position;
        const char* chars;
        int count;
        int expected;
    } cases[] = {
        {"#OBJECT#RenderData:", 0, "#OBJECT#", 8, 0},
        {"#OBJ", 0, "#OBJECT#", 8, -'E'},
        {"x#INFO:", 1, "#INFO:", 6, 0},
        {"#INFA:", 0, "#INFO:", 6, 'A' - 'O'},
        {"abc", 5, "a", 1, -'a'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareAt(QString(c.text), c.position, c.chars, c.count), c.expected) << c.text;
}

TEST(KitUtilities, DebugLogCutsAt511Characters)
{
    std::string got;
    // The hook appends through ctx, so the text may arrive in one or several pieces.
    plat::setDebugOutputHook([](const char* t, void* ctx) { *static_cast<std::string*>(ctx) += t; }, &got);
    const std::string longText(600, 'x');
    zqDebugLog("%s", longText.c_str());
    // The hook holds a pointer to the local string and must be removed before that string goes out
    // of scope.
    plat::setDebugOutputHook(nullptr, nullptr);
    EXPECT_EQ(got, std::string(511, 'x'));
}

class UpdateCounter : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(KitUtilities, UpdateIntersectingReachesOverlappingVisibleWidgets)
{
    kittest::app();
    UpdateCounter top;
    top.resize(100, 100);
    auto* left = new UpdateCounter(&top);
    left->setGeometry(0, 0, 40, 100);
    auto* right = new UpdateCounter(&top);
    right->setGeometry(60, 0, 40, 100);
    auto* inner = new UpdateCounter(right);
    inner->setGeometry(0, 0, 10, 10);
    top.show();
    // Delivers the paints caused by showing the window, so they are not counted after the reset.
    QApplication::processEvents();
    auto reset = [&] { top.paints = left->paints = right->paints = inner->paints = 0; };
    reset();
    // Starting below the top: only what overlaps the area repaints.
    updateIntersecting(&top, left, QRect(0, 0, 30, 30));
    updateIntersecting(&top, right, QRect(0, 0, 30, 30));
    QApplication::processEvents();
    EXPECT_GT(left->paints, 0);
    EXPECT_EQ(right->paints, 0);
    EXPECT_EQ(inner->paints, 0);
    reset();
    // The area is in top's coordinates: less right's offset of 60 it starts at (5, 5), within
    // inner's 10 by 10.
    updateIntersecting(&top, right, QRect(65, 5, 2, 2)); // inside inner, which is inside right
    QApplication::processEvents();
    EXPECT_GT(right->paints, 0);
    EXPECT_GT(inner->paints, 0);
    EXPECT_EQ(left->paints, 0);
    // A hidden widget is skipped with its children.
    right->hide();
    QApplication::processEvents();
    reset();
    updateIntersecting(&top, right, top.rect());
    QApplication::processEvents();
    EXPECT_EQ(inner->paints, 0);
    reset();
    updateIntersecting(&top, &top, top.rect());
    QApplication::processEvents();
    EXPECT_GT(left->paints, 0);
}
