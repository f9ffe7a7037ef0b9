/*
 * Tests, with GoogleTest, an installer interface that mirrors the Windows Installer calls.
 * Packages are built with msipackage::writePackage from a manifest and a file list, installed with
 * MsiInstallProductW, inspected through MsiEnumProductsW, MsiGetProductInfoW and
 * MsiOpenPackageExW, and removed with MsiConfigureProductW. In SetUp the Installer fixture points
 * the installer's root folder, system folder and both registry hives into a temporary folder, so
 * each test starts with an empty product database; TearDown resets each of them to an empty value.
 * The cases cover malformed packages, command lines, cancellation, upgrades, settings, conflicts
 * between products, linked folders, cleanup after a killed install, and the message library read
 * through LoadLibraryExW and LoadStringW.
 */
#include "sys/msi/msi.h"

#include "sys/msi/package.h"
#include "sys/registry/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Product code of the fixture's package. It has only digits, so lower-casing it would leave it
// unchanged.
const char kCode[] = "{11111111-2222-3333-4444-555555555555}";
// Upgrade code shared by every version of the fixture's product family. Upgrades in the tests keep
// it and change only the product code.
const char kUpgradeCode[] = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
// Key under HKEY_CURRENT_USER where the installed product records exePath. exePath() reads it
// back, and the conflict test reuses it so that a second package claims the same key.
const char kRegistryKey[] = "SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set";

// Converts to the UTF-16 string that the W-suffixed installer calls take. Callers pass .c_str() of
// the returned temporary, which lives until the end of the full call expression.
std::u16string wide(const QString& text) { return text.toStdU16String(); }

// Builds the manifest every test starts from. Callers copy it and change single fields (version,
// codes, folder, settings) to make updates, conflicting products or invalid packages. The install
// folder is relative, and installFolder() finds it below root/Programs.
msipackage::Manifest ambrelManifest(const QString& version = QStringLiteral("1.0.2.5")) {
    msipackage::Manifest manifest;
    manifest.productCode = QLatin1String(kCode);
    manifest.upgradeCode = QLatin1String(kUpgradeCode);
    manifest.productName = QStringLiteral("Ambrel Set");
    manifest.publisher = QStringLiteral("Solvane Vizoruv Labs");
    manifest.productVersion = version;
    manifest.installFolder = QStringLiteral("Solvane Vizoruv Labs/Ambrel Set");
    manifest.registryKey = QLatin1String(kRegistryKey);
    manifest.executablePath = QStringLiteral("bin/ambrel");
    return manifest;
}

// The package's two files: a script at bin/ambrel, which the manifest names as the executable, and
// a 14-byte lookup table. The malformed-package test rewrites that size as "Size":-14.
const QList<QPair<QString, QByteArray>> kAmbrelFiles = {{QStringLiteral("bin/ambrel"), "#!/bin/sh\necho ambrel\n"},
                                                       {QStringLiteral("looks/warm.cube"), "LUT_3D_SIZE 2\n"}};

// A private installer root, system folder and registry; the silent default interface.
class Installer : public ::testing::Test {
protected:
    // Every path lands inside dir_, so installs, registry writes and the product database never
    // touch the real machine. The interface level starts at INSTALLUILEVEL_FULL, which the cancel
    // test relies on when it reads back the previous level.
    void SetUp() override {
        msiSetRootFolder(path("root").toStdString());
        msiSetSystemFolder(path("system").toStdString());
        registry::setHiveFolder(registry::Hive::CurrentUser, path("registry"));
        registry::setHiveFolder(registry::Hive::LocalMachine, path("registry-machine"));
        msiSetUserInterface(nullptr);
        MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
    }
    // Empty values undo the redirection before dir_ and its contents are deleted, so no later test
    // or fixture writes into a removed folder.
    void TearDown() override {
        msiSetRootFolder(std::string());
        msiSetSystemFolder(std::string());
        registry::setHiveFolder(registry::Hive::CurrentUser, QString());
        registry::setHiveFolder(registry::Hive::LocalMachine, QString());
        msiSetUserInterface(nullptr);
    }

    QString path(const QString& relative) const { return dir_.filePath(relative); }
    // Where the manifest's relative install folder ends up: below the Programs folder of the
    // redirected root.
    QString installFolder() const { return path("root/Programs/Solvane Vizoruv Labs/Ambrel Set"); }

    // Writes the package into dir_ and returns its path. A failed write is reported with its error
    // text, but the path is still returned, so the test goes on and then fails at the install.
    QString writePackage(const QString& name, const msipackage::Manifest& manifest,
                         const QList<QPair<QString, QByteArray>>& files = kAmbrelFiles) {
        QString error;
        EXPECT_TRUE(msipackage::writePackage(path(name), manifest, files, &error)) << error.toStdString();
        return path(name);
    }

    // Passes the path with native separators. The default command line is the install request that
    // the command-line test shows the installer accepts.
    static unsigned install(const QString& package, const char16_t* commandLine = u"ACTION=INSTALL") {
        return MsiInstallProductW(wide(QDir::toNativeSeparators(package)).c_str(), commandLine);
    }

    // Installs while the user's hive cannot be written (its folder is a file).
    unsigned installWithUnwritableRegistry(const QString& package) {
        // A plain file named "blocked" means "blocked/registry" cannot be created as a folder, so
        // the install's first write to the user hive fails.
        QFile blocker(path("blocked"));
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        registry::setHiveFolder(registry::Hive::CurrentUser, path("blocked/registry"));
        const unsigned result = install(package);
        // Restores the user hive before returning, so that exePath() afterwards reads the hive
        // written by the earlier successful install.
        registry::setHiveFolder(registry::Hive::CurrentUser, path("registry"));
        return result;
    }

    // Asks for index 0, 1, 2 and so on until the call stops returning ERROR_SUCCESS. An empty
    // database gives an empty list, and a damaged one also ends the loop at once.
    static QStringList productCodes() {
        QStringList codes;
        // One extra slot holds the terminating zero after the product code's fixed length.
        char16_t code[kMsiProductCodeLength + 1];
        for (std::uint32_t index = 0; MsiEnumProductsW(index, code) == ERROR_SUCCESS; ++index)
            codes << QString::fromUtf16(code);
        return codes;
    }

    // Reads one property of the product kCode into a 259-character buffer; on success, length
    // holds the number of characters written, which bounds the returned string. When asked, the
    // raw result code is also handed back, so a test can check failures such as
    // ERROR_UNKNOWN_PROPERTY.
    static QString info(const char* property, unsigned* result = nullptr) {
        char16_t value[259];
        std::uint32_t length = 259;
        const unsigned code = MsiGetProductInfoW(wide(QLatin1String(kCode)).c_str(),
                                                 wide(QLatin1String(property)).c_str(), value, &length);
        if (result)
            *result = code;
        return code == ERROR_SUCCESS ? QString::fromUtf16(value, int(length)) : QString();
    }

