#include "engine/modules/time/reverbs/SurroundReverb.h"

#include "engine/modules/time/reverbs/ReverbRooms.h"
#include "reverb_render.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zel::N4;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;
// Engine channels: 0 left, 1 right, 2 left surround, 3 right surround, 4 centre.
constexpr int kCentre = 4;

using Fixture = revtest::Direct<SurroundReverb>;

} // namespace

TEST(SurroundReverb, TableAndWidthLaws)
{
    Fixture f(256, 5);
    SurroundReverb& m = *f.module;
    EXPECT_EQ(m.getParameterCount(false), 8);
    EXPECT_EQ(m.getParameterCount(true), 17);
    EXPECT_STREQ(m.getParameterInfo(3)->displayName, "Rev Time");
    EXPECT_NE(dynamic_cast<const zqParameterTypeTav5RevT*>(m.getParameterInfo(3)->type), nullptr);
    EXPECT_EQ(m.getParameterInfo(9)->flags, 0);
    EXPECT_STREQ(m.getParameterInfo(16)->key, "OutWidth");
    int count = 0;
    const char* const* items = m.getParameterInfo(9)->type->getItems(&count);
    ASSERT_EQ(count, 16);
    EXPECT_STREQ(items[12], "Large Church");
    EXPECT_STREQ(items[13], "Opera");
    EXPECT_STREQ(items[14], "Stage");
    EXPECT_STREQ(items[15], "Small Church");

    // Output width: level factor 1.4125 - 0.7046 x.
    struct OutCase { float x, level, direct, cross; } outs[] = {
        {1.0f, 0.7079f, 1.19120f, -0.59560f}, {0.5f, 1.0602f, 0.87162f, 0.00134f}, {0.0f, 1.4125f, 0.50815f, 0.49185f}};
    for (const OutCase& c : outs) {
        m.setParameter(NetworkReverb::kOutWidth, c.x);
        EXPECT_NEAR(m.outputLevel(), c.level, 1e-4f) << c.x;
        EXPECT_NEAR(m.outputWidth().direct, c.direct, 1e-5f);
        EXPECT_NEAR(m.outputWidth().cross, c.cross, 1e-5f);
    }
    // Input width: direct, neighbour, all.
    struct InCase { float x, d, n, a; } ins[] = {{0.5f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.2f},
                                                 {0.75f, 0.5f, 0.25f, 0.0f}};
    for (const InCase& c : ins) {
        m.setParameter(NetworkReverb::kInWidth, c.x);
        EXPECT_NEAR(m.inputDirect(), c.d, 1e-6f) << c.x;
        EXPECT_NEAR(m.inputNeighbour(), c.n, 1e-6f);
        EXPECT_NEAR(m.inputAll(), c.a, 1e-6f);
    }
    // Tank delays at 48 kHz: the primes of the five tanks (plus the one sample of the law).
    Fixture f48(256, 5, 48000.0f);
    const int primes[5][6] = {{479, 719, 1061, 1567, 2309, 3407}, {503, 761, 1123, 1657, 2447, 3607},
                              {659, 971, 1433, 2113, 3119, 4603}, {739, 1093, 1613, 2381, 3511, 5179},
                              {751, 1103, 1627, 2399, 3541, 5227}};
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(f48.module->tail().tank(k).delays[j], primes[k][j] + 1, 1) << k << " " << j;
}

