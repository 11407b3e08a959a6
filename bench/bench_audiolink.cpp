// The audio link under way, in one run: the window (offscreen) connected to
// the simulated door phone on 127.0.0.1, its sound cards on the null sink
// dormikon_null, whose monitor this program also records. Prints, never
// failing on them:
//  - one-way latency, unit packet to sound card (the unit's click sent, until
//    the null sink plays it) and sound card to packet (a click played into the
//    null sink, until the window's packet that carries it arrives), and the
//    click's round trip; arrivals carry the kernel's receive time stamps
//    (SO_TIMESTAMPNS), the null sink's playing is seen in its monitor;
//  - the spread of the window's packet intervals at the unit (deviation from
//    20 ms, p50/p99/max), quiet and under a processor load this program starts
//    itself (a busy thread on every core for a bounded time), and the packets
//    per second and the drift while the unit registers every second;
//  - the playout counters (lost, concealed, late, duplicated) while the
//    simulator loses 5 % of its packets, and while it swaps every tenth pair;
//  - the cost of a waveform tick (samples put on, display painted) at 8000 and
//    at 128000 samples.
// The unit's sound socket for the latency and cadence runs is this program's
// own (the simulator registers, this program speaks for it), so both ends of
// the packets are time-stamped here.
//
// Usage: bench_audiolink [SECONDS]   (default 20: the quiet run; the load run
// takes 10 s and each lossy run 10 s). Run as root, it runs once more as an
// ordinary user with RealtimeKit available (the figures of each run say which).

#include "appidentity.h"
#include "audiodevices.h"
#include "audiostream.h"
#include "audiotestutil.h"
#include "benchmeasure.h"
#include "drawwidget.h"
#include "mainwindow.h"
#include "playoutstatistics.h"
#include "realtimekitbus.h"
#include "samplereceiver.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWindow>
#include <QtEndian>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr int rate = 8000;
constexpr int samples = 160; // 20 ms
constexpr int packetSize = 13 + samples;
constexpr qint64 msNs = 1000000;
constexpr qint64 packetNs = 20 * msNs;
constexpr int clickEveryPackets = 100; // the unit's click every 2 s
constexpr int loadSeconds = 10;
constexpr int lossySeconds = 10;
constexpr quint16 unitId = 1; // the simulator's defaults
constexpr char unitPin[4] = {'1', '2', '3', '4'};

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Wall-clock time: the kernel's socket time stamps are on it.
qint64 realtimeNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// This program's own threads and helpers run at a real-time priority where
// the system allows it, so the processor load it starts delays the window, not
// the measurement. Silently nothing where it does not.
void raiseThisThread()
{
    sched_param param = {};
    param.sched_priority = 70;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

// Moves the deadline on by `stepNs` and sleeps until it (monotonic clock).
void sleepUntilNext(timespec *deadline, qint64 stepNs)
{
    deadline->tv_nsec += long(stepNs);
    while (deadline->tv_nsec >= 1000000000) {
        deadline->tv_nsec -= 1000000000;
        ++deadline->tv_sec;
    }
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, nullptr);
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

quint16 freePort()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return socket.localPort();
}

// A 20 ms burst of a square wave: 2 kHz for the unit's click, 1 kHz for the
// one played into the null sink.
void square(char *out, int count, int halfPeriod)
{
    for (int i = 0; i < count; ++i)
        out[i] = char((i / halfPeriod) % 2 ? 228 : 28);
}

// The frequency of a burst that starts at `from`: 2000, 1000 or 0 (none).
int burstHz(const quint8 *s, int count, int from)
{
    int crossings = 0;
    int side = 0;
    const int end = qMin(count, from + 40);
    for (int i = from; i < end; ++i) {
        const int level = int(s[i]) - 128;
        const int now = level > 50 ? 1 : level < -50 ? -1 : 0;
        if (now != 0 && now != side) {
            crossings += side != 0;
            side = now;
        }
    }
    if (end - from < 24)
        return 0;
    // 40 samples: 2 kHz crosses about 19 times, 1 kHz about 9.
    const double perSample = double(crossings) / (end - from);
    return perSample > 0.35 ? 2000 : perSample > 0.15 ? 1000 : 0;
}

