#include "registrationreport.h"

#include "tooltext.h"

#include "packet.h"
#include "statusflags.h"
#include "versioncommand.h"

#include <QStringList>

using namespace Protocol;

namespace RegistrationReport {

// The published names are shifted against the fields: sensor1 is reported as "button", sensor2 as
// "sensor1" and sensor3 as "sensor2". Scripts depend on the published names.
QJsonObject statusJson(const StatusFlags &flags)
{
    return {{QStringLiteral("call"), flags.call},
            {QStringLiteral("microphone"), flags.microphone},
            {QStringLiteral("speaker"), flags.speaker},
            {QStringLiteral("relay1"), flags.relay1},
            {QStringLiteral("relay2"), flags.relay2},
            {QStringLiteral("relay3"), flags.relay3},
            {QStringLiteral("button"), flags.sensor1},
            {QStringLiteral("sensor1"), flags.sensor2},
            {QStringLiteral("sensor2"), flags.sensor3}};
}

// Takes the names from the JSON keys, which QJsonObject keeps sorted. With relay2 and call on, the
// result is "call relay2"; with nothing on, it is empty.
QString statusOn(const QJsonObject &status)
{
    QStringList on;
    for (auto it = status.begin(); it != status.end(); ++it) {
        if (it.value().toBool())
            on << it.key();
    }
    return on.join(QLatin1Char(' '));
}

namespace {

// Only codec 1 is PCMA; any other value is shown as PCM.
QString codecName(const RegistrationInfo &info)
{
    return info.codec() == 1 ? QStringLiteral("PCMA") : QStringLiteral("PCM");
}

} // namespace

// Zero events and flags that are off are included, so a reader can rely on the keys being there.
// The version is a string because 1.10 as a number would become 1.1. CliRunner replaces "event"
// when it reports a found unit, so that key has to stay at the top level.
QJsonObject toJson(const QString &host, quint16 port, const QByteArray &datagram,
                   const QDateTime &time)
{
    RegistrationInfo info;
    parseRegistration(datagram, &info);
    return {{QStringLiteral("event"), QStringLiteral("registration")},
            {QStringLiteral("time"), time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("host"), host},
            {QStringLiteral("port"), int(port)},
            {QStringLiteral("id"), int(info.header.deviceId)},
            {QStringLiteral("pin"), pinText(info.header.pin)},
            {QStringLiteral("protocol"), int(info.header.version)},
            {QStringLiteral("type"), int(info.hardwareType)},
            {QStringLiteral("version"),
             QStringLiteral("%1.%2").arg(info.versionMajor).arg(info.versionMinor)},
            {QStringLiteral("model"),
             typeVersionText(info.hardwareType, info.versionMajor, info.versionMinor)},
            {QStringLiteral("codec"), codecName(info)},
            {QStringLiteral("status"),
             statusJson(StatusFlags::fromBytes(info.status0, info.status1))},
            {QStringLiteral("events"),
             QJsonObject {{QStringLiteral("power"), int(info.powerEvent)},
                          {QStringLiteral("button"), int(info.buttonEvent)},
                          {QStringLiteral("sensor1"), int(info.sensor1Event)},
                          {QStringLiteral("sensor2"), int(info.sensor2Event)}}}};
}

QString toHuman(const QString &host, quint16 port, const QByteArray &datagram,
                const QDateTime &time)
{
    RegistrationInfo info;
    parseRegistration(datagram, &info);
    QStringList parts;
    parts << QStringLiteral("[%1] %2:%3")
                     .arg(time.toString(QStringLiteral("HH:mm:ss.zzz")), host)
                     .arg(port)
          << QStringLiteral("ID %1").arg(info.header.deviceId)
          << ToolText::pick("PIN '%1'", "ПИН '%1'").arg(pinText(info.header.pin))
          << typeVersionText(info.hardwareType, info.versionMajor, info.versionMinor)
          << codecName(info);
    const QString on = statusOn(statusJson(StatusFlags::fromBytes(info.status0, info.status1)));
    if (!on.isEmpty())
        parts << ToolText::pick("on: %1", "включено: %1").arg(on);
    const struct
    {
        const char *name;
        quint8 value;
    } events[] = {{"power", info.powerEvent},
                  {"button", info.buttonEvent},
                  {"sensor1", info.sensor1Event},
                  {"sensor2", info.sensor2Event}};
    for (const auto &event : events) {
        if (event.value != 0)
            parts << ToolText::pick("%1 event %2", "событие %1: %2")
                             .arg(QLatin1String(event.name))
                             .arg(event.value);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace RegistrationReport