    // Reads exePath from the product's key in the redirected user hive. It is empty once the
    // product is removed or if it was never installed.
    static QString exePath() { return registry::readValue(QStringLiteral("HKEY_CURRENT_USER\\") + kRegistryKey, "exePath"); }

    // The text of the installer's error record for the last call; empty when it gave none.
    static QString lastError() {
        // A zero handle means the last call left no error record.
        const MSIHANDLE record = MsiGetLastErrorRecord();
        if (!record)
            return QString();
        char16_t text[1024];
        std::uint32_t length = 1024;
        // Formats with a zero install handle; length comes back as the count of characters
        // written.
        const unsigned formatted = MsiFormatRecordW(0, record, text, &length);
        // The record handle is closed whether or not formatting succeeded, and the close itself is
        // checked.
        EXPECT_EQ(MsiCloseHandle(record), ERROR_SUCCESS);
        return formatted == ERROR_SUCCESS ? QString::fromUtf16(text, int(length)) : QString();
    }

    // Asks for the whole product to be put in the absent state, which is how the tests remove a
    // product. A different product's code can be passed as a string.
    static unsigned remove(const char* code = kCode) {
        return MsiConfigureProductW(wide(QLatin1String(code)).c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
    }

    // Everything below the root except the lock file and an empty product list.
    QStringList leftovers() const {
        // Hidden entries are listed too, so scratch folders whose names begin with a dot, such as
        // .install-Ab3dEf, show up as leftovers.
        QStringList found;
        QDir programs(path("root/Programs"));
        for (const QString& entry : programs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            found << entry;
        return found;
    }

    // Deleted with everything in it when the fixture is destroyed, which happens after TearDown
    // has reset the redirections.
    QTemporaryDir dir_;
};

// A file that cannot be opened reads as "(missing)". A comparison then fails with a readable value
// instead of matching empty expected content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The ASSERT macros return only from this helper, so a failure here is recorded but the calling
// test keeps running.
void writeFile(const QString& path, const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Installs, checks the placed files and every property that can be read back, and probes the error
// results of the query calls. It then removes the product and checks that only the package's files
// and registry value went.
TEST_F(Installer, InstallsEnumeratesDescribesAndRemovesAProduct) {
    ASSERT_EQ(install(writePackage("ambrel.msi", ambrelManifest())), ERROR_SUCCESS);

    QFile program(installFolder() + "/bin/ambrel");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "#!/bin/sh\necho ambrel\n");
    EXPECT_TRUE(QFile::exists(installFolder() + "/looks/warm.cube"));
    EXPECT_EQ(productCodes(), QStringList{kCode});
    EXPECT_EQ(info("ProductName"), "Ambrel Set");
    EXPECT_EQ(info("Publisher"), "Solvane Vizoruv Labs");
    EXPECT_EQ(info("VersionString"), "1.0.2.5");
    EXPECT_EQ(info("InstallLocation"), installFolder());
    EXPECT_EQ(exePath(), installFolder() + "/bin/ambrel");

    // Language is not a property the installer keeps, so the query reports ERROR_UNKNOWN_PROPERTY
    // rather than an empty value.
    unsigned result = 0;
    info("Language", &result);
    EXPECT_EQ(result, ERROR_UNKNOWN_PROPERTY);
    char16_t small[4];
    // A 4-character buffer is too small for the product name. The call returns ERROR_MORE_DATA and
    // sets length to the name's 10 characters, not counting the terminator.
    std::uint32_t length = 4;
    EXPECT_EQ(MsiGetProductInfoW(wide(kCode).c_str(), u"ProductName", small, &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 10u);
    // A code that was never installed gives ERROR_UNKNOWN_PRODUCT with the same buffer.
    EXPECT_EQ(MsiGetProductInfoW(u"{00000000-0000-0000-0000-000000000000}", u"ProductName", small, &length),
              ERROR_UNKNOWN_PRODUCT);
    // A null buffer for the code is refused as a parameter error rather than treated as the end of
    // the list.
    EXPECT_EQ(MsiEnumProductsW(0, nullptr), ERROR_INVALID_PARAMETER);

    // A file the user added to the product's folder survives the removal.
    QFile userFile(installFolder() + "/looks/mine.cube");
    ASSERT_TRUE(userFile.open(QIODevice::WriteOnly));
    userFile.close();

    EXPECT_EQ(remove(), ERROR_SUCCESS);
    EXPECT_TRUE(productCodes().isEmpty());
    EXPECT_FALSE(QFile::exists(installFolder() + "/bin/ambrel"));
    // bin held only the package's file, so it goes with it. looks stays because mine.cube is still
    // in it.
    EXPECT_FALSE(QFile::exists(installFolder() + "/bin"));
    EXPECT_TRUE(userFile.exists());
    EXPECT_TRUE(exePath().isEmpty());
    // A second removal finds no record of the product.
    EXPECT_EQ(remove(), ERROR_UNKNOWN_PRODUCT);
    // A target state other than INSTALLSTATE_ABSENT is refused as a parameter error.
    EXPECT_EQ(MsiConfigureProductW(wide(kCode).c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE(3)), ERROR_INVALID_PARAMETER);
}

TEST_F(Installer, BadPackagesAreRefusedAndLeaveNothingBehind) {
    const QString good = writePackage("good.msi", ambrelManifest());
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = goodFile.readAll();
    // The package keeps 8 leading bytes, then the manifest's size as a little-endian 32-bit value
    // at offset 8, then the manifest from offset 12, then the file contents. With a 300-byte
    // manifest, manifestEnd is 12 + 300 = 312, the first byte of file data.
    const int manifestEnd = 12 + int(qFromLittleEndian<quint32>(bytes.constData() + 8));

    // Rebuilds the package with an edited manifest and a size field matching its new length. The
    // edit is then the only thing wrong with the result, not a size mismatch.
    auto withManifest = [&](const std::function<void(QByteArray&)>& edit) {
        QByteArray manifest = bytes.mid(12, manifestEnd - 12);
        edit(manifest);
        char size[4];
        qToLittleEndian<quint32>(quint32(manifest.size()), size);
        // The first 8 bytes, and the file data after the old manifest, are kept unchanged.
        return bytes.left(8) + QByteArray(size, 4) + manifest + bytes.mid(manifestEnd);
    };
    // Toggles one bit of the last byte, which lies in the last file's content. Length, size field
    // and manifest stay as they were.
    QByteArray flipped = bytes;
    flipped[bytes.size() - 1] = char(flipped[bytes.size() - 1] ^ 0x20);
    // Sets the manifest size to 0x7fffffff, far past the end of the file, without changing any
    // other byte.
    QByteArray hugeManifest = bytes;
    qToLittleEndian<quint32>(0x7fffffff, hugeManifest.data() + 8);

    // Each case is written to the same bad.msi, and each must fail with the code given beside it.
    const struct {
        const char* name;
        QByteArray content;
        unsigned expected;
    } cases[] = {
        {"a text file", "demo installer package for ambrel-set\n", ERROR_INSTALL_PACKAGE_INVALID},
        {"an empty file", "", ERROR_INSTALL_PACKAGE_INVALID},
        {"cut inside the files", bytes.left(bytes.size() - 3), ERROR_INSTALL_PACKAGE_INVALID},
        {"cut inside the manifest", bytes.left(manifestEnd - 5), ERROR_INSTALL_PACKAGE_INVALID},
        {"bytes after the last file", bytes + "x", ERROR_INSTALL_PACKAGE_INVALID},
        {"a changed byte", flipped, ERROR_INSTALL_PACKAGE_INVALID},
        {"an oversized manifest size", hugeManifest, ERROR_INSTALL_PACKAGE_INVALID},
        {"a path out of the folder", withManifest([](QByteArray& m) { m.replace("looks/warm.cube", "../../../warm.cube"); }),
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a negative size", withManifest([](QByteArray& m) { m.replace("\"Size\":14", "\"Size\":-14"); }),
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a manifest that is not JSON", withManifest([](QByteArray& m) { m.replace("{", "["); }),
         ERROR_INSTALL_PACKAGE_INVALID},
        // Read by the last key it would name another product; such a manifest is refused whole.
        {"a key named twice", withManifest([](QByteArray& m) { m.replace("{\"Execut", "{\"ProductName\":\"Other\",\"Execut"); }),
         ERROR_INSTALL_PACKAGE_INVALID},
    };
    // After every refusal the database is empty, nothing is left below root/Programs, and no
    // warm.cube exists at the top of the temporary folder.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QFile file(path("bad.msi"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(testCase.content);
        file.close();
        EXPECT_EQ(install(path("bad.msi")), testCase.expected);
        EXPECT_TRUE(productCodes().isEmpty());
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
        EXPECT_FALSE(QFile::exists(path("warm.cube")));
    }
    // A path that does not exist is an open failure, kept apart from a file that exists but is not
    // a package.
    EXPECT_EQ(install(path("missing.msi")), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    // A null package path is refused as a parameter error, even with an empty command line.
    EXPECT_EQ(MsiInstallProductW(nullptr, u""), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(exePath().isEmpty());
}

TEST_F(Installer, CommandLineTakesPropertiesAndOnlyTheInstallAction) {
    const QString package = writePackage("ambrel.msi", ambrelManifest());
    // These are refused before anything is installed: an action other than INSTALL, a switch such
    // as /quiet, and an unbalanced quote.
    EXPECT_EQ(install(package, u"ACTION=ADMIN"), ERROR_INVALID_COMMAND_LINE);
    EXPECT_EQ(install(package, u"ACTION=INSTALL /quiet"), ERROR_INVALID_COMMAND_LINE);
    EXPECT_EQ(install(package, u"ACTION=\"INSTALL"), ERROR_INVALID_COMMAND_LINE);
    EXPECT_TRUE(productCodes().isEmpty());
    // Properties may be separated by any run of spaces, a value may be quoted, and other
    // properties such as REBOOT are accepted beside the action.
    EXPECT_EQ(install(package, u" REBOOT=ReallySuppress  ACTION=\"INSTALL\" "), ERROR_SUCCESS);
    // A null command line also installs. Installing the same product code twice leaves one entry
    // in the database.
    EXPECT_EQ(install(package, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(productCodes().size(), 1);
}

// Set by the callback so the test can see whether the installer asked at all. It is a global
// because the callback is a plain function with no context argument.
bool g_asked = false;
// Answers every question with false, which the installer takes as the user cancelling.
bool cancelEverything(MsiUserQuestion, const std::u16string&) {
    g_asked = true;
    return false;
}

TEST_F(Installer, TheUserCanCancelUnlessTheInterfaceIsSilent) {
    const QString package = writePackage("ambrel.msi", ambrelManifest());
    // At the full interface level the callback is asked, and its refusal ends the install with
    // ERROR_INSTALL_USEREXIT, leaving no product and no scratch files.
    msiSetUserInterface(&cancelEverything);
    g_asked = false;
    EXPECT_EQ(install(package), ERROR_INSTALL_USEREXIT);
    EXPECT_TRUE(g_asked);
    EXPECT_TRUE(productCodes().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());

    // MsiSetInternalUI returns the previous level. At INSTALLUILEVEL_NONE the callback is not
    // asked and the install goes ahead.
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr), INSTALLUILEVEL_FULL);
    g_asked = false;
    EXPECT_EQ(install(package), ERROR_SUCCESS);
    EXPECT_FALSE(g_asked);

    // Back at the full level, the same callback cancels a removal, and the installed product keeps
    // its files and its entry.
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr), INSTALLUILEVEL_NONE);
    EXPECT_EQ(remove(), ERROR_INSTALL_USEREXIT);
    EXPECT_EQ(productCodes().size(), 1);
    EXPECT_TRUE(QFile::exists(installFolder() + "/bin/ambrel"));
}

// The manifest's restart kind turns success into ERROR_SUCCESS_REBOOT_REQUIRED or
// ERROR_SUCCESS_REBOOT_INITIATED. Both packages share a product code, so the second replaces the
// first and the database holds one product.
TEST_F(Installer, RestartRequestsAreSuccessCodes) {
    msipackage::Manifest manifest = ambrelManifest();
    manifest.restart = QStringLiteral("required");
    EXPECT_EQ(install(writePackage("required.msi", manifest)), ERROR_SUCCESS_REBOOT_REQUIRED);
    manifest.restart = QStringLiteral("initiated");
    EXPECT_EQ(install(writePackage("initiated.msi", manifest)), ERROR_SUCCESS_REBOOT_INITIATED);
    EXPECT_EQ(productCodes().size(), 1);
    EXPECT_TRUE(QFile::exists(installFolder() + "/bin/ambrel"));
}

// The second package keeps the upgrade code but raises the version and uses a new product code and
// folder. Installing it takes away the first product's entry and its whole folder.
TEST_F(Installer, ANewerPackageOfTheFamilyReplacesTheInstalledOne) {
    ASSERT_EQ(install(writePackage("v1.msi", ambrelManifest())), ERROR_SUCCESS);
    msipackage::Manifest newer = ambrelManifest(QStringLiteral("1.1.0.0"));
    newer.productCode = QStringLiteral("{11111111-2222-3333-4444-666666666666}");
    newer.installFolder = QStringLiteral("Solvane Vizoruv Labs/Ambrel Set 1.1");
    ASSERT_EQ(install(writePackage("v2.msi", newer, {{"bin/ambrel", "new"}})), ERROR_SUCCESS);

    EXPECT_EQ(productCodes(), QStringList{newer.productCode});
    EXPECT_FALSE(QFileInfo::exists(installFolder()));
    // The new folder is the old one with " 1.1" appended, so the registry value now points into
    // it.
    EXPECT_EQ(exePath(), installFolder() + " 1.1/bin/ambrel");
}

TEST_F(Installer, RegisteredSettingsComeWithTheProductAndGoWithIt) {
    // Points QSettings' native-format paths for both scopes into the temporary folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, path("settings-machine"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings-user"));
    // Builds one setting under the product's organization and application names. machine set to
    // true puts it in the system scope, false in the user scope, as the checks below read them.
    auto setting = [](bool machine, const char* key, const char* value) {
        msipackage::PackageSetting entry;
        entry.machine = machine;
        entry.organization = QStringLiteral("Solvane Vizoruv Labs");
        entry.application = QStringLiteral("Ambrel Set");
        entry.key = QLatin1String(key);
        entry.value = QLatin1String(value);
        return entry;
    };
    // Reads a value back from the given scope under the same organization and application names.
    auto value = [](QSettings::Scope scope, const char* key) {
        return QSettings(QSettings::NativeFormat, scope, "Solvane Vizoruv Labs", "Ambrel Set").value(key);
    };
    QSettings(QSettings::NativeFormat, QSettings::SystemScope, "Solvane Vizoruv Labs", "Ambrel Set")
        .setValue("ambrel set/time-utc", "kept");  // not the product's: survives it

    msipackage::Manifest first = ambrelManifest();
    first.settings = {setting(true, "ambrel set/version", "1.0.2.5"), setting(true, "ambrel set/channel", "beta"),
                      setting(false, "ambrel set/seen", "1")};
    ASSERT_EQ(install(writePackage("first.msi", first)), ERROR_SUCCESS);
    EXPECT_EQ(value(QSettings::SystemScope, "ambrel set/version"), "1.0.2.5");
    EXPECT_EQ(value(QSettings::SystemScope, "ambrel set/channel"), "beta");
    EXPECT_EQ(value(QSettings::UserScope, "ambrel set/seen"), "1");

    // An upgrade writes its own settings and takes away those only the old version had.
    msipackage::Manifest second = ambrelManifest("1.1.0.0");
    second.productCode = QStringLiteral("{11111111-2222-3333-4444-666666666666}");
    second.settings = {setting(true, "ambrel set/version", "1.1.0.0")};
    // The upgrade has a new product code in the same family and registers only version. version
    // takes the new value, and channel and seen, which only the first version registered, are
    // removed.
    ASSERT_EQ(install(writePackage("second.msi", second)), ERROR_SUCCESS);
    EXPECT_EQ(value(QSettings::SystemScope, "ambrel set/version"), "1.1.0.0");
    EXPECT_FALSE(value(QSettings::SystemScope, "ambrel set/channel").isValid());
    EXPECT_FALSE(value(QSettings::UserScope, "ambrel set/seen").isValid());

    // Removing the upgrade takes its version setting but leaves the value that was there before
    // any install.
    ASSERT_EQ(remove("{11111111-2222-3333-4444-666666666666}"), ERROR_SUCCESS);
    EXPECT_FALSE(value(QSettings::SystemScope, "ambrel set/version").isValid());
    EXPECT_EQ(value(QSettings::SystemScope, "ambrel set/time-utc"), "kept");
}

// The second package has the same product code and a new version, and it fails at the registry
// write. Afterwards the old version, files and registry value are as before, and only the maker's
// folder remains below Programs.
TEST_F(Installer, AFailedReinstallKeepsTheInstalledProduct) {
    ASSERT_EQ(install(writePackage("v1.msi", ambrelManifest())), ERROR_SUCCESS);
    const QString newer = writePackage("v2.msi", ambrelManifest(QStringLiteral("2.0.0.0")), {{"bin/ambrel", "new"}});

    EXPECT_EQ(installWithUnwritableRegistry(newer), ERROR_INSTALL_FAILURE);

    EXPECT_EQ(info("VersionString"), "1.0.2.5");
    QFile program(installFolder() + "/bin/ambrel");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "#!/bin/sh\necho ambrel\n");
    EXPECT_TRUE(QFile::exists(installFolder() + "/looks/warm.cube"));
    EXPECT_EQ(exePath(), installFolder() + "/bin/ambrel");
    EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});
}

