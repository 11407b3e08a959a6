// The window with many door phones on its one command port: one simulator
// process playing N units (100, 300 and 1000 by default) on consecutive
// loopback addresses, each registering every second. For each N: the
// window's processor share and wake-ups per second (every thread), the
// registrations that reached the units table and the event list per second,
// the fewest any unit got, resident memory, the cost of one tick of the table
// (the model telling the sorted view of its changes) and of one repaint of
// it, sorting by a column, the gaps between the registrations of a chosen
// unit in the registration group, and the click-to-ready time of a version
// query to a chosen unit; then the same with the registration lines hidden.
// Run on an X screen of its own (Xvfb) when xvfb-run is there. Prints figures
// only; its exit code does not depend on them.
//
//   bench_units_window [N...] [--seconds S] [--clicks N]
//
// Run as root, it runs once more as an ordinary user.

#include "appidentity.h"
#include "benchmeasure.h"
#include "parts/eventlog.h"
#include "parts/registrationpanel.h"
#include "parts/unitsmodel.h"
#include "parts/unitstable.h"
#include "realtimekitbus.h"
#include "windowfixture.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using BenchMeasure::idleLoop;
using BenchMeasure::percentile;
using BenchMeasure::processCpuSeconds;
using TestSupport::SimProcess;
using TestSupport::WindowFixture;

namespace {

// Context switches (wake-ups and preemptions) of every thread of this process.
long processSwitches()
{
    long switches = 0;
    const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")
                || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return switches;
}

struct Load
{
    double cpuPercent = 0;
    double wakeUps = 0;
    double tableRegistrations = 0; // per second
    double eventLines = 0; // registration lines written, per second
    double logBytes = 0; // per second
    int fewest = 0; // registrations of the unit that got the fewest
};

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

// Lines of the file after `offset` (the list itself holds a bounded number).
int linesAfter(const QString &path, qint64 offset, const QString &containing)
{
    QFile file(path);
    // After a rotation the file starts anew (the lines before it are not
    // counted).
    if (!file.open(QIODevice::ReadOnly) || !file.seek(file.size() < offset ? 0 : offset))
        return 0;
    int count = 0;
    const QByteArray mark = containing.toUtf8();
    while (!file.atEnd())
        count += file.readLine().contains(mark) ? 1 : 0;
    return count;
}

// Runs the window's event loop for `seconds` and sees what it cost.
Load measureLoad(WindowFixture &f, int seconds)
{
    UnitsModel *model = f.window()->unitsTable()->model();
    EventLog *log = f.window()->eventLog();
    model->flush();
    std::vector<int> before(size_t(model->rowCount()));
    long registrationsBefore = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        registrationsBefore += before[size_t(row)] = model->unitAt(row).registrations;
    const qint64 logBefore = fileSize(log->logFilePath());
    const double cpuBefore = processCpuSeconds();
    const long switchesBefore = processSwitches();
    QElapsedTimer wall;
    wall.start();
    idleLoop(seconds * 1000);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    Load load;
    load.cpuPercent = 100 * (processCpuSeconds() - cpuBefore) / elapsed;
    load.wakeUps = double(processSwitches() - switchesBefore) / elapsed;
    log->flush();
    model->flush();
    long registrations = 0;
    load.fewest = std::numeric_limits<int>::max();
    for (int row = 0; row < model->rowCount(); ++row) {
        const int now = model->unitAt(row).registrations;
        registrations += now;
        const int got = now - (size_t(row) < before.size() ? before[size_t(row)] : 0);
        load.fewest = std::min(load.fewest, got);
    }
    load.tableRegistrations = double(registrations - registrationsBefore) / elapsed;
    load.eventLines =
            double(linesAfter(log->logFilePath(), logBefore, QStringLiteral("> Регистрация")))
            / elapsed;
    load.logBytes = double(fileSize(log->logFilePath()) - logBefore) / elapsed;
    return load;
}

struct TickCost
{
    double tickMs = 0; // the model's batch of changes through the sorted view
    double repaintMs = 0; // one repaint of the table
};

// A tick as the model's timer runs it, then a repaint of what it changed;
// the median of `rounds`, each after the registrations of some 100 ms.
TickCost measureTick(WindowFixture &f, int rounds)
{
    UnitsModel *model = f.window()->unitsTable()->model();
    QTableView *view = f.window()->unitsTable()->view();
    std::vector<double> ticks;
    std::vector<double> repaints;
    for (int i = 0; i < rounds; ++i) {
        idleLoop(100);
        QElapsedTimer timer;
        timer.start();
        model->flush();
        ticks.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        view->viewport()->repaint();
        repaints.push_back(timer.nsecsElapsed() / 1e6);
    }
    return {percentile(ticks, 0.5), percentile(repaints, 0.5)};
}

// Sorting by each of a few columns, as a click on its header does: the
// slowest one.
double measureSort(QTableView *view)
{
    double slowest = 0;
    for (int column : {UnitsModel::IdColumn, UnitsModel::AgeColumn, UnitsModel::VersionColumn,
                       UnitsModel::AddressColumn}) {
        for (Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
            QElapsedTimer timer;
            timer.start();
            view->horizontalHeader()->setSortIndicator(column, order);
            view->viewport()->repaint();
            slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
            idleLoop(20);
        }
    }
    return slowest;
}

struct Chosen
{
    double selectMs = 0; // choosing the row until the group shows the unit
    double largestGapMs = 0; // between its registrations in the group
    double largestDelayMs = 0; // from the datagram's reception to the group
    int shown = 0;
};

// Chooses a row in the middle of the table and follows the unit's
// registrations in the registration group for `seconds`.
Chosen measureChosen(WindowFixture &f, int seconds)
{
    QTableView *view = f.window()->unitsTable()->view();
    RegistrationPanel *panel = f.window()->registrationPanel();
    Chosen chosen;
    QElapsedTimer timer;
    timer.start();
    view->selectRow(view->model()->rowCount() / 2);
    chosen.selectMs = timer.nsecsElapsed() / 1e6;
    QElapsedTimer since;
    since.start();
    double largest = 0;
    const QMetaObject::Connection connection =
            QObject::connect(panel, &RegistrationPanel::registered, [&](quint8) {
                largest = std::max(largest, since.nsecsElapsed() / 1e6);
                since.restart();
                ++chosen.shown;
                chosen.largestDelayMs = std::max(
                        chosen.largestDelayMs,
                        double(panel->registration().time.msecsTo(QDateTime::currentDateTime())));
            });
    idleLoop(seconds * 1000);
    QObject::disconnect(connection);
    chosen.largestGapMs = std::max(largest, since.nsecsElapsed() / 1e6);
    return chosen;
}

struct Clicks
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int notReady = 0;
};

