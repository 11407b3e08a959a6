// The simulator's many-unit mode (--units), spoken to from a plain UDP socket
// on 127.0.0.1 that plays the configurator: every unit has its own identity,
// address or port, settings record and fault, and a signal ends them all.

#include "simprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <sys/types.h>

using TestSupport::SimProcess;

namespace {

// Runs the simulator as a child process and checks its units from outside, through their UDP
// traffic and the lines it prints. A test binds a Peer, whose port goes into the simulator's
// --server argument, so the bind has to come first. Registrations then flow into Peer::arrivals
// through collect(), and the tests filter that list by datagram type or by sender. Requests go the
// other way, built byte by byte and sent to the address and port that SimProcess lists for a unit.
// Clearing arrivals between phases makes the later checks see newer traffic, and it also empties
// what registered() reports.
const QHostAddress Loopback(QStringLiteral("127.0.0.1"));

// Spaces are dropped, so callers can group the digits by field.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Low byte first, the order of IDs and ports on the wire: 300 (0x012C) becomes 2C 01.
QByteArray le16(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
    return bytes;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

// A request to a unit of that ID and PIN text, with a fixed build time.
QByteArray request(quint8 command, quint32 sequence, quint16 id, const QString &pin,
                   const QByteArray &params = QByteArray())
{
    QByteArray bytes;
    // The header takes bytes 0 to 12: two leading bytes, with the datagram type at byte 1, the
    // command at byte 2, the sequence low byte first at 3 to 6, the ID at 7 and 8 and the PIN at 9
    // to 12. The offsets used throughout the tests, such as mid(7, 6) for the identity, rest on
    // this layout.
    bytes.append(char(1));
    bytes.append(char(3));
    bytes.append(char(command));
    for (int i = 0; i < 4; ++i)
        bytes.append(char((sequence >> (8 * i)) & 0xFF));
    bytes.append(le16(id));
    // The PIN field is four bytes whatever the text: a shorter PIN is filled up with zero bytes
    // and a longer one is cut, so what follows keeps its offset.
    bytes.append(pin.toLatin1().leftJustified(4, '\0', true));
    bytes.append(hex("40E2010000000000"));
    bytes.append(params);
    return bytes;
}

// The configurator's side: every datagram that arrives, with its source and
// the time since the peer was bound.
class Peer
{
public:
    struct Arrival
    {
        QString host;
        quint16 port = 0;
        QByteArray data;
        // Taken from the peer's clock when collect() reads the datagram, so it can lag the real
        // arrival by the length of a polling step.
        qint64 ms = 0;
    };

    bool bind()
    {
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
        // A port reported free can be taken by another process before the bind, so a failed bind
        // is tried again with a new port, up to 20 times.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (socket.bind(Loopback, TestSupport::freeUdpPort())) {
                clock.start();
                return true;
            }
        }
        return false;
    }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(socket.localPort()); }

    // Reads for up to `ms`, until `done` holds for what has arrived.
    bool collect(
            int ms, const std::function<bool()> &done = [] { return false; })
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // The socket is emptied before `done` and the clock are looked at, so datagrams
            // already waiting count even when the time has just run out.
            while (socket.hasPendingDatagrams()) {
                Arrival arrival;
                arrival.data.resize(int(qMax<qint64>(0, socket.pendingDatagramSize())));
                QHostAddress from;
                const qint64 n = socket.readDatagram(arrival.data.data(), arrival.data.size(),
                                                     &from, &arrival.port);
                // Cuts the buffer to what was really read; a failed read gives -1 and leaves an
                // empty entry, which ofType() passes over.
                arrival.data.resize(int(qMax<qint64>(0, n)));
                // Written as a plain dotted IPv4 address, because the tests compare it as text
                // with the host the simulator lists.
                arrival.host = QHostAddress(from.toIPv4Address()).toString();
                arrival.ms = clock.elapsed();
                arrivals.append(arrival);
            }
            if (done())
                return true;
            if (timer.elapsed() >= ms)
                return false;
            // Running the event loop here lets the simulator's QProcess go on delivering output
            // while the test waits on the socket.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
        }
    }
    QList<Arrival> ofType(quint8 type) const
    {
        QList<Arrival> list;
        for (const Arrival &a : arrivals) {
            // Anything shorter than the 13-byte header is left out, so callers can read the type,
            // sequence and identity of each entry without checking its size.
            if (a.data.size() >= 13 && quint8(a.data[1]) == type)
                list.append(a);
        }
        return list;
    }
    // The units (host:port) heard registering so far.
    QSet<QString> registered() const
    {
        // A set, so a unit that registers several times counts once and size() is the number of
        // different units heard.
        QSet<QString> set;
        for (const Arrival &a : ofType(1))
            set.insert(QStringLiteral("%1:%2").arg(a.host).arg(a.port));
        return set;
    }
    void send(const QByteArray &data, const QString &host, quint16 port)
    {
        socket.writeDatagram(data, QHostAddress(host), port);
    }

    QUdpSocket socket;
    QElapsedTimer clock;
    QList<Arrival> arrivals;
};

