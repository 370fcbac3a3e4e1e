#include "platform/RexTextBackend.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/decimal_text.h"

namespace plat {

namespace {

int s_initResult = kRexOk;
int s_built = 0;
int s_inits = 0;
int s_uninits = 0;
int s_live = 0;

constexpr std::int32_t kMaxSlices = 4096;
constexpr std::int32_t kMaxSliceFrames = 1 << 24;

struct Loop {
    RexInfo info{};
    std::vector<RexSliceInfo> slices;
    int failCreate = kRexOk, failInfo = kRexOk, failBuffer = kRexOk, failSlice = kRexOk, failRender = kRexOk;
    int failInit = kRexOk;
};

// Reads one integer after p; false when none follows on the line.
bool readInt(const char*& p, const char* end, long long& value)
{
    return readDecimal(p, end, value, 100000000000LL);
}

std::int32_t clamp32(long long v)
{
    return static_cast<std::int32_t>(v > 0x7FFFFFFFLL ? 0x7FFFFFFFLL : v < -0x7FFFFFFFLL ? -0x7FFFFFFFLL : v);
}

// Parses the description; code 106 when a line is not understood.
int parse(const void* bytes, std::int32_t size, Loop& loop)
{
    if (!bytes || size <= 0)
        return kRexFileCorrupt;
    const char* p = static_cast<const char*>(bytes);
    const char* end = p + size;
    loop.info.channels = 1;
    loop.info.sampleRate = 44100;
    loop.info.tempo = 120000;
    loop.info.originalTempo = 120000;
    loop.info.numerator = 4;
    loop.info.denominator = 4;
    loop.info.bitDepth = 16;
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char* w = p;
        while (w < lineEnd && (*w == ' ' || *w == '\t' || *w == '\r'))
            ++w;
        const char* wordEnd = w;
        while (wordEnd < lineEnd && *wordEnd > ' ')
            ++wordEnd;
        const std::string word(w, wordEnd);
        const char* q = wordEnd;
        long long a = 0, b = 0;
        if (word.empty() || word[0] == '#') {
        } else if (word == "channels" && readInt(q, lineEnd, a)) {
            loop.info.channels = clamp32(a);
        } else if (word == "rate" && readInt(q, lineEnd, a)) {
            loop.info.sampleRate = clamp32(a);
        } else if (word == "tempo" && readInt(q, lineEnd, a)) {
            loop.info.tempo = clamp32(a);
        } else if (word == "original" && readInt(q, lineEnd, a)) {
            loop.info.originalTempo = clamp32(a);
        } else if (word == "signature" && readInt(q, lineEnd, a) && readInt(q, lineEnd, b)) {
            loop.info.numerator = clamp32(a);
            loop.info.denominator = clamp32(b);
        } else if (word == "bits" && readInt(q, lineEnd, a)) {
            loop.info.bitDepth = clamp32(a);
        } else if (word == "slice" && readInt(q, lineEnd, a) && readInt(q, lineEnd, b)) {
            if (loop.slices.size() >= static_cast<std::size_t>(kMaxSlices) || b < 0 || b > kMaxSliceFrames)
                return kRexFileCorrupt;
            loop.slices.push_back({clamp32(a), clamp32(b)});
        } else if (word == "fail") {
            while (q < lineEnd && (*q == ' ' || *q == '\t'))
                ++q;
            const char* n = q;
            while (q < lineEnd && *q > ' ')
                ++q;
            const std::string what(n, q);
            if (!readInt(q, lineEnd, a))
                return kRexFileCorrupt;
            const int code = static_cast<int>(clamp32(a));
            if (what == "create")
                loop.failCreate = code;
            else if (what == "info")
                loop.failInfo = code;
            else if (what == "buffer")
                loop.failBuffer = code;
            else if (what == "slice")
                loop.failSlice = code;
            else if (what == "render")
                loop.failRender = code;
            else
                return kRexFileCorrupt;
        } else {
            return kRexFileCorrupt;
        }
        p = lineEnd + 1;
    }
    loop.info.sliceCount = static_cast<std::int32_t>(loop.slices.size());
    std::int32_t last = 0;
    for (const RexSliceInfo& s : loop.slices)
        last = s.ppqPosition > last ? s.ppqPosition : last;
    loop.info.ppqLength = last + kRexTicksPerQuarter;
    return kRexOk;
}

} // namespace

