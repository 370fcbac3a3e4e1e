#pragma once
// The poly phrase sequencer's randomizer: optionally a new phrase in the style of the old
// one (chord layers and lines varied from one-bar rhythm and melody templates, fitted to
// a scale near the phrase's own), then random changes of level, cutoff, decay and pan.
// Editor's thread; draws from the process-wide generator.
#include "engine/sequencers/PolyPhraseSeq.h"

namespace Zel {
namespace N4 {

class PolyPhraseRandomize {
public:
    enum Category { kPhrase = 0, kLevel, kCutoff, kDecay, kPan, kCategories };
    static constexpr int kRhythms = 22, kMelodies = 32, kScales = 14, kMaxVoices = 32;

    PolyPhraseRandomize();
    virtual ~PolyPhraseRandomize() = default;

    void generate(PhraseRecord& phrase);

    float wildness = 0.1f;
    float depth = 0.5f;
    bool categoryOn[kCategories] = {true, false, false, false, false};

    // Pieces open to tests.
    struct Features { float density, meanLength, span, meanStep; };
    static float density(const PhraseRecord& v);
    static float meanLength(const PhraseRecord& v);
    static float keySpan(const PhraseRecord& v);
    static float meanStep(const PhraseRecord& v);
    static void removeOverlaps(PhraseRecord& v);
    // Detects the phrase's root and scale (stored for fitToScale).
    void detectScale(const PhraseRecord& p);
    void fitToScale(PhraseRecord& r, float x) const;
    bool takeChordLayer(PhraseRecord& w, PhraseRecord& voice) const;
    bool takeLine(PhraseRecord& w, PhraseRecord& voice) const;
    int root() const { return root_; }
    int scale() const { return scale_; }

private:
    void generatePhrase(PhraseRecord& p);
    void varyVoice(PhraseRecord& v);
    int pickRhythm(const PhraseRecord& v, float x) const;
    int pickMelody(const PhraseRecord& v, float x) const;
    void buildBar(int rhythm, int melody, PhraseRecord& out) const;
    void blend(const PhraseRecord& s, const PhraseRecord& q, float p, PhraseRecord& out) const;
    void harmonize(const PhraseRecord& v, PhraseRecord& b) const;
    void attachLayers(const PhraseRecord& l, const PhraseRecord* layers, int count, PhraseRecord& r) const;
    void emptyVoice(PhraseRecord& v) const;

    Features rhythmFeatures_[kRhythms] = {};
    Features melodyFeatures_[kMelodies] = {};
    PhraseEvent templateEvent_;
    float loopStart_ = 0.0f, loopEnd_ = 0.0f;
    int root_ = 0, scale_ = 0;
    const PhraseRecord* phrase_ = nullptr;
};

} // namespace N4
} // namespace Zel
