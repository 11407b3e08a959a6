// The door-phone simulator itself, spoken to from a plain UDP socket that plays
// the configurator. Byte layouts are literal so that a fault in a codec that the
// simulator shares with the program cannot hide here.

#include "audiotestutil.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <cmath>
#include <functional>

#include <csignal>
#include <sys/types.h>

using TestSupport::SimProcess;
using TestSupport::wavFile;

namespace {

// Bind address of the sockets in these tests and destination of what Peer sends. It must name the
// same host as the text that server() builds, since the simulator registers to that text while the
// test listens here.
const QHostAddress Loopback(QStringLiteral("127.0.0.1"));

// The configurator's side: one socket, waits that keep events flowing.
class Peer
{
public:
    // A port number is picked first and bound second, so another process can take it in between. A
    // failed bind is therefore repeated with a newly picked number, up to 20 times. port() and
    // server() give a usable result only after this has succeeded.
    bool bind()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (socket.bind(Loopback, TestSupport::freeUdpPort()))
                return true;
        }
        return false;
    }
    quint16 port() const { return socket.localPort(); }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // The next datagram that satisfies pred (others are skipped).
    bool next(const std::function<bool(const QByteArray &)> &pred, QByteArray *out,
              int timeoutMs = 5000, quint16 *fromPort = nullptr)
    {
        // The time is looked at between drains of the socket, so the limit is approximate, and a
        // timeoutMs of 0 returns false without reading anything.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // The socket is drained before waiting again. A datagram that pred refuses is gone for
            // good and a later call cannot find it, so tests must ask for datagrams in the order
            // in which they arrive.
            while (socket.hasPendingDatagrams()) {
                // pendingDatagramSize() and readDatagram() return -1 on failure. Both results are
                // raised to 0, so a failed read gives an empty array instead of a negative size.
                // An empty datagram reaches pred the same way, which the row with --answer-size 0
                // depends on.
                QByteArray data(int(qMax<qint64>(0, socket.pendingDatagramSize())), '\0');
                quint16 port = 0;
                const qint64 n = socket.readDatagram(data.data(), data.size(), nullptr, &port);
                data.resize(int(qMax<qint64>(0, n)));
                if (pred(data)) {
                    *out = data;
                    if (fromPort)
                        *fromPort = port;
                    return true;
                }
            }
            // Events are processed so that other objects of the test, such as the simulator's
            // process, make progress during the wait. The short socket wait then keeps the loop
            // from spinning when nothing arrives.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            socket.waitForReadyRead(5);
        }
        return false;
    }
    // The second byte tells the kinds of datagram apart: 0 audio, 1 registration, 2
    // acknowledgement, 3 request, 4 answer. The size is tested first because damaged or empty
    // datagrams may have no second byte.
    bool nextOfType(quint8 type, QByteArray *out, int timeoutMs = 5000, quint16 *from = nullptr)
    {
        return next([type](const QByteArray &d) { return d.size() >= 2 && quint8(d[1]) == type; },
                    out, timeoutMs, from);
    }
    // Binds the peer and starts the simulator registering to it with `args`.
    bool start(SimProcess &sim, const QStringList &args)
    {
        // Binding comes first for two reasons: server() needs the port number for the command
        // line, and the simulator may register as soon as it runs, when the socket must already be
        // there to receive it.
        if (!bind()) {
            qWarning("the peer socket cannot be bound");
            return false;
        }
        return sim.start(QStringList {"--server", server()} + args);
    }
    // Sent from the socket that the simulator also registers to, so answers and registrations
    // arrive mixed in one queue. Tests sort them by type, or start the simulator with --count 0 to
    // have the queue to themselves.
    void send(const QByteArray &data, quint16 port) { socket.writeDatagram(data, Loopback, port); }
    // Acknowledges a registration, naming soundPort as the program's sound port.
    void acknowledge(const QByteArray &registration, quint16 simPort, quint16 soundPort)
    {
        // The first 13 bytes are taken over from the registration: version, type, command, four
        // bytes of sequence, two of ID and four of PIN. Type 2, a zero result and the port, low
        // byte first, make 16 bytes in all. The simulator sends its sound to that port, so audio
        // tests must call this before they wait for packets.
        QByteArray ack = registration.left(13);
        ack[1] = char(2);
        ack.append(char(0));
        ack.append(char(soundPort & 0xFF));
        ack.append(char(soundPort >> 8));
        send(ack, simPort);
    }

    QUdpSocket socket;
};

// Spaces serve to group digits into fields and are dropped, so 0100 31323334 gives the six bytes
// of ID 1 and PIN 1234.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Low byte first, as ports and IDs travel in these datagrams: 5757 is 0x167D and becomes 7D 16.
QByteArray le16(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
    return bytes;
}

// A request of ID 1 and PIN "1234" with a fixed build time.
QByteArray request(quint8 command, quint32 sequence, const QByteArray &params = QByteArray(),
                   const QByteArray &idPin = hex("0100 31323334"))
{
    // Layout: version 1, type 3, command, sequence in four bytes from the lowest, ID and PIN in
    // six, build time in eight, then the parameters from offset 21. A sequence of 200 is written
    // C8 00 00 00. junkNeverStopsIt() derives a size from this layout, so a change here must be
    // carried over there.
    QByteArray bytes;
    bytes.append(char(1));
    bytes.append(char(3));
    bytes.append(char(command));
    for (int i = 0; i < 4; ++i)
        bytes.append(char((sequence >> (8 * i)) & 0xFF));
    bytes.append(idPin);
    bytes.append(hex("40E2010000000000"));
    bytes.append(params);
    return bytes;
}

// Lets a wait pass over registrations that arrive between a request and its answer. It proves just
// two bytes, so a test that reads the result at offset 13 relies on the simulator sending a full
// 22-byte header.
bool isAnswer(const QByteArray &d)
{
    return d.size() >= 2 && quint8(d[1]) == 4;
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name, which runs once for each
// row with its own simulator process. Most tests drive the simulator through SimProcess;
// startFailures, badOption and helpListsEveryOption run the binary directly, because there it is
// expected to end by itself.
class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    void registration_data();
    void registration();
    void eventsFromInput();
    void readsWithoutEventLoop();
    void answers_data();
    void answers();
    void retransmissionFaults_data();
    void retransmissionFaults();
    void settingsWrite();
    void firmware();
    void audio_data();
    void audio();
    void echoRecordAndStats();
    void receivedAudioChecked_data();
    void receivedAudioChecked();
    void ownAudioFaults_data();
    void ownAudioFaults();
    void faultsFollowTheSeed();
    void wavSource_data();
    void wavSource();
    void temporaryRelayAndMac();
    void startFailures_data();
    void startFailures();
    void badOption_data();
    void badOption();
    void helpListsEveryOption();
    void signalsEndCleanly_data();
    void signalsEndCleanly();
    void junkNeverStopsIt();
};

void TestSimulator::registration_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    // These bytes fill offsets 16 to 36, between the version and the four event bytes. Events thus
    // start at 37 and the two status bytes at 41, which gives 43 bytes; other tests cut
    // registrations at these offsets.
    const QByteArray zeros21(21, '\0');
    QTest::newRow("defaults") << QStringList()
                              << hex("0101 00 00000000 0100 31323334 01 0205") + zeros21
                    + hex("00000000 00 00")
                              << hex("0101 00 01000000 0100 31323334 01 0205") + zeros21
                    + hex("00000000 00 00");
    // ID 258 is 0x0102 and is sent as 02 01, PIN AB is filled with zeros to four bytes, and event
    // 250 is FA. The events stand in the first registration and are zero in the second. A-law
    // turns the status byte 01 into 03, with bit 0 kept as given.
    QTest::newRow("identity, events once, A-law")
            << QStringList {"--id",     "258",       "--pin",    "AB",       "--type",
                            "7",        "--version", "3.1",      "--codec",  "alaw",
                            "--status", "0801",      "--events", "1,2,3,250"}
            << hex("0101 00 00000000 0201 41420000 07 0301") + zeros21 + hex("010203FA 08 03")
            << hex("0101 00 01000000 0201 41420000 07 0301") + zeros21 + hex("00000000 08 03");
    // The codec bits of --status are replaced by --codec; the others stay.
    QTest::newRow("codec 3 over status bits")
            << QStringList {"--codec", "3", "--status", "C0FF"}
            << hex("0101 00 00000000 0100 31323334 01 0205") + zeros21 + hex("00000000 C0 FF")
            << hex("0101 00 01000000 0100 31323334 01 0205") + zeros21 + hex("00000000 C0 FF");
    // F6 is 1111 0110. Choosing pcm clears the two bits worth 0x06 and leaves F0, so the upper
    // bits given by --status survive.
    QTest::newRow("pcm clears codec bits")
            << QStringList {"--codec", "pcm", "--status", "00F6"}
            << hex("0101 00 00000000 0100 31323334 01 0205") + zeros21 + hex("00000000 00 F0")
            << hex("0101 00 01000000 0100 31323334 01 0205") + zeros21 + hex("00000000 00 F0");
}

