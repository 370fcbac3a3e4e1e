// The on-screen keyboard with the play page's settings: geometry, velocity from the
// click position, glissandi, and clicks on the keys as they are drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitEvents.h"
#include "KitTestSupport.h"
#include "zoDODI/zqQtGUI/zqKeyboardDisplay.h"

using kittest::drag;
using kittest::press;
using kittest::release;

namespace {

struct KeyboardFixture : ::testing::Test, kittest::WithApplication {
    KeyboardFixture()
    {
        keys.resize(520, 126);
        keys.setLowKey(41);
        keys.setHighKey(84);
        keys.setBlackOffsetCis(20);
        keys.setBlackOffsetDis(17);
        keys.setBlackOffsetFis(19);
        keys.setBlackOffsetGis(18);
        keys.setBlackOffsetAis(17);
        keys.setGlissando(true);
        QObject::connect(&keys, &zqKeyboardDisplay::noteOn, [this](int k, int v) {
            notes.push_back("on " + std::to_string(k) + " " + std::to_string(v));
        });
        QObject::connect(&keys, &zqKeyboardDisplay::noteOff,
                         [this](int k) { notes.push_back("off " + std::to_string(k)); });
    }
    // The first x at height y where the key is hit.
    int firstX(int key, int y) const
    {
        for (int x = 0; x < keys.width(); ++x)
            if (keys.keyAt(QPoint(x, y)) == key)
                return x;
        return -1;
    }
    zqKeyboardDisplay keys;
    std::vector<std::string> notes;
};

} // namespace

TEST_F(KeyboardFixture, GeometryOfThePlayPageKeyboard)
{
    EXPECT_DOUBLE_EQ(keys.whiteWidth(), 20.0);
    EXPECT_EQ(keys.blackWidth(), 13);
    EXPECT_EQ(keys.blackHeight(), 75);
    int whites = 0;
    for (const auto& place : keys.layout()) {
        if (zqKeyboardDisplay::isBlack(place.key)) {
            EXPECT_EQ(place.rect.size(), QSize(13, 75)) << place.key;
        } else {
            ++whites;
            EXPECT_EQ(place.rect.width(), 21) << place.key; // last pixel shared with the neighbour
        }
    }
    EXPECT_EQ(whites, 26);
    // The layout runs from the right: the highest key ends at the right edge.
    EXPECT_EQ(keys.layout().front().key, 84);
    EXPECT_EQ(keys.layout().front().rect.right(), 520);
}

TEST_F(KeyboardFixture, VelocityFromWhereTheKeyWasHit)
{
    struct Case {
        QPoint at;
        int key;
        int velocity;
    };
    const Case cases[] = {
        {{5, 75}, 41, 76},   // white key: 75 x 127 / 125
        {{5, 0}, 41, 1},     // at the top: at least 1
        {{5, 125}, 41, 127},
        {{17, 37}, 42, 62},  // black key: 37 x 127 / 75
    };
    for (const Case& c : cases) {
        notes.clear();
        press(&keys, c.at);
        release(&keys, c.at);
        EXPECT_EQ(notes, (std::vector<std::string>{"on " + std::to_string(c.key) + " " + std::to_string(c.velocity),
                                                   "off " + std::to_string(c.key)}))
            << c.at.x() << "," << c.at.y();
    }
    EXPECT_EQ(keys.getSelectedKey(), 42);
}

// Every pixel of a drawn black key plays that key, also where the black key is drawn
// away from the boundary of its white neighbours (the play page's offsets move C# and
// F# three pixels and G# two pixels to the left of it).
TEST_F(KeyboardFixture, ClicksOnDrawnBlackKeysPlayThem)
{
    for (const auto& place : keys.layout()) {
        if (!zqKeyboardDisplay::isBlack(place.key))
            continue;
        const QRect& r = place.rect;
        for (const QPoint& p : {r.topLeft(), r.bottomRight(), r.center(), QPoint(r.left(), 40), QPoint(r.right(), 40)})
            EXPECT_EQ(keys.keyAt(p), place.key) << "key " << place.key << " at " << p.x() << "," << p.y();
        // Just beside it, at the same height, a white key plays.
        EXPECT_FALSE(zqKeyboardDisplay::isBlack(keys.keyAt(QPoint(r.left() - 1, 40))));
        EXPECT_FALSE(zqKeyboardDisplay::isBlack(keys.keyAt(QPoint(r.right() + 1, 40))));
    }
    // Below the black keys only white keys play.
    for (int x = 0; x < keys.width(); ++x)
        EXPECT_FALSE(zqKeyboardDisplay::isBlack(keys.keyAt(QPoint(x, 100)))) << x;
}

