// The chord processor's playing engine: keys select patterns and define chords, the
// pattern follows the song, each pattern event is queued with groove and humanize, and
// the tick turns due pattern note-ons into commands that strum the chord or pick notes of
// it in arpeggio orders. Audio thread only: nothing here allocates or locks.
#include "engine/sequencers/ChordProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/MasterGroove.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/sequencers/SequencerKit.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

// Arpeggio orders: note indexes by chord size (row n - 1) and mode.
const std::int8_t kOrderSet0[10][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 5, 6}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 7, 6}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 4}, {6, 7, 8, 7}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 8}},
};
const std::int8_t kOrderSet1[10][2][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}},
    {{1, 1, 1, 1}, {1, 1, 1, 1}},
    {{1, 1, 1, 1}, {2, 2, 2, 2}},
    {{1, 2, 1, 2}, {3, 3, 3, 3}},
    {{1, 2, 1, 2}, {3, 4, 3, 4}},
    {{1, 2, 3, 2}, {4, 5, 4, 5}},
    {{1, 2, 3, 2}, {4, 5, 6, 5}},
    {{1, 2, 3, 2}, {4, 5, 6, 7}},
    {{1, 2, 3, 4}, {5, 6, 7, 8}},
    {{2, 3, 4, 5}, {6, 7, 8, 9}},
};
constexpr int kGestureWindow = 5000;
constexpr int kSpreadCap = 1200;
constexpr int kReferenceDelay = 5000;
constexpr int kReferenceLifetime = 70000;
constexpr int kReleaseDelay = 100;
constexpr std::int32_t kTagChordNote = 0, kTagNoteOn = 1, kTagNoteOff = 2, kTagStrum = 3, kTagDelay = 4;
constexpr std::uint8_t kDelayMarker = 10;
constexpr double kOnSample = 1e-6; // a time that lands on a sample is not truncated to the one before

double uniform01() { return plat::rand() / 32767.0; }

} // namespace

void ChordProcessor::queueControl(int command, int argument)
{
    N4Event c;
    c.type = kN4SequencerCommand;
    c.data1 = static_cast<std::uint8_t>(command);
    c.data2 = static_cast<std::uint8_t>(argument);
    N4MidiPartArp::midiEvent(&c);
}

// ---------------------------------------------------------------- keys

bool ChordProcessor::midiEvent(const N4Event* event)
{
    return sequencerMidiEvent(*this, event, active_, [this](const N4Event& e) { handleEvent(e); });
}

void ChordProcessor::handleEvent(const N4Event& e)
{
    const bool skip = skipHeld_.exchange(false);
    const std::uint8_t kind = e.kind();
    const bool noteKind = kind == kN4NoteOnRaw || kind == kN4NoteOnGain;
    if (noteKind && e.data2 > 0) {
        // A note with gain carries a transposition in the low byte of its int32.
        const int shift = kind == kN4NoteOnGain ? static_cast<std::int8_t>(e.transpose & 0xFF) : 0;
        keyPress(e.data1, e.data2, shift, skip);
    } else if (kind == kN4NoteOff || noteKind) {
        keyRelease(e.data1);
    } else if (kind == kN4ControlChange && (e.data1 == 120 || e.data1 == 123)) {
        stop();
        sendOut(e);
    } else {
        sendOut(e);
    }
}

void ChordProcessor::startReport()
{
    started_ = true;
    if (!playReported_) {
        playReported_ = true;
        reports_.play(true); // told to the engine instance by idle
        N4DebugPrint(kN4DebugSequencer, "PLAY !!!!");
    }
}

