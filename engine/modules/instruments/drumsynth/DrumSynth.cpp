/*
 * Turns normalised parameter values into the value blocks of the synthesis layers, plays them as
 * voices on MIDI notes, and loads kits and noise recordings. setParameter routes each row to a
 * layer's block, and a change of model only posts a request: idle reads the kit files into a
 * staged record, which process applies before it renders, or idle itself when it runs on the audio
 * thread. A suitable hit is also recorded into a cache and replayed while nothing that shapes it
 * changes; if the next note cuts it short, a copy of its voice finishes the recording in idle. The
 * threads meet in the atomic kit state, request and cache fields, so the order of the stores there
 * matters. prepare must run before hits can be cached, because it allocates the cache buffers and
 * recomputes the factors that depend on the sample rate.
 */
#include "engine/modules/instruments/drumsynth/DrumSynth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/content/ContentFolder.h"
#include "engine/content/N4Content.h"
#include "engine/content/N4File.h"
#include "engine/content/Sample.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4Patch.h"
#include "engine/core/RateScaledFactor.h"
#include "engine/modules/instruments/drumsynth/DrumSynthTypes.h"
#include "framework/IDSPInterface.h"
#include "framework/zqParameterType.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

using namespace drumtypes;

namespace {

// The noise library in load order: file names and where each set begins.
constexpr int kNoiseBand100 = 0;
// First library index of each set of twelve bands, so the sets cover 1 to 12, 13 to 24 and 25 to
// 36. These starts must agree with the index ranges in noiseFileName.
constexpr int kBandSets[3] = {1, 13, 25}; // NoiseBand, OP, RD
constexpr int kCymbals = 37;
// Upper limits for the common length of each set; loadNoiseLibrary lowers them to the shortest
// recording it finds in the set.
constexpr std::int32_t kSetFrames[3] = {88200, 45061, 56623};

} // namespace

// Maps a library index to its file name; the number in the name restarts at 00 in each group.
// Index 12 gives NoiseBand11.wav, 13 gives OP00.wav and 37 gives CY00.wav.
std::string DrumSynth::noiseFileName(int i)
{
    char name[32];
    if (i == kNoiseBand100)
        return "NoiseBand100Hz.wav";
    if (i < 13)
        std::snprintf(name, sizeof name, "NoiseBand%02d.wav", i - 1);
    else if (i < 25)
        std::snprintf(name, sizeof name, "OP%02d.wav", i - 13);
    else if (i < 37)
        std::snprintf(name, sizeof name, "RD%02d.wav", i - 25);
    else
        std::snprintf(name, sizeof name, "CY%02d.wav", i - 37);
    return name;
}

namespace {

// The on switches in the order a kit load clears them, and their layers.
constexpr int kOnSwitchOrder[10] = {16, 253, 44, 79, 109, 144, 174, 193, 212, 231};
// Answers -1 for a row that is no on switch. setParameter asks here before it tests its row
// ranges, because the switches lie inside those ranges: 44 would otherwise be taken for a membrane
// value.
int layerOfSwitch(int index)
{
    switch (index) {
    case 16: return DrumSynth::kK;
    case 253: return DrumSynth::kK9;
    case 44: return DrumSynth::kKt;
    case 79: return DrumSynth::kGn;
    case 109: return DrumSynth::kKt2;
    case 144: return DrumSynth::kGn2;
    case 174: return DrumSynth::kSm1;
    case 193: return DrumSynth::kSm2;
    case 212: return DrumSynth::kSm3;
    case 231: return DrumSynth::kRm;
    default: return -1;
    }
}

// A small scanner with the matching rules of the kit and macro line formats: a blank in
// the pattern skips any run of blanks (also none), numbers skip leading blanks.
class LineScanner {
public:
    // Keeps pointers into the string, so the line must outlive the scanner and stay unchanged.
    explicit LineScanner(const std::string& line) : p_(line.c_str()), end_(line.c_str() + line.size()) {}

