/*
 * Models one catalog product: its catalog fields, the version installed on this machine, and the
 * state and actions derived from the two. The constructor reads the installed version and the
 * install path through a ProductLookup. It accepts a settings group only when the group is the
 * product's own, and otherwise falls back to the installer's version. setState with persist writes
 * or removes that group. A fixed table maps product names to product keys, which also locate an
 * installed executable; helpers give sort groups, resource paths and information-page URLs.
 */
#include "manager/product/product.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/product/productlookup.h"
#include "manager/product/productsettings.h"

#include <QDateTime>
#include <QDir>

namespace {

// Web hosts of the products' information pages: this brand's and the earlier company's.
const char kBrandWebHost[] = "www.solvane-labs.example";
const char kLegacyWebHost[] = "www.keltrix.example";

struct ProductKeyRow {
    bool exact;       // equality, else containment (both case-sensitive)
    const char *test; // text tested against the name
    const char *key;
};

// Tried in order, the first match wins: "Solvane Photo 2" must stand before "Solvane Photo".
const ProductKeyRow kProductKeys[] = {
    {true, "Vexilo Pellume", "Vexilo Pellume v3"},
    {true, "Vexilo Benchly", "Vexilo Benchly v3"},
    {true, "Vexilo Norvik", "Vexilo Norvik"},
    {true, "Vexilo Deskra", "Vexilo Deskra v3"},
    {false, "Servra", "Vexilo Deskra v3"},
    {false, "Vexilo Fildra", "Vexilo Fildra"},
    {false, "Solvane Photo 2", "Solvane Photo 2"},
    {false, "Solvane Photo", "Solvane Photo"},
    {false, "Ambrel Set", "Ambrel Set"},
    {false, "Quorin Set", "Quorin Set"},
    {false, "Tessily Set", "Tessily Set"},
    {false, "Mavrel Set", "Mavrel Set"},
};

const ProductKeyRow *findProductKey(const QString &name)
{
    for (const ProductKeyRow &row : kProductKeys) {
        const QString test = QString::fromLatin1(row.test);
        // Containment rows also catch longer names: 'Solvane Photo 2 Pro' matches the 'Solvane
        // Photo 2' row, and any name containing 'Servra' gets the Deskra key.
        if (row.exact ? name == test : name.contains(test))
            return &row;
    }
    return nullptr;
}

// The settings keys of a product group.
const QString kVersionKey = QStringLiteral("version");
const QString kUrlKey = QStringLiteral("url");
const QString kHelpUrlKey = QStringLiteral("helpUrl");
const QString kTimeKey = QStringLiteral("time-utc");
const QString kInstallPathKey = QStringLiteral("installPath");

// The group of this name is the product's own: it records this very name, or none. "FILM PACK"
// does not read the record of "Film Pack", though both names give one group.
bool isOwnRecord(const ProductLookup &lookup, const QString &productName)
{
    const QString recorded = lookup.recordedName(productName);
    return recorded.isEmpty() || recorded == productName;
}

// The value of `key` in the product's group when the group is its own; empty otherwise. The
// owner is looked at only when there is a value: most products were never installed.
QString ownSetting(const ProductLookup &lookup, const QString &productName, const QString &key)
{
    const QString value = lookup.setting(productName, key);
    // An empty value is returned without reading the owner. A value from a group recorded under
    // another spelling of the name is dropped.
    return value.isEmpty() || isOwnRecord(lookup, productName) ? value : QString();
}

// The "version" of the product's group; 0.0.0.0 when there is none.
ProductVersion recordedVersion(const ProductLookup &lookup, const QString &productName)
{
    const QString text = ownSetting(lookup, productName, kVersionKey);
    // A version text is parsed as it stands; an empty one gives the unset ProductVersion, for
    // which isSet() is false.
    return text.isEmpty() ? ProductVersion() : ProductVersion::fromString(text);
}

// The installed version: the recorded one, or the installer's when nothing was recorded (an
// install whose record could not be written is still installed); 0.0.0.0 when there is neither.
ProductVersion installedVersionOf(const ProductLookup &lookup, const QString &productName)
{
    const ProductVersion recorded = recordedVersion(lookup, productName);
    if (recorded.isSet())
        return recorded;
    const QString listed = lookup.installerVersion(productName);
    // With neither a record nor an installer version, recorded is returned, which is the unset
    // 0.0.0.0.
    return listed.isEmpty() ? recorded : ProductVersion::fromString(listed);
}

} // namespace