// The same host:port form as registered(), so the result can be looked up there.
QString endpoint(const SimProcess::Unit &unit)
{
    return QStringLiteral("%1:%2").arg(unit.host).arg(unit.commandPort);
}

// A start of `count` ports, each free on 127.0.0.1 a moment ago.
quint16 freePortRange(int count)
{
    // Bases drawn at random below the ephemeral range: the ports handed out one
    // after another lie next to those of earlier rows, whose simulators may
    // still hold them, so sliding by one port would not get clear of them.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // For a count of 104 the start lies between 10000 and 31895, so the last port is at most
        // 31998. The count must stay below 22000, or there is nothing to draw from.
        const quint16 first = quint16(10000 + QRandomGenerator::global()->bounded(22000 - count));
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            // Each probe closes at the end of its turn, so the range is known to be free but is
            // not reserved. The first port that is taken ends the loop and a new base is drawn.
            QUdpSocket probe;
            free = probe.bind(Loopback, quint16(first + i), QUdpSocket::DontShareAddress);
        }
        if (free)
            return first;
    }
    // 0 means no free range was found in 200 draws; the caller has to check for it.
    return 0;
}

// Starts `sim` registering with `peer` (bound here unless it is) and waits until every unit has
// registered once.
bool startUnits(Peer &peer, SimProcess &sim, const QStringList &args, int units)
{
    // Failures are logged and returned as false, for a failing QVERIFY in here would leave only
    // this helper and not the test. A peer the caller has already bound keeps its port.
    if (peer.socket.state() != QAbstractSocket::BoundState && !peer.bind()) {
        qWarning("the peer socket cannot be bound");
        return false;
    }
    if (!sim.start(QStringList {"--server", peer.server()} + args)) {
        qWarning("%s", qPrintable(sim.errorText()));
        return false;
    }
    // The number of units announced and the number listed must both match, since the tests go on
    // to look units up by number.
    if (sim.unitCount() != units || sim.units().size() != units) {
        qWarning("%d units ready, %d listed", sim.unitCount(), int(sim.units().size()));
        return false;
    }
    // Counts different senders, so one unit registering repeatedly cannot stand in for another
    // that is silent. These first registrations stay in arrivals for the caller.
    return peer.collect(10000, [&] { return peer.registered().size() >= units; });
}

} // namespace

// QtTest runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. The tests share no members; each makes its own peer and simulator.
class TestSimUnits : public QObject
{
    Q_OBJECT

private slots:
    void identities_data();
    void identities();
    void ownSettingsRecord();
    void faultsByUnit();
    void faultsFollowTheSeed();
    void outOfStep();
    void audioForOneUnitOnly();
    void traceAndInputByUnit();
    void manyUnitsAllHeard();
    void descriptorLimit_data();
    void descriptorLimit();
    void signalEndsEveryUnit_data();
    void signalEndsEveryUnit();
};

