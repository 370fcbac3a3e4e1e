#include "family/plugin/KnownFolders.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

using Zel::KnownFolders;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvScope
{
public:
    void set(const char* name, const QString& value)
    {
        if (!saved_.count(name))
        {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
        }
        if (value.isNull())
            unsetenv(name);
        else
            setenv(name, value.toLocal8Bit().constData(), 1);
    }
    ~EnvScope()
    {
        for (auto& [name, v] : saved_)
            v.first ? setenv(name.c_str(), v.second.c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

const KnownFolders::Folder kAll[] = {KnownFolders::Documents, KnownFolders::CommonDocuments,
                                     KnownFolders::AppData, KnownFolders::LocalAppData,
                                     KnownFolders::CommonAppData, KnownFolders::ProgramFiles};

void clearOverrides(EnvScope& env)
{
    for (auto f : kAll)
        env.set(KnownFolders::overrideVariable(f), QString());
}

} // namespace

TEST(KnownFolders, XdgDefaults)
{
    EnvScope env;
    clearOverrides(env);
    env.set("HOME", "/home/tester");
    env.set("XDG_DOCUMENTS_DIR", QString());
    env.set("XDG_CONFIG_HOME", QString());
    env.set("XDG_DATA_HOME", "relative/ignored");
    env.set("XDG_DATA_DIRS", QString());
    struct Row { KnownFolders::Folder folder; const char* expected; };
    const Row rows[] = {
        {KnownFolders::Documents, "/home/tester/Documents"},
        {KnownFolders::CommonDocuments, "/usr/local/share"},
        {KnownFolders::AppData, "/home/tester/.config"},
        {KnownFolders::LocalAppData, "/home/tester/.local/share"},
        {KnownFolders::CommonAppData, "/usr/local/share"},
        {KnownFolders::ProgramFiles, "/opt"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KnownFolders::path(r.folder), QString(r.expected)) << r.expected;

    env.set("XDG_DOCUMENTS_DIR", "/data/docs");
    env.set("XDG_CONFIG_HOME", "/cfg");
    env.set("XDG_DATA_HOME", "/data/local");
    env.set("XDG_DATA_DIRS", "relative:/srv/share:/usr/share");
    const Row xdg[] = {
        {KnownFolders::Documents, "/data/docs"},
        {KnownFolders::CommonDocuments, "/srv/share"},
        {KnownFolders::AppData, "/cfg"},
        {KnownFolders::LocalAppData, "/data/local"},
        {KnownFolders::CommonAppData, "/srv/share"},
    };
    for (const Row& r : xdg)
        EXPECT_EQ(KnownFolders::path(r.folder), QString(r.expected)) << r.expected;
}

TEST(KnownFolders, EachOverrideReplacesOnlyItsFolder)
{
    for (auto overridden : kAll)
    {
        EnvScope env;
        clearOverrides(env);
        env.set("HOME", "/home/tester");
        env.set("XDG_DATA_DIRS", QString());
        env.set("XDG_CONFIG_HOME", QString());
        env.set("XDG_DATA_HOME", QString());
        env.set("XDG_DOCUMENTS_DIR", QString());
        QMap<int, QString> before;
        for (auto f : kAll)
            before[f] = KnownFolders::path(f);
        env.set(KnownFolders::overrideVariable(overridden), "/override/here/");
        for (auto f : kAll)
            EXPECT_EQ(KnownFolders::path(f), f == overridden ? QString("/override/here") : before[f])
                << KnownFolders::overrideVariable(overridden) << " " << f;
    }
}

TEST(KnownFolders, ResolveFolderKindsPartsAndFallbacks)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    EnvScope env;
    const QString pf = root.path() + "/pf", common = root.path() + "/common",
                  app = root.path() + "/app", local = root.path() + "/local",
                  docs = root.path() + "/docs", cdocs = root.path() + "/cdocs";
    for (const QString& d : {pf, common, app, local, docs, cdocs})
        QDir().mkpath(d);
    env.set(KnownFolders::overrideVariable(KnownFolders::ProgramFiles), pf);
    env.set(KnownFolders::overrideVariable(KnownFolders::CommonAppData), common);
    env.set(KnownFolders::overrideVariable(KnownFolders::AppData), app);
    env.set(KnownFolders::overrideVariable(KnownFolders::LocalAppData), local);
    env.set(KnownFolders::overrideVariable(KnownFolders::Documents), docs);
    env.set(KnownFolders::overrideVariable(KnownFolders::CommonDocuments), cdocs);

    // Nothing exists yet: the first folder of the kind is the fallback.
    struct Row { int kind; const char* expectedBelow; QString base; };
    const Row rows[] = {
        {0, "A", pf}, {1, "A", docs}, {2, "A/B", pf}, {3, "A/B", docs},
        {4, "A/B/C", common}, {5, "A/B/C", local}, {6, "A/B/C", pf},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KnownFolders::resolveFolder(r.kind, "A", "B", "C", false),
                  r.base + "/" + r.expectedBelow) << r.kind;

    // An existing folder further down the list wins over the fallback.
    QDir().mkpath(app + "/A/B");
    EXPECT_EQ(KnownFolders::resolveFolder(2, "A", "B", "C", false), app + "/A/B");
    QDir().mkpath(cdocs + "/A");
    EXPECT_EQ(KnownFolders::resolveFolder(1, "A", "", "", false), cdocs + "/A");

    // Empty parts join to the other part; an empty relative name and an unknown kind give nothing.
    EXPECT_EQ(KnownFolders::resolveFolder(2, "", "B", "C", false), pf + "/B");
    EXPECT_EQ(KnownFolders::resolveFolder(0, "", "B", "C", false), QString());
    EXPECT_EQ(KnownFolders::resolveFolder(7, "A", "B", "C", false), QString());
    EXPECT_EQ(KnownFolders::makerFolder("Torvix", "Presets", 4, false),
              common + "/ZEL Zodov Technology/Torvix/Presets");

    // A system folder that does not exist yet (a fresh XDG data folder) can be made, so it
    // is the writable fallback; under a parent that cannot be written it is not.
    const QString fresh = root.path() + "/fresh/share";
    env.set(KnownFolders::overrideVariable(KnownFolders::LocalAppData), fresh);
    EXPECT_EQ(KnownFolders::resolveFolder(5, "A", "B", "C", true), fresh + "/A/B/C");
    QDir().mkpath(root.path() + "/locked");
    QFile::setPermissions(root.path() + "/locked", QFile::ReadOwner | QFile::ExeOwner);
    env.set(KnownFolders::overrideVariable(KnownFolders::LocalAppData), root.path() + "/locked/share");
    if (!QFileInfo(root.path() + "/locked").isWritable()) // running as root writes anyway
        EXPECT_EQ(KnownFolders::resolveFolder(5, "A", "B", "C", true), QString());
    QFile::setPermissions(root.path() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.set(KnownFolders::overrideVariable(KnownFolders::LocalAppData), local);

    // With preferWritable a read-only folder is not taken as the fallback.
    QFile::setPermissions(pf, QFile::ReadOwner | QFile::ExeOwner);
    if (!QFileInfo(pf).isWritable()) // running as root writes anyway
        EXPECT_EQ(KnownFolders::resolveFolder(6, "X", "Y", "Z", true), QString());
    EXPECT_EQ(KnownFolders::resolveFolder(6, "X", "Y", "Z", false), pf + "/X/Y/Z");
    QFile::setPermissions(pf, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
