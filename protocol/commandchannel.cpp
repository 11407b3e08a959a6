#include "commandchannel.h"

#include "serverudp.h"

CommandChannel::CommandChannel(ServerUDP *server, QObject *parent)
    : QObject(parent)
    , commandServer(server)
{
    // Every outcome carries its ticket: a channel takes its own and leaves
    // those of the other channels on the same server.
    connect(server, &ServerUDP::commandFinished, this, &CommandChannel::onOutcome,
            Qt::QueuedConnection);
    connect(server, &ServerUDP::commandProgress, this, &CommandChannel::onProgress,
            Qt::QueuedConnection);
}

void CommandChannel::execute(const QString &host, quint16 port, const QByteArray &request,
                             const QObject *context, Handler handler, quint8 answerType)
{
    ServerUDP *server = commandServer;
    const quint64 ticket = server->takeTicket();
    pending.insert(ticket,
                   {QPointer<QObject>(const_cast<QObject *>(context)), context != nullptr,
                    std::move(handler)});
    QMetaObject::invokeMethod(
            server,
            [server, ticket, host, port, request, answerType] {
                server->execute(ticket, host, port, request, answerType);
            },
            Qt::QueuedConnection);
}

void CommandChannel::cancel()
{
    // Every request handed over so far, also one the server has not started
    // yet: a cancel pressed just after Execute must not be lost.
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it)
        commandServer->cancel(it.key());
}

void CommandChannel::setRestart(bool value)
{
    ServerUDP *server = commandServer;
    QMetaObject::invokeMethod(
            server, [server, value] { server->setRestart(value); }, Qt::QueuedConnection);
}

void CommandChannel::setUnitRestart(const QString &host, quint16 port, bool value)
{
    ServerUDP *server = commandServer;
    QMetaObject::invokeMethod(
            server, [server, host, port, value] { server->setUnitRestart(host, port, value); },
            Qt::QueuedConnection);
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

void CommandChannel::onProgress(quint64 ticket, int transmission, int timeoutMs)
{
    if (pending.contains(ticket))
        emit progress(transmission, timeoutMs);
}

void CommandChannel::onOutcome(quint64 ticket, qint32 error, const QByteArray &answer)
{
    const auto it = pending.find(ticket);
    if (it == pending.end())
        return;
    const Pending next = it.value();
    pending.erase(it);
    emit requestEnded();
    if (next.hasContext && next.context.isNull())
        return;
    if (next.handler)
        next.handler(error, answer);
}
