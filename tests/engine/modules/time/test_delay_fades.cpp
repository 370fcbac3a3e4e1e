// The delays' first echoes: the first sound after loading and the first sound after a
// silence come back at the level every later sound's echo has.
#include "../EffectRenderHarness.h"
#include "engine/core/N4Instance.h"
#include "engine/modules/dynamics/dynamics_render.h"
#include "framework/zqStreamInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kRate = 44100.0;

std::size_t frames(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

// Both channels: unit impulses at the given times.
dyntest::Stereo impulses(double seconds, std::initializer_list<double> at)
{
    dyntest::Stereo s = dyntest::constant(frames(seconds), 0.0f, 0.0f);
    for (double t : at)
        s.left[frames(t)] = s.right[frames(t)] = 1.0f;
    return s;
}

} // namespace

// A first hit (soon after loading, or after a second of silence: blocks with a silent
// input were skipped before it) and the same hit 3 s later give the same echoes.
TEST(DelayFirstEcho, FirstHitEchoesAtFullLevel)
{
    struct Case {
        const char* type;
        const char* settings;
        double first; // seconds of silence before the first hit
    } cases[] = {
        {"TorvixDelay", "<Sync>Off</Sync><Time>0.3</Time><Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"TorvixDelay", "<Sync>On</Sync><Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"TorvixDelay", "<Sync>Off</Sync><Time>0.3</Time><Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"TorvixDelay", "<Sync>On</Sync><Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"FinalDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"FinalDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"FilterTapDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"FilterTapDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"Delay", "<Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"Delay", "<Feedback>0</Feedback><Mix>1</Mix>", 0.05},
    };
    for (const Case& c : cases) {
        dyntest::Renderer r(kRate, 512);
        ASSERT_TRUE(r.load(std::string("<N4Part Type=\"") + c.type + "\">" + c.settings + "</N4Part>"));
        const double second = c.first + 3.0;
        const dyntest::Stereo out = r.render(impulses(second + 3.0, {c.first, second}));
        // The echoes after each hit (the hit itself and the next 2 ms left out).
        const float firstEcho = std::max(dyntest::peakOf(out.left, frames(c.first + 0.002), frames(second)),
                                         dyntest::peakOf(out.right, frames(c.first + 0.002), frames(second)));
        const float laterEcho = std::max(dyntest::peakOf(out.left, frames(second + 0.002), out.size()),
                                         dyntest::peakOf(out.right, frames(second + 0.002), out.size()));
        ASSERT_GT(laterEcho, 0.01f) << c.type << " " << c.settings;
        EXPECT_NEAR(dyntest::dB(firstEcho / laterEcho), 0.0, 0.2)
            << c.type << " " << c.settings << " after " << c.first << " s of silence";
    }
}

// A hit in the very first block after loading, and one 20 ms in, echo at the level the
// same hit has after a second of silence: for every delay type, at rates from 22.05 to
// 192 kHz, at small and large blocks, and with a host tempo that arrives with the first
// block. Whatever the first blocks after prepare do, they must not eat what is played in
// them. (GrainCloud is left out: its grains pick their stretches of the ring at random,
// so the echo of one hit has no fixed level.)
TEST(DelayFirstEcho, HitsInTheFirstBlocksAfterLoadingEchoInFull)
{
    using namespace effecttest;
    const struct {
        const char* type;
        const char* settings;
    } types[] = {
        {"Delay", "<Mix>1</Mix>"},
        {"DynamicDelay", "<Mix>1</Mix>"},
        {"FinalDelay", "<Mix>1</Mix>"},
        {"TorvixDelay", "<Mix>1</Mix>"},
        {"TapeDelay", ""},
        {"MultiTapDelay", ""},
        {"MultiTapSurround", ""},
        {"FilterTapDelay", "<Mix>1</Mix>"},
        {"DiffuserDelay", ""},
        {"DiffusorDelayMKII", ""},
    };
    const struct {
        double rate;
        int block;
        double hostTempo; // beats per minute told with the first block (loaded at 120)
    } streams[] = {{22050.0, 64, 120.0}, {44100.0, 512, 93.0}, {48000.0, 4096, 120.0}, {96000.0, 128, 120.0},
                   {192000.0, 1024, 140.0}};
    constexpr double kWindow = 0.8; // seconds after a hit in which its echoes are weighed
    std::vector<std::string> names;
    for (const auto& t : types)
        names.push_back(t.type);
    for (const auto& s : streams) {
        const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * s.rate); };
        EffectRender r(s.rate, s.block, 120.0);
        const SmallVoicePool pool(names);
        for (const auto& t : types) {
            // The energy of the echoes of a hit at `hit` seconds after loading (the hit
            // itself and the next 2 ms left out).
            const auto echoOfHitAt = [&](double hit) {
                EXPECT_TRUE(r.load(t.type, t.settings));
                r.renderer().streamInfo().setTempo(s.hostTempo);
                const Rendered out = r.render(impulse(at(hit + kWindow), at(hit), 1.0f, 1.0f), hit + kWindow);
                double e = 0.0;
                for (std::size_t i = at(hit + 0.002); i < out.frames(); ++i)
                    e += static_cast<double>(out.left[i]) * out.left[i] + static_cast<double>(out.right[i]) * out.right[i];
                return e;
            };
            const double reference = echoOfHitAt(1.0);
            ASSERT_GT(reference, 1e-4) << t.type << " at " << s.rate << " Hz";
            for (double hit : {0.0, 0.02}) {
                const double level = 10.0 * std::log10(std::max(echoOfHitAt(hit), 1e-30) / reference);
                EXPECT_NEAR(level, 0.0, 0.5) << t.type << " at " << s.rate << " Hz in blocks of " << s.block
                                             << ": a hit " << hit * 1000.0 << " ms after loading echoes at " << level
                                             << " dB";
            }
        }
    }
}

