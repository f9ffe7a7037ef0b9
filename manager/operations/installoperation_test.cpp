/*
 * Tests for installing and uninstalling products through NormalOperationFactory, using a loopback
 * HTTP server (m_server) that serves packages built by msipackage::writePackage, and the installer
 * functions whose product list MsiEnumProductsW reads. The fixture's SetUp builds the Ambrel Set
 * package and places it at kInstallerPath. Each test builds a Product record carrying a catalog
 * checksum, runs the operation with runOnController and checks several things: the Outcome
 * (succeeded, errorText, progress, and the record the main thread saw), the server's request
 * counts, the installer's product list, the "Ambrel Set" settings group and the installer cache
 * folder. The user-interface hook, the system folder, HttpGetOperation's default timeouts and the
 * Qt message handler are process-wide, so every test that changes one resets or restores it.
 */
#include "manager/operations/installoperation.h"

#include "manager/operations/filedownload.h"

#include "manager/app/environment.h"
#include "manager/product/productsettings.h"
#include "manager/operations/httpgetoperation.h"
#include "manager/operations/operationfactory.h"
#include "manager/operations/testing/operation_test_support.h"
#include "manager/operations/uninstalloperation.h"
#include "sys/registry/registry.h"

#include <QDateTime>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <thread>
#include <sys/resource.h>

using namespace optest;

namespace {

// Address path on the loopback server; SetUp drops the leading slash with mid(1) so sitePath maps
// it to a file under the site folder.
const char kInstallerPath[] = "/installers/ambrel-set.msi";
// The installer's message for ERROR_INSTALL_USEREXIT; the InstallerMessage test checks this, and
// the "user cancels" case expects it as the reason.
const char kCancelledText[] = "The installation was cancelled by the user.";

// The reference product. Every other manifest here is a copy of it with fields changed, and tests
// that compare the installer's product list use its productCode.
msipackage::Manifest ambrelManifest()
{
    msipackage::Manifest manifest;
    manifest.productCode = QStringLiteral("{5F1C0A53-7A0B-4E36-9D4B-2C1E3F5A6B70}");
    manifest.upgradeCode = QStringLiteral("{5F1C0A53-7A0B-4E36-9D4B-2C1E3F5A0000}");
    manifest.productName = QStringLiteral("Ambrel Set");
    manifest.publisher = QStringLiteral("Solvane Vizoruv Labs");
    manifest.productVersion = QStringLiteral("1.0.2.5");
    manifest.installFolder = QStringLiteral("Solvane Vizoruv Labs/Ambrel Set");
    manifest.registryKey = QStringLiteral("SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set");
    manifest.executablePath = QStringLiteral("bin/ambrel-set");
    return manifest;
}

// Builds a package in a temporary folder and returns its bytes. The folder is deleted when the
// function returns, so the file must be read before then. A failed write is reported through the
// expectation, with writePackage's error text.
QByteArray packageBytes(const msipackage::Manifest &manifest)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_TRUE(msipackage::writePackage(dir.filePath("p.msi"), manifest,
                                         {{QStringLiteral("bin/ambrel-set"), QByteArray("ambrel program ").repeated(4000)},
                                          {QStringLiteral("looks/warm.cube"), "LUT_3D_SIZE 2\n"}},
                                         &error))
        << error.toStdString();
    return readFile(dir.filePath("p.msi"));
}

// All five keys are preset to "" so that a key missing from the group compares as empty.
SettingsValues storedGroup()
{
    SettingsValues values{{"version", ""}, {"url", ""}, {"helpUrl", ""}, {"time-utc", ""}, {"installPath", ""}};
    readSettingsGroup(QStringLiteral("Ambrel Set"), values, false);
    return values;
}

// Asks for product codes by index, 0, 1, 2 and so on, until the call stops answering
// ERROR_SUCCESS. The buffer holds one code plus its terminator.
QStringList installedCodes()
{
    QStringList codes;
    char16_t code[kMsiProductCodeLength + 1];
    for (std::uint32_t index = 0; MsiEnumProductsW(index, code) == ERROR_SUCCESS; ++index)
        codes << QString::fromUtf16(code);
    return codes;
}

// A user-interface hook that answers every question with no. An install run with it ends as
// cancelled by the user, as the "user cancels" case and the uninstall test expect.
bool cancelEverything(MsiUserQuestion, const std::u16string &)
{
    return false;
}

class InstallOperationTest : public OperationTestBase
{
protected:
    // Every test starts with the reference package served at kInstallerPath. m_package keeps its
    // bytes so tests can compute its checksum and compare what the cache holds.
    void SetUp() override
    {
        OperationTestBase::SetUp();
        m_package = packageBytes(ambrelManifest());
        writeFile(sitePath(QString(kInstallerPath).mid(1)), m_package);
    }

    QSharedPointer<Product> ambrel(const QString &sha1)
    {
        return QSharedPointer<Product>::create(QStringLiteral("Ambrel Set"), ProductVersion(1, 0, 2, 5),
                                               m_server.url(kInstallerPath), QUrl(), m_server.url("/help/ambrel-set/"),
                                               sha1, 3, QString(), QString());
    }

    // Creates the InstallOperation with installerCache() as its folder and runs it on a controller
    // thread. The failure kind is read from the operation after the run has finished.
    Outcome install(const QSharedPointer<Product> &product, ProductOperation::FailureKind *kind = nullptr)
    {
        NormalOperationFactory factory;
        QSharedPointer<Operation> operation(factory.createInstall(product, installerCache()));
        const Outcome outcome = runOnController(operation, product);
        if (kind)
            *kind = qobject_cast<ProductOperation *>(operation.data())->failureKind();
        return outcome;
    }

    // A failed install of this kind and text whose record stays not installed, while the
    // installer lists Ambrel Set alone.
    static void expectFailure(const Outcome &outcome, ProductOperation::FailureKind kind,
                              ProductOperation::FailureKind expectedKind, const QString &text)
    {
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(kind, expectedKind);
        EXPECT_EQ(outcome.errorText, text);
        EXPECT_EQ(outcome.seen.productState(), ProductNotInstalled);
        EXPECT_EQ(installedCodes(), QStringList{ambrelManifest().productCode});
    }