// The first loud sample of a payload, -1 when it is quiet.
int onset(const quint8 *s, int count)
{
    for (int i = 0; i < count; ++i) {
        if (std::abs(int(s[i]) - 128) > 50)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The unit's sound socket: sends the unit's packets on 20 ms deadlines (a
// click every two seconds) and takes the window's with kernel time stamps.

struct Arrival
{
    qint64 stampNs = 0;
    quint32 sequence = 0;
    int clickHz = 0; // a burst starts in it
    int clickAt = 0; // its first sample
};

class UnitSocket
{
public:
    bool open(quint16 windowPort)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return false;
        window.sin_family = AF_INET;
        window.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        window.sin_port = htons(windowPort);
        running = true;
        sender = std::thread([this] {
            raiseThisThread();
            send();
        });
        receiver = std::thread([this] {
            raiseThisThread();
            receive();
        });
        return true;
    }
    void close()
    {
        if (!running.exchange(false))
            return;
        sender.join();
        ::shutdown(fd, SHUT_RDWR);
        receiver.join();
        ::close(fd);
    }
    ~UnitSocket() { close(); }

    std::vector<qint64> clickSends() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return clicks;
    }
    std::vector<Arrival> arrivals() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    void send()
    {
        char packet[packetSize];
        std::memset(packet, 0, 13);
        packet[0] = 1;
        qToLittleEndian<quint16>(unitId, packet + 7);
        std::memcpy(packet + 9, unitPin, 4);
        timespec next = {};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (quint32 k = 0; running; ++k) {
            qToLittleEndian<quint32>(k, packet + 3);
            const bool click = k % clickEveryPackets == 50;
            if (click)
                square(packet + 13, samples, 2);
            else
                std::memset(packet + 13, 128, samples);
            const qint64 at = realtimeNs();
            ::sendto(fd, packet, packetSize, 0, reinterpret_cast<sockaddr *>(&window),
                     sizeof window);
            if (click) {
                std::lock_guard<std::mutex> lock(mutex);
                clicks.push_back(at);
            }
            sleepUntilNext(&next, packetNs);
        }
    }
    void receive()
    {
        char buffer[2048];
        char control[256];
        bool quietBefore = true;
        while (running) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            iovec io = {buffer, sizeof buffer};
            msghdr message = {};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
            if (got < packetSize || buffer[1] != 0)
                continue;
            Arrival a;
            a.stampNs = realtimeNs();
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp;
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    a.stampNs = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                }
            }
            a.sequence = qFromLittleEndian<quint32>(buffer + 3);
            const auto *payload = reinterpret_cast<const quint8 *>(buffer + 13);
            const int first = onset(payload, samples);
            if (first >= 0 && quietBefore) {
                a.clickHz = burstHz(payload, samples, first);
                a.clickAt = first;
            }
            quietBefore = first < 0;
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(a);
        }
    }

    int fd = -1;
    sockaddr_in window = {};
    std::atomic<bool> running {false};
    std::thread sender;
    std::thread receiver;
    mutable std::mutex mutex;
    std::vector<qint64> clicks;
    std::vector<Arrival> received;
};

// ---------------------------------------------------------------------------
// The null sink: its monitor recorded (when a burst is played, and which), and
// a 1 kHz click played into it every two seconds, between the unit's.

struct Onset
{
    qint64 atNs = 0;
    int hz = 0;
};

// A program of the sound server's tools with its standard output (reading)
// or input (writing) on a pipe; ended by its own process ID.
struct Child
{
    pid_t pid = -1;
    int fd = -1;

