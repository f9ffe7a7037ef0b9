/*
 * Keeps one heading per language code in a sorted map and picks one for a requested language,
 * falling back to English and then to any name.
 */
#include "editing/widgets/look_group.h"

#include "manager/app/environment.h"

LookGroup::LookGroup(QObject* parent) : ExpandableGroup(parent) {}

LookGroup::~LookGroup() = default;

void LookGroup::setName(const QString& language, const QString& name)
{
    m_names.insert(language, name);
}

QString LookGroup::localisedName(QString language)
{
    if (language.isEmpty())
        language = AppEnvironment::uiLanguageCode();
    for (const QString& code : {language, QStringLiteral("en")}) {
        const auto found = m_names.constFind(code);
        if (found != m_names.constEnd())
            return found.value();
    }
    // QMap keeps its keys sorted, so first() is the smallest code; for example, names only for
    // "fr" and "de" give the "de" heading.
    return m_names.isEmpty() ? QString() : m_names.first();
}