void ChordProcessor::keyPress(int key, int velocity, int shift, bool skipHeld)
{
    if (key < kSelectBase)
        return;
    started_ = false;
    lastKeyVelocity_ = velocity;
    if (resetVelocity_) {
        resetVelocity_ = false;
        chordVelocity_ = 0;
    }
    if (!skipHeld) {
        // The release finds the key under the same shift it was pressed with.
        shiftOf_[key & 127] = static_cast<std::int8_t>(shift);
        const int played = key + shift;
        if (played >= 0 && played <= 127 && !held_.contains(played) && held_.count < 128)
            held_.add(played);
    }
    releaseTimer_ = -1;
    chordVelocity_ = std::max(chordVelocity_, velocity);
    if (create_.load())
        createChord(false);
    else
        detectChord();
    updateChordName();
    if (key < kChordBase) {
        const int p = key % 12;
        const bool changed = current_.exchange(p) != p;
        setPatternName(p);
        flagNotice(kNoticePatternName | kNoticeEvents | kNoticeSelection);
        if (isRunning() && changed)
            resync();
    }
    const bool arp = arpeggio_.load();
    if (isRunning() && arp) {
        if (delayRunning_ > 0) {
            if (!delayPending_) {
                N4TimedEvent t = N4TimedEvent::message(kDelayMarker, 0, 0, delayRunning_, kTagDelay);
                enqueue(&t);
                delayPending_ = true;
            }
        } else {
            playChord();
            retuneHeldNotes();
            resync();
        }
    } else {
        if (!isRunning() && arp && delayRunning_ > 0) {
            N4TimedEvent t = N4TimedEvent::message(kDelayMarker, 0, 0, delayStopped_, kTagDelay);
            enqueue(&t);
            delayPending_ = true;
        } else {
            playChord();
        }
        startReport();
    }
    // Gesture statistics: the spread of gestures of three or more keys.
    if (gestureCounter_ > kGestureWindow) {
        if (gestureKeys_ >= 2) {
            spreadRing_[ringIndex_] = gestureSpread_;
            ringIndex_ = (ringIndex_ + 1) % 3;
            updateSpreadStatistics();
        }
        gestureCounter_ = 0;
        gestureKeys_ = 0;
    } else {
        ++gestureKeys_;
    }
    gestureSpread_ = gestureCounter_;
    lastSpread_ = gestureSpread_;
}

void ChordProcessor::keyRelease(int key)
{
    if (key < kSelectBase)
        return;
    const int played = key + shiftOf_[key & 127];
    held_.remove(played);
    if (held_.count > 0)
        return;
    if (!arpeggio_.load() && !isRunning()) {
        refLifeTimer_ = 0;
        releaseChord();
    }
    resetVelocity_ = true;
    if ((isRunning() || started_) && !latch_.load() && !audition_.load()) {
        refLifeTimer_ = 0;
        releaseTimer_ = 0;
    }
    started_ = false;
}

// ---------------------------------------------------------------- blocks

void ChordProcessor::beginBlock(int preroll)
{
    if (preroll != 0) {
        if (isRunning())
            stop();
        speedChange_ = false;
        if (audition_.exchange(false))
            updatePlayMode();
    } else {
        if (isRunning() && speedChange_.exchange(false)) {
            transport(4, 0.0);
            resync();
        }
        const int a = auditionKey_.exchange(-1);
        if (a >= 0) {
            handleEvent(N4Event::message(0x90, static_cast<std::uint8_t>(kSelectBase + a),
                                         static_cast<std::uint8_t>(std::clamp(lastKeyVelocity_, 1, 127))));
            lastAuditionKey_ = a;
        }
        const int r = pendingRelease_.exchange(-1);
        if (r >= 0)
            handleEvent(N4Event::message(0x80, static_cast<std::uint8_t>(kSelectBase + r), 0));
    }
    if (rebuild_.exchange(false)) {
        if (create_.load())
            createChord(true);
        else if (detectCorrect_.load())
            detectChord();
        playChord();
        resync();
        updateChordName();
    }
}

