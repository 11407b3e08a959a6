// Command round trip through the command server thread against the door-phone
// simulator over loopback, beside a bare UDP client asking the same simulator,
// and the processor time and wake-ups of the idle command server.
// Prints its figures; never fails on them.
#include "benchmeasure.h"
#include "commandchannel.h"
#include "packet.h"
#include "serverudp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Commands = 1000;
// Rounds run before measuring, by both the server loop and the bare client, and left out of their
// percentiles.
constexpr int WarmUp = 20;
constexpr int IdleSeconds = 3;

// Reads the given clock as seconds with a fraction: 2 s and 500000000 ns give 2.5. It serves for a
// thread's processor clock as well, so differences of two readings are processor time.
double clockSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Binding to port 0 lets the system choose a port. The socket closes on return, which frees the
// number for the server to bind; 0 means the bind failed, and main then gives up.
quint16 freePort()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        return 0;
    return socket.localPort();
}

// Context switches of one thread so far: each is a wake-up from a sleep or a
// preemption.
long contextSwitches(long tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    long total = 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Both counters are added, so 150 voluntary and 7 nonvoluntary switches give 157. The test
        // is on the start of the line, so the first name does not also match the second.
        if (line.startsWith("voluntary_ctxt_switches:")
            || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return total;
}

} // namespace