    // Ambrel Set's manifest made that of another product: its codes (ending in `serial`), name,
    // folder and registry key.
    static msipackage::Manifest otherProduct(const QString &name, int serial, const QString &folder, const QString &key)
    {
        // The serial replaces the last digit of both codes, so serial 1 gives a product code
        // ending "6B71" and an upgrade code ending "0001". Serial 0 would reproduce Ambrel Set's
        // own codes.
        msipackage::Manifest manifest = ambrelManifest();
        manifest.productCode = QStringLiteral("{5F1C0A53-7A0B-4E36-9D4B-2C1E3F5A6B7%1}").arg(serial);
        manifest.upgradeCode = QStringLiteral("{5F1C0A53-7A0B-4E36-9D4B-2C1E3F5A000%1}").arg(serial);
        manifest.productName = name;
        manifest.installFolder = folder;
        manifest.registryKey = key;
        return manifest;
    }

    // Serves the package of `manifest` as /installers/<file> and makes the catalog's record of it.
    QSharedPointer<Product> served(const msipackage::Manifest &manifest, const QString &file)
    {
        // The catalog checksum is the served package's own, so the download check passes and only
        // a later check, by the manager or by the installer, can refuse the package.
        const QByteArray package = packageBytes(manifest);
        m_server.answerBody("/installers/" + file, package);
        return QSharedPointer<Product>::create(manifest.productName, ProductVersion(1, 0, 2, 5),
                                               m_server.url("/installers/" + file), QUrl(), QUrl(), sha1Hex(package), 3,
                                               QString(), QString());
    }

    // Neither Ambrel Set nor the Quorin Set a package of another product brings is installed,
    // nor recorded as installed.
    void expectNothingInstalled(const Product &product) const
    {
        EXPECT_EQ(product.productState(), ProductNotInstalled);
        EXPECT_FALSE(product.installedVersion().isSet());
        EXPECT_EQ(storedGroup()["version"], "");
        EXPECT_TRUE(installedCodes().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(installFolder()));
        // Quorin Set's folder is checked as well, because the hostile packages name that product.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(msiRootFolder()) + "/Programs/Solvane Vizoruv Labs/Quorin Set"));
    }

    // The cache file is named "<product name>.msi", the same name the factory's default folder
    // yields in the OperationFactory test.
    QString cachedInstaller() const { return installerCache() + "/Ambrel Set.msi"; }
    QString installFolder() const
    {
        return QString::fromStdString(msiRootFolder()) + "/Programs/Solvane Vizoruv Labs/Ambrel Set";
    }

    QByteArray m_package;
};

TEST_F(InstallOperationTest, DownloadsVerifiesInstallsAndRecordsTheProduct)
{
    // The stored time-utc is in TextDate form, which keeps whole seconds only. Starting one second
    // early, and allowing one more second at the check, tolerates the lost fraction.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    auto product = ambrel(sha1Hex(m_package));
    const Outcome outcome = install(product);

    ASSERT_TRUE(outcome.succeeded) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.result, Operation::Success);
    // There is no cached installer at the start, so exactly one download is expected.
    EXPECT_EQ(m_server.requestCount(kInstallerPath), 1);
    EXPECT_FALSE(outcome.progress.isEmpty());
    // The last progress report is the whole transfer, 1.0.
    EXPECT_FLOAT_EQ(outcome.progress.last(), 1.0f);

    // The receiver on the main thread already saw the changed record.
    EXPECT_EQ(outcome.seen.productState(), ProductInstalled);
    EXPECT_EQ(outcome.seen.installedVersion().toString(), "1.0.2.5");
    const QString program = installFolder() + "/bin/ambrel-set";
    EXPECT_EQ(outcome.seen.installPath(), program);
    EXPECT_EQ(outcome.seen.downloadUrl(), m_server.url(kInstallerPath).toString());

    EXPECT_EQ(readFile(program), QByteArray("ambrel program ").repeated(4000));
    EXPECT_EQ(installedCodes(), QStringList{ambrelManifest().productCode});
    // After a successful install the cached installer is removed.
    EXPECT_FALSE(QFile::exists(cachedInstaller()));

    const SettingsValues group = storedGroup();
    EXPECT_EQ(group["version"], "1.0.2.5");
    EXPECT_EQ(group["url"], m_server.url(kInstallerPath).toString());
    EXPECT_EQ(group["helpUrl"], m_server.url("/help/ambrel-set").toString());
    EXPECT_EQ(group["installPath"], program);
    const QDateTime written = QDateTime::fromString(group["time-utc"], Qt::TextDate);
    EXPECT_TRUE(written.isValid() && written >= before.addSecs(-1)) << group["time-utc"].toStdString();
}

TEST_F(InstallOperationTest, CachedInstallerIsReusedOnlyWhenItsChecksumMatches)
{
    // A valid package of the same product at version 0.9.0.0. Its checksum differs from the
    // catalog's, so it must not be reused.
    const QByteArray stale = packageBytes([] {
        msipackage::Manifest older = ambrelManifest();
        older.productVersion = QStringLiteral("0.9.0.0");
        return older;
    }());
    const struct {
        const char *name;
        QByteArray cached;     // empty: no cached file
        QString sha1;
        int downloads;
    } cases[] = {
        {"matching cache", m_package, sha1Hex(m_package), 0},
        {"no cache", QByteArray(), sha1Hex(m_package), 1},
        {"other package in the cache", stale, sha1Hex(m_package), 1},
        {"damaged cache", m_package.left(100), sha1Hex(m_package), 1},
        {"upper-case catalog checksum", m_package, sha1Hex(m_package).toUpper(), 1},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Request counts are cleared so that requestCount reflects this case alone. The cache is
        // removed so that only the case's own file is present.
        m_server.clearRequests();
        QFile::remove(cachedInstaller());
        if (!testCase.cached.isEmpty())
            writeFile(cachedInstaller(), testCase.cached);

        const Outcome outcome = install(ambrel(testCase.sha1));
        ASSERT_TRUE(outcome.succeeded) << outcome.errorText.toStdString();
        EXPECT_EQ(m_server.requestCount(kInstallerPath), testCase.downloads);
        // An address is recorded only for a downloaded installer. Reusing the cache stores an
        // empty url.
        const QString expectedUrl = testCase.downloads ? m_server.url(kInstallerPath).toString() : QString();
        EXPECT_EQ(storedGroup()["url"], expectedUrl);
        char16_t version[32];
        std::uint32_t length = 32;
        ASSERT_EQ(MsiGetProductInfoW(reinterpret_cast<const char16_t *>(ambrelManifest().productCode.utf16()),
                                     u"VersionString", version, &length),
                  ERROR_SUCCESS);
        EXPECT_EQ(QString::fromUtf16(version), "1.0.2.5");
        // The cache is removed after each successful install, whether it was reused or downloaded.
        EXPECT_FALSE(QFile::exists(cachedInstaller()));
    }
}

