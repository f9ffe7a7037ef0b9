// Preset groups: names, lookup, listing presets, and reading the "group" element.
#include "editing/model/preset_group.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

#include "editing/model/preset_profile_element.h"
#include "editing/model/preset_text.h"
#include "manager/app/environment.h"

namespace {

// The built-in automatic preset was renamed; old references still find it.
const QString kOldAutomaticPresetName = QStringLiteral("Sunforge");
const QString kNewAutomaticPresetName = QStringLiteral("Sunforge Heritage");

// The index is the Type value, so parseGroupType and groupTypeWord invert each other only while
// this order matches the enum.
const char* const kTypeWords[] = {"builtIn", "userDefined", "signatureEdition", "AddOn"};

bool isBuiltInOrAddOn(int type) { return type == PresetGroup::BuiltIn || type == PresetGroup::AddOn; }

} // namespace

PresetGroup::PresetGroup(const QString& name)
{
    registerPresetMetaTypes();
    // An empty name adds no entry, which leaves the names for the reader or the host to fill.
    if (!name.isEmpty())
        m_names.insert(QStringLiteral("user"), name);
}

PresetGroup::~PresetGroup()
{
    // Only presets that still point back at this group and have not loaded their parameters get
    // the file. Presets owned by another group are left alone.
    for (const SharedPreset& preset : m_presets)
        if (preset->group == this && !preset->params)
            preset->keepFileOfDeletedGroup(m_filePath);
}

QString PresetGroup::localisedName(QString language)
{
    return pickLocalisedName(m_names, language);
}

SharedPreset PresetGroup::findPresetByName(const QString& name, const QString& language) const
{
    for (const SharedPreset& preset : m_presets)
        if (preset->presetDisplayName(language) == name)
            return preset;
    // Example: "Sunforge" with no exact match is searched again as "Sunforge Heritage". That
    // second search cannot recurse, because the new name is not the old one.
    if (name == kOldAutomaticPresetName)
        return findPresetByName(kNewAutomaticPresetName, language);
    return SharedPreset();
}

void PresetGroup::insertPreset(const SharedPreset& preset, int index)
{
    if (!preset)
        return;
    // Example with three presets: index -1 or 7 inserts at 3, index -4 at 0, and index 1 before
    // the second.
    const int at = index == -1 ? m_presets.size() : qBound(0, index, m_presets.size());
    // A preset listed by several groups keeps pointing at the first group, and only that group's
    // destructor or removal acts on it.
    if (!preset->group)
        preset->group = this;
    m_presets.insert(at, preset);
    // The group is the context, so a removed group never hears from presets that outlive it. The
    // connection holds the preset weakly: a strong reference would keep it alive forever.
    const QWeakPointer<Preset> weak = preset;
    // DirectConnection runs the lambda in the thread that emits changed. Once no strong reference
    // remains, nothing is forwarded.
    connect(preset.data(), &Preset::changed, this, [this, weak] {
        if (const SharedPreset changed = weak.toStrongRef())
            emit presetChanged(changed);
    }, Qt::DirectConnection);
    emit presetAdded(preset);
}

void PresetGroup::setPack(bool pack)
{
    m_isPack = pack;
    if (!pack)
        return;
    // Example: uid 3042 gets series 3. Turning pack off only clears the flag and leaves each
    // series as it was.
    for (const SharedPreset& preset : m_presets)
        preset->setUidSeries(preset->uid / 1000);
}

QMap<QString, QString> readGroupNames(QXmlStreamReader& reader)
{
    return readLanguageEntries(reader, QStringLiteral("name"));
}

int parseGroupType(const QString& word)
{
    // Comparison is case-sensitive, so "builtin" or "addon" read as UserDefined.
    for (int type = 0; type < int(std::size(kTypeWords)); ++type)
        if (word == QLatin1String(kTypeWords[type]))
            return type;
    return PresetGroup::UserDefined;
}

