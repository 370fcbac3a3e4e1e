#pragma once
// SlicePlayer: registered as "SlicePlayer" (kind 2, an instrument). Cuts one loaded
// sample into slices at its beat analysis's onsets (or takes a REX loop's slices) and
// plays each slice from a MIDI key, key 48 upwards. Slices carry beat positions, so the
// module also previews the whole loop in sequence at the host's tempo (key 46),
// exports that sequence as a Standard MIDI File and re-times it to a stated tempo.
// Slices are tagged Low, Mid or High; each band can be switched off. The table can be
// edited (split, remove, crop, replace one slice) and exchanged as text (SliceTable.h).
// Voices: SliceVoice.h.
//
// Threads: setParameter, midiEvent and process on the audio thread; setData, getData
// and idle off it. A replaced table stays readable for one further replacement; a
// replaced sample waits until no voice plays it and is then handed to the content
// cache's release queue by idle work.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Envelope.h"
#include "engine/core/N4Voice.h"
#include "engine/core/TextBuffer.h"
#include "engine/modules/instruments/players/PlayerContent.h"
#include "engine/modules/instruments/players/SliceTable.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class N4Patch;
class Sample;
struct NamedText;
class MidiFileWriter;
class content;

class SlicePlayer : public zqDSP, public N4VoiceUser {
public:
    enum Param : int {
        kPitch, kFine, kBendRange, kPitchEnvDepth, kPolyphony, kStart, kExtension, kFiltOn, kFiltMode, kCutoff,
        kReso, kFiltAttack, kFiltHold, kFiltDecay, kFiltSustain, kFiltRelease, kFiltEnvDepth, kFiltEnvVel,
        kAttack, kHold, kDecay, kSustain, kRelease, kLevel, kVelSens, kLow, kMid, kHigh, kSnap,
        kContentInfo, kContent, kSliceInfo, kOriginalTempo, kPreviewInSync, kPreviewLooped, kUseRootNote,
        kParameterCount
    };
    static constexpr int kPublished = 29;
    enum FilterMode : int { kLP = 0, kBP = 1, kHP = 2, kEQ = 3 };
    // Data codes beside the rows' own.
    enum Code : std::int32_t {
        kLoopSixteenths = 37, kAudition = 38, kSequence = 39, kOverview = 40, kExportTo127 = 41, kExport = 42,
        kRetime = 43, kSliceView = 44, kSplit = 45, kRecompute = 47, kRemove = 48, kReplace = 49,
        kResetRequest = 50, kReload = 51, kCrop = 52,
    };
    static constexpr int kFirstKey = 48;
    static constexpr int kSequenceKey = 46;
    static constexpr int kReverseKey = 47;
    static constexpr int kMeters = 14;
    static constexpr int kSliceViewBytes = 88;

    SlicePlayer(zqDSP* parent, zqStreamInfo* info);
    ~SlicePlayer() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static std::size_t voiceBytes();

    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool prepare(zqStreamInfo* info) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void idle() override;
    void releaseVoice(N4Voice* voice, float* report) override;

    // Loads a sample (null or empty: unloads); the preview player sets preview first.
    bool load(const char* path);
    // Replaces the table (takes records, count slices plus the terminator).
    void installSlices(Slice* records, int count);
    // Zeroes width columns of buffer and draws every slice inside the view into them.
    void drawOverview(double viewStart, double viewLength, int height, int width, std::int32_t* buffer);
    // One step of the loop preview (trigger: play the step's slice).
    void sequenceStep(bool trigger);

    Sample* sample() const { return sample_.load(std::memory_order_acquire); }
    const char* missingPath() const { return missingPath_; }
    // The current table: count slices and the terminator (records null when empty).
    struct SliceSet {
        Slice* records = nullptr;
        int count = 0;
    };
    const SliceSet* slices() const { return table_.load(std::memory_order_acquire); }
    int sliceCount() const { return slices()->count; }
    int lastTriggered() const { return lastTriggered_.load(std::memory_order_relaxed); }
    float sourceTempo() const { return sourceTempo_; }
    std::int32_t meter(int i) const { return meters_[i].load(std::memory_order_relaxed); }
    void setPreviewLoads(bool preview) { preview_ = preview; }

    // --- values the voices read (audio thread) ---
    double outputRate = 44100.0;
    float pitchRatio = 1.0f;
    float pitchEnvDepth = 0.0f;
    float startFraction = 0.0f;
    bool filterOn = true;
    int filterMode = kLP;
    float damping = 0.0f;
    float targetLogCutoff = 0.0f;
    float smoothedLogCutoff = 0.0f;
    float filterEnvDepth = 0.0f;
    float levelGain = 0.5f;
    bool bandOn[3] = {true, true, true};
    bool previewInSync = true, previewLooped = true, useRootNote = false;
    bool reverseAll = false;
    // set by loading and table changes off the audio thread
    std::atomic<std::int32_t> window{44};
    std::atomic<std::int32_t> parameterCounter{0};
    EnvelopeParams filterEnvelope;
    EnvelopeParams ampEnvelope;
    DelayBuffer scratch[2];

private:
    void recomputePitch();
    bool startSlice(const N4Event& event);
    void noteMeters(int index, int velocity);
    bool relocate(const void* data, std::int32_t size, bool drop);
    bool retime();
    // The beat at fraction x of set's length into *beat; false for an empty set or a
    // beat that is not before its end.
    static bool beatAt(const SliceSet* set, double x, double* beat);
    bool split(double x);
    bool recompute(int v);
    bool remove(double x);
    bool replace(void* record, std::int32_t size);
    bool crop(double x0, double x1);
    const void* exportMidi(std::int32_t code, std::int32_t* size);
    bool readList(const char* text, std::int32_t length);
    void retireSample(Sample* s);
    content* cache() const;
    void clearTable();
    void sendSelf(int key, int velocity, int sliceField, bool choke);
    Slice* copyTable(int extra) const;
    void refreshView();

    N4Patch* patch_ = nullptr;
    bool preview_ = false;
    std::atomic<Sample*> sample_{nullptr};
    char* missingPath_ = nullptr;
    char* info_ = nullptr;
    char* pendingList_ = nullptr;
    std::atomic<SliceSet*> table_{nullptr};
    SliceSet* previous_ = nullptr;
    std::atomic<int> lastTriggered_{-1};
    double firstFraction_ = 0.0, lastFraction_ = 1.0;
    float loopSixteenths_ = 32.0f;
    float sourceTempo_ = 120.0f;
    std::atomic<double> framesPerBeat_{22050.0};
    // transposition
    float pitch_ = 0.0f, bend_ = 0.0f, bendRange_ = 12.0f, extra_ = 0.0f;
    // loop preview
    int sequenceIndex_ = -1;
    std::int32_t sequenceCountdown_ = -1;
    int sequenceVelocity_ = 100;
    std::atomic<int> auditionRequest_{-1};
    std::atomic<int> sequenceRequest_{0}; // 0 none, else v + 1 (v >= 0) or -1 (stop)
    std::atomic<std::int32_t> meters_[kMeters] = {};
    std::int32_t meterAnswer_[kMeters] = {};
    TextBuffer text_{32};
    std::unique_ptr<MidiFileWriter> export_;
    unsigned char view_[kSliceViewBytes] = {};
    std::unique_ptr<NamedText> listAnswer_;
    float floatAnswer_ = 0.0f;
    std::int32_t intAnswer_ = 0;
    SampleHandOver handOver_; // replaced samples, until no voice plays them
};

} // namespace N4
} // namespace Zel
