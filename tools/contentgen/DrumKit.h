#pragma once
// A drum synthesizer kit: the kit file (".zdss", one line "Param <n>: <value>" for each
// of the 265 layer parameters, n counted from the first layer parameter) and its macro
// file (".zdsm": "ParamOffset", "Macro" and "Pitch" lines), with the parameters named by
// the keys of the drum synthesizer's table ("KFreq", "MGnDecay", ...).
#include <string>
#include <vector>

namespace contentgen {

class DrumKit {
public:
    // Every layer parameter at its table default, every layer switched off.
    DrumKit();

    // Sets a layer parameter (0..1); false for a key that names none.
    bool set(const char* key, float value);
    // Sets a layer parameter to the value whose plain value (Hz, ms, ratio) is the given
    // one, and one of a list parameter to its item ("OH909", "Count", "909-CR").
    bool setPlain(const char* key, float plain);
    bool setItem(const char* key, const char* item);
    float get(const char* key) const;
    // A macro knob (0..7) moving the keys by up to span either way of their kit values
    // (curve 0, linear); the knob's default puts each key at its kit value. Keys of
    // layers that the kit leaves off are left out of the macro file.
    void addMacro(int macro, const char* name, const std::vector<const char*>& keys, float span);
    // The parameter whose value the drum shows as its pitch.
    void setPitch(const char* key) { pitch_ = key; }

    std::string kitText() const;
    std::string macroText() const;

    // The table index of a key (-1: none) and the first layer parameter's index.
    static int indexOf(const char* key);
    static constexpr int kFirstLayerParameter = 16;

private:
    bool layerOn(const char* key) const;

    struct Macro {
        int macro;
        std::string name;
        std::vector<std::string> keys;
        float span;
    };
    std::vector<float> values_; // by table index
    std::vector<Macro> macros_;
    std::string pitch_;
};

// A number as the kit files write it (independent of the process locale).
std::string kitNumber(float value);

} // namespace contentgen
