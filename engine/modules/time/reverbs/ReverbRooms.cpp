#include "engine/modules/time/reverbs/ReverbRooms.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

namespace {

constexpr int kTypes = EarlyReflections::kRoomTypes;
constexpr int kTaps = ReverbStage::kTaps;

// Stereo rooms before their scale: left row, right row per type.
const ReverbRoomRow kStereoRows[kTypes * 2] = {
    {{0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.019771f, 0.022958f, 0.024542f, 0.034f},
     {0.416268f, 0.3470376f, -0.121492f, 0.15068f, 0.127512f, 0.142088f, -0.175008f, 0.097736f}}, // "Booth" L
    {{0.010333f, 0.010604f, 0.012792f, 0.013542f, 0.013875f, 0.020604f, 0.023146f, 0.032125f},
     {0.234724f, 0.2518f, 0.202096f, 0.148612f, 0.158508f, 0.18666f, 0.090272f, 0.0974f}}, //  R
    {{0.015354f, 0.017f, 0.017771f, 0.019125f, 0.023063f, 0.023667f, 0.028396f, 0.036292f},
     {0.1422125f, 0.1161275f, 0.3036975f, 0.1612275f, 0.2220425f, -0.154325f, 0.1599325f, 0.236285f}}, // "Club" L
    {{0.015438f, 0.017042f, 0.018104f, 0.01875f, 0.019042f, 0.023f, 0.02875f, 0.032f},
     {0.2060325f, 0.12955f, 0.253185f, -0.2482775f, 0.2365575f, 0.2584875f, 0.255235f, 0.1632825f}}, //  R
    {{0.011771f, 0.012958f, 0.013979f, 0.020958f, 0.021521f, 0.025271f, 0.030563f, 0.041729f},
     {0.364812f, -0.176834f, 0.2099265f, 0.1694595f, 0.166943f, -0.137109f, 0.1696555f, -0.1349145f}}, // "Room" L
    {{0.01225f, 0.013646f, 0.014729f, 0.01975f, 0.020729f, 0.027667f, 0.034833f, 0.040208f},
     {0.356097f, 0.116431f, 0.087108f, 0.261856f, -0.2529695f, 0.1635165f, 0.100359f, 0.1281035f}}, //  R
    {{0.022063f, 0.030354f, 0.030417f, 0.032813f, 0.039563f, 0.043646f, 0.043729f, 0.044625f},
     {-0.125781f, -0.360678f, -0.165621f, -0.123345f, 0.137124f, 0.15744f, 0.121092f, 0.111846f}}, // "Small Chamber" L
    {{0.026125f, 0.028792f, 0.029375f, 0.030938f, 0.032083f, 0.039563f, 0.04275f, 0.042813f},
     {0.20493f, 0.264588f, -0.22086f, 0.139353f, 0.142599f, 0.165432f, 0.208506f, 0.215586f}}, //  R
    {{0.020146f, 0.020375f, 0.023f, 0.024813f, 0.025125f, 0.029479f, 0.039813f, 0.042104f},
     {0.262191f, -0.238296f, 0.276132f, -0.333654f, -0.184977f, 0.15105f, 0.151746f, -0.172632f}}, // "Medium Chamber" L
    {{0.019354f, 0.019479f, 0.024188f, 0.026f, 0.026271f, 0.030396f, 0.035458f, 0.04275f},
     {-0.340503f, 0.222903f, -0.136494f, -0.126945f, -0.169479f, 0.169674f, -0.138714f, -0.109677f}}, //  R
    {{0.021292f, 0.021667f, 0.026708f, 0.034208f, 0.038604f, 0.04075f, 0.041479f, 0.043042f},
     {-0.267375f, -0.501264f, 0.142107f, -0.21633f, 0.322197f, 0.211893f, 0.341289f, 0.177672f}}, // "Large Chamber" L
    {{0.019292f, 0.019625f, 0.024875f, 0.025083f, 0.031667f, 0.031896f, 0.03225f, 0.043792f},
     {-0.286827f, 0.202125f, -0.181182f, 0.171441f, -0.179109f, 0.196389f, -0.179937f, 0.301386f}}, //  R
    {{0.012188f, 0.017667f, 0.018813f, 0.019313f, 0.025542f, 0.026938f, 0.028125f, 0.036625f},
     {0.180549f, 0.347706f, -0.248955f, -0.24078f, 0.236928f, -0.224709f, -0.214347f, 0.182229f}}, // "Small Studio" L
    {{0.013708f, 0.015438f, 0.015688f, 0.017708f, 0.018167f, 0.030458f, 0.042354f, 0.053563f},
     {0.286827f, 0.286827f, -0.251547f, -0.278688f, -0.199581f, 0.219087f, 0.229677f, 0.224967f}}, //  R
    {{0.024583f, 0.032771f, 0.032813f, 0.032917f, 0.034333f, 0.034688f, 0.034875f, 0.035292f},
     {0.06667f, 0.6264825f, -0.1345675f, 0.0621475f, 0.0730175f, 0.0499375f, -0.0846125f, 0.0968125f}}, // "Large Studio" L
    {{0.024563f, 0.024646f, 0.034729f, 0.034833f, 0.035167f, 0.037604f, 0.040479f, 0.040875f},
     {0.1827825f, -0.1119275f, 0.112315f, -0.080805f, 0.0777925f, 0.070135f, 0.68695f, 0.08127f}}, //  R
    {{0.023688f, 0.025667f, 0.027042f, 0.0275f, 0.034479f, 0.037729f, 0.040063f, 0.042354f},
     {0.216808f, 0.204448f, 0.349208f, 0.246368f, -0.29552f, -0.21756f, -0.186888f, -0.201176f}}, // "Scoring Stage" L
    {{0.023021f, 0.024375f, 0.028417f, 0.032896f, 0.035438f, 0.039208f, 0.041f, 0.043938f},
     {0.2653768f, 0.241312f, -0.2496664f, -0.184536f, -0.258576f, -0.137272f, -0.149992f, -0.146752f}}, //  R
    {{0.017292f, 0.021229f, 0.030333f, 0.032229f, 0.032479f, 0.037313f, 0.043167f, 0.046667f},
     {0.161795f, 0.19957f, 0.173365f, 0.3221f, 0.234675f, 0.209875f, 0.12926f, 0.116805f}}, // "Philharmonic" L
    {{0.018938f, 0.023875f, 0.033417f, 0.036521f, 0.037521f, 0.041813f, 0.042417f, 0.047125f},
     {-0.261195f, -0.44557f, -0.23712f, 0.11816f, 0.139145f, -0.1563f, 0.149265f, -0.145535f}}, //  R
    {{0.029833f, 0.033479f, 0.033813f, 0.037375f, 0.041104f, 0.0475f, 0.049896f, 0.056708f},
     {0.3419455f, 0.18835f, 0.32171f, 0.195195f, 0.10665f, -0.0703f, 0.069975f, 0.130455f}}, // "Concert Hall" L
    {{0.028396f, 0.031042f, 0.032625f, 0.033104f, 0.036083f, 0.038667f, 0.049896f, 0.056688f},
     {0.122508f, 0.325435f, 0.39808f, -0.2463f, 0.160495f, 0.15921f, 0.098165f, 0.107265f}}, //  R
    {{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f},
     {0.0521952f, 0.3348352f, 0.2774272f, 0.1395232f, -0.06632f, 0.2286368f, 0.1427744f, 0.0784576f}}, // "Church" L
    {{0.029292f, 0.032604f, 0.029375f, 0.042688f, 0.044167f, 0.050896f, 0.052833f, 0.057313f},
     {0.0504832f, 0.0965248f, 0.3109184f, 0.1113376f, -0.068176f, 0.2501184f, 0.1048672f, -0.1138016f}}, //  R
    {{0.0201f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f},
     {0.168929f, 0.127635f, 0.18534f, 0.12822f, -0.1015f, 0.257315f, 0.13755f, -0.131815f}}, // "Opera House" L
    {{0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f},
     {-0.15994f, 0.14304f, 0.14654f, -0.22723f, 0.126465f, -0.128665f, 0.303715f, -0.208675f}}, //  R
    {{0.034f, 0.048f, 0.082f, 0.094f, 0.104f, 0.0f, 0.0f, 0.0f},
     {0.3f, 0.2f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}}, // "Vintage 1" L
    {{0.034f, 0.066f, 0.082f, 0.09f, 0.098f, 0.0f, 0.0f, 0.0f},
     {0.3f, 0.16f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}}, //  R
    {{0.1f, 0.13f, 0.162f, 0.174f, 0.184f, 0.0f, 0.0f, 0.0f},
     {0.2f, 0.16f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}}, // "Vintage 2" L
    {{0.1f, 0.148f, 0.162f, 0.17f, 0.178f, 0.0f, 0.0f, 0.0f},
     {0.2f, 0.1f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}}, //  R
};
constexpr float kVintageScale = 1.41253f;
constexpr float kStereoScale = 2.0f;

// The surround "Room" pattern (stored gains), channels L, R, C, Ls, Rs.
const ReverbRoomRow kSurroundRoom[5] = {
    {{0.01125f, 0.018188f, 0.019604f, 0.020688f, 0.027708f, 0.031688f, 0.033542f, 0.039417f},
     {0.080723f, 0.068233f, 0.102802f, 0.053579f, 0.062301f, -0.047698f, 0.029819f, -0.027321f}}, // L
    {{0.010958f, 0.013729f, 0.019542f, 0.024104f, 0.028583f, 0.029583f, 0.036563f, 0.042f},
     {0.092469f, 0.049203f, 0.085605f, 0.051463f, 0.047315f, 0.050408f, 0.044822f, 0.039764f}}, // R
    {{0.012063f, 0.014354f, 0.019479f, 0.019979f, 0.024063f, 0.024917f, 0.029625f, 0.040729f},
     {0.06792f, 0.043853f, 0.054701f, -0.067452f, 0.038547f, -0.036266f, -0.033151f, -0.043651f}}, // C
    {{0.010729f, 0.017354f, 0.018667f, 0.020813f, 0.022708f, 0.023688f, 0.027833f, 0.038083f},
     {0.120504f, 0.169629f, 0.049431f, 0.049374f, -0.082603f, 0.045185f, 0.049945f, -0.029073f}}, // Ls
    {{0.011f, 0.018348f, 0.021833f, 0.02375f, 0.027438f, 0.029354f, 0.035583f, 0.040667f},
     {0.111944f, 0.093972f, 0.07055f, -0.051582f, 0.079616f, 0.09594f, 0.036517f, -0.027289f}}, // Rs
};

constexpr int kRoomType = 3;
constexpr float kRoomScale = 1.122f;
constexpr float kPhilharmonicFactor = 1.41253f;
constexpr int kPhilharmonic = 10;
constexpr float kChannelFactors[5] = {5.76f, 5.76f, 4.0f, 6.84f, 6.84f};
constexpr float kStoredGainLimit = 0.25f;

const SurroundRoomShape kShapes[kTypes] = {
    {0.007833f, 0.034708f, 1.26f, 1.26f},     // Booth
    {0.017771f, 0.049021f, 0.75f, 0.75f},     // Club
    {0.010729f, 0.042f, 1.122f, 1.122f},      // Room
    {0.022063f, 0.045f, 1.778f, 1.778f},      // Small Chamber
    {0.019021f, 0.046917f, 2.0f, 2.0f},       // Medium Chamber
    {0.019333f, 0.053396f, 2.985f, 2.985f},   // Large Chamber
    {0.013417f, 0.057896f, 0.7943f, 0.7943f}, // Small Studio
    {0.024229f, 0.057688f, 2.5f, 2.5f},       // Large Studio
    {0.023021f, 0.045125f, 2.37f, 1.1885f},   // Scoring Stage
    {0.019708f, 0.051875f, 1.88f, 1.88f},     // Philharmonic
    {0.028396f, 0.056938f, 1.88f, 1.88f},     // Concert Hall
    {0.026021f, 0.059125f, 1.778f, 1.778f},   // Large Church
    {0.020083f, 0.109771f, 2.0f, 2.0f},       // Opera
    {0.023625f, 0.050708f, 1.122f, 1.122f},   // Stage
    {0.018375f, 0.051125f, 0.75f, 0.75f},     // Small Church
};

// Surround rows whose times are those of a stereo row: {surround type, channel,
// stereo type, stereo channel}.
struct SharedTimes {
    int type, channel, stereoType, stereoChannel;
};
const SharedTimes kShared[] = {
    {4, 0, 4, 0}, {4, 1, 4, 1}, {11, 0, 11, 0}, {11, 1, 11, 1}, {9, 0, 9, 0}, {12, 0, 12, 0}, {13, 1, 13, 1},
};

float typeScale(int type, int channel)
{
    const SurroundRoomShape& s = kShapes[type - 1];
    return channel >= 3 ? s.surroundScale : s.frontScale;
}

// Eight sorted positions in 0..1 for one row: the fractional parts of a golden-ratio
// sequence offset by the type and channel, sorted.
void rowPositions(int type, int channel, float* p)
{
    const double phi = 0.6180339887498949;
    for (int j = 0; j < kTaps; ++j) {
        const double v = (j + 1) * phi + type * 0.2113248654 + channel * 0.4142135624;
        p[j] = static_cast<float>(v - std::floor(v));
    }
    std::sort(p, p + kTaps);
}

struct SurroundTables {
    ReverbRoomRow stored[kTypes * 5];
    ReverbRoomRow rows[kTypes * 5];

