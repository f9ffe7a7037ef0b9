/*
 * Keeps a cache folder of message bundles in step with a downloaded message catalog and registers
 * them as Qt resources. syncMessages fetches the catalog, downloads bundles not yet on disk and
 * removes ".rcc" files the catalog dropped. loadMessages then registers every named bundle found
 * on disk and picks the roots of the wanted type. m_registered maps each bundle path to its root,
 * so a bundle is registered once, unregistered before its file is deleted, and released when the
 * catalog is destroyed.
 */
#include "manager/catalog/messagecatalog.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/catalog/catalogfile.h"
#include "manager/catalog/safefilename.h"
#include "manager/operations/httpgetoperation.h"
#include "manager/operations/resourcebundle.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QResource>

namespace {

const QString kCatalogFileName = QStringLiteral("message_catalog.json");
const QString kRootKey = QStringLiteral("MessageCatalog");
const QString kArrayKey = QStringLiteral("Messages");
const QString kRootPrefix = QStringLiteral(":/message_catalog/");
const QString kBundleSuffix = QStringLiteral(".rcc");

// The most bytes a message bundle may have.
constexpr qint64 kMaxBundleBytes = 64 << 20;

// The Type values loadMessages selects: kOrdinaryPage when type2 is false, kAlternativePage when
// it is true.
constexpr int kOrdinaryPage = 1;
constexpr int kAlternativePage = 2;

} // namespace

Message::Message(const QString &id, const QString &url, int type)
    : url(url)
    , id(id)
    , type(type)
{
}

MessageCatalog::MessageCatalog(QObject *parent)
    : MessageCatalog(QUrl(), QString(), parent)
{
}

