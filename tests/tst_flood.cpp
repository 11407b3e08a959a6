// Floods at the window's command and sound ports on 127.0.0.1, while a door
// phone registers as usual in the any-door-phone mode, where every
// registration passes: junk of random bytes, and registrations from 200
// addresses that keep registering. The event list stays within its bound,
// resident memory stays near where it was, the window keeps answering its
// event loop, the unit's registrations keep reaching its panel, and the
// processor goes quiet soon after. Margins are generous: the machine is
// shared; the figures themselves come from bench_flood.

#include "appidentity.h"
#include "benchmeasure.h"
#include "datagramflood.h"
#include "parts/eventlog.h"
#include "parts/registrationpanel.h"
#include "stallwatch.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using TestSupport::DatagramFlood;
using TestSupport::WindowFixture;

Q_DECLARE_METATYPE(DatagramFlood::Kind)

namespace {

// AddressSanitizer keeps freed memory in quarantine, so resident memory then
// says nothing about what the program holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool residentMemoryMeaningful = false;
#else
constexpr bool residentMemoryMeaningful = true;
#endif
#else
constexpr bool residentMemoryMeaningful = true;
#endif

// Runs the event loop while `busy` holds; the longest it was kept from
// running, in milliseconds.
template<typename Busy>
qint64 longestStall(Busy busy, int timeoutMs)
{
    TestSupport::StallWatch watch;
    QElapsedTimer total;
    total.start();
    while (busy() && total.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return watch.longestMs();
}

// The share of one core this process used over the last `ms`.
double cpuShare(int ms)
{
    const double before = BenchMeasure::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    return (BenchMeasure::processCpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
}

} // namespace

class TstFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodLeavesTheWindowAsItWas_data();
    void floodLeavesTheWindowAsItWas();
};

void TstFlood::floodLeavesTheWindowAsItWas_data()
{
    QTest::addColumn<DatagramFlood::Kind>("kind");
    QTest::newRow("junk") << DatagramFlood::Kind::Junk;
    QTest::newRow("registrations from many addresses") << DatagramFlood::Kind::Registrations;
}

void TstFlood::floodLeavesTheWindowAsItWas()
{
    QFETCH(DatagramFlood::Kind, kind);
    WindowFixture f;
    // The unit registers every 100 ms from 127.0.0.1; the flood comes from
    // 127.0.1.x.
    QVERIFY2(f.connectAny({QStringLiteral("--interval"), QStringLiteral("100")}),
             qPrintable(f.errorText()));
    auto *list = f.widget<QListWidget>("listEvents");
    const int capacity = f.window()->eventLog()->capacity();
    DatagramFlood::Plan plan;
    plan.commandPort = f.localCommandPort();
    plan.soundPort = f.localSoundPort();
    plan.kind = kind;

    // A first flood fills the list and the allocators, as hours of use would.
    plan.count = 60000;
    plan.maxMs = 10000;
    DatagramFlood warmUp;
    QVERIFY(warmUp.start(plan));
    longestStall([&] { return warmUp.isRunning(); }, 30000);
    warmUp.wait();
    QTest::qWait(500);
    const long rssBefore = BenchMeasure::residentKb();

    // Counted as they come: a recording spy would itself grow with the flood.
    int unitRegistrations = 0;
    int floodRegistrations = 0;
    connect(f.window()->registrationPanel(), &RegistrationPanel::setParams, this,
            [&](const QString &host) {
                ++(host == QLatin1String("127.0.0.1") ? unitRegistrations : floodRegistrations);
            });
    // Two and a half seconds of it, at up to 40 000 datagrams a second: a
    // sender much faster than a loaded two-core machine can read keeps the
    // socket full, and the system then drops nearly all of the unit's
    // datagrams whatever the program does.
    plan.count = 4000000;
    plan.maxMs = 2500;
    plan.perMs = 40;
    DatagramFlood flood;
    QElapsedTimer floodTime;
    floodTime.start();
    QVERIFY(flood.start(plan));
    const qint64 stall = longestStall([&] { return flood.isRunning(); }, 30000);
    flood.wait();
    const qint64 floodMs = floodTime.elapsed();
    disconnect(f.window()->registrationPanel(), nullptr, this, nullptr);

    // Quiet again within seconds.
    double share = 1.0;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 10000 && (share = cpuShare(500)) > 0.3) { }
    const long rssAfter = BenchMeasure::residentKb();

    const QString figures =
            QStringLiteral("%1 datagrams in %2 ms, longest stall %3 ms, unit registrations "
                           "%4, flood registrations shown %5, RSS %6 -> %7 kB, CPU after %8 %")
                    .arg(flood.sent())
                    .arg(floodMs)
                    .arg(stall)
                    .arg(unitRegistrations)
                    .arg(floodRegistrations)
                    .arg(rssBefore)
                    .arg(rssAfter)
                    .arg(100 * share, 0, 'f', 1);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(flood.sent() > 10000, qPrintable(figures));
    QVERIFY2(list->count() <= capacity, qPrintable(figures));
    QVERIFY2(f.window()->eventLog()->heldLines() <= capacity, qPrintable(figures));
    if (residentMemoryMeaningful)
        QVERIFY2(rssAfter - rssBefore < 40 * 1024, qPrintable(figures));
    QVERIFY2(stall < 2000, qPrintable(figures));
    QVERIFY2(share <= 0.3, qPrintable(figures));
    // The unit sends one every 100 ms, some 25 in all; the system drops
    // datagrams at a full socket, the unit's among them, so a few suffice:
    // what must not happen is the window never hearing it.
    QVERIFY2(unitRegistrations >= 3, qPrintable(figures));
    // The unit's panel shows it again once it registers after the flood.
    QTRY_COMPARE(f.widget<QLineEdit>("leDeviceIP")->text(), QStringLiteral("127.0.0.1"));
}

DORMIKON_WINDOW_TEST_MAIN(TstFlood)

#include "tst_flood.moc"
