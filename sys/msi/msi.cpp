// The installer: configuration, the product database, install, enumeration, product
// information and removal. The message library is in messages.cpp.
#include "sys/msi/msi.h"

#include "sys/json/strict_json.h"
#include "sys/msi/package.h"
#include "sys/registry/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// --- Configuration -----------------------------------------------------------------------------

std::mutex g_configMutex;
QString g_rootFolder;    // msiSetRootFolder; empty: default
std::atomic<INSTALLUILEVEL> g_uiLevel{INSTALLUILEVEL_BASIC};

bool proceedWithoutAsking(MsiUserQuestion, const std::u16string&) { return true; }
std::atomic<MsiUserInterface> g_userInterface{&proceedWithoutAsking};

// Handles: packages opened with MsiOpenPackageExW and error records, by handle.
std::mutex g_handlesMutex;
std::map<MSIHANDLE, msipackage::Manifest> g_openPackages;
std::map<MSIHANDLE, QString> g_errorRecords;
MSIHANDLE g_lastHandle = 0;

// Why the last install, removal or package opening of this thread failed; empty after a success.
thread_local QString t_lastError;

// Serialises installs and removals inside the process; the lock file does so between processes.
std::mutex g_installMutex;
constexpr int kLockWaitMs = 5000;

const char kDatabaseFile[] = "products.json";
const char kProgramsFolder[] = "Programs";
// Scratch folders of running installs, below the programs folder: "<prefix>XXXXXX".
const char kScratchPrefix[] = ".install-";
// In a scratch folder, the journal of an install that changes files in place:
//   previous.location  the install folder (written before anything there moves);
//   previous/          what was set aside from it, by relative path;
//   placing            {"InstallId", "Files", "Created"}: written once everything to replace is
//                      set aside, before the new files move in. The install is done when the
//                      product database lists a product with that InstallId.
const char kPreviousFolder[] = "previous";
const char kPreviousLocationFile[] = "previous.location";
const char kPlacingFile[] = "placing";
const char kStagedFolder[] = "files";
const char kExePathValue[] = "exePath";

// Records why the call fails and answers its code.
unsigned refuse(unsigned code, const QString& reason) {
    t_lastError = reason;
    return code;
}

MSIHANDLE newHandle() {
    do
        ++g_lastHandle;
    while (g_lastHandle == 0 || g_openPackages.count(g_lastHandle) || g_errorRecords.count(g_lastHandle));
    return g_lastHandle;
}

QString rootFolder() {
    std::lock_guard<std::mutex> lock(g_configMutex);
    if (!g_rootFolder.isEmpty())
        return g_rootFolder;
    const QString fromEnvironment = qEnvironmentVariable("SOLVANE_MSI_ROOT");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/solvane-installer");
}

QString programsFolder() { return rootFolder() + QLatin1Char('/') + QLatin1String(kProgramsFolder); }

// True when `base` or one of the folders of `relative` below it ("a", "a/b", ... up to but not
// including the last part) is a link. The last part is left to the caller: a file that is a link
// is removed as a link, a folder is checked by passing "folder/" or by checking it as a base.
bool linkOnTheWay(const QString& base, const QString& relative) {
    if (QFileInfo(base).isSymLink())
        return true;
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = base;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

// Folders are compared as the platform the products are made for compares them: cleaned and
// without regard to case. True when one is the other or lies inside it.
bool foldersOverlap(const QString& a, const QString& b) {
    const QString first = QDir::cleanPath(a).toCaseFolded() + QLatin1Char('/');
    const QString second = QDir::cleanPath(b).toCaseFolded() + QLatin1Char('/');
    return first.startsWith(second) || second.startsWith(first);
}

// Registry keys are compared as the registry finds them, in their one spelling, and, as on the
// platform the products are made for, without regard to case.
bool sameRegistryKey(const QString& a, const QString& b) {
    const QString first = registry::normalSubkey(a);
    return !first.isEmpty() && first.compare(registry::normalSubkey(b), Qt::CaseInsensitive) == 0;
}

// The folders of `path` ("a", "a/b" for "a/b/c"), deepest first.
QStringList foldersOf(const QString& path) {
    QStringList folders;
    for (QString folder = QFileInfo(path).path(); folder != QLatin1String("."); folder = QFileInfo(folder).path())
        folders << folder;
    return folders;
}

// Removes those of `folders` (relative to `base`) that are empty, deepest first.
void removeEmptyFolders(const QString& base, const QSet<QString>& folders) {
    QStringList deepestFirst = folders.values();
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const QString& a, const QString& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    const QDir root(base);
    for (const QString& folder : deepestFirst)
        root.rmdir(folder);
}

// Moves a file (or the link itself, never what it points to) to `to`, making to's folder first.
bool moveFile(const QString& from, const QString& to) {
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QDir().rename(from, to);
}

bool existsOrDangles(const QFileInfo& info) { return info.exists() || info.isSymLink(); }

bool userGoesAhead(MsiUserQuestion question, const QString& productName) {
    if (g_uiLevel.load() == INSTALLUILEVEL_NONE)
        return true;
    return g_userInterface.load()(question, productName.toStdU16String());
}

// --- Product database --------------------------------------------------------------------------

struct InstalledProduct {
    QString productCode;
    QString upgradeCode;
    QString productName;
    QString publisher;
    QString versionString;
    QString installLocation;  // absolute
    QString registryKey;      // below HKEY_CURRENT_USER, in its one spelling; empty: none
    QList<msipackage::PackageSetting> settings;  // registered by the package, removed with it
    QStringList files;        // relative to installLocation
    QString installId;        // the install that put it there (see kPlacingFile); empty in old records
};

// The native settings store a package setting lives in.
std::unique_ptr<QSettings> settingsStore(const msipackage::PackageSetting& setting) {
    return std::make_unique<QSettings>(QSettings::NativeFormat,
                                       setting.machine ? QSettings::SystemScope : QSettings::UserScope,
                                       setting.organization, setting.application);
}

bool sameSetting(const msipackage::PackageSetting& a, const msipackage::PackageSetting& b) {
    return a.machine == b.machine && a.organization == b.organization && a.application == b.application &&
           a.key == b.key;
}

void removeSetting(const msipackage::PackageSetting& setting) {
    std::unique_ptr<QSettings> store = settingsStore(setting);
    store->remove(setting.key);
    // A group the product's settings leave empty goes too.
    const int slash = setting.key.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        store->beginGroup(setting.key.left(slash));
        const bool empty = store->allKeys().isEmpty();
        store->endGroup();
        if (empty)
            store->remove(setting.key.left(slash));
    }
    store->sync();
}

