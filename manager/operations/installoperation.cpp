/*
 * Installs a catalog product from its Windows Installer package. perform() requires a catalog
 * checksum, then obtains the installer: a cached file whose SHA-1 matches, or else a download from
 * an https or loopback http address whose bytes must match that checksum. Next it checks the
 * package's ProductName and RegistryKey and runs the installer with full UI. After a successful
 * install it deletes the installer file, records the download address, the installed state and the
 * install path, and publishes the product. Each failing step calls fail() or failWithText() with a
 * FailureKind and perform() returns, so no later step runs; the free functions wrap the MSI calls
 * and turn their codes into text.
 */
#include "manager/operations/installoperation.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/operations/filedownload.h"
#include "manager/product/product.h"
#include "sys/msi/msi.h"
#include "sys/registry/registry.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QThread>

#include <string>

namespace {

const char16_t kMessageLibrary[] = u"msimsg.dll";

// The plain success code and both reboot success codes count as installed; every other code is a
// failure.
bool isInstallerSuccess(unsigned code)
{
    return code == ERROR_SUCCESS || code == ERROR_SUCCESS_REBOOT_INITIATED || code == ERROR_SUCCESS_REBOOT_REQUIRED;
}

} // namespace

// Answers the raw 20-byte SHA-1 of the file, or an empty array when the file cannot be opened or
// read; callers hex-encode it to compare it with the catalog.
QByteArray fileChecksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

// Looks the code's text up in the MSI message library, loaded as data only. With a buffer length
// of 0, LoadStringW hands back a pointer into the loaded resource and the string's length, not a
// copy, so the text is copied into a QString before the library is freed. A code with no text
// gives an empty string.
QString installerMessage(unsigned code)
{
    MsiModule *library = LoadLibraryExW(kMessageLibrary, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!library)
        return QStringLiteral("Cannot query MSI error status.");
    const char16_t *text = nullptr;
    const int length = LoadStringW(library, code, reinterpret_cast<char16_t *>(&text), 0);
    const QString message = length > 0 ? QString::fromUtf16(text, length) : QString();
    FreeLibrary(library);
    return message;
}

QString lastInstallerReason()
{
    // An empty handle means the installer kept no error record, and the reason stays empty.
    const MSIHANDLE record = MsiGetLastErrorRecord();
    if (!record)
        return QString();
    QString reason;
    std::uint32_t length = 0;
    // The first call only measures: with no buffer it reports the length without the terminating
    // null.
    if (MsiFormatRecordW(0, record, nullptr, &length) == ERROR_SUCCESS) {
        std::u16string text(length + 1, u'\0');
        // The second call gets a buffer one longer, for the null, and reports back the characters
        // written, so the string is cut to them.
        length += 1;
        if (MsiFormatRecordW(0, record, &text[0], &length) == ERROR_SUCCESS)
            reason = QString::fromUtf16(text.data(), int(length));
    }
    MsiCloseHandle(record);
    return reason;
}

// The code's message, with the installer's own reason in brackets when there is one.
QString installerFailure(unsigned code, const QString &reason)
{
    const QString message = installerMessage(code);
    return reason.isEmpty() ? message : message + QStringLiteral(" (") + reason + QLatin1Char(')');
}

// Opens the package without regard to what the machine has installed, then reads ProductName and
// then RegistryKey, stopping at the first failing read. Answers ERROR_SUCCESS or the first failing
// code. A property is stored only when its read succeeded, and once opened the package is closed
// in every case.
unsigned readPackageProperties(const QString &packagePath, PackageProperties *properties)
{
    const QString nativePath = QDir::toNativeSeparators(packagePath);
    MSIHANDLE package = 0;
    const unsigned opened = MsiOpenPackageExW(reinterpret_cast<const char16_t *>(nativePath.utf16()),
                                              MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &package);
    if (opened != ERROR_SUCCESS)
        return opened;
    const auto read = [package](const char16_t *property, QString *value) {
        // A value that does not fit in 1024 characters fails that read.
        char16_t text[1024];
        std::uint32_t length = sizeof text / sizeof text[0];
        const unsigned result = MsiGetProductPropertyW(package, property, text, &length);
        if (result == ERROR_SUCCESS)
            *value = QString::fromUtf16(text, int(length));
        return result;
    };
    unsigned result = read(u"ProductName", &properties->productName);
    if (result == ERROR_SUCCESS)
        result = read(u"RegistryKey", &properties->registryKey);
    MsiCloseHandle(package);
    return result;
}

