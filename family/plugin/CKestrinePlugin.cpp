/*
 * Serves the host's calls on one plug-in instance: state blocks in and out, and idle work. A state
 * block with a versioned code is unwrapped through ChunkFields before its payload goes to the
 * Router. Other blocks reach the Router as they are, if their code has its own branch or the DSP
 * lists it. A block from a newer build changes no DSP state; it leaves a flag, a message to the
 * editor and a queued alert, which a later idle call triggers. The action queue is shared between
 * threads and has its own mutex.
 */
#include "family/plugin/CKestrinePlugin.h"

#include <QByteArray>
#include <cstring>

#include "family/plugin/BoundedDataReader.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/QDataStreamQt43.h"
#include "framework/InterfaceIds.h"
#include "zoDODI/zqQtGUI/zqApplication.h"

namespace {

constexpr std::int32_t kCodeChunk = 'chnk';
constexpr std::int32_t kCodeChunkApply = 'chna';
constexpr std::int32_t kCodeChunkCheck = 'chck';
constexpr std::int32_t kCodeMidi = 'midi';
constexpr std::int32_t kCodeEditorLock = 'elck';
constexpr std::int32_t kCodePresetLoaded = 'plfi';
constexpr std::int32_t kCodeLatency = 'ltcy';

// A DSP lists its state codes until it answers 0; a list longer than this is broken.
constexpr std::int32_t kMaxListedCodes = 1024;

const char* const kIncompatibleTitle = "incompatible settings";
const char* const kIncompatibleText =
    "The settings you are trying to load are incompatible with this version of the plug-in. \n "
    "Please upgrade to the latest version!";

// Codes whose bytes may come wrapped. Only 'chnk' and 'midi' are also written wrapped, by
// getChunk.
bool isVersionedCode(std::int32_t code)
{
    return code == kCodeChunkCheck || code == kCodeChunkApply || code == kCodeChunk || code == kCodeMidi;
}

// The fields of a versioned chunk, read in turn from its bytes (which it does not copy):
// fields 1 to 3 (leading number, product name, data version) on construction, the rest
// through reader.
struct ChunkFields {
    ChunkFields(const void* data, std::int32_t size)
        : bytes(QByteArray::fromRawData(static_cast<const char*>(data), size)), stream(bytes), reader(stream)
    {
        std::int32_t leading = 0;
        QString name;
        // Reading stops at the first field that fails, so callers test headerRead before they ask
        // newer(), which means nothing without a version.
        headerRead = reader.readInt32(leading) && reader.readString(name, CKestrinePlugin::kMaxNameBytes) &&
                     reader.readInt32(version);
    }
    // A newer build's chunk, whose later fields this build does not know.
    bool newer() const { return version > CKestrinePlugin::kLeadingNumber; }

    // The order of these three members matters: stream is built on bytes and reader on stream, and
    // C++ initializes members in the order of declaration.
    const QByteArray bytes;
    QDataStreamQt43 stream;
    BoundedDataReader reader;
    bool headerRead = false;
    std::int32_t version = 0;
};

char* copyBytes(const void* data, std::int32_t size)
{
    char* copy = new char[static_cast<std::size_t>(size)];
    std::memcpy(copy, data, static_cast<std::size_t>(size));
    return copy;
}

} // namespace

IKestrineSettingsCompatibility::~IKestrineSettingsCompatibility() = default;

CKestrinePlugin::CKestrinePlugin(zelPlugin::CExternalInterfaceAdapter* adapter, const QString& productName)
    : zelPlugin::CPlugin(0), adapter_(adapter), streamInfo_(new zqStreamInfo), productName_(productName)
{
    addComponent(streamInfo_);
}

CKestrinePlugin::~CKestrinePlugin()
{
    // Taken out of the component list first, so that the list never holds a deleted object.
    removeComponent(streamInfo_);
    delete streamInfo_;
    delete holder_;
    delete assignments_;
    std::lock_guard<std::mutex> lock(actionsMutex_);
    // Actions still waiting are dropped without being triggered.
    for (KestrinePendingAction* a : pendingActions_)
        delete a;
    pendingActions_.clear();
}

void CKestrinePlugin::setRouterFace(zelPlugin::IDSPInterface* router)
{
    routerFace_ = router;
    // Stays null for a null router or one without a MIDI interface; idle() tests for that.
    routerMidi_ = dynamic_cast<zelPlugin::IMIDIInterface*>(router);
}

// --- idle ---

void CKestrinePlugin::idle()
{
    if (routerMidi_)
        routerMidi_->idle();
    if (assignments_)
        assignments_->idle();
    // The action leaves the queue under the lock but is triggered after it is released. The mutex
    // is not recursive, so an action that queues another one would otherwise deadlock. Three
    // queued actions take three idle calls.
    KestrinePendingAction* action = nullptr;
    {
        std::lock_guard<std::mutex> lock(actionsMutex_);
        if (!pendingActions_.empty()) {
            action = pendingActions_.front();
            pendingActions_.pop_front();
        }
    }
    if (action) {
        action->trigger();
        delete action;
    }
}

