/*
 * Checks how the plug-in's VST 3 identity travels from an XML configuration to the factory a host
 * asks for. The first tests cover the conversion of class id text to bytes and the contents of the
 * embedded document. The fixture's tests then read a configuration into one shared set of values,
 * build the factory from it with GetPluginFactory and compare the class records and created
 * instances. Those values, the registered creators and gPluginFactory are process-wide, so each
 * fixture test begins from reset values and has to release its factory references before it ends.
 */
#include "adapters/vst3/ZelVstConfig.h"
#include "adapters/vst3/ZelVstFactory.h"
#include "platform/vst3/pluginfactory.h"
#include "resources/TorvixResources.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <QDomDocument>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Writes the 16 bytes in memory order, high nibble first, so a byte 0x67 becomes "67". Comparing
// ids as text makes a failed expectation print both of them readably.
std::string hexOf(const TUID id)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // The cast to unsigned matters: TUID holds plain chars, and a negative one would shift to
        // a negative index into digits.
        const auto b = static_cast<unsigned char>(id[i]);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool isZero(const TUID id)
{
    static const TUID zero = {};
    return std::memcmp(id, zero, sizeof(TUID)) == 0;
}

TEST(ZelVstClassId, TextOf32HexDigitsGivesTheComByteOrderAnythingElseZero)
{
    // The expected bytes show the COM layout: the first 8 digits are one 32-bit number stored low
    // byte first (01234567 gives 67 45 23 01), the next two groups of 4 are 16-bit numbers stored
    // the same way (89AB gives AB 89), and the last 16 digits keep their order.
    struct Case
    {
        const char* text;
        bool ok;
        const char* bytes;
    };
    const Case cases[] = {
        {"0123456789ABCDEF0011223344556677", true, "67452301AB89EFCD0011223344556677"},
        {"0123456789abcdef0011223344556677", true, "67452301AB89EFCD0011223344556677"},
        {"0123456789ABCDEF001122334455667", false, "00000000000000000000000000000000"},    // 31
        {"0123456789ABCDEF00112233445566778", false, "00000000000000000000000000000000"},  // 33
        {"0123456789ABCDEF00112233445566ZZ", false, "00000000000000000000000000000000"},   // not hex
        {"", false, "00000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        TUID id;
        // Filled with a non-zero pattern first, so the all-zero result expected for rejected text
        // proves that the function wrote all 16 bytes rather than leaving the buffer alone.
        std::memset(id, 0x5A, sizeof id);
        EXPECT_EQ(classIdFromText(QByteArray(c.text), id), c.ok) << c.text;
        EXPECT_EQ(hexOf(id), c.bytes) << c.text;
    }
}

// The embedded document carries every element the plug-in reads, with this product's values.
TEST(PluginConfigDocument, HoldsInfoPatchAndVstIdentifiers)
{
    torvix::initResources();
    EXPECT_EQ(QResource(QStringLiteral(":/PluginConfig.xml")).compressionAlgorithm(), QResource::NoCompression);
    QFile file(QStringLiteral(":/PluginConfig.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    EXPECT_GT(raw.count("\r\n"), 10);
    // Each CR LF pair holds exactly one LF, so equal counts mean that no LF stands alone. The
    // minimum count above keeps this from passing as 0 == 0.
    EXPECT_EQ(raw.count("\n"), raw.count("\r\n"));   // every line ends in CR LF
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(raw));
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), "PlugIn");

    // The text of an element as the family init object reads it: its first child node.
    auto firstText = [](const QDomElement& parent, const char* name) {
        // A missing element yields null nodes all along this chain and ends as an empty string, so
        // a comparison with a non-empty text also proves that the element exists.
        return parent.firstChildElement(QString::fromLatin1(name)).firstChild().toText().data();
    };
    const QDomElement info = root.firstChildElement("Info");
    EXPECT_EQ(firstText(info, "Name"), "Torvix");
    EXPECT_EQ(firstText(info, "TargetName"), "Torvix");
    EXPECT_EQ(firstText(info, "SettingsProductName"), "Torvix");
    const QDomElement version = info.firstChildElement("Version");
    // Only the presence of the three attributes is checked, so a new version number does not
    // require a change here.
    EXPECT_TRUE(version.hasAttribute("major") && version.hasAttribute("minor") && version.hasAttribute("sub"));
    EXPECT_EQ(info.firstChildElement("PageTable").attribute("use"), "1");
    EXPECT_TRUE(firstText(info, "PageTable").startsWith("./PageTables/"));
    EXPECT_EQ(info.firstChildElement("ContentFileName").attribute("use"), "0");

    const QDomElement rtas = info.firstChildElement("RTAS");
    EXPECT_EQ(firstText(rtas, "productID"), "Torv");
    EXPECT_EQ(firstText(rtas, "vendorID"), "Qhem");
    EXPECT_EQ(firstText(rtas, "productVersion"), "1");
    EXPECT_EQ(firstText(rtas, "productCategory"), "2048");    // entities read as their values
    EXPECT_EQ(firstText(rtas, "inputStemFormat"), "1");
    EXPECT_EQ(firstText(rtas, "outputStemFormat"), "1");
    EXPECT_EQ(firstText(rtas, "sidechainStemFormat"), "-100");
    EXPECT_EQ(firstText(rtas, "numMidiChannels"), "1");
    EXPECT_EQ(firstText(rtas, "feature"), "0");
    // One text holds both names, separated by a single LF even though the raw file's lines end in
    // CR LF.
    EXPECT_EQ(firstText(rtas, "productNames"), "Torvix\nTorv");
    EXPECT_EQ(firstText(rtas, "vendorNames"), "ZEL Zodov Technology");
    // Presence is tested separately because text() of a missing element is empty too, and the next
    // expectation alone could not tell the two apart.
    EXPECT_FALSE(rtas.firstChildElement("auxOutputNames").isNull());
    EXPECT_EQ(rtas.firstChildElement("auxOutputNames").text(), "");

    const QDomElement patch = root.firstChildElement("ConfigureN4Instance").firstChildElement("N4Patch");
    EXPECT_EQ(patch.attribute("id"), "patch");
    // elementsByTagName collects descendants at any depth in document order, so the indexes below
    // depend on the order of the parts in the document, nested or not.
    const QDomNodeList parts = patch.elementsByTagName("N4Part");
    ASSERT_EQ(parts.count(), 3);
    EXPECT_EQ(parts.at(0).toElement().attribute("Type"), "Arpeggiator");
    EXPECT_EQ(parts.at(0).toElement().attribute("Children"), "1");
    EXPECT_EQ(parts.at(0).toElement().attribute("id"), "arp");
    EXPECT_EQ(parts.at(1).toElement().attribute("Type"), "TorvixTubeSynth");
    EXPECT_EQ(parts.at(1).toElement().attribute("id"), "synth");
    EXPECT_EQ(parts.at(2).toElement().attribute("Type"), "SafetyLimiter");
    // A single attribute means that the limiter carries its Type and no id, unlike the two parts
    // before it.
    EXPECT_EQ(parts.at(2).toElement().attributes().count(), 1);

    const QDomElement ids = root.firstChildElement("VST_IDS");
    EXPECT_EQ(firstText(ids, "ProcessorFUID").size(), 32);
    EXPECT_EQ(firstText(ids, "ControllerFUID").size(), 32);
    // Hosts ask createInstance for a class by its id, so the two classes must not share one.
    EXPECT_NE(firstText(ids, "ProcessorFUID"), firstText(ids, "ControllerFUID"));
    EXPECT_EQ(firstText(ids, "VSTID2"), "Torv");
    EXPECT_EQ(firstText(ids, "Name"), "Torvix");
    EXPECT_EQ(firstText(ids, "Category"), "Instrument|Synth");
}