QString userKeyPath(const QString& key) { return QStringLiteral("HKEY_CURRENT_USER\\") + key; }

QString databasePath() { return rootFolder() + QLatin1Char('/') + QLatin1String(kDatabaseFile); }

// Loads the database; a missing file is an empty database. ERROR_BAD_CONFIGURATION when it is
// damaged: it is then never overwritten.
unsigned loadDatabase(QList<InstalledProduct>* products) {
    products->clear();
    QFile file(databasePath());
    if (!file.exists())
        return ERROR_SUCCESS;
    const QString damaged = QStringLiteral("the product database %1 is damaged").arg(file.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return refuse(ERROR_BAD_CONFIGURATION, QStringLiteral("the product database %1 cannot be read").arg(file.fileName()));
    const QJsonDocument document = strictjson::parse(file.readAll());
    const QJsonValue list = document.object().value(QStringLiteral("Products"));
    if (!list.isArray())
        return refuse(ERROR_BAD_CONFIGURATION, damaged);
    for (const QJsonValue& value : list.toArray()) {
        const QJsonObject object = value.toObject();
        InstalledProduct product;
        product.productCode = object.value(QStringLiteral("ProductCode")).toString();
        product.upgradeCode = object.value(QStringLiteral("UpgradeCode")).toString();
        product.productName = object.value(QStringLiteral("ProductName")).toString();
        product.publisher = object.value(QStringLiteral("Publisher")).toString();
        product.versionString = object.value(QStringLiteral("VersionString")).toString();
        product.installLocation = object.value(QStringLiteral("InstallLocation")).toString();
        product.registryKey = object.value(QStringLiteral("RegistryKey")).toString();
        product.settings = msipackage::settingsFromJson(object.value(QStringLiteral("Settings")).toArray());
        product.installId = object.value(QStringLiteral("InstallId")).toString();
        for (const QJsonValue& path : object.value(QStringLiteral("Files")).toArray())
            product.files << path.toString();
        if (!msipackage::isProductCode(product.productCode) || !QDir::isAbsolutePath(product.installLocation))
            return refuse(ERROR_BAD_CONFIGURATION, damaged);
        for (const QString& path : product.files) {
            if (!msipackage::isSafeRelativePath(path))
                return refuse(ERROR_BAD_CONFIGURATION, damaged);
        }
        for (const msipackage::PackageSetting& setting : product.settings) {
            if (!msipackage::isSafeName(setting.organization) || !msipackage::isSafeName(setting.application))
                return refuse(ERROR_BAD_CONFIGURATION, damaged);
        }
        products->append(product);
    }
    return ERROR_SUCCESS;
}

bool saveDatabase(const QList<InstalledProduct>& products) {
    QJsonArray list;
    for (const InstalledProduct& product : products) {
        list.append(QJsonObject{{QStringLiteral("ProductCode"), product.productCode},
                                {QStringLiteral("UpgradeCode"), product.upgradeCode},
                                {QStringLiteral("ProductName"), product.productName},
                                {QStringLiteral("Publisher"), product.publisher},
                                {QStringLiteral("VersionString"), product.versionString},
                                {QStringLiteral("InstallLocation"), product.installLocation},
                                {QStringLiteral("RegistryKey"), product.registryKey},
                                {QStringLiteral("Settings"), msipackage::settingsToJson(product.settings)},
                                {QStringLiteral("Files"), QJsonArray::fromStringList(product.files)},
                                {QStringLiteral("InstallId"), product.installId}});
    }
    if (!QDir().mkpath(rootFolder()))
        return false;
    QSaveFile file(databasePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("Products"), list}}).toJson());
    return file.commit();
}

int findProduct(const QList<InstalledProduct>& products, const QString& code) {
    for (int i = 0; i < products.size(); ++i) {
        if (products[i].productCode == code)
            return i;
    }
    return -1;
}

