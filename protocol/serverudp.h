#pragma once

// The command server: a worker thread that owns the UDP socket of the local
// command port for any number of door phones. It acknowledges their
// registrations, and runs commands for many units at once, each unit one
// request at a time with retransmission, matching and cancellation; an answer
// belongs to the command of the unit it comes from (address and port) whose
// request header it repeats. It sleeps in its event loop until there is work:
// a datagram, a queued call, a cancel or a retransmission deadline.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QQueue>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVector>

#include "retransmissionschedule.h"

#include <atomic>

class QTimer;
class QUdpSocket;

class ServerUDP : public QThread
{
    Q_OBJECT

public:
    ServerUDP(const quint16 &localCommandPort, const quint16 &localSoundPort,
              const QHostAddress &listenAddressFilter, const quint16 &listenPort,
              const int &listenIdFilter, QObject *parent);
    ~ServerUDP() override;

    // Starts the thread and returns once its socket is bound (or the bind failure
    // has been emitted as error) and queued calls are served. The object then
    // lives in its own thread.
    void startAndWait();
    // Thread-safe and idempotent; posts nothing, so it is safe whatever state
    // the thread is in: cancels a running command and ends the thread. Follow
    // with wait().
    void stop();
    // The local command port actually bound (useful with port 0); 0 before the
    // thread has bound it or when binding failed.
    quint16 boundPort() const { return boundCommandPort.load(); }

    // A registration that reached the command port but did not pass the
    // listening filter: where it came from, the ID it carried, the datagram
    // and when it came. It is never acknowledged.
    struct FilteredRegistration
    {
        QString host;
        quint16 port = 0;
        quint16 deviceId = 0;
        QByteArray datagram;
        QDateTime datetime;
    };
    // Registrations dropped by the listening filter so far, and the last one;
    // readable from any thread.
    quint64 filteredRegistrationCount() const { return filteredRegistrations.load(); }
    FilteredRegistration lastFilteredRegistration() const;

    // Accepted registrations reported but not yet delivered to the receiving
    // thread at most; beyond it, the newest registration of each source waits.
    static constexpr int MaxRegistrationsInFlight = 64;
    // Registrations the filter dropped go out in batches: the newest of each
    // source (of this many at most), no sooner than this after the first of
    // the batch, and never while the previous batch is not yet delivered.
    static constexpr int FilteredBatchMs = 100;
    static constexpr int MaxFilteredSources = 4096;

    // The schedule every command follows; set it before start.
    void setSchedule(const RetransmissionSchedule &value) { commandSchedule = value; }
    const RetransmissionSchedule &schedule() const { return commandSchedule; }

    // Every command has a ticket from takeTicket(); its outcome and progress
    // carry it. Thread-safe.
    quint64 takeTicket();
    // Cancels the command with `ticket`: at once when it runs, when it starts
    // when it still waits. Thread-safe; a finished ticket is not touched.
    void cancel(quint64 ticket);
    // Runs one command; call it in the server's thread (queued). Commands to
    // one unit (address and port) run one after the other in the order
    // given; commands to different units run side by side.
    void execute(quint64 ticket, const QString &host, quint16 port, const QByteArray &datagram,
                 quint8 answerType);

signals:
    void error(const QString &msg, const bool &reset = false);
    void authorization(const QString &host, const quint16 &port, const quint8 &Version,
                       const QByteArray &datagram, const QDateTime &datetime);
    // The outcome of the command with `ticket`: a command error code, and the
    // answer for code 0. Exactly once per ticket.
    void commandFinished(quint64 ticket, qint32 error, const QByteArray &answer);
    // Each transmission of a command (1 to 6) and the time it waits for the
    // answer; also when an answer with result code 1 extends the wait.
    void commandProgress(quint64 ticket, int transmission, int timeoutMs);
    // Registrations the listening filter dropped since the last batch, the
    // newest of each source in the order the sources first came.
    void registrationsFiltered(const QVector<ServerUDP::FilteredRegistration> &batch);

public slots:
    // The restart state for every unit (true) or none (false): registrations
    // are neither acknowledged nor reported. An answer to a settings write or
    // MAC change puts the unit that gave it (its address and port) into it
    // alone.
    void setRestart(const bool &value);
    // Ends or enters the restart state of one unit.
    void setUnitRestart(const QString &host, quint16 port, bool value);
    void onEnd();
    void onChangeDestination(const QString &host, const quint16 &port);
    void onReadPendingDatagrams();
    void onSendDatagram(const QString &host, const quint16 &port, const QByteArray &datagram);

protected:
    void run() override;

private:
    using UnitKey = quint64;

