// The audio thread against real peers on 127.0.0.1: raw sockets where the
// exact datagrams matter, and the door-phone simulator for a whole exchange.
// Nothing goes out before the unit's first packet; then one packet of 13 + N
// bytes per 20 ms with the counter, ID and PIN, coded as the unit asked.

#include "audiotestutil.h"
#include "g711.h"
#include "packet.h"
#include "samplereceiver.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <time.h>
#include <vector>

using TestSupport::freeUdpPort;

namespace {

const QString loopback = QStringLiteral("127.0.0.1");
constexpr quint16 unitId = 0x1234;
constexpr quint32 unitPin = 0x34333231; // "1234"

// An audio datagram written byte by byte, independent of the shared codec.
QByteArray audioDatagram(quint16 id, quint32 pin, const QByteArray &payload, quint32 sequence = 0)
{
    QByteArray bytes;
    bytes.append(char(1)).append(char(0)).append(char(0));
    for (int i = 0; i < 4; ++i)
        bytes.append(char((sequence >> (8 * i)) & 0xFF));
    bytes.append(char(id & 0xFF)).append(char(id >> 8));
    for (int i = 0; i < 4; ++i)
        bytes.append(char((pin >> (8 * i)) & 0xFF));
    return bytes + payload;
}

quint32 sequenceOf(const QByteArray &datagram)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(quint8(datagram.at(3 + i))) << (8 * i);
    return value;
}

QByteArray wavFile(quint32 rate, const QByteArray &samples)
{
    QByteArray bytes("RIFF");
    auto u32 = [&bytes](quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes.append(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&bytes](quint16 v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    u32(quint32(36 + samples.size()));
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    bytes.append("data");
    u32(quint32(samples.size()));
    return bytes + samples;
}

QByteArray pattern(int count)
{
    QByteArray samples(count, '\0');
    for (int i = 0; i < count; ++i)
        samples[i] = char((i * 7 + 3) % 256);
    return samples;
}

// Receives the thread's queued signals in the test's thread.
class Collector : public QObject
{
    Q_OBJECT

public:
    QList<QByteArray> audio; // processAudioPacket
    QList<QByteArray> written; // writeData

public slots:
    void onAudio(const QByteArray &data) { audio.append(data); }
    void onWritten(const QByteArray &data) { written.append(data); }
};

// A raw peer socket on a loopback address.
class Peer
{
public:
    explicit Peer(const QString &address = loopback) { socket.bind(QHostAddress(address), 0); }

    quint16 port() const { return socket.localPort(); }

    void send(const QByteArray &datagram, quint16 port)
    {
        socket.writeDatagram(datagram, QHostAddress(loopback), port);
    }

    // Everything that has arrived so far.
    QList<QByteArray> drain()
    {
        QList<QByteArray> list;
        while (socket.hasPendingDatagrams()) {
            QByteArray data(int(qMax<qint64>(socket.pendingDatagramSize(), 0)), '\0');
            const qint64 size = socket.readDatagram(data.data(), data.size());
            if (size < 0)
                break;
            data.resize(int(size));
            list.append(data);
        }
        return list;
    }

    // Waits (processing events) until `count` datagrams arrived in all.
    QList<QByteArray> collect(int count, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (received.size() < count && timer.elapsed() < timeoutMs) {
            received += drain();
            if (received.size() < count) {
                QCoreApplication::processEvents();
                socket.waitForReadyRead(10);
            }
        }
        const QList<QByteArray> result = received.mid(0, count);
        received = received.mid(count);
        return result;
    }

    // Waits `ms` while events run and returns what arrived meanwhile.
    QList<QByteArray> listen(int ms)
    {
        QTest::qWait(ms);
        QList<QByteArray> list = received + drain();
        received.clear();
        return list;
    }

    QUdpSocket socket;

private:
    QList<QByteArray> received;
};

// One audio thread for one test; stopped and deleted at the end.
struct Rig
{
    Rig(quint32 rateIndex = 0, const QString &fileName = QString())
        : port(freeUdpPort())
        , receiver(new SampleReceiver(port, fileName, int(rateIndex), nullptr))
    {
        QObject::connect(receiver.get(), &SampleReceiver::processAudioPacket, &collector,
                         &Collector::onAudio, Qt::QueuedConnection);
        QObject::connect(receiver.get(), &SampleReceiver::writeData, &collector,
                         &Collector::onWritten, Qt::QueuedConnection);
    }

    ~Rig() { stop(); }

    void start(quint8 codec = 0, quint16 id = unitId, quint32 pin = unitPin)
    {
        receiver->start();
        receiver->onSetParams(loopback, id, pin, 0, codec);
        // Let the thread bind before the test sends to it.
        QTest::qWait(50);
    }

    // Started, and the unit's first packet sent from `peer`: sending begins.
    void startSending(Peer &peer)
    {
        start(0);
        peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(128))), port);
    }

    bool stop(int timeoutMs = 10000)
    {
        if (!receiver)
            return true;
        receiver->requestTerminate();
        receiver->quit();
        return receiver->wait(timeoutMs);
    }

    quint16 port;
    std::unique_ptr<SampleReceiver> receiver;
    Collector collector;
};

