#include "platform/audio_thread.h"

namespace plat {

namespace {
thread_local bool t_audio = false;
} // namespace

bool onAudioThread() noexcept { return t_audio; }

AudioThreadScope::AudioThreadScope() noexcept : outer(!t_audio) { t_audio = true; }

AudioThreadScope::~AudioThreadScope()
{
    if (outer)
        t_audio = false;
}

} // namespace plat
