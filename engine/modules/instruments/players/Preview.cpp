#include "engine/modules/instruments/players/Preview.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/content/N4Content.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/modules/instruments/players/SlicePlayer.h"
#include "engine/modules/instruments/players/Stretcher.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_play("Stop|Play");
const zqParameterTypeInt s_pitch("%+d", "Semi", -12, 24);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeInt s_out("%d", nullptr, 1, 31);

const zqParameterInfo kTable[Preview::kParameterCount] = {
    {0, "Play", 0, 0.0f, "Play", &s_play, nullptr, kParameterStepped, nullptr},
    {1, "Pitch", 0, 0.5f, "Pitch", &s_pitch, nullptr, kParameterStepped, nullptr},
    {2, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
    {3, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, kParameterStepped, nullptr},
    {4, "Duck", 0, 0.0f, "Duck", &s_onOff, nullptr, kParameterStepped, nullptr},
    {5, "Out", 0, 0.0f, "Output", &s_out, nullptr, kParameterStepped, nullptr},
    {6, "Content", kParameterKindText, 0.0f, nullptr, nullptr, nullptr, kParameterNotAutomatable, nullptr},
};

constexpr int kStretcherLevel = 32;
constexpr int kStretcherTempoSync = 5;
constexpr int kStretcherMode = 4;
constexpr int kStretcherInfo = 36;
constexpr int kPreviewKey = 60;

} // namespace

zqDSP* Preview::create(zqDSP* parent, zqStreamInfo* info)
{
    return new Preview(parent, info);
}

bool Preview::isRexPath(const char* path)
{
    const std::size_t n = path ? std::strlen(path) : 0;
    if (n < 4)
        return false;
    const char* e = path + n - 4;
    return std::strcmp(e, ".rx2") == 0 || std::strcmp(e, ".rex") == 0 || std::strcmp(e, ".REX") == 0 ||
           std::strcmp(e, ".RX2") == 0;
}

Preview::Preview(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    setParameterTable(kTable, kPublished, kParameterCount);
    std::int32_t size = 0;
    const void* p = parent ? parent->getData('N4pp', &size) : nullptr;
    if (p && size == 8) {
        auto* patch = static_cast<N4Patch*>(const_cast<void*>(p));
        streams_ = patch->getStreamManager();
        cache_ = patch->getContentCache();
    }
    stretcher_.reset(new Stretcher(parent, info));
    slicer_.reset(new SlicePlayer(parent, info));
    slicer_->setPreviewLoads(true);
    for (int i = 0; i < kPublished; ++i)
        setParameter(i, kTable[i].defaultValue);
}

Preview::~Preview()
{
    std::free(path_);
}

void Preview::setParameter(std::int32_t index, float x)
{
    if (index < 0 || index >= kParameterCount)
        return;
    zqDSP::setParameter(index, x);
    switch (index) {
    case kPlay: request_ = zqParameterType::isOn(x); break;
    case kPitch: {
        const float v = 0.5f * x + 0.25f;
        stretcher_->setParameter(Stretcher::kPitch, v);
        slicer_->setParameter(SlicePlayer::kPitch, v);
        break;
    }
    case kLevel:
        stretcher_->setParameter(kStretcherLevel, x);
        slicer_->setParameter(SlicePlayer::kLevel, x);
        break;
    case kSync:
        sync_ = zqParameterType::isOn(x);
        stretcher_->setParameter(kStretcherTempoSync, sync_ ? 1.0f : 0.0f);
        stretcher_->setParameter(kStretcherMode, sync_ ? 0.0f : 1.0f);
        slicer_->setParameter(SlicePlayer::kPreviewInSync, sync_ ? 1.0f : 0.0f);
        break;
    case kDuck: duck_ = zqParameterType::isOn(x); break;
    case kOut: bus_ = std::min(31, static_cast<int>(31 * std::max(0.0f, x) + 0.5f)); break; // Out 1..32 less one
    default: break;
    }
}

bool Preview::loadPath(const char* path)
{
    if (rex_) {
        if (!slicer_->setData(SlicePlayer::kContent, path, static_cast<std::int32_t>(std::strlen(path)) + 1))
            return false;
        slicer_->setParameter(SlicePlayer::kUseRootNote, 1.0f);
        return true;
    }
    return stretcher_->load(path, true);
}

