// The preset manager: group order, insertion and removal, forwarded signals, preset file names.
#include "editing/model/preset_manager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>

#include "editing/model/preset_file.h"
#include "editing/model/preset_group.h"
#include "manager/app/environment.h"
#include "manager/app/logging.h"

namespace {

// Groups of a pack come before ordinary groups; develop groups after their packs.
enum GroupClass { PackGroup = 0, DevelopGroup = 1, OtherGroup = 2 };
// Among the other groups: system groups, then the imported group, then the user's.
enum GroupCategory { SystemGroup = 0, ImportedGroup = 1, UserGroup = 2 };

// The rank given to system groups whose English name is not in packOrder. It is larger than any
// index, so they follow every listed group and sort by name among themselves.
constexpr int kUnrankedPack = 1000000;

int groupClass(PresetGroup* group)
{
    if (!group->isPack())
        return OtherGroup;
    return group->isDevelop() ? DevelopGroup : PackGroup;
}

int groupCategory(PresetGroup* group)
{
    if (group->isSystem())
        return SystemGroup;
    return group->localisedName(QString()) == AppEnvironment::importedPresetsGroupName() ? ImportedGroup : UserGroup;
}

int packRank(PresetGroup* group, const QStringList& packOrder)
{
    // Matched by the English name, so the rank does not change with the UI language.
    const int index = packOrder.indexOf(group->localisedName(QStringLiteral("en")));
    return index < 0 ? kUnrankedPack : index;
}

// The caller checks that the group has a preset. The answer is -1 when the first uid is missing
// from the pack's list, and that sorts the group ahead of the others.
int firstPresetPosition(PresetGroup* group, const QList<int>& uids)
{
    return uids.indexOf(group->presets().first()->uid);
}

} // namespace

GroupSortContext::GroupSortContext(const QList<PresetGroup*>& groups)
    : packOrder({QStringLiteral("Harrowgate"), QStringLiteral("Velmora"), QStringLiteral("Quennick"),
                 QStringLiteral("Stavewood"), QStringLiteral("Orrindale"), QStringLiteral("Pellucine"),
                 QStringLiteral("Tarnberry")})
{
    // Keeps, for each non-develop pack group, its preset uids in order under its uuid. A later
    // pack group with the same uuid replaces the list.
    for (PresetGroup* group : groups) {
        if (!group->isPack() || group->isDevelop())
            continue;
        QList<int>& uids = uidsByUuid[group->uuid()];
        uids.clear();
        for (const SharedPreset& preset : group->presets())
            uids.append(preset->uid);
    }
}

// A strict weak ordering for std::upper_bound: pack groups, then develop groups, then the rest.
// The search only finds the right place when m_groups is already sorted by it.
bool compareGroups(PresetGroup* a, PresetGroup* b, const GroupSortContext& context)
{
    const int classA = groupClass(a), classB = groupClass(b);
    if (classA != classB)
        return classA < classB;

    // Pack groups with equal uuids are equivalent, so upper_bound places a new one after those
    // already listed.
    if (classA == PackGroup)
        return a->uuid() < b->uuid();

    if (classA == DevelopGroup) {
        if (a->uuid() != b->uuid())
            return a->uuid() < b->uuid();
        // Develop groups of one pack follow the position of their first preset within the pack.
        // Example: pack uids [100, 101, 102], A starts with 102 and B with 100, so B sorts first.
        // Empty groups skip this step.
        if (!a->presets().isEmpty() && !b->presets().isEmpty()) {
            const QList<int> uids = context.uidsByUuid.value(a->uuid());
            const int ia = firstPresetPosition(a, uids), ib = firstPresetPosition(b, uids);
            if (ia != ib)
                return ia < ib;
        }
        if (a->type() != b->type())
            return a->type() < b->type();
        return a->localisedName(QString()) < b->localisedName(QString());
    }

    const int categoryA = groupCategory(a), categoryB = groupCategory(b);
    if (categoryA != categoryB)
        return categoryA < categoryB;
    // System groups follow packOrder and then their names; imported and user groups sort by name
    // only.
    if (categoryA == SystemGroup) {
        const int rankA = packRank(a, context.packOrder), rankB = packRank(b, context.packOrder);
        if (rankA != rankB)
            return rankA < rankB;
    }
    return a->localisedName(QString()) < b->localisedName(QString());
}