// The product's folder is the user's too: files the package did not install (a saved look in a
// folder of the user's own, a look beside the product's) stay through an update, a removal and
// the next install, as do the files of the product a failed update would have replaced.
TEST_F(Installer, FilesThePackageDidNotInstallSurviveUpdatesRemovalsAndReinstalls) {
    ASSERT_EQ(install(writePackage("v1.msi", ambrelManifest())), ERROR_SUCCESS);
    // Two files the package never listed: one in a folder of the user's own, and one beside the
    // package's file in looks.
    const QMap<QString, QByteArray> usersFiles{{"saved/portrait.look", "user's look"}, {"looks/mine.cube", "user's LUT"}};
    for (auto it = usersFiles.cbegin(); it != usersFiles.cend(); ++it)
        writeFile(installFolder() + "/" + it.key(), it.value());
    // Checks that each user file still holds exactly what was written, naming the file on failure.
    auto expectUsersFiles = [&] {
        for (auto it = usersFiles.cbegin(); it != usersFiles.cend(); ++it)
            EXPECT_EQ(readFile(installFolder() + "/" + it.key()), it.value()) << it.key().toStdString();
    };

    // An update of the family in the same folder: "looks/warm.cube" is no longer the product's.
    msipackage::Manifest update = ambrelManifest(QStringLiteral("1.1.0.0"));
    update.productCode = QStringLiteral("{11111111-2222-3333-4444-666666666666}");
    // The update drops looks/warm.cube and adds looks/cool.cube, so a successful update must
    // remove the one and place the other.
    const QString updatePackage = writePackage("v2.msi", update, {{"bin/ambrel", "new"}, {"looks/cool.cube", "cool"}});

    // First an update that fails at the registry: everything stays as it was.
    EXPECT_EQ(installWithUnwritableRegistry(updatePackage), ERROR_INSTALL_FAILURE);
    expectUsersFiles();
    EXPECT_EQ(readFile(installFolder() + "/bin/ambrel"), "#!/bin/sh\necho ambrel\n");
    EXPECT_EQ(readFile(installFolder() + "/looks/warm.cube"), "LUT_3D_SIZE 2\n");
    EXPECT_FALSE(QFileInfo::exists(installFolder() + "/looks/cool.cube"));
    EXPECT_EQ(productCodes(), QStringList{kCode});

    // After the successful update, bin/ambrel has the new content, cool.cube is in place and
    // warm.cube is gone, while the user's files remain.
    ASSERT_EQ(install(updatePackage), ERROR_SUCCESS);
    expectUsersFiles();
    EXPECT_EQ(readFile(installFolder() + "/bin/ambrel"), "new");
    EXPECT_EQ(readFile(installFolder() + "/looks/cool.cube"), "cool");
    EXPECT_FALSE(QFileInfo::exists(installFolder() + "/looks/warm.cube"));

    // Reinstalling the same version over itself.
    ASSERT_EQ(install(updatePackage), ERROR_SUCCESS);
    expectUsersFiles();
    EXPECT_EQ(readFile(installFolder() + "/bin/ambrel"), "new");

    // Removal takes the bin folder and cool.cube. The user's files stay, and so do the folders
    // that hold them.
    ASSERT_EQ(remove(update.productCode.toLatin1().constData()), ERROR_SUCCESS);
    expectUsersFiles();
    EXPECT_FALSE(QFileInfo::exists(installFolder() + "/bin"));
    EXPECT_FALSE(QFileInfo::exists(installFolder() + "/looks/cool.cube"));

    // Installing the first version again places its files beside the user's without touching them,
    // and no scratch folder is left.
    ASSERT_EQ(install(writePackage("v1.msi", ambrelManifest())), ERROR_SUCCESS);
    expectUsersFiles();
    EXPECT_EQ(readFile(installFolder() + "/bin/ambrel"), "#!/bin/sh\necho ambrel\n");
    EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});
}