// A version query to a chosen unit, a different one each time: from the
// click on "Выполнить" until the window is ready again.
Clicks measureClicks(WindowFixture &f, int clicks)
{
    QTableView *view = f.window()->unitsTable()->view();
    f.selectPage(3);
    auto *execute = f.widget<QPushButton>("btnExecute");
    std::mt19937 random(7);
    std::vector<double> ready;
    Clicks result;
    for (int i = 0; i < clicks; ++i) {
        view->selectRow(int(random() % unsigned(view->model()->rowCount())));
        idleLoop(10);
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(execute, Qt::LeftButton);
        while (!f.isReady() && timer.elapsed() < 40000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!f.isReady())
            ++result.notReady;
        ready.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ready.begin(), ready.end());
    const auto at = [&ready](double fraction) {
        return ready[std::min(ready.size() - 1, size_t(fraction * double(ready.size() - 1) + 0.5))];
    };
    result.p50 = at(0.5);
    result.p99 = at(0.99);
    result.max = ready.back();
    return result;
}

void printLoad(const char *title, const Load &load)
{
    std::printf("  %-30s %5.1f %% of a core, %6.0f wake-ups/s; per second %6.0f registrations in "
                "the table, %6.0f registration lines in events.log, %6.0f kB to events.log; fewest "
                "of a unit %d\n",
                title, load.cpuPercent, load.wakeUps, load.tableRegistrations, load.eventLines,
                load.logBytes / 1024, load.fewest);
}

