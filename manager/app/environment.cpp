// Identity, folders, server addresses, registry values and the start-up folder preparation.
#include "manager/app/environment.h"

#include "manager/app/logging.h"
#include "sys/registry/registry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrlQuery>

namespace {

// Answered by appIdentity while no identity is set; identityKind classes it as Other, like any
// text it does not recognise.
const char kUnsupportedIdentity[] = "unsupported";
const char kManagerIdentity[] = "Solvane Manager";
const char kPhotoIdentity[] = "Solvane Photo";
const char kPhoto2Identity[] = "Solvane Photo 2";

// Fallbacks for hostFromEnvironment: the brand host serves the photo and manager identities, the
// legacy host every other identity.
const char kBrandHostDefault[] = "api.solvane-labs.example";
const char kLegacyHostDefault[] = "api.keltrix.example";
// Used when the port variable is unset, unparsable or outside 1..65535; the feed port differs from
// the API port.
const int kApiPortDefault = 443;
const int kUpdatePortDefault = 20080;
// Platform segment shared by the products path and the appcast path.
const char kPlatformName[] = "windows";

const int kPresetFormatVersion = 6;
// Application mode number; modes 3 and 4 are the limited ones. Nothing in this program sets it.
const int kApplicationMode = 0;

// The identity as its own UTF-8 copy; empty until setAppIdentity.
QByteArray g_identity;
// Kept apart from g_identity so that an identity set to the empty string still counts as set:
// appIdentity then answers "" rather than the unsupported text, and prepareFolders goes on to its
// registry check.
bool g_identitySet = false;

QString organisation() { return QCoreApplication::organizationName(); }

// Only an integer in 1..65535 is taken; unset, "not a port", 0 or 70000 all give the fallback, so
// the URLs never carry an invalid port.
int portFromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue(name, &ok);
    return ok && port > 0 && port < 65536 ? port : fallback;
}

// An unset variable and one set to "" both give the fallback, so the host is never empty.
QString hostFromEnvironment(const char* name, const char* fallback) {
    const QString host = qEnvironmentVariable(name);
    return host.isEmpty() ? QString::fromLatin1(fallback) : host;
}

// Creates the folder with all its parents and answers its absolute path; the path is answered even
// when creation fails.
QString createdAbsolute(const QString& path) {
    QDir().mkpath(path);
    return QDir(path).absolutePath();
}