// Answers an empty string when the package may write its key: it gives no key, one of the
// product's own keys, or a key no known product uses. Otherwise it answers the refusal text.
QString registryKeyRefusal(const QString &productName, const QString &packageKey)
{
    if (packageKey.isEmpty())
        return QString();
    // Keys are compared after registry::normalSubkey and without regard to case; an empty key from
    // the list never matches.
    const auto same = [](const QString &a, const QString &b) {
        return !b.isEmpty() && registry::normalSubkey(a).compare(registry::normalSubkey(b), Qt::CaseInsensitive) == 0;
    };
    // The product's own keys: the one the manager reads its program from, and the one the table
    // gives a product key spelt as the product's name.
    if (same(packageKey, AppEnvironment::productRegistryKey(productKey(productName)))
        || same(packageKey, AppEnvironment::productRegistryKey(productName)))
        return QString();
    // The own keys are tested first, so a match with one of them is accepted even if this list
    // holds it too.
    for (const QString &other : AppEnvironment::productRegistryKeys()) {
        if (same(packageKey, other))
            return QStringLiteral("its installer writes the registry key \"%1\" of another product").arg(packageKey);
    }
    return QString();
}

QPair<bool, QString> installPackage(const QString &packagePath)
{
    // Full installer UI is set before the install. A failure's text joins the code's message with
    // the reason from the installer's last error record.
    MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
    const QString nativePath = QDir::toNativeSeparators(packagePath);
    const unsigned code = MsiInstallProductW(reinterpret_cast<const char16_t *>(nativePath.utf16()), u"ACTION=INSTALL");
    if (isInstallerSuccess(code))
        return qMakePair(true, QString());
    return qMakePair(false, installerFailure(code, lastInstallerReason()));
}

InstallOperation::InstallOperation(const QSharedPointer<Product> &product, const QString &folder, QObject *parent)
    : ProductOperation(product, folder, parent)
{
}

void InstallOperation::onProgress(float fraction)
{
    reportProgress(fraction);
}

// https passes for any host. http passes only when the host is a loopback address or the name
// localhost; any other name gives a null QHostAddress, which is not loopback, so it is refused.
bool InstallOperation::isAllowedInstallerAddress(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    const QHostAddress host(url.host());
    return url.scheme() == QLatin1String("http") &&
           (host.isLoopback() || url.host() == QLatin1String("localhost"));
}

// Downloads to installer and checks the SHA-1 of what arrived through accept. A checksum mismatch
// outranks the reason downloadToFile gives, so the result is Checksum; otherwise a storage failure
// gives Storage and anything else gives Download.
bool InstallOperation::download(const Product &product, const QString &installer, FailureKind *failure)
{
    // Set from inside accept, which captures it by reference; it is read only after downloadToFile
    // returns.
    bool checksumMismatch = false;
    FileDownload download;
    download.url = product.url();
    download.target = installer;
    download.timeoutMs = kDownloadTimeoutMs;
    download.progress = [this](float fraction) { onProgress(fraction); };
    download.accept = [&product, &checksumMismatch](const QString &file) {
        // The catalog's digest may be written in either case; it names the same bytes.
        const QByteArray digest = fileChecksum(file).toHex();
        if (QString::fromLatin1(digest).compare(product.sha1(), Qt::CaseInsensitive) == 0)
            return true;
        qCWarning(managerLogCategory) << "Downloaded installer checksum" << digest << "is not" << product.sha1();
        checksumMismatch = true;
        return false;
    };
    DownloadFailure why = DownloadFailure::None;
    if (downloadToFile(download, &why))
        return true;
    if (checksumMismatch)
        *failure = FailureKind::Checksum;
    else
        *failure = why == DownloadFailure::Storage ? FailureKind::Storage : FailureKind::Download;
    return false;
}

namespace {

// The installer left by an earlier attempt holds the catalog's bytes.
bool cachedInstallerMatches(const Product &product, const QString &installer)
{
    // A missing or unreadable file gives an empty digest and is no match, so the installer is
    // downloaded.
    const QByteArray digest = fileChecksum(installer);
    if (digest.isEmpty())
        return false;
    const QString hex = QString::fromLatin1(digest.toHex());
    qCDebug(managerLogCategory) << "cached installer checksum=" << hex;
    return hex == product.sha1();
}

} // namespace

