// The command server thread: polls the command socket, acknowledges
// registrations and runs one command at a time.
#include "serverudp.h"

#include "packet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QMutexLocker>
#include <QUdpSocket>

#include <poll.h>

namespace {

constexpr int FirstTimeoutMs = 500; // doubles with every transmission
constexpr int LastAttempt = 5; // six transmissions: attempts 0..5
constexpr int BusyExtensionMs = 4000; // extra wait after an answer with result code 1
constexpr int BusyAttempt = 3; // the attempt number that an answer with result code 1 sets
// Large enough for any IPv4 UDP payload (65507 bytes), so nothing is truncated.
constexpr int ReceiveBufferSize = 65536;
// Datagrams that one idle pass reads at most; under a flood the run loop then
// gets back to its events (stop, commands) and goes on reading without sleeping.
constexpr int IdlePassLimit = 1024;

} // namespace

ServerUDP::ServerUDP(const quint16 &localCommandPort, const quint16 &localSoundPort,
                     const QHostAddress &listenAddressFilter, const quint16 &listenPort,
                     const int &listenIdFilter, QObject *parent)
    : QThread(parent)
    , localCommandPort(localCommandPort)
    , localSoundPort(localSoundPort)
    , listenAddressFilter(listenAddressFilter)
    , listenPort(listenPort)
    , acceptAnySource(listenAddressFilter == QHostAddress(QHostAddress::AnyIPv4))
    , listenIdFilter(listenIdFilter)
{
    // The window attaches answer slots through a queued call with these
    // argument types; the other types of the queued calls are Qt's own.
    qRegisterMetaType<const QObject *>("const QObject*");
    qRegisterMetaType<const char *>("const char*");
}

ServerUDP::~ServerUDP() = default;

void ServerUDP::startAndWait()
{
    moveToThread(this);
    start();
    ready.acquire();
}

void ServerUDP::stop()
{
    onCancel(true);
    stopRequested = true;
}

void ServerUDP::run()
{
    socket = new QUdpSocket;
    receiveBuffer.resize(ReceiveBufferSize);
    const bool bound = socket->bind(QHostAddress(QHostAddress::AnyIPv4), localCommandPort);
    if (!bound) {
        emit error(
                tr("Открытие порта %1 команд: %2").arg(localCommandPort).arg(socket->errorString()),
                true);
    } else {
        boundCommandPort = socket->localPort();
    }
    ready.release();
    if (bound) {
        bool mayHaveData = true;
        while (!stopRequested) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
            if (stopRequested)
                break;
            // A full pass means more datagrams may be waiting: read on at once.
            // A pause that saw nothing arrive leaves nothing to read.
            if (mayHaveData && idlePass())
                continue;
            mayHaveData = waitForDatagram(1);
        }
    }
    socket->close();
    delete socket;
    socket = nullptr;
}

bool ServerUDP::isCancelled()
{
    // A stop also ends a command that started after it was asked for.
    QMutexLocker locker(&cancelLock);
    return cancelled || stopRequested;
}

void ServerUDP::onCancel(const bool &value)
{
    QMutexLocker locker(&cancelLock);
    cancelled = value;
}

void ServerUDP::setRestart(const bool &value)
{
    restartPending = value;
}

void ServerUDP::onEnd()
{
    stopRequested = true;
}

void ServerUDP::onChangeDestination(const QString &host, const quint16 &port)
{
    listenAddressFilter = QHostAddress(host);
    listenPort = port;
}

void ServerUDP::onConnectRecvCommand(const QObject *receiver, const char *method)
{
    if (!receiver || !method)
        return;
    const QMetaObject::Connection connection =
            connect(this, "2recvCommand(const qint32&, const QByteArray&)", receiver, method,
                    Qt::QueuedConnection);
    if (connection)
        attachedAnswerSlots.append(connection);
}

void ServerUDP::onSendDatagram(const QString &host, const quint16 &port, const QByteArray &datagram)
{
    if (socket)
        socket->writeDatagram(datagram, QHostAddress(host), port);
}

qint64 ServerUDP::readPending(QHostAddress *address, quint16 *port)
{
    if (!socket || !socket->hasPendingDatagrams())
        return -1;
    const qint64 size =
            socket->readDatagram(receiveBuffer.data(), receiveBuffer.size(), address, port);
    if (size >= 0)
        socketWasReady = false;
    return size;
}

bool ServerUDP::waitForDatagram(int timeoutMs)
{
    // The 1 ms pause between polls ends early when a datagram arrives. Should
    // the socket report itself ready without a datagram to read, the next pause
    // is a plain sleep, so the loop can never spin.
    const int descriptor = socket ? int(socket->socketDescriptor()) : -1;
    if (descriptor < 0 || socketWasReady) {
        socketWasReady = false;
        QThread::msleep(ulong(timeoutMs));
        return true;
    }
    pollfd entry {};
    entry.fd = descriptor;
    entry.events = POLLIN;
    socketWasReady = ::poll(&entry, 1, timeoutMs) != 0;
    return socketWasReady;
}

bool ServerUDP::sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

bool ServerUDP::sourceAllowed(const QHostAddress &address, quint16 port) const
{
    return sameAddress(address, listenAddressFilter) && (listenPort == 0 || listenPort == port);
}