// Fills every outgoing payload with one value, as an input stream would.
void fillWith(SampleReceiver *receiver, char value)
{
    QObject::connect(
            receiver, &SampleReceiver::readData, receiver,
            [value](char *data, qint64 maxlen) { std::memset(data, value, size_t(maxlen)); },
            Qt::DirectConnection);
}

QString checkHeader(const QByteArray &datagram, quint32 rateIndex, quint16 id, quint32 pin)
{
    if (datagram.size() != audioPacketSize(rateIndex))
        return QStringLiteral("size %1").arg(datagram.size());
    const QByteArray header = datagram.left(13);
    QByteArray expected = audioDatagram(id, pin, QByteArray(), sequenceOf(datagram));
    if (header != expected)
        return QStringLiteral("header %1").arg(QString::fromLatin1(header.toHex()));
    return QString();
}

// Waits (processing events) until `filled`, guarded by `mutex`, holds `count`.
bool filledAtLeast(QMutex &mutex, const std::vector<qint64> &filled, size_t count)
{
    return QTest::qWaitFor(
            [&] {
                QMutexLocker locker(&mutex);
                return filled.size() >= count;
            },
            10000);
}

qint64 monotonicNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How often the thread has gone to sleep by itself.
qint64 voluntarySwitches(const QString &tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

class TestSampleReceiver : public QObject
{
    Q_OBJECT

private slots:
    void nothingSentBeforeTheUnitsFirstPacket_data();
    void nothingSentBeforeTheUnitsFirstPacket();
    void codecOnTheWire_data();
    void codecOnTheWire();
    void registrationKeepsSending_data();
    void registrationKeepsSending();
    void nothingGoesToThePlaceholder();
    void strangersAreIgnored();
    void shortAndLongDatagrams();
    void junkNeverStopsIt();
    void wavSource_data();
    void wavSource();
    void catchesUpAfterAStall();
    void wakesOnlyForWork();
    void followsTheInputsBlocks();
    void soundFlowingFollowsTheUnit();
    void terminatesPromptly_data();
    void terminatesPromptly();
    void exchangeWithTheSimulator();
};

void TestSampleReceiver::nothingSentBeforeTheUnitsFirstPacket_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::newRow("8000") << 0u;
    QTest::newRow("24000") << 1u;
    QTest::newRow("48000") << 2u;
}

void TestSampleReceiver::nothingSentBeforeTheUnitsFirstPacket()
{
    QFETCH(quint32, rateIndex);
    const int n = int(samplesPerPacket(rateIndex));
    Rig rig(rateIndex);
    Peer peer;
    rig.start();
    QCOMPARE(peer.listen(300).size(), 0);
    QCOMPARE(rig.receiver->sentPackets(), 0u);

    // The unit's first packet starts the sending, to the port it came from.
    const QByteArray payload = pattern(n);
    peer.send(audioDatagram(unitId, unitPin, payload, 99), rig.port);
    const QList<QByteArray> packets = peer.collect(5);
    QCOMPARE(packets.size(), 5);
    for (int i = 0; i < packets.size(); ++i) {
        QCOMPARE(checkHeader(packets.at(i), rateIndex, unitId, unitPin), QString());
        QCOMPARE(sequenceOf(packets.at(i)), quint32(i));
        // No input stream connected: silence.
        QCOMPARE(packets.at(i).mid(13), QByteArray(n, char(128)));
    }
    // The first packet literally, for the 8000 Hz row.
    if (rateIndex == 0)
        QCOMPARE(packets.first().left(13).toHex(), QByteArray("01000000000000341231323334"));
    QTRY_COMPARE(rig.collector.audio.size(), 1);
    QCOMPARE(rig.collector.audio.first(), payload);
}

