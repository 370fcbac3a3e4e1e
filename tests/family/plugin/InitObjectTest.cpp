// The family init object: the plug-in information read from the configuration document,
// the interface it answers, and the logger registry driven by the user settings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "engine/content/ContentFolder.h"
#include "family/plugin/CKestrineInitObject.h"

namespace {

QString writeDocument(QTemporaryDir& dir, const char* name, const QByteArray& rtas,
                      const QByteArray& settingsName = "Torvix")
{
    const QByteArray doc = "<?xml version=\"1.0\"?>\r\n<!DOCTYPE PlugIn [ <!ENTITY eEight \"8\"> ]>\r\n"
                           "<PlugIn><Info><Name>NameText</Name><SettingsProductName>" +
                           settingsName + "</SettingsProductName>" + rtas + "</Info></PlugIn>\r\n";
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(doc);
    return path;
}

const QByteArray kRtas = "<RTAS><productID>Torv</productID><vendorID>Qhem</vendorID>"
                         "<productVersion>1</productVersion><productCategory>2048</productCategory>"
                         "<productNames>A&#xA;B</productNames><vendorNames>V</vendorNames></RTAS>";

} // namespace

TEST(InitObject, ReadsTheEmbeddedConfiguration)
{
    CKestrineInitObject init;
    ASSERT_TRUE(init.configurationRead());
    const std::int32_t id = 1004;
    auto* info = dynamic_cast<zelPlugin::IRTASPluginInfoInterface*>(init.getInterface(id));
    ASSERT_EQ(info, static_cast<zelPlugin::IRTASPluginInfoInterface*>(&init));
    EXPECT_EQ(info->getProductID(), 'Torv');
    EXPECT_EQ(info->getVendorID(), 'Qhem');
    EXPECT_EQ(info->getProductVersion(), 1);
    EXPECT_EQ(info->getProductCategory(), 2048); // an entity reference, read as its text
    EXPECT_EQ(info->getInputStemFormat(), 1);
    EXPECT_EQ(info->getOutputStemFormat(), 1);
    EXPECT_EQ(info->getSidechainStemFormat(), -100);
    EXPECT_EQ(info->getNumMidiChannels(), 1);
    EXPECT_EQ(info->getFeatures(), 0);
    EXPECT_STREQ(info->getProductNames(), "Torvix\nTorv");
    EXPECT_STREQ(info->getVendorNames(), "ZEL Zodov Technology");
    EXPECT_STREQ(info->getAuxOutputNames(), "");
    EXPECT_STREQ(info->getReservedText(), "");
    EXPECT_EQ(info->getReservedValue(), 0);
    EXPECT_EQ(CKestrineInitObject::settingsOrganization(), QStringLiteral("ZelZodovTech"));
    EXPECT_EQ(CKestrineInitObject::settingsApplication(), QStringLiteral("Torvix"));
}

// Qt's application names are the host's: a host that named itself keeps its names whether
// it made its application before the plug-in's first instance or makes it later (a scan
// first), and our settings go by our names all the same.
TEST(InitObject, HostKeepsItsApplicationNames)
{
    int argc = 1;
    char name[] = "qt-host";
    char* argv[] = {name, nullptr};
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    for (const bool withApplication : {false, true}) {
        SCOPED_TRACE(withApplication ? "the host's application made" : "no application yet");
        const bool hadOne = QCoreApplication::instance() != nullptr;
        if (!withApplication && hadOne)
            continue;
        std::unique_ptr<QCoreApplication> host(withApplication && !hadOne ? new QCoreApplication(argc, argv)
                                                                          : nullptr);
        QCoreApplication::setOrganizationName(QStringLiteral("Host Maker"));
        QCoreApplication::setApplicationName(QStringLiteral("Host"));
        {
            CKestrineInitObject init;
            ASSERT_TRUE(init.configurationRead());
            EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Host Maker"));
            EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Host"));
            EXPECT_EQ(CKestrineInitObject::settingsOrganization(), QStringLiteral("ZelZodovTech"));
            EXPECT_EQ(CKestrineInitObject::settingsApplication(), QStringLiteral("Torvix"));
        }
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);
    }
}

