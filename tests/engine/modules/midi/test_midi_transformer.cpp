// The MIDI transformer in a patch above a recording instrument: the curve, dropping,
// conversion, replacing and offsetting, smoothing and the event text.
#include "engine/modules/midi/MidiTransformer.h"

#include "midi_rig.h"

using namespace midirig;

namespace {

using T = MidiTransformer;

// Source items: 0 Note Pitch, 1 Note Vel, 2 Pitch Bend, 3 Aftertouch, 4 Mod Wheel,
// 5 Expression (7), 6 Sustain, 7 Sostenuto, 8 Soft Pedal.
struct TRig : MidiRig {
    TRig(int input, int convert, int output) : MidiRig(parent("MidiTransformer", 1) + rec())
    {
        setStep(0, T::kInput, input);
        setStep(0, T::kConvert, convert);
        setStep(0, T::kOutput, output);
    }
    std::vector<N4Event> events() const
    {
        std::vector<N4Event> e;
        for (const auto& en : const_cast<TRig*>(this)->recorder(1)->entries)
            e.push_back(en.event);
        return e;
    }
};

TEST(MidiTransformer, ParameterRows)
{
    const zqParameterInfo* t = T::parameterTable();
    char text[kParameterTextSize];
    t[0].type->toString(text, t[0].defaultValue);
    EXPECT_STREQ(text, "Note Vel");
    t[4].type->toString(text, t[4].defaultValue);
    EXPECT_STREQ(text, "Mod Wheel");
    EXPECT_STREQ(t[0].description, "Type of event to transform");
    EXPECT_STREQ(t[4].description, "Output event type");
    EXPECT_EQ(T::codeOfItem(5), 7); // "Expression" is controller 7
    EXPECT_EQ(T::codeOfItem(8), 67);
}

TEST(MidiTransformer, IdentityCurvePassesAMatchingController)
{
    TRig rig(4, T::kConvertOff, 4);
    for (int v : {0, 1, 63, 64, 100, 127}) {
        rig.recorder(1)->entries.clear();
        rig.cc(0, 1, v);
        auto e = rig.events();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].data1, 1);
        EXPECT_EQ(e[0].data2, v);
    }
    rig.recorder(1)->entries.clear();
    rig.cc(0, 2, 40); // another controller passes unchanged
    ASSERT_EQ(rig.events().size(), 1u);
    EXPECT_EQ(rig.events()[0].data2, 40);
}

TEST(MidiTransformer, ValuesOutsideTheCurveAreDropped)
{
    TRig rig(4, T::kConvertOff, 4);
    rig.part(0)->setParameter(T::kX0, 0.2f);
    rig.cc(0, 1, 13); // 0.102 < X0
    EXPECT_TRUE(rig.events().empty());
    rig.cc(0, 1, 127);
    ASSERT_EQ(rig.events().size(), 1u);
}

TEST(MidiTransformer, CurveSegmentsMapInputToOutput)
{
    TRig rig(4, T::kConvertOff, 4);
    // (0,0) (0.3,0.6) (0.7,0.9) (1,1): three segments of different slopes.
    rig.part(0)->setParameter(T::kY1, 0.6f);
    rig.part(0)->setParameter(T::kY2, 0.9f);
    for (int in : {0, 19, 64, 89, 100, 127}) {
        rig.recorder(1)->entries.clear();
        rig.cc(0, 1, in);
        ASSERT_EQ(rig.events().size(), 1u);
        const float v = in / 127.0f;
        float y;
        if (v < 0.3f)
            y = v / 0.3f * 0.6f;
        else if (v < 0.7f)
            y = 0.6f + (v - 0.3f) / 0.4f * 0.3f;
        else
            y = 0.9f + (v - 0.7f) / 0.3f * 0.1f;
        EXPECT_EQ(rig.events()[0].data2, static_cast<int>(y * 127.0f + 0.5f)) << in;
    }
    float values[2];
    std::int32_t size = 0;
    std::memcpy(values, rig.part(0)->getData(T::kValuesCode, &size), 8);
    EXPECT_EQ(size, 8);
    EXPECT_FLOAT_EQ(values[0], 1.0f);
    EXPECT_FLOAT_EQ(values[1], 1.0f);
}