void TestSampleReceiver::codecOnTheWire_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<char>("sent"); // 200 as it goes on the wire
    QTest::addColumn<char>("heard"); // 0xD5 from the unit as it is handed on
    QTest::newRow("PCM 0") << 0 << char(0xC8) << char(0xD5);
    QTest::newRow("A-law") << 1 << char(0xA7) << char(0x80);
    QTest::newRow("PCM 2") << 2 << char(0xC8) << char(0xD5);
    QTest::newRow("PCM 3") << 3 << char(0xC8) << char(0xD5);
}

void TestSampleReceiver::codecOnTheWire()
{
    QFETCH(int, codec);
    QFETCH(char, sent);
    QFETCH(char, heard);
    Rig rig(0);
    fillWith(rig.receiver.get(), char(200));
    Peer peer;
    rig.start(quint8(codec));
    peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(0xD5))), rig.port);
    const QList<QByteArray> packets = peer.collect(3);
    QCOMPARE(packets.size(), 3);
    for (const QByteArray &packet : packets) {
        QCOMPARE(packet.size(), 173);
        QCOMPARE(packet.mid(13), QByteArray(160, sent));
    }
    QTRY_COMPARE(rig.collector.audio.size(), 1);
    QCOMPARE(rig.collector.audio.first(), QByteArray(160, heard));
}

void TestSampleReceiver::registrationKeepsSending_data()
{
    QTest::addColumn<QString>("address"); // of the registration
    QTest::addColumn<bool>("keeps");
    QTest::newRow("the same unit") << loopback << true;
    QTest::newRow("a unit elsewhere") << QStringLiteral("127.0.0.2") << false;
}

void TestSampleReceiver::registrationKeepsSending()
{
    QFETCH(QString, address);
    QFETCH(bool, keeps);
    Rig rig(0);
    Peer peer;
    Peer elsewhere(QStringLiteral("127.0.0.2"));
    rig.start(0);
    const QByteArray hello = audioDatagram(unitId, unitPin, QByteArray(160, char(128)));
    peer.send(hello, rig.port);
    QCOMPARE(peer.collect(5).size(), 5);

    // A registration passes sound port 0.
    rig.receiver->onSetParams(address, unitId, unitPin, 0, 0);
    if (keeps) {
        // The call goes on at the port it had, the counter running on, with
        // nothing more from the unit.
        const QList<QByteArray> more = peer.collect(20);
        QCOMPARE(more.size(), 20);
        for (int i = 0; i < more.size(); ++i)
            QCOMPARE(sequenceOf(more.at(i)), quint32(5 + i));
        return;
    }
    // Another unit: nothing goes anywhere until it speaks.
    peer.listen(100);
    QVERIFY(peer.listen(300).isEmpty());
    QVERIFY(elsewhere.listen(0).isEmpty());
    const quint32 last = rig.receiver->sentPackets();
    elsewhere.send(hello, rig.port);
    const QList<QByteArray> resumed = elsewhere.collect(3);
    QCOMPARE(resumed.size(), 3);
    QCOMPARE(sequenceOf(resumed.at(0)), last);
    QCOMPARE(sequenceOf(resumed.at(2)), last + 2);
    // On a fresh schedule: no burst for the pause.
    const int soon = elsewhere.listen(100).size();
    QVERIFY2(soon < 15, qPrintable(QStringLiteral("%1 packets right after resuming").arg(soon)));
}

