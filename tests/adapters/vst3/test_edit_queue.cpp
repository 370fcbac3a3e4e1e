// The record of the reports that went to the host and what the host showed of each way it
// gives them back by: by a way the host never gave back by, every value is the host's own,
// whatever report it equals; by a live way, a report comes back however late, in order,
// maybe twice or rounded; a value of the host's own ends the wait for the reports before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "adapters/vst3/ZelVstEditQueue.h"

using Steinberg::Vst::ZelVstEditQueue;

namespace {

constexpr ZelVstEditQueue::HandBack kQueue = ZelVstEditQueue::kInputQueue;
constexpr ZelVstEditQueue::HandBack kController = ZelVstEditQueue::kController;
constexpr ZelVstEditQueue::HandBack kVst2 = ZelVstEditQueue::kVst2;

// One step of a case, at a moment in milliseconds: a report sent, a value come back by a way
// (an echo, or the host's own, after which the caller ends the wait as the processor does),
// or the next value by a way announced as the host's own.
struct Step {
    enum Kind { Sent, Echo, Own, OwnNext } kind;
    float value;
    std::uint32_t at;
    ZelVstEditQueue::HandBack way = kQueue;
};
Step sent(float v, std::uint32_t at) { return {Step::Sent, v, at}; }
Step echo(float v, std::uint32_t at, ZelVstEditQueue::HandBack way = kQueue) { return {Step::Echo, v, at, way}; }
Step own(float v, std::uint32_t at, ZelVstEditQueue::HandBack way = kQueue) { return {Step::Own, v, at, way}; }
Step ownNext(float v, std::uint32_t at, ZelVstEditQueue::HandBack way = kQueue) { return {Step::OwnNext, v, at, way}; }

// Rounded as hosts keep values: six significant digits, 1/1000, 1/127.
float sixDigits(float v) { return std::stof(std::to_string(static_cast<double>(v)).substr(0, 8)); }
float thousandths(float v) { return std::round(v * 1000.f) / 1000.f; }
float midiSteps(float v) { return std::round(v * 127.f) / 127.f; }

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// The first two steps of many cases: a report given back at once makes the way live.
#define LIVE(way) sent(0.99f, 0), echo(0.99f, 2, way)

const Case kCases[] = {
    {"a way never given back by: the host's values, whatever report they equal",
     {sent(20 / 127.f, 0), sent(22 / 127.f, 40), sent(26 / 127.f, 80), sent(30 / 127.f, 120), own(26 / 127.f, 130, kVst2),
      own(20 / 127.f, 140, kVst2), own(22 / 127.f, 150, kVst2), own(30 / 127.f, 160, kVst2)}},
    {"first contact: the report of the moment, soon after it went, is an echo",
     {sent(0.5f, 0), echo(0.5f, 20), sent(0.6f, 40), echo(0.6f, 90)}},
    {"first contact too late, or an older report: the host's",
     {sent(0.5f, 0), own(0.5f, 1500), sent(0.5f, 2000), sent(0.6f, 2010), own(0.5f, 2020)}},
    {"a switch clicked on and off, then the host's lane plays off, on, off",
     {sent(1.f, 0), sent(0.f, 100), echo(0.f, 200, kVst2), own(1.f, 300, kVst2), own(0.f, 350, kVst2),
      own(1.f, 400, kVst2)}},
    {"live: given back in order, each once", {LIVE(kQueue), sent(0.1f, 10), sent(0.2f, 20), sent(0.3f, 30),
                                              echo(0.1f, 60), echo(0.2f, 70), echo(0.3f, 80), own(0.3f, 1000)}},
    {"live: given back seconds late, after a stall", {LIVE(kController), sent(0.1f, 100), sent(0.2f, 140),
                                                      sent(0.3f, 180), echo(0.1f, 3100, kController),
                                                      echo(0.2f, 3140, kController), echo(0.3f, 3180, kController),
                                                      own(0.2f, 3800, kController)}},
    {"live: each given back twice, the copies interleaved",
     {LIVE(kController), sent(0.3f, 10), echo(0.3f, 13, kController), sent(0.4f, 50), echo(0.4f, 53, kController),
      echo(0.3f, 63, kController), echo(0.4f, 103, kController), own(0.3f, 1000, kController)}},
    {"live: rounded to six digits, to 1/1000 and to MIDI steps",
     {LIVE(kVst2), sent(0.123457f, 10), sent(0.3333333f, 20), sent(110 / 127.f, 30), sent(0.7777f, 40),
      echo(sixDigits(0.123457f), 60, kVst2), echo(thousandths(0.3333333f), 70, kVst2),
      echo(midiSteps(110 / 127.f), 80, kVst2), echo(midiSteps(0.7777f), 90, kVst2), own(0.5f, 100, kVst2)}},
    {"live: with a later report's value (coalesced); the skipped ones never come back",
     {LIVE(kQueue), sent(0.1f, 10), sent(0.2f, 20), sent(0.3f, 30), echo(0.3f, 60), own(0.1f, 700)}},
    {"live: a value sent twice comes back twice, in order",
     {LIVE(kQueue), sent(0.6f, 10), sent(0.9f, 20), sent(0.6f, 30), sent(0.2f, 40), echo(0.6f, 80), echo(0.9f, 90),
      echo(0.6f, 100), echo(0.2f, 110)}},
    {"live: the host's own value ends the wait for the reports before it",
     {LIVE(kQueue), sent(0.2f, 10), sent(0.3f, 20), own(0.25f, 30), own(0.2f, 40), own(0.3f, 50), sent(0.4f, 60),
      echo(0.4f, 70)}},
    {"live: one way's echo is no other way's",
     {LIVE(kQueue), sent(0.5f, 10), echo(0.5f, 20, kQueue), own(0.5f, 1500, kController), own(0.5f, 1600, kVst2)}},
    {"live: awaited no longer than the longest a host takes",
     {LIVE(kQueue), sent(0.2f, 100), sent(0.3f, 110), own(0.2f, 4500)}},
    {"live: still so after a pause",
     {LIVE(kQueue), sent(0.3f, 60000), sent(0.4f, 60010), echo(0.3f, 60100), echo(0.4f, 60110)}},
    {"the value the VST 2 door passes on is the host's own, once and soon",
     {LIVE(kQueue), sent(0.3f, 10), ownNext(0.3f, 12), own(0.3f, 20), sent(0.4f, 30), echo(0.4f, 35),
      ownNext(0.4f, 40), sent(0.5f, 45), echo(0.5f, 50), own(0.4f, 60), sent(0.55f, 65), echo(0.55f, 70), sent(0.6f, 80),
      ownNext(0.6f, 90), echo(0.6f, 600)}},
    {"compared as host values (0 to 1)", {sent(1.25f, 0), echo(1.f, 5), sent(-0.5f, 10), echo(0.f, 15)}},
    {"never sent: the host's", {own(0.f, 0), own(1.f, 10), own(0.5f, 20, kVst2), sent(0.2f, 30), own(0.21f, 40)}},
};
#undef LIVE

TEST(EditQueueReports, EchoesAndTheHostsOwnValues)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ZelVstEditQueue q;
        q.resize(3);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ", value " + std::to_string(s.value));
            // The moments start far from the clock's wrap and go over it.
            const std::uint32_t at = s.at - 3000u;
            switch (s.kind) {
            case Step::Sent:
                q.sent(1, s.value, at);
                break;
            case Step::OwnNext:
                q.ownComesNext(1, s.way, s.value, at);
                break;
            case Step::Echo:
            case Step::Own: {
                const bool isEcho = q.handBack(1, s.value, s.way, at);
                EXPECT_EQ(isEcho, s.kind == Step::Echo);
                if (!isEcho)
                    q.hostsOwn(1, s.way);
                break;
            }
            }
            // Parameters keep records of their own.
            EXPECT_FALSE(q.handBack(0, s.value, s.way, at));
            EXPECT_FALSE(q.handBack(2, s.value, s.way, at));
        }
    }
}

