// dormikon-cli over many door phones: one simulator process playing N units
// (100, 300 and 1000 by default) on consecutive loopback addresses, each
// registering every second, a fraction of them silent and a fraction
// refusing every request. For each N: the time of an inventory (listen
// --inventory until every unit is listed), of `version --all --parallel 64`
// (the silent units time out with the door phones' whole schedule, 31.5 s,
// side by side), and of a staged settings write (--first 10 units without a
// fault alone, then the others, --parallel 64, every write read back) over
// the units without a fault and over all of them; the time per unit of the
// write against that at the first N; and whether each summary is the one
// the units' faults call for. Prints figures only; its exit code does not
// depend on them. A stub takes the program's arp calls.
//
//   bench_units_cli [N...] [--silent F] [--refuse F] [--no-faulty-write]

#include "arpstub.h"
#include "clifleetrun.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using TestSupport::CliFleetRun;
using TestSupport::SimProcess;

namespace {

struct Options
{
    double silent = 0.05;
    double refuse = 0.05;
    bool faultyWrite = true;
};

// Whether the summary says of every unit what its fault calls for.
QString checkSummary(const CliFleetRun &run, const QList<SimProcess::Unit> &units)
{
    if (!run.finished)
        return QStringLiteral("did not finish");
    int expectedOk = 0;
    int wrong = 0;
    for (const SimProcess::Unit &unit : units) {
        const bool pass = TestSupport::expectedToPass(unit.fault);
        expectedOk += pass ? 1 : 0;
        const auto found = run.ok.constFind(TestSupport::unitEndpoint(unit));
        if (found == run.ok.constEnd() || found.value() != pass)
            ++wrong;
    }
    const QString counts = QStringLiteral("%1 ok, %2 failed, %3 skipped")
                                   .arg(run.succeeded)
                                   .arg(run.failed)
                                   .arg(run.skipped);
    if (run.units != units.size() || run.succeeded != expectedOk || wrong > 0)
        return QStringLiteral("WRONG: %1 (expected %2 ok of %3; %4 units misjudged)")
                .arg(counts)
                .arg(expectedOk)
                .arg(units.size())
                .arg(wrong);
    return QStringLiteral("correct: %1").arg(counts);
}

struct Write
{
    double ms = 0;
    QString verdict;
};

Write stagedWrite(const QString &dir, quint16 port, const QList<SimProcess::Unit> &units,
                  const QString &settings, const char *name)
{
    const QString list = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".txt");
    if (!TestSupport::writeUnitsFile(list, units))
        return {0, QStringLiteral("cannot write the units file")};
    const CliFleetRun run = TestSupport::runCliFleet(
            QStringLiteral(DORMIKON_CLI_PATH),
            {QStringLiteral("settings"), QStringLiteral("write"), settings,
             QStringLiteral("--units"), list, QStringLiteral("--port"), QString::number(port),
             QStringLiteral("--first"), QStringLiteral("10"), QStringLiteral("--parallel"),
             QStringLiteral("64")},
            900000);
    return {run.ms, checkSummary(run, units)};
}