// An install that fails: how it is brought about, and what it must say and leave.
struct InstallFailure {
    const char *name;
    // Runs before the product record is made. It sets server behaviours or process-wide hooks,
    // which the loop resets before the next case.
    std::function<void(InstallOperationTest *)> arrange;
    QByteArray served;     // what the catalog's checksum names; empty: no checksum
    QUrl address;          // the installer's address; empty: the loopback server's
    QString error;
    ProductOperation::FailureKind kind;
    // The expected number of requests to kInstallerPath. 0 means the operation refused before
    // fetching anything.
    int requests;
    QByteArray cacheAfter; // what the cached installer holds afterwards
};

TEST_F(InstallOperationTest, FailuresGiveResultOneWithTheirTextAndLoseNothing)
{
    using Kind = ProductOperation::FailureKind;
    // Written to the cache before every case. Its checksum is never the catalog's, so it is never
    // reused. Cases that fail at or before the download expect it unchanged.
    const QByteArray oldCache = "an earlier, unfinished installer";
    const QByteArray corrupt = "<html>gateway error</html>";
    // A package made elsewhere whose file would land outside its folder (same length, so the
    // head's manifest size still holds).
    QByteArray escaping = m_package;
    // Both quoted strings are 16 characters long (14 plus two quotes), so the package keeps its
    // length.
    escaping.replace("\"bin/ambrel-set\"", "\"../../ambrel-s\"");
    // A package naming Quorin Set while writing Ambrel Set's registry key. The Ambrel entry is
    // given this package's checksum, so it passes the download check and is then refused as the
    // wrong product.
    const QByteArray quorin =
        packageBytes(otherProduct("Quorin Set", 1, "Solvane Vizoruv Labs/Quorin Set", ambrelManifest().registryKey));
    // The value expected of readFile where no cached installer remains: a package refused by the
    // product check is deleted.
    const QByteArray missing = "<missing>";
    const QString cannotInstall = QStringLiteral("Can't install product Ambrel Set error: ");
    const QString cannotDownload = QStringLiteral("Can't download installer for product Ambrel Set");
    const InstallFailure cases[] = {
        {"not found", [](InstallOperationTest *t) { t->m_server.answerStatus(kInstallerPath, 404); }, m_package, {},
         cannotDownload, Kind::Download, 1, oldCache},
        {"cut transfer", [](InstallOperationTest *t) { t->m_server.cutBody(kInstallerPath); }, m_package, {},
         cannotDownload, Kind::Download, 1, oldCache},
        {"stalled transfer",
         [](InstallOperationTest *t) {
             // The server starts the answer and then stops sending. The 300 ms limit between two
             // pieces of the answer lets the transfer time out quickly.
             t->m_server.stallBody(kInstallerPath);
             HttpGetOperation::setDefaultTimeouts({patienceMs(30000), 300});
         },
         m_package, {}, cannotDownload, Kind::Download, 1, oldCache},
        {"download not matching the catalog",
         [corrupt](InstallOperationTest *t) { t->m_server.answerBody(kInstallerPath, corrupt); }, m_package, {},
         cannotDownload, Kind::Checksum, 1, oldCache},
        // The catalog's checksum is all a package brings: without one nothing is fetched or run.
        {"no checksum in the catalog", [](InstallOperationTest *) {}, QByteArray(), {},
         cannotInstall + "the catalog gives no checksum for its installer", Kind::Unverifiable, 0, oldCache},
        {"plain http from elsewhere", [](InstallOperationTest *) {}, m_package, QUrl("http://files.example/ambrel.msi"),
         cannotInstall + "its installer's address http://files.example/ambrel.msi is not an https address",
         Kind::Unverifiable, 0, oldCache},
        // Another product's package with its own checksum in the catalog's entry.
        {"another product's package",
         [quorin](InstallOperationTest *t) { t->m_server.answerBody(kInstallerPath, quorin); }, quorin,
         {}, cannotInstall + "its installer installs \"Quorin Set\"", Kind::WrongProduct, 1, missing},
        // Each refused package says which check refused it.
        {"corrupt package", [corrupt](InstallOperationTest *t) { t->m_server.answerBody(kInstallerPath, corrupt); },
         corrupt, {},
         cannotInstall + "The installation package could not be opened because it is damaged or is not an installer "
                         "package. Download it again or contact the product's maker. (the file is not an installer package)",
         Kind::Installer, 1, corrupt},
        {"package with a file outside its folder",
         [escaping](InstallOperationTest *t) { t->m_server.answerBody(kInstallerPath, escaping); }, escaping, {},
         cannotInstall + "The installation package could not be opened because it is damaged or is not an installer "
                         "package. Download it again or contact the product's maker. (the file path \"../../ambrel-s\" "
                         "is not a relative path)",
         Kind::Installer, 1, escaping},
        // A cancelled install keeps the verified package for the next attempt.
        {"user cancels", [](InstallOperationTest *) { msiSetUserInterface(&cancelEverything); }, m_package, {},
         cannotInstall + kCancelledText, Kind::Installer, 1, m_package},
        {"no message library",
         [corrupt](InstallOperationTest *t) {
             t->m_server.answerBody(kInstallerPath, corrupt);
             // An empty system folder means the message library cannot be loaded, so the message
             // falls back to "Cannot query MSI error status." and the installer's reason is still
             // appended.
             msiSetSystemFolder(t->m_env.path("empty-system").toStdString());
         },
         corrupt, {}, cannotInstall + "Cannot query MSI error status. (the file is not an installer package)",
         Kind::Installer, 1, corrupt},
    };
    // Only the stalled case shortens the wait between two pieces of an answer: a busy machine
    // may pause a healthy transfer for longer.
    const HttpGetOperation::Timeouts saved = HttpGetOperation::setDefaultTimeouts({patienceMs(30000), patienceMs(30000)});
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Reset on every pass, because the stalled case shortens the wait between pieces of an
        // answer.
        HttpGetOperation::setDefaultTimeouts({patienceMs(30000), patienceMs(30000)});
        m_server.clearBehaviours();
        m_server.clearRequests();
        // Clears the cancelling hook and the empty system folder that earlier cases install.
        msiSetUserInterface(nullptr);
        msiSetSystemFolder(std::string());
        writeFile(cachedInstaller(), oldCache);
        testCase.arrange(this);

        // An empty served field gives the record no checksum. An empty address field gives it the
        // loopback server's address.
        auto product = QSharedPointer<Product>::create(
            QStringLiteral("Ambrel Set"), ProductVersion(1, 0, 2, 5),
            testCase.address.isEmpty() ? m_server.url(kInstallerPath) : testCase.address, QUrl(),
            m_server.url("/help/ambrel-set/"), testCase.served.isEmpty() ? QString() : sha1Hex(testCase.served), 3,
            QString(), QString());
        Kind kind = Kind::None;
        const Outcome outcome = install(product, &kind);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.result, Operation::Failure);
        EXPECT_EQ(outcome.errorText, testCase.error);
        EXPECT_EQ(kind, testCase.kind);
        EXPECT_EQ(m_server.requestCount(kInstallerPath), testCase.requests);
        // No case may leave Ambrel Set or Quorin Set installed or recorded, and the install
        // folders must not exist.
        expectNothingInstalled(*product);
        EXPECT_EQ(readFile(cachedInstaller()), testCase.cacheAfter);
    }
    HttpGetOperation::setDefaultTimeouts(saved);
}