TEST_F(KeyboardFixture, GlissandoPlaysTheKeysPassedOver)
{
    const int from = firstX(60, 10);
    const int to = firstX(62, 10);
    ASSERT_GE(from, 0);
    ASSERT_GT(to, from);
    press(&keys, QPoint(from, 10));
    for (int x = from + 1; x <= to; ++x)
        drag(&keys, QPoint(x, 10));
    release(&keys, QPoint(to, 10));
    const std::string v = std::to_string(10 * 127 / 125);
    EXPECT_EQ(notes, (std::vector<std::string>{"on 60 " + v, "off 60", "on 61 " + v, "off 61", "on 62 " + v, "off 62"}));
    EXPECT_EQ(keys.getMouseKey(), -1);
    EXPECT_FALSE(keys.isGlissandoActive());
}

TEST_F(KeyboardFixture, LeavingWithTheButtonHeldEndsTheNoteOnce)
{
    keys.setGlissando(false);
    press(&keys, QPoint(5, 100));
    drag(&keys, QPoint(30, 100)); // no glissando: the sounding key stays
    drag(&keys, QPoint(-5, 100));
    drag(&keys, QPoint(-9, 100));
    release(&keys, QPoint(-9, 100));
    EXPECT_EQ(notes, (std::vector<std::string>{"on 41 " + std::to_string(100 * 127 / 125), "off 41"}));
}

TEST_F(KeyboardFixture, RightPressAsksForTheMenuAndPlaysNothing)
{
    std::vector<int> menuKeys;
    QObject::connect(&keys, &zqKeyboardDisplay::contextMenuRequested, [&](int k, QPoint) { menuKeys.push_back(k); });
    press(&keys, QPoint(5, 100), Qt::NoModifier, Qt::RightButton);
    press(&keys, QPoint(5, 300), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(menuKeys, (std::vector<int>{41, -1}));
    EXPECT_TRUE(notes.empty());

    std::vector<int> hovered;
    QObject::connect(&keys, &zqKeyboardDisplay::hoveringKey, [&](int k) { hovered.push_back(k); });
    drag(&keys, QPoint(5, 100), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(hovered, (std::vector<int>{41}));
}

TEST_F(KeyboardFixture, HeldMarksRepaintOnceAndKeyswitchesTint)
{
    keys.renderCache();
    ASSERT_FALSE(keys.isUpdateRequested());
    QMetaObject::invokeMethod(&keys, "testNoteOn", Q_ARG(int, 60), Q_ARG(int, 100));
    EXPECT_TRUE(keys.isUpdateRequested());
    keys.renderCache();
    QMetaObject::invokeMethod(&keys, "testNoteOn", Q_ARG(int, 60), Q_ARG(int, 100));
    EXPECT_FALSE(keys.isUpdateRequested());
    QMetaObject::invokeMethod(&keys, "testNoteOn", Q_ARG(int, 200), Q_ARG(int, 100));
    EXPECT_FALSE(keys.isUpdateRequested());
    EXPECT_EQ(keys.keyDown[60], 1);
    QMetaObject::invokeMethod(&keys, "testNoteOff", Q_ARG(int, 60));
    EXPECT_EQ(keys.keyDown[60], 0);

    keys.setCurKeyswitch(48);
    keys.setCurKeyswitch(50); // the previous mark is cleared
    keys.keyswitchMarks[50] = 1;
    notes.clear();
    keys.setGlissando(true);
    const int x = firstX(50, 100);
    press(&keys, QPoint(x, 100));
    EXPECT_FALSE(keys.isGlissandoActive()); // a keyswitch key starts no glissando
    release(&keys, QPoint(x, 100));
}

// Key images: white keys drawn up and down by slot 1 and 3, black keys by slots 2 and 4.
TEST_F(KeyboardFixture, DrawsKeysFromTheirSlots)
{
    keys.setRenderDataString(kittest::cacheFrames("KeyWhite", 9, 20, 126, [](int) { return qRgba(240, 240, 240, 255); }));
    keys.setRender2DataString(kittest::cacheFrames("KeyBlack", 5, 13, 75, [](int) { return qRgba(20, 20, 20, 255); }));
    keys.setRender3DataString(kittest::cacheFrames("KeyWhiteDown", 9, 20, 126, [](int) { return qRgba(200, 0, 0, 255); }));
    keys.keyDown[41] = 1;
    keys.ChildPainter::update();
    keys.renderCache();
    const QImage& img = keys.cachedImage();
    EXPECT_EQ(qRed(kittest::pixelAt(img, 5, 100)), 200); // 41 held
    EXPECT_EQ(qRed(kittest::pixelAt(img, 45, 100)), 240);
    ASSERT_EQ(keys.layout()[2].key, 82); // 84 and 83 are white, 82 (A#) is black
    const QRect r = keys.layout()[2].rect;
    EXPECT_EQ(qRed(kittest::pixelAt(img, r.center().x(), r.center().y())), 20);
}
