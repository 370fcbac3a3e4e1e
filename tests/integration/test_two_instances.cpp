// Two instances of the built bundle alive in one process: each renders as if it were
// alone.
#include "conformance_host.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace conformance;

constexpr ParamID kArp = 2;
constexpr ParamID kPolyphony = 5;
constexpr ParamID kOsc2Mix = 18;
constexpr ParamID kDrift = 53;

using Samples = std::vector<float>;

class TwoInstances : public Fixture
{
protected:
    void SetUp() override { context = IPtr<torvix::host::HostContext>(new torvix::host::HostContext, false); }

    std::unique_ptr<Plug> make()
    {
        auto p = Plug::create(factory(), context->unknown());
        EXPECT_TRUE(p);
        return p;
    }

    IPtr<torvix::host::HostContext> context;
};

// Notes held from the first block, rendered block by block (left channel kept), so
// that instances can be interleaved.
struct Player
{
    Plug& plug;
    Block block;
    Samples left;
    Player(Plug& p, std::initializer_list<std::pair<ParamID, double>> settings, std::initializer_list<int32> notes)
        : plug(p), block(p.component, 256, 48000.0)
    {
        prepare(plug, 48000.0, 256);
        for (const auto& s : settings)
            block.setParameter(s.first, s.second);
        for (int32 n : notes)
            block.noteOn(n, 0.8f);
    }
    ~Player() { unprepare(plug); }
    void step()
    {
        ASSERT_EQ(block.run(plug.processor, 256), kResultOk);
        left.insert(left.end(), block.out(0, 0), block.out(0, 0) + 256);
    }
};

double rms(const Samples& s)
{
    double sum = 0.0;
    for (float v : s)
        sum += double(v) * v;
    return s.empty() ? 0.0 : std::sqrt(sum / s.size());
}

// Runs f on a thread of its own: a fresh per-thread random sequence.
template <typename F>
void onFreshThread(F f)
{
    std::thread t(f);
    t.join();
}

// Each instance on a thread of its own gets the same per-thread random sequence as an
// instance alone; two instances working in strict alternation then render exactly what
// one renders alone, sample for sample. Any state one instance wrote and the other read
// (a shared table, buffer or counter) would show here.
TEST_F(TwoInstances, InAlternationEachRendersExactlyWhatOneAloneRenders)
{
    const std::initializer_list<std::pair<ParamID, double>> settings = {{kArp, 1.0}, {kPolyphony, 1.0}};
    const std::initializer_list<int32> chord = {48, 60, 64, 67};
    constexpr int kBlocks = 150;
    Samples alone;
    {
        auto solo = make();
        onFreshThread([&] {
            Player p(*solo, settings, chord);
            for (int i = 0; i < kBlocks; ++i)
                p.step();
            alone = p.left;
        });
    }
    ASSERT_GT(rms(alone), 0.01);

    auto a = make();
    auto b = make();
    Samples out[2];
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; // blocks handed out so far; even: a, odd: b
    auto worker = [&](int who, Plug& plug) {
        Player p(plug, settings, chord);
        for (int i = 0; i < kBlocks; ++i) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return turn % 2 == who; });
            p.step();
            ++turn;
            cv.notify_all();
        }
        out[who] = p.left;
    };
    std::thread ta(worker, 0, std::ref(*a));
    std::thread tb(worker, 1, std::ref(*b));
    ta.join();
    tb.join();
    EXPECT_TRUE(out[0] == alone);
    EXPECT_TRUE(out[1] == alone);
}

// On one thread the instances draw from one random sequence in turn, so the second
// oscillator's random start phase differs between them (and with it the level of two
// oscillators at one pitch). With that oscillator off and drift off, two instances
// interleaved block by block on one thread sound at the level of one alone.
TEST_F(TwoInstances, InterleavedOnOneThreadTheyPlayAtTheSameLevel)
{
    const std::initializer_list<std::pair<ParamID, double>> settings = {{kDrift, 0.0}, {kOsc2Mix, 0.0}};
    Samples alone;
    {
        auto solo = make();
        Player p(*solo, settings, {60});
        for (int i = 0; i < 100; ++i)
            p.step();
        alone = p.left;
    }
    auto a = make();
    auto b = make();
    Player pa(*a, settings, {60}), pb(*b, settings, {60});
    for (int i = 0; i < 100; ++i) {
        pa.step();
        pb.step();
    }
    const double reference = rms(alone);
    ASSERT_GT(reference, 0.05);
    EXPECT_NEAR(rms(pa.left), reference, 0.02 * reference);
    EXPECT_NEAR(rms(pb.left), reference, 0.02 * reference);
}

} // namespace
