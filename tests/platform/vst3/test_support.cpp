/*
 * Covers three helpers that plug-in code relies on: text conversion between UTF-8 and UTF-16, the
 * counted module entry and exit, and the fixed-capacity lists for parameter changes and events.
 * The tests concentrate on the limits, such as malformed text, buffers that are too short,
 * unmatched exits and full lists. The module entry count is shared by the whole process, so that
 * test must start and end with it at zero.
 */
#include "platform/vst3/module_entry.h"
#include "platform/vst3/processlists.h"
#include "platform/vst3/utf_text.h"

#include <gtest/gtest.h>

extern "C" void* VSTPluginMain(void* hostCallback);

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(UtfText, ConvertsBothWaysAndCutsFieldsAtCharacterBoundaries)
{
    EXPECT_EQ(plat::utf8ToUtf16("T\xC3\xB8r \xF0\x9F\x8E\xB9"), u"T\u00F8r \U0001F3B9");
    EXPECT_EQ(plat::utf16ToUtf8(u"T\u00F8r \U0001F3B9"), "T\xC3\xB8r \xF0\x9F\x8E\xB9");
    // Malformed input becomes U+FFFD and never runs past the end.
    EXPECT_EQ(plat::utf8ToUtf16("a\xC3"), u"a\uFFFD");
    // 0xFF cannot occur in UTF-8. The literal is split because the compiler would otherwise read
    // the b as another hex digit of the escape.
    EXPECT_EQ(plat::utf8ToUtf16("\xFF" "b"), u"\uFFFD" u"b");
    // A high surrogate with no low one after it is replaced by U+FFFD, which is EF BF BD in UTF-8,
    // and the x that follows survives.
    EXPECT_EQ(plat::utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(plat::utf8ToUtf16(nullptr), u"");

    char narrow[4];
    plat::copyUtf8(narrow, sizeof narrow, "a\xC3\xB8\xC3\xB8");   // 5 bytes into 3 + NUL
    EXPECT_STREQ(narrow, "a\xC3\xB8");
    plat::copyUtf8(narrow, sizeof narrow, "ab\xC3\xB8");   // the 2-byte character does not fit
    EXPECT_STREQ(narrow, "ab");
    // The size counts UTF-16 units: two plus the terminator, while 'a' and the pair need three.
    char16_t wide[3];
    plat::copyUtf16(wide, 3, u"a\U0001F3B9");   // a surrogate pair does not fit after 'a'
    EXPECT_EQ(std::u16string(wide), u"a");
}

TEST(ModuleEntry, EntriesNestAndAnUnmatchedExitIsRefused)
{
    int handle = 0;
    EXPECT_FALSE(ModuleExit());
    EXPECT_TRUE(ModuleEntry(&handle));
    // The nested entry passes null, yet the first handle stays in force until the exit that
    // matches the first entry.
    EXPECT_TRUE(ModuleEntry(nullptr));
    EXPECT_EQ(plat::moduleHandle(), &handle);
    EXPECT_EQ(plat::moduleEntryCount(), 2);
    EXPECT_TRUE(ModuleExit());
    EXPECT_EQ(plat::moduleHandle(), &handle);
    EXPECT_TRUE(ModuleExit());
    EXPECT_EQ(plat::moduleHandle(), nullptr);
    EXPECT_FALSE(ModuleExit());
    // Without a VST 2 door a VST 2 host gets no effect.
    EXPECT_EQ(VSTPluginMain(&handle), nullptr);
}

TEST(ProcessLists, QueuesKeepPointsInOrderAndListsStopAtTheirCapacity)
{
    ParameterValueQueue q(7, 3);
    int32 index = -1;
    EXPECT_EQ(q.addPoint(100, 0.5, index), kResultOk);
    EXPECT_EQ(q.addPoint(10, 0.1, index), kResultOk);
    EXPECT_EQ(index, 0);
    // Replacing uses no slot. The queue holds offsets 10 and 100 at this point, so 50 still fits
    // between them and only 60 meets the limit of 3.
    EXPECT_EQ(q.addPoint(100, 0.7, index), kResultOk);   // same offset: replaced
    EXPECT_EQ(index, 1);
    EXPECT_EQ(q.addPoint(50, 0.3, index), kResultOk);
    EXPECT_EQ(q.addPoint(60, 0.4, index), kOutOfMemory);
    ASSERT_EQ(q.getPointCount(), 3);
    int32 offset = 0;
    ParamValue value = 0;
    const int32 offsets[] = {10, 50, 100};
    const ParamValue values[] = {0.1, 0.3, 0.7};
    for (int32 i = 0; i < 3; ++i) {
        ASSERT_EQ(q.getPoint(i, offset, value), kResultOk);
        EXPECT_EQ(offset, offsets[i]);
        EXPECT_DOUBLE_EQ(value, values[i]);
    }
    EXPECT_EQ(q.getPoint(3, offset, value), kInvalidArgument);

    ParameterChanges changes(2);
    int32 a = -1, b = -1, again = -1;
    IParamValueQueue* qa = changes.addParameterData(5, a);
    IParamValueQueue* qb = changes.addParameterData(9, b);
    // Asking again for a known id returns the existing queue and its index, even though the list
    // is already at its capacity of 2.
    EXPECT_EQ(changes.addParameterData(5, again), qa);
    EXPECT_EQ(again, a);
    EXPECT_NE(qa, qb);
    EXPECT_EQ(changes.addParameterData(11, again), nullptr);
    EXPECT_EQ(changes.getParameterCount(), 2);
    EXPECT_EQ(changes.getParameterData(1)->getParameterId(), 9u);
    changes.clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_EQ(changes.getParameterData(0), nullptr);

    EventList events(2);
    Event e{};
    e.sampleOffset = 3;
    EXPECT_EQ(events.addEvent(e), kResultOk);
    // Unlike parameter points, events with equal offsets are both kept.
    EXPECT_EQ(events.addEvent(e), kResultOk);
    EXPECT_EQ(events.addEvent(e), kOutOfMemory);
    EXPECT_EQ(events.getEventCount(), 2);
    Event out{};
    EXPECT_EQ(events.getEvent(1, out), kResultOk);
    EXPECT_EQ(out.sampleOffset, 3);
    EXPECT_EQ(events.getEvent(2, out), kInvalidArgument);
}

} // namespace