void TestSimulator::registration()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);

    // Peer is declared before the simulator so that it is destroyed after it: the registration
    // target still exists while the process is being ended. The short interval brings the second
    // registration soon, without an acknowledgement for the first.
    Peer peer;
    SimProcess sim;
    QVERIFY2(peer.start(sim, QStringList {"--interval", "100"} + args),
             qPrintable(sim.errorText()));
    QVERIFY(sim.commandPort() != 0 && sim.soundPort() != 0);
    QVERIFY(sim.commandPort() != sim.soundPort());

    QByteArray one, two;
    quint16 from = 0;
    // The sender's port must be the command port, because that is where a configurator sends its
    // requests. The second registration is expected to carry the next sequence number and events
    // reset to zero.
    QVERIFY(peer.nextOfType(1, &one, 5000, &from));
    QCOMPARE(from, sim.commandPort());
    QVERIFY(peer.nextOfType(1, &two));
    QCOMPARE(one.toHex(), first.toHex());
    QCOMPARE(two.toHex(), second.toHex());

    // The trace shows the same bytes with the destination.
    const QString expected = QStringLiteral("> 127.0.0.1:%1 %2")
                                     .arg(peer.port())
                                     .arg(QString::fromLatin1(first.toHex().toUpper()));
    // The expected line is escaped because the dots of the address would match other characters,
    // and anchored at both ends so that extra bytes in the trace count as a failure.
    QVERIFY(sim.waitForLine(QRegularExpression("^" + QRegularExpression::escape(expected) + "$"),
                            5000));
    // The ready line has to be the very first output, ahead of the trace of the first
    // registration, and has to name the same ports that the helper reports.
    QCOMPARE(sim.lines().first(),
             QStringLiteral("# ready command 127.0.0.1:%1 sound 127.0.0.1:%2")
                     .arg(sim.commandPort())
                     .arg(sim.soundPort()));
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::eventsFromInput()
{
    Peer peer;
    SimProcess sim;
    // A long interval: every registration after the first comes from the input.
    QVERIFY2(peer.start(sim, {"--interval", "600000"}), qPrintable(sim.errorText()));
    QByteArray registration;
    QVERIFY(peer.nextOfType(1, &registration));
    // Offset 37 covers the four event bytes and the two status bytes, which are zero with default
    // options.
    QCOMPARE(registration.mid(37, 6).toHex(), QByteArray("000000000000"));

    // The events are collected until register sends them together. Their places are fixed as
    // power, button, sensor 1 and sensor 2, whatever the order of input, so button 5, sensor2 7
    // and power 1 give 01 05 00 07.
    sim.writeLine("button 5");
    sim.writeLine("sensor2 7");
    sim.writeLine("power 1");
    sim.writeLine("register");
    QVERIFY(peer.nextOfType(1, &registration));
    QCOMPARE(registration.mid(3, 4).toHex(), QByteArray("01000000"));
    QCOMPARE(registration.mid(37, 6).toHex(), QByteArray("010500070000"));

    // A second register without new events must show zeros: sending a registration uses the
    // collected events up.
    sim.writeLine("register");
    QVERIFY(peer.nextOfType(1, &registration));
    QCOMPARE(registration.mid(37, 6).toHex(), QByteArray("000000000000"));

    // An unknown word is reported in the output and does not end the program, as the quit that
    // follows must still be understood and lead to exit code 0.
    sim.writeLine("frobnicate");
    QVERIFY(sim.waitForLine(QRegularExpression("^# unknown input 'frobnicate'"), 5000));
    sim.writeLine("quit");
    QTRY_VERIFY_WITH_TIMEOUT(!sim.isRunning(), 10000);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSimulator::readsWithoutEventLoop()
{
    Peer peer;
    SimProcess sim;
    QVERIFY2(peer.start(sim, {"--interval", "50"}), qPrintable(sim.errorText()));
    // No events are processed meanwhile; the trace is read all the same.
    QThread::msleep(500);
    // Without an event loop no signal has delivered the process output, so sent() has to fetch it
    // from the pipe itself. In 500 ms at an interval of 50 ms about ten registrations are due;
    // asking for two leaves room for a slow machine.
    const QList<QByteArray> sent = sim.sent();
    QVERIFY2(sent.size() >= 2, qPrintable(QString::number(sent.size())));
    QCOMPARE(sent.at(1).left(7).toHex(), QByteArray("01010001000000"));
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::answers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    // An answer repeats the request's command, sequence, ID and PIN under type 4. A result byte at
    // offset 13 and eight zero bytes follow, so the payload starts at offset 22.
    const QByteArray header = hex("0104 05 07000000 0100 31323334");
    // The payload has 24 bytes: type and version in three, a zero, three bytes of processor, a
    // zero, eleven of serial and five zeros. With the 22 bytes before it the whole answer is 46
    // bytes long.
    QTest::newRow("version") << QStringList {} << request(5, 7)
                             << header + hex("00 0000000000000000 010205 00 0ABC01 00")
                    + hex("0102030405060708090A0B 0000000000");
    // The two parts of the version are separate numbers, not a decimal fraction: 3.10 is sent as
    // 03 0A.
    QTest::newRow("version of type 7, own processor and serial")
            << QStringList {"--type",      "7",      "--version", "3.10",
                            "--processor", "A1B2C3", "--serial",  "FFFFFFFFFFFFFFFFFFFFFF"}
            << request(5, 7)
            << header + hex("00 0000000000000000 07030A 00 A1B2C3 00")
                    + hex("FFFFFFFFFFFFFFFFFFFFFF 0000000000");
    // A refusal carries result 3 and no payload. It repeats the PIN that was asked with, 1235, and
    // so does not give away the one the unit holds.
    QTest::newRow("wrong PIN") << QStringList {} << request(5, 7, {}, hex("0100 31323335"))
                               << hex("0104 05 07000000 0100 31323335 03 0000000000000000");
    QTest::newRow("wrong ID") << QStringList {} << request(5, 7, {}, hex("0200 31323334"))
                              << hex("0104 05 07000000 0200 31323334 03 0000000000000000");
    // A PIN shorter than four characters is compared as filled up with zero bytes, so x matches 78
    // 00 00 00.
    QTest::newRow("short PIN matches")
            << QStringList {"--pin", "x"} << request(5, 9, {}, hex("0100 78000000"))
            << hex("0104 05 09000000 0100 78000000 00 0000000000000000")
                    + hex("010205 00 0ABC01 00") + hex("0102030405060708090A0B 0000000000");
    QTest::newRow("unknown command") << QStringList {} << request(0x63, 1)
                                     << hex("0104 63 01000000 0100 31323334 FF 0000000000000000");
    // Call on, speaker unchanged, microphone on, relay 1 permanently, relay 3 for 200 s.
    QTest::newRow("control") << QStringList {} << request(6, 2, hex("01 00 01 FE 00 C8 00 01"))
                             << hex("0104 06 02000000 0100 31323334 00 0000000000000000 2B 00");
    // In the first answer byte C0 stays from --status and the speaker switched on adds 04, which
    // makes C4; the FF for relay 2 adds nothing. Of the second status byte, 07, the answer shows
    // 01.
    QTest::newRow("control keeps sensor bits, reports the button")
            << QStringList {"--status", "C007"} << request(6, 2, hex("00 01 00 00 FF 00 00 01"))
            << hex("0104 06 02000000 0100 31323334 00 0000000000000000 C4 01");
    // Three parameter bytes where a control request has eight: the request is refused with result
    // 2 and nothing is appended.
    QTest::newRow("short control") << QStringList {} << request(6, 2, hex("01 00 01"))
                                   << hex("0104 06 02000000 0100 31323334 02 0000000000000000");
    // 32 KiB hold 128 chunks of 256 bytes, numbered 0 to 127, so 0x80 is the first number past the
    // end.
    QTest::newRow("chunk outside a 32 KiB flash")
            << QStringList {"--type", "2"} << request(8, 3, hex("80"))
            << hex("0104 08 03000000 0100 31323334 02 0000000000000000");
    // The two overrides work together: the given payload is sent although the result is not 0.
    QTest::newRow("result and payload override")
            << QStringList {"--answer-result", "5", "--answer-payload", "AABB"} << request(5, 4)
            << hex("0104 05 04000000 0100 31323334 05 0000000000000000 AABB");
    // The size counts the whole datagram: 25 bytes are the 22 of the header and the first three of
    // the payload. In the next row, 26 bytes are the header, the one byte given and three zeros to
    // fill up.
    QTest::newRow("truncated") << QStringList {"--answer-size", "25"} << request(5, 4)
                               << hex("0104 05 04000000 0100 31323334 00 0000000000000000 010205");
    QTest::newRow("extended with zeros")
            << QStringList {"--answer-size", "26", "--answer-payload", "11"} << request(5, 4)
            << hex("0104 05 04000000 0100 31323334 00 0000000000000000 11 000000");
    // Size 0 means that a datagram without content is sent, which differs from sending no answer;
    // the test waits for it to arrive.
    QTest::newRow("empty answer") << QStringList {"--answer-size", "0"} << request(5, 4)
                                  << QByteArray();
}

void TestSimulator::answers()
{
    QFETCH(QStringList, args);
    // QFETCH needs the name of the column, so this variable hides the function request() inside
    // this test.
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);

    Peer peer;
    SimProcess sim;
    // With --count 0 no registrations are sent, so the first datagram to arrive must be the
    // answer, and the predicate below can accept whatever comes. A stray datagram would then fail
    // the comparison instead of being skipped.
    QVERIFY2(peer.start(sim, QStringList {"--count", "0"} + args), qPrintable(sim.errorText()));
    peer.send(request, sim.commandPort());
    QByteArray got;
    QVERIFY(peer.next([](const QByteArray &) { return true; }, &got));
    QCOMPARE(got.toHex(), answer.toHex());
    // The trace is checked in both directions: what the test sent must be listed as received, and
    // the answer as sent, byte for byte.
    QVERIFY(sim.waitForReceived([&](const QByteArray &d) { return d == request; }, 5000));
    QVERIFY(sim.waitForSent([&](const QByteArray &d) { return d == answer; }, 5000));
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::retransmissionFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("transmissions");
    // Sequence and result code of every answer, in order, as "SEQ:RESULT".
    QTest::addColumn<QStringList>("expected");

    // The first two requests stay without an answer, as if lost; the third and the fourth are
    // answered under their own sequence.
    QTest::newRow("drop 2") << QStringList {"--drop", "2"} << 4 << QStringList {"3:0", "4:0"};
    // Each answer bears the sequence of the request before the current one. The first request has
    // none before it, so three transmissions bring two answers, 1 and 2.
    QTest::newRow("answer earlier")
            << QStringList {"--answer-earlier"} << 3 << QStringList {"1:0", "2:0"};
    // One request brings three answers with the same sequence: result 1 twice for busy, then the
    // final 0.
    QTest::newRow("busy twice") << QStringList {"--busy", "2", "--busy-interval", "300"} << 1
                                << QStringList {"1:1", "1:1", "1:0"};
    QTest::newRow("delayed answers keep their own sequence")
            << QStringList {"--answer-delay", "300"} << 2 << QStringList {"1:0", "2:0"};
}

