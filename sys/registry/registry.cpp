// Registry stand-in on INI files: one QSettings object per call, so that every read sees what
// other processes wrote and every write reaches the file before the call returns.
#include "sys/registry/registry.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace registry {
namespace {

// Appended to whichever base folder defaultFolder picks, so both hives get a folder of this name;
// the leading slash supplies the separator.
const char kRegistryFolderName[] = "/solvane-registry";

// Guards g_folderOverride, since setHiveFolder and hiveFolder may be called from different
// threads.
QMutex g_foldersMutex;
// One override per hive, indexed by index(): slot 0 for the current user, slot 1 for the local
// machine; an empty string means no override.
QString g_folderOverride[2];

// Any hive other than CurrentUser maps to slot 1.
int index(Hive hive) { return hive == Hive::CurrentUser ? 0 : 1; }

QString defaultFolder(Hive hive) {
    if (hive == Hive::CurrentUser) {
        const QString env = qEnvironmentVariable("SOLVANE_REGISTRY_USER_DIR");
        if (!env.isEmpty())
            return env;
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + kRegistryFolderName;
    }
    const QString env = qEnvironmentVariable("SOLVANE_REGISTRY_MACHINE_DIR");
    if (!env.isEmpty())
        return env;
    // The first entry of the list is the user's own folder; the second the first system one.
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // When the platform lists no system folder after the user's own, /etc/xdg is used instead.
    const QString system = folders.size() > 1 ? folders.at(1) : QStringLiteral("/etc/xdg");
    return system + kRegistryFolderName;
}

// Settings key of a value: each key of the subkey's normal spelling is a QSettings group.
QString settingsKey(const QString& subkey, const QString& valueName) {
    QString key = normalSubkey(subkey);
    // Example: subkey "\SOFTWARE//X" normalises to "SOFTWARE\X", becomes "SOFTWARE/X", and with
    // value name "v" the key is "SOFTWARE/X/v".
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key + QLatin1Char('/') + valueName;
}

bool openKey(const QString& keyPath, const QString& valueName, QString* file, QString* key) {
    Hive hive;
    QString subkey;
    // Refuses a path outside both hives, an empty value name and a subkey of separators only, so
    // nothing is stored at the top level of a hive file.
    if (!splitKeyPath(keyPath, &hive, &subkey) || valueName.isEmpty() || normalSubkey(subkey).isEmpty())
        return false;
    *file = hiveFilePath(hive);
    *key = settingsKey(subkey, valueName);
    return true;
}

}  // namespace

QString normalSubkey(const QString& subkey) {
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    // SkipEmptyParts drops the pieces between doubled, leading or trailing separators; "\//\"
    // yields no parts and so an empty string.
    return subkey.split(separators, Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

QString hiveName(Hive hive) {
    return hive == Hive::CurrentUser ? QStringLiteral("HKEY_CURRENT_USER") : QStringLiteral("HKEY_LOCAL_MACHINE");
}

bool splitKeyPath(const QString& keyPath, Hive* hive, QString* subkey) {
    for (Hive candidate : {Hive::CurrentUser, Hive::LocalMachine}) {
        const QString root = hiveName(candidate) + QLatin1Char('\\');
        // The length check refuses the bare root "HKEY_CURRENT_USER\"; the root is matched
        // case-sensitively, backslash included.
        if (keyPath.startsWith(root) && keyPath.size() > root.size()) {
            *hive = candidate;
            *subkey = keyPath.mid(root.size());
            return true;
        }
    }
    return false;
}

QString hiveFolder(Hive hive) {
    {
        QMutexLocker lock(&g_foldersMutex);
        // The lock is released before defaultFolder runs, which reads only the environment and
        // standard paths.
        if (!g_folderOverride[index(hive)].isEmpty())
            return g_folderOverride[index(hive)];
    }
    return defaultFolder(hive);
}

QString hiveFilePath(Hive hive) { return hiveFolder(hive) + QLatin1Char('/') + hiveName(hive) + QStringLiteral(".ini"); }

void setHiveFolder(Hive hive, const QString& folder) {
    QMutexLocker lock(&g_foldersMutex);
    g_folderOverride[index(hive)] = folder;
}

QString readValue(const QString& keyPath, const QString& valueName) {
    QString file, key;
    // A missing hive file is never opened, so a read does not create it.
    if (!openKey(keyPath, valueName, &file, &key) || !QFileInfo::exists(file))
        return QString();
    return QSettings(file, QSettings::IniFormat).value(key).toString();
}

bool writeValue(const QString& keyPath, const QString& valueName, const QVariant& value) {
    QString file, key;
    // mkpath creates every missing folder on the way, so the first write into a fresh location has
    // a place for the file.
    if (!openKey(keyPath, valueName, &file, &key) || !QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(key, value);
    // sync writes the file before the call returns, so status() reports this write and other
    // processes can read it at once.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool removeValue(const QString& keyPath, const QString& valueName) {
    QString file, key;
    if (!openKey(keyPath, valueName, &file, &key))
        return false;
    // No hive file means no value to remove, which counts as success.
    if (!QFileInfo::exists(file))
        return true;
    QSettings settings(file, QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace registry
