/*
 * Owns one command server and its thread from a successful start() to stop(), and turns the raw
 * datagrams it reports into UnitRegistration values. Once the bind has succeeded, the server's
 * signals are connected as queued calls, so they are handled in the session's own thread. The
 * server pointer tells whether there is a connection: without it boundPort() gives 0 and
 * openChannel() null. A failed bind and stop() both leave it null, so start() can be called again
 * after either.
 */
#include "commandsession.h"

#include "commandchannel.h"
#include "serverudp.h"

#include <memory>

CommandSession::CommandSession(const Settings &settings, QObject *parent)
    : QObject(parent)
    , config(settings)
{
    // A queued signal copies its arguments into an event, for which the meta-type system must know
    // both types.
    qRegisterMetaType<UnitRegistration>();
    qRegisterMetaType<QVector<UnitRegistration>>();
}

CommandSession::~CommandSession()
{
    stop();
}

bool CommandSession::start()
{
    // A second call keeps the running server; building another would lose the pointer to it.
    if (running)
        return true;
    bindError.clear();
    commandServer = new ServerUDP(config.commandPort, config.soundPort, config.addressFilter,
                                  config.listenPort, config.idFilter, nullptr);
    commandServer->setObjectName(QStringLiteral("ServerUDP"));
    commandServer->setSchedule(config.schedule);
    // The bind failure is emitted in the server's thread before
    // startAndWait() returns: taken here directly, it is not a later error.
    auto failure = std::make_shared<QString>();
    const QMetaObject::Connection bindConnection = connect(
            commandServer, &ServerUDP::error, commandServer,
            [failure](const QString &message) { *failure = message; }, Qt::DirectConnection);
    commandServer->startAndWait();
    disconnect(bindConnection);
    // Port 0 after the start means that the bind failed. The pointer goes back to null, so a later
    // start() begins afresh.
    if (commandServer->boundPort() == 0) {
        bindError = failure->isEmpty() ? tr("Открытие порта %1 команд").arg(config.commandPort)
                                       : *failure;
        commandServer->stop();
        commandServer->wait();
        delete commandServer;
        commandServer = nullptr;
        return false;
    }
    // Connected only now, so a failed bind is told through errorText() alone and not as error()
    // too.
    connect(commandServer, &ServerUDP::error, this, &CommandSession::error, Qt::QueuedConnection);
    connect(
            commandServer, &ServerUDP::authorization, this,
            [this](const QString &host, const quint16 &port, const quint8 &version,
                   const QByteArray &datagram, const QDateTime &datetime) {
                emit authorization(host, port, version, datagram, datetime);
                const UnitRegistration value =
                        UnitRegistration::fromDatagram(host, port, datagram, datetime);
                // For a datagram that does not parse only authorization() goes out.
                if (!value.isNull())
                    emit registered(value);
            },
            Qt::QueuedConnection);
    connect(
            commandServer, &ServerUDP::registrationsFiltered, this,
            [this](const QVector<ServerUDP::FilteredRegistration> &batch) {
                QVector<UnitRegistration> values;
                values.reserve(batch.size());
                for (const ServerUDP::FilteredRegistration &dropped : batch) {
                    const UnitRegistration value = UnitRegistration::fromDatagram(
                            dropped.host, dropped.port, dropped.datagram, dropped.datetime);
                    if (!value.isNull())
                        values.append(value);
                }
                // A batch in which nothing parsed is dropped, not reported empty.
                if (!values.isEmpty())
                    emit registrationsFiltered(values);
            },
            Qt::QueuedConnection);
    running = true;
    return true;
}

void CommandSession::stop()
{
    if (!commandServer)
        return;
    running = false;
    // Reports still queued belong to the session that ends.
    disconnect(commandServer, nullptr, this, nullptr);
    // The thread must have ended before its object is deleted.
    commandServer->stop();
    commandServer->wait();
    delete commandServer;
    commandServer = nullptr;
}

quint16 CommandSession::boundPort() const
{
    return commandServer ? commandServer->boundPort() : 0;
}

CommandChannel *CommandSession::openChannel(QObject *parent)
{
    return commandServer ? new CommandChannel(commandServer, parent) : nullptr;
}