using BenchMeasure::percentile;
using BenchMeasure::processCpuSeconds;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const quint16 commandPort = freePort();
    const quint16 soundPort = freePort();
    if (commandPort == 0 || soundPort == 0) {
        std::printf("no free port\n");
        return 0;
    }

    auto *server = new ServerUDP(commandPort, soundPort, QHostAddress(QHostAddress::AnyIPv4), 0, -1,
                                 nullptr);
    server->setObjectName(QStringLiteral("ServerUDP"));
    server->startAndWait();
    // The window's side: the typed channel, the outcome back in this thread.
    CommandChannel channel(server);

    // The processor clock of the thread itself, learnt from inside it.
    std::atomic<bool> haveClock {false};
    clockid_t threadClock {};
    std::atomic<long> threadId {0};
    QMetaObject::invokeMethod(
            server,
            [&] {
                pthread_getcpuclockid(pthread_self(), &threadClock);
                threadId = long(syscall(SYS_gettid));
                haveClock = true;
            },
            Qt::QueuedConnection);

    // The simulator's trace goes to a file, so a full pipe can never hold it up.
    QTemporaryDir dir;
    const QString tracePath = dir.filePath(QStringLiteral("sim.trace"));
    QProcess sim;
    sim.setProgram(QStringLiteral(DORMIKON_SIM_PATH));
    sim.setArguments({QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(commandPort),
                      QStringLiteral("--interval"), QStringLiteral("600000"),
                      QStringLiteral("--audio"), QStringLiteral("off")});
    sim.setStandardOutputFile(tracePath);
    sim.setStandardErrorFile(QProcess::nullDevice());
    sim.start();
    if (!sim.waitForStarted(10000)) {
        std::printf("cannot start the simulator: %s\n", qPrintable(sim.errorString()));
        return 0;
    }

    quint16 simPort = 0;
    const QRegularExpression ready(QStringLiteral("^# ready command [0-9.]+:(\\d+) "),
                                   QRegularExpression::MultilineOption);
    QElapsedTimer startWait;
    startWait.start();
    while (simPort == 0 && startWait.elapsed() < 10000) {
        QFile trace(tracePath);
        if (trace.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch match = ready.match(QString::fromUtf8(trace.readAll()));
            if (match.hasMatch())
                simPort = quint16(match.captured(1).toUInt());
        }
        if (simPort == 0)
            QThread::msleep(10);
    }
    if (simPort == 0) {
        std::printf("the simulator did not get ready\n");
        return 0;
    }

    const QString host = QStringLiteral("127.0.0.1");
    int failures = 0;
    auto runOne = [&]() {
        const QByteArray request = Protocol::buildRequestHeader(
                Protocol::CommandQueryVersion, 1, Protocol::pinFromText(QStringLiteral("1234")),
                QDateTime::currentMSecsSinceEpoch());
        QEventLoop loop;
        QTimer::singleShot(40000, &loop, &QEventLoop::quit);
        qint32 lastError = Protocol::CommandTimeout;
        QElapsedTimer timer;
        timer.start();
        channel.execute(host, simPort, request, nullptr,
                        [&loop, &lastError](qint32 error, const QByteArray &) {
                            lastError = error;
                            loop.quit();
                        });
        loop.exec();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (lastError != Protocol::CommandOk)
            ++failures;
        return ms;
    };

    for (int i = 0; i < WarmUp; ++i)
        runOne();
    failures = 0;
    std::vector<double> times;
    times.reserve(Commands);
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < Commands; ++i)
        times.push_back(runOne());
    const double totalMs = double(total.elapsed());

    // Idle: this thread sleeps without events, so the process time is the run loop's.
    QThread::msleep(200);
    const double cpuBefore = processCpuSeconds();
    const double threadBefore = haveClock ? clockSeconds(threadClock) : 0.0;
    const long switchesBefore = contextSwitches(threadId);
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(IdleSeconds);
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    const double threadUsed = haveClock ? clockSeconds(threadClock) - threadBefore : 0.0;
    const long wakeups = contextSwitches(threadId) - switchesBefore;
    const double seconds = double(idle.elapsed()) / 1000.0;
    const double idleShare = 100.0 * cpuUsed / seconds;

    std::printf("command round trip over loopback, %d commands (%d failed), %.0f ms in all\n",
                Commands, failures, totalMs);
    std::printf("  p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", percentile(times, 0.50),
                percentile(times, 0.90), percentile(times, 0.99),
                *std::max_element(times.begin(), times.end()));
    std::printf("idle run loop: thread %.2f%% of one core, process %.2f%% (%.3f s processor "
                "time in %.1f s), %.1f wake-ups/s\n",
                100.0 * threadUsed / seconds, idleShare, cpuUsed, seconds,
                double(wakeups) / seconds);

    // Reference: a bare client asking the same simulator, blocking on its own
    // socket; the floor of any round trip through a thread.
    {
        QUdpSocket bare;
        bare.bind(QHostAddress(QHostAddress::LocalHost), 0);
        std::vector<double> bareTimes;
        bareTimes.reserve(Commands);
        QByteArray answer(65536, '\0');
        for (int i = 0; i < Commands + WarmUp; ++i) {
            QByteArray request =
                    Protocol::buildRequestHeader(Protocol::CommandQueryVersion, 1,
                                                 Protocol::pinFromText(QStringLiteral("1234")), 0);
            Protocol::stampSequence(request, quint32(i));
            QElapsedTimer timer;
            timer.start();
            bare.writeDatagram(request, QHostAddress(host), simPort);
            if (!bare.waitForReadyRead(2000))
                continue;
            bare.readDatagram(answer.data(), answer.size());
            if (i >= WarmUp)
                bareTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        if (!bareTimes.empty()) {
            const double bareP50 = percentile(bareTimes, 0.50);
            std::printf("bare UDP client, same simulator: p50 %.3f ms  p99 %.3f ms; "
                        "command server p50 is %.1f x the bare one\n",
                        bareP50, percentile(bareTimes, 0.99), percentile(times, 0.50) / bareP50);
        }
    }

    // Reference: what a thread that does nothing but sleep 1 ms per round costs
    // on this machine, the floor of any 1 ms poll.
    double floorShare = 0.0;
    QThread *sleeper = QThread::create([&floorShare] {
        QElapsedTimer timer;
        timer.start();
        const double before = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        while (timer.elapsed() < IdleSeconds * 1000)
            QThread::msleep(1);
        floorShare = 100.0 * (clockSeconds(CLOCK_THREAD_CPUTIME_ID) - before)
                / (double(timer.elapsed()) / 1000.0);
    });
    sleeper->start();
    sleeper->wait();
    delete sleeper;
    std::printf("reference: a bare 1 ms sleep loop uses %.2f%% of one core here\n", floorShare);
    std::fflush(stdout);

    server->stop();
    server->wait(10000);
    delete server;
    sim.terminate();
    sim.waitForFinished(10000);
    return 0;
}
