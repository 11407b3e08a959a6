// dormikon-cli over 200 simulated units in one simulator process, some of
// them silent and some refusing every request: the inventory lists each unit
// once, `version --all` ends with the summary the faults call for, and a
// staged settings write (--first 10, then the others) with read-back ends
// correctly with the failing units among the others, and stops after the
// first stage when one of its units fails. The retransmission schedule is
// shortened: the silent units' time-outs are waited for, not measured.

#include "arpstub.h"
#include "clifleetrun.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using TestSupport::CliFleetRun;
using TestSupport::SimProcess;

namespace {

constexpr int UnitCount = 200;

QString cliPath()
{
    return QStringLiteral(DORMIKON_CLI_PATH);
}

} // namespace

class TstCliUnits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void inventory();
    void versionOfAll();
    void stagedSettingsWrite_data();
    void stagedSettingsWrite();

private:
    std::unique_ptr<SimProcess> sim;
    QMap<int, SimProcess::Unit> units;
    quint16 port = 0;
    QTemporaryDir dir;
    // A unit's settings write flushes its ARP entry: the stub takes the calls.
    TestSupport::ArpStub arp;
};

void TstCliUnits::initTestCase()
{
    // Every wait of the schedule divided by 10: a silent unit times out
    // after 3.15 s.
    qputenv("DORMIKON_CLI_SCHEDULE_DIVISOR", "10");
    QVERIFY(dir.isValid());
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    port = TestSupport::freeUdpPort();
    sim = std::make_unique<SimProcess>();
    QVERIFY2(sim->start({QStringLiteral("--units"), QString::number(UnitCount),
                         QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(port),
                         QStringLiteral("--bind"), QStringLiteral("127.0.3.1"),
                         QStringLiteral("--interval"), QStringLiteral("1000"),
                         QStringLiteral("--silent-fraction"), QStringLiteral("0.05"),
                         QStringLiteral("--refuse-fraction"), QStringLiteral("0.05"),
                         QStringLiteral("--seed"), QStringLiteral("11")},
                        30000),
             qPrintable(sim->errorText()));
    units = sim->units();
    QCOMPARE(units.size(), UnitCount);
    int faulty = 0;
    for (const SimProcess::Unit &unit : qAsConst(units))
        faulty += TestSupport::expectedToPass(unit.fault) ? 0 : 1;
    // The seed gives some of each, so the summaries below have failures.
    QVERIFY(faulty >= 5 && faulty <= 40);
}

void TstCliUnits::cleanupTestCase()
{
    sim.reset();
    qunsetenv("DORMIKON_CLI_SCHEDULE_DIVISOR");
}

void TstCliUnits::inventory()
{
    const CliFleetRun run = TestSupport::runCliFleet(
            cliPath(),
            {QStringLiteral("listen"), QStringLiteral("--inventory"), QStringLiteral("--port"),
             QString::number(port), QStringLiteral("--count"), QString::number(UnitCount),
             QStringLiteral("--duration"), QStringLiteral("10")},
            30000);
    QVERIFY2(run.finished, qPrintable(run.errorOutput));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.inventoryCount, UnitCount);
    QSet<QString> expected;
    for (const SimProcess::Unit &unit : qAsConst(units))
        expected.insert(TestSupport::unitEndpoint(unit));
    const QSet<QString> listed(run.inventory.cbegin(), run.inventory.cend());
    QCOMPARE(run.inventory.size(), UnitCount); // each unit once
    QCOMPARE(listed, expected);
}

void TstCliUnits::versionOfAll()
{
    const CliFleetRun run = TestSupport::runCliFleet(
            cliPath(),
            {QStringLiteral("version"), QStringLiteral("--all"), QStringLiteral("--parallel"),
             QStringLiteral("64"), QStringLiteral("--wait"), QStringLiteral("2"),
             QStringLiteral("--port"), QString::number(port)},
            120000);
    QVERIFY2(run.finished, qPrintable(run.errorOutput));
    QCOMPARE(run.units, UnitCount);
    int expectedOk = 0;
    for (const SimProcess::Unit &unit : qAsConst(units)) {
        const bool pass = TestSupport::expectedToPass(unit.fault);
        expectedOk += pass ? 1 : 0;
        const QString name = TestSupport::unitEndpoint(unit);
        QVERIFY2(run.ok.contains(name), qPrintable(name));
        QVERIFY2(run.ok.value(name) == pass, qPrintable(name + QLatin1Char(' ') + unit.fault));
    }
    QCOMPARE(run.succeeded, expectedOk);
    QCOMPARE(run.failed, UnitCount - expectedOk);
    QCOMPARE(run.skipped, 0);
    QVERIFY(run.exitCode != 0); // some failed
}

