// msipack run as a user runs it: on a source folder given relative to the working folder, and on
// trees holding links; and the hostile packages it builds as they meet the installer.
#include "sys/msi/msi.h"
#include "sys/msi/package.h"
#include "sys/registry/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The manifest without a "Files" list, which msipack adds from the files it packs.
const char kManifest[] =
    R"({"ProductCode": "{11111111-2222-3333-4444-555555555555}", "ProductName": "Ambrel Set",
        "Publisher": "Solvane Vizoruv Labs", "ProductVersion": "1.0.0.0", "InstallFolder": "Ambrel Set"})";

// Creates any missing parent folders first; the ASSERT only returns from this helper, so a failed
// open lets the test go on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

struct PackRun {
    int exitCode = -1;
    QString errors;
};

// Runs the built tool as a child process from `workingFolder`, so relative source and package
// paths resolve against it; it waits with no timeout, and stderr is decoded as local 8-bit text.
PackRun msipack(const QString& workingFolder, const QString& source, const QString& package) {
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(QStringLiteral(MSIPACK_EXECUTABLE), {source, package});
    EXPECT_TRUE(process.waitForFinished(-1));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// The packed files, path -> content, read back through the installer's own reader.
QMap<QString, QByteArray> unpack(const QString& package, const QString& scratch) {
    // The reader reports success as 0; each manifest entry is then read back from the extracted
    // scratch folder, and a listed file that was not extracted fails its open expectation.
    msipackage::PackageReader reader;
    QString reason;
    EXPECT_EQ(reader.open(package, &reason), 0u) << reason.toStdString();
    QDir().mkpath(scratch);
    EXPECT_EQ(reader.extractTo(scratch, &reason), 0u) << reason.toStdString();
    QMap<QString, QByteArray> files;
    for (const msipackage::PackageFile& entry : reader.manifest().files) {
        QFile file(QDir(scratch).filePath(entry.path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(entry.path, file.readAll());
    }
    return files;
}

class Msipack : public ::testing::Test {
protected:
    // `secret` lies beside src/, outside files/, as the target of links that escape the folder.
    void SetUp() override {
        writeFile(path("src/manifest.json"), kManifest);
        writeFile(path("src/files/bin/ambrel"), "program");
        writeFile(path("src/files/looks/warm.cube"), "LUT_3D_SIZE 2\n");
        writeFile(path("secret"), "outside the folder");
    }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

    // Removed with its contents when the fixture is destroyed, so every test starts from a fresh
    // tree.
    QTemporaryDir dir_;
};

TEST_F(Msipack, PacksARelativeSourceFolderAndCopiesLinksThatStayInside) {
    // The relative target resolves from files/bin to files/looks/warm.cube, inside files/; the run
    // gives a relative source and package, checking that msipack resolves both against its working
    // folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("../looks/warm.cube"), path("src/files/bin/warm.cube")));
    const PackRun run = msipack(dir_.path(), QStringLiteral("src"), QStringLiteral("ambrel.msi"));
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QMap<QString, QByteArray> files = unpack(path("ambrel.msi"), path("unpacked"));
    const QMap<QString, QByteArray> expected{{"bin/ambrel", "program"},
                                             {"bin/warm.cube", "LUT_3D_SIZE 2\n"},
                                             {"looks/warm.cube", "LUT_3D_SIZE 2\n"}};
    EXPECT_EQ(files, expected);
    // The link comes back as a plain file holding a copy of its target's bytes.
    EXPECT_FALSE(QFileInfo(path("unpacked/bin/warm.cube")).isSymLink());
}

// Each case replaces one link, src/files/bin/linked, and expects exit code 1, a message naming
// both the reason and the link, and no package file; the two /etc cases rely on /etc/hostname and
// /etc existing on the test machine.
TEST_F(Msipack, RefusesLinksItCannotPackAndWritesNothing) {
    const struct {
        const char* name;
        const char* linkTarget;  // relative to the link's folder, files/bin
        const char* message;
    } cases[] = {
        {"a file outside the folder", "../../../secret", "secret, outside"},
        {"an absolute link outside", "/etc/hostname", "is a link to /etc/hostname, outside"},
        {"a folder inside", "../looks", "is a link to a folder"},
        {"a folder outside", "/etc", "is a link to /etc, outside"},
        {"nothing", "missing", "is a link to nothing"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString link = path("src/files/bin/linked");
        // QFile::link does not replace an existing file, so the previous case's link is removed
        // first.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(QLatin1String(testCase.linkTarget), link));
        const PackRun run = msipack(dir_.path(), path("src"), path("ambrel.msi"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(QLatin1String(testCase.message))) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(link)) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("ambrel.msi")));
    }
}

// Packages msipack builds without complaint, each reaching for what belongs to another product
// or to the manager, installed by the real installer next to an installed product. None
// installs, and nothing of the other product or the manager changes; the installer says why.
class HostilePackages : public Msipack {
protected:
    void SetUp() override {
        Msipack::SetUp();
        // The installer root, both registry hives and both QSettings scopes are redirected into
        // the temporary folder before anything is installed.
        msiSetRootFolder(path("root").toStdString());
        registry::setHiveFolder(registry::Hive::CurrentUser, path("registry"));
        registry::setHiveFolder(registry::Hive::LocalMachine, path("registry-machine"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings-user"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, path("settings-machine"));
        // The program running the installer is the manager.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane Vizoruv Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Solvane Manager"));
        // No installer UI, so failures are read from the last error record instead.
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        writeFile(path("src/manifest.json"),
                  R"({"ProductCode": "{11111111-2222-3333-4444-555555555555}", "ProductName": "Ambrel Set",
                      "Publisher": "Solvane Vizoruv Labs", "ProductVersion": "1.0.0.0", "InstallFolder": "Ambrel Set",
                      "RegistryKey": "SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set", "ExecutablePath": "bin/ambrel"})");
        // The first product, with its own registry key and executable path, must be installed
        // before any hostile package meets it.
        ASSERT_EQ(packAndInstall("ambrel"), ERROR_SUCCESS);
    }
    void TearDown() override {
        // Clears the installer root, the hive folders and the application identity so that later
        // tests do not use this test's temporary folders.
        msiSetRootFolder(std::string());
        registry::setHiveFolder(registry::Hive::CurrentUser, QString());
        registry::setHiveFolder(registry::Hive::LocalMachine, QString());
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QString());
    }

    // Packs src/ with msipack into <name>.msi and installs it.
    unsigned packAndInstall(const QString& name) {
        // The pack's exit code is only an EXPECT, so the install is still tried and its code
        // returned.
        const PackRun run = msipack(dir_.path(), path("src"), path(name + ".msi"));
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        return MsiInstallProductW(QDir::toNativeSeparators(path(name + ".msi")).toStdU16String().c_str(), u"ACTION=INSTALL");
    }

    // The manifest of Quorin Set, another product, with `tail` after its own fields.
    void writeQuorinManifest(const char* tail) {
        // `tail` goes between the comma after ExecutablePath and the closing brace, so it must be
        // JSON members with no trailing comma.
        writeFile(path("src/manifest.json"),
                  QByteArray(R"({"ProductCode": "{11111111-2222-3333-4444-777777777777}", "ProductName": "Quorin Set",
                                 "Publisher": "Solvane Vizoruv Labs", "ProductVersion": "1.0.0.0",
                                 "InstallFolder": "Quorin Set", "ExecutablePath": "bin/ambrel", )") +
                      tail + "}");
    }

    static QString lastError() {
        const MSIHANDLE record = MsiGetLastErrorRecord();
        char16_t text[1024];
        std::uint32_t length = 1024;
        // `length` goes in as the buffer size and comes back as the text length; no record, or a
        // failed format, yields an empty string.
        const bool read = record && MsiFormatRecordW(0, record, text, &length) == ERROR_SUCCESS;
        MsiCloseHandle(record);
        return read ? QString::fromUtf16(text, int(length)) : QString();
    }

    static QString ambrelExePath() {
        // Reads the exePath value the installer wrote under the first product's key in the
        // current-user hive.
        return registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set", "exePath");
    }
};

TEST_F(HostilePackages, AreRefusedAndChangeNothing) {
    // Taken once before the cases and compared after each refused install, showing that no case
    // rewrote the first product's value.
    const QString ambrelExe = ambrelExePath();
    ASSERT_TRUE(ambrelExe.endsWith("Ambrel Set/bin/ambrel"));
    const struct {
        const char* name;
        const char* manifestTail;  // after the product's own fields
        const char* why;
    } cases[] = {
        {"another product's key with slashes", R"("RegistryKey": "SOFTWARE/Solvane Vizoruv Labs/Ambrel Set")",
         "is that of the installed product \"Ambrel Set\""},
        {"another product's key with a trailing backslash", R"("RegistryKey": "SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set\\")",
         "is that of the installed product \"Ambrel Set\""},
        {"another product's key with a leading backslash", R"("RegistryKey": "\\SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set")",
         "is that of the installed product \"Ambrel Set\""},
        {"another product's key with doubled backslashes",
         R"("RegistryKey": "SOFTWARE\\\\Solvane Vizoruv Labs\\\\Ambrel Set")", "is that of the installed product \"Ambrel Set\""},
        {"a version in the manager's records",
         R"("Settings": [{"Scope": "machine", "Organization": "Solvane Vizoruv Labs", "Application": "Solvane Manager",
                          "Key": "vexilo norvik/version", "Value": "9.9.9.9"}])",
         "the program running the installer"},
        {"the manager's records in other letters",
         R"("Settings": [{"Scope": "user", "Organization": "SOLVANE VIZORUV LABS", "Application": "solvane manager",
                          "Key": "vexilo norvik/version", "Value": "9.9.9.9"}])",
         "the program running the installer"},
        {"the display language in another product's settings",
         R"("Settings": [{"Scope": "user", "Organization": "Solvane Vizoruv Labs", "Application": "Solvane Photo 2",
                          "Key": "SelectedLocale", "Value": "ja"}])",
         "which are not those of \"Quorin Set\""},
        {"the settings of the installed product",
         R"("Settings": [{"Scope": "user", "Organization": "Solvane Vizoruv Labs", "Application": "Ambrel Set",
                          "Key": "channel", "Value": "beta"}])",
         "which are not those of \"Quorin Set\""},
    };
    // Cases 1 to 4 spell the installed product's key with slashes, a trailing, a leading or
    // doubled backslashes, and all must match it; the next two reach for the manager's settings,
    // the second in other letter case; the last two write settings of an application that is not
    // the package's own product.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeQuorinManifest(testCase.manifestTail);
        EXPECT_EQ(packAndInstall("quorin"), ERROR_INSTALL_PRODUCT_CONFLICT);
        const QString why = lastError();
        EXPECT_TRUE(why.contains(QLatin1String(testCase.why))) << why.toStdString();
        EXPECT_EQ(ambrelExePath(), ambrelExe);
        // A refused install must leave no install folder under the redirected root.
        EXPECT_FALSE(QFileInfo::exists(path("root/Programs/Quorin Set")));
        // All three settings stores stay empty in both scopes, since the first product installed
        // no settings.
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            EXPECT_TRUE(QSettings(QSettings::NativeFormat, scope, "Solvane Vizoruv Labs", "Solvane Manager").allKeys().isEmpty());
            EXPECT_TRUE(QSettings(QSettings::NativeFormat, scope, "Solvane Vizoruv Labs", "Solvane Photo 2").allKeys().isEmpty());
            EXPECT_TRUE(QSettings(QSettings::NativeFormat, scope, "Solvane Vizoruv Labs", "Ambrel Set").allKeys().isEmpty());
        }
    }

    // Its own key and its own settings install, and its removal leaves the other product's key.
    writeQuorinManifest(R"("RegistryKey": "SOFTWARE/Solvane Vizoruv Labs/Quorin Set/",
                           "Settings": [{"Scope": "user", "Organization": "Solvane Vizoruv Labs",
                                         "Application": "Quorin Set", "Key": "channel", "Value": "beta"}])");
    // The key here uses slashes and a trailing slash, yet names the product's own key, so it must
    // install; lastError explains a failure.
    ASSERT_EQ(packAndInstall("quorin"), ERROR_SUCCESS) << lastError().toStdString();
    // The default QSettings constructor uses the native format and user scope, which SetUp
    // redirected.
    EXPECT_EQ(QSettings("Solvane Vizoruv Labs", "Quorin Set").value("channel"), "beta");
    EXPECT_TRUE(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Solvane Vizoruv Labs\\Quorin Set", "exePath")
                    .endsWith("Quorin Set/bin/ambrel"));
    ASSERT_EQ(MsiConfigureProductW(u"{11111111-2222-3333-4444-777777777777}", INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT),
              ERROR_SUCCESS);
    // Removing the second product must leave the first product's key value as it was.
    EXPECT_EQ(ambrelExePath(), ambrelExe);
    EXPECT_FALSE(QSettings("Solvane Vizoruv Labs", "Quorin Set").contains("channel"));
}

}  // namespace
