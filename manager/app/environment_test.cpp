/*
 * Checks AppEnvironment against a TestEnvironment built by each test or fixture; going by the
 * expected paths, that object places the data, system data and cache folders below its own path()
 * and carries a fixed application version. Values that follow from the identity are checked row by
 * row in a table. The URL tests change environment variables through setEnv, and the registry
 * behaviour is driven by writing values under both hives. The PrepareFolders fixture builds an
 * all-users shared data tree before each test, so those tests differ only in the registry versions
 * and in what the per-user folder already holds.
 */
#include "manager/app/environment.h"
#include "manager/app/testing/test_environment.h"

#include "sys/registry/registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrlQuery>

namespace {

// Creates the parent folders first. The ASSERT_TRUE returns only from this helper, so the calling
// test carries on and fails later on the content.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // The "<missing>" marker keeps a missing file from comparing equal to any expected content,
    // even an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Key of the non-photo identities, under which the fixture writes its versions; so the
// PrepareFolders tests rely on the default identity not being a photo one.
const QString kVersionKey = QStringLiteral("SOFTWARE\\Keltrix\\Vexilo Shared");

TEST(AppEnvironment, IdentityDecidesTheDependentValues) {
    struct Case {
        QString identity;  // null: none set
        QString kind, folderName, registryKey, presets, extension, host;
        QSize thumbnail;
    };
    // Rows cover both photo strings, the manager, a lower-cased manager name that must fall to
    // Other, and no identity at all.
    const Case cases[] = {
        {"Solvane Photo 2", "photo", "/Solvane Photo 2", "SOFTWARE\\Solvane Vizoruv Labs\\Solvane Photo 2", "/Presets/", ".solvane", "brand", {112, 112}},
        {"Solvane Photo", "photo", "/Solvane Photo 2", "SOFTWARE\\Solvane Vizoruv Labs\\Solvane Photo 2", "/Presets/", ".solvane", "brand", {112, 112}},
        {"Solvane Manager", "manager", "/Solvane Photo 2", kVersionKey, "/Presets/", ".preset", "brand", {172, 112}},
        {"solvane manager", "other", "/Vexilo Shared", kVersionKey, "/presets-v3/", ".preset", "legacy", {172, 112}},
        {QString(), "other", "/Vexilo Shared", kVersionKey, "/presets-v3/", ".preset", "legacy", {172, 112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity.toStdString());
        TestEnvironment env(c.identity);
        // Distinct host names show which branch serverHost took.
        env.setEnv("SOLVANE_BRAND_HOST", "brand");
        env.setEnv("SOLVANE_LEGACY_HOST", "legacy");
        EXPECT_EQ(AppEnvironment::appIdentity(), c.identity.isNull() ? QString("unsupported") : c.identity);
        EXPECT_EQ(AppEnvironment::isPhotoIdentity(), c.kind == "photo");
        EXPECT_EQ(AppEnvironment::isManagerIdentity(), c.kind == "manager");
        EXPECT_EQ(AppEnvironment::sharedDataFolderName(), c.folderName);
        EXPECT_EQ(AppEnvironment::sharedDataRegistryKey(), c.registryKey);
        EXPECT_EQ(AppEnvironment::presetsPath(), AppEnvironment::sharedDataPath(false) + c.presets);
        EXPECT_EQ(AppEnvironment::presetFileExtension(), c.extension);
        EXPECT_EQ(AppEnvironment::serverHost(), c.host);
        EXPECT_EQ(AppEnvironment::thumbnailSize(), c.thumbnail);
        EXPECT_EQ(AppEnvironment::currentPresetVersion(), 6);
    }
}

TEST(AppEnvironment, FoldersFollowTheNamesAndStandardLocations) {
    TestEnvironment env;
    // The all-users path is the parent of the second data folder plus the shared folder name.
    EXPECT_EQ(AppEnvironment::sharedDataPath(false), env.path("data/Solvane Vizoruv Labs/Solvane Photo 2"));
    EXPECT_EQ(AppEnvironment::sharedDataPath(true), env.path("machine-data/Solvane Vizoruv Labs/Solvane Photo 2"));
    EXPECT_EQ(AppEnvironment::looksPath(), env.path("data/Solvane Vizoruv Labs/Solvane Photo 2/Looks/"));
    EXPECT_EQ(AppEnvironment::rawEnginePath(), env.path("data/Solvane Vizoruv Labs/Solvane Photo 2/rawengine"));
    EXPECT_EQ(AppEnvironment::cachePath(), env.path("cache/Solvane Vizoruv Labs/Solvane Manager"));
    EXPECT_EQ(AppEnvironment::appTrackPath(), env.path("cache/Solvane Vizoruv Labs/apptrack/"));
    const QString help = AppEnvironment::helpPath("Servra");
    EXPECT_EQ(help, env.path("cache/Solvane Vizoruv Labs/help/Servra"));
    // helpPath and resourcesPath must create their folders, unlike the other paths.
    EXPECT_TRUE(QFileInfo(help).isDir());
    EXPECT_TRUE(QFileInfo(AppEnvironment::resourcesPath("Servra")).isDir());
}

TEST(AppEnvironment, UrlsUseTheSchemeVariableButTheFeedStaysHttps) {
    TestEnvironment env;
    env.setEnv("SOLVANE_BRAND_HOST", "catalog.test");
    // Unset gives https; set to "" it must give https as well.
    qunsetenv("KELTRIX_APP_MANAGER_SCHEME");
    // The port shows in the text because it is set explicitly, even though it is https's default.
    EXPECT_EQ(AppEnvironment::productsUrl().toString(), "https://catalog.test:443/products/1.1.0.229/windows/uid");
    EXPECT_EQ(AppEnvironment::appcastUrl().toString(), "https://catalog.test:20080/windows/appcast.xml");

    env.setEnv("KELTRIX_APP_MANAGER_SCHEME", "");  // set but empty: a URL needs a scheme
    EXPECT_EQ(AppEnvironment::productsUrl().scheme(), "https");
    // http reaches the products and messages URLs, but the appcast must stay https.
    env.setEnv("KELTRIX_APP_MANAGER_SCHEME", "http");
    EXPECT_EQ(AppEnvironment::productsUrl().toString(), "http://catalog.test:443/products/1.1.0.229/windows/uid");
    const QUrl messages = AppEnvironment::messagesUrl();
    EXPECT_EQ(messages.scheme(), "http");
    EXPECT_EQ(messages.port(), 443);
    EXPECT_EQ(messages.path(), "/messages/1.1.0.229/");
    EXPECT_EQ(QUrlQuery(messages).queryItemValue("lang"), QLocale::system().name());
    EXPECT_EQ(AppEnvironment::appcastUrl().scheme(), "https");

    // 8443 is taken; "not a port" falls back to 20080.
    env.setEnv("SOLVANE_API_PORT", "8443");
    env.setEnv("SOLVANE_UPDATE_PORT", "not a port");
    EXPECT_EQ(AppEnvironment::apiEndpoint(), qMakePair(QString("catalog.test"), 8443));
    EXPECT_EQ(AppEnvironment::appcastUrl().port(), 20080);
}

TEST(AppEnvironment, InstalledExecutablePathPrefersTheUsersValue) {
    TestEnvironment env;
    const QString benchly = "SOFTWARE\\Keltrix\\Vexilo Benchly";
    // With only the machine value set, the machine path is used.
    ASSERT_TRUE(registry::writeValue("HKEY_LOCAL_MACHINE\\" + benchly, "exePath", "/machine/benchly"));
    EXPECT_EQ(AppEnvironment::installedExecutablePath("Vexilo Benchly v3"), "/machine/benchly");
    // Once the user hive has a value it takes over.
    ASSERT_TRUE(registry::writeValue("HKEY_CURRENT_USER\\" + benchly, "exePath", "/user/benchly"));
    EXPECT_EQ(AppEnvironment::installedExecutablePath("Vexilo Benchly v3"), "/user/benchly");

    EXPECT_EQ(AppEnvironment::productRegistryKey("Vexilo Pellume v3"), "SOFTWARE\\Keltrix\\Vexilo Pellume v3");
    EXPECT_EQ(AppEnvironment::productRegistryKey("Mavrel Set"), "SOFTWARE\\Solvane Vizoruv Labs\\Mavrel Set");
    // A subkey name is not a product key, and matching is case-sensitive.
    EXPECT_EQ(AppEnvironment::productRegistryKey("Vexilo Benchly"), "");
    EXPECT_EQ(AppEnvironment::installedExecutablePath("vexilo benchly v3"), "");
}

TEST(AppEnvironment, LatestHelpArchiveTakesTheHighestPositiveNumber) {
    TestEnvironment env;
    const QString help = AppEnvironment::helpPath("Servra");
    writeFile(help + "/x.rcc", "x");
    // A base name that is not a number counts as no bundle: number 0 and an empty file info.
    EXPECT_EQ(AppEnvironment::latestHelpArchive("Servra").first, 0);
    EXPECT_FALSE(AppEnvironment::latestHelpArchive("Servra").second.exists());
    for (const char* name : {"3.rcc", "12.rcc", "0.rcc", "-4.rcc", "40.txt"})
        writeFile(help + "/" + name, "x");
    QDir().mkpath(help + "/99.rcc");
    const auto latest = AppEnvironment::latestHelpArchive("Servra");
    EXPECT_EQ(latest.first, 12);
    EXPECT_EQ(latest.second.fileName(), "12.rcc");
}

TEST(AppEnvironment, ReadWholeFileDecodesUtf8AndAnswersEmptyWhenMissing) {
    TestEnvironment env;
    // The bytes are the UTF-8 form of the expected text; a missing file must answer empty.
    writeFile(env.path("text.txt"), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(AppEnvironment::readWholeFile(env.path("text.txt")), QString::fromUtf8("Grüße"));
    EXPECT_EQ(AppEnvironment::readWholeFile(env.path("missing.txt")), "");
}

// The group names are stored in preset files: a renamed group would orphan them.
TEST(AppEnvironment, PresetGroupNamesAndTheDefaultThumbnailAspect) {
    EXPECT_EQ(AppEnvironment::favoritesGroupName(), "Favorites");
    EXPECT_EQ(AppEnvironment::importedPresetsGroupName(), "Imported Presets");
    EXPECT_DOUBLE_EQ(AppEnvironment::thumbnailAspectRatios().value(QString()), 1.5);
}

// --- prepareFolders ------------------------------------------------------------------------

class PrepareFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine tree holds two subfolders, one nested folder and one loose file; the user
        // folder is only computed, not created.
        machine = AppEnvironment::sharedDataPath(true);
        user = AppEnvironment::sharedDataPath(false);
        writeFile(machine + "/Presets/Portrait.preset", "machine portrait");
        writeFile(machine + "/Presets/Deep/inner.preset", "machine inner");
        writeFile(machine + "/Looks/warm.look", "machine warm");
        writeFile(machine + "/loose.txt", "loose");
    }
    // A null argument leaves that value missing, which the version table needs.
    void setVersions(const QString& userVersion, const QString& machineVersion) {
        if (!userVersion.isNull()) {
            ASSERT_TRUE(registry::writeValue("HKEY_CURRENT_USER\\" + kVersionKey, "version", userVersion));
        }
        if (!machineVersion.isNull()) {
            ASSERT_TRUE(registry::writeValue("HKEY_LOCAL_MACHINE\\" + kVersionKey, "version", machineVersion));
        }
    }
    QString userVersion() const { return registry::readValue("HKEY_CURRENT_USER\\" + kVersionKey, "version"); }

    TestEnvironment env;
    QString machine, user;
};

TEST_F(PrepareFolders, CreatesTheWorkingFolders) {
    AppEnvironment::prepareFolders();
    for (const QString& folder : {AppEnvironment::cachePath(), AppEnvironment::genericCachePath(), AppEnvironment::appTrackPath(),
                                  AppEnvironment::presetsPath(), AppEnvironment::looksPath(), AppEnvironment::rawEnginePath()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(AppEnvironment::pendingUploadsPath()));
}

TEST_F(PrepareFolders, RefreshOnlyWhenTheMachinesWholeVersionIsNewer) {
    struct Case {
        QString user, machine;  // null: value missing
        bool refreshed;
    };
    const Case cases[] = {
        {"1.0.0.3", "1.0.0.12", true},
        {"9.9.9.20", "1.0.0.12", false},
        // A newer user copy keeps its presets and its version, whatever the last numbers say.
        {"2.0.0.5", "1.9.9.7", false},
        {"1.10", "1.9.0.0", false},
        {"1.9", "1.10", true},
        {"2", "1.9.9.9", false},
        {QString(), "5", true},
        {"1.0.0.3", QString(), false},
        {"1.0.0.12", "1.0.0.12", false},
        {"1.0.0.x", "1.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.user + " / " + c.machine).toStdString());
        // Each row starts without either value and without the user folder, so an earlier row's
        // copy cannot leak in.
        registry::removeValue("HKEY_CURRENT_USER\\" + kVersionKey, "version");
        registry::removeValue("HKEY_LOCAL_MACHINE\\" + kVersionKey, "version");
        QDir(user).removeRecursively();
        setVersions(c.user, c.machine);
        AppEnvironment::prepareFolders();
        EXPECT_EQ(QFile::exists(user + "/Presets/Portrait.preset"), c.refreshed);
        // A missing value reads back empty, which compares equal to the row's null entry.
        EXPECT_EQ(userVersion(), c.refreshed ? c.machine : c.user);
    }
}

TEST_F(PrepareFolders, RefreshCopiesSubfoldersOverNewerFilesButNotLooseFiles) {
    // The user's newer Portrait must be replaced, while mine.preset exists only in the user folder
    // and must survive.
    writeFile(user + "/Presets/Portrait.preset", "user's newer copy");
    writeFile(user + "/Presets/mine.preset", "user only");
    setVersions("1", "2");
    AppEnvironment::prepareFolders();
    EXPECT_EQ(readFile(user + "/Presets/Portrait.preset"), "machine portrait");
    EXPECT_EQ(readFile(user + "/Presets/Deep/inner.preset"), "machine inner");
    EXPECT_EQ(readFile(user + "/Presets/mine.preset"), "user only");
    EXPECT_EQ(readFile(user + "/Looks/warm.look"), "machine warm");
    // The loose top-level file must not be copied.
    EXPECT_FALSE(QFile::exists(user + "/loose.txt"));
}

TEST_F(PrepareFolders, MissingMachineFolderLeavesTheUsersVersion) {
    // With no machine folder the version must stay, so a later start can still refresh.
    ASSERT_TRUE(QDir(machine).removeRecursively());
    setVersions("1", "2");
    AppEnvironment::prepareFolders();
    EXPECT_EQ(userVersion(), "1");
}

TEST_F(PrepareFolders, FailedSubfolderStopsOnlyItself) {
    // A folder where a file should go cannot be removed, so that file's copy fails.
    ASSERT_TRUE(QDir().mkpath(user + "/Presets/Portrait.preset/blocker"));
    // Zz.preset sorts after the blocked Portrait copy, so it is never reached; the Looks subfolder
    // is still copied and the version still written.
    writeFile(machine + "/Presets/Zz.preset", "after the failure");
    setVersions("1", "2");
    AppEnvironment::prepareFolders();
    EXPECT_EQ(readFile(user + "/Looks/warm.look"), "machine warm");
    EXPECT_EQ(userVersion(), "2");
}

TEST_F(PrepareFolders, SameFolderForBothCopiesLosesNothing) {
    // Pointing the system data folders at the user's data root makes both shared data paths one
    // folder; the fixture's machine tree then stays unused.
    env.setEnv("XDG_DATA_DIRS", env.path("data"));
    machine = user;
    writeFile(user + "/Presets/Portrait.preset", "the only copy");
    setVersions("1", "2");
    AppEnvironment::prepareFolders();
    EXPECT_EQ(readFile(user + "/Presets/Portrait.preset"), "the only copy");
}

TEST(CopyFolder, RefusesMissingSourcesAndCopiesIntoItself) {
    TestEnvironment env;
    // A missing source fails before anything is created.
    EXPECT_FALSE(AppEnvironment::copyFolder(env.path("missing"), env.path("out"), true, true));
    writeFile(env.path("tree/a.txt"), "a");
    // Targets tree/tree and tree/sub/tree both lie inside tree, so both are refused.
    EXPECT_FALSE(AppEnvironment::copyFolder(env.path("tree"), env.path("tree"), true, true));
    EXPECT_FALSE(AppEnvironment::copyFolder(env.path("tree"), env.path("tree/sub"), true, true));
    EXPECT_TRUE(AppEnvironment::copyFolder(env.path("tree"), env.path("out"), true, true));
    EXPECT_EQ(readFile(env.path("out/tree/a.txt")), "a");
    // Without overwrite an existing file stays and the copy reports the failure when asked to stop.
    writeFile(env.path("tree/a.txt"), "changed");
    EXPECT_FALSE(AppEnvironment::copyFolder(env.path("tree"), env.path("out"), false, true));
    // With stopOnError false the refused file is skipped and the call answers true.
    EXPECT_TRUE(AppEnvironment::copyFolder(env.path("tree"), env.path("out"), false, false));
    EXPECT_EQ(readFile(env.path("out/tree/a.txt")), "a");
}

}  // namespace