void TestSampleReceiver::nothingGoesToThePlaceholder()
{
    // Connected in the any-unit mode: the placeholder address with the
    // configured sound port. Nothing is counted, filled or sent; the unit's
    // first packet then starts the file at its first sample with counter 0.
    QTemporaryDir dir;
    const QByteArray sound = pattern(1000);
    const QString path =
            TestSupport::writeFile(dir, QStringLiteral("source.wav"), wavFile(8000, sound));
    Rig rig(0, path);
    Peer peer;
    rig.receiver->start();
    rig.receiver->onSetParams(QStringLiteral("?"), 0, 0, peer.port(), 0);
    QVERIFY(peer.listen(300).isEmpty());
    QCOMPARE(rig.receiver->sentPackets(), 0u);
    QCOMPARE(rig.collector.written.size(), 0);

    // The registration names the unit, still without its sound port.
    rig.receiver->onSetParams(loopback, unitId, unitPin, 0, 0);
    QVERIFY(peer.listen(300).isEmpty());
    QCOMPARE(rig.receiver->sentPackets(), 0u);

    peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(128))), rig.port);
    const QList<QByteArray> packets = peer.collect(2);
    QCOMPARE(packets.size(), 2);
    QCOMPARE(sequenceOf(packets.at(0)), 0u);
    QCOMPARE(packets.at(0).mid(13), sound.left(160));
    QCOMPARE(sequenceOf(packets.at(1)), 1u);
    QCOMPARE(packets.at(1).mid(13), sound.mid(160, 160));
}

void TestSampleReceiver::strangersAreIgnored()
{
    Rig rig(0);
    Peer unit;
    Peer other; // same address, other port
    Peer elsewhere(QStringLiteral("127.0.0.2")); // another address
    rig.start(0);

    const QByteArray payload(160, char(100));
    other.send(audioDatagram(unitId, unitPin + 1, payload), rig.port); // wrong PIN
    other.send(audioDatagram(unitId + 1, unitPin, payload), rig.port); // wrong ID
    elsewhere.send(audioDatagram(unitId, unitPin, payload), rig.port); // wrong address
    other.send(audioDatagram(unitId, unitPin, QByteArray()).left(12), rig.port); // too short
    QVERIFY(other.listen(300).isEmpty());
    QVERIFY(elsewhere.listen(0).isEmpty());
    QCOMPARE(rig.receiver->sentPackets(), 0u);
    QCOMPARE(rig.collector.audio.size(), 0);

    // Once sending to the unit, a packet with a wrong PIN from elsewhere does
    // not move it.
    unit.send(audioDatagram(unitId, unitPin, payload), rig.port);
    QCOMPARE(unit.collect(2).size(), 2);
    other.send(audioDatagram(unitId, 0, payload), rig.port);
    QVERIFY(other.listen(300).isEmpty());
    QVERIFY(unit.collect(5).size() == 5);
    QCOMPARE(rig.collector.audio.size(), 1);

    // A right one from the other port does move it.
    other.send(audioDatagram(unitId, unitPin, payload), rig.port);
    QCOMPARE(other.collect(2).size(), 2);
    unit.listen(100);
    QVERIFY(unit.listen(200).isEmpty());
}

void TestSampleReceiver::shortAndLongDatagrams()
{
    Rig rig(0);
    Peer peer;
    rig.start(1);
    // A bare header is accepted: it teaches the port but carries no sound.
    peer.send(audioDatagram(unitId, unitPin, QByteArray()), rig.port);
    QCOMPARE(peer.collect(1).size(), 1);
    QTest::qWait(100);
    QCOMPARE(rig.collector.audio.size(), 0);

    // A short payload is handed on as it is; a long one is cut to one packet.
    peer.send(audioDatagram(unitId, unitPin, QByteArray(10, char(0xD5))), rig.port);
    peer.send(audioDatagram(unitId, unitPin, QByteArray(159, char(0xAA))), rig.port);
    peer.send(audioDatagram(unitId, unitPin, QByteArray(1000, char(0x2A))), rig.port);
    QTRY_COMPARE(rig.collector.audio.size(), 3);
    QCOMPARE(rig.collector.audio.at(0), QByteArray(10, char(128)));
    QCOMPARE(rig.collector.audio.at(1), QByteArray(159, char(254)));
    QCOMPARE(rig.collector.audio.at(2), QByteArray(160, char(2)));
}

