// The process table as /proc shows it: "pid (name) state ppid ... utime stime ...", where the
// name may hold blanks and parentheses, so fields are counted from the last ')'.
#include "manager/app/processstate.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>

#include <cerrno>

#include <signal.h>

namespace {

// The fields after the name: [0] is the state, [1] the parent's id, [11] utime and [12] stime.
// Empty when the process table has no entry for the process.
QList<QByteArray> statFields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : line.mid(end + 2).split(' ');
}

constexpr int kStateField = 0;
constexpr int kParentField = 1;
constexpr int kUserTimeField = 11;
constexpr int kSystemTimeField = 12;

// The processor time of a process's fields, in clock ticks; -1 when they do not say.
qint64 ticksOf(const QList<QByteArray>& fields) {
    if (fields.size() <= kSystemTimeField)
        return -1;
    bool userRead = false, systemRead = false;
    const qint64 user = fields.at(kUserTimeField).toLongLong(&userRead);
    const qint64 system = fields.at(kSystemTimeField).toLongLong(&systemRead);
    return userRead && systemRead ? user + system : -1;
}

struct TableEntry {
    qint64 parent;  // the parent's process id
    qint64 ticks;   // processor time so far, in clock ticks
};

// Every process of the table by its id. A process that ends while the table is read is left out.
QHash<qint64, TableEntry> processTable() {
    QHash<qint64, TableEntry> table;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool isId = false;
        const qint64 pid = name.toLongLong(&isId);
        if (!isId)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        const qint64 ticks = ticksOf(fields);
        if (ticks >= 0)
            table.insert(pid, TableEntry{fields.at(kParentField).toLongLong(), ticks});
    }
    return table;
}

// Whether `pid` is `ancestor` or descends from it without descending from `excluded` on the way.
// The walk is bounded by the table's size: a table read while processes come and go may hold a
// parent id that a newer process has taken.
bool descendsFrom(const QHash<qint64, TableEntry>& table, qint64 pid, qint64 ancestor, qint64 excluded) {
    for (int step = 0; step <= table.size() && pid > 0; ++step) {
        if (pid == excluded)
            return false;
        if (pid == ancestor)
            return true;
        const auto entry = table.constFind(pid);
        if (entry == table.constEnd())
            return false;
        pid = entry->parent;
    }
    return false;
}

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

bool processStopped(qint64 pid) {
    if (pid <= 0)
        return false;
    const QList<QByteArray> fields = statFields(pid);
    if (fields.isEmpty())
        return false;
    const QByteArray state = fields.at(kStateField);
    return state == "T" || state == "t";
}

qint64 processTreeCpuTicks(qint64 pid, qint64 excluded) {
    if (pid <= 0)
        return -1;
    const QHash<qint64, TableEntry> table = processTable();
    if (!table.contains(pid))
        return -1;
    qint64 total = 0;
    for (auto entry = table.constBegin(); entry != table.constEnd(); ++entry) {
        if (descendsFrom(table, entry.key(), pid, excluded))
            total += entry->ticks;
    }
    return total;
}
