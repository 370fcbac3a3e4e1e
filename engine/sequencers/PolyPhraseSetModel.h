#pragma once
// The editing model of the poly phrase sequencer's twelve phrases as a set: selection,
// names, copy, paste and clear, MIDI files, the 44-byte note records of an editor's
// clipboard and phrases loaded from blobs. Editor's thread only; selections become
// requests that the sequencer's next block carries out.
#include <cstdint>
#include <string>

#include "engine/sequencers/PatternModels.h"

namespace Zel {
namespace N4 {

class PolyPhraseSeq;

class PolyPhraseSeqMultiPatternModel : public AbstractMultiPatternModel,
                                       public MidiIOMultiPatternModel,
                                       public BinaryInputMultiPatternModel {
public:
    explicit PolyPhraseSeqMultiPatternModel(PolyPhraseSeq& owner) : seq_(owner) {}
    virtual ~PolyPhraseSeqMultiPatternModel() = default;

    int addListener(PatternCallback callback, void* user) override { return listeners_.add(callback, user); }
    void removeListener(PatternCallback callback, void* user) override { listeners_.remove(callback, user); }
    void notifySelectionChanged() override { listeners_.call(false); }
    void notifyContentChanged() override { listeners_.call(true); }
    const int* playingPatterns(int* count) override;
    int currentPattern() override;
    std::string patternName(int index) override;
    void selectPattern(int index, int flags) override;
    void applyPendingSelection() override;
    void copyPattern(int index) override;
    void pastePattern(int index) override;
    void clearPattern(int index) override;

    bool importMidiEvents(int pattern, const void* data, int length) override;
    void setClipboardEvents(const void* records, int byteLength) override;
    bool importMidiFile(int pattern, const char* path) override;
    void reserved() override {}
    const void* exportMidiFile(int pattern, int* size) override;
    const void* getClipboardEvents(int pattern, int* size) override;

    // False (nothing loaded) for a blob that holds fewer events than it declares.
    bool loadPatternBlob(int pattern, const void* blob, int size, const char* name, int keyOffset,
                         float levelScale) override;

private:
    PolyPhraseSeq& seq_;
    PatternListenerList listeners_;
    int playing_ = 0;
};

} // namespace N4
} // namespace Zel