void TestSampleReceiver::junkNeverStopsIt()
{
    Rig rig(0);
    Peer peer;
    Peer junk;
    rig.start(0);
    QRandomGenerator random(424242);
    // Sizes from nothing to the largest datagram, random bytes, wrong PIN.
    for (int size : {0, 1, 2, 12, 13, 14, 172, 173, 174, 1000, 9000, 65507}) {
        QByteArray bytes(size, '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        if (size >= 13)
            bytes.replace(9, 4, QByteArray::fromHex("00000000"));
        junk.send(bytes, rig.port);
    }
    QVERIFY(junk.listen(200).isEmpty());
    QCOMPARE(rig.receiver->sentPackets(), 0u);

    // While it sends, a flood of junk costs neither its sending nor one of
    // the unit's packets: every round reads all that is pending.
    peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(128))), rig.port);
    QCOMPARE(peer.collect(2).size(), 2);
    Peer elsewhere(QStringLiteral("127.0.0.2"));
    QElapsedTimer flood;
    flood.start();
    int floodCount = 0;
    int during = 0;
    int fromUnit = 0;
    while (fromUnit < 50) {
        // About 2000 junk datagrams a second from two senders, and the unit's
        // 50 packets a second between them.
        for (int i = 0; i < 20; ++i, ++floodCount) {
            QByteArray bytes(int(random.bounded(1400)), '\0');
            for (char &c : bytes)
                c = char(random.bounded(256));
            (i % 2 ? junk : elsewhere).send(bytes, rig.port);
        }
        if (flood.elapsed() >= 20 * (fromUnit + 1)) {
            peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(fromUnit)),
                                    quint32(fromUnit)),
                      rig.port);
            ++fromUnit;
        }
        during += peer.drain().size();
        QTest::qWait(5);
    }
    during += peer.drain().size();
    QVERIFY2(during >= 10,
             qPrintable(QStringLiteral("%1 packets during %2 junk datagrams")
                                .arg(during)
                                .arg(floodCount)));
    QVERIFY(junk.listen(0).isEmpty());
    QVERIFY(elsewhere.listen(0).isEmpty());
    QTRY_COMPARE(rig.collector.audio.size(), 51);
    QCOMPARE(rig.receiver->receivedPackets(), quint64(51));
    for (int i = 0; i < 50; ++i)
        QCOMPARE(rig.collector.audio.at(1 + i), QByteArray(160, char(i)));
    QVERIFY(rig.stop());
}

void TestSampleReceiver::wavSource_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<int>("samples"); // -1: the file is missing
    QTest::newRow("8000, two and a half packets") << 0u << 400;
    QTest::newRow("48000, one and a bit") << 2u << 1000;
    QTest::newRow("8000, seven samples") << 0u << 7;
    QTest::newRow("8000, header only") << 0u << 0;
    QTest::newRow("missing file") << 0u << -1;
    QTest::newRow("wrong rate") << 1u << -2;
}

void TestSampleReceiver::wavSource()
{
    QFETCH(quint32, rateIndex);
    QFETCH(int, samples);
    const int n = int(samplesPerPacket(rateIndex));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("source.wav"));
    const QByteArray sound = pattern(qMax(samples, 0));
    if (samples != -1) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The wrong-rate file is written for 8000 Hz and played at 24000 Hz.
        file.write(wavFile(samples == -2 ? 8000 : quint32(sampleRate(rateIndex)), sound));
    }

    Rig rig(rateIndex, path);
    Peer peer;
    rig.start(0);
    peer.send(audioDatagram(unitId, unitPin, QByteArray(n, char(128))), rig.port);
    const int count = 6;
    const QList<QByteArray> packets = peer.collect(count);
    QCOMPARE(packets.size(), count);

    // Every packet carries the next N samples of the file, cyclically; a file
    // that gives nothing leaves silence.
    for (int k = 0; k < count; ++k) {
        QCOMPARE(checkHeader(packets.at(k), rateIndex, unitId, unitPin), QString());
        QCOMPARE(sequenceOf(packets.at(k)), quint32(k));
        QByteArray expected(n, char(128));
        if (samples > 0) {
            for (int i = 0; i < n; ++i)
                expected[i] = sound.at((k * n + i) % samples);
        }
        QCOMPARE(packets.at(k).mid(13), expected);
        // The display sees the same bytes (nothing for a file without samples).
        QTRY_VERIFY(rig.collector.written.size() > k);
        QCOMPARE(rig.collector.written.at(k), samples > 0 ? expected : QByteArray());
    }
}

