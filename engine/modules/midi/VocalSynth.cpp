#include "engine/modules/midi/VocalSynth.h"

#include <cmath>
#include <cstring>

#include "engine/core/N4Event.h"
#include "engine/core/N4PartList.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeOnOff s_onOff;
zqParameterTypeBiPercent s_body("%+.0f");
zqParameterTypeFloat s_formant("%.2f", nullptr, 0.0f, 1.0f);
// 4 x^2 as a gain: +12 dB at the top, 0 dB at the default.
zqParameterTypedB s_fricatives("%+.1f", "dB", -60.0f, 12.0412f);
zqParameterTypePercent s_percent("%.0f");
constexpr std::int32_t kText = 'text';

const zqParameterInfo s_params[VocalSynth::kParamCount] = {
    {0, "Stereo", 0, 0.0f, "Stereo", &s_onOff, nullptr, 0, nullptr},
    {1, "Body", 0, 0.5f, "Body", &s_body, nullptr, 0, nullptr},
    {2, "Formant", 0, 0.5f, "Formant", &s_formant, nullptr, 0, nullptr},
    {3, "Fricatives", 0, 0.5f, "Fricatives", &s_fricatives, nullptr, 0, nullptr},
    {4, "StopLength", 0, 0.0f, "Stop Length", &s_percent, nullptr, 0, nullptr},
    {5, "Test1", 0, 0.25f, "a", &s_percent, nullptr, 0, nullptr},
    {6, "Test2", 0, 0.25f, "b", &s_percent, nullptr, 0, nullptr},
    {7, "Test3", 0, 0.25f, "fric filt", &s_percent, nullptr, 0, nullptr},
    {8, "PhonemeSequence", kText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Vocal tract shapes: 20 reflection coefficients each, for a tract sampled at a third
// of 44.1 kHz (the filters run three interleaved state rows).
const float kShape_w[20] = {-0.9502f, -0.1312f, 0.2134f, 0.2891f, 0.2605f, 0.1970f, 0.1228f, 0.0505f, -0.0101f, -0.0523f, -0.0729f, -0.0721f, -0.0532f, -0.0233f, 0.0082f, 0.0334f, 0.0489f, 0.0555f, 0.0556f, 0.0514f};
const float kShape_oo[20] = {-0.9352f, -0.2691f, 0.0330f, -0.0452f, 0.3126f, 0.4974f, -0.1349f, -0.3704f, 0.3218f, 0.1639f, -0.1361f, 0.2021f, 0.2444f, 0.0829f, 0.3287f, 0.1131f, -0.0155f, -0.0686f, -0.2354f, 0.0698f};
const float kShape_oe[20] = {-0.9029f, 0.7850f, -0.7514f, 0.3666f, -0.1239f, -0.1373f, 0.1630f, 0.0034f, -0.0051f, 0.1943f, 0.1863f, 0.0940f, 0.0505f, -0.0106f, -0.0257f, 0.0158f, 0.0100f, -0.0146f, 0.0010f, 0.0087f};
const float kShape_o[20] = {-0.9541f, 0.6452f, 0.3935f, 0.1382f, 0.0958f, 0.0716f, -0.0322f, -0.1160f, -0.1017f, -0.0161f, 0.0792f, 0.1398f, 0.1442f, 0.0940f, 0.0259f, -0.0099f, -0.0031f, 0.0114f, 0.0053f, -0.0109f};
const float kShape_or[20] = {-0.9547f, 0.8593f, 0.3403f, 0.0499f, 0.0802f, 0.0678f, -0.0475f, -0.1094f, -0.0703f, 0.0136f, 0.0967f, 0.1506f, 0.1453f, 0.0784f, 0.0019f, -0.0247f, -0.0047f, 0.0130f, 0.0051f, -0.0083f};
const float kShape_er[20] = {-0.8862f, 0.9278f, -0.8238f, 0.0425f, 0.3380f, 0.0980f, 0.0284f, 0.0399f, -0.0139f, 0.0215f, 0.1410f, 0.1784f, 0.0991f, -0.0006f, -0.0315f, -0.0033f, 0.0147f, 0.0007f, -0.0078f, 0.0014f};
const float kShape_a[20] = {-0.7857f, -0.1823f, 0.4369f, 0.0615f, 0.1874f, -0.0032f, -0.2269f, -0.2253f, 0.2464f, 0.1702f, -0.1113f, 0.1052f, 0.0904f, 0.1326f, -0.1160f, -0.2442f, 0.0520f, -0.0126f, 0.0102f, -0.0075f};
const float kShape_u[20] = {-0.9144f, 0.8833f, -0.5357f, 0.4969f, 0.0411f, -0.1432f, 0.0989f, 0.0021f, -0.0250f, 0.1514f, 0.1814f, 0.1053f, 0.0438f, -0.0153f, -0.0199f, 0.0158f, 0.0065f, -0.0128f, 0.0021f, 0.0067f};
const float kShape_ah[20] = {-0.9192f, 0.9189f, -0.4173f, 0.4440f, 0.1828f, -0.1470f, 0.0224f, 0.0350f, -0.0232f, 0.1084f, 0.1911f, 0.1280f, 0.0442f, -0.0101f, -0.0193f, 0.0082f, 0.0108f, -0.0087f, -0.0038f, 0.0068f};
const float kShape_ae[20] = {-0.7636f, 0.8446f, -0.6995f, 0.5487f, -0.3912f, 0.2282f, 0.1153f, -0.0946f, 0.2046f, 0.1784f, 0.1100f, 0.1313f, -0.0050f, -0.0419f, 0.0310f, 0.0019f, -0.0180f, 0.0119f, 0.0014f, -0.0078f};
const float kShape_eh[20] = {-0.7446f, 0.8087f, -0.7574f, 0.4932f, -0.4595f, 0.2222f, 0.0740f, -0.0447f, 0.2371f, 0.1609f, 0.1369f, 0.1274f, -0.0307f, -0.0234f, 0.0333f, -0.0118f, -0.0086f, 0.0130f, -0.0055f, -0.0029f};
const float kShape_i[20] = {-0.7361f, 0.7573f, -0.8051f, 0.3745f, -0.5077f, 0.2012f, 0.0772f, -0.0341f, 0.2656f, 0.1850f, 0.1398f, 0.1275f, -0.0297f, -0.0240f, 0.0338f, -0.0118f, -0.0087f, 0.0134f, -0.0057f, -0.0029f};
const float kShape_ee[20] = {-0.5125f, 0.0210f, -0.2844f, -0.4872f, -0.1474f, -0.0445f, -0.4693f, 0.1559f, 0.4939f, 0.1710f, 0.2479f, 0.5340f, -0.1319f, -0.3483f, -0.1966f, -0.0636f, -0.0923f, -0.0369f, 0.0476f, 0.0091f};
const float kShape_y[20] = {-0.6934f, 0.5360f, -0.8203f, 0.2617f, -0.6157f, 0.2087f, -0.0446f, 0.1332f, 0.3240f, 0.1585f, 0.1983f, 0.0660f, -0.0507f, 0.0255f, 0.0043f, -0.0145f, 0.0123f, -0.0033f, -0.0030f, 0.0044f};
const float kShape_m[20] = {-0.8712f, -0.2911f, 0.0169f, -0.3540f, -0.5595f, 0.2142f, 0.2797f, 0.1901f, 0.0797f, 0.0423f, 0.1004f, 0.1591f, 0.2128f, 0.0449f, 0.0486f, 0.1152f, 0.2000f, 0.0595f, -0.0736f, -0.0138f};
const float kShape_n[20] = {-0.9102f, 0.5939f, -0.7861f, 0.4322f, -0.2428f, -0.0744f, 0.1849f, -0.0193f, 0.0651f, 0.1724f, 0.0842f, 0.0634f, 0.0370f, -0.0285f, -0.0051f, 0.0197f, -0.0085f, -0.0061f, 0.0088f, -0.0021f};
const float kShape_l[20] = {-0.9525f, 0.4539f, 0.1381f, 0.0351f, 0.1546f, 0.0781f, -0.0964f, -0.1239f, -0.0298f, 0.0640f, 0.1232f, 0.1475f, 0.1171f, 0.0439f, -0.0097f, -0.0083f, 0.0113f, 0.0056f, -0.0124f, -0.0120f};
const float kShape_r[20] = {-0.9550f, 0.8585f, -0.0471f, -0.4518f, -0.3235f, -0.0188f, 0.1950f, 0.2233f, 0.1286f, 0.0041f, -0.0652f, -0.0484f, 0.0245f, 0.0934f, 0.1149f, 0.0866f, 0.0353f, -0.0086f, -0.0293f, -0.0277f};
const float kShape_ng[20] = {-0.8481f, 0.5410f, -0.8208f, 0.3919f, -0.4360f, 0.1303f, 0.1542f, -0.0123f, 0.1890f, 0.1119f, 0.0547f, 0.0894f, -0.0104f, -0.0249f, 0.0241f, -0.0044f, -0.0091f, 0.0095f, -0.0025f, -0.0032f};
const float kShape_v[20] = {-0.9523f, 0.3404f, 0.1822f, -0.0550f, -0.0463f, 0.0213f, 0.0291f, 0.0149f, 0.0177f, 0.0307f, 0.0403f, 0.0415f, 0.0320f, 0.0144f, -0.0008f, -0.0052f, -0.0016f, 0.0015f, 0.0010f, -0.0003f};

const VocalSynth::Phoneme kPhonemeTable[VocalSynth::kPhonemes] = {
    {"STOP", 50, 0, 0.0f, nullptr},        {"w", 0, 0, 0.1262f, kShape_w},
    {"oo", 0, 0, 0.2690f, kShape_oo},      {"oe", 0, 0, 0.2500f, kShape_oe},
    {"o", 0, 0, 0.2922f, kShape_o},        {"or", 0, 0, 0.1900f, kShape_or},
    {"er", 0, 0, 0.5701f, kShape_er},      {"a", 0, 0, 0.6387f, kShape_a},
    {"u", 0, 0, 0.5741f, kShape_u},        {"ah", 0, 0, 0.4369f, kShape_ah},
    {"ae", 0, 0, 0.6290f, kShape_ae},      {"eh", 0, 0, 0.5892f, kShape_eh},
    {"i", 0, 0, 0.5347f, kShape_i},        {"ee", 0, 0, 0.3700f, kShape_ee},
    {"y", 0, 0, 0.2231f, kShape_y},        {"m", 0, 0, 0.1824f, kShape_m},
    {"n", 0, 0, 0.2185f, kShape_n},        {"l", 0, 0, 0.1694f, kShape_l},
    {"r", 0, 0, 0.1671f, kShape_r},        {"ng", 0, 0, 0.2977f, kShape_ng},
    {"b", 14, 120, 0.0f, nullptr},         {"p", 44, 0, 0.0f, nullptr},
    {"pf", 123, 0, 0.0f, nullptr},         {"wh", 160, 0, 0.0f, nullptr},
    {"f", 96, 0, 0.0f, nullptr},           {"v", 0, 120, 0.3000f, kShape_v},
    {"th", 109, 0, 0.0f, nullptr},         {"dh", 90, 120, 0.0f, nullptr},
    {"d", 23, 120, 0.0f, nullptr},         {"t", 63, 0, 0.0f, nullptr},
    {"ts", 109, 0, 0.0f, nullptr},         {"s", 109, -120, 0.0f, nullptr},
    {"z", 0, -120, 0.3000f, kShape_v},     {"j", 90, -120, 0.0f, nullptr},
    {"ch", 120, -120, 0.0f, nullptr},      {"hc", 123, -120, 0.0f, nullptr},
    {"sh", 130, -120, 0.0f, nullptr},      {"zh", 0, 0, 0.0f, nullptr},
    {"g", 40, -120, 0.0f, nullptr},        {"k", 80, -120, 0.0f, nullptr},
    {"hk", 130, 0, 0.0f, nullptr},         {"h", 109, 0, 0.0f, nullptr},
    {"START", 0, 0, 0.0f, nullptr},
};

constexpr double kTwoPi = 6.283185307179586;
constexpr int kOo = 2;
constexpr int kY = 14;
constexpr int kM = 15;
constexpr int kN = 16;
constexpr int kL = 17;
constexpr int kR = 18;
constexpr int kNg = 19;

bool isVowel(int p)
{
    return p >= 2 && p <= 13;
}

// Halvings that bring a sample rate to 64 kHz or below.
int halvings(double rate)
{
    int h = 0;
    while (rate > 64000.0 && h < 8) {
        rate *= 0.5;
        ++h;
    }
    return h;
}

} // namespace

const VocalSynth::Phoneme& VocalSynth::phoneme(int index)
{
    return kPhonemeTable[index >= 0 && index < kPhonemes ? index : 0];
}

int VocalSynth::phonemeIndex(const std::string& name)
{
    for (int i = 0; i < kPhonemes; ++i)
        if (name == kPhonemeTable[i].name)
            return i;
    return kStop;
}

void VocalSynth::parseSequence(const std::string& text, Entry* entries)
{
    // Tokens: runs of characters above code 32; one that begins with a digit is the
    // number its leading digits make, any other ends at the next digit.
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 32) {
            ++i;
            continue;
        }
        std::size_t j = i;
        if (c >= '0' && c <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
        } else {
            while (j < text.size() && static_cast<unsigned char>(text[j]) > 32 && !(text[j] >= '0' && text[j] <= '9'))
                ++j;
        }
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    auto number = [](const std::string& t) {
        long v = 0;
        for (char c : t) {
            if (c < '0' || c > '9')
                break;
            v = v * 10 + (c - '0');
            if (v > 1000000)
                v = 1000000; // a delay or transition longer than a quarter hour is no use
        }
        return static_cast<int>(v);
    };
    // Groups of three: phoneme, transition, delay of the next phoneme.
    int groups = 0;
    std::size_t t = 0;
    for (; t < tokens.size() && groups < kMaxEntries - 1; t += 3, ++groups) {
        Entry& e = entries[groups];
        const std::string& name = tokens[t];
        e.phoneme = (name[0] >= '0' && name[0] <= '9') ? number(name) : phonemeIndex(name);
        if (t + 1 < tokens.size())
            e.transitionMs = number(tokens[t + 1]);
        if (t + 2 < tokens.size())
            entries[groups + 1].delayMs = number(tokens[t + 2]);
    }
    entries[groups].phoneme = -1;
}

