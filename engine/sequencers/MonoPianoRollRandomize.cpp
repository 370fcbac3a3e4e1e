// The piano roll's phrase randomizer: a new phrase in the rhythmic and melodic character of
// the edited one, built from the shared one-bar templates, moved into the phrase's key and
// register, repeated over the bars and mixed back by an amount; then the velocity, filter,
// decay, pan and glide of every event scattered by the depth. Its own history undoes and
// redoes the last randomize. Editor's thread; draws from the process-wide generator.
#include "engine/sequencers/MonoPianoRoll.h"

#include <algorithm>
#include <cmath>

#include "engine/core/LatticeFilter.h"
#include "engine/core/UndoBuffers.h"
#include "engine/sequencers/PhraseTemplates.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

// The second modulo folds negative input into 0..11 too, which matchKey needs for note
// differences: 3 - 11 = -8 becomes 4.
int pitchClass(int note) { return ((note % 12) + 12) % 12; }

// Orders numbers 0..n-1 by their distances (exchange sort, distances swapped along).
void orderByDistance(float* dist, int* order, int n)
{
    for (int i = 0; i < n; ++i)
        order[i] = i;
    // After the pass for j, dist[j] is the smallest distance still open, so order[0] ends up as
    // the nearest template.
    for (int j = 0; j + 1 < n; ++j)
        for (int k = j + 1; k < n; ++k)
            if (dist[k] < dist[j]) {
                std::swap(dist[j], dist[k]);
                std::swap(order[j], order[k]);
            }
}

int rootOf(const PianoRollPhrase& p)
{
    int counts[12] = {};
    for (int i = 0; i < p.eventCount; ++i)
        ++counts[pitchClass(p.events[i].note)];
    // Only a strictly larger count wins, so a tie goes to the lower pitch class and an empty
    // phrase gives 0.
    int best = 0;
    for (int c = 1; c < 12; ++c)
        if (counts[c] > counts[best])
            best = c;
    return best;
}

int lowestOf(const PianoRollPhrase& p)
{
    int low = 127;
    for (int i = 0; i < p.eventCount; ++i)
        low = std::min(low, static_cast<int>(p.events[i].note));
    return low;
}

// Cuts a phrase at x: events from x on are dropped, the last one ends at x at the latest.
void cutAt(PianoRollPhrase& p, double x)
{
    // Relies on events sorted by time: the first one at or past x takes everything behind it
    // along.
    for (int i = 0; i < p.eventCount; ++i)
        if (p.events[i].time >= x) {
            p.eventCount = i;
            break;
        }
    if (p.eventCount > 0) {
        PianoRollEvent& last = p.events[p.eventCount - 1];
        if (last.time + last.length > x)
            last.length = static_cast<float>(x - last.time);
    }
}

} // namespace

// Measures the templates on the scales that the two choosers use for the edited phrase, and must
// have run before either of them. One array serves two lists: density and length at index i belong
// to rhythm i, motion and range to melody i.
void MonoPianoRoll::computeTemplateFeatures()
{
    for (int i = 0; i < kPhraseRhythmCount; ++i) {
        const PhraseRhythm& r = kPhraseRhythms[i];
        const int count = std::clamp(r.count, 1, 16);
        float sum = 0.0f;
        for (int k = 0; k < count; ++k)
            sum += r.notes[k].length;
        // A template is one bar of four beats, so count / 16 equals the chooser's events per beat
        // times 0.25: eight notes give 0.5 on both sides.
        features_[i].density = count * 0.0625f;
        features_[i].length = sum / count * 0.5f;
    }
    for (int i = 0; i < kPhraseMelodyCount; ++i) {
        const int* m = kPhraseMelodies[i];
        int motion = 0;
        for (int k = 1; k < 16; ++k)
            motion += std::abs(m[k] - m[k - 1]);
        int hi = 0, lo = 127;
        for (int k = 0; k < 15; ++k) {
            hi = std::max(hi, m[k]);
            lo = std::min(lo, m[k]);
        }
        // 1/180 is 1/15 for the mean over fifteen intervals times 1/12 for octaves, as in
        // chooseMelodyTemplate.
        features_[i].motion = motion * 0.0055555557f;
        features_[i].range = (hi - lo) * 0.06666667f;
    }
}

