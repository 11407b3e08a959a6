#pragma once

// Typed answer delivery over one command server: a request goes to the server
// thread together with the handler that gets its outcome, so the answer reaches
// the code that asked for it. A channel stands for one unit's commands (or one
// front end's): its cancel ends its own commands and no one else's.

#include "packet.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ServerUDP;
struct CommandOutcomeRoute;

class CommandChannel : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(qint32 error, const QByteArray &answer)>;

    // `server` must outlive the channel's use; the channel lives in the thread
    // that creates it (the window's or the command-line tool's).
    explicit CommandChannel(ServerUDP *server, QObject *parent = nullptr);
    ~CommandChannel() override;

    // Hands one request to the server. `handler` runs once, in this object's
    // thread, with the command error code (Protocol::CommandOk, CommandTimeout,
    // CommandTooShort, CommandCancelled or CommandBadDestination) and the
    // answer (empty unless CommandOk). It is not called when `context` has been
    // destroyed first; a null context never stops it.
    void execute(const QString &host, quint16 port, const QByteArray &request,
                 const QObject *context, Handler handler, quint8 answerType = Protocol::Answer);

    // The operator's cancel: ends this channel's running command at once and
    // every request handed over before it, even one the server has not
    // started; later requests are not touched.
    void cancel();
    // The server's restart state for every unit (registrations neither
    // acknowledged nor shown).
    void setRestart(bool value);
    // Ends or enters the restart state of the unit at `host`:`port` alone.
    void setUnitRestart(const QString &host, quint16 port, bool value);
    // Re-targets the server's address filter after the unit's address changed.
    void changeDestination(const QString &host, quint16 port);
    // One reception pass of the server (registrations waiting in the socket).
    void readPendingDatagrams();

    // Drops every outcome still owed: those handlers never run (the
    // connection they belong to ends).
    void abandon();

    // Requests handed over whose outcome has not arrived yet.
    int pendingCount() const { return int(pending.size()); }
    ServerUDP *server() const { return commandServer; }

signals:
    // A transmission of one of this channel's requests and how long it waits.
    void progress(int transmission, int timeoutMs);
    // One of this channel's requests ended (before its handler runs).
    void requestEnded();

private:
    friend struct CommandOutcomeRoute;

    struct Pending
    {
        QPointer<QObject> context;
        bool hasContext = false;
        Handler handler;
    };

    void connectNotify(const QMetaMethod &signal) override;
    void onOutcome(quint64 ticket, qint32 error, const QByteArray &answer);
    void onProgress(quint64 ticket, int transmission, int timeoutMs);

    ServerUDP *commandServer;
    CommandOutcomeRoute *route;
    QHash<quint64, Pending> pending;
};
