#include "settingswritejob.h"

#include "commandchannel.h"
#include "commandsession.h"

#include <QDateTime>
#include <QHostAddress>

using namespace Protocol;

SettingsWriteJob::SettingsWriteJob(CommandChannel *channel, CommandSession *session,
                                   const UnitAddress &unit, const NetSettingsRecord &record,
                                   int followMs, QObject *parent)
    : UnitJobBase(channel, unit, parent)
    , session(session)
    , record(record)
    , followMs(followMs)
{
    followTimer.setSingleShot(true);
    connect(&followTimer, &QTimer::timeout, this, [this] {
        disconnect(followConnection);
        finish(commandSucceeded());
    });
}

void SettingsWriteJob::start()
{
    running = true;
    writeRequest = settingsWriteRequest(target.deviceId, target.pin, record,
                                        QDateTime::currentMSecsSinceEpoch());
    if (cancelled || !channel) {
        finish(CommandFailure::transport(CommandCancelled));
        return;
    }
    // The outcome reaches the job even when the front end has let go of it
    // meanwhile: the restart state must end either way.
    channel->execute(target.host, target.port, writeRequest, this,
                     [this](qint32 error, const QByteArray &answer) { onAnswer(error, answer); });
}

void SettingsWriteJob::onAnswer(qint32 error, const QByteArray &answer)
{
    emit answered(error, answer);
    const CommandStatus status = readSettingsWriteAnswer(error, answer);
    if (!status) {
        // Any matched answer to a write, a "wait" included, puts the unit
        // into the restart state, in which its registrations go unanswered;
        // it keeps its settings and goes on registering, so the state ends.
        if (channel)
            channel->setUnitRestart(target.host, target.port, false);
        finish(status);
        return;
    }
    moveTarget.host = QHostAddress(record.deviceIp).toString();
    moveTarget.port = record.devicePort;
    moveTarget.deviceId = record.deviceNumber;
    moveTarget.pin = record.pin;
    const UnitAddress old = target;
    emit moved(moveTarget);
    flushAndLeaveRestart(moveTarget.host, old, [this] { follow(); });
}

void SettingsWriteJob::follow()
{
    target = moveTarget;
    if (followMs <= 0 || !session || cancelled) {
        finish(commandSucceeded());
        return;
    }
    followConnection = connect(session, &CommandSession::registered, this,
                               [this](const UnitRegistration &registration) {
                                   if (!registration.isFrom(moveTarget.host, moveTarget.port))
                                       return;
                                   registeredThere = true;
                                   followTimer.stop();
                                   disconnect(followConnection);
                                   finish(commandSucceeded());
                               });
    followTimer.start(followMs);
}

void SettingsWriteJob::finish(const CommandStatus &status)
{
    if (!running)
        return;
    running = false;
    emit finished(status);
}