// Counts calls of the creator below across the whole process; a test that uses it sets it to zero
// first.
int gCreated = 0;

// A stand-alone creator for either class: the new FObject starts with one reference, which passes
// to the caller, and the context argument is ignored.
FUnknown* createTestProcessor(void*)
{
    ++gCreated;
    return static_cast<FObject*>(new FObject);
}

// Isolates each test from the process-wide state: it saves the creators that were registered at
// start, clears the configuration values before and after, and insists that no factory is alive. A
// test that keeps a factory reference makes the next test's SetUp fail.
class ZelVstFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedProcessor = findZelVstClass(kZelVstProcessClassName);
        savedController = findZelVstClass(kZelVstControllerClassName);
        resetZelVstConfigValues();
        // A surviving factory would be handed out again by GetPluginFactory, still holding the
        // class records of an earlier configuration.
        ASSERT_EQ(gPluginFactory, nullptr) << "a factory reference was left over";
    }
    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT has ended the test body early, so replaced
        // creators do not leak into later tests.
        registerZelVstClass(kZelVstProcessClassName, savedProcessor);
        registerZelVstClass(kZelVstControllerClassName, savedController);
        resetZelVstConfigValues();
    }
    // Each call writes a new file (config1.xml, config2.xml and so on) in the temporary directory,
    // so an earlier document is not overwritten. The local QFile closes on return, which flushes
    // the text before a caller reads the path.
    QString writeDocument(const QByteArray& text)
    {
        const QString path = dir.filePath(QStringLiteral("config%1.xml").arg(++files));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }

    ZelVstCreateFunction savedProcessor = nullptr;
    ZelVstCreateFunction savedController = nullptr;
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(ZelVstFactoryTest, FirstCallReadsTheConfigurationAndRegistersBothClasses)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    const ZelVstConfigValues& values = zelVstConfigValues();
    EXPECT_TRUE(values.read);

    TUID expectedProcessor;
    TUID expectedController;
    // Index 0 is the processor and 1 the controller, the same order as the factory's class records
    // further down.
    readClassId(0, expectedProcessor);
    readClassId(1, expectedController);
    // Without this check, two failed reads would both give zero ids and the comparisons below
    // would pass.
    EXPECT_FALSE(isZero(expectedProcessor));
    EXPECT_EQ(hexOf(values.processorClassId), hexOf(expectedProcessor));
    EXPECT_EQ(hexOf(values.controllerClassId), hexOf(expectedController));
    // The four characters are packed with the first in the lowest byte: T, o, r, v (54, 6F, 72, 76
    // in hex) give 0x76726F54.
    EXPECT_EQ(values.vst2UniqueId, static_cast<int32>('T' | ('o' << 8) | ('r' << 16) | ('v' << 24)));
    EXPECT_EQ(values.pluginName, "Torvix");
    EXPECT_EQ(values.category, "Instrument|Synth");

    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "ZEL Zodov Technology");
    EXPECT_EQ(info.flags, 16);
    EXPECT_GT(std::strlen(info.url), 0u);
    EXPECT_GT(std::strlen(info.email), 0u);

    void* obj = nullptr;
    // A successful query adds a reference to the factory; it is released after the class records
    // are checked, because the exact counts at the end of the test depend on it.
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid.toTUID(), &obj), kResultOk);
    auto* f3 = static_cast<IPluginFactory3*>(obj);
    ASSERT_EQ(f3->countClasses(), 2);
    PClassInfo2 p;
    PClassInfo2 c;
    ASSERT_EQ(f3->getClassInfo2(0, &p), kResultOk);
    ASSERT_EQ(f3->getClassInfo2(1, &c), kResultOk);
    EXPECT_EQ(hexOf(p.cid), hexOf(expectedProcessor));
    EXPECT_EQ(hexOf(c.cid), hexOf(expectedController));
    EXPECT_STREQ(p.category, "Audio Module Class");
    EXPECT_STREQ(c.category, "Component Controller Class");
    EXPECT_STREQ(p.name, "Torvix");
    EXPECT_STREQ(c.name, "Torvix");
    EXPECT_EQ(p.cardinality, PClassInfo::kManyInstances);
    EXPECT_EQ(c.cardinality, PClassInfo::kManyInstances);
    EXPECT_EQ(p.classFlags, 1u);
    EXPECT_EQ(c.classFlags, 0u);
    EXPECT_STREQ(p.subCategories, "Instrument|Synth");
    EXPECT_STREQ(c.subCategories, "");
    // The class records leave the vendor empty; the name is given by getFactoryInfo alone.
    EXPECT_STREQ(p.vendor, "");
    EXPECT_STREQ(c.vendor, "");
    EXPECT_STREQ(p.version, kZelVstVersionText);
    EXPECT_STREQ(c.version, kZelVstVersionText);
    PClassInfoW w;
    ASSERT_EQ(f3->getClassInfoUnicode(0, &w), kResultOk);
    EXPECT_EQ(std::u16string(w.name), u"Torvix");
    f3->release();

    // The version text: four dot-separated numbers, the last followed by a build tag.
    const QString version = QString::fromLatin1(kZelVstVersionText);
    EXPECT_TRUE(QRegExp(QStringLiteral("\\d+\\.\\d+\\.\\d+\\.\\d+\\S*\\s*\\S+")).exactMatch(version)) << kZelVstVersionText;

    // A second call hands out the same factory with one more reference.
    IPluginFactory* again = GetPluginFactory();
    EXPECT_EQ(again, factory);
    // The count goes from 1 to 2 with the second call, back to 1 here and to 0 on the next line,
    // where the factory is destroyed and gPluginFactory becomes null again.
    EXPECT_EQ(again->release(), 1u);
    EXPECT_EQ(factory->release(), 0u);
    EXPECT_EQ(gPluginFactory, nullptr);
}