// Orders two dotted version texts field by field as decimal numbers (<0, 0, >0); a missing or
// unreadable field counts as 0, so "" is 0 and "2" equals "2.0.0.0".
int compareVersionTexts(const QString& left, const QString& right) {
    const QStringList a = left.split(QLatin1Char('.'));
    const QStringList b = right.split(QLatin1Char('.'));
    // Runs to the longer list, and value(i) past the end reads as an empty field. Example: "1.9"
    // against "1.10" ties at 1, then 9 < 10 gives -1, so the numeric comparison makes "1.10" the
    // newer.
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        const qlonglong x = a.value(i).toLongLong();
        const qlonglong y = b.value(i).toLongLong();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Both sides are made absolute first; the appended slash keeps a sibling such as /a/tree2 from
// counting as inside /a/tree.
bool sameOrInside(const QString& path, const QString& folder) {
    const QString p = QFileInfo(path).absoluteFilePath();
    const QString f = QFileInfo(folder).absoluteFilePath();
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

// One product: its key, and the registry parent and subkey whose concatenation is its full key;
// the subkey need not equal the product key.
struct ProductRegistryEntry {
    const char* productKey;
    const char* parentKey;
    const char* subkey;
};

// Searched in order with exact, case-sensitive matching; each parent key keeps its trailing
// backslash so that parentKey + subkey forms the full key.
const ProductRegistryEntry kProductRegistryKeys[] = {
    {"Vexilo Pellume v3", "SOFTWARE\\Keltrix\\", "Vexilo Pellume v3"},
    {"Vexilo Benchly v3", "SOFTWARE\\Keltrix\\", "Vexilo Benchly"},
    {"Vexilo Deskra v3", "SOFTWARE\\Keltrix\\", "Vexilo Deskra"},
    {"Vexilo Norvik", "SOFTWARE\\Keltrix\\", "Vexilo Norvik"},
    {"Servra", "SOFTWARE\\Keltrix\\", "Servra"},
    {"Vexilo Fildra", "SOFTWARE\\Keltrix\\", "Vexilo Fildra"},
    {"Solvane Photo", "SOFTWARE\\Solvane Vizoruv Labs\\", "Solvane Photo"},
    {"Solvane Photo 2", "SOFTWARE\\Solvane Vizoruv Labs\\", "Solvane Photo 2"},
    {"Ambrel Set", "SOFTWARE\\Solvane Vizoruv Labs\\", "Ambrel Set"},
    {"Quorin Set", "SOFTWARE\\Solvane Vizoruv Labs\\", "Quorin Set"},
    {"Tessily Set", "SOFTWARE\\Solvane Vizoruv Labs\\", "Tessily Set"},
    {"Mavrel Set", "SOFTWARE\\Solvane Vizoruv Labs\\", "Mavrel Set"},
};

}  // namespace

// --- Identity and names ----------------------------------------------------------------------

void AppEnvironment::setAppIdentity(const QString& identity) {
    // Each call replaces the earlier identity; no function caches a derived value, so folders,
    // hosts and keys follow the new identity from their next call.
    g_identity = identity.toUtf8();
    g_identitySet = true;
}

void AppEnvironment::clearAppIdentity() {
    g_identity.clear();
    g_identitySet = false;
}

QString AppEnvironment::appIdentity() {
    return g_identitySet ? QString::fromUtf8(g_identity) : QString::fromLatin1(kUnsupportedIdentity);
}

// Exact, case-sensitive comparison with the two photo strings and the manager string; any other
// text, including a differently cased manager name or the unsupported default, is Other.
AppEnvironment::IdentityKind AppEnvironment::identityKind() {
    const QString identity = appIdentity();
    if (identity == QLatin1String(kPhoto2Identity) || identity == QLatin1String(kPhotoIdentity))
        return IdentityKind::Photo;
    if (identity == QLatin1String(kManagerIdentity))
        return IdentityKind::Manager;
    return IdentityKind::Other;
}

bool AppEnvironment::isPhotoIdentity() { return identityKind() == IdentityKind::Photo; }

bool AppEnvironment::isManagerIdentity() { return identityKind() == IdentityKind::Manager; }

void AppEnvironment::setApplicationNames(const QString& organisation, const QString& application, const QString& version) {
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    QCoreApplication::setApplicationVersion(version);
}

// --- Folders ---------------------------------------------------------------------------------

QString AppEnvironment::sharedDataFolderName() {
    // The manager identity shares the photo-named folder, while sharedDataRegistryKey gives it the
    // other key.
    return identityKind() == IdentityKind::Other ? QStringLiteral("/Vexilo Shared") : QStringLiteral("/Solvane Photo 2");
}

QString AppEnvironment::sharedDataPath(bool allUsers) {
    // Per user: the parent of the application data folder, which drops the application segment,
    // e.g. <data>/<org>/<app> becomes <data>/<org> + folder name.
    if (!allUsers) {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return QFileInfo(appData).absolutePath() + sharedDataFolderName();
    }
    // standardLocations lists the writable folder first, so index 1 is the first system data
    // folder; cutting at its last slash again drops the application segment, e.g.
    // machine-data/<org>/<app> becomes machine-data/<org> + folder name.
    const QStringList appDataFolders = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
    if (appDataFolders.size() < 2)
        return QString();
    const QString machineAppData = QDir(appDataFolders.at(1)).absolutePath();
    return machineAppData.left(machineAppData.lastIndexOf(QLatin1Char('/'))) + sharedDataFolderName();
}

QString AppEnvironment::presetsPath() {
    // Other identities keep the "/presets-v3/" folder, the rest "/Presets/"; both end in a slash,
    // so callers append file names directly.
    const QString folder = identityKind() == IdentityKind::Other ? QStringLiteral("/presets-v3/") : QStringLiteral("/Presets/");
    return sharedDataPath(false) + folder;
}

QString AppEnvironment::looksPath() { return sharedDataPath(false) + QStringLiteral("/Looks/"); }

QString AppEnvironment::rawEnginePath() { return sharedDataPath(false) + QStringLiteral("/rawengine"); }

QString AppEnvironment::pendingUploadsPath() { return sharedDataPath(false) + QStringLiteral("/PendingUploads/"); }

// Below the generic cache, not the shared data folder; prepareFolders creates it.
QString AppEnvironment::appTrackPath() { return genericCachePath() + QLatin1Char('/') + organisation() + QStringLiteral("/apptrack/"); }

QString AppEnvironment::helpPath(const QString& productName) {
    // The folder is created on every call, so latestHelpArchive can list it even before any bundle
    // exists.
    return createdAbsolute(genericCachePath() + QLatin1Char('/') + organisation() + QStringLiteral("/help/") + productName);
}

QString AppEnvironment::resourcesPath(const QString& productName) {
    return createdAbsolute(resourcesRoot() + QLatin1Char('/') + productName);
}

QString AppEnvironment::resourcesRoot() {
    return genericCachePath() + QLatin1Char('/') + organisation() + QStringLiteral("/resources");
}

QString AppEnvironment::cachePath() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

QString AppEnvironment::genericCachePath() { return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation); }

