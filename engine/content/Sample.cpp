// Samples: construction, zone look-up, description and vendor pitch records.
#include "engine/content/Sample.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/content/PitchAnalysis.h"

namespace Zel {
namespace N4 {

SampleMap::~SampleMap() = default;

Sample::Metadata::~Metadata()
{
    // The rest of the chain goes too, one record at a time.
    Metadata* rest = next;
    next = nullptr;
    while (rest) {
        Metadata* after = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = after;
    }
}

const void* Sample::Metadata::serialize(std::int32_t* tagOut, std::int32_t* sizeOut)
{
    if (tagOut)
        *tagOut = tag;
    if (sizeOut)
        *sizeOut = 0;
    return nullptr;
}

Sample::Sample(const char* p, void* d, std::int32_t s) : N4ContentItem(p, d, s)
{
    sampleFlag = 1;
    ownZone.sample = this;
}

Sample::~Sample()
{
    delete[] slices;
    std::free(vendorBytes);
    delete metadata;
}

SampleZone* Sample::findZone(int, int)
{
    // The zone plays the sample at its own root key; its fine tune (how far the recorded
    // pitch lies above that key) is taken off.
    ownZone.rootKey = rootKey;
    ownZone.tune = std::isfinite(fineTune) ? -fineTune : 0.0f;
    return &ownZone;
}

void Sample::allocateSlices(std::int32_t count)
{
    delete[] slices;
    slices = nullptr;
    sliceCount = 0;
    if (count <= 0)
        return;
    slices = new SampleSlice[static_cast<std::size_t>(count) + 1];
    sliceCount = count;
}

Sample::Metadata* Sample::findMetadata(std::int32_t t) const
{
    for (Metadata* m = metadata; m; m = m->next)
        if (m->tag == t)
            return m;
    return nullptr;
}

void formatOneDecimal(char* out, std::size_t capacity, double value)
{
    if (!std::isfinite(value)) {
        std::snprintf(out, capacity, "%s", std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
        return;
    }
    const double tenths = std::round(std::fabs(value) * 10.0);
    const bool negative = value < 0 && tenths > 0;
    const double whole = std::floor(tenths / 10.0);
    const int digit = static_cast<int>(tenths - whole * 10.0);
    std::snprintf(out, capacity, "%s%.0f.%d", negative ? "-" : "", whole, digit);
}

void Sample::describe(char** slot) const
{
    if (!slot)
        return;
    char seconds[64];
    formatOneDecimal(seconds, sizeof seconds, (static_cast<double>(frames) + framesCut) / rate);
    char text[256];
    const int hertz = std::isfinite(rate) && std::fabs(rate) < 2.0e9f ? static_cast<int>(std::lround(rate)) : 0;
    // The reading code 48 names 32-bit floats: the text gives their bits.
    const int bits = sourceFormat == 48 ? 32 : sourceFormat;
    std::snprintf(text, sizeof text, "%d bit, %d channel, %d Hz, %s sec (%d frames)", bits, channels, hertz, seconds,
                  frames);
    std::string all = text;
    if (tempo > 0.0f) {
        char bpm[64];
        formatOneDecimal(bpm, sizeof bpm, tempo);
        all += ", ";
        all += bpm;
        all += " bpm";
    }
    std::free(*slot);
    *slot = copyContentText(all.c_str());
}

void Sample::readMetadataRecord(std::int32_t t, std::int32_t length, const std::uint8_t* bytes, bool swap)
{
    if (t != PitchAnalysis::kTag || !bytes || length < 0 || findMetadata(PitchAnalysis::kTag))
        return;
    const std::int32_t count = length / 8;
    if (count != PitchAnalysis::entriesFor(frames))
        return;
    auto* curve = new PitchAnalysis::Entry[static_cast<std::size_t>(count)];
    auto* words = reinterpret_cast<std::uint8_t*>(curve);
    std::memcpy(words, bytes, static_cast<std::size_t>(count) * 8);
    if (swap)
        for (std::int32_t i = 0; i < count * 2; ++i) {
            std::uint8_t* w = words + 4 * i;
            std::swap(w[0], w[3]);
            std::swap(w[1], w[2]);
        }
    metadata = new PitchAnalysis(curve, count - 1, metadata);
}

NamedText::NamedText(const char* p, const char* t)
{
    path = copyContentText(p);
    text = copyContentText(t);
    next = nullptr;
}

NamedText::~NamedText()
{
    std::free(path);
    std::free(text);
}

} // namespace N4
} // namespace Zel