TEST_F(InstallOperationTest, RestartCodesCountAsSuccess)
{
    // The manifest's restart field makes the installer finish with a restart required or a restart
    // started; both must count as success.
    for (const char *restart : {"required", "initiated"}) {
        SCOPED_TRACE(restart);
        msipackage::Manifest manifest = ambrelManifest();
        manifest.restart = QLatin1String(restart);
        const QByteArray package = packageBytes(manifest);
        m_server.answerBody(kInstallerPath, package);
        const Outcome outcome = install(ambrel(sha1Hex(package)));
        EXPECT_TRUE(outcome.succeeded) << outcome.errorText.toStdString();
        EXPECT_EQ(outcome.seen.productState(), ProductInstalled);
        EXPECT_FALSE(QFile::exists(cachedInstaller()));
    }
}

TEST_F(InstallOperationTest, UninstallRemovesTheProductAndItsSettingsGroup)
{
    auto product = ambrel(sha1Hex(m_package));
    // The product is installed first so that uninstalling it has something to remove.
    ASSERT_TRUE(install(product).succeeded);
    ASSERT_EQ(product->productState(), ProductInstalled);

    NormalOperationFactory factory;
    const Outcome outcome = runOnController(QSharedPointer<Operation>(factory.createUninstall(product)), product);
    ASSERT_TRUE(outcome.succeeded) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.seen.productState(), ProductNotInstalled);
    EXPECT_FALSE(outcome.seen.installedVersion().isSet());
    EXPECT_TRUE(installedCodes().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(installFolder()));
    // Uninstalling also removes the exePath value the package wrote under its registry key.
    EXPECT_TRUE(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set", "exePath").isEmpty());
    EXPECT_EQ(storedGroup()["version"], "");
    EXPECT_EQ(storedGroup()["installPath"], "");

    // A second uninstall of the same product finds nothing and fails with the NotInstalled kind.
    QSharedPointer<Operation> repeated(factory.createUninstall(product));
    const Outcome again = runOnController(repeated, product);
    EXPECT_EQ(again.result, Operation::Failure);
    EXPECT_EQ(again.errorText, "Can't uninstall product Ambrel Set error: Can't find product Ambrel Set");
    EXPECT_EQ(qobject_cast<ProductOperation *>(repeated.data())->failureKind(),
              ProductOperation::FailureKind::NotInstalled);
}

TEST_F(InstallOperationTest, UninstallFindsTheProductByItsWholeNameAndPublisher)
{
    struct Installed {
        const char *code;
        const char *name;
        const char *publisher;
    };
    const Installed products[] = {
        {"{00000000-0000-0000-0000-000000000001}", "Solvane Photo 2", "Solvane Vizoruv Labs"},
        {"{00000000-0000-0000-0000-000000000002}", "Solvane Photo", "Some Other Maker"},
        {"{00000000-0000-0000-0000-000000000003}", "Solvane Photo", "Solvane Vizoruv Labs Ltd."},
    };
    for (const Installed &installed : products) {
        msipackage::Manifest manifest = ambrelManifest();
        manifest.productCode = QLatin1String(installed.code);
        // Cleared, otherwise all three packages would carry Ambrel Set's upgrade code.
        manifest.upgradeCode.clear();
        manifest.productName = QLatin1String(installed.name);
        manifest.publisher = QLatin1String(installed.publisher);
        // mid(1, 36) strips the braces, so the first product's folder is
        // "00000000-0000-0000-0000-000000000001". Each product gets its own folder and its own
        // registry key.
        manifest.installFolder = QLatin1String(installed.code).mid(1, 36);
        manifest.registryKey = QStringLiteral("SOFTWARE\\Products\\") + manifest.installFolder;
        const QString file = m_env.path("p.msi");
        writeFile(file, packageBytes(manifest));
        // The packages are installed directly, not through an operation, so no catalog record is
        // involved.
        ASSERT_EQ(installPackage(file).first, true);
    }
    // "Solvane Photo" is not a part of "Solvane Photo 2": the name must be the whole name.
    EXPECT_EQ(findInstalledProductCode("Solvane Photo"), "{00000000-0000-0000-0000-000000000003}");
    // Neither a part of the name nor a different case finds any product.
    EXPECT_EQ(findInstalledProductCode("Solvane"), "");
    EXPECT_EQ(findInstalledProductCode("solvane photo"), "");
    // Of the two products named exactly "Solvane Photo", only the one published by "Solvane
    // Vizoruv Labs Ltd." is removed. The other maker's product stays.
    EXPECT_EQ(uninstallProduct("Solvane Photo"), qMakePair(true, QString()));
    EXPECT_EQ(installedCodes(), QStringList({"{00000000-0000-0000-0000-000000000001}",
                                             "{00000000-0000-0000-0000-000000000002}"}));
    EXPECT_EQ(uninstallProduct("Solvane Photo"), qMakePair(false, QString("Can't find product Solvane Photo")));

    // With every question answered no, the uninstall fails and both remaining products stay
    // installed.
    msiSetUserInterface(&cancelEverything);
    EXPECT_EQ(uninstallProduct("Solvane Photo 2"), qMakePair(false, QString("error uninstallingSolvane Photo 2")));
    EXPECT_EQ(installedCodes().size(), 2);
}