QString productKey(const QString &productName)
{
    if (const ProductKeyRow *row = findProductKey(productName))
        return QString::fromLatin1(row->key);
    qCDebug(managerLogCategory) << "dunno about " << productName;
    return QString();
}

bool isKnownProduct(const QString &productName)
{
    return !productKey(productName).isEmpty();
}

bool ownsProductKey(const QString &productName)
{
    const ProductKeyRow *row = findProductKey(productName);
    // A product owns its key when its row is exact or its name is the key itself. 'Vexilo Pellume'
    // owns 'Vexilo Pellume v3', while 'Vexilo Fildra Pro' gets the key 'Vexilo Fildra' without
    // owning it.
    return row && (row->exact || productName == QLatin1String(row->key));
}

ProductVersion readInstalledVersion(const QString &productName)
{
    return installedVersionOf(ProductLookup(), productName);
}

int productDisplayGroup(const QString &productName, int forSale)
{
    // The two photo products take groups 0 and 1 whatever their sale kind. Other names are grouped
    // by sale kind, with higher groups placed later.
    if (productName == QLatin1String("Solvane Photo 2"))
        return 0;
    if (productName == QLatin1String("Solvane Photo"))
        return 1;
    switch (forSale) {
    case SaleKindStandard: return 4;
    case SaleKindListed: return 2;
    case SaleKindStoreOnly: return 3;
    case SaleKindAlternativeLine: return 1;
    case SaleKindAlternativeAddOn: return 3;
    case SaleKindNotOffered: return 5;
    default: return 5; // kinds this manager does not know go last
    }
}

Product::Product(const QString &name, const ProductVersion &catalogVersion, const QUrl &url, const QUrl &url2,
                 const QUrl &helpUrl, const QString &sha1, int forSale, const QString &fsProduct,
                 const QString &fsProductVerbose)
    : Product(name, catalogVersion, url, url2, helpUrl, sha1, forSale, fsProduct, fsProductVerbose, ProductLookup())
{
}

Product::Product(const QString &name, const ProductVersion &catalogVersion, const QUrl &url, const QUrl &url2,
                 const QUrl &helpUrl, const QString &sha1, int forSale, const QString &fsProduct,
                 const QString &fsProductVerbose, const ProductLookup &lookup)
    : m_name(name)
    , m_catalogVersion(catalogVersion)
    , m_url(url.adjusted(QUrl::StripTrailingSlash))
    , m_url2(url2.adjusted(QUrl::StripTrailingSlash))
    , m_helpUrl(helpUrl.adjusted(QUrl::StripTrailingSlash))
    , m_resourcesDir(lookup.resourcesDir(name))
    , m_sha1(sha1)
    , m_forSale(forSale)
    , m_fsProduct(fsProduct)
    , m_fsProductVerbose(fsProductVerbose)
{
    // The installed version must be known before updateStateFromVersions runs, and the state must
    // be set before isInstalled() below.
    m_installedVersion = installedVersionOf(lookup, name);
    updateStateFromVersions();
    m_displayGroup = productDisplayGroup(name, forSale);
    m_installPath = ownSetting(lookup, name, kInstallPathKey);
    // With no recorded install path and no recorded version, an install known only from the
    // installer's version gets the executable path found through its product key.
    if (m_installPath.isEmpty() && isInstalled() && !recordedVersion(lookup, name).isSet())
        m_installPath = AppEnvironment::installedExecutablePath(productKey(name));
}

void Product::updateStateFromVersions()
{
    if (!m_installedVersion.isSet())
        setState(ProductNotInstalled, false);
    else if (m_installedVersion < m_catalogVersion)
        setState(ProductUpdateAvailable, false);
    else
        setState(ProductInstalled, false);
}

bool Product::hasCatalogFieldsOf(const Product &entry) const
{
    return m_catalogVersion == entry.m_catalogVersion && m_url == entry.m_url && m_url2 == entry.m_url2
           && m_helpUrl == entry.m_helpUrl && m_sha1 == entry.m_sha1 && m_forSale == entry.m_forSale
           && m_fsProduct == entry.m_fsProduct && m_fsProductVerbose == entry.m_fsProductVerbose;
}

