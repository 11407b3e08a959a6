#pragma once

// The command server: a worker thread that owns the UDP socket of the local
// command port, acknowledges door-phone registrations and runs one command at a
// time with retransmission, matching and cancellation. It sleeps in its event
// loop until there is work: a datagram, a queued call, a cancel or the next
// retransmission deadline.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QQueue>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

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
    // listening filter: where it came from and the ID it carried.
    struct FilteredRegistration
    {
        QString host;
        quint16 port = 0;
        quint16 deviceId = 0;
    };
    // Registrations dropped by the listening filter so far, and the last one;
    // readable from any thread.
    quint64 filteredRegistrationCount() const { return filteredRegistrations.load(); }
    FilteredRegistration lastFilteredRegistration() const;

    // Accepted registrations reported but not yet delivered to the receiving
    // thread at most; beyond it, the newest registration of each source waits.
    static constexpr int MaxRegistrationsInFlight = 64;

    // Commands handed over with a ticket (see sendTicketedCommand) can be
    // cancelled before the thread has started them. Thread-safe.
    quint64 takeTicket() { return ++lastTicket; }
    // Cancels every command whose ticket is at most `ticket`: the running one
    // at once, those still queued when they start. Thread-safe.
    void cancelThrough(quint64 ticket);
    // onSendCommand for a command with a ticket from takeTicket(); call it in
    // the server's thread (queued).
    void sendTicketedCommand(quint64 ticket, const QString &host, quint16 port,
                             const QByteArray &datagram, quint8 answerType);

signals:
    void error(const QString &msg, const bool &reset = false);
    void authorization(const QString &host, const quint16 &port, const quint8 &Version,
                       const QByteArray &datagram, const QDateTime &datetime);
    void recvCommand(const qint32 &error, const QByteArray &datagram = QByteArray());
    // Each transmission of the running command (1 to 6) and the time it waits
    // for the answer; also when an answer with result code 1 extends the wait.
    void commandProgress(const int &transmission, const int &timeoutMs);

public slots:
    void onSendCommand(const QString &host, const quint16 &port, const QByteArray &datagram,
                       const quint8 &answerType = 4);
    void onConnectRecvCommand(const QObject *receiver, const char *method);
    // The only slot that may be called from another thread (directly).
    void onCancel(const bool &value);
    void setRestart(const bool &value);
    void onEnd();
    void onChangeDestination(const QString &host, const quint16 &port);
    void onReadPendingDatagrams();
    void onSendDatagram(const QString &host, const quint16 &port, const QByteArray &datagram);

protected:
    void run() override;

private:
    // The command being executed: its private copy of the request, where it
    // goes and where it stands in the retransmission schedule.
    struct Command
    {
        QByteArray request;
        QHostAddress destination;
        quint16 port = 0;
        quint8 answerType = 0;
        int attempt = 0;
        int transmissions = 0;
    };

    bool isCancelled();
    void startCommand(quint64 ticket, const QString &host, quint16 port, const QByteArray &datagram,
                      quint8 answerType);
    void wakeForCancel();
    // Runs `call` now when no command is executing, else after the command (and
    // any calls queued before it) in the order the calls arrived.
    void whenIdle(std::function<void()> call);
    void runDeferred();
    void transmit();
    void onDeadline();
    void onReadyRead();
    void onCancelWake();
    // Ends the executing command with `result`; the answer for CommandOk.
    void finishCommand(qint32 result, const QByteArray &answer = QByteArray());
    // Reads one pending datagram into receiveBuffer; its size, or -1 for none.
    qint64 readPending(QHostAddress *address, quint16 *port);
    // A datagram read while a command waits for its answer.
    void handleCommandDatagram(const QHostAddress &address, quint16 port, int size);
    // A datagram read while idle: the listening filter, then registrations.
    void handleIdleDatagram(const QHostAddress &address, quint16 port, int size);
    void handleDatagram(const QString &host, const quint16 &port, const QByteArray &datagram,
                        const QDateTime &datetime);
    void handleRegistration(const QString &host, const quint16 &port, const quint8 &version,
                            const QByteArray &datagram, const QDateTime &datetime);
    bool sourceAllowed(const QHostAddress &address, quint16 port) const;
    bool passesListenFilter(const QHostAddress &address, quint16 port,
                            const QByteArray &datagram) const;
    static bool sameAddress(const QHostAddress &a, const QHostAddress &b);
    // Reports an accepted registration, or holds it while the receiver is
    // behind (see MaxRegistrationsInFlight).
    void reportRegistration(const QString &host, quint16 port, quint8 version,
                            const QByteArray &datagram, const QDateTime &datetime);
    void onRegistrationDelivered();
    void flushHeldRegistrations();

    struct HeldRegistration
    {
        QString host;
        quint16 port = 0;
        quint8 version = 0;
        QByteArray datagram;
        QDateTime datetime;
    };

    QList<quint8> acceptedVersions {1};
    bool restartPending = false;
    QMutex cancelLock;
    bool cancelled = false;
    // Under cancelLock: the ticket of the executing command (0 for none or a
    // command without one) and the highest ticket cancelled.
    quint64 executingTicket = 0;
    quint64 cancelledTicket = 0;
    std::atomic<quint64> lastTicket {0};
    quint32 sequenceCounter = 0;
    quint16 localCommandPort;
    quint16 localSoundPort;
    QHostAddress listenAddressFilter;
    quint16 listenPort;
    bool acceptAnySource;
    int listenIdFilter;
    QUdpSocket *socket = nullptr;
    QTimer *deadlineTimer = nullptr;
    QElapsedTimer commandClock;
    qint64 deadlineMs = 0;
    bool executing = false;
    Command command;
    QQueue<std::function<void()>> deferred;
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> wakePending {false};
    std::atomic<quint16> boundCommandPort {0};
    QSemaphore ready;
    // Answer slots attached by name for the next command only; connections
    // made to recvCommand directly stay.
    QList<QMetaObject::Connection> attachedAnswerSlots;
    QByteArray receiveBuffer;

    std::atomic<quint64> filteredRegistrations {0};
    mutable QMutex filteredLock;
    FilteredRegistration lastFiltered;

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