bool ServerUDP::passesListenFilter(const QHostAddress &address, quint16 port,
                                   const QByteArray &datagram) const
{
    if (acceptAnySource && listenIdFilter == -1)
        return true;
    if (sourceAllowed(address, port))
        return true;
    return listenIdFilter >= 0 && Protocol::readU16(datagram, 7) == listenIdFilter;
}

void ServerUDP::onReadPendingDatagrams()
{
    idlePass();
}

bool ServerUDP::idlePass()
{
    for (int count = 0; count < IdlePassLimit; ++count) {
        QHostAddress address;
        quint16 port = 0;
        const qint64 size = readPending(&address, &port);
        if (size < 0)
            return false;
        if (size < Protocol::HeaderSize)
            continue;
        const QByteArray datagram(receiveBuffer.constData(), int(size));
        if (passesListenFilter(address, port, datagram))
            handleDatagram(address.toString(), port, datagram, QDateTime::currentDateTime());
    }
    return true;
}

void ServerUDP::handleDatagram(const QString &host, const quint16 &port, const QByteArray &datagram,
                               const QDateTime &datetime)
{
    if (datagram.size() < Protocol::HeaderSize)
        return;
    const quint8 version = quint8(datagram.at(0));
    if (!acceptedVersions.contains(version) || quint8(datagram.at(1)) != Protocol::Registration
        || restartPending)
        return;
    handleRegistration(host, port, version, datagram, datetime);
}

void ServerUDP::handleRegistration(const QString &host, const quint16 &port, const quint8 &version,
                                   const QByteArray &datagram, const QDateTime &datetime)
{
    if (version != Protocol::ProtocolVersion || datagram.size() < Protocol::RegistrationMinSize)
        return;
    // The door phone learns the sound port from the acknowledgement, so it goes
    // out before the window hears of the registration.
    onSendDatagram(host, port, Protocol::buildRegistrationAck(datagram, localSoundPort));
    emit authorization(host, port, version, datagram, datetime);
}

void ServerUDP::onSendCommand(const QString &host, const quint16 &port, const QByteArray &datagram,
                              const quint8 &answerType)
{
    qint32 result = Protocol::CommandTimeout;
    onCancel(false);

    if (host.trimmed() == QLatin1String("?") || port == 0) {
        emit recvCommand(Protocol::CommandBadDestination);
    } else if (datagram.size() < Protocol::HeaderSize) {
        emit recvCommand(Protocol::CommandTooShort);
    } else {
        QByteArray request = datagram;
        request.detach();
        const QHostAddress destination(host);
        // Deadlines run on the monotonic clock: a step of the wall clock must
        // neither stretch nor cut the schedule.
        QElapsedTimer clock;
        clock.start();
        int attempt = 0;
        bool leave = false;
        while (!leave && !isCancelled() && attempt <= LastAttempt
               && result != Protocol::CommandOk) {
            Protocol::stampSequence(request, sequenceCounter++);
            if (socket)
                socket->writeDatagram(request, destination, port);
            qint64 deadline = clock.elapsed() + (qint64(FirstTimeoutMs) << attempt);

            for (;;) {
                if (isCancelled()) {
                    leave = true;
                    break;
                }
                if (clock.elapsed() >= deadline) {
                    ++attempt;
                    break;
                }
                QHostAddress address;
                quint16 sourcePort = 0;
                const qint64 size = readPending(&address, &sourcePort);
                if (size < 0) {
                    waitForDatagram(1);
                    continue;
                }
                // Pending datagrams are read one after the other without a pause,
                // so a burst of foreign traffic cannot hold the answer back.
                if (!acceptAnySource && !sourceAllowed(address, sourcePort))
                    continue;
                if (size < Protocol::HeaderSize)
                    continue;
                const QByteArray received(receiveBuffer.constData(), int(size));
                // With the address filter off, only the door phone that was asked
                // may answer; another one repeating the header is not the answer.
                const bool matched = Protocol::answerMatches(received, request, answerType)
                        && (!acceptAnySource || sameAddress(address, destination));
                if (!matched) {
                    handleDatagram(address.toString(), sourcePort, received,
                                   QDateTime::currentDateTime());
                    continue;
                }
                const quint8 command = quint8(received.at(2));
                if (command == Protocol::CommandWriteSettings
                    || command == Protocol::CommandChangeMac)
                    restartPending = true;
                if (quint8(received.at(1)) == Protocol::Answer
                    && received.size() > Protocol::ResultCodeOffset
                    && quint8(received.at(Protocol::ResultCodeOffset)) == Protocol::ResultBusy) {
                    deadline = clock.elapsed() + BusyExtensionMs;
                    attempt = BusyAttempt;
                    continue;
                }
                result = Protocol::CommandOk;
                emit recvCommand(Protocol::CommandOk, received);
                leave = true;
                break;
            }
        }
        if (result != Protocol::CommandOk)
            emit recvCommand(isCancelled() ? Protocol::CommandCancelled : Protocol::CommandTimeout);
    }

    // An answer slot attached by name serves this one command only.
    for (const QMetaObject::Connection &connection : qAsConst(attachedAnswerSlots))
        disconnect(connection);
    attachedAnswerSlots.clear();
    onReadPendingDatagrams();
}
