/*
 * Raises the calling thread as far as the system lets it and returns a text naming the result.
 * Real-time scheduling is tried first, then a negative nice value; if both are refused, the thread
 * keeps the scheduling it had.
 */
#include "threadpriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The kernel's own real-time threads (watchdogs, migration) stay above.
constexpr int highestUsedRealtime = 80;

} // namespace

QString raiseThreadPriority()
{
    // Wake-ups as close to their deadline as the timer allows.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    rlimit limit = {};
    int highest = std::min(::sched_get_priority_max(SCHED_FIFO), highestUsedRealtime);
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && ::geteuid() != 0)
        highest = std::min<int>(highest, int(limit.rlim_cur));
    // From 80 the tries are 80, 10 and 1; from 5 just 5. A limit of 0 skips the loop.
    for (int priority = highest; priority >= 1; priority = priority > 10 ? 10 : priority - 9) {
        sched_param param = {};
        param.sched_priority = priority;
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param)
            == 0)
            return QStringLiteral("SCHED_FIFO %1").arg(priority);
    }

    // RLIMIT_NICE allows nice values down to 20 - rlim_cur.
    const auto tid = id_t(::syscall(SYS_gettid));
    int nice = 0;
    if (::getrlimit(RLIMIT_NICE, &limit) == 0)
        nice = limit.rlim_cur == RLIM_INFINITY ? -20 : std::max(-20, 20 - int(limit.rlim_cur));
    if (::geteuid() == 0)
        nice = -20;
    // Without root, a limit of 30 gives -10, so -10 and -5 are tried; a limit of 20 or less gives
    // no negative value and skips the loop.
    for (int value = nice; value < 0; value += 5) {
        if (::setpriority(PRIO_PROCESS, tid, value) == 0)
            return QStringLiteral("nice %1").arg(value);
    }
    return QStringLiteral("default");
}
