/*
 * Checks a name that came from the server against the rules for one file or folder name, and
 * reports the first rule it breaks.
 */
#include "manager/catalog/safefilename.h"

bool isSafeFileName(const QString &name, QString *why, int suffixBytes)
{
    const char *reason = nullptr;
    // The checks run in order and the first one that fails gives the reason, so "../x" is reported
    // as a path separator, not as a dot name.
    if (name.isEmpty())
        reason = "empty name";
    else if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        reason = "path separator in name";
    else if (name.contains(QLatin1String("..")) || name == QLatin1String("."))
        reason = "dot name";
    else if (name.contains(QChar(0)))
        reason = "NUL in name";
    else if (name.size() + suffixBytes > kMaxFileNameBytes || name.toUtf8().size() + suffixBytes > kMaxFileNameBytes)
        reason = "name too long";
    if (reason && why)
        *why = QString::fromLatin1(reason);
    return !reason;
}
