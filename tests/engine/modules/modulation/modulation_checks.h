#pragma once
// Checks shared by the modulation effects' tests: a table of parameter rows compared
// with what a module reports, random stereo test audio, and the largest difference of
// two signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/modules/EffectRenderHarness.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "common/parameter_rows.h"

namespace modcheck {

struct Row {
    const char* key;
    const char* name;
    float def;
    const char* text; // the text of the default value
};

// Every row in order: key, display name, default and the default's text.
inline void expectRows(zqDSP& dsp, const std::vector<Row>& rows)
{
    char text[kParameterTextSize];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const zqParameterInfo* r = dsp.getParameterInfo(static_cast<int>(i));
        ASSERT_NE(r, nullptr) << i;
        EXPECT_STREQ(r->key, rows[i].key);
        EXPECT_STREQ(r->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(r->defaultValue, rows[i].def);
        ASSERT_NE(testcommon::rowType(r), nullptr) << rows[i].key;
        r->type->toString(text, rows[i].def);
        EXPECT_STREQ(text, rows[i].text) << rows[i].key;
    }
}

// Uniform noise in +-0.7 on both channels (the same on both when mono).
inline effecttest::Stereo noise(std::size_t frames, unsigned seed, bool mono = false)
{
    effecttest::Stereo s(frames);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.7f, 0.7f);
    for (std::size_t i = 0; i < frames; ++i) {
        s.left[i] = d(rng);
        s.right[i] = mono ? s.left[i] : d(rng);
    }
    return s;
}

inline float worstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float w = 0.0f;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        w = std::max(w, std::fabs(a[i] - b[i]));
    return w;
}

} // namespace modcheck
