#pragma once
// The step lamp of the arpeggiators ('stld'): full while a note sounds or a step was
// played since the editor last looked, otherwise falling by 0.3 a look.

namespace Zel {
namespace N4 {

struct StepLamp {
    float level = 0.0f;
    bool stepped = false;

    const float* read(bool sounding)
    {
        if (sounding || stepped) {
            level = 1.0f;
        } else {
            level -= 0.3f;
            if (level < 0.0f)
                level = 0.0f;
        }
        stepped = false;
        return &level;
    }
};

} // namespace N4
} // namespace Zel