VocalSynth::VocalSynth(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kPublished, kParamCount);
    for (std::int32_t i = 0; i < kPublished; ++i)
        applySetting(i, values[i]);
    Entry* seq = sequences_[0];
    seq[0] = {0, 10, phonemeIndex("l")};
    seq[1] = {80, 25, phonemeIndex("ah")};
    seq[2] = {0, 0, -1};
    sequenceText_ = "l 10 80 ah 25 0";
}

zqDSP* VocalSynth::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new VocalSynth(parent, streamInfo);
}

const zqParameterInfo* VocalSynth::parameterTable()
{
    return s_params;
}

bool VocalSynth::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    held_.clear();
    const double rate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
    const std::int32_t maxBlock = streamInfo ? streamInfo->getMaxBlockSize() : 8192;
    bufferFrames_ = maxBlock > 0 ? maxBlock : 8192;
    for (int c = 0; c < 2; ++c) {
        noise_[c].assign(static_cast<std::size_t>(bufferFrames_), 0.0f);
        voice_[c].assign(static_cast<std::size_t>(bufferFrames_), 0.0f);
    }
    const int rows = 3 << halvings(rate);
    left_.setup(current_ + 1, kOrder, current_, rows);
    right_.setup(current_ + 1, kOrder, current_, rows);
    for (LatticeFilter* f : {&left_, &right_})
        if (f->state)
            std::memset(f->state, 0, sizeof(float) * static_cast<std::size_t>(rows) * (kOrder + 1));
    coefficientSmoothing_ = 0.05f;
    stopped_ = false;
    amplitude_ = 1.0f;
    directNoise_ = filteredNoise_ = 1.0f;
    highPassLeft_ = highPassRight_ = 0.0f;
    tickLength_ = static_cast<int>(rate * 0.001);
    if (tickLength_ < 1)
        tickLength_ = 1;
    tickCountdown_ = tickLength_;
    notSilentCountdown_ = static_cast<int>(rate * 0.1);
    for (std::int32_t i = 0; i < kPublished; ++i)
        setParameter(i, values[i]);
    clearRing();
    lastQueued_ = kStop;
    queuePhoneme(kStop, 0, 0);
    return true;
}

