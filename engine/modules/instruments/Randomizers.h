#pragma once
// The instruments' sound randomizers. A randomizer blends chosen parameters of its owner
// from a remembered base sound toward random values, by categories that the user
// switches on and off, and keeps the last 30 parameter sets for undo and redo. It
// changes the owner only as the host or the editor would: through the owner's
// setParameter, each change reported to the owner's parent (parameterChanged), so that
// automation, observers and the saved patch follow.
//
//   AnalogueRandomizer* r = ...;          // handed out by the owner under getData('rand')
//   r->setCategory(2, 0);                 // "Oscillators" off
//   r->randomize();                       // a variation of the base sound
//   if (r->canUndo()) r->undo();          // back to the previous set
//
// Any change from outside (host, editor, preset) calls resetBase through the owner's
// setParameter, so the next randomization starts from the then current sound with a new
// history. UI thread only; the random source is the thread's plat::rand().
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/UndoBuffers.h"

class zqDSP;

namespace Zel {
namespace N4 {

struct RandomizerCategory {
    std::string name;
    std::int32_t index = 0;
    std::int32_t on = 1;
};

class AbstractRandomizerModel {
public:
    static constexpr int kHistory = 30;

    virtual ~AbstractRandomizerModel();
    virtual void randomize() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void reserved();
    virtual std::vector<RandomizerCategory> categories() const;
    // mode 0 off, 1 on, 2 toggle; an index or mode out of range changes nothing.
    virtual void setCategory(int index, int mode);
    virtual void setAllCategories(int on);
    virtual void resetBase();
    virtual bool canUndo() const;
    virtual bool canRedo() const;

    bool baseValid() const { return baseValid_; }
    const SnapshotUndoRing& history() const { return *history_; }
    int parameterCount() const { return count_; }

protected:
    AbstractRandomizerModel(zqDSP* owner, const std::vector<const char*>& names);

    // What a rule sees of one parameter.
    struct Draw {
        float u, b, v, r;
    };
    // The common procedure; rule(index, draw, value) answers false to leave the
    // parameter alone (and takes no draw then), else writes the final value.
    template <class Rule> void run(float amount, Rule rule);
    bool categoryOn(int index) const;
    void undoOrRedo(bool redo);

    static float draw();
    // The rules shared by the randomizers.
    static float centredSquare(float v);
    static float lowBiased(const Draw& d);
    static float centreBiased(const Draw& d);
    static float highBiased(const Draw& d);
    float stepped(int index, float v) const;
    float nearestStep(int index, float v) const;
    static float semitones(const Draw& d);

    void setValue(int index, float value);
    void readValues();
    void applyValues();

    SnapshotUndoRing* history_ = nullptr;
    std::vector<RandomizerCategory> categories_;
    bool baseValid_ = false;
    zqDSP* owner_ = nullptr;
    int count_ = 0;
    // Entries the ring holds for this history and how many of them lie after the current
    // one: the ring's own undo count reaches its capacity, one more than the entries
    // before the current, so undo stops here instead of wrapping round to the newest.
    int entries_ = 0;
    int stepsBack_ = 0;
    std::vector<float> scratch_; // the owner's values as a snapshot
};

// Owner: the vintage bass synthesizer (13 parameters).
class VintageBasslineRandomizer : public AbstractRandomizerModel {
public:
    explicit VintageBasslineRandomizer(zqDSP* owner);
    ~VintageBasslineRandomizer() override;
    void randomize() override;
    void undo() override;
    void redo() override;
};

// Owner: the electric piano model (33 parameters).
class ElectricPianoRandomizer : public AbstractRandomizerModel {
public:
    explicit ElectricPianoRandomizer(zqDSP* owner);
    ~ElectricPianoRandomizer() override;
    void randomize() override;
    void undo() override;
    void redo() override;
};

// Owner: the analogue polysynth (68 parameters).
class AnalogueRandomizer : public AbstractRandomizerModel {
public:
    explicit AnalogueRandomizer(zqDSP* owner);
    ~AnalogueRandomizer() override;
    void randomize() override;
    void undo() override;
    void redo() override;
};

} // namespace N4
} // namespace Zel
