#include "threadpriority.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The kernel's own real-time threads (watchdogs, migration) stay above.
constexpr int highestUsedRealtime = 80;
// How long the desktop's real-time service may take to answer.
constexpr int realtimeKitTimeoutMs = 1000;

const char realtimeKitService[] = "org.freedesktop.RealtimeKit1";
const char realtimeKitPath[] = "/org/freedesktop/RealtimeKit1";

QDBusMessage realtimeKitCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(realtimeKitService),
                                                       QLatin1String(realtimeKitPath),
                                                       QLatin1String(realtimeKitService), method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call, QDBus::Block, realtimeKitTimeoutMs);
}

// A property of the service as a 64-bit number; `fallback` when it cannot be read.
qint64 realtimeKitProperty(const char *name, qint64 fallback)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(realtimeKitService), QLatin1String(realtimeKitPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({QLatin1String(realtimeKitService), QLatin1String(name)});
    const QDBusMessage reply =
            QDBusConnection::systemBus().call(call, QDBus::Block, realtimeKitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = reply.arguments().first().value<QDBusVariant>().variant().toLongLong(&ok);
    return ok ? value : fallback;
}

bool realtimeKitAnswers()
{
    // Without an application object the bus library cannot run; without a
    // system bus there is nobody to ask.
    return QCoreApplication::instance() && QDBusConnection::systemBus().isConnected();
}

// Asks the desktop's RealtimeKit, as its sound servers do, for the real-time
// policy. The service grants it only to a process that cannot hog a CPU
// under it: RLIMIT_RTTIME (soft and hard) at most what the service names.
// The thread blocks every few milliseconds, far below such a limit.
QString realtimeThroughRealtimeKit(quint64 tid, int wanted)
{
    if (!realtimeKitAnswers())
        return QString();
    const qint64 maxPriority = realtimeKitProperty("MaxRealtimePriority", -1);
    const qint64 rttimeMax = realtimeKitProperty("RTTimeUSecMax", -1);
    if (maxPriority < 1 || rttimeMax <= 0)
        return QString();
    rlimit rttime = {};
    if (::getrlimit(RLIMIT_RTTIME, &rttime) != 0)
        return QString();
    if (rttime.rlim_max == RLIM_INFINITY || rttime.rlim_max > rlim_t(rttimeMax)) {
        rttime.rlim_cur = rttime.rlim_max = rlim_t(rttimeMax);
        if (::setrlimit(RLIMIT_RTTIME, &rttime) != 0)
            return QString();
    } else if (rttime.rlim_cur > rttime.rlim_max) {
        rttime.rlim_cur = rttime.rlim_max;
        ::setrlimit(RLIMIT_RTTIME, &rttime);
    }
    const int priority = int(std::min<qint64>(wanted, maxPriority));
    const QDBusMessage reply =
            realtimeKitCall(QStringLiteral("MakeThreadRealtimeWithPID"),
                            {QVariant::fromValue(quint64(::getpid())), QVariant::fromValue(tid),
                             QVariant::fromValue(quint32(priority))});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QString();
    // What the thread runs under now, as the kernel says.
    sched_param param = {};
    int policy = ::sched_getscheduler(pid_t(tid));
    if (policy < 0 || ::sched_getparam(pid_t(tid), &param) != 0)
        return QString();
    policy &= ~SCHED_RESET_ON_FORK;
    const char *name = policy == SCHED_FIFO ? "SCHED_FIFO"
            : policy == SCHED_RR            ? "SCHED_RR"
                                            : nullptr;
    if (!name)
        return QString();
    return QStringLiteral("%1 %2 (RealtimeKit)").arg(QLatin1String(name)).arg(param.sched_priority);
}

// The same service's high priority (a negative nice value), for when it
// refuses real time.
QString niceThroughRealtimeKit(quint64 tid)
{
    if (!realtimeKitAnswers())
        return QString();
    const qint64 minNice = realtimeKitProperty("MinNiceLevel", 0);
    if (minNice >= 0)
        return QString();
    const QDBusMessage reply =
            realtimeKitCall(QStringLiteral("MakeThreadHighPriorityWithPID"),
                            {QVariant::fromValue(quint64(::getpid())), QVariant::fromValue(tid),
                             QVariant::fromValue(qint32(minNice))});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QString();
    return QStringLiteral("nice %1 (RealtimeKit)").arg(minNice);
}

} // namespace

QString raiseThreadPriority()
{
    // Wake-ups as close to their deadline as the timer allows.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return raiseThreadPriority(quint64(::syscall(SYS_gettid)));
}

QString raiseThreadPriority(quint64 tid)
{
    rlimit limit = {};
    int highest = std::min(::sched_get_priority_max(SCHED_FIFO), highestUsedRealtime);
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && ::geteuid() != 0)
        highest = std::min<int>(highest, int(limit.rlim_cur));
    for (int priority = highest; priority >= 1; priority = priority > 10 ? 10 : priority - 9) {
        sched_param param = {};
        param.sched_priority = priority;
        if (::sched_setscheduler(pid_t(tid), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
            return QStringLiteral("SCHED_FIFO %1").arg(priority);
    }

    // Refused: the desktop's service may grant it (quietly nothing when
    // there is none).
    const QString granted = realtimeThroughRealtimeKit(tid, highestUsedRealtime);
    if (!granted.isEmpty())
        return granted;

    // RLIMIT_NICE allows nice values down to 20 - rlim_cur.
    int nice = 0;
    if (::getrlimit(RLIMIT_NICE, &limit) == 0)
        nice = limit.rlim_cur == RLIM_INFINITY ? -20 : std::max(-20, 20 - int(limit.rlim_cur));
    if (::geteuid() == 0)
        nice = -20;
    for (int value = nice; value < 0; value += 5) {
        if (::setpriority(PRIO_PROCESS, id_t(tid), value) == 0)
            return QStringLiteral("nice %1").arg(value);
    }
    const QString higher = niceThroughRealtimeKit(tid);
    if (!higher.isEmpty())
        return higher;
    return QStringLiteral("default");
}

QStringList raiseThreadsNamed(const QString &name)
{
    QStringList got;
    const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly)
            || QString::fromLocal8Bit(comm.readAll()).trimmed() != name)
            continue;
        bool ok = false;
        const quint64 tid = task.toULongLong(&ok);
        if (!ok)
            continue;
        // Already raised (this call came before): left as it is.
        const int policy = ::sched_getscheduler(pid_t(tid));
        if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER)
            continue;
        got << raiseThreadPriority(tid);
    }
    return got;
}