// What stands in the way of a package's file is not set aside blindly: a user's folder where a
// file goes refuses the install, and nothing changes.
TEST_F(Installer, AFolderWhereAFileGoesRefusesTheInstall) {
    // A user's folder at bin/ambrel, with a file inside it, stands where the package's file of
    // that name must go.
    writeFile(installFolder() + "/bin/ambrel/notes.txt", "user's notes");
    EXPECT_EQ(install(writePackage("v1.msi", ambrelManifest())), ERROR_INSTALL_FAILURE);
    // The error record names the file that could not be placed. The other file, looks/warm.cube,
    // was not placed either.
    EXPECT_TRUE(lastError().contains("a folder stands where the file \"bin/ambrel\" goes")) << lastError().toStdString();
    EXPECT_EQ(readFile(installFolder() + "/bin/ambrel/notes.txt"), "user's notes");
    EXPECT_FALSE(QFileInfo::exists(installFolder() + "/looks"));
    EXPECT_TRUE(productCodes().isEmpty());
    EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});
}

TEST_F(Installer, ADamagedProductDatabaseIsReportedAndKept) {
    // Writes a products.json cut off inside its first product entry.
    QDir().mkpath(path("root"));
    QFile database(path("root/products.json"));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.write("{\"Products\": [ {\"ProductCode\": ");
    database.close();

    char16_t code[kMsiProductCodeLength + 1];
    // Enumeration reports ERROR_BAD_CONFIGURATION instead of treating the database as empty. An
    // install refuses in the same way rather than overwriting it, and the file keeps its exact
    // bytes.
    EXPECT_EQ(MsiEnumProductsW(0, code), ERROR_BAD_CONFIGURATION);
    EXPECT_EQ(install(writePackage("ambrel.msi", ambrelManifest())), ERROR_BAD_CONFIGURATION);
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    EXPECT_EQ(database.readAll(), "{\"Products\": [ {\"ProductCode\": ");
}