void VocalSynth::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void VocalSynth::applySetting(std::int32_t index, float value)
{
    const float x = zqParameterType::sanitize(value);
    const double rate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
    switch (index) {
    case kStereo:
        stereo_.store(zqParameterType::isOn(x), std::memory_order_relaxed);
        break;
    case kBody: {
        const double g = std::exp(6.4 - 2.2 * x) / rate;
        highPass_.store(static_cast<float>(((g * g - g) * 17.7 + kTwoPi) * g), std::memory_order_relaxed);
        break;
    }
    case kFormant: {
        double r = rate;
        while (r > 64000.0)
            r *= 0.5;
        const float rateFactor = r > 46000.0 ? 0.91875f : 1.0f;
        formantStretch_.store((0.66f * x + 0.67f) * rateFactor, std::memory_order_relaxed);
        break;
    }
    default:
        break; // the others are read where they act
    }
}

void VocalSynth::push(int delayMs, int transitionMs, int p)
{
    const int next = (ringWrite_ + 1) % kRingSize;
    if (next == ringRead_)
        return; // a full ring drops the newest phoneme
    const double rate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
    ring_[ringWrite_] = {static_cast<std::int64_t>(rate * 0.001 * delayMs), transitionMs, p};
    ringWrite_ = next;
}

void VocalSynth::queuePhoneme(int p, int delayMs, int transitionMs)
{
    if (p < 0 || p >= kPhonemes)
        return;
    const Phoneme& ph = kPhonemeTable[p];
    int a = delayMs;
    int b = transitionMs;
    if (ph.closureMs > 0) {
        if (lastQueued_ != kStop && kPhonemeTable[lastQueued_].closureMs == 0) {
            // A voiced sound comes before: close it first.
            push(a, 120, kStop);
            if (p == kStop) {
                lastQueued_ = kStop;
                return;
            }
            a = 50;
        }
        if (ph.voicing != 0) {
            push(a, 0, ph.voicing > 0 ? kOo : kY);
            a = 0;
        }
        push(a, b, p);
        const float stopLength = zqParameterType::sanitize(values[kStopLength]);
        const int burst = stopLength >= 0.01f ? static_cast<int>(stopLength * 200.0f) : ph.closureMs;
        push(burst, 0, p);
    } else {
        if (lastQueued_ == kStop)
            b = 0;
        else if (p == kM || p == kN || p == kNg)
            b = 10;
        else if (p == kL || p == kR)
            b = 30;
        push(a, b, p);
    }
    lastQueued_ = p;
    if (isVowel(p))
        lastVowel_ = p;
}

