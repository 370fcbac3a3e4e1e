// The record of the reports that went to the host and the ways it gave them back: a value
// the host gives back by one way is an echo while it is a report not yet given back by that
// way (the oldest such, and every older one goes with it); any other value is the host's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// One step of a case: a report sent, a value come back by a way (an echo or the host's
// own), or every report given back by a way.
struct Step {
    enum Kind { Sent, Echo, Own, All } kind;
    float value;
    ZelVstEditQueue::HandBack way = kQueue;
};
Step sent(float v) { return {Step::Sent, v}; }
Step echo(float v, ZelVstEditQueue::HandBack way = kQueue) { return {Step::Echo, v, way}; }
Step own(float v, ZelVstEditQueue::HandBack way = kQueue) { return {Step::Own, v, way}; }
Step all(ZelVstEditQueue::HandBack way) { return {Step::All, 0.f, way}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"given back in order, each once", {sent(0.1f), sent(0.2f), sent(0.3f), echo(0.1f), echo(0.2f), echo(0.3f), own(0.3f)}},
    {"given back late, after more reports", {sent(0.1f), echo(0.1f), sent(0.2f), sent(0.3f), sent(0.4f), echo(0.2f)}},
    {"the host skips some: the older ones count as given back",
     {sent(0.1f), sent(0.2f), sent(0.3f), echo(0.3f), own(0.1f), own(0.2f)}},
    {"one way's echo is no other way's",
     {sent(0.5f), echo(0.5f, kQueue), echo(0.5f, kController), echo(0.5f, kVst2), own(0.5f, kQueue),
      own(0.5f, kController), own(0.5f, kVst2)}},
    {"a value equal to a report given back already is the host's",
     {sent(0.47f), echo(0.47f), sent(0.79f), own(0.47f), echo(0.79f)}},
    {"never sent: the host's", {sent(0.2f), own(0.21f), echo(0.2f), own(0.f)}},
    {"a value sent twice comes back twice: the oldest first",
     {sent(0.6f), sent(0.9f), sent(0.6f), echo(0.6f), echo(0.9f), echo(0.6f), own(0.6f)}},
    {"the second of a value sent twice takes the report between with it",
     {sent(0.6f), sent(0.9f), sent(0.6f), echo(0.6f), echo(0.6f), own(0.9f)}},
    {"compared as host values (0 to 1)", {sent(1.25f), sent(-0.5f), echo(1.f), echo(0.f), own(1.f)}},
    {"everything given back by one way", {sent(0.1f), sent(0.2f), all(kQueue), own(0.2f, kQueue), echo(0.2f, kVst2)}},
    {"nothing sent", {own(0.f), own(1.f), own(0.5f, kVst2)}},
};

TEST(EditQueueReports, EchoesAndTheHostsOwnValues)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ZelVstEditQueue q;
        q.resize(3);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ", value " + std::to_string(s.value));
            if (s.kind == Step::Sent)
                q.sent(1, s.value);
            else if (s.kind == Step::All)
                q.handedBackAll(1, s.way);
            else
                EXPECT_EQ(q.handBack(1, s.value, s.way), s.kind == Step::Echo);
            // Parameters keep records of their own.
            EXPECT_FALSE(q.handBack(0, s.value, s.way));
            EXPECT_FALSE(q.handBack(2, s.value, s.way));
        }
    }
}

// The record keeps the last reports: older ones come back as the host's own values; the ring
// goes round many times and the newest still come back as echoes.
TEST(EditQueueReports, KeepsTheLastReportsRoundAndRound)
{
    ZelVstEditQueue q;
    q.resize(1);
    const int kept = static_cast<int>(ZelVstEditQueue::kSentKept);
    for (int round : {1, 10, 1000}) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int reports = round * kept + 5;
        auto valueOf = [&](int i) { return static_cast<float>(i % 5000) / 5000.f; };
        for (int i = 0; i < reports; ++i)
            q.sent(0, valueOf(i));
        for (int i = reports - kept - 3; i < reports - kept; ++i)
            EXPECT_FALSE(q.handBack(0, valueOf(i), kQueue)) << "report " << i << " was forgotten";
        for (int i = reports - kept; i < reports; ++i)
            EXPECT_TRUE(q.handBack(0, valueOf(i), kQueue)) << "report " << i;
    }
    // Out of the room: nothing.
    q.sent(1, 0.5f);
    q.sent(-1, 0.5f);
    EXPECT_FALSE(q.handBack(1, 0.5f, kQueue));
    EXPECT_FALSE(q.handBack(-1, 0.5f, kQueue));
    EXPECT_FALSE(q.handBack(0, std::numeric_limits<float>::quiet_NaN(), kQueue));
}

// Reports sent on one thread come back on two others, by a way each, while more go out
// (never more than half the record ahead of the slower one): each is an echo, once.
TEST(EditQueueReports, ReportsComeBackOnOtherThreadsWhileMoreGoOut)
{
    ZelVstEditQueue q;
    q.resize(1);
    constexpr int kReports = 20000;
    constexpr int kAhead = static_cast<int>(ZelVstEditQueue::kSentKept) / 2;
    std::atomic<int> published{0};
    std::atomic<int> back[2] = {};
    int echoes[2] = {0, 0};
    auto valueOf = [](int i) { return static_cast<float>(i) / kReports; };
    auto giveBack = [&](int reader, ZelVstEditQueue::HandBack way) {
        for (int i = 0; i < kReports; ++i) {
            while (published.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
            echoes[reader] += q.handBack(0, valueOf(i), way) ? 1 : 0;
            echoes[reader] -= q.handBack(0, valueOf(i), way) ? 1 : 0; // once only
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
    EXPECT_EQ(echoes[0], kReports);
    EXPECT_EQ(echoes[1], kReports);
}

} // namespace