    SurroundTables()
    {
        for (int n = 1; n <= kTypes; ++n) {
            ReverbRoomRow* typeRows = stored + (n - 1) * 5;
            if (n == kRoomType) {
                for (int c = 0; c < 5; ++c)
                    typeRows[c] = kSurroundRoom[c];
            } else {
                buildType(n, typeRows);
            }
            for (int c = 0; c < 5; ++c) {
                ReverbRoomRow& r = rows[(n - 1) * 5 + c];
                r = typeRows[c];
                const float factor = surroundChannelFactor(n, c);
                const float scale = typeScale(n, c);
                for (int j = 0; j < kTaps; ++j)
                    r.gains[j] = (typeRows[c].gains[j] * factor) * scale;
            }
        }
    }

    static void buildType(int n, ReverbRoomRow* typeRows)
    {
        const SurroundRoomShape& s = kShapes[n - 1];
        float largest = 0.0f;
        for (int c = 0; c < 5; ++c) {
            ReverbRoomRow& r = typeRows[c];
            // Times: a shared stereo row, or positions spread over the type's range
            // (the centre row holds the earliest time, the left-surround row the latest).
            const SharedTimes* shared = nullptr;
            for (const SharedTimes& t : kShared)
                if (t.type == n && t.channel == c)
                    shared = &t;
            if (shared) {
                const ReverbRoomRow& st = kStereoRows[(shared->stereoType - 1) * 2 + shared->stereoChannel];
                for (int j = 0; j < kTaps; ++j)
                    r.times[j] = st.times[j];
            } else {
                float p[kTaps];
                rowPositions(n, c, p);
                if (c == 2)
                    p[0] = 0.0f;
                if (c == 3)
                    p[kTaps - 1] = 1.0f;
                for (int j = 0; j < kTaps; ++j)
                    r.times[j] = s.earliest + (s.latest - s.earliest) * p[j];
            }
            // Gains: the "Room" pattern of the channel, rotated by the type index, at
            // the effective level "Room" has on that channel.
            const float roomLevel = kChannelFactors[c] * kRoomScale;
            const float level = surroundChannelFactor(n, c) * typeScale(n, c);
            for (int j = 0; j < kTaps; ++j) {
                r.gains[j] = kSurroundRoom[c].gains[(j + n) % kTaps] * roomLevel / level;
                largest = std::max(largest, std::fabs(r.gains[j]));
            }
        }
        if (largest > kStoredGainLimit) {
            const float k = kStoredGainLimit / largest;
            for (int c = 0; c < 5; ++c)
                for (int j = 0; j < kTaps; ++j)
                    typeRows[c].gains[j] *= k;
        }
    }
};

struct StereoTables {
    ReverbRoomRow rows[kTypes * 2];
    StereoTables()
    {
        for (int i = 0; i < kTypes * 2; ++i) {
            rows[i] = kStereoRows[i];
            const float scale = i >= 13 * 2 ? kVintageScale : kStereoScale;
            for (int j = 0; j < kTaps; ++j)
                rows[i].gains[j] = kStereoRows[i].gains[j] * scale;
        }
    }
};

const SurroundTables& surroundTables()
{
    static const SurroundTables t;
    return t;
}

} // namespace