// Output Width +100 % scales the outer channels by 0.7079 and the block carries the
// five-channel bits.
TEST(SurroundReverb, OuterLevelAndChannelBits)
{
    auto render = [](float outWidth, std::vector<std::vector<float>>& out) {
        Fixture f(512, 5);
        f.module->setParameter(NetworkReverb::kMix, 1.0f);
        f.module->setParameter(NetworkReverb::kOutWidth, outWidth);
        f.module->prepare(&f.info);
        for (int c = 0; c < 5; ++c)
            f.buffers[static_cast<std::size_t>(c)][0] = c == 1 ? 1.0f : 0.0f;
        out.clear();
        std::uint32_t bits = 0;
        for (int b = 0; b < 8; ++b) {
            bits = f.run(512);
            for (int c = 0; c < 5; ++c) {
                if (b == 0)
                    out.emplace_back();
                auto& d = out[static_cast<std::size_t>(c)];
                d.insert(d.end(), f.buffers[static_cast<std::size_t>(c)].begin(), f.buffers[static_cast<std::size_t>(c)].begin() + 512);
                std::fill(f.buffers[static_cast<std::size_t>(c)].begin(), f.buffers[static_cast<std::size_t>(c)].end(), 0.0f);
            }
        }
        return bits;
    };
    std::vector<std::vector<float>> wide, reference;
    const std::uint32_t bits = render(1.0f, wide);
    EXPECT_EQ(bits & 0xF00000u, SurroundReverb::kFiveChannelBits);
    EXPECT_FALSE(bits & kOutSilent);
    render(0.5f, reference);
    // The centre carries no width and no level factor: it is the same in both.
    for (std::size_t i = 0; i < wide[kCentre].size(); ++i)
        ASSERT_NEAR(wide[kCentre][i], reference[kCentre][i], 1e-6f) << i;
    // The outer channels are lambda M Y M, Y = [[yL, yR], [yLs, yRs]] and M = [[d, c],
    // [c, d]]: the +100 % render follows from the 0 % one through K = M(1) M(0.5)^-1 and
    // the level ratio 0.7079 / 1.0602.
    const ReverbWidth w1 = reverbWidth(1.0f), w0 = reverbWidth(0.5f);
    const double det = static_cast<double>(w0.direct) * w0.direct - static_cast<double>(w0.cross) * w0.cross;
    const double i0 = w0.direct / det, i1 = -w0.cross / det; // M(0.5)^-1
    const double k0 = w1.direct * i0 + w1.cross * i1, k1 = w1.direct * i1 + w1.cross * i0;
    const double ratio = (1.4125 - 0.7046) / (1.4125 - 0.7046 * 0.5);
    EXPECT_NEAR(1.4125 - 0.7046, 0.7079, 1e-9);
    double worst = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < wide[0].size(); ++i) {
        const double L = reference[0][i], R = reference[1][i], Ls = reference[2][i], Rs = reference[3][i];
        // K O K with K symmetric: rows mix front/rear, columns mix left/right.
        const double fL = k0 * L + k1 * R, fR = k1 * L + k0 * R, rL = k0 * Ls + k1 * Rs, rR = k1 * Ls + k0 * Rs;
        const double expect[4] = {ratio * (k0 * fL + k1 * rL), ratio * (k0 * fR + k1 * rR), ratio * (k1 * fL + k0 * rL),
                                  ratio * (k1 * fR + k0 * rR)};
        for (int c = 0; c < 4; ++c) {
            worst = std::max(worst, std::fabs(expect[c] - wide[static_cast<std::size_t>(c)][i]));
            scale = std::max(scale, std::fabs(expect[c]));
        }
    }
    EXPECT_GT(scale, 1e-3);
    EXPECT_LT(worst, 1e-4 * scale);
}

// Every output channel counts for the tail: a signal still sounding only on the centre
// keeps the reverb running after the tail of a silent input (0.2 s and the longest tank
// chain, 0.3 s at full room size).
TEST(SurroundReverb, CentreOrSurroundTailKeepsRunning)
{
    Fixture f(512, 5);
    f.module->setParameter(NetworkReverb::kMix, 0.0f); // dry only: the outputs are the inputs
    f.module->prepare(&f.info);
    f.run(512); // a sounding block fills the countdown
    int processed = 0;
    for (int b = 0; b < 80; ++b) {
        for (int c = 0; c < 5; ++c)
            f.fill(c, c == kCentre ? 0.25f : 0.0f);
        const std::uint32_t flags = f.run(512, kInSilent);
        if (!(flags & kOutSilent))
            ++processed;
    }
    EXPECT_EQ(processed, 80); // 80 x 512 samples, far beyond the 22,000-sample tail
    EXPECT_NEAR(f.buffers[kCentre][0], 0.25f, 1e-6f);

    // Once every output is quiet the tail runs out.
    int quietBlocks = 0;
    for (int b = 0; b < 80; ++b) {
        for (int c = 0; c < 5; ++c)
            f.fill(c, 0.0f);
        if (f.run(512, kInSilent) & kOutSilent)
            ++quietBlocks;
    }
    EXPECT_GT(quietBlocks, 30);
}

TEST(SurroundReverb, OversizedBlocksAndRateChanges)
{
    Fixture f(128, 5, 48000.0f);
    for (int c = 0; c < 5; ++c)
        f.fill(c, 0.5f);
    const std::uint32_t flags = f.run(512);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(dyntest::peakOf(f.buffers[static_cast<std::size_t>(c)], 0, 512), 0.0f) << c;
    EXPECT_EQ(flags & 0xF00000u, SurroundReverb::kFiveChannelBits);

    // Prepared again at a lower rate: all rings shrink to the rate's own lengths, write
    // positions restart at 0.
    f.info.setSampleRate(22050.0f);
    f.module->setParameter(NetworkReverb::kERType, 13.0f / 15.0f);
    f.module->setParameter(NetworkReverb::kPreDelay, 1.0f);
    f.module->setParameter(NetworkReverb::kReverbDelay, 1.0f);
    f.module->prepare(&f.info);
    const int length = 2 + static_cast<int>(22050.0f * 0.5f);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(f.module->reflections().stage(k).length, length);
        EXPECT_EQ(f.module->reflections().stage(k).writeIndex, 0);
        EXPECT_EQ(f.module->tail().tank(k).writeIndex, 0);
        EXPECT_LE(f.module->reflections().stage(k).feedTap, f.module->reflections().stage(k).lastIndex);
    }
    for (int b = 0; b < 20; ++b) {
        for (int c = 0; c < 5; ++c)
            f.fill(c, b == 0 ? 0.3f : 0.0f);
        f.run(128);
        for (int c = 0; c < 5; ++c)
            for (int i = 0; i < 128; ++i)
                ASSERT_TRUE(std::isfinite(f.buffers[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)]));
    }
}

