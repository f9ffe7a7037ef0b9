// What the process table says of another process: whether it runs, and how much processor time
// it has had (a process that keeps getting some is at work, one that gets none is stopped or
// waiting).
#pragma once

#include <QtGlobal>

// Whether a process with this id runs (a process of another user counts). A process that has
// ended but was not yet collected by its parent (a zombie) still has its id, yet it has closed
// everything it had open: it counts as ended.
bool processRuns(qint64 pid);

// The processor time the process has used so far, in the system's clock ticks; -1 when the
// process table cannot say (no such process, or no process table to read).
qint64 processCpuTicks(qint64 pid);