float surroundChannelFactor(int type, int channel)
{
    return type == kPhilharmonic ? kPhilharmonicFactor : kChannelFactors[channel];
}

const ReverbRoomRow* stereoRoomRows()
{
    static const StereoTables t;
    return t.rows;
}

const ReverbRoomRow* surroundRoomRows()
{
    return surroundTables().rows;
}

const ReverbRoomRow* surroundStoredRows()
{
    return surroundTables().stored;
}

const SurroundRoomShape* surroundRoomShapes()
{
    return kShapes;
}

const ReverbTankConstants kStereoTankConstants[4] = {
    {{0.010145833f, 0.014979167f, 0.022270832f, 0.032645833f, 0.048104167f, 0.07097916f}, 0.07097916f},
    {{0.010604166f, 0.015854167f, 0.023395833f, 0.034520835f, 0.050979167f, 0.07514583f}, 0.07514583f},
    {{0.013729166f, 0.020229166f, 0.029854167f, 0.04402083f, 0.064979166f, 0.095895834f}, 0.095895834f},
    {{0.015395833f, 0.022770833f, 0.033604167f, 0.049604166f, 0.07314583f, 0.10789583f}, 0.107895836f},
};

const ReverbTankConstants kSurroundTankConstants[5] = {
    {{0.009979167f, 0.014979167f, 0.022104166f, 0.032645833f, 0.048104167f, 0.07097916f}, 0.07097916f},
    {{0.010479166f, 0.015854167f, 0.023395833f, 0.034520835f, 0.050979167f, 0.07514583f}, 0.07514583f},
    {{0.013729166f, 0.020229166f, 0.029854167f, 0.04402083f, 0.064979166f, 0.095895834f}, 0.095895834f},
    {{0.015395833f, 0.022770833f, 0.033604167f, 0.049604166f, 0.07314583f, 0.10789583f}, 0.107895836f},
    {{0.015645834f, 0.022979166f, 0.03389583f, 0.049979165f, 0.073770836f, 0.10889583f}, 0.10889583f},
};

} // namespace N4
} // namespace Zel
