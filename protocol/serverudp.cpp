// The command server thread: acknowledges registrations and runs one command
// at a time. It sleeps in its event loop until a datagram, a queued call, a
// cancel or the next retransmission deadline wakes it.
#include "serverudp.h"

#include "packet.h"

#include <QMetaType>
#include <QMutexLocker>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int FirstTimeoutMs = 500; // doubles with every transmission
constexpr int LastAttempt = 5; // six transmissions: attempts 0..5
constexpr int BusyExtensionMs = 4000; // extra wait after an answer with result code 1
constexpr int BusyAttempt = 3; // the attempt number that an answer with result code 1 sets
// Large enough for any IPv4 UDP payload (65507 bytes), so nothing is truncated.
constexpr int ReceiveBufferSize = 65536;
// Datagrams read per wake-up at most; under a flood the thread then gets back
// to its queued calls and the socket notifier wakes it again at once.
constexpr int ReadBurstLimit = 1024;
// Sources whose newest registration may wait for delivery at most.
constexpr int MaxHeldSources = 512;
// A source heard this often is a unit that registers again and again, not a
// passing sender; it keeps its place when room runs out.
constexpr int RegularSourceCount = 3;
// Sources counted at most; beyond it those heard once are forgotten.
constexpr int MaxCountedSources = 4096;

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
    // Answer slots attached by name arrive through a queued call with these
    // argument types; the other types of the queued calls are Qt's own.
    qRegisterMetaType<const QObject *>("const QObject*");
    qRegisterMetaType<const char *>("const char*");

    // The tracker lives in the creating thread, which receives the
    // registrations: its queued call after each one counts it delivered.
    deliveryTracker = new QObject;
    connect(
            this, &ServerUDP::authorization, deliveryTracker, [this] { onRegistrationDelivered(); },
            Qt::QueuedConnection);
}

ServerUDP::~ServerUDP()
{
    delete deliveryTracker;
}

ServerUDP::FilteredRegistration ServerUDP::lastFilteredRegistration() const
{
    QMutexLocker locker(&filteredLock);
    return lastFiltered;
}

void ServerUDP::startAndWait()
{
    moveToThread(this);
    start();
    ready.acquire();
}

void ServerUDP::stop()
{
    stopRequested = true;
    {
        QMutexLocker locker(&cancelLock);
        cancelled = true;
    }
    // quit() is safe before the loop runs, while it runs and after the thread
    // has finished; it posts no event.
    quit();
}

void ServerUDP::run()
{
    socket = new QUdpSocket;
    deadlineTimer = new QTimer;
    deadlineTimer->setSingleShot(true);
    deadlineTimer->setTimerType(Qt::PreciseTimer);
    receiveBuffer.resize(ReceiveBufferSize);
    // Direct connections: both objects and this one live in this thread.
    connect(deadlineTimer, &QTimer::timeout, this, &ServerUDP::onDeadline, Qt::DirectConnection);
    const bool bound = socket->bind(QHostAddress(QHostAddress::AnyIPv4), localCommandPort);
    if (bound) {
        boundCommandPort = socket->localPort();
        connect(socket, &QUdpSocket::readyRead, this, &ServerUDP::onReadyRead,
                Qt::DirectConnection);
    } else {
        emit error(
                tr("Открытие порта %1 команд: %2").arg(localCommandPort).arg(socket->errorString()),
                true);
    }
    ready.release();

    // The thread lives until it is stopped, also after a bind failure, so a
    // queued call can never meet a thread that has ended on its own.
    if (!stopRequested)
        exec();

    if (executing)
        finishCommand(Protocol::CommandCancelled);
    deferred.clear();
    delete deadlineTimer;
    deadlineTimer = nullptr;
    socket->close();
    delete socket;
    socket = nullptr;
}

bool ServerUDP::isCancelled()
{
    // A stop also ends a command that started after it was asked for.
    QMutexLocker locker(&cancelLock);
    return cancelled || stopRequested
            || (executingTicket != 0 && executingTicket <= cancelledTicket);
}

