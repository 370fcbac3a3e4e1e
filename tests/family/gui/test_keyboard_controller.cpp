// The on-screen keyboard controller: the MIDI bytes of keys and wheels, which widgets it
// binds, and the mirror of the notes the patch holds.
#include "engine/core/N4Patch.h"

#include "EditorRig.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

#include "family/gui/CKestrineKeyboardController.h"
#include "family/plugin/CKestrineDSP.h"
#include "zoDODI/zqQtGUI/zqKeyboardDisplay.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

namespace {

using guitest::Message;
using guitest::RecordingMidi;

// A wheel class that reports its release through a signal of that name.
class ReleasingWheel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
signals:
    void valueChanged(double value);
    void mouseReleaseEvent(QMouseEvent* event);
};

struct KeyboardFixture : guitest::WithApp, ::testing::Test {
    RecordingMidi midi;
    CKestrineKeyboardController controller{&midi};
};

TEST_F(KeyboardFixture, SlotsPushTheirMessages)
{
    struct Case {
        const char* what;
        std::function<void(CKestrineKeyboardController&)> act;
        Message expected;
    } cases[] = {
        {"key 60 velocity 100", [](auto& c) { c.noteOn(60, 100); }, {0x90, 60, 0x64, 0}},
        {"key 0 velocity 1", [](auto& c) { c.noteOn(0, 1); }, {0x90, 0, 1, 0}},
        {"release key 60", [](auto& c) { c.noteOff(60); }, {0x80, 60, 0x40, 0}},
        {"release key 127", [](auto& c) { c.noteOff(127); }, {0x80, 127, 0x40, 0}},
        {"pitch wheel up", [](auto& c) { c.movePitchWheel(1.0); }, {0xE0, 0, 0x7F, 0}},
        {"pitch wheel down", [](auto& c) { c.movePitchWheel(0.0); }, {0xE0, 0, 0x00, 0}},
        {"pitch wheel centre", [](auto& c) { c.movePitchWheel(0.5); }, {0xE0, 0, 0x40, 0}},
        {"pitch wheel just below centre", [](auto& c) { c.movePitchWheel(0.49); }, {0xE0, 0, 0x3E, 0}},
        {"pitch wheel let go", [](auto& c) { c.releasePitchWheel(nullptr); }, {0xE0, 0, 0x40, 0}},
        {"mod wheel full", [](auto& c) { c.moveModWheel(1.0); }, {0xB0, 1, 0x7F, 0}},
        {"mod wheel half", [](auto& c) { c.moveModWheel(0.5); }, {0xB0, 1, 0x3F, 0}},
        {"mod wheel off", [](auto& c) { c.moveModWheel(0.0); }, {0xB0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        midi.pushed.clear();
        c.act(controller);
        EXPECT_EQ(midi.pushed, std::vector<Message>(1, c.expected)) << c.what;
    }
}

TEST_F(KeyboardFixture, AFullRingDropsMessagesAndNoInputSendsNothing)
{
    midi.room = 2;
    for (int key = 60; key < 64; ++key)
        controller.noteOn(key, 90);
    EXPECT_EQ(midi.pushed, (std::vector<Message>{{0x90, 60, 90, 0}, {0x90, 61, 90, 0}}));

    CKestrineKeyboardController silent(nullptr);
    silent.noteOn(60, 100); // nowhere to go: nothing happens
    silent.setDsp(&midi);
    midi.room = 100;
    midi.pushed.clear();
    silent.noteOff(60);
    EXPECT_EQ(midi.pushed, (std::vector<Message>{Message{0x80, 60, 0x40, 0}}));
}

TEST_F(KeyboardFixture, BindsTheKeyboardsAndNamedWheelsUnderTheRoot)
{
    QWidget root;
    auto* nested = new QWidget(&root);
    auto* upper = new zqKeyboardDisplay(&root);
    auto* lower = new zqKeyboardDisplay(nested);
    auto* pitch = new ReleasingWheel(nested);
    pitch->setObjectName("Bender");
    auto* mod = new zqPoti(&root);
    mod->setObjectName("Mod");
    auto* other = new zqPoti(&root);
    other->setObjectName("Other");
    upper->keyDown[10] = lower->keyDown[127] = 1; // left lit by an earlier page
    controller.setPitchWheelName("Bender");
    controller.setModWheelName("Mod");
    controller.attachKeyboards(&root);
    controller.addKeyboard(upper); // each keyboard once
    ASSERT_EQ(controller.keyboards().size(), 2u);
    EXPECT_EQ(upper->keyDown[10], 0);
    EXPECT_EQ(lower->keyDown[127], 0);

    emit upper->noteOn(64, 100);
    emit lower->noteOff(65);
    emit pitch->valueChanged(1.0);
    emit pitch->mouseReleaseEvent(nullptr);
    emit mod->valueChanged(1.0);
    emit other->valueChanged(1.0); // not a wheel
    EXPECT_EQ(midi.pushed, (std::vector<Message>{{0x90, 64, 100, 0},
                                                 {0x80, 65, 0x40, 0},
                                                 {0xE0, 0, 0x7F, 0},
                                                 {0xE0, 0, 0x40, 0},
                                                 {0xB0, 1, 0x7F, 0}}));

    // Detached, the keyboards are silent; the wheels stay bound to the controller.
    midi.pushed.clear();
    controller.detachKeyboards(&root);
    EXPECT_TRUE(controller.keyboards().empty());
    emit upper->noteOn(64, 100);
    emit mod->valueChanged(0.0);
    EXPECT_EQ(midi.pushed, (std::vector<Message>{Message{0xB0, 1, 0, 0}}));
}

TEST_F(KeyboardFixture, AKeyboardDeletedWithItsPageIsForgotten)
{
    QWidget root;
    auto* keyboard = new zqKeyboardDisplay(&root);
    controller.attachKeyboards(&root);
    ASSERT_EQ(controller.keyboards().size(), 1u);
    delete keyboard;
    EXPECT_TRUE(controller.keyboards().empty());
    controller.detachKeyboards(&root);
}

struct StreamInfoHolder {
    zqStreamInfo info;
};

// The family DSP with a plain patch whose held notes the test plays.
class HoldingDSP : private StreamInfoHolder, public CKestrineDSP {
public:
    HoldingDSP() : CKestrineDSP(nullptr, &info)
    {
        static const char xml[] = "<N4Patch/>";
        if (!patch_)
            patch_ = createPatch(xml, static_cast<std::int32_t>(sizeof xml - 1));
    }
    bool pushMidi(const std::uint8_t* m) override
    {
        pushed.push_back({m[0], m[1], m[2], m[3]});
        return true;
    }
    void play(int status, int key)
    {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(key), 100};
        getPatch()->midiIn(bytes);
        // The audio thread's next block publishes the held keys for the editor.
        std::uint32_t flags = 0;
        getPatch()->process(nullptr, nullptr, 0, &flags, 0);
    }
    std::vector<Message> pushed;
};

struct MirrorFixture : guitest::WithApp, ::testing::Test {
    MirrorFixture()
    {
        first = new zqKeyboardDisplay(&page);
        second = new zqKeyboardDisplay(&page);
    }
    std::vector<int> lit(const zqKeyboardDisplay* k) const
    {
        std::vector<int> keys;
        for (int i = 0; i < 128; ++i)
            if (k->keyDown[i])
                keys.push_back(i);
        return keys;
    }
    HoldingDSP dsp;
    QWidget page;
    zqKeyboardDisplay* first;
    zqKeyboardDisplay* second;
};

TEST_F(MirrorFixture, HeldNotesLightEveryKeyboardAndGoDarkWhenReleased)
{
    ASSERT_NE(dsp.getPatch(), nullptr);
    CKestrineKeyboardController controller(&dsp);
    controller.attachKeyboards(&page);
    struct Step {
        int status, key;
        std::vector<int> expected;
    } steps[] = {
        {0x90, 60, {60}},     {0x90, 64, {60, 64}}, {0x90, 127, {60, 64, 127}},
        {0x80, 64, {60, 127}}, {0x90, 0, {0, 60, 127}}, {0x80, 60, {0, 127}},
        {0x80, 0, {127}},     {0x80, 127, {}},
    };
    for (const Step& s : steps) {
        dsp.play(s.status, s.key);
        controller.mirrorHeldNotes(); // one editor idle
        EXPECT_EQ(lit(first), s.expected) << s.status << " " << s.key;
        EXPECT_EQ(lit(second), s.expected) << s.status << " " << s.key;
    }
}

TEST_F(MirrorFixture, NothingIsRedrawnWhileTheHeldNotesStayTheSame)
{
    CKestrineKeyboardController controller(&dsp);
    controller.attachKeyboards(&page);
    dsp.play(0x90, 48);
    controller.mirrorHeldNotes();
    first->keyDown[48] = 0; // something else darkened it
    controller.mirrorHeldNotes();
    EXPECT_EQ(lit(first), std::vector<int>{}); // unchanged count: no work
    controller.reset();
    controller.mirrorHeldNotes();
    EXPECT_EQ(lit(first), std::vector<int>{48});
}

TEST_F(MirrorFixture, ANewPageShowsTheNoteHeldAcrossTheSwitch)
{
    CKestrineKeyboardController controller(&dsp);
    controller.attachKeyboards(&page);
    dsp.play(0x90, 72);
    controller.mirrorHeldNotes();
    controller.detachKeyboards(&page);

    QWidget nextPage;
    auto* keyboard = new zqKeyboardDisplay(&nextPage);
    controller.attachKeyboards(&nextPage);
    EXPECT_EQ(lit(keyboard), std::vector<int>{72});
    // The keyboard's own presses go to the DSP's asynchronous input.
    emit keyboard->noteOn(72, 100);
    EXPECT_EQ(dsp.pushed, (std::vector<Message>{Message{0x90, 72, 100, 0}}));
}

TEST_F(MirrorFixture, AnotherDspTypeGetsMidiButNoMirror)
{
    RecordingMidi plain;
    CKestrineKeyboardController controller(&plain);
    controller.attachKeyboards(&page);
    dsp.play(0x90, 60);
    controller.mirrorHeldNotes();
    EXPECT_TRUE(lit(first).empty());
    emit first->noteOn(60, 100);
    EXPECT_EQ(plain.pushed.size(), 1u);
}

} // namespace

#include "test_keyboard_controller.moc"