// Deletes the product's files and then the folders they leave empty, up to and including its
// install location; files it did not install stay.
// Nothing is reached through a link: a file whose folder was replaced by a link stays, and so
// does everything when the install location itself is reached through one.
void removeInstalledFiles(const InstalledProduct& product) {
    const QDir location(product.installLocation);
    const QString programs = QDir(programsFolder()).absolutePath();
    const QString fromPrograms = QDir(programs).relativeFilePath(product.installLocation);
    const bool linked = fromPrograms.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(fromPrograms)
                            ? QFileInfo(product.installLocation).isSymLink()
                            : linkOnTheWay(programs, fromPrograms + QStringLiteral("/"));
    if (linked)
        return;
    QSet<QString> folders;
    for (const QString& path : product.files) {
        if (!linkOnTheWay(product.installLocation, path))
            QFile::remove(location.filePath(path));
        for (const QString& folder : foldersOf(path))
            folders.insert(folder);
    }
    removeEmptyFolders(product.installLocation, folders);
    QDir().rmdir(product.installLocation);
}

// --- Interrupted installs ----------------------------------------------------------------------

struct PlacingJournal {
    QString installId;
    QStringList files;    // the new files, relative to the install folder
    QStringList created;  // folders the install made for them, relative
};

bool writePlacingJournal(const QString& scratch, const PlacingJournal& journal) {
    QSaveFile file(scratch + QLatin1Char('/') + QLatin1String(kPlacingFile));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("InstallId"), journal.installId},
                                         {QStringLiteral("Files"), QJsonArray::fromStringList(journal.files)},
                                         {QStringLiteral("Created"), QJsonArray::fromStringList(journal.created)}})
                   .toJson(QJsonDocument::Compact));
    return file.commit();
}