void ServerUDP::onCancel(const bool &value)
{
    {
        QMutexLocker locker(&cancelLock);
        cancelled = value;
    }
    if (value)
        wakeForCancel();
}

void ServerUDP::cancelThrough(quint64 ticket)
{
    {
        QMutexLocker locker(&cancelLock);
        cancelledTicket = qMax(cancelledTicket, ticket);
    }
    wakeForCancel();
}

void ServerUDP::wakeForCancel()
{
    // Wake the thread so that a waiting command ends at once; one wake-up is
    // enough for any number of cancels before it runs.
    if (!stopRequested && !wakePending.exchange(true))
        QMetaObject::invokeMethod(this, &ServerUDP::onCancelWake, Qt::QueuedConnection);
}

void ServerUDP::onCancelWake()
{
    wakePending = false;
    if (executing && isCancelled())
        finishCommand(Protocol::CommandCancelled);
}

void ServerUDP::whenIdle(std::function<void()> call)
{
    if (executing || !deferred.isEmpty()) {
        deferred.enqueue(std::move(call));
        return;
    }
    call();
}

void ServerUDP::runDeferred()
{
    while (!executing && !deferred.isEmpty()) {
        const std::function<void()> call = deferred.dequeue();
        call();
    }
}

void ServerUDP::setRestart(const bool &value)
{
    whenIdle([this, value] { restartPending = value; });
}

void ServerUDP::onEnd()
{
    whenIdle([this] {
        stopRequested = true;
        quit();
    });
}

void ServerUDP::onChangeDestination(const QString &host, const quint16 &port)
{
    whenIdle([this, host, port] {
        listenAddressFilter = QHostAddress(host);
        listenPort = port;
    });
}

void ServerUDP::onConnectRecvCommand(const QObject *receiver, const char *method)
{
    if (!receiver || !method)
        return;
    // The signature string is copied now: the caller's may not live until the
    // call runs after a command.
    const QByteArray signature(method);
    whenIdle([this, receiver, signature] {
        const QMetaObject::Connection connection =
                connect(this, "2recvCommand(const qint32&, const QByteArray&)", receiver,
                        signature.constData(), Qt::QueuedConnection);
        if (connection)
            attachedAnswerSlots.append(connection);
    });
}

void ServerUDP::onSendDatagram(const QString &host, const quint16 &port, const QByteArray &datagram)
{
    if (socket)
        socket->writeDatagram(datagram, QHostAddress(host), port);
}

void ServerUDP::onReadPendingDatagrams()
{
    whenIdle([this] {
        for (;;) {
            QHostAddress address;
            quint16 port = 0;
            const qint64 size = readPending(&address, &port);
            if (size < 0)
                return;
            handleIdleDatagram(address, port, int(size));
        }
    });
}

qint64 ServerUDP::readPending(QHostAddress *address, quint16 *port)
{
    if (!socket || socket->state() != QAbstractSocket::BoundState)
        return -1;
    // Read until the socket says it would block, without asking first: the
    // socket only notifies again after a read call, and a notification that
    // finds its datagrams already read by an earlier pass must still count as
    // read, or no datagram would wake the thread again.
    return socket->readDatagram(receiveBuffer.data(), receiveBuffer.size(), address, port);
}