void ChordProcessor::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    if (activeSwitch_.switchedOff(active_.load())) {
        held_.clear();
        stop(); // the pattern and a chord sounding in Manual mode alike
    }
    const std::uint32_t r = requests_.exchange(0);
    if (r & kRequestClearKeys)
        held_.clear();
    if (r & kRequestStop)
        stop();
    if ((r & kRequestResync) && isRunning())
        resync();
    beginBlock((r & kRequestPreroll) ? 1 : 0);
    processQueue(inputs, outputs, frames, flags, offset);

    if (gestureCounter_ <= kGestureWindow)
        gestureCounter_ += frames;
    if (refDelayTimer_ >= 0) {
        refDelayTimer_ += frames;
        if (refDelayTimer_ > kReferenceDelay) {
            if (reference_[0] == -1)
                for (int k = 0; k < 10; ++k)
                    reference_[k] = slots_[k];
            refDelayTimer_ = -1;
        }
    }
    if (refLifeTimer_ >= 0) {
        refLifeTimer_ += frames;
        if (refLifeTimer_ > kReferenceLifetime) {
            for (int& x : reference_)
                x = -1;
            refDelayTimer_ = refLifeTimer_ = -1;
        }
    }
    position_ = position_.load() + frames * beatsPerFrame_;
    if (releaseTimer_ >= 0) {
        releaseTimer_ += frames;
        if (releaseTimer_ > kReleaseDelay) {
            stop();
            releaseTimer_ = -1;
        }
    }
    const int running = isRunning() ? 1 : 0;
    if (tranRunning_.exchange(running) != running)
        flagNotice(kNoticeTran);

    if (running) {
        const ChordPattern& p = patterns_[currentPattern()];
        const double F = speed_.load();
        double pos = position_.load();
        if (pos < p.loopStart / F)
            pos += (p.loopEnd - p.loopStart) / F;
        // Each note-on's note-off (the first later one of its key), found in one pass
        // from the end.
        int nextOff[128];
        for (int& k : nextOff)
            k = -1;
        for (int i = p.count - 1; i >= 0; --i) {
            const ChordPatternEvent& e = p.events[i];
            if (e.status == 0x80)
                nextOff[e.key & 127] = i;
            else if (e.status == 0x90)
                pairedOff_[i] = nextOff[e.key & 127];
        }
        int n = 0, ordinal = 0;
        for (int i = 0; i < p.count; ++i) {
            if (!p.isNoteOn(i))
                continue;
            const int off = pairedOff_[i];
            if (!(p.events[i].flags & 1) && off >= 0 && pos >= p.events[i].time / F &&
                pos < p.events[off].time / F + 0.01)
                soundingList_[n++] = ordinal;
            ++ordinal;
        }
        soundingCount_ = n;
        flagNotice(kNoticePlayState);
    }
}

void ChordProcessor::transport(std::uint32_t flags, double)
{
    takeTiming();
    if (flags & 2) {
        stop();
    } else if (isRunning() && (flags & 8)) {
        position_ = syncedPosition(false);
        resync();
    }
}

void ChordProcessor::updatePlayMode()
{
    playMode_ = latch_.load() ? 2 : (audition_.load() ? 1 : 0);
    flagNotice(kNoticeTran);
}

void ChordProcessor::stop()
{
    if (running_.exchange(false) && playReported_) {
        reports_.play(false);
        playReported_ = false;
    }
    flagNotice(kNoticePatternName);
    refLifeTimer_ = 0;
    started_ = false;
    updatePlayMode();
    delayPending_ = false;
    queueControl(kSeqEmptyQueue, 0);
    lastGroup_ = -1;
    sendOut(N4Event::message(0xB0, 123, 0));
    for (auto& k : keyNotes_)
        for (int& n : k)
            n = -1;
    for (int& s : sounding_)
        s = -1;
    rebuild_ = false;
    createKey_ = -1;
    soundingCount_ = 0;
    flagNotice(kNoticePlayState);
}

void ChordProcessor::updateSpreadStatistics()
{
    int n = 0, sum = 0, maximum = 0;
    for (int e : spreadRing_) {
        if (e < 0)
            continue;
        const int v = std::min(e, kSpreadCap);
        sum += v;
        maximum = std::max(maximum, v);
        ++n;
    }
    if (n == 0)
        return;
    spreadAverage_ = sum / n;
    spreadMaximum_ = maximum;
    applyChordDelay();
}

void ChordProcessor::applyChordDelay()
{
    if (create_.load()) {
        delayRunning_ = delayStopped_ = 0;
        return;
    }
    switch (heldHandling_.load()) {
    case 2: delayRunning_ = spreadAverage_; delayStopped_ = 0; break;
    case 1: delayRunning_ = spreadMaximum_ * 4 / 3; delayStopped_ = spreadAverage_; break;
    default: delayRunning_ = 0; delayStopped_ = spreadAverage_; break;
    }
}

// ---------------------------------------------------------------- timing