void TestSimUnits::identities_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("hosts"); // of units 1..N
    QTest::addColumn<int>("firstPort"); // -1: any port; 0: the row's free range
    QTest::addColumn<bool>("consecutivePorts");

    QTest::newRow("addresses") << QStringList {"--units-on", "addresses"}
                               << QStringList {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}
                               << 0 << false;
    QTest::newRow("addresses skip .255 and .0")
            << QStringList {"--bind", "127.0.3.253"}
            << QStringList {"127.0.3.253", "127.0.3.254", "127.0.4.1", "127.0.4.2"} << 0 << false;
    QTest::newRow("addresses on any ports")
            << QStringList {"--bind", "127.0.9.1"}
            << QStringList {"127.0.9.1", "127.0.9.2", "127.0.9.3", "127.0.9.4"} << -1 << false;
    QTest::newRow("ports") << QStringList {"--units-on", "ports"}
                           << QStringList {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"} << 0
                           << true;
}

void TestSimUnits::identities()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, hosts);
    QFETCH(int, firstPort);
    QFETCH(bool, consecutivePorts);
    const int units = hosts.size();

    // Command ports from `first`, sound ports 100 above them, clear of the
    // peer's port.
    Peer peer;
    // Bound before the port range is searched, so that the probes find the peer's own port taken
    // and the range avoids it.
    QVERIFY(peer.bind());
    quint16 first = 0;
    if (firstPort == 0) {
        // Four units need 104 ports in a row: commands at first to first + 3 and sound at first +
        // 100 to first + 103.
        first = freePortRange(100 + units);
        QVERIFY(first != 0);
        args << "--port" << QString::number(first) << "--sound-port"
             << QString::number(first + 100);
    }
    SimProcess sim;
    QVERIFY(startUnits(peer, sim,
                       args
                               + QStringList {"--units", QString::number(units), "--id", "40",
                                              "--pin", "0998", "--mac", "001A2B3C4DFF", "--serial",
                                              "0102030405060708090AFF", "--interval", "300"},
                       units));

    const QMap<int, SimProcess::Unit> list = sim.units();
    QSet<quint16> ports;
    for (int k = 1; k <= units; ++k) {
        const SimProcess::Unit unit = list.value(k);
        QCOMPARE(unit.number, k);
        QCOMPARE(unit.host, hosts.at(k - 1));
        QCOMPARE(unit.id, quint16(40 + k - 1));
        QCOMPARE(unit.fault, QStringLiteral("none"));
        ports.insert(unit.commandPort);
        if (first != 0) {
            // Units on one address must differ by port, so unit 3 is expected at first + 2; units
            // on their own addresses all use the same port.
            const quint16 expected = consecutivePorts ? quint16(first + k - 1) : first;
            QCOMPARE(unit.commandPort, expected);
            QCOMPARE(unit.soundPort, quint16(expected + 100));
        }
    }
    // The PIN counts up as a decimal number but keeps its four digits, so the leading zero stays
    // until 0999 turns into 1000.
    QCOMPARE(list.value(1).pin, QStringLiteral("0998"));
    QCOMPARE(list.value(2).pin, QStringLiteral("0999"));
    QCOMPARE(list.value(3).pin, QStringLiteral("1000"));
    // The MAC counts up as one number across its bytes: adding 1 to a last byte of FF gives 00 and
    // carries, turning 4D into 4E. Unit 4 is three steps on, hence 4E02.
    QCOMPARE(list.value(1).mac, hex("001A2B3C4DFF"));
    QCOMPARE(list.value(2).mac, hex("001A2B3C4E00"));
    QCOMPARE(list.value(4).mac, hex("001A2B3C4E02"));
    // Without a fixed port the units must still end up on different ones.
    if (firstPort == -1)
        QCOMPARE(ports.size(), units);

    // Each registers from its own address and port with its own ID and PIN.
    for (const Peer::Arrival &a : peer.ofType(1)) {
        // The sender is matched by address and port together, since units share one or the other
        // depending on the row.
        const auto unit = std::find_if(list.begin(), list.end(), [&](const SimProcess::Unit &u) {
            return u.host == a.host && u.commandPort == a.port;
        });
        QVERIFY2(unit != list.end(), qPrintable(a.host));
        QCOMPARE(a.data.mid(7, 6).toHex(), (le16(unit->id) + unit->pin.toLatin1()).toHex());
    }

    // Each answers with its own serial and its own settings record, and
    // refuses the identity of its neighbour.
    for (int k = 1; k <= units; ++k) {
        const SimProcess::Unit unit = list.value(k);
        peer.arrivals.clear();
        // Byte 3 of the sequence tells the answers apart.
        const quint32 sequence = quint32(k) << 8;
        // The unit number sits in the second sequence byte and the request number in the lowest:
        // the first request to unit 2 has sequence 0x201, sent as 01 02 00 00. The answers return
        // these at bytes 4 and 3.
        peer.send(request(5, sequence | 1, unit.id, unit.pin), unit.host, unit.commandPort);
        peer.send(request(11, sequence | 2, unit.id, unit.pin), unit.host, unit.commandPort);
        // The neighbour of the last unit is unit 1: with four units, 4 % 4 + 1 is 1.
        const SimProcess::Unit other = list.value(k % units + 1);
        peer.send(request(5, sequence | 3, other.id, other.pin), unit.host, unit.commandPort);
        QVERIFY(peer.collect(5000, [&] { return peer.ofType(4).size() >= 3; }));
        QMap<quint8, QByteArray> answers;
        for (const Peer::Arrival &a : peer.ofType(4)) {
            QCOMPARE(a.host, unit.host);
            QCOMPARE(a.port, unit.commandPort);
            QCOMPARE(int(quint8(a.data[4])), k);
            answers.insert(quint8(a.data[3]), a.data);
        }
        QByteArray serial = hex("0102030405060708090AFF");
        // The serial carries as the MAC does: unit 1 ends in 0A FF, unit 2 in 0B 00 and unit 3 in
        // 0B 01. One carry is enough for the few units used here.
        serial[10] = char(0xFF + k - 1);
        serial[9] = char(k == 1 ? 0x0A : 0x0B);
        QCOMPARE(answers.value(1).mid(13, 1), hex("00"));
        QCOMPARE(answers.value(1).mid(30, 11).toHex(), serial.toHex());
        // The unit's own address comes first, high byte first; the peer's address and port follow,
        // then the unit's command port, sound port, ID and PIN, each number low byte first.
        const QByteArray record = be32(QHostAddress(unit.host).toIPv4Address())
                + hex("FF000000 00000000 7F000001") + le16(peer.socket.localPort())
                + le16(unit.commandPort) + le16(unit.soundPort) + le16(unit.id)
                + unit.pin.toLatin1() + hex("1E 00 03 03 07 04 03 0A 0F");
        // Compared from byte 22 to the end of the answer, so a missing or surplus byte fails as
        // well as a wrong one.
        QCOMPARE(answers.value(2).mid(22).toHex(), record.toHex());
        // Byte 13 is the result: 00 for the unit's own identity, 03 when the request carries the
        // neighbour's.
        QCOMPARE(answers.value(3).mid(13, 1), hex("03"));
    }
    QCOMPARE(sim.stop(), 0);
}

