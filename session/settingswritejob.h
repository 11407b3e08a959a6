#pragma once

// A settings write and what follows it, the same for both front ends: the
// write request; on success the unit takes its new address, port, ID and PIN
// (moved()), the workstation forgets its ARP entry, the unit's restart state
// ends and, when asked to, the job waits for the unit's registration from
// its new address. On a failure the unit keeps its settings and its restart
// state ends at once.

#include "netsettingscommand.h"
#include "unitjobbase.h"
#include "unitregistration.h"

#include <QTimer>

class CommandSession;

class SettingsWriteJob : public UnitJobBase
{
    Q_OBJECT

public:
    // `session` reports the registrations that the follow waits for; with
    // `followMs` 0 (or no session) the job ends after the ARP flush.
    SettingsWriteJob(CommandChannel *channel, CommandSession *session, const UnitAddress &unit,
                     const Protocol::NetSettingsRecord &record, int followMs,
                     QObject *parent = nullptr);

    void start();
    // The request as it went out (for the trace).
    QByteArray request() const { return writeRequest; }
    // Where the unit went; valid after moved().
    const UnitAddress &newUnit() const { return moveTarget; }
    bool followed() const { return registeredThere; }

signals:
    // The write's answer (or its failure) arrived; `answer` for the trace.
    void answered(qint32 error, const QByteArray &answer);
    // The unit took the settings: commands go to its new address from now on.
    void moved(const UnitAddress &unit);
    // The job ended; `status` is the write's. With a follow asked for,
    // followed() tells whether the unit registered from its new address.
    void finished(const Protocol::CommandStatus &status);

private:
    void onAnswer(qint32 error, const QByteArray &answer);
    void follow();
    void finish(const Protocol::CommandStatus &status);

    CommandSession *session;
    Protocol::NetSettingsRecord record;
    int followMs;
    QByteArray writeRequest;
    UnitAddress moveTarget;
    bool registeredThere = false;
    QTimer followTimer;
    QMetaObject::Connection followConnection;
};
