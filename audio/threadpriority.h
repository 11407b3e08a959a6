#pragma once

// Raising the calling thread to the highest scheduling priority the system
// lets this process have, for threads that keep a real-time cadence.

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Sets the thread's timer slack to the minimum, then tries a real-time policy
// (SCHED_FIFO within RLIMIT_RTPRIO, or up to a level below the kernel's own
// real-time threads when privileged); where that is refused, asks the
// desktop's RealtimeKit service on the system bus (which needs RLIMIT_RTTIME
// set to its limit, for the whole process); then the lowest nice value
// RLIMIT_NICE allows, then RealtimeKit's. Never fails and never complains:
// returns what it got, e.g. "SCHED_FIFO 80", "SCHED_RR 20 (RealtimeKit)",
// "nice -10" or "default".
QString raiseThreadPriority();
// The same for another thread of this process, by its kernel thread ID (the
// timer slack stays: only a thread can set its own).
QString raiseThreadPriority(quint64 tid);
// The same for every thread of this process with this name (as in
// /proc/self/task/*/comm) that still runs under the default policy, such as
// a library's own thread that the sound depends on; what each got.
QStringList raiseThreadsNamed(const QString &name);
