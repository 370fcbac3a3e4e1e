#pragma once
// Preview: registered as "Preview" (kind 2). Auditions a content file from a browser:
// given a path (data code 6) it loads the file into an inner Stretcher, or a REX loop
// (".rx2", ".rex", ".REX", ".RX2") into an inner SlicePlayer, and starts playing at
// once, with Sync on in time with the host (starting on the next bar while the host
// plays). Duck lowers the audio passing through the module while the preview plays.
// The preview renders into output bus Out, or into its own buffers with the
// render-in-place flag (data code 1090). MIDI input is not used.
//
// Threads: parameters and process on the audio thread, paths from the UI side; the
// inner players' own rules apply.
#include <cstdint>
#include <memory>

#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class N4StreamManager;
class SlicePlayer;
class Stretcher;
class content;

class Preview : public zqDSP {
public:
    enum Param : int { kPlay, kPitch, kLevel, kSync, kDuck, kOut, kContent, kParameterCount };
    static constexpr int kPublished = 6;
    enum Code : std::int32_t { kPrivateLoads = 10, kInfo = 8, kPlaying = 9, kRenderInPlace = 1090 };

    Preview(zqDSP* parent, zqStreamInfo* info);
    ~Preview() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    // True when the path's last four characters are exactly ".rx2", ".rex", ".REX" or ".RX2".
    static bool isRexPath(const char* path);

    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void idle() override;

    SlicePlayer* slicePlayer() const { return slicer_.get(); }
    Stretcher* stretcher() const { return stretcher_.get(); }
    bool rexContent() const { return rex_; }
    bool playing() const { return applied_; }
    float duckGain() const { return duckGain_; }

private:
    bool loadPath(const char* path);

    std::unique_ptr<Stretcher> stretcher_;
    std::unique_ptr<SlicePlayer> slicer_;
    N4StreamManager* streams_ = nullptr;
    content* cache_ = nullptr;
    bool request_ = false;
    bool applied_ = false;
    bool sync_ = true;
    bool duck_ = false;
    float duckGain_ = 1.0f;
    int bus_ = 0;
    std::int32_t lastBar_ = 0;
    char* path_ = nullptr;
    bool rex_ = false;
    bool startPending_ = false;
    bool renderInPlace_ = false;
    std::uint8_t playingAnswer_ = 0;
};

} // namespace N4
} // namespace Zel
