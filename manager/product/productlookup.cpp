#include "manager/product/productlookup.h"

#include "manager/app/environment.h"
#include "sys/msi/msi.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

QString installedProductProperty(const char16_t *productCode, const char16_t *property)
{
    char16_t value[259];
    std::uint32_t length = sizeof value / sizeof value[0];
    if (MsiGetProductInfoW(productCode, property, value, &length) != ERROR_SUCCESS)
        return QString();
    return QString::fromUtf16(value, int(length));
}

ProductLookup::ProductLookup()
    : m_settings(new QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                               QCoreApplication::applicationName()))
    , m_resourcesRoot(QDir(AppEnvironment::resourcesRoot()).absolutePath())
{
    const QStringList groups = m_settings->childGroups();
    m_groups = QSet<QString>(groups.cbegin(), groups.cend());

    // The first product of a name wins, as it does for an uninstall.
    const QString publisher = QCoreApplication::organizationName();
    char16_t code[kMsiProductCodeLength + 1];
    for (std::uint32_t index = 0; MsiEnumProductsW(index, code) == ERROR_SUCCESS; ++index) {
        const QString name = installedProductProperty(code, u"ProductName");
        const QString maker = installedProductProperty(code, u"Publisher");
        if (name.isEmpty() || maker.isNull() || !maker.contains(publisher) || m_installed.contains(name))
            continue;
        const QString version = installedProductProperty(code, u"VersionString");
        m_installed.insert(name, version.isNull() ? QStringLiteral("") : version);
    }
}

QString ProductLookup::installerVersion(const QString &productName) const
{
    return m_installed.value(productName);
}

ProductLookup::~ProductLookup() = default;

QString ProductLookup::setting(const QString &productName, const QString &key) const
{
    const QString group = productName.toLower();
    // Most products of a catalog were never installed: their group is not there to look in. A
    // name the settings would split into groups is looked up as it stands.
    const bool plainGroup = !group.isEmpty() && !group.contains(QLatin1Char('/')) && !group.contains(QLatin1Char('\\'));
    if (plainGroup && !m_groups.contains(group))
        return QString();
    return m_settings->value(group + QLatin1Char('/') + key, QString()).toString();
}

QString ProductLookup::recordedName(const QString &productName) const
{
    return setting(productName, QLatin1String(kRecordedNameKey));
}

QString ProductLookup::resourcesDir(const QString &productName) const
{
    // Cleaned as resourcesPath cleans it; a plain folder name needs no cleaning.
    const QString path = m_resourcesRoot + QLatin1Char('/') + productName;
    const bool plain = !productName.isEmpty() && !productName.contains(QLatin1Char('/'))
                       && productName != QLatin1String(".") && productName != QLatin1String("..");
    return plain ? path : QDir::cleanPath(path);
}
