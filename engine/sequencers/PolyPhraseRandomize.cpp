/*
 * Rewrites a phrase in place so that it stays related to what was there. generate() notes the loop
 * bounds and the phrase, lets generatePhrase() replace the notes, then jitters level, cutoff,
 * decay and pan, each step under its own category switch. generatePhrase() detects the scale,
 * splits the notes into chord layers and single lines, varies each against rhythm and melody
 * templates, and joins them again. The template features from the constructor must be scaled like
 * the phrase measures they are compared with. Scale, root, loop bounds and phrase pointer are
 * shared state that helpers read, so they have to be set first.
 */
#include "engine/sequencers/PolyPhraseRandomize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/core/LatticeFilter.h"
#include "engine/sequencers/PhraseTemplates.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

// Pitch-class sets as bit masks.
int mask(std::initializer_list<int> pcs)
{
    int m = 0;
    for (int p : pcs)
        m |= 1 << p;
    return m;
}
// Each set is relative to a root. Position matters twice: detectScale keeps the earliest set on a
// tie, and the position picks the row in kScaleVariants. The last set holds all twelve classes and
// so fits anything.
const int kScaleSets[PolyPhraseRandomize::kScales] = {
    mask({0}), mask({0, 7}), mask({0, 4, 7}), mask({0, 4, 5, 7}), mask({0, 3, 7}), mask({0, 3, 5, 7}),
    mask({0, 4, 5, 7, 11}), mask({0, 3, 5, 7, 10}), mask({0, 4, 5, 7, 10}), mask({0, 2, 4, 5, 7, 9, 11}),
    mask({0, 2, 3, 5, 7, 8, 10}), mask({0, 2, 4, 5, 7, 9, 10}), mask({0, 1, 3, 4, 5, 7, 9, 11}), 0xFFF};