    bool start(const std::vector<const char *> &args, bool reading)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        std::vector<char *> argv;
        for (const char *a : args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            // Only what is safe after fork() in a threaded program.
            sched_param param = {};
            param.sched_priority = 70;
            ::sched_setscheduler(0, SCHED_FIFO, &param);
            ::dup2(reading ? pipeFds[1] : pipeFds[0], reading ? STDOUT_FILENO : STDIN_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(reading ? pipeFds[1] : pipeFds[0]);
        fd = reading ? pipeFds[0] : pipeFds[1];
        return pid > 0;
    }
    void stop()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

class NullSink
{
public:
    bool start()
    {
        const bool recording =
                monitor.start({"parec", "--device=dormikon_null.monitor", "--format=u8",
                               "--rate=8000", "--channels=1", "--latency-msec=5", "--raw"},
                              true);
        const bool playing =
                player.start({"pacat", "--playback", "--device=dormikon_null", "--format=u8",
                              "--rate=8000", "--channels=1", "--latency-msec=10", "--raw"},
                             false);
        if (!recording || !playing)
            return false;
        running = true;
        recorder = std::thread([this] {
            raiseThisThread();
            record();
        });
        clicker = std::thread([this] {
            raiseThisThread();
            play();
        });
        return true;
    }
    void stop()
    {
        if (!running.exchange(false))
            return;
        clicker.join();
        recorder.join();
        player.stop();
        monitor.stop();
    }
    ~NullSink() { stop(); }

    std::vector<Onset> onsets() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

private:
    void record()
    {
        quint8 buffer[4096];
        int quiet = 0;
        // A burst is told by its first 40 samples, which may come in later reads.
        std::vector<quint8> burst;
        qint64 burstAt = -1;
        while (running) {
            pollfd p = {monitor.fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(monitor.fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            const qint64 now = realtimeNs();
            for (int i = 0; i < int(got); ++i) {
                const bool loud = std::abs(int(buffer[i]) - 128) > 50;
                if (loud && quiet >= 400 && burstAt < 0) {
                    // Sample i was played (got - i) samples before the read.
                    burstAt = now - qint64(got - i) * 1000000000 / rate;
                    burst.clear();
                }
                if (burstAt >= 0) {
                    burst.push_back(buffer[i]);
                    if (burst.size() == 40) {
                        Onset o;
                        o.atNs = burstAt;
                        o.hz = burstHz(burst.data(), int(burst.size()), 0);
                        burstAt = -1;
                        std::lock_guard<std::mutex> lock(mutex);
                        heard.push_back(o);
                    }
                }
                quiet = loud ? 0 : quiet + 1;
            }
        }
    }
    void play()
    {
        // 10 ms blocks on their deadlines; a 20 ms click every 2 s, a second
        // after the unit's.
        const int block = rate / 100;
        char data[rate / 100];
        timespec next = {};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (int k = 0; running; ++k) {
            if (k % 200 == 150 || k % 200 == 151)
                square(data, block, 4);
            else
                std::memset(data, 128, size_t(block));
            if (::write(player.fd, data, size_t(block)) != block)
                break;
            sleepUntilNext(&next, 10 * msNs);
        }
    }

    Child monitor;
    Child player;
    std::atomic<bool> running {false};
    std::thread recorder;
    std::thread clicker;
    mutable std::mutex mutex;
    std::vector<Onset> heard;
};

// Every core busy until the deadline: stress-ng --cpu with a worker per core
// where it is installed (a process of its own, as on a loaded bench), else
// a busy thread per core in this process.
class CpuLoad
{
public:
    void start(int seconds)
    {
        const unsigned cores = qMax(1u, std::thread::hardware_concurrency());
        workers = int(cores);
        stress.start(QStringLiteral("stress-ng"),
                     {QStringLiteral("--cpu"), QString::number(cores), QStringLiteral("--timeout"),
                      QStringLiteral("%1s").arg(seconds), QStringLiteral("--quiet")});
        if (stress.waitForStarted(3000)) {
            external = true;
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (unsigned i = 0; i < cores; ++i) {
            threads.emplace_back([until] {
                volatile quint64 spin = 0;
                while (std::chrono::steady_clock::now() < until)
                    for (int j = 0; j < 10000; ++j)
                        spin = spin + 1;
            });
        }
    }
    int threadCount() const { return workers; }
    QString kind() const
    {
        return external ? QStringLiteral("stress-ng --cpu workers")
                        : QStringLiteral("busy threads");
    }
    void wait()
    {
        for (std::thread &t : threads)
            t.join();
        threads.clear();
        if (external) {
            stress.waitForFinished(5000);
            if (stress.state() != QProcess::NotRunning) {
                stress.kill();
                stress.waitForFinished();
            }
            external = false;
        }
    }
    ~CpuLoad() { wait(); }

private:
    std::vector<std::thread> threads;
    QProcess stress;
    bool external = false;
    int workers = 0;
};

// ---------------------------------------------------------------------------

QString spread(std::vector<double> values, const char *unit = "ms")
{
    if (values.empty())
        return QStringLiteral("none measured");
    return QStringLiteral("p50 %1 / p99 %2 / max %3 %4 (%5 values)")
            .arg(BenchMeasure::percentile(values, 0.5), 0, 'f', 2)
            .arg(BenchMeasure::percentile(values, 0.99), 0, 'f', 2)
            .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 2)
            .arg(QLatin1String(unit))
            .arg(values.size());
}

QString median(std::vector<double> values)
{
    if (values.empty())
        return QStringLiteral("none measured");
    return QStringLiteral("median %1 ms, min %2, max %3 (%4 clicks)")
            .arg(BenchMeasure::percentile(values, 0.5), 0, 'f', 1)
            .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 1)
            .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 1)
            .arg(values.size());
}

// The latest time of `times` at or before `at`, within `window`; -1 if none.
qint64 latestBefore(const std::vector<qint64> &times, qint64 at, qint64 window)
{
    qint64 best = -1;
    for (qint64 t : times) {
        if (t <= at && at - t <= window)
            best = qMax(best, t);
    }
    return best;
}

// Deviation of the arrival intervals from 20 ms, for packets in [from, to).
std::vector<double> cadence(const std::vector<Arrival> &arrivals, qint64 from, qint64 to)
{
    std::vector<double> deviations;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        const Arrival &a = arrivals[i - 1];
        const Arrival &b = arrivals[i];
        if (a.stampNs < from || b.stampNs >= to || b.sequence != a.sequence + 1)
            continue;
        deviations.push_back(std::abs(double(b.stampNs - a.stampNs - packetNs)) / 1e6);
    }
    return deviations;
}

// The window of the run, on free ports, the null sink for both sound cards.
struct Window
{
    std::unique_ptr<MainWindow> window;
    quint16 commandPort = 0;
    quint16 soundPort = 0;
    QString note;

