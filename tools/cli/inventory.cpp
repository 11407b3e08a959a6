#include "inventory.h"

#include "packet.h"
#include "tooltext.h"
#include "versioncommand.h"

#include <QHostAddress>

QJsonObject Inventory::Row::toJson() const
{
    return {{QStringLiteral("event"), QStringLiteral("unit")},
            {QStringLiteral("host"), host},
            {QStringLiteral("port"), port},
            {QStringLiteral("unit"), QStringLiteral("%1:%2").arg(host).arg(port)},
            {QStringLiteral("id"), id},
            {QStringLiteral("type"), type},
            {QStringLiteral("version"), QStringLiteral("%1.%2").arg(major).arg(minor)},
            {QStringLiteral("model"), Protocol::typeVersionText(type, major, minor)},
            {QStringLiteral("bootloader"), inBootloader()},
            {QStringLiteral("registrations"), registrations},
            {QStringLiteral("last"), last.toString(Qt::ISODateWithMs)}};
}

void Inventory::add(const QString &host, quint16 port, const QByteArray &datagram,
                    const QDateTime &time)
{
    Protocol::RegistrationInfo info;
    if (!Protocol::parseRegistration(datagram, &info))
        return;
    const quint64 key = (quint64(QHostAddress(host).toIPv4Address()) << 16) | port;
    Row &row = rows[key];
    row.host = host;
    row.port = port;
    row.id = info.header.deviceId;
    row.type = info.hardwareType;
    row.major = info.versionMajor;
    row.minor = info.versionMinor;
    ++row.registrations;
    row.last = time;
}

QList<Inventory::Row> Inventory::sorted() const
{
    return rows.values();
}

int Inventory::inBootloader() const
{
    int count = 0;
    for (const Row &row : rows)
        count += row.inBootloader() ? 1 : 0;
    return count;
}

QStringList Inventory::table() const
{
    const QString format = QStringLiteral("%1  %2  %3  %4  %5");
    QStringList lines;
    lines << format.arg(ToolText::pick("UNIT", "ДОМОФОН"), -21)
                     .arg(QStringLiteral("ID"), 5)
                     .arg(ToolText::pick("MODEL", "МОДЕЛЬ"), -22)
                     .arg(ToolText::pick("BOOTLOADER", "ЗАГРУЗЧИК"), -10)
                     .arg(ToolText::pick("REGISTRATIONS", "РЕГИСТРАЦИЙ"));
    for (const Row &row : rows) {
        lines << format.arg(QStringLiteral("%1:%2").arg(row.host).arg(row.port), -21)
                         .arg(row.id, 5)
                         .arg(Protocol::typeVersionText(row.type, row.major, row.minor), -22)
                         .arg(row.inBootloader() ? ToolText::pick("yes", "да")
                                                 : ToolText::pick("no", "нет"),
                              -10)
                         .arg(row.registrations);
    }
    lines << ToolText::pick("%1 units, %2 in the bootloader", "домофонов: %1, в загрузчике: %2")
                     .arg(rows.size())
                     .arg(inBootloader());
    return lines;
}

QJsonObject Inventory::summaryJson() const
{
    return {{QStringLiteral("event"), QStringLiteral("inventory")},
            {QStringLiteral("units"), rows.size()},
            {QStringLiteral("bootloader"), inBootloader()}};
}