void TestSimUnits::ownSettingsRecord()
{
    // A settings write moves one unit and gives it a new identity; its
    // neighbours keep theirs.
    Peer peer;
    SimProcess sim;
    QVERIFY(startUnits(peer, sim, {"--units", "3", "--interval", "200"}, 3));
    const QMap<int, SimProcess::Unit> before = sim.units();
    // The middle unit of three, so there is an unchanged neighbour on either side.
    const SimProcess::Unit unit = before.value(2);
    const quint16 newCommand = TestSupport::freeUdpPort();
    const quint16 newSound = TestSupport::freeUdpPort();
    // Same layout as the record read back in identities(). The address stays the same while both
    // ports change, and 0903 78790000 is the new ID and PIN, expected unchanged in bytes 7 to 12
    // of later registrations.
    const QByteArray record = be32(QHostAddress(unit.host).toIPv4Address())
            + hex("FF000000 00000000 7F000001") + le16(peer.socket.localPort()) + le16(newCommand)
            + le16(newSound) + hex("0903 78790000 3C 0F 02 04 00 05 08 0B 00");
    // The request itself still carries the old identity and goes to the old port, because the new
    // ones apply only once it has been accepted.
    peer.send(request(2, 1, unit.id, unit.pin, record), unit.host, unit.commandPort);
    QVERIFY(sim.waitForLine(QRegularExpression("^u2 # moved command"), 5000));
    QCOMPARE(sim.units().value(2).commandPort, newCommand);
    QCOMPARE(sim.units().value(2).soundPort, newSound);

    peer.arrivals.clear();
    const QString moved = QStringLiteral("%1:%2").arg(unit.host).arg(newCommand);
    // Waits for all three units, so that the loop below has at least one registration of each to
    // check.
    QVERIFY(peer.collect(5000, [&] {
        const QSet<QString> heard = peer.registered();
        return heard.contains(moved) && heard.contains(endpoint(before.value(1)))
                && heard.contains(endpoint(before.value(3)));
    }));
    for (const Peer::Arrival &a : peer.ofType(1)) {
        if (a.port == newCommand)
            QCOMPARE(a.data.mid(7, 6), hex("0903 78790000"));
        else if (a.port == before.value(1).commandPort)
            QCOMPARE(a.data.mid(7, 6), le16(before.value(1).id) + before.value(1).pin.toLatin1());
        else
            QCOMPARE(a.data.mid(7, 6), le16(before.value(3).id) + before.value(3).pin.toLatin1());
    }
    QVERIFY(!peer.registered().contains(endpoint(unit)));
    QCOMPARE(sim.units().value(1).commandPort, before.value(1).commandPort);
    QCOMPARE(sim.units().value(3).commandPort, before.value(3).commandPort);
    QCOMPARE(sim.stop(), 0);
}

