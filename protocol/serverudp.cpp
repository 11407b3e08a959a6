// The command server thread: acknowledges registrations and runs commands,
// many units side by side and each unit one request at a time. It sleeps in
// its event loop until a datagram, a queued call, a cancel or a
// retransmission deadline wakes it.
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

// Large enough for any IPv4 UDP payload (65507 bytes), so nothing is truncated.
constexpr int ReceiveBufferSize = 65536;
// Datagrams read per wake-up at most; under a flood the thread then gets back
// to its queued calls and the socket notifier wakes it again at once.
constexpr int ReadBurstLimit = 1024;
// Units (destinations) remembered with nothing to do at most.
constexpr int MaxIdleUnits = 256;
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
    // The tracker lives in the creating thread, which receives the
    // registrations: its queued call after each one counts it delivered.
    deliveryTracker = new QObject;
    connect(
            this, &ServerUDP::authorization, deliveryTracker, [this] { onRegistrationDelivered(); },
            Qt::QueuedConnection);
    qRegisterMetaType<QVector<ServerUDP::FilteredRegistration>>();
    connect(
            this, &ServerUDP::registrationsFiltered, deliveryTracker,
            [this] { filteredBatchInFlight = false; }, Qt::QueuedConnection);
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
    // quit() is safe before the loop runs, while it runs and after the thread
    // has finished; it posts no event.
    quit();
}

