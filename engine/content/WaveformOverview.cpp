#include "engine/content/WaveformOverview.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

WaveformOverview::WaveformOverview(const Sample* s, Metadata* n) : Metadata(kTag, n), sample(s)
{
    const std::int64_t channels = s ? std::max(1, s->channels) : 1;
    const std::int64_t values = s && s->data ? channels * std::max(0, s->frames) : 0;
    const std::int64_t step = std::max<std::int64_t>(1, kFramesPerColumn * channels);
    columns = new Column[static_cast<std::size_t>(values / step + 1)]();
    double peak = 0.001;
    const bool isFloat = s && s->dataFormat == Sample::kFormatFloat;
    for (std::int64_t begin = 0; begin < values; begin += step) {
        const std::int64_t end = std::min(begin + step + 1, values);
        Column& c = columns[columnCount++];
        if (isFloat) {
            const float* x = static_cast<const float*>(s->data);
            float lo = 1.0f, hi = -1.0f;
            for (std::int64_t i = begin; i < end; ++i) {
                lo = std::min(lo, x[i]);
                hi = std::max(hi, x[i]);
            }
            c.min = lo > -1.0f ? static_cast<std::int16_t>(lo * 32767.0f) : std::int16_t(-32767);
            c.max = hi >= 1.0f ? std::int16_t(32767) : static_cast<std::int16_t>(hi * 32767.0f);
            peak = std::max(peak, static_cast<double>(std::max(hi, -lo)));
        } else {
            const std::int16_t* x = static_cast<const std::int16_t*>(s->data);
            int lo = 32767, hi = -32768;
            for (std::int64_t i = begin; i < end; ++i) {
                lo = std::min<int>(lo, x[i]);
                hi = std::max<int>(hi, x[i]);
            }
            c.min = static_cast<std::int16_t>(lo);
            c.max = static_cast<std::int16_t>(hi);
            peak = std::max(peak, std::max(hi, -lo) / 32768.0);
        }
    }
    gain = static_cast<float>(std::exp(-0.5 * std::log(peak)));
    for (int i = 0; i < columnCount; ++i) {
        columns[i].min = static_cast<std::int16_t>(std::trunc(columns[i].min * static_cast<double>(gain)));
        columns[i].max = static_cast<std::int16_t>(std::trunc(columns[i].max * static_cast<double>(gain)));
    }
}

WaveformOverview::~WaveformOverview()
{
    delete[] columns;
}

void WaveformOverview::render(double a, double w, float scale, int N, Column* out) const
{
    if (N <= 0 || !out)
        return;
    const int C = columnCount;
    const int first = static_cast<int>(C * a);
    const int e = static_cast<int>(C * w);
    auto clamp16 = [](double v) { return static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, v))); };
    if (e >= N) {
        const double f = scale / 65536.0;
        int from = first;
        for (int j = 0; j < N; ++j) {
            const int through = std::min(first + static_cast<int>(j * (static_cast<double>(e) / N)), C - 1);
            int lo = 32767, hi = -32768;
            for (int i = std::max(from, 0); i <= through; ++i) {
                lo = std::min<int>(lo, columns[i].min);
                hi = std::max<int>(hi, columns[i].max);
            }
            from = through + 1;
            const double mn = lo * f, mx = hi * f;
            out[j].min = clamp16(mn > -1.0 ? std::trunc(mn - 0.5) : std::trunc(mn));
            out[j].max = clamp16(mx >= 1.0 ? std::trunc(mx) : std::trunc(mx + 0.5));
        }
        return;
    }
    // finer than the columns: read the frames
    const std::int64_t F = sample ? sample->frames : 0;
    const int channels = sample ? std::max(1, sample->channels) : 1;
    const bool isFloat = sample && sample->dataFormat == Sample::kFormatFloat;
    const std::int64_t s0 = static_cast<std::int64_t>(F * a);
    std::int64_t previousEnd = s0;
    for (int i = 0; i < N; ++i) {
        const std::int64_t offset = static_cast<std::int64_t>(F * w * i / N);
        const std::int64_t endFrame = offset == 0 ? s0 + 1 : std::min(F, s0 + offset);
        const std::int64_t beginFrame = i == 0 ? s0 : previousEnd - 1;
        previousEnd = endFrame;
        const std::int64_t from = std::max<std::int64_t>(0, beginFrame) * channels;
        const std::int64_t to = std::min(endFrame, F) * channels;
        if (isFloat) {
            const float* x = static_cast<const float*>(sample->data);
            float lo = 1.0f, hi = -1.0f;
            for (std::int64_t k = from; k < to; ++k) {
                lo = std::min(lo, x[k]);
                hi = std::max(hi, x[k]);
            }
            const double g = gain * 0.5 * scale;
            const double mn = lo * g, mx = hi * g;
            out[i].min = std::fabs(mn) < 1.0 ? std::int16_t(0) : clamp16(std::trunc(mn));
            out[i].max = std::fabs(mx) < 1.0 ? std::int16_t(0) : clamp16(std::trunc(mx));
        } else {
            const std::int16_t* x = sample ? static_cast<const std::int16_t*>(sample->data) : nullptr;
            int lo = 32767, hi = -32768;
            for (std::int64_t k = from; x && k < to; ++k) {
                lo = std::min<int>(lo, x[k]);
                hi = std::max<int>(hi, x[k]);
            }
            const double g = gain * scale / 65536.0;
            const double mn = lo * g, mx = hi * g;
            out[i].min = std::fabs(mn) < 1.0 ? clamp16(std::round(mn)) : clamp16(std::trunc(mn));
            out[i].max = std::fabs(mx) < 1.0 ? clamp16(std::round(mx)) : clamp16(std::trunc(mx));
        }
    }
}

} // namespace N4
} // namespace Zel