void TestSimulator::retransmissionFaults()
{
    QFETCH(QStringList, args);
    QFETCH(int, transmissions);
    QFETCH(QStringList, expected);

    Peer peer;
    SimProcess sim;
    QVERIFY2(peer.start(sim, QStringList {"--count", "0"} + args), qPrintable(sim.errorText()));
    for (int i = 1; i <= transmissions; ++i) {
        // A request is sent when the one before it has shown up in the simulator's trace, since
        // the expected lists depend on the order. The sequence is recognised by its lowest byte,
        // which limits a row to 255 transmissions.
        peer.send(request(5, quint32(i)), sim.commandPort());
        // Keep the transmissions in order on the simulator's side.
        QVERIFY(sim.waitForReceived(
                [i](const QByteArray &d) { return d.size() > 3 && quint8(d[3]) == i; }, 5000));
    }
    QStringList got;
    QByteArray answer;
    while (got.size() < expected.size() && peer.next(isAnswer, &answer, 5000))
        got << QStringLiteral("%1:%2").arg(quint8(answer[3])).arg(quint8(answer[13]));
    // Nothing else follows.
    if (peer.next(isAnswer, &answer, 700))
        got << QStringLiteral("%1:%2").arg(quint8(answer[3])).arg(quint8(answer[13]));
    // An answer beyond the expected ones has been appended to got if it came within 700 ms, more
    // than the 300 ms of delay or busy interval in the rows. The comparison then fails and shows
    // the surplus answer.
    QCOMPARE(got, expected);
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::settingsWrite()
{
    Peer peer;
    SimProcess sim;
    QVERIFY2(peer.start(sim, {"--interval", "200"}), qPrintable(sim.errorText()));
    // Kept because commandPort() names the new port once the unit has moved, while the first
    // requests must go to the old one.
    const quint16 oldCommand = sim.commandPort();

    // The record the unit starts with.
    peer.send(request(11, 1), oldCommand);
    QByteArray answer;
    QVERIFY(peer.next(isAnswer, &answer));
    // The record has 37 bytes: four addresses, the last being the server's, then server, command
    // and sound port in two bytes each, ID and PIN in six, and nine single-byte settings.
    const QByteArray initial = hex("7F000001 FF000000 00000000 7F000001") + le16(peer.port())
            + le16(sim.commandPort()) + le16(sim.soundPort())
            + hex("0100 31323334 1E 00 03 03 07 04 03 0A 0F");
    QCOMPARE(answer.toHex(),
             (hex("0104 0B 01000000 0100 31323334 00 0000000000000000") + initial).toHex());

    // New ID 0x0309, PIN "xy", new ports on the same address, a server elsewhere.
    const quint16 newCommand = TestSupport::freeUdpPort();
    const quint16 newSound = TestSupport::freeUdpPort();
    const QByteArray record = hex("7F000001 FFFFFF00 7F0000FE 0A000001") + le16(5757)
            + le16(newCommand) + le16(newSound) + hex("0903 78790000 3C 0F 02 04 00 05 08 0B 00");
    QCOMPARE(record.size(), 37);
    // Command 2 writes the record and command 11 reads it. The write is acknowledged under the old
    // ID and PIN, so the requester can match the answer to its request even though the identity
    // changes with it.
    peer.send(request(2, 2, record), oldCommand);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.toHex(), hex("0104 02 02000000 0100 31323334 00 0000000000000000").toHex());

    // It moves, and registers from there with the new identity to the old server
    // (the record's server lies outside 127.0.0.0/8).
    QVERIFY(sim.waitForLine(QRegularExpression("^# moved command"), 5000));
    // The test goes on with the getters only after the moved line has been seen, because they give
    // the new ports from then on.
    QCOMPARE(sim.commandPort(), newCommand);
    QCOMPARE(sim.soundPort(), newSound);
    QByteArray registration;
    quint16 from = 0;
    // Registrations under the old identity may still be queued, so the predicate asks for the new
    // ID and PIN at offset 7. The one that fits must also come from the new command port, which
    // shows that the move took effect.
    QVERIFY(peer.next(
            [](const QByteArray &d) {
                return d.size() >= 43 && quint8(d[1]) == 1 && d.mid(7, 6) == hex("0903 78790000");
            },
            &registration, 5000, &from));
    QCOMPARE(from, newCommand);

    // The old identity is now refused; the new one reads back the record as written.
    peer.send(request(11, 3), newCommand);
    // ID 1 with PIN 1234 was accepted a moment ago and must now be refused with result 3.
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(quint8(answer[13]), quint8(3));
    peer.send(request(11, 4, {}, hex("0903 78790000")), newCommand);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.toHex(),
             (hex("0104 0B 04000000 0903 78790000 00 0000000000000000") + record).toHex());
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::firmware()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flashFile = dir.filePath("flash.bin");
    Peer peer;
    SimProcess sim;
    QVERIFY2(peer.start(sim,
                        {"--interval", "100", "--type", "2", "--version", "2.5", "--restart-delay",
                         "300", "--corrupt-readback", "127:3", "--flash-out", flashFile}),
             qPrintable(sim.errorText()));
    // The test uses one port throughout: unlike a settings write, neither turning the bootloader
    // on and off nor writing the flash may move the unit.
    const quint16 port = sim.commandPort();
    QByteArray answer, registration;

    // Command 7 with parameter 1 turns the bootloader on, and its answer repeats the parameter.
    // Registrations keep arriving every 100 ms, so each wait in this test filters by type.
    peer.send(request(7, 1, hex("01")), port);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.toHex(), hex("0104 07 01000000 0100 31323334 00 0000000000000000 01").toHex());
    // In the bootloader it registers with version 0.0.
    QVERIFY(peer.next(
            [](const QByteArray &d) {
                return d.size() >= 43 && quint8(d[1]) == 1 && d.mid(13, 3) == hex("020000");
            },
            &registration, 5000));

    // The last chunk carries the version 4.7 in its last two bytes.
    QByteArray chunk(256, '\0');
    // Ascending bytes make a shifted or swapped chunk visible. Bytes 254 and 255 are overwritten
    // with the version, as chunk 127 ends the 32 KiB flash.
    for (int i = 0; i < 256; ++i)
        chunk[i] = char(i);
    chunk[254] = char(4);
    chunk[255] = char(7);
    // Command 9 takes a chunk number followed by its 256 bytes and answers with the number. 0x7F
    // is the last chunk of this flash, and 0x80 below must give result 2.
    peer.send(request(9, 2, hex("7F") + chunk), port);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.toHex(), hex("0104 09 02000000 0100 31323334 00 0000000000000000 7F").toHex());
    peer.send(request(9, 3, hex("80") + chunk), port);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(quint8(answer[13]), quint8(2));

    // Read-back flips byte 3 of chunk 127 (0x03 becomes 0xFC); an untouched chunk is erased.
    QByteArray corrupted = chunk;
    corrupted[3] = char(0xFC);
    peer.send(request(8, 4, hex("7F")), port);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.toHex(),
             (hex("0104 08 04000000 0100 31323334 00 0000000000000000 7F") + corrupted).toHex());
    // Chunk 0 was not written, so it must read as 256 bytes of FF behind its number.
    peer.send(request(8, 5, hex("00")), port);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.mid(22).toHex(), (hex("00") + QByteArray(256, char(0xFF))).toHex());

    // Off: the flash is written out and the version comes from its last two bytes.
    peer.send(request(7, 6, hex("00")), port);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.toHex(), hex("0104 07 06000000 0100 31323334 00 0000000000000000 00").toHex());
    QVERIFY(peer.next(
            [](const QByteArray &d) {
                return d.size() >= 43 && quint8(d[1]) == 1 && d.mid(13, 3) == hex("020407");
            },
            &registration, 5000));
    QFile file(flashFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray flash = file.readAll();
    // 128 chunks of 256 bytes. The file holds the chunk as it was written, with 0x03 at offset 3:
    // the corruption concerns what is read back over the network, not the stored image.
    QCOMPARE(flash.size(), 32768);
    QCOMPARE(flash.mid(127 * 256).toHex(), chunk.toHex());
    QCOMPARE(flash.left(127 * 256), QByteArray(127 * 256, char(0xFF)));

    // The version request must agree with the registration: type 2 and version 4.7 taken from the
    // flash, no longer the 2.5 of the command line.
    peer.send(request(5, 7), port);
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.mid(22, 3).toHex(), QByteArray("020407"));
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::audio_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("payloadStart");

    // The sizes are a header of 13 bytes plus 20 ms of one-byte samples: 160 at 8000 Hz make 173,
    // 480 at 24000 Hz make 493 and 960 at 48000 Hz make 973. Silence is 80 in pcm and D5 in A-law.
    QTest::newRow("pcm silence 8000") << QStringList {} << 173 << hex("80808080");
    QTest::newRow("A-law silence 24000")
            << QStringList {"--codec", "alaw", "--rate", "24000"} << 493 << hex("D5D5D5D5");
    // 2000 Hz at 8000 Hz: 0, +100, 0, -100 around 128.
    QTest::newRow("pcm tone 48000")
            << QStringList {"--rate", "48000", "--audio", "tone:12000"} << 973 << hex("80E4801C");
    // A period has four samples, as 8000 / 2000 = 4, the same ratio as 48000 / 12000 in the row
    // above. Hence both start with 128, 228, 128, 28, which is 80 E4 80 1C.
    QTest::newRow("tone 2000") << QStringList {"--audio", "tone:2000"} << 173 << hex("80E4801C");
}