void TestSampleReceiver::catchesUpAfterAStall()
{
    Rig rig(0);
    QMutex mutex;
    std::vector<qint64> filled; // time of each fill in ns, after it returned
    QElapsedTimer clock;
    clock.start();
    QObject::connect(
            rig.receiver.get(), &SampleReceiver::readData, rig.receiver.get(),
            [&](char *, qint64) {
                QMutexLocker locker(&mutex);
                if (filled.size() == 5)
                    QThread::msleep(200); // the thread is held up once
                filled.push_back(clock.nsecsElapsed());
            },
            Qt::DirectConnection);
    Peer peer;
    rig.startSending(peer);
    QVERIFY(filledAtLeast(mutex, filled, 25));
    QVERIFY(rig.stop());
    // The ten packets owed for the 200 ms went out right after it, much faster
    // than the 180 ms they would take at the normal pace...
    const qint64 release = filled.at(5);
    const qint64 burstEnd = filled.at(14);
    QVERIFY2(burstEnd - release < 100 * 1000000,
             qPrintable(QStringLiteral("catching up took %1 ns").arg(burstEnd - release)));
    // ...but a few at a time: never more than catchUpBurst within the spacing.
    const int burst = SampleReceiver::catchUpBurst;
    const qint64 spacing = SampleReceiver::catchUpSpacingMs * qint64(1000000);
    for (size_t i = 5; i + burst < filled.size(); ++i)
        QVERIFY2(filled.at(i + burst) - filled.at(i) >= spacing - 1000000,
                 qPrintable(QStringLiteral("packets %1..%2 within %3 ns")
                                    .arg(i)
                                    .arg(i + burst)
                                    .arg(filled.at(i + burst) - filled.at(i))));
    QCOMPARE(peer.collect(25).size(), 25);
}

void TestSampleReceiver::wakesOnlyForWork()
{
    // The thread sleeps until a packet is due or a datagram arrives: no
    // polling round every millisecond.
    Rig rig(0);
    rig.receiver->setObjectName(QStringLiteral("SampleReceiver"));
    Peer peer;
    rig.start(0);
    const QString tid = TestSupport::threadNamed("SampleReceiver");
    QVERIFY(!tid.isEmpty());
    qint64 before = voluntarySwitches(tid);
    QTest::qWait(500);
    const qint64 idle = voluntarySwitches(tid) - before;
    QVERIFY2(idle <= 5, qPrintable(QStringLiteral("%1 wake-ups in 500 ms idle").arg(idle)));

    // Sending: about one wake-up per packet (25 in 500 ms) and one per datagram.
    peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(128))), rig.port);
    QCOMPARE(peer.collect(2).size(), 2);
    before = voluntarySwitches(tid);
    const quint32 sent = rig.receiver->sentPackets();
    QTest::qWait(500);
    const qint64 busy = voluntarySwitches(tid) - before;
    const quint32 packets = rig.receiver->sentPackets() - sent;
    QVERIFY2(busy <= 2 * qint64(packets) + 5,
             qPrintable(QStringLiteral("%1 wake-ups for %2 packets").arg(busy).arg(packets)));
}

