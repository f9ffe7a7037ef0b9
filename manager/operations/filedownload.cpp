/*
 * Downloads a URL into a file so that the target is replaced only by a complete, accepted body.
 * The body goes into a temporary file beside the target that carries this process's id;
 * HttpGetOperation writes into it, the caller's accept() checks it, and a rename then puts it in
 * the target's place. pathBeside keeps such working names within the file name limit by dropping
 * the start of the target's name. removeDeadDownloads uses the id in those names to delete only
 * files whose writer has ended, and removeInterruptedWork runs that together with the installer's
 * own cleanup.
 */
#include "manager/operations/filedownload.h"

#include "manager/app/logging.h"
#include "manager/operations/httpgetoperation.h"
#include "sys/msi/msi.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

namespace {

const char kTemporaryMark[] = ".dl";

// True unless the process is known to be gone.
bool processMayRun(qint64 pid)
{
#ifdef Q_OS_UNIX
    // A pid of zero or below is never probed. Signal 0 only checks that the process exists, and
    // any failure other than ESRCH (EPERM for another user's process, say) still counts as
    // running.
    return pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#else
    Q_UNUSED(pid)
    return true;
#endif
}

} // namespace

QString pathBeside(const QString &target, const QString &suffix)
{
    const QFileInfo place(target);
    QString name = place.fileName();
    // With a suffix of ".dl1234-XXXXXX" (14 bytes) the name may keep 241 bytes.
    const int room = kMaxFileNameBytes - suffix.toUtf8().size();
    while (!name.isEmpty() && name.toUtf8().size() > room)
        name.remove(0, name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1);
    return place.path() + QLatin1Char('/') + name + suffix;
}

bool downloadToFile(const FileDownload &download, DownloadFailure *failure)
{
    DownloadFailure ignored;
    DownloadFailure &why = failure ? *failure : ignored;
    why = DownloadFailure::None;
    QDir().mkpath(QFileInfo(download.target).absolutePath());
    // QTemporaryFile fills in the six X's. The ".dl<pid>-" part of the name is what
    // removeDeadDownloads looks for.
    QTemporaryFile file(pathBeside(download.target, QLatin1String(kTemporaryMark) +
                                                        QString::number(QCoreApplication::applicationPid()) +
                                                        QStringLiteral("-XXXXXX")));
    if (!file.open()) {
        qCWarning(managerLogCategory) << "Can't create a file beside" << download.target << ":" << file.errorString();
        why = DownloadFailure::Storage;
        return false;
    }
    // Only the name is needed from here on. HttpGetOperation sees a QTemporaryFile and reopens it
    // to copy the body in.
    file.close();
    {
        // The scope ends the operation, and with it its part file and reply, before the result is
        // checked and moved.
        HttpGetOperation get(download.url, &file, true);
        get.setMaximumSize(download.maximumSize);
        if (download.timeoutMs > 0) {
            HttpGetOperation::Timeouts limits = HttpGetOperation::defaultTimeouts();
            limits.totalMs = download.timeoutMs;
            get.setTimeouts(limits);
        }
        if (download.progress)
            QObject::connect(&get, &Operation::progress, download.progress);
        if (get.exec() != Operation::Success) {
            // storageFailed() separates a disk that failed from a transfer that failed.
            why = get.storageFailed() ? DownloadFailure::Storage : DownloadFailure::Transfer;
            return false;
        }
    }
    if (download.accept && !download.accept(file.fileName())) {
        why = DownloadFailure::Rejected;
        return false;
    }
    // After this the destructor no longer deletes the file, so the renamed target survives, and a
    // failed rename must remove the file by hand.
    file.setAutoRemove(false);
    // QFile::rename does not overwrite an existing file.
    QFile::remove(download.target);
    if (!file.rename(download.target)) {
        qCWarning(managerLogCategory) << "Can't write" << download.target << ":" << file.errorString();
        QFile::remove(file.fileName());
        why = DownloadFailure::Storage;
        return false;
    }
    return true;
}

int removeDeadDownloads(const QString &folder)
{
    // Matches "<name>.dl<pid>-<6 letters or digits>", which is a download file, optionally
    // followed by ".<6>.part", which is HttpGetOperation's part file beside it.
    static const QRegularExpression temporary(QStringLiteral("^.+\\.dl(\\d+)-[A-Za-z0-9]{6}(\\.[A-Za-z0-9]{6}\\.part)?$"));
    const QDir dir(folder);
    int removed = 0;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = temporary.match(name);
        // Files of other names, and files whose process may still be running, stay.
        if (!match.hasMatch() || processMayRun(match.captured(1).toLongLong()))
            continue;
        if (QFile::remove(dir.filePath(name))) {
            qCDebug(managerLogCategory) << "Removed" << name << "left by a download that did not end";
            ++removed;
        }
    }
    return removed;
}

void removeInterruptedWork(const QString &installerFolder)
{
    removeDeadDownloads(installerFolder);
    // The installer's cleanup returns how many folders it removed; a log line is written only when
    // it removed some.
    const int scratch = msiRemoveInterruptedWork();
    if (scratch > 0)
        qCDebug(managerLogCategory) << "Removed" << scratch << "folders left by installs that did not end";
}
