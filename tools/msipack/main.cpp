// msipack: builds an installer package from a folder that holds "manifest.json" (the package
// manifest without its "Files" list) and the product's files below "files/". The files are
// packed in sorted path order, so the same folder always gives the same bytes.
//
// A package holds plain files only. A link to a file inside "files/" is packed as a copy of that
// file; a link that leads out of "files/", a link to a folder, a dangling link and anything that
// is not a plain file (a pipe, a device) are refused with a message naming it, and no package is
// written.
//
//   msipack <source folder> <package file>
#include "sys/msi/package.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "msipack: %s\n", qPrintable(message));
    return 1;
}

// The files below `root`, as sorted relative paths, or false with *error.
bool collectFiles(const QString& root, QStringList* paths, QString* error) {
    const QDir rootDir(root);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    QDirIterator walk(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo entry = walk.fileInfo();
        const QString relative = rootDir.relativeFilePath(path);
        if (entry.isSymLink()) {
            const QString target = entry.canonicalFilePath();
            if (target.isEmpty()) {
                *error = QStringLiteral("%1 is a link to nothing").arg(path);
                return false;
            }
            if (!target.startsWith(canonicalRoot + QLatin1Char('/'))) {
                *error = QStringLiteral("%1 is a link to %2, outside %3; copy the file in instead")
                             .arg(path, entry.symLinkTarget(), root);
                return false;
            }
            if (!QFileInfo(target).isFile()) {
                *error = QStringLiteral("%1 is a link to a folder; packages hold files only, so copy the folder in "
                                        "instead")
                             .arg(path);
                return false;
            }
            *paths << relative;
        } else if (entry.isDir()) {
            continue;  // walked into
        } else if (entry.isFile()) {
            *paths << relative;
        } else {
            *error = QStringLiteral("%1 is not a plain file").arg(path);
            return false;
        }
    }
    paths->sort();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return fail(QStringLiteral("usage: msipack <source folder> <package file>"));
    const QDir source(QFileInfo(arguments[1]).absoluteFilePath());

    QFile manifestFile(source.filePath(QStringLiteral("manifest.json")));
    if (!manifestFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(manifestFile.fileName()));
    QJsonParseError parseError;
    const QJsonObject object = QJsonDocument::fromJson(manifestFile.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1: %2").arg(manifestFile.fileName(), parseError.errorString()));

    const msipackage::Manifest manifest = msipackage::manifestFromJson(object);

    const QString filesRoot = source.filePath(QStringLiteral("files"));
    if (!QFileInfo(filesRoot).isDir())
        return fail(QStringLiteral("%1 is not a folder").arg(filesRoot));
    QStringList paths;
    QString error;
    if (!collectFiles(filesRoot, &paths, &error))
        return fail(error);
    QList<QPair<QString, QByteArray>> contents;
    for (const QString& path : paths) {
        QFile file(QDir(filesRoot).filePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
        contents.append({path, file.readAll()});
    }

    if (!msipackage::writePackage(arguments[2], manifest, contents, &error))
        return fail(QStringLiteral("%1: %2").arg(arguments[2], error));
    return 0;
}