void run(int units, int seconds, int clicks)
{
    std::printf("\n%d units\n", units);
    std::fflush(stdout);
    WindowFixture f;
    const long windowKb = BenchMeasure::residentKb();
    if (!f.connectAny({}, false)) {
        std::printf("  no connection: %s\n", qPrintable(f.errorText()));
        return;
    }
    SimProcess sim;
    if (!sim.start({QStringLiteral("--units"), QString::number(units), QStringLiteral("--server"),
                    QStringLiteral("127.0.0.1:%1").arg(f.localCommandPort()),
                    QStringLiteral("--bind"), QStringLiteral("127.0.1.1"),
                    QStringLiteral("--interval"), QStringLiteral("1000")},
                   60000)) {
        std::printf("  no simulator: %s\n", qPrintable(sim.errorText()));
        return;
    }
    UnitsModel *model = f.window()->unitsTable()->model();
    QElapsedTimer heard;
    heard.start();
    while (model->unitCount() < units && heard.elapsed() < 10000)
        idleLoop(10);
    std::printf("  all %d units in the table after %.0f ms (%d heard)\n", units,
                heard.nsecsElapsed() / 1e6, model->unitCount());
    idleLoop(1500);

    QTableView *view = f.window()->unitsTable()->view();
    auto *lines = f.widget<QCheckBox>("cbShowRegistrations");
    printLoad("no unit chosen, lines shown", measureLoad(f, seconds));
    const TickCost tick = measureTick(f, 20);
    std::printf("  table tick %.2f ms, repaint %.2f ms (%d rows, %d in view); sorting by a "
                "column at most %.1f ms\n",
                tick.tickMs, tick.repaintMs, view->model()->rowCount(),
                view->rowAt(view->viewport()->height() - 1) - view->rowAt(0) + 1,
                measureSort(view));
    QElapsedTimer timer;
    timer.start();
    lines->click();
    const double hideMs = timer.nsecsElapsed() / 1e6;
    idleLoop(1000);
    printLoad("no unit chosen, lines hidden", measureLoad(f, seconds));
    timer.restart();
    lines->click();
    std::printf("  hiding the registration lines took %.1f ms, showing them again %.1f ms "
                "(%d lines held)\n",
                hideMs, timer.nsecsElapsed() / 1e6, f.window()->eventLog()->heldLines());

    const Chosen chosen = measureChosen(f, 5);
    std::printf("  a unit chosen in %.2f ms; its registrations in the group: %d in 5 s, the "
                "largest gap %.0f ms (the interval is 1000 ms +- 100 ms of jitter), each at most "
                "%.0f ms after it was received\n",
                chosen.selectMs, chosen.shown, chosen.largestGapMs, chosen.largestDelayMs);
    printLoad("a unit chosen, lines shown", measureLoad(f, seconds));
    lines->click();
    idleLoop(1000);
    printLoad("a unit chosen, lines hidden", measureLoad(f, seconds));
    lines->click();
    const Clicks c = measureClicks(f, clicks);
    std::printf("  version query to a chosen unit, %d clicks (%d not ready): click to ready p50 "
                "%.2f ms  p99 %.2f ms  max %.2f ms\n",
                clicks, c.notReady, c.p50, c.p99, c.max);
    std::printf("  RSS %ld MB (%ld MB before the units came)\n", BenchMeasure::residentKb() / 1024,
                windowKb / 1024);
    std::fflush(stdout);
    sim.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    if (!TestSupport::rerunOnXvfbScreen(argc, argv, "DORMIKON_BENCH_XVFB",
                                        "-screen 0 1600x1000x24"))
        return 0;
    QTemporaryDir configDir;
    if (!TestSupport::prepareWindowTestEnvironment(configDir))
        return 1;
    AppIdentity::apply();
    QApplication application(argc, argv);

    QList<int> counts;
    int seconds = 10;
    int clicks = 100;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--seconds") && i + 1 < arguments.size())
            seconds = std::max(1, arguments.at(++i).toInt());
        else if (arguments.at(i) == QLatin1String("--clicks") && i + 1 < arguments.size())
            clicks = std::max(1, arguments.at(++i).toInt());
        else if (arguments.at(i).toInt() > 0)
            counts.append(arguments.at(i).toInt());
    }
    if (counts.isEmpty())
        counts = {100, 300, 1000};
    const bool asOrdinaryUser = arguments.contains(QStringLiteral("--as-ordinary-user"));
    std::printf("The window with N units registering every second on its command port, platform "
                "%s, %d processors, as %s; %d s measured each time\n",
                qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount(),
                ::geteuid() == 0 ? "root" : "an ordinary user", seconds);
    std::fflush(stdout);
    for (int units : counts)
        run(units, seconds, clicks);

    if (::geteuid() == 0 && !asOrdinaryUser) {
        std::printf("\n==== the same as an ordinary user\n");
        std::fflush(stdout);
        // On an X screen of its own: root's is not open to it.
        for (const char *name : {"DORMIKON_BENCH_XVFB", "DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"})
            qunsetenv(name);
        TestSupport::rerunAsOrdinaryUser(
                QCoreApplication::applicationFilePath(),
                QCoreApplication::arguments().mid(1)
                        + QStringList {QStringLiteral("--as-ordinary-user")});
    }
    return 0;
}
