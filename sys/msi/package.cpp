/*
 * Reads, checks and writes the single-file installer packages: an 8-byte magic, a 32-bit
 * little-endian manifest length, the JSON manifest, then the files' bytes back to back.
 * writePackage builds the file entries from the given contents, checks the manifest with validate
 * and writes everything through QSaveFile. PackageReader::open reads the head and the manifest
 * (through fromJson and validate), records where the payload starts and requires the listed sizes
 * to add up to exactly the remaining bytes. extractTo relies on the state open leaves in file_,
 * manifest_ and payloadOffset_, so it must only follow a successful open. The JSON helpers in the
 * anonymous namespace serve both the reader and the writer.
 */
#include "sys/msi/package.h"

#include "sys/json/strict_json.h"
#include "sys/msi/msi.h"
#include "sys/registry/registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

namespace msipackage {

namespace {

// At most 64 KiB is read per step in extractTo, so a large file is never held in memory whole.
constexpr qint64 kCopyChunk = 1 << 16;

// A missing key or a non-string value gives an empty string, because QJsonValue::toString returns
// an empty string for anything but a string.
QString stringKey(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)).toString(); }

// Optional keys are written only when non-empty, and manifestFromJson reads an absent key back as
// an empty string, so a manifest survives the round trip unchanged.
QJsonObject toJson(const Manifest& manifest) {
    QJsonObject object;
    object.insert(QStringLiteral("ProductCode"), manifest.productCode);
    if (!manifest.upgradeCode.isEmpty())
        object.insert(QStringLiteral("UpgradeCode"), manifest.upgradeCode);
    object.insert(QStringLiteral("ProductName"), manifest.productName);
    object.insert(QStringLiteral("Publisher"), manifest.publisher);
    object.insert(QStringLiteral("ProductVersion"), manifest.productVersion);
    object.insert(QStringLiteral("InstallFolder"), manifest.installFolder);
    if (!manifest.registryKey.isEmpty())
        object.insert(QStringLiteral("RegistryKey"), manifest.registryKey);
    if (!manifest.executablePath.isEmpty())
        object.insert(QStringLiteral("ExecutablePath"), manifest.executablePath);
    if (!manifest.restart.isEmpty())
        object.insert(QStringLiteral("Restart"), manifest.restart);
    if (!manifest.settings.isEmpty())
        object.insert(QStringLiteral("Settings"), settingsToJson(manifest.settings));
    QJsonArray files;
    for (const PackageFile& file : manifest.files) {
        files.append(QJsonObject{{QStringLiteral("Path"), file.path},
                                 {QStringLiteral("Size"), double(file.size)},
                                 {QStringLiteral("Sha1"), QString::fromLatin1(file.sha1)}});
    }
    object.insert(QStringLiteral("Files"), files);
    return object;
}

// Returns false with *reason set, leaving *manifest possibly half filled. The product fields come
// from manifestFromJson, and "Files" is parsed here because manifestFromJson leaves it out.
bool fromJson(const QByteArray& text, Manifest* manifest, QString* reason) {
    QString parseError;
    const QJsonDocument document = strictjson::parse(text, &parseError);
    // A parse failure and a valid top-level array both end here; parseError is put into the
    // message for the first case.
    if (!document.isObject()) {
        *reason = QStringLiteral("the manifest is not a JSON object (%1)").arg(parseError);
        return false;
    }
    const QJsonObject object = document.object();
    *manifest = manifestFromJson(object);
    const QJsonValue files = object.value(QStringLiteral("Files"));
    if (!files.isArray()) {
        *reason = QStringLiteral("the manifest has no file list");
        return false;
    }
    for (const QJsonValue& entry : files.toArray()) {
        // A non-object entry becomes an empty object, so its path and checksum are empty and
        // validate rejects it later. Its size is rejected right here.
        const QJsonObject fileObject = entry.toObject();
        const QJsonValue size = fileObject.value(QStringLiteral("Size"));
        PackageFile file;
        file.path = stringKey(fileObject, "Path");
        file.sha1 = stringKey(fileObject, "Sha1").toLatin1();
        // Sizes are whole, non-negative numbers that a double holds exactly.
        const double bytes = size.toDouble(-1);
        // A missing size gives -1 and fails isDouble, and 1.5 fails the whole-number test. The
        // 2^53 bound is tested before the cast, so qint64(bytes) is only reached for values in
        // range.
        if (!size.isDouble() || bytes < 0 || bytes > double(1LL << 53) || bytes != qint64(bytes)) {
            *reason = QStringLiteral("the file entry \"%1\" has no valid size").arg(file.path);
            return false;
        }
        file.size = qint64(bytes);
        manifest->files.append(file);
    }
    return true;
}