    // A command: its private copy of the request, where it goes and where it
    // stands in the retransmission schedule.
    struct Command
    {
        quint64 ticket = 0;
        QByteArray request;
        QHostAddress destination;
        quint16 port = 0;
        quint8 answerType = 0;
        int attempt = 0;
        int transmissions = 0;
        qint64 deadlineMs = 0;
    };
    // One unit (address and port): its running command and those waiting.
    struct Unit
    {
        bool busy = false;
        Command running;
        QQueue<Command> waiting;
        QTimer *timer = nullptr;
    };

    bool isCancelled(quint64 ticket);
    void wakeForCancel();
    void transmit(Unit &unit);
    void onDeadline(UnitKey key);
    void onReadyRead();
    void onCancelWake();
    void startNext(UnitKey key);
    // Ends the unit's running command with `result`; the answer for CommandOk.
    void finishCommand(UnitKey key, qint32 result, const QByteArray &answer = QByteArray());
    void reportOutcome(quint64 ticket, qint32 result, const QByteArray &answer = QByteArray());
    // A unit: its IPv4 address and port in one number.
    static UnitKey unitKey(const QHostAddress &address, quint16 port);
    // The unit whose running command `datagram` answers; false for none.
    bool answeredUnit(UnitKey *key, const QHostAddress &address, quint16 port,
                      const QByteArray &datagram);
    // Reads one pending datagram into receiveBuffer; its size, or -1 for none.
    qint64 readPending(QHostAddress *address, quint16 *port);
    void handleReceived(const QHostAddress &address, quint16 port, int size);
    void handleAnswer(UnitKey key, const QByteArray &received);
    // A datagram that answers no command: the listening filter, then registrations.
    void handleIdleDatagram(const QHostAddress &address, quint16 port, const QByteArray &datagram);
    void handleDatagram(const QHostAddress &address, quint16 port, const QByteArray &datagram,
                        const QDateTime &datetime);
    void handleRegistration(const QString &host, const quint16 &port, const quint8 &version,
                            const QByteArray &datagram, const QDateTime &datetime);
    bool sourceAllowed(const QHostAddress &address, quint16 port) const;
    bool passesListenFilter(const QHostAddress &address, quint16 port,
                            const QByteArray &datagram) const;
    bool restarting(const QHostAddress &address, quint16 port) const;
    static bool sameAddress(const QHostAddress &a, const QHostAddress &b);
    // Reports an accepted registration, or holds it while the receiver is
    // behind (see MaxRegistrationsInFlight).
    void reportRegistration(const QString &host, quint16 port, quint8 version,
                            const QByteArray &datagram, const QDateTime &datetime);
    void onRegistrationDelivered();
    void flushHeldRegistrations();
    // Adds a dropped registration to the next batch; sends the batch when due.
    void noteFilteredRegistration(const QHostAddress &address, quint16 port,
                                  const QByteArray &datagram);
    void sendFilteredBatch();

    struct HeldRegistration
    {
        QString host;
        quint16 port = 0;
        quint8 version = 0;
        QByteArray datagram;
        QDateTime datetime;
    };

    QList<quint8> acceptedVersions {1};
    RetransmissionSchedule commandSchedule;
    bool restartPending = false;
    QSet<UnitKey> restartingUnits;
    // Under cancelLock: the tickets taken and not finished, and those of
    // them cancelled.
    QMutex cancelLock;
    QSet<quint64> liveTickets;
    QSet<quint64> cancelledTickets;
    quint64 lastTicket = 0;
    quint32 sequenceCounter = 0;
    quint16 localCommandPort;
    quint16 localSoundPort;
    QHostAddress listenAddressFilter;
    quint16 listenPort;
    bool acceptAnySource;
    int listenIdFilter;
    QUdpSocket *socket = nullptr;
    QElapsedTimer commandClock;
    QHash<UnitKey, Unit> units;
    int busyUnits = 0;
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> wakePending {false};
    std::atomic<quint16> boundCommandPort {0};
    QSemaphore ready;
    QByteArray receiveBuffer;

    std::atomic<quint64> filteredRegistrations {0};
    mutable QMutex filteredLock;
    FilteredRegistration lastFiltered;
    // The next batch of dropped registrations, one per source; the timer
    // (in this thread) sends it, and the flag is set until it is delivered.
    QVector<FilteredRegistration> filteredBatch;
    QHash<UnitKey, int> filteredBatchIndex;
    QTimer *filteredTimer = nullptr;
    std::atomic<bool> filteredBatchInFlight {false};

    // Delivery accounting: a queued call in the receiving thread follows each
    // reported registration and counts it delivered.
    QObject *deliveryTracker = nullptr;
    std::atomic<int> registrationsInFlight {0};
    std::atomic<bool> flushPosted {false};
    // Held registrations, the newest per source, in the order the sources
    // first waited; sources that register again and again are preferred over
    // ones heard once when room runs out.
    QHash<QString, HeldRegistration> held;
    QQueue<QString> heldOrder;
    QHash<QString, int> sourceCounts;
};

Q_DECLARE_METATYPE(ServerUDP::FilteredRegistration)