// The row is the detected scale and the column comes from the random draw in fitToScale. Column 0
// is the row's own number, so a low draw keeps the detected scale.
const int kScaleVariants[PolyPhraseRandomize::kScales][14] = {
    {0, 1, 3, 4, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},  {1, 3, 4, 0, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},
    {2, 3, 6, 8, 9, 10, 9, 0, 1, 8, 9, 11, 12, 13},  {3, 2, 6, 8, 9, 10, 9, 0, 1, 11, 9, 9, 11, 13},
    {4, 5, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 13, 13}, {5, 4, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {6, 2, 3, 8, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13}, {7, 4, 5, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {8, 2, 3, 6, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13}, {9, 2, 3, 6, 11, 10, 9, 0, 1, 11, 10, 10, 11, 13},
    {10, 4, 5, 1, 2, 7, 5, 0, 10, 10, 10, 10, 12, 13}, {11, 8, 3, 6, 9, 10, 9, 0, 1, 2, 10, 10, 11, 13},
    {12, 12, 12, 13, 13, 13, 1, 2, 3, 4, 5, 6, 7, 8}, {13, 12, 11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6, 0},
};

float r01() { return static_cast<float>(plat::rand()) / 32767.0f; }
bool inScale(int set, int pc) { return (set >> (((pc % 12) + 12) % 12)) & 1; }

void push(PhraseRecord& v, const PhraseEvent& e)
{
    if (v.eventCount < PhraseRecord::kCapacity)
        v.events[v.eventCount++] = e;
}
void pushSorted(PhraseRecord& v, const PhraseEvent& e)
{
    push(v, e);
    PolyPhraseSeq::sortEvents(v, -1);
}
void removeAt(PhraseRecord& v, int i)
{
    std::move(v.events + i + 1, v.events + v.eventCount, v.events + i);
    --v.eventCount;
}
bool overlaps(const PhraseEvent& a, const PhraseEvent& b)
{
    // Ends that touch count as overlapping: a note from 0 to 1 and one starting at 1 cannot share
    // a line.
    const float ae = a.time + a.length, be = b.time + b.length;
    return (a.time >= b.time && a.time <= be) || (ae >= b.time && ae <= be) || (b.time >= a.time && be <= ae);
}
// Orders candidate indices by distance (exchange sort) and picks position pos.
int pickByDistance(float* dist, int n, int pos)
{
    // The fixed array means n, here kRhythms or kMelodies, must not exceed 32.
    int order[32];
    for (int i = 0; i < n; ++i)
        order[i] = i;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (dist[order[j]] < dist[order[i]])
                std::swap(order[i], order[j]);
    return order[std::clamp(pos, 0, n - 1)];
}
// The pool event nearest to t over shifts 0, 4 and 8 beats: index and shift, or -1.
int nearestSlot(const PhraseRecord& q, float t, float* shift)
{
    int best = -1;
    float bestDistance = 1e9f;
    for (float s : {0.0f, 4.0f, 8.0f}) {
        for (int i = 0; i < q.eventCount; ++i) {
            const float d = std::fabs(q.events[i].time + s - t);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
                *shift = s;
            }
        }
        // A larger shift is tried while the best match is over 4 beats away. A pool event at 1 is
        // 5.5 from t 6.5, but shifted by 4 it is 1.5 away and the search ends.
        if (bestDistance <= 4.0f)
            break;
    }
    return bestDistance > 8.0f ? -1 : best;
}
int mostFrequentPc(const PhraseRecord& v, bool nonNegativeOnly)
{
    int counts[12] = {};
    for (int i = 0; i < v.eventCount; ++i)
        if (!nonNegativeOnly || v.events[i].key >= 0)
            ++counts[((v.events[i].key % 12) + 12) % 12];
    return static_cast<int>(std::max_element(counts, counts + 12) - counts);
}
int lowestKey(const PhraseRecord& v)
{
    int m = 127;
    for (int i = 0; i < v.eventCount; ++i)
        m = std::min(m, static_cast<int>(v.events[i].key));
    return m;
}
void repeatFrom(PhraseRecord& b, float x)
{
    int first = -1;
    for (int i = 0; i < b.eventCount; ++i)
        if (b.events[i].time >= x) {
            first = i;
            break;
        }
    if (b.eventCount == 0 || b.events[0].time >= x)
        return;
    if (first >= 0)
        b.eventCount = first;
    PhraseEvent& last = b.events[b.eventCount - 1];
    if (last.time + last.length > x)
        last.length = x - last.time;
    // n is fixed before the loop, which appends to the same record. The copies land at x or later,
    // so sorting them in leaves the first n in place. With x 2, events at 0 and 1.5 return at 2
    // and 3.5.
    const int n = b.eventCount;
    for (int i = 0; i < n; ++i) {
        PhraseEvent e = b.events[i];
        e.time += x;
        pushSorted(b, e);
    }
}

} // namespace

PolyPhraseRandomize::PolyPhraseRandomize()
{
    for (int i = 0; i < kRhythms; ++i) {
        const PhraseRhythm& r = kPhraseRhythms[i];
        float sum = 0.0f;
        for (int k = 0; k < r.count; ++k)
            sum += r.notes[k].length;
        // For a bar of 4 beats, count / 16 agrees with density(), which divides by the length and
        // then by 4.
        rhythmFeatures_[i].density = r.count / 16.0f;
        rhythmFeatures_[i].meanLength = sum / r.count * 0.5f;
    }
    for (int i = 0; i < kMelodies; ++i) {
        const int* m = kPhraseMelodies[i];
        const int hi = *std::max_element(m, m + 16), lo = *std::min_element(m, m + 16);
        int steps = 0;
        for (int k = 1; k < 16; ++k)
            steps += std::abs(m[k] - m[k - 1]);
        melodyFeatures_[i].span = (hi - lo) / 15.0f;
        // 15 steps times 12 semitones gives 180, the same scaling as meanStep().
        melodyFeatures_[i].meanStep = steps / 180.0f;
    }
}