// The product fields are checked in order, and only the first failure is reported.
bool validate(const Manifest& manifest, QString* reason) {
    static const QRegularExpression sha1Pattern(QStringLiteral("^[0-9a-f]{40}$"));
    if (!isProductCode(manifest.productCode))
        *reason = QStringLiteral("the product code \"%1\" is not valid").arg(manifest.productCode);
    else if (!manifest.upgradeCode.isEmpty() && !isProductCode(manifest.upgradeCode))
        *reason = QStringLiteral("the upgrade code \"%1\" is not valid").arg(manifest.upgradeCode);
    else if (manifest.productName.isEmpty() || manifest.publisher.isEmpty() || manifest.productVersion.isEmpty())
        *reason = QStringLiteral("the product name, publisher or version is missing");
    else if (!isSafeRelativePath(manifest.installFolder))
        *reason = QStringLiteral("the install folder \"%1\" is not a relative folder").arg(manifest.installFolder);
    else if (!manifest.registryKey.isEmpty() && registry::normalSubkey(manifest.registryKey).isEmpty())
        *reason = QStringLiteral("the registry key \"%1\" names no key").arg(manifest.registryKey);
    else if (!manifest.restart.isEmpty() && manifest.restart != QLatin1String("required") &&
             manifest.restart != QLatin1String("initiated"))
        *reason = QStringLiteral("the restart kind \"%1\" is unknown").arg(manifest.restart);
    else
        reason->clear();
    // The chain above either sets a message or clears *reason, so an empty reason means every
    // product field passed.
    if (!reason->isEmpty())
        return false;
    for (const PackageSetting& setting : manifest.settings) {
        // Organisation and application name a folder and a file of the settings store.
        if (!isSafeName(setting.organization) || !isSafeName(setting.application)) {
            *reason = QStringLiteral("the setting \"%1\" goes to \"%2/%3\", which is not a plain organisation and "
                                     "application name")
                          .arg(setting.key, setting.organization, setting.application);
            return false;
        }
    }

    // Paths are compared as exact strings, so "a/b" and "A/b" count as two files.
    QSet<QString> paths;
    for (const PackageFile& file : manifest.files) {
        if (!isSafeRelativePath(file.path)) {
            *reason = QStringLiteral("the file path \"%1\" is not a relative path").arg(file.path);
            return false;
        }
        if (paths.contains(file.path)) {
            *reason = QStringLiteral("the file \"%1\" is listed twice").arg(file.path);
            return false;
        }
        // Only 40 lower-case hexadecimal digits pass; writePackage produces exactly this with
        // toHex.
        if (!sha1Pattern.match(QString::fromLatin1(file.sha1)).hasMatch()) {
            *reason = QStringLiteral("the file \"%1\" has no valid checksum").arg(file.path);
            return false;
        }
        paths.insert(file.path);
    }
    // A file may not also be the folder of another ("a" and "a/b").
    for (const QString& path : paths) {
        // For "a/b/c" this tests the prefixes "a" and "a/b". extractTo could not create a folder
        // where a file of the same path is written.
        for (int slash = path.indexOf(QLatin1Char('/')); slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            if (paths.contains(path.left(slash))) {
                *reason = QStringLiteral("the file \"%1\" is also a folder").arg(path.left(slash));
                return false;
            }
        }
    }
    // The executable must match a listed path exactly, as a string.
    if (!manifest.executablePath.isEmpty() && !paths.contains(manifest.executablePath)) {
        *reason = QStringLiteral("the executable \"%1\" is not one of the files").arg(manifest.executablePath);
        return false;
    }
    return true;
}

}  // namespace