// A settings store that cannot be written (as on a full disk) fails the install: the card's record
// does not say installed, and the next start, reading the installer's list, does.
TEST_F(InstallOperationTest, AnInstallThatCannotBeRecordedFailsAndTheNextStartKnowsTheProduct)
{
    // A folder created at the settings file's path means the settings cannot be written.
    const QString settingsFile = QSettings().fileName();
    ASSERT_TRUE(QDir().mkpath(settingsFile)); // a folder where the settings file should be
    auto product = ambrel(sha1Hex(m_package));
    ProductOperation::FailureKind kind = ProductOperation::FailureKind::None;
    const Outcome outcome = install(product, &kind);

    // The installer did install the product; only the record failed. expectFailure therefore still
    // finds Ambrel Set in the installer's list, but the seen record says not installed.
    expectFailure(outcome, kind, ProductOperation::FailureKind::Record,
                  "Can't install product Ambrel Set error: the installer finished, but the installation could not be "
                  "recorded in the settings");

    // Space is freed and the manager starts again.
    ASSERT_TRUE(QDir(settingsFile).removeRecursively());
    EXPECT_EQ(readInstalledVersion("Ambrel Set").toString(), "1.0.2.5");
    const Product restarted(QStringLiteral("Ambrel Set"), ProductVersion(1, 0, 2, 5), m_server.url(kInstallerPath), QUrl(),
                            QUrl(), sha1Hex(m_package), 3, QString(), QString());
    EXPECT_EQ(restarted.productState(), ProductInstalled);
    EXPECT_EQ(restarted.actions(), (QList<ProductAction>{ProductActionOpen, ProductActionUninstall}));
    EXPECT_EQ(restarted.installPath(), installFolder() + "/bin/ambrel-set");
    // A newer catalog version is an update, not a new install.
    EXPECT_EQ(Product(QStringLiteral("Ambrel Set"), ProductVersion(1, 1, 0, 0), QUrl(), QUrl(), QUrl(), QString(), 3,
                      QString(), QString())
                  .productState(),
              ProductUpdateAvailable);
    // Another maker's product of the same name is not this one.
    EXPECT_EQ(readInstalledVersion("Quorin Set").toString(), "0.0.0.0");
}