PresetManager::PresetManager(QObject* parent) : QObject(parent)
{
    registerPresetMetaTypes();
    qRegisterMetaType<PresetGroup*>("PresetGroup*");
    qRegisterMetaType<QList<PresetGroup*>>("QList<PresetGroup*>");
}

PresetManager::~PresetManager()
{
    // The manager owns every adopted group and deletes them with itself.
    qDeleteAll(m_groups);
}

void PresetManager::markPackOrLoose(PresetGroup* group)
{
    // An empty uuid marks a loose group and any other uuid a pack; setPack(true) then renumbers
    // the presets' series.
    group->setLoose(group->uuid().isEmpty());
    group->setPack(!group->uuid().isEmpty());
}

void PresetManager::adoptGroup(PresetGroup* group, int position)
{
    // Neither checks position nor emits: insertGroup emits for one group, and insertGroups sends a
    // single signal for the batch.
    m_groups.insert(position, group);
    connect(group, &PresetGroup::presetAboutToBeRemoved, this, &PresetManager::presetAboutToBeRemoved);
    connect(group, &PresetGroup::presetRemoved, this, &PresetManager::presetRemoved);
    connect(group, &PresetGroup::presetAdded, this, &PresetManager::presetAdded);
    connect(group, &PresetGroup::presetChanged, this, &PresetManager::presetChanged);
    connect(group, &PresetGroup::presetsAdded, this,
            [this, group](const QList<SharedPreset>& presets) { emit presetsAdded(group, presets); });
    markPackOrLoose(group);
}

void PresetManager::insertGroup(PresetGroup* group, int position)
{
    if (!group)
        return;
    adoptGroup(group, position);
    emit presetGroupAdded(group, position);
}

void PresetManager::insertGroups(QList<PresetGroup*> groups, int position)
{
    for (int i = 0; i < groups.size(); ++i)
        adoptGroup(groups.at(i), position + i);
    emit presetGroupsAdded(groups, position);
}

bool PresetManager::isPinned(PresetGroup* group) const
{
    return group->localisedName(QString()) == AppEnvironment::favoritesGroupName() || group == m_pinnedGroup
        || group->isReadOnly();
}

int PresetManager::skipPinnedGroups() const
{
    int position = 0;
    // Counts only the leading run; a pinned group after the first unpinned one is not skipped.
    while (position < m_groups.size() && isPinned(m_groups.at(position)))
        ++position;
    return position;
}

void PresetManager::sortedAddGroup(PresetGroup* group)
{
    if (!group)
        return;
    // The order asks whether the new group is a pack: mark it before looking for its place.
    markPackOrLoose(group);
    int position;
    if (AppEnvironment::isPhotoIdentity()) {
        const GroupSortContext context(m_groups);
        position = int(std::upper_bound(m_groups.begin(), m_groups.end(), group,
                                        [&context](PresetGroup* a, PresetGroup* b) { return compareGroups(a, b, context); })
                       - m_groups.begin());
    } else {
        const int firstUnpinned = skipPinnedGroups();
        if (group->isReadOnly()) {
            // A read-only group is itself pinned, so it joins the end of the pinned block.
            position = firstUnpinned;
        } else {
            const QString name = group->localisedName(QString());
            // Example: [Favorites, "B", "D"] and a new "C" give firstUnpinned 1, and the search
            // stops before "D" at position 2. A second "B" would go after the first.
            position = int(std::upper_bound(m_groups.begin() + firstUnpinned, m_groups.end(), name,
                                            [](const QString& n, PresetGroup* listed) {
                                                return n < listed->localisedName(QString());
                                            })
                           - m_groups.begin());
        }
    }
    insertGroup(group, position);
}

