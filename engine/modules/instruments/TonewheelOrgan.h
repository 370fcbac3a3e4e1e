#pragma once
// TonewheelOrgan: a drawbar organ whose twelve pitch-class wheel sets come from a content
// file of recorded wheel waveforms. The wheels are rendered at the content's own rate
// into a ring that is read at the pitch-bent rate, so all wheels bend together like a
// motor that slows down.
//
// Registered as "TonewheelOrgan", kind 2 (instrument). Rows: nine drawbars "Drawbar1"
// .. "Drawbar9" (16' to 1', positions 0..8), "Leakage", "KeyClick" and the text row
// "Content" (11): the wheel file's path, set with setData(11, path), read with
// getData(11).
//
// Wheel file (little-endian): a float at byte 4, ln(wheel rate / 44100); twelve int32
// at byte 16, each group's table start in 16-bit units from the file start; twelve int32
// at byte 64, each table's length in 16-bit units; the tables: looping frames of eight
// signed 16-bit values, one per harmonic channel. Channel k of group g is the wheel of
// note 12 (k + 1) + g. A group whose table does not lie inside the file, or whose
// length is not a positive multiple of 8, stays silent.
//
// Sound: every held key draws, for each drawbar above 0, the wheel of key + the
// drawbar's interval (16' -12, 5 1/3' +7, 8' 0, 4' +12, 2 2/3' +19, 2' +24, 1 3/5' +28,
// 1 1/3' +31, 1' +36 semitones) at the drawbar's level (table 0, 100 .. 1120, about
// 3 dB apart); wheels beyond the eight channels fold back by octaves. Leakage adds every
// wheel of every group at a low level. Key Click adds a short noise click to each key
// press.
//
// Threads: setData and idle on the UI thread; the audio thread picks up a new wheel file
// at the start of a block. Drawbar settings are atomics read once per block.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/HeldNotes.h"
#include "engine/modules/instruments/RetiredContent.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class N4ContentItem;
class content;

class TonewheelOrgan : public zqDSP {
public:
    enum Param : int { kDrawbar1 = 0, kLeakage = 9, kKeyClick = 10, kContent = 11, kParamCount = 12 };
    static constexpr int kPublished = 11;
    static constexpr int kDrawbars = 9;
    static constexpr int kGroups = 12;
    static constexpr int kChannels = 8;
    static constexpr std::int32_t kHeaderBytes = 112;
    // Matrix entries are drawbar levels times this scale: a full drawbar on a full-scale
    // wheel peaks at about 0.15 (the ring's reader sums two half steps).
    static constexpr std::int32_t kLevelScale = 2;
    // A key click starts at the click level times this scale (0.125 when on).
    static constexpr float kClickScale = 1024.0f;

    TonewheelOrgan(zqDSP* parent, zqStreamInfo* info);
    ~TonewheelOrgan() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();
    static const std::int32_t* levelTable();
    static const std::int32_t* drawbarIntervals();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void idle() override;

    int drawbarPosition(int d) const { return positions_[d].load(std::memory_order_relaxed); }
    int leakage() const { return leakage_.load(std::memory_order_relaxed); }
    float keyClickLevel() const { return click_.load(std::memory_order_relaxed); }
    float pitchFactor() const { return pitch_; }
    float contentRatio() const { return ratio_; }
    // Whether group g of the current wheel file will sound (its table is usable).
    bool groupUsable(int g) const { return groupLength_[g] > 0; }
    std::int32_t matrix(int group, int channel) const { return matrix_[group][channel]; }
    int ringCapacity() const { return ring_.lengthA; }

    // The header checks of a wheel file of size bytes (at least the header, a finite
    // rate exponent); the per-group checks are usableGroup's.
    static bool usableHeader(const std::uint8_t* bytes, std::int32_t size);
    // Whether a group's table (start and length in 16-bit units) lies inside a file of
    // size bytes and its length is a positive multiple of 8.
    static bool usableGroup(std::int32_t start, std::int32_t length, std::int32_t size);

private:
    void adoptWheels(N4ContentItem* item);
    void rebuildMatrix();
    bool renderWheels(float* out, std::int32_t n);

    content* cache_ = nullptr;
    std::atomic<N4ContentItem*> item_{nullptr};
    std::atomic<std::int32_t> generation_{0};
    RetiredContent retired_;
    std::atomic<int> positions_[kDrawbars];
    std::atomic<int> leakage_{0};
    std::atomic<float> click_{0.0f};
    std::atomic<std::int32_t> settingsCounter_{0};

    // --- audio thread ---
    N4ContentItem* seen_ = nullptr;
    const std::int16_t* wheels_ = nullptr;
    std::int32_t groupStart_[kGroups] = {};
    std::int32_t groupLength_[kGroups] = {};
    std::int32_t groupPosition_[kGroups] = {};
    float rateExponent_ = 0.0f;
    float ratio_ = 1.0f;
    float pitch_ = 1.0f;
    HeldNotes held_;
    std::int32_t seenHeld_ = -1, seenSettings_ = -1;
    std::int32_t matrix_[kGroups][kChannels] = {};
    DelayBuffer ring_;
    int write_ = 0, read_ = 0;
    float phase_ = 0.0f, previous_ = 0.0f;
    float clickEnvelope_ = 0.0f, clickDecay_ = 0.0f;
};

} // namespace N4
} // namespace Zel
