#pragma once
// The plug-in instance's MIDI input stage (interface id 3 of the plug-in object). Every
// MIDI message from the host passes through it before it reaches the product DSP. It
// binds control changes to DSP parameters (one list per controller slot 0..131),
// completes a MIDI learn armed by the editor, learns a note number into a parameter
// (key learn), keeps MIDI program changes for the UI thread and announces them there,
// and saves and loads the assignments as the assignment stream (the 'midi' state block
// and the content of ".zelMIDI" files).
//
// Threads: midiIn / midiEvent run on the audio thread and only read the assignment
// lists. Every edit (learn completion, menu actions, loading) builds a new table on the
// UI thread and swaps it in; the table it replaces is freed only once no audio-thread
// reader can still hold it. A learn completed on the audio thread is applied at once and
// handed to the UI thread, which files it into a new table at its next idle call.
#include <QByteArray>
#include <QDataStream>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "family/plugin/CKestrineAssignment.h"
#include "framework/CInterfaceComponent.h"
#include "framework/IDSPInterface.h"
#include "framework/IMIDIInterface.h"

class Router;

class InstanceAssignments : public QObject, public zelPlugin::IMIDIInterface, public zel::CInterfaceComponent {
    Q_OBJECT

public:
    static constexpr int kSlotCount = 132;
    static constexpr std::int32_t kMaxRecords = 4096;
    // Control changes are swallowed for this long after a program change is announced.
    static constexpr std::int64_t kSuspendMilliseconds = 500;
    // Longest DSP path accepted in a record, in bytes of UTF-16.
    static constexpr std::uint32_t kMaxPathBytes = 4096;

    // Milliseconds of a monotonic clock; replaceable for tests.
    using Clock = std::int64_t (*)(void* context);

    // A copy of one assignment as the editor and tests see it.
    struct Record {
        int slot = 0;
        zelPlugin::IDSPInterface* dsp = nullptr;
        std::int32_t parameterIndex = 0;
        std::int32_t mode = 0;
        float min = 0.0f;
        float max = 1.0f;
        std::int32_t flatIndex = -1;
    };

    InstanceAssignments(zelPlugin::IDSPParentInterface* hostParent, Router* router, zelPlugin::IDSPInterface* dsp,
                        CKestrineDSPHolder* holder);
    ~InstanceAssignments() override;

    InstanceAssignments(const InstanceAssignments&) = delete;
    InstanceAssignments& operator=(const InstanceAssignments&) = delete;

    // --- zelPlugin::IMIDIInterface ---
    bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) override;
    bool midiEvent(const Zel::N4::N4Event* event) override;
    // Announces a stored program change (UI thread); files a completed learn and frees
    // tables no longer in use.
    void idle() override;
    const std::uint8_t* getMidiOutput(std::int32_t index, std::int32_t frames, std::int32_t* size,
                                      std::int32_t* offset) override;

    // Sets a parameter for an assignment: through the host parent when it has a flat
    // index the Router has (the host adapter sets the value and tells the host), else on
    // its DSP when the DSP has that parameter. A NaN value is not applied.
    virtual void applyAssignment(int channel, CKestrineAssignment* assignment, float value);

    // --- the assignment stream ---
    // Writes the record count and every record, slot by slot. Always succeeds.
    bool writeAssignments(QDataStream& stream, CKestrineDSPHolder* holder);
    // Replaces every assignment by n records read from the stream. The records are
    // checked first; a stream that ends early or holds a slot above 131, a path that
    // names no DSP at or below the holder's DSP, or an over-long text changes nothing
    // and gives false. Every other record is kept exactly as read (parameter index,
    // Mode, Min, Max and flat index), so that writing the set back gives the same bytes:
    // a parameter the DSP does not have or a flat index the Router does not have makes
    // that assignment's values go nowhere. The pending learn stays.
    bool readAssignments(QDataStream& stream, CKestrineDSPHolder* holder, std::int32_t n);
    // Whether readAssignments would take the n records; changes nothing.
    bool checkAssignments(QDataStream& stream, CKestrineDSPHolder* holder, std::int32_t n) const;
    // A new version-9 stream holding every assignment (at least the 4 count bytes).
    QByteArray toByteArray(CKestrineDSPHolder* holder);
    // Reads the count and, when it is at most 4096, the records; false (nothing
    // changed) for a larger count or a stream that readAssignments refuses.
    bool fromByteArray(const QByteArray& bytes);

    // --- edits (UI thread) ---
    // Appends an assignment at the end of a slot's list; false (and the assignment
    // deleted) for a slot outside 0..131 or a parameter that does not exist.
    bool addAssignment(int slot, CKestrineAssignment* assignment);
    // Arms a MIDI learn for a DSP parameter (replacing an earlier one); the next control
    // change that can be learned binds it. exclusive removes the parameter's other
    // assignments when the learn completes.
    void learn(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, std::int32_t flatIndex,
               bool exclusive = true);
    bool isLearnPending() const;
    // Removes (and deletes) every assignment of a DSP parameter.
    void forget(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex);
    // Sets Min or Max of every assignment of a DSP parameter (value limited to 0..1).
    void setMin(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, float value);
    void setMax(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, float value);
    // Swaps Min and Max of every assignment of a DSP parameter.
    void invertRange(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex);
    // Arms the key learn: the next note-on sets the parameter to the note's step.
    void learnKey(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex);
    bool isKeyLearnArmed() const;
    // Deletes every assignment (the pending learn stays).
    void clearAssignments();

    // --- queries (UI thread) ---
    std::vector<Record> records() const;
    std::vector<Record> recordsFor(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex) const;
    int assignmentCount() const;
    zelPlugin::IDSPInterface* lastDSP() const { return lastDsp_.load(std::memory_order_relaxed); }
    std::int32_t lastParameterIndex() const { return lastIndex_.load(std::memory_order_relaxed); }
    // The last learned DSP and parameter index, reset to none and -1 (the editor's idle
    // shows them once).
    void takeLastLearned(zelPlugin::IDSPInterface** dsp, std::int32_t* parameterIndex);
    std::int32_t storedProgram() const { return storedProgram_.load(std::memory_order_relaxed); }
    bool isSuspended() const;

    Router* getRouter() const { return router_; }
    zelPlugin::IDSPInterface* getDSP() const { return dsp_; }
    CKestrineDSPHolder* getHolder() const { return holder_; }

    // Test support: replaces the clock (null restores the monotonic clock).
    void setClockForTesting(Clock clock, void* context);
    // Tables swapped out but not yet freed because the audio thread might hold them.
    int retiredTableCount() const { return static_cast<int>(retired_.size()); }