// False when there is no journal (nothing new was placed yet). Paths that are not plain
// relative paths are left out.
bool readPlacingJournal(const QString& scratch, PlacingJournal* journal) {
    QFile file(scratch + QLatin1Char('/') + QLatin1String(kPlacingFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject object = strictjson::parse(file.readAll()).object();
    journal->installId = object.value(QStringLiteral("InstallId")).toString();
    for (const char* list : {"Files", "Created"}) {
        for (const QJsonValue& value : object.value(QLatin1String(list)).toArray()) {
            if (msipackage::isSafeRelativePath(value.toString()))
                (qstrcmp(list, "Files") == 0 ? journal->files : journal->created) << value.toString();
        }
    }
    return true;
}

// Puts the install folder back as it was before an install that did not finish: the new files
// go, what was set aside returns, and the folders made for the new files go when empty. Nothing
// is reached through a link.
void rollBackPlacing(const QString& location, const QString& setAside, const PlacingJournal& placed) {
    for (const QString& path : placed.files) {
        const QFileInfo file(QDir(location).filePath(path));
        if (!linkOnTheWay(location, path) && existsOrDangles(file) && (!file.isDir() || file.isSymLink()))
            QFile::remove(file.filePath());
    }
    QDirIterator walk(setAside, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString from = walk.next();
        if (walk.fileInfo().isDir() && !walk.fileInfo().isSymLink())
            continue;  // walked into
        const QString path = QDir(setAside).relativeFilePath(from);
        const QString to = QDir(location).filePath(path);
        if (!linkOnTheWay(location, path) && !existsOrDangles(QFileInfo(to)))
            moveFile(from, to);
    }
    removeEmptyFolders(location, QSet<QString>(placed.created.cbegin(), placed.created.cend()));
    if (placed.created.contains(QStringLiteral(".")))
        QDir().rmdir(location);
}

// Removes the scratch folders below the programs folder, first putting back what an install
// that died half-way had changed. Only called under the installer lock, when no install of any
// process is writing one.
int removeScratchFolders() {
    const QDir programs(QDir(programsFolder()).absolutePath());
    const QStringList found = programs.entryList({QLatin1String(kScratchPrefix) + QLatin1Char('*')},
                                                 QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    if (found.isEmpty())
        return 0;
    QList<InstalledProduct> products;
    if (loadDatabase(&products) != ERROR_SUCCESS)
        return 0;  // whether an install finished cannot be told: its journal stays
    int removed = 0;
    for (const QString& name : found) {
        const QDir scratch(programs.filePath(name));
        QFile note(scratch.filePath(QLatin1String(kPreviousLocationFile)));
        if (note.open(QIODevice::ReadOnly)) {
            const QString location = QString::fromUtf8(note.readAll());
            note.close();
            const QString fromPrograms = programs.relativeFilePath(location);
            const bool inside = QDir::isAbsolutePath(location) && !QDir::isAbsolutePath(fromPrograms) &&
                                !fromPrograms.startsWith(QLatin1String("../")) && fromPrograms != QLatin1String(".");
            PlacingJournal placed;
            const bool placing = readPlacingJournal(scratch.path(), &placed);
            const bool finished = placing && !placed.installId.isEmpty() &&
                                  std::any_of(products.cbegin(), products.cend(),
                                              [&](const InstalledProduct& product) { return product.installId == placed.installId; });
            if (inside && !finished && !QFileInfo(location).isSymLink() &&
                !linkOnTheWay(programs.absolutePath(), fromPrograms + QStringLiteral("/")))
                rollBackPlacing(location, scratch.filePath(QLatin1String(kPreviousFolder)), placed);
        }
        if (QDir(scratch.path()).removeRecursively())
            ++removed;
    }
    return removed;
}

// --- Installation ------------------------------------------------------------------------------

// The value of ACTION in a command line of PROPERTY=VALUE pairs ("INSTALL" when not given);
// false for a malformed line.
bool parseCommandLine(const QString& commandLine, QString* action) {
    static const QRegularExpression pair(QStringLiteral("\\G\\s*([A-Za-z_][A-Za-z0-9_.]*)=(\"[^\"]*\"|[^\\s\"]*)\\s*"));
    *action = QStringLiteral("INSTALL");
    int position = 0;
    while (position < commandLine.size()) {
        const QRegularExpressionMatch match = pair.match(commandLine, position);
        if (!match.hasMatch() || match.capturedLength() == 0)
            return commandLine.midRef(position).trimmed().isEmpty();
        QString value = match.captured(2);
        if (value.startsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (match.captured(1) == QLatin1String("ACTION"))
            *action = value;
        position = match.capturedEnd();
    }
    return true;
}

// Why a setting may not be written (empty when it may): a package keeps its settings in its own
// product's store, never in that of the program running the installer or of another product.
QString settingRefusal(const msipackage::PackageSetting& setting, const msipackage::Manifest& manifest) {
    const QString store = setting.organization + QLatin1Char('/') + setting.application;
    const QString program = QCoreApplication::applicationName();
    if (!program.isEmpty() && setting.application.compare(program, Qt::CaseInsensitive) == 0 &&
        setting.organization.compare(QCoreApplication::organizationName(), Qt::CaseInsensitive) == 0)
        return QStringLiteral("the setting \"%1\" goes to the settings of %2, the program running the installer")
            .arg(setting.key, store);
    if (setting.application.compare(manifest.productName, Qt::CaseInsensitive) != 0)
        return QStringLiteral("the setting \"%1\" goes to the settings of %2, which are not those of \"%3\"")
            .arg(setting.key, store, manifest.productName);
    return QString();
}

// Why the package may not install beside `other`, an installed product it does not replace
// (empty when it may): no product takes anything of another.
QString conflictWith(const msipackage::Manifest& manifest, const QString& location, const InstalledProduct& other) {
    const QString product = QStringLiteral("the installed product \"%1\"").arg(other.productName);
    if (foldersOverlap(location, other.installLocation))
        return QStringLiteral("the install folder %1 overlaps %2 of %3").arg(location, other.installLocation, product);
    if (!manifest.registryKey.isEmpty() && sameRegistryKey(manifest.registryKey, other.registryKey))
        return QStringLiteral("the registry key \"%1\" is that of %2").arg(manifest.registryKey, product);
    if (!manifest.settings.isEmpty() && manifest.productName.compare(other.productName, Qt::CaseInsensitive) == 0)
        return QStringLiteral("its settings would go to those of %1").arg(product);
    for (const msipackage::PackageSetting& mine : manifest.settings) {
        for (const msipackage::PackageSetting& theirs : other.settings) {
            if (sameSetting(mine, theirs))
                return QStringLiteral("the setting \"%1\" is one %2 registered").arg(mine.key, product);
        }
    }
    return QString();
}

// Changes the install folder and the registry and settings of an install, and puts back what it
// changed unless it is committed.
//
// The folder keeps whatever the package did not install there (a user's own files in it stay
// through updates and reinstalls): only the files the new package brings and those the products
// it replaces had installed there are set aside, into the scratch folder, before the new files
// move in. The scratch folder's journal lets the next run of the installer put them back when
// this process dies half-way.
class InstallTransaction {
public:
    InstallTransaction(const QString& target, const QString& registryKey, const QString& scratch)
        : target_(target), registryKey_(registryKey), scratch_(scratch) {
        if (!registryKey_.isEmpty())
            oldExePath_ = registry::readValue(userKeyPath(registryKey_), QLatin1String(kExePathValue));
    }

    ~InstallTransaction() {
        if (committed_)
            return;
        if (journalWritten_)
            rollBackPlacing(target_, setAsideFolder(), placing_);
        if (registryWritten_) {
            if (oldExePath_.isEmpty())
                registry::removeValue(userKeyPath(registryKey_), QLatin1String(kExePathValue));
            else
                registry::writeValue(userKeyPath(registryKey_), QLatin1String(kExePathValue), oldExePath_);
        }
        // Settings go back to what they were, in reverse order of writing.
        for (auto it = oldSettings_.crbegin(); it != oldSettings_.crend(); ++it) {
            std::unique_ptr<QSettings> store = settingsStore(it->first);
            if (it->second.isValid())
                store->setValue(it->first.key, it->second);
            else
                removeSetting(it->first);
        }
    }

    // Moves the staged `files` into the target. `replacedFiles` are the files the replaced
    // products installed in the target: those the package does not bring again go too.
    unsigned moveIn(const QString& staged, const QStringList& files, const QStringList& replacedFiles,
                    const QString& installId) {
        const QDir target(target_);
        // Nothing moves until everything is known to fit.
        for (const QString& path : files) {
            if (linkOnTheWay(target_, path))
                return refuse(ERROR_INSTALL_FOLDER_LINKED,
                              QStringLiteral("a folder on the way to \"%1\" in %2 is a link").arg(path, target_));
            const QFileInfo file(target.filePath(path));
            if (file.isDir() && !file.isSymLink())
                return refuse(ERROR_INSTALL_FAILURE,
                              QStringLiteral("a folder stands where the file \"%1\" goes in %2").arg(path, target_));
            for (const QString& folder : foldersOf(path)) {
                const QFileInfo existing(target.filePath(folder));
                if (existsOrDangles(existing) && !existing.isDir())
                    return refuse(ERROR_INSTALL_FAILURE,
                                  QStringLiteral("a file stands where the folder \"%1\" goes in %2").arg(folder, target_));
            }
        }
        const QSet<QString> bringing(files.cbegin(), files.cend());
        QSet<QString> seen;
        QStringList toSetAside;
        for (const QString& path : files + replacedFiles) {
            const QFileInfo file(target.filePath(path));
            if (!seen.contains(path) && !linkOnTheWay(target_, path) && existsOrDangles(file) &&
                (!file.isDir() || file.isSymLink()))
                toSetAside << path;
            seen.insert(path);
        }
        for (const QString& path : replacedFiles) {
            if (!bringing.contains(path)) {
                for (const QString& folder : foldersOf(path))
                    emptiedFolders_.insert(folder);
            }
        }
        placing_.installId = installId;
        placing_.files = files;
        if (!QFileInfo::exists(target_))
            placing_.created << QStringLiteral(".");
        QSet<QString> created;
        for (const QString& path : files) {
            for (const QString& folder : foldersOf(path)) {
                if (!created.contains(folder) && !QFileInfo::exists(target.filePath(folder))) {
                    created.insert(folder);
                    placing_.created << folder;
                }
            }
        }

        // Where the set-aside files belong, for a process that finds them after this one died.
        QSaveFile note(scratch_ + QLatin1Char('/') + QLatin1String(kPreviousLocationFile));
        if (!note.open(QIODevice::WriteOnly) || note.write(target_.toUtf8()) < 0 || !note.commit())
            return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the scratch folder %1 cannot be written").arg(scratch_));
        journalWritten_ = true;
        for (const QString& path : toSetAside) {
            if (!moveFile(target.filePath(path), setAsideFolder() + QLatin1Char('/') + path)) {
                placing_.files.clear();  // nothing new is in place: the rollback only brings back
                return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("%1 cannot be moved aside").arg(target.filePath(path)));
            }
        }
        if (!writePlacingJournal(scratch_, placing_)) {
            placing_.files.clear();
            return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the scratch folder %1 cannot be written").arg(scratch_));
        }
        for (const QString& path : files) {
            if (!moveFile(staged + QLatin1Char('/') + path, target.filePath(path)))
                return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("%1 cannot be written").arg(target.filePath(path)));
        }
        return ERROR_SUCCESS;
    }

    bool writeExePath(const QString& exePath) {
        registryWritten_ = true;
        return registry::writeValue(userKeyPath(registryKey_), QLatin1String(kExePathValue), exePath);
    }

    bool writeSettings(const QList<msipackage::PackageSetting>& settings) {
        for (const msipackage::PackageSetting& setting : settings) {
            std::unique_ptr<QSettings> store = settingsStore(setting);
            oldSettings_.append({setting, store->value(setting.key)});
            store->setValue(setting.key, setting.value);
            store->sync();
            if (store->status() != QSettings::NoError)
                return false;
        }
        return true;
    }

    // The install stands: the set-aside files go with the scratch folder, and the folders that
    // only the replaced files filled go now.
    void commit() {
        committed_ = true;
        removeEmptyFolders(target_, emptiedFolders_);
    }

private:
    QString setAsideFolder() const { return scratch_ + QLatin1Char('/') + QLatin1String(kPreviousFolder); }

    QString target_;
    QString registryKey_;
    QString scratch_;
    QString oldExePath_;
    PlacingJournal placing_;
    QSet<QString> emptiedFolders_;  // folders of replaced files the package does not bring again
    bool journalWritten_ = false;
    bool registryWritten_ = false;
    QList<QPair<msipackage::PackageSetting, QVariant>> oldSettings_;  // invalid value: was absent
    bool committed_ = false;
};

// The installed products by what the package does to them: those it replaces (the same
// product, or another of its upgrade family) and those it leaves.
struct ProductsByFate {
    QList<InstalledProduct> kept;
    QList<InstalledProduct> replaced;
};

ProductsByFate productsByFate(const QList<InstalledProduct>& products, const msipackage::Manifest& manifest) {
    ProductsByFate fate;
    for (const InstalledProduct& product : products) {
        const bool sameFamily = !manifest.upgradeCode.isEmpty() && product.upgradeCode == manifest.upgradeCode;
        (product.productCode == manifest.productCode || sameFamily ? fate.replaced : fate.kept).append(product);
    }
    return fate;
}

// ERROR_SUCCESS when the package may install at `location` below `programs`, else the refusal:
// no other product may lose anything to it, and its files land only in real folders below the
// root.
unsigned installAllowed(const msipackage::Manifest& manifest, const QString& programs, const QString& location,
                        const ProductsByFate& fate) {
    if (manifest.installFolder.startsWith(QLatin1String(kScratchPrefix)))
        return refuse(ERROR_INSTALL_PRODUCT_CONFLICT,
                      QStringLiteral("the install folder %1 is the installer's own scratch space").arg(location));
    // A product replaces only itself: a package that borrows another product's product or
    // upgrade code under a name of its own would remove that product.
    for (const InstalledProduct& product : fate.replaced) {
        if (product.productName != manifest.productName)
            return refuse(ERROR_INSTALL_PRODUCT_CONFLICT,
                          QStringLiteral("its product or upgrade code is that of the installed product \"%1\"")
                              .arg(product.productName));
    }
    for (const msipackage::PackageSetting& setting : manifest.settings) {
        const QString refusal = settingRefusal(setting, manifest);
        if (!refusal.isEmpty())
            return refuse(ERROR_INSTALL_PRODUCT_CONFLICT, refusal);
    }
    for (const InstalledProduct& other : fate.kept) {
        const QString conflict = conflictWith(manifest, location, other);
        if (!conflict.isEmpty())
            return refuse(ERROR_INSTALL_PRODUCT_CONFLICT, conflict);
    }
    if (linkOnTheWay(programs, manifest.installFolder + QStringLiteral("/")))
        return refuse(ERROR_INSTALL_FOLDER_LINKED,
                      QStringLiteral("a folder on the way to the install folder %1 is a link").arg(location));
    return ERROR_SUCCESS;
}

// The database record of the product the package installs at `location`, with an install id of
// its own.
InstalledProduct installedRecord(const msipackage::Manifest& manifest, const QString& location) {
    InstalledProduct installed;
    installed.productCode = manifest.productCode;
    installed.upgradeCode = manifest.upgradeCode;
    installed.productName = manifest.productName;
    installed.publisher = manifest.publisher;
    installed.versionString = manifest.productVersion;
    installed.installLocation = location;
    installed.registryKey = registry::normalSubkey(manifest.registryKey);
    installed.settings = manifest.settings;
    installed.installId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (const msipackage::PackageFile& file : manifest.files)
        installed.files << file.path;
    return installed;
}

// Moves the staged files into the install folder and writes the product's registry value, its
// settings and the database that lists it beside the kept products. Everything changed is put
// back unless all of it is written.
unsigned placeProduct(const msipackage::Manifest& manifest, const InstalledProduct& installed, const QString& staged,
                      const QString& scratch, const ProductsByFate& fate) {
    QStringList replacedHere;
    for (const InstalledProduct& product : fate.replaced) {
        if (QFileInfo(product.installLocation) == QFileInfo(installed.installLocation))
            replacedHere += product.files;
    }

    InstallTransaction transaction(installed.installLocation, installed.registryKey, scratch);
    const unsigned movedIn = transaction.moveIn(staged, installed.files, replacedHere, installed.installId);
    if (movedIn != ERROR_SUCCESS)
        return movedIn;
    if (!installed.registryKey.isEmpty() && !manifest.executablePath.isEmpty() &&
        !transaction.writeExePath(QDir::toNativeSeparators(QDir(installed.installLocation).filePath(manifest.executablePath))))
        return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the registry value %1\\%2 cannot be written")
                                                 .arg(userKeyPath(installed.registryKey), QLatin1String(kExePathValue)));
    if (!transaction.writeSettings(installed.settings))
        return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the product's settings cannot be written"));
    QList<InstalledProduct> listed = fate.kept;
    listed.append(installed);
    if (!saveDatabase(listed))
        return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the product database %1 cannot be written").arg(databasePath()));
    transaction.commit();
    return ERROR_SUCCESS;
}

// What the replaced products had elsewhere goes; their registry values were overwritten or
// belong to another key and are removed with them.
void removeReplacedRemains(const QList<InstalledProduct>& replaced, const InstalledProduct& installed) {
    for (const InstalledProduct& product : replaced) {
        if (QFileInfo(product.installLocation) != QFileInfo(installed.installLocation))
            removeInstalledFiles(product);
        if (!product.registryKey.isEmpty() && !sameRegistryKey(product.registryKey, installed.registryKey))
            registry::removeValue(userKeyPath(product.registryKey), QLatin1String(kExePathValue));
        for (const msipackage::PackageSetting& setting : product.settings) {
            const bool rewritten = std::any_of(installed.settings.cbegin(), installed.settings.cend(),
                                               [&](const msipackage::PackageSetting& s) { return sameSetting(s, setting); });
            if (!rewritten)
                removeSetting(setting);
        }
    }
}

// The answer of a finished install: success, or the restart the package asks for.
unsigned finishedInstallAnswer(const msipackage::Manifest& manifest) {
    if (manifest.restart == QLatin1String("required"))
        return ERROR_SUCCESS_REBOOT_REQUIRED;
    if (manifest.restart == QLatin1String("initiated"))
        return ERROR_SUCCESS_REBOOT_INITIATED;
    return ERROR_SUCCESS;
}

unsigned installLocked(const QString& packagePath) {
    QList<InstalledProduct> products;
    const unsigned loaded = loadDatabase(&products);
    if (loaded != ERROR_SUCCESS)
        return loaded;
    removeScratchFolders();

    msipackage::PackageReader package;
    QString reason;
    const unsigned opened = package.open(packagePath, &reason);
    if (opened != ERROR_SUCCESS)
        return refuse(opened, reason);
    const msipackage::Manifest& manifest = package.manifest();
    const ProductsByFate fate = productsByFate(products, manifest);
    const QString programs = QDir(programsFolder()).absolutePath();
    const QString location = QDir(programs).absoluteFilePath(manifest.installFolder);
    const unsigned allowed = installAllowed(manifest, programs, location, fate);
    if (allowed != ERROR_SUCCESS)
        return allowed;
    if (!userGoesAhead(MsiUserQuestion::Install, manifest.productName))
        return refuse(ERROR_INSTALL_USEREXIT, QString());

    if (!QDir().mkpath(programs))
        return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the folder %1 cannot be made").arg(programs));
    QTemporaryDir scratch(programs + QLatin1Char('/') + QLatin1String(kScratchPrefix) + QStringLiteral("XXXXXX"));
    const QString staged = scratch.path() + QLatin1Char('/') + QLatin1String(kStagedFolder);
    if (!scratch.isValid() || !QDir().mkpath(staged))
        return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("no scratch folder can be made in %1").arg(programs));
    const unsigned extracted = package.extractTo(staged, &reason);
    if (extracted != ERROR_SUCCESS)
        return refuse(extracted, reason);

    const InstalledProduct installed = installedRecord(manifest, location);
    const unsigned placed = placeProduct(manifest, installed, staged, scratch.path(), fate);
    if (placed != ERROR_SUCCESS)
        return placed;
    removeReplacedRemains(fate.replaced, installed);
    return finishedInstallAnswer(manifest);
}

