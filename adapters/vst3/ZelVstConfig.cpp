/*
 * Loads the VST_IDS block of an XML document into one process-wide record, gValues. The path runs
 * from bytes to a parsed tree to the block element, then to one text per child, which becomes a
 * class ID, a packed 32-bit ID or a UTF-8 string. ensureZelVstConfigValues does this once under a
 * lock, while readVstIdsValue and readClassId parse the document afresh and leave gValues alone.
 * Missing or malformed data ends as empty or zero values.
 */
#include "adapters/vst3/ZelVstConfig.h"

#include <mutex>

#include "resources/TorvixResources.h"

#include <QByteArray>
#include <QDomDocument>
#include <QResource>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace Steinberg {
namespace Vst {

const char* const kZelVstConfigPath = ":/PluginConfig.xml";
const char* const kZelVstVersionText = "1.0.0.1 L64";

namespace {

ZelVstConfigValues gValues;

// The document's bytes, from the library's resources (a path starting with ':') or a file.
// No Qt object is made on the calling thread: a host asks for the factory before it may make
// a Qt application of its own, and Qt's main thread is the first thread to make one.
bool readDocument(const QString& documentPath, QByteArray& bytes)
{
    if (documentPath.startsWith(QLatin1Char(':'))) {
        torvix::initResources();
        const QResource resource(documentPath);
        if (!resource.isValid())
            return false;
        bytes = resource.uncompressedData();
        return true;
    }
    std::ifstream file(documentPath.toStdString(), std::ios::binary);
    if (!file)
        return false;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return false;
    bytes = QByteArray(text.data(), static_cast<int>(text.size()));
    return true;
}

// Opens and parses the document and finds its VST_IDS block. On failure block stays
// null and problem says why.
QDomElement loadVstIds(const QString& documentPath, QDomDocument& doc, QString* problem)
{
    QByteArray bytes;
    if (!readDocument(documentPath, bytes)) {
        if (problem)
            *problem = QStringLiteral("cannot open %1").arg(documentPath);
        return {};
    }
    QString error;
    int line = 0;
    int column = 0;
    // Parsed from text: the overload for bytes reads them through a buffer device (a Qt
    // object). The document is UTF-8.
    if (!doc.setContent(QString::fromUtf8(bytes), &error, &line, &column)) {
        if (problem)
            *problem = QStringLiteral("%1 is not well-formed XML (line %2, column %3: %4)")
                           .arg(documentPath).arg(line).arg(column).arg(error);
        return {};
    }
    // Only a direct child of the root element counts, and the first one if there are several.
    QDomElement block = doc.documentElement().firstChildElement(QStringLiteral("VST_IDS"));
    if (block.isNull() && problem)
        *problem = QStringLiteral("%1 has no VST_IDS element").arg(documentPath);
    return block;
}

// present tells an empty element from a missing one, as the text is empty for both. Of several
// elements with the same name the first is taken.
QString childText(const QDomElement& block, const QString& name, bool* present)
{
    const QDomElement e = block.firstChildElement(name);
    if (present)
        *present = !e.isNull();
    return e.isNull() ? QString() : e.text();
}

// "ABCD" gives 0x44434241 and "AB" gives 0x00004241; bytes after the fourth are ignored. The cast
// to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher bytes.
int32 uniqueIdFromText(const QByteArray& text)
{
    uint32 id = 0;
    for (int i = 0; i < 4 && i < text.size(); ++i)
        id |= static_cast<uint32>(static_cast<unsigned char>(text[i])) << (8 * i);
    return static_cast<int32>(id);
}

} // namespace

QString readVstIdsValue(const QString& name, const QString& documentPath)
{
    QDomDocument doc;
    const QDomElement block = loadVstIds(documentPath, doc, nullptr);
    return block.isNull() ? QString() : childText(block, name, nullptr);
}

bool classIdFromText(const QByteArray& text, TUID out)
{
    // Cleared first, so that both refusals below leave zeros behind.
    std::memset(out, 0, sizeof(TUID));
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // With all 32 characters known to be hexadecimal digits, none of the conversions below can
    // fail, so ok is passed but not looked at.
    bool ok = false;
    const uint32 l1 = text.mid(0, 8).toUInt(&ok, 16);
    const uint32 w1 = text.mid(8, 4).toUInt(&ok, 16);
    const uint32 w2 = text.mid(12, 4).toUInt(&ok, 16);
    unsigned char bytes[16];
    // A text starting 0123456789ABCDEF gives the bytes 67 45 23 01, AB 89, EF CD: the first three
    // groups are reversed byte by byte, the last eight bytes keep their order.
    bytes[0] = static_cast<unsigned char>(l1);
    bytes[1] = static_cast<unsigned char>(l1 >> 8);
    bytes[2] = static_cast<unsigned char>(l1 >> 16);
    bytes[3] = static_cast<unsigned char>(l1 >> 24);
    bytes[4] = static_cast<unsigned char>(w1);
    bytes[5] = static_cast<unsigned char>(w1 >> 8);
    bytes[6] = static_cast<unsigned char>(w2);
    bytes[7] = static_cast<unsigned char>(w2 >> 8);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = static_cast<unsigned char>(text.mid(16 + 2 * i, 2).toUInt(&ok, 16));
    std::memcpy(out, bytes, sizeof(TUID));
    return true;
}

void readClassId(int which, TUID out, const QString& documentPath)
{
    // Any value of which other than 0 selects the controller.
    const QString name = QString::fromLatin1(which == 0 ? "ProcessorFUID" : "ControllerFUID");
    classIdFromText(readVstIdsValue(name, documentPath).toLatin1(), out);
}

ZelVstConfigStatus readZelVstConfigValues(const QString& documentPath)
{
    ZelVstConfigStatus status;
    QDomDocument doc;
    QString problem;
    const QDomElement block = loadVstIds(documentPath, doc, &problem);
    // Without a block this is the one problem reported; the helpers below then add no line per
    // element.
    if (block.isNull())
        status.problems << problem;

    // The text of one element; a missing element is a problem when the block exists.
    auto text = [&](const char* name, bool* present = nullptr) {
        bool found = false;
        const QString value = block.isNull() ? QString() : childText(block, QString::fromLatin1(name), &found);
        if (!block.isNull() && !found)
            status.problems << QStringLiteral("VST_IDS has no %1 element").arg(QString::fromLatin1(name));
        if (present)
            *present = found;
        return value;
    };
    auto classId = [&](const char* name, TUID out) {
        bool present = false;
        const QString value = text(name, &present);
        // The conversion stands left of && so that it runs, and zeroes out, even when the element
        // is missing. The test of present keeps a missing element, already reported by text, from
        // being reported a second time.
        if (!classIdFromText(value.toLatin1(), out) && present)
            status.problems << QStringLiteral("VST_IDS/%1 is not 32 hexadecimal digits: \"%2\"")
                                   .arg(QString::fromLatin1(name), value);
    };

    classId("ProcessorFUID", gValues.processorClassId);
    classId("ControllerFUID", gValues.controllerClassId);
    gValues.vst2UniqueId = uniqueIdFromText(text("VSTID2").toUtf8());
    gValues.pluginName = text("Name").toUtf8().toStdString();
    gValues.category = text("Category").toUtf8().toStdString();
    // Does not come from the document, so it is filled in even when nothing could be read.
    gValues.version = kZelVstVersionText;
    // Set despite any problems, so ensureZelVstConfigValues does not try a failed document again
    // until a reset.
    gValues.read = true;
    return status;
}

const ZelVstConfigValues& zelVstConfigValues() { return gValues; }

const ZelVstConfigValues& ensureZelVstConfigValues()
{
    static std::mutex mutex;
    // The flag is tested under the lock, so a waiting caller finds the finished values. The lock
    // covers only calls that come through here, not direct calls of readZelVstConfigValues or
    // resetZelVstConfigValues.
    std::lock_guard<std::mutex> lock(mutex);
    if (!gValues.read)
        readZelVstConfigValues();
    return gValues;
}

// The next ensureZelVstConfigValues reads the document again. References handed out earlier stay
// valid but now show the emptied values.
void resetZelVstConfigValues() { gValues = ZelVstConfigValues{}; }

} // namespace Vst
} // namespace Steinberg
