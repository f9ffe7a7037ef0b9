// What the process table says of another process: whether it runs or is stopped, and how much
// processor time it and the processes it started have had (a process that keeps getting some is
// at work, one that gets none is stopped or waiting).
#pragma once

#include <QtGlobal>

// Whether a process with this id runs (a process of another user counts). A process that has
// ended but was not yet collected by its parent (a zombie) still has its id, yet it has closed
// everything it had open: it counts as ended.
bool processRuns(qint64 pid);

// Whether the process is stopped (by a signal, or by a debugger): it runs no instruction until it
// is continued. False for a process that has ended or that the table does not show.
bool processStopped(qint64 pid);

// The processor time used so far by the process and by every process it started that is still
// there (their children, and so on), leaving out `excluded` and the processes that one started;
// in the system's clock ticks. -1 when the process table cannot say (no such process, or no
// process table to read). A process that waits on a helper it started works through the helper.
qint64 processTreeCpuTicks(qint64 pid, qint64 excluded);
