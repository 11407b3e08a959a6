// One simulator process playing N units (N = 100, 300, 1000 by default) that
// register every second with a plain UDP socket on 127.0.0.1, which
// acknowledges every registration as the configurator would. Prints the
// registrations received per second (and the slowest and fastest second),
// how many units were heard, and the simulator's processor share, wake-ups
// per second (of its main thread), resident memory, and the time from its
// start to its ready line and from SIGTERM to its end. Prints figures only.
//
//   bench_sim_units [N...] [--seconds S] [--units-on addresses|ports]

#include "simprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Processor time of a process in seconds, from /proc/PID/stat.
double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The name in parentheses may itself contain spaces or a ')', so splitting the whole line
    // could shift the fields.
    const QByteArray text = file.readAll();
    // The fields after the command name, which ends with the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Indexes 11 and 12 are read below, which takes at least 13 fields.
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    // The list starts at the third field of the line, so indexes 11 and 12 are fields 14 and 15,
    // user and system time in clock ticks. At 100 ticks a second, 150 and 50 ticks make 2.0 s.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

// A field of /proc/PID/status (kB or a count), -1 when unknown.
long statusField(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just the beginning of a longer one.
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Matching at the start of the line keeps voluntary_ctxt_switches from also finding the
        // nonvoluntary line. From "VmRSS: 20480 kB" the value returned is 20480; the unit is cut
        // off.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Both counters run from the start of the process, so a rate needs the difference of two readings.
long wakeUps(qint64 pid)
{
    return statusField(pid, "voluntary_ctxt_switches")
            + statusField(pid, "nonvoluntary_ctxt_switches");
}

// Owns the UDP socket and closes it when destroyed. Pass it by reference, as serve() does: a copy
// would close the same descriptor a second time.
struct Listener
{
    int fd = -1;
    quint16 port = 0;

    bool open()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Room for bursts from many units that arrive while the loop is busy with something else;
        // the kernel may limit the size to its own maximum.
        const int buffer = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        // Another process can take the free port between the search and the bind, so each attempt
        // asks for a new one.
        for (int attempt = 0; attempt < 20; ++attempt) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(TestSupport::freeUdpPort());
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                port = ntohs(address.sin_port);
                return true;
            }
        }
        return false;
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The results of one simulator run. ok reflects only the exit code at the end, so a run that is
// not ok can still carry valid measurements; heard is then above 0.
struct Figures
{
    bool ok = false;
    QString note;
    double perSecond = 0;
    int slowestSecond = 0;
    int fastestSecond = 0;
    int heard = 0;
    double cpuPercent = 0;
    double wakeUpsPerSecond = 0;
    long rssKb = 0;
    double startMs = 0;
    double stopMs = 0;
};