TEST_F(Installer, SettingsThatWouldLeaveTheSettingsFolderAreRefused) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("config/settings"));
    msipackage::PackageSetting setting;
    setting.organization = QStringLiteral("Solvane Vizoruv Labs");
    setting.application = QStringLiteral("Ambrel Set");
    setting.key = QStringLiteral("ambrel set/seen");
    setting.value = QStringLiteral("1");
    msipackage::Manifest manifest = ambrelManifest();
    manifest.settings = {setting};
    QFile good(writePackage("good.msi", manifest));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();

    // A package made elsewhere: the names are patched in, keeping the manifest's size.
    const struct {
        const char* organization;
        const char* application;
    } stores[] = {{"../../outside-config", "Ambrel Set"}, {"Solvane Vizoruv Labs", "../../../../outs"},
                  {"..", "Ambrel Set"}, {"Solvane/Vizoruv/Labs", "Ambrel Set"}};
    // Three of the stores climb out with "..", at different depths and in either name. The last
    // splits the organization into nested folders.
    for (const auto& store : stores) {
        SCOPED_TRACE(store.organization + std::string(" / ") + store.application);
        // The rest of the package stays as written, so the size field at offset 8 is moved by the
        // change in length. Replacing the 20-character organization with ".." gives delta = 2 - 20
        // = -18.
        QByteArray patched = bytes;
        patched.replace("\"Organization\":\"Solvane Vizoruv Labs\"",
                        QByteArray("\"Organization\":\"") + store.organization + "\"");
        patched.replace("\"Application\":\"Ambrel Set\"", QByteArray("\"Application\":\"") + store.application + "\"");
        const int delta = patched.size() - bytes.size();
        qToLittleEndian<quint32>(quint32(qFromLittleEndian<quint32>(bytes.constData() + 8) + delta), patched.data() + 8);
        QFile file(path("bad.msi"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(patched);
        file.close();
        // The installer itself refuses each patched package, not only the package writer.
        EXPECT_EQ(install(path("bad.msi")), ERROR_INSTALL_PACKAGE_INVALID);
        EXPECT_TRUE(productCodes().isEmpty());

        // The writer refuses the same names, and its error text quotes the organization it was
        // given.
        msipackage::Manifest refused = manifest;
        refused.settings[0].organization = QLatin1String(store.organization);
        refused.settings[0].application = QLatin1String(store.application);
        QString error;
        EXPECT_FALSE(msipackage::writePackage(path("refused.msi"), refused, kAmbrelFiles, &error));
        EXPECT_TRUE(error.contains(QLatin1String(store.organization))) << error.toStdString();
    }
    // Nothing was written anywhere: not outside, not in the settings folder itself.
    QStringList written;
    // Walks every file in the temporary folder, skipping packages and the installer's own files
    // under root, so any settings file that was written shows up.
    for (QDirIterator it(dir_.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = QDir(dir_.path()).relativeFilePath(it.next());
        if (!file.endsWith(".msi") && !file.startsWith("root/"))
            written << file;
    }
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();

    // The unpatched package installs. QSettings built from organization and application alone uses
    // the native format in user scope, so it reads the redirected setting.
    ASSERT_EQ(install(good.fileName()), ERROR_SUCCESS);
    EXPECT_EQ(QSettings("Solvane Vizoruv Labs", "Ambrel Set").value("ambrel set/seen"), "1");
}

// Another product's package may not take anything of an installed product: its folder (the same,
// around it or inside it), its registry key or a setting it registered.
TEST_F(Installer, APackageReachingIntoAnotherProductIsRefusedAndChangesNothing) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings-user"));
    msipackage::PackageSetting channel;
    channel.organization = QStringLiteral("Solvane Vizoruv Labs");
    channel.application = QStringLiteral("Ambrel Set");
    channel.key = QStringLiteral("ambrel set/channel");
    channel.value = QStringLiteral("stable");
    msipackage::Manifest ambrel = ambrelManifest();
    ambrel.settings = {channel};
    ASSERT_EQ(install(writePackage("ambrel.msi", ambrel)), ERROR_SUCCESS);
    const QString ambrelExe = exePath();

    // Builds a second product with its own product and upgrade codes, another name, and the given
    // folder and key. Each case below changes one thing so that it overlaps the installed product.
    auto quorin = [](const char* folder, const char* key) {
        msipackage::Manifest manifest = ambrelManifest();
        manifest.productCode = QStringLiteral("{11111111-2222-3333-4444-777777777777}");
        manifest.upgradeCode = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-FFFFFFFFFFFF}");
        manifest.productName = QStringLiteral("Quorin Set");
        manifest.installFolder = QLatin1String(folder);
        manifest.registryKey = QLatin1String(key);
        return manifest;
    };
    const char* quorinKey = "SOFTWARE\\Solvane Vizoruv Labs\\Quorin Set";
    msipackage::Manifest sharedSetting = quorin("Solvane Vizoruv Labs/Quorin Set", quorinKey);
    // channel is a copy, so changing it here leaves the installed setting alone. sharedSetting
    // claims the same organization, application and key with another value.
    channel.value = QStringLiteral("beta");
    sharedSetting.settings = {channel};
    const char* folder = "overlaps";
    const char* key = "the registry key";
    // Each case pairs a conflicting manifest with text the error record must contain.
    const struct {
        const char* name;
        msipackage::Manifest manifest;
        const char* why;  // in the installer's error record
    } cases[] = {
        {"the same folder", quorin("Solvane Vizoruv Labs/Ambrel Set", quorinKey), folder},
        {"the same folder in other letters", quorin("solvane vizoruv labs/AMBREL SET", quorinKey), folder},
        {"the folder around it", quorin("Solvane Vizoruv Labs", quorinKey), folder},
        {"a folder inside it", quorin("Solvane Vizoruv Labs/Ambrel Set/bin", quorinKey), folder},
        {"its registry key", quorin("Solvane Vizoruv Labs/Quorin Set", kRegistryKey), key},
        {"its registry key in other letters",
         quorin("Solvane Vizoruv Labs/Quorin Set", "software\\solvane vizoruv labs\\ambrel set"), key},
        // The registry finds the same key under each of these spellings.
        {"its registry key with slashes", quorin("Solvane Vizoruv Labs/Quorin Set", "SOFTWARE/Solvane Vizoruv Labs/Ambrel Set"),
         key},
        {"its registry key with doubled backslashes",
         quorin("Solvane Vizoruv Labs/Quorin Set", "SOFTWARE\\\\Solvane Vizoruv Labs\\\\Ambrel Set"), key},
        {"its registry key with a trailing backslash",
         quorin("Solvane Vizoruv Labs/Quorin Set", "SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set\\"), key},
        {"its registry key with a leading backslash",
         quorin("Solvane Vizoruv Labs/Quorin Set", "\\SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set"), key},
        {"a setting it registered", sharedSetting, "which are not those of \"Quorin Set\""},
        {"the installer's scratch space", quorin(".install-quorin", quorinKey), "scratch space"},
        {"its product code", [&] {
             msipackage::Manifest borrowed = quorin("Solvane Vizoruv Labs/Quorin Set", quorinKey);
             borrowed.productCode = QLatin1String(kCode);
             return borrowed;
         }(), "product or upgrade code is that of the installed product \"Ambrel Set\""},
        {"its upgrade code", [&] {
             msipackage::Manifest borrowed = quorin("Solvane Vizoruv Labs/Quorin Set", quorinKey);
             borrowed.upgradeCode = QLatin1String(kUpgradeCode);
             return borrowed;
         }(), "product or upgrade code is that of the installed product \"Ambrel Set\""},
    };
    // Every case must end in ERROR_INSTALL_PRODUCT_CONFLICT, with its reason in the error record.
    // The installed product's entry, files, registry value and setting must be exactly as they
    // were, and no scratch folder may be left.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(install(writePackage("quorin.msi", testCase.manifest, {{"bin/ambrel", "quorin's"}})),
                  ERROR_INSTALL_PRODUCT_CONFLICT);
        const QString why = lastError();
        EXPECT_TRUE(why.contains(QLatin1String(testCase.why))) << why.toStdString();
        EXPECT_EQ(productCodes(), QStringList{kCode});
        QFile program(installFolder() + "/bin/ambrel");
        ASSERT_TRUE(program.open(QIODevice::ReadOnly));
        EXPECT_EQ(program.readAll(), "#!/bin/sh\necho ambrel\n");
        EXPECT_TRUE(QFile::exists(installFolder() + "/looks/warm.cube"));
        EXPECT_EQ(exePath(), ambrelExe);
        EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Solvane Vizoruv Labs", "Ambrel Set")
                      .value("ambrel set/channel"),
                  "stable");
        EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});
    }

    // A neighbour whose name only begins like the product's is another folder.
    ASSERT_EQ(install(writePackage("quorin.msi", quorin("Solvane Vizoruv Labs/Ambrel Set 2", quorinKey))), ERROR_SUCCESS);
    EXPECT_EQ(productCodes().size(), 2);
    EXPECT_EQ(exePath(), ambrelExe);
    // Removing the second product leaves the first product's files in place.
    ASSERT_EQ(remove("{11111111-2222-3333-4444-777777777777}"), ERROR_SUCCESS);
    EXPECT_TRUE(QFile::exists(installFolder() + "/bin/ambrel"));
}

