#pragma once
// BrakkaMasterGroove: the patch's master groove, a cycle of 16 timing offsets (in
// beats, positive = later), one per sixteenth note of a 4-beat bar, with a groove
// depth, an accent depth and the names of the current groove and accent patterns. It
// renders nothing and acts on no MIDI itself; the sequencers and the editor read its data
// codes, and it is edited from presets, groove template records and step edits. Every
// change of the effective groove is announced with 'nwgr' to the patch's owner (the
// engine instance hands it to its patches, and each patch to its parts); the patch
// answers 'mgrv' from this part.
//
// Registered as "BrakkaMasterGroove", kind 1: the parts after it on its level are its
// children, and they run and get their MIDI through it as under any MIDI processor.
//
// Data codes: get 5 (base, kept as a snapshot), 6/7 (accent/groove name), 9 (base),
// 10 (effective offsets), 13 (current sixteenth while the owner plays), 'mgrv' (the
// effective offsets as 16 little-endian float32), 'mgrp' (the PublishedGroove record the
// players read on the audio thread); set 5 (16 floats, either byte order), 6/7 (names),
// 11 (groove template record), 12 (preset 0..4), 14 (20-byte step edit).
//
// Threads: the pattern is edited by set-data on the editing side, which publishes it;
// Groove Depth may be set on any thread and is an atomic. The effective offsets are
// worked out from the two by whoever asks.
#include <cstdint>
#include <string>

#include "engine/core/MasterGroove.h"
#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class BrakkaMasterGroove : public N4MidiPart {
public:
    enum Param { kAccentDepth = 0, kGrooveDepth, kDummy1, kDummy2, kAccentPattern, kGroovePattern,
                 kAccentName, kGrooveName, kParamCount };
    static constexpr int kSteps = 16;
    static constexpr std::int32_t kChangedNotice = 'nwgr';
    static constexpr std::int32_t kMasterGrooveCode = 'mgrv';
    static constexpr std::int32_t kUpdateCode = 'updt';
    static constexpr int kPresetCount = 5;

    // The 20-byte step edit record of data code 14.
    struct StepEdit {
        std::int32_t mode;  // 0 set one step, 1 drag
        std::int32_t step;  // 0..15
        std::int32_t flags; // 1 all steps (drag), 2 fine, 4 reset to 0
        float value;
        std::int32_t reserved;
    };

    BrakkaMasterGroove(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static const char* presetName(int index);

    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;

    const float* base() const { return base_; }
    // The effective offsets (worked out now, on the editing side).
    const float* effective() const;
    bool modified() const { return modified_; }
    const std::string& grooveName() const { return grooveName_; }

private:
    // The pattern changed: published for the players, then as a depth change.
    void publishBase();
    // The effective groove changed: tells the observers and the players.
    void announceChange();
    void notifyUpdate();
    void limitNeighbours(int edited);
    void stepEdit(const StepEdit& edit);
    void loadPreset(int index);
    void loadTemplate(const unsigned char* data, std::int32_t size);
    zqDSP_Parent* ownersOwner() const;

    PublishedGroove shown_;                  // base and depth for the players
    mutable float effective_[kSteps] = {};   // the answer of code 10
    std::uint8_t answer_[4 * kSteps] = {}; // the effective offsets as little-endian float32 ('mgrv')
    float snapshot_[kSteps] = {};
    float base_[kSteps] = {};
    float editOrigin_[kSteps] = {};
    std::string accentName_;
    std::string grooveName_;
    bool modified_ = false;
    std::int32_t sixteenth_ = 0;
};

} // namespace N4
} // namespace Zel