void Product::takeCatalogFields(const Product &entry)
{
    m_catalogVersion = entry.m_catalogVersion;
    m_url = entry.m_url;
    m_url2 = entry.m_url2;
    m_helpUrl = entry.m_helpUrl;
    m_sha1 = entry.m_sha1;
    m_forSale = entry.m_forSale;
    // The display group is copied with the catalog fields, and the state is derived again because
    // the catalog version may have changed.
    m_displayGroup = entry.m_displayGroup;
    m_fsProduct = entry.m_fsProduct;
    m_fsProductVerbose = entry.m_fsProductVerbose;
    updateStateFromVersions();
}

bool Product::isInstalled() const
{
    return m_state == ProductInstalled || m_state == ProductUpdateAvailable;
}

QList<ProductAction> Product::actions() const
{
    switch (m_state) {
    case ProductInstalled:
        return {ProductActionOpen, ProductActionUninstall};
    case ProductUpdateAvailable:
        return {ProductActionUpdate, ProductActionUninstall};
    case ProductNotInstalled:
        break;
    }
    // A product that is not installed offers no action when it is sold only in the store or as an
    // alternative add-on; every other sale kind offers Install.
    if (m_forSale == SaleKindStoreOnly || m_forSale == SaleKindAlternativeAddOn)
        return {};
    return {ProductActionInstall};
}

QString Product::actionName(int action)
{
    switch (action) {
    case ProductActionInstall: return tr("Install");
    case ProductActionOpen: return tr("Open");
    case ProductActionUpdate: return tr("Update");
    case ProductActionUninstall: return tr("Uninstall");
    default: return QString();
    }
}

QString Product::iconFile() const
{
    return QDir(m_resourcesDir).absoluteFilePath(QStringLiteral("icon.png"));
}

QString Product::descriptionFile() const
{
    return QDir(m_resourcesDir).absoluteFilePath(QStringLiteral("description.txt"));
}

QString Product::resourcesUrl() const
{
    return m_helpUrl.toString() + QStringLiteral("/resources");
}

QUrl Product::learnMoreUrl(const QString &productName)
{
    // Runs of whitespace collapse and then every space goes, so 'Solvane  Photo 2' becomes the
    // page 'SolvanePhoto2'.
    const QString page = productName.simplified().remove(QLatin1Char(' '));
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // The manager identity uses the brand host and the /redirect/ path; otherwise the legacy host
    // is used under /assets/redirect/.
    if (AppEnvironment::isManagerIdentity()) {
        url.setHost(QString::fromLatin1(kBrandWebHost));
        url.setPath(QStringLiteral("/redirect/%1-learn.html").arg(page));
    } else {
        url.setHost(QString::fromLatin1(kLegacyWebHost));
        url.setPath(QStringLiteral("/assets/redirect/%1-learn.html").arg(page));
    }
    return url;
}

bool Product::setState(ProductState state, bool persist)
{
    m_state = state;
    if (!persist)
        return true;
    if (state == ProductInstalled) {
        // Installing records the catalog version together with the name under kRecordedNameKey,
        // the download URL and the UTC time; helpUrl is added only when set.
        SettingsValues values{{kVersionKey, m_catalogVersion.toString()},
                              {QLatin1String(kRecordedNameKey), m_name},
                              {kUrlKey, m_downloadUrl},
                              {kTimeKey, QDateTime::currentDateTimeUtc().toString(Qt::TextDate)}};
        if (!m_helpUrl.isEmpty())
            values.insert(kHelpUrlKey, m_helpUrl.toString());
        // m_state and m_installedVersion change whether or not the settings write succeeds; only
        // the return value tells.
        m_installedVersion = m_catalogVersion;
        return writeSettingsGroup(m_name, values);
    }
    if (state == ProductNotInstalled) {
        m_installedVersion = ProductVersion();
        return removeSettingsGroup(m_name, SettingsValues());
    }
    // ProductUpdateAvailable is never persisted: it is derived from the versions each time.
    return true;
}

bool Product::setInstallPath(const QString &path)
{
    m_installPath = path;
    return writeSettingsGroup(m_name, SettingsValues{{kInstallPathKey, path}});
}

void Product::setDownloadUrl(const QString &url)
{
    m_downloadUrl = url;
}
