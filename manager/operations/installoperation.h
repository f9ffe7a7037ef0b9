// InstallOperation: installs or updates a product. It reuses the cached installer when its SHA-1
// matches the catalog's, otherwise downloads it, runs it through the installer and, on success,
// records the installation in the product's settings group.
//
// Only a verified installer runs: the catalog must give its checksum, a download must come over
// https (plain http only from this machine, for the demo and the tests) and match the checksum,
// and the package must install the product asked for and write no other product's registry key.
#pragma once

#include "manager/operations/productoperation.h"

#include <QByteArray>
#include <QPair>

class InstallOperation : public ProductOperation
{
    Q_OBJECT
public:
    // How long the installer download may take (200 minutes).
    static constexpr int kDownloadTimeoutMs = 12000000;

    InstallOperation(const QSharedPointer<Product> &product, const QString &folder, QObject *parent = nullptr);

    // Result Success with the product installed, or Failure with failureKind() and errorText()
    // "Can't download installer for product <name>" (also for a download that does not match
    // the catalog's checksum) or "Can't install product <name> error: <reason>" (the installer's
    // text, or why the installer was not run).
    void perform() override;

    // An address an installer may be downloaded from: https, or http to this machine.
    static bool isAllowedInstallerAddress(const QUrl &url);

public slots:
    void onProgress(float fraction);

private:
    // Fetches the product's installer into `installer`; false with the kind of failure when the
    // transfer failed, timed out or brought a file whose checksum is not the catalog's.
    bool download(const Product &product, const QString &installer, FailureKind *failure);
    // The steps of perform; each answers false after failing the operation. The installer in place:
    // the cached one when its checksum is the catalog's, else downloaded (its address then in
    // *downloadAddress).
    bool obtainInstaller(const Product &product, const QString &installer, QString *downloadAddress);
    // The package installs this product and writes no other product's registry key; a package
    // that fails this is deleted.
    bool checkPackage(const Product &product, const QString &installer);
    // Records the product as installed; on failure the record stays as it was.
    bool recordInstalled(Product &product, const QString &downloadAddress);
};

// SHA-1 of a file's content; empty when the file cannot be read.
QByteArray fileChecksum(const QString &path);

// Runs the installer package with the installer's full user interface. (true, "") on success
// (also when a restart is required or was started); (false, the installer's message for its
// result code, followed by its reason in parentheses when it gave one) otherwise, "Cannot query
// MSI error status." when the message library is missing.
QPair<bool, QString> installPackage(const QString &packagePath);

// The installer's message text for a result code from its message library; empty when the library
// has no text for it; "Cannot query MSI error status." when the library cannot be loaded.
QString installerMessage(unsigned code);

// Why the installer refused this thread's last install or package: which check, or what could not
// be written; empty when it gave no reason. Taking it clears it.
QString lastInstallerReason();

// installerMessage(code), followed by " (<reason>)" when there is a reason.
QString installerFailure(unsigned code, const QString &reason);

struct PackageProperties {
    QString productName;  // the product the package installs
    QString registryKey;  // the key it writes "exePath" to, as it spells it; empty: none
};

// What a package says of itself: ERROR_SUCCESS and *properties, or the installer's code for a
// package it cannot open.
unsigned readPackageProperties(const QString &packagePath, PackageProperties *properties);

// Why a package of this product may not write `packageKey` (empty when it may): no package
// writes the key the product table gives another product, so that product, installed or not,
// keeps it. Keys are compared in the registry's one spelling, regardless of case.
QString registryKeyRefusal(const QString &productName, const QString &packageKey);
