// Flashing N simulated units at once with dormikon-cli (N = 1, 4, 16): each
// unit a type-4 simulator at its own 127.0.0.x address (64 KiB: 256 chunk
// writes and 256 read-backs plus the two bootloader switches and their
// restart waits of 100 ms), all flashed by one program run with --parallel N
// through its one command port. Prints the total time, the time per unit and
// the total against that of one unit; the goal for 16 is at most 1.3 times.
// The exit code is 0 whatever the figures are.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

#include "testsupport.h"

namespace {

// Result of one flash() run. note holds the reason when ok is false, and totalMs stays 0 if the
// run ended before the command-line program was started.
struct Figures
{
    bool ok = false;
    double totalMs = 0;
    int succeeded = 0;
    QString note;
};

Figures flash(int units)
{
    Figures figures;
    const quint16 listen = TestSupport::freeUdpPort();
    // The simulators' trace goes nowhere: reading it would cost this process
    // more than the program measured. Their ports are chosen here instead.
    std::vector<std::unique_ptr<QProcess>> sims;
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("units.txt"));
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly)) {
        figures.note = QStringLiteral("cannot write the unit list");
        return figures;
    }
    for (int i = 0; i < units; ++i) {
        const QString host = QStringLiteral("127.0.0.%1").arg(i + 2);
        const quint16 port = TestSupport::freeUdpPort();
        auto sim = std::make_unique<QProcess>();
        sim->setStandardOutputFile(QProcess::nullDevice());
        sim->setStandardErrorFile(QProcess::nullDevice());
        sim->start(QStringLiteral(DORMIKON_SIM_PATH),
                   {QStringLiteral("--bind"), host, QStringLiteral("--port"), QString::number(port),
                    QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(listen),
                    QStringLiteral("--interval"), QStringLiteral("1000"), QStringLiteral("--audio"),
                    QStringLiteral("off"), QStringLiteral("--no-audio-trace"),
                    QStringLiteral("--type"), QStringLiteral("4"), QStringLiteral("--version"),
                    QStringLiteral("2.0"), QStringLiteral("--restart-delay"),
                    QStringLiteral("100")});
        if (!sim->waitForStarted(10000)) {
            figures.note = sim->errorString();
            return figures;
        }
        file.write(QStringLiteral("%1:%2\n").arg(host).arg(port).toUtf8());
        sims.push_back(std::move(sim));
    }
    file.close();
    // Bound and registering before the clock starts.
    QTest::qWait(1000);

    QProcess cli;
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(DORMIKON_CLI_PATH),
              {QStringLiteral("firmware"), QStringLiteral("--json"), QStringLiteral("--port"),
               QString::number(listen), QStringLiteral("--units"), list, QStringLiteral("--id"),
               QStringLiteral("1"), QStringLiteral("--pin"), QStringLiteral("1234"),
               QStringLiteral("--parallel"), QString::number(units)});
    while (cli.state() != QProcess::NotRunning && clock.elapsed() < 600000)
        QTest::qWait(5);
    figures.totalMs = double(clock.nsecsElapsed()) / 1e6;
    if (cli.state() != QProcess::NotRunning) {
        cli.kill();
        cli.waitForFinished();
        figures.note = QStringLiteral("did not finish");
        return figures;
    }
    const QList<QByteArray> lines = cli.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("event")).toString() == QLatin1String("result")
            && object.value(QStringLiteral("ok")).toBool()
            && object.value(QStringLiteral("verified")).toInt() == 256)
            ++figures.succeeded;
    }
    figures.ok = cli.exitCode() == 0 && figures.succeeded == units;
    if (!figures.ok)
        figures.note = QStringLiteral("exit code %1, %2 of %3 units flashed")
                               .arg(cli.exitCode())
                               .arg(figures.succeeded)
                               .arg(units);
    for (const auto &sim : sims) {
        sim->terminate();
        sim->waitForFinished(5000);
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("dormikon-cli firmware --parallel N through one command port, type-4 simulators "
                "(512 round trips each); goal: 16 units within 1.3x one\n");
    std::printf("%6s %12s %14s %14s  %s\n", "units", "total ms", "ms per unit", "vs 1 unit",
                "note");
    double single = 0;
    for (int units : {1, 4, 16}) {
        const Figures f = flash(units);
        if (units == 1)
            single = f.totalMs;
        std::printf("%6d %12.0f %14.0f %13.2fx  %s\n", units, f.totalMs, f.totalMs / units,
                    single > 0 ? f.totalMs / single : 0.0, f.ok ? "ok" : qPrintable(f.note));
        std::fflush(stdout);
    }
    return 0;
}