// A missing or non-array "Settings" value becomes an empty array, so settings stays empty.
Manifest manifestFromJson(const QJsonObject& object) {
    Manifest manifest;
    manifest.productCode = stringKey(object, "ProductCode");
    manifest.upgradeCode = stringKey(object, "UpgradeCode");
    manifest.productName = stringKey(object, "ProductName");
    manifest.publisher = stringKey(object, "Publisher");
    manifest.productVersion = stringKey(object, "ProductVersion");
    manifest.installFolder = stringKey(object, "InstallFolder");
    manifest.registryKey = stringKey(object, "RegistryKey");
    manifest.executablePath = stringKey(object, "ExecutablePath");
    manifest.restart = stringKey(object, "Restart");
    manifest.settings = settingsFromJson(object.value(QStringLiteral("Settings")).toArray());
    return manifest;
}

QJsonArray settingsToJson(const QList<PackageSetting>& settings) {
    QJsonArray array;
    for (const PackageSetting& setting : settings) {
        array.append(QJsonObject{{QStringLiteral("Scope"), setting.machine ? QStringLiteral("machine") : QStringLiteral("user")},
                                 {QStringLiteral("Organization"), setting.organization},
                                 {QStringLiteral("Application"), setting.application},
                                 {QStringLiteral("Key"), setting.key},
                                 {QStringLiteral("Value"), setting.value}});
    }
    return array;
}

// Any scope other than "machine", including a missing one, means the user scope. Entries without
// an organization, application or key are dropped without an error.
QList<PackageSetting> settingsFromJson(const QJsonArray& array) {
    QList<PackageSetting> settings;
    for (const QJsonValue& entry : array) {
        const QJsonObject object = entry.toObject();
        PackageSetting setting;
        setting.machine = stringKey(object, "Scope") == QLatin1String("machine");
        setting.organization = stringKey(object, "Organization");
        setting.application = stringKey(object, "Application");
        setting.key = stringKey(object, "Key");
        setting.value = stringKey(object, "Value");
        if (!setting.organization.isEmpty() && !setting.application.isEmpty() && !setting.key.isEmpty())
            settings.append(setting);
    }
    return settings;
}

// Lower-case digits fail; "{0123ABCD-0000-0000-0000-00000000ABCD}" passes.
bool isProductCode(const QString& code) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    return pattern.match(code).hasMatch();
}

// isSafeRelativePath already forbids empty, "." and ".." parts, so a path without "/" is one plain
// name.
bool isSafeName(const QString& name) { return isSafeRelativePath(name) && !name.contains(QLatin1Char('/')); }

