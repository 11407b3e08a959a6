#pragma once

// The command-line program run over many simulated units (one simulator
// process playing them): the units file it is given, and what its --json
// output said, unit by unit and in its summary. Shared by the many-unit
// tests and benchmark of the command-line program.

#include "simprocess.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace TestSupport {

struct CliFleetRun
{
    bool finished = false; // ended on its own within the time given
    int exitCode = -1;
    double ms = 0; // from start to end
    // The summary line: units, succeeded, failed, skipped (-1 without one).
    int units = -1;
    int succeeded = -1;
    int failed = -1;
    int skipped = -1;
    QMap<QString, bool> ok; // the summary's units: "HOST:PORT" → succeeded
    QMap<QString, bool> skippedUnits; // "HOST:PORT" → skipped
    QStringList inventory; // listen --inventory: the units listed
    int inventoryCount = -1; // and the count its summary gave
    QString errorOutput;
};

// Runs `program` with `arguments` (--json added) and reads its lines.
CliFleetRun runCliFleet(const QString &program, const QStringList &arguments, int timeoutMs);

// "HOST:PORT" of a simulated unit.
QString unitEndpoint(const SimProcess::Unit &unit);

// Writes a units file, one "HOST:PORT --id N --pin PIN" line per unit in the
// order given; false when it cannot be written.
bool writeUnitsFile(const QString &path, const QList<SimProcess::Unit> &units);

// The units in a staged order: `first` units without a fault first (those
// that go alone), then every other unit by its number.
QList<SimProcess::Unit> stagedOrder(const QMap<int, SimProcess::Unit> &units, int first);

// Whether a unit with `fault` ("none", "silent", "refusing", "slow") is
// expected to pass a command.
bool expectedToPass(const QString &fault);

} // namespace TestSupport