// Runs `work` holding both the in-process and the cross-process installer lock.
template <class Work>
unsigned underInstallerLock(Work work) {
    std::lock_guard<std::mutex> lock(g_installMutex);
    t_lastError.clear();
    if (!QDir().mkpath(rootFolder()))
        return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the installer folder %1 cannot be made").arg(rootFolder()));
    QLockFile lockFile(rootFolder() + QStringLiteral("/.installer.lock"));
    if (!lockFile.tryLock(kLockWaitMs))
        return refuse(ERROR_INSTALL_ALREADY_RUNNING, QString());
    return work();
}

unsigned removeLocked(const QString& code) {
    removeScratchFolders();
    QList<InstalledProduct> products;
    const unsigned loaded = loadDatabase(&products);
    if (loaded != ERROR_SUCCESS)
        return loaded;
    const int index = findProduct(products, code);
    if (index < 0)
        return refuse(ERROR_UNKNOWN_PRODUCT, QString());
    const InstalledProduct product = products[index];
    if (!userGoesAhead(MsiUserQuestion::Remove, product.productName))
        return refuse(ERROR_INSTALL_USEREXIT, QString());
    // The database goes first: a product it no longer lists is gone, even if a file stays behind.
    products.removeAt(index);
    if (!saveDatabase(products))
        return refuse(ERROR_INSTALL_FAILURE, QStringLiteral("the product database %1 cannot be written").arg(databasePath()));
    removeInstalledFiles(product);
    if (!product.registryKey.isEmpty())
        registry::removeValue(userKeyPath(product.registryKey), QLatin1String(kExePathValue));
    for (const msipackage::PackageSetting& setting : product.settings)
        removeSetting(setting);
    return ERROR_SUCCESS;
}