// A backslash is rejected so that a Windows separator cannot hide a ".." part, as in "a\..\b". A
// leading "/", a trailing "/" or "a//b" each yield an empty part and fail.
bool isSafeRelativePath(const QString& path) {
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// Clears the manifest and closes any earlier file first, so a failed open leaves no manifest from
// a previous package.
unsigned PackageReader::open(const QString& path, QString* reason) {
    manifest_ = Manifest();
    file_.close();
    file_.setFileName(path);
    // The isFile check turns a folder or a missing path into the open-failed code.
    if (!QFileInfo(path).isFile() || !file_.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("the package %1 cannot be opened").arg(path);
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    // Reads the magic and the 4-byte manifest length in one go.
    const QByteArray head = file_.read(kMagicSize + 4);
    if (head.size() < kMagicSize + 4 || !head.startsWith(QByteArray(kMagic, kMagicSize))) {
        *reason = QStringLiteral("the file is not an installer package");
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    // The length is read as unsigned 32 bits into a qint64, so it is never negative. The lower
    // bound of 2 is the smallest JSON object, "{}".
    const qint64 manifestSize = qFromLittleEndian<quint32>(head.constData() + kMagicSize);
    // Checking against the remaining bytes rejects a truncated package before any read is
    // attempted.
    if (manifestSize < 2 || manifestSize > kMaxManifestSize || manifestSize > file_.size() - file_.pos()) {
        *reason = QStringLiteral("the manifest size %1 does not fit the package").arg(manifestSize);
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    const QByteArray manifestText = file_.read(manifestSize);
    if (manifestText.size() != manifestSize || !fromJson(manifestText, &manifest_, reason) ||
        !validate(manifest_, reason))
        return ERROR_INSTALL_PACKAGE_INVALID;
    // extractTo seeks back to this offset.
    payloadOffset_ = file_.pos();
    qint64 payloadSize = 0;
    for (const PackageFile& file : manifest_.files)
        payloadSize += file.size;  // each at most 2^53, so the sum of a real package cannot overflow
    // Equality rejects both trailing and missing bytes. For example, files of 10 and 20 bytes
    // after a manifest ending at offset 112 require a 142-byte package.
    if (payloadSize != file_.size() - payloadOffset_) {
        *reason = QStringLiteral("the package holds %1 bytes of files, the manifest lists %2")
                      .arg(file_.size() - payloadOffset_)
                      .arg(payloadSize);
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    return ERROR_SUCCESS;
}

// Seeks to the payload first, so it can be called again after a previous extraction. Files are
// read one after another in manifest order, the order writePackage wrote them in.
unsigned PackageReader::extractTo(const QString& folder, QString* reason) {
    if (!file_.seek(payloadOffset_)) {
        *reason = file_.errorString();
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    const QDir root(folder);
    for (const PackageFile& entry : manifest_.files) {
        const QString target = root.filePath(entry.path);
        // Creates every missing folder on the way to the file; the folder given must already
        // exist.
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            *reason = QStringLiteral("cannot create the folder of %1").arg(target);
            return ERROR_INSTALL_FAILURE;
        }
        QFile out(target);
        // Truncate replaces an existing file's contents instead of writing over its start.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *reason = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
            return ERROR_INSTALL_FAILURE;
        }
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (qint64 left = entry.size; left > 0;) {
            const QByteArray chunk = file_.read(qMin(left, kCopyChunk));
            // An empty read means end of file or a read error. open already matched the total
            // size, so this is reached only if the package changed since or cannot be read.
            if (chunk.isEmpty()) {
                *reason = QStringLiteral("the package ends inside %1").arg(entry.path);
                return ERROR_INSTALL_PACKAGE_INVALID;
            }
            hash.addData(chunk);
            if (out.write(chunk) != chunk.size()) {
                *reason = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
                return ERROR_INSTALL_FAILURE;
            }
            left -= chunk.size();
        }
        // toHex yields lower-case digits, matching the form validate requires of entry.sha1.
        if (hash.result().toHex() != entry.sha1) {
            *reason = QStringLiteral("the file %1 is damaged (checksum mismatch)").arg(entry.path);
            return ERROR_INSTALL_PACKAGE_INVALID;
        }
        // The file is closed when out goes out of scope; flush reports a pending write error
        // before that.
        if (!out.flush()) {
            *reason = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

// The manifest is taken by value, so replacing its file list does not touch the caller's copy.
// Each content pair becomes a file entry with its path, its size and the SHA-1 of its bytes.
bool writePackage(const QString& path, Manifest manifest, const QList<QPair<QString, QByteArray>>& contents,
                  QString* error) {
    manifest.files.clear();
    for (const auto& content : contents) {
        manifest.files.append(
            {content.first, content.second.size(), QCryptographicHash::hash(content.second, QCryptographicHash::Sha1).toHex()});
    }
    if (!validate(manifest, error))
        return false;
    // The length written below is the byte length of this UTF-8 text.
    const QByteArray manifestText = QJsonDocument(toJson(manifest)).toJson(QJsonDocument::Compact);
    char size[4];
    qToLittleEndian<quint32>(quint32(manifestText.size()), size);

    // QSaveFile writes to a temporary file and replaces the target only on commit, and a failed
    // write makes commit fail. That is why the individual write calls are not checked.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    // The order is magic, length, manifest, then contents, the same order open and extractTo read.
    out.write(kMagic, kMagicSize);
    out.write(size, sizeof size);
    out.write(manifestText);
    for (const auto& content : contents)
        out.write(content.second);
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

}  // namespace msipackage