double ChordProcessor::syncedPosition(bool atStart) const
{
    const ChordPattern& p = patterns_[currentPattern()];
    const double F = speed_.load();
    const double x = hostClockPosition(streamInfo, F);
    const double s = p.loopStart, L = p.loopEnd - p.loopStart, B = barLength_;
    const double pos = position_.load();
    double r;
    switch (sync_.load()) {
    case 0: {
        const double L2 = (L >= B && L <= 16.0) ? L : B;
        r = std::fmod(x, L2) + s;
        if (r > L2 - 0.02)
            r -= L2;
        break;
    }
    case 1:
        r = std::fmod(x, B);
        if (atStart) {
            r += s;
            if (r > B - 0.02)
                r -= B;
        } else {
            r += std::trunc(pos / B) * B;
        }
        break;
    case 2:
        r = std::fmod(x, 1.0);
        if (atStart) {
            r += s;
            if (r > 0.98)
                r -= 1.0;
        } else {
            r += std::trunc(pos);
        }
        break;
    default: r = atStart ? s : pos; break;
    }
    return r / F;
}

double ChordProcessor::grooveOffset(double t) const
{
    switch (grooveMode_.load()) {
    case 0: {
        float q[16];
        if (!readMasterGroove(owner, q))
            return 0.0;
        const double x = std::fmod(t, 4.0) * 4.0;
        const int i = std::clamp(static_cast<int>(x), 0, 15);
        const double f = x - i;
        return (1.0 - f) * q[i] + f * q[(i + 1) % 16];
    }
    case 1: case 2: case 3: case 4: {
        // The off-beat of each pair of units is delayed by a third of the unit.
        const double u = swingUnit_.load();
        const double x = std::fmod(t, 2.0 * u);
        const int k = static_cast<int>(x / u);
        return k == 0 ? x / 3.0 : (k == 1 ? (1.0 - (x - u) / u) * u / 3.0 : 0.0);
    }
    // The shared feel tables: the chord processor's "Laid Back" is the table the kit
    // names Ahead, and the other way round; both over a four-beat cycle.
    case 5: return feelOffset(kFeelAhead, t, 4.0);
    case 6: return feelOffset(kFeelLaidBack, t, 4.0);
    default: return plat::rand() * 0.05 / 32767.0;
    }
}

void ChordProcessor::resync()
{
    const ChordPattern& p = patterns_[currentPattern()];
    const int first = ChordPattern::firstPlayable(p);
    if (first < 0 || p.count <= 0 || p.loopEnd - p.loopStart < 1.0f) {
        stop();
        return;
    }
    queueControl(kSeqCancelTag, kTagNoteOn);
    const double F = speed_.load();
    const double s = p.loopStart / F, e = p.loopEnd / F, L = (p.loopEnd - p.loopStart) / F;
    double pos = position_.load();
    while (pos < s)
        pos += L;
    while (pos > e)
        pos -= L;
    int next = -1;
    const double from = pos - delayRunning_ * beatsPerFrame_ - 0.02;
    for (int i = 0; i < p.count; ++i) {
        if (!p.isPlayable(i))
            continue;
        const double t = p.events[i].time / F;
        if (t > from && t < e) {
            next = i;
            break;
        }
    }
    if (next < 0) {
        if (pos < 0.0) {
            position_ = pos;
            return;
        }
        pos -= L;
        next = first;
    }
    position_ = pos;
    N4DebugPrint(kN4DebugSequencer, "resync pos = %f, event = %d", pos, next);
    scheduled_ = next;
    scheduleEvent(next);
    const int off = ChordPattern::findNoteOff(p, next);
    if (off >= 0)
        scheduleEvent(off);
}

void ChordProcessor::scheduleEvent(int i)
{
    if (!isRunning())
        return;
    const ChordPattern& p = patterns_[currentPattern()];
    if (p.count <= 0) {
        stop();
        return;
    }
    if (i < 0 || i >= p.count)
        return;
    const ChordPatternEvent& ev = p.events[i];
    if (ev.status != 0x90 && ev.status != 0x80)
        return;
    const double t = ev.time / speed_.load();
    const double g = grooveOffset(t) * grooveDepth_.load();
    const float th = timeHumanize_.load();
    const double h = th > 0.0f ? th * plat::rand() * 0.1 / 32767.0 : 0.0;
    const std::int32_t delay =
        static_cast<std::int32_t>(std::max(0.0, t + g + h - position_.load()) * framesPerBeat_ + kOnSample);
    const bool muted = (ev.flags & 1) != 0;
    N4TimedEvent carrier = N4TimedEvent::message(muted ? 0 : ev.status, muted ? 0 : ev.key, muted ? 0 : ev.velocity,
                                                 delay, ev.status == 0x90 ? kTagNoteOn : kTagNoteOff);
    carrier.asMessage().user[0] = muted ? 0 : ev.strum;
    enqueue(&carrier);
}

