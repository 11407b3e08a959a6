#include "samplereceiver.h"

#include "g711.h"
#include "packet.h"
#include "soundsocket.h"
#include "threadpriority.h"

#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr qint64 msNs = 1000000;
constexpr qint64 packetIntervalNs = 20 * msNs;
constexpr int maxDatagramSize = 65536; // larger than any UDP datagram over IPv4
constexpr char silence = char(128);
// Under real time granted by RealtimeKit the process dies once a thread has
// run for RLIMIT_RTTIME (200 ms there) without sleeping; a flood of
// datagrams could keep the loop from sleeping, so it rests briefly after
// this long awake.
constexpr qint64 maxAwakeNs = 50 * msNs;
constexpr long restNs = 200000;

qint64 monotonicNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The door phone's parameters as one round of the loop sees them.
struct Peer
{
    quint32 address = 0; // IPv4, host order; 0 when there is no usable address
    quint16 id = 0;
    quint32 pin = 0;
    quint16 soundPort = 0;
    quint8 codec = 0;
};

quint32 ipv4Of(const QHostAddress &address)
{
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? value : 0;
}

// A sleep until an absolute time of the monotonic clock, on a descriptor
// that poll() watches next to the socket.
class DeadlineTimer
{
public:
    DeadlineTimer()
        : fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    { }
    ~DeadlineTimer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DeadlineTimer(const DeadlineTimer &) = delete;
    DeadlineTimer &operator=(const DeadlineTimer &) = delete;

    // A deadline of 0 or less disarms the timer.
    void arm(qint64 deadlineNs)
    {
        itimerspec expiry = {};
        if (deadlineNs > 0) {
            expiry.it_value.tv_sec = time_t(deadlineNs / 1000000000);
            expiry.it_value.tv_nsec = long(deadlineNs % 1000000000);
        }
        ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &expiry, nullptr);
    }
    void acknowledge()
    {
        quint64 expirations = 0;
        const ssize_t n = ::read(fd, &expirations, sizeof expirations);
        (void)n;
    }

    const int fd;
};

} // namespace

SampleReceiver::SampleReceiver(const quint16 &localSndPort, const QString &fileName,
                               const int &rateIndex, QObject *parent)
    : QThread(parent)
    , localSndPort(localSndPort)
    , fileName(fileName)
    , wavSource(quint32(rateIndex))
    , rateIndex(quint32(rateIndex))
    , wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{ }

SampleReceiver::~SampleReceiver()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
}

QString SampleReceiver::priorityText() const
{
    QMutexLocker locker(&paramsLock);
    return priority;
}

void SampleReceiver::onSetParams(const QString &DevAddr, const quint16 &DevNumber,
                                 const uint &DevPassword, const quint16 &DevSndPort,
                                 const quint8 &codec)
{
    // A text that is no address (the "?" placeholder) leaves a null address:
    // nothing is accepted from it and nothing is sent to it.
    const QHostAddress address(DevAddr);
    {
        QMutexLocker locker(&paramsLock);
        // A registration names no sound port: the same unit keeps the port it
        // is being sent to, so a call goes on through its registrations; the
        // unit's next packet confirms or moves it.
        const bool sameUnit = !address.isNull() && address.isEqual(devAddr);
        if (DevSndPort != 0 || !sameUnit)
            devSndPort = DevSndPort;
        devAddr = address;
        devNumber = DevNumber;
        devPassword = DevPassword;
        this->codec = codec;
    }
    wake();
}

void SampleReceiver::requestTerminate()
{
    terminateRequested = true;
    wake();
}

void SampleReceiver::wake()
{
    if (wakeFd < 0)
        return;
    const quint64 one = 1;
    const ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;
}

void SampleReceiver::onDataFillPacket(CommandAudioPacket &packet)
{
    const qint64 count = samplesPerPacket(rateIndex);
    std::memset(packet.samples, silence, size_t(count));
    emit readData(packet.samples, count);
}

void SampleReceiver::onFileFillPacket(CommandAudioPacket &packet)
{
    const int count = int(samplesPerPacket(rateIndex));
    const QByteArray chunk = nextChunk(wavSource);
    const int copied = qMin(count, chunk.size());
    std::memcpy(packet.samples, chunk.constData(), size_t(copied));
    std::memset(packet.samples + copied, silence, size_t(count - copied));
    emit writeData(chunk);
}