void TestSimulator::audio()
{
    QFETCH(QStringList, args);
    QFETCH(int, size);
    QFETCH(QByteArray, payloadStart);

    Peer peer;
    QUdpSocket sound;
    QVERIFY(sound.bind(Loopback, TestSupport::freeUdpPort()));
    SimProcess sim;
    // ID 772 is 0x0304, sent as 04 03, and PIN q is 71 with three zeros. Values other than the
    // defaults show that the audio header carries the unit's own identity.
    QVERIFY2(peer.start(sim, QStringList {"--id", "772", "--pin", "q", "--no-audio-trace"} + args),
             qPrintable(sim.errorText()));
    QByteArray registration;
    QVERIFY(peer.nextOfType(1, &registration));
    // Nothing is sent before the acknowledgement names the sound port.
    QTest::qWait(100);
    QVERIFY(!sound.hasPendingDatagrams());
    peer.acknowledge(registration, sim.commandPort(), sound.localPort());

    // The counter has to start at 0 with the first packet after the acknowledgement and rise by
    // one without a gap. Audio must come from the sound port, not from the command port used for
    // registrations.
    for (quint32 counter = 0; counter < 5; ++counter) {
        QTRY_VERIFY_WITH_TIMEOUT(sound.hasPendingDatagrams(), 5000);
        QByteArray packet(int(sound.pendingDatagramSize()), '\0');
        quint16 from = 0;
        sound.readDatagram(packet.data(), packet.size(), nullptr, &from);
        QCOMPARE(from, sim.soundPort());
        QCOMPARE(packet.size(), size);
        QByteArray header = hex("010000");
        for (int i = 0; i < 4; ++i)
            header.append(char((counter >> (8 * i)) & 0xFF));
        header.append(hex("0403 71000000"));
        QCOMPARE(packet.left(13).toHex(), header.toHex());
        if (counter == 0)
            QCOMPARE(packet.mid(13, 4).toHex(), payloadStart.toHex());
    }
    // Audio datagrams stay out of the trace.
    for (const QByteArray &d : sim.sent())
        QVERIFY(d.size() < 2 || quint8(d[1]) != 0);
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::echoRecordAndStats()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString wav = dir.filePath("rec.wav");
    Peer peer;
    QUdpSocket sound;
    QVERIFY(sound.bind(Loopback, TestSupport::freeUdpPort()));
    SimProcess sim;
    // With --echo the simulator returns what it receives and plays nothing of its own. The loop
    // below relies on this: a packet from another source would have the wrong counter or payload.
    QVERIFY2(peer.start(sim, {"--codec", "alaw", "--echo", "--stats", "--record", wav}),
             qPrintable(sim.errorText()));
    QByteArray registration;
    QVERIFY(peer.nextOfType(1, &registration));
    peer.acknowledge(registration, sim.commandPort(), sound.localPort());

    // Ten A-law packets: 0x2A decodes to the 8-bit sample 2, 0xD5 to 128, 0xAA to 254.
    QByteArray payload =
            QByteArray(80, char(0x2A)) + QByteArray(40, char(0xD5)) + QByteArray(40, char(0xAA));
    // The packet is built as counter byte, three zero bytes for the rest of the counter, then ID 1
    // and PIN 1234. Waiting for the echo and then 20 ms paces the packets like a live stream.
    for (quint32 n = 0; n < 10; ++n) {
        QByteArray packet = hex("010000");
        packet.append(char(n));
        packet.append(hex("000000 0100 31323334"));
        packet.append(payload);
        sound.writeDatagram(packet, Loopback, sim.soundPort());
        QTRY_VERIFY_WITH_TIMEOUT(sound.hasPendingDatagrams(), 5000);
        QByteArray echo(int(sound.pendingDatagramSize()), '\0');
        sound.readDatagram(echo.data(), echo.size());
        QCOMPARE(echo.size(), 173);
        QCOMPARE(quint8(echo[3]), quint8(n));
        QCOMPARE(echo.mid(13), payload);
        QTest::qWait(20);
    }
    QString line;
    // The statistics are expected while the simulator still runs. Both counts must be 10, while
    // the measured times are checked for their form, as they depend on the machine.
    QVERIFY(sim.waitForLine(QRegularExpression("^# audio-stats received=10 sent=10 rate=[0-9.]+ "
                                               "drift=-?\\d+ p50=[0-9.]+ p99=[0-9.]+ max=[0-9.]+$"),
                            5000, &line));
    QCOMPARE(sim.stop(), 0);

    QFile file(wav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The recording is read after stop(). Ten packets of 160 one-byte samples follow a header of
    // 44 bytes.
    QCOMPARE(data.size(), 44 + 1600);
    // The sizes in the header must fit the data: 0x0640 is 1600 bytes of samples and 0x0664 is
    // 1636, that is 36 + 1600. 0x1F40 is 8000, both as sample rate and as bytes per second, for
    // one channel of 8 bits.
    QCOMPARE(data.left(44).toHex(),
             hex("52494646 64060000 57415645 666D7420 10000000 0100 0100"
                 "401F0000 401F0000 0100 0800 64617461 40060000")
                     .toHex());
    const QByteArray decoded =
            QByteArray(80, char(2)) + QByteArray(40, char(128)) + QByteArray(40, char(254));
    QCOMPARE(data.mid(44, 160).toHex(), decoded.toHex());
    // The tenth packet begins 9 * 160 bytes after the header. Checking the first and the last
    // shows that A-law was decoded before it was stored, from beginning to end.
    QCOMPARE(data.mid(44 + 9 * 160).toHex(), decoded.toHex());
}

namespace {

// An audio packet of the configurator: counter, ID, PIN and 160 samples.
QByteArray configuratorAudio(quint32 counter, quint16 id = 1, const QByteArray &pin = "1234")
{
    // The samples are constant 128, pcm silence, because the tests that use this look at counter,
    // ID and PIN. A shorter PIN is filled with zeros to keep the header at 13 bytes.
    QByteArray packet = hex("010000");
    for (int i = 0; i < 4; ++i)
        packet.append(char((counter >> (8 * i)) & 0xFF));
    packet.append(le16(id));
    packet.append(pin.leftJustified(4, '\0'));
    packet.append(QByteArray(160, char(128)));
    return packet;
}

quint32 counterOf(const QByteArray &packet)
{
    // The cast to quint8 comes before widening, as a byte from 0x80 up would otherwise be negative
    // where char is signed and spoil the higher bits. The packet must have at least 7 bytes, which
    // the caller checks.
    return quint32(quint8(packet.at(3))) | quint32(quint8(packet.at(4))) << 8
            | quint32(quint8(packet.at(5))) << 16 | quint32(quint8(packet.at(6))) << 24;
}

// The counters of the audio packets that reach `sound` until `count` came
// (or `timeoutMs` passed), with each one's arrival in milliseconds.
QList<quint32> audioCounters(QUdpSocket &sound, int count, int timeoutMs,
                             QList<qint64> *arrivals = nullptr)
{
    QList<quint32> counters;
    QElapsedTimer timer;
    timer.start();
    while (counters.size() < count && timer.elapsed() < timeoutMs) {
        // A wait without result leads back to the loop condition, so the time limit holds even
        // when no packet comes. The list returned may be shorter than count, and callers must
        // check its size.
        if (!sound.hasPendingDatagrams() && !sound.waitForReadyRead(20))
            continue;
        QByteArray packet(int(qMax<qint64>(0, sound.pendingDatagramSize())), '\0');
        sound.readDatagram(packet.data(), packet.size());
        // Datagrams that are not audio or are too short for the header are dropped uncounted. An
        // arrival is added along with its counter, so both lists share their indexes.
        if (packet.size() >= 13 && packet.at(1) == 0) {
            counters.append(counterOf(packet));
            if (arrivals)
                arrivals->append(timer.elapsed());
        }
    }
    return counters;
}

} // namespace

void TestSimulator::receivedAudioChecked_data()
{
    QTest::addColumn<QList<quint32>>("counters");
    QTest::addColumn<QString>("expected"); // fields of the audio-check line

    using L = QList<quint32>;
    QTest::newRow("in order") << L {0, 1, 2, 3, 4}
                              << "received=5 first=0 lost=0 reordered=0 duplicated=0";
    // Missing are 2, 3, 6, 7 and 8: five lost packets in two gaps.
    QTest::newRow("lost") << L {0, 1, 4, 5, 9}
                          << "received=5 first=0 lost=5 reordered=0 duplicated=0";
    // 1 comes after 2 and 4 after 5, so two packets are late. Their gaps are filled in the end,
    // which brings lost back to 0.
    QTest::newRow("swapped pairs")
            << L {0, 2, 1, 3, 5, 4} << "received=6 first=0 lost=0 reordered=2 duplicated=0";
    // The arrival of 3 makes 2 look lost; when 2 comes after all, it moves from lost to reordered.
    QTest::newRow("late, then no longer lost")
            << L {0, 1, 3, 4, 5, 2} << "received=6 first=0 lost=0 reordered=1";
    // 1 is repeated once, 2 twice and 0 once, which makes four. The 0 at the end counts as a
    // repetition although newer packets came in between.
    QTest::newRow("duplicates") << L {0, 1, 1, 2, 2, 2, 0}
                                << "received=7 first=0 lost=0 reordered=0 duplicated=4";
    QTest::newRow("not starting at 0") << L {7, 8, 9} << "received=3 first=7 lost=0";
    // Counters are compared modulo 2^32, so the step from 0xFFFFFFFF to 0 is an advance by one.
    // The first counter is printed unsigned, as 4294967294.
    QTest::newRow("counter wraps")
            << L {0xFFFFFFFE, 0xFFFFFFFF, 0, 1} << "received=4 first=4294967294 lost=0 reordered=0";
    // A new connection counts from 0 again: a new stream, nothing lost.
    QTest::newRow("new stream") << L {5000, 5001, 5002, 0, 1, 2}
                                << "received=6 first=5000 lost=0 reordered=0 duplicated=0";
}

void TestSimulator::receivedAudioChecked()
{
    QFETCH(QList<quint32>, counters);
    QFETCH(QString, expected);
    Peer peer;
    SimProcess sim;
    // The simulator's own audio is off, so the counts below concern just what the test sends. ID
    // 513 is 0x0201 and PIN Ab differs from the later AB in one letter's case.
    QVERIFY2(peer.start(sim, {"--audio", "off", "--id", "513", "--pin", "Ab"}),
             qPrintable(sim.errorText()));
    QByteArray registration;
    QVERIFY(peer.nextOfType(1, &registration));
    for (quint32 counter : counters)
        peer.send(configuratorAudio(counter, 513, "Ab"), sim.soundPort());
    // Another ID and another PIN are counted, and so are their counters.
    peer.send(configuratorAudio(counters.last(), 514, "Ab"), sim.soundPort());
    peer.send(configuratorAudio(counters.last(), 513, "AB"), sim.soundPort());
    // Two more than the row lists, for the packet with the wrong ID and the one with the wrong
    // PIN. The latter was sent last, so the test first waits for its ID and PIN to appear in the
    // trace.
    const int all = counters.size() + 2;
    QVERIFY(sim.waitForReceived(
            [&](const QByteArray &d) { return d.mid(7, 6) == hex("0102 41420000"); }, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(sim.received().size(), all + 0, 5000);
    // The fields are read after stop(), because the audio-check line is printed when the simulator
    // ends.
    QCOMPARE(sim.stop(), 0);

    // The summary ends the run.
    const QMap<QString, QString> got = TestSupport::simFields(sim.lines(), "# audio-check ");
    QCOMPARE(got.value("wrong-id"), QString("1"));
    QCOMPARE(got.value("wrong-pin"), QString("1"));
    QCOMPARE(got.value("received"), QString::number(all));
    // A row may name a part of the fields, and just those are compared. The received count has
    // been checked above against the number of packets sent, so it is passed over here.
    const QStringList words = expected.split(' ');
    for (const QString &word : words) {
        const QString name = word.section('=', 0, 0);
        // The last two packets repeat the last counter.
        QString want = word.section('=', 1);
        if (name == "received")
            continue;
        if (name == "duplicated")
            want = QString::number(want.toInt() + 2);
        QVERIFY2(
                got.value(name) == want,
                qPrintable(QStringLiteral("%1=%2 instead of %3").arg(name, got.value(name), want)));
    }
    QVERIFY(got.contains("jitter"));
}

void TestSimulator::ownAudioFaults_data()
{
    // The second column selects the check in ownAudioFaults(). The kind jitter has no branch of
    // its own there and is handled by the code at the end, so a new kind needs a branch or it will
    // be checked as jitter.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("kind");

    QTest::newRow("none") << QStringList {} << "none";
    QTest::newRow("every 5th held back") << QStringList {"--audio-reorder", "5"} << "reorder";
    QTest::newRow("every 4th twice") << QStringList {"--audio-duplicate", "4"} << "duplicate";
    QTest::newRow("10 % lost") << QStringList {"--audio-loss", "10"} << "loss";
    QTest::newRow("all lost") << QStringList {"--audio-loss", "100"} << "all lost";
    QTest::newRow("delayed 150 ms") << QStringList {"--audio-delay", "150"} << "delay";
    QTest::newRow("delayed 30 +- 30 ms") << QStringList {"--audio-delay", "30:30"} << "jitter";
    QTest::newRow("one packet only") << QStringList {"--audio-packets", "1"} << "one";
}

void TestSimulator::ownAudioFaults()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    Peer peer;
    QUdpSocket sound;
    QVERIFY(sound.bind(Loopback, TestSupport::freeUdpPort()));
    SimProcess sim;
    // A fixed seed makes the random faults the same in each run, and the long interval keeps
    // further registrations out of the way.
    QVERIFY2(peer.start(sim,
                        QStringList {"--no-audio-trace", "--seed", "7", "--interval", "600000"}
                                + args),
             qPrintable(sim.errorText()));
    QByteArray registration;
    QVERIFY(peer.nextOfType(1, &registration));
    peer.acknowledge(registration, sim.commandPort(), sound.localPort());
    const int wanted = 60;
    QList<qint64> arrivals;
    // Where fewer than 60 packets are expected the call waits its full time, so 1500 ms are given
    // instead of 10 s. At 20 ms a packet about 75 fall due in that time, enough for the 50 dropped
    // ones asked for below.
    const QList<quint32> counters = audioCounters(
            sound, wanted, kind == "all lost" || kind == "one" ? 1500 : 10000, &arrivals);
    QCOMPARE(sim.stop(), 0);
    const QMap<QString, QString> faults = TestSupport::simFields(sim.lines(), "# audio-faults ");

    if (kind == "all lost" || kind == "one") {
        // With --audio-packets 1 the stream ends after counter 0. With full loss nothing may
        // arrive, and the dropped count shows that packets were due at all.
        QCOMPARE(counters, kind == "one" ? QList<quint32> {0} : QList<quint32> {});
        if (kind == "all lost")
            QVERIFY(faults.value("dropped").toInt() >= 50);
        return;
    }
    QCOMPARE(counters.size(), wanted);
    if (kind == "none" || kind == "delay") {
        for (int i = 0; i < wanted; ++i)
            QCOMPARE(counters.at(i), quint32(i));
        // The first packet may be up to 5 ms early against the 150 ms asked for, to allow for
        // rounding and for the timer starting after the acknowledgement.
        if (kind == "delay") {
            // Nothing can come sooner than its delay after the acknowledgement
            // (the arrivals count from just after it was sent).
            QVERIFY2(arrivals.first() >= 145, qPrintable(QString::number(arrivals.first())));
            QVERIFY(faults.value("delayed").toInt() >= wanted);
        }
        return;
    }
    if (kind == "reorder") {
        // 4 and 5 swapped, 9 and 10, ...: each held packet follows the next one.
        QList<quint32> expected;
        for (quint32 i = 0; expected.size() < wanted; ++i) {
            // At i = 4 the list gets 5 and then 4, and the extra step skips the 5 already listed,
            // so it goes on with 6. A pair may take the list one past the wanted length, hence the
            // cut in the comparison.
            if ((i + 1) % 5 == 0) {
                expected << i + 1 << i;
                ++i;
            } else {
                expected << i;
            }
        }
        QCOMPARE(counters, expected.mid(0, wanted));
        // One in five of 60 gives 12: the held packets are 4, 9 and so on up to 59, and 60 has
        // overtaken 59 by the end of the list.
        QVERIFY(faults.value("held").toInt() >= wanted / 5);
        return;
    }
    if (kind == "duplicate") {
        QList<quint32> expected;
        // The sequence runs 0, 1, 2, 3, 3, 4 and so on: five arrivals for four counters. Sixty
        // arrivals therefore contain 12 repetitions, the count required below.
        for (quint32 i = 0; expected.size() < wanted; ++i) {
            expected << i;
            if ((i + 1) % 4 == 0)
                expected << i;
        }
        QCOMPARE(counters, expected.mid(0, wanted));
        QVERIFY(faults.value("duplicated").toInt() >= wanted / 5);
        return;
    }
    if (kind == "loss") {
        // In order with gaps; the gaps are what the simulator dropped.
        int gaps = 0;
        for (int i = 1; i < wanted; ++i) {
            QVERIFY(counters.at(i) > counters.at(i - 1));
            gaps += int(counters.at(i) - counters.at(i - 1) - 1);
        }
        // Packets lost before the first arrival leave no gap between two counters, but the first
        // counter tells their number, as the stream starts at 0.
        gaps += int(counters.first());
        // At 10 percent about 7 losses are likely around 60 arrivals; the range is wide enough for
        // chance. The simulator may have dropped more than the gaps show, because it went on after
        // the last packet read.
        QVERIFY2(gaps >= 1 && gaps <= 20, qPrintable(QString::number(gaps)));
        QVERIFY(faults.value("dropped").toInt() >= gaps);
        return;
    }
    // Jitter: every packet comes, some out of their order.
    QSet<quint32> distinct(counters.begin(), counters.end());
    QCOMPARE(distinct.size(), wanted);
    int backward = 0;
    for (int i = 1; i < wanted; ++i)
        backward += counters.at(i) < counters.at(i - 1);
    QVERIFY2(backward > 0, "a spread of 60 ms reorders 20 ms packets");
}

void TestSimulator::faultsFollowTheSeed()
{
    // The same seed loses the same packets; another seed others.
    QList<QList<quint32>> runs;
    // Each run gets a new simulator and new sockets, so the seed is what the first two have in
    // common and the third lacks. The choice of lost packets must not depend on timing, or the
    // first comparison would fail now and then.
    for (const char *seed : {"3", "3", "4"}) {
        Peer peer;
        QUdpSocket sound;
        QVERIFY(sound.bind(Loopback, TestSupport::freeUdpPort()));
        SimProcess sim;
        QVERIFY2(peer.start(sim,
                            {"--no-audio-trace", "--audio-loss", "20", "--seed", seed, "--interval",
                             "600000"}),
                 qPrintable(sim.errorText()));
        QByteArray registration;
        QVERIFY(peer.nextOfType(1, &registration));
        peer.acknowledge(registration, sim.commandPort(), sound.localPort());
        QList<quint32> counters = audioCounters(sound, 30, 10000);
        // Equal lengths matter: a run cut short by the time limit would differ from the others for
        // a reason other than its seed.
        QCOMPARE(counters.size(), 30);
        runs.append(counters);
        QCOMPARE(sim.stop(), 0);
    }
    QCOMPARE(runs.at(0), runs.at(1));
    QVERIFY(runs.at(0) != runs.at(2));
}

void TestSimulator::wavSource_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("samples"); // played exactly, looped; empty: a tone
    QTest::addColumn<double>("toneHz");

    QByteArray samples;
    // 200 samples are deliberately no multiple of the 160 in a packet, so the end of the file
    // falls inside the second packet, which must go on with the first sample.
    for (int i = 0; i < 200; ++i)
        samples.append(char(i));
    QTest::newRow("8 bits, 8000 Hz") << wavFile(8000, samples) << samples << 0.0;
    // A 16-bit 24000 Hz file of a 1 kHz tone, converted to 8000 Hz.
    QByteArray tone;
    for (int n = 0; n < 24000; ++n) {
        // One second of tone with 24 samples to a period. Each value is split into two bytes, low
        // byte first, as WAV stores 16-bit samples; negative values keep their two's complement
        // bits.
        const int v = int(std::lround(20000 * std::sin(2 * M_PI * 1000 * n / 24000.0)));
        tone.append(char(v & 0xFF));
        tone.append(char((v >> 8) & 0xFF));
    }
    // The empty samples column selects the check by pitch, because the exact bytes after
    // converting the rate and the sample width are not laid down here.
    QTest::newRow("16 bits, 24000 Hz") << wavFile(24000, tone, 16) << QByteArray() << 1000.0;
}

void TestSimulator::wavSource()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, samples);
    QFETCH(double, toneHz);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = TestSupport::writeFile(dir, "in.wav", file);

    Peer peer;
    QUdpSocket sound;
    QVERIFY(sound.bind(Loopback, TestSupport::freeUdpPort()));
    SimProcess sim;
    QVERIFY2(peer.start(sim, {"--audio", "wav:" + path}), qPrintable(sim.errorText()));
    QByteArray registration;
    QVERIFY(peer.nextOfType(1, &registration));
    peer.acknowledge(registration, sim.commandPort(), sound.localPort());

    QByteArray played;
    // Five packets give 800 samples, exactly four rounds of the 200-sample file. The 13 header
    // bytes are cut off each packet before the samples are joined.
    while (played.size() < 5 * 160) {
        QTRY_VERIFY_WITH_TIMEOUT(sound.hasPendingDatagrams(), 5000);
        QByteArray packet(int(sound.pendingDatagramSize()), '\0');
        sound.readDatagram(packet.data(), packet.size());
        QCOMPARE(packet.size(), 173);
        played.append(packet.mid(13));
    }
    if (samples.isEmpty()) {
        // The pitch may be off by less than 10 Hz from 1000. A file played without converting its
        // rate would sound at a third of that, about 333 Hz, and fail.
        const double pitch = TestSupport::toneFrequency(played, 8000);
        QVERIFY2(qAbs(pitch - toneHz) < 10, qPrintable(QString::number(pitch)));
        QCOMPARE(sim.stop(), 0);
        return;
    }
    // The file is played in order and starts again after its end.
    QCOMPARE(played.left(800).toHex(), (samples + samples + samples + samples).left(800).toHex());
    // The trace shows the audio datagrams too.
    QVERIFY(sim.waitForSent(
            [&](const QByteArray &d) { return d.size() == 173 && d.mid(13) == samples.left(160); },
            5000));
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::temporaryRelayAndMac()
{
    Peer peer;
    SimProcess sim;
    QVERIFY2(peer.start(sim, {"--interval", "600000"}), qPrintable(sim.errorText()));
    QByteArray answer, registration;
    QVERIFY(peer.nextOfType(1, &registration));

    // Relay 2 on for one second, relay 3 on for good.
    peer.send(request(6, 1, hex("00 00 00 00 01 FE 00 01")), sim.commandPort());
    QVERIFY(peer.next(isAnswer, &answer));
    // Relay 2 shows as 0x10 and relay 3 as 0x20 in the first status byte, together 0x30. The
    // second byte is zero.
    QCOMPARE(answer.mid(22).toHex(), QByteArray("3000"));
    quint8 status = 0x30;
    // Parameters of zero leave the switches as they are, so the control request serves to ask for
    // the status. Up to 98 polls, 100 ms apart, give the one-second relay ample time. Values other
    // than 30 and 20 fail at once, since relay 3 must stay on throughout.
    for (quint32 seq = 2; status != 0x20 && seq < 100; ++seq) {
        QTest::qWait(100);
        peer.send(request(6, seq, hex("00 00 00 00 00 00 00 01")), sim.commandPort());
        QVERIFY(peer.next(isAnswer, &answer));
        status = quint8(answer[22]);
        QVERIFY2(status == 0x30 || status == 0x20, qPrintable(QString::number(status, 16)));
    }
    QCOMPARE(status, quint8(0x20));
    // The registration reports the same status.
    sim.writeLine("register");
    QVERIFY(peer.nextOfType(1, &registration));
    QCOMPARE(registration.mid(41, 2).toHex(), QByteArray("2000"));

    // A MAC change is answered, and the unit registers again at once.
    peer.send(request(3, 200, hex("02 1A 2B 3C 4D 5E 00 00")), sim.commandPort());
    QVERIFY(peer.next(isAnswer, &answer));
    QCOMPARE(answer.toHex(), hex("0104 03 C8000000 0100 31323334 00 0000000000000000").toHex());
    // The next regular registration is ten minutes away and no register was typed, so the one that
    // arrives here was caused by the MAC change.
    QVERIFY(peer.nextOfType(1, &registration, 5000));
    QVERIFY(sim.waitForLine(QRegularExpression("^# MAC address 02:1A:2B:3C:4D:5E$"), 5000));
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::startFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // Each row leads to exit code 1, for a valid command line that cannot be carried out;
    // malformed options give 2 in badOption().
    QTest::newRow("port in use") << "port"
                                 << "command socket: cannot bind 127.0.0.1:";
    QTest::newRow("missing WAV file") << "missing"
                                      << "cannot load";
    QTest::newRow("12-bit WAV file") << "12bit"
                                     << "cannot load";
    QTest::newRow("text file as WAV") << "text"
                                      << "cannot load";
}

