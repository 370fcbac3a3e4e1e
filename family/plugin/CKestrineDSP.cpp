// The product family's DSP: engine instance built from the configuration document,
// preset name and path, state block and the asynchronous MIDI input.
#include "family/plugin/CKestrineDSP.h"

// Engine headers before Qt's: Qt's keyword macros would otherwise rename their fields.
#include "engine/core/N4Patch.h"
#include "resources/TorvixResources.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdlib>
#include <cstring>

using Zel::N4::N4Instance;
using Zel::N4::N4Patch;

CKestrineDSP::CKestrineDSP(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4Instance(parent, streamInfo), zel::CInterfaceComponent(kOwnInterfaceId)
{
    static const char kDefaultPath[] = "/Default";
    setData(kDataPresetPath, kDefaultPath, static_cast<std::int32_t>(sizeof kDefaultPath));

    const std::string xml = configuredPatchXml();
    if (!xml.empty())
        patch_ = createPatch(xml.data(), static_cast<std::int32_t>(xml.size()));
}

CKestrineDSP::~CKestrineDSP()
{
    std::free(presetName_);
    presetName_ = nullptr;
    std::free(presetPath_);
    presetPath_ = nullptr;
}

std::string CKestrineDSP::configuredPatchXml(const char* configPath)
{
    // A stream reader rather than a DOM keeps the attributes in their document order,
    // which the patch reader depends on ("Mute" before "Type" is ignored there).
    torvix::initResources();
    QFile file(QString::fromUtf8(configPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    QXmlStreamReader reader(&file);
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(false);
    int depth = 0;      // element depth below the document element
    int copying = 0;    // depth of the ConfigureN4Instance element while inside it
    bool found = false; // only the first such element counts
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (copying) {
                writer.writeCurrentToken(reader);
            } else if (!found && depth == 2 && reader.name() == QLatin1String("ConfigureN4Instance")) {
                copying = depth;
                found = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (copying && depth == copying)
                copying = 0;
            else if (copying)
                writer.writeCurrentToken(reader);
            --depth;
        } else if (copying && ((token == QXmlStreamReader::Characters && !reader.isWhitespace()) ||
                               token == QXmlStreamReader::EntityReference)) {
            writer.writeCurrentToken(reader); // layout white space is left out
        }
    }
    if (reader.hasError() || !found) // a document that does not parse gives no patch
        return std::string();
    return std::string(text.constData(), static_cast<std::size_t>(text.size()));
}

void CKestrineDSP::addDefaultAssignments(InstanceAssignments*) {}

void CKestrineDSP::notifyData(std::int32_t code)
{
    notifyObservers(5, code, 0.0f);
}

void CKestrineDSP::storePresetText(char*& field, std::int32_t code, const void* data, std::int32_t size)
{
    char* old = field;
    field = nullptr;
    if (data && size >= 2) {
        // Keep the text up to its first zero (or all of it), always terminated.
        const char* bytes = static_cast<const char*>(data);
        std::int32_t n = size < kMaxPresetText ? size : kMaxPresetText - 1;
        const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(n));
        if (zero)
            n = static_cast<std::int32_t>(static_cast<const char*>(zero) - bytes);
        char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (copy) {
            std::memcpy(copy, bytes, static_cast<std::size_t>(n));
            copy[n] = 0;
            field = copy;
        }
    }
    std::free(old);
    if (code != 0)
        notifyData(code);
}

bool CKestrineDSP::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case kDataPresetName:
        storePresetText(presetName_, kDataPresetName, data, size);
        return true;
    case kDataPresetPath: {
        storePresetText(presetPath_, 0, data, size); // announced after the name
        if (presetPath_) {
            const QString path = QString::fromUtf8(presetPath_);
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            const QByteArray name = (slash >= 0 ? path.mid(slash + 1) : path).toUtf8();
            setData(kDataPresetName, name.constData(), name.size() + 1);
        } else {
            setData(kDataPresetName, nullptr, 0);
        }
        notifyData(kDataPresetPath);
        return true;
    }
    case kDataPresetLoaded:
        if (automation_)
            automation_->programNameChanged(presetName_ ? presetName_ : "");
        return true;
    case kDataPresetState:
        setData(kDataPresetPath, data, size);
        setData(kDataPresetLoaded, nullptr, 0);
        return true;
    default:
        return N4Instance::setData(code, data, size);
    }
}

const void* CKestrineDSP::getData(std::int32_t code, std::int32_t* size)
{
    const char* text = nullptr;
    if (code == kDataPresetName)
        text = presetName_;
    else if (code == kDataPresetPath || code == kDataPresetState)
        text = presetPath_;
    if (text) {
        if (size)
            *size = static_cast<std::int32_t>(std::strlen(text) + 1);
        return text;
    }
    return N4Instance::getData(code, size);
}

std::int32_t CKestrineDSP::getDataCode(std::int32_t n)
{
    return n == 0 ? kDataPresetState : 0;
}

bool CKestrineDSP::setStreamInfo(zelPlugin::IStreamInfoInterface* info)
{
    return prepare(dynamic_cast<zqStreamInfo*>(info));
}

void CKestrineDSP::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    drainMidi();
    processBlock(inputs, outputs, frames, flags, offset);
}

bool CKestrineDSP::pushMidi(const std::uint8_t*)
{
    return true;
}

void CKestrineDSP::drainMidi() {}