void TestSimUnits::faultsByUnit()
{
    // Two units of each kind, every unit asked at the same moment: a silent
    // unit never answers, yet registers; a refusing one refuses with its code;
    // a slow one answers late; none of it reaches a neighbour.
    constexpr int SlowMs = 600;
    Peer peer;
    SimProcess sim;
    QVERIFY(startUnits(peer, sim,
                       {"--units", "8", "--interval", "250", "--silent-fraction", "0.25",
                        "--refuse-fraction", "0.25", "--refuse-result", "5", "--slow-fraction",
                        "0.25", "--slow-delay", QString::number(SlowMs), "--seed", "11"},
                       8));
    QVERIFY(sim.waitForLine(QRegularExpression("^# ready units 8 silent 2 refusing 2 slow 2$"), 0));
    const QMap<int, SimProcess::Unit> units = sim.units();
    QMap<QString, int> byFault;
    for (const SimProcess::Unit &unit : units)
        ++byFault[unit.fault];
    // A quarter of eight units is two for each fault, which leaves two without any.
    QCOMPARE(byFault,
             (QMap<QString, int> {{"none", 2}, {"silent", 2}, {"refusing", 2}, {"slow", 2}}));

    peer.arrivals.clear();
    // Taken before the first request goes out, so the time measured for a slow unit cannot come
    // out shorter than its delay.
    const qint64 sentMs = peer.clock.elapsed();
    for (const SimProcess::Unit &unit : units)
        peer.send(request(5, quint32(unit.number), unit.id, unit.pin), unit.host, unit.commandPort);
    // Six answers are due from eight units, as the two silent ones give none. Listening on for 300
    // ms gives a surplus answer the chance to show up.
    QVERIFY(peer.collect(10000, [&] { return peer.ofType(4).size() >= 6; }));
    peer.collect(300);

    QMap<int, Peer::Arrival> answers; // by unit number, from the sequence
    for (const Peer::Arrival &a : peer.ofType(4)) {
        // Each request used its unit's number as sequence, so the lowest sequence byte names the
        // unit that the answer belongs to.
        const int number = quint8(a.data[3]);
        QVERIFY2(!answers.contains(number), "one answer per request");
        answers.insert(number, a);
    }
    QCOMPARE(answers.size(), 6);
    for (const SimProcess::Unit &unit : units) {
        const QString where = QStringLiteral("unit %1 (%2)").arg(unit.number).arg(unit.fault);
        if (unit.fault == QLatin1String("silent")) {
            QVERIFY2(!answers.contains(unit.number), qPrintable(where));
            // arrivals was cleared before the requests, so this needs a new registration. The slow
            // answers and the extra 300 ms keep the peer listening for some 900 ms, more than
            // three intervals.
            QVERIFY2(peer.registered().contains(endpoint(unit)), qPrintable(where));
            continue;
        }
        QVERIFY2(answers.contains(unit.number), qPrintable(where));
        const Peer::Arrival a = answers.value(unit.number);
        QCOMPARE(a.host, unit.host);
        QCOMPARE(a.port, unit.commandPort);
        QCOMPARE(int(quint8(a.data[13])), unit.fault == QLatin1String("refusing") ? 5 : 0);
        if (unit.fault == QLatin1String("slow"))
            QVERIFY2(a.ms - sentMs >= SlowMs, qPrintable(where));
        else
            QVERIFY2(a.ms - sentMs < SlowMs, qPrintable(where));
    }
    QCOMPARE(sim.stop(), 0);
}

