#pragma once
// DrumSynth: the drum synthesizer. Plays one drum (kick, snare, clap, hi-hat, ride,
// crash, tom or percussion) made of up to ten synthesis layers (DrumLayers.h). The user
// picks an "Instrument" and a "Model"; the model's kit file
// (<content root>Content/<Instrument>/<Model>.zdss, lines "Param <n>: <value>") sets the
// 265 layer parameters and its macro file (".zdsm", lines
// "Macro\t<m>\tParam\t<p>\t<min>\t<max>\t<curve>\tDef\t<default>\t<name>", "ParamOffset\t<n>",
// "Pitch\t<n>") binds the eight macro knobs. Notes play the drum transposed by their
// distance from note 48 (at most two octaves either way); two voices at most.
//
// A drum with unchanged settings sounds the same on every hit, so the first hit is
// recorded into a ten-second render cache and later hits replay it until something that
// shapes the sound changes. A hit that is cut short by its note-off or the next note goes
// on recording in the module's own cache voice, which the idle work renders.
//
// Registered as "DrumSynth", kind 2 (instrument). Data codes: 282 changed flag (read
// clears), 283 content root (loads the noise library "Noises/"), 1030 kit display name,
// 1031 kit path, 1040..1047 macro names, 1050 pitch text, 'chnk'/'chna' state block.
// Without a content root from its embedding, a drum built while content folders are set
// (engine/content/ContentFolder.h) takes the one holding the noise library as its root.
//
// Threads: process, midiEvent and host automation run on the audio thread; the kit files,
// the noise library load and the cache voice run in the idle work (UI thread). No lock:
// the cache changes hands through the order of its flags and the cache-voice pointer. The
// idle work reads a kit's files into a staged record that the audio thread applies at the
// start of its next block (at once when the idle work runs on the thread that renders, or
// before any block); the macro names and the pitch text reach the editor as published copies.
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/N4Voice.h"
#include "engine/core/PublishedWords.h"
#include "engine/core/SwitchedRow.h"
#include "engine/modules/instruments/drumsynth/DrumLayers.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class Sample;

class DrumSynth : public zqDSP, public N4VoiceUser {
public:
    static constexpr const char* kTypeName = "DrumSynth";
    static constexpr int kParamCount = 281;
    static constexpr int kPublishedCount = 16;
    static constexpr int kLayerCount = 10;
    static constexpr int kNoiseCount = 44;
    static constexpr int kRootCapacity = 1024;
    static constexpr int kMaxVoices = 2;
    // Kit and macro files larger than this are refused (a kit's 265 rows take about 5 kB).
    static constexpr std::int32_t kMaxKitFileBytes = 256 * 1024;

    enum Param {
        kInstrument = 0, kModel, kVolume, kVelo, kVelo2, kVelo2Target, kOneshot, kGlideTime,
        kMacro1, kMacro8 = kMacro1 + 7,
        kKOn = 16, kMKtOn = 44, kMKtFreq = 46, kMKtFreqX10 = 47, kMGnOn = 79, kMKt2On = 109, kMKt2Freq = 111,
        kMKt2FreqX10 = 112, kMGn2On = 144, kMSm1On = 174, kMSm2On = 193, kMSm3On = 212, kMRmOn = 231,
        kMRmFreq1 = 232, kMK9On = 253, kMK9Freq = 258, kKFreq = 21,
    };
    // Layers in the order a voice starts and renders them.
    enum Layer { kK = 0, kK9, kKt, kGn, kKt2, kGn2, kSm1, kSm2, kSm3, kRm };
    enum DataCode : std::int32_t {
        kDataChanged = 282, kDataContentRoot = 283, kDataKitName = 1030, kDataKitPath = 1031,
        kDataMacroName = 1040, kDataPitchText = 1050, kDataChunk = 'chnk', kDataChunkApply = 'chna',
    };
    enum RenderMode { kRecording = 0, kLive = 1, kFilling = 2, kReplay = 3 };
    static constexpr std::int32_t kChunkMagic = 1089;
    static constexpr std::int32_t kChunkSize = 260;

    struct Target {
        std::int32_t parameter = 0;
        float minimum = 0.0f, maximum = 0.0f;
        std::int32_t curve = 0;
    };
    struct Macro {
        char name[32] = {};
        std::int32_t count = 0;
        Target targets[7];
    };

    // The render cache: ten seconds of the first hit, both channels.
    struct RenderCache {
        std::vector<float> left, right, scratch;
        std::int32_t capacity = 0;
        std::atomic<std::int32_t> writeLength{0};
        std::atomic<bool> dirty{true}, valid{false}, recording{false}, recordingLive{false};
    };

