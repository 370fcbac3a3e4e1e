/*
 * Keeps the held keys in the order they were pressed, names the chord they form, and passes
 * snapshots of them between a writer and a reader. Each change to the keys of a CurrentOrLastTriad
 * reruns its update, which reduces the keys to pitch classes, looks the set up in a table and then
 * decides whether the find replaces the current chord. Releasing keys of a chord does not rename
 * it, so the last chord outlives its notes. Change counters let publishing skip a state that was
 * already shown.
 */
#include "engine/core/HeldNotes.h"

#include <cstring>

namespace Zel {
namespace N4 {

// A key already held is ignored and leaves changeCounter alone, so the counter moves only when the
// list does.
void HeldNotes::add(int key)
{
    const std::int8_t k = static_cast<std::int8_t>(key);
    for (std::int32_t i = 0; i < count; ++i)
        if (keys[i] == k)
            return;
    if (count >= 128)
        return; // only MIDI keys 0..127 are passed, so this does not happen
    keys[count++] = k;
    ++changeCounter;
}

std::int32_t HeldNotes::remove(int key)
{
    const std::int8_t k = static_cast<std::int8_t>(key);
    for (std::int32_t i = 0; i < count; ++i) {
        if (keys[i] == k) {
            // Closing the gap, rather than moving the last key into it, keeps the remaining keys
            // in the order they were pressed.
            std::memmove(keys + i, keys + i + 1, static_cast<size_t>(count - i - 1));
            --count;
            ++changeCounter;
            break;
        }
    }
    // The number of keys still held, whether or not this key was among them.
    return count;
}

void HeldNotes::clear()
{
    // Counts as a change even when no key was held.
    ++changeCounter;
    count = 0;
}

bool HeldNotes::contains(int key) const
{
    const std::int8_t k = static_cast<std::int8_t>(key);
    for (std::int32_t i = 0; i < count; ++i)
        if (keys[i] == k)
            return true;
    return false;
}

namespace {

struct ChordPattern {
    unsigned mask;       // bit i: an interval of i semitones above the lowest class
    // Semitones from the lowest class up to the root. Lowest means nearest above A in the
    // numbering from 0, not the lowest sounding key.
    int rootOffset;
    std::int32_t quality;
};

constexpr unsigned bits(int a, int b = -1, int c = -1, int d = -1)
{
    return (1u << a) | (b >= 0 ? 1u << b : 0u) | (c >= 0 ? 1u << c : 0u) | (d >= 0 ? 1u << d : 0u);
}

// Each chord is listed once per class that can come out lowest. F major is the classes 8, 0 and 3;
// 0 is lowest, the intervals are 0, 3, 8, and the offset 8 leads back to F.
const ChordPattern kPatterns[] = {
    {bits(0), 0, CurrentOrLastTriad::kSingleNote},
    {bits(0, 7), 0, CurrentOrLastTriad::kFifth},
    {bits(0, 5), 5, CurrentOrLastTriad::kFifth},
    {bits(0, 4), 0, CurrentOrLastTriad::kMajorThird},
    {bits(0, 8), 8, CurrentOrLastTriad::kMajorThird},
    {bits(0, 3), 0, CurrentOrLastTriad::kMinorThird},
    {bits(0, 9), 9, CurrentOrLastTriad::kMinorThird},
    {bits(0, 4, 7), 0, CurrentOrLastTriad::kMajorTriad},
    {bits(0, 3, 8), 8, CurrentOrLastTriad::kMajorTriad},
    {bits(0, 5, 9), 5, CurrentOrLastTriad::kMajorTriad},
    {bits(0, 3, 7), 0, CurrentOrLastTriad::kMinorTriad},
    {bits(0, 4, 9), 9, CurrentOrLastTriad::kMinorTriad},
    {bits(0, 5, 8), 5, CurrentOrLastTriad::kMinorTriad},
    {bits(0, 5, 7), 0, CurrentOrLastTriad::kSuspendedFourth},
    {bits(0, 2, 7), 7, CurrentOrLastTriad::kSuspendedFourth},
    {bits(0, 5, 10), 5, CurrentOrLastTriad::kSuspendedFourth},
    {bits(0, 3, 7, 10), 0, CurrentOrLastTriad::kMinorSeventh},
    {bits(0, 4, 7, 9), 9, CurrentOrLastTriad::kMinorSeventh},
    {bits(0, 3, 5, 8), 5, CurrentOrLastTriad::kMinorSeventh},
    {bits(0, 2, 5, 9), 2, CurrentOrLastTriad::kMinorSeventh},
    {bits(0, 4, 7, 10), 0, CurrentOrLastTriad::kDominantSeventh},
    {bits(0, 3, 6, 8), 8, CurrentOrLastTriad::kDominantSeventh},
    {bits(0, 3, 5, 9), 5, CurrentOrLastTriad::kDominantSeventh},
    {bits(0, 2, 6, 9), 2, CurrentOrLastTriad::kDominantSeventh},
    {bits(0, 4, 7, 11), 0, CurrentOrLastTriad::kMajorSeventh},
    {bits(0, 3, 7, 8), 8, CurrentOrLastTriad::kMajorSeventh},
    {bits(0, 4, 5, 9), 5, CurrentOrLastTriad::kMajorSeventh},
    {bits(0, 1, 5, 8), 1, CurrentOrLastTriad::kMajorSeventh},
};

// Family of a quality, used when the root stays the same.
int familyOf(std::int32_t quality)
{
    // Qualities outside 3..9 fall into family 0; in update such a candidate does not replace the
    // chord while the root stays the same.
    switch (quality) {
    case 3: case 5: return 1;
    case 4: case 6: return 2;
    case 7: return 3;
    case 8: return 4;
    case 9: return 5;
    default: return 0;
    }
}

// Weight of the distance between two pitch classes, folded to 1..6.
float distanceWeight(int d)
{
    // A higher weight is a stronger clash: six semitones count 8 and one counts 5, while a fourth
    // or fifth (distance 5) counts only 0.1.
    static const float kWeights[7] = {0.0f, 5.0f, 4.0f, 1.5f, 1.5f, 0.1f, 8.0f};
    return kWeights[d];
}

const char* const kChordNames[36] = {
    "A-Maj", "A-min", "A-sus4", "Bb-Maj", "Bb-min", "Bb-sus4", "B-Maj", "B-min", "B-sus4",
    "C-Maj", "C-min", "C-sus4", "Db-Maj", "Db-min", "Db-sus4", "D-Maj", "D-min", "D-sus4",
    "Eb-Maj", "Eb-min", "Eb-sus4", "E-Maj", "E-min", "E-sus4", "F-Maj", "F-min", "F-sus4",
    "Gb-Maj", "Gb-min", "Gb-sus4", "G-Maj", "G-min", "G-sus4", "Ab-Maj", "Ab-min", "Ab-sus4",
};

} // namespace

void CurrentOrLastTriad::add(int key)
{
    HeldNotes::add(key);
    update();
}

std::int32_t CurrentOrLastTriad::remove(int key)
{
    const std::int32_t n = HeldNotes::remove(key);
    update();
    return n;
}

void CurrentOrLastTriad::clear()
{
    HeldNotes::clear();
    update();
}

// Step order matters: recency is brought up to date before a chord is accepted, because naming a
// bare fifth reads it. Recency fades by 1 percent per call, not with time, and calls that leave at
// step 2 do not touch it.
void CurrentOrLastTriad::update()
{
    // 1. Pitch classes of the held keys.
    bool present[12] = {};
    int held[12] = {};
    for (std::int32_t i = 0; i < count; ++i) {
        // Shifts the numbering so that A is 0 and C is 3: key 60 gives 63 % 12 = 3. The second
        // modulo keeps a negative key within 0..11.
        const int p = ((keys[i] + 3) % 12 + 12) % 12;
        present[p] = true;
        ++held[p];
    }
    int n = 0;
    for (bool b : present)
        n += b ? 1 : 0;

    // 2. Too many classes to name a chord.
    if (n >= 7) {
        // The chord is dropped, but nameIndex and lastSet keep their values, so triadName still
        // answers the last name.
        quality = kNone;
        root = 0;
        return;
    }

    // 3. Five or six classes: drop the ones that clash most until three are left.
    if (n == 5 || n == 6) {
        float score[12] = {};
        for (int j = 0; j < 12; ++j) {
            if (!present[j])
                continue;
            for (int k = 0; k < 12; ++k) {
                if (k == j || !present[k])
                    continue;
                int d = j > k ? j - k : k - j;
                if (d > 6)
                    d = 12 - d;
                // Keys doubled in octaves make their class weigh more against the others. With C,
                // D, E, G and B held once each, C scores 10.6, D 9.6, B 8.1, E 7.1 and G 3.2; C
                // and D go, and E minor remains.
                score[j] += static_cast<float>(held[k]) * distanceWeight(d);
            }
        }
        // Scores are not recomputed after a removal, and on a tie the class with the lower number
        // goes first. Sets of four skip this step because the table knows sevenths.
        for (int removeCount = n - 3; removeCount > 0; --removeCount) {
            int worst = -1;
            for (int j = 0; j < 12; ++j)
                if (present[j] && (worst < 0 || score[j] > score[worst]))
                    worst = j;
            present[worst] = false;
        }
        n = 3;
    }

    // 4. Recognise the set.
    std::int32_t candidateRoot = 0;
    std::int32_t candidateQuality = kNone;
    int low = -1;
    for (int j = 0; j < 12 && low < 0; ++j)
        if (present[j])
            low = j;
    if (low >= 0) {
        unsigned mask = 0;
        for (int j = 0; j < 12; ++j)
            if (present[j])
                mask |= 1u << ((j - low + 12) % 12);
        // A set without a match, like an empty one, keeps root 0 and kNone, which step 6 does not
        // accept as a chord.
        for (const ChordPattern& pattern : kPatterns) {
            if (pattern.mask == mask) {
                candidateRoot = (low + pattern.rootOffset) % 12;
                candidateQuality = pattern.quality;
                break;
            }
        }
    }

    // 5. Recency of each class.
    for (int i = 0; i < 12; ++i)
        recency[i] = present[i] ? 1.0f : recency[i] * 0.99f;

    // 6. Decide whether the candidate becomes the current chord.
    const bool sameRoot = candidateRoot == root;
    // True when the held classes are a subset of the last remembered set, which includes no keys
    // at all.
    bool allKnown = true;
    for (int i = 0; i < 12; ++i)
        if (present[i] && !lastSet[i])
            allKnown = false;

    enum { kConfirm, kKeep, kAccept } outcome;
    // Covers keys being let go: after C, E, G the remaining E and G would read as a minor third on
    // E, but both are known, so C major stays.
    if ((!sameRoot || n <= 2) && allKnown)
        outcome = kConfirm;
    else if (candidateQuality == kNone || candidateQuality == kSingleNote)
        outcome = kConfirm;
    else if (candidateQuality == quality)
        outcome = sameRoot ? kConfirm : kAccept;
    else if (!sameRoot)
        outcome = kAccept;
    else if (familyOf(candidateQuality) == 0 || familyOf(candidateQuality) == familyOf(quality))
        outcome = kKeep;
    else
        outcome = kAccept;

    switch (outcome) {
    case kConfirm:
        // The remembered set is refreshed only by the same chord with at least three classes. A
        // remnant of one or two would shrink it, and the next key of the old chord would then
        // count as new.
        if (candidateQuality == quality && sameRoot && n > 2)
            std::memcpy(lastSet, present, sizeof lastSet);
        break;
    case kKeep:
        // The chord keeps its name but the set takes in the new classes, so letting some of them
        // go later counts as a release too.
        if (n > 2)
            std::memcpy(lastSet, present, sizeof lastSet);
        break;
    case kAccept:
        quality = candidateQuality;
        root = candidateRoot;
        nameIndex = nameIndexOf(quality, root);
        std::memcpy(lastSet, present, sizeof lastSet);
        break;
    }
}

// Names come in threes per root: major, minor, suspended fourth. C is root 3, so its names are 9,
// 10 and 11. Where neither third was heard more recently, a bare fifth is named major.
std::int32_t CurrentOrLastTriad::nameIndexOf(std::int32_t q, std::int32_t r) const
{
    switch (q) {
    case 3: case 5: case 9: case 10:
        return r * 3;
    case 4: case 6: case 8:
        return r * 3 + 1;
    case 7:
        return r * 3 + 2;
    default: {
        // A bare fifth is minor when the minor third was heard more recently.
        const int rr = ((r % 12) + 12) % 12;
        return recency[(rr + 4) % 12] < recency[(rr + 3) % 12] ? r * 3 + 1 : r * 3;
    }
    }
}

const char* CurrentOrLastTriad::nameOfIndex(std::int32_t index)
{
    return (index >= 0 && index < 36) ? kChordNames[index] : "";
}

std::int32_t CurrentOrLastTriad::triadName(char* buffer) const
{
    // The copy is unbounded: the buffer must hold 8 bytes, as names like Bb-sus4 take seven
    // characters and the terminator. Without a buffer only the index is answered.
    if (buffer)
        std::strcpy(buffer, nameOfIndex(nameIndex));
    return nameIndex;
}

void PublishedHeldNotes::publish(const HeldNotes& held)
{
    // The counter stands for the whole content, which works because add, remove and clear raise it
    // on a change. written_ lets the first call through whatever the counter says.
    if (written_ && held.changeCounter == writtenCounter_)
        return;
    written_ = true;
    writtenCounter_ = held.changeCounter;
    std::uint32_t words[2 + kKeyWords];
    std::memcpy(&words[0], &held.changeCounter, 4);
    std::memcpy(&words[1], &held.count, 4);
    std::memcpy(&words[2], held.keys, sizeof held.keys);
    shown_.publish(words);
}

// Takes the words in the order publish packs them: counter, count, keys. When no snapshot can be
// read, out is left as it was.
bool PublishedHeldNotes::read(HeldNotes& out) const
{
    std::uint32_t words[2 + kKeyWords];
    if (!shown_.read(words))
        return false;
    std::int32_t count = 0;
    std::memcpy(&out.changeCounter, &words[0], 4);
    std::memcpy(&count, &words[1], 4);
    // Limits the count to the 0..128 keys the list can hold, so loops over out.keys stay in range.
    out.count = count < 0 ? 0 : (count > 128 ? 128 : count);
    std::memcpy(out.keys, &words[2], sizeof out.keys);
    return true;
}

// Reverses the bytes of each 32-bit word in place, 0x11223344 becoming 0x44332211; a second call
// restores them. Working byte by byte, it needs no alignment.
void byteSwap32(void* words, int count)
{
    if (!words || count <= 0)
        return;
    auto* b = static_cast<unsigned char*>(words);
    for (int i = 0; i < count; ++i, b += 4) {
        unsigned char t = b[0];
        b[0] = b[3];
        b[3] = t;
        t = b[1];
        b[1] = b[2];
        b[2] = t;
    }
}

} // namespace N4
} // namespace Zel