void ServerUDP::onReadyRead()
{
    for (int count = 0; count < ReadBurstLimit; ++count) {
        if (executing && isCancelled()) {
            finishCommand(Protocol::CommandCancelled);
            continue;
        }
        QHostAddress address;
        quint16 port = 0;
        const qint64 size = readPending(&address, &port);
        if (size < 0)
            return;
        if (executing)
            handleCommandDatagram(address, port, int(size));
        else
            handleIdleDatagram(address, port, int(size));
    }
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

void ServerUDP::handleIdleDatagram(const QHostAddress &address, quint16 port, int size)
{
    if (size < Protocol::HeaderSize)
        return;
    const QByteArray datagram(receiveBuffer.constData(), size);
    if (passesListenFilter(address, port, datagram)) {
        handleDatagram(address.toString(), port, datagram, QDateTime::currentDateTime());
        return;
    }
    if (Protocol::isRegistration(datagram)) {
        ++filteredRegistrations;
        QMutexLocker locker(&filteredLock);
        lastFiltered = {address.toString(), port, Protocol::readU16(datagram, 7)};
    }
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
    reportRegistration(host, port, version, datagram, datetime);
}

void ServerUDP::reportRegistration(const QString &host, quint16 port, quint8 version,
                                   const QByteArray &datagram, const QDateTime &datetime)
{
    const QString source = host + QLatin1Char(':') + QString::number(port);
    const int count = ++sourceCounts[source];
    if (sourceCounts.size() > MaxCountedSources) {
        for (auto it = sourceCounts.begin(); it != sourceCounts.end();)
            it = it.value() < RegularSourceCount ? sourceCounts.erase(it) : std::next(it);
        if (sourceCounts.size() > MaxCountedSources)
            sourceCounts.clear();
    }

    if (held.isEmpty() && registrationsInFlight < MaxRegistrationsInFlight) {
        ++registrationsInFlight;
        emit authorization(host, port, version, datagram, datetime);
        return;
    }

    // The receiver is behind: keep the newest registration of each source.
    const HeldRegistration registration {host, port, version, datagram, datetime};
    auto existing = held.find(source);
    if (existing != held.end()) {
        *existing = registration;
        return;
    }
    if (held.size() >= MaxHeldSources) {
        if (count < RegularSourceCount)
            return;
        // Make room by dropping the oldest waiting source heard only seldom.
        auto victim = std::find_if(heldOrder.begin(), heldOrder.end(), [this](const QString &key) {
            return sourceCounts.value(key) < RegularSourceCount;
        });
        if (victim == heldOrder.end())
            return;
        held.remove(*victim);
        heldOrder.erase(victim);
    }
    held.insert(source, registration);
    heldOrder.enqueue(source);
}

void ServerUDP::onRegistrationDelivered()
{
    // Runs in the receiving thread. After a stop nothing is posted any more.
    if (--registrationsInFlight < MaxRegistrationsInFlight / 2 && !stopRequested
        && !flushPosted.exchange(true))
        QMetaObject::invokeMethod(this, &ServerUDP::flushHeldRegistrations, Qt::QueuedConnection);
}

void ServerUDP::flushHeldRegistrations()
{
    flushPosted = false;
    while (!heldOrder.isEmpty() && registrationsInFlight < MaxRegistrationsInFlight) {
        const HeldRegistration registration = held.take(heldOrder.dequeue());
        ++registrationsInFlight;
        emit authorization(registration.host, registration.port, registration.version,
                           registration.datagram, registration.datetime);
    }
}

void ServerUDP::onSendCommand(const QString &host, const quint16 &port, const QByteArray &datagram,
                              const quint8 &answerType)
{
    startCommand(0, host, port, datagram, answerType);
}

void ServerUDP::sendTicketedCommand(quint64 ticket, const QString &host, quint16 port,
                                    const QByteArray &datagram, quint8 answerType)
{
    startCommand(ticket, host, port, datagram, answerType);
}

void ServerUDP::startCommand(quint64 ticket, const QString &host, quint16 port,
                             const QByteArray &datagram, quint8 answerType)
{
    whenIdle([this, ticket, host, port, datagram, answerType] {
        // A cancel made with onCancel before the command starts belongs to an
        // earlier one; a cancel through this command's ticket still counts.
        {
            QMutexLocker locker(&cancelLock);
            cancelled = false;
            executingTicket = ticket;
        }
        if (host.trimmed() == QLatin1String("?") || port == 0) {
            finishCommand(Protocol::CommandBadDestination);
            return;
        }
        if (datagram.size() < Protocol::HeaderSize) {
            finishCommand(Protocol::CommandTooShort);
            return;
        }
        command = Command();
        command.request = datagram;
        command.request.detach();
        command.destination = QHostAddress(host);
        command.port = port;
        command.answerType = answerType;
        executing = true;
        // Deadlines run on the monotonic clock: a step of the wall clock must
        // neither stretch nor cut the schedule.
        commandClock.start();
        if (isCancelled()) {
            finishCommand(Protocol::CommandCancelled);
            return;
        }
        transmit();
    });
}

void ServerUDP::transmit()
{
    Protocol::stampSequence(command.request, sequenceCounter++);
    bool ipv4 = false;
    const quint32 address = command.destination.toIPv4Address(&ipv4);
    if (socket && (!ipv4 || socket->state() != QAbstractSocket::BoundState)) {
        socket->writeDatagram(command.request, command.destination, command.port);
    } else if (socket) {
        // Sent on the socket itself, for the system's reason of a refusal:
        // one that no retransmission mends (no route to the unit, say) ends
        // the command now instead of after the whole schedule.
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(command.port);
        to.sin_addr.s_addr = htonl(address);
        const ssize_t sent = ::sendto(int(socket->socketDescriptor()), command.request.constData(),
                                      size_t(command.request.size()), 0,
                                      reinterpret_cast<const sockaddr *>(&to), sizeof to);
        const int error = errno;
        if (sent < 0 && error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS
            && error != EINTR) {
            finishCommand(Protocol::commandSendFailure(error));
            return;
        }
    }
    const int timeoutMs = FirstTimeoutMs << command.attempt;
    deadlineMs = commandClock.elapsed() + timeoutMs;
    deadlineTimer->start(int(deadlineMs - commandClock.elapsed()));
    emit commandProgress(++command.transmissions, timeoutMs);
}

void ServerUDP::onDeadline()
{
    if (!executing)
        return;
    if (isCancelled()) {
        finishCommand(Protocol::CommandCancelled);
        return;
    }
    const qint64 remaining = deadlineMs - commandClock.elapsed();
    if (remaining > 0) {
        deadlineTimer->start(int(remaining));
        return;
    }
    if (++command.attempt > LastAttempt) {
        finishCommand(Protocol::CommandTimeout);
        return;
    }
    transmit();
}

void ServerUDP::handleCommandDatagram(const QHostAddress &address, quint16 port, int size)
{
    if (!acceptAnySource && !sourceAllowed(address, port))
        return;
    if (size < Protocol::HeaderSize)
        return;
    const QByteArray received(receiveBuffer.constData(), size);
    // With the address filter off, only the door phone that was asked may
    // answer; another one repeating the header is not the answer.
    const bool matched = Protocol::answerMatches(received, command.request, command.answerType)
            && (!acceptAnySource || sameAddress(address, command.destination));
    if (!matched) {
        handleDatagram(address.toString(), port, received, QDateTime::currentDateTime());
        return;
    }
    const quint8 code = quint8(received.at(2));
    if (code == Protocol::CommandWriteSettings || code == Protocol::CommandChangeMac)
        restartPending = true;
    if (quint8(received.at(1)) == Protocol::Answer && received.size() > Protocol::ResultCodeOffset
        && quint8(received.at(Protocol::ResultCodeOffset)) == Protocol::ResultBusy) {
        // The unit asks for more time: wait without transmitting.
        command.attempt = BusyAttempt;
        deadlineMs = commandClock.elapsed() + BusyExtensionMs;
        deadlineTimer->start(BusyExtensionMs);
        emit commandProgress(command.transmissions, BusyExtensionMs);
        return;
    }
    finishCommand(Protocol::CommandOk, received);
}

void ServerUDP::finishCommand(qint32 result, const QByteArray &answer)
{
    if (deadlineTimer)
        deadlineTimer->stop();
    executing = false;
    command = Command();
    {
        QMutexLocker locker(&cancelLock);
        executingTicket = 0;
    }
    emit recvCommand(result, answer);

    // An answer slot attached by name serves this one command only.
    for (const QMetaObject::Connection &connection : qAsConst(attachedAnswerSlots))
        disconnect(connection);
    attachedAnswerSlots.clear();

    onReadPendingDatagrams();
    runDeferred();
}