void TestSimulator::startFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString wav = dir.filePath("in.wav");
    // This socket stays bound until the test ends and so keeps its port occupied while the
    // simulator tries to take it.
    QUdpSocket busy;
    QVERIFY(busy.bind(Loopback, TestSupport::freeUdpPort()));
    QStringList args {"--server", "127.0.0.1:9"};
    if (kind == "port") {
        args << "--port" << QString::number(busy.localPort());
    } else {
        QFile file(wav);
        if (kind != "missing") {
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The 12-bit file has a proper header but a sample width that must be refused; the
            // text file is 480 letters without a header. Both must fail at loading, as a missing
            // file does.
            file.write(kind == "12bit" ? wavFile(8000, QByteArray(320, '\0'), 12)
                                       : QByteArray(480, 'x'));
            file.close();
        }
        args << "--audio"
             << "wav:" + wav;
    }
    QProcess process;
    process.start(QStringLiteral(DORMIKON_SIM_PATH), args);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    // No registration went anywhere before the failure was found.
    QVERIFY(!process.readAllStandardOutput().contains("\n> "));
}

void TestSimulator::badOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown") << QStringList {"--frobnicate"} << "unknown option '--frobnicate'";
    QTest::newRow("port text") << QStringList {"--port", "abc"} << "invalid value 'abc' for --port";
    QTest::newRow("port range") << QStringList {"--port", "65536"} << "--port";
    QTest::newRow("missing value") << QStringList {"--id"} << "option '--id' needs a value";
    QTest::newRow("server without port") << QStringList {"--server", "127.0.0.1"} << "--server";
    QTest::newRow("server by name") << QStringList {"--server", "example.org:5757"} << "--server";
    QTest::newRow("long PIN") << QStringList {"--pin", "12345"} << "--pin";
    QTest::newRow("codec") << QStringList {"--codec", "ulaw"} << "--codec";
    QTest::newRow("status digits") << QStringList {"--status", "123"} << "--status";
    QTest::newRow("events count") << QStringList {"--events", "1,2,3"} << "--events";
    QTest::newRow("serial digits") << QStringList {"--serial", "00"} << "--serial";
    QTest::newRow("rate") << QStringList {"--rate", "44100"} << "--rate";
    QTest::newRow("audio loss") << QStringList {"--audio-loss", "101"}
                                << "invalid value '101' for --audio-loss";
    QTest::newRow("audio delay jitter")
            << QStringList {"--audio-delay", "20:x"} << "invalid value '20:x' for --audio-delay";
    QTest::newRow("audio delay parts") << QStringList {"--audio-delay", "1:2:3"} << "--audio-delay";
    QTest::newRow("audio reorder") << QStringList {"--audio-reorder", "-1"} << "--audio-reorder";
    QTest::newRow("audio duplicate")
            << QStringList {"--audio-duplicate", "x"} << "--audio-duplicate";
    QTest::newRow("audio packets") << QStringList {"--audio-packets", "-2"} << "--audio-packets";
    // One more than 65507, the largest payload of a UDP datagram over IPv4: 65535 less 20 bytes of
    // IP header and 8 of UDP header.
    QTest::newRow("answer size") << QStringList {"--answer-size", "65508"} << "--answer-size";
    QTest::newRow("audio") << QStringList {"--audio", "noise"} << "--audio";
    QTest::newRow("flag with value") << QStringList {"--echo=1"} << "takes no value";
    QTest::newRow("stray argument") << QStringList {"extra"} << "unexpected argument 'extra'";
    QTest::newRow("version") << QStringList {"--version", "2"} << "--version";
    QTest::newRow("drop rate") << QStringList {"--drop-rate", "101"} << "--drop-rate";
    QTest::newRow("corrupt readback")
            << QStringList {"--corrupt-readback", "1"} << "--corrupt-readback";
    // Many units: room for their IDs, PINs, addresses and ports.
    QTest::newRow("no units") << QStringList {"--units", "0"} << "invalid value '0' for --units";
    QTest::newRow("too many") << QStringList {"--units", "10001"} << "--units";
    QTest::newRow("placement") << QStringList {"--units", "2", "--units-on", "hosts"}
                               << "invalid value 'hosts' for --units-on";
    QTest::newRow("fraction") << QStringList {"--units", "2", "--silent-fraction", "1.5"}
                              << "invalid value '1.5' for --silent-fraction";
    // Each fraction is valid alone, but 0.6 + 0.6 = 1.2 would assign more units than there are.
    QTest::newRow("fractions add up")
            << QStringList {"--units", "4", "--refuse-fraction", "0.6", "--slow-fraction", "0.6"}
            << "add up to more than 1";
    QTest::newRow("refusing with success")
            << QStringList {"--units", "2", "--refuse-result", "0"} << "--refuse-result";
    QTest::newRow("without --units") << QStringList {"--silent-fraction", "0.5"}
                                     << "option '--silent-fraction' needs --units";
    QTest::newRow("trace without --units") << QStringList {"--trace"} << "needs --units";
    // Ten IDs counted up from 65530 would end at 65539, beyond the 65535 that two bytes can hold.
    QTest::newRow("IDs run out") << QStringList {"--units", "10", "--id", "65530"}
                                 << "--id 65530 leaves no room for 10 units";
    QTest::newRow("PIN of letters")
            << QStringList {"--units", "2", "--pin", "ab"} << "expected 1 to 4 digits";
    // A single digit allows ten different PINs, one too few for 11 units.
    QTest::newRow("PINs run out") << QStringList {"--units", "11", "--pin", "7"}
                                  << "too few digits for 11 distinct PINs";
    QTest::newRow("audio unit outside") << QStringList {"--units", "3", "--audio-unit", "4"}
                                        << "--audio-unit 4 is not one of the 3 units";
    QTest::newRow("ports run out")
            << QStringList {"--units", "10", "--units-on", "ports", "--port", "65530"}
            << "port 65530 leaves no room for 10 units";
    QTest::newRow("addresses outside loopback")
            << QStringList {"--units", "2", "--bind", "10.0.0.1"} << "127.0.0.0/8";
    QTest::newRow("addresses run out") << QStringList {"--units", "255", "--bind", "127.255.255.1"}
                                       << "255 units from 127.255.255.1 run past 127.255.255.254";
    QTest::newRow("one flash file")
            << QStringList {"--units", "2", "--flash-out", "f.bin"} << "--flash-out names one file";
}

