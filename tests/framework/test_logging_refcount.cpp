#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/LoggerRegistry.h"
#include "framework/refcounted.h"
#include "platform/debug_output.h"

namespace {

std::vector<std::string> g_debugLines;

void captureDebug(const char* text, void*)
{
    g_debugLines.emplace_back(text);
}

struct DebugCapture {
    DebugCapture()
    {
        g_debugLines.clear();
        plat::setDebugOutputHook(&captureDebug, nullptr);
    }
    ~DebugCapture() { plat::setDebugOutputHook(nullptr, nullptr); }
};

struct CountingStream : zel::IDebugStream {
    explicit CountingStream(int* d) : deleted(d) {}
    ~CountingStream() override { ++*deleted; }
    void write(std::string) override {}
    int* deleted;
};

} // namespace

TEST(Logging, KeyText)
{
    EXPECT_EQ(zel::loggerKeyToText('ab'), "ab");
    EXPECT_EQ(zel::loggerKeyToText(zel::loggerKey("N4")), "N4");
    EXPECT_EQ(zel::loggerKeyToText(zel::loggerKey("abcdefgh")), "abcdefgh");
    EXPECT_EQ(zel::loggerKey("ab"), 'ab');
    EXPECT_EQ(zel::loggerKeyToText(0), "");
    EXPECT_EQ(zel::loggerKey("abcdefghij"), zel::loggerKey("abcdefgh")); // at most eight
}

TEST(Logging, StreamPrefixAndMute)
{
    DebugCapture capture;
    zel::LoggerRegistry* registry = zel::LoggerRegistry::current();
    ASSERT_NE(registry, nullptr); // made at load time
    zel::IDebugStream* stream = registry->createStream('ab');
    auto* console = dynamic_cast<zel::ConsoleOutputStream*>(stream);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->getPrefix(), "[ab] ");
    // Unmuted: one line on standard error and the same line on the debugger output.
    testing::internal::CaptureStderr();
    console->write("first");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ab] first\n");
    // Muted: nothing on standard error, still the debugger output.
    console->setMuted(true);
    testing::internal::CaptureStderr();
    console->write("hello");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(g_debugLines.size(), 2u);
    EXPECT_EQ(g_debugLines[0], "[ab] first\n");
    EXPECT_EQ(g_debugLines[1], "[ab] hello\n");
    delete stream;
}

TEST(Logging, CellsAreStableAndCarryOverToANewRegistry)
{
    zel::LoggerRegistry* first = zel::LoggerRegistry::current();
    ASSERT_NE(first, nullptr);
    zel::LoggerRegistry::Cell* cell = first->getLogger('tst1');
    EXPECT_EQ(cell, first->getLogger('tst1'));
    EXPECT_EQ(cell->stream, nullptr);
    int deleted = 0;
    cell->stream = new CountingStream(&deleted);

    auto* second = new zel::LoggerRegistry; // takes over and deletes the first
    EXPECT_EQ(zel::LoggerRegistry::current(), second);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(second->getLogger('tst1'), cell);

    delete second;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(zel::LoggerRegistry::current(), nullptr);
    new zel::LoggerRegistry; // leave a registry in force for other tests
}

TEST(Refcounted, CountsAndControlRecord)
{
    struct Obj : zel::refcounted {
        explicit Obj(bool* d) : gone(d) {}
        ~Obj() override { *gone = true; }
        bool* gone;
    };
    bool gone = false;
    auto* o = new Obj(&gone);
    EXPECT_EQ(o->getRefCount(), 0);
    EXPECT_EQ(o->addRef(), 0);
    EXPECT_EQ(o->addRef(), 1);
    zel::RefControl* control = o->holdControl();
    EXPECT_EQ(control->alive.load(), 1);
    EXPECT_EQ(control->object, o);
    EXPECT_EQ(o->release(), 2);
    EXPECT_FALSE(gone);
    EXPECT_EQ(o->release(), 1);
    EXPECT_TRUE(gone);
    EXPECT_EQ(control->alive.load(), 0);
    EXPECT_EQ(control->object, nullptr);
    EXPECT_EQ(control->holders.load(), 1);
    zel::refcounted::dropControl(control);
    zel::refcounted::dropControl(nullptr);
}
