// Reading and writing preset files.
#include "editing/model/preset_file.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtDebug>

#include "editing/model/preset_group.h"
#include "editing/model/preset_profile_element.h"
#include "editing/model/preset_text.h"
#include "manager/app/environment.h"
#include "manager/app/logging.h"

namespace {

// The "PresetFile" context is also the one PresetBudget uses for its error texts, so every message
// of a file read shares one translation context.
QString tr(const char* text) { return QCoreApplication::translate("PresetFile", text); }

void logReaderError(const QXmlStreamReader& reader)
{
    qCDebug(managerLogCategory) << "   Error Type:" << reader.error();
    qCDebug(managerLogCategory) << " Error String:" << reader.errorString();
    qCDebug(managerLogCategory) << "  Line Number:" << reader.lineNumber();
    qCDebug(managerLogCategory) << "Column Number:" << reader.columnNumber();
    qCDebug(managerLogCategory) << " Char. Offset:" << reader.characterOffset();
}

QString readerErrorText(const QString& path, const QXmlStreamReader& reader)
{
    return tr("%1: %2 (line %3, column %4)")
        .arg(path, reader.errorString())
        .arg(reader.lineNumber())
        .arg(reader.columnNumber());
}

// Writes one "group" element. An empty uuid or names map is left out. The scalar settings come
// next, then every listed preset, then one bare "profile" for each remaining mapped uid.
void writeGroup(QXmlStreamWriter& writer, PresetGroup& group)
{
    writer.writeStartElement(QStringLiteral("group"));
    if (!group.uuid().isEmpty())
        writer.writeAttribute(QStringLiteral("uuid"), group.uuid());
    if (!group.names().isEmpty()) {
        writer.writeStartElement(QStringLiteral("names"));
        for (auto it = group.names().constBegin(); it != group.names().constEnd(); ++it) {
            writer.writeStartElement(QStringLiteral("name"));
            writer.writeAttribute(QStringLiteral("lang"), it.key());
            writer.writeCharacters(it.value());
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    // The type first: in editor mode it decides what "readonly5" means.
    writer.writeTextElement(QStringLiteral("type"), groupTypeWord(group.type()));
    writer.writeTextElement(QStringLiteral("readonly5"), presetBoolText(group.isReadOnly()));
    writer.writeTextElement(QStringLiteral("default_uid"), QString::number(group.defaultUid()));
    writer.writeTextElement(QStringLiteral("scene_uid"), QString::number(group.sceneUid()));
    writer.writeTextElement(QStringLiteral("develop"), presetBoolText(group.isDevelop()));

    // Starts from every uid the group read and strikes out each listed preset's uid. Example:
    // uidMap {5:5, 7:5, 9:9} with preset 5 listed leaves {7:5, 9:9}; 7 is written with mapto 5,
    // and 9 is dropped below.
    QMap<int, int> unlisted = group.uidMap();
    for (const SharedPreset& preset : group.presets()) {
        writePreset(*preset, writer);
        unlisted.remove(preset->uid);
    }
    // Mapped presets carry nothing but the uid they stand for.
    for (auto it = unlisted.constBegin(); it != unlisted.constEnd(); ++it) {
        // A self-mapped uid whose preset is no longer listed has neither a preset nor a target to
        // write, so it leaves the file.
        if (it.key() == it.value())
            continue;
        writer.writeStartElement(QStringLiteral("profile"));
        writer.writeTextElement(QStringLiteral("uid"), QString::number(it.key()));
        writer.writeTextElement(QStringLiteral("mapto"), QString::number(it.value()));
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

} // namespace

// Loose presets are searched before groups, and groups in list order; the first exact display-name
// match wins. Only the groups' search also maps the automatic preset's old name.
SharedPreset PresetFileContents::findPreset(const QString& name) const
{
    // The UI language is looked up once, not once per preset: it comes from the settings.
    const QString language = AppEnvironment::uiLanguageCode();
    for (const SharedPreset& preset : presets)
        if (preset->presetDisplayName(language) == name)
            return preset;
    for (PresetGroup* group : groups)
        if (const SharedPreset preset = group->findPresetByName(name, language))
            return preset;
    return SharedPreset();
}

// The contents own their groups as raw pointers: a caller that does not hand the groups on must
// call this or they leak. The presets only lose this shared reference.
void PresetFileContents::discard()
{
    qDeleteAll(groups);
    groups.clear();
    presets.clear();
}

QString presetsRootElementName()
{
    // The reader rejects any document whose first element has another name, so a file written
    // under one identity does not load under the other.
    return AppEnvironment::isPhotoIdentity() ? QStringLiteral("solvaneProfiles") : QStringLiteral("profiles");
}

namespace {

// Reads a whole document from device; path becomes the groups' file, label names the document in
// errors.
PresetFileContents readPresetDocument(QIODevice& device, const QString& path, const QString& label, bool namesOnly,
                                      bool isSystem, bool withIcons)
{
    PresetFileContents contents;
    contents.path = path;
    // Checked before the reader touches a byte, so an oversized document yields only this message
    // and no groups or presets.
    if (device.size() > kMaxPresetFileBytes) {
        contents.errorString = tr("%1: the file holds %2 bytes, more than the %3 a preset file may hold")
                                   .arg(label)
                                   .arg(device.size())
                                   .arg(kMaxPresetFileBytes);
        return contents;
    }

    const QString rootName = presetsRootElementName();
    bool sawRoot = false;
    // One budget for the whole document: groups and every preset, loose or inside a group, draw
    // from it, so the per-file limits hold however the presets are split.
    PresetBudget budget;
    QXmlStreamReader reader(&device);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        // Only the first start element can be taken as the root; a later element of the same name
        // falls to the branches below.
        if (name == rootName && !sawRoot) {
            sawRoot = true; // its attributes mean nothing to us; go on with its children
        } else if (!sawRoot) {
            // A wrong root is skipped whole, so nothing is read from it; a reader error found
            // later replaces this text.
            contents.errorString = tr("%1: not a preset file of this application (root element \"%2\", expected \"%3\")")
                                       .arg(label, name.toString(), rootName);
            reader.skipCurrentElement();
        } else if (name == QLatin1String("group")) {
            // When the budget is spent, takeGroup raises a reader error and group stays null,
            // which the error branch handles; deleting a null pointer does nothing.
            PresetGroup* group = budget.takeGroup(reader) ? readPresetGroup(reader, namesOnly, isSystem, withIcons, &budget)
                                                          : nullptr;
            // A failed group is logged and dropped entirely. The continue then ends the loop,
            // because atEnd turns true once the reader is in error; the message is set after the
            // loop.
            if (reader.hasError()) {
                logReaderError(reader);
                delete group;
                continue;
            }
            // For readPresetData the path is empty, so ownPresetFile never offers the file of
            // these groups for deletion.
            group->setFilePath(path);
            contents.groups.append(group);
        } else if (name == QLatin1String("profile")) {
            if (!budget.takePreset(reader))
                continue;
            const SharedPreset preset = readPreset(reader, namesOnly, isSystem, withIcons);
            // A preset whose reading failed is discarded rather than appended half-read.
            if (preset && !reader.hasError())
                contents.presets.append(preset);
        } else {
            reader.skipCurrentElement();
        }
    }
    // This replaces any earlier text, such as the wrong-root message. Groups and presets read
    // before the error stay in the contents.
    if (reader.hasError())
        contents.errorString = readerErrorText(label, reader);
    return contents;
}

} // namespace

PresetFileContents readPresetFile(const QString& path, bool namesOnly, bool isSystem, bool withIcons)
{
    QFile file(path);
    // An open failure yields contents that hold nothing but errorString; their path stays empty.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        PresetFileContents contents;
        contents.errorString = tr("%1: %2").arg(path, file.errorString());
        return contents;
    }
    return readPresetDocument(file, path, path, namesOnly, isSystem, withIcons);
}

PresetFileContents readPresetData(const QByteArray& document, bool namesOnly, bool isSystem, bool withIcons)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    // Groups read from memory get an empty file path, and errors name the document by this phrase
    // instead of a path.
    return readPresetDocument(buffer, QString(), tr("preset data"), namesOnly, isSystem, withIcons);
}

bool writePresetFile(const QString& path, const QList<PresetGroup*>& groups, const QList<SharedPreset>& presets,
                     QString* errorString)
{
    // Stores the message only when the caller asked for one and always answers false, so each
    // failure is a single return.
    const auto fail = [errorString](const QString& text) {
        if (errorString)
            *errorString = text;
        return false;
    };

    // Load every stack before the target is opened: loading may read this very file.
    for (PresetGroup* group : groups)
        for (const SharedPreset& preset : group->presets())
            preset->ensurePresetParams();
    for (const SharedPreset& preset : presets)
        preset->ensurePresetParams();

    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(presetsRootElementName());
    for (PresetGroup* group : groups)
        writeGroup(writer, *group);
    for (const SharedPreset& preset : presets)
        writePreset(*preset, writer);
    writer.writeEndElement();
    writer.writeEndDocument();

    // Unbuffered, so that a short write (disk full, size limit) shows in write's count: a buffered
    // save file reports every byte written and commits what reached the disk.
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so each failure
    // below leaves the previous file as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(tr("%1: %2").arg(path, file.errorString()));
    if (file.write(document) != document.size()) {
        // A short write without a device error still gets a message, so this failure never reports
        // an empty reason.
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : tr("the file could not be written whole");
        // After cancelWriting, commit cannot succeed, and the temporary file is discarded when
        // file is destroyed.
        file.cancelWriting();
        return fail(tr("%1: %2").arg(path, reason));
    }
    if (!file.commit())
        return fail(tr("%1: %2").arg(path, file.errorString()));
    return true;
}