// Copies text into a caller's buffer of *length units (terminator included).
unsigned copyOut(const QString& text, char16_t* buffer, std::uint32_t* length) {
    const std::uint32_t capacity = *length;
    *length = std::uint32_t(text.size());
    if (!buffer)
        return ERROR_SUCCESS;
    if (std::uint32_t(text.size()) >= capacity)
        return ERROR_MORE_DATA;
    std::copy(text.utf16(), text.utf16() + text.size(), buffer);
    buffer[text.size()] = u'\0';
    return ERROR_SUCCESS;
}

}  // namespace

// --- Configuration -------------------------------------------------------------------------------

void msiSetRootFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_rootFolder = QString::fromStdString(folder);
}

std::string msiRootFolder() { return rootFolder().toStdString(); }

int msiRemoveInterruptedWork() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    QLockFile lockFile(rootFolder() + QStringLiteral("/.installer.lock"));
    if (!QFileInfo::exists(programsFolder()) || !lockFile.tryLock(0))
        return 0;
    return removeScratchFolders();
}

MsiUserInterface msiSetUserInterface(MsiUserInterface ui) {
    return g_userInterface.exchange(ui ? ui : &proceedWithoutAsking);
}

// --- Installer -----------------------------------------------------------------------------------

INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, void** window) {
    Q_UNUSED(window);
    if (level == INSTALLUILEVEL_NOCHANGE)
        return g_uiLevel.load();
    if (level < INSTALLUILEVEL_DEFAULT || level > INSTALLUILEVEL_FULL)
        return INSTALLUILEVEL_NOCHANGE;
    return g_uiLevel.exchange(level == INSTALLUILEVEL_DEFAULT ? INSTALLUILEVEL_BASIC : level);
}

