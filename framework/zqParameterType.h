#pragma once
// Conversion of normalised parameter values (0..1) to plain values, texts, units and
// steps, and of typed text back to normalised values. Every parameter row points to a
// static instance of one of these types; instances never change after construction.
//
// Text operations write into a caller's buffer of kParameterTextSize (128) bytes.
// Inputs outside 0..1 are clamped and NaN counts as 0; text that does not parse keeps
// the default each type names (usually the current value). No operation fails.
#include <cstdint>

constexpr int kParameterTextSize = 128;

class zqParameterType {
public:
    zqParameterType(const char* format, const char* unit, std::int32_t offset, std::int32_t steps,
                    std::int32_t flags = 0);
    virtual ~zqParameterType();

    zqParameterType(const zqParameterType&) = delete;
    zqParameterType& operator=(const zqParameterType&) = delete;

    virtual void toString(char* buffer, float x) const = 0;
    // Copies the unit ("" when there is none).
    virtual void unitText(char* buffer, float x) const;
    // toString, then one space and unitText when there is a unit text (a row without a
    // unit shows its value text alone: "On", not "On ").
    virtual void toStringWithUnit(char* buffer, float x) const;
    // stepOf(x, steps) + offset.
    virtual int toStep(float x) const;
    virtual float fromStep(int v) const;
    // Parses typed text; the base keeps the current value.
    virtual float fromString(const char* text, float current) const;
    virtual float toPlain(float x) const;
    // x + delta * (0.05 in mode 2, else 0.005), limited to 0..1.
    virtual float nudge(float x, int delta, int mode) const;
    virtual int getSteps() const;
    virtual const char* const* getItems(int* count) const;
    virtual int getFlags() const;
    virtual void setFlags(int f);
    virtual float reservedValue() const;
    // Factor applied by the VST 3 adapter between host and DSP values.
    virtual float hostScale() const;

    const char* getFormat() const { return format; }
    const char* getUnit() const { return unit; }
    std::int32_t getOffset() const { return offset; }

    // Helpers shared by the types.
    static float sanitize(float x);                        // NaN -> 0, clamp to 0..1
    // The step (0..steps) a normalised value falls on among steps + 1 equal steps: the
    // nearest one, a value halfway between two taking the upper one, as
    // min(trunc(steps * x + 0.5), steps) in float. The one rule for every stepped row:
    // its text, the step a patch saves and the step its module plays all use it, so 0.5
    // on a two-step row is step 1 ("On") everywhere. Modules read their stepped rows
    // with it (or with toStep, or isOn), never with a threshold of their own.
    static int stepOf(float x, int steps);
    // Step 1 of a two-step (On/Off) row: stepOf(x, 1) == 1, i.e. from 0.5 up (and the
    // float just below it, whose sum with 0.5 is 1 in float).
    static bool isOn(float x) { return stepOf(x, 1) > 0; }
    static float stepToNormalised(int v, int offset, int steps);
    static void stripSignOfZero(char* text);               // "-0.0" -> "0.0", "+0" -> "0"

protected:
    const char* format;
    const char* unit;
    std::int32_t offset;
    std::int32_t steps;
    std::int32_t flags;
};