void TestSampleReceiver::followsTheInputsBlocks()
{
    // A sound card delivers its 20 ms blocks 8 ms after the packets would
    // leave: the schedule moves, by small steps, until each packet leaves
    // just after its block instead of waiting 12 ms for the next send.
    Rig rig(0);
    QMutex mutex;
    std::vector<qint64> filled; // monotonic ns of each fill
    QObject::connect(
            rig.receiver.get(), &SampleReceiver::readData, rig.receiver.get(),
            [&](char *, qint64) {
                QMutexLocker locker(&mutex);
                filled.push_back(monotonicNs());
            },
            Qt::DirectConnection);
    Peer peer;
    rig.startSending(peer);
    QVERIFY(filledAtLeast(mutex, filled, 1));
    qint64 first = 0;
    {
        QMutexLocker locker(&mutex);
        first = filled.front();
    }
    std::vector<qint64> blocks;
    std::thread card([&] {
        timespec next = {};
        const qint64 at = first + 8 * 1000000 + 20 * 1000000;
        next.tv_sec = time_t(at / 1000000000);
        next.tv_nsec = long(at % 1000000000);
        for (int i = 0; i < 150; ++i) { // 3 s
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const qint64 now = monotonicNs();
            {
                QMutexLocker locker(&mutex);
                blocks.push_back(now);
            }
            rig.receiver->onInputWritten(now);
            next.tv_nsec += 20 * 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
        }
    });
    card.join();
    QVERIFY(rig.stop());

    QMutexLocker locker(&mutex);
    // Over the last second: how long after its block each packet left.
    std::vector<double> waits;
    const qint64 from = blocks.back() - 1000 * qint64(1000000);
    for (qint64 fill : filled) {
        if (fill < from || fill > blocks.back())
            continue;
        const auto block = std::upper_bound(blocks.begin(), blocks.end(), fill);
        if (block != blocks.begin())
            waits.push_back(double(fill - *(block - 1)) / 1e6);
    }
    QVERIFY(waits.size() >= 40);
    std::sort(waits.begin(), waits.end());
    const double median = waits.at(waits.size() / 2);
    const double margin = SampleReceiver::alignMarginUs / 1000.0;
    QVERIFY2(median >= margin - 1.0 && median <= margin + 2.0,
             qPrintable(QStringLiteral("packets leave %1 ms after their block").arg(median)));
    // The cadence keeps within the steps the schedule moves by: one packet
    // per 20 ms, no burst and no gap.
    int off = 0;
    for (size_t i = 1; i < filled.size(); ++i) {
        const double interval = double(filled.at(i) - filled.at(i - 1)) / 1e6;
        off += std::abs(interval - 20.0) > SampleReceiver::alignStepUs / 1000.0 + 2.0;
    }
    QVERIFY2(off <= 3, qPrintable(QStringLiteral("%1 intervals far from 20 ms").arg(off)));
}

void TestSampleReceiver::soundFlowingFollowsTheUnit()
{
    Rig rig(0);
    QList<bool> changes;
    QObject::connect(rig.receiver.get(), &SampleReceiver::soundFlowing, &rig.collector,
                     [&changes](bool flowing) { changes.append(flowing); });
    Peer peer;
    rig.start(0);
    QTest::qWait(100);
    QVERIFY(changes.isEmpty());
    // Its packets start the flow; after soundIdleMs without them it stops,
    // though the sending goes on.
    for (int i = 0; i < 5; ++i) {
        peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(128)), quint32(i)), rig.port);
        QTest::qWait(20);
    }
    QTRY_COMPARE(changes, QList<bool>({true}));
    QTRY_COMPARE_WITH_TIMEOUT(changes, QList<bool>({true, false}),
                              SampleReceiver::soundIdleMs + 5000);
    QVERIFY(!peer.listen(100).isEmpty());
    peer.send(audioDatagram(unitId, unitPin, QByteArray(160, char(128)), 5), rig.port);
    QTRY_COMPARE(changes, QList<bool>({true, false, true}));
    // Ending the thread ends the flow.
    QVERIFY(rig.stop());
    QTRY_COMPARE(changes, QList<bool>({true, false, true, false}));
}

void TestSampleReceiver::terminatesPromptly_data()
{
    QTest::addColumn<int>("phase");
    QTest::newRow("before it starts") << 0;
    QTest::newRow("just started") << 1;
    QTest::newRow("while sending") << 2;
}

void TestSampleReceiver::terminatesPromptly()
{
    QFETCH(int, phase);
    Rig rig(2);
    Peer peer;
    if (phase == 0) {
        rig.receiver->requestTerminate();
        rig.receiver->start();
    } else {
        rig.start(1);
    }
    if (phase == 2) {
        peer.send(audioDatagram(unitId, unitPin, QByteArray(960, char(128))), rig.port);
        QCOMPARE(peer.collect(3).size(), 3);
    }
    QElapsedTimer timer;
    timer.start();
    rig.receiver->requestTerminate();
    QVERIFY(rig.receiver->wait(5000));
    QVERIFY(rig.receiver->isFinished());
    qInfo("ended after %lld ms", timer.elapsed());
    // The socket is closed: the port can be bound again.
    QUdpSocket again;
    QVERIFY(again.bind(QHostAddress(QHostAddress::AnyIPv4), rig.port));
}