void VocalSynth::applyPhoneme(int p, int transitionMs)
{
    lastApplied_ = p;
    if (p == kStop) {
        stopped_ = true;
        return;
    }
    const Phoneme& ph = kPhonemeTable[p];
    if (ph.gain != 0.0f && ph.shape) {
        target_[0] = ph.gain;
        coefficientSmoothing_ = transitionMs >= 1 ? 1.0f - std::exp(-1.7f / static_cast<float>(transitionMs)) : 1.0f;
        const float stretch = formantStretch_.load(std::memory_order_relaxed);
        for (int j = 0; j < kOrder; ++j) {
            const float pos = static_cast<float>(j) * stretch;
            if (pos >= static_cast<float>(kOrder - 1)) {
                target_[1 + j] = ph.shape[kOrder - 1];
                continue;
            }
            const int i = static_cast<int>(pos);
            const float frac = pos - static_cast<float>(i);
            target_[1 + j] = ph.shape[i] + (ph.shape[i + 1] - ph.shape[i]) * frac;
        }
        stopped_ = false;
    }
    const float fricatives = zqParameterType::sanitize(values[kFricatives]);
    const float filterShare = zqParameterType::sanitize(values[kTest3]);
    const float e = 4.0f * fricatives * fricatives;
    filteredNoise_ = e * filterShare;
    directNoise_ = e - e * filterShare;
    const N4PartElement* first = childElement(0);
    if (countChildren() >= 2 && first && first->record && !first->record->muted) {
        const N4Event trigger = N4Event::message(kN4NoteOnRaw, static_cast<std::uint8_t>(67 + p), 64);
        sendToChild(0, &trigger);
    }
}