int MonoPianoRoll::chooseRhythmTemplate(double spread)
{
    const PianoRollPhrase& p = edited();
    const int n = p.eventCount;
    const float E = p.loopEnd;
    int c = n;
    for (int i = 0; i < n; ++i)
        if (p.events[i].time >= E) {
            c = i;
            break;
        }
    const float density = E > 0.0f ? c / E * 0.25f : 0.0f;
    float length = 1.0f;
    if (n > 0) {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += p.events[i].length;
        length = sum / n * 0.5f;
    }
    float dist[kPhraseRhythmCount];
    int order[kPhraseRhythmCount];
    for (int i = 0; i < kPhraseRhythmCount; ++i)
        dist[i] = (density - features_[i].density) * (density - features_[i].density) +
                  (length - features_[i].length) * (length - features_[i].length);
    orderByDistance(dist, order, kPhraseRhythmCount);
    // Spread 0 gives rank 0, the nearest template; a larger spread reaches further down the list.
    // A negative draw is clamped to rank 0.
    const int rank = static_cast<int>(gaussianRandom() * (spread * kPhraseRhythmCount));
    return order[std::clamp(rank, 0, kPhraseRhythmCount - 1)];
}

int MonoPianoRoll::chooseMelodyTemplate(double spread)
{
    const PianoRollPhrase& p = edited();
    const int n = p.eventCount;
    int hi = 0, lo = 127;
    for (int i = 0; i < n; ++i) {
        hi = std::max(hi, static_cast<int>(p.events[i].note));
        lo = std::min(lo, static_cast<int>(p.events[i].note));
    }
    const float range = static_cast<float>(hi - lo);
    float motion = 1.0f;
    if (n > 1) {
        int sum = 0;
        for (int k = 1; k < n; ++k)
            sum += std::abs(p.events[k].note - p.events[k - 1].note);
        motion = static_cast<float>(sum) / (n - 1) * 0.083333336f;
    }
    float dist[kPhraseMelodyCount];
    int order[kPhraseMelodyCount];
    for (int i = 0; i < kPhraseMelodyCount; ++i) {
        const float a = range * 0.06666667f - features_[i].range;
        const float b = motion - features_[i].motion;
        dist[i] = a * a + b * b;
    }
    orderByDistance(dist, order, kPhraseMelodyCount);
    // A flat draw over the nearest part of the list: spread 0.5 stays in the nearer half. The
    // clamp catches a full draw at spread 1, which gives kPhraseMelodyCount itself.
    const int rank = static_cast<int>(plat::rand() * spread * kPhraseMelodyCount / 32767.0);
    return order[std::clamp(rank, 0, kPhraseMelodyCount - 1)];
}

void MonoPianoRoll::buildTemplatePhrase(int rhythm, int melody, PianoRollPhrase& out)
{
    out.zero();
    out.loopEnd = 4.0f;
    const PianoRollPhrase& p = edited();
    // Events off the 1/8-beat grid vote for triplets, events on it against: 0.333 adds 1, 0.5
    // subtracts 1. A tie or an empty phrase stays straight.
    int vote = 0;
    for (int i = 0; i < p.eventCount; ++i)
        vote += std::fmod(p.events[i].time, 0.125f) > 0.0f ? 1 : -1;
    const bool triplets = vote > 0;
    const PhraseRhythm& r = kPhraseRhythms[std::clamp(rhythm, 0, kPhraseRhythmCount - 1)];
    const int* m = kPhraseMelodies[std::clamp(melody, 0, kPhraseMelodyCount - 1)];
    const int count = std::clamp(r.count, 0, 16);
    for (int k = 0; k < count; ++k) {
        float h = r.notes[k].start, g = r.notes[k].length;
        if (triplets) {
            // Rounds to the nearest third of a beat: 0.25 becomes 0.333. Two starts can meet,
            // since 0.5 and 0.75 both give 0.667.
            h = std::floor(3.0f * h + 0.50000995f) * 0.33333334f;
            g = std::floor(3.0f * g + 0.50000995f) * 0.33333334f;
        }
        PianoRollEvent& e = out.events[k];
        e = PianoRollEvent();
        e.time = h;
        e.length = g;
        // The melody is read by position, not by event number: each entry covers a quarter beat,
        // so an event at 1.5 takes m[6].
        e.note = m[std::clamp(static_cast<int>(std::fmod(h, 4.0f) * 4.0f), 0, 15)];
    }
    out.eventCount = count;
}

