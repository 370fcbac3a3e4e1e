#pragma once
// Scratcher: a turntable scratch player. A loaded sample is the record; each of 128
// pattern slots, one per MIDI key, holds a record-position curve and a crossfader curve
// drawn over musical time. A note plays its slot's pattern from the Start point of the
// sample at the host tempo; the record's speed shapes both the read position and the
// tone (a slower record sounds darker). Monophonic.
//
// Registered as "Scratcher", kind 2 (instrument). Rows: "Level", "Start", "Speed",
// "Pitch", "VelPitch" (published), the text row "Content" (5, the sample's path) and per
// slot s three text rows: "Pos_%.3d" (6 + 3s, position curve), "Fade%.3d" (7 + 3s,
// fader curve), "Name%.3d" (8 + 3s, name). The row index is the data code of setData and
// getData. Further data: 391 (get) the table of the 128 slots' curve-block pointers,
// position then fader; 392 (set) a SlotCurve record whose block is copied into the slot.
//
// Curve block: int32 point count (1..10000), then count points of three floats {time in
// beats from the note's start, value, shape}; a block holds count x 12 + 116 bytes.
// Between points i and i + 1 at fraction t the curve is
// v(i) + t (v(i + 1) - v(i)) + t (1 - t) shape(i + 1). Position values are beats of the
// record's audio; fader values are gains.
//
// Curve text: the count and a line feed, then per point its three numbers ("%.4f" with a
// '.' decimal point, up to three trailing zeros dropped) separated by ", ", each point
// ending with CR LF except the last.
//
// Threads: setData, getData and idle on the UI thread; MIDI and process on the audio
// thread. Replaced curve blocks and samples are freed by the idle work once the audio
// thread has finished a block since and does not play them.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/modules/instruments/RetiredContent.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class Sample;
class content;

class Scratcher : public zqDSP {
public:
    enum Param : int { kLevel = 0, kStart, kSpeed, kPitch, kVelPitch, kContent, kFirstSlotRow = 6 };
    static constexpr int kPublished = 5;
    static constexpr int kSlots = 128;
    static constexpr int kParamCount = kFirstSlotRow + 3 * kSlots; // 390
    static constexpr std::int32_t kPointerTableCode = 391;
    static constexpr std::int32_t kSlotCurveCode = 392;
    static constexpr std::int32_t kMaxPoints = 10000;
    static constexpr std::int32_t kBlockExtra = 116;

    struct Point {
        float time, value, shape;
    };
    // A curve block: count, then count points (allocated with count x 12 + 116 bytes).
    struct CurveBlock {
        std::int32_t count;
        Point points[1];
    };
    // The record of setData 392.
    struct SlotCurve {
        std::int32_t slot;
        std::int32_t kind; // 0 position, 1 fader
        const CurveBlock* block;
    };
    // A cursor over one curve of the playing pattern.
    struct CurveCursor {
        const CurveBlock* block = nullptr;
        std::int32_t index = 0;
        float last = 0.0f;
        // The value at time x (moving forward only), or keepLast past the end.
        float valueAt(float x, bool& pastEnd);
    };

    Scratcher(zqDSP* parent, zqStreamInfo* info);
    ~Scratcher() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void idle() override;

    // A new block of count points copied from points (count 1..10000), or null.
    static CurveBlock* makeBlock(const Point* points, std::int32_t count);
    static std::size_t blockBytes(std::int32_t count)
    {
        return static_cast<std::size_t>(count) * sizeof(Point) + kBlockExtra;
    }
    // The text form of a curve, and a curve read from text (null when it is refused).
    static std::string curveText(const CurveBlock* block);
    static CurveBlock* parseCurveText(const char* text, std::size_t length);

    const CurveBlock* curve(int slot, int kind) const;
    const std::string& slotName(int slot) const { return names_[slot]; }
    float level() const { return level_.load(std::memory_order_relaxed); }
    float timeStep() const { return timeStep_.load(std::memory_order_relaxed); }
    float positionFactor() const { return positionFactor_.load(std::memory_order_relaxed); }
    float velocityPitch() const { return velocityPitch_.load(std::memory_order_relaxed); }
    float amplitudeTarget() const { return target_; }
    float smoothedGain() const { return gain_; }
    double readPosition() const { return readPosition_; }
    float noteRate() const { return noteRate_; }
    float bendFactor() const { return bend_; }
    float patternTime() const { return time_; }
    int waitingReleases() const { return static_cast<int>(retiredBlocks_.size()) + retired_.waiting(); }

private:
    void installFactoryPatterns();
    void replaceCurve(int slot, int kind, CurveBlock* block);
    void play(const N4Event& e);

    content* cache_ = nullptr;
    std::atomic<Sample*> sample_{nullptr};
    std::atomic<std::int32_t> generation_{0};
    RetiredContent retired_;
    std::atomic<CurveBlock*> curves_[kSlots][2];
    const CurveBlock* pointerTable_[kSlots * 2] = {};
    std::string names_[kSlots];
    std::string textBuffer_;
    struct RetiredBlock {
        CurveBlock* block;
        std::uint32_t blocks;
    };
    std::vector<RetiredBlock> retiredBlocks_;
    std::atomic<std::uint32_t> blocksDone_{0};
    std::atomic<const CurveBlock*> playingPosition_{nullptr}, playingFader_{nullptr};

    std::atomic<float> level_{1.0f}, start_{0.0f}, timeStep_{0.0f}, positionFactor_{1.0f},
        velocityPitch_{0.0f};

    // --- audio thread ---
    CurveCursor position_, fader_;
    float time_ = 0.0f;
    double readPosition_ = 0.0;
    float target_ = 0.0f, gain_ = 0.0f, noteRate_ = 1.0f, bend_ = 1.0f;
    float smoothA_[2] = {0, 0}, smoothB_[2] = {0, 0}, highPass_[2] = {0, 0};
    double beatsPerSecond_ = 2.0, secondsPerBeat_ = 0.5;
    float sampleRateInverse_ = 1.0f / 44100.0f, smoothing_ = 100.0f / 44100.0f;
};

} // namespace N4
} // namespace Zel