void RexTextBackend::setInitResult(int code)
{
    s_initResult = code;
}

int RexTextBackend::backendsBuilt()
{
    return s_built;
}

int RexTextBackend::initCalls()
{
    return s_inits;
}

int RexTextBackend::uninitCalls()
{
    return s_uninits;
}

int RexTextBackend::liveObjects()
{
    return s_live;
}

RexTextBackend::RexTextBackend()
{
    ++s_built;
}

int RexTextBackend::init()
{
    ++s_inits;
    initialised_ = s_initResult == kRexOk;
    return s_initResult;
}

int RexTextBackend::uninit()
{
    ++s_uninits;
    initialised_ = false;
    return kRexOk;
}

int RexTextBackend::create(RexHandle* handle, const void* bytes, std::int32_t size)
{
    if (!handle)
        return kRexNotLoaded;
    *handle = nullptr;
    if (!initialised_)
        return kRexNotLoaded;
    auto* loop = new Loop();
    const int code = parse(bytes, size, *loop);
    if (code != kRexOk || loop->failCreate != kRexOk) {
        const int answer = code != kRexOk ? code : loop->failCreate;
        delete loop;
        return answer;
    }
    *handle = loop;
    ++s_live;
    return kRexOk;
}

int RexTextBackend::getInfo(RexHandle handle, std::int32_t infoSize, RexInfo* info)
{
    auto* loop = static_cast<Loop*>(handle);
    if (!loop || !info || infoSize < static_cast<std::int32_t>(sizeof(RexInfo)))
        return kRexNotLoaded;
    if (loop->failInfo != kRexOk)
        return loop->failInfo;
    *info = loop->info;
    return kRexOk;
}

int RexTextBackend::getInfoFromBuffer(std::int32_t size, const void* bytes, std::int32_t infoSize, RexInfo* info)
{
    if (!initialised_ || !info || infoSize < static_cast<std::int32_t>(sizeof(RexInfo)))
        return kRexNotLoaded;
    Loop loop;
    const int code = parse(bytes, size, loop);
    if (code != kRexOk)
        return code;
    if (loop.failBuffer != kRexOk)
        return loop.failBuffer;
    *info = loop.info;
    return kRexOk;
}

int RexTextBackend::getSliceInfo(RexHandle handle, std::int32_t slice, std::int32_t infoSize, RexSliceInfo* info)
{
    auto* loop = static_cast<Loop*>(handle);
    if (!loop || !info || infoSize < static_cast<std::int32_t>(sizeof(RexSliceInfo)) || slice < 0 ||
        slice >= static_cast<std::int32_t>(loop->slices.size()))
        return kRexNotLoaded;
    if (loop->failSlice != kRexOk)
        return loop->failSlice;
    *info = loop->slices[static_cast<std::size_t>(slice)];
    return kRexOk;
}

int RexTextBackend::renderSlice(RexHandle handle, std::int32_t slice, std::int32_t frames, float* left, float* right)
{
    auto* loop = static_cast<Loop*>(handle);
    if (!loop || !left || slice < 0 || slice >= static_cast<std::int32_t>(loop->slices.size()) || frames < 0)
        return kRexNotLoaded;
    if (loop->failRender != kRexOk)
        return loop->failRender;
    const std::int32_t length = loop->slices[static_cast<std::size_t>(slice)].frameLength;
    for (std::int32_t k = 0; k < frames; ++k) {
        const float v = k < length ? rampValue(k, length) : 0.0f;
        left[k] = v;
        if (right)
            right[k] = -v;
    }
    return kRexOk;
}

int RexTextBackend::destroy(RexHandle* handle)
{
    if (!handle || !*handle)
        return kRexNotLoaded;
    delete static_cast<Loop*>(*handle);
    *handle = nullptr;
    --s_live;
    return kRexOk;
}

} // namespace plat
