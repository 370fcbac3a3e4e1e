#pragma once
// One MIDI controller assignment of a plug-in instance: a controller slot drives one
// parameter of one DSP with the range Min..Max. Assignments of one controller slot form
// a singly linked list through nextBySource; deleting the first deletes the whole list.
#include <cstdint>

#include "engine/core/N4Assignment.h"
#include "framework/IDSPInterface.h"

class CKestrineAssignment : public Zel::N4::N4Assignment {
public:
    CKestrineAssignment(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, std::int32_t flatIndex = -1);
    ~CKestrineAssignment() override;

    // A copy of this one record (not of the records behind it).
    CKestrineAssignment* cloneOne() const;

    std::int32_t parameterIndex() const { return static_cast<std::int32_t>(destination); }
    CKestrineAssignment* next() const { return static_cast<CKestrineAssignment*>(nextBySource); }

    // The DSP whose parameter the assignment drives (borrowed).
    zelPlugin::IDSPInterface* dsp;
    // The parameter's index in the Router's flat space, -1 when it has none.
    std::int32_t flatIndex;
};

// The record through which the plug-in object names the product DSP: assignment records
// give their DSP as a node path relative to this DSP.
class zqDSP;
struct CKestrineDSPHolder {
    zqDSP* dsp = nullptr;
};
