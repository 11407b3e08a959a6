#pragma once

// listen --inventory: every unit heard, one row each (address and port, ID,
// type and version, whether it is in its bootloader, how many registrations
// and when the last), printed once listening ends and closed by the count.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class Inventory
{
public:
    struct Row
    {
        QString host;
        quint16 port = 0;
        quint16 id = 0;
        quint8 type = 0;
        quint8 major = 0;
        quint8 minor = 0;
        int registrations = 0;
        QDateTime last;

        bool inBootloader() const { return major == 0 && minor == 0; }
        QJsonObject toJson() const;
    };

    // A registration datagram (ignored unless one of at least 43 bytes).
    void add(const QString &host, quint16 port, const QByteArray &datagram, const QDateTime &time);
    int size() const { return rows.size(); }
    // By address (numerically), then port.
    QList<Row> sorted() const;
    int inBootloader() const;

    // The table for people, its last line the count.
    QStringList table() const;
    // {"event": "inventory", "units", "bootloader"}.
    QJsonObject summaryJson() const;

private:
    QMap<quint64, Row> rows; // address << 16 | port
};