    // One sounding hit: the state of every layer, the envelopes around them and the
    // render mode (live, live and recording, cache filling, replay).
    struct Voice : N4Voice {
        DrumSynth* module;
        float velocityGain;
        bool quiet[kLayerCount];
        bool enabled[kLayerCount];
        float amplitude[kLayerCount];
        float coefficient[kLayerCount];
        float hold[kLayerCount];
        float releaseFactor[kLayerCount];
        float holdDecay[3];
        float linearStep[3];
        bool linearDecay[3];
        float partialEnvelope, partialStep;
        float elapsed;
        KickLayer kick;
        NineKickLayer nine;
        MembraneLayer membrane[2];
        GrainLayer grain[2];
        SampleLayer sample[3];
        PartialLayer partial;
        std::int32_t renderMode;
        std::int32_t replayPosition, replayLength;
        float replayGain, replayFactor;
        std::int32_t glideNote;
        bool held;

        void start(const N4Event& event, DrumSynth* owner, int mode, float ratio);
        // Adds one block (no outputs in cache filling); false once the hit has ended.
        bool render(float* left, float* right, std::int32_t frames);
        void release(bool retrigger);
        void fastRelease();
        // This voice becomes an independent copy of a recording voice's hit.
        void copyFrom(const Voice& other);
        bool layerAudible(int layer) const;

    private:
        void renderMembrane(int which, float* left, float* right, float* cacheL, float* cacheR, std::int32_t frames,
                            float gain);
    };

    DrumSynth(zqDSP* parent, zqStreamInfo* streamInfo);
    ~DrumSynth() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    // The shared table (281 rows; the x10 switches install the membrane frequency types).
    static zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    bool midiEvent(const N4Event* event) override;
    void idle() override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void releaseVoice(N4Voice* voice, float* report) override;

    // Read access for tests and the editor (macro: on the thread that renders).
    const Macro& macro(int m) const { return macros_[m]; }
    int pitchParameter() const { return pitchParameter_; }
    bool noiseLoaded() const { return activeNoise_.load(std::memory_order_acquire) != nullptr; }
    const RenderCache& cache() const { return cache_; }
    bool cacheVoiceBusy() const { return cacheFilling_.load(std::memory_order_acquire) != nullptr; }
    int instrumentIndex() const { return instrumentIndex_.load(std::memory_order_relaxed); }
    int modelIndex() const { return modelIndex_.load(std::memory_order_relaxed); }
    const KickParams& kickParams() const { return kick_; }
    const MembraneParams& membraneParams(int i) const { return membrane_[i]; }
    float velocityGainFor(int velocity, float eventGain) const;

    // Text of a Model item of an instrument (empty when out of range).
    static const char* modelText(int instrument, int model);
    static const char* instrumentText(int instrument);
    // File name of noise library file i (0..kNoiseCount - 1, in load order) under "Noises/".
    static std::string noiseFileName(int i);

private:
    void applyMacro(int m, float x);
    void addMacroTarget(int m, const Target& target, const char* name, float defaultValue, bool restoring);
    void velocityToMacro(int velocity);
    void setKickParameter(int index, float x);
    void setNineKickParameter(int index, float x);
    void setMembraneParameter(int block, int index, float x);
    void setGrainParameter(int block, int index, float x);
    void setSampleLayerParameter(int block, int index, float x);
    void setPartialParameter(int index, float x);
    void rebuildPitchText();
    // A kit as its files set it, in the order they set it: rows, macro targets (with the
    // macro knob's default) and the pitch row.
    struct KitStep {
        enum Kind : std::int8_t { kRow, kMacroTarget, kPitch };
        Kind kind = kRow;
        std::int32_t index = 0; // the row, the macro or the pitch row
        float value = 0.0f;     // the row's value, the macro knob's default
        Target target;
        char name[32] = {};
    };
    struct StagedKit {
        bool read = false;      // the settings file was read
        bool restoring = false; // macro knobs keep their restored values
        // The rows a patch document set: the kit leaves them as they are (a macro knob
        // among them keeps its value, and the kit's macros do not move them).
        std::bitset<kParamCount> kept;
        std::vector<KitStep> steps;
    };
    // The idle work: the files of the kit the request names, into kit.
    void readKit(int request, StagedKit& kit);
    void readMacroFile(const std::string& path, StagedKit& kit);
    // The thread that renders: the kit's settings.
    void applyKit(const StagedKit& kit);
    void publishMacroNames();
    void publishPitchText();
    bool loadNoiseLibrary();
    void releaseNoiseLibrary();
    void setKitDisplayName(const char* text, std::int32_t size);
    void setKitPath(const char* text, std::int32_t size);
    void noteOn(const N4Event& event);
    void noteOff(int note);
    void handOverToCacheVoice(Voice* v);
    void cutVoice(Voice* v);
    Voice* startVoice(const N4Event& event, int mode, float ratio);
    float valueOf(int index) const { return static_cast<float>(values[index]); }
    std::uint32_t nextRandom();

