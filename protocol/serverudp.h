#pragma once

// The command server: a worker thread that owns the UDP socket of the local
// command port, acknowledges door-phone registrations and runs one command at a
// time with retransmission, matching and cancellation.

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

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

signals:
    void error(const QString &msg, const bool &reset = false);
    void authorization(const QString &host, const quint16 &port, const quint8 &Version,
                       const QByteArray &datagram, const QDateTime &datetime);
    void recvCommand(const qint32 &error, const QByteArray &datagram = QByteArray());

public slots:
    void onSendCommand(const QString &host, const quint16 &port, const QByteArray &datagram,
                       const quint8 &answerType = 4);
    void onConnectRecvCommand(const QObject *receiver, const char *method);
    void onCancel(const bool &value);
    void setRestart(const bool &value);
    void onEnd();
    void onChangeDestination(const QString &host, const quint16 &port);
    void onReadPendingDatagrams();
    void onSendDatagram(const QString &host, const quint16 &port, const QByteArray &datagram);

protected:
    void run() override;

private:
    bool isCancelled();
    void handleDatagram(const QString &host, const quint16 &port, const QByteArray &datagram,
                        const QDateTime &datetime);
    void handleRegistration(const QString &host, const quint16 &port, const quint8 &version,
                            const QByteArray &datagram, const QDateTime &datetime);
    // One idle reception pass; true when it stopped at its limit with more
    // datagrams possibly waiting.
    bool idlePass();
    // Reads one pending datagram into receiveBuffer; its size, or -1 for none.
    qint64 readPending(QHostAddress *address, quint16 *port);
    // Waits up to timeoutMs, less when a datagram arrives first; false when
    // the wait saw no datagram arrive.
    bool waitForDatagram(int timeoutMs);
    bool sourceAllowed(const QHostAddress &address, quint16 port) const;
    bool passesListenFilter(const QHostAddress &address, quint16 port,
                            const QByteArray &datagram) const;
    static bool sameAddress(const QHostAddress &a, const QHostAddress &b);

    QList<quint8> acceptedVersions {1};
    bool restartPending = false;
    QMutex cancelLock;
    bool cancelled = false;
    quint32 sequenceCounter = 0;
    quint16 localCommandPort;
    quint16 localSoundPort;
    QHostAddress listenAddressFilter;
    quint16 listenPort;
    bool acceptAnySource;
    int listenIdFilter;
    QUdpSocket *socket = nullptr;
    std::atomic<bool> stopRequested {false};
    std::atomic<quint16> boundCommandPort {0};
    QSemaphore ready;
    // Answer slots attached by name for the next command only; connections
    // made to recvCommand directly stay.
    QList<QMetaObject::Connection> attachedAnswerSlots;
    QByteArray receiveBuffer;
    bool socketWasReady = false;
};