void ChordProcessor::advance()
{
    const ChordPattern& p = patterns_[currentPattern()];
    int j = scheduled_ + 1;
    while (j < p.count && p.events[j].status != 0x90)
        ++j;
    if (j >= p.count || p.events[j].time >= p.loopEnd) {
        j = ChordPattern::firstPlayable(p);
        if (j < 0)
            return;
        position_ = position_.load() - (p.loopEnd - p.loopStart) / speed_.load();
    }
    scheduled_ = j;
    scheduleEvent(j);
    const int off = ChordPattern::findNoteOff(p, j);
    if (off >= 0)
        scheduleEvent(off);
}

void ChordProcessor::startPlayback()
{
    position_ = syncedPosition(true);
    const int first = ChordPattern::firstPlayable(patterns_[currentPattern()]);
    scheduled_ = first;
    if (first < 0)
        return;
    running_ = true;
    N4DebugPrint(kN4DebugSequencer, "running now");
    resync();
    arpIndex_ = 0;
    octave_ = 0;
    for (int& o : order_)
        o = 0;
    posA_ = posB_ = posC_ = 0;
    pingDown_ = false;
}

void ChordProcessor::deliverDue(std::int32_t offset)
{
    const N4TimedEvent head = headEntry();
    popHead();
    if (head.type() == kN4TimedMessage) {
        const N4DelayedMessage& m = const_cast<N4TimedEvent&>(head).asMessage();
        if (m.tag == kTagNoteOn || m.tag == kTagNoteOff) {
            if (m.status == 0x90) {
                started_ = false;
                if (releaseTimer_ < kReleaseDelay) {
                    releaseKey(m.data1);
                    runCommand(m.data1, m.data2, m.user[0], offset);
                }
            } else if (m.status == 0x80) {
                releaseKey(m.data1);
            }
            if (m.tag == kTagNoteOn && isRunning())
                advance();
        } else if (m.tag == kTagDelay && m.status == kDelayMarker) {
            // A new chord may ask for the delay again once this one has sounded.
            delayPending_ = false;
            playChord();
            if (isRunning() && arpeggio_.load()) {
                retuneHeldNotes();
                resync();
            }
        }
        return;
    }
    if (head.type() == kN4TimedNote) {
        const N4TimedNote& n = const_cast<N4TimedEvent&>(head).asNote();
        if (n.tag == kTagChordNote) {
            chordList_.add(n.event.data1, n.event.data2);
            if (arpeggio_.load()) {
                if (!isRunning())
                    startPlayback();
            } else {
                sendOut(n.event);
            }
        } else if (n.tag == kTagStrum) {
            const int group = n.user;
            if (group >= 0 && group < 127) {
                lastGroup_ = group;
                registerNote(group, n.event.data1);
                const int out = n.event.data1 + transposition_.load();
                if (out >= 0 && out <= 127)
                    sendOut(N4Event::noteOn(static_cast<std::uint8_t>(out), n.event.data2, 1.0f));
            }
        }
    }
}

// ---------------------------------------------------------------- commands

const std::int8_t* ChordProcessor::orderRow(int set, int mode, int n)
{
    const int row = ((n - 1) % 10 + 10) % 10;
    return set == 0 ? kOrderSet0[row][std::clamp(mode, 0, 3)] : kOrderSet1[row][std::clamp(mode, 0, 1)];
}

void ChordProcessor::pickOrder(int mode, int n, int set)
{
    const std::int8_t* o = orderRow(set, mode, n);
    for (int i = 0; i < 4; ++i)
        order_[i] = o[i];
}