void TestSimUnits::faultsFollowTheSeed()
{
    const auto faults = [](const QString &seed) {
        SimProcess sim;
        // Nothing is listened for here, so the long interval keeps registrations rare. If the
        // start fails, the error text becomes the only entry, and the size check in the caller
        // then fails.
        if (!sim.start({"--units", "20", "--silent-fraction", "0.2", "--refuse-fraction", "0.2",
                        "--slow-fraction", "0.1", "--seed", seed, "--server", "127.0.0.1:9",
                        "--interval", "100000"}))
            return QStringList {sim.errorText()};
        QStringList list;
        for (const SimProcess::Unit &unit : sim.units())
            list.append(unit.fault);
        sim.stop();
        return list;
    };
    const QStringList first = faults("5");
    QCOMPARE(first.size(), 20);
    // Of 20 units, 0.2 gives four silent and four refusing and 0.1 gives two slow. The seed
    // decides which units these are, not how many.
    QCOMPARE(first.count("silent"), 4);
    QCOMPARE(first.count("refusing"), 4);
    QCOMPARE(first.count("slow"), 2);
    QCOMPARE(faults("5"), first);
    QVERIFY(faults("6") != first);
}

void TestSimUnits::outOfStep()
{
    // Units that start together register at their own points of the interval,
    // and each interval varies by the jitter (by default a tenth of it).
    constexpr int IntervalMs = 400;
    Peer peer;
    SimProcess sim;
    QVERIFY(peer.bind());
    QVERIFY2(sim.start({"--units", "20", "--interval", QString::number(IntervalMs), "--server",
                        peer.server()}),
             qPrintable(sim.errorText()));
    // 1800 ms leaves room for the three registrations wanted below: a first one after up to 400 ms
    // and two more intervals of up to 440 ms end by 1280 ms.
    peer.collect(4 * IntervalMs + 200);
    QMap<QString, QList<qint64>> times;
    for (const Peer::Arrival &a : peer.ofType(1))
        times[QStringLiteral("%1:%2").arg(a.host).arg(a.port)].append(a.ms);
    QCOMPARE(times.size(), 20);
    qint64 firstEarliest = std::numeric_limits<qint64>::max();
    qint64 firstLatest = 0;
    qint64 shortest = std::numeric_limits<qint64>::max();
    qint64 longest = 0;
    for (const QList<qint64> &list : qAsConst(times)) {
        // Three registrations give two intervals per unit, so shortest and longest are sure to be
        // replaced by measured values.
        QVERIFY(list.size() >= 3);
        firstEarliest = qMin(firstEarliest, list.first());
        firstLatest = qMax(firstLatest, list.first());
        for (int i = 1; i < list.size(); ++i) {
            shortest = qMin(shortest, list.at(i) - list.at(i - 1));
            longest = qMax(longest, list.at(i) - list.at(i - 1));
        }
    }
    // The first registrations must spread over at least 100 ms, a quarter of the interval.
    QVERIFY2(firstLatest - firstEarliest >= IntervalMs / 4,
             qPrintable(QStringLiteral("first registrations within %1 ms")
                                .arg(firstLatest - firstEarliest)));
    // A jitter of 40 ms either way allows intervals from 360 to 440 ms, a spread of up to 80; 30
    // is enough to show that they vary.
    QVERIFY2(longest - shortest >= 30,
             qPrintable(QStringLiteral("intervals %1..%2 ms").arg(shortest).arg(longest)));
    // The lower bound is 320 ms: 400 less the jitter of 40, less another 40 as room for timing.
    QVERIFY2(shortest >= IntervalMs - 40 - 40, qPrintable(QString::number(shortest)));
    QCOMPARE(sim.stop(), 0);
}

