#include "commandchannel.h"

#include "serverudp.h"

#include <QHash>
#include <QMetaMethod>

// Every outcome and progress report carries its ticket. One route per server
// and thread hands each to the channel that took the ticket, so that many
// channels on one server cost one queued call per report, not one each.
struct CommandOutcomeRoute
{
    QObject context;
    QHash<quint64, QPointer<CommandChannel>> owners;
    int channels = 0;
    ServerUDP *server = nullptr;
    bool progressRouted = false;

    // Progress reports cross the threads only once a channel's progress
    // signal has a receiver (the window's status bar); the command-line
    // tool's hundreds of round trips a second go without them.
    void routeProgress();

    static CommandOutcomeRoute *of(ServerUDP *server);
    static QHash<ServerUDP *, CommandOutcomeRoute *> &routes()
    {
        thread_local QHash<ServerUDP *, CommandOutcomeRoute *> perThread;
        return perThread;
    }
};

CommandOutcomeRoute *CommandOutcomeRoute::of(ServerUDP *server)
{
    QHash<ServerUDP *, CommandOutcomeRoute *> &all = routes();
    if (CommandOutcomeRoute *existing = all.value(server))
        return existing;
    auto *route = new CommandOutcomeRoute;
    route->server = server;
    all.insert(server, route);
    // A later server may get the same address: this route is not its.
    QObject::connect(server, &QObject::destroyed, &route->context, [server, route] {
        if (routes().value(server) == route)
            routes().remove(server);
    });
    QObject::connect(
            server, &ServerUDP::commandFinished, &route->context,
            [route](quint64 ticket, qint32 error, const QByteArray &answer) {
                if (const QPointer<CommandChannel> owner = route->owners.take(ticket))
                    owner->onOutcome(ticket, error, answer);
            },
            Qt::QueuedConnection);
    return route;
}

void CommandOutcomeRoute::routeProgress()
{
    if (progressRouted)
        return;
    progressRouted = true;
    QObject::connect(
            server, &ServerUDP::commandProgress, &context,
            [this](quint64 ticket, int transmission, int timeoutMs) {
                if (const QPointer<CommandChannel> owner = owners.value(ticket))
                    owner->onProgress(ticket, transmission, timeoutMs);
            },
            Qt::QueuedConnection);
}

void CommandChannel::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&CommandChannel::progress))
        route->routeProgress();
    QObject::connectNotify(signal);
}

CommandChannel::CommandChannel(ServerUDP *server, QObject *parent)
    : QObject(parent)
    , commandServer(server)
    , route(CommandOutcomeRoute::of(server))
{
    ++route->channels;
}

CommandChannel::~CommandChannel()
{
    // The last channel of a server takes its route along; reports still
    // queued for it are dropped with it.
    if (--route->channels == 0) {
        if (CommandOutcomeRoute::routes().value(commandServer) == route)
            CommandOutcomeRoute::routes().remove(commandServer);
        delete route;
    }
}

void CommandChannel::execute(const QString &host, quint16 port, const QByteArray &request,
                             const QObject *context, Handler handler, quint8 answerType)
{
    ServerUDP *server = commandServer;
    const quint64 ticket = server->takeTicket();
    route->owners.insert(ticket, this);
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

void CommandChannel::abandon()
{
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it)
        route->owners.remove(it.key());
    pending.clear();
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
