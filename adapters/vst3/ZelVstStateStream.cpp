#include "adapters/vst3/ZelVstStateStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/CPlugin.h"
#include "framework/IDSPInterface.h"
#include "framework/IRTASGUIInterface.h"

namespace Steinberg {
namespace Vst {

namespace {

constexpr int32 kStepBytes = 64 * 1024;

// Little-endian int32 from four bytes.
int32 le32(const uint8 b[4])
{
    return static_cast<int32>(static_cast<uint32>(b[0]) | (static_cast<uint32>(b[1]) << 8) |
                              (static_cast<uint32>(b[2]) << 16) | (static_cast<uint32>(b[3]) << 24));
}

void putLe32(uint8 b[4], uint32 v)
{
    b[0] = static_cast<uint8>(v);
    b[1] = static_cast<uint8>(v >> 8);
    b[2] = static_cast<uint8>(v >> 16);
    b[3] = static_cast<uint8>(v >> 24);
}

// Reads from the host's stream and tells a clean end at a field boundary from a stream
// that stops inside a field.
class Reader {
public:
    explicit Reader(IBStream* s) : stream(s)
    {
        int64 pos = 0;
        if (stream->tell(&pos) == kResultOk)
            base = pos;
    }

    enum Status { kOk, kAtEnd, kBroken };

    // Up to n bytes; the number read. A byte count outside 0..n is never a valid answer
    // and breaks the stream. A read answered with an error is how many host streams
    // (file streams among them) report the end, so it ends the reading as the end does,
    // except on the stream's first read: a stream that cannot be read at all is refused
    // rather than taken for an empty one.
    int32 readSome(void* dst, int32 n)
    {
        int32 total = 0;
        auto* out = static_cast<uint8*>(dst);
        while (total < n) {
            int32 got = 0;
            const tresult answer = stream->read(out + total, n - total, &got);
            if (got < 0 || got > n - total || (answer != kResultOk && !anyRead)) {
                failed = true;
                break;
            }
            if (answer != kResultOk || got == 0)
                break;
            total += got;
            anyRead = true;
        }
        return total;
    }

    Status readRaw(uint8 b[4])
    {
        const int32 got = readSome(b, 4);
        if (got == 4)
            return kOk;
        return got == 0 && !failed ? kAtEnd : kBroken;
    }

    Status readInt(int32& v)
    {
        uint8 b[4];
        const Status s = readRaw(b);
        if (s == kOk)
            v = le32(b);
        return s;
    }

    // Exactly n bytes, grown step by step so that a size that lies allocates no more
    // than the bytes that are really there.
    bool readBytes(int64 n, std::vector<uint8>& out)
    {
        out.clear();
        while (static_cast<int64>(out.size()) < n) {
            const auto step = static_cast<int32>(std::min<int64>(kStepBytes, n - static_cast<int64>(out.size())));
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(step));
            if (readSome(out.data() + at, step) != step) {
                out.clear();
                return false;
            }
        }
        return true;
    }

