#pragma once
// The VST identifier block of the embedded configuration ":/PluginConfig.xml": the
// class IDs of processor and controller, the VST 2 unique ID, the plug-in name and
// category, and the fixed build version. The factory reads them on its first build, the
// VST 2 entry before every effect creation, the processor when it is constructed.
#include "pluginterfaces/base/funknown.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace Steinberg {
namespace Vst {

// The embedded configuration document.
extern const char* const kZelVstConfigPath;        // ":/PluginConfig.xml"
// The product's build version: four numbers and a build tag.
extern const char* const kZelVstVersionText;

// Process-wide values; empty texts and all-zero IDs until read.
struct ZelVstConfigValues
{
    TUID processorClassId = {};
    TUID controllerClassId = {};
    int32 vst2UniqueId = 0;     // first four bytes of VSTID2, first byte lowest
    std::string pluginName;     // UTF-8
    std::string category;       // UTF-8, e.g. "Instrument|Synth"
    std::string version;        // kZelVstVersionText
    bool read = false;
};

// What went wrong while reading the values; empty when the block is complete. The values
// are filled in any case (missing ones empty or zero), so a caller may go on with them.
struct ZelVstConfigStatus
{
    QStringList problems;
    bool ok() const { return problems.isEmpty(); }
    QString message() const { return problems.join(QStringLiteral("; ")); }
};

// The text of VST_IDS/<name> of the document, empty when the document, the block or
// the element is missing.
QString readVstIdsValue(const QString& name, const QString& documentPath = QString::fromLatin1(kZelVstConfigPath));

// 32 hexadecimal digits -> 16 bytes in the SDK's COM-compatible order (first eight
// digits little-endian in bytes 0..3, next four in 4..5, next four in 6..7, then eight
// byte pairs in order). Any other text leaves out all zero and answers false.
bool classIdFromText(const QByteArray& text, TUID out);

// Class ID of the processor (which = 0) or the controller (which = 1) from the document.
void readClassId(int which, TUID out, const QString& documentPath = QString::fromLatin1(kZelVstConfigPath));

// Reads every value of the block into the process-wide values and marks them read.
ZelVstConfigStatus readZelVstConfigValues(const QString& documentPath = QString::fromLatin1(kZelVstConfigPath));

// The process-wide values (read or not; see .read).
const ZelVstConfigValues& zelVstConfigValues();
// Reads the embedded document's values once for the process (any thread, several at once:
// the first caller reads, the others wait for it) and answers them.
const ZelVstConfigValues& ensureZelVstConfigValues();

// Test support: back to the unread state.
void resetZelVstConfigValues();

} // namespace Vst
} // namespace Steinberg
