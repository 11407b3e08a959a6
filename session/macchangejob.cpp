/*
 * Sends one MAC change request and emits finished() once the ARP flush is over, whatever the
 * answer was. When cancelled or without a channel it sends nothing but takes the same ending.
 */
#include "macchangejob.h"

#include "commandchannel.h"
#include "maccommand.h"

#include <QDateTime>

using namespace Protocol;

MacChangeJob::MacChangeJob(CommandChannel *channel, const UnitAddress &unit, const QByteArray &mac,
                           QObject *parent)
    : UnitJobBase(channel, unit, parent)
    , mac(mac)
{ }

void MacChangeJob::start()
{
    running = true;
    macRequest = Protocol::macRequest(target.deviceId, target.pin, mac,
                                      QDateTime::currentMSecsSinceEpoch());
    // running stays true until the flush ends, so isRunning() covers more than the request itself.
    const auto done = [this](const CommandStatus &status) {
        flushAndLeaveRestart(target.host, target, [this, status] {
            running = false;
            emit finished(status);
        });
    };
    if (cancelled || !channel) {
        done(CommandFailure::transport(CommandCancelled));
        return;
    }
    channel->execute(target.host, target.port, macRequest, this,
                     [this, done](qint32 error, const QByteArray &answer) {
                         // The raw answer goes out first; finished() follows after the flush.
                         emit answered(error, answer);
                         done(readMacAnswer(error, answer));
                     });
}