unsigned MsiInstallProductW(const char16_t* packagePath, const char16_t* commandLine) {
    t_lastError.clear();
    if (!packagePath || !*packagePath)
        return ERROR_INVALID_PARAMETER;
    QString action;
    if (!parseCommandLine(commandLine ? QString::fromUtf16(commandLine) : QString(), &action))
        return refuse(ERROR_INVALID_COMMAND_LINE, QStringLiteral("the command line is not PROPERTY=VALUE pairs"));
    if (action.compare(QLatin1String("INSTALL"), Qt::CaseInsensitive) != 0)
        return refuse(ERROR_INVALID_COMMAND_LINE, QStringLiteral("the action \"%1\" is not INSTALL").arg(action));
    const QString path = QDir::fromNativeSeparators(QString::fromUtf16(packagePath));
    return underInstallerLock([&] { return installLocked(path); });
}

unsigned MsiEnumProductsW(std::uint32_t index, char16_t* productCode) {
    if (!productCode)
        return ERROR_INVALID_PARAMETER;
    QList<InstalledProduct> products;
    const unsigned loaded = loadDatabase(&products);
    if (loaded != ERROR_SUCCESS)
        return loaded;
    if (index >= std::uint32_t(products.size()))
        return ERROR_NO_MORE_ITEMS;
    std::uint32_t length = kMsiProductCodeLength + 1;
    return copyOut(products[int(index)].productCode, productCode, &length);
}