float PolyPhraseRandomize::density(const PhraseRecord& v)
{
    int n = 0;
    while (n < v.eventCount && v.events[n].time < v.loopEnd)
        ++n;
    return v.loopEnd > 0.0f ? n / v.loopEnd * 0.25f : 0.0f;
}
float PolyPhraseRandomize::meanLength(const PhraseRecord& v)
{
    if (v.eventCount <= 0)
        return 1.0f;
    float sum = 0.0f;
    for (int i = 0; i < v.eventCount; ++i)
        sum += v.events[i].length;
    return sum / v.eventCount * 0.5f;
}
float PolyPhraseRandomize::keySpan(const PhraseRecord& v)
{
    int hi = 0, lo = 127;
    for (int i = 0; i < v.eventCount; ++i) {
        hi = std::max(hi, static_cast<int>(v.events[i].key));
        lo = std::min(lo, static_cast<int>(v.events[i].key));
    }
    return (hi - lo) / 15.0f;
}
float PolyPhraseRandomize::meanStep(const PhraseRecord& v)
{
    if (v.eventCount <= 1)
        return 1.0f;
    int sum = 0;
    for (int i = 1; i < v.eventCount; ++i)
        sum += std::abs(v.events[i].key - v.events[i - 1].key);
    return static_cast<float>(sum) / (v.eventCount - 1) / 12.0f;
}

void PolyPhraseRandomize::removeOverlaps(PhraseRecord& v)
{
    for (int b = 0; b < v.eventCount; ++b)
        for (int d = 0; d < v.eventCount; ++d) {
            if (b == d || v.events[b].key != v.events[d].key)
                continue;
            const PhraseEvent& eb = v.events[b];
            const PhraseEvent& ed = v.events[d];
            // On one key, d goes if it starts with b or while b sounds. After the removal the
            // indices step back as needed, so the event that moved into the gap is still tested.
            if (std::fabs(eb.time - ed.time) < 0.0001f || (ed.time >= eb.time && ed.time < eb.time + eb.length)) {
                removeAt(v, d);
                if (d < b)
                    --b;
                --d;
            }
        }
    for (int i = 0; i < v.eventCount; ++i)
        if (v.events[i].time + v.events[i].length > 16.0f)
            v.events[i].length = 16.0f - v.events[i].time;
}

void PolyPhraseRandomize::generate(PhraseRecord& phrase)
{
    phrase_ = &phrase;
    loopStart_ = phrase.loopStart;
    loopEnd_ = phrase.loopEnd;
    if (categoryOn[kPhrase])
        generatePhrase(phrase);
    for (int i = 0; i < phrase.eventCount; ++i) {
        PhraseEvent& e = phrase.events[i];
        // The order has to match the categories that follow kLevel, since c indexes both.
        float* fields[4] = {&e.level, &e.cutoff, &e.decay, &e.pan};
        for (int c = 0; c < 4; ++c) {
            if (!categoryOn[kLevel + c])
                continue;
            const float s = plat::rand() * 2.0f / 32767.0f - 1.0f;
            const float a = s * depth;
            // Pan runs from -1 to 1 and is mapped to 0 to 1 for the step. A positive draw moves
            // part of the way to 1, a negative one toward 0: at 0.5 with depth 1, draws of 0.5 and
            // -0.5 give 0.75 and 0.25.
            float v = c == 3 ? (*fields[c] + 1.0f) / 2.0f : *fields[c];
            v = s >= 0.0f ? v + (1.0f - v) * a : v * (1.0f + a);
            *fields[c] = c == 3 ? 2.0f * v - 1.0f : v;
        }
    }
}

void PolyPhraseRandomize::detectScale(const PhraseRecord& p)
{
    int best = 1 << 30;
    for (int s = 0; s < kScales; ++s)
        for (int r = 0; r < 12; ++r) {
            // Counts the notes outside the set for this root; the first combination with the
            // fewest wins. Keys 0, 4 and 7 settle on {0, 4, 7} with root 0, as the two sets before
            // it miss at least one note.
            int misses = 0;
            for (int i = 0; i < p.eventCount; ++i)
                misses += inScale(kScaleSets[s], p.events[i].key - r + 12) ? 0 : 1;
            if (misses < best) {
                best = misses;
                scale_ = s;
                root_ = r;
            }
        }
}

