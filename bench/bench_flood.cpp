// Floods of 2 million datagrams at the window's command and sound ports on
// 127.0.0.1 while a door phone registers every 100 ms in the any-door-phone
// mode: junk of random bytes, then registrations from 200 addresses. Prints
// resident memory before and after, the processor share during and in the
// seconds after, the longest the event loop went without running, and how
// many of the unit's registrations reached its panel. Prints figures only.
//
//   bench_flood [DATAGRAMS]

#include "appidentity.h"
#include "benchmeasure.h"
#include "datagramflood.h"
#include "parts/eventlog.h"
#include "parts/registrationpanel.h"
#include "stallwatch.h"
#include "windowfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using BenchMeasure::idleLoop;
using TestSupport::DatagramFlood;
using TestSupport::WindowFixture;

namespace {

double cpuPercent(int ms)
{
    const double before = BenchMeasure::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    idleLoop(ms);
    return 100 * (BenchMeasure::processCpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
}

// The unit's registrations per second on the panel, counted over `ms`.
double unitRate(WindowFixture &f, int ms)
{
    int unit = 0;
    const QMetaObject::Connection counting =
            QObject::connect(f.window()->registrationPanel(), &RegistrationPanel::setParams,
                             [&](const QString &host) {
                                 if (host == QLatin1String("127.0.0.1"))
                                     ++unit;
                             });
    idleLoop(ms);
    QObject::disconnect(counting);
    return unit * 1000.0 / ms;
}

void runFlood(WindowFixture &f, DatagramFlood::Kind kind, int count, const char *title)
{
    const double rateBefore = unitRate(f, 2000);
    const long rssBefore = BenchMeasure::residentKb();
    // Counted as they come: a recording spy would itself grow with the flood.
    int unit = 0;
    int others = 0;
    const QMetaObject::Connection counting = QObject::connect(
            f.window()->registrationPanel(), &RegistrationPanel::setParams,
            [&](const QString &host) { ++(host == QLatin1String("127.0.0.1") ? unit : others); });
    DatagramFlood::Plan plan;
    plan.commandPort = f.localCommandPort();
    plan.soundPort = f.localSoundPort();
    plan.kind = kind;
    plan.count = count;
    DatagramFlood flood;
    if (!flood.start(plan)) {
        std::printf("%s: no flood sockets\n", title);
        return;
    }
    // The event loop runs as the window's would.
    TestSupport::StallWatch watch;
    const double cpuBefore = BenchMeasure::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    while (flood.isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    flood.wait();
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpuDuring = 100 * (BenchMeasure::processCpuSeconds() - cpuBefore) / seconds;
    const qint64 longest = watch.longestMs();
    QObject::disconnect(counting);

    QStringList after;
    for (int i = 0; i < 5; ++i)
        after << QString::number(cpuPercent(1000), 'f', 1);
    const long rssAfter = BenchMeasure::residentKb();
    std::printf("%s: %d datagrams in %.1f s; CPU during %.0f %% (flood sender included); "
                "longest stall of the event loop %lld ms\n",
                title, flood.sent(), seconds, cpuDuring, static_cast<long long>(longest));
    std::printf("%s: CPU in each second after: %s %%; VmRSS before %ld kB, after %ld kB "
                "(%+ld kB)\n",
                title, qPrintable(after.join(QLatin1String(", "))), rssBefore, rssAfter,
                rssAfter - rssBefore);
    std::printf("%s: the unit's registrations on its panel %.1f/s during the flood, %.1f/s "
                "before; flood registrations on the panel %d; event list %d lines, %d held\n",
                title, unit / seconds, rateBefore, others,
                f.widget<QListWidget>("listEvents")->count(), f.window()->eventLog()->heldLines());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir configDir;
    if (!TestSupport::prepareWindowTestEnvironment(configDir))
        return 1;
    AppIdentity::apply();
    QApplication application(argc, argv);
    const int count = argc > 1 ? qMax(1000, QByteArray(argv[1]).toInt()) : 2000000;

    WindowFixture f;
    const long rssStart = BenchMeasure::residentKb();
    if (!f.connectAny({QStringLiteral("--interval"), QStringLiteral("100")})) {
        std::printf("no connection: %s\n", qPrintable(f.errorText()));
        return 0;
    }
    idleLoop(1000);
    std::printf("flood benchmark, platform %s: VmRSS %ld kB with the window, %ld kB "
                "connected; idle CPU %.1f %%\n",
                qPrintable(QGuiApplication::platformName()), rssStart, BenchMeasure::residentKb(),
                cpuPercent(2000));
    std::fflush(stdout);
    runFlood(f, DatagramFlood::Kind::Junk, count, "junk");
    runFlood(f, DatagramFlood::Kind::Registrations, count, "registrations");
    runFlood(f, DatagramFlood::Kind::Registrations, count, "registrations again");
    std::printf("event log file: %lld bytes in %s\n",
                static_cast<long long>(QFileInfo(f.window()->eventLog()->logFilePath()).size()),
                qPrintable(f.window()->eventLog()->logFilePath()));
    return 0;
}
