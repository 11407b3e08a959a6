#pragma once

// A registration as dormikon-cli reports it: a JSON object and a line for
// people.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace Protocol {
struct StatusFlags;
}

namespace RegistrationReport {

// The status flags by name ("call", "microphone", "speaker", "relay1".."relay3",
// "button", "sensor1", "sensor2"), and the names of those that are on.
QJsonObject statusJson(const Protocol::StatusFlags &flags);
QString statusOn(const QJsonObject &status);

// {"event": "registration", "time", "host", "port", "id", "pin", "protocol",
//  "type", "version", "model", "codec", "status": {...}, "events": {...}}
QJsonObject toJson(const QString &host, quint16 port, const QByteArray &datagram,
                   const QDateTime &time);
QString toHuman(const QString &host, quint16 port, const QByteArray &datagram,
                const QDateTime &time);

} // namespace RegistrationReport