namespace {

// What a host sends around the first sounds after loading: the transport starts with the
// first block, and a tempo change, a stop and start, or a move of the time, feedback or
// mix row may come just before a hit.
enum HostEvent { kStart, kTempo, kStopStart, kTimeMove, kFeedbackMove, kMixMove };

const char* nameOf(HostEvent e)
{
    switch (e) {
    case kStart:
        return "the transport's start";
    case kTempo:
        return "a tempo change";
    case kStopStart:
        return "a stop and start";
    case kTimeMove:
        return "a time move";
    case kFeedbackMove:
        return "a feedback move";
    default:
        return "a mix move";
    }
}

// The source before the effect reports its silent blocks as silent (as an instrument or a
// silent track does), so the effect skips them and counts its tail. None of that may lose
// a hit: its echoes (or its tail) match those of the same hit, after the same event at
// the same time, from a source that never reports silence. Every delay type and reverb,
// and BeatCutter (tempo-synced), at 0 and 20 ms after loading, each at one of the streams
// in turn (22.05 to 192 kHz, blocks of 64 to 4096). Left out: GrainCloud (random grains),
// and Stutter and HalfTime: their cycles and read heads stand still over skipped silence,
// so a hit after any silence is repeated from elsewhere in their grid than from a source
// that never reports silence, whether or not the host sent anything before it.
void expectHitsRightAfterEchoInFull(HostEvent event)
{
    using namespace effecttest;
    struct Type {
        const char* type;
        const char* settings;
        const char* time;     // its delay or time row, if any
        const char* feedback; // its feedback row, if any
    };
    const Type types[] = {
        {"Delay", "<Mix>1</Mix>", "Time", "Feedback"},
        {"DynamicDelay", "<Mix>1</Mix>", "Time", "Feedback"},
        {"FinalDelay", "<Mix>1</Mix>", "Time", "Feedback"},
        {"TorvixDelay", "<Mix>1</Mix>", "Time", "Feedback"},
        {"TapeDelay", "", "Time", "Feedback"},
        {"MultiTapDelay", "", "Delay", "Feedback"},
        {"MultiTapSurround", "", "Delay", "Feedback"},
        {"FilterTapDelay", "<Mix>1</Mix>", "MasterDelay", "Feedback"},
        {"DiffuserDelay", "", "Delay", "Fdbk"},
        {"DiffusorDelayMKII", "", "Delay", "Fdbk"},
        {"BeatCutter", "", nullptr, nullptr},
        {"StereoReverb", "<Mix>1</Mix>", "PreDelay", nullptr},
        {"SurroundReverb", "<Mix>1</Mix>", "PreDelay", nullptr},
        {"SpringReverb", "<Mix>1</Mix>", "PreDelay", nullptr},
        {"NonLinearReverb", "<Mix>1</Mix>", "PreDelay", nullptr},
        {"EconomyReverb", "<Mix>1</Mix>", "PreDelay", nullptr},
    };
    const struct {
        double rate;
        int block;
    } streams[] = {{22050.0, 64}, {44100.0, 512}, {48000.0, 4096}, {96000.0, 128}, {192000.0, 1024}};
    constexpr int kStreams = sizeof(streams) / sizeof(streams[0]);
    constexpr double kWindow = 0.8; // seconds after a hit in which its echoes are weighed

    std::vector<std::string> names;
    for (const Type& t : types)
        names.push_back(t.type);
    int round = static_cast<int>(event);
    for (const Type& t : types) {
        const char* key = event == kTimeMove ? t.time : event == kFeedbackMove ? t.feedback : "Mix";
        if (!key)
            continue;
        const auto& s = streams[round++ % kStreams];
        const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * s.rate); };
        EffectRender r(s.rate, s.block, 120.0);
        const SmallVoicePool pool(names);
        // Echo energy of a hit `hit` seconds after loading, the event just before it (the
        // hit itself and the next 2 ms left out).
        const auto echoOfHitAt = [&](EffectRender::Feed feed, double hit) {
            r.setFeed(feed);
            EXPECT_TRUE(r.load(t.type, t.settings));
            if (hit > 0.0)
                r.render(Stereo(at(hit)), hit); // starts the transport with its first block
            else
                r.renderer().settle();
            Zel::N4::N4Instance* engine = r.renderer().engine();
            zqStreamInfo& info = r.renderer().streamInfo();
            switch (event) {
            case kTempo:
                info.setTempo(93.0);
                engine->transport(zelPlugin::kTransportTempoChanged, 0.0);
                break;
            case kStopStart:
                info.setPlaying(false);
                engine->transport(zelPlugin::kTransportStopped, 0.0);
                info.setPlaying(true);
                engine->transport(zelPlugin::kTransportStarted, 0.0);
                break;
            case kTimeMove:
            case kFeedbackMove:
            case kMixMove:
                for (std::int32_t i = 0; i < r.module()->getParameterCount(false); ++i)
                    if (std::string(r.module()->getParameterInfo(i)->key) == key) {
                        const float v = r.module()->getParameter(i);
                        r.module()->setParameter(i, v > 0.0f ? 0.5f * v : 0.5f);
                    }
                break;
            default:
                break;
            }
            const Rendered out = r.render(impulse(at(kWindow), 0, 1.0f, 1.0f), kWindow);
            double e = 0.0;
            for (std::size_t i = at(0.002); i < out.frames(); ++i)
                e += static_cast<double>(out.left[i]) * out.left[i] + static_cast<double>(out.right[i]) * out.right[i];
            return e;
        };
        for (double hit : {0.0, 0.02}) {
            const double reference = echoOfHitAt(EffectRender::Feed::EveryBlockSounds, hit);
            ASSERT_GT(reference, 1e-4) << t.type << " after " << nameOf(event);
            const double level =
                10.0 * std::log10(std::max(echoOfHitAt(EffectRender::Feed::SilenceFlagged, hit), 1e-30) / reference);
            EXPECT_NEAR(level, 0.0, 0.5) << t.type << " at " << s.rate << " Hz in blocks of " << s.block << ": "
                                         << nameOf(event) << " just before a hit " << hit * 1000.0
                                         << " ms after loading, its echoes at " << level << " dB";
        }
    }
}

} // namespace

// One test per event, so they run side by side.
TEST(DelayFirstEcho, HitsRightAfterTheTransportStartsEchoInFull) { expectHitsRightAfterEchoInFull(kStart); }
TEST(DelayFirstEcho, HitsRightAfterATempoChangeEchoInFull) { expectHitsRightAfterEchoInFull(kTempo); }
TEST(DelayFirstEcho, HitsRightAfterAStopAndStartEchoInFull) { expectHitsRightAfterEchoInFull(kStopStart); }
TEST(DelayFirstEcho, HitsRightAfterATimeMoveEchoInFull) { expectHitsRightAfterEchoInFull(kTimeMove); }
TEST(DelayFirstEcho, HitsRightAfterAFeedbackMoveEchoInFull) { expectHitsRightAfterEchoInFull(kFeedbackMove); }
TEST(DelayFirstEcho, HitsRightAfterAMixMoveEchoInFull) { expectHitsRightAfterEchoInFull(kMixMove); }