void ServerUDP::run()
{
    socket = new QUdpSocket;
    receiveBuffer.resize(ReceiveBufferSize);
    commandClock.start();
    filteredTimer = new QTimer;
    filteredTimer->setSingleShot(true);
    filteredTimer->setInterval(FilteredBatchMs);
    connect(filteredTimer, &QTimer::timeout, this, &ServerUDP::sendFilteredBatch,
            Qt::DirectConnection);
    const bool bound = socket->bind(QHostAddress(QHostAddress::AnyIPv4), localCommandPort);
    if (bound) {
        boundCommandPort = socket->localPort();
        // Direct connection: the socket and this object live in this thread.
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

    // Whatever still runs or waits ends cancelled: every ticket gets its outcome.
    for (auto it = units.begin(); it != units.end(); ++it) {
        Unit &unit = it.value();
        if (unit.busy)
            reportOutcome(unit.running.ticket, Protocol::CommandCancelled);
        for (const Command &waiting : qAsConst(unit.waiting))
            reportOutcome(waiting.ticket, Protocol::CommandCancelled);
        delete unit.timer;
    }
    units.clear();
    busyUnits = 0;
    socket->close();
    delete socket;
    socket = nullptr;
    delete filteredTimer;
    filteredTimer = nullptr;
}

quint64 ServerUDP::takeTicket()
{
    QMutexLocker locker(&cancelLock);
    liveTickets.insert(++lastTicket);
    return lastTicket;
}

bool ServerUDP::isCancelled(quint64 ticket)
{
    // A stop also ends a command that started after it was asked for.
    QMutexLocker locker(&cancelLock);
    return stopRequested || cancelledTickets.contains(ticket);
}

void ServerUDP::cancel(quint64 ticket)
{
    {
        QMutexLocker locker(&cancelLock);
        if (!liveTickets.contains(ticket))
            return;
        cancelledTickets.insert(ticket);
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
    // Outcomes are reported after the walk: a receiver in this thread may
    // hand over new commands from its handler.
    QList<quint64> dropped;
    QList<UnitKey> runningCancelled;
    for (auto it = units.begin(); it != units.end(); ++it) {
        Unit &unit = it.value();
        for (auto w = unit.waiting.begin(); w != unit.waiting.end();) {
            if (isCancelled(w->ticket)) {
                dropped.append(w->ticket);
                w = unit.waiting.erase(w);
            } else {
                ++w;
            }
        }
        if (unit.busy && isCancelled(unit.running.ticket))
            runningCancelled.append(it.key());
    }
    for (quint64 ticket : qAsConst(dropped))
        reportOutcome(ticket, Protocol::CommandCancelled);
    for (UnitKey key : qAsConst(runningCancelled))
        finishCommand(key, Protocol::CommandCancelled);
}

void ServerUDP::setRestart(const bool &value)
{
    restartPending = value;
    if (!value)
        restartingUnits.clear();
}

void ServerUDP::setUnitRestart(const QString &host, quint16 port, bool value)
{
    const UnitKey key = unitKey(QHostAddress(host), port);
    if (value)
        restartingUnits.insert(key);
    else
        restartingUnits.remove(key);
}

bool ServerUDP::restarting(const QHostAddress &address, quint16 port) const
{
    return restartPending
            || (!restartingUnits.isEmpty() && restartingUnits.contains(unitKey(address, port)));
}

void ServerUDP::onEnd()
{
    stop();
}

void ServerUDP::onChangeDestination(const QString &host, const quint16 &port)
{
    listenAddressFilter = QHostAddress(host);
    listenPort = port;
}

void ServerUDP::onSendDatagram(const QString &host, const quint16 &port, const QByteArray &datagram)
{
    if (socket)
        socket->writeDatagram(datagram, QHostAddress(host), port);
}

void ServerUDP::onReadPendingDatagrams()
{
    onReadyRead();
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
        QHostAddress address;
        quint16 port = 0;
        const qint64 size = readPending(&address, &port);
        if (size < 0)
            return;
        handleReceived(address, port, int(size));
    }
}

bool ServerUDP::sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

ServerUDP::UnitKey ServerUDP::unitKey(const QHostAddress &address, quint16 port)
{
    // Not an IPv4 address (a bad destination text): address 0.
    return (UnitKey(address.toIPv4Address()) << 16) | port;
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

bool ServerUDP::answeredUnit(UnitKey *key, const QHostAddress &address, quint16 port,
                             const QByteArray &datagram)
{
    if (busyUnits == 0)
        return false;
    const UnitKey source = unitKey(address, port);
    const auto exact = units.constFind(source);
    if (exact != units.constEnd() && exact->busy
        && Protocol::answerMatches(datagram, exact->running.request, exact->running.answerType)) {
        *key = source;
        return true;
    }
    // A unit that answers from another port of its address: its command is
    // the one whose header the answer repeats, if only one command to that
    // address is running (sequence numbers are never reused on this socket).
    bool found = false;
    int atAddress = 0;
    for (auto it = units.constBegin(); it != units.constEnd(); ++it) {
        if (!it->busy || (it.key() >> 16) != (source >> 16))
            continue;
        ++atAddress;
        if (Protocol::answerMatches(datagram, it->running.request, it->running.answerType)) {
            *key = it.key();
            found = true;
        }
    }
    return found && atAddress == 1;
}

void ServerUDP::handleReceived(const QHostAddress &address, quint16 port, int size)
{
    if (size < Protocol::HeaderSize)
        return;
    const QByteArray received(receiveBuffer.constData(), size);
    // While commands wait, only the listening filter's address may answer
    // (with the filter off, any); the ID filter is not applied then.
    if (busyUnits > 0 && (acceptAnySource || sourceAllowed(address, port))) {
        UnitKey key = 0;
        if (answeredUnit(&key, address, port, received)) {
            handleAnswer(key, received);
            return;
        }
        handleDatagram(address, port, received, QDateTime::currentDateTime());
        return;
    }
    if (busyUnits > 0) {
        if (Protocol::isRegistration(received))
            noteFilteredRegistration(address, port, received);
        return;
    }
    handleIdleDatagram(address, port, received);
}

void ServerUDP::handleAnswer(UnitKey key, const QByteArray &received)
{
    Unit &unit = units[key];
    const quint8 code = quint8(received.at(2));
    if (code == Protocol::CommandWriteSettings || code == Protocol::CommandChangeMac)
        restartingUnits.insert(key);
    if (quint8(received.at(1)) == Protocol::Answer && received.size() > Protocol::ResultCodeOffset
        && quint8(received.at(Protocol::ResultCodeOffset)) == Protocol::ResultBusy) {
        // The unit asks for more time: wait without transmitting.
        unit.running.attempt = commandSchedule.busyTransmission - 1;
        unit.running.deadlineMs = commandClock.elapsed() + commandSchedule.busyWaitMs;
        unit.timer->start(commandSchedule.busyWaitMs);
        emit commandProgress(unit.running.ticket, unit.running.transmissions,
                             commandSchedule.busyWaitMs);
        return;
    }
    finishCommand(key, Protocol::CommandOk, received);
}

void ServerUDP::handleIdleDatagram(const QHostAddress &address, quint16 port,
                                   const QByteArray &datagram)
{
    if (passesListenFilter(address, port, datagram)) {
        handleDatagram(address, port, datagram, QDateTime::currentDateTime());
        return;
    }
    if (Protocol::isRegistration(datagram))
        noteFilteredRegistration(address, port, datagram);
}

void ServerUDP::noteFilteredRegistration(const QHostAddress &address, quint16 port,
                                         const QByteArray &datagram)
{
    ++filteredRegistrations;
    const FilteredRegistration registration {address.toString(), port,
                                             Protocol::readU16(datagram, 7), datagram,
                                             QDateTime::currentDateTime()};
    {
        QMutexLocker locker(&filteredLock);
        lastFiltered = registration;
    }
    const UnitKey key = unitKey(address, port);
    const auto known = filteredBatchIndex.constFind(key);
    if (known != filteredBatchIndex.constEnd()) {
        filteredBatch[known.value()] = registration;
    } else if (filteredBatch.size() < MaxFilteredSources) {
        filteredBatchIndex.insert(key, filteredBatch.size());
        filteredBatch.append(registration);
    }
    if (filteredTimer && !filteredTimer->isActive())
        filteredTimer->start();
}

void ServerUDP::sendFilteredBatch()
{
    if (filteredBatch.isEmpty())
        return;
    // The receiver has not taken the last batch yet: this one goes on
    // gathering, so no more than one batch ever waits in its queue.
    if (filteredBatchInFlight || stopRequested) {
        filteredTimer->start();
        return;
    }
    filteredBatchInFlight = true;
    QVector<FilteredRegistration> batch;
    batch.swap(filteredBatch);
    filteredBatchIndex.clear();
    emit registrationsFiltered(batch);
}

void ServerUDP::handleDatagram(const QHostAddress &address, quint16 port,
                               const QByteArray &datagram, const QDateTime &datetime)
{
    if (datagram.size() < Protocol::HeaderSize)
        return;
    const quint8 version = quint8(datagram.at(0));
    if (!acceptedVersions.contains(version) || quint8(datagram.at(1)) != Protocol::Registration
        || restarting(address, port))
        return;
    handleRegistration(address.toString(), port, version, datagram, datetime);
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

void ServerUDP::execute(quint64 ticket, const QString &host, quint16 port,
                        const QByteArray &datagram, quint8 answerType)
{
    if (host.trimmed() == QLatin1String("?") || port == 0) {
        // As after every command: what waits in the socket is handled first,
        // so everything sent before this call has been heard when it ends.
        onReadyRead();
        reportOutcome(ticket, Protocol::CommandBadDestination);
        return;
    }
    // A request too short to be one is refused in its turn among the unit's
    // commands, so that each unit's outcomes come in the order asked.
    Command command;
    command.ticket = ticket;
    command.request = datagram;
    command.request.detach();
    command.destination = QHostAddress(host);
    command.port = port;
    command.answerType = answerType;
    const UnitKey key = unitKey(command.destination, port);
    Unit &unit = units[key];
    if (!unit.timer) {
        unit.timer = new QTimer;
        unit.timer->setSingleShot(true);
        unit.timer->setTimerType(Qt::PreciseTimer);
        // Direct: the timer lives in this thread.
        connect(
                unit.timer, &QTimer::timeout, this, [this, key] { onDeadline(key); },
                Qt::DirectConnection);
    }
    unit.waiting.enqueue(command);
    if (!unit.busy)
        startNext(key);
}

void ServerUDP::startNext(UnitKey key)
{
    for (;;) {
        auto it = units.find(key);
        if (it == units.end() || it->busy)
            return;
        if (it->waiting.isEmpty()) {
            // An idle unit keeps its timer for its next command, unless idle
            // units have piled up (commands to ever new destinations); this
            // may run in the timer's own signal.
            if (units.size() > MaxIdleUnits) {
                it->timer->stop();
                it->timer->deleteLater();
                units.erase(it);
            }
            return;
        }
        Command command = it->waiting.dequeue();
        if (isCancelled(command.ticket)) {
            reportOutcome(command.ticket, Protocol::CommandCancelled);
            continue;
        }
        if (command.request.size() < Protocol::HeaderSize) {
            reportOutcome(command.ticket, Protocol::CommandTooShort);
            continue;
        }
        it->running = command;
        it->busy = true;
        ++busyUnits;
        transmit(it.value());
        return;
    }
}

void ServerUDP::transmit(Unit &unit)
{
    Command &command = unit.running;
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
            finishCommand(unitKey(command.destination, command.port),
                          Protocol::commandSendFailure(error));
            return;
        }
    }
    const int timeoutMs = commandSchedule.waitMs(command.attempt + 1);
    // Deadlines run on the monotonic clock: a step of the wall clock must
    // neither stretch nor cut the schedule.
    command.deadlineMs = commandClock.elapsed() + timeoutMs;
    unit.timer->start(timeoutMs);
    emit commandProgress(command.ticket, ++command.transmissions, timeoutMs);
}

void ServerUDP::onDeadline(UnitKey key)
{
    auto it = units.find(key);
    if (it == units.end() || !it->busy)
        return;
    Unit &unit = it.value();
    if (isCancelled(unit.running.ticket)) {
        finishCommand(key, Protocol::CommandCancelled);
        return;
    }
    const qint64 remaining = unit.running.deadlineMs - commandClock.elapsed();
    if (remaining > 0) {
        unit.timer->start(int(remaining));
        return;
    }
    if (++unit.running.attempt >= commandSchedule.transmissions) {
        finishCommand(key, Protocol::CommandTimeout);
        return;
    }
    transmit(unit);
}

void ServerUDP::finishCommand(UnitKey key, qint32 result, const QByteArray &answer)
{
    auto it = units.find(key);
    if (it == units.end() || !it->busy)
        return;
    Unit &unit = it.value();
    unit.timer->stop();
    unit.busy = false;
    --busyUnits;
    const quint64 ticket = unit.running.ticket;
    unit.running = Command();
    reportOutcome(ticket, result, answer);
    // One reception pass after every command, then the unit's next one. A
    // pass may end other units' commands in turn (at most one level each).
    onReadyRead();
    startNext(key);
}

void ServerUDP::reportOutcome(quint64 ticket, qint32 result, const QByteArray &answer)
{
    {
        QMutexLocker locker(&cancelLock);
        liveTickets.remove(ticket);
        cancelledTickets.remove(ticket);
    }
    emit commandFinished(ticket, result, answer);
}
