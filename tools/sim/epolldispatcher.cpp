/*
 * Runs one thread's Qt event loop on epoll. A pass of processEvents() delivers posted events,
 * waits for a socket, the eventfd or the earliest timer, then calls the socket handlers and after
 * them the due timers. Handlers may register or remove notifiers and timers in the middle of a
 * pass, so descriptors and timer ids are gathered first and looked up again before use. A timer is
 * held twice, in the hash by id and in the schedule by due time, and both must change together.
 */
#include "epolldispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <cerrno>
#include <ctime>
#include <limits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int MaxEvents = 256;

// The slot in Watch::notifiers; activateSockets() and updateWatch() use the same numbers as
// literals, so the order must stay in step.
int typeIndex(QSocketNotifier::Type type)
{
    switch (type) {
    case QSocketNotifier::Read:
        return 0;
    case QSocketNotifier::Write:
        return 1;
    case QSocketNotifier::Exception:
        break;
    }
    return 2;
}

} // namespace

EpollDispatcher::EpollDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent)
{
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd >= 0 && wakeFd >= 0) {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = wakeFd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
    }
}

EpollDispatcher::~EpollDispatcher()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (epollFd >= 0)
        ::close(epollFd);
}

qint64 EpollDispatcher::nowNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Cleared before the posted events run, so an interrupt() made by one of their handlers still
    // stands at the test below and the pass does not sleep.
    interrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool alwaysReady = alwaysReadyCount > 0 && !(flags & QEventLoop::ExcludeSocketNotifiers);
    int timeoutMs = 0;
    if ((flags & QEventLoop::WaitForMoreEvents) && !interrupted && !alwaysReady) {
        timeoutMs = -1;
        if (!schedule.empty()) {
            const qint64 waitNs = schedule.begin()->first - nowNs();
            // Rounded up to whole milliseconds, as a shorter wait would end before the timer is
            // due: 1500000 ns gives 2 ms. The cap keeps the value within int.
            timeoutMs = waitNs <= 0 ? 0 : int(qMin<qint64>((waitNs + 999999) / 1000000, 1 << 30));
        }
    }
    if (timeoutMs != 0)
        emit aboutToBlock();
    epoll_event events[MaxEvents];
    int count = ::epoll_wait(epollFd, events, MaxEvents, timeoutMs);
    if (count < 0)
        count = 0; // EINTR: the signal's own notifier reports it
    if (timeoutMs != 0)
        emit awake();

    bool activated = false;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == wakeFd) {
            // One read clears the counter however many wakeUp() calls raised it. It comes before
            // the handlers, so a wakeUp() they make ends the next wait.
            eventfd_t value = 0;
            ::eventfd_read(wakeFd, &value);
        }
    }
    if (!(flags & QEventLoop::ExcludeSocketNotifiers)) {
        activated = activateSockets(events, count) || activated;
        if (alwaysReady)
            activated = activateAlwaysReady() || activated;
    }
    activated = activateTimers() || activated;
    return activated;
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
bool EpollDispatcher::hasPendingEvents()
{
    return false; // posted events wake the loop through the eventfd
}
#endif

void EpollDispatcher::activate(int fd, int type)
{
    // Looked up afresh: an earlier activation may have removed it.
    const auto it = watches.constFind(fd);
    if (it == watches.constEnd() || !it->notifiers[type])
        return;
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(it->notifiers[type], &event);
}

bool EpollDispatcher::activateSockets(const epoll_event *events, int count)
{
    bool activated = false;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd)
            continue;
        const quint32 ready = events[i].events;
        // epoll reports errors and hang-ups unasked. They go to both the read and the write slot,
        // so whichever notifier exists meets the failure in its own call.
        const bool failed = ready & (EPOLLERR | EPOLLHUP);
        if (ready & (EPOLLIN | EPOLLRDHUP) || failed) {
            activate(fd, 0);
            activated = true;
        }
        if (ready & EPOLLOUT || failed) {
            activate(fd, 1);
            activated = true;
        }
        if (ready & EPOLLPRI) {
            activate(fd, 2);
            activated = true;
        }
    }
    return activated;
}

bool EpollDispatcher::activateAlwaysReady()
{
    // Copied first, since a handler may change the hash under the loop.
    QList<int> fds;
    for (auto it = watches.cbegin(); it != watches.cend(); ++it) {
        if (it->alwaysReady)
            fds.append(it.key());
    }
    for (int fd : qAsConst(fds)) {
        for (int type = 0; type < 3; ++type)
            activate(fd, type);
    }
    return !fds.isEmpty();
}