unsigned MsiGetProductInfoW(const char16_t* productCode, const char16_t* property, char16_t* value,
                            std::uint32_t* valueLength) {
    if (!productCode || !property || (value && !valueLength))
        return ERROR_INVALID_PARAMETER;
    QList<InstalledProduct> products;
    const unsigned loaded = loadDatabase(&products);
    if (loaded != ERROR_SUCCESS)
        return loaded;
    const int index = findProduct(products, QString::fromUtf16(productCode));
    if (index < 0)
        return ERROR_UNKNOWN_PRODUCT;
    const InstalledProduct& product = products[index];
    const QString name = QString::fromUtf16(property);
    QString text;
    if (name == QLatin1String("ProductName"))
        text = product.productName;
    else if (name == QLatin1String("Publisher"))
        text = product.publisher;
    else if (name == QLatin1String("VersionString"))
        text = product.versionString;
    else if (name == QLatin1String("InstallLocation"))
        text = QDir::toNativeSeparators(product.installLocation);
    else
        return ERROR_UNKNOWN_PROPERTY;
    if (!valueLength)
        return ERROR_SUCCESS;
    return copyOut(text, value, valueLength);
}

unsigned MsiOpenPackageExW(const char16_t* packagePath, std::uint32_t options, MSIHANDLE* product) {
    t_lastError.clear();
    if (!packagePath || !*packagePath || !product || (options & ~MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE))
        return ERROR_INVALID_PARAMETER;
    msipackage::PackageReader package;
    QString reason;
    const unsigned opened = package.open(QDir::fromNativeSeparators(QString::fromUtf16(packagePath)), &reason);
    if (opened != ERROR_SUCCESS)
        return refuse(opened, reason);
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    *product = newHandle();
    g_openPackages[*product] = package.manifest();
    return ERROR_SUCCESS;
}

unsigned MsiGetProductPropertyW(MSIHANDLE product, const char16_t* property, char16_t* value,
                                std::uint32_t* valueLength) {
    if (!property || (value && !valueLength))
        return ERROR_INVALID_PARAMETER;
    msipackage::Manifest manifest;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        const auto found = g_openPackages.find(product);
        if (found == g_openPackages.end())
            return ERROR_INVALID_HANDLE;
        manifest = found->second;
    }
    const QString name = QString::fromUtf16(property);
    QString text;
    if (name == QLatin1String("ProductName"))
        text = manifest.productName;
    else if (name == QLatin1String("ProductCode"))
        text = manifest.productCode;
    else if (name == QLatin1String("ProductVersion"))
        text = manifest.productVersion;
    else if (name == QLatin1String("Manufacturer"))
        text = manifest.publisher;
    else if (name == QLatin1String("UpgradeCode"))
        text = manifest.upgradeCode;
    else if (name == QLatin1String("RegistryKey"))
        text = manifest.registryKey;
    else
        return ERROR_UNKNOWN_PROPERTY;
    if (!valueLength)
        return ERROR_SUCCESS;
    return copyOut(text, value, valueLength);
}

unsigned MsiCloseHandle(MSIHANDLE handle) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    return g_openPackages.erase(handle) || g_errorRecords.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

MSIHANDLE MsiGetLastErrorRecord() {
    if (t_lastError.isEmpty())
        return 0;
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    const MSIHANDLE record = newHandle();
    g_errorRecords[record] = std::exchange(t_lastError, QString());
    return record;
}

unsigned MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, char16_t* buffer, std::uint32_t* length) {
    Q_UNUSED(install);
    if (buffer && !length)
        return ERROR_INVALID_PARAMETER;
    QString text;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        const auto found = g_errorRecords.find(record);
        if (found == g_errorRecords.end())
            return ERROR_INVALID_HANDLE;
        text = found->second;
    }
    if (!length)
        return ERROR_SUCCESS;
    return copyOut(text, buffer, length);
}

unsigned MsiConfigureProductW(const char16_t* productCode, int installLevel, INSTALLSTATE state) {
    Q_UNUSED(installLevel);
    t_lastError.clear();
    if (!productCode || state != INSTALLSTATE_ABSENT)
        return ERROR_INVALID_PARAMETER;
    const QString code = QString::fromUtf16(productCode);
    return underInstallerLock([&] { return removeLocked(code); });
}