// Reads and acknowledges registrations for `ms`; counts them by second and
// by source when `counts` is given.
void serve(Listener &listener, TestSupport::SimProcess &sim, int ms, std::vector<int> *seconds,
           QSet<quint64> *sources)
{
    QElapsedTimer clock;
    clock.start();
    char buffer[2048];
    // The time is checked only between rounds of polling and draining, so the call can last
    // somewhat longer than ms. Callers that compute rates measure the real duration themselves.
    while (clock.elapsed() < ms) {
        pollfd p {listener.fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        // Empties the socket after each poll; MSG_DONTWAIT makes recvfrom return -1 once nothing
        // is left, which ends the loop.
        for (;;) {
            sockaddr_in from {};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(listener.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr *>(&from), &fromSize);
            if (n < 0)
                break;
            // Anything shorter than 43 bytes, or with a second byte other than 1, is neither
            // answered nor counted.
            if (n < 43 || buffer[1] != 1)
                continue;
            char ack[16];
            // The reply repeats the first 13 bytes of the request. The type in byte 1 has to be
            // changed after this copy, or the copy would put the 1 back.
            std::copy(buffer, buffer + 13, ack);
            ack[1] = 2;
            ack[13] = 0;
            // Low byte first: 0x7E + 256 * 0x16 = 126 + 5632 = 5758.
            ack[14] = char(0x7E); // sound port 5758, as the configurator's default
            ack[15] = char(0x16);
            ::sendto(listener.fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr *>(&from),
                     fromSize);
            // The two pointers go together: sources is used whenever seconds is given.
            if (seconds) {
                const size_t second = size_t(clock.elapsed() / 1000);
                // Draining can run past the end. With ten slots, a datagram at 10020 ms falls into
                // second 10 and is left out of the counts, but its source is still noted.
                if (second < seconds->size())
                    ++(*seconds)[second];
                // The address and the 16-bit port fit side by side in 64 bits, so units sharing
                // one address remain distinct by port. Both stay in network byte order, since the
                // key only has to be unique.
                sources->insert(quint64(from.sin_addr.s_addr) << 16 | from.sin_port);
            }
        }
        // Keep the simulator's standard output drained.
        sim.standardError();
    }
}

// The socket is bound before the simulator starts, because the simulator is given its port. Then
// come a warm-up, the measured period between two readings of the process counters, and the stop.
Figures run(int units, int seconds, const QString &placement)
{
    Figures figures;
    Listener listener;
    if (!listener.open()) {
        figures.note = QStringLiteral("no listening socket");
        return figures;
    }
    TestSupport::SimProcess sim;
    QElapsedTimer starting;
    starting.start();
    if (!sim.start({QStringLiteral("--units"), QString::number(units), QStringLiteral("--server"),
                    QStringLiteral("127.0.0.1:%1").arg(listener.port), QStringLiteral("--interval"),
                    QStringLiteral("1000"), QStringLiteral("--units-on"), placement},
                   60000)) {
        figures.note = sim.errorText();
        return figures;
    }
    figures.startMs = starting.nsecsElapsed() / 1e6;
    // The /proc readings below need the process running, so all of them, memory included, are
    // taken before stop().
    const qint64 pid = sim.process().processId();
    // Every unit has registered at least once after the first interval.
    serve(listener, sim, 2000, nullptr, nullptr);
    // One slot per second. seconds must be at least 1, which main() ensures; otherwise the minimum
    // and maximum below would have no element to point to.
    std::vector<int> perSecond(size_t(seconds), 0);
    QSet<quint64> sources;
    const double cpuBefore = processCpuSeconds(pid);
    const long wakeBefore = wakeUps(pid);
    QElapsedTimer wall;
    wall.start();
    serve(listener, sim, seconds * 1000, &perSecond, &sources);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    // 100 % is one full core: 0.5 s of processor time in 10 s gives 5 %.
    figures.cpuPercent = 100 * (processCpuSeconds(pid) - cpuBefore) / elapsed;
    figures.wakeUpsPerSecond = (wakeUps(pid) - wakeBefore) / elapsed;
    figures.rssKb = statusField(pid, "VmRSS");
    long total = 0;
    for (int n : perSecond)
        total += n;
    figures.perSecond = total / double(seconds);
    figures.slowestSecond = *std::min_element(perSecond.begin(), perSecond.end());
    figures.fastestSecond = *std::max_element(perSecond.begin(), perSecond.end());
    figures.heard = sources.size();
    QElapsedTimer stopping;
    stopping.start();
    const int code = sim.stop();
    figures.stopMs = stopping.nsecsElapsed() / 1e6;
    figures.ok = code == 0;
    if (!figures.ok)
        figures.note = QStringLiteral("the simulator ended with %1").arg(code);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    int seconds = 10;
    QString placement = QStringLiteral("addresses");
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        // A value that is not a number converts to 0 and so becomes 1 second.
        if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--units-on") && i + 1 < args.size())
            placement = args.at(++i);
        else if (args.at(i).toInt() > 0)
            counts.append(args.at(i).toInt());
    }
    if (counts.isEmpty())
        counts = {100, 300, 1000};

    std::printf("One simulator process, N units registering every second with a raw socket\n"
                "that acknowledges them; %s, %d s measured after 2 s of warm-up.\n\n",
                placement == QLatin1String("ports") ? "all on 127.0.0.1, each on its own ports"
                                                    : "on consecutive addresses",
                seconds);
    std::printf("%6s %12s %14s %7s %9s %11s %9s %8s %8s\n", "units", "regs/s", "slowest..fastest",
                "heard", "sim CPU", "wake-ups/s", "sim RSS", "start", "stop");
    for (int units : counts) {
        const Figures f = run(units, seconds, placement);
        // Only a run that heard no unit is reduced to a failure line. One that measured and then
        // ended badly still gets its row, with the note at the end.
        if (!f.ok && f.heard == 0) {
            std::printf("%6d  failed: %s\n", units, qPrintable(f.note));
            continue;
        }
        std::printf("%6d %12.1f %8d..%-5d %7d %8.1f%% %11.0f %6ld MB %5.0f ms %5.0f ms%s%s\n",
                    units, f.perSecond, f.slowestSecond, f.fastestSecond, f.heard, f.cpuPercent,
                    f.wakeUpsPerSecond, f.rssKb / 1024, f.startMs, f.stopMs, f.ok ? "" : "  ",
                    qPrintable(f.note));
        std::fflush(stdout);
    }
    return 0;
}