// Files land only in real folders below the root: a linked folder on the way is never followed,
// neither to install nor to remove.
TEST_F(Installer, LinkedFoldersBelowTheRootAreNotFollowed) {
    ASSERT_TRUE(QDir().mkpath(path("elsewhere")));
    // Lists everything that reached the link target, hidden entries included.
    auto elsewhere = [&] {
        return QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const struct {
        const char* name;
        const char* link;  // below root/Programs, pointing at "elsewhere"
    } cases[] = {
        {"the programs folder", ""},
        {"the maker's folder", "/Solvane Vizoruv Labs"},
        {"the product's folder", "/Solvane Vizoruv Labs/Ambrel Set"},
    };
    // Takes away the programs folder, or the link standing for it, without following a link.
    auto clearPrograms = [&] {
        // The link test comes first, so a link standing for the Programs folder is itself deleted
        // and the folder it points at is never emptied.
        if (QFileInfo(path("root/Programs")).isSymLink())
            ASSERT_TRUE(QFile::remove(path("root/Programs")));
        else
            QDir(path("root/Programs")).removeRecursively();
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clearPrograms();
        // An empty link string makes root/Programs itself the link. Otherwise the link takes the
        // place of the maker's or the product's folder, and the folders above it are real.
        const QString link = path("root/Programs") + QLatin1String(testCase.link);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(path("elsewhere"), link));
        // At each linked level the install is refused with ERROR_INSTALL_FOLDER_LINKED, and
        // nothing lands in the target.
        EXPECT_EQ(install(writePackage("ambrel.msi", ambrelManifest())), ERROR_INSTALL_FOLDER_LINKED);
        EXPECT_TRUE(productCodes().isEmpty());
        EXPECT_TRUE(elsewhere().isEmpty()) << elsewhere().join(", ").toStdString();
        EXPECT_TRUE(exePath().isEmpty());
    }

    // A folder of an installed product replaced by a link: removal leaves what the link reaches.
    clearPrograms();
    ASSERT_EQ(install(writePackage("ambrel.msi", ambrelManifest())), ERROR_SUCCESS);
    // A file named like the product's executable sits in the target, so a removal that followed
    // the link would delete it.
    QFile precious(path("elsewhere/ambrel"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    ASSERT_TRUE(QDir(installFolder() + "/bin").removeRecursively());
    ASSERT_TRUE(QFile::link(path("elsewhere"), installFolder() + "/bin"));
    // The removal succeeds and takes the product's other files, but the file reached through the
    // link stays.
    ASSERT_EQ(remove(), ERROR_SUCCESS);
    EXPECT_TRUE(productCodes().isEmpty());
    EXPECT_EQ(elsewhere(), QStringList{"ambrel"});
    EXPECT_FALSE(QFile::exists(installFolder() + "/looks/warm.cube"));
}

// An install killed half-way leaves its scratch folder below the programs folder: the next run
// of the installer removes it, puts back a product it had set aside, and leaves the scratch
// folder of an install that is still running.
TEST_F(Installer, WhatAKilledInstallLeftIsCleanedUpByTheNextRun) {
    // Makes a scratch folder holding a 4096-byte partial copy of the executable under files/, as a
    // killed install would leave it.
    auto leaveScratch = [&](const QString& name) {
        const QString file = path("root/Programs/" + name + "/files/bin/ambrel");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile partial(file);
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write(QByteArray(4096, 'x'));
    };
    leaveScratch(".install-Ab3dEf");
    leaveScratch(".install-Gh5iJk");
    // msiRemoveInterruptedWork returns the number of scratch folders it dealt with, here both.
    EXPECT_EQ(msiRemoveInterruptedWork(), 2);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

    // The next install or removal cleans up as well.
    leaveScratch(".install-Ab3dEf");
    // An install also clears a scratch folder that was left before it.
    ASSERT_EQ(install(writePackage("ambrel.msi", ambrelManifest())), ERROR_SUCCESS);
    EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});

    // Killed after setting the installed product aside, before the new one was in place.
    const QString scratch = path("root/Programs/.install-Lm7nOp");
    ASSERT_TRUE(QDir().mkpath(scratch));
    // The product folder is moved into the scratch folder as previous, and previous.location
    // records where it came from. The cleanup moves it back there.
    ASSERT_TRUE(QDir().rename(installFolder(), scratch + "/previous"));
    QFile note(scratch + "/previous.location");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(installFolder().toUtf8());
    note.close();
    leaveScratch(".install-Lm7nOp");
    // One scratch folder is dealt with, and the product's executable is back with its original
    // content.
    EXPECT_EQ(msiRemoveInterruptedWork(), 1);
    EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});
    QFile program(installFolder() + "/bin/ambrel");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "#!/bin/sh\necho ambrel\n");

    // Killed while an update moved its files in: the user's file stays, the update's files go and
    // the product's come back. An update that had finished (the database lists it) stays.
    writeFile(installFolder() + "/saved/portrait.look", "user's look");
    // Each pass rebuilds a killed update: the product's executable set aside in previous, the
    // update's copy in its place, and a placing record listing the update's files. The record's
    // InstallId decides the outcome. The database's own id means the update finished and its file
    // stays, while another id puts the product's file back.
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "half-way");
        const QString killed = path("root/Programs/.install-Vw1xYz");
        ASSERT_TRUE(QDir().mkpath(killed + "/previous/bin"));
        ASSERT_TRUE(QDir().rename(installFolder() + "/bin/ambrel", killed + "/previous/bin/ambrel"));
        writeFile(installFolder() + "/bin/ambrel", "update's");
        writeFile(killed + "/previous.location", installFolder().toUtf8());
        QJsonDocument database;
        {
            QFile file(path("root/products.json"));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            database = QJsonDocument::fromJson(file.readAll());
        }
        // Reads the InstallId of the first product listed in products.json; the half-way pass uses
        // "another-install" instead.
        const QString installId = finished ? database["Products"][0]["InstallId"].toString() : "another-install";
        ASSERT_FALSE(installId.isEmpty());
        // placing also lists looks/cool.cube, which was never written, and carries an empty
        // Created list.
        writeFile(killed + "/placing",
                  QJsonDocument(QJsonObject{{"InstallId", installId}, {"Files", QJsonArray{"bin/ambrel", "looks/cool.cube"}},
                                            {"Created", QJsonArray{}}})
                      .toJson());
        EXPECT_EQ(msiRemoveInterruptedWork(), 1);
        EXPECT_EQ(readFile(installFolder() + "/saved/portrait.look"), "user's look");
        EXPECT_EQ(readFile(installFolder() + "/bin/ambrel"), finished ? "update's" : "#!/bin/sh\necho ambrel\n");
        EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});
    }

    // While another process installs, its scratch folder is its own.
    leaveScratch(".install-Qr9sTu");
    // Holding the installer's lock file makes this process count as a running install. tryLock(0)
    // returns at once, and the cleanup then leaves every scratch folder and reports 0.
    QLockFile running(path("root/.installer.lock"));
    ASSERT_TRUE(running.tryLock(0));
    EXPECT_EQ(msiRemoveInterruptedWork(), 0);
    EXPECT_TRUE(QFileInfo::exists(path("root/Programs/.install-Qr9sTu/files/bin/ambrel")));
    running.unlock();
    // Once the lock is released, the removal also cleans up that scratch folder.
    ASSERT_EQ(remove(), ERROR_SUCCESS);
    EXPECT_EQ(leftovers(), QStringList{"Solvane Vizoruv Labs"});
}

