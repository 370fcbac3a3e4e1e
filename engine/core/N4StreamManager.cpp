#include "engine/core/N4StreamManager.h"

#include <algorithm>
#include <cstring>

namespace Zel {
namespace N4 {

namespace {

//                       L  R  Ls Rs C   LFE Lc Rc
const int kLayouts[6][8] = {
    /* 3 */ {0, 2, 0, 2, 1, -1, 0, 2},
    /* 4 */ {0, 1, 2, 3, -1, -1, 0, 1},
    /* 5 */ {0, 2, 3, 4, 1, -1, 0, 2},
    /* 6 */ {0, 2, 3, 4, 1, 5, 0, 2},
    /* 7 */ {0, 4, 5, 6, 2, -1, 1, 3},
    /* 8 */ {0, 4, 5, 6, 2, 7, 1, 3},
};

void zeroRange(float* channel, int frames, int offset)
{
    if (channel && frames > 0)
        std::memset(channel + offset, 0, sizeof(float) * static_cast<size_t>(frames));
}

// dst += gain * src over the block, then src is cleared.
void foldInto(float* left, float* right, float* src, float gain, int frames, int offset)
{
    if (!src || frames <= 0)
        return;
    float* s = src + offset;
    float* l = left ? left + offset : nullptr;
    float* r = right ? right + offset : nullptr;
    for (int i = 0; i < frames; ++i) {
        const float v = gain * s[i];
        if (l)
            l[i] += v;
        if (r)
            r[i] += v;
    }
    if (src != left && src != right)
        zeroRange(src, frames, offset);
}

} // namespace

const int* N4SurroundLayout(int mainChannels)
{
    if (mainChannels < 3)
        return nullptr;
    return kLayouts[std::min(mainChannels, 8) - 3];
}

void N4ChannelBuffer::prepare(int frames)
{
    if (frames < 0)
        frames = 0;
    if (static_cast<int>(samples_.size()) != frames)
        samples_.assign(static_cast<size_t>(frames), 0.0f);
    else
        std::fill(samples_.begin(), samples_.end(), 0.0f);
}

void N4ChannelBuffer::zero(int frames, int offset)
{
    if (offset >= 0 && frames > 0 && offset + frames <= length())
        zeroRange(samples_.data(), frames, offset);
}

N4StreamManager::N4StreamManager()
{
    pairs[0].enabled = 1;
}

void N4StreamManager::prepare(int maxFrames, int outputChannels, int inputChannels)
{
    maxFrames_ = std::max(maxFrames, 1);
    outputChannelCount = outputChannels;
    inputChannelCount = inputChannels;
    mainChannelCount = std::max(outputChannels, 2);
    surround = mainChannelCount > 2 ? 1 : 0;

    for (SendBus& bus : sends) {
        for (int c = 0; c < kN4MaxChannels; ++c) {
            bus.buffers[c].prepare(maxFrames_);
            bus.channels[c] = bus.buffers[c].data();
        }
        bus.usedChannels = 0;
    }
    for (BusSet* set : {&patchBus, &dryCopy, &masterMix}) {
        for (int c = 0; c < kN4MaxChannels; ++c) {
            set->buffers[c].prepare(maxFrames_);
            set->channels[c] = set->buffers[c].data();
        }
    }
    for (OutputPair& pair : pairs) {
        pair.left.prepare(maxFrames_);
        pair.right.prepare(maxFrames_);
        pair.requestedChannels = 0;
        pair.roles[kRoleCentre] = pair.left.data();
        pair.roles[kRoleLfe] = pair.right.data();
    }
    masterMixRequested = 0;
    scratch.prepare(maxFrames_);
    discard_.prepare(maxFrames_);
}

float* N4StreamManager::hostOutput(float** outputs, int index) const
{
    // Main channels exist up to the host's output count (a one-output host has no right
    // channel). Auxiliary channels exist where the host enabled their pair ('auxo'); a
    // null entry counts as missing.
    if (!outputs || index < 0 || (index < mainChannelCount && index >= outputChannelCount))
        return nullptr;
    return outputs[index];
}

void N4StreamManager::bindPair(OutputPair& pair, float* left, float* right)
{
    float* l = left ? left : discard_.data();
    float* r = right ? right : discard_.data();
    pair.roles[kRoleLeft] = pair.roles[kRoleLeftSurround] = pair.roles[kRoleLeftOfCentre] = l;
    pair.roles[kRoleRight] = pair.roles[kRoleRightSurround] = pair.roles[kRoleRightOfCentre] = r;
    pair.roles[kRoleCentre] = pair.left.data();
    pair.roles[kRoleLfe] = pair.right.data();
}

bool N4StreamManager::beginBlock(float** inputs, float** outputs, int frames, int offset)
{
    if (frames < 0 || offset < 0 || offset + frames > maxFrames_ || !discard_.data())
        return false;
    const int n = mainChannelCount;
    discard_.zero(frames, offset);

    // 1. Clear the main host outputs.
    for (int c = 0; c < n; ++c)
        zeroRange(hostOutput(outputs, c), frames, offset);
    // 2, 3.
    hostInputs = inputs;
    for (SendBus& bus : sends)
        bus.usedChannels = 0;
    masterMixRequested = 0;

    // 4. Auxiliary pairs the host enabled go to their own host channels.
    for (int k = 1; k < kN4OutputPairCount; ++k) {
        OutputPair& pair = pairs[k];
        if (pair.enabled) {
            float* l = hostOutput(outputs, n + 2 * k - 2);
            float* r = hostOutput(outputs, n + 2 * k - 1);
            zeroRange(l, frames, offset);
            zeroRange(r, frames, offset);
            bindPair(pair, l, r);
        }
        pair.requestedChannels = 0;
    }

    // 5. The main pair.
    OutputPair& main = pairs[0];
    if (surround) {
        main.requestedChannels = n;
        const int* layout = N4SurroundLayout(n);
        for (int role = 0; role < kN4MaxChannels; ++role) {
            if (layout[role] >= 0) {
                float* ch = hostOutput(outputs, layout[role]);
                main.roles[role] = ch ? ch : discard_.data();
            } else {
                main.roles[role] = (role == kRoleLfe) ? main.right.data() : main.left.data();
            }
        }
    } else {
        main.requestedChannels = 2;
        bindPair(main, hostOutput(outputs, 0), hostOutput(outputs, 1));
    }
    return true;
}

float** N4StreamManager::busBuffers(int bus, int channels)
{
    if (bus == 0 && masterAux) {
        masterMixRequested = std::max(masterMixRequested, channels);
        return masterMix.channels;
    }
    if (bus < 0 || bus >= kN4OutputPairCount)
        bus = 0;
    OutputPair& pair = pairs[bus];
    if (bus != 0 && (!pair.enabled || auxToMain)) {
        // The part's output goes to the main output.
        if (pair.requestedChannels == 0)
            std::memcpy(pair.roles, pairs[0].roles, sizeof pair.roles);
        // The main pair's fold-down must see these channels too, or a centre written
        // here would stay in the main pair's private buffer and pile up.
        pairs[0].requestedChannels = std::max(pairs[0].requestedChannels, channels);
    }
    pair.requestedChannels = std::max(pair.requestedChannels, channels);
    return pair.roles;
}

void N4StreamManager::endBlock(int frames, int offset)
{
    if (frames <= 0 || offset < 0 || offset + frames > maxFrames_)
        return;
    OutputPair& main = pairs[0];
    float** r = main.roles;
    if (!surround) {
        if (main.requestedChannels > 3) {
            foldInto(r[kRoleLeft], r[kRoleRight], r[kRoleCentre], kN4CentreFoldGain, frames, offset);
            if (main.requestedChannels > 5)
                foldInto(r[kRoleLeft], r[kRoleRight], r[kRoleLfe], kN4LfeFoldGain, frames, offset);
        }
    } else if (r[kRoleLfe] == main.right.data()) {
        foldInto(r[kRoleLeft], r[kRoleRight], r[kRoleLfe], kN4LfeFoldGain, frames, offset);
        if (mainChannelCount == 4)
            foldInto(r[kRoleLeft], r[kRoleRight], r[kRoleCentre], kN4CentreFoldGain, frames, offset);
    }

    if (auxToMain)
        return;
    for (int k = 1; k < kN4OutputPairCount; ++k) {
        OutputPair& pair = pairs[k];
        if (!pair.enabled || pair.requestedChannels <= 3)
            continue;
        float** a = pair.roles;
        foldInto(a[kRoleLeft], a[kRoleRight], a[kRoleCentre], kN4CentreFoldGain, frames, offset);
        if (pair.requestedChannels == 8)
            foldInto(a[kRoleLeft], a[kRoleRight], a[kRoleLfe], kN4LfeFoldGain, frames, offset);
        else if (pair.requestedChannels > 5)
            zeroRange(a[kRoleLfe], frames, offset); // not folded; must not pile up
    }
}

} // namespace N4
} // namespace Zel
