// ProductLookup: what product records read from this machine, looked up once for many records:
// the settings in which installations are recorded, the installer's list of installed products,
// and the folder below which every product's card resources are kept. A catalog read makes one for all its products instead of opening the
// settings twice for each.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

class QSettings;

// The settings key under which an install records its product's name exactly as the catalog spelt
// it: names that differ only in case share one group (the group is the lower-cased name).
inline const char kRecordedNameKey[] = "name";

// One property of a product the installer lists ("ProductName", "Publisher", "VersionString");
// a null text when it cannot be read.
QString installedProductProperty(const char16_t *productCode, const char16_t *property);

class ProductLookup
{
public:
    ProductLookup();
    ~ProductLookup();
    ProductLookup(const ProductLookup &) = delete;
    ProductLookup &operator=(const ProductLookup &) = delete;

    // The stored text of `key` in the product's settings group (the lower-cased name); empty
    // when missing. Read from the current user's scope with Qt's fall-back to the all-users
    // values, as readSettingsGroup(name, …, false) reads it.
    QString setting(const QString &productName, const QString &key) const;

    // The product name an install recorded in the group of this name; empty when the group
    // records none (it was written before names were recorded, or by an installer).
    QString recordedName(const QString &productName) const;

    // The version the installer lists for the product: the "VersionString" of the installed
    // product whose name is exactly productName and whose publisher names this organisation (the
    // product an uninstall would remove); a null text when the installer lists none.
    QString installerVersion(const QString &productName) const;

    // The product's card-resource folder, the path AppEnvironment::resourcesPath gives. It is
    // not created here: whoever writes the resources makes it.
    QString resourcesDir(const QString &productName) const;

private:
    std::unique_ptr<QSettings> m_settings; // the application's settings, user scope
    QSet<QString> m_groups;                // the settings' top-level groups: the products recorded
    QHash<QString, QString> m_installed;   // product name -> version, from the installer's list
    QString m_resourcesRoot;               // AppEnvironment::resourcesRoot(), absolute and clean
};