signals:
    void programChange(int program);

public slots:
    // Ends the swallowing of control changes after a program change.
    void enableAssignments();

private:
    struct Table {
        CKestrineAssignment* lists[kSlotCount] = {};
        ~Table();
        Table* clone() const;
        void append(int slot, CKestrineAssignment* a);
        // Unlinks and deletes every assignment of a DSP parameter.
        void removeParameter(zelPlugin::IDSPInterface* dsp, std::int32_t index);
    };

    struct Learned {
        CKestrineAssignment* assignment;
        int slot;
        bool exclusive;
    };

    // The n records as a new table, or null when the stream is refused.
    Table* parseAssignments(QDataStream& stream, CKestrineDSPHolder* holder, std::int32_t n) const;
    // Audio thread: returns true when the control change was consumed.
    bool controlChange(std::uint8_t status, std::uint8_t controller, std::uint8_t value);
    bool keyLearn(std::uint8_t note);
    void setRangeEnd(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, float value, bool isMax);
    void applyList(int channel, CKestrineAssignment* first, std::uint8_t value);
    // Whether an assignment is one of the parameter's others that an exclusive learn,
    // completed but not yet filed, takes over.
    static bool isShadowedBy(const CKestrineAssignment* a, const CKestrineAssignment* exclusive);

    // UI side, with uiMutex_ held: a copy of the table in force to edit, and publishing
    // the edited copy.
    Table* editableCopy();
    void publish(Table* table);
    void reclaim();
    void absorbLearned();
    // Whether the parameter exists and what its flat index is (-1 for none).
    bool validateTarget(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, std::int32_t& flatIndex) const;
    std::int64_t now() const;

    zelPlugin::IDSPParentInterface* hostParent_;
    Router* router_;
    zelPlugin::IDSPInterface* dsp_;
    zelPlugin::IMIDIInterface* dspMidi_;
    CKestrineDSPHolder* holder_;

    std::atomic<Table*> table_;
    std::atomic<int> readers_{0};
    std::vector<Table*> retired_;

    std::atomic<CKestrineAssignment*> pendingLearn_{nullptr};
    std::atomic<bool> exclusiveLearn_{false};
    std::atomic<Learned*> learned_{nullptr};
    Learned learnedRecord_{};

    std::atomic<zelPlugin::IDSPInterface*> keyLearnDsp_{nullptr};
    std::atomic<std::int32_t> keyLearnIndex_{-1};

    std::atomic<zelPlugin::IDSPInterface*> lastDsp_{nullptr};
    std::atomic<std::int32_t> lastIndex_{-1};

    std::atomic<std::int32_t> storedProgram_{-1};
    std::atomic<bool> suspended_{false};
    std::atomic<std::int64_t> suspendedUntil_{0};

    // Serialises the non-audio callers (UI thread, state thread); never taken on the
    // audio thread.
    mutable std::mutex uiMutex_;

    Clock clock_ = nullptr;
    void* clockContext_ = nullptr;
};