// Walks x and puts either its event or the one paired with it from y into out, so out never holds
// more events than x. The threshold is the chance of taking y: 0 keeps all of x, 1 takes nearly
// everything from y.
void MonoPianoRoll::mixPhrases(const PianoRollPhrase& x, const PianoRollPhrase& y, double threshold,
                               PianoRollPhrase& out)
{
    out.zero();
    out.loopEnd = 4.0f;
    const double grid = grid_.load();
    int i = 0;
    float shift = 0.0f;
    for (int j = 0; j < x.eventCount; ++j) {
        if (i >= y.eventCount) {
            i = 0;
            shift = 4.0f;
        }
        const int r = plat::rand();
        PianoRollEvent candidate;
        if (r / 32767.0 >= threshold || y.eventCount == 0) {
            candidate = x.events[j];
        } else {
            candidate = y.events[i];
            candidate.time += shift;
        }
        if (out.eventCount < PianoRollPhrase::kCapacity) {
            out.events[out.eventCount++] = candidate;
            const int k = sortEvents(out, out.eventCount - 1);
            resolveOverlaps(out, k, grid);
        }
        ++i;
    }
    for (int k = 0; k < out.eventCount; ++k)
        resolveOverlaps(out, k, grid);
}

void MonoPianoRoll::repeatPhrase(PianoRollPhrase& z, double x)
{
    cutAt(z, x);
    // A copy, because z grows and is sorted again while the loop reads.
    const PianoRollPhrase source = z;
    const double grid = grid_.load();
    for (int i = 0; i < source.eventCount && z.eventCount < PianoRollPhrase::kCapacity; ++i) {
        PianoRollEvent e = source.events[i];
        e.time = static_cast<float>(e.time + x);
        z.events[z.eventCount++] = e;
        const int k = sortEvents(z, z.eventCount - 1);
        resolveOverlaps(z, k, grid);
    }
}

void MonoPianoRoll::matchKey(const PianoRollPhrase& reference, PianoRollPhrase& generated)
{
    const int rootP = rootOf(reference);
    const int lowP = lowestOf(reference);
    // The draw, major in about 30 of 100 cases, counts only if the reference has no third or
    // sixth. Otherwise its last such note decides.
    bool major = plat::rand() / 32767.0 > 0.7;
    for (int i = 0; i < reference.eventCount; ++i) {
        const int iv = pitchClass(reference.events[i].note - rootP);
        if (iv == 3 || iv == 8)
            major = false;
        else if (iv == 4 || iv == 9)
            major = true;
    }
    // Pitch classes 3 and 8 are the minor third and sixth above root 0. They must be raised before
    // the transposition below moves them elsewhere.
    if (major)
        for (int i = 0; i < generated.eventCount; ++i) {
            const int pc = pitchClass(generated.events[i].note);
            if (pc == 3 || pc == 8)
                ++generated.events[i].note;
        }
    const int rootC = rootOf(generated);
    const int lowC = lowestOf(generated);
    // Whole octaves only: a lowest note of 50 against 0 gives q = 4. With root 2 against 0, a
    // template note 7 becomes 7 + 48 + 2 = 57.
    const int q = (lowP - lowC) / 12;
    for (int i = 0; i < generated.eventCount; ++i) {
        int n = generated.events[i].note + q * 12 - rootC + rootP;
        // With template notes of 0 or more, n is at least -11 here, because q never takes the
        // lowest note below 0 and rootC is at most 11. One octave up is enough.
        if (n < 0)
            n += 12;
        generated.events[i].note = std::min(n, 127);
    }
}