QPair<int, QFileInfo> AppEnvironment::latestHelpArchive(const QString& productName) {
    // Only files match: a folder named "99.rcc" is skipped. The list runs oldest first.
    const QFileInfoList bundles = QDir(helpPath(productName))
                                      .entryInfoList({QStringLiteral("*.rcc")}, QDir::Files, QDir::Time | QDir::Reversed);
    QPair<int, QFileInfo> best(0, QFileInfo());
    for (const QFileInfo& bundle : bundles) {
        bool ok = false;
        // The complete base name must be a positive decimal integer: "1.2.rcc", "x.rcc", "0.rcc"
        // and "-4.rcc" never win. Since the test is strict, among equal numbers such as "012.rcc"
        // and "12.rcc" the one listed first, the older, stays.
        const int number = bundle.completeBaseName().toInt(&ok, 10);
        if (ok && number > best.first)
            best = qMakePair(number, bundle);
    }
    return best;
}

// --- Server addresses ------------------------------------------------------------------------

QString AppEnvironment::urlScheme() {
    const QString scheme = qEnvironmentVariable("KELTRIX_APP_MANAGER_SCHEME");
    // A variable set to "" counts as unset, so a URL always has a scheme.
    return scheme.isEmpty() ? QStringLiteral("https") : scheme;
}

QString AppEnvironment::brandHost() { return hostFromEnvironment("SOLVANE_BRAND_HOST", kBrandHostDefault); }

QString AppEnvironment::legacyHost() { return hostFromEnvironment("SOLVANE_LEGACY_HOST", kLegacyHostDefault); }

// Photo and manager identities use the brand host; Other, including no identity at all, uses the
// legacy host.
QString AppEnvironment::serverHost() { return identityKind() == IdentityKind::Other ? legacyHost() : brandHost(); }

int AppEnvironment::apiPort() { return portFromEnvironment("SOLVANE_API_PORT", kApiPortDefault); }

int AppEnvironment::updatePort() { return portFromEnvironment("SOLVANE_UPDATE_PORT", kUpdatePortDefault); }

QPair<QString, int> AppEnvironment::apiEndpoint() { return qMakePair(serverHost(), apiPort()); }

static QUrl apiUrl(const QString& path) {
    const QPair<QString, int> endpoint = AppEnvironment::apiEndpoint();
    QUrl url;
    url.setScheme(AppEnvironment::urlScheme());
    url.setHost(endpoint.first);
    url.setPort(endpoint.second);
    url.setPath(path);
    return url;
}

QUrl AppEnvironment::productsUrl() {
    return apiUrl(QStringLiteral("/products/") + QCoreApplication::applicationVersion() + QLatin1Char('/') +
                  QLatin1String(kPlatformName) + QStringLiteral("/uid"));
}