    bool open()
    {
        window = std::make_unique<MainWindow>();
        window->show();
        auto *targets = window->findChild<QComboBox *>(QStringLiteral("cbSndTarget_Devices"));
        auto *sources = window->findChild<QComboBox *>(QStringLiteral("cbSndSource_Devices"));
        const int target = targets->findText(QStringLiteral("dormikon_null"));
        const int source = sources->findText(QStringLiteral("dormikon_capture"));
        if (target < 0 || source < 0) {
            note = QStringLiteral("no dormikon_null sink or dormikon_capture source (run "
                                  "scripts/sound-server.sh)");
            return false;
        }
        targets->setCurrentIndex(target);
        sources->setCurrentIndex(source);
        window->findChild<QRadioButton *>(QStringLiteral("rbSndSource_Dev"))->setChecked(true);
        window->findChild<QComboBox *>(QStringLiteral("cbFreq"))->setCurrentIndex(0);
        commandPort = freePort();
        do
            soundPort = freePort();
        while (soundPort == commandPort);
        window->findChild<QSpinBox *>(QStringLiteral("sbLocalCmd"))->setValue(commandPort);
        window->findChild<QSpinBox *>(QStringLiteral("sbLocalSnd"))->setValue(soundPort);
        window->findChild<QRadioButton *>(QStringLiteral("rbListen"))->setChecked(true);
        auto *connect = window->findChild<QPushButton *>(QStringLiteral("btnConnect"));
        connect->click();
        if (!connect->isChecked()) {
            note = QStringLiteral("the window did not connect");
            return false;
        }
        return true;
    }
    void close()
    {
        if (!window)
            return;
        auto *connect = window->findChild<QPushButton *>(QStringLiteral("btnConnect"));
        if (connect->isChecked())
            connect->click();
        window->close();
        window.reset();
    }
    ~Window() { close(); }
};

// The simulator registering with the window; its lines collected.
class Unit
{
public:
    bool start(quint16 commandPort, const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(QStringLiteral(DORMIKON_SIM_PATH),
                      QStringList {"--server", QStringLiteral("127.0.0.1:%1").arg(commandPort),
                                   "--no-audio-trace"}
                              + args);
        return process.waitForStarted(10000);
    }
    // Ends it; its last line starting with `prefix`, as fields.
    QMap<QString, QString> stop(const QString &prefix)
    {
        process.terminate();
        process.waitForFinished(10000);
        output += process.readAllStandardOutput();
        return TestSupport::simFields(QString::fromUtf8(output).split('\n'), prefix);
    }
    QString lines() const { return QString::fromUtf8(output); }
    bool running() const { return process.state() == QProcess::Running; }

private:
    QProcess process;
    QByteArray output;
};

// ---------------------------------------------------------------------------

void latencyAndCadence(int quietSeconds)
{
    say(QStringLiteral("== latency and cadence: the unit registers every second, speaks a click "
                       "every 2 s; a click is played into the null sink every 2 s"));
    Window w;
    if (!w.open()) {
        say(QStringLiteral("note: ") + w.note);
        return;
    }
    Unit unit;
    if (!unit.start(w.commandPort, {"--audio", "off", "--interval", "1000"})) {
        say(QStringLiteral("note: the simulator did not start"));
        return;
    }
    NullSink sink;
    if (!sink.start()) {
        say(QStringLiteral("note: parec or pacat did not start; no latency figures"));
        return;
    }
    // The unit's address is known once it has registered.
    QElapsedTimer waiting;
    waiting.start();
    while (waiting.elapsed() < 10000
           && w.window->findChild<QLineEdit *>(QStringLiteral("leDeviceIP"))->text()
                   != QLatin1String("127.0.0.1"))
        waitMs(50);
    UnitSocket socket;
    if (!socket.open(w.soundPort)) {
        say(QStringLiteral("note: the unit's socket cannot be opened"));
        return;
    }
    waitMs(2000); // the link settles, the sound cards start
    SampleReceiver *receiver = TestSupport::audioThread(w.window.get());
    const qint64 quietFrom = realtimeNs();
    waitMs(quietSeconds * 1000);
    const qint64 quietTo = realtimeNs();
    CpuLoad load;
    load.start(loadSeconds);
    const int busyThreads = load.threadCount();
    const QString loadKind = load.kind();
    const qint64 loadFrom = realtimeNs();
    waitMs(loadSeconds * 1000);
    load.wait();
    const qint64 loadTo = realtimeNs();
    socket.close();
    sink.stop();
    unit.stop(QStringLiteral("# audio-check "));

    const std::vector<Arrival> arrivals = socket.arrivals();
    const std::vector<qint64> clicks = socket.clickSends();
    const std::vector<Onset> heard = sink.onsets();
    std::vector<qint64> unitClicksHeard, sinkClicksHeard;
    for (const Onset &o : heard) {
        if (o.hz == 2000)
            unitClicksHeard.push_back(o.atNs);
        else if (o.hz == 1000)
            sinkClicksHeard.push_back(o.atNs);
    }

    struct Figures
    {
        std::vector<double> toCard, fromCard, roundTrip;
    };
    const auto latencies = [&](qint64 from, qint64 to) {
        Figures f;
        for (qint64 heardAt : unitClicksHeard) {
            if (heardAt < from || heardAt >= to)
                continue;
            const qint64 sent = latestBefore(clicks, heardAt, 1000 * msNs);
            if (sent >= 0)
                f.toCard.push_back(double(heardAt - sent) / 1e6);
        }
        for (const Arrival &a : arrivals) {
            if (a.stampNs < from || a.stampNs >= to || a.clickHz == 0)
                continue;
            if (a.clickHz == 1000) {
                const qint64 played = latestBefore(sinkClicksHeard, a.stampNs, 1000 * msNs);
                if (played >= 0)
                    f.fromCard.push_back(double(a.stampNs - played) / 1e6);
            } else {
                const qint64 sent = latestBefore(clicks, a.stampNs, 1500 * msNs);
                if (sent >= 0)
                    f.roundTrip.push_back(double(a.stampNs - sent) / 1e6);
            }
        }
        return f;
    };

    if (receiver)
        say(QStringLiteral("audio thread scheduling: %1").arg(receiver->priorityText()));
    if (w.window->soundOutput() && w.window->soundInput())
        say(QStringLiteral("sound card buffers: output %1 bytes (period %2), input %3 bytes "
                           "(period %4), 1 byte = 0.125 ms")
                    .arg(w.window->soundOutput()->bufferSize())
                    .arg(AudioDevices::periodBytes(w.window->soundOutput()))
                    .arg(w.window->soundInput()->bufferSize())
                    .arg(AudioDevices::periodBytes(w.window->soundInput())));
    say(QStringLiteral("the monitor is recorded with 5 ms of latency: the unit-to-card figures "
                       "include it, the card-to-unit figures lack it"));
    for (const auto &[title, from, to] : {std::make_tuple("quiet", quietFrom, quietTo),
                                          std::make_tuple("under load", loadFrom, loadTo)}) {
        const Figures f = latencies(from, to);
        say(QStringLiteral("-- %1%2").arg(
                QLatin1String(title),
                from == loadFrom ? QStringLiteral(" (%1 %2)").arg(busyThreads).arg(loadKind)
                                 : QString()));
        say(QStringLiteral("one way, unit packet to sound card (aim <= 60): %1")
                    .arg(median(f.toCard)));
        say(QStringLiteral("one way, sound card to packet at the unit (aim <= 60): %1")
                    .arg(median(f.fromCard)));
        say(QStringLiteral("click round trip, unit to unit through both cards: %1")
                    .arg(median(f.roundTrip)));
        say(QStringLiteral("interval deviation from 20 ms at the unit (aim p99 <= %1): %2")
                    .arg(from == loadFrom ? "3" : "1.5")
                    .arg(spread(cadence(arrivals, from, to))));
    }
    // The rate over the quiet run, registrations every second throughout.
    qint64 first = -1, last = -1;
    quint32 firstSeq = 0, lastSeq = 0;
    for (const Arrival &a : arrivals) {
        if (a.stampNs < quietFrom || a.stampNs >= quietTo)
            continue;
        if (first < 0) {
            first = a.stampNs;
            firstSeq = a.sequence;
        }
        last = a.stampNs;
        lastSeq = a.sequence;
    }
    if (first >= 0 && last > first) {
        const double span = double(last - first) / 1e9;
        say(QStringLiteral("packets per second at the unit while it registers every second "
                           "(aim 50.000): %1 over %2 s, drift %3 packets")
                    .arg(double(lastSeq - firstSeq) / span, 0, 'f', 3)
                    .arg(span, 0, 'f', 1)
                    .arg(qint64(lastSeq - firstSeq) - qint64(std::llround(span * 50))));
    }
    // The window's packets as the unit got them, by their counter.
    std::vector<quint32> counters;
    for (const Arrival &a : arrivals)
        counters.push_back(a.sequence);
    qint64 reordered = 0;
    for (size_t i = 1; i < counters.size(); ++i)
        reordered += counters[i] < counters[i - 1];
    std::vector<quint32> sorted = counters;
    std::sort(sorted.begin(), sorted.end());
    const qint64 unique = std::unique(sorted.begin(), sorted.end()) - sorted.begin();
    if (!sorted.empty())
        say(QStringLiteral("the window's packets at the unit: %1, counters %2..%3, lost %4, "
                           "reordered %5, duplicated %6")
                    .arg(counters.size())
                    .arg(sorted.front())
                    .arg(sorted.back())
                    .arg(qint64(sorted.back() - sorted.front()) + 1 - unique)
                    .arg(reordered)
                    .arg(qint64(counters.size()) - unique));
}

void lossyRun(const QString &title, const QStringList &faults)
{
    say(QStringLiteral("== playout while the unit %1 (%2 s)").arg(title).arg(lossySeconds));
    Window w;
    if (!w.open()) {
        say(QStringLiteral("note: ") + w.note);
        return;
    }
    Unit unit;
    if (!unit.start(w.commandPort, QStringList {"--audio", "tone:440", "--seed", "12"} + faults)) {
        say(QStringLiteral("note: the simulator did not start"));
        return;
    }
    waitMs(1000);
    if (!unit.running()) {
        say(QStringLiteral("note: the simulator ended: %1").arg(unit.lines().trimmed()));
        return;
    }
    const PlayoutStatistics before = w.window->outputAudioStream().statistics();
    waitMs(lossySeconds * 1000);
    const PlayoutStatistics after = w.window->outputAudioStream().statistics();
    const QMap<QString, QString> made = unit.stop(QStringLiteral("# audio-faults "));
    say(QStringLiteral("the unit dropped %1, held back %2, doubled %3 packets (whole run)")
                .arg(made.value("dropped"), made.value("held"), made.value("duplicated")));
    say(QStringLiteral("playout in %1 s: received %2, lost %3, concealed %4 (%5 ms of sound made "
                       "up), late %6, duplicated %7; depth %8 ms, spread %9 ms")
                .arg(lossySeconds)
                .arg(after.received - before.received)
                .arg(after.lost - before.lost)
                .arg(after.concealed - before.concealed)
                .arg(after.concealedMs - before.concealedMs, 0, 'f', 0)
                .arg(after.late - before.late)
                .arg(after.duplicated - before.duplicated)
                .arg(after.targetMs, 0, 'f', 0)
                .arg(after.jitterMs, 0, 'f', 1));
}

QByteArray toneBlock(qint64 *phase, int count)
{
    QByteArray block(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i, ++*phase) {
        const double t = double(*phase) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
        block[i] = char(qBound(
                0, int(std::lround(128 + 120 * envelope * std::sin(2 * M_PI * 300 * t))), 255));
    }
    return block;
}

void waveformTicks()
{
    say(QStringLiteral("== waveform tick: 200 ms of 8000 Hz sound put on the display and the "
                       "display painted (aim <= 1 ms)"));
    const int ticks = 200;
    for (const QSize size : {QSize(700, 180), QSize(1900, 400)}) {
        for (const int columns : {8000, 128000}) {
            DrawWidget widget;
            widget.resize(size);
            widget.show();
            QElapsedTimer exposing;
            exposing.start();
            while ((!widget.windowHandle() || !widget.windowHandle()->isExposed())
                   && exposing.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            widget.clear(columns);
            widget.setTimer(true);
            qint64 phase = 0;
            for (int i = 0; i < columns / (rate / 5) + 1; ++i) {
                widget.setData(toneBlock(&phase, rate / 5));
                widget.timeout();
            }
            widget.repaint();
            std::vector<double> costs;
            for (int i = 0; i < ticks; ++i) {
                widget.setData(toneBlock(&phase, rate / 5));
                QElapsedTimer timer;
                timer.start();
                widget.timeout();
                widget.repaint();
                costs.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            say(QStringLiteral("%1 samples in %2x%3 pixels: %4")
                        .arg(columns)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(spread(costs)));
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    int seconds = 20;
    if (argc > 1) {
        const int value = QString::fromLocal8Bit(argv[1]).toInt();
        if (value > 0)
            seconds = value;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings go to a temporary folder; XDG_CONFIG_HOME stays, so
    // the sound server is found as usual.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    AppIdentity::apply();
    QApplication application(argc, argv);

    const bool asOrdinaryUser =
            QCoreApplication::arguments().contains(QStringLiteral("--as-ordinary-user"));
    say(QStringLiteral("audio link benchmark: %1 Hz PCM, quiet run %2 s, load run %3 s, as %4")
                .arg(rate)
                .arg(seconds)
                .arg(loadSeconds)
                .arg(::geteuid() == 0
                             ? QStringLiteral("root")
                             : QStringLiteral("an ordinary user (uid %1)").arg(::geteuid())));
    latencyAndCadence(seconds);
    lossyRun(QStringLiteral("loses 5 % of its packets"), {"--audio-loss", "5"});
    lossyRun(QStringLiteral("swaps every tenth pair"), {"--audio-reorder", "10"});
    waveformTicks();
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