void TestSimulator::badOption()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QProcess process;
    process.start(QStringLiteral(DORMIKON_SIM_PATH), args);
    QVERIFY(process.waitForFinished(10000));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY2(errors.startsWith("dormikon-doorphone-sim: "), qPrintable(errors));
    // Nothing may be printed on standard output, not even the ready line: the options are refused
    // before the simulator starts its work.
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void TestSimulator::helpListsEveryOption()
{
    QProcess process;
    process.start(QStringLiteral(DORMIKON_SIM_PATH), {"--help"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    // The check runs from this list to the help text and not the other way, so a new option has to
    // be added here by hand to be covered.
    const QStringList options = {"--server HOST:PORT",
                                 "--bind ADDR",
                                 "--port N",
                                 "--sound-port N",
                                 "--interval MS",
                                 "--id N",
                                 "--pin TEXT",
                                 "--type N",
                                 "--version MAJ.MIN",
                                 "--codec pcm|alaw|N",
                                 "--status HEX4",
                                 "--events P,B,S1,S2",
                                 "--processor HEX6",
                                 "--serial HEX22",
                                 "--answer-result N",
                                 "--answer-payload HEX",
                                 "--answer-size N",
                                 "--answer-delay MS",
                                 "--busy N",
                                 "--busy-interval MS",
                                 "--drop N",
                                 "--answer-earlier",
                                 "--no-answer",
                                 "--drop-rate PCT",
                                 "--seed N",
                                 "--audio off|silence|tone:HZ|wav:FILE",
                                 "--rate 8000|24000|48000",
                                 "--record FILE",
                                 "--echo",
                                 "--stats",
                                 "--no-audio-trace",
                                 "--audio-loss PCT",
                                 "--audio-reorder N",
                                 "--audio-duplicate N",
                                 "--audio-delay MS[:JIT]",
                                 "--audio-packets N",
                                 "--corrupt-readback CHUNK:OFFSET",
                                 "--no-reregister",
                                 "--restart-delay MS",
                                 "--flash-out FILE",
                                 "--duration MS",
                                 "--count N",
                                 "--units N",
                                 "--units-on addresses|ports",
                                 "--jitter MS",
                                 "--silent-fraction F",
                                 "--refuse-fraction F",
                                 "--refuse-result N",
                                 "--slow-fraction F",
                                 "--slow-delay MS",
                                 "--audio-unit K",
                                 "--trace",
                                 "--help"};
    // The two spaces tie the match to the start of an entry, so a mention of the option inside
    // another one's description does not suffice.
    for (const QString &option : options)
        QVERIFY2(help.contains("  " + option), qPrintable(option));
    // Defaults are documented.
    for (const char *text : {"default 127.0.0.1:5757", "default 1000", "default 1234",
                             "default 2.5", "default 3000", "default 1500", "default 8000"})
        QVERIFY2(help.contains(QLatin1String(text)), text);
}

void TestSimulator::signalsEndCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSimulator::signalsEndCleanly()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flashFile = dir.filePath("flash.bin");
    Peer peer;
    SimProcess sim;
    // Both options leave work for the end of the run, which shows whether a signal leads to the
    // normal way out or cuts the process off.
    QVERIFY2(peer.start(sim, {"--stats", "--flash-out", flashFile}), qPrintable(sim.errorText()));
    QByteArray registration;
    QVERIFY(peer.nextOfType(1, &registration));
    QCOMPARE(::kill(pid_t(sim.process().processId()), signalNumber), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.isRunning(), 10000);
    // A process killed by the signal itself would not give a normal exit code 0, so this shows
    // that the signal was handled.
    QCOMPARE(sim.exitCode(), 0);
    // The exit work was done: final statistics and the flash image.
    QVERIFY(sim.waitForLine(QRegularExpression("^# audio-stats received=0 "), 1000));
    QVERIFY(sim.waitForLine(QRegularExpression("^# exit$"), 1000));
    // The image is written in full, 32 KiB, although no firmware was sent in this run.
    QCOMPARE(QFileInfo(flashFile).size(), qint64(32768));
    QCOMPARE(sim.stop(), 0);
}

void TestSimulator::junkNeverStopsIt()
{
    // A seeded stream of damaged datagrams on both ports: random bytes, and
    // requests of every command with random parameters, a few bytes changed
    // and often cut short. It must answer what it answers with a whole answer
    // header built from the request's own header, and stay alive throughout.
    Peer peer;
    Peer sound; // where an acknowledgement among the junk may send audio
    QVERIFY(sound.bind());
    SimProcess sim;
    QVERIFY2(peer.start(sim, {"--count", "0", "--restart-delay", "0", "--no-audio-trace"}),
             qPrintable(sim.errorText()));

    static const quint8 commands[] = {2, 3, 5, 6, 7, 8, 9, 11, 0, 0x63, 0xFF};
    // 21 bytes before the parameters in request() and the 37 bytes of the settings record.
    constexpr int settingsWriteSize = 58; // a whole one would give the unit a new identity
    // The fixed seed repeats the same choices in each run, so a failure can be reproduced.
    QRandomGenerator random(0xD0091);
    QSet<QByteArray> answerHeaders; // each request's header as its answer must carry it
    QList<QByteArray> answers;
    // Gathers what is waiting and ends once about a millisecond passes without a datagram. It also
    // lets events through, so the simulator's output is read during the long loop.
    const auto collect = [&] {
        QByteArray got;
        while (peer.next([](const QByteArray &) { return true; }, &got, 1))
            answers.append(got);
    };
    for (int i = 0; i < 1200; ++i) {
        QByteArray d;
        // Kind 0 is pure noise and kinds 1 to 3 are damaged requests. Kind 3 goes to the sound
        // port and the rest to the command port.
        const int kind = int(random.bounded(4));
        if (kind == 0) {
            d.resize(int(random.bounded(80)));
            for (char &c : d)
                c = char(random.bounded(256));
        } else {
            QByteArray params(int(random.bounded(300)), '\0');
            for (char &c : params)
                c = char(random.bounded(256));
            // The elements are single bytes, so sizeof gives their number. The loop index as
            // sequence sets the requests apart from one another until a change hits those bytes.
            d = request(commands[random.bounded(int(sizeof commands))], quint32(i), params);
            for (int m = int(random.bounded(4)); m > 0; --m)
                d[int(random.bounded(d.size()))] = char(random.bounded(256));
            if (random.bounded(4) == 0)
                d.truncate(int(random.bounded(d.size() + 1)));
        }
        // One byte short of a whole settings write. A complete one could change ports, ID and PIN,
        // after which the rest of the junk and the final request would miss the unit. The test
        // comes after the random changes, since these can also produce command 2.
        if (d.size() >= 3 && quint8(d[1]) == 3 && quint8(d[2]) == 2)
            d.truncate(settingsWriteSize - 1);
        // Noise can form an acknowledgement with a random sound port. The port is replaced by that
        // of the test's second socket, so no audio goes to some other program on this machine.
        if (d.size() >= 16 && quint8(d[1]) == 2) {
            d[14] = char(sound.port() & 0xFF);
            d[15] = char(sound.port() >> 8);
        }
        // Noted after all changes, so the header is the one really sent, with the type turned to 4
        // as an answer must show it. Requests under 13 bytes are not noted, so an answer to one
        // would fail the check below.
        if (d.size() >= 13 && quint8(d[1]) == 3) {
            QByteArray header = d.left(13);
            header[1] = char(4);
            answerHeaders.insert(header);
        }
        peer.send(d, kind == 3 ? sim.soundPort() : sim.commandPort());
        if (i % 40 == 39)
            collect();
    }
    // Checked before the final request, so that a simulator that has died is reported as such and
    // not as a missing answer.
    QVERIFY(sim.isRunning());

    // Still answering a plain request as before.
    const QByteArray probe = request(5, 0xABCDEF);
    peer.send(probe, sim.commandPort());
    QByteArray answer;
    QVERIFY(peer.next([](const QByteArray &d) { return d.mid(3, 4) == hex("EFCDAB00"); }, &answer,
                      10000));
    QCOMPARE(answer.left(22).toHex(),
             hex("0104 05 EFCDAB00 0100 31323334 00 0000000000000000").toHex());
    // The full version answer, 22 + 24 bytes, shows that the simulator has kept its ID and PIN and
    // still answers at full length.
    QCOMPARE(answer.size(), 46);
    collect();

    // Without this the loop below would pass on an empty list, that is, if the simulator had
    // ignored all the junk.
    QVERIFY(!answers.isEmpty());
    for (const QByteArray &got : qAsConst(answers)) {
        if (got.mid(3, 4) == hex("EFCDAB00"))
            continue;
        // The 22 bytes are required first, since the two checks after it cut the header and the
        // eight zero bytes out of them.
        QVERIFY2(got.size() >= 22, got.toHex().constData());
        QVERIFY2(answerHeaders.contains(got.left(13)), got.toHex().constData());
        QVERIFY2(got.mid(14, 8) == QByteArray(8, '\0'), got.toHex().constData());
    }
    QVERIFY(sim.isRunning());
    QCOMPARE(sim.stop(), 0);
}

// Provides an application object without a GUI: the event processing, sockets and processes used
// here need an application but no display.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
