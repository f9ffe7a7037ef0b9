// The process table as /proc shows it: "pid (name) state ppid ... utime stime ...", where the
// name may hold blanks and parentheses, so fields are counted from the last ')'.
#include "manager/app/processstate.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>

#include <signal.h>

namespace {

// The fields after the name: [0] is the state, [11] utime and [12] stime. Empty when the
// process table has no entry for the process.
QList<QByteArray> statFields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : line.mid(end + 2).split(' ');
}

constexpr int kStateField = 0;
constexpr int kUserTimeField = 11;
constexpr int kSystemTimeField = 12;

}  // namespace

bool processRuns(qint64 pid) {
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    const QList<QByteArray> fields = statFields(pid);
    if (fields.isEmpty())
        return true;  // no process table to look in: the id is all there is
    const QByteArray state = fields.at(kStateField);
    return state != "Z" && state != "X";
}

qint64 processCpuTicks(qint64 pid) {
    if (pid <= 0)
        return -1;
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() <= kSystemTimeField)
        return -1;
    bool userRead = false, systemRead = false;
    const qint64 user = fields.at(kUserTimeField).toLongLong(&userRead);
    const qint64 system = fields.at(kSystemTimeField).toLongLong(&systemRead);
    return userRead && systemRead ? user + system : -1;
}