TEST_F(ZelVstFactoryTest, InstancesComeFromTheRegisteredCreators)
{
    gCreated = 0;
    registerZelVstClass(kZelVstProcessClassName, createTestProcessor);
    // A null creator stands for a class that has a record in the factory but nothing to build it
    // with.
    registerZelVstClass(kZelVstControllerClassName, nullptr);
    IPluginFactory* factory = GetPluginFactory();
    PClassInfo p;
    PClassInfo c;
    factory->getClassInfo(0, &p);
    factory->getClassInfo(1, &c);

    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(p.cid, FUnknown::iid.toTUID(), &obj), kResultOk);
    EXPECT_EQ(gCreated, 1);
    static_cast<FUnknown*>(obj)->release();
    // A class whose file registered no creator: no instance.
    EXPECT_EQ(factory->createInstance(c.cid, FUnknown::iid.toTUID(), &obj), kOutOfMemory);
    // obj still held the address of the instance released above, so null here shows that a failed
    // createInstance clears the output.
    EXPECT_EQ(obj, nullptr);
    // Registration after the factory was built is honoured.
    registerZelVstClass(kZelVstControllerClassName, createTestProcessor);
    // The same factory now succeeds, so the creator is looked up at each createInstance and not
    // copied when the factory is built.
    ASSERT_EQ(factory->createInstance(c.cid, FUnknown::iid.toTUID(), &obj), kResultOk);
    static_cast<FUnknown*>(obj)->release();
    EXPECT_EQ(gCreated, 2);
    factory->release();
}