bool VocalSynth::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    if (kind != kN4NoteOnGain && kind != kN4NoteOff && kind != kN4NoteOnRaw)
        return N4MidiPart::midiEvent(event);
    const int key = event->data1 & 0x7F;
    const bool noteOn = kind != kN4NoteOff && event->data2 > 0;
    if (noteOn) {
        if (key >= kFirstPhonemeKey) {
            if (key <= 121) {
                const int transition = static_cast<int>(std::exp(5.7 - 0.03 * event->data2));
                queuePhoneme(key - kFirstPhonemeKey, 0, transition);
            }
            return true;
        }
        if (held_.count == 0) {
            const Entry* seq = sequences_[activeSequence_.load(std::memory_order_acquire)];
            for (int i = 0; i < kMaxEntries && seq[i].phoneme != -1; ++i)
                if (seq[i].phoneme < kPhonemes)
                    queuePhoneme(seq[i].phoneme, seq[i].delayMs, seq[i].transitionMs);
        }
        held_.add(key);
        return N4MidiPart::midiEvent(event);
    }
    if (key >= kFirstPhonemeKey)
        return true;
    held_.remove(key);
    if (held_.count == 0) {
        clearRing();
        queuePhoneme(kStop, 0, 20);
    }
    return N4MidiPart::midiEvent(event);
}