MessageCatalog::MessageCatalog(const QUrl &url, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_url(url.isEmpty() ? AppEnvironment::messagesUrl() : url)
    , m_folder(folder.isEmpty() ? AppEnvironment::cachePath() : folder)
    , m_file(QDir(m_folder).absoluteFilePath(kCatalogFileName))
{
    // Reads only the cached catalog file, so the type 1 pages of the last successful sync are
    // shown before any download, or when the server cannot be reached.
    m_pages = loadMessages(false);
}

MessageCatalog::~MessageCatalog()
{
    // unloadMessages releases the bundles of the current pages. The loop then releases every other
    // one still recorded, such as bundles of the other type. keys() returns a copy, so
    // unregisterBundle may erase entries while the loop runs.
    unloadMessages();
    for (const QString &path : m_registered.keys())
        unregisterBundle(path);
}

// m_registered.value gives an empty string for an unknown path, and a root from resourceRoot is
// never empty. So the early return matches only a path already registered under this same root.
bool MessageCatalog::registerBundle(const QString &path, const QString &root)
{
    // Qt adds a registration on every call; a bundle registered again would stay mapped twice.
    if (m_registered.value(path) == root)
        return true;
    // Checked whole first: Qt trusts the offsets inside a bundle, and a page lookup in a damaged
    // one would read outside the file.
    QString why;
    if (!isWellFormedResourceBundleFile(path, &why)) {
        qCWarning(managerLogCategory) << "MSG bundle refused:" << path << why;
        return false;
    }
    if (!QResource::registerResource(path, root))
        return false;
    m_registered.insert(path, root);
    return true;
}

void MessageCatalog::unregisterBundle(const QString &path)
{
    const auto registered = m_registered.find(path);
    if (registered == m_registered.end())
        return;
    // The entry is erased even when Qt refuses, so a later registerBundle tries to register again
    // rather than reporting success.
    if (!QResource::unregisterResource(path, registered.value()))
        qCWarning(managerLogCategory) << "can't unload resource " << path;
    m_registered.erase(registered);
}

QString MessageCatalog::resourceRoot(const QString &id)
{
    // For example, the Id "t1-a.rcc" gives the root ":/message_catalog/t1-a.rcc/".
    return kRootPrefix + id + QLatin1Char('/');
}

QString MessageCatalog::bundlePath(const QString &id) const
{
    return QDir(m_folder).absoluteFilePath(id);
}

QList<Message> MessageCatalog::parseMessageCatalog(const QJsonDocument &document)
{
    QList<Message> messages;
    for (const QJsonValue &element : catalogEntries(document, kRootKey, kArrayKey, kFormatVersion)) {
        const QJsonObject entry = element.toObject();
        const QString id = entry.value(QStringLiteral("Id")).toString();
        QString why;
        if (!isSafeFileName(id, &why)) {
            // The Id becomes a file name in the cache folder.
            qCWarning(managerLogCategory) << "MSG skipping message" << id << "-" << why;
            continue;
        }
        if (!id.endsWith(kBundleSuffix, Qt::CaseInsensitive)) {
            // Stale bundles are found by their ending: a file of another name would stay for good,
            // and could be one of the manager's own files.
            qCWarning(managerLogCategory) << "MSG skipping message" << id << "- a bundle's name ends in" << kBundleSuffix;
            continue;
        }
        bool ok = false;
        // Type must be a JSON string holding a decimal number. A JSON number such as 2 gives an
        // empty text, so it becomes type 0 and is never shown.
        const int type = entry.value(QStringLiteral("Type")).toString().toInt(&ok, 10);
        messages.append(Message(id, entry.value(QStringLiteral("URL")).toString(), ok ? type : 0));
    }
    return messages;
}

QStringList MessageCatalog::loadMessages(bool type2)
{
    QStringList roots;
    for (const Message &message : parseMessageCatalog(readJsonFile(m_file.fileName()))) {
        const QString path = bundlePath(message.id);
        if (!QFileInfo::exists(path))
            continue;
        qCDebug(managerLogCategory) << "MSG loading: " << message.id << message.type << "from" << path;
        // Bundles of every type are registered, not only the wanted one, so pages of either type
        // can be read after one call.
        const QString root = resourceRoot(message.id);
        if (!registerBundle(path, root)) {
            // No page can come of it: it goes, and the next sync fetches it again.
            const bool removed = QFile::remove(path);
            qCWarning(managerLogCategory) << "can't load resource " << path << (removed ? "- removed" : "- can't remove it");
            continue;
        }
        const int wanted = type2 ? kAlternativePage : kOrdinaryPage;
        if (message.type == wanted) {
            qCDebug(managerLogCategory) << (type2 ? "+++ADDING " : "++ADDING ") << message.id << message.type;
            roots.append(root);
        } else {
            qCDebug(managerLogCategory) << (type2 ? "---SKIPPING " : "--SKIPPING ") << message.id << message.type;
        }
    }
    return roots;
}

bool MessageCatalog::syncMessages(bool type2)
{
    const CatalogDownload download = downloadCatalogFile(m_url, m_file.fileName(), kRootKey, kArrayKey, kFormatVersion);
    // Returns before any bundle is fetched or removed and before m_pages changes; only syncError
    // tells of the failure.
    if (download.result != 0) {
        emit syncError(download.errorText);
        return false;
    }

    bool opened = false;
    const QJsonDocument document = readJsonFile(m_file.fileName(), &opened);
    // opened only feeds this log line; parsing goes on with whatever document readJsonFile
    // returned.
    if (!opened)
        qCDebug(managerLogCategory) << "messages already open";
    QStringList wantedPaths;
    for (const Message &message : parseMessageCatalog(document)) {
        const QString path = bundlePath(message.id);
        // Every named path is collected, whether it is fetched now or already present, so
        // removeStaleBundles keeps them all. bundlePath gives absolute paths, matching the
        // absoluteFilePath compared there.
        wantedPaths.append(path);
        // A bundle never changes under its Id: one on disk is not fetched again.
        if (!QFileInfo::exists(path))
            downloadBundle(message);
    }
    removeStaleBundles(wantedPaths);

    // The old list is replaced without unregistering its bundles; they stay registered until they
    // go stale or the catalog is destroyed.
    m_pages = loadMessages(type2);
    qCDebug(managerLogCategory) << "MESSAGE COUNT " << m_pages.size();
    emit syncReady();
    return true;
}

void MessageCatalog::downloadBundle(const Message &message)
{
    const QUrl url(message.url, QUrl::TolerantMode);
    QFile bundle(bundlePath(message.id));
    // A failed transfer leaves no file: a bundle on disk is taken as complete.
    HttpGetOperation operation(url, &bundle, true);
    // Caps the transfer at kMaxBundleBytes, 64 << 20 = 67,108,864 bytes.
    operation.setMaximumSize(kMaxBundleBytes);
    // A failed download is only logged: the sync still succeeds, and the bundle, still missing, is
    // requested again on the next sync.
    if (operation.exec() != 0) {
        qCWarning(managerLogCategory) << "MSG" << operation.errorText();
    } else {
        qCDebug(managerLogCategory) << "MSG" << "downloaded" << url.toString();
    }
}

void MessageCatalog::removeStaleBundles(const QStringList &wantedPaths)
{
    // Only files ending in ".rcc" are candidates, so other files in the folder, the catalog file
    // among them, are never removed here.
    const QFileInfoList entries = QDir(m_folder).entryInfoList({QLatin1Char('*') + kBundleSuffix}, QDir::Files);
    for (const QFileInfo &entry : entries) {
        if (wantedPaths.contains(entry.absoluteFilePath()))
            continue;
        const QString path = m_folder + QLatin1Char('/') + entry.fileName();
        // unregisterBundle does nothing for a path that was never registered, so unnamed strangers
        // are simply deleted.
        unregisterBundle(entry.absoluteFilePath());
        const bool removed = QFile::remove(path);
        qCDebug(managerLogCategory) << "MSG removing" << path << (removed ? "worked" : "failed");
    }
}

QStringList MessageCatalog::pages() const
{
    return m_pages;
}

void MessageCatalog::unloadMessages()
{
    for (const QString &root : m_pages) {
        // For ":/message_catalog/t1-a.rcc/", the non-empty parts are ":", "message_catalog" and
        // "t1-a.rcc", so the last part is the Id and bundle file name.
        const QStringList parts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString path = bundlePath(parts.isEmpty() ? QString() : parts.last());
        // m_pages is left as it is. A bundle whose file is already gone keeps its registration
        // until the destructor.
        if (QFileInfo::exists(path))
            unregisterBundle(path);
    }
}

QUrl MessageCatalog::url() const
{
    return m_url;
}

QString MessageCatalog::fileName() const
{
    return m_file.fileName();
}
