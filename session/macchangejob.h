#pragma once

// A MAC address change, the same for both front ends: the request, and
// whatever came of it the workstation forgets the unit's ARP entry (the unit
// may answer from its new MAC address) and the unit's restart state ends.

#include "commandresult.h"
#include "unitjobbase.h"

#include <QByteArray>

class MacChangeJob : public UnitJobBase
{
    Q_OBJECT

public:
    MacChangeJob(CommandChannel *channel, const UnitAddress &unit, const QByteArray &mac,
                 QObject *parent = nullptr);

    void start();
    QByteArray request() const { return macRequest; }

signals:
    void answered(qint32 error, const QByteArray &answer);
    void finished(const Protocol::CommandStatus &status);

private:
    QByteArray mac;
    QByteArray macRequest;
};
