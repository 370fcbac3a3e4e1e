/*
 * Exercises the platform helpers through their public calls: the per-thread random generator,
 * four-character codes, the performance counter and thread ids, and debugger output. The random
 * tests compare exact draws and use fresh threads as a source of unseeded state, joining each
 * worker before its result is read. The generator of the running thread, the injected clock, the
 * output hook and the environment variable outlive a single test, so tests reset them before or
 * after use.
 */
#include "platform/crt_rand.h"
#include "platform/debug_output.h"
#include "platform/fourcc.h"
#include "platform/perf_counter.h"
#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<int> firstValues(int n)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(plat::rand());
    return v;
}

TEST(CrtRand, UnseededSequenceMatchesTheClassicGeneratorInEveryThread)
{
    // From state 1 the classic step gives 1 * 214013 + 2531011 = 2745024, and 2745024 >> 16 is 41,
    // the first value.
    const std::vector<int> expected{41, 18467, 6334, 26500, 19169};
    std::vector<int> a, b;
    std::thread t1([&] { a = firstValues(5); });
    t1.join();
    // Started only after t1 has ended: with one state shared by the process, b would hold draws
    // six to ten instead.
    std::thread t2([&] { b = firstValues(5); });
    t2.join();
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
}

TEST(CrtRand, StateIsPerThreadAndValuesStayIn15Bits)
{
    // Earlier tests may have drawn on this same thread, so its sequence is put back to the start
    // first.
    plat::resetRandForThisThread();
    EXPECT_EQ(plat::rand(), 41);
    std::vector<int> other;
    std::thread t([&] { other = firstValues(1); });
    t.join();
    EXPECT_EQ(other.front(), 41);   // the other thread did not advance ours
    EXPECT_EQ(plat::rand(), 18467); // nor did it see our first draw
    for (int i = 0; i < 100000; ++i) {
        int v = plat::rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, plat::kRandMax);
    }
}

TEST(CrtRand, SeedRestartsOnlyThisThreadsSequence)
{
    plat::srand(1);
    EXPECT_EQ(plat::rand(), 41); // seed 1 is the unseeded state
    plat::srand(7);
    const int first = plat::rand(), second = plat::rand();
    std::vector<int> other;
    std::thread t([&] { other = firstValues(1); });
    t.join();
    EXPECT_EQ(other.front(), 41);
    plat::srand(7);
    EXPECT_EQ(plat::rand(), first);
    EXPECT_EQ(plat::rand(), second);
    plat::resetRandForThisThread();
}

TEST(CrtRand, RunOfDrawsContinuesTheSequenceAsSingleDraws)
{
    plat::srand(9);
    std::vector<int> one;
    for (int i = 0; i < 1000; ++i)
        one.push_back(plat::rand());
    const int after = plat::rand();
    plat::srand(9);
    // -1 lies outside the range of a draw, so a slot the run left unwritten fails the comparison.
    std::vector<int> run(1000, -1);
    plat::rand(run.data(), 3);
    // A run of length zero must not advance the state, or the 997 draws after it would be shifted
    // by one.
    plat::rand(run.data() + 3, 0);
    plat::rand(run.data() + 3, 997);
    EXPECT_EQ(run, one);
    EXPECT_EQ(plat::rand(), after);
    plat::resetRandForThisThread();
}

TEST(FourCC, HighByteIsFirstCharacter)
{
    EXPECT_EQ(plat::fourCC("chnk"), 0x63686E6B);
    EXPECT_EQ(plat::fourCCToString('midi'), "midi");
}

std::int64_t fakeCounter(void* ctx) { return *static_cast<std::int64_t*>(ctx); }

TEST(PerfCounter, InjectedClockAndFrequency)
{
    std::int64_t now = 1234;
    plat::setPerformanceCounterForTesting(&fakeCounter, &now, 10000);
    EXPECT_EQ(plat::queryPerformanceCounter(), 1234);
    EXPECT_EQ(plat::queryPerformanceFrequency(), 10000);
    // Ends the injection while now is still alive, since the counter reads it through the context
    // pointer.
    plat::setPerformanceCounterForTesting(nullptr, nullptr, 0);
    auto a = plat::queryPerformanceCounter();
    auto b = plat::queryPerformanceCounter();
    EXPECT_LE(a, b);
    EXPECT_EQ(plat::queryPerformanceFrequency(), 1000000000);
}

TEST(ThreadId, DiffersBetweenThreads)
{
    auto mine = plat::currentThreadId();
    EXPECT_EQ(mine, plat::currentThreadId());
    std::uint32_t theirs = 0;
    std::thread t([&] { theirs = plat::currentThreadId(); });
    t.join();
    EXPECT_NE(mine, theirs);
}

} // namespace

// Debugger output stays silent unless TORVIX_DEBUG_OUTPUT asks for it (set, not empty, not
// "0"); then each line reaches standard error. The test hook takes every line either way.
TEST(DebugOutput, SilentUnlessTheEnvironmentAsksForIt)
{
    const char* before = std::getenv(plat::kDebugOutputVariable);
    // Copied at once because setenv and unsetenv may invalidate the text getenv points to; before
    // itself is later tested only for null.
    const std::string kept = before ? before : "";
    const struct {
        const char* value; // null: not set
        bool shown;
    } rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(not set)");
        if (r.value)
            setenv(plat::kDebugOutputVariable, r.value, 1);
        else
            unsetenv(plat::kDebugOutputVariable);
        testing::internal::CaptureStderr();
        plat::outputDebugString("a debugger line\n");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, r.shown ? "a debugger line\n" : "");
        EXPECT_EQ(plat::debugOutputIsStandardError(), r.shown);

        std::vector<std::string> hooked;
        plat::setDebugOutputHook([](const char* text, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(text); },
                                 &hooked);
        testing::internal::CaptureStderr();
        plat::outputDebugString("hooked\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(plat::debugOutputIsStandardError());
        // The hook holds the address of this round's hooked vector and would also swallow the next
        // row's line, so it goes before the round ends.
        plat::setDebugOutputHook(nullptr, nullptr);
        EXPECT_EQ(hooked, std::vector<std::string>{"hooked\n"});
    }
    if (before)
        setenv(plat::kDebugOutputVariable, kept.c_str(), 1);
    else
        unsetenv(plat::kDebugOutputVariable);
}
