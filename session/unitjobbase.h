#pragma once

// What the multi-step jobs share: the unit they work on, the channel its
// requests go through, and the end of the unit's restart state once the
// workstation has forgotten its ARP entry.

#include "commandresult.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CommandChannel;

struct UnitAddress
{
    QString host;
    quint16 port = 0;
    quint16 deviceId = 0;
    quint32 pin = 0;
};

class UnitJobBase : public QObject
{
    Q_OBJECT

public:
    // Ends the running request at once; nothing more is sent.
    void cancel();
    const UnitAddress &unit() const { return target; }
    bool isRunning() const { return running; }

protected:
    UnitJobBase(CommandChannel *channel, const UnitAddress &unit, QObject *parent);

    // Runs `then` once the ARP entry of `host` is gone (or the flush gave
    // up) and the restart state of the unit at `restarted` has ended.
    void flushAndLeaveRestart(const QString &host, const UnitAddress &restarted,
                              std::function<void()> then);

    // The window's channel goes with its connection.
    QPointer<CommandChannel> channel;
    UnitAddress target;
    bool running = false;
    bool cancelled = false;
};