void PolyPhraseRandomize::emptyVoice(PhraseRecord& v) const
{
    v.eventCount = 0;
    v.loopStart = loopStart_;
    v.loopEnd = loopEnd_;
}

bool PolyPhraseRandomize::takeChordLayer(PhraseRecord& w, PhraseRecord& voice) const
{
    // Each call moves one partner out of each chord, meaning notes that start within 0.05 of each
    // other, and leaves the rest in w. A three note chord therefore takes two calls, and a call
    // that finds no partner returns false and ends the caller's loop.
    emptyVoice(voice);
    float a = -1.0f;
    for (int i = 0; i < w.eventCount; ++i) {
        const float t = w.events[i].time;
        if (t <= a + 0.05f)
            continue;
        a = t;
        for (int k = 0; k < w.eventCount; ++k) {
            if (k == i || std::fabs(w.events[k].time - t) >= 0.05f)
                continue;
            pushSorted(voice, w.events[k]);
            removeAt(w, k);
            if (k < i)
                --i;
            break;
        }
    }
    return voice.eventCount > 0;
}

bool PolyPhraseRandomize::takeLine(PhraseRecord& w, PhraseRecord& voice) const
{
    emptyVoice(voice);
    // Repeatedly takes the lowest note that overlaps nothing taken so far, so the voice has one
    // note at a time and w shrinks until nothing more fits.
    for (;;) {
        int pick = -1;
        for (int i = 0; i < w.eventCount; ++i) {
            bool free = true;
            for (int k = 0; k < voice.eventCount && free; ++k)
                free = !overlaps(w.events[i], voice.events[k]);
            if (free && (pick < 0 || w.events[i].key < w.events[pick].key))
                pick = i;
        }
        if (pick < 0)
            break;
        pushSorted(voice, w.events[pick]);
        removeAt(w, pick);
    }
    return voice.eventCount > 0;
}

int PolyPhraseRandomize::pickRhythm(const PhraseRecord& v, float x) const
{
    float d[kRhythms];
    const float dv = density(v), lv = meanLength(v);
    // Ranks templates by squared distance; x then sets how far down the ranking the pick may fall,
    // with x 0 giving the closest.
    for (int i = 0; i < kRhythms; ++i)
        d[i] = (dv - rhythmFeatures_[i].density) * (dv - rhythmFeatures_[i].density) +
               (lv - rhythmFeatures_[i].meanLength) * (lv - rhythmFeatures_[i].meanLength);
    return pickByDistance(d, kRhythms, static_cast<int>(gaussianRandom() * x * kRhythms));
}

int PolyPhraseRandomize::pickMelody(const PhraseRecord& v, float x) const
{
    float d[kMelodies];
    const float sv = keySpan(v), mv = meanStep(v);
    for (int i = 0; i < kMelodies; ++i)
        d[i] = (sv - melodyFeatures_[i].span) * (sv - melodyFeatures_[i].span) +
               (mv - melodyFeatures_[i].meanStep) * (mv - melodyFeatures_[i].meanStep);
    return pickByDistance(d, kMelodies, static_cast<int>(r01() * x * kMelodies));
}

void PolyPhraseRandomize::buildBar(int rhythm, int melody, PhraseRecord& out) const
{
    out.eventCount = 0;
    out.loopStart = 0.0f;
    out.loopEnd = 4.0f;
    const PhraseRhythm& r = kPhraseRhythms[rhythm];
    for (int k = 0; k < r.count; ++k) {
        PhraseEvent e = templateEvent_;
        e.time = r.notes[k].start;
        e.length = r.notes[k].length;
        // The melody has one key per quarter beat, so time 1.5 reads entry 6.
        e.key = kPhraseMelodies[melody][std::clamp(static_cast<int>(std::fmod(e.time, 4.0f) * 4.0f), 0, 15)];
        const int n = phrase_ ? phrase_->eventCount : 0;
        // Levels are borrowed from the original phrase, which is still intact because
        // generatePhrase writes its result back last. Subtracting 0.01 keeps a draw of 1 below n.
        if (n > 0)
            e.level = phrase_->events[std::clamp(static_cast<int>((n - 0.01f) * r01()), 0, n - 1)].level;
        push(out, e);
    }
}

