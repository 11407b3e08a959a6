#pragma once

// The mapping file of a provisioning run: for each unit, named by its ID or
// its serial number, the settings of its own (its new address, ID, PIN, or
// any other key), written over the run's shared settings. A JSON object:
//   {"id:12": {"deviceIp": "10.0.0.12", "deviceNumber": 112, "pin": "1112"},
//    "serial:0102030405060708090A0B": {"deviceIp": "10.0.0.13"}}

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

class IdentityMap
{
public:
    // Reads and checks the file: known keys of the right types and ranges,
    // no two units given the same address or ID. False with a message.
    bool load(const QString &path, QString *error);
    bool parse(const QByteArray &bytes, const QString &path, QString *error);

    bool isEmpty() const { return byId.isEmpty() && bySerial.isEmpty(); }
    // Whether some unit is named by serial number (the version query tells it).
    bool needsSerial() const { return !bySerial.isEmpty(); }
    int size() const { return byId.size() + bySerial.size(); }

    // The unit's own settings by its ID or its serial number (hexadecimal,
    // any case); by serial first, as that cannot repeat.
    std::optional<QJsonObject> find(int id, const QString &serial) const;

private:
    QHash<int, QJsonObject> byId;
    QHash<QString, QJsonObject> bySerial; // upper case
};
