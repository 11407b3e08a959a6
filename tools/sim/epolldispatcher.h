#pragma once

// An event dispatcher for a thread with thousands of sockets: the sockets
// wait in one epoll set and the timers in one ordered set, so a wake-up costs
// what is ready rather than what is registered (poll() would scan every
// socket at every wake-up). Posted events wake it through an eventfd.

#include <QAbstractEventDispatcher>
#include <QHash>

#include <atomic>
#include <set>
#include <utility>

class QSocketNotifier;

class EpollDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    // False when the kernel gave no epoll set or eventfd; the dispatcher is
    // then of no use.
    bool isValid() const { return epollFd >= 0 && wakeFd >= 0; }

    // Qt 6 gives timer intervals as qint64 and has no pending-events query
    // and no flush.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    using Interval = int;
    bool hasPendingEvents() override;
    void flush() override { }
#else
    using Interval = qint64;
#endif

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, Interval interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch
    {
        QSocketNotifier *notifiers[3] = {nullptr, nullptr, nullptr}; // read, write, exception
        bool inEpoll = false;
        bool alwaysReady = false; // a file that epoll refuses (a regular file, /dev/null)
    };
    struct Timer
    {
        int interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        qint64 dueNs = 0;
        bool firing = false;
    };

    static qint64 nowNs();
    void updateWatch(int fd);
    bool activateSockets(const struct epoll_event *events, int count);
    bool activateAlwaysReady();
    bool activateTimers();
    void activate(int fd, int type);

    int epollFd = -1;
    int wakeFd = -1;
    std::atomic<bool> interrupted {false};
    int alwaysReadyCount = 0;
    QHash<int, Watch> watches;
    QHash<int, Timer> timers;
    std::set<std::pair<qint64, int>> schedule; // (due, timer id)
};
