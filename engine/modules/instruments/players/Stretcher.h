#pragma once
// Stretcher: registered as "Stretcher" (kind 2, an instrument). Plays one loaded audio
// sample with independent control of playback speed and pitch: its voices read the
// sample through a SampleReader as a stream of overlapping grains, so the sample keeps
// the host's tempo while notes transpose it, or it runs as plain varispeed playback.
// Five modes choose how grains are cut: beat-aware (the sample's beat analysis),
// pitch-synchronous (its pitch analysis), a fixed middle-C grain, fixed-length cyclic
// grains, or none. Each voice has a resonant multimode filter with its own envelope, an
// amplitude envelope, level and pan curves along the sample and key-dependent panning.
//
// Threads: setParameter, midiEvent and process on the audio thread; setData, getData
// and idle off it. Loading analyses the sample on the loading thread; the idle work adds
// analyses a mode change asks for. A replaced sample waits in a fixed hand-over ring
// until no voice reads it and is then handed to the content cache from idle work.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Envelope.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/instruments/players/PlayerContent.h"
#include "engine/modules/instruments/players/SampleReader.h"
#include "framework/zqDSP.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

class N4Patch;
class Sample;
struct NamedText;
struct StretcherVoice;

class Stretcher : public zqDSP, public N4VoiceUser {
public:
    enum Param : int {
        kPitch, kFine, kBendRange, kPolyphony, kMode, kTempoSync, kSelfSync, kGrooveDepth, kSpeed, kWindow,
        kTransients, kRandom, kFormant, kKeyFormant, kStart, kFiltOn, kFiltMode, kCutoff, kReso, kFiltAttack,
        kFiltHold, kFiltDecay, kFiltSustain, kFiltRelease, kFiltEnvDepth, kFiltEnvVel, kFiltKey, kAttack, kHold,
        kDecay, kSustain, kRelease, kLevel, kVelSens, kKeyPan, kTest,
        kContentInfo, kContent, kViewData, kLevelCurve, kPanCurve, kLoopMode, kUserMode, kTempo,
        kParameterCount
    };
    static constexpr int kPublished = 36;
    enum Mode : int { kPolyphonic = 0, kMonophonic = 1, kVocoder = 2, kCyclic = 3, kVarispeed = 4 };
    enum FilterMode : int { kLP = 0, kBP = 1, kHP = 2, kEQ = 3 };
    // Data codes beside the rows' own.
    static constexpr std::int32_t kLengthBeats = 45;
    static constexpr std::int32_t kLengthSixteenths = 46;
    static constexpr std::int32_t kOverview = 47;
    static constexpr std::int32_t kResetView = 48;
    static constexpr int kViewBlockBytes = 104;

    Stretcher(zqDSP* parent, zqStreamInfo* info);
    ~Stretcher() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static std::size_t voiceBytes();

    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void idle() override;
    void releaseVoice(N4Voice* voice, float* report) override;

    // Loads a sample (null or empty: unloads); the preview player sets preview.
    bool load(const char* path, bool preview);
    Sample* sample() const { return sample_.load(std::memory_order_acquire); }
    // Off: later loads are private items of this player, not shared through the cache.
    bool shareLoads = true;
    const char* missingPath() const { return missingPath_; }

    // --- values the voices read (audio thread) ---
    double outputRate = 44100.0;
    float inverseOutputRate = 1.0f / 44100.0f;
    int mode = kPolyphonic;
    bool legato = true;
    bool tempoSync = true;
    bool selfSync = false;
    float rateFactor = 1.0f;
    float inverseSourceTempo = 1.0f / 120.0f;
    float grainRate = 0.0f;
    float transientValue = 0.0f;
    float transientRaw = 0.0f;
    float randomness = 0.0f;
    float formantOffset = 0.0f;
    float formantKeyscale = 0.0f;
    float startFraction = 0.0f;
    bool filterOn = true;
    int filterMode = kLP;
    float damping = 0.0f;
    float targetLogCutoff = 0.0f;
    float smoothedLogCutoff = 0.0f;
    float filterEnvDepth = 0.0f;
    float keytrack = 0.0f;
    float levelGain = 1.0f;
    int keyPan = 0;
    int playMode = 0;
    float pitch = 0.0f, bend = 0.0f, bendRange = 12.0f, extra = 0.0f, transposition = 0.0f;
    float alternatingPan = 0.5f;
    int rootKey = 60;
    bool sustainPedal = false;
    std::int32_t parameterCounter = 0;
    std::atomic<std::int32_t> viewCounter{0};
    // version, range, loop, view, play position (the audio thread's, read and written
    // whole: relaxedLoad, relaxedStore)
    double view[8] = {1.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, -1.0};
    std::int32_t frameCount = 0;
    float lengthBeats = 4.0f, lengthSixteenths = 16.0f; // written whole (set-parameter), read by getData
    EnvelopeParams filterEnvelope;
    EnvelopeParams ampEnvelope;
    PlaybackCurve levelCurve;
    PlaybackCurve panCurve;
    DelayBuffer scratch[2];

    // Key Pan "Rnd": the next note's pan offset, -0.5..0.5, from a generator of this
    // player's own, seeded apart from every other player's (audio thread).
    float randomPanOffset() { return static_cast<float>(panRandom_.next()) * 0.000030518509f - 0.5f; }

    double rangeStart() const { return view[1]; }
    double rangeEnd() const { return view[2]; }
    double loopLengthFraction() const { return view[3]; }
    double loopEndFraction() const { return view[4]; }

private:
    void recomputeRate();
    void recomputeTransposition() { transposition = bend * bendRange + pitch + extra; }
    bool startNote(const N4Event& event);
    bool relocate(const void* data, std::int32_t size, bool drop);
    void addAnalyses(Sample* s, bool pitchToo, bool reanalysis);
    void retireSample(Sample* s);
    void reportParameter(std::int32_t index, float value);

    N4Patch* patch_ = nullptr;
    bool building_ = false;
    std::atomic<Sample*> sample_{nullptr};
    char* missingPath_ = nullptr;
    char* info_ = nullptr;
    std::atomic<bool> needsAnalysis_{false};
    plat::RandState panRandom_;
    HeldNoteStack held_;
    std::atomic<std::uint32_t> blockClock_{0};
    SampleHandOver handOver_; // replaced samples, until no voice reads them
    unsigned char viewBlock_[kViewBlockBytes] = {};
    std::unique_ptr<NamedText> listAnswer_;
    std::int32_t cadState_ = 0;
    float floatAnswer_ = 0.0f;
    void* overviewAnswer_ = nullptr;
};

} // namespace N4
} // namespace Zel
