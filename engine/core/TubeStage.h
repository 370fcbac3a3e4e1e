#pragma once
// TubeStage: a hard clip at +-knee with a first-order antiderivative anti-aliasing
// correction, working in a frame mirrored to the sign of the input. The asymmetric
// character of the tube synth's stages comes from the offsets that their callers add
// before and remove after the call. Plain data; audio thread.

struct TubeStage {
    float polarity;
    float previous; // previous input in the mirrored frame
    float knee;

    float process(float x)
    {
        if (!(polarity * x >= 0.0f)) { // negative, or not comparable
            polarity = -polarity;
            previous = previous > knee ? -knee : -previous;
        }
        const float y = polarity * x;
        const float p = previous;
        const float k = knee;
        float o;
        if (y < k) {
            if (p < k)
                o = (p + y) * 0.5f;
            else
                o = k - (y - k) * (y - k) / (2.0f * (p - y));
        } else if (p < k) {
            o = k - (k - p) * (k - p) / (2.0f * (y - p));
        } else {
            o = k;
        }
        previous = y;
        return polarity * o;
    }
};
