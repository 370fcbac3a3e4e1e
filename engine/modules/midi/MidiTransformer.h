#pragma once
// MidiTransformer: takes one kind of MIDI value (note pitch or velocity, pitch bend,
// channel pressure or one of five controllers), maps it through a four-point curve with
// optional random offset and smoothing, and rewrites it in place, emits it as another
// kind of value, or replaces or offsets another kind with it. The last event is kept as
// text, and the last input and output values for the editor's display.
//
// Registered as "MidiTransformer", kind 1 (MIDI processor). Notes it emits on its own
// (conversions to notes) get no note-off: receivers treat them as one-shots.
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class MidiTransformer : public N4MidiPart {
public:
    enum Param { kInput = 0, kRandom, kSmooth, kConvert, kOutput, kX0, kY0, kX1, kY1, kX2, kY2, kX3, kY3, kParamCount };
    enum Convert { kConvertOff = 0, kConvertOn, kConvertReplace, kConvertOffset };
    // Source codes; controllers are their own numbers.
    enum Code { kNotePitch = 200, kNoteVelocity = 201, kPitchBend = 202, kAftertouch = 203 };

    static constexpr std::int32_t kValuesCode = 14;    // two floats: last input, last output
    static constexpr std::int32_t kEventTextCode = 15; // the last event as text

    MidiTransformer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The source code of a source item (0..8).
    static int codeOfItem(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool midiEvent(const N4Event* event) override;

private:
    void applySetting(std::int32_t index, float value);
    void rewrite(const N4Event& event, int code, float v, int convert);
    void emitConversion(int code, float value);

    std::atomic<int> inputCode_{kNoteVelocity};
    std::atomic<int> outputCode_{1};
    std::atomic<float> randomAmount_{0.0f};
    std::atomic<bool> smoothing_{false};
    std::atomic<float> smoothingRate_{1.0f};
    std::atomic<int> convert_{kConvertOff};
    std::atomic<float> curve_[8];

    float target_ = 0.0f;
    float current_ = 0.0f;
    std::atomic<float> lastInput_{0.0f};
    std::atomic<float> lastOutput_{0.0f};
    // Remembered pitch state.
    std::uint8_t bendRangeUp_ = 2;
    std::uint8_t bendRangeDown_ = 2;
    std::atomic<float> bendPosition_{0.5f}; // 0..1
    float bendOffset_ = 0.0f;
    // The last event for the text (type, data2, data1), -1 before the first.
    std::atomic<std::int64_t> lastEvent_{-1};

    float valuesAnswer_[2] = {};
    char text_[64] = {};
};

} // namespace N4
} // namespace Zel