TEST_F(ZelVstFactoryTest, BadConfigurationsFailClearlyAndTheFactoryStillStands)
{
    // The values differ from those of the embedded document, so "Other" in a class record proves
    // that this file was the source. The faulty cases are made from copies of it with one part
    // changed.
    const QByteArray good = "<PlugIn><VST_IDS><ProcessorFUID>0123456789ABCDEF0011223344556677</ProcessorFUID>"
                            "<ControllerFUID>00112233445566778899AABBCCDDEEFF</ControllerFUID>"
                            "<VSTID2>Tv</VSTID2><Name>Other</Name><Category>Fx</Category></VST_IDS></PlugIn>";
    struct Case
    {
        const char* label;
        QByteArray document;   // empty: no file at all
        const char* problem;
        // The two ids fail independently: a processor id of 31 digits leaves that id zero while
        // the controller's is still read, and the reverse holds for a missing controller id.
        bool processorZero;
        bool controllerZero;
    };
    const Case cases[] = {
        {"missing file", QByteArray(), "cannot open", true, true},
        {"not XML", "<PlugIn><VST_IDS>", "not well-formed XML", true, true},
        {"no block", "<PlugIn><Info/></PlugIn>", "has no VST_IDS element", true, true},
        {"short processor id",
         QByteArray(good).replace("0123456789ABCDEF0011223344556677", "0123456789ABCDEF001122334455667"),
         "ProcessorFUID is not 32 hexadecimal digits", true, false},
        {"no controller id",
         QByteArray(good).replace("<ControllerFUID>00112233445566778899AABBCCDDEEFF</ControllerFUID>", ""),
         "VST_IDS has no ControllerFUID element", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case read, so a zero id or empty name comes from this document.
        resetZelVstConfigValues();
        const QString path = c.document.isEmpty() ? dir.filePath("absent.xml") : writeDocument(c.document);
        const ZelVstConfigStatus status = readZelVstConfigValues(path);
        EXPECT_FALSE(status.ok());
        EXPECT_TRUE(status.message().contains(QString::fromLatin1(c.problem))) << status.message().toStdString();
        const ZelVstConfigValues& v = zelVstConfigValues();
        // A failed read still counts as read. That keeps GetPluginFactory from reading the
        // embedded document instead, which would put "Torvix" in the records checked below.
        EXPECT_TRUE(v.read);
        EXPECT_EQ(isZero(v.processorClassId), c.processorZero);
        EXPECT_EQ(isZero(v.controllerClassId), c.controllerZero);

        // The factory is built with what was read.
        IPluginFactory* factory = GetPluginFactory();
        ASSERT_EQ(factory->countClasses(), 2);
        PClassInfo p;
        factory->getClassInfo(0, &p);
        EXPECT_EQ(isZero(p.cid), c.processorZero);
        // Both ids are zero only where no VST_IDS block could be read, so the name is empty as
        // well. With one bad id the rest of the block is still used and the name is "Other".
        EXPECT_EQ(std::string(p.name), (c.document.isEmpty() || (c.processorZero && c.controllerZero)) ? "" : "Other");
        // Drops the last reference, so that the next case builds a new factory from its own
        // values.
        factory->release();
    }

    resetZelVstConfigValues();
    const ZelVstConfigStatus status = readZelVstConfigValues(writeDocument(good));
    EXPECT_TRUE(status.ok()) << status.message().toStdString();
    EXPECT_EQ(hexOf(zelVstConfigValues().processorClassId), "67452301AB89EFCD0011223344556677");
    // A shorter text leaves the upper bytes zero: "Tv" gives 0x7654.
    EXPECT_EQ(zelVstConfigValues().vst2UniqueId, 'T' | ('v' << 8));
    EXPECT_EQ(readVstIdsValue(QStringLiteral("Category"), writeDocument(good)), "Fx");
    // An element that is absent reads as an empty text.
    EXPECT_EQ(readVstIdsValue(QStringLiteral("Missing"), writeDocument(good)), "");

    // Texts longer than the class record's fields are cut and stay terminated.
    resetZelVstConfigValues();
    readZelVstConfigValues(writeDocument(QByteArray(good).replace("Other", QByteArray(100, 'N'))));
    IPluginFactory* factory = GetPluginFactory();
    void* f2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid.toTUID(), &f2), kResultOk);
    PClassInfo2 p;
    ASSERT_EQ(static_cast<IPluginFactory2*>(f2)->getClassInfo2(0, &p), kResultOk);
    // Of the 100 letters, kNameSize - 1 remain and the last place holds the terminator. strnlen
    // stops at the field's end, so a missing terminator would show as one letter too many instead
    // of a read past the array.
    EXPECT_EQ(std::string(p.name, strnlen(p.name, sizeof p.name)), std::string(PClassInfo::kNameSize - 1, 'N'));
    static_cast<IPluginFactory2*>(f2)->release();
    factory->release();
}

} // namespace