// A way is live for each parameter on its own: a host that plays back at once what it just
// heard (one report of each parameter, as Randomize makes) shows nothing of the reports of
// another parameter.
TEST(EditQueueReports, LiveForEachParameterOnItsOwn)
{
    ZelVstEditQueue q;
    q.resize(3);
    q.sent(0, 0.5f, 0);
    EXPECT_TRUE(q.handBack(0, 0.5f, kQueue, 5));
    q.sent(2, 0.7f, 10);
    EXPECT_TRUE(q.handBack(2, 0.7f, kQueue, 12)); // the value of the moment, played back at once
    q.sent(1, 0.2f, 20);
    q.sent(1, 0.3f, 30);
    EXPECT_FALSE(q.handBack(1, 0.2f, kQueue, 40)) << "another parameter's echo made this one's awaited";
    q.hostsOwn(1, kQueue);
    q.sent(0, 0.6f, 100);
    q.sent(0, 0.65f, 110);
    EXPECT_TRUE(q.handBack(0, 0.6f, kQueue, 120)) << "awaited by the way live for the parameter";
    EXPECT_TRUE(q.handBack(0, 0.65f, kQueue, 130));
    // The report of the moment comes back while a controller moved on: an echo still.
    q.sent(1, 0.8f, 200);
    q.post(1, 0.85f);
    EXPECT_TRUE(q.handBack(1, 0.8f, kQueue, 210));
}

