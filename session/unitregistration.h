#pragma once

// One registration of a door phone as a value: where it came from,
// who it is and what it reported. The registration panel shows it; the
// command-line tool finds and follows units by it.

#include "packet.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

struct UnitRegistration
{
    QString address; // the source address as text
    quint16 port = 0; // the source port
    quint8 protocolVersion = 0;
    quint16 deviceId = 0;
    quint32 pin = 0;
    quint8 hardwareType = 0;
    quint8 versionMajor = 0;
    quint8 versionMinor = 0;
    quint8 status0 = 0; // outputs
    quint8 status1 = 0; // inputs
    quint8 codec = 0;
    QDateTime time; // local time of reception
    QByteArray datagram; // the whole registration

    // Null when the datagram is no registration of at least 43 bytes.
    static UnitRegistration fromDatagram(const QString &address, quint16 port,
                                         const QByteArray &datagram, const QDateTime &time);
    bool isNull() const { return port == 0; }
    // "HOST:PORT".
    QString endpoint() const;
    // True when it came from `address`:`port` (any spelling of the address).
    bool isFrom(const QString &address, quint16 port) const;
};

Q_DECLARE_METATYPE(UnitRegistration)
