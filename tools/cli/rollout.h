#pragma once

// A staged roll-out over many units: units left out by --exclude, the first
// N units (--first) before any other, the rest only when all of those
// passed, and no new unit once --max-failures units have failed. Units that
// do not go are counted as skipped, with the reason.

#include <QString>
#include <QStringList>

class Rollout
{
public:
    struct Settings
    {
        int first = 0; // 0: no first stage
        int maxFailures = 0; // 0: no limit
        QStringList exclude; // "HOST", "HOST:PORT" or "id:N"
    };

    Rollout() = default;
    explicit Rollout(const Settings &settings);

    // Checks an --exclude entry; false with a message.
    static bool checkExclusion(const QString &text, QString *error);
    // Why the unit is left out, or an empty text when it goes.
    QString exclusion(const QString &host, quint16 port, int id) const;

    // Whether one more unit may start now.
    bool mayStart() const;
    void started() { ++startedCount; }
    void finished(bool ok);
    // Why no further unit starts; empty while they may.
    QString stopReason() const;

    int startedUnits() const { return startedCount; }
    int failedUnits() const { return failedCount; }

private:
    Settings config;
    int startedCount = 0;
    int finishedCount = 0;
    int failedCount = 0;
    int firstFailed = 0; // failures among the first units
};
