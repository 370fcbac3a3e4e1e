// The binary interface VST 2 hosts speak, and the entry point.
#include "vst2_fixture.h"

#include "platform/vst2/vstplugmain.h"

#include <cstddef>

namespace vst2test {
namespace {

TEST(Vst2Interface, RecordLayoutMatchesWhatHostsRead)
{
    // The bytes are the ASCII codes of "VstP", with the first character in the high byte.
    EXPECT_EQ(kEffectMagic, 0x56737450);
    struct Field {
        std::size_t offset, expected;
    };
    // The offsets are those of a 64-bit build: magic fills four bytes, yet dispatcher sits at 8
    // because pointers align to eight.
    const Field fields[] = {
        {offsetof(AEffect, magic), 0},          {offsetof(AEffect, dispatcher), 8},
        {offsetof(AEffect, process), 16},       {offsetof(AEffect, setParameter), 24},
        {offsetof(AEffect, getParameter), 32},  {offsetof(AEffect, numPrograms), 40},
        {offsetof(AEffect, numParams), 44},     {offsetof(AEffect, numInputs), 48},
        {offsetof(AEffect, numOutputs), 52},    {offsetof(AEffect, flags), 56},
        {offsetof(AEffect, resvd1), 64},        {offsetof(AEffect, resvd2), 72},
        {offsetof(AEffect, initialDelay), 80},  {offsetof(AEffect, object), 96},
        {offsetof(AEffect, user), 104},         {offsetof(AEffect, uniqueID), 112},
        {offsetof(AEffect, version), 116},      {offsetof(AEffect, processReplacing), 120},
        {offsetof(AEffect, processDoubleReplacing), 128},
    };
    for (const Field& f : fields)
        EXPECT_EQ(f.offset, f.expected);
    // The last pointer above ends at 136, so the record carries 56 more bytes that must stay part
    // of its size.
    EXPECT_EQ(sizeof(AEffect), 192u);
    EXPECT_EQ(sizeof(VstEvent), 32u);
    EXPECT_EQ(sizeof(VstMidiEvent), 32u);
    EXPECT_EQ(offsetof(VstMidiEvent, midiData), 24u);
    EXPECT_EQ(offsetof(VstEvents, events), 16u);
    EXPECT_EQ(sizeof(VstTimeInfo), 88u);
    EXPECT_EQ(offsetof(VstTimeInfo, flags), 84u);
    EXPECT_EQ(sizeof(ERect), 8u);
    EXPECT_EQ(offsetof(VstParameterProperties, flags), 76u);
    EXPECT_EQ(sizeof(VstPinProperties), 128u);
    // The dump pointer starts where a plain VstEvent ends, so copying a sysex event by
    // sizeof(VstEvent) would lose it.
    EXPECT_EQ(offsetof(VstMidiSysexEvent, sysexDump), 32u);
}

TEST(Vst2Interface, OpcodeNumbers)
{
    // Host and plug-in are built apart and exchange bare integers, so inserting an enumerator in
    // the middle would silently change what a call means.
    EXPECT_EQ(effGetChunk, 23);
    EXPECT_EQ(effSetChunk, 24);
    EXPECT_EQ(effProcessEvents, 25);
    EXPECT_EQ(effGetEffectName, 45);
    EXPECT_EQ(effVendorSpecific, 50);
    EXPECT_EQ(effCanDo, 51);
    EXPECT_EQ(effGetVstVersion, 58);
    EXPECT_EQ(effSetProcessPrecision, 77);
    EXPECT_EQ(audioMasterGetTime, 7);
    EXPECT_EQ(audioMasterSizeWindow, 15);
    EXPECT_EQ(audioMasterGetProductString, 33);
    EXPECT_EQ(audioMasterBeginEdit, 43);
}

TEST(Vst2Interface, StringCopyCutsAndTerminates)
{
    char text[8];
    std::memset(text, 'x', sizeof(text));
    // The limit counts characters without the terminator: 4 writes five bytes, so a buffer needs
    // room for the limit plus one.
    vst_strncpy(text, "abcdefghij", 4);
    EXPECT_STREQ(text, "abcd");
    vst_strncpy(text, nullptr, 4);
    EXPECT_STREQ(text, "");
}

using EntryPoint = Vst2Fixture;

TEST_F(EntryPoint, RefusesAHostWhoseVersionIsZero)
{
    // Set before the call because Host::callback answers the version query from this field.
    host.version = 0;
    EXPECT_EQ(VSTPluginMain(&Host::callback), nullptr);
    EXPECT_EQ(seen().terminations, 0); // nothing was created
    EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
}

TEST_F(EntryPoint, GivesAWorkingEffectOtherwise)
{
    AEffect* e = VSTPluginMain(&Host::callback);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    // This id is the one createEffectInstance passes, which shows that the entry point went
    // through the installed creator.
    EXPECT_EQ(e->uniqueID, 'Main');
    // Closed by hand, since TearDown closes only the effect that make() stored in the fixture.
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.f), 1);
}

TEST_F(EntryPoint, CallsWithBadArgumentsAreAnsweredWithZero)
{
    ASSERT_NE(make(), nullptr);
    // Null pointers where texts and records belong, indices out of range.
    const VstInt32 opcodes[] = {effGetProgramName, effGetParamName, effGetParamDisplay, effGetChunk, effSetChunk,
                                effProcessEvents, effCanDo, effGetEffectName, effGetParameterProperties,
                                effGetInputProperties, effEditGetRect, effGetMidiProgramName};
    for (VstInt32 opcode : opcodes)
        EXPECT_EQ(dispatch(opcode, 0, 0, nullptr), 0) << opcode;
    char text[64] = "unchanged";
    EXPECT_EQ(dispatch(effGetParamName, 99, 0, text), 0);
    // The name query answers 0 on success too, so only the untouched buffer shows that index 99
    // was refused.
    EXPECT_STREQ(text, "unchanged");
    effect->setParameter(effect, -1, 0.5f);
    effect->setParameter(effect, 99, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, 99), 0.f);
    EXPECT_EQ(::AudioEffect::fromAeffect(nullptr), nullptr);
    // An all-zero record has neither the magic nor an object pointer, so the lookup must give null
    // rather than follow it.
    AEffect foreign{};
    EXPECT_EQ(::AudioEffect::fromAeffect(&foreign), nullptr);
}

} // namespace
} // namespace vst2test