QUrl AppEnvironment::messagesUrl() {
    QUrl url = apiUrl(QStringLiteral("/messages/") + QCoreApplication::applicationVersion() + QLatin1Char('/'));
    QUrlQuery query;
    // The system locale name in language_COUNTRY form, such as de_DE.
    query.addQueryItem(QStringLiteral("lang"), QLocale::system().name());
    url.setQuery(query);
    return url;
}

QUrl AppEnvironment::appcastUrl() {
    // The feed keeps https whatever the scheme variable says, and uses the update port rather than
    // the API port.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(serverHost());
    url.setPort(updatePort());
    url.setPath(QLatin1Char('/') + QLatin1String(kPlatformName) + QStringLiteral("/appcast.xml"));
    return url;
}

// --- Registry --------------------------------------------------------------------------------

QString AppEnvironment::sharedDataRegistryKey() {
    // Only photo identities get the photo key; the manager identity reads the same key as Other.
    return identityKind() == IdentityKind::Photo ? QStringLiteral("SOFTWARE\\Solvane Vizoruv Labs\\Solvane Photo 2")
                                                 : QStringLiteral("SOFTWARE\\Keltrix\\Vexilo Shared");
}

static QString hiveRoot(bool machine) {
    // The hive name with a trailing backslash, ready to prefix a key below the hive.
    return registry::hiveName(machine ? registry::Hive::LocalMachine : registry::Hive::CurrentUser) + QLatin1Char('\\');
}

QString AppEnvironment::registryValue(const QString& key, const QString& valueName, bool machine) {
    return registry::readValue(hiveRoot(machine) + key, valueName);
}

QString AppEnvironment::productRegistryKey(const QString& productKey) {
    // Linear search over the table; an unknown or differently cased key answers empty, which
    // installedExecutablePath treats as not installed.
    for (const ProductRegistryEntry& entry : kProductRegistryKeys) {
        if (productKey == QLatin1String(entry.productKey))
            return QLatin1String(entry.parentKey) + QLatin1String(entry.subkey);
    }
    return QString();
}

QStringList AppEnvironment::productRegistryKeys() {
    QStringList keys;
    // Table order is kept.
    for (const ProductRegistryEntry& entry : kProductRegistryKeys)
        keys << QLatin1String(entry.parentKey) + QLatin1String(entry.subkey);
    return keys;
}

QString AppEnvironment::installedExecutablePath(const QString& productKey) {
    const QString key = productRegistryKey(productKey);
    if (key.isEmpty())
        return QString();
    const QString userPath = registryValue(key, QStringLiteral("exePath"), false);
    // The user hive wins; only an empty or missing user value falls through to the machine hive.
    return userPath.isEmpty() ? registryValue(key, QStringLiteral("exePath"), true) : userPath;
}

// --- Files and folders -----------------------------------------------------------------------

void AppEnvironment::prepareFolders() {
    // Created on every start; mkpath results are ignored, and creating the presets, looks and raw
    // engine folders also creates the per-user shared data folder.
    QStringList folders = {cachePath(),     QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                           genericCachePath(), appTrackPath(), presetsPath(), looksPath(), rawEnginePath()};
    if (identityKind() == IdentityKind::Other)
        folders << pendingUploadsPath();
    for (const QString& folder : folders)
        QDir().mkpath(folder);

    // Without an identity only the folders are made; the shared data refresh is skipped.
    if (!g_identitySet)
        return;
    const QString key = sharedDataRegistryKey();
    const QString userVersion = registryValue(key, QStringLiteral("version"), false);
    const QString machineVersion = registryValue(key, QStringLiteral("version"), true);
    // Refresh only when the user copy is strictly older. A missing user value reads as "" and so
    // as 0, so a machine "5" wins; a missing machine value never wins; equal versions do nothing.
    if (compareVersionTexts(userVersion, machineVersion) >= 0)
        return;
    const QString machineFolder = sharedDataPath(true);
    const QString userFolder = sharedDataPath(false);
    // Where both copies are one folder (a data path listed twice), copying would remove each
    // file before reading it.
    if (machineFolder.isEmpty() || !QFileInfo(machineFolder).isDir() ||
        QFileInfo(machineFolder).canonicalFilePath() == QFileInfo(userFolder).canonicalFilePath())
        return;
    // Only subfolders are copied, so loose files at the top of the machine folder stay behind.
    const QFileInfoList subfolders = QDir(machineFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& subfolder : subfolders)
        copyFolder(subfolder.absoluteFilePath(), userFolder, true, true);
    // Recording the machine version makes the refresh run once per machine version; the early
    // returns above skip this, so the next start tries again.
    registry::writeValue(hiveRoot(false) + key, QStringLiteral("version"), machineVersion);
}

