#pragma once

// Raising the calling thread to the highest scheduling priority the system
// lets this process have, for threads that keep a real-time cadence.

#include <QString>

// Tries a real-time policy first (SCHED_FIFO within RLIMIT_RTPRIO, or up to
// a level below the kernel's own real-time threads when privileged), then the
// lowest nice value RLIMIT_NICE allows. Never fails: returns what it got, e.g.
// "SCHED_FIFO 80", "nice -10" or "default".
QString raiseThreadPriority();
