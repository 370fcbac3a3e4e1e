// The tube synth's voices rendered side by side in vector lanes against the same voices
// rendered one by one: every sample equal to the bit, through held chords, notes started
// between blocks (each voice's tick at its own time), voices ending and being stolen in
// the middle of a group, an idle voice beside a group, every per-sample option, and at
// the baseline's four lanes as well as this CPU's eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/crt_rand.h"
#include "product/dsp/TubeSynthLanes.h"
#include "product/dsp/TubeSynthVoice.h"
#include "tube_synth_rig.h"

namespace {

using tubetest::SynthRig;
using tubetest::V;

// One scene: settings and a script of notes and renders; answers the left channel.
struct Scene {
    const char* name;
    float sampleRate;
    int block;
    std::function<void(SynthRig&)> settings;
    std::function<void(SynthRig&, std::vector<float>&)> script;
};

void append(std::vector<float>& out, const std::vector<float>& more) { out.insert(out.end(), more.begin(), more.end()); }

// The scene rendered one way, from the same point of the thread's random sequence.
std::vector<float> renderScene(const Scene& scene, bool lanes, TubeSynthCpuLevel level)
{
    plat::resetRandForThisThread();
    SynthRig rig(scene.sampleRate, scene.block);
    rig.synth->setVoiceRendering(lanes, level);
    scene.settings(rig);
    std::vector<float> out;
    scene.script(rig, out);
    EXPECT_FALSE(rig.mismatch) << scene.name;
    return out;
}

void everyOption(SynthRig& rig, float source, float destination)
{
    rig.set(V::kPolyphony, 1.0f);
    rig.set(V::kMixDrive, 0.8f);
    rig.set(V::kMixRing, 0.6f);
    rig.set(V::kHpfDrive, 0.9f);
    rig.set(V::kLpfDrive, 0.8f);
    rig.set(V::kLpfReso, 0.85f);
    rig.set(V::kHpfReso, 0.6f);
    rig.set(V::kLpfSlope, 0.6f);
    rig.set(V::kHpfSlope, 0.3f);
    rig.set(V::kMod1Source, source);
    rig.set(V::kMod1Dest, destination);
    rig.set(V::kMod1Depth, 0.85f);
    rig.set(V::kAmpShape, 0.8f);
    rig.set(V::kDust, 0.9f);
    rig.set(V::kOsc1Shape, 0.8f);
    rig.set(V::kOsc2Shape, 0.1f);
    rig.set(V::kModWheelDest, 0.667f);
    rig.set(V::kModWheelPos, 0.7f);
}

// Eight keys, each a few odd frames after the last, so that no two voices tick together.
void staggeredChord(SynthRig& rig, std::vector<float>& out, int firstKey = 36, int keys = 8)
{
    for (int k = 0; k < keys; ++k) {
        rig.note(firstKey + 5 * k, 60 + 7 * k);
        append(out, rig.render(37 + 11 * k));
    }
    append(out, rig.render(9600));
}

std::vector<Scene> scenes()
{
    std::vector<Scene> all;
    all.push_back({"held chord", 48000.0f, 512, [](SynthRig& rig) { rig.set(V::kPolyphony, 1.0f); },
                   [](SynthRig& rig, std::vector<float>& out) {
                       for (int k = 0; k < 8; ++k)
                           rig.note(36 + 3 * k);
                       append(out, rig.render(12000));
                   }});
    all.push_back({"staggered starts at 44.1 kHz", 44100.0f, 256, [](SynthRig& rig) { rig.set(V::kPolyphony, 1.0f); },
                   [](SynthRig& rig, std::vector<float>& out) { staggeredChord(rig, out); }});
    all.push_back({"staggered starts at 192 kHz", 192000.0f, 1024,
                   [](SynthRig& rig) { rig.set(V::kPolyphony, 1.0f); },
                   [](SynthRig& rig, std::vector<float>& out) { staggeredChord(rig, out); }});
    // a short release: voices end one after another in the middle of a group; more keys
    // than voices: the oldest are stolen (hard stop) and fade beside the new ones
    all.push_back({"releases and steals", 48000.0f, 256,
                   [](SynthRig& rig) {
                       rig.set(V::kPolyphony, 1.0f);
                       rig.set(V::kEnv2Rel, 0.2f);
                       rig.set(V::kEnv1Rel, 0.2f);
                   },
                   [](SynthRig& rig, std::vector<float>& out) {
                       staggeredChord(rig, out, 40, 8);
                       for (int k = 0; k < 8; k += 2) {
                           rig.off(40 + 5 * k);
                           append(out, rig.render(301));
                       }
                       staggeredChord(rig, out, 43, 6); // 4 held + 6: two are stolen
                       rig.off(43, 128);                // a hard stop by velocity 128
                       append(out, rig.render(4800));
                   }});
    // the single voice falls idle after 8 s of silence; new keys sound beside it
    all.push_back({"idle voice beside a group", 22050.0f, 512, [](SynthRig& rig) { rig.set(V::kPolyphony, 1.0f); },
                   [](SynthRig& rig, std::vector<float>& out) {
                       append(out, rig.render(22050 * 9));
                       staggeredChord(rig, out, 50, 5);
                   }});
    // every per-sample option, with audio-rate modulation from each oscillator to each
    // destination
    for (int source = 2; source <= 3; ++source)
        for (int destination = 0; destination < 5; ++destination) {
            const float s = static_cast<float>(source) / 3.0f, d = static_cast<float>(destination) / 4.0f;
            all.push_back({"every option", 96000.0f, 384, [s, d](SynthRig& rig) { everyOption(rig, s, d); },
                           [](SynthRig& rig, std::vector<float>& out) {
                               rig.cc(1, 100);
                               staggeredChord(rig, out, 38, 6);
                           }});
        }
    // parameter moves while the group plays: drive and shape switch on for some voices
    // only (their smoothed copies differ), mixer levels glide, the slope moves
    all.push_back({"moves while playing", 48000.0f, 256, [](SynthRig& rig) { rig.set(V::kPolyphony, 1.0f); },
                   [](SynthRig& rig, std::vector<float>& out) {
                       staggeredChord(rig, out, 45, 4);
                       rig.set(V::kMixDrive, 0.7f);
                       rig.set(V::kAmpShape, 0.4f);
                       rig.set(V::kLpfDrive, 0.9f);
                       rig.set(V::kMixOsc2, 0.2f);
                       rig.set(V::kLpfSlope, 0.2f);
                       append(out, rig.render(53));
                       staggeredChord(rig, out, 47, 4);
                       rig.set(V::kMixDrive, 0.0f);
                       rig.set(V::kAmpShape, 0.0f);
                       rig.set(V::kLpfDrive, 0.0f);
                       append(out, rig.render(9600));
                   }});
    return all;
}

// The first sample where two renders differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    return -1;
}