void CKestrinePlugin::editorIdle()
{
    if (editorFace_)
        editorFace_->idle();
    // Where the host runs no Qt event loop, Qt's timers and posted events run from here.
    zqApplication::serviceTick();
}

void CKestrinePlugin::queueAction(KestrinePendingAction* action)
{
    if (!action)
        return;
    std::lock_guard<std::mutex> lock(actionsMutex_);
    pendingActions_.push_back(action);
}

int CKestrinePlugin::pendingActionCount() const
{
    std::lock_guard<std::mutex> lock(actionsMutex_);
    return static_cast<int>(pendingActions_.size());
}

bool CKestrinePlugin::isSettingsIncompatible()
{
    return settingsIncompatible_;
}

// --- state blocks ---

void CKestrinePlugin::beginStateLoad(bool continuesLast)
{
    inStateLoad_ = true;
    // A load that continues the last one keeps the mark, so a warning already given is not
    // repeated.
    if (!continuesLast)
        loadWarned_ = false;
}

void CKestrinePlugin::endStateLoad()
{
    inStateLoad_ = false;
}

// Asks the DSP for its codes from index 0 upward. Since 0 ends the list, code 0 itself is never
// listed, and without a Router no code is.
bool CKestrinePlugin::isListedCode(std::int32_t code)
{
    if (!routerFace_)
        return false;
    for (std::int32_t n = 0; n < kMaxListedCodes; ++n) {
        const std::int32_t listed = routerFace_->getDataCode(n);
        if (listed == 0)
            return false;
        if (listed == code)
            return true;
    }
    return false;
}

bool CKestrinePlugin::isVersionedChunk(std::int32_t code, const void* data, std::int32_t size) const
{
    if (!isVersionedCode(code) || size <= 4 || !data)
        return false;
    // The closing tag is put together byte by byte, high byte first, so neither the alignment of
    // the data nor the byte order of the machine matters: DE AD BE EF gives 0xDEADBEEF.
    const auto* end = static_cast<const unsigned char*>(data) + size - 4;
    const std::uint32_t last = (std::uint32_t(end[0]) << 24) | (std::uint32_t(end[1]) << 16) |
                               (std::uint32_t(end[2]) << 8) | std::uint32_t(end[3]);
    return last == tag_;
}

char* CKestrinePlugin::writeVersionedChunk(std::int32_t code, std::int32_t* size)
{
    // The order of the fields must match what ChunkFields, checkChunk, chunkReadsWhole and
    // readVersionedChunk read.
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    stream << static_cast<qint32>(kLeadingNumber);
    writeStreamString(stream, productName_);
    stream << static_cast<qint32>(dataVersion_);
    std::int32_t payloadSize = 0;
    const void* payload = routerFace_ ? routerFace_->getData(code, &payloadSize) : nullptr;
    // No data goes out as a null byte array, which Qt's stream marks differently from an empty
    // one; readVersionedChunk turns it back into a null pointer.
    if (payload && payloadSize > 0)
        stream << QByteArray(static_cast<const char*>(payload), payloadSize);
    else
        stream << QByteArray();
    // Without assignments or holder the field is left out altogether, and the tag follows the
    // payload directly.
    if (code == kCodeMidi && assignments_ && holder_)
        stream << assignments_->toByteArray(holder_);
    stream << static_cast<quint32>(tag_);
    *size = bytes.size();
    return copyBytes(bytes.constData(), bytes.size());
}

const void* CKestrinePlugin::getChunk(std::int32_t code, std::int32_t* size)
{
    if (!size)
        return nullptr;
    if (code == kCodeMidi || code == kCodeChunk)
        return writeVersionedChunk(code, size);
    if (!routerFace_)
        return nullptr;
    if (isListedCode(code)) {
        std::int32_t n = 0;
        const void* data = routerFace_->getData(code, &n);
        if (data && n >= 1) {
            *size = n;
            return copyBytes(data, n);
        }
    }
    if (code == kCodeLatency) {
        std::int32_t n = 0;
        const void* data = routerFace_->getData(kCodeLatency, &n);
        if (data) {
            *size = n;
            return data;
        }
    }
    return nullptr;
}

