/*
 * Removes an installed product through the MSI calls and records the removal.
 * findInstalledProductCode looks the product up by its exact name and the application's publisher,
 * and uninstallProduct configures that code as absent. UninstallOperation::perform runs both,
 * tells a failing uninstaller from a product that is not installed, then removes the product's
 * settings record and publishes the changed product.
 */
#include "manager/operations/uninstalloperation.h"

#include "manager/app/logging.h"
#include "manager/product/productlookup.h"
#include "sys/msi/msi.h"

#include <QCoreApplication>
#include <QDebug>

QString findInstalledProductCode(const QString &productName)
{
    const QString publisher = QCoreApplication::organizationName();
    char16_t code[kMsiProductCodeLength + 1];
    // Enumeration stops at the first index that does not return ERROR_SUCCESS, which includes the
    // end of the list; a product whose name reads as null is skipped.
    for (std::uint32_t index = 0; MsiEnumProductsW(index, code) == ERROR_SUCCESS; ++index) {
        const QString name = installedProductProperty(code, u"ProductName");
        // The whole name: "Solvane Photo" must not find "Solvane Photo 2".
        if (name.isNull() || name != productName)
            continue;
        const QString maker = installedProductProperty(code, u"Publisher");
        // The publisher only has to contain the organization name, and a product without a
        // Publisher is never matched.
        if (!maker.isNull() && maker.contains(publisher))
            return QString::fromUtf16(code);
    }
    return QString();
}

QPair<bool, QString> uninstallProduct(const QString &productName)
{
    const QString code = findInstalledProductCode(productName);
    if (code.isEmpty())
        return qMakePair(false, QStringLiteral("Can't find product ") + productName);
    MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
    if (MsiConfigureProductW(reinterpret_cast<const char16_t *>(code.utf16()), INSTALLLEVEL_DEFAULT,
                             INSTALLSTATE_ABSENT) != ERROR_SUCCESS)
        return qMakePair(false, QStringLiteral("error uninstalling") + productName);
    return qMakePair(true, QString());
}

UninstallOperation::UninstallOperation(const QSharedPointer<Product> &product, const QString &folder,
                                       QObject *parent)
    : ProductOperation(product, folder, parent)
{
}

void UninstallOperation::perform()
{
    Product &product = workingProduct();
    qCDebug(managerLogCategory) << "Starting to uninstall " << installerFile();
    const QPair<bool, QString> outcome = uninstallProduct(product.name());
    if (!outcome.first) {
        // The lookup is repeated after the failure: a product still listed means the uninstaller
        // failed, and one no longer found means it was not installed.
        const bool found = !findInstalledProductCode(product.name()).isEmpty();
        fail(found ? FailureKind::Uninstaller : FailureKind::NotInstalled, QStringLiteral("uninstall"), outcome.second);
        return;
    }
    if (!product.setState(ProductNotInstalled, true)) {
        // The product is gone: the card shows that, and the failure to forget it is reported.
        publishProduct();
        fail(FailureKind::Record, QStringLiteral("uninstall"),
             QStringLiteral("the product was removed, but its record could not be removed from the settings"));
        return;
    }
    qCDebug(managerLogCategory) << "Uninstallation finished for product " << product.name();
    publishProduct();
    done(Success);
}