void PolyPhraseRandomize::blend(const PhraseRecord& s, const PhraseRecord& q, float p, PhraseRecord& out) const
{
    emptyVoice(out);
    float shift = 0.0f;
    for (int i = 0; i < s.eventCount; ++i) {
        // p is the chance that a note is swapped for the nearest one in q. If q has none within 8
        // beats, the note is dropped.
        if (r01() >= p) {
            pushSorted(out, s.events[i]);
            continue;
        }
        const int k = nearestSlot(q, s.events[i].time, &shift);
        if (k < 0)
            continue;
        PhraseEvent e = q.events[k];
        e.time += shift;
        pushSorted(out, e);
    }
    const int extra = static_cast<int>(r01() * p * q.eventCount);
    for (int n = 0; n < extra; ++n) {
        const float t = loopStart_ + (loopEnd_ - loopStart_) * r01();
        const int k = nearestSlot(q, t, &shift);
        if (k < 0)
            continue;
        PhraseEvent e = q.events[k];
        e.time += shift;
        push(out, e);
    }
}

void PolyPhraseRandomize::harmonize(const PhraseRecord& v, PhraseRecord& b) const
{
    const int c = mostFrequentPc(v, false);
    const int m = lowestKey(v);
    // Starts as major about three times in ten; after that the thirds and sixths found above c in
    // v decide, the last one winning.
    bool major = r01() > 0.7f;
    for (int i = 0; i < v.eventCount; ++i) {
        const int d = (v.events[i].key - c) % 12;
        if (d == 3 || d == 8)
            major = false;
        if (d == 4 || d == 9)
            major = true;
    }
    if (major)
        for (int i = 0; i < b.eventCount; ++i) {
            const int d = b.events[i].key % 12;
            if (d == 3 || d == 8)
                ++b.events[i].key;
        }
    const int cb = mostFrequentPc(b, true);
    const int mb = lowestKey(b);
    // Moves b's commonest pitch class onto v's and adds whole octaves to reach v's register. With
    // c 2, cb 0 and lowest keys 50 and 0, the shift is 2 + 48 = 50.
    const int shift = c + ((m - mb) / 12) * 12 - cb;
    for (int i = 0; i < b.eventCount; ++i) {
        b.events[i].key += shift;
        if (b.events[i].key < 0)
            b.events[i].key += 12;
    }
}

void PolyPhraseRandomize::varyVoice(PhraseRecord& v)
{
    const float w = wildness;
    auto work = std::make_unique<PhraseRecord[]>(4);
    PhraseRecord &b1 = work[0], &b2 = work[1], &b = work[2], &n = work[3];
    buildBar(pickRhythm(v, r01() * w), pickMelody(v, 0.5f + r01() * w / 2.0f), b1);
    buildBar(pickRhythm(v, r01() * w), pickMelody(v, r01() * w), b2);
    blend(b1, b2, r01() * w, b);
    harmonize(v, b);
    const float d = r01();
    // A draw above 0.8 repeats the first beat and then, as it is also above 0.6, the first two.
    // Repeating at 4 and 8 follows in each case and spreads the bar over 16 beats.
    if (d > 0.8f)
        repeatFrom(b, 1.0f);
    if (d > 0.6f)
        repeatFrom(b, 2.0f);
    repeatFrom(b, 4.0f);
    repeatFrom(b, 8.0f);
    blend(v, b, w + (1.0f - w) * r01(), n);
    n.loopStart = v.loopStart;
    n.loopEnd = v.loopEnd;
    for (int i = 0; i < n.eventCount; ++i)
        if (n.events[i].time >= n.loopEnd) {
            n.eventCount = i;
            break;
        }
    if (n.eventCount > 0) {
        PhraseEvent& last = n.events[n.eventCount - 1];
        if (last.time + last.length > n.loopEnd)
            last.length = n.loopEnd - last.time;
    }
    v = n;
}

