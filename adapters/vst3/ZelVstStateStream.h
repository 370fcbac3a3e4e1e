#pragma once
// The plug-in state stream that processor and controller both write and read:
//
//   int32 n, n x float32 values (the DSP's parameters, 0..1)
//   int32 size + bytes   the plug-in object's 'chnk' block (restored as 'chna')
//   int32 size + bytes   the plug-in object's 'midi' block
//   int32 size + bytes   the editor's own state
//   int32 size + bytes   one block per data code the DSP lists (getDataCode 0, 1 ... 0)
//
// Numbers are little-endian without padding. A stream that starts with "VstW" holds its
// count further on (offset 192 for the processor, 64 for the controller); one that
// starts with "CcnK" holds it at offset 76.
//
// Reading is done in two steps: the whole stream is read and checked into an image
// first, the plug-in object is asked whether it takes every block, and only then is
// the image applied. A stream that ends inside a field or
// whose counts and sizes claim more bytes than there are changes nothing. Streams of
// older builds, which carry fewer values or fewer trailing DSP blocks, still load.
#include <cstdint>
#include <vector>

#include "pluginterfaces/base/ibstream.h"

namespace zelPlugin {
class CPlugin;
class IDSPInterface;
class IRTASGUIInterface;
} // namespace zelPlugin

namespace Steinberg {
namespace Vst {

struct ZelVstStateImage {
    std::vector<float> values;            // as stored; NaN and range are handled on apply
    std::vector<uint8> chunk;             // the plug-in object's 'chnk' data
    std::vector<uint8> midi;              // the 'midi' data
    std::vector<uint8> editor;            // the editor's state
    std::vector<std::vector<uint8>> further; // one per listed DSP code, in order
};

class ZelVstStateStream {
public:
    static constexpr int32 kProcessorVstWOffset = 192;
    static constexpr int32 kControllerVstWOffset = 64;
    static constexpr int32 kCcnKCountOffset = 76;
    // At most this many codes are taken from a DSP's getDataCode list.
    static constexpr int32 kMaxListedCodes = 256;

    // The data codes the DSP lists for its saved state (getDataCode 0, 1 ... until 0).
    static std::vector<int32> listedCodes(zelPlugin::IDSPInterface* dsp);

    // Collects the state of one instance. Any of the three may be null.
    static void gather(zelPlugin::IDSPInterface* dsp, zelPlugin::CPlugin* plugin,
                       zelPlugin::IRTASGUIInterface* editor, ZelVstStateImage& image);

    // Writes the image; false when the stream refuses bytes.
    static bool write(IBStream* stream, const ZelVstStateImage& image);

    enum ReadResult { kComplete, kEmpty, kBroken };
    // Reads and checks a whole stream. furtherCount is the number of DSP-listed blocks the
    // reader expects after the editor block (missing trailing blocks are allowed).
    // kEmpty for a stream without a single byte; kBroken for one truncated inside a
    // field, whose counts and sizes are negative or larger than the bytes present, or
    // whose reads fail (an error answer or a negative byte count), the first one too.
    static ReadResult read(IBStream* stream, int32 vstwOffset, int32 furtherCount, ZelVstStateImage& image);

    // Whether the plug-in object takes every block of a read image (its checkChunk);
    // asked before anything is applied.
    static bool accepts(const ZelVstStateImage& image, const std::vector<int32>& codes, zelPlugin::CPlugin* plugin);

    // Applies a checked image in the stream's order: chunk as 'chna', 'midi', the editor
    // state (when editor is not null), the listed codes, the values (NaN skipped, others
    // limited to 0..1, only indices the DSP publishes), then 'plfi' to the plug-in object.
    static void apply(const ZelVstStateImage& image, const std::vector<int32>& codes,
                      zelPlugin::IDSPInterface* dsp, zelPlugin::CPlugin* plugin,
                      zelPlugin::IRTASGUIInterface* editor, bool isPreset);

    // gather + write: the whole state of one instance; false without a DSP or when the
    // stream refuses bytes.
    static bool save(IBStream* stream, zelPlugin::IDSPInterface* dsp, zelPlugin::CPlugin* plugin,
                     zelPlugin::IRTASGUIInterface* editor);
    // read + accepts + apply, with the DSP told 'sess' first when announceSession is set
    // (the processor's load). The stream is applied whole or not at all: false, with
    // nothing changed and no notice sent, for a stream that does not read or whose blocks
    // the plug-in object refuses, or without a DSP. An empty stream restores nothing and
    // answers true after 'sess' (when announced) and 'plfi'. A null editor drops the
    // editor block. The applied blocks reach the plug-in object as one state load of its
    // (CPlugin::beginStateLoad): one of its own for the processor's load (announceSession),
    // the continuation of the one before for the controller's.
    static bool load(IBStream* stream, int32 vstwOffset, zelPlugin::IDSPInterface* dsp, zelPlugin::CPlugin* plugin,
                     zelPlugin::IRTASGUIInterface* editor, bool isPreset, bool announceSession);
};

} // namespace Vst
} // namespace Steinberg