QString groupTypeWord(int type)
{
    // Out-of-range numbers fall back instead of indexing past the table.
    if (type < 0 || type >= int(std::size(kTypeWords)))
        type = PresetGroup::UserDefined;
    return QString::fromLatin1(kTypeWords[type]);
}

bool PresetBudget::takePreset(QXmlStreamReader& reader)
{
    // With the default budget, the 10000th call still succeeds and the 10001st raises the error.
    if (presetsLeft > 0) {
        --presetsLeft;
        return true;
    }
    reader.raiseError(QCoreApplication::translate("PresetFile", "More than %1 presets in one file").arg(kMaxPresetsPerFile));
    return false;
}

bool PresetBudget::takeGroup(QXmlStreamReader& reader)
{
    if (groupsLeft > 0) {
        --groupsLeft;
        return true;
    }
    reader.raiseError(QCoreApplication::translate("PresetFile", "More than %1 groups in one file").arg(kMaxGroupsPerFile));
    return false;
}

PresetGroup* readPresetGroup(QXmlStreamReader& reader, bool namesOnly, bool isSystem, bool withIcons)
{
    // A fresh budget per call: the limits apply to this group alone, not to the file it comes
    // from.
    PresetBudget budget;
    return readPresetGroup(reader, namesOnly, isSystem, withIcons, &budget);
}

PresetGroup* readPresetGroup(QXmlStreamReader& reader, bool namesOnly, bool isSystem, bool withIcons,
                             PresetBudget* budget)
{
    auto* group = new PresetGroup;
    group->m_isSystem = isSystem;
    // The uuid is an attribute of the start element the reader stands on, so it must be taken
    // before readNextStartElement moves past it.
    if (reader.attributes().hasAttribute(QStringLiteral("uuid")))
        group->m_uuid = reader.attributes().value(QStringLiteral("uuid")).toString();
    const bool editorMode = AppEnvironment::isPhotoIdentity();

    // The loop ends at the group's end element or on any reader error, including one raised by the
    // budget.
    while (reader.readNextStartElement()) {
        // Lower-casing lets "ReadOnly5" or "Profile" match; an unknown child is skipped whole.
        const QString name = reader.name().toString().toLower();
        if (name == QLatin1String("names")) {
            group->m_names = readGroupNames(reader);
        } else if (name == QLatin1String("profile")) {
            if (!budget->takePreset(reader))
                break;
            const SharedPreset preset = readPreset(reader, namesOnly, isSystem, withIcons);
            if (!preset || reader.hasError())
                continue;
            // A preset without mapto is listed and maps to itself. One with mapto only records the
            // mapping, which writeGroup writes back as a bare uid and mapto. A repeated uid
            // overwrites its entry.
            if (preset->mapTo < 0) {
                group->m_uidMap.insert(preset->uid, preset->uid);
                group->appendPreset(preset);
            } else {
                group->m_uidMap.insert(preset->uid, preset->mapTo);
            }
        } else if (name == QLatin1String("readonly5")) {
            const QString text = reader.readElementText();
            // In editor mode the type read so far decides, not the text.
            group->m_isReadOnly = editorMode ? isBuiltInOrAddOn(group->m_type) : isPresetTrueText(text);
        } else if (name == QLatin1String("default_uid")) {
            // Text that is not a number gives 0, not the default -1.
            group->m_defaultUid = reader.readElementText().toInt(nullptr, 10);
        } else if (name == QLatin1String("scene_uid")) {
            group->m_sceneUid = reader.readElementText().toInt(nullptr, 10);
        } else if (name == QLatin1String("develop")) {
            group->m_isDevelop = isPresetTrueText(reader.readElementText());
        } else if (name == QLatin1String("type")) {
            group->m_type = parseGroupType(reader.readElementText());
        } else {
            reader.skipCurrentElement();
        }
    }

    // The user's own files: only built-in and add-on groups of the photo editor are protected.
    if (!isSystem)
        group->m_isReadOnly = editorMode && isBuiltInOrAddOn(group->m_type);
    return group;
}
