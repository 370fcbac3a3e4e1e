#pragma once
// Marks the stretch of a thread that renders audio (a host's process call). Code that a
// host may reach from both its UI thread and its audio thread asks onAudioThread() to
// tell them apart: values set from outside such a stretch are handed over to the audio
// thread instead of being applied while it renders.
//
//   tresult process(ProcessData& data) { plat::AudioThreadScope audio; ... }
namespace plat {

// True while the calling thread is inside an AudioThreadScope.
bool onAudioThread() noexcept;

class AudioThreadScope {
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool outer; // scopes nest: only the outermost one ends the stretch
};

} // namespace plat