// The surround room tables: "Room" as measured; every type 8 reflections a channel in
// the type's time range, stored gains below 0.26 and effective gains below 1.4; the
// shared rows carry the stereo rows' times.
TEST(SurroundReverb, RoomTables)
{
    const ReverbRoomRow* stored = surroundStoredRows();
    const ReverbRoomRow* rows = surroundRoomRows();
    const SurroundRoomShape* shapes = surroundRoomShapes();
    EXPECT_NEAR(stored[2 * 5 + 3].gains[1], 0.169629f, 1e-7f); // "Room", left surround
    EXPECT_NEAR(rows[2 * 5 + 3].gains[1], 0.169629f * 6.84f * 1.122f, 1e-5f);
    EXPECT_NEAR(rows[2 * 5 + 2].times[7], 0.040729f, 1e-9f);
    for (int n = 1; n <= 15; ++n) {
        float earliest = 1.0f, latest = 0.0f;
        for (int c = 0; c < 5; ++c) {
            const ReverbRoomRow& s = stored[(n - 1) * 5 + c];
            const ReverbRoomRow& r = rows[(n - 1) * 5 + c];
            for (int j = 0; j < 8; ++j) {
                earliest = std::min(earliest, s.times[j]);
                latest = std::max(latest, s.times[j]);
                EXPECT_LT(std::fabs(s.gains[j]), 0.26f) << n << " " << c;
                EXPECT_LT(std::fabs(r.gains[j]), 1.4f) << n << " " << c;
                EXPECT_NE(s.gains[j], 0.0f);
                if (j > 0 && n != 12) {
                    EXPECT_GE(s.times[j], s.times[j - 1]) << n << " " << c;
                }
            }
            const float factor = surroundChannelFactor(n, c);
            EXPECT_EQ(factor, n == 10 ? 1.41253f : (c == 2 ? 4.0f : (c < 2 ? 5.76f : 6.84f)));
        }
        EXPECT_NEAR(earliest, shapes[n - 1].earliest, 1e-6f) << n;
        EXPECT_NEAR(latest, shapes[n - 1].latest, 1e-6f) << n;
    }
    const ReverbRoomRow* stereo = stereoRoomRows();
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(stored[(4 - 1) * 5 + 0].times[j], stereo[(4 - 1) * 2 + 0].times[j]);
        EXPECT_EQ(stored[(13 - 1) * 5 + 1].times[j], stereo[(13 - 1) * 2 + 1].times[j]);
    }
}

// Through the engine: the surround reverb in a five-channel render makes a tail on all
// five outputs.
TEST(SurroundReverb, RendersFiveChannelsThroughTheEngine)
{
    dyntest::registerTestParts();
    n4render::RenderSettings s;
    s.sampleRate = 48000.0;
    s.outputChannels = 5;
    n4render::PatchRenderer r(s);
    std::string error;
    ASSERT_TRUE(r.loadPatchXml(dyntest::patchOf("<N4Part Type=\"SurroundReverb\"><Mix>1</Mix><ERType>Room</ERType></N4Part>"), error))
        << error;
    n4render::InputAudio in;
    in.channels = 2;
    in.samples.assign(48000 * 2, 0.0f);
    in.samples[4800 * 2] = 1.0f;
    n4render::RenderResult out;
    ASSERT_TRUE(r.render(1.0, {}, &in, out));
    ASSERT_EQ(out.channels, 5);
    EXPECT_EQ(out.nonFiniteSamples, 0);
    for (int c = 0; c < 5; ++c) {
        double e = 0.0;
        for (std::size_t i = 4800; i < out.frames(); ++i)
            e += static_cast<double>(out.samples[i * 5 + static_cast<std::size_t>(c)]) * out.samples[i * 5 + static_cast<std::size_t>(c)];
        EXPECT_GT(e, 1e-4) << c;
    }
}

// Input width with only the centre sounding (network order L, R, C, Ls, Rs): at 0 % every
// channel carries half the centre and the centre itself all of it; at +100 % the
// centre's neighbours (left and right) take a quarter more; at -100 % all get 0.6.
TEST(SurroundReverb, InputWidthFromTheCentre)
{
    Fixture f(64, 5);
    const float centre[5] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    struct Case { float width; float s[5]; } cases[] = {
        {0.5f, {0.5f, 0.5f, 1.0f, 0.5f, 0.5f}},
        {1.0f, {0.75f, 0.75f, 0.5f, 0.5f, 0.5f}},
        {0.0f, {0.6f, 0.6f, 0.6f, 0.6f, 0.6f}},
    };
    for (const Case& c : cases) {
        f.module->setParameter(NetworkReverb::kInWidth, c.width);
        float s[5];
        f.module->mixInputs(centre, s);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(s[k], c.s[k], 1e-6f) << c.width << " " << k;
    }
    // A left surround input at +100 %: its neighbours are left and right surround.
    f.module->setParameter(NetworkReverb::kInWidth, 1.0f);
    const float ls[5] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    float s[5];
    f.module->mixInputs(ls, s);
    const float expect[5] = {0.75f, 0.5f, 0.5f, 0.5f, 0.75f};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(s[k], expect[k], 1e-6f) << k;
}
