// The editor's notifications: how each one turns a DSP's data block into what its target
// shows, which codes the factory knows, and targets of the wrong class.
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

#include "EditorTestSupport.h"
#include "product/editor/TorvixNotifications.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

using editortest::BlockDSP;

namespace {

// Packs four characters into one integer, the first in the top byte, so "mto1" becomes 0x6D746F31.
// It reads c[0] to c[3] with no length check, so the string must hold at least four characters.
constexpr std::int32_t code4(const char* c)
{
    // The cast to uint8_t comes first because a negative char would otherwise widen with its sign
    // bits and overwrite the bytes above it in the OR.
    return (std::int32_t(std::uint8_t(c[0])) << 24) | (std::int32_t(std::uint8_t(c[1])) << 16) |
           (std::int32_t(std::uint8_t(c[2])) << 8) | std::int32_t(std::uint8_t(c[3]));
}

struct NotificationTest : ::testing::Test {
    // Qt needs its application object before the first widget, and the test bodies build theirs
    // after this constructor has run.
    NotificationTest() { editortest::app(); }
    // The caller owns the result, which is null for a code the factory does not know, so a test
    // that goes on to trigger() must pass a known one.
    std::unique_ptr<Action> make(QObject* target, std::int32_t code)
    {
        return std::unique_ptr<Action>(factory.createNotification(target, QByteArray("ignored"), dsp.asDSPInterface(), code));
    }
    // The notifications point at this DSP; as locals of a test body they are gone before the
    // fixture's members are destroyed.
    BlockDSP dsp;
    NotificationFactory factory;
};

} // namespace

