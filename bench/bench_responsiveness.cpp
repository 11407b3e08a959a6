// How the whole program behaves in one run, against the door-phone simulator
// over loopback: processor time and wake-ups of every thread while connected
// and idle (no audio and with audio, waveforms off and on), the time to start
// and to connect, and the click-to-ready time of a version query; then the
// command round trip beside a bare UDP echo, the 64 KiB firmware transfer and
// the event list at 10 000, 100 000 and 1 000 000 lines, each from its own
// benchmark program in a process of its own. Prints figures; never fails on
// them.
//
//   bench_responsiveness [--idle SECONDS] [--clicks N] [--no-others]
//
// Run as root, it runs once more as an ordinary user with RealtimeKit
// available (the other programs only in the first run).

#include "appidentity.h"
#include "benchmeasure.h"
#include "realtimekitbus.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using BenchMeasure::idleLoop;
using BenchMeasure::percentile;
using BenchMeasure::processCpuSeconds;
using TestSupport::WindowFixture;

namespace {

// Running totals since the thread began, not rates; measureIdle takes two snapshots and works with
// the differences.
struct ThreadUsage
{
    QString name;
    double cpuSeconds = 0;
    long switches = 0;
};

// Processor time and context switches (each one a wake-up from a sleep or a
// preemption) of every thread of this process, by thread id.
QMap<long, ThreadUsage> threadUsage()
{
    QMap<long, ThreadUsage> usage;
    // The kernel gives utime and stime in clock ticks; this is the number of ticks in a second.
    const long ticks = sysconf(_SC_CLK_TCK);
    const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        ThreadUsage thread;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        // A thread can end between the listing and this open. Its file then fails to open and the
        // entry keeps its zeros.
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // The name stands in parentheses and may itself hold spaces or parentheses, so it runs
            // from the first opening one to the last closing one. Splitting the whole line at
            // spaces would shift the later fields.
            const int open = text.indexOf('(');
            const int close = text.lastIndexOf(')');
            thread.name = QString::fromLocal8Bit(text.mid(open + 1, close - open - 1));
            // Skipping the parenthesis and the space after it makes index 0 field 3 of the line,
            // so field 14 is at index 11 and field 15 at index 12.
            const QList<QByteArray> fields = text.mid(close + 2).split(' ');
            // Fields 14 and 15 of the line (utime, stime), counted after the name.
            thread.cpuSeconds =
                    double(fields.value(11).toLong() + fields.value(12).toLong()) / double(ticks);
        }
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("voluntary_ctxt_switches:")
                    || line.startsWith("nonvoluntary_ctxt_switches:"))
                    thread.switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
            }
        }
        usage.insert(task.toLong(), thread);
    }
    return usage;
}

// Connected idle: the whole process, and each thread that did anything.
void measureIdle(const char *title, int seconds)
{
    idleLoop(1000); // settle
    // The thread snapshots lie outside the two process readings, so the work of going through
    // /proc is not counted in the processor share of the whole process.
    const QMap<long, ThreadUsage> before = threadUsage();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    idleLoop(seconds * 1000);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;
    const QMap<long, ThreadUsage> after = threadUsage();

    long switches = 0;
    QStringList threads;
    // Goes by the later snapshot: a thread started in between has no earlier entry and counts from
    // zero, and one that has ended by then is left out of the list and of the wake-up sum.
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        const ThreadUsage old = before.value(it.key());
        const long woke = it->switches - old.switches;
        const double used = it->cpuSeconds - old.cpuSeconds;
        switches += woke;
        // Over 5 s, a thread that used 0.05 s and woke 100 times is listed as 1.0/20: per cent of
        // a core, then wake-ups per second. Processor time comes in whole ticks, so a thread that
        // woke but used less than one can show 0.0.
        if (woke > 0 || used > 0)
            threads << QStringLiteral("%1 %2%/%3")
                               .arg(it->name)
                               .arg(100 * used / elapsed, 0, 'f', 1)
                               .arg(double(woke) / elapsed, 0, 'f', 0);
    }
    std::printf("idle %-34s %5.2f %% of a core, %6.0f wake-ups/s   [%s]\n", title,
                100 * cpu / elapsed, double(switches) / elapsed,
                qPrintable(threads.join(QLatin1String(", "))));
    std::fflush(stdout);
}