    // Moves to an offset counted from where the stream started.
    bool seekTo(int64 offset)
    {
        int64 result = -1;
        return stream->seek(base + offset, IBStream::kIBSeekSet, &result) == kResultOk && result == base + offset;
    }

private:
    IBStream* stream;
    int64 base = 0;
    bool failed = false;
    bool anyRead = false;
};

// A size field followed by its block. A missing size (clean end) is an error unless
// optional is set, in which case it reports kAtEnd.
Reader::Status readSizedBlock(Reader& r, std::vector<uint8>& out)
{
    int32 size = 0;
    const Reader::Status s = r.readInt(size);
    if (s != Reader::kOk)
        return s;
    if (size < 0)
        return Reader::kBroken;
    return r.readBytes(size, out) ? Reader::kOk : Reader::kBroken;
}

bool isTag(const uint8 b[4], const char* tag) { return std::memcmp(b, tag, 4) == 0; }

} // namespace

std::vector<int32> ZelVstStateStream::listedCodes(zelPlugin::IDSPInterface* dsp)
{
    std::vector<int32> codes;
    if (!dsp)
        return codes;
    for (int32 n = 0; n < kMaxListedCodes; ++n) {
        const int32 code = dsp->getDataCode(n);
        if (code == 0)
            break;
        codes.push_back(code);
    }
    return codes;
}

void ZelVstStateStream::gather(zelPlugin::IDSPInterface* dsp, zelPlugin::CPlugin* plugin,
                               zelPlugin::IRTASGUIInterface* editor, ZelVstStateImage& image)
{
    image = ZelVstStateImage{};
    if (dsp) {
        const int32 n = dsp->getParameterCount(false);
        image.values.reserve(static_cast<std::size_t>(std::max(n, 0)));
        for (int32 i = 0; i < n; ++i)
            image.values.push_back(dsp->getParameter(i));
    }

    // The plug-in object hands out a new[] array that the caller frees.
    auto takeChunk = [plugin](int32 code, std::vector<uint8>& out) {
        out.clear();
        if (!plugin)
            return;
        int32 size = 0;
        const void* data = plugin->getChunk(code, &size);
        if (!data)
            return;
        if (size > 0) {
            const auto* bytes = static_cast<const uint8*>(data);
            out.assign(bytes, bytes + size);
        }
        delete[] static_cast<const char*>(data);
    };
    takeChunk('chnk', image.chunk);
    takeChunk('midi', image.midi);

    if (editor) {
        int32 size = 0;
        const char* state = editor->saveState(&size);
        if (state && size > 0)
            image.editor.assign(reinterpret_cast<const uint8*>(state), reinterpret_cast<const uint8*>(state) + size);
    }

    for (int32 code : listedCodes(dsp)) {
        image.further.emplace_back();
        takeChunk(code, image.further.back());
    }
}

bool ZelVstStateStream::write(IBStream* stream, const ZelVstStateImage& image)
{
    if (!stream)
        return false;
    auto put = [stream](const void* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const auto step = static_cast<int32>(std::min<std::size_t>(size - done, 1u << 30));
            int32 written = 0;
            if (stream->write(const_cast<uint8*>(static_cast<const uint8*>(data) + done), step, &written) != kResultOk ||
                written != step)
                return false;
            done += static_cast<std::size_t>(step);
        }
        return true;
    };
    auto putInt = [&put](uint32 v) {
        uint8 b[4];
        putLe32(b, v);
        return put(b, 4);
    };
    auto putBlock = [&](const std::vector<uint8>& block) {
        return putInt(static_cast<uint32>(block.size())) && (block.empty() || put(block.data(), block.size()));
    };

    if (!putInt(static_cast<uint32>(image.values.size())))
        return false;
    for (float v : image.values) {
        uint32 bits = 0;
        std::memcpy(&bits, &v, 4);
        if (!putInt(bits))
            return false;
    }
    if (!putBlock(image.chunk) || !putBlock(image.midi) || !putBlock(image.editor))
        return false;
    for (const auto& block : image.further)
        if (!putBlock(block))
            return false;
    return true;
}

namespace {

// Everything after the first four bytes: the headers, the values and the blocks.
bool readAfterHead(Reader& r, uint8 head[4], int32 vstwOffset, int32 furtherCount, ZelVstStateImage& image)
{
    if (isTag(head, "VstW")) {
        if (!r.seekTo(vstwOffset) || r.readRaw(head) != Reader::kOk)
            return false;
    }
    if (isTag(head, "CcnK")) {
        if (!r.seekTo(ZelVstStateStream::kCcnKCountOffset) || r.readRaw(head) != Reader::kOk)
            return false;
    }
    const int32 count = le32(head);
    if (count < 0)
        return false;

    std::vector<uint8> raw;
    if (!r.readBytes(static_cast<int64>(count) * 4, raw))
        return false;
    image.values.resize(static_cast<std::size_t>(count));
    for (int32 i = 0; i < count; ++i) {
        const uint32 bits = static_cast<uint32>(le32(raw.data() + 4 * i));
        std::memcpy(&image.values[static_cast<std::size_t>(i)], &bits, 4);
    }

    // The chunk, MIDI and editor blocks are always written.
    if (readSizedBlock(r, image.chunk) != Reader::kOk || readSizedBlock(r, image.midi) != Reader::kOk ||
        readSizedBlock(r, image.editor) != Reader::kOk)
        return false;

    // DSP-listed blocks: an older build may have written fewer of them.
    for (int32 i = 0; i < furtherCount; ++i) {
        std::vector<uint8> block;
        const Reader::Status s = readSizedBlock(r, block);
        if (s == Reader::kAtEnd)
            break;
        if (s != Reader::kOk)
            return false;
        image.further.push_back(std::move(block));
    }
    return true;
}

} // namespace

