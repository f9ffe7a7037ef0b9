/*
 * Fetches a catalog into a temporary ".part" file beside the cache and checks it before it touches
 * the cache. The body must parse strictly, hold the rootKey object with the arrayKey array, have a
 * Version no higher than maxVersion and, when refuseEmpty is set, list entries. Only then is it
 * copied over the cache through QSaveFile. A failed check returns a CatalogDownload with result 1,
 * a flag where one applies, and the cache untouched. catalogEntries applies the same version test
 * when the cache is read back.
 */
#include "manager/catalog/catalogfile.h"

#include "manager/app/logging.h"
#include "manager/operations/httpgetoperation.h"
#include "sys/json/strict_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryFile>

bool isCatalogDocument(const QJsonDocument &document, const QString &rootKey, const QString &arrayKey)
{
    // object() of a document that is not an object is empty, so a top-level array or a null
    // document gives false.
    const QJsonValue catalog = document.object().value(rootKey);
    return catalog.isObject() && catalog.toObject().value(arrayKey).isArray();
}

namespace {

// The catalog's "Version", 0 when it has none.
int formatVersion(const QJsonDocument &document, const QString &rootKey)
{
    return document.object().value(rootKey).toObject().value(QStringLiteral("Version")).toInt(0);
}

// Clears the place of the cached file of anything that is not a file (a folder, a link to one),
// so that the new catalog can take it. False when that is not possible.
bool clearPlaceOf(const QString &cacheFile)
{
    const QFileInfo place(cacheFile);
    // Nothing is there, not even a dangling link, so there is nothing to clear.
    if (!place.exists() && !place.isSymLink())
        return true;
    // isFile follows links, so the isSymLink test is what keeps a link to a file from passing as a
    // real file.
    if (place.isFile() && !place.isSymLink())
        return true;
    qCWarning(managerLogCategory) << "removing" << cacheFile << "- it is no catalog file";
    // A link, even one to a folder, is removed as the link itself, so removeRecursively never runs
    // through a link into its target.
    if (place.isSymLink() || !place.isDir())
        return QFile::remove(cacheFile);
    return QDir(cacheFile).removeRecursively();
}

} // namespace

CatalogDownload downloadCatalogFile(const QUrl &url, const QString &cacheFile, const QString &rootKey,
                                    const QString &arrayKey, int maxVersion, bool refuseEmpty)
{
    CatalogDownload download;
    // The XXXXXX becomes a unique suffix in the cache's own folder, and the temporary file is
    // deleted when part leaves scope on every return below.
    QTemporaryFile part(cacheFile + QStringLiteral(".XXXXXX.part"));
    if (!part.open()) {
        download.storageFailed = true;
        download.errorText = QStringLiteral("Can't create %1: %2").arg(part.fileTemplate(), part.errorString());
        qCWarning(managerLogCategory) << download.errorText;
        return download;
    }
    part.close();

    HttpGetOperation operation(url, &part, true);
    operation.setMaximumSize(kMaxCatalogBytes);
    download.result = operation.exec();
    download.networkError = operation.networkError();
    download.httpStatus = operation.httpStatus();
    download.errorText = operation.errorText();
    download.storageFailed = operation.storageFailed();
    // A failed transfer returns with the operation's own fields, before the body is looked at.
    if (download.result != 0)
        return download;

    // A body that fails to parse gives a null document, which the shape test refuses.
    const QJsonDocument document = readJsonFile(part.fileName());
    if (!isCatalogDocument(document, rootKey, arrayKey)) {
        download.result = 1;
        download.notACatalog = true;
        download.errorText = QStringLiteral("The answer from %1 is not a catalog").arg(url.toString());
        qCWarning(managerLogCategory) << download.errorText << "- keeping the cached" << cacheFile;
        return download;
    }
    // A catalog without Version counts as 0, so it passes any maxVersion of 0 or more.
    if (formatVersion(document, rootKey) > maxVersion) {
        download.result = 1;
        download.newerFormat = true;
        download.errorText = QStringLiteral("The catalog from %1 has format %2; this manager reads up to %3")
                                 .arg(url.toString()).arg(formatVersion(document, rootKey)).arg(maxVersion);
        qCWarning(managerLogCategory) << download.errorText << "- keeping the cached" << cacheFile;
        return download;
    }
    if (refuseEmpty && document.object().value(rootKey).toObject().value(arrayKey).toArray().isEmpty()) {
        download.result = 1;
        download.emptyList = true;
        download.errorText = QStringLiteral("The catalog from %1 lists nothing").arg(url.toString());
        qCWarning(managerLogCategory) << download.errorText << "- keeping the cached" << cacheFile;
        return download;
    }
    // All checks have passed by now; this is the first step that touches what lies at cacheFile.
    if (!clearPlaceOf(cacheFile)) {
        download.result = 1;
        download.errorText = QStringLiteral("Can't replace %1: it is no file and cannot be removed").arg(cacheFile);
        qCWarning(managerLogCategory) << download.errorText;
        return download;
    }

    QFile body(part.fileName());
    QSaveFile target(cacheFile);
    // A failed open, a short write or a failed commit leaves the old cache file as it was, since
    // QSaveFile replaces it only on commit.
    if (!body.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)
        || target.write(body.readAll()) != body.size() || !target.commit()) {
        download.result = 1;
        download.storageFailed = true;
        download.errorText = QStringLiteral("Can't replace %1: %2").arg(cacheFile, target.errorString());
        qCWarning(managerLogCategory) << download.errorText;
        return download;
    }
    download.replaced = true;
    return download;
}

QJsonArray catalogEntries(const QJsonDocument &document, const QString &rootKey, const QString &arrayKey,
                          int maxVersion)
{
    const QJsonObject catalog = document.object().value(rootKey).toObject();
    // This is the same test downloadCatalogFile makes, so a cache it wrote is refused here only if
    // maxVersion is lower than it was then.
    if (catalog.value(QStringLiteral("Version")).toInt(0) > maxVersion) {
        qCWarning(managerLogCategory) << "KivoManager supposed to be up to date";
        return {};
    }
    return catalog.value(arrayKey).toArray();
}

QJsonDocument readJsonFile(const QString &path, bool *opened)
{
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (opened)
        *opened = ok;
    QString error;
    // No more than one byte past the bound, enough for the parser to refuse a longer file; no
    // buffer of the bound's size for a file that is smaller.
    const qint64 bound = (file.isSequential() ? kMaxCatalogBytes : qMin(file.size(), kMaxCatalogBytes)) + 1;
    // A file that cannot be opened is parsed as no bytes and gives a null document without a
    // warning.
    const QJsonDocument document = strictjson::parse(ok ? file.read(bound) : QByteArray(), &error);
    if (ok && document.isNull())
        qCWarning(managerLogCategory) << "can't read" << path << "-" << error;
    return document;
}
