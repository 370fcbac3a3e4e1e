#pragma once
// RexTextBackend: a REX backend that reads a plain text description of a loop in place
// of a REX file, so that everything above the backend can run without the decoder
// library. Each line is a keyword and integers:
//
//   channels 2
//   rate 44100
//   tempo 120000          (thousandths of a beat per minute)
//   original 120000       (the recorded tempo, thousandths)
//   signature 4 4
//   bits 16
//   slice 0 1000          (position in ticks, 15360 per quarter note; length in frames)
//   fail create 106       (optional: that operation answers the code: init, create,
//                          info, buffer, slice, render)
//
// Slice i renders a known ramp: left frame k = (k + 1) / length, right = -left, so a
// test can tell every slice's first and last frame in the rendering.
//
//   plat::setRexBackendProvider(&plat::RexTextBackend::create);
#include <cstdint>

#include "platform/RexBackend.h"

namespace plat {

class RexTextBackend : public RexBackend {
public:
    static RexBackend* create() { return new RexTextBackend(); }
    // Answered by init for every backend built afterwards (kRexOk by default).
    static void setInitResult(int code);
    // Backends built, inits and uninits run, and loop objects alive (test support).
    static int backendsBuilt();
    static int initCalls();
    static int uninitCalls();
    static int liveObjects();

    // The left value of frame k of a slice of length frames.
    static float rampValue(std::int32_t k, std::int32_t frames) { return static_cast<float>(k + 1) / static_cast<float>(frames); }

    int init() override;
    int uninit() override;
    int create(RexHandle* handle, const void* bytes, std::int32_t size) override;
    int getInfo(RexHandle handle, std::int32_t infoSize, RexInfo* info) override;
    int getInfoFromBuffer(std::int32_t size, const void* bytes, std::int32_t infoSize, RexInfo* info) override;
    int getSliceInfo(RexHandle handle, std::int32_t slice, std::int32_t infoSize, RexSliceInfo* info) override;
    int renderSlice(RexHandle handle, std::int32_t slice, std::int32_t frames, float* left, float* right) override;
    int destroy(RexHandle* handle) override;

private:
    RexTextBackend();
    bool initialised_ = false;
};

} // namespace plat