    Macro macros_[8];
    std::string kitPath_ = "Default";
    std::string kitDisplayName_ = "Default";
    std::string kitNameAnswer_;
    char contentRoot_[kRootCapacity + 1] = {};
    // This instance's rows whose type follows another row: the model row shows the
    // models of the instrument, each membrane's frequency row its range (x10 or not).
    // Set-parameter only moves the choice; the rows stay as built.
    SwitchedRow<9> modelRecord_;
    SwitchedRow<> membraneFreqRow_[2];
    const zqParameterType* typeOf(int index) const;
    float sampleRate_ = 44100.0f;
    float samplePeriod_ = 1.0f / 44100.0f;
    std::atomic<bool> changed_{false};
    bool layerOn_[kLayerCount] = {};
    float tailCoefficient_ = 0.0f;
    // The release fades per sample, 0.99 (note-off) and 0.95 (fast) at 44.1 kHz, with
    // the same times at every rate.
    float releaseFactor_ = 0.99f;
    float fastReleaseFactor_ = 0.95f;

    KickParams kick_;
    NineKickParams nine_;
    MembraneParams membrane_[2];
    GrainParams grain_[2];
    SampleLayerParams sample_[3];
    PartialParams partial_;

    // Every noise library loaded (kept until the module goes, since hits that started
    // from an earlier one may still read it) and the one new hits use.
    struct NoiseLibrary {
        DrumNoise noise[kNoiseCount];
        Sample* samples[kNoiseCount] = {};
        std::vector<std::int16_t> converted[kNoiseCount]; // 16-bit copies of wider files
        std::int32_t setFrames[3] = {};                    // frames each band set plays
    };
    std::vector<std::unique_ptr<NoiseLibrary>> libraries_;
    std::atomic<NoiseLibrary*> activeNoise_{nullptr};

    int velocityTarget_ = 0;
    float velocitySensitivity_ = 1.0f;
    float velocityAmount_ = 0.0f;
    float volume_ = 0.98f;
    bool oneshot_ = true;
    float glideCoefficient_ = 0.0f;
    bool glideOff_ = false;
    int pitchParameter_ = 0;
    char pitchText_[64] = {};
    std::atomic<bool> pitchTextChanged_{false};
    // The kit to read: 1 + instrument * 16 + model, 0 when none is asked for (set by the
    // audio thread, taken by the idle work).
    std::atomic<std::int32_t> kitRequest_{0};
    // staged_ belongs to the idle work while kitState_ is kKitFree or kKitWriting, to the
    // audio thread while it is kKitApplying; kKitWaiting hands it over.
    enum KitState : std::int32_t { kKitFree, kKitWaiting, kKitApplying, kKitWriting };
    StagedKit staged_;
    std::atomic<std::int32_t> kitState_{kKitFree};
    PublishedWords<8 * 32 / 4> shownMacroNames_;
    PublishedWords<64 / 4> shownPitchText_;
    char macroNameAnswer_[32] = {};
    char pitchTextAnswer_[64] = {};
    std::atomic<int> instrumentIndex_{-1};
    std::atomic<int> modelIndex_{-1};
    bool forceModel_ = false;
    std::atomic<bool> restoring_{false};
    // The rows a patch document set since the last kit was read (the editing side's),
    // and whether a kit was chosen since, other than by a document or a prepare: then
    // the whole kit sounds.
    std::bitset<kParamCount> documentRows_;
    std::atomic<bool> kitChosen_{false};
    bool preparing_ = false;
    const std::bitset<kParamCount>* keptRows_ = nullptr; // while a kit is applied
    RenderCache cache_;
    int lastTranspose_ = -1;
    int glideNote_ = -1;
    int macroDepth_ = 0;
    std::uint32_t random_ = 1;
    Voice cacheVoice_;
    std::atomic<Voice*> cacheFilling_{nullptr};
    unsigned char changedAnswer_ = 0;
    unsigned char chunk_[kChunkSize] = {};
};

} // namespace N4
} // namespace Zel
