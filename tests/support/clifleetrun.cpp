/*
 * Runs a command-line program over many units and condenses its JSON lines into one CliFleetRun.
 * runCliFleet collects standard output while the child runs, then parses it in one pass once the
 * child has ended or been killed. The other functions serve both ends of a run: stagedOrder
 * arranges the units, writeUnitsFile writes them out in that order, and expectedToPass tells what
 * a unit's fault should lead to. Each written line starts with the text from unitEndpoint, the
 * same HOST:PORT form that keys the result maps.
 */
#include "clifleetrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace TestSupport {

CliFleetRun runCliFleet(const QString &program, const QStringList &arguments, int timeoutMs)
{
    CliFleetRun run;
    QProcess cli;
    QByteArray output;
    // Output is gathered as it arrives, whenever the waits below process events; what is still
    // buffered at the end is appended before parsing.
    QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli,
                     [&cli, &output] { output += cli.readAllStandardOutput(); });
    QElapsedTimer clock;
    clock.start();
    cli.start(program, arguments + QStringList {QStringLiteral("--json")});
    // A program that does not start leaves finished false and the counts at -1, with only the
    // error text filled in.
    if (!cli.waitForStarted(10000)) {
        run.errorOutput = cli.errorString();
        return run;
    }
    // qWait processes this thread's events between checks, so objects living in it keep working.
    // The 5 ms step also bounds how finely the end is noticed.
    while (cli.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    // Taken before any kill, so a run that timed out shows roughly timeoutMs. 1500000 ns becomes
    // 1.5 ms.
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    if (cli.state() != QProcess::NotRunning) {
        // A killed run keeps finished false and exitCode -1, but the lines it printed before that
        // are still parsed below.
        cli.kill();
        cli.waitForFinished();
    } else {
        run.finished = cli.exitStatus() == QProcess::NormalExit;
        run.exitCode = cli.exitCode();
    }
    output += cli.readAllStandardOutput();
    run.errorOutput = QString::fromUtf8(cli.readAllStandardError());
    for (const QByteArray &line : output.split('\n')) {
        // Text that is no JSON object, such as the empty piece after the last newline, becomes an
        // empty object whose event matches no branch.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString event = object.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("unit")) {
            run.inventory << object.value(QStringLiteral("unit")).toString();
        } else if (event == QLatin1String("inventory")) {
            run.inventoryCount = object.value(QStringLiteral("units")).toInt();
        } else if (event == QLatin1String("summary")) {
            // A field missing from the summary reads as 0, so -1 stays only when no summary line
            // came.
            run.units = object.value(QStringLiteral("units")).toInt();
            run.succeeded = object.value(QStringLiteral("succeeded")).toInt();
            run.failed = object.value(QStringLiteral("failed")).toInt();
            run.skipped = object.value(QStringLiteral("skipped")).toInt();
            for (const QJsonValue &value : object.value(QStringLiteral("results")).toArray()) {
                const QJsonObject unit = value.toObject();
                const QString name = unit.value(QStringLiteral("unit")).toString();
                run.ok.insert(name, unit.value(QStringLiteral("ok")).toBool());
                run.skippedUnits.insert(name, unit.value(QStringLiteral("skipped")).toBool());
            }
        }
    }
    return run;
}

QString unitEndpoint(const SimProcess::Unit &unit)
{
    return QStringLiteral("%1:%2").arg(unit.host).arg(unit.commandPort);
}

bool writeUnitsFile(const QString &path, const QList<SimProcess::Unit> &units)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const SimProcess::Unit &unit : units)
        file.write(QStringLiteral("%1 --id %2 --pin %3\n")
                           .arg(unitEndpoint(unit))
                           .arg(unit.id)
                           .arg(unit.pin)
                           .toUtf8());
    // The lines may still sit in QFile's buffer, so a full disk can show up only at this flush.
    return file.flush();
}

QList<SimProcess::Unit> stagedOrder(const QMap<int, SimProcess::Unit> &units, int first)
{
    QList<SimProcess::Unit> ordered;
    QList<SimProcess::Unit> rest;
    // QMap iterates by ascending key, so both lists stay in number order. With first = 2 and only
    // unit 1 faulty among 1 to 4, the result is 2, 3, 1, 4.
    for (const SimProcess::Unit &unit : units) {
        if (ordered.size() < first && unit.fault == QLatin1String("none"))
            ordered << unit;
        else
            rest << unit;
    }
    return ordered + rest;
}

bool expectedToPass(const QString &fault)
{
    return fault == QLatin1String("none") || fault == QLatin1String("slow");
}

} // namespace TestSupport