void PresetManager::removeGroup(PresetGroup* group)
{
    // A group the manager does not hold is ignored: it is neither announced nor deleted.
    if (m_groups.isEmpty() || !m_groups.contains(group))
        return;
    emit presetGroupAboutToBeRemoved(group);

    // The host watches the preset folder through the notifier; deleting our own file is no news.
    QObject* notifier = m_notifier;
    // The earlier blocked state is restored at the end, so a caller that had already blocked the
    // notifier keeps it blocked.
    const bool wasBlocked = notifier ? notifier->signalsBlocked() : false;
    if (notifier)
        notifier->blockSignals(true);
    // Decided before anything changes, by reading the file on disk to see whether this group is
    // its only content.
    const QString file = ownPresetFile(group);
    // Presets of the group held elsewhere (a view, a document's state) keep their own settings:
    // they read them before the file goes.
    if (!file.isEmpty())
        for (const SharedPreset& preset : group->presets())
            if (preset->group == group)
                preset->ensurePresetParams();
    // A failed delete is only logged; the group is removed and deleted anyway.
    if (!file.isEmpty() && !QFile::remove(file))
        qCWarning(managerLogCategory) << "Could not delete the preset file" << file << "of a removed group";
    m_groups.removeOne(group);
    // The pinned pointer is cleared before delete, so it never refers to a freed group.
    if (m_pinnedGroup == group)
        m_pinnedGroup = nullptr;
    delete group;
    if (notifier)
        notifier->blockSignals(wasBlocked);
}

QString PresetManager::ownPresetFile(PresetGroup* group)
{
    if (!group || group->isReadOnly() || group->isSystem() || group->filePath().isEmpty())
        return QString();
    PresetFileContents contents = readPresetFile(group->filePath(), true, false, false);
    // A file that fails to read, holds another group or holds any loose preset stays on disk,
    // because the answer is then empty.
    const bool alone = contents.errorString.isEmpty() && contents.groups.size() == 1 && contents.presets.isEmpty();
    // Frees the groups just read; they are copies from disk, not the group passed in.
    contents.discard();
    return alone ? group->filePath() : QString();
}

SharedPreset PresetManager::composePreset(const SharedPreset& basePreset, const SharedPreset& persistentPreset)
{
    SharedPreset composed = makeSharedPreset();
    // The composed preset starts as a copy of the persistent preset and keeps links to both
    // inputs.
    composed->copyFrom(persistentPreset);
    composed->setBasePreset(basePreset);
    composed->setPersistentPreset(persistentPreset);
    return composed;
}

QString PresetManager::presetFileName(const QString& name)
{
    static const QRegularExpression unsafe(
        QStringLiteral("[") + QRegularExpression::escape(QStringLiteral("'!*,?|¡¿<>\\/:;^")) + QStringLiteral("]"));
    // Example: "  My:  Look? " simplifies to "My: Look?" and loses ":" and "?", giving "My Look".
    // Only one leading dot goes, so "..x" becomes ".x".
    QString stem = name.simplified();
    stem.remove(unsafe);
    if (stem.startsWith(QLatin1Char('.')))
        stem.remove(0, 1);
    if (stem.isEmpty())
        stem = AppEnvironment::isPhotoIdentity() ? QStringLiteral("solvane") : QStringLiteral("preset");
    return stem;
}

QString PresetManager::presetFilePath(PresetGroup* group, const QString& folder)
{
    QString path = folder.isEmpty() ? AppEnvironment::presetsPath() : folder;
    const QString stem = presetFileName(group->localisedName(QString()));
    QString prefix;
    if (AppEnvironment::isPhotoIdentity() && group->isDevelop()) {
        // A develop group's prefix names its pack and its first preset's uid, or the scene uid
        // when the group is empty; -1 becomes 0. Example: uuid "abc" and first uid 2001 give
        // "develop_abc_2001_".
        int uid = group->presets().isEmpty() ? group->sceneUid() : group->presets().first()->uid;
        if (uid == -1)
            uid = 0;
        prefix = QStringLiteral("develop_%1_%2_").arg(group->uuid()).arg(uid);
    }
    // The separator is added only when missing, so folder may end with one or not.
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path + prefix + stem + AppEnvironment::presetFileExtension();
}

bool PresetManager::deletePresetFile(PresetGroup* group, const QString& folder)
{
    // The path is recomputed from the group's current name. A null group or a failed remove
    // answers false.
    return group && QFile::remove(presetFilePath(group, folder));
}