// A dry run of setChunk: it walks the same fields but touches neither the DSP nor the assignment
// table.
bool CKestrinePlugin::checkChunk(std::int32_t code, const void* data, std::int32_t size)
{
    if (size < 0 || (size > 0 && !data))
        return false;
    if (!isVersionedChunk(code, data, size))
        return true;
    ChunkFields fields(data, size);
    if (!fields.headerRead)
        return false;
    if (fields.newer())
        return true; // loads nothing, with a warning
    BoundedDataReader& reader = fields.reader;
    QByteArray payload;
    if (!reader.readBytes(payload))
        return false;
    if (code != kCodeMidi || !assignments_ || !holder_)
        return true;
    QByteArray assignmentBytes;
    if (!reader.readBytes(assignmentBytes))
        return true; // no assignment field: the DSP's part alone
    // The assignment field is a stream of its own, a record count followed by the records. The
    // count is taken off here, and checkAssignments goes on from the first record.
    QDataStreamQt43 assignmentStream(assignmentBytes);
    BoundedDataReader countReader(assignmentStream);
    std::int32_t n = 0;
    return countReader.readInt32(n) && n >= 0 && n <= InstanceAssignments::kMaxRecords &&
           assignments_->checkAssignments(assignmentStream, holder_, n);
}

bool CKestrinePlugin::chunkReadsWhole(std::int32_t code, const void* data, std::int32_t size)
{
    if (size < 0 || (size > 0 && !data) || !isVersionedChunk(code, data, size))
        return false;
    ChunkFields fields(data, size);
    if (!fields.headerRead)
        return false;
    if (fields.newer())
        return true;
    BoundedDataReader& reader = fields.reader;
    QByteArray field;
    if (!reader.readBytes(field))
        return false;
    // More than 4 bytes left means that an assignment field stands before the tag; a 'midi' chunk
    // written without one has just the tag left.
    if (code == kCodeMidi && reader.remaining() > 4 && !reader.readBytes(field))
        return false;
    return reader.remaining() == 4; // the tag and nothing else
}

bool CKestrinePlugin::readVersionedChunk(std::int32_t code, const char* data, std::int32_t size)
{
    ChunkFields fields(data, size);
    if (!fields.headerRead)
        return false;
    BoundedDataReader& reader = fields.reader;

    // The chunk's data version is measured against kLeadingNumber: 104000000 and below load,
    // 104000001 is refused.
    const bool incompatible = fields.newer();
    settingsIncompatible_ = incompatible;
    if (incompatible && !(inStateLoad_ && loadWarned_)) {
        queueAction(new KestrineAlertAction(QString::fromUtf8(kIncompatibleTitle), QString::fromUtf8(kIncompatibleText)));
        if (inStateLoad_)
            loadWarned_ = true;
    }
    static const std::int32_t kEditorId = zel::InterfaceId::Editor;
    if (auto* gui = dynamic_cast<IKestrineSettingsCompatibility*>(getInterface(kEditorId)))
        gui->setSettingsCompatible(!incompatible);
    // The block counts as taken, although nothing of it reached the DSP and the settings in force
    // stay.
    if (incompatible)
        return true;

    QByteArray payload;
    bool payloadNull = true;
    if (!reader.readBytes(payload, &payloadNull))
        return false;
    const void* payloadData = payloadNull ? nullptr : payload.constData();

    if (code != kCodeMidi)
        return routerFace_ ? routerFace_->setData(code, payloadData, payload.size()) : false;

    // The two halves of a 'midi' block are taken independently: records are still read when the
    // DSP refuses its payload, and either success makes the block count as accepted.
    const bool dspAccepted = routerFace_ ? routerFace_->setData(kCodeMidi, payloadData, payload.size()) : false;
    if (!assignments_ || !holder_)
        return true;
    QByteArray assignmentBytes;
    if (!reader.readBytes(assignmentBytes))
        return dspAccepted;
    QDataStreamQt43 assignmentStream(assignmentBytes);
    BoundedDataReader countReader(assignmentStream);
    std::int32_t n = 0;
    const bool read = countReader.readInt32(n) && n >= 0 && n <= InstanceAssignments::kMaxRecords &&
                      assignments_->readAssignments(assignmentStream, holder_, n);
    return dspAccepted || read;
}

bool CKestrinePlugin::setChunk(std::int32_t code, const void* data, std::int32_t size)
{
    if (size < 0 || (size > 0 && !data))
        return false;
    if (code == kCodeEditorLock)
        return routerFace_ ? routerFace_->setData(code, data, size) : false;
    // Bytes without the closing tag are not a wrapped chunk and go to the DSP unchanged.
    if (isVersionedCode(code)) {
        if (isVersionedChunk(code, data, size))
            return readVersionedChunk(code, static_cast<const char*>(data), size);
        return routerFace_ ? routerFace_->setData(code, data, size) : false;
    }
    // Passed on as a bare notification; the bytes that came with it are dropped.
    if (code == kCodePresetLoaded)
        return routerFace_ ? routerFace_->setData(kCodePresetLoaded, nullptr, 0) : false;
    // Also covers a missing Router, for which isListedCode answers false, so the call below needs
    // no test of its own.
    if (!isListedCode(code))
        return false;
    return routerFace_->setData(code, data, size);
}