ZelVstStateStream::ReadResult ZelVstStateStream::read(IBStream* stream, int32 vstwOffset, int32 furtherCount,
                                                      ZelVstStateImage& image)
{
    image = ZelVstStateImage{};
    if (!stream)
        return kBroken;
    Reader r(stream);

    uint8 head[4];
    const Reader::Status first = r.readRaw(head);
    if (first == Reader::kAtEnd)
        return kEmpty;
    if (first != Reader::kOk)
        return kBroken;
    return readAfterHead(r, head, vstwOffset, furtherCount, image) ? kComplete : kBroken;
}

void ZelVstStateStream::apply(const ZelVstStateImage& image, const std::vector<int32>& codes,
                              zelPlugin::IDSPInterface* dsp, zelPlugin::CPlugin* plugin,
                              zelPlugin::IRTASGUIInterface* editor, bool isPreset)
{
    auto hand = [plugin](int32 code, const std::vector<uint8>& block) {
        if (plugin && !block.empty())
            plugin->setChunk(code, block.data(), static_cast<int32>(block.size()));
    };
    hand('chna', image.chunk);
    hand('midi', image.midi);
    if (editor && !image.editor.empty())
        editor->restoreState(reinterpret_cast<const char*>(image.editor.data()),
                             static_cast<int32>(image.editor.size()), isPreset);
    for (std::size_t i = 0; i < image.further.size() && i < codes.size(); ++i)
        hand(codes[i], image.further[i]);

    if (dsp) {
        const auto published = static_cast<std::size_t>(std::max(dsp->getParameterCount(false), 0));
        for (std::size_t i = 0; i < image.values.size() && i < published; ++i) {
            float v = image.values[i];
            if (std::isnan(v))
                continue;
            v = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
            dsp->setParameter(static_cast<int32>(i), v);
        }
    }
    if (plugin)
        plugin->setChunk('plfi', nullptr, 0);
}

bool ZelVstStateStream::save(IBStream* stream, zelPlugin::IDSPInterface* dsp, zelPlugin::CPlugin* plugin,
                             zelPlugin::IRTASGUIInterface* editor)
{
    if (!dsp)
        return false;
    ZelVstStateImage image;
    gather(dsp, plugin, editor, image);
    return write(stream, image);
}

bool ZelVstStateStream::accepts(const ZelVstStateImage& image, const std::vector<int32>& codes,
                                zelPlugin::CPlugin* plugin)
{
    if (!plugin)
        return true;
    auto takes = [plugin](int32 code, const std::vector<uint8>& block) {
        return block.empty() || plugin->checkChunk(code, block.data(), static_cast<int32>(block.size()));
    };
    if (!takes('chna', image.chunk) || !takes('midi', image.midi))
        return false;
    for (std::size_t i = 0; i < image.further.size() && i < codes.size(); ++i)
        if (!takes(codes[i], image.further[i]))
            return false;
    return true;
}

bool ZelVstStateStream::load(IBStream* stream, int32 vstwOffset, zelPlugin::IDSPInterface* dsp,
                             zelPlugin::CPlugin* plugin, zelPlugin::IRTASGUIInterface* editor, bool isPreset,
                             bool announceSession)
{
    if (!dsp)
        return false;
    const std::vector<int32> codes = listedCodes(dsp);
    ZelVstStateImage image;
    const ReadResult result = read(stream, vstwOffset, static_cast<int32>(codes.size()), image);
    if (result == kBroken || (result == kComplete && !accepts(image, codes, plugin)))
        return false;
    if (announceSession)
        dsp->setData('sess', nullptr, 0);
    if (result == kEmpty) {
        // Nothing to restore; the load still ends with its notice.
        if (plugin)
            plugin->setChunk('plfi', nullptr, 0);
        return true;
    }
    // The processor's load opens a state load of the plug-in object's; the controller's,
    // whose state is the second share of the one the processor loaded, continues it.
    if (plugin)
        plugin->beginStateLoad(!announceSession);
    apply(image, codes, dsp, plugin, editor, isPreset);
    if (plugin)
        plugin->endStateLoad();
    return true;
}

} // namespace Vst
} // namespace Steinberg