void TstCliUnits::stagedSettingsWrite_data()
{
    QTest::addColumn<bool>("faultInFirstStage");
    QTest::newRow("failures after the first stage") << false;
    QTest::newRow("a failure in the first stage") << true;
}

void TstCliUnits::stagedSettingsWrite()
{
    QFETCH(bool, faultInFirstStage);
    // Each round sets a value of its own, so a read-back of the last
    // round's value shows that this one was written.
    const int callTimeout = faultInFirstStage ? 25 : 20;
    const QString settings = dir.filePath(QStringLiteral("shared.json"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("{\"callTimeout\": %1}\n").arg(callTimeout).toUtf8());
    file.close();

    QList<SimProcess::Unit> order = TestSupport::stagedOrder(units, 10);
    if (faultInFirstStage) {
        // A silent unit takes the fifth place of the first stage.
        const auto silent =
                std::find_if(order.begin() + 10, order.end(), [](const SimProcess::Unit &unit) {
                    return unit.fault == QLatin1String("silent");
                });
        QVERIFY(silent != order.end());
        const SimProcess::Unit unit = *silent;
        order.erase(silent);
        order.insert(4, unit);
    }
    const QString list = dir.filePath(QStringLiteral("units.txt"));
    QVERIFY(TestSupport::writeUnitsFile(list, order));
    const CliFleetRun run = TestSupport::runCliFleet(
            cliPath(),
            {QStringLiteral("settings"), QStringLiteral("write"), settings,
             QStringLiteral("--units"), list, QStringLiteral("--port"), QString::number(port),
             QStringLiteral("--first"), QStringLiteral("10"), QStringLiteral("--parallel"),
             QStringLiteral("64")},
            180000);
    QVERIFY2(run.finished, qPrintable(run.errorOutput));
    QCOMPARE(run.units, UnitCount);
    QVERIFY(run.exitCode != 0);
    for (int i = 0; i < order.size(); ++i) {
        const SimProcess::Unit &unit = order.at(i);
        const QString name = TestSupport::unitEndpoint(unit);
        const bool firstStage = i < 10;
        const bool skipped = faultInFirstStage && !firstStage;
        QVERIFY2(run.skippedUnits.value(name) == skipped, qPrintable(name));
        QVERIFY2(run.ok.value(name) == (!skipped && TestSupport::expectedToPass(unit.fault)),
                 qPrintable(name + QLatin1Char(' ') + unit.fault));
    }
    if (faultInFirstStage) {
        QCOMPARE(run.succeeded, 9);
        QCOMPARE(run.failed, 1);
        QCOMPARE(run.skipped, UnitCount - 10);
    } else {
        QCOMPARE(run.skipped, 0);
    }

    // The last unit of the file that passes, written with the others, reads
    // back the new value.
    if (faultInFirstStage)
        return;
    const auto passing =
            std::find_if(order.crbegin(), order.crend(), [](const SimProcess::Unit &unit) {
                return TestSupport::expectedToPass(unit.fault);
            });
    QVERIFY(passing != order.crend());
    const SimProcess::Unit last = *passing;
    QProcess read;
    read.start(cliPath(),
               {QStringLiteral("settings"), QStringLiteral("read"), TestSupport::unitEndpoint(last),
                QStringLiteral("--id"), QString::number(last.id), QStringLiteral("--pin"), last.pin,
                QStringLiteral("--port"), QString::number(port)});
    QVERIFY(read.waitForFinished(30000));
    QCOMPARE(read.exitCode(), 0);
    const QJsonObject values = QJsonDocument::fromJson(read.readAllStandardOutput()).object();
    QCOMPARE(values.value(QStringLiteral("callTimeout")).toInt(), callTimeout);
}

QTEST_GUILESS_MAIN(TstCliUnits)

#include "tst_cliunits.moc"
