#include "commandchannel.h"

#include "serverudp.h"

CommandChannel::CommandChannel(ServerUDP *server, QObject *parent)
    : QObject(parent)
    , commandServer(server)
{
    // The server answers every request exactly once and in order, so the
    // outcomes pair with the queue of handlers one by one.
    connect(server, &ServerUDP::recvCommand, this, &CommandChannel::onOutcome,
            Qt::QueuedConnection);
}

void CommandChannel::execute(const QString &host, quint16 port, const QByteArray &request,
                             const QObject *context, Handler handler, quint8 answerType)
{
    pending.enqueue({QPointer<QObject>(const_cast<QObject *>(context)), context != nullptr,
                     std::move(handler)});
    ServerUDP *server = commandServer;
    const quint64 ticket = server->takeTicket();
    lastTicket = ticket;
    QMetaObject::invokeMethod(
            server,
            [server, ticket, host, port, request, answerType] {
                server->sendTicketedCommand(ticket, host, port, request, answerType);
            },
            Qt::QueuedConnection);
}

void CommandChannel::cancel()
{
    // Every request handed over so far, also one the server has not started
    // yet: a cancel pressed just after Execute must not be lost.
    if (lastTicket != 0)
        commandServer->cancelThrough(lastTicket);
}

void CommandChannel::setRestart(bool value)
{
    ServerUDP *server = commandServer;
    QMetaObject::invokeMethod(
            server, [server, value] { server->setRestart(value); }, Qt::QueuedConnection);
}

void CommandChannel::changeDestination(const QString &host, quint16 port)
{
    ServerUDP *server = commandServer;
    QMetaObject::invokeMethod(
            server, [server, host, port] { server->onChangeDestination(host, port); },
            Qt::QueuedConnection);
}

void CommandChannel::readPendingDatagrams()
{
    ServerUDP *server = commandServer;
    QMetaObject::invokeMethod(
            server, [server] { server->onReadPendingDatagrams(); }, Qt::QueuedConnection);
}

void CommandChannel::onOutcome(qint32 error, const QByteArray &answer)
{
    if (pending.isEmpty())
        return;
    const Pending next = pending.dequeue();
    if (next.hasContext && next.context.isNull())
        return;
    if (next.handler)
        next.handler(error, answer);
}