bool Preview::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case kContent: {
        if (!data || size < 1)
            return false;
        const auto* p = static_cast<const char*>(data);
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(size) && p[n])
            ++n;
        if (n < 1)
            return false;
        std::string path(p, n);
        setParameter(kPlay, 0.0f);
        request_ = applied_ = false;
        rex_ = isRexPath(path.c_str());
        startPending_ = true;
        if (!path_ || path != path_) {
            // only a path that loaded is kept, so sending a failed path again tries again
            if (!loadPath(path.c_str()))
                return false;
            std::free(path_);
            path_ = copyContentText(path.c_str());
        }
        setParameter(kPlay, 1.0f);
        startPending_ = false;
        request_ = true;
        return true;
    }
    case kPrivateLoads:
        stretcher_->shareLoads = false;
        return true;
    case kRenderInPlace:
        renderInPlace_ = true;
        return true;
    default: return false;
    }
}

const void* Preview::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kInfo)
        return rex_ ? slicer_->getData(SlicePlayer::kContentInfo, size) : stretcher_->getData(kStretcherInfo, size);
    if (code == kPlaying) {
        if (rex_) {
            playingAnswer_ = slicer_->lastTriggered() >= 0 ? 1 : 0;
        } else {
            std::int32_t length = 0;
            const auto* view = static_cast<const double*>(stretcher_->getData(Stretcher::kViewData, &length));
            playingAnswer_ = view && length >= 64 && view[7] >= 0.0 ? 1 : 0;
        }
        if (size)
            *size = 1;
        return &playingAnswer_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

bool Preview::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    stretcher_->prepare(streamInfo);
    slicer_->prepare(streamInfo);
    values[kPlay] = 0.0f;
    request_ = applied_ = false;
    duckGain_ = 1.0f;
    for (int i = 0; i < kPublished; ++i)
        setParameter(i, values[i]);
    return true;
}

void Preview::transport(std::uint32_t flags, double jump)
{
    zqDSP::transport(flags, jump);
    stretcher_->transport(flags, jump);
    slicer_->transport(flags, jump);
}

void Preview::idle()
{
    zqDSP::idle();
    stretcher_->idle();
    slicer_->idle();
}

void Preview::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                      std::int32_t offset)
{
    if (frames <= 0 || !outputs)
        return;
    // 1. bar number
    std::int32_t bar = lastBar_ + 1;
    if (streamInfo && streamInfo->isPlaying() && streamInfo->getBarLength() > 0.0)
        bar = static_cast<std::int32_t>((streamInfo->getPosition() - streamInfo->getBarOffset()) /
                                        streamInfo->getBarLength());
    // 2. apply the play request; a synced start waits for the next bar line
    if (request_ != applied_ && !(request_ && sync_ && bar == lastBar_)) {
        applied_ = request_;
        const N4Event sequenceOff = N4Event::message(kN4NoteOff, SlicePlayer::kSequenceKey, 64);
        const N4Event noteOff = N4Event::message(kN4NoteOff, kPreviewKey, 64);
        slicer_->midiEvent(&sequenceOff);
        stretcher_->midiEvent(&noteOff);
        if (applied_) {
            if (rex_) {
                const N4Event on = N4Event::noteOn(SlicePlayer::kSequenceKey, 100, 1.0f);
                slicer_->midiEvent(&on);
            } else {
                const N4Event on = N4Event::noteOn(kPreviewKey, 100, 1.0f);
                stretcher_->midiEvent(&on);
            }
        }
    }
    // 3.
    lastBar_ = bar;
    // 4. duck the audio passing through
    if (duck_ && outputs[0] && outputs[1]) {
        const float target = applied_ ? 0.000001f : 1.0f;
        if (!(target == 1.0f && duckGain_ >= 1.0f)) {
            const float rate = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
            const float speed = 32.0f / rate;
            for (std::int32_t i = 0; i < frames; ++i) {
                duckGain_ += (target - duckGain_) * speed;
                if (target == 1.0f && duckGain_ >= 0.99f)
                    duckGain_ = 1.0f;
                outputs[0][offset + i] *= duckGain_;
                outputs[1][offset + i] *= duckGain_;
            }
        }
    }
    // 5. render
    float** dest = outputs;
    if (!renderInPlace_ && streams_) {
        float** bus = streams_->busBuffers(bus_, 2);
        if (bus && bus[0] && bus[1])
            dest = bus;
    }
    stretcher_->process(inputs, dest, frames, flags, offset);
    slicer_->process(inputs, dest, frames, flags, offset);
}

} // namespace N4
} // namespace Zel