void TestSimUnits::audioForOneUnitOnly()
{
    QUdpSocket sound;
    QVERIFY(sound.bind(Loopback, TestSupport::freeUdpPort()));
    Peer peer;
    SimProcess sim;
    QVERIFY(startUnits(
            peer, sim,
            {"--units", "3", "--audio-unit", "2", "--audio", "tone:440", "--interval", "200"}, 3));
    for (const Peer::Arrival &a : peer.ofType(1)) {
        // The acknowledgement reuses the registration's header, and with it the sequence and
        // identity, changes the type to 2 and adds a zero result and the port for sound. All units
        // heard get one, so a wrong unit sending audio would reach this socket too.
        QByteArray ack = a.data.left(13);
        ack[1] = char(2);
        ack.append(char(0));
        ack.append(le16(sound.localPort()));
        peer.send(ack, a.host, a.port);
    }
    QSet<QString> senders;
    QByteArray header;
    QElapsedTimer timer;
    timer.start();
    // Listens for the full 600 ms even after the right unit is heard, so that a second sender
    // would be noticed.
    while (timer.elapsed() < 600) {
        while (sound.hasPendingDatagrams()) {
            QByteArray data(int(sound.pendingDatagramSize()), '\0');
            QHostAddress from;
            quint16 port = 0;
            sound.readDatagram(data.data(), data.size(), &from, &port);
            senders.insert(QStringLiteral("%1:%2")
                                   .arg(QHostAddress(from.toIPv4Address()).toString())
                                   .arg(port));
            header = data.left(13);
        }
        sound.waitForReadyRead(20);
    }
    const SimProcess::Unit unit = sim.units().value(2);
    // The set must hold just unit 2, sending from its sound port and not from its command port.
    QCOMPARE(senders, QSet<QString> {QStringLiteral("%1:%2").arg(unit.host).arg(unit.soundPort)});
    QCOMPARE(header.mid(7, 6), le16(unit.id) + unit.pin.toLatin1());
    QCOMPARE(sim.stop(), 0);
}

void TestSimUnits::traceAndInputByUnit()
{
    // With --trace every datagram line names its unit; input for one unit
    // reaches that unit only.
    Peer peer;
    SimProcess sim;
    QVERIFY(startUnits(peer, sim, {"--units", "3", "--trace", "--interval", "150"}, 3));
    const QMap<int, SimProcess::Unit> units = sim.units();
    QVERIFY(sim.waitForSent([](const QByteArray &) { return true; }, 5000));
    for (const SimProcess::Datagram &d : sim.datagrams()) {
        QVERIFY(d.unit >= 1 && d.unit <= 3);
        // The ID is compared only in outgoing datagrams of 43 bytes or more; for the others only
        // the unit number is checked.
        if (d.outgoing && d.data.size() >= 43)
            QCOMPARE(d.data.mid(7, 2), le16(units.value(d.unit).id));
    }

    sim.writeLine("unit 2 button 11");
    QVERIFY(sim.waitForLine(QRegularExpression("^u2 # button event 11 for the next registration$"),
                            5000));
    // This drops only what collect() has already read. A registration still waiting in the socket
    // is kept, so the one carrying the button event is not lost here.
    peer.arrivals.clear();
    QVERIFY(peer.collect(5000, [&] {
        for (const Peer::Arrival &a : peer.ofType(1)) {
            if (a.data.size() >= 43 && a.data[38] == 11)
                return true;
        }
        return false;
    }));
    for (const Peer::Arrival &a : peer.ofType(1)) {
        const bool second = a.port == units.value(2).commandPort && a.host == units.value(2).host;
        // The event appears at byte 38 of a registration, so the units that were not addressed
        // must have 0 there.
        if (!second)
            QCOMPARE(int(a.data[38]), 0);
    }

    // Without --trace no datagram is traced.
    Peer quietPeer;
    // The first simulator is still running, so this one gets a peer of its own and the two streams
    // of registrations stay apart.
    SimProcess quiet;
    QVERIFY(startUnits(quietPeer, quiet, {"--units", "2", "--interval", "100"}, 2));
    // Several intervals of 100 ms pass, so there was traffic that a trace would have shown.
    quietPeer.collect(300);
    QVERIFY(quiet.datagrams().isEmpty());
    QCOMPARE(quiet.stop(), 0);
    QCOMPARE(sim.stop(), 0);
}