TEST_F(NotificationTest, FactoryAnswersByCode)
{
    zqFrame frame;
    struct Row {
        const char* code;
        const char* kind; // "tube", "led", "pitch", "none"
    } rows[] = {{"mtam", "tube"}, {"mthp", "tube"}, {"mtlp", "tube"}, {"mtmx", "tube"}, {"mto1", "tube"},
                {"mto2", "tube"}, {"mtlf", "led"},  {"stld", "led"},  {"ptwl", "pitch"}, {"mtxx", "none"},
                {"stle", "none"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // The same plain frame serves every row, so the kind of notification can depend on the
        // code alone and not on the target's class.
        auto n = make(&frame, code4(r.code));
        const std::string kind = r.kind;
        // Each row checks all three casts, the ones that must fail included. A null result fails
        // every cast, which is what the "none" rows expect.
        EXPECT_EQ(dynamic_cast<NotificationFactory::TubeNotification*>(n.get()) != nullptr, kind == "tube");
        EXPECT_EQ(dynamic_cast<NotificationFactory::LEDNotification*>(n.get()) != nullptr, kind == "led");
        EXPECT_EQ(dynamic_cast<NotificationFactory::PitchNotification*>(n.get()) != nullptr, kind == "pitch");
        if (kind == "none") {
            EXPECT_EQ(n, nullptr);
        } else {
            auto* notification = dynamic_cast<Notification*>(n.get());
            ASSERT_NE(notification, nullptr);
            EXPECT_EQ(notification->code(), code4(r.code));
            EXPECT_EQ(notification->target(), &frame);
            EXPECT_EQ(notification->dsp(), dsp.asDSPInterface());
            // make() passes the name "ignored", and the notification must not carry it.
            EXPECT_TRUE(notification->name().isEmpty());
        }
    }
    // These codes are plain numbers, not packed characters. 2999 and 3002 below test both edges of
    // the pair.
    auto name = make(&frame, 3000);
    auto path = make(&frame, 3001);
    EXPECT_NE(dynamic_cast<PresetBrowserNotificationFactory::PartNameNotification*>(name.get()), nullptr);
    auto* pathNotification = dynamic_cast<PresetBrowserNotificationFactory::PathNotification*>(path.get());
    ASSERT_NE(pathNotification, nullptr);
    EXPECT_EQ(pathNotification->listIndex(), 0);
    EXPECT_EQ(make(&frame, 3002), nullptr);
    EXPECT_EQ(make(&frame, 2999), nullptr);
}

TEST_F(NotificationTest, TubePositionIsTheTruncatedElevenfoldValue)
{
    zqFrame tube;
    tube.setProperty("renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Valve/valve_00.png;");
    auto n = make(&tube, code4("mto1"));
    // The position is value * 11 with the fraction dropped: 0.95 gives 10.45 and so 10, 0.0909
    // gives 0.9999 and so 0. 1.2 gives 13, so nothing limits the position to 11.
    const struct {
        float value;
        int position;
    } rows[] = {{0.95f, 10}, {0.0909f, 0}, {1.2f, 13}, {0.5f, 5}, {0.0f, 0}, {0.1f, 1}, {1.0f, 11}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        dsp.setFloat(code4("mto1"), r.value);
        EXPECT_TRUE(n->trigger());
        EXPECT_EQ(tube.getPosition(), r.position);
    }
    // Blocks that are not one float leave the frame where it is.
    tube.setPosition(4);
    // Sizes 0, 3 and 8 lie on both sides of the four bytes of a float; the eight-byte block must
    // not be read as its first four.
    for (const std::string& bytes : {std::string(), std::string("abc"), std::string("abcdefgh")}) {
        dsp.setBytes(code4("mto1"), bytes);
        EXPECT_TRUE(n->trigger());
        EXPECT_EQ(tube.getPosition(), 4);
    }
    // Now the code has no block at all, unlike the empty block above.
    dsp.blocks.clear();
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(tube.getPosition(), 4);
}

TEST_F(NotificationTest, LedIntensityFollowsTheValue)
{
    zqFrame led;
    auto n = make(&led, code4("stld"));
    // The intensity is value * 255 with the fraction dropped: 0.5 gives 127.5 and so 127, where
    // rounding would give 128. The last row leaves 76, which the short block below must not
    // change.
    const struct {
        float value;
        int intensity;
    } rows[] = {{1.0f, 255}, {0.0f, 0}, {0.5f, 127}, {0.7f, 178}, {0.3f, 76}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        dsp.setFloat(code4("stld"), r.value);
        EXPECT_TRUE(n->trigger());
        EXPECT_EQ(led.renderData(7).drawIntensity, r.intensity);
    }
    // A block that is not 4 bytes changes nothing.
    dsp.setBytes(code4("stld"), "ab");
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(led.renderData(7).drawIntensity, 76);
}

TEST_F(NotificationTest, PitchSetsTheWheelValueClampedByTheKnob)
{
    zqPoti wheel;
    auto n = make(&wheel, code4("ptwl"));
    // The values inside the range are exact in binary, so going from float to double loses nothing
    // and the strict comparison holds.
    const struct {
        float value;
        double shown;
    } rows[] = {{0.25f, 0.25}, {0.5f, 0.5}, {1.5f, 1.0}, {-0.5f, 0.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        dsp.setFloat(code4("ptwl"), r.value);
        EXPECT_TRUE(n->trigger());
        EXPECT_DOUBLE_EQ(wheel.getValue(), r.shown);
    }
}

TEST_F(NotificationTest, PresetNameFillsBothButtonStatesAndClearsWithoutData)
{
    zqPushButton button;
    button.setProperty("renderOffData", "#OBJECT#RenderData:text[QString]=Default;");
    button.setProperty("renderOnData", "#OBJECT#RenderData:text[QString]=Default;");
    auto n = make(&button, 3000);
    // The explicit lengths keep the NULs in the blocks; built from the bare literal, "Lead\0junk"
    // would already end at "Lead" and test nothing.
    const struct {
        std::string block;
        bool present;
        const char* shown;
    } rows[] = {
        {std::string("Warm Pad\0", 9), true, "Warm Pad"},
        {std::string("Gr\xc3\xbc" "n\0", 6), true, "Gr\xc3\xbcn"},
        // The text ends at its NUL even when bytes follow.
        {std::string("Lead\0junk", 9), true, "Lead"},
        // A block without a NUL ends at its size, never past it.
        {std::string("Bass"), true, "Bass"},
        {std::string(), false, ""},
    };
    // The row without data comes last, so it has to clear the "Bass" left by the row before it.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shown);
        if (r.present)
            dsp.setBytes(3000, r.block);
        else
            dsp.blocks.erase(3000);
        EXPECT_TRUE(n->trigger());
        EXPECT_EQ(button.renderData(1).text, QString::fromUtf8(r.shown));
        EXPECT_EQ(button.renderOnData.text, QString::fromUtf8(r.shown));
    }
}

TEST(Utf8BlockText, NeverReadsPastTheBlock)
{
    // The block sits at the end of a larger buffer whose following bytes are not text:
    // only size bytes count.
    const char buffer[] = {'a', 'b', 'c', 'X', 'Y', 0};
    // Size 3 stops before any NUL and size 6 stops at the NUL in the last byte. A zero or negative
    // size, or a null pointer with a positive size, gives empty text.
    const struct {
        const void* data;
        std::int32_t size;
        const char* text;
    } rows[] = {{buffer, 3, "abc"}, {buffer, 6, "abcXY"}, {buffer, 0, ""}, {buffer, -4, ""}, {nullptr, 5, ""}};
    for (const auto& r : rows)
        EXPECT_EQ(utf8BlockText(r.data, r.size), QString::fromLatin1(r.text)) << r.size;
}

TEST_F(NotificationTest, WrongTargetClassesAreLeftAloneAndStillAnswerTrue)
{
    zqPushButton button;
    button.setProperty("renderOffData", "#OBJECT#RenderData:text[QString]=Keep;");
    QLabel label;
    zqFrame frame;
    // Every code gets a valid block, so a target that stays unchanged does so because of its class
    // and not for lack of data.
    dsp.setFloat(code4("mtam"), 0.9f);
    dsp.setFloat(code4("mtlf"), 0.9f);
    dsp.setFloat(code4("ptwl"), 0.9f);
    dsp.setBytes(3000, std::string("Name\0", 5));
    const struct {
        QObject* target;
        std::int32_t code;
    } rows[] = {{&button, code4("mtam")}, {&label, code4("mtam")}, {&label, code4("mtlf")},
                {&frame, code4("ptwl")},  {&frame, 3000},          {&label, 3000}};
    for (const auto& r : rows) {
        auto n = make(r.target, r.code);
        EXPECT_TRUE(n->trigger());
    }
    EXPECT_EQ(button.renderData(1).text, QStringLiteral("Keep"));
    EXPECT_EQ(frame.getPosition(), 0);
    // 256 is what an untouched frame holds; a value from 0 to 1 sets at most 255, so a stray write
    // would show.
    EXPECT_EQ(frame.renderData(7).drawIntensity, 256);
}

TEST_F(NotificationTest, ADestroyedTargetIsSkipped)
{
    // The frame is on the heap so that it can be destroyed while the notification still refers to
    // it.
    auto* frame = new zqFrame;
    auto n = make(frame, code4("mto2"));
    delete frame;
    dsp.setFloat(code4("mto2"), 0.5f);
    EXPECT_TRUE(n->trigger());
    // No read counted means the missing target is noticed before the DSP is asked for data.
    EXPECT_EQ(dsp.reads[code4("mto2")], 0);
}
