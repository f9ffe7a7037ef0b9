#include "manager/catalog/productcatalog.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/catalog/catalogfile.h"
#include "manager/catalog/displaytext.h"
#include "manager/catalog/safefilename.h"
#include "manager/product/productlookup.h"

#include <QFileInfo>
#include <QHash>
#include <QVector>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>

namespace {

const QString kCatalogFileName = QStringLiteral("product_catalog.json");
const QString kRootKey = QStringLiteral("ProductCatalog");
const QString kArrayKey = QStringLiteral("Products");
// The installer of a product is its name followed by ".msi" in the cache folder.
constexpr int kInstallerSuffixBytes = 4;

// A string holding a decimal integer; 0 for anything else (a JSON number too).
int decimalText(const QJsonValue &value)
{
    bool ok = false;
    const int number = value.toString().toInt(&ok, 10);
    return ok ? number : 0;
}

QUrl tolerantUrl(const QJsonValue &value)
{
    return QUrl(value.toString(), QUrl::TolerantMode);
}

// "<name> <catalog version>" for every product, with " (installed <version>)" for an installed
// one, joined by ", ". Written straight into one text: a catalog may hold a thousand products.
QString productListText(const QList<Product> &products)
{
    QString text;
    text.reserve(products.size() * 32);
    for (const Product &product : products) {
        if (!text.isEmpty())
            text += QLatin1String(", ");
        text += product.name();
        text += QLatin1Char(' ');
        text += product.catalogVersion().toString();
        if (product.installedVersion().isSet()) {
            text += QLatin1String(" (installed ");
            text += product.installedVersion().toString();
            text += QLatin1Char(')');
        }
    }
    return text;
}

} // namespace

ProductCatalog::ProductCatalog(QObject *parent)
    : ProductCatalog(QUrl(), QString(), parent)
{
}

ProductCatalog::ProductCatalog(const QUrl &url, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_url(url.isEmpty() ? AppEnvironment::productsUrl() : url)
    , m_folder(folder.isEmpty() ? AppEnvironment::cachePath() : folder)
    , m_file(QFileInfo(m_folder + QLatin1Char('/') + kCatalogFileName).absoluteFilePath())
{
    qCDebug(managerLogCategory) << "Product Catalog URL: " << m_url.toString();
    qCDebug(managerLogCategory) << "Product destination URL: " << m_folder;
    readCatalog();
}

bool ProductCatalog::readCatalog()
{
    if (!m_file.exists()) {
        qCDebug(managerLogCategory) << "reading catalog from " << m_file.fileName() << "- no file";
        return false;
    }
    m_products = parseProductCatalog(readJsonFile(m_file.fileName()));
    // One line for the whole catalog: the log file is opened and closed for every line.
    if (managerLogCategory().isDebugEnabled())
        qCDebug(managerLogCategory).noquote() << "read catalog from" << m_file.fileName() << "-" << m_products.size()
                                              << "products:" << productListText(m_products);
    return true;
}

bool ProductCatalog::updateCatalog()
{
    // A catalog that lists nothing is a server's mistake far more often than the maker's plan:
    // it would take every card, also the installed products', off the window.
    const CatalogDownload download =
        downloadCatalogFile(m_url, m_file.fileName(), kRootKey, kArrayKey, kFormatVersion, true);
    m_serverStatus = download.httpStatus;
    if (download.result == 0)
        m_problem = Problem::None;
    else if (download.storageFailed)
        m_problem = QFileInfo(m_folder).isWritable() ? Problem::DiskFull : Problem::FolderNotWritable;
    else if (download.newerFormat)
        m_problem = Problem::NewerFormat;
    else if (download.emptyList)
        m_problem = Problem::EmptyList;
    else if (download.notACatalog || download.networkError == QNetworkReply::UnknownContentError)
        m_problem = Problem::NotACatalog; // also an answer that is empty or far too large
    else if (download.httpStatus >= 300)
        m_problem = Problem::ServerError;
    else
        m_problem = Problem::Unreachable;
    if (download.storageFailed)
        qCWarning(managerLogCategory) << "the catalog could not be stored:" << download.errorText;
    if (download.result == 0) {
        qCDebug(managerLogCategory) << "downloaded catalog";
        return readCatalog();
    }
    if (download.networkError == QNetworkReply::ContentConflictError)
        emit needsUpgrade();
    return false;
}

QList<Product> ProductCatalog::products() const
{
    return m_products;
}

QUrl ProductCatalog::url() const
{
    return m_url;
}

QString ProductCatalog::fileName() const
{
    return m_file.fileName();
}

QList<Product> ProductCatalog::parseProductCatalog(const QJsonDocument &document)
{
    QList<Product> products;
    const QJsonArray entries = catalogEntries(document, kRootKey, kArrayKey, kFormatVersion);
    products.reserve(entries.size());
    // One settings object for all the products.
    const ProductLookup lookup;
    // Names that differ only in case share one settings group, resource folder and installer
    // file (file names ignore case where the manager is made for): one entry of them is listed,
    // the one whose name the settings record, else the first. A product listed twice (with two
    // sale kinds, say) is listed once.
    QVector<QString> names(entries.size());
    QVector<QString> folded(entries.size());
    QHash<QString, QString> listed; // case-folded name -> the name listed; empty once it is taken
    listed.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QString &name = names[i] = entries.at(i).toObject().value(QStringLiteral("Product")).toString();
        folded[i] = name.toCaseFolded();
        const auto earlier = listed.constFind(folded.at(i));
        if (earlier == listed.constEnd() || (earlier.value() != name && lookup.recordedName(name) == name))
            listed.insert(folded.at(i), name);
    }
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        const QString &name = names.at(i);
        QString why;
        // The name becomes folder and file names (resources, installer cache), the installer's
        // being the name followed by ".msi" (ProductOperation::installerFile).
        if (!isSafeFileName(name, &why, kInstallerSuffixBytes)) {
            qCWarning(managerLogCategory) << "catalog: skipping product" << name << "-" << why;
            continue;
        }
        QString &chosen = listed[folded.at(i)];
        if (chosen != name) {
            qCWarning(managerLogCategory) << "catalog: skipping product" << name << "- the catalog lists it already";
            continue;
        }
        chosen.clear(); // a second entry of the very name is skipped too
        // Moved into place: QList copies what it appends, every field of it.
        products.append(Product());
        products.last() = Product(name, ProductVersion::fromJson(entry.value(QStringLiteral("Version")).toArray()),
                                  tolerantUrl(entry.value(QStringLiteral("URL"))),
                                  tolerantUrl(entry.value(QStringLiteral("URL2"))),
                                  tolerantUrl(entry.value(QStringLiteral("HelpURL"))),
                                  entry.value(QStringLiteral("sha1")).toString(),
                                  decimalText(entry.value(QStringLiteral("forSale"))),
                                  entry.value(QStringLiteral("fsProduct")).toString(),
                                  displayText(entry.value(QStringLiteral("fsProductVerbose")).toString(),
                                              kMaxTitleChars, false),
                                  lookup);
    }
    return products;
}