// A cached installer is used as it is and leaves downloadAddress empty. Only a download is held to
// isAllowedInstallerAddress, and the address is set before that check so the refusal can name it.
// An interruption of the thread is reported as a quit, ahead of the download's own failure kind.
bool InstallOperation::obtainInstaller(const Product &product, const QString &installer, QString *downloadAddress)
{
    if (cachedInstallerMatches(product, installer)) {
        qCDebug(managerLogCategory) << "Using cached installer for " << product.name() << " in " << installer;
        return true;
    }
    qCDebug(managerLogCategory) << "Downloading installer for " << product.name() << " to " << installer;
    *downloadAddress = product.url().toString();
    if (!isAllowedInstallerAddress(product.url())) {
        fail(FailureKind::Unverifiable, QStringLiteral("install"),
             QStringLiteral("its installer's address %1 is not an https address").arg(*downloadAddress));
        return false;
    }
    qCDebug(managerLogCategory) << "  Downloading from " << *downloadAddress;
    FailureKind failure = FailureKind::None;
    if (download(product, installer, &failure))
        return true;
    if (QThread::currentThread()->isInterruptionRequested()) {
        fail(FailureKind::Download, QStringLiteral("install"),
             QStringLiteral("the manager quit before the installer was downloaded; nothing was installed"));
        return false;
    }
    qCWarning(managerLogCategory) << "Can't download installer for product " << product.name() << "under url "
                                  << *downloadAddress;
    if (failure == FailureKind::Storage) {
        // The transfer was not at fault: what arrived could not be written to disk.
        fail(failure, QStringLiteral("save the installer of"),
             QStringLiteral("writing it to %1 failed (is the disk full?)").arg(folder()));
        return false;
    }
    failWithText(failure, QStringLiteral("Can't download installer for product ") + product.name());
    return false;
}

// An installer that cannot be opened as a package is kept and fails as Installer. One that
// installs another product, or writes another product's key, is deleted so a later attempt does
// not reuse it as cached.
bool InstallOperation::checkPackage(const Product &product, const QString &installer)
{
    // The checksum says the bytes are the catalog's; the package must also be the product's, and
    // write no other product's registry key (the installer keeps installed products' keys apart;
    // this keeps the keys of products yet to be installed free for them).
    PackageProperties package;
    const unsigned opened = readPackageProperties(installer, &package);
    if (opened != ERROR_SUCCESS) {
        fail(FailureKind::Installer, QStringLiteral("install"), installerFailure(opened, lastInstallerReason()));
        return false;
    }
    if (package.productName != product.name()) {
        QFile::remove(installer);
        fail(FailureKind::WrongProduct, QStringLiteral("install"),
             QStringLiteral("its installer installs \"%1\"").arg(package.productName));
        return false;
    }
    const QString keyRefusal = registryKeyRefusal(product.name(), package.registryKey);
    if (!keyRefusal.isEmpty()) {
        QFile::remove(installer);
        fail(FailureKind::WrongProduct, QStringLiteral("install"), keyRefusal);
        return false;
    }
    return true;
}

bool InstallOperation::recordInstalled(Product &product, const QString &downloadAddress)
{
    // The product is installed now, whatever follows: a record that cannot be written fails the
    // operation (the card must not say "up to date" when a restart would not know it), while the
    // next start learns the product from the installer's list.
    const Product unrecorded = product;
    product.setDownloadUrl(downloadAddress);
    const QString program = AppEnvironment::installedExecutablePath(productKey(product.name()));
    if (!product.setState(ProductInstalled, true) || !product.setInstallPath(program)) {
        product = unrecorded;
        fail(FailureKind::Record, QStringLiteral("install"),
             QStringLiteral("the installer finished, but the installation could not be recorded in the settings"));
        return false;
    }
    return true;
}

// The checksum is required before anything else, because both the cached file and the download are
// judged by it. The installer file is deleted only after a successful install; after a failed
// install it stays where the next attempt finds it as cached. done(Success) comes last, after the
// record and publishProduct().
void InstallOperation::perform()
{
    Product &product = workingProduct();
    const QString installer = installerFile();
    if (product.sha1().isEmpty()) {
        fail(FailureKind::Unverifiable, QStringLiteral("install"),
             QStringLiteral("the catalog gives no checksum for its installer"));
        return;
    }
    QString downloadAddress;  // stays empty when a cached installer is used
    if (!obtainInstaller(product, installer, &downloadAddress) || !checkPackage(product, installer))
        return;
    qCDebug(managerLogCategory) << "Starting installer for " << installer;
    const QPair<bool, QString> outcome = installPackage(installer);
    if (!outcome.first) {
        fail(FailureKind::Installer, QStringLiteral("install"), outcome.second);
        return;
    }
    QFile::remove(installer);
    if (!recordInstalled(product, downloadAddress))
        return;
    qCDebug(managerLogCategory) << "Installation finished for product " << product.name();
    publishProduct();
    done(Success);
}
