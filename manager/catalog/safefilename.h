// Names that come from the server and become file or folder names must stay inside their
// folder: no path separators, no "..", not empty, no longer than a file name may be.
#pragma once

#include "manager/operations/filedownload.h" // kMaxFileNameBytes

#include <QString>

// True when `name` may be used as one file or folder name below a folder of ours, also with
// `suffixBytes` more bytes after it; otherwise false with the reason in *why.
bool isSafeFileName(const QString &name, QString *why = nullptr, int suffixBytes = 0);