TEST(TubeSynthLanes, GroupRendersEveryVoiceAsItRendersAlone)
{
    // every level this CPU has
    std::vector<TubeSynthCpuLevel> levels;
    for (TubeSynthCpuLevel level :
         {TubeSynthCpuLevel::kBaseline, TubeSynthCpuLevel::kAvx2, TubeSynthCpuLevel::kAvx512})
        if (level <= TubeSynthVoice::bestCpuLevel())
            levels.push_back(level);
    for (TubeSynthCpuLevel level : levels) {
        for (const Scene& scene : scenes()) {
            const std::string where = std::string(scene.name) + " at " +
                                      std::to_string(static_cast<int>(scene.sampleRate)) + " Hz, level " +
                                      std::to_string(static_cast<int>(level));
            const std::vector<float> alone = renderScene(scene, false, level);
            const std::vector<float> lanes = renderScene(scene, true, level);
            ASSERT_EQ(alone.size(), lanes.size()) << where;
            const long at = firstDifference(alone, lanes);
            EXPECT_EQ(at, -1) << where << ": sample " << at << " alone " << (at >= 0 ? alone[at] : 0.0f) << " lanes "
                              << (at >= 0 ? lanes[at] : 0.0f);
            double peak = 0.0;
            for (float x : lanes)
                peak = std::max(peak, std::fabs(static_cast<double>(x)));
            EXPECT_GT(peak, 0.01) << where; // the scene sounds
        }
    }
}

} // namespace