// Linear min..max. fromString clamps to the range; min > max is allowed (reversed).
class zqParameterTypeFloat : public zqParameterType {
public:
    zqParameterTypeFloat(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;

    float getMin() const { return min; }
    float getMax() const { return max; }

protected:
    // Prints format of the plain value; strips the sign of zero when min < 0.
    void printPlain(char* buffer, float p) const;

    float min;
    float max;
};

class zqParameterTypePercent : public zqParameterTypeFloat {
public:
    zqParameterTypePercent(const char* format = "%.0f", const char* unit = "%", float min = 0.0f,
                           float max = 100.0f, std::int32_t flags = 0);
};

class zqParameterTypeBiPercent : public zqParameterTypeFloat {
public:
    zqParameterTypeBiPercent(const char* format = "%+.0f", const char* unit = "%", float min = -100.0f,
                             float max = 100.0f, std::int32_t flags = 0);
};

// Cut/boost in dB, symmetric: min = -range, max = +range.
class zqParameterTypeCutBoost : public zqParameterTypeFloat {
public:
    explicit zqParameterTypeCutBoost(float range = 12.0f, const char* format = "%+.1f", const char* unit = "dB",
                                     std::int32_t flags = 0);
    zqParameterTypeCutBoost(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
};

// min + (max - min) * x^2.
class zqParameterTypeSquared : public zqParameterTypeFloat {
public:
    zqParameterTypeSquared(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;
};

// y = 2x - 1; plain = y^2 * max with the sign of y (min plays no part).
class zqParameterTypeBiSquared : public zqParameterTypeFloat {
public:
    zqParameterTypeBiSquared(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;
};

// min + (max - min) * x^exponent.
class zqParameterTypePower : public zqParameterTypeFloat {
public:
    zqParameterTypePower(const char* format, const char* unit, float min, float max, float exponent,
                         std::int32_t flags = 0);
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;

protected:
    float exponent;
};

// min * e^(k x), k = ln(max / min), min > 0. Without a format the text is scaled to
// three significant digits and the unit gets an SI prefix ("1.23" "kHz").
class zqParameterTypeExp : public zqParameterTypeFloat {
public:
    zqParameterTypeExp(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
    // Reads "4k7", "0.5", "1,2M": letters p n u m k M G T act as decimal marks.
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;

    float getK() const { return k; }

protected:
    float k;
};

// Times in seconds: exponential, with an optional linear start (slope) below x = 0.02.
// Without a format the text is in ms below 0.9995 s, else in s.
class zqParameterTypeSec : public zqParameterTypeFloat {
public:
    zqParameterTypeSec(const char* format, const char* unit, float min, float max, float slope = 0.0f,
                       std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;

    float getK() const { return k; }
    float getSlope() const { return slope; }

protected:
    float k;
    float slope;
};

// Gain in dB: max + 40 log10 x; values below min show the label ("-Inf").
class zqParameterTypedB : public zqParameterTypeFloat {
public:
    zqParameterTypedB(const char* format, const char* unit, float min, float max, const char* label = "-Inf",
                      std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;
    // Normalised value of a decibel value.
    virtual float fromPlain(float dB) const;

protected:
    const char* label;
};

// Pan: format holds three letters (left, centre, right), e.g. "LCR": "L 60", "<C>", "R 80".
class zqParameterTypePan : public zqParameterTypeFloat {
public:
    zqParameterTypePan(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
};

// Integer steps offset..offset+steps.
class zqParameterTypeInt : public zqParameterType {
public:
    zqParameterTypeInt(const char* format, const char* unit, std::int32_t offset, std::int32_t steps,
                       std::int32_t coarseStep = 1, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;
    // Step of x + delta (coarseStep in mode 2), then back to normalised.
    float nudge(float x, int delta, int mode) const override;

    std::int32_t getCoarseStep() const { return coarseStep; }

protected:
    std::int32_t coarseStep;
};

// Step 0 shows the label held in format ("Off"); other steps their number.
class zqParameterTypeOff123 : public zqParameterTypeInt {
public:
    zqParameterTypeOff123(const char* label, const char* unit, std::int32_t offset, std::int32_t steps,
                          std::int32_t coarseStep = 1, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
};

// "On" for step 1 (isOn), else "Off".
class zqParameterTypeOnOff : public zqParameterTypeInt {
public:
    explicit zqParameterTypeOnOff(const char* unit = nullptr, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
};

// MIDI note numbers shown as names ("C3" for 60 at octave setting 3).
class zqParameterTypeNote : public zqParameterTypeInt {
public:
    zqParameterTypeNote(const char* format = "%s%d", const char* unit = nullptr, std::int32_t offset = 0,
                        std::int32_t steps = 127, std::int32_t coarseStep = 12, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;

    // The process-wide note-name octave setting (3 at start; 0 shows plain numbers).
    static int getOctaveSetting();
    static void setOctaveSetting(int octave);
};

// Items from one "|"-separated list ("Up|Down|Up and Down|Random"); steps 0..count-1.
class zqParameterTypeString : public zqParameterTypeInt {
public:
    explicit zqParameterTypeString(const char* itemList, const char* unit = nullptr, std::int32_t coarseStep = 1,
                                   std::int32_t flags = 0);
    ~zqParameterTypeString() override;
    void toString(char* buffer, float x) const override;
    // The item the text names (itemOfText); a text that names none keeps the current value.
    float fromString(const char* text, float current) const override;
    const char* const* getItems(int* count) const override;
    // The index of the item a text names, comparing without regard to case or spaces:
    // the first item the text equals; else the one item that begins with the text ("Rand"
    // names "Random"). -1 when the text is blank, begins no item or begins several ("1/2"
    // among "1/64|1/32|...", "1" among "10|12|14"): such a text names no item. Also for
    // the texts of rows that are not item lists.
    static int bestItem(const char* text, const char* const* items, int count);
    // The item of this list a text names (bestItem), or -1.
    virtual int itemOfText(const char* text) const;

    int getItemCount() const { return itemCount; }

protected:
    char* storage = nullptr;
    const char** items = nullptr;
    std::int32_t itemCount = 0;
};

// An item list whose texts were renamed: texts written before the renaming (patch files
// keep item texts) still choose the item they named. A text that is exactly one of the
// current items chooses it; else one that is exactly a former item chooses that item's
// index; else the item it names as usual. The two lists have the same length.
class zqParameterTypeRenamedString : public zqParameterTypeString {
public:
    zqParameterTypeRenamedString(const char* itemList, const char* formerItemList, const char* unit = nullptr,
                                 std::int32_t coarseStep = 1, std::int32_t flags = 0);
    int itemOfText(const char* text) const override;

private:
    zqParameterTypeString former_;
};