TEST(InitObject, DocumentVariants)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KestrinePluginInfo info;
    QString settings;

    // Two-character and six-character codes; categories and features are OR-ed.
    ASSERT_TRUE(CKestrineInitObject::readPluginInfo(
        writeDocument(dir, "a.xml",
                      "<RTAS><productID>Tv</productID><vendorID>Qhem42</vendorID>"
                      "<productCategory>1</productCategory><productCategory>&eEight;</productCategory>"
                      "<feature>1</feature><feature>4</feature><productNames></productNames></RTAS>"),
        info, settings));
    EXPECT_EQ(info.productID, ('T' << 24) | ('v' << 16));
    EXPECT_EQ(info.vendorID, 'Qhem');
    EXPECT_EQ(info.productCategory, 9);
    EXPECT_EQ(info.features, 5);
    EXPECT_STREQ(info.productNames, ""); // present but empty: not the default
    EXPECT_EQ(info.productVersion, 0);   // missing children read as 0
    EXPECT_EQ(settings, QStringLiteral("Torvix"));

    // An empty settings product name falls back to Name; over-long text is cut.
    KestrinePluginInfo cut;
    const QByteArray longName(100, 'x');
    ASSERT_TRUE(CKestrineInitObject::readPluginInfo(
        writeDocument(dir, "b.xml", "<RTAS><productNames>" + longName + "</productNames></RTAS>", ""), cut,
        settings));
    EXPECT_EQ(settings, QStringLiteral("NameText"));
    EXPECT_EQ(std::strlen(cut.productNames), 63u);
    EXPECT_EQ(cut.features, 0);

    // No RTAS, no file: false, defaults kept.
    KestrinePluginInfo untouched;
    EXPECT_FALSE(CKestrineInitObject::readPluginInfo(writeDocument(dir, "c.xml", ""), untouched, settings));
    EXPECT_FALSE(CKestrineInitObject::readPluginInfo(dir.filePath("missing.xml"), untouched, settings));
    EXPECT_EQ(untouched.productID, 'KEpl');
    EXPECT_STREQ(untouched.productNames, "KE unknown\nUnkn");
    EXPECT_EQ(untouched.sidechainStemFormat, -100);

    CKestrineInitObject fallback(dir.filePath("missing.xml"));
    EXPECT_FALSE(fallback.configurationRead());
    EXPECT_EQ(fallback.getProductID(), 'KEpl');
    EXPECT_STREQ(fallback.getVendorNames(), "ZEL Zodov Technology\nZEL");
}

TEST(InitObject, LoggerKeysReadInTheOrderTheyWereWritten)
{
    const struct {
        std::int64_t key;
        const char* text;
    } cases[] = {
        {'ab', "ab"}, {'N4', "N4"}, {zel::loggerKey("N4ptch"), "N4ptch"}, {zel::loggerKey("abcdefgh"), "abcdefgh"},
        {0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CKestrineLoggerRegistry::loggerKeyToText(c.key), c.text) << c.text;
}

TEST(InitObject, LoggersSpeakOnlyWhereTheUserSettingsSaySo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    {
        QSettings s(QSettings::UserScope, QStringLiteral("ZelZodovTech"), QStringLiteral("Torvix"));
        s.setValue(QStringLiteral("log/ab"), QStringLiteral("AB"));
        s.setValue(QStringLiteral("log/qu"), QString());
        s.sync();
    }
    // A key asked for before the family registry exists gets its stream made again.
    if (!zel::LoggerRegistry::current())
        new zel::LoggerRegistry; // becomes current
    zel::LoggerRegistry::Cell* early = zel::LoggerRegistry::current()->getLogger('ab');
    early->stream = new zel::ConsoleOutputStream("[ab] ");
    zel::LoggerRegistry::current()->getLogger('zz')->stream = new zel::ConsoleOutputStream("[zz] ");

    {
        CKestrineInitObject init;
        zel::LoggerRegistry* registry = zel::LoggerRegistry::current();
        ASSERT_NE(dynamic_cast<CKestrineLoggerRegistry*>(registry), nullptr);
        auto* ab = dynamic_cast<zel::ConsoleOutputStream*>(registry->getLogger('ab')->stream);
        ASSERT_NE(ab, nullptr);
        EXPECT_EQ(ab->getPrefix(), "[AB] ");
        EXPECT_EQ(registry->getLogger('zz')->stream, nullptr); // no setting: silent

        std::unique_ptr<zel::IDebugStream> empty(registry->createStream('qu'));
        EXPECT_EQ(empty, nullptr);
        std::unique_ptr<zel::IDebugStream> made(registry->createStream('ab'));
        EXPECT_NE(made, nullptr);
    }
    // The init object takes the process-wide registry with it.
    EXPECT_EQ(zel::LoggerRegistry::current(), nullptr);
}

TEST(InitObject, ContentComesFromTheChosenLocationElseTheStandardFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const std::vector<std::string> previous = Zel::N4::ContentFolder::get();
    const std::string user = Zel::N4::ContentFolder::userCopy();
    {
        CKestrineInitObject init;
        EXPECT_EQ(Zel::N4::ContentFolder::get(), (std::vector<std::string>{Zel::N4::ContentFolder::standard(), user}));
    }
    {
        QSettings s(QSettings::UserScope, QStringLiteral("ZelZodovTech"), QStringLiteral("Torvix"));
        s.setValue(QStringLiteral("ContentLocation"), QStringLiteral("/srv/torvix content"));
        s.sync();
    }
    {
        CKestrineInitObject init;
        EXPECT_EQ(Zel::N4::ContentFolder::get(), (std::vector<std::string>{"/srv/torvix content", user}));
    }
    Zel::N4::ContentFolder::set(previous);
}