// An installer that cannot be written to disk is the disk's fault, not the connection's.
TEST_F(InstallOperationTest, AnInstallerThatCannotBeWrittenIsAStorageFailure)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // If SIGXFSZ is ignored, a write beyond RLIMIT_FSIZE fails with an error instead of the signal
    // ending the process.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
    struct rlimit small = saved;
    // The package holds a 60000-byte program ("ambrel program " is 15 bytes, repeated 4000 times),
    // so writing it passes the 16 KB limit.
    small.rlim_cur = 16 * 1024; // the package is about 60 KB
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ProductOperation::FailureKind kind = ProductOperation::FailureKind::None;
    const Outcome outcome = install(ambrel(sha1Hex(m_package)), &kind);
    // The limit and the signal disposition are restored before any check, so a failed expectation
    // cannot leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(kind, ProductOperation::FailureKind::Storage);
    EXPECT_TRUE(outcome.errorText.startsWith("Can't save the installer of product Ambrel Set error: writing it to "))
        << outcome.errorText.toStdString();
    EXPECT_TRUE(installedCodes().isEmpty());
    // Hidden files are listed too, so temporary download files must be gone as well.
    EXPECT_EQ(QDir(installerCache()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A download killed half-way leaves its temporary files; the next start removes those of dead
// processes and leaves those a running process is writing.
TEST_F(InstallOperationTest, DownloadsLeftByAKilledRunAreRemovedAtTheNextStart)
{
    // The shell prints its own process id and exits, which gives the id of a process that is no
    // longer running.
    QProcess shell;
    shell.start("sh", {"-c", "echo $$"});
    ASSERT_TRUE(shell.waitForFinished(-1));
    const QString dead = QString::fromLatin1(shell.readAllStandardOutput()).trimmed();
    const QString alive = QString::number(QCoreApplication::applicationPid());
    // Names follow "<installer>.dl<pid>-<suffix>" plus a ".part" file. Files with the dead id are
    // removed, while the running process's files, the finished installer and the unrelated
    // "notes.dl" stay.
    const QStringList deadFiles = {"Ambrel Set.msi.dl" + dead + "-Ab3dEf", "Ambrel Set.msi.dl" + dead + "-Ab3dEf.Gh5iJk.part"};
    const QStringList keptFiles = {"Ambrel Set.msi.dl" + alive + "-Xy1zWq", "Ambrel Set.msi.dl" + alive + "-Xy1zWq.Mn2oPq.part",
                                   "Ambrel Set.msi", "notes.dl"};
    for (const QString &name : deadFiles + keptFiles)
        writeFile(installerCache() + "/" + name, name == "Ambrel Set.msi.dl" + dead + "-Ab3dEf" ? QByteArray() : "part");
    // An install scratch folder under Programs, left by the killed run, which
    // removeInterruptedWork must also delete.
    const QString scratch = QString::fromStdString(msiRootFolder()) + "/Programs/.install-Rs4tUv";
    writeFile(scratch + "/files/bin/ambrel-set", QByteArray(4096, 'x'));

    removeInterruptedWork(installerCache());
    QStringList expected = keptFiles;
    expected.sort();
    // Listed by name, with expected sorted to the same order.
    EXPECT_EQ(QDir(installerCache()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    EXPECT_FALSE(QFileInfo::exists(scratch));
}

// A hostile package whose folder is another product's: the installer refuses it, the card is told
// why, and the installed product keeps its files and its record.
TEST_F(InstallOperationTest, APackageTakingAnotherProductsFolderIsRefused)
{
    ASSERT_TRUE(install(ambrel(sha1Hex(m_package))).succeeded);
    const SettingsValues ambrelRecord = storedGroup();
    ProductOperation::FailureKind kind = ProductOperation::FailureKind::None;
    // Quorin Set's install folder is "Solvane Vizoruv Labs", the parent of Ambrel Set's folder.
    // The installer rejects the overlap, not the manager.
    const Outcome outcome = install(served(otherProduct("Quorin Set", 1, "Solvane Vizoruv Labs",
                                                       "SOFTWARE\\Solvane Vizoruv Labs\\Quorin Set"),
                                           "quorin-set.msi"),
                                    &kind);

    expectFailure(outcome, kind, ProductOperation::FailureKind::Installer,
                  "Can't install product Quorin Set error: The package would take the place, folder, registry key or "
                  "settings of another product or program, so it was not installed. (the install folder "
                      + QString::fromStdString(msiRootFolder()) + "/Programs/Solvane Vizoruv Labs overlaps " + installFolder()
                      + " of the installed product \"Ambrel Set\")");
    EXPECT_EQ(readFile(installFolder() + "/bin/ambrel-set"), QByteArray("ambrel program ").repeated(4000));
    // The whole settings group of the installed product must be exactly as it was before the
    // refused install.
    EXPECT_EQ(storedGroup(), ambrelRecord);
    EXPECT_EQ(AppEnvironment::installedExecutablePath(productKey("Ambrel Set")), installFolder() + "/bin/ambrel-set");
}

// A package writes only its own product's registry key: not an installed product's in another
// spelling (the installer refuses it), and not the key of a product yet to be installed (the
// manager refuses it), which that product then still gets.
TEST_F(InstallOperationTest, APackageWritingAnotherProductsRegistryKeyIsRefused)
{
    ASSERT_TRUE(install(ambrel(sha1Hex(m_package))).succeeded);
    const QString ambrelExe = AppEnvironment::installedExecutablePath(productKey("Ambrel Set"));
    ASSERT_EQ(ambrelExe, installFolder() + "/bin/ambrel-set");
    const struct {
        const char *name;
        const char *product;  // the catalog's name of the hostile package's product
        const char *key;
        ProductOperation::FailureKind kind;
        const char *why;
    } cases[] = {
        {"the installed product's key with slashes", "Film Pack", "SOFTWARE/Solvane Vizoruv Labs/Ambrel Set/",
         ProductOperation::FailureKind::WrongProduct,
         "its installer writes the registry key \"SOFTWARE/Solvane Vizoruv Labs/Ambrel Set/\" of another product"},
        {"a product's key with a leading backslash", "Quorin Set", "\\SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set",
         ProductOperation::FailureKind::WrongProduct,
         "its installer writes the registry key \"\\SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set\" of another product"},
        {"the key of a product not yet installed", "Film Pack", "SOFTWARE\\Solvane Vizoruv Labs\\\\Mavrel Set",
         ProductOperation::FailureKind::WrongProduct,
         "its installer writes the registry key \"SOFTWARE\\Solvane Vizoruv Labs\\\\Mavrel Set\" of another product"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString name = QLatin1String(testCase.product);
        ProductOperation::FailureKind kind = ProductOperation::FailureKind::None;
        const Outcome outcome = install(
            served(otherProduct(name, 1, "Solvane Vizoruv Labs/" + name, QLatin1String(testCase.key)), "hostile.msi"), &kind);
        expectFailure(outcome, kind, testCase.kind,
                      QStringLiteral("Can't install product ") + testCase.product + " error: " + testCase.why);
        EXPECT_EQ(AppEnvironment::installedExecutablePath(productKey("Ambrel Set")), ambrelExe);
    }

    // The product whose key was reached for installs and finds its own.
    const Outcome outcome = install(served(otherProduct("Mavrel Set", 2, "Solvane Vizoruv Labs/Mavrel Set",
                                                       "SOFTWARE/Solvane Vizoruv Labs/Mavrel Set"),
                                           "mavrel-set.msi"));
    ASSERT_TRUE(outcome.succeeded) << outcome.errorText.toStdString();
    EXPECT_EQ(AppEnvironment::installedExecutablePath(productKey("Mavrel Set")),
              QString::fromStdString(msiRootFolder()) + "/Programs/Solvane Vizoruv Labs/Mavrel Set/bin/ambrel-set");
    EXPECT_EQ(AppEnvironment::installedExecutablePath(productKey("Ambrel Set")), ambrelExe);
}

// A package may keep settings in its own product's store only: one that records another
// product's version in the manager's records or sets the display language is refused, and the
// manager's records and language stay as they were.
TEST_F(InstallOperationTest, APackageWritingTheManagersSettingsIsRefused)
{
    const QLocale language = AppEnvironment::selectedLocale();
    const auto setting = [](bool machine, const char *application, const char *key, const char *value) {
        msipackage::PackageSetting entry;
        entry.machine = machine;
        entry.organization = QStringLiteral("Solvane Vizoruv Labs");
        entry.application = QLatin1String(application);
        entry.key = QLatin1String(key);
        entry.value = QLatin1String(value);
        return entry;
    };
    const struct {
        const char *name;
        msipackage::PackageSetting setting;
        const char *why;
    } cases[] = {
        {"another product's version in the manager's records",
         setting(true, "Solvane Manager", "vexilo norvik/version", "9.9.9.9"), "the program running the installer"},
        {"the manager's own record of the product", setting(false, "Solvane Manager", "ambrel set/version", "9.9.9.9"),
         "the program running the installer"},
        {"the display language", setting(false, "Solvane Photo 2", "SelectedLocale", "ja"),
         "which are not those of \"Ambrel Set\""},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        msipackage::Manifest hostile = ambrelManifest();
        hostile.settings = {testCase.setting};
        const QByteArray package = packageBytes(hostile);
        m_server.answerBody(kInstallerPath, package);
        ProductOperation::FailureKind kind = ProductOperation::FailureKind::None;
        const Outcome outcome = install(ambrel(sha1Hex(package)), &kind);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(kind, ProductOperation::FailureKind::Installer);
        EXPECT_TRUE(outcome.errorText.contains(QLatin1String(testCase.why))) << outcome.errorText.toStdString();
        EXPECT_TRUE(installedCodes().isEmpty());
        // Neither the manager's record of the other product nor its record of Ambrel Set may
        // change.
        EXPECT_EQ(readInstalledVersion("Vexilo Norvik").toString(), "0.0.0.0");
        EXPECT_EQ(readInstalledVersion("Ambrel Set").toString(), "0.0.0.0");
        EXPECT_EQ(AppEnvironment::selectedLocale(), language);
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            EXPECT_FALSE(QSettings(QSettings::NativeFormat, scope, "Solvane Vizoruv Labs", "Solvane Photo 2")
                             .contains("SelectedLocale"));
    }
}

QStringList *g_warnings = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// Keeps Qt warnings while g_warnings is set, and passes every message on to the previous handler,
// so normal output still appears.
void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_warnings && type == QtWarningMsg)
        g_warnings->append(message);
    g_previousHandler(type, context, message);
}

QSemaphore *g_asked = nullptr;
QSemaphore *g_answer = nullptr;

// A user-interface hook that tells the test the installer is asking, then blocks until the test
// releases an answer, then answers yes. This holds the installer in the middle of its run.
bool answerWhenTold(MsiUserQuestion, const std::u16string &)
{
    g_asked->release();
    g_answer->acquire();
    return true;
}

// The manager told to quit while installs run (the window and its controller thread go): the
// install being downloaded stops and says so, one whose installer runs finishes and is recorded,
// and one still queued is not started, with a line in the log.
TEST_F(InstallOperationTest, QuittingDuringInstallsFinishesOrStopsEachAndSaysSo)
{
    QStringList warnings;
    g_warnings = &warnings;
    g_previousHandler = qInstallMessageHandler(keepWarnings);
    NormalOperationFactory factory;
    auto quorin = QSharedPointer<Product>::create(QStringLiteral("Quorin Set"), ProductVersion(1, 0, 0, 0),
                                                  m_server.url("/installers/quorin-set.msi"), QUrl(), QUrl(),
                                                  sha1Hex("quorin"), 3, QString(), QString());
    // Queues doPerform on the controller object, so the operations run one after another on the
    // controller's thread in the order they were queued.
    auto queue = [](ControllerThread &thread, const QSharedPointer<Operation> &operation) {
        QMetaObject::invokeMethod(thread.controllerAs<OperationController>().data(), "doPerform", Qt::QueuedConnection,
                                  Q_ARG(QSharedPointer<Operation>, operation));
    };

    // Downloading.
    m_server.stallBody(kInstallerPath);
    QSharedPointer<Operation> downloading(factory.createInstall(ambrel(sha1Hex(m_package)), installerCache()));
    QSharedPointer<Operation> queued(factory.createInstall(quorin, installerCache()));
    {
        ControllerFactory<OperationController> controllers;
        auto thread = std::make_unique<ControllerThread>(&controllers);
        queue(*thread, downloading);
        queue(*thread, queued);
        QElapsedTimer clock;
        clock.start();
        while (m_server.requestCount(kInstallerPath) == 0 && clock.elapsed() < patienceMs(60000))
            QTest::qWait(5);
        ASSERT_EQ(m_server.requestCount(kInstallerPath), 1);
        // Destroying the controller thread is what quitting does: the running download stops and
        // the queued install never starts.
        thread.reset(); // what quitting does
    }
    EXPECT_EQ(downloading->result(), Operation::Failure);
    EXPECT_EQ(downloading->errorText(), "Can't install product Ambrel Set error: the manager quit before the installer was "
                                        "downloaded; nothing was installed");
    // The queued install never ran, so it stays Pending and Quorin Set's installer is never
    // requested.
    EXPECT_EQ(queued->result(), Operation::Pending);
    EXPECT_EQ(m_server.requestCount("/installers/quorin-set.msi"), 0);
    EXPECT_TRUE(warnings.contains("Quitting: not starting InstallOperation \"Quorin Set\"")) << warnings.join('\n').toStdString();
    EXPECT_TRUE(installedCodes().isEmpty());
    // The stopped download leaves no files in the cache, hidden temporaries included.
    EXPECT_EQ(QDir(installerCache()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The installer runs.
    m_server.clearBehaviours();
    // The installer is placed in the cache with the catalog's checksum, so this install reuses it
    // and goes straight to running the installer.
    writeFile(cachedInstaller(), m_package);
    QSemaphore asked;
    QSemaphore answer;
    g_asked = &asked;
    g_answer = &answer;
    msiSetUserInterface(&answerWhenTold);
    auto product = ambrel(sha1Hex(m_package));
    QSharedPointer<Operation> installing(factory.createInstall(product, installerCache()));
    {
        ControllerFactory<OperationController> controllers;
        auto thread = std::make_unique<ControllerThread>(&controllers);
        queue(*thread, installing);
        // Returns only once the installer is blocked in answerWhenTold.
        asked.acquire();
        ControllerThread *raw = thread.get();
        // The answer is released only after the quit has asked the thread to stop. The installer
        // is therefore still running when quitting begins, and must be allowed to finish and be
        // recorded.
        std::thread user([raw, &answer] {
            while (!raw->isInterruptionRequested())
                std::this_thread::yield();
            answer.release();
        });
        // Destroys the controller thread while the installer waits. The user thread then answers,
        // and join waits for it.
        thread.reset();
        user.join();
    }
    msiSetUserInterface(nullptr);
    EXPECT_EQ(installing->result(), Operation::Success) << installing->errorText().toStdString();
    EXPECT_EQ(installedCodes(), QStringList{ambrelManifest().productCode});
    EXPECT_EQ(storedGroup()["version"], "1.0.2.5");

    // Restores the previous handler before clearing g_warnings, so keepWarnings is no longer
    // called with a null handler.
    qInstallMessageHandler(g_previousHandler);
    g_warnings = nullptr;
}

TEST(OperationFactory, DefaultFolderIsTheApplicationCache)
{
    TestEnvironment env;
    NormalOperationFactory factory;
    auto product = QSharedPointer<Product>::create(QStringLiteral("Ambrel Set"), ProductVersion(1, 0, 0, 0), QUrl(), QUrl(), QUrl(),
                                                   QString(), 3, QString(), QString());
    // Without a folder argument, createInstall takes the application's cache path.
    QScopedPointer<Operation> install(factory.createInstall(product));
    QScopedPointer<Operation> uninstall(factory.createUninstall(product));
    ASSERT_TRUE(qobject_cast<InstallOperation *>(install.data()));
    ASSERT_TRUE(qobject_cast<UninstallOperation *>(uninstall.data()));
    EXPECT_EQ(qobject_cast<InstallOperation *>(install.data())->installerFile(),
              QDir(AppEnvironment::cachePath()).absoluteFilePath("Ambrel Set.msi"));
    EXPECT_EQ(qobject_cast<UninstallOperation *>(uninstall.data())->folder(), AppEnvironment::cachePath());
}

} // namespace

namespace {

// The demo site's installers are real packages whose checksums are the demo catalog's: every
// product has one, installs (reusing nothing, verified against its "sha1"), records its program
// path and uninstalls again. The packages record nothing in the settings themselves: the
// manager's own record is what a later start reads.
TEST_F(InstallOperationTest, DemoCatalogInstallersInstallAndUninstall)
{
    m_server.setRoot(CatalogFixtures::demoSiteFolder());
    // The catalog names its addresses relative to "@BASE@", which is replaced with the loopback
    // server's base address.
    const QByteArray catalog = readFile(CatalogFixtures::demoSiteFolder() + "/products/1.1.0.229/windows/uid")
                                   .replace("@BASE@", m_server.baseUrl().toString().toUtf8());
    const QJsonArray entries =
        QJsonDocument::fromJson(catalog).object()["ProductCatalog"].toObject()["Products"].toArray();
    // The demo catalog lists four products, and each is installed and then uninstalled in turn.
    ASSERT_EQ(entries.size(), 4);
    NormalOperationFactory factory;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        SCOPED_TRACE(entry["Product"].toString().toStdString());
        const QString sha1 = entry["sha1"].toString();
        EXPECT_FALSE(sha1.isEmpty());
        auto product = QSharedPointer<Product>::create(
            entry["Product"].toString(), ProductVersion::fromJson(entry["Version"].toArray()), QUrl(entry["URL"].toString()),
            QUrl(), QUrl(entry["HelpURL"].toString()), sha1, entry["forSale"].toString().toInt(), QString(), QString());

        const Outcome installed = runOnController(QSharedPointer<Operation>(factory.createInstall(product, installerCache())), product);
        ASSERT_TRUE(installed.succeeded) << installed.errorText.toStdString();
        EXPECT_TRUE(QFile::exists(installed.seen.installPath())) << installed.seen.installPath().toStdString();
        // The program path the operation recorded is the same path the registry gives for the
        // product's key.
        EXPECT_EQ(installed.seen.installPath(), AppEnvironment::installedExecutablePath(productKey(product->name())));
        // A later start reads the product as installed and current.
        EXPECT_EQ(readInstalledVersion(product->name()), product->catalogVersion());
        // A fresh record of the catalog version reads as installed, as it would on the next start.
        EXPECT_EQ(Product(product->name(), product->catalogVersion(), product->url(), QUrl(), product->helpUrl(), sha1,
                          product->forSale(), QString(), QString())
                      .productState(),
                  ProductInstalled);
        // The packages write nothing to the manager's machine-wide settings store.
        EXPECT_TRUE(QSettings(QSettings::SystemScope, QCoreApplication::organizationName(),
                              QCoreApplication::applicationName())
                        .allKeys()
                        .isEmpty());

        const Outcome removed = runOnController(QSharedPointer<Operation>(factory.createUninstall(product)), product);
        EXPECT_TRUE(removed.succeeded) << removed.errorText.toStdString();
        EXPECT_FALSE(QFile::exists(installed.seen.installPath()));
    }
    // After every product is uninstalled, the installer lists none.
    EXPECT_TRUE(installedCodes().isEmpty());
}

} // namespace

namespace {

TEST(InstallerMessage, ComesFromTheMessageLibraryWhenThereIsOne)
{
    QTemporaryDir emptySystem;
    // An empty system folder selects the default one, where the message library is available.
    msiSetSystemFolder(std::string());
    EXPECT_EQ(installerMessage(ERROR_INSTALL_USEREXIT), kCancelledText);
    // A code the library has no text for yields an empty message.
    EXPECT_EQ(installerMessage(4242), ""); // a code without a text
    msiSetSystemFolder(emptySystem.path().toStdString());
    // A folder without the library yields the fixed fallback text.
    EXPECT_EQ(installerMessage(ERROR_INSTALL_USEREXIT), "Cannot query MSI error status.");
    msiSetSystemFolder(std::string());
}

} // namespace

// A product whose name takes the whole file name limit but for its installer's ".msi" installs
// like any other: nothing the download works with beside "<name>.msi" is named past the limit.
TEST_F(InstallOperationTest, AProductOfTheLongestNameInstalls)
{
    // Each U+00E9 is 2 bytes in UTF-8, so 125 of them plus 'x' make 251 bytes. Adding ".msi" gives
    // 255 bytes for the cached installer's name.
    const QString name = QString(125, QChar(0x00E9)) + QLatin1Char('x'); // 251 bytes in UTF-8
    ASSERT_EQ(name.toUtf8().size(), 251);
    msipackage::Manifest manifest = ambrelManifest();
    manifest.productName = name;
    manifest.registryKey.clear(); // a product the key table does not know has no key of its own
    // No executable path is given either, so the install records no program path for this product.
    manifest.executablePath.clear();
    const QByteArray package = packageBytes(manifest);
    writeFile(sitePath("installers/long.msi"), package);
    auto product = QSharedPointer<Product>::create(name, ProductVersion(1, 0, 2, 5), m_server.url("/installers/long.msi"),
                                                   QUrl(), QUrl(), sha1Hex(package), 1, QString(), QString());
    const Outcome outcome = install(product);
    ASSERT_TRUE(outcome.succeeded) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.seen.productState(), ProductInstalled);
    // Temporary download names must not exceed the limit. The empty cache afterwards also shows
    // that no temporary or partial file was left behind.
    EXPECT_EQ(QDir(installerCache()).entryList(QDir::Files | QDir::Hidden), QStringList());
}
