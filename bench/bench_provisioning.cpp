// Provisioning N simulated units at once with dormikon-cli (N = 1, 4, 16):
// each unit on its own loopback address gets shared settings and its own new
// address, ID and PIN from a mapping file; the program reads its settings
// (the file leaves keys out), writes them, follows the unit to its new
// address and reads them back, --parallel N. Prints the total time, the time
// per unit and the total against that of one unit; the goal is at most
// twice. The workstation's ARP table is left alone (the tests' stub). The
// exit code is 0 whatever the figures are.

#include "arpstub.h"
#include "clirun.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A round that stops early leaves ok false and puts the reason in note. If it stops before the
// command runs, totalMs also stays 0.
struct Figures
{
    bool ok = false;
    double totalMs = 0;
    int succeeded = 0;
    QString note;
};

// Comparing the byte count turns a short write into a failure as well. The file is closed on
// return, so the contents are out of Qt's buffer before another process opens the path.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Starts the simulators, describes them in a units file and a map, then runs the command once over
// all of them. The round number goes into every address and ID, so each call needs a different one
// to keep its units apart from those of earlier rounds.
Figures provision(int units, int round)
{
    Figures figures;
    // One port for the whole round: the simulators get it as their server and the command gets it
    // as --port, so both sides have to use this same value.
    const quint16 listen = TestSupport::freeUdpPort();
    std::vector<std::unique_ptr<TestSupport::SimProcess>> sims;
    QTemporaryDir dir;
    QByteArray list;
    QJsonObject map;
    for (int i = 1; i <= units; ++i) {
        auto sim = std::make_unique<TestSupport::SimProcess>();
        // Round 2 with four units gives IDs 201 to 204. The new numbers are 50 higher, 251 to 254,
        // so old and new IDs cannot meet while a round has at most 50 units.
        const int id = 100 * round + i;
        const QStringList args {QStringLiteral("--server"),
                                QStringLiteral("127.0.0.1:%1").arg(listen),
                                QStringLiteral("--bind"),
                                QStringLiteral("127.0.%1.%2").arg(10 + round).arg(i),
                                QStringLiteral("--id"),
                                QString::number(id),
                                QStringLiteral("--interval"),
                                QStringLiteral("1000"),
                                QStringLiteral("--audio"),
                                QStringLiteral("off"),
                                QStringLiteral("--no-audio-trace")};
        if (!sim->start(args)) {
            figures.note = sim->errorText();
            return figures;
        }
        // The units file holds what reaches the unit now: its present endpoint, its ID and the PIN
        // 1234. The values it is to have afterwards go into the map only.
        list += QStringLiteral("%1:%2 --id %3 --pin 1234\n")
                        .arg(sim->commandHost())
                        .arg(sim->commandPort())
                        .arg(id)
                        .toUtf8();
        map.insert(QStringLiteral("id:%1").arg(id),
                   QJsonObject {{"deviceIp", QStringLiteral("127.0.%1.%2").arg(20 + round).arg(i)},
                                {"deviceNumber", id + 50},
                                {"pin", QStringLiteral("4321")}});
        // The vector keeps the simulator object alive until the function returns; left in the loop
        // variable, it would be destroyed before the command runs.
        sims.push_back(std::move(sim));
    }
    const QString unitsFile = dir.filePath(QStringLiteral("units.txt"));
    const QString mapFile = dir.filePath(QStringLiteral("map.json"));
    const QString shared = dir.filePath(QStringLiteral("shared.json"));
    if (!writeFile(unitsFile, list) || !writeFile(mapFile, QJsonDocument(map).toJson())
        || !writeFile(shared, R"({"speakerVolume": 3, "echoTimeoutMs": 500})")) {
        figures.note = QStringLiteral("cannot write the files");
        return figures;
    }

    // Started only now, so that starting the simulators and writing the files do not count towards
    // the total.
    QElapsedTimer clock;
    clock.start();
    const TestSupport::CliRun run = TestSupport::runCli(
            QStringLiteral(DORMIKON_CLI_PATH),
            {QStringLiteral("settings"), QStringLiteral("write"), shared, QStringLiteral("--json"),
             QStringLiteral("--port"), QString::number(listen), QStringLiteral("--units"),
             unitsFile, QStringLiteral("--map"), mapFile, QStringLiteral("--wait"),
             QStringLiteral("10"), QStringLiteral("--parallel"), QString::number(units)},
            300000);
    figures.totalMs = double(clock.nsecsElapsed()) / 1e6;
    if (!run.finished) {
        figures.note = QStringLiteral("did not finish");
        return figures;
    }
    // A unit counts only when its result is ok and the program also followed it to the new
    // address.
    for (const QJsonObject &result : run.events(QStringLiteral("result"))) {
        if (result.value(QStringLiteral("ok")).toBool()
            && result.value(QStringLiteral("followed")).toBool())
            ++figures.succeeded;
    }
    // Both conditions are needed: exit code 0 with results for 3 of 4 units is still reported as a
    // failure.
    figures.ok = run.exitCode == 0 && figures.succeeded == units;
    if (!figures.ok)
        figures.note = QStringLiteral("exit code %1, %2 of %3 units provisioned")
                               .arg(run.exitCode)
                               .arg(figures.succeeded)
                               .arg(units);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestSupport::ArpStub arp;
    if (!arp.install()) {
        std::fprintf(stderr, "ARP stub: %s\n", qPrintable(arp.errorText()));
        return 0;
    }
    std::printf("dormikon-cli settings write --map --parallel N: read, write, follow to the new "
                "address, read back\n");
    std::printf("%6s %12s %14s %14s  %s\n", "units", "total ms", "ms per unit", "vs 1 unit",
                "note");
    double single = 0;
    int round = 0;
    // The single unit has to come first, since its total is the base of the last column. With 250
    // ms for one unit and 400 ms for four, the second row shows 1.60x; while the base is 0, the
    // column prints 0.00x instead of dividing by it.
    for (int units : {1, 4, 16}) {
        const Figures f = provision(units, ++round);
        if (units == 1)
            single = f.totalMs;
        std::printf("%6d %12.0f %14.0f %13.2fx  %s\n", units, f.totalMs, f.totalMs / units,
                    single > 0 ? f.totalMs / single : 0.0, f.ok ? "ok" : qPrintable(f.note));
        std::fflush(stdout);
    }
    return 0;
}