int ChordProcessor::strumOffset(int type, int j, int note, bool& rootSeen, int& sum) const
{
    const double st = strumTime_.load();
    if (type != 0)
        return static_cast<int>(j * sampleRate_ * st + kOnSample);
    sum += static_cast<int>(sampleRate_ * uniform01() * 0.5 * st);
    if (note % 12 == chordRoot_ && !rootSeen) {
        rootSeen = true;
        sum = 0;
    }
    return sum;
}

int ChordProcessor::noteVelocity(int V, int C) const
{
    const int v = std::min(static_cast<int>(C * static_cast<double>(V) / 90.0), 127);
    const float h = veloHumanize_.load();
    if (!(h > 0.0f))
        return v;
    const double R = plat::rand() * 127.0 / 32767.0;
    return std::clamp(static_cast<int>((1.0 - h) * v + h * R), 0, 127);
}

void ChordProcessor::registerNote(int group, int note)
{
    int* list = keyNotes_[group];
    int slot = 9;
    for (int s = 0; s < 10; ++s)
        if (list[s] == -1) {
            slot = s;
            break;
        }
    list[slot] = note;
    for (int k = 0; k < 10; ++k)
        if (slots_[k] == note) {
            sounding_[k] = note;
            break;
        }
}

void ChordProcessor::playNote(int group, int note, int velocity, std::int32_t delay)
{
    if (group < 0 || group >= 127)
        return;
    if (delay > 0) {
        N4TimedEvent r = N4TimedEvent::note(
            N4Event::noteOn(static_cast<std::uint8_t>(std::clamp(note, 0, 127)),
                            static_cast<std::uint8_t>(std::clamp(velocity, 0, 127)), 1.0f),
            delay, kTagStrum, group);
        enqueue(&r);
        return;
    }
    const int out = note + transposition_.load();
    if (out >= 0 && out <= 127)
        sendOut(N4Event::noteOn(static_cast<std::uint8_t>(out), static_cast<std::uint8_t>(std::clamp(velocity, 0, 127)),
                                1.0f));
    registerNote(group, note);
}

void ChordProcessor::releaseKey(int key)
{
    if (key < 0 || key >= 127)
        return;
    if (key == lastGroup_)
        queueControl(kSeqCancelTag, kTagStrum);
    int* list = keyNotes_[key];
    const int t = transposition_.load();
    for (int s = 0; s < 10 && list[s] != -1; ++s) {
        const int out = list[s] + t;
        if (out >= 0 && out <= 127)
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(out), 0));
        for (int& k : sounding_)
            if (k == list[s]) {
                k = -1;
                break;
            }
        list[s] = -1;
    }
}

void ChordProcessor::retuneHeldNotes()
{
    const int mode = heldHandling_.load();
    const int t = transposition_.load();
    for (int j = 0; j < 10; ++j) {
        const int a = sounding_[j], b = slots_[j];
        if (a == -1 || a == b || mode == 0)
            continue;
        const int out = a + t;
        if (out < 0 || out > 127)
            continue;
        if (mode == 1) {
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(out), 0));
        } else if (b <= 0) {
            // A retune towards a slot that the new chord leaves empty: the note ends instead
            // (and is no longer measured from at later chord changes).
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(out), 0));
            sounding_[j] = -1;
        } else {
            N4Event tune;
            tune.type = 0x20;
            tune.data1 = static_cast<std::uint8_t>(out);
            const float semitones = static_cast<float>(b - a);
            std::memcpy(&tune.transpose, &semitones, 4);
            sendOut(tune);
        }
    }
}

void ChordProcessor::play(int key, int k)
{
    const int n = chordList_.count;
    if (n <= 0)
        return; // an empty chord plays nothing
    if (k < 0 || k >= n)
        k = ((k % n) + n) % n;
    playNote(key, chordList_.note[k] + 12 * octave_, noteVelocity(lastCommandVelocity_, chordVelocity_), 0);
}

void ChordProcessor::strum(int key, int first, int velocity, int type, std::int32_t offset)
{
    queueControl(kSeqCancelTag, kTagStrum);
    const int n = chordList_.count;
    bool rootSeen = false;
    int sum = 0;
    for (int j = 0; j < n - first; ++j) {
        const int idx = type < 2 ? first + j : n - 1 - j;
        const int note = chordList_.note[idx];
        const std::int32_t delay = offset + strumOffset(type, j, note, rootSeen, sum);
        playNote(key, note + 12 * octave_, noteVelocity(velocity, chordVelocity_), delay);
    }
}