// Goes through click(), so that the box emits clicked as it does for a user; setChecked() on the
// box would emit only toggled. A click flips the state, hence the comparison first.
void setChecked(QCheckBox *box, bool checked)
{
    if (box->isChecked() != checked)
        box->click();
}

// The audio text is only a label for the printed line; the caller must have set up the sound
// already. Both waveforms are left on at the end, so whatever is measured next on this window runs
// with them on.
void measureIdleSet(WindowFixture &f, const char *audio, int seconds)
{
    auto *input = f.widget<QCheckBox>("cbInputShow");
    auto *output = f.widget<QCheckBox>("cbOutputShow");
    for (bool waves : {false, true}) {
        setChecked(input, waves);
        setChecked(output, waves);
        const QByteArray title = QStringLiteral("%1, waveforms %2")
                                         .arg(QLatin1String(audio),
                                              waves ? QStringLiteral("on") : QStringLiteral("off"))
                                         .toUtf8();
        measureIdle(title.constData(), seconds);
    }
}

void measureClicks(WindowFixture &f, int clicks)
{
    f.selectPage(3); // the version query
    auto *execute = f.widget<QPushButton>("btnExecute");
    std::vector<double> handler;
    std::vector<double> ready;
    int failures = 0;
    for (int i = 0; i < clicks + 5; ++i) {
        // Lets events left over from the previous query run before the clock starts.
        idleLoop(5);
        QElapsedTimer timer;
        timer.start();
        // mouseClick delivers press and release directly and returns once their handlers have run,
        // so the time taken next is how long the click itself held up the window.
        QTest::mouseClick(execute, Qt::LeftButton);
        const double handled = timer.nsecsElapsed() / 1e6;
        // Sleeps until an event arrives instead of spinning, which would add processor load to the
        // measurement. The time limit is looked at after each wake-up.
        while (!f.isReady() && timer.elapsed() < 40000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double done = timer.nsecsElapsed() / 1e6;
        if (!f.isReady())
            ++failures;
        // The first five clicks warm things up and are not recorded; the loop runs five extra
        // times to make up for them.
        if (i >= 5) {
            handler.push_back(handled);
            ready.push_back(done);
        }
    }
    std::printf("version query in the window, %d clicks (%d not ready): click handled in p50 %.2f "
                "ms  p99 %.2f ms; click to ready p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                clicks, failures, percentile(handler, 0.5), percentile(handler, 0.99),
                percentile(ready, 0.5), percentile(ready, 0.99),
                *std::max_element(ready.begin(), ready.end()));
    std::fflush(stdout);
}

// Times the fixture's construction first, then makes one untimed connection and drops it again.
// Each round after that clicks the same button twice, once to connect and once to disconnect, so a
// round must begin with the button unchecked.
void measureConnect(int rounds)
{
    QElapsedTimer start;
    start.start();
    WindowFixture f;
    const double startMs = start.nsecsElapsed() / 1e6;
    idleLoop(500);
    // The first connection, then more on the same window.
    std::vector<double> connects;
    std::vector<double> disconnects;
    double firstMs = 0;
    auto *button = f.widget<QPushButton>("btnConnect");
    if (!f.connectAny({}, false)) {
        std::printf("connect: %s\n", qPrintable(f.errorText()));
        return;
    }
    f.disconnect();
    for (int i = 0; i < rounds; ++i) {
        idleLoop(200);
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(button, Qt::LeftButton);
        // A checked button alone does not end the wait; the window must also be ready.
        while (!(button->isChecked() && f.isReady()) && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (i == 0)
            firstMs = ms;
        connects.push_back(ms);
        // Lets work that trails the connection finish, so that it is not charged to the
        // disconnection.
        idleLoop(200);
        timer.restart();
        QTest::mouseClick(button, Qt::LeftButton);
        while (button->isChecked() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        disconnects.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("window constructed and shown in %.0f ms; connect p50 %.1f ms  max %.1f ms "
                "(first timed %.1f ms, %d rounds); disconnect p50 %.1f ms\n",
                startMs, percentile(connects, 0.5),
                *std::max_element(connects.begin(), connects.end()), firstMs, rounds,
                percentile(disconnects, 0.5));
    std::fflush(stdout);
}

// Runs another benchmark program of this folder and passes its figures on.
void runOther(const QString &name, const QStringList &arguments)
{
    const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    std::printf("\n== %s %s\n", qPrintable(name), qPrintable(arguments.join(QLatin1Char(' '))));
    // The child writes to the same output directly. Without this flush, the heading could still be
    // in our buffer and appear after the child's figures when the output goes to a file or a pipe.
    std::fflush(stdout);
    if (!QFileInfo::exists(program)) {
        std::printf("(not built)\n");
        return;
    }
    QProcess process;
    // Only standard output is passed through; error output goes to the null device, so the child's
    // warnings do not mix with the figures.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // No time limit, since a benchmark may run for many minutes. The exit code is not looked at.
    process.waitForFinished(-1);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir configDir;
    if (!TestSupport::prepareWindowTestEnvironment(configDir))
        return 1;
    AppIdentity::apply();
    QApplication application(argc, argv);

    int idleSeconds = 5;
    int clicks = 200;
    bool others = true;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--idle") && i + 1 < arguments.size())
            idleSeconds = arguments.at(++i).toInt();
        else if (arguments.at(i) == QLatin1String("--clicks") && i + 1 < arguments.size())
            clicks = arguments.at(++i).toInt();
        else if (arguments.at(i) == QLatin1String("--no-others"))
            others = false;
    }
    const bool asOrdinaryUser = arguments.contains(QStringLiteral("--as-ordinary-user"));
    std::printf("whole program against the simulator on 127.0.0.1, platform %s, %d processors, "
                "as %s\n",
                qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount(),
                ::geteuid() == 0 ? "root" : "an ordinary user");
    std::fflush(stdout);

    measureConnect(10);
    {
        WindowFixture f;
        // A unit that registers every second, as on the bench.
        if (!f.connectAny({QStringLiteral("--interval"), QStringLiteral("1000")})) {
            std::printf("no connection: %s\n", qPrintable(f.errorText()));
            return 0;
        }
        measureIdleSet(f, "connected, no audio", idleSeconds);
        measureClicks(f, clicks);
        f.sim().stop();
        // The simulator's line per audio datagram would wake this program's
        // GUI thread (the fixture reads them) a hundred times a second.
        if (f.startSim({QStringLiteral("--interval"), QStringLiteral("1000"),
                        QStringLiteral("--audio"), QStringLiteral("tone:440"),
                        QStringLiteral("--no-audio-trace")}))
            measureIdleSet(f, "connected, audio both ways", idleSeconds);
        else
            std::printf("no simulator with audio: %s\n", qPrintable(f.errorText()));
    }

    if (others && !asOrdinaryUser) {
        runOther(QStringLiteral("bench_command_roundtrip"), {});
        runOther(QStringLiteral("bench_firmware"), {});
        for (const char *lines : {"10000", "100000", "1000000"}) {
            for (const char *placement : {"checked", "unchecked"})
                runOther(QStringLiteral("bench_eventlog"),
                         {QLatin1String(lines), QLatin1String(placement),
                          QStringLiteral("--budget"), QStringLiteral("120")});
        }
    }
    // Root has real time by right; a technician gets it from RealtimeKit.
    if (::geteuid() == 0 && !asOrdinaryUser) {
        std::printf("\n==== the same as an ordinary user (no capabilities, RLIMIT_RTPRIO 0, "
                    "RealtimeKit on a private system bus)\n");
        TestSupport::rerunAsOrdinaryUser(
                QCoreApplication::applicationFilePath(),
                QCoreApplication::arguments().mid(1)
                        + QStringList {QStringLiteral("--as-ordinary-user")});
    }
    return 0;
}
