#pragma once

// The production record of --report FILE: every event of a run appended to
// the file as one JSON line, each with its time, the tool's version and,
// where the unit's ID and serial number are known, those. The run's first
// line names the command and the versions of the carried images. Each line
// reaches the file when it is written, so a run that ends abruptly keeps
// what it did.

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class CliReport
{
public:
    // The tool's version, as --version prints it.
    static QString toolVersion();

    // Opens `path` for appending (created when missing); false with the
    // reason.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return file.isOpen(); }

    // The run's first line: {"event": "run", "command", "arguments",
    // "images": {file: version}}.
    void start(const QString &command, const QStringList &arguments);
    // One event; "time", "tool", "toolVersion" and the unit's "id" and
    // "serial" (when the event names a known "unit") are added.
    void write(QJsonObject event);
    // What is known of a unit (by the name its events carry).
    void setUnitId(const QString &unit, int id);
    void setUnitSerial(const QString &unit, const QString &serial);

private:
    struct Known
    {
        int id = -1;
        QString serial;
    };

    QFile file;
    QHash<QString, Known> units;
};
