// Downloads into a file without ever leaving a partial or unwanted file behind: the body goes
// into a temporary file next to the target, which replaces the target only when the transfer
// succeeded and the caller accepted what arrived. Runs an HttpGetOperation with exec(), so it
// waits in a nested event loop on the calling thread.
//
// The temporary files carry the id of the process writing them ("<target>.dl<pid>-XXXXXX" and
// names that begin so), so that a later run can remove what a killed one left without touching
// what a live one is writing.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

struct FileDownload {
    QUrl url;
    QString target;                             // replaced on success only
    int timeoutMs = 0;                          // the whole transfer; 0: the default limit
    qint64 maximumSize = 0;                     // most bytes expected; 0: no bound
    std::function<void(float)> progress;        // fraction of the body received; may be empty
    std::function<bool(const QString &)> accept; // checks the downloaded file; may be empty
};

// The most bytes (UTF-8) of one file name.
constexpr int kMaxFileNameBytes = 255;

// A path in the target's folder for a file that works for the target: the target's file name
// followed by `suffix`, with as many of the name's first characters left out as the limit of
// kMaxFileNameBytes asks (the suffix, which tells the file's kind, stays whole). A target whose
// name is at the limit keeps working files of lawful names.
QString pathBeside(const QString &target, const QString &suffix);

// Why a download did not replace its target.
enum class DownloadFailure {
    None,
    Transfer, // the server or the network failed, or the time ran out
    Storage,  // the body could not be written to disk: full, or not writable
    Rejected, // the caller's accept() turned the file down
};

// True when the target now holds the downloaded body. The target's folder is created when missing.
// On failure *failure (when given) says why; the reason itself is logged.
bool downloadToFile(const FileDownload &download, DownloadFailure *failure = nullptr);

// Removes the temporary download files in `folder` whose process is gone (a run killed half-way);
// answers how many. Files of running processes stay.
int removeDeadDownloads(const QString &folder);

// What a run killed half-way left: its downloads in the installer folder and the installer's
// scratch folders. Run once at start, on the controller thread, before any operation.
void removeInterruptedWork(const QString &installerFolder);