TEST_F(Installer, OpenedPackagesAnswerTheirPropertiesWithoutInstalling) {
    const QString package = writePackage("ambrel.msi", ambrelManifest());
    MSIHANDLE handle = 0;
    // Opening reads the package without installing it, as productCodes() confirms below.
    ASSERT_EQ(MsiOpenPackageExW(wide(package).c_str(), MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &handle), ERROR_SUCCESS);
    // Reads one property through the open handle and checks its result code. Only on success does
    // it return text, bounded by the characters written.
    auto property = [&](const char16_t* name, unsigned expected = ERROR_SUCCESS) {
        char16_t value[64];
        std::uint32_t length = 64;
        EXPECT_EQ(MsiGetProductPropertyW(handle, name, value, &length), expected);
        return expected == ERROR_SUCCESS ? QString::fromUtf16(value, int(length)) : QString();
    };
    EXPECT_EQ(property(u"ProductName"), "Ambrel Set");
    EXPECT_EQ(property(u"ProductCode"), kCode);
    EXPECT_EQ(property(u"ProductVersion"), "1.0.2.5");
    EXPECT_EQ(property(u"Manufacturer"), "Solvane Vizoruv Labs");
    // Properties answer under installer names: Manufacturer comes from the manifest's publisher
    // and ProductVersion from its version.
    EXPECT_EQ(property(u"UpgradeCode"), kUpgradeCode);
    // As with installed products, Language is an unknown property.
    property(u"Language", ERROR_UNKNOWN_PROPERTY);
    EXPECT_TRUE(productCodes().isEmpty());
    // After the handle is closed, queries on it and a second close both fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(MsiCloseHandle(handle), ERROR_SUCCESS);
    property(u"ProductName", ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiCloseHandle(handle), ERROR_INVALID_HANDLE);

    QFile text(path("text.msi"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a package");
    text.close();
    // Opening tells a file that is not a package apart from a missing one, and a null handle
    // pointer is a parameter error.
    EXPECT_EQ(MsiOpenPackageExW(wide(text.fileName()).c_str(), 0, &handle), ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_EQ(MsiOpenPackageExW(wide(path("missing.msi")).c_str(), 0, &handle), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    EXPECT_EQ(MsiOpenPackageExW(wide(package).c_str(), 0, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(InstallerPackage, WritingRefusesManifestsThatCouldNotBeInstalled) {
    QTemporaryDir dir;
    // Each case breaks one rule, and writePackage must return false with an error text and leave
    // no p.msi. The lower-case case lowers kUpgradeCode because its letters change case; kCode has
    // only digits and would stay the same.
    const struct {
        const char* name;
        std::function<void(msipackage::Manifest&)> edit;
        QList<QPair<QString, QByteArray>> files;
    } cases[] = {
        {"lower-case product code", [](msipackage::Manifest& m) { m.productCode = QString(kUpgradeCode).toLower(); }, kAmbrelFiles},
        {"absolute install folder", [](msipackage::Manifest& m) { m.installFolder = "/opt/ambrel"; }, kAmbrelFiles},
        {"executable not among the files", [](msipackage::Manifest& m) { m.executablePath = "bin/other"; }, kAmbrelFiles},
        {"a file listed twice", [](msipackage::Manifest&) {}, kAmbrelFiles + kAmbrelFiles},
        {"a file that is also a folder", [](msipackage::Manifest&) {}, kAmbrelFiles + QList<QPair<QString, QByteArray>>{{"bin", ""}}},
        {"a backslash path", [](msipackage::Manifest&) {}, {{"bin\\ambrel", ""}}},
        {"an unknown restart kind", [](msipackage::Manifest& m) { m.restart = "later"; }, kAmbrelFiles},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        msipackage::Manifest manifest = ambrelManifest();
        testCase.edit(manifest);
        QString error;
        EXPECT_FALSE(msipackage::writePackage(dir.filePath("p.msi"), manifest, testCase.files, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath("p.msi")));
    }
}

// --- Message library -----------------------------------------------------------------------------

class MessageLibrary : public ::testing::Test {
protected:
    // Resets the system folder before dir_ is deleted.
    void TearDown() override { msiSetSystemFolder(std::string()); }
    // Points the system folder at dir_ and puts the given bytes there as msimsg.dll. Any earlier
    // copy is removed first, so a null library leaves no file.
    void useSystemFolderWith(const QByteArray* library) {
        msiSetSystemFolder(dir_.path().toStdString());
        QFile::remove(dir_.filePath("msimsg.dll"));
        if (!library)
            return;
        QFile file(dir_.filePath("msimsg.dll"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*library);
    }
    QTemporaryDir dir_;
};

TEST_F(MessageLibrary, LooksUpTextsByResultCode) {
    // The message library from the build, found at the path in SOLVANE_MSI_MESSAGE_LIBRARY, is
    // copied into the redirected system folder.
    QFile built(QStringLiteral(SOLVANE_MSI_MESSAGE_LIBRARY));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QByteArray content = built.readAll();
    useSystemFolderWith(&content);

    // The library is found by its bare name in the system folder set above and is loaded as a data
    // file.
    MsiModule* library = LoadLibraryExW(u"msimsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr);
    const char16_t* text = nullptr;
    // With a buffer size of 0, the buffer argument receives a pointer to the stored text and the
    // call returns its length, so nothing is copied.
    const int length = LoadStringW(library, ERROR_INSTALL_USEREXIT, reinterpret_cast<char16_t*>(&text), 0);
    EXPECT_EQ(QString::fromUtf16(text, length), "The installation was cancelled by the user.");
    char16_t buffer[8];
    // With 8 slots, the text is cut to 7 characters plus a terminating zero, which fromUtf16
    // without a length relies on.
    EXPECT_EQ(LoadStringW(library, ERROR_INSTALL_USEREXIT, buffer, 8), 7);
    EXPECT_EQ(QString::fromUtf16(buffer), "The ins");
    // Each of these result codes has a text.
    for (unsigned code : {ERROR_INSTALL_FAILURE, ERROR_INSTALL_PACKAGE_OPEN_FAILED, ERROR_INSTALL_PACKAGE_INVALID,
                          ERROR_INSTALL_ALREADY_RUNNING, ERROR_BAD_CONFIGURATION, ERROR_INVALID_COMMAND_LINE})
        EXPECT_GT(LoadStringW(library, code, buffer, 8), 0) << code;
    // A code with no text gives length 0.
    EXPECT_EQ(LoadStringW(library, 4242, reinterpret_cast<char16_t*>(&text), 0), 0);
    EXPECT_TRUE(FreeLibrary(library));
    // Freeing a null module reports failure.
    EXPECT_FALSE(FreeLibrary(nullptr));

    EXPECT_EQ(LoadLibraryExW(u"msimsg.dll", nullptr, 0), nullptr);  // not as a data file: no code to run
    // A full path to the same file also loads.
    MsiModule* byPath = LoadLibraryExW(wide(dir_.filePath("msimsg.dll")).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(byPath, nullptr);
    FreeLibrary(byPath);
}

// A missing file does not load.
TEST_F(MessageLibrary, MissingOrForeignLibrariesDoNotLoad) {
    useSystemFolderWith(nullptr);
    EXPECT_EQ(LoadLibraryExW(u"msimsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    // Neither do these contents, which are not a usable message table: a few raw bytes, a code
    // listed twice, a file holding only a comment, and a line that does not begin with a number.
    for (const QByteArray& foreign : {QByteArray("\x7f" "ELF\x02\x01\x01"), QByteArray("1602 twice\n1602 again\n"),
                                      QByteArray("# only a comment\n"), QByteArray("text without a number\n")}) {
        useSystemFolderWith(&foreign);
        EXPECT_EQ(LoadLibraryExW(u"msimsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr) << foreign.constData();
    }
}

}  // namespace