bool AppEnvironment::copyFolder(const QString& source, const QString& destinationParent, bool overwrite, bool stopOnError) {
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir())
        return false;
    // The copy lands in a folder named after the source, below destinationParent.
    const QString destination = destinationParent + QLatin1Char('/') + sourceInfo.fileName();
    // A copy into the source itself would never end (and would replace files by themselves).
    if (sameOrInside(destination, sourceInfo.absoluteFilePath()))
        return false;
    // mkpath also succeeds when the folder already exists, so a repeat copy merges into it; files
    // only the destination has are left alone.
    if (!QDir().mkpath(destination))
        return false;
    // Hidden and system entries are included.
    const QFileInfoList entries = QDir(source).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A nested folder is always copied with stopOnError true, and its failure ends this
            // call too, whatever this call's stopOnError says.
            if (!copyFolder(entry.absoluteFilePath(), destination, overwrite, true))
                return false;
            continue;
        }
        const QString target = destination + QLatin1Char('/') + entry.fileName();
        // QFile::copy refuses an existing target, so with overwrite the target is removed first;
        // if it cannot be removed, for instance because it is a folder, the copy fails. Without
        // overwrite an existing target makes the copy fail and keeps the old file.
        if (overwrite && QFileInfo::exists(target))
            QFile::remove(target);
        // With stopOnError false a failed file is skipped and the call can still answer true.
        if (!QFile::copy(entry.absoluteFilePath(), target) && stopOnError)
            return false;
    }
    return true;
}

QString AppEnvironment::readWholeFile(const QString& path) {
    QFile file(path);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A missing file and an unopenable one get separate warnings naming the absolute path; both
    // answer empty, just as an empty file does.
    if (!file.exists()) {
        qCWarning(coreLogCategory) << "Can't find file:" << absolute;
        return QString();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(coreLogCategory) << "Can't open file:" << absolute;
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// --- Fixed values ----------------------------------------------------------------------------

int AppEnvironment::currentPresetVersion() { return kPresetFormatVersion; }

// Photo identities use their own preset extension and a square thumbnail; all others use ".preset"
// and 172 by 112.
QString AppEnvironment::presetFileExtension() { return isPhotoIdentity() ? QStringLiteral(".solvane") : QStringLiteral(".preset"); }

QSize AppEnvironment::thumbnailSize() { return isPhotoIdentity() ? QSize(112, 112) : QSize(172, 112); }

// Translated in the AppEnvironment context; the untranslated texts are what the tests expect.
QString AppEnvironment::favoritesGroupName() { return tr("Favorites"); }

QString AppEnvironment::importedPresetsGroupName() { return tr("Imported Presets"); }

// All three face models answer nullptr.
FaceModel* AppEnvironment::faceCalcModelA() { return nullptr; }

FaceModel* AppEnvironment::faceCalcModelB() { return nullptr; }

FaceModel* AppEnvironment::faceCalcModelC() { return nullptr; }

bool AppEnvironment::bgmParamsIgnored() { return false; }

// With the mode constant at 0 this answers false.
bool AppEnvironment::isLimitedMode() { return kApplicationMode == 3 || kApplicationMode == 4; }

QHash<QString, double>& AppEnvironment::thumbnailAspectRatios() {
    // A function-local static, built once on the first call and then handed out by reference, so
    // every caller reads and changes the same map; the empty key holds 1.5, a 3:2 ratio.
    static QHash<QString, double> ratios{{QString(), 1.5}};
    return ratios;
}