void SampleReceiver::onInputWritten(const qint64 &monotonicNs)
{
    inputWrittenNs.store(monotonicNs, std::memory_order_relaxed);
}

void SampleReceiver::run()
{
    QMetaObject::Connection fill;
    if (!fileName.isEmpty()) {
        // Converted once, here: the window checked only the header.
        if (!loadWav(wavSource, fileName))
            emit wavRefused(wavSource.error);
        fill = connect(this, &SampleReceiver::fillPacket, this, &SampleReceiver::onFileFillPacket,
                       Qt::DirectConnection);
    } else {
        fill = connect(this, &SampleReceiver::fillPacket, this, &SampleReceiver::onDataFillPacket,
                       Qt::DirectConnection);
    }
    {
        const QString got = raiseThreadPriority();
        QMutexLocker locker(&paramsLock);
        priority = got;
    }
    emit scheduled(priorityText());

    SoundSocket socket;
    socket.bind(localSndPort); // as before: a port in use leaves it unbound, silently
    DeadlineTimer timer;

    const int samples = int(samplesPerPacket(rateIndex));
    const int packetSize = int(audioPacketSize(rateIndex));
    CommandAudioPacket packet;
    QByteArray incoming(maxDatagramSize, Qt::Uninitialized);

    const auto snapshot = [this] {
        QMutexLocker locker(&paramsLock);
        Peer peer;
        peer.address = ipv4Of(devAddr);
        peer.id = devNumber;
        peer.pin = devPassword;
        peer.soundPort = devSndPort;
        peer.codec = codec;
        return peer;
    };

    // The schedule: packet k of a run is due at origin + k * 20 ms on the
    // monotonic clock. It runs only while there is somewhere to send to, so
    // the first packet the unit gets is the first one counted and filled.
    bool scheduled = false;
    qint64 originNs = 0;
    qint64 sentCount = 0;
    // Send times of the last catchUpBurst packets: owed packets leave at most
    // catchUpBurst per catchUpSpacingMs.
    qint64 recentSends[catchUpBurst];
    int recentIndex = 0;
    bool flowing = false;
    qint64 lastHeardNs = 0;
    qint64 lastSleepNs = monotonicNs();
    // How long before its packet's send time each of the last input blocks
    // came (0 < lead <= 20 ms), as the schedule stands now.
    qint64 leads[alignWindow];
    int leadCount = 0;
    int leadIndex = 0;
    qint64 lastBlockNs = 0;

    while (!terminateRequested) {
        // Receive step: every pending datagram, up to a bound per round.
        for (int i = 0; i < maxDatagramsPerRound; ++i) {
            quint32 sender = 0;
            quint16 senderPort = 0;
            const qint64 size =
                    socket.receive(incoming.data(), incoming.size(), &sender, &senderPort);
            if (size < 0)
                break;
            Protocol::PacketHeader header;
            bool taken = false;
            quint8 payloadCodec = 0;
            if (size >= Protocol::HeaderSize) {
                Protocol::PacketHeader::parse(incoming, &header);
                QMutexLocker locker(&paramsLock);
                if (!devAddr.isNull() && sender == ipv4Of(devAddr) && header.deviceId == devNumber
                    && header.pin == devPassword) {
                    taken = true;
                    devSndPort = senderPort;
                    payloadCodec = codec;
                }
            }
            if (!taken) {
                ++ignored;
                continue;
            }
            ++accepted;
            lastHeardNs = monotonicNs();
            if (!flowing) {
                flowing = true;
                emit soundFlowing(true);
            }
            // A shorter payload is passed on as it is; nothing beyond the
            // datagram is read.
            const qint64 payload = qMin<qint64>(samples, size - Protocol::HeaderSize);
            if (payload > 0) {
                const QByteArray decoded = decodePayload(
                        payloadCodec, incoming.constData() + Protocol::HeaderSize, payload);
                emit processAudioPacket(decoded);
                emit audioPacket(header.sequence, decoded);
            }
        }

        // Send step.
        const Peer peer = snapshot();
        qint64 now = monotonicNs();
        qint64 wakeAt = 0;
        if (peer.soundPort == 0 || peer.address == 0) {
            scheduled = false;
        } else {
            if (!scheduled) {
                scheduled = true;
                originNs = now;
                sentCount = 0;
                leadCount = 0;
                std::fill(std::begin(recentSends), std::end(recentSends),
                          now - catchUpSpacingMs * msNs);
            }
            // The input's block waits for the packet that carries it: the
            // schedule moves, a little per packet, so that a packet leaves
            // just after the block came, not up to 20 ms later.
            const qint64 blockNs = inputWrittenNs.load(std::memory_order_relaxed);
            if (blockNs != lastBlockNs && blockNs > 0) {
                lastBlockNs = blockNs;
                qint64 phase = (blockNs - originNs) % packetIntervalNs;
                if (phase < 0)
                    phase += packetIntervalNs;
                leads[leadIndex] = packetIntervalNs - phase;
                leadIndex = (leadIndex + 1) % alignWindow;
                leadCount = std::min(leadCount + 1, int(alignWindow));
                if (leadCount >= alignWindow / 2) {
                    const qint64 closest = *std::min_element(leads, leads + leadCount);
                    const qint64 move =
                            std::clamp(alignMarginUs * 1000 - closest, -qint64(alignStepUs) * 1000,
                                       qint64(alignStepUs) * 1000);
                    if (std::abs(move) >= 100000) {
                        originNs += move;
                        for (int i = 0; i < leadCount; ++i)
                            leads[i] += move;
                    }
                }
            }
            qint64 due = (now - originNs) / packetIntervalNs + 1;
            if (due - sentCount > maxBacklog) {
                // Held up for too long: the backlog is given up and the
                // schedule starts afresh from now.
                originNs = now;
                sentCount = 0;
                due = 1;
                leadCount = 0;
            }
            while (sentCount < due && now >= recentSends[recentIndex] + catchUpSpacingMs * msNs) {
                packet.version = 1;
                packet.type = 0;
                packet.command = 0;
                packet.sequence = qToLittleEndian<quint32>(packetCounter.load());
                packet.deviceId = qToLittleEndian<quint16>(peer.id);
                packet.pin = qToLittleEndian<quint32>(peer.pin);
                emit fillPacket(packet);
                encodePayload(peer.codec, packet.samples, samples);
                // A refused send counts as sent.
                socket.send(reinterpret_cast<const char *>(&packet), packetSize, peer.address,
                            peer.soundPort);
                ++packetCounter;
                ++sentCount;
                // The fill may have taken a while: the packet left just now.
                now = monotonicNs();
                recentSends[recentIndex] = now;
                recentIndex = (recentIndex + 1) % catchUpBurst;
                if (terminateRequested)
                    break;
            }
            wakeAt = sentCount < due ? recentSends[recentIndex] + catchUpSpacingMs * msNs
                                     : originNs + sentCount * packetIntervalNs;
        }
        if (terminateRequested)
            break;

        // Sleep until the next packet is due, a datagram arrives or a caller
        // wakes the thread; while sound flows, at most until it would count
        // as stopped.
        timer.arm(wakeAt);
        int timeoutMs = -1;
        if (flowing) {
            now = monotonicNs();
            const qint64 idleAt = lastHeardNs + soundIdleMs * msNs;
            if (now >= idleAt) {
                flowing = false;
                emit soundFlowing(false);
            } else {
                timeoutMs = int((idleAt - now) / msNs) + 1;
            }
        }
        pollfd fds[3] = {
                {socket.descriptor(), POLLIN, 0}, {timer.fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const qint64 pollFrom = monotonicNs();
        const int ready = ::poll(fds, 3, timeoutMs);
        const qint64 pollTo = monotonicNs();
        if (pollTo - pollFrom >= restNs / 2) {
            lastSleepNs = pollTo; // it waited
        } else if (pollTo - lastSleepNs > maxAwakeNs) {
            const timespec rest = {0, restNs};
            ::nanosleep(&rest, nullptr);
            lastSleepNs = monotonicNs();
        }
        if (ready > 0) {
            if (fds[1].revents & POLLIN)
                timer.acknowledge();
            if (fds[2].revents & POLLIN) {
                quint64 count = 0;
                const ssize_t n = ::read(wakeFd, &count, sizeof count);
                (void)n;
            }
        }
    }

    if (flowing)
        emit soundFlowing(false);
    socket.close();
    disconnect(fill);
}