TEST(MidiTransformer, ConvertOnEmitsTheOutputKindInstead)
{
    TRig sustainToWheel(6, T::kConvertOn, 4);
    sustainToWheel.cc(0, 64, 127);
    auto e = sustainToWheel.events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, 0xB0);
    EXPECT_EQ(e[0].data1, 1);
    EXPECT_EQ(e[0].data2, 127);

    TRig wheelToVelocity(4, T::kConvertOn, 1);
    wheelToVelocity.cc(0, 1, 127);
    wheelToVelocity.cc(0, 1, 0);
    e = wheelToVelocity.events();
    ASSERT_EQ(e.size(), 2u);
    for (const N4Event& n : e) {
        EXPECT_EQ(n.type, 0x10);
        EXPECT_EQ(n.data1, 60);
        EXPECT_EQ(n.voiceFlag, 1);
    }
    EXPECT_EQ(e[0].data2, 127);
    EXPECT_EQ(e[1].data2, 1);

    TRig wheelToBend(4, T::kConvertOn, 2);
    wheelToBend.cc(0, 1, 127);
    e = wheelToBend.events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, 0x30);
    EXPECT_FLOAT_EQ(e[0].bendPosition, 1.0f);
    EXPECT_EQ(e[0].data1, 2); // the default bend ranges
}

TEST(MidiTransformer, OffsetMovesTheOutputKindByTheInput)
{
    TRig rig(4, T::kConvertOffset, 2);
    rig.cc(0, 1, static_cast<int>(0.75f * 127.0f + 0.5f)); // current about 0.75; the wheel itself passes
    rig.recorder(1)->entries.clear();
    rig.send(0, N4Event::pitchState(2, 2, 0.0f, 0.0f));
    auto e = rig.events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NEAR(e[0].bendPosition, 1.0f, 0.02f); // 2 x (2 x 0.75 + 0.5 - 1) - 1
}

TEST(MidiTransformer, ReplaceWritesTheCurrentValueIntoTheOutputKind)
{
    TRig rig(4, T::kConvertReplace, 3);
    rig.cc(0, 1, 127);
    rig.recorder(1)->entries.clear();
    rig.send(0, N4Event::message(0xD0, 5, 0));
    auto e = rig.events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].data1, 127);
}

TEST(MidiTransformer, NotePitchInputRetunesTheKey)
{
    TRig rig(0, T::kConvertOff, 4);
    rig.part(0)->setParameter(T::kY3, 0.5f); // pitches squeezed to the lower half
    rig.press(0, 100, 90);
    auto e = rig.events();
    ASSERT_EQ(e.size(), 1u);
    const float y = (100.0f / 127.0f - 0.7f) / 0.3f * (0.5f - 0.7f) + 0.7f;
    EXPECT_EQ(e[0].data1 + e[0].transpose, static_cast<int>(y * 127.0f + 0.5f));
}

TEST(MidiTransformer, SmoothingSendsTheGlideOncePerBlock)
{
    TRig rig(4, T::kConvertOff, 4);
    rig.part(0)->setParameter(T::kSmooth, 0.1f); // about 1 s for the whole range
    rig.cc(0, 1, 127);
    rig.recorder(1)->entries.clear();
    rig.run(rig.frames * 10);
    auto e = rig.events();
    ASSERT_EQ(e.size(), 10u);
    for (std::size_t i = 1; i < e.size(); ++i)
        EXPECT_GE(e[i].data2, e[i - 1].data2);
    EXPECT_GT(e.back().data2, 0);
    EXPECT_LT(e.back().data2, 127);
    rig.run(44100 * 2);
    rig.recorder(1)->entries.clear();
    rig.run(rig.frames * 3);
    EXPECT_TRUE(rig.events().empty()); // arrived: nothing more is sent
}

TEST(MidiTransformer, EventText)
{
    struct Case { N4Event event; const char* text; } cases[] = {
        {N4Event::noteOn(60, 100, 1.0f), "Note 60, vel = 100"},
        {N4Event::noteOn(60, 100, 1.0f, 12), "Note 72, vel = 100"},
        {N4Event::message(0x80, 61, 0), "Note Off 61"},
        {N4Event::message(0x90, 62, 0), "Note Off 62"},
        {N4Event::message(0xB0, 7, 99), "Controller 7 = 99"},
        {N4Event::message(0xD0, 33, 0), "Aftertouch = 33"},
        {N4Event::message(0xE0, 0, 64), "Pitch Bend = 0"},
        {N4Event::message(0xE0, 127, 127), "Pitch Bend = 8191"},
        {N4Event::pitchState(2, 2, 1.0f, 0.0f), "Pitch Bend = 8191"},
        {N4Event::message(0xC0, 3, 0), ""},
    };
    TRig rig(4, T::kConvertOff, 4);
    for (const Case& c : cases) {
        rig.send(0, c.event);
        EXPECT_EQ(rig.text(0, T::kEventTextCode), c.text);
    }
}

} // namespace