void measure(int count, const Options &options, double *firstPerUnitMs)
{
    std::printf("\n%d units (%.0f %% silent, %.0f %% refusing)\n", count, 100 * options.silent,
                100 * options.refuse);
    std::fflush(stdout);
    const quint16 port = TestSupport::freeUdpPort();
    SimProcess sim;
    if (!sim.start({QStringLiteral("--units"), QString::number(count), QStringLiteral("--server"),
                    QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--bind"),
                    QStringLiteral("127.0.2.1"), QStringLiteral("--interval"),
                    QStringLiteral("1000"), QStringLiteral("--silent-fraction"),
                    QString::number(options.silent), QStringLiteral("--refuse-fraction"),
                    QString::number(options.refuse), QStringLiteral("--seed"), QStringLiteral("5")},
                   60000)) {
        std::printf("  no simulator: %s\n", qPrintable(sim.errorText()));
        return;
    }
    const QMap<int, SimProcess::Unit> units = sim.units();
    QList<SimProcess::Unit> all = units.values();

    const CliFleetRun inventory = TestSupport::runCliFleet(
            QStringLiteral(DORMIKON_CLI_PATH),
            {QStringLiteral("listen"), QStringLiteral("--inventory"), QStringLiteral("--port"),
             QString::number(port), QStringLiteral("--count"), QString::number(count),
             QStringLiteral("--duration"), QStringLiteral("10")},
            30000);
    std::printf("  inventory: %d of %d units listed in %.0f ms (aim: within two registration "
                "intervals, 2000 ms)\n",
                inventory.inventoryCount, count, inventory.ms);
    std::fflush(stdout);

    const CliFleetRun version = TestSupport::runCliFleet(
            QStringLiteral(DORMIKON_CLI_PATH),
            {QStringLiteral("version"), QStringLiteral("--all"), QStringLiteral("--parallel"),
             QStringLiteral("64"), QStringLiteral("--wait"), QStringLiteral("2"),
             QStringLiteral("--port"), QString::number(port)},
            600000);
    std::printf("  version --all --parallel 64 --wait 2: %.1f s; %s\n", version.ms / 1000,
                qPrintable(checkSummary(version, all)));
    std::fflush(stdout);

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("shared.json"));
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly) || file.write("{\"callTimeout\": 20}\n") <= 0) {
        std::printf("  cannot write the settings file\n");
        return;
    }
    file.close();
    QList<SimProcess::Unit> good;
    for (const SimProcess::Unit &unit : all) {
        if (unit.fault == QLatin1String("none"))
            good << unit;
    }
    const QString goodList = dir.filePath(QStringLiteral("answering.txt"));
    if (TestSupport::writeUnitsFile(goodList, good)) {
        const CliFleetRun answering = TestSupport::runCliFleet(
                QStringLiteral(DORMIKON_CLI_PATH),
                {QStringLiteral("version"), QStringLiteral("--units"), goodList,
                 QStringLiteral("--parallel"), QStringLiteral("64"), QStringLiteral("--port"),
                 QString::number(port)},
                600000);
        std::printf("  version --parallel 64 over the %d units without a fault: %.0f ms; %s\n",
                    int(good.size()), answering.ms, qPrintable(checkSummary(answering, good)));
        std::fflush(stdout);
    }
    const Write clean = stagedWrite(dir.path(), port, good, settings, "good");
    const double perUnit = good.isEmpty() ? 0 : clean.ms / good.size();
    if (*firstPerUnitMs <= 0)
        *firstPerUnitMs = perUnit;
    std::printf("  staged settings write (--first 10, --parallel 64) over the %d units without a "
                "fault: %.1f s, %.1f ms per unit (%.2fx the first N's); %s\n",
                int(good.size()), clean.ms / 1000, perUnit,
                *firstPerUnitMs > 0 ? perUnit / *firstPerUnitMs : 0.0, qPrintable(clean.verdict));
    std::fflush(stdout);
    if (options.faultyWrite) {
        const Write faulty =
                stagedWrite(dir.path(), port, TestSupport::stagedOrder(units, 10), settings, "all");
        std::printf("  the same over all %d units, the silent and refusing among them: %.1f s; "
                    "%s\n",
                    count, faulty.ms / 1000, qPrintable(faulty.verdict));
        std::fflush(stdout);
    }
    sim.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    Options options;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--silent") && i + 1 < args.size())
            options.silent = args.at(++i).toDouble();
        else if (args.at(i) == QLatin1String("--refuse") && i + 1 < args.size())
            options.refuse = args.at(++i).toDouble();
        else if (args.at(i) == QLatin1String("--no-faulty-write"))
            options.faultyWrite = false;
        else if (args.at(i).toInt() > 0)
            counts.append(args.at(i).toInt());
    }
    if (counts.isEmpty())
        counts = {100, 300, 1000};
    // A unit's settings write flushes its ARP entry: the stub takes the calls,
    // so the workstation's table is left alone.
    TestSupport::ArpStub arp;
    if (!arp.install()) {
        std::printf("no arp stub: %s\n", qPrintable(arp.errorText()));
        return 0;
    }
    std::printf("dormikon-cli over N simulated units registering every second (one simulator "
                "process, consecutive loopback addresses), the door phones' retransmission "
                "schedule (a silent unit times out after 31.5 s)\n");
    double firstPerUnitMs = 0;
    for (int count : counts)
        measure(count, options, &firstPerUnitMs);
    return 0;
}
