// The delays and the chorus allocate nothing while they process, take parameter
// changes (host automation on the audio thread), tempo changes and data codes.
// Sanitizer builds bring their own allocator; there the counting is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVIX_COUNT_ALLOCATIONS 0
#else
#define TORVIX_COUNT_ALLOCATIONS 1
#endif
#if TORVIX_COUNT_ALLOCATIONS
#include "engine/core/N4Event.h"
#include "engine/modules/modulation/AudioInput.h"
#include "engine/modules/modulation/Chorus.h"
#include "engine/modules/time/Delay.h"
#include "engine/modules/time/DiffusorDelayMKII.h"
#include "engine/modules/time/FilterTapDelay.h"
#include "engine/modules/time/FinalDelay.h"
#include "engine/modules/time/GrainCloud.h"
#include "engine/modules/time/MultiTapDelay.h"
#include "engine/modules/time/Stutter.h"
#include "engine/modules/time/TapeDelay.h"
#include "engine/modules/time/TorvixDelay.h"
#include "framework/zqStreamInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "engine/counting_allocator.h"

namespace {

using namespace Zel::N4;

// Builds and prepares a module before counting starts, then counts the allocations of 200 blocks
// and the calls made between them. The loop itself must stay free of anything that allocates,
// gtest messages included, or the module is blamed for it.
template <class Module>
long allocationsWhileRunning()
{
    // Declared before the module, so it outlives it; the module holds on to its address.
    zqStreamInfo info;
    info.setMaxBlockSize(256);
    std::unique_ptr<Module> m(new Module(nullptr, &info));
    m->prepare(&info);
    std::vector<float> l(1024), r(1024);
    float* ch[2] = {l.data(), r.data()};
    N4Event cc;
    cc.type = 0xB0;
    cc.data1 = 120;
    g_allocations = 0;
    t_counting = true;
    for (int block = 0; block < 200; ++block) {
        // Refilled every time because process works in place and overwrites the hits. Left and
        // right coincide only at frame 0.
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = (i % 97 == 0) ? 0.7f : 0.0f;
            r[i] = (i % 89 == 0) ? -0.7f : 0.0f;
        }
        const int n = block % 3 == 0 ? 1024 : 256; // longer blocks than prepared as well
        std::uint32_t flags = block % 5 == 0 ? zelPlugin::kProcessInputSilent : 0u;
        m->process(ch, ch, n, &flags, 0);
        // Steps through the rows in turn while the value cycles through 0, 1/6 up to 1, so over
        // the run a row meets different values.
        const int index = block % m->getParameterCount(true);
        m->setParameter(index, (block % 7) / 6.0f);
        m->getParameterInfo(index);
        if (block % 20 == 0) {
            // The new tempo, 60 to 240 bpm in steps of 20, must be in the stream info before the
            // module is told of the change.
            info.setTempoValue(60.0 + block);
            m->transport(zelPlugin::kTransportTempoChanged, 0.0);
            m->midiEvent(&cc);
            // The answers to these data codes are ignored: a code the module does not know must be
            // turned down without allocating too.
            m->setData('N4zz', nullptr, 0);
            std::int32_t size = 0;
            m->getData(33, &size);
            m->getData('lfo ', &size);
        }
    }
    // Stops before the return, so nothing done while leaving the function is counted.
    t_counting = false;
    return g_allocations.load();
}

TEST(RealtimeDelays, ProcessingAndParameterChangesAllocateNothing)
{
    g_allocations = 0;
    t_counting = true;
    // Two allocations: the vector object and its buffer of three floats. Without this check, a
    // counter that is not hooked in would read 0 and let every line below pass.
    std::unique_ptr<std::vector<float>> probe(new std::vector<float>(3));
    t_counting = false;
    ASSERT_EQ(g_allocations.load(), 2); // the counting allocator is in force
    EXPECT_EQ(allocationsWhileRunning<Delay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<DynamicDelay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<FinalDelay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<TorvixDelay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<TapeDelay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<Chorus>(), 0);
    EXPECT_EQ(allocationsWhileRunning<AudioInput>(), 0);
    EXPECT_EQ(allocationsWhileRunning<MultiTapDelay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<FilterTapDelay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<GrainCloud>(), 0);
    EXPECT_EQ(allocationsWhileRunning<DiffusorDelayMKII>(), 0);
    EXPECT_EQ(allocationsWhileRunning<DiffuserDelay>(), 0);
    EXPECT_EQ(allocationsWhileRunning<Stutter>(), 0);
}

} // namespace
#endif