void ChordProcessor::runCommand(int K, int V, int S, std::int32_t o)
{
    octave_ = 0;
    lastCommandVelocity_ = V;
    const int n = chordList_.count;
    int& idx = arpIndex_;
    auto pick = [&](int set, int mode, int& position) {
        pickOrder(mode, n, set);
        idx = order_[position];
        position = (position + 1) % 4;
    };
    auto wrapUp = [&](int step) {
        idx += step;
        if (idx > n - 1)
            idx -= n;
    };
    auto wrapDown = [&](int step) {
        idx -= step;
        if (idx < 0)
            idx += n;
    };
    auto next = [&](int step) {
        int k = idx + step;
        if (k > n - 1)
            k = step == 1 ? 0 : k - n;
        return k;
    };
    if (K <= 7) {
        strum(K, 1, V, S, o);
    } else if (K <= 9) {
        play(K, 0);
    } else if (K <= 11) {
        pick(1, 0, posB_);
        play(K, idx);
    } else if (K <= 13) {
        pick(1, 1, posC_);
        play(K, idx);
    } else if (K <= 22) {
        strum(K, 0, V, S, o);
    } else {
        switch (K) {
        case 36: idx = 0; break;
        case 37: idx = n <= 1 ? n - 1 : 1; break;
        case 38: idx = std::max(n - 1, 0); break;
        case 39: idx = std::max(n - 2, 0); break;
        case 40: case 41: wrapUp(K - 39); break;
        case 42: case 43: wrapDown(K - 41); break;
        case 44: case 45:
            wrapUp(K - 43);
            if (idx == 0)
                idx = 1;
            if (idx > n - 1)
                idx = n - 1;
            break;
        case 46: case 47:
            wrapDown(K - 45);
            if (idx == 0)
                idx = n - 1;
            break;
        case 48: pick(0, 0, posA_); break;
        case 49:
            pick(0, 1, posA_);
            if (n > 1 && idx == 0)
                idx = 1;
            break;
        case 50: pick(0, 2, posB_); break;
        case 51: pick(0, 3, posC_); break;
        case 52: idx = static_cast<int>(uniform01() * (n - 0.1)); break;
        case 53: idx = n == 1 ? 0 : 1 + static_cast<int>(uniform01() * (n - 1.1)); break;
        case 54: octave_ = 1; break;
        case 55: octave_ = -1; break;
        case 58:
            if (!pingDown_) {
                ++idx;
                if (idx > n - 1) {
                    idx = std::max(n - 2, 0);
                    pingDown_ = true;
                }
            } else {
                --idx;
                if (idx < 0) {
                    pingDown_ = false;
                    idx = n - 1 >= 1 ? 1 : 0;
                }
            }
            break;
        case 60: case 61: play(K, idx); break;
        case 62: case 63:
            play(K, idx);
            if (n > 1)
                play(K, next(1));
            break;
        case 64: case 65:
            play(K, idx);
            if (n > 1)
                play(K, next(2));
            break;
        case 66: case 67:
        case 68: case 69:
            play(K, idx);
            if (n > 1) {
                int k = next(K <= 67 ? 1 : 2);
                if (k == 0)
                    k = 1;
                play(K, k);
            }
            break;
        case 70: case 71:
            play(K, idx);
            if (n > 1 && idx >= 1)
                play(K, 0);
            break;
        case 72: case 73:
            play(K, idx);
            if (n > 1 && idx < n - 1)
                play(K, n - 1);
            break;
        case 74:
            for (int k = 0; k < n; ++k)
                playNote(74, chordList_.note[k], noteVelocity(V, chordVelocity_), 0);
            break;
        case 75:
            if (n == 1)
                playNote(75, chordList_.note[0], noteVelocity(V, chordVelocity_), 0);
            for (int k = 1; k < n; ++k)
                playNote(75, chordList_.note[k], noteVelocity(V, chordVelocity_), 0);
            break;
        default:
            if ((K >= 96 && K <= 101))
                play(K, idx);
            else if (K >= 84 && K <= 94 && K - 84 < n)
                play(K, K - 84);
            break;
        }
    }
}

} // namespace N4
} // namespace Zel