void TestSampleReceiver::exchangeWithTheSimulator()
{
    // The test plays the command server: it takes the simulator's
    // registration and acknowledges it with the audio thread's port.
    QUdpSocket command;
    QVERIFY(command.bind(QHostAddress(loopback), 0));
    TestSupport::SimProcess sim;
    QVERIFY2(sim.start({"--server", QStringLiteral("127.0.0.1:%1").arg(command.localPort()), "--id",
                        "77", "--pin", "4321", "--codec", "alaw", "--audio", "tone:440",
                        "--interval", "5000"}),
             qPrintable(sim.errorText()));

    QByteArray registration;
    QHostAddress from;
    quint16 fromPort = 0;
    QElapsedTimer timer;
    timer.start();
    while (registration.isEmpty() && timer.elapsed() < 10000) {
        if (command.hasPendingDatagrams()) {
            registration.resize(int(command.pendingDatagramSize()));
            command.readDatagram(registration.data(), registration.size(), &from, &fromPort);
        } else {
            command.waitForReadyRead(20);
        }
    }
    Protocol::RegistrationInfo info;
    QVERIFY(Protocol::parseRegistration(registration, &info));
    QCOMPARE(info.header.deviceId, quint16(77));
    QCOMPARE(info.codec(), quint8(1));

    QTemporaryDir dir;
    const QByteArray sound = pattern(250);
    const QString path =
            TestSupport::writeFile(dir, QStringLiteral("to-unit.wav"), wavFile(8000, sound));
    Rig rig(0, path);
    rig.receiver->start();
    rig.receiver->onSetParams(loopback, info.header.deviceId, info.header.pin, 0, info.codec());
    QTest::qWait(50);
    command.writeDatagram(Protocol::buildRegistrationAck(registration, rig.port), from, fromPort);

    // The simulator's sound reaches the thread, which then answers it.
    const auto isAudio = [](const QByteArray &d) { return d.size() == 173 && d.at(1) == 0; };
    QVERIFY(sim.waitForReceived(
            [&](const QByteArray &d) { return isAudio(d) && sequenceOf(d) == 4; }, 10000));
    QList<QByteArray> toUnit;
    for (const QByteArray &d : sim.received())
        if (isAudio(d))
            toUnit.append(d);
    QVERIFY(toUnit.size() >= 5);
    for (int k = 0; k < 5; ++k) {
        const QByteArray &packet = toUnit.at(k);
        QCOMPARE(sequenceOf(packet), quint32(k));
        QCOMPARE(checkHeader(packet, 0, 77, info.header.pin), QString());
        // The file's samples, A-law coded as the unit asked.
        for (int i = 0; i < 160; ++i) {
            const quint8 sample = quint8(sound.at((k * 160 + i) % sound.size()));
            if (quint8(packet.at(13 + i)) != linear8ToALaw(sample))
                QFAIL(qPrintable(QStringLiteral("packet %1 sample %2").arg(k).arg(i)));
        }
    }
    const QList<TestSupport::SimProcess::Datagram> trace = sim.datagrams();
    for (const auto &d : trace) {
        if (!d.outgoing && isAudio(d.data)) {
            QCOMPARE(d.host, loopback);
            QCOMPARE(d.port, rig.port);
        }
    }

    // The tone from the simulator comes out decoded, packet by packet.
    QList<QByteArray> fromUnit;
    for (const QByteArray &d : sim.sent())
        if (isAudio(d))
            fromUnit.append(d);
    QTRY_VERIFY(rig.collector.audio.size() >= 3);
    QVERIFY(fromUnit.size() >= 3);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(rig.collector.audio.at(k), decodePayload(1, fromUnit.at(k).constData() + 13, 160));
    QVERIFY(rig.stop());
    QCOMPARE(sim.stop(), 0);
}

QTEST_GUILESS_MAIN(TestSampleReceiver)
#include "tst_samplereceiver.moc"
