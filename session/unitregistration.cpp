/*
 * Turns a registration datagram into a value and compares its source with a given endpoint. Port 0
 * marks the null value, which is why fromDatagram() refuses that port even when the datagram
 * parses.
 */
#include "unitregistration.h"

#include <QHostAddress>

UnitRegistration UnitRegistration::fromDatagram(const QString &address, quint16 port,
                                                const QByteArray &datagram, const QDateTime &time)
{
    Protocol::RegistrationInfo info;
    if (!Protocol::parseRegistration(datagram, &info) || port == 0)
        return UnitRegistration();
    UnitRegistration value;
    value.address = address;
    value.port = port;
    value.protocolVersion = info.header.version;
    value.deviceId = info.header.deviceId;
    value.pin = info.header.pin;
    value.hardwareType = info.hardwareType;
    value.versionMajor = info.versionMajor;
    value.versionMinor = info.versionMinor;
    value.status0 = info.status0;
    value.status1 = info.status1;
    value.codec = info.codec();
    value.time = time;
    value.datagram = datagram;
    return value;
}

QString UnitRegistration::endpoint() const
{
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

bool UnitRegistration::isFrom(const QString &otherAddress, quint16 otherPort) const
{
    // Compared as addresses, not as text: with the tolerant conversion an IPv4-mapped IPv6 address
    // equals its plain IPv4 form. The port must match exactly.
    return otherPort == port
            && QHostAddress(otherAddress)
                       .isEqual(QHostAddress(address), QHostAddress::TolerantConversion);
}