    // On a mismatch the scanner stays where the match broke off. A caller that wants to try
    // another line format therefore starts a fresh scanner.
    bool literal(const char* text)
    {
        for (; *text; ++text) {
            if (*text == ' ' || *text == '\t') {
                skipBlanks();
                continue;
            }
            if (p_ >= end_ || *p_ != *text)
                return false;
            ++p_;
        }
        return true;
    }
    // A failed read leaves out as it was, which lets the callers preset -1 and test for it
    // afterwards. The plus sign is skipped by hand because from_chars accepts only a minus.
    bool integer(int& out)
    {
        skipBlanks();
        const char* s = p_;
        if (s < end_ && *s == '+')
            ++s;
        const auto r = std::from_chars(s, end_, out);
        if (r.ec != std::errc())
            return false;
        p_ = r.ptr;
        return true;
    }
    // Same contract as integer. from_chars ignores the locale, so a decimal point is read alike on
    // every system.
    bool number(float& out)
    {
        skipBlanks();
        const char* s = p_;
        if (s < end_ && *s == '+')
            ++s;
        const auto r = std::from_chars(s, end_, out, std::chars_format::general);
        if (r.ec != std::errc())
            return false;
        p_ = r.ptr;
        return true;
    }
    // One word (up to the next blank), at most capacity - 1 characters kept.
    bool word(char* out, std::size_t capacity)
    {
        skipBlanks();
        std::size_t n = 0;
        const char* s = p_;
        while (p_ < end_ && !isBlank(*p_)) {
            // Characters beyond the capacity are still consumed, so the scanner ends after the
            // whole word, and one place stays free for the terminator.
            if (n + 1 < capacity)
                out[n++] = *p_;
            ++p_;
        }
        // Written even when no word follows, so out is then an empty string.
        out[n] = 0;
        return p_ > s;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
    void skipBlanks()
    {
        while (p_ < end_ && isBlank(*p_))
            ++p_;
    }
    // The next unread character; it moves forward only, up to end_.
    const char* p_;
    const char* end_;
};

// A kit or macro file's lines. The file is opened as the content cache opens its files
// (regular files only, without waiting: a FIFO or a device there is refused at once) and
// refused whole when it is larger than any kit. Answers ContentListener::kLoaded when the
// lines were read, else the cache's event for the failure (kOpenFailed, kReadFailed).
int readLines(const std::string& path, std::vector<std::string>& lines)
{
    std::unique_ptr<N4File> file(N4File_stdio::open(path.c_str(), false));
    if (!file && !ContentFolder::isAbsolute(path.c_str())) {
        // A relative path (no content root) is found as the content cache finds one: from
        // the working folder, else in the content folders.
        const std::string inContent = ContentFolder::locate(path.c_str());
        if (!inContent.empty())
            file.reset(N4File_stdio::open(inContent.c_str(), false));
    }
    if (!file)
        return ContentListener::kOpenFailed;
    // Tested before the buffer is allocated, so the file's size cannot ask for more memory than
    // the limit.
    if (file->size() > DrumSynth::kMaxKitFileBytes)
        return ContentListener::kReadFailed;
    std::string bytes(static_cast<std::size_t>(file->size()), '\0');
    // A read may deliver fewer bytes than asked, or a negative result. The clamp comes before the
    // cast because a negative count would turn into a huge size.
    bytes.resize(static_cast<std::size_t>(std::max<std::int32_t>(0, file->read(&bytes[0], file->size()))));
    std::string line;
    for (char c : bytes) {
        // Only the newline splits lines. A carriage return before it stays in the line, where the
        // scanner treats it as a blank.
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    // Keeps a last line that has no newline: "a\nb" and "a\nb\n" both give two lines.
    if (!line.empty())
        lines.push_back(line);
    return ContentListener::kLoaded;
}

// Rows whose value rebuildPitchText shows as a note name with cents instead of as plain parameter
// text.
bool isFrequencyParameter(int index)
{
    return index == DrumSynth::kKFreq || index == DrumSynth::kMKtFreq || index == DrumSynth::kMKt2Freq ||
           index == DrumSynth::kMRmFreq1 || index == DrumSynth::kMK9Freq;
}

// The speed of a kick's pitch sweep ("KPitchSpeed", "MK9PitchSpeed") under its tweak.
float kickPitchSpeed(float x, float tweak, float period)
{
    // The curve 1 - y * y runs from 0 at x = 0 to 0.6636 at x = 1, and a larger argument makes
    // drumSpeed slower. A tweak of 1 leaves it alone; a tweak of 2 multiplies it by 1.7, to about
    // 1.13 at x = 1.
    const float y = 1.0f - 0.42f * x;
    return drumSpeed((1.0f - y * y) * ((tweak - 1.0f) * 0.7f + 1.0f), period);
}

} // namespace

// ---------------------------------------------------------------- construction

DrumSynth::DrumSynth(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info), cacheVoice_()
{
    DrumWaveTable::ensureBuilt();
    zqParameterInfo* table = parameterTable();
    // Entry 0 is the table's own type and entries 1 to 8 are the model lists of the instruments,
    // which is why setParameter selects step + 1.
    modelRecord_.build(table[kModel], {table[kModel].type, &models[0], &models[1], &models[2], &models[3], &models[4],
                                       &models[5], &models[6], &models[7]});
    // Rows 46 and 111 are the frequencies of the two membranes. Each can switch between two
    // ranges, so it gets a record of its own.
    for (int block = 0; block < 2; ++block)
        membraneFreqRow_[block].build(table[46 + 65 * block], {&membraneFreq, &membraneFreq10});
    setParameterTable(table, kPublishedCount, kParamCount);
    if (parent) {
        std::int32_t size = 0;
        // The answer is the patch pointer itself, not the address of one, and it is accepted only
        // together with a size of 8.
        const void* p = parent->getData('N4pp', &size);
        if (p && size == 8)
            init(static_cast<N4Patch*>(const_cast<void*>(p)));
    }
    setMaxVoices(kMaxVoices);
    setStampOffset(1);
    if (streamInfo && streamInfo->sampleRate > 0.0f) {
        sampleRate_ = streamInfo->sampleRate;
        samplePeriod_ = 1.0f / sampleRate_;
    }
    setData(kDataKitName, "Default", 8);
    notifyObservers(5, kDataKitPath, 0.0f);
    // Without a root from the embedding, the content folder that holds the noise library
    // is the root. When none holds it, the library and the kits are looked for by their
    // relative paths, as any content is (the working folder, then every content folder),
    // and what is missing is reported by those paths.
    if (!ContentFolder::get().empty()) {
        const std::string folder = ContentFolder::folderHolding(("Noises/" + noiseFileName(0)).c_str());
        if (!folder.empty()) {
            const std::string root = folder + "/";
            // Storing the root also loads the noise library, so both branches end in a load. With
            // no content folder set, nothing is loaded here and the library waits for a root to
            // arrive through setData.
            setData(kDataContentRoot, root.c_str(), static_cast<std::int32_t>(root.size() + 1));
        } else {
            loadNoiseLibrary();
        }
    }
}

DrumSynth::~DrumSynth()
{
    // Voices go first because their layers point into the recordings that are released below.
    // Entries can be null where a load broke off partway.
    freeAllVoices();
    cacheFilling_.store(nullptr);
    for (auto& library : libraries_)
        for (Sample* s : library->samples)
            if (s)
                s->release();
}

zqDSP* DrumSynth::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new DrumSynth(parent, streamInfo); }

// Rows whose type changes at run time are answered from their own records; the static table knows
// only their first type.
const zqParameterInfo* DrumSynth::getParameterInfo(std::int32_t index)
{
    if (index == kModel)
        return modelRecord_.row();
    for (int block = 0; block < 2; ++block)
        if (index == 46 + 65 * block)
            return membraneFreqRow_[block].row();
    return zqDSP::getParameterInfo(index);
}

// The type a row has at this moment, used for converting values. Rows 46 and 111 need it because
// their range depends on a switch; index must be a valid row, since the table is read unchecked.
const zqParameterType* DrumSynth::typeOf(int index) const
{
    for (int block = 0; block < 2; ++block)
        if (index == 46 + 65 * block)
            return membraneFreqRow_[block].row()->type;
    return parameterTable()[index].type;
}

float DrumSynth::velocityGainFor(int velocity, float eventGain) const
{
    const float v = static_cast<float>(velocity);
    // Velocity 100 gives a factor of 1 at any sensitivity, as 100 * 100 * 0.0001 = 1. At full
    // sensitivity velocity 127 gives about 1.61, and at sensitivity 0 the velocity has no effect.
    return (v * v * 0.0001f * velocitySensitivity_ + 1.0f - velocitySensitivity_) * eventGain * volume_;
}

std::uint32_t DrumSynth::nextRandom()
{
    // A linear congruential generator whose unsigned overflow is intended. The result comes from
    // the upper bits, as the low bits of such a generator repeat after short periods; it lies in 0
    // to 32767.
    random_ = random_ * 1103515245u + 12345u;
    return (random_ >> 16) & 0x7FFFu;
}

// ---------------------------------------------------------------- parameters

void DrumSynth::setParameter(std::int32_t index, float value)
{
    // The base takes the value first, because steps further down read rows back with valueOf, for
    // example the pitch text at the end.
    zqDSP::setParameter(index, value);
    // Any parameter write outdates the cached hit, including writes made by macros and kits, so
    // the next hit is not a replay.
    cache_.dirty.store(true);
    // Rows set while a document is being read are remembered, and the kit load that follows leaves
    // them alone.
    const bool fromDocument = voicePatch && voicePatch->readingDocument();
    if (fromDocument && index >= 0 && index < kParamCount)
        documentRows_.set(static_cast<std::size_t>(index));
    const float x = value;
    if (index >= kMacro1 && index <= kMacro8)
        applyMacro(index - kMacro1, x);
    switch (index) {
    case kInstrument: {
        const int step = stepIndex(instrument, x);
        modelRecord_.select(step + 1);
        const int previous = instrumentIndex_.load(std::memory_order_relaxed);
        if (step != previous) {
            instrumentIndex_.store(step, std::memory_order_relaxed);
            // The first instrument is no change of instrument: the model row keeps the
            // model a patch gave it.
            if (previous >= 0 && !restoring_.load(std::memory_order_relaxed)) {
                // The new instrument starts at its model 0. If the old instrument also stood at
                // model 0, the step would not differ and no kit would be requested; the flag
                // forces the request.
                forceModel_ = true;
                asDSPInterface()->setParameter(kModel, 0.0f);
                forceModel_ = false;
            }
        }
        changed_.store(true);
        break;
    }
    case kModel: {
        // The index is negative until the first instrument is set; the first model list serves
        // until then.
        const int inst = std::max(instrumentIndex_.load(std::memory_order_relaxed), 0);
        const int step = stepIndex(models[inst], x);
        if (step != modelIndex_.load(std::memory_order_relaxed) || forceModel_) {
            modelIndex_.store(step, std::memory_order_relaxed);
            // A change from neither a document nor prepare is a deliberate choice, and it lets the
            // kit overwrite all rows.
            if (!fromDocument && !preparing_)
                kitChosen_.store(true, std::memory_order_release);
            // Packs instrument and model into one number, with 0 left free for no request.
            // Instrument 2 with model 5 gives 1 + 32 + 5 = 38, and readKit takes it apart again. A
            // newer request replaces one not yet read.
            kitRequest_.store(1 + inst * 16 + std::max(step, 0), std::memory_order_release);
        }
        break;
    }
    // Unity gain lies at x of about 0.707, and the maximum is 2.
    case kVolume: volume_ = 2.0f * x * x; break;
    case kVelo: velocitySensitivity_ = x; break;
    case kVelo2: velocityAmount_ = 2.0f * x - 1.0f; break;
    case kVelo2Target: {
        const int step = stepIndex(velocityTarget, x);
        if (step != velocityTarget_) {
            // velocityToMacro moves a macro's targets without moving its knob. Applying all knobs
            // again removes the offset the last hit left behind on the old target.
            for (int m = 0; m < 8; ++m)
                applyMacro(m, valueOf(kMacro1 + m));
            velocityTarget_ = step;
        }
        break;
    }
    case kOneshot: oneshot_ = zqParameterType::isOn(x); break;
    case kGlideTime:
        glideOff_ = x < 0.001f;
        // The share of the remaining distance covered per sample. The rate falls from about 3500
        // per second at x = 0 to about 2.2 at x = 1.
        glideCoefficient_ = 1.0f - std::exp(-std::exp(8.16f - 9.21f * 0.8f * x) / sampleRate_);
        break;
    default:
        break;
    }
    if (index >= 16 && index < kParamCount) {
        // The second membrane and grain layer lie 65 rows above the first and are shifted down to
        // share its cases. Sample layers repeat every 19 rows: row 200 is 26 rows past 174, so it
        // goes to block 1 as row 174 + 7 = 181, the hold time.
        const int layer = layerOfSwitch(index);
        if (layer >= 0)
            layerOn_[layer] = zqParameterType::isOn(x);
        else if (index <= 43)
            setKickParameter(index, x);
        else if (index <= 78)
            setMembraneParameter(0, index, x);
        else if (index <= 108)
            setGrainParameter(0, index, x);
        else if (index <= 143)
            setMembraneParameter(1, index - 65, x);
        else if (index <= 173)
            setGrainParameter(1, index - 65, x);
        else if (index <= 230)
            setSampleLayerParameter((index - 174) / 19, 174 + (index - 174) % 19, x);
        else if (index <= 252)
            setPartialParameter(index, x);
        else
            setNineKickParameter(index, x);
    }
    if (pitchParameter_ > 0 && index == pitchParameter_)
        rebuildPitchText();
}

void DrumSynth::setKickParameter(int index, float x)
{
    KickParams& k = kick_;
    const float sr = sampleRate_;
    switch (index) {
    case 17: k.level = x * x; break;
    case 18: k.hold = hold.toPlain(x) / 1000.0f; break;
    // At x = 0 the level falls at 0.3 * exp(4.95), about 42 per second, a time constant near 24
    // ms. At x = 1 it is about 0.52 per second, or 1.9 s.
    case 19: k.decay = drumRate(4.95f, 4.4f, x, sr); break;
    case 20: k.click = x; break;
    case 21: k.bodyFreq = kickFreq.toPlain(x); break;
    case 22: k.startFreq = startFreq.toPlain(x); break;
    case 23: k.speed = kickPitchSpeed(x, k.tweak, samplePeriod_); break;
    case 24:
        k.tweak = x * x + 1.0f;
        // The speed was computed with the old tweak, so its row is sent again with its stored
        // value. This makes the result independent of the order in which the two rows arrive.
        asDSPInterface()->setParameter(23, valueOf(23));
        break;
    case 25: k.highWeight = x * x; break;
    case 26: k.midWeight = x * x; break;
    case 27: k.rumble = 1.8f * x; break;
    case 28: k.drive = 0.9f * x; break;
    case 29: k.alternate = zqParameterType::isOn(x); break;
    case 30: k.harm2 = x * x; break;
    case 31: k.harmTrack = zqParameterType::isOn(x); break;
    case 32: k.harmDecay = drumRate(4.4f, 3.85f, x, sr); break;
    case 39: k.harm3 = x * x; break;
    case 40: k.rumbleFadeMs = 100.0f * x; break;
    case 41: k.weightFadeMs = 50.0f * x; break;
    default: break;
    }
}

void DrumSynth::setNineKickParameter(int index, float x)
{
    NineKickParams& k = nine_;
    const float sr = sampleRate_;
    switch (index) {
    case 254: k.level = x * x; break;
    case 255: k.bodyLevel = x * x; break;
    case 256: k.hold = hold.toPlain(x) / 1000.0f; break;
    case 257: k.decay = drumRate(4.95f, 4.4f, x, sr); break;
    case 258: k.bodyFreq = kickFreq.toPlain(x); break;
    case 259: k.postKnee = x; break;
    case 260: k.startFreq = startFreq.toPlain(x); break;
    case 261: k.speed = kickPitchSpeed(x, k.tweak, samplePeriod_); break;
    case 262:
        k.tweak = x * x + 1.0f;
        asDSPInterface()->setParameter(261, valueOf(261));
        break;
    case 263: k.highWeight = x * x; break;
    case 264: k.midWeight = x * x; break;
    // Two curves that meet at 3.5 when x is 0.5, so the gain does not jump there. The lower half
    // starts at 1 and the upper half climbs steeply to 103.5.
    case 265: k.satGain = x < 0.5f ? 10.0f * x * x + 1.0f : 100.0f * (2.0f * x - 1.0f) * (2.0f * x - 1.0f) + 3.5f; break;
    case 266: k.satKnee = x; break;
    case 267: k.noiseLevel = 4.0f * x * x; break;
    case 268: k.noiseLP = x; break;
    case 269: k.noiseReso = x; break;
    case 270:
        k.postGain = 100.0f * x * x + 1.0f;
        // Lowers the output as the gain rises: 1 at x = 0, 0.7 at 0.5 and 0.6 at 1.
        k.outTrim = 1.0f - (1.0f - (1.0f - x) * (1.0f - x)) * 0.4f;
        break;
    case 271: k.noiseDecay = drumRate(10.0f, 4.0f, x, sr); break;
    case 272: k.noiseAttack = micro.toPlain(x) / 1000000.0f; break;
    case 273: k.pulseLevel = 8.0f * x * x; break;
    case 274: k.pulseDecay = drumRate(12.0f, 9.6f, x, sr); break;
    case 275: k.attackBlend = x * x; break;
    case 276: k.startPhase = x; break;
    // The lower half covers 0 to 1 and the upper half 1 to 4, with both giving 1 at the centre.
    case 277: k.alpha = x > 0.5f ? (x - 0.5f) * 6.0f + 1.0f : 2.0f * x; break;
    // At the top of the range the factor is exactly 1, so alpha holds still; the formula alone
    // would still let it decay slowly.
    case 278: k.alphaDecay = x > 0.99f ? 1.0f : drumRate(7.0f, 7.0f, x, sr); break;
    case 279:
        k.nine = zqParameterType::isOn(x);
        // The two ranges do not overlap, so at most one of new808 and new909 is set; a third of
        // the range selects the first and two thirds the second.
        k.new808 = x > 0.2f && x < 0.4f;
        k.new909 = x > 0.6f && x < 0.8f;
        break;
    case 280: k.balance = 1.0f - x; break;
    default: break;
    }
}

// index is the first membrane's row (45..78); block 1 is the second membrane.
void DrumSynth::setMembraneParameter(int block, int index, float x)
{
    MembraneParams& m = membrane_[block];
    const float sr = sampleRate_;
    const float T = samplePeriod_;
    // The real parameter row. typeOf, valueOf and setParameter need it, while the cases below use
    // the first membrane's numbering: index 46 of block 1 is row 111.
    const int row = index + 65 * block;
    switch (index) {
    case 45: m.level = 0.5f * x * x; break;
    case 46: m.frequency = typeOf(row)->toPlain(x); break;
    case 47: {
        // The range must be chosen before the frequency row is sent again. The knob keeps its
        // normalised position and only the frequency behind it is recomputed.
        membraneFreqRow_[block].choose(!zqParameterType::isOn(x));
        asDSPInterface()->setParameter(row - 1, valueOf(row - 1));
        break;
    }
    case 48: m.decay = drumRate(4.95f, 4.4f, x, sr); break;
    case 49: m.release = std::exp(-std::exp(4.95f - 3.85f * x) / sr); break;
    case 50:
        // Up to 0.9 the row sets only the curve time. Beyond that the curve stays at 0.0009 and a
        // fade is added that reaches 0.05 at x = 1.
        if (x >= 0.90001f) {
            m.curveTime = 0.0009f;
            m.fadeTime = (x - 0.9f) * 0.5f;
        } else {
            m.curveTime = 0.001f * x;
            m.fadeTime = 0.0f;
        }
        break;
    case 51:
        m.spike = 31.0f * x * x + 1.0f;
        // The trim falls while the spike grows, so loudness rises far less than the spike itself:
        // at x = 1 the spike is 32 and the trim 1/16, a product of 2.
        m.spikeTrim = 1.0f / (15.0f * x * x + 1.0f);
        break;
    case 52: m.spikeSpeed = drumSpeed(0.6f * x, T); break;
    case 53: m.partialLevel = x * x; break;
    case 54: m.damping = drumRate(5.5f, 3.3f, x, sr); break;
    case 55: m.tilt = 1.0f - x * x / 2.0f; break;
    case 56: m.width = x; break;
    case 57: m.spectrum = stepIndex(membraneSpectrum, x); break;
    // Below 0.01 the speed is exactly 0; drumSpeed would still give a slow movement there.
    case 58: m.harmonizeSpeed = x < 0.01f ? 0.0f : drumSpeed(1.0f - x, T); break;
    case 59: m.pitchStart = 7.0f * x + 1.0f; break;
    case 60: m.pitchSpeed = drumSpeed(0.65f * x, T); break;
    case 61: m.fm1Amount = 4.0f * x; break;
    case 62: m.fm1Ratio = modRatio.toPlain(x); break;
    case 63: m.fm1Shape = x; break;
    case 64: m.fm1Decay = drumRate(5.5f, 5.5f, x, sr); break;
    case 65: m.fm1Track = zqParameterType::isOn(x); break;
    case 66: m.fm2Amount = 4.0f * x; break;
    case 67: m.fm2Ratio = modRatio.toPlain(x); break;
    case 68: m.fm2Shape = x; break;
    case 69: m.fm2Decay = drumRate(5.5f, 5.5f, x, sr); break;
    case 70: m.fm2Track = zqParameterType::isOn(x); break;
    case 71: m.fm2ToFm1 = zqParameterType::isOn(x); break;
    case 72: m.drive = 2.0f * x; break;
    case 73: m.driveDecay = drumRate(5.5f, 5.5f, x, sr); break;
    case 74: m.hold = hold.toPlain(x) / 1000.0f; break;
    default: break;
    }
}

// index is the first grain layer's row (80..108); block 1 is the second layer.
void DrumSynth::setGrainParameter(int block, int index, float x)
{
    GrainParams& g = grain_[block];
    const float sr = sampleRate_;
    const float T = samplePeriod_;
    const int row = index + 65 * block;
    switch (index) {
    case 80: g.level = 0.5f * x * x; break;
    case 81: g.width = x; break;
    case 82: g.hold = hold.toPlain(x) / 1000.0f; break;
    case 83: g.decay = std::exp(-std::exp(5.5f - 5.5f * x) / sr); break;
    case 84: g.release = std::exp(-std::exp(4.95f - 3.85f * x) / sr); break;
    case 85: g.centre = 0.6f * x + 0.3f; break;
    case 86:
        g.bandMix = x;
        g.span = 0.65f * x + 0.15f;
        g.lowpass = 0.6f * x + 0.3f;
        break;
    case 87: g.resonance = 0.9f * x; break;
    case 88: g.filterDecay = 0.8f * x; break;
    case 89: g.filterDepth = 3.5f * x; break;
    // Below 0.05 the exponent is raised by 0.5, which makes the follower about 1.65 times as fast
    // and the smoothing correspondingly lighter.
    case 90: g.smoothing = 1.0f - std::exp(-std::exp((x < 0.05f ? 9.1f : 8.6f) - 0.6f * x * 9.21f) * T); break;
    case 91: g.grainDecay = x; break;
    case 92: g.grainRate = grainRate.toPlain(x); break;
    case 93: g.variation = x; break;
    case 94:
        // This row and the next each fill one value for the boost and one for counting grains. The
        // count runs from 1 to 10; x = 0.5 gives 5.
        g.boost = 100.0f * x * x;
        g.count = 1 + static_cast<int>(9.0f * x);
        break;
    case 95:
        g.boostDecay = drumSpeed(0.7f * x + 0.15f, T);
        g.countStepBase = 0.3f * x;
        break;
    case 96: g.bandBase = x; break;
    case 97: g.bandOffset = 0.5f * x; break;
    case 98: g.bandDecay = drumRate(5.2f, 5.2f, x, sr); break;
    // Factor 1 at the centre, 4 at the top and 0.25 at the bottom.
    case 99: g.tune = x > 0.5f ? (x - 0.5f) * 6.0f + 1.0f : 1.0f - (0.5f - x) * 1.5f; break;
    case 100: g.startGain = 600.0f - 599.0f * x; break;
    case 102:
        // The upper half is a ramp in, the lower half a spike, and each half switches the other
        // off. The ramp rises to 32 ms at s = 0.8 and then faster, to 132 ms at s = 1; the two
        // pieces meet at 32.
        if (x >= 0.5f) {
            g.spike = 1.0f;
            g.spikeTrim = 1.0f;
            const float s = 2.0f * x - 1.0f;
            g.rampMs = s > 0.8f ? (s - 0.8f) * 500.0f + 32.0f : 40.0f * s;
            g.spikeBelowHalf = false;
        } else {
            const float h = (0.5f - x) * 2.0f;
            g.spike = 31.0f * h * h * h + 1.0f;
            g.spikeTrim = 1.0f / (15.0f * h * h * h + 1.0f);
            g.rampMs = 0.0f;
            g.spikeBelowHalf = true;
        }
        // The meaning of the next row depends on the half chosen here, so it is computed again
        // from its stored value.
        asDSPInterface()->setParameter(row + 1, valueOf(row + 1));
        break;
    case 103: g.spikeSpeed = g.spikeBelowHalf ? drumSpeed(0.4f * x + 0.15f, T) : 1.0f; break;
    case 104: g.noiseSet = stepIndex(grainNoise, x); break;
    case 105: g.startMs = time200.toPlain(x); break;
    case 106: g.arrangement = stepIndex(grainBandpass, x); break;
    case 107: g.trim = 4.0f * x * x; break;
    case 108: g.mode = stepIndex(grainMode, x); break;
    default: break;
    }
}

// index is the first sample layer's row (175..192).
void DrumSynth::setSampleLayerParameter(int block, int index, float x)
{
    SampleLayerParams& s = sample_[block];
    const float sr = sampleRate_;
    switch (index) {
    case 175: s.sample = std::min(stepIndex(drumtypes::sample, x), 6); break;
    // Half speed at 0, original speed at 0.5 and double speed at 1.
    case 176: s.tune = x > 0.5f ? 2.0f * x : x + 0.5f; break;
    case 177: s.level = 16.0f * x * x; break;
    case 178: s.fadeInMs = fadeIn.toPlain(x); break;
    case 179:
        s.spike = 31.0f * x * x + 1.0f;
        s.spikeTrim = 1.0f / (15.0f * x * x + 1.0f);
        break;
    case 180: s.spikeSpeed = drumSpeed(0.6f * x, samplePeriod_); break;
    case 181: s.hold = hold.toPlain(x) / 1000.0f; break;
    case 182:
        s.decay = std::exp(-std::exp(5.5f - 5.5f * x) / sr);
        // The straight-line alternative to the exponential decay: a full level of 1 is used up in
        // 0.01 s at x = 0 and in 1.01 s at x = 1.
        s.linearStep = 1.0f / ((x + 0.01f) * sr);
        break;
    case 183: s.holdDecay = std::exp(-std::exp(4.4f - 4.4f * x) / sr); break;
    case 184:
        // The release does not depend on x. Its rate of 20.594 per second is what the membrane
        // release curve gives at 0.5, a time constant of about 49 ms; x itself sets only the swing
        // offset.
        s.release = std::exp(-20.594007f / sr);
        s.swingOffset = x;
        break;
    case 185: s.width = x; break;
    case 186: s.highPass = x; break;
    case 187: s.highPassReso = x; break;
    case 188: s.trim = 4.0f * x * x; break;
    // The steps change at x = 1/2.9, about 0.345, and at about 0.69.
    case 189: s.treatment = std::min(static_cast<int>(2.9f * x), 2); break;
    case 190: s.lowpass = x; break;
    case 191: {
        const int step = stepIndex(clipLowPass, x);
        // One list serves two settings: steps 0 to 2 are the filter slope, and step 3 turns on the
        // linear decay with slope 0.
        s.linearDecay = step == 3;
        s.slope = step == 3 ? 0 : step;
        break;
    }
    case 192: s.lowpassReso = x; break;
    default: break;
    }
}

void DrumSynth::setPartialParameter(int index, float x)
{
    PartialParams& p = partial_;
    const float sr = sampleRate_;
    switch (index) {
    case 232:
        p.f1 = partialFreq.toPlain(x);
        asDSPInterface()->setParameter(233, valueOf(233));
        asDSPInterface()->setParameter(234, valueOf(234));
        break;
    case 233: p.ratio2 = ratio.toPlain(x); break;
    case 234: p.ratio3 = ratio.toPlain(x); break;
    case 235: p.attack = 0.001f * x; break;
    case 236:
    case 237:
    case 238: p.level[index - 236] = x * x; break;
    case 239:
    case 240:
    case 241: p.decay[index - 239] = std::exp(-std::exp(7.0f - 7.0f * x) / sr); break;
    case 242: p.clipGain = 10000.0f * x * x * x + 1.0f; break;
    case 243: p.lowpass = x; break;
    // Negative because it is meant to be added: a level of 1 reaches 0 after 0.0001 s at x = 0 and
    // after about 10 s at x = 1.
    case 244: p.linearStep = -1.0f / ((x * x * x * 10.0f + 0.0001f) * sr); break;
    case 245: p.highPass = x; break;
    case 246: p.noiseDepth = x; break;
    // Very small values make a step of 1, which completes the fade in a single sample; at x = 1
    // the fade takes about 50 ms.
    case 247: p.fadeStep = x >= 0.001f ? 1.0f / ((0.05f * x * x + 0.0001f) * sr) : 1.0f; break;
    case 248: p.flam = 0.05f * x; break;
    case 249: p.factor = zqParameterType::isOn(x) ? 0.5f : 1.0f; break;
    default: break;
    }
}

// ---------------------------------------------------------------- macros

void DrumSynth::applyMacro(int m, float x)
{
    if (m < 0 || m >= 8)
        return;
    // A macro that moves a macro knob moves its targets once more at most: a file whose
    // macros point at each other cannot recurse without end.
    if (macroDepth_ < 2) {
        ++macroDepth_;
        const Macro& macro = macros_[m];
        for (int i = 0; i < macro.count; ++i) {
            const Target& t = macro.targets[i];
            // Set only while a kit is applied: rows that must keep the document's value are not
            // moved by the kit's macros either.
            if (keptRows_ && t.parameter >= 0 && t.parameter < kParamCount &&
                (*keptRows_)[static_cast<std::size_t>(t.parameter)])
                continue;
            // With limits 0.2 and 0.8 and x = 0.25, curve 0 gives 0.35, curve 1 gives 0.5, curve 2
            // still gives 0.2 and curve 3 gives 0.4625. A maximum below the minimum simply
            // reverses the direction.
            const float span = t.maximum - t.minimum;
            float v;
            switch (t.curve) {
            case 0: v = t.minimum + span * x; break;
            case 1: v = x > 0.5f ? t.maximum : t.minimum + span * 2.0f * x; break;
            case 2: v = x < 0.5f ? t.minimum : t.minimum + span * (2.0f * x - 1.0f); break;
            case 3: v = t.minimum + span * (1.0f - (1.0f - x) * (1.0f - x)); break;
            default: v = 0.0f; break;
            }
            asDSPInterface()->setParameter(t.parameter, v);
        }
        --macroDepth_;
    }
    changed_.store(true);
}

void DrumSynth::addMacroTarget(int m, const Target& target, const char* name, float defaultValue, bool restoring)
{
    if (m < 0 || m >= 8)
        return;
    Macro& macro = macros_[m];
    // A macro holds seven targets; further ones are dropped without notice.
    if (macro.count >= 7)
        return;
    // The first target names the macro, and later names are ignored. strncpy writes no terminator
    // when the name fills the field, hence the explicit zero.
    if (macro.count == 0) {
        std::strncpy(macro.name, name, sizeof macro.name - 1);
        macro.name[sizeof macro.name - 1] = 0;
    }
    macro.targets[macro.count++] = target;
    const int row = kMacro1 + m;
    // Writing the knob's row runs applyMacro over all targets collected so far, the new one
    // included, which is why the target is stored first. When restoring, the knob keeps its value
    // instead of taking the kit's default.
    asDSPInterface()->setParameter(row, restoring ? valueOf(row) : defaultValue);
}

void DrumSynth::velocityToMacro(int velocity)
{
    if (velocityTarget_ == 0)
        return;
    const float v = static_cast<float>(velocity) / 127.0f;
    // Velocity at 0.8 of full scale, about 102, is neutral. The two slopes reach +1 at 127 and -1
    // at 0; velocity 64 gives about -0.37.
    const float d = v >= 0.8f ? (v - 0.8f) * 5.0f : (0.8f - v) * -1.25f;
    const int m = velocityTarget_ - 1;
    // Calls applyMacro directly, so the knob's own row keeps its value and the next hit starts
    // from it again.
    applyMacro(m, std::min(std::max(valueOf(kMacro1 + m) + d * velocityAmount_, 0.0f), 1.0f));
}

// ---------------------------------------------------------------- pitch text

void DrumSynth::rebuildPitchText()
{
    const int index = pitchParameter_;
    if (index <= 0 || index >= kParamCount) {
        pitchText_[0] = 0;
    } else if (isFrequencyParameter(index)) {
        static const char* const kNames[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
        const float f = typeOf(index)->toPlain(valueOf(index));
        // Semitones above 6.875 Hz, an A six octaves below 440 Hz. For 50 Hz this is 34.35: the
        // note index is 34 % 12 = 10, and the text reads "G + 35 cents".
        const double d = 12.0 * std::log2(static_cast<double>(f) / 6.875);
        const int note = static_cast<int>(d + 0.5) % 12;
        double c = 100.0 * (d - std::floor(d));
        // A fraction above one half belongs to the next note, to which the index has already been
        // rounded: 0.8 of a semitone becomes -20 cents.
        if (c > 50.0)
            c -= 100.0;
        const int n = static_cast<int>(std::fabs(c) + 0.5);
        // Frequencies below 6.875 Hz give a negative remainder, which is moved back into the
        // table.
        const char* name = kNames[note < 0 ? note + 12 : note];
        if (n == 0)
            std::snprintf(pitchText_, sizeof pitchText_, "%s", name);
        else if (c > 0.0)
            std::snprintf(pitchText_, sizeof pitchText_, "%s + %d cents", name, n);
        else
            std::snprintf(pitchText_, sizeof pitchText_, "%s - %d cents", name, n);
    } else {
        char text[kParameterTextSize] = {};
        if (const zqParameterType* type = parameterTable()[index].type)
            type->toStringWithUnit(text, valueOf(index));
        std::snprintf(pitchText_, sizeof pitchText_, "%s", text);
    }
    // The text goes out through the published copy that getData reads. The flag leaves notifying
    // the observers to the next idle pass.
    publishPitchText();
    pitchTextChanged_.store(true);
}

// ---------------------------------------------------------------- kit files

void DrumSynth::readKit(int request, StagedKit& kit)
{
    // Cleared first, so a failed read leaves a record with no steps that applyKit can still
    // recognise.
    kit.read = false;
    kit.steps.clear();
    const int inst = (request - 1) / 16;
    const int model = (request - 1) % 16;
    const std::string base =
        std::string(contentRoot_) + "Content/" + instrumentText(inst) + "/" + modelText(inst, model);
    std::vector<std::string> lines;
    const int read = readLines(base + ".zdss", lines);
    if (read != ContentListener::kLoaded) {
        // Told like a file of the content cache, to an embedding that listens.
        if (content* cache = voicePatch ? voicePatch->getContentCache() : nullptr)
            cache->reportFailure(read, (base + ".zdss").c_str());
        return;
    }
    kit.read = true;
    auto row = [&kit](int index, float value) {
        KitStep step;
        step.index = index;
        step.value = value;
        kit.steps.push_back(step);
    };
    // Steps are applied in order, so these defaults come before the file's rows: all layers off,
    // full velocity sensitivity, neutral velocity amount and no velocity target. What the kit does
    // not mention thus does not carry over from the last kit.
    for (int index : kOnSwitchOrder)
        row(index, 0.0f);
    row(kVelo, 1.0f);
    row(kVelo2, 0.5f);
    row(kVelo2Target, 0.0f);
    for (const std::string& line : lines) {
        LineScanner scan(line);
        // The -1 presets mark what the line did not deliver. "Param 5: 0.25" becomes row 21 with
        // value 0.25, since the file counts from row 16.
        int index = -1;
        float value = -1.0f;
        if (scan.literal("Param ") && scan.integer(index) && scan.literal(":"))
            scan.number(value);
        if (index >= 0 && value > -1.0f && index + 16 < kParamCount)
            row(index + 16, value);
    }
    // Macro steps follow the rows because setting a macro's default moves its targets, and that
    // must have the last word.
    readMacroFile(base + ".zdsm", kit);
}

void DrumSynth::readMacroFile(const std::string& path, StagedKit& kit)
{
    std::vector<std::string> lines;
    // The macro file is optional: a kit without one has no macros, and nothing is reported.
    if (readLines(path, lines) != ContentListener::kLoaded)
        return;
    // An offset applies to the lines after it until another ParamOffset line replaces it.
    int offset = 0;
    for (const std::string& line : lines) {
        {
            LineScanner scan(line);
            int n = 0;
            if (scan.literal("ParamOffset\t") && scan.integer(n)) {
                offset = n;
                continue;
            }
        }
        {
            LineScanner scan(line);
            int m = -1, parameter = -1, curve = -1;
            float minimum = -1.0f, maximum = -1.0f, def = -1.0f;
            KitStep step;
            // After an offset of 16, a line with macro 0, parameter 5, limits 0.2 and 0.8, curve 0
            // and default 0.5 makes macro 0 move row 21 between those limits. The name may be
            // missing.
            if (scan.literal("Macro\t") && scan.integer(m) && scan.literal("\tParam\t") && scan.integer(parameter) &&
                scan.number(minimum) && scan.number(maximum) && scan.integer(curve) && scan.literal("\tDef\t") &&
                scan.number(def))
                scan.word(step.name, sizeof step.name);
            // A line that broke off early still holds a -1 in one of these fields and is skipped.
            if (m >= 0 && parameter + offset >= 0 && minimum > -1.0f && maximum > -1.0f && curve >= 0 && def > -1.0f) {
                step.kind = KitStep::kMacroTarget;
                step.index = m;
                step.value = def;
                step.target.parameter = parameter + offset;
                step.target.minimum = minimum;
                step.target.maximum = maximum;
                step.target.curve = curve;
                kit.steps.push_back(step);
            }
        }
        {
            LineScanner scan(line);
            int n = 0;
            if (scan.literal("Pitch\t") && scan.integer(n) && n > 0) {
                KitStep step;
                step.kind = KitStep::kPitch;
                step.index = offset + n;
                kit.steps.push_back(step);
            }
        }
    }
}

void DrumSynth::applyKit(const StagedKit& kit)
{
    // Macros are emptied even when the kit could not be read, while the row shown as pitch is
    // forgotten only for a kit that was.
    for (Macro& m : macros_)
        m = Macro();
    if (kit.read)
        pitchParameter_ = 0;
    auto kept = [&kit](int row) { return row >= 0 && row < kParamCount && kit.kept[static_cast<std::size_t>(row)]; };
    // Lets applyMacro, reached indirectly through setParameter, honour the same kept rows as the
    // loop below. The pointer refers to the kit and has to be cleared again before this method
    // returns.
    keptRows_ = &kit.kept;
    for (const KitStep& step : kit.steps) {
        switch (step.kind) {
        case KitStep::kRow:
            if (!kept(step.index))
                asDSPInterface()->setParameter(step.index, step.value);
            break;
        case KitStep::kMacroTarget:
            // The knob keeps its value either for a restored state or when the document set that
            // knob; in both cases its targets still follow it.
            addMacroTarget(step.index, step.target, step.name, step.value,
                           kit.restoring || (step.index < 8 && kept(kMacro1 + step.index)));
            break;
        case KitStep::kPitch: pitchParameter_ = step.index; break;
        }
    }
    keptRows_ = nullptr;
    publishMacroNames();
    rebuildPitchText();
    changed_.store(true);
}

void DrumSynth::publishMacroNames()
{
    // All eight names are published as one block, so a reader gets a matching set. getData finds
    // name m at m times the field size.
    std::uint32_t words[decltype(shownMacroNames_)::kWords];
    static_assert(sizeof words == sizeof macros_[0].name * 8, "eight names");
    for (int m = 0; m < 8; ++m)
        std::memcpy(reinterpret_cast<char*>(words) + m * sizeof macros_[m].name, macros_[m].name,
                    sizeof macros_[m].name);
    shownMacroNames_.publish(words);
}

void DrumSynth::publishPitchText()
{
    std::uint32_t words[decltype(shownPitchText_)::kWords];
    static_assert(sizeof words == sizeof pitchText_, "the whole text");
    std::memcpy(words, pitchText_, sizeof words);
    shownPitchText_.publish(words);
}

// ---------------------------------------------------------------- noise library

bool DrumSynth::loadNoiseLibrary()
{
    content* cache = voicePatch ? voicePatch->getContentCache() : nullptr;
    if (!cache)
        return false;
    // The library is filled aside and becomes visible only when complete. Earlier libraries stay
    // in libraries_ because voices may still point into them; the destructor releases them.
    auto library = std::make_unique<NoiseLibrary>();
    bool complete = true;
    for (int i = 0; i < kNoiseCount; ++i) {
        const std::string path = std::string(contentRoot_) + "Noises/" + noiseFileName(i);
        N4ContentItem* item = cache->load(path.c_str(), false, false);
        // The flag is checked before the cast below; an item that is no sample is given back at
        // once.
        if (!item || !item->sampleFlag) {
            if (item)
                item->release();
            N4DebugPrint(0, "DrumSynth: noise file %s did not load as a sample", path.c_str());
            complete = false;
            break;
        }
        Sample* s = static_cast<Sample*>(item);
        // Stored before the checks, so the destructor releases the sample even if its audio is
        // refused.
        library->samples[i] = s;
        // Computed in 64 bits because frames times channels can exceed 32 bits. The tests below
        // compare it with the data size, so a wrong frame count is not read past the end.
        const std::int64_t values = static_cast<std::int64_t>(s->frames) * s->channels;
        DrumNoise& n = library->noise[i];
        if (s->channels <= 0 || s->frames <= 0 || !s->data) {
            complete = false;
        } else if (s->dataFormat == Sample::kFormat16 && values * 2 <= s->size) {
            n.data = static_cast<const std::int16_t*>(s->data);
        } else if (s->dataFormat == Sample::kFormatFloat && values * 4 <= s->size) {
            // Wider recordings (24 and 32 bits, floats) are read as floats: the layers read
            // 16-bit values, so they get a rounded 16-bit copy.
            std::vector<std::int16_t>& copy = library->converted[i];
            copy.resize(static_cast<std::size_t>(values));
            const float* f = static_cast<const float*>(s->data);
            for (std::int64_t v = 0; v < values; ++v) {
                // Full scale of 1.0 would round to 32768, one more than 16 bits can hold, so the
                // upper limit ends at 32767; -1.0 becomes -32768.
                const float scaled = std::round(std::min(std::max(f[v], -1.0f), 32767.0f / 32768.0f) * 32768.0f);
                copy[static_cast<std::size_t>(v)] = static_cast<std::int16_t>(scaled);
            }
            // Stays valid because the copy is not resized again and the library remains at its
            // address when its unique_ptr is moved.
            n.data = copy.data();
        } else {
            complete = false;
        }
        if (!complete) {
            N4DebugPrint(0, "DrumSynth: noise file %s is not usable audio", path.c_str());
            break;
        }
        n.frames = s->frames;
        n.channels = s->channels;
    }
    if (!complete) {
        // The samples loaded so far stay held until the module goes.
        libraries_.push_back(std::move(library));
        return false;
    }
    for (int set = 0; set < 3; ++set) {
        std::int32_t frames = kSetFrames[set];
        // The bands of a set share one length, so it must not exceed the shortest of them.
        for (int b = 0; b < 12; ++b)
            frames = std::min(frames, library->noise[kBandSets[set] + b].frames);
        library->setFrames[set] = frames;
    }
    NoiseLibrary* ready = library.get();
    libraries_.push_back(std::move(library));
    // The release order makes the filled records visible to a thread that acquires this pointer.
    activeNoise_.store(ready, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------- kit identity

void DrumSynth::setKitDisplayName(const char* text, std::int32_t size)
{
    // A size below 2 leaves room for nothing but a terminator and counts as empty.
    if (!text || size < 2)
        kitDisplayName_.clear();
    else
        kitDisplayName_.assign(text, strnlen(text, static_cast<std::size_t>(size)));
    notifyObservers(5, kDataKitName, 0.0f);
}

void DrumSynth::setKitPath(const char* text, std::int32_t size)
{
    if (!text || size < 2) {
        kitPath_.clear();
        setKitDisplayName(nullptr, 0);
    } else {
        kitPath_.assign(text, strnlen(text, static_cast<std::size_t>(size)));
        std::size_t start = 0;
        // Searches backwards for the last separator of either kind; "Kits/Deep.zdss" is shown as
        // "Deep.zdss".
        for (std::size_t i = kitPath_.size(); i-- > 1;) {
            if (kitPath_[i] == '/' || kitPath_[i] == '\\') {
                start = i + 1;
                break;
            }
        }
        const std::string name = kitPath_.substr(start);
        setKitDisplayName(name.c_str(), static_cast<std::int32_t>(name.size() + 1));
    }
    notifyObservers(5, kDataKitPath, 0.0f);
}

bool DrumSynth::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const char* text = static_cast<const char*>(data);
    switch (code) {
    case kDataContentRoot: {
        // An empty root is refused and the present one kept. The root must end in a separator,
        // because file paths are appended to it directly.
        if (!text || size <= 0 || text[0] == 0)
            return false;
        const std::size_t n = strnlen(text, static_cast<std::size_t>(std::min<std::int32_t>(size, kRootCapacity)));
        std::memcpy(contentRoot_, text, n);
        contentRoot_[n] = 0;
        loadNoiseLibrary();
        return false;
    }
    case kDataKitName:
        setKitDisplayName(text, size);
        return true;
    case kDataKitPath:
        setKitPath(text, size);
        return true;
    case kDataChunk:
    case kDataChunkApply: {
        // Stays 0 unless the size fits exactly, so a chunk of another length or kind is ignored
        // although the call still answers true.
        std::int32_t magic = 0;
        if (text && size == kChunkSize)
            std::memcpy(&magic, text, 4);
        if (magic == kChunkMagic) {
            const std::size_t n = strnlen(text + 4, 256);
            const std::string path(text + 4, n);
            setKitPath(path.c_str(), static_cast<std::int32_t>(n + 1));
            // Consumed by the next kit load. Until then an instrument change does not reset the
            // model, and that load leaves the macro knobs where they are.
            restoring_.store(true, std::memory_order_relaxed);
        }
        return true;
    }
    default:
        return false;
    }
}

// The answers point into members of this object, so a caller should copy a text before asking for
// the same kind again.
const void* DrumSynth::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t dummy = 0;
    if (!size)
        size = &dummy;
    *size = 0;
    switch (code) {
    case kDataChanged:
        // Reading clears the flag, so each change is reported once.
        changedAnswer_ = changed_.exchange(false) ? 1 : 0;
        *size = 1;
        return &changedAnswer_;
    case kDataKitName:
        kitNameAnswer_ = kitDisplayName_;
        *size = static_cast<std::int32_t>(kitNameAnswer_.size() + 1);
        return kitNameAnswer_.c_str();
    case kDataKitPath:
        if (kitPath_.empty())
            return nullptr;
        *size = static_cast<std::int32_t>(kitPath_.size() + 1);
        return kitPath_.c_str();
    case kDataPitchText: {
        std::uint32_t words[decltype(shownPitchText_)::kWords];
        // If the read does not succeed, the previous answer stays and is returned again.
        if (shownPitchText_.read(words)) {
            std::memcpy(pitchTextAnswer_, words, sizeof pitchTextAnswer_);
            pitchTextAnswer_[sizeof pitchTextAnswer_ - 1] = 0;
        }
        *size = static_cast<std::int32_t>(std::strlen(pitchTextAnswer_) + 1);
        return pitchTextAnswer_;
    }
    case kDataChunk:
    case kDataChunkApply: {
        // Zeroed first so that a short path ends in zeros. The layout is four bytes of magic
        // followed by at most 256 bytes of path, as setData expects.
        std::memset(chunk_, 0, sizeof chunk_);
        const std::int32_t magic = kChunkMagic;
        std::memcpy(chunk_, &magic, 4);
        std::memcpy(chunk_ + 4, kitPath_.data(), std::min<std::size_t>(kitPath_.size(), 256));
        *size = kChunkSize;
        return chunk_;
    }
    default:
        if (code >= kDataMacroName && code < kDataMacroName + 8) {
            std::uint32_t words[decltype(shownMacroNames_)::kWords];
            if (shownMacroNames_.read(words)) {
                const char* names = reinterpret_cast<const char*>(words);
                std::memcpy(macroNameAnswer_, names + (code - kDataMacroName) * sizeof macroNameAnswer_,
                            sizeof macroNameAnswer_);
            }
            macroNameAnswer_[sizeof macroNameAnswer_ - 1] = 0;
            *size = static_cast<std::int32_t>(std::strlen(macroNameAnswer_) + 1);
            return macroNameAnswer_;
        }
        return nullptr;
    }
}

// ---------------------------------------------------------------- notes

void DrumSynth::handOverToCacheVoice(Voice* v)
{
    // There is one filling voice, so nothing is handed over while it is busy, nor when the cache
    // is already complete.
    if (v->renderMode != kRecording || cacheFilling_.load(std::memory_order_acquire) || cache_.valid.load())
        return;
    // The copy is taken while the voice is still untouched, so it continues the hit from the exact
    // sample reached. The pointer is stored last, with release order, because idle may begin to
    // render the copy as soon as it sees it.
    cacheVoice_.copyFrom(*v);
    cacheVoice_.renderMode = kFilling;
    cache_.recordingLive.store(false);
    v->renderMode = kLive; // the live voice stops writing into the cache here
    cacheFilling_.store(&cacheVoice_, std::memory_order_release);
}

DrumSynth::Voice* DrumSynth::startVoice(const N4Event& event, int mode, float ratio)
{
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return nullptr;
    Voice* v = slot->become<Voice>();
    if (!v) {
        // The pool's slots are too small for a drum voice: give the slot back.
        unlinkOwnVoice(slot);
        freeVoice(slot);
        return nullptr;
    }
    v->start(event, this, mode, ratio);
    return v;
}

void DrumSynth::noteOn(const N4Event& event)
{
    const int n = event.data1;
    const bool nineOn = layerOn_[kK9];
    for (N4Voice* p = voiceList; p; p = p->nextOfOwner) {
        Voice* v = static_cast<Voice*>(p);
        // A finished voice is skipped unless it still records, as its recording may have to be
        // handed over.
        if (v->state <= 0 && v->renderMode != kRecording)
            continue;
        handOverToCacheVoice(v);
        // Only a held voice may go on and glide to the new key; the others are released quickly,
        // so a new hit replaces the old one.
        const bool mayGlide = nineOn && v->held && !oneshot_ && instrumentIndex_.load(std::memory_order_relaxed) == 0;
        if (!mayGlide && v->state > 0)
            v->release(true);
    }
    // Must come before the voice starts, because a voice copies the layer values at its start.
    velocityToMacro(event.data2);
    // The cache holds one fixed hit. Hits with the nine kick, with velocity driving a macro or
    // with a grain layer in mode 1 are therefore not recorded.
    bool cacheable = !nineOn && velocityTarget_ == 0;
    if ((layerOn_[kGn] && grain_[0].mode == 1) || (layerOn_[kGn2] && grain_[1].mode == 1))
        cacheable = false;
    // Note 48 plays at the original pitch, and the shift is limited to two octaves either way:
    // note 60 gives a ratio of about 2, and note 100 is treated as 72.
    const int t = std::min(std::max(n - 48, -24), 24);
    const float ratio = std::pow(1.0594631f, static_cast<float>(t));
    // Without one of these layers the key does not alter the sound, so a cached hit serves all
    // keys.
    const bool pitched = layerOn_[kK] || nineOn || layerOn_[kKt] || layerOn_[kKt2] || layerOn_[kRm];
    if (pitched && t != lastTranspose_)
        cache_.dirty.store(true);

    if (voiceList && nineOn && !oneshot_) {
        for (N4Voice* p = voiceList; p; p = p->nextOfOwner) {
            Voice* v = static_cast<Voice*>(p);
            if (v->held && v->state > 0 && v->renderMode == kLive) {
                v->glideNote = n;
                // The held voice is steered towards the new pitch and no new voice starts. A
                // coefficient of 1 reaches the target in one step.
                v->nine.glideTarget = ratio * v->nine.p.bodyFreq;
                v->nine.glideCoefficient = glideOff_ ? 1.0f : glideCoefficient_;
                glideNote_ = n;
                return;
            }
        }
    }
    if (glideNote_ >= 0 && nineOn && !oneshot_)
        return;
    if (nineOn)
        glideNote_ = n;
    lastTranspose_ = t;

    if (cache_.writeLength.load() > 0 && !cache_.dirty.load() && cache_.valid.load()) {
        startVoice(event, kReplay, ratio);
        return;
    }
    // Voices whose recording could not be handed over stop writing here, because the cache may be
    // about to record another hit.
    for (N4Voice* p = voiceList; p; p = p->nextOfOwner) {
        Voice* v = static_cast<Voice*>(p);
        if (v->renderMode == kRecording)
            v->renderMode = kLive;
    }
    int mode = kLive;
    if (cacheable && !cacheFilling_.load(std::memory_order_acquire) && !cache_.left.empty()) {
        mode = kRecording;
        // Cleared before recording begins, so a parameter change during the hit marks it again and
        // the outdated result is not replayed.
        cache_.dirty.store(false);
        cache_.valid.store(false);
        cache_.recordingLive.store(true);
        cache_.recording.store(true);
    }
    if (!startVoice(event, mode, ratio) && mode == kRecording)
        cache_.recording.store(false); // no voice: nothing records
}

void DrumSynth::noteOff(int n)
{
    if (!voiceList && n == glideNote_)
        glideNote_ = -1;
    for (N4Voice* p = voiceList; p; p = p->nextOfOwner) {
        Voice* v = static_cast<Voice*>(p);
        if (!oneshot_ && n == v->note && v->state > 0) {
            // Handed over before the release, so the cache receives the hit as if the key had
            // stayed down.
            handOverToCacheVoice(v);
            v->release(false);
            glideNote_ = -1;
        }
        // In one-shot mode this is all a note-off does: the hit rings on but can no longer glide.
        // A voice that has glided answers to its first key and to its present one.
        if (n == v->note || n == v->glideNote) {
            v->held = false;
            glideNote_ = -1;
        }
    }
}

bool DrumSynth::midiEvent(const N4Event* event)
{
    if (!event)
        return true;
    if (event->isNoteOn()) {
        noteOn(*event);
    } else if (event->isNoteOff()) {
        // Every note-off releases, whatever its release velocity: the on-screen keyboard
        // and many hosts send 64.
        noteOff(event->data1);
    } else if (event->kind() == kN4ControlChange && (event->data1 == 120 || event->data1 == 123)) {
        // Controllers 120 and 123 are MIDI's all sound off and all notes off. Unlike a note-off,
        // they also stop one-shot hits.
        for (N4Voice* p = voiceList; p; p = p->nextOfOwner)
            cutVoice(static_cast<Voice*>(p));
    }
    return true;
}

void DrumSynth::releaseVoice(N4Voice* voice, float* report)
{
    if (!voice)
        return;
    // When given, report must have room for two values.
    if (report) {
        report[0] = voice->firstReportValue();
        report[1] = voice->secondReportValue();
    }
    cutVoice(static_cast<Voice*>(voice));
}

// A voice that is cut while it records leaves a cut-short hit in the cache: the cache
// counts as changed, so the next hit records anew instead of replaying the cut.
void DrumSynth::cutVoice(Voice* v)
{
    if (v->renderMode == kRecording)
        cache_.dirty.store(true);
    v->fastRelease();
}

// ---------------------------------------------------------------- processing

bool DrumSynth::prepare(zqStreamInfo* info)
{
    // Voices and the filling voice must be gone before the cache buffers are replaced further
    // down.
    freeAllVoices();
    cacheFilling_.store(nullptr);
    zqDSP::prepare(info);
    if (streamInfo && streamInfo->sampleRate > 0.0f)
        sampleRate_ = streamInfo->sampleRate;
    samplePeriod_ = 1.0f / sampleRate_;
    preparing_ = true; // a kit this asks for keeps what a document set before
    // Most factors contain the sample rate or its period, so every row is computed again, after
    // both have been updated.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, valueOf(i));
    preparing_ = false;
    // Ten seconds per channel, 441000 frames at 44100 Hz. The buffers are allocated here rather
    // than when a note starts.
    const std::int32_t capacity = static_cast<std::int32_t>(sampleRate_ * 10.0f);
    if (capacity != cache_.capacity) {
        cache_.left.assign(static_cast<std::size_t>(capacity), 0.0f);
        cache_.right.assign(static_cast<std::size_t>(capacity), 0.0f);
        cache_.capacity = capacity;
    }
    const std::int32_t block = streamInfo ? std::max<std::int32_t>(streamInfo->maxBlockSize, 1) : 8192;
    cache_.scratch.assign(static_cast<std::size_t>(block), 0.0f);
    cache_.writeLength.store(0);
    cache_.valid.store(false);
    cache_.recording.store(false);
    cache_.recordingLive.store(false);
    cache_.dirty.store(true);
    // A time constant of about 3 ms at any sample rate.
    tailCoefficient_ = std::exp(-328.98996f / sampleRate_);
    releaseFactor_ = rateScaledFactor(0.99f, sampleRate_);
    fastReleaseFactor_ = rateScaledFactor(0.95f, sampleRate_);
    return true;
}

void DrumSynth::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    std::int32_t waiting = kKitWaiting;
    // The plain load keeps the usual case cheap. The exchange then claims the record, so idle
    // cannot rewrite it while it is applied, and its acquire order makes the staged steps visible.
    if (kitState_.load(std::memory_order_relaxed) == kKitWaiting &&
        kitState_.compare_exchange_strong(waiting, kKitApplying, std::memory_order_acquire)) {
        applyKit(staged_); // the kit the idle work read, before this block's notes sound
        kitState_.store(kKitFree, std::memory_order_release);
    }
    if (cache_.recording.load()) {
        // A recording is complete when the live voices have ended or, after a handover, when idle
        // has cleared the filling voice. It becomes valid here even if dirty, but noteOn replays
        // it only when it is not.
        const bool done = cache_.recordingLive.load() ? voiceList == nullptr
                                                     : cacheFilling_.load(std::memory_order_acquire) == nullptr;
        if (done) {
            cache_.recording.store(false);
            cache_.valid.store(true);
        }
    }
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Cleared here because all voices render into the same two buffers.
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
    std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
    if (flags) {
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
        if (voiceList)
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
    // Walks by the address of the link, so a finished voice is unlinked without tracking its
    // predecessor. Its successor is stored in that link before the voice is freed.
    for (N4Voice** link = &voiceList; *link;) {
        Voice* v = static_cast<Voice*>(*link);
        if (!v->render(left, right, frames)) {
            *link = v->nextOfOwner;
            v->nextOfOwner = nullptr;
            freeVoice(v);
        } else {
            link = &v->nextOfOwner;
        }
    }
}

void DrumSynth::idle()
{
    zqDSP::idle();
    if (pitchTextChanged_.exchange(false))
        notifyObservers(5, kDataPitchText, 0.0f);
    if (kitRequest_.load(std::memory_order_acquire) != 0) {
        // The record comes back to this thread unless the audio thread is applying it (then
        // the request waits for the next idle pass); a kit still waiting is replaced.
        std::int32_t state = kitState_.load(std::memory_order_acquire);
        // On success state still holds the old value, free or waiting, which is put back below if
        // the request turns out to be gone.
        if ((state == kKitFree || state == kKitWaiting) &&
            kitState_.compare_exchange_strong(state, kKitWriting, std::memory_order_acq_rel)) {
            const std::int32_t request = kitRequest_.exchange(0, std::memory_order_acq_rel);
            if (request <= 0) {
                kitState_.store(state, std::memory_order_release); // another idle pass took it
            } else {
                readKit(request, staged_);
                staged_.restoring = restoring_.exchange(false, std::memory_order_relaxed);
                // A kit the user chose sets everything; otherwise the rows a document set are
                // kept. They protect a single load, as the record is emptied right after.
                if (kitChosen_.exchange(false, std::memory_order_acq_rel))
                    staged_.kept.reset();
                else
                    staged_.kept = documentRows_;
                documentRows_.reset();
                if (!voicePatch || voicePatch->onAudioThread()) {
                    // This is the thread that renders (or nothing has rendered yet): at once.
                    applyKit(staged_);
                    kitState_.store(kKitFree, std::memory_order_release);
                } else {
                    kitState_.store(kKitWaiting, std::memory_order_release);
                }
            }
        }
    }
    // At most eight blocks of 256 frames per pass, which keeps idle short; a full ten seconds at
    // 44100 Hz takes about 216 passes. The pointer is read anew each time because it becomes null
    // when the hit ends.
    for (int i = 0; i < 8; ++i) {
        Voice* v = cacheFilling_.load(std::memory_order_acquire);
        if (!v)
            break;
        if (!v->render(nullptr, nullptr, 256))
            cacheFilling_.store(nullptr, std::memory_order_release);
    }
}

} // namespace N4
} // namespace Zel