// L widens the choice of templates and raises the share of new events. The last mix walks p, so an
// empty phrase stays empty.
void MonoPianoRoll::regeneratePhrase(PianoRollPhrase& p)
{
    const double L = randLevel_.load();
    PianoRollPhrase a, b, c, f;
    {
        const int r1 = plat::rand();
        const int rhythm = chooseRhythmTemplate(r1 * L / 32767.0);
        const int r2 = plat::rand();
        buildTemplatePhrase(rhythm, chooseMelodyTemplate(r2 * L / 65534.0 + 0.5), a);
    }
    {
        const int r3 = plat::rand();
        const int rhythm = chooseRhythmTemplate(r3 * L / 32767.0);
        const int r4 = plat::rand();
        buildTemplatePhrase(rhythm, chooseMelodyTemplate(r4 * L / 32767.0), b);
    }
    const int r5 = plat::rand();
    mixPhrases(a, b, r5 * L / 32767.0, c);
    matchKey(p, c);
    const double u = plat::rand() / 32767.0;
    // Above 0.8 both repeats run: one beat becomes two, then four. Between 0.6 and 0.8 the half
    // bar is doubled; below that the bar stays as mixed.
    if (u > 0.8)
        repeatPhrase(c, 1.0);
    if (u > 0.6)
        repeatPhrase(c, 2.0);
    repeatPhrase(c, 4.0);
    repeatPhrase(c, 8.0);
    const int r7 = plat::rand();
    mixPhrases(p, c, (1.0 - L) * r7 / 32767.0 + L, f);
    f.loopEnd = p.loopEnd;
    f.loopStart = p.loopStart;
    cutAt(f, f.loopEnd);
    // Assigned last, because the template choosers read the edited phrase, which randomize passes
    // in as p.
    p = f;
}

void MonoPianoRoll::randomizePhrase(PianoRollPhrase& p)
{
    if (randCategory_[0].load())
        regeneratePhrase(p);
    const float d = randDepth_.load();
    auto scatter = [d](float v, double s) {
        // Moves v by a share of the distance left to 1 or 0, so 0..1 is not exceeded for depths up
        // to 1: v = 0.5 at depth 0.5 reaches 0.75 for s = 1 and 0.25 for s = -1.
        const double out = s >= 0.0 ? v + s * d * (1.0 - v) : v * (1.0 + s * d);
        return static_cast<float>(out);
    };
    for (int i = 0; i < p.eventCount; ++i) {
        PianoRollEvent& e = p.events[i];
        for (int c = 1; c < 6; ++c) {
            if (!randCategory_[c].load())
                continue;
            const double s = 2.0 * plat::rand() / 32767.0 - 1.0;
            switch (c) {
            case 1: e.velocity = scatter(e.velocity, s); break;
            case 2: e.filter = scatter(e.filter, s); break;
            case 3: e.decay = scatter(e.decay, s); break;
            case 4: e.pan = 2.0f * scatter((e.pan + 1.0f) * 0.5f, s) - 1.0f; break;
            default:
                // Sets glide with a chance of about d / 2 and clears it otherwise, so depth 0
                // removes every glide.
                if (s > 1.0 - d)
                    e.flags |= PianoRollEvent::Glide;
                else
                    e.flags &= ~static_cast<std::uint32_t>(PianoRollEvent::Glide);
                break;
            }
        }
    }
}

void MonoPianoRoll::randomize()
{
    const int p = clampPattern(edited_.load());
    PianoRollPhrase& r = phrases_[p];
    ++gesture_;
    firstStep(p);
    // Every randomize starts the history afresh from the phrase as it stands.
    history_->started = false;
    // Pushed before and after the change, so that the history holds both the old phrase and the
    // new one.
    history_->push(&r);
    randomizePhrase(r);
    recordStep(p);
    updateFirstEvent(p);
    relocateIfPlaying();
    history_->push(&r);
    refreshView();
}

void MonoPianoRoll::randomizeUndo(bool redo)
{
    const int p = clampPattern(edited_.load());
    PianoRollPhrase& r = phrases_[p];
    PianoRollPhrase snapshot;
    if (redo ? history_->redoCount > 0 : history_->undoCount > 0) {
        if (redo ? history_->redo(&snapshot) : history_->undo(&snapshot)) {
            r = snapshot;
            updateFirstEvent(p);
        }
    }
    relocateIfPlaying();
    refreshView();
}

int MonoPianoRoll::randomizeState() const
{
    return (history_->undoCount > 0 ? 1 : 0) | (history_->redoCount > 0 ? 2 : 0);
}

} // namespace N4
} // namespace Zel
