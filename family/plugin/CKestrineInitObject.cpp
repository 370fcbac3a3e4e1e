#include "family/plugin/CKestrineInitObject.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QPair>
#include <QSettings>

#include <cstring>
#include <vector>

#include "engine/content/ContentFolder.h"
#include "resources/MidiAssignmentResources.h"
#include "resources/TorvixResources.h"

namespace {

// The text of an element: the data of its first child node, read as a text node.
QString elementText(const QDomElement& element)
{
    if (element.isNull())
        return QString();
    return element.firstChild().toText().data();
}

QString childText(const QDomElement& parent, const char* name)
{
    return elementText(parent.firstChildElement(QString::fromLatin1(name)));
}

std::int32_t childInt(const QDomElement& parent, const char* name)
{
    bool ok = false;
    const int v = childText(parent, name).trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// First four UTF-8 bytes, first byte high; missing bytes count as 0.
std::int32_t fourCharCode(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t b = i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
        code = (code << 8) | b;
    }
    return static_cast<std::int32_t>(code);
}

// Bitwise OR of the integers of every child element of that name.
std::int32_t orOfChildren(const QDomElement& parent, const char* name)
{
    std::int32_t bits = 0;
    for (QDomElement e = parent.firstChildElement(QString::fromLatin1(name)); !e.isNull();
         e = e.nextSiblingElement(QString::fromLatin1(name))) {
        bool ok = false;
        const int v = elementText(e).trimmed().toInt(&ok, 10);
        if (ok)
            bits |= v;
    }
    return bits;
}

// Copies UTF-8 text with its terminator into a fixed field; longer text is cut at the
// last whole character that fits.
template <std::size_t N>
void copyText(char (&field)[N], const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::size_t n = static_cast<std::size_t>(bytes.size());
    if (n > N - 1) {
        n = N - 1;
        while (n > 0 && (static_cast<std::uint8_t>(bytes[static_cast<int>(n)]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(field, bytes.constData(), n);
    field[n] = '\0';
}

} // namespace

namespace {

// The settings names read from the configuration (empty until one was read).
QPair<QString, QString>& settingsNames()
{
    static QPair<QString, QString> names;
    return names;
}

} // namespace

QString CKestrineInitObject::settingsOrganization()
{
    const QString& name = settingsNames().first;
    return name.isEmpty() ? QCoreApplication::organizationName() : name;
}

QString CKestrineInitObject::settingsApplication()
{
    const QString& name = settingsNames().second;
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

// --- CKestrineLoggerRegistry ---

CKestrineLoggerRegistry::CKestrineLoggerRegistry() = default;

CKestrineLoggerRegistry::~CKestrineLoggerRegistry() = default;

zel::IDebugStream* CKestrineLoggerRegistry::createStream(std::int64_t key)
{
    QSettings settings(QSettings::UserScope, CKestrineInitObject::settingsOrganization(),
                       CKestrineInitObject::settingsApplication());
    const QString name = QStringLiteral("log/") + QString::fromStdString(loggerKeyToText(key));
    if (!settings.contains(name))
        return nullptr;
    const QString value = settings.value(name).toString();
    if (value.isEmpty())
        return nullptr;
    return new zel::ConsoleOutputStream((QStringLiteral("[") + value + QStringLiteral("] ")).toUtf8().toStdString());
}

std::string CKestrineLoggerRegistry::loggerKeyToText(std::int64_t key)
{
    return zel::loggerKeyToText(key);
}

// --- CKestrineInitObject ---

bool CKestrineInitObject::readPluginInfo(const QString& path, KestrinePluginInfo& info, QString& settingsName)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    if (!document.setContent(&file, false))
        return false;
    const QDomElement infoElement = document.documentElement().firstChildElement(QStringLiteral("Info"));
    if (infoElement.isNull())
        return false;

    settingsName = childText(infoElement, "SettingsProductName");
    if (settingsName.isEmpty())
        settingsName = childText(infoElement, "Name");

    const QDomElement rtas = infoElement.firstChildElement(QStringLiteral("RTAS"));
    if (rtas.isNull())
        return false;
    info.productID = fourCharCode(childText(rtas, "productID"));
    info.vendorID = fourCharCode(childText(rtas, "vendorID"));
    info.productVersion = childInt(rtas, "productVersion");
    info.inputStemFormat = childInt(rtas, "inputStemFormat");
    info.outputStemFormat = childInt(rtas, "outputStemFormat");
    info.sidechainStemFormat = childInt(rtas, "sidechainStemFormat");
    info.numMidiChannels = childInt(rtas, "numMidiChannels");
    info.reservedText[0] = '\0';
    info.features = orOfChildren(rtas, "feature");
    info.productCategory = orOfChildren(rtas, "productCategory");
    copyText(info.productNames, childText(rtas, "productNames"));
    copyText(info.vendorNames, childText(rtas, "vendorNames"));
    copyText(info.auxOutputNames, childText(rtas, "auxOutputNames"));
    return true;
}

CKestrineInitObject::CKestrineInitObject(const QString& configPath) : zelPlugin::CInitObject(kOwnId)
{
    // The family editor's image bundles and the GUI kit's host-query hook come with the
    // editor; the configuration document and the default MIDI assignments are in the
    // library's own bundles.
    torvix::initResources();
    torvix::initMidiAssignmentResources();

    KestrinePluginInfo read;
    QString settingsName;
    configRead_ = readPluginInfo(configPath, read, settingsName);
    if (configRead_) {
        info_ = read;
        settingsName_ = settingsName;
        settingsNames() = {QString::fromLatin1(kOrganizationName), settingsName_};
    }

    // Content named by relative paths comes from the content location chosen on the
    // missing-content page (its settings key "ContentLocation"; by default the common
    // one, where the main job installs the starter content), then from the user's copy
    // (where the main job installs it when the common folder cannot be written).
    {
        QSettings settings(QSettings::UserScope, settingsOrganization(), settingsApplication());
        const QString chosen = settings.value(QStringLiteral("ContentLocation")).toString();
        Zel::N4::ContentFolder::set(
            {chosen.isEmpty() ? Zel::N4::ContentFolder::standard() : chosen.toStdString(),
             Zel::N4::ContentFolder::userCopy()});
    }

    // The new registry takes over the current one's keys; each key's stream is made
    // again under the user settings' rule.
    auto* registry = new CKestrineLoggerRegistry;
    std::vector<std::int64_t> keys;
    for (const auto& entry : registry->getLoggers())
        keys.push_back(entry.first);
    for (std::int64_t key : keys) {
        zel::LoggerRegistry::Cell* cell = registry->getLogger(key);
        delete cell->stream;
        cell->stream = registry->createStream(key);
    }
}

CKestrineInitObject::~CKestrineInitObject()
{
    delete zel::LoggerRegistry::current();
    clear();
}