void VocalSynth::render(float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    N4Patch* patch = getOwningPatch();
    const int children = countChildren();
    if (patch && children >= 2 && ownElement) {
        // The noise child plays into the noise buffers (its further channels to our
        // outputs 2 and up), the voice children into the voice buffers.
        float* noise[kN4MaxChannels] = {noise_[0].data(), noise_[1].data()};
        float* voice[kN4MaxChannels] = {voice_[0].data(), voice_[1].data()};
        for (int c = 2; c < kN4MaxChannels; ++c) {
            noise[c] = outputs[c] ? outputs[c] + offset : nullptr;
            voice[c] = nullptr;
        }
        for (int n = 0; n < children; ++n) {
            auto* child = const_cast<N4PartElement*>(childElement(n));
            if (child && child->record && child->record->object)
                patch->processPart(n == 0 ? noise : voice, frames, flags, 0, child);
        }
    }

    const bool stereo = stereo_.load(std::memory_order_relaxed);
    if (stereo != stereoApplied_) {
        stereoApplied_ = stereo;
        highPassRight_ = 0.0f;
        if (right_.state)
            std::memset(right_.state, 0, sizeof(float) * static_cast<std::size_t>(right_.allocatedRows) * (kOrder + 1));
    }
    const float k = highPass_.load(std::memory_order_relaxed);
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* nL = noise_[0].data();
    float* nR = noise_[1].data();
    float* vL = voice_[0].data();
    float* vR = voice_[1].data();
    for (std::int32_t i = 0; i < frames; ++i) {
        if (--tickCountdown_ <= 0) {
            tickCountdown_ = tickLength_;
            for (int j = 0; j <= kOrder; ++j)
                current_[j] += (target_[j] - current_[j]) * coefficientSmoothing_;
            amplitude_ += ((stopped_ ? 1e-8f : 1.0f) - amplitude_) * 0.1f;
        }
        const float yL = left_.processSample(nL[i] * filteredNoise_ + amplitude_ * vL[i] + 1e-8f);
        const float hL = yL - highPassLeft_;
        highPassLeft_ += hL * k;
        outL[i] += nL[i] * directNoise_ + hL;
        float hR = hL;
        if (stereo) {
            const float yR = right_.processSample(nR[i] * filteredNoise_ + amplitude_ * vR[i] + 1e-8f);
            hR = yR - highPassRight_;
            highPassRight_ += hR * k;
        }
        outR[i] += nR[i] * directNoise_ + hR;
        nL[i] = nR[i] = vL[i] = vR[i] = 0.0f;
    }
    if (notSilentCountdown_ > 0) {
        notSilentCountdown_ -= frames;
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
}

void VocalSynth::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    (void)inputs;
    if (!outputs || !outputs[0] || !outputs[1] || bufferFrames_ <= 0)
        return;
    while (frames > 0) {
        std::int32_t n = frames;
        if (ringRead_ != ringWrite_ && ring_[ringRead_].wait < n)
            n = static_cast<std::int32_t>(ring_[ringRead_].wait);
        if (n > bufferFrames_)
            n = bufferFrames_; // never past the buffers sized in prepare
        if (n > 0) {
            render(outputs, n, flags, offset);
            offset += n;
            frames -= n;
            if (ringRead_ != ringWrite_)
                ring_[ringRead_].wait -= n;
        }
        if (ringRead_ != ringWrite_ && ring_[ringRead_].wait <= 0) {
            const Queued q = ring_[ringRead_];
            ringRead_ = (ringRead_ + 1) % kRingSize;
            applyPhoneme(q.phoneme, q.transitionMs);
        }
    }
}

const void* VocalSynth::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kPhonemeSequence && !sequenceText_.empty()) {
        if (size)
            *size = static_cast<std::int32_t>(sequenceText_.size() + 1);
        return sequenceText_.c_str();
    }
    return N4MidiPart::getData(code, size);
}

bool VocalSynth::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kPhonemeSequence) {
        sequenceText_.clear();
        if (data && size >= 2)
            sequenceText_.assign(static_cast<const char*>(data),
                                 strnlen(static_cast<const char*>(data), static_cast<std::size_t>(size)));
        // Fill the copy not in use, then hand it over.
        const int active = activeSequence_.load(std::memory_order_relaxed);
        Entry* fresh = sequences_[1 - active];
        std::memcpy(fresh, sequences_[active], sizeof(sequences_[0]));
        parseSequence(sequenceText_, fresh);
        activeSequence_.store(1 - active, std::memory_order_release);
        return true;
    }
    return N4MidiPart::setData(code, data, size);
}

} // namespace N4
} // namespace Zel