bool EpollDispatcher::activateTimers()
{
    // Only the timers due now; one that comes due again while they run waits
    // for the next pass, so a zero timer cannot starve the sockets.
    const qint64 now = nowNs();
    QVector<int> due;
    for (auto it = schedule.begin(); it != schedule.end() && it->first <= now; ++it)
        due.append(it->second);
    for (int id : qAsConst(due)) {
        auto it = timers.find(id);
        // An earlier handler in this pass may have stopped the timer. The firing flag keeps a
        // timer whose handler runs a nested event loop from being delivered inside itself.
        if (it == timers.end() || it->firing)
            continue;
        schedule.erase({it->dueNs, id});
        const qint64 intervalNs = qint64(it->interval) * 1000000;
        // Counted from the due time, not from now, so lateness does not add up. With a 20 ms
        // interval, a timer due at 100 ms and run at 103 is next due at 120, but run at 125 it is
        // next due at 145.
        it->dueNs += intervalNs;
        if (it->dueNs <= now)
            it->dueNs = now + intervalNs; // missed periods are not made up
        schedule.insert({it->dueNs, id});
        it->firing = true;
        QObject *object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        it = timers.find(id); // the handler may have stopped or restarted it
        if (it != timers.end())
            it->firing = false;
    }
    return !due.isEmpty();
}

// Brings the epoll set in line with the slots of fd, and so must follow each change to them. An
// entry left without notifiers is dropped with its epoll registration and its share of
// alwaysReadyCount.
void EpollDispatcher::updateWatch(int fd)
{
    auto it = watches.find(fd);
    if (it == watches.end())
        return;
    quint32 mask = 0;
    if (it->notifiers[0])
        mask |= EPOLLIN;
    if (it->notifiers[1])
        mask |= EPOLLOUT;
    if (it->notifiers[2])
        mask |= EPOLLPRI;
    if (mask == 0) {
        if (it->inEpoll)
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        if (it->alwaysReady)
            --alwaysReadyCount;
        watches.erase(it);
        return;
    }
    if (it->alwaysReady)
        return;
    epoll_event event {};
    event.events = mask;
    event.data.fd = fd;
    if (::epoll_ctl(epollFd, it->inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0)
        it->inEpoll = true;
    else if (errno == EPERM) {
        it->alwaysReady = true; // poll() calls such a file always ready
        ++alwaysReadyCount;
    }
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    watches[fd].notifiers[typeIndex(notifier->type())] = notifier;
    updateWatch(fd);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    auto it = watches.find(fd);
    if (it == watches.end())
        return;
    // Cleared only while it still holds this notifier, as a later one for the same descriptor and
    // type may have taken the slot.
    QSocketNotifier *&slot = it->notifiers[typeIndex(notifier->type())];
    if (slot == notifier)
        slot = nullptr;
    updateWatch(fd);
}

void EpollDispatcher::registerTimer(int timerId, Interval interval, Qt::TimerType timerType,
                                    QObject *object)
{
    // A reused id must first lose its old schedule entry, which would otherwise outlive the timer
    // it was made for.
    unregisterTimer(timerId);
    Timer timer;
    timer.interval = int(qBound(Interval(0), interval, Interval(std::numeric_limits<int>::max())));
    timer.type = timerType;
    timer.object = object;
    timer.dueNs = nowNs() + qint64(timer.interval) * 1000000;
    timers.insert(timerId, timer);
    schedule.insert({timer.dueNs, timerId});
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto it = timers.find(timerId);
    if (it == timers.end())
        return false;
    schedule.erase({it->dueNs, timerId});
    timers.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    QList<int> ids;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        if (it->object == object)
            ids.append(it.key());
    }
    for (int id : qAsConst(ids))
        unregisterTimer(id);
    return !ids.isEmpty();
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        if (it->object == object)
            list.append(TimerInfo(it.key(), it->interval, it->type));
    }
    return list;
}

// Whole milliseconds rounded down, 0 for an overdue timer and -1 for an unknown id: 1.9 ms left
// gives 1.
int EpollDispatcher::remainingTime(int timerId)
{
    const auto it = timers.constFind(timerId);
    if (it == timers.constEnd())
        return -1;
    return int(qMax<qint64>(0, (it->dueNs - nowNs()) / 1000000));
}

void EpollDispatcher::wakeUp()
{
    ::eventfd_write(wakeFd, 1);
}

void EpollDispatcher::interrupt()
{
    // The flag stops a pass that has not gone to sleep yet; the eventfd ends a wait already begun.
    interrupted = true;
    wakeUp();
}
