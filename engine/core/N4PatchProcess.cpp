// Rendering one block of a patch on the audio thread: list take-over, block-start work,
// the parts in order with mute, solo and bypass crossfades, output stage and meters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/N4MidiPart.h"
#include "engine/core/N4Patch.h"
#include "engine/core/RelaxedAccess.h"
#include "engine/core/N4StreamManager.h"
#include "engine/core/N4Voice.h"
#include "platform/denormals.h"
#include "platform/thread_id.h"

namespace Zel {
namespace N4 {

namespace {

// Runs a flat list of parts in place over one set of channel buffers, so each part hears what the
// parts before it left there. process() does the block-start work, then calls processPart for each
// top-level element and steps over its descendants. processPart moves a part through the run
// states ready, fading, running and off, with copyDry before the part and crossfade after it
// hiding the switch. A shared flags word carries silence and channel layout from part to part, and
// soloCollector_ gathers solos during the walk to become soloOn_ at its end.
constexpr std::uint32_t kInputSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutputSilent = zelPlugin::kProcessOutputSilent;
// The registered type of the engine's output protection.
constexpr const char* kSafetyLimiterType = "SafetyLimiter";

// Layout bits of a channel count (0 leaves the word as it is).
std::uint32_t layoutBitsOf(int channels)
{
    // The bits add up with the width and layoutChannels tests the highest first, so the two must
    // change together. Widths without a pattern of their own round up: 3 comes back as 4, and 7 as
    // 8.
    if (channels <= 2)
        return 0;
    if (channels <= 4)
        return 0x100000;
    if (channels == 5)
        return 0x300000;
    if (channels == 6)
        return 0x700000;
    return 0xF00000;
}

// Meter slot of a channel role: 0, 2, 6 left; 1, 3, 7 right; 4, 5 centre.
constexpr int kMeterOfChannel[8] = {0, 1, 0, 1, 2, 2, 0, 1};

// Scales the entering signal of a part that fades in, channel by channel, while the
// crossfade's position h runs from start by step per sample: the gain u^2 (3 - 2u) with
// u = 1 - h rises from 0 to 1 over the fade without a corner at either end, so neither
// the part's lines nor the sound passing through its dry path take a kink.
void fadeEnteringSignal(float** buffers, std::int32_t offset, std::int32_t frames, int channels, float start,
                        float step)
{
    for (int c = 0; c < channels; ++c) {
        float* b = buffers[c];
        if (!b)
            continue;
        b += offset;
        float h = start;
        for (std::int32_t s = 0; s < frames; ++s) {
            // The clamp keeps the gain within 0 to 1 when the summed steps carry h slightly past
            // either end. At h = 0.75, u is 0.25 and the gain is 0.0625 * 2.5 = 0.156; at h = 0.5
            // it is 0.5.
            const float u = std::min(std::max(1.0f - h, 0.0f), 1.0f);
            b[s] *= u * u * (3.0f - 2.0f * u);
            h += step;
        }
    }
}

bool subtreeHasSolo(const N4PartElement* element)
{
    // childCount covers all descendants, which follow their parent directly in the list, so one
    // flat loop reaches nested parts too. The element itself, at index 0, is left out.
    for (int j = 1; j <= element->childCount; ++j) {
        const N4PartRecord* r = element[j].record;
        if (r && r->soloed)
            return true;
    }
    return false;
}

} // namespace

void N4Patch::applyPostedValues()
{
    // The flag is taken down before the walk, so one raised again while the walk runs survives to
    // the next block.
    if (!anyPosted_.exchange(false, std::memory_order_acq_rel))
        return;
    bool waiting = pending_.load(std::memory_order_acquire) != nullptr; // its records come later
    forEachPart(current_.load(std::memory_order_acquire), [&](N4PartElement& e) {
        N4PartRecord* r = e.record;
        if (!r->anyPending.exchange(false, std::memory_order_acq_rel))
            return;
        // A part that is off takes no values now. Its flag goes back up, and waiting raises the
        // patch's flag again, so the values are tried again in the following blocks until the part
        // is on.
        if (r->isOff()) {
            r->anyPending.store(true, std::memory_order_relaxed);
            waiting = true;
            return;
        }
        for (int i = 0; i < r->slotCount; ++i) {
            N4ParameterSlot& row = r->slots[i];
            // posted is compared with applied as a count: with 7 posted and 5 applied, the row is
            // set once, to its latest value, and applied becomes 7. The count is read before the
            // value, since the other order could pair an old value with a new count and lose the
            // new one.
            const std::uint32_t posted = row.posted.load(std::memory_order_acquire);
            if (posted == row.applied.load(std::memory_order_relaxed))
                continue;
            row.applied.store(posted, std::memory_order_relaxed);
            r->object->setParameter(i, row.pending.load(std::memory_order_relaxed));
        }
    });
    if (waiting)
        anyPosted_.store(true, std::memory_order_release);
}

int N4Patch::layoutChannels(std::uint32_t flags)
{
    if (!(flags & zelPlugin::kProcessLayoutMask))
        return 2;
    if (flags & 0x800000)
        return 8;
    if (flags & 0x400000)
        return 6;
    return (flags & 0x200000) ? 5 : 4;
}

int N4Patch::copyDry(float** scratch, float** buffers, std::int32_t offset, std::int32_t frames,
                     std::uint32_t flags)
{
    // The layout must be the one from before the part runs, as the part may widen it. The copy
    // starts at index 0 of the scratch while the buffers are read from offset, and frames must fit
    // the scratch, which canFade checks in processPart.
    const int channels = layoutChannels(flags);
    for (int c = 0; c < channels; ++c) {
        if (!scratch[c])
            continue;
        if (buffers[c])
            std::memcpy(scratch[c], buffers[c] + offset, static_cast<std::size_t>(frames) * sizeof(float));
        else
            std::memset(scratch[c], 0, static_cast<std::size_t>(frames) * sizeof(float));
    }
    return channels;
}

// Blends the copied dry signal back over the part's output, with h as the dry share: 1 is all dry,
// 0 all part. With dry 1.0, output 0.2 and h 0.25 the result is 0.4. Returns the position after
// the block, which the caller keeps as the start of the next one.
float N4Patch::crossfade(float** scratch, float** buffers, std::int32_t offset, std::int32_t frames,
                         std::uint32_t flags, int dryChannels, float start, float step)
{
    float h = start;
    for (int c = 0; c < dryChannels; ++c) {
        float* out = buffers[c];
        const float* dry = scratch[c];
        // Each channel restarts the ramp, so all of them fade alike.
        h = start;
        if (!out || !dry) {
            // A skipped channel still works out the end position; otherwise a missing last channel
            // would return start and the fade would stand still.
            h = start + step * static_cast<float>(frames);
            continue;
        }
        out += offset;
        for (int s = 0; s < frames; ++s) {
            out[s] += (dry[s] - out[s]) * h;
            h += step;
        }
    }
    // Channels the part added beyond the ones that entered it fade with it.
    const int channels = layoutChannels(flags);
    for (int c = dryChannels; c < channels; ++c) {
        float* out = buffers[c];
        if (!out)
            continue;
        out += offset;
        // These channels have no dry signal to blend with, so they are only scaled by the part's
        // share, 1 - h.
        float g = 1.0f - start;
        for (int s = 0; s < frames; ++s) {
            out[s] *= g;
            g -= step;
        }
    }
    return h;
}

void N4Patch::processPart(float** buffers, std::int32_t frames, std::uint32_t* flags, std::int32_t offset,
                          N4PartElement* element)
{
    N4PartRecord* r = element->record;
    zqDSP* part = r->object;
    const std::uint32_t kind = r->kind;

    bool silent;
    if (n4KindSoloSwitchesPatch(kind)) {
        if (r->soloed) {
            // Set at once, so parts later in this block already fall silent; parts earlier in the
            // list follow in the next block. The collector keeps the solo alive past the end of
            // the walk, where soloOn_ is overwritten.
            relaxedStore(soloOn_, std::uint8_t{1}); // MIDI parts read it on other threads too
            soloCollector_ = 1;
            silent = r->muted;
        } else {
            silent = r->muted || soloOn_;
        }
    } else if (n4KindBypassedWithEffects(kind) || kind > AudioEffect) {
        silent = r->muted || effectiveBypass_;
    } else {
        silent = r->muted;
    }

    float** scratch = streamManager_ ? streamManager_->dryCopy.channels : ownDryChannels_;
    const int scratchLength = streamManager_ ? streamManager_->maxFrames() : ownDryLength_;
    // Without a scratch long enough for the block there is nothing to blend with, and the part
    // switches on or off within one block instead of fading.
    const bool canFade = scratch[0] && frames <= scratchLength;

    auto run = [&]() {
        if (kind == MidiGroup || kind == MidiProcessor)
            if (auto* midiPart = dynamic_cast<N4MidiPart*>(part))
                midiPart->takeDue(); // what other threads left for the children
        part->process(buffers, buffers, frames, flags, offset);
    };
    // The signal stays in the buffers when a part does not run, so sound that came in also goes
    // out and the output must not stay marked silent.
    auto passThrough = [&]() {
        if (!(*flags & kInputSilent))
            *flags &= ~kOutputSilent;
    };
    const float ramp = rampStep_;
    const float framesF = static_cast<float>(frames);

    if (!silent) {
        switch (r->runState) {
        case kRunRunning:
            run();
            break;
        case kRunReady:
            // A MIDI processor starts at 0, all part, and so reaches the running state in this
            // same block. Other kinds start at 1, all dry.
            r->fadePosition = kind == MidiProcessor ? 0.0f : 1.0f;
            r->fadingInput = n4KindFadesItsInputIn(kind);
            r->runState = kRunFading;
            [[fallthrough]];
        case kRunFading: {
            const std::uint32_t before = *flags;
            // Copied before fadeEnteringSignal scales the buffers, so the dry side of the blend
            // keeps the full input level.
            const int dry = canFade ? copyDry(scratch, buffers, offset, frames, before) : 0;
            const float p = r->fadePosition;
            // The last step is shortened to land on 0. With p = 0.1, 64 frames and a ramp of
            // 0.002, the full ramp would cover 0.128, so the step becomes -0.1 / 64.
            const float step = (p - framesF * ramp <= 0.0f) ? -p / framesF : -ramp;
            if (r->fadingInput && canFade)
                fadeEnteringSignal(buffers, offset, frames, dry, p, step);
            run();
            r->fadePosition = canFade ? crossfade(scratch, buffers, offset, frames, *flags, dry, p, step) : 0.0f;
            // The tolerance absorbs rounding in the summed steps, which may miss 0 by a little.
            if (r->fadePosition < 0.001f) {
                r->runState = kRunRunning;
                r->fadingInput = false;
            }
            break;
        }
        default: // off: waits for the idle to reset it
            passThrough();
            break;
        }
    } else {
        switch (r->runState) {
        case kRunRunning:
            r->runState = kRunFading;
            r->fadePosition = 0.0f;
            [[fallthrough]];
        // A part silenced halfway through its fade-in enters here with its position kept, so the
        // blend turns round from, say, 0.4 instead of jumping.
        case kRunFading: {
            const std::uint32_t before = *flags;
            const int dry = canFade ? copyDry(scratch, buffers, offset, frames, before) : 0;
            // One last full run, then off: there is no blend for a MIDI processor or without
            // scratch.
            if (kind == MidiProcessor || !canFade) {
                run();
                r->fadePosition = 1.0f;
            } else {
                const float p = r->fadePosition;
                // Shortened in the same way as the fade-in, here to land on 1.
                const float step = (p + framesF * ramp >= 1.0f) ? (1.0f - p) / framesF : ramp;
                // Muted while still fading in: its input goes back out the way it came.
                if (r->fadingInput)
                    fadeEnteringSignal(buffers, offset, frames, dry, p, step);
                run();
                r->fadePosition = crossfade(scratch, buffers, offset, frames, *flags, dry, p, step);
            }
            if (r->fadePosition > 0.999f) {
                // Its voices go back here, on the audio thread that owns the patch's voice
                // list: the reset on the idle thread then finds none to unlink.
                if (auto* voices = dynamic_cast<N4VoiceUser*>(part))
                    voices->freeAllVoices();
                // The state is written before the release store of wentOff_, so a thread that
                // acquires the flag also sees the part off and its voices freed. Nothing in this
                // walk leaves the off state; a part starts again only from kRunReady.
                r->runState = kRunOff;
                wentOff_.store(true, std::memory_order_release);
            }
            break;
        }
        default:
            passThrough();
            if (kind == MidiGroup) {
                // The children of a silent group are not visited, so their solos would not reach
                // the collector and soloOn_ would drop at the end of the block.
                if (subtreeHasSolo(element))
                    soloCollector_ = 1;
            } else if (kind == MidiProcessor) {
                // A muted MIDI processor lets its children play, first releasing the
                // notes it started before its idle-thread prepare.
                if (auto* midiPart = dynamic_cast<N4MidiPart*>(part))
                    midiPart->takeDue();
                // Visits direct children only, as each call deals with its own descendants. With
                // childCount 4 and a first child that has 2 descendants, j goes from 1 to 4 and
                // then to 5, which ends the loop.
                for (int j = 1; j <= element->childCount;) {
                    N4PartElement* child = element + j;
                    j += child->childCount + 1;
                    if (child->record && child->record->object)
                        processPart(buffers, frames, flags, offset, child);
                }
            }
            break;
        }
    }
    // Sound leaving this part is the input of the next one, so the input mark is cleared here for
    // whatever follows.
    if (!(*flags & kOutputSilent)) {
        *flags &= ~kInputSilent;
        ++soundingParts_;
    }
}

void N4Patch::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* callerFlags,
                      std::int32_t offset)
{
    (void)inputs;
    (void)callerFlags; // the patch keeps its own flags word
    plat::ScopedNoDenormals noDenormals;
    audioThread_.store(plat::currentThreadId(), std::memory_order_release);
    // The new list must be in place before posted values are applied, because they are written to
    // the records of the current list.
    swapPartList();
    applyPostedValues();
    if (pendingWork_.load(std::memory_order_acquire))
        doPendingWork();
    shownHeldNotes_.publish(heldNotes_);
    // An empty block still does the take-over and parameter work above, but no fade, LFO or meter
    // moves.
    if (frames < 1) {
        audioEpoch_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }

    std::uint32_t flags = 7;
    effectiveBypass_ = bypassFx_;
    float** buffers = outputs;

    // In an aux mode the patch works in place on a stream manager bus: 1 is the main bus, and 2
    // upwards pick sends[auxMode_ - 2], so 3 takes sends[1]. A muted aux patch also bypasses its
    // effects.
    if (auxMode_ != 0) {
        effectiveBypass_ = bypassFx_ || muted_;
        int channels = 0;
        if (streamManager_) {
            if (auxMode_ == 1) {
                buffers = streamManager_->busBuffers(0, 0);
                channels = streamManager_->masterMixRequested;
            } else {
                N4StreamManager::SendBus& bus = streamManager_->sends[auxMode_ - 2];
                buffers = bus.channels;
                channels = std::max(bus.usedChannels, 0);
                const float difference = auxTarget_ - auxGain_;
                const int n = std::min(channels, kN4MaxChannels);
                if (std::fabs(difference) < 0.001f) {
                    auxGain_ = auxTarget_;
                    if (auxGain_ != 1.0f)
                        for (int c = 0; c < n; ++c)
                            if (buffers[c])
                                for (int s = 0; s < frames; ++s)
                                    buffers[c][offset + s] *= auxGain_;
                } else {
                    // The step shrinks with the remaining distance, so the gain closes in on its
                    // target and the 0.001 test above ends the approach. With rampStep_ 0.001 and
                    // a difference of 0.5, 100 frames cover 0.05.
                    const float step = difference * rampStep_;
                    for (int c = 0; c < n; ++c) {
                        if (!buffers[c])
                            continue;
                        float g = auxGain_;
                        for (int s = 0; s < frames; ++s) {
                            buffers[c][offset + s] *= g;
                            g += step;
                        }
                    }
                    // Advanced once after the channel loop, since every channel must ramp from the
                    // same starting gain.
                    auxGain_ += static_cast<float>(frames) * step;
                }
            }
        }
        channels = std::min(channels, kN4MaxChannels);
        if (channels > 0) {
            flags |= layoutBitsOf(channels);
            // The bus already holds sound, so the first part must not treat its input as silent.
            flags &= ~kInputSilent;
        }
    } else {
        lfo_[0].advanceBlock(frames);
        lfo_[1].advanceBlock(frames);
    }

    soloCollector_ = 0;
    soundingParts_ = 0;
    N4PartList* list = current_.load(std::memory_order_acquire);
    const N4PartRecord* last = nullptr;
    if (list && buffers) {
        for (int i = 0; i < list->count();) {
            N4PartElement* e = &(*list)[i];
            // An element without a part ends the walk, and nothing after it in the list runs.
            if (!e->record || !e->record->object)
                break;
            processPart(buffers, frames, &flags, offset, e);
            last = e->record;
            i += e->childCount + 1;
        }
    }
    // A patch that ends in a running safety limiter keeps its output within full scale
    // after its own level and pan too.
    output_.limitToFullScale = last && last->runState != kRunOff && last->typeName &&
                                       std::strcmp(last->typeName, kSafetyLimiterType) == 0
                                   ? 1
                                   : 0;
    // Replaces the value used during the walk, so when the last solo is released the other parts
    // return in the next block.
    relaxedStore(soloOn_, soloCollector_);

    // A silent patch hands the output stage zero channels, and its buffers are neither metered nor
    // cleared below.
    const int n = (flags & kOutputSilent) || !buffers ? 0 : layoutChannels(flags);
    output_.process(buffers, frames, offset, n);
    for (int c = 0; c < n; ++c) {
        float* channel = buffers[c];
        if (!channel)
            continue;
        channel += offset;
        float peak = 0.0f;
        for (int s = 2; s < frames; s *= 2) {
            const float a = std::fabs(channel[s]);
            if (a > peak)
                peak = a;
        }
        // Raised, never lowered: a reader may take the meter meanwhile.
        std::atomic<float>& meter = peaks_[kMeterOfChannel[c]];
        float seen = meter.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once the peak is stored or another
        // thread has stored one at least as high.
        while (peak > seen && !meter.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
        }
        // The clear must stay after the output stage and the meter, or it would wipe the signal
        // before they use it.
        std::memset(channel, 0, static_cast<std::size_t>(frames) * sizeof(float));
    }
    shownVoices_.store(voiceCount, std::memory_order_relaxed);
    shownPolyphony_.store(maxPolyphony, std::memory_order_relaxed);
    // Raised as the last act of the block, as on the early return, so a thread that sees it move
    // knows a call has finished with the list it took.
    audioEpoch_.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace N4
} // namespace Zel