void PolyPhraseRandomize::attachLayers(const PhraseRecord& l, const PhraseRecord* layers, int count,
                                       PhraseRecord& r) const
{
    r = l;
    PolyPhraseSeq::sortEvents(r, -1);
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < layers[k].eventCount; ++i) {
            // A layer note takes the start and length of the nearest line note and keeps its own
            // key, so the two sound as a chord. Without any line notes the layers are dropped.
            PhraseEvent e = layers[k].events[i];
            int best = -1;
            float bestDistance = 1e9f;
            for (int j = 0; j < l.eventCount; ++j) {
                if (l.events[j].time <= -0.99f)
                    continue;
                const float d = std::fabs(l.events[j].time - e.time);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = j;
                }
            }
            if (best >= 0 && l.events[best].time >= 0.0f) {
                e.time = l.events[best].time;
                e.length = l.events[best].length;
                push(r, e);
            }
        }
    PolyPhraseSeq::sortEvents(r, -1);
}

void PolyPhraseRandomize::fitToScale(PhraseRecord& r, float x) const
{
    // x 0.2 gives column 2; for scale 2 that turns {0, 4, 7} into set 6, {0, 4, 5, 7, 11}.
    const int target = kScaleSets[kScaleVariants[scale_][std::clamp(static_cast<int>(x * 14.0f), 0, 13)]];
    for (int i = 0; i < r.eventCount; ++i) {
        int& key = r.events[i].key;
        const int p = ((key - root_) % 12 + 12) % 12;
        if (inScale(target, p))
            continue;
        // Searches outward and tries up before down at each distance. With root 0 and set {0, 4,
        // 7}, key 5 goes to 4, while key 2, equally far from 0 and 4, goes up to 4.
        for (int d = 1; d < 12; ++d) {
            if (inScale(target, p + d)) {
                key += d;
                if (key > 91)
                    key -= 12;
                break;
            }
            if (inScale(target, p - d + 12) && key - d >= 0) {
                key -= d;
                break;
            }
        }
    }
}

void PolyPhraseRandomize::generatePhrase(PhraseRecord& p)
{
    if (p.eventCount <= 0)
        return;
    detectScale(p);
    // Work buffers of the editor's thread: freed when the run returns.
    auto w = std::make_unique<PhraseRecord>(p);
    auto layers = std::make_unique<PhraseRecord[]>(kMaxVoices);
    auto lines = std::make_unique<PhraseRecord[]>(kMaxVoices);
    int layerCount = 0, lineCount = 0;
    // Chord partners are taken out first, so fewer notes that start together are left for
    // takeLine. Notes still in w after kMaxVoices lines are dropped.
    while (layerCount < kMaxVoices && takeChordLayer(*w, layers[layerCount]))
        ++layerCount;
    while (lineCount < kMaxVoices && takeLine(*w, lines[lineCount]))
        ++lineCount;
    for (int i = 0; i < lineCount; ++i)
        varyVoice(lines[i]);
    for (int i = 0; i < layerCount; ++i)
        varyVoice(layers[i]);
    auto l = std::make_unique<PhraseRecord>();
    emptyVoice(*l);
    for (int i = 0; i < lineCount; ++i)
        for (int k = 0; k < lines[i].eventCount; ++k)
            push(*l, lines[i].events[k]);
    PolyPhraseSeq::sortEvents(*l, -1);
    removeOverlaps(*l);
    auto r = std::make_unique<PhraseRecord>();
    attachLayers(*l, layers.get(), layerCount, *r);
    fitToScale(*r, r01() * wildness);
    p = *r;
    PolyPhraseSeq::sortEvents(p, -1);
    // fitToScale can move two notes onto the same key, so overlaps are removed a second time.
    removeOverlaps(p);
}

} // namespace N4
} // namespace Zel