// A host whose first reports of a parameter come back after the next ones went: they are
// taken as its own until one comes back as the newest; that one, by the way the last of
// them came, brings the plug-in back to it. An echo after a value of the host's own by
// another way brings nothing back.
TEST(EditQueueReports, TheNewestReportBringsBackWhatEarlierHandBacksTook)
{
    ZelVstEditQueue q;
    q.resize(1);
    bool brings = true;
    // Reports 40 ms apart, each given back 60 ms after it went.
    q.sent(0, 0.1f, 0);
    q.sent(0, 0.2f, 40);
    EXPECT_FALSE(q.handBack(0, 0.1f, kQueue, 60, &brings));
    EXPECT_FALSE(brings);
    q.hostsOwn(0, kQueue);
    q.sent(0, 0.3f, 80);
    EXPECT_FALSE(q.handBack(0, 0.2f, kQueue, 100, &brings));
    EXPECT_FALSE(brings);
    q.hostsOwn(0, kQueue);
    EXPECT_FALSE(q.handBack(0, 0.3f, kQueue, 140, &brings)); // closed by the one before
    q.hostsOwn(0, kQueue);
    q.sent(0, 0.35f, 160); // the last, after the last of them: the plug-in stays at 0.3
    EXPECT_TRUE(q.handBack(0, 0.35f, kQueue, 220, &brings));
    EXPECT_TRUE(brings);
    EXPECT_TRUE(q.handBack(0, 0.35f, kQueue, 230, &brings)); // a copy: brought back once
    EXPECT_FALSE(brings);
    q.sent(0, 0.4f, 300);
    q.sent(0, 0.5f, 340);
    EXPECT_FALSE(q.handBack(0, 0.45f, kController, 350, &brings)); // the host's own by the controller
    q.hostsOwn(0, kController);
    EXPECT_TRUE(q.handBack(0, 0.5f, kQueue, 360, &brings));
    EXPECT_FALSE(brings) << "an echo took back the host's own value that came by another way";
}

// The record keeps the last reports: older ones come back as the host's own values; the ring
// goes round many times and the newest still come back as echoes, however many wait.
TEST(EditQueueReports, KeepsTheLastReportsRoundAndRound)
{
    const int kept = static_cast<int>(ZelVstEditQueue::kSentKept);
    for (int round : {1, 10, 1000}) {
        SCOPED_TRACE("round " + std::to_string(round));
        ZelVstEditQueue q;
        q.resize(1);
        q.sent(0, 0.5f, 0);
        ASSERT_TRUE(q.handBack(0, 0.5f, kQueue, 1)); // the way is live
        // Three that go out of the record (values no later report has), then the rest.
        const float forgotten[] = {0.95f, 0.96f, 0.97f};
        auto valueOf = [](int i) { return static_cast<float>(i % 81) / 100.f; };
        const int reports = round * kept;
        for (float v : forgotten)
            q.sent(0, v, 10);
        for (int i = 0; i < reports; ++i)
            q.sent(0, valueOf(i), 10);
        for (float v : forgotten)
            EXPECT_FALSE(q.handBack(0, v, kQueue, 100)) << "report " << v << " was forgotten";
        for (int i = reports - kept; i < reports; ++i)
            EXPECT_TRUE(q.handBack(0, valueOf(i), kQueue, 100)) << "report " << i;
    }
    // Out of the room: nothing.
    ZelVstEditQueue q;
    q.resize(1);
    q.sent(1, 0.5f, 0);
    q.sent(-1, 0.5f, 0);
    EXPECT_FALSE(q.handBack(1, 0.5f, kQueue, 1));
    EXPECT_FALSE(q.handBack(-1, 0.5f, kQueue, 1));
    EXPECT_FALSE(q.handBack(0, std::numeric_limits<float>::quiet_NaN(), kQueue, 1));
}

// Reports sent on one thread come back on two others, by a way each and each twice, while
// more go out (never more than half the record ahead of the slower one): each is an echo.
TEST(EditQueueReports, ReportsComeBackOnOtherThreadsWhileMoreGoOut)
{
    ZelVstEditQueue q;
    q.resize(1);
    constexpr int kReports = 20000;
    constexpr int kAhead = static_cast<int>(ZelVstEditQueue::kSentKept) / 2;
    // Both ways live before the run.
    q.sent(0, 1.f);
    ASSERT_TRUE(q.handBack(0, 1.f, kQueue));
    ASSERT_TRUE(q.handBack(0, 1.f, kController));
    std::atomic<int> published{0};
    std::atomic<int> back[2] = {};
    int echoes[2] = {0, 0};
    auto valueOf = [](int i) { return static_cast<float>(i) / kReports * 0.9f; };
    auto giveBack = [&](int reader, ZelVstEditQueue::HandBack way) {
        for (int i = 0; i < kReports; ++i) {
            while (published.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
            echoes[reader] += q.handBack(0, valueOf(i), way) ? 1 : 0;
            echoes[reader] += q.handBack(0, valueOf(i), way) ? 1 : 0; // a copy
            back[reader].store(i + 1, std::memory_order_release);
        }
    };
    std::thread audio([&] { giveBack(0, kQueue); });
    std::thread host([&] { giveBack(1, kController); });
    for (int i = 0; i < kReports; ++i) {
        while (i - std::min(back[0].load(std::memory_order_acquire), back[1].load(std::memory_order_acquire)) >= kAhead)
            std::this_thread::yield();
        q.sent(0, valueOf(i));
        published.store(i + 1, std::memory_order_release);
    }
    audio.join();
    host.join();
    EXPECT_EQ(echoes[0], 2 * kReports);
    EXPECT_EQ(echoes[1], 2 * kReports);
}

} // namespace