void TestSimUnits::manyUnitsAllHeard()
{
    // 300 units (600 sockets, past 127.0.0.255): every one heard within three
    // intervals of the ready line.
    Peer peer;
    SimProcess sim;
    QVERIFY(peer.bind());
    QVERIFY2(sim.start({"--units", "300", "--interval", "500", "--server", peer.server()}),
             qPrintable(sim.errorText()));
    QVERIFY(peer.collect(1500, [&] { return peer.registered().size() >= 300; }));
    QVERIFY(peer.registered().contains(
            QStringLiteral("127.0.1.46:%1").arg(sim.units().value(300).commandPort)));
    QSet<QByteArray> identities;
    for (const Peer::Arrival &a : peer.ofType(1))
        identities.insert(a.data.mid(7, 6));
    // ID and PIN taken together must differ between all units; repeated registrations fall
    // together in the set.
    QCOMPARE(identities.size(), 300);
    QCOMPARE(sim.stop(), 0);
}

void TestSimUnits::descriptorLimit_data()
{
    QTest::addColumn<QString>("limit"); // ulimit options
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    // A low soft limit is raised; a low hard limit stops it before any unit
    // starts.
    QTest::newRow("soft") << "-Sn 128" << 0 << "# ready units 100 silent 0 refusing 0 slow 0\n";
    // Without S, ulimit sets the hard limit along with the soft one, so it cannot be raised again.
    // Two sockets for each of 100 units already come to 200 of the 264 files named.
    QTest::newRow("hard") << "-n 128" << 1
                          << "dormikon-doorphone-sim: 100 units need 264 open files, but the "
                             "limit is 128 (ulimit -n)\n";
}

void TestSimUnits::descriptorLimit()
{
    QFETCH(QString, limit);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcess process;
    // exec puts the simulator in the shell's place, so it inherits the limit and the exit code and
    // output are its own. The path is passed as $0 and quoted there, so spaces in it do no harm.
    // --duration lets the run that starts properly end by itself before the wait below gives up.
    process.start(QStringLiteral("/bin/sh"),
                  {"-c",
                   QStringLiteral("ulimit %1 && exec \"$0\" --units 100 --server "
                                  "127.0.0.1:9 --interval 100000 --duration 300")
                           .arg(limit),
                   QStringLiteral(DORMIKON_SIM_PATH)});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    // The ready line is looked for on standard output and the refusal on standard error.
    QVERIFY2((exitCode == 0 ? out : errors).contains(output), qPrintable(out + errors));
    if (exitCode != 0)
        QVERIFY2(!out.contains("# ready"), qPrintable(out));
}

void TestSimUnits::signalEndsEveryUnit_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSimUnits::signalEndsEveryUnit()
{
    QFETCH(int, signalNumber);
    Peer peer;
    SimProcess sim;
    QVERIFY(startUnits(peer, sim, {"--units", "5", "--interval", "100"}, 5));
    // A result of 0 only says that the signal was delivered to the process; whether it ends is
    // checked next.
    QCOMPARE(::kill(pid_t(sim.process().processId()), signalNumber), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.isRunning(), 10000);
    // An exit code of 0 and the exit lines below show an orderly end, with each unit reporting its
    // own before the program's last line.
    QCOMPARE(sim.exitCode(), 0);
    const QStringList lines = sim.lines();
    for (int k = 1; k <= 5; ++k)
        QVERIFY2(lines.contains(QStringLiteral("u%1 # exit").arg(k)),
                 qPrintable(QString::number(k)));
    QCOMPARE(lines.last(), QStringLiteral("# exit"));
    // Nothing registers any more.
    peer.collect(50);
    peer.arrivals.clear();
    peer.collect(500);
    QVERIFY(peer.arrivals.isEmpty());
}

// Creates a QCoreApplication without any GUI, which is enough for the sockets, the child process
// and the event handling in collect().
QTEST_GUILESS_MAIN(TestSimUnits)
#include "tst_simunits.moc"
