// The Wireshark dissector tools/wireshark/dormikon.lua on a real capture: this
// test plays the configurator towards the door-phone simulator on loopback
// (registration, acknowledgement, every command, audio both ways, then a few
// short and broken datagrams), dumpcap captures it with a filter on the test's
// own ports, and tshark decodes it with the dissector; the fields are compared
// with the literal values that went over the wire.

#include "simprocess.h"
#include "testsupport.h"

#include "commands.h"
#include "packet.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <functional>

#include <csignal>
#include <unistd.h>

using TestSupport::SimProcess;

namespace {

const QHostAddress Loopback(QStringLiteral("127.0.0.1"));
// The path is fixed at build time from the source folder. tshark is given a copy of this file,
// made in initTestCase().
const QString Dissector = QStringLiteral(DORMIKON_SOURCE_DIR "/tools/wireshark/dormikon.lua");

constexpr quint16 DeviceId = 7;
// As text because the simulator takes it as an option and tshark prints it so; the packets carry
// the number that pinFromText() makes of it.
const QString PinText = QStringLiteral("1234");

// The next datagram on `socket` that satisfies pred; others are skipped.
bool nextDatagram(QUdpSocket &socket, const std::function<bool(const QByteArray &)> &pred,
                  QByteArray *out, quint16 *fromPort = nullptr, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (socket.hasPendingDatagrams()) {
            // pendingDatagramSize() can give -1, which must not become the size of the array.
            QByteArray data(int(qMax<qint64>(0, socket.pendingDatagramSize())), '\0');
            quint16 port = 0;
            const qint64 n = socket.readDatagram(data.data(), data.size(), nullptr, &port);
            if (n < 0)
                continue;
            // Cut to the bytes really read, since the predicates judge a packet by its size too.
            data.resize(int(n));
            if (pred(data)) {
                *out = data;
                if (fromPort)
                    *fromPort = port;
                return true;
            }
        }
        // Waits in slices of 50 ms, so the time limit is checked again even when nothing arrives.
        socket.waitForReadyRead(50);
        // The caller blocks here for up to timeoutMs; this lets other objects of the thread, such
        // as the simulator's process, handle their events meanwhile.
        QCoreApplication::processEvents();
    }
    return false;
}

// The type is the second byte of the header. The size is tested first, as at(1) on a shorter array
// is out of range.
bool isType(const QByteArray &data, quint8 type)
{
    return data.size() >= Protocol::HeaderSize && quint8(data.at(1)) == type;
}

} // namespace

// The traffic is made and captured once, in initTestCase(); the tests after it only read the
// capture file, each through tshark runs of its own. They share the ports and the few packets kept
// from the exchange, and do not depend on each other's order. A change to what capture() sends
// therefore shows up in the literals and the packet counts of several tests.
class tst_Dissector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void registration();
    void acknowledgement();
    void commands_data();
    void commands();
    void requestsAndAnswersPair();
    void audio_data();
    void audio();
    void malformed_data();
    void malformed();
    void everyPacketDecodedWithoutLuaError();
    void heuristicOnOtherPorts();

private:
    // Ports that no dissector of tshark claims, so the port lookup of UDP
    // cannot hand these packets to another protocol first.
    bool bindUnclaimed(QUdpSocket &socket);
    quint16 unclaimedPort();
    bool capture();
    QByteArray request(quint8 command, const QByteArray &params, quint32 pin);
    bool exchange(const QByteArray &request, QByteArray *answer);
    // tshark's fields of the packets that match `filter`, one row per packet.
    QList<QStringList> fields(const QString &filter, const QStringList &names,
                              const QStringList &prefs = {});
    QStringList portPrefs() const;
    // Starts tshark with the dissector and `args`. As root it runs as the
    // ordinary user nobody: tshark 4.4 runs no Lua script as root.
    void startTshark(QProcess &process, const QStringList &args);

    // Holds the capture, the dissector's copy and a home folder for tshark; removed with its
    // contents when the test object goes.
    QTemporaryDir dir;
    QString pcap;
    QString tshark;
    QString dissector;
    // UDP ports that tshark gives to a dissector of its own; filled before any port is chosen.
    QSet<quint16> claimed;
    // cmd and snd are the configurator's command and sound sockets; sink is where the broken
    // datagrams go. They stay bound until the end, because the tests build filters and preferences
    // from their localPort().
    QUdpSocket cmd, snd, sink;
    quint16 simCmdPort = 0;
    quint16 simSndPort = 0;
    // Incremented before use: the first request carries 101, the ninth 109 and the settings write
    // 110.
    quint32 sequence = 100;
    // Kept for its sequence number, which the simulator chooses, so no literal could be compared
    // with it.
    QByteArray registrationPacket;
    QByteArray simAudio;
    // Overwritten by every request() call. The settings write is built last, so its time is what
    // remains for requestsAndAnswersPair().
    qint64 requestTimeMs = 0;
};

bool tst_Dissector::bindUnclaimed(QUdpSocket &socket)
{
    // A port found free can be taken by another process before the bind, so each attempt starts
    // with a new one.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 port = unclaimedPort();
        if (port && socket.bind(Loopback, port))
            return true;
    }
    return false;
}

quint16 tst_Dissector::unclaimedPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 port = TestSupport::freeUdpPort();
        if (port && !claimed.contains(port))
            return port;
    }
    // 0 tells the caller that no port was found; bindUnclaimed() counts it as a failed attempt.
    return 0;
}

QStringList tst_Dissector::portPrefs() const
{
    // Only the two ports of the configurator are named, as every packet of the capture has one of
    // them as source or destination. With the heuristic off, a packet is decoded because of its
    // port and not because of its looks.
    return {QStringLiteral("dormikon.command_port:%1").arg(cmd.localPort()),
            QStringLiteral("dormikon.sound_port:%1").arg(snd.localPort()),
            QStringLiteral("dormikon.heuristic:FALSE")};
}

void tst_Dissector::startTshark(QProcess &process, const QStringList &args)
{
    const QStringList withScript =
            QStringList {QStringLiteral("-X"), QStringLiteral("lua_script:") + dissector} + args;
    // An ordinary user runs tshark directly, with the environment unchanged.
    if (::geteuid() != 0) {
        process.start(tshark, withScript);
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // After the change of user root's home would not be usable, so tshark gets the folder from
    // initTestCase() that others may write to. XDG_CONFIG_HOME goes as well, or it would still
    // lead to the configuration of the calling user.
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    process.setProcessEnvironment(environment);
    // setpriv changes the user and group to 65534 and drops the supplementary groups, then runs
    // tshark in its own place, so the process object still sees tshark's output and exit code.
    process.start(QStringLiteral("setpriv"),
                  QStringList {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), tshark}
                          + withScript);
}

QByteArray tst_Dissector::request(quint8 command, const QByteArray &params, quint32 pin)
{
    requestTimeMs = QDateTime::currentMSecsSinceEpoch();
    // The packet is put together in this order: the header with the time, then the parameters,
    // then the sequence number stamped into the finished header.
    QByteArray packet = Protocol::buildRequestHeader(command, DeviceId, pin, requestTimeMs);
    packet.append(params);
    Protocol::stampSequence(packet, ++sequence);
    return packet;
}

// Sends one request and waits for the answer that belongs to it. Registrations and answers to
// other requests that arrive meanwhile are skipped; without a match it gives up after the 10
// seconds of nextDatagram().
bool tst_Dissector::exchange(const QByteArray &request, QByteArray *answer)
{
    cmd.writeDatagram(request, Loopback, simCmdPort);
    return nextDatagram(
            cmd, [&](const QByteArray &d) { return Protocol::answerMatches(d, request); }, answer);
}

QList<QStringList> tst_Dissector::fields(const QString &filter, const QStringList &names,
                                         const QStringList &prefs)
{
    // -n leaves addresses and ports as numbers, -Y filters by decoded fields. A field that occurs
    // several times in a packet gives all its values joined by commas, and the columns are divided
    // by a bar, so commas within a value do not shift them.
    QStringList args = {QStringLiteral("-n"),
                        QStringLiteral("-r"),
                        pcap,
                        QStringLiteral("-Y"),
                        filter,
                        QStringLiteral("-T"),
                        QStringLiteral("fields"),
                        QStringLiteral("-E"),
                        QStringLiteral("separator=|"),
                        QStringLiteral("-E"),
                        QStringLiteral("occurrence=a"),
                        QStringLiteral("-E"),
                        QStringLiteral("aggregator=,")};
    // A list given by the caller replaces the port preferences and is not added to them; to extend
    // them, pass portPrefs() with more appended.
    for (const QString &pref : prefs.isEmpty() ? portPrefs() : prefs)
        args << QStringLiteral("-o") << pref;
    for (const QString &name : names)
        args << QStringLiteral("-e") << name;
    QProcess process;
    startTshark(process, args);
    // A failed run and a filter that matches nothing both give an empty list; the warning in the
    // log tells them apart.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "tshark" << args << "failed:" << process.readAllStandardError();
        return {};
    }
    QList<QStringList> rows;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        // The output ends in a line feed, which leaves an empty last piece. When a single field is
        // asked for, a packet without it prints an empty line too and so gives no row. With two
        // fields the bar remains: "100|" becomes the row "100" and "".
        if (line.isEmpty())
            continue;
        // tshark 4.4 prints booleans as True and False, older ones as 1 and 0.
        QStringList row = QString::fromUtf8(line).split(QLatin1Char('|'));
        // Each value of a joined list is converted by itself: "True,False" becomes "1,0". Other
        // text is split at its commas and joined again unchanged.
        for (QString &value : row) {
            QStringList values = value.split(QLatin1Char(','));
            for (QString &one : values) {
                if (one == QLatin1String("True"))
                    one = QStringLiteral("1");
                else if (one == QLatin1String("False"))
                    one = QStringLiteral("0");
            }
            value = values.join(QLatin1Char(','));
        }
        rows.append(row);
    }
    return rows;
}

// Runs the whole exchange under dumpcap and leaves it in the file pcap. The order matters: dumpcap
// listens before the simulator starts, or the first registration could be missed, and it is
// stopped only after the last datagram was sent. False when the capture did not start or end
// properly, or when a step of the exchange failed.
bool tst_Dissector::capture()
{
    const QString dumpcap = QStandardPaths::findExecutable(QStringLiteral("dumpcap"));
    if (dumpcap.isEmpty()) {
        qWarning("dumpcap is missing (package tshark)");
        return false;
    }
    QProcess capturer;
    // dumpcap reports on its error channel; merged, both its ready sign and its complaints end up
    // in `said`.
    capturer.setProcessChannelMode(QProcess::MergedChannels);
    // The simulator's ports need no mention, since it exchanges packets only with cmd and snd.
    // Other traffic on the loopback interface stays out, which the packet counts rely on.
    const QString filter = QStringLiteral("udp port %1 or udp port %2 or udp port %3")
                                   .arg(cmd.localPort())
                                   .arg(snd.localPort())
                                   .arg(sink.localPort());
    capturer.start(dumpcap,
                   {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"), filter,
                    QStringLiteral("-P"), QStringLiteral("-w"), pcap});
    QByteArray said;
    QElapsedTimer timer;
    timer.start();
    // dumpcap names its file once the capture is open, so "File:" is the sign to begin. The loop
    // also ends when dumpcap exits or 30 seconds have passed.
    while (!said.contains("File:") && capturer.state() != QProcess::NotRunning
           && timer.elapsed() < 30000) {
        capturer.waitForReadyRead(100);
        said += capturer.readAll();
    }
    if (!said.contains("File:")) {
        capturer.waitForFinished(1000);
        said += capturer.readAll();
        // Without its first letter the word matches "Permission" and "permission" alike.
        if (!TestSupport::runningInCi() && said.contains("ermission"))
            qWarning("dumpcap may not capture here: %s", said.constData());
        else
            qWarning("dumpcap did not start: %s", said.constData());
        capturer.kill();
        capturer.waitForFinished();
        return false;
    }

    SimProcess sim;
    simCmdPort = unclaimedPort();
    simSndPort = unclaimedPort();
    // The fixed options come back as literals in the tests: type 4, version 2.5, event 11 and the
    // A-law codec in registration(), the ID and the PIN nearly everywhere. Change them together.
    const bool started = sim.start({QStringLiteral("--server"),
                                    QStringLiteral("127.0.0.1:%1").arg(cmd.localPort()),
                                    QStringLiteral("--port"),
                                    QString::number(simCmdPort),
                                    QStringLiteral("--sound-port"),
                                    QString::number(simSndPort),
                                    QStringLiteral("--id"),
                                    QString::number(DeviceId),
                                    QStringLiteral("--pin"),
                                    PinText,
                                    QStringLiteral("--type"),
                                    QStringLiteral("4"),
                                    QStringLiteral("--version"),
                                    QStringLiteral("2.5"),
                                    QStringLiteral("--codec"),
                                    QStringLiteral("alaw"),
                                    QStringLiteral("--status"),
                                    QStringLiteral("4001"),
                                    QStringLiteral("--events"),
                                    QStringLiteral("0,11,0,0"),
                                    QStringLiteral("--audio"),
                                    QStringLiteral("tone:440"),
                                    QStringLiteral("--interval"),
                                    QStringLiteral("60000"),
                                    QStringLiteral("--restart-delay"),
                                    QStringLiteral("0"),
                                    QStringLiteral("--no-audio-trace")});
    // From here on `ok` carries the first failure along: later waits are skipped instead of each
    // running into its time limit, while the simulator and dumpcap are still stopped in order.
    bool ok = started;
    if (!started)
        qWarning("the simulator did not start: %s", qPrintable(sim.errorText()));

    // Registration, acknowledgement, then the unit's audio.
    ok = ok
            && nextDatagram(
                    cmd, [](const QByteArray &d) { return isType(d, Protocol::Registration); },
                    &registrationPacket);
    // The acknowledgement is built from the registration it answers and tells the unit the port of
    // snd, where its audio is awaited next.
    if (ok)
        cmd.writeDatagram(Protocol::buildRegistrationAck(registrationPacket, snd.localPort()),
                          Loopback, simCmdPort);
    ok = ok
            && nextDatagram(
                    snd, [](const QByteArray &d) { return isType(d, Protocol::Audio); }, &simAudio);
    // One audio packet of the configurator: counter 41, 160 A-law bytes.
    Protocol::PacketHeader audioHeader;
    // 13 bytes of header and 160 of sound. The sequence field of the header is what the dissector
    // shows as the audio counter, hence the 41 in audio_data().
    audioHeader.type = Protocol::Audio;
    audioHeader.sequence = 41;
    audioHeader.deviceId = DeviceId;
    audioHeader.pin = Protocol::pinFromText(PinText);
    snd.writeDatagram(audioHeader.toBytes() + QByteArray(160, char(0xD5)), Loopback, simSndPort);

    const quint32 pin = Protocol::pinFromText(PinText);
    QByteArray answer;
    // The three relays get three different values, 5, 254 and 255, so a dissector that mixes up
    // their places fails the comparison. The speaker is left at its default, which the test
    // expects to be 0.
    Protocol::ControlParams control;
    control.call = 0x01;
    control.microphone = 0xFF;
    control.relay1 = 5;
    control.relay2 = 0xFE;
    control.relay3 = 0xFF;
    control.rateIndex = 0;
    QByteArray chunk(Protocol::ChunkSize, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i ^ 0x5A);
    QByteArray settingsAnswer;
    // An initializer list is evaluated from left to right, so the sequence numbers rise in the
    // order of sending. Chunk 3 is written and read between switching the bootloader on and off.
    // The last request has a wrong PIN on purpose, to get a refusal into the capture.
    const QList<QByteArray> requests = {
            request(Protocol::CommandQueryVersion, {}, pin),
            request(Protocol::CommandControl, Protocol::buildControlParams(control), pin),
            request(Protocol::CommandReadSettings, {}, pin),
            request(Protocol::CommandChangeMac,
                    Protocol::buildMacParams(QByteArray::fromHex("021122334455")), pin),
            request(Protocol::CommandBootloader, QByteArray(1, '\x01'), pin),
            request(Protocol::CommandWriteChunk, QByteArray(1, '\x03') + chunk, pin),
            request(Protocol::CommandReadChunk, QByteArray(1, '\x03'), pin),
            request(Protocol::CommandBootloader, QByteArray(1, '\x00'), pin),
            request(Protocol::CommandQueryVersion, {},
                    Protocol::pinFromText(QStringLiteral("9999"))),
    };
    for (const QByteArray &r : requests) {
        // One at a time: the next request leaves only after the answer to the last, so requests
        // and answers alternate in the capture. requestsAndAnswersPair() compares them by index
        // and needs this order.
        ok = ok && exchange(r, &answer);
        // The third byte of a request is its command.
        if (ok && quint8(r.at(2)) == Protocol::CommandReadSettings)
            settingsAnswer = answer;
    }
    // The settings written back as read, with the ID 8 and the sound port 5758.
    if (ok && settingsAnswer.size() >= Protocol::NetSettingsReadAnswerMinSize) {
        // This write comes after all other requests because it gives the unit the ID 8, while
        // request() goes on using 7. Starting from the record just read keeps the unit's address
        // and PIN as they were.
        Protocol::NetSettingsRecord record;
        Protocol::NetSettingsRecord::parse(settingsAnswer, Protocol::AnswerHeaderSize, &record);
        record.deviceNumber = 8;
        record.soundPort = 5758;
        ok = exchange(request(Protocol::CommandWriteSettings, record.toBytes(), pin), &answer);
    }
    sim.stop();

    // Short and broken datagrams, to a socket that reads nothing.
    const QByteArray header =
            Protocol::PacketHeader {1, Protocol::Request, 6, 1, DeviceId, pin}.toBytes();
    // Sent from cmd or snd, so the source port still leads tshark to the dissector. The first six
    // are too short for their kind, with 5, 20, 25, 30, 14 and 10 bytes; malformed_data() finds
    // each by its size plus 8. The seventh is whole, with 13 bytes of header and 100 of sound, and
    // only its size is unusual.
    const QList<QPair<QUdpSocket *, QByteArray>> broken = {
            {&cmd, QByteArray::fromHex("0103050000")},
            {&cmd, QByteArray::fromHex("0101") + QByteArray(18, '\0')},
            {&cmd, header + QByteArray(12, '\0')},
            {&cmd, QByteArray::fromHex("0104050200000007003132333400") + QByteArray(16, '\0')},
            {&cmd, QByteArray::fromHex("0102000500000007003132333400")},
            {&snd, QByteArray::fromHex("01000000000000070031")},
            {&snd, QByteArray::fromHex("01000009000000070031323334") + QByteArray(100, '\x80')},
    };
    for (const auto &datagram : broken)
        datagram.first->writeDatagram(datagram.second, Loopback, sink.localPort());

    // Everything sent is on the wire; let dumpcap write it, then stop it.
    QThread::msleep(500);
    ::kill(pid_t(capturer.processId()), SIGINT);
    // After the interrupt dumpcap finishes its file and exits by itself. If it has to be killed,
    // the file may be incomplete, so the capture counts as failed.
    if (!capturer.waitForFinished(30000)) {
        capturer.kill();
        capturer.waitForFinished();
        return false;
    }
    return ok;
}

// Prepares everything the tests read, in an order that matters: the claimed ports are known before
// the sockets are bound, and the sockets are bound before capture() builds its filter from their
// ports.
void tst_Dissector::initTestCase()
{
    QVERIFY(dir.isValid());
    pcap = dir.filePath(QStringLiteral("exchange.pcap"));
    tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    QVERIFY2(!tshark.isEmpty(), "tshark is missing (package tshark)");
    QVERIFY(QFile::exists(Dissector));
    // The folder, the capture and a copy of the dissector are readable by
    // the ordinary user that tshark runs as under root.
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
    dissector = dir.filePath(QStringLiteral("dormikon.lua"));
    QVERIFY(QFile::copy(Dissector, dissector));
    QVERIFY(QFile::setPermissions(dissector, QFile::ReadOwner | QFile::ReadOther));
    // Writable by others too, as tshark uses it as its home when it runs as the ordinary user.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("home")));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("home")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::WriteOther
                                          | QFile::ExeOther));

    // Started without startTshark(), since listing the built-in tables needs no Lua script.
    QProcess decodes;
    decodes.start(tshark, {QStringLiteral("-G"), QStringLiteral("decodes")});
    QVERIFY(decodes.waitForFinished(60000));
    for (const QByteArray &line : decodes.readAllStandardOutput().split('\n')) {
        // A line holds the table, the value and the protocol, divided by tabs: "udp.port", "53",
        // "dns" puts 53 among the claimed ports.
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() >= 2 && parts[0] == "udp.port")
            claimed.insert(quint16(parts[1].toUInt()));
    }
    QVERIFY(bindUnclaimed(cmd));
    QVERIFY(bindUnclaimed(snd));
    QVERIFY(bindUnclaimed(sink));

    // Skipped only outside CI and only when dumpcap left no file, which means that capturing is
    // not possible here. With a file present the exchange itself went wrong, and that is a failure
    // everywhere.
    if (!capture()) {
        if (!TestSupport::runningInCi() && !QFile::exists(pcap))
            QSKIP("no capture on the loopback interface here (dumpcap needs CAP_NET_RAW)");
        QFAIL("the exchange with the simulator or its capture failed");
    }
    // dumpcap made the file as the calling user; under root the ordinary user must be able to read
    // it.
    QVERIFY(QFile::setPermissions(pcap, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
}

// The variable holds the path for a copy of the capture, for a look at it after the run.
// QFile::copy() does not replace a file that exists there.
void tst_Dissector::cleanupTestCase()
{
    if (qEnvironmentVariableIsSet("DORMIKON_KEEP_CAPTURE"))
        QFile::copy(pcap, qEnvironmentVariable("DORMIKON_KEEP_CAPTURE"));
}

void tst_Dissector::registration()
{
    // The broken registration of 20 bytes has type 1 as well, so malformed packets are left out.
    const QList<QStringList> rows = fields(
            QStringLiteral("dormikon.type == 1 && !dormikon.malformed"),
            {QStringLiteral("dormikon.version"), QStringLiteral("dormikon.device_id"),
             QStringLiteral("dormikon.pin"), QStringLiteral("dormikon.pin_value"),
             QStringLiteral("dormikon.reg.hw_type"), QStringLiteral("dormikon.reg.fw_version"),
             QStringLiteral("dormikon.reg.button_event"), QStringLiteral("dormikon.status.sensor1"),
             QStringLiteral("dormikon.status.call"), QStringLiteral("dormikon.status.button"),
             QStringLiteral("dormikon.reg.codec"), QStringLiteral("dormikon.sequence")});
    QVERIFY(!rows.isEmpty());
    // Should the simulator have registered more than once, the first row is the packet kept in
    // registrationPacket.
    const QStringList first = rows.first();
    // The PIN travels as the characters 31 32 33 34; read as a little-endian number they are
    // 0x34333231. Both views of the same four bytes are checked.
    QCOMPARE(first.mid(0, 11),
             QStringList({"1", "7", "1234", "0x34333231", "4", "2.5", "11", "1", "0", "1", "1"}));
    QCOMPARE(first.at(11).toUInt(), Protocol::readU32(registrationPacket, 3));
}

void tst_Dissector::acknowledgement()
{
    const QList<QStringList> rows =
            fields(QStringLiteral("dormikon.type == 2 && !dormikon.malformed"),
                   {QStringLiteral("dormikon.ack.sound_port"), QStringLiteral("dormikon.ack.zero"),
                    QStringLiteral("dormikon.device_id"), QStringLiteral("dormikon.sequence")});
    // Just one was sent; the broken one of 14 bytes is filtered out as malformed.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().mid(0, 3), QStringList({QString::number(snd.localPort()), "0", "7"}));
    // An acknowledgement repeats the sequence number of its registration.
    QCOMPARE(rows.first().at(3).toUInt(), Protocol::readU32(registrationPacket, 3));
}

// Each row is a display filter, the fields to print and their values in the same order. commands()
// compares the first matching packet only, so a filter must be narrow enough to bring the intended
// one first.
void tst_Dissector::commands_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");

    // The PIN in the filter keeps out the later request with 9999. The length 29 is 8 for UDP, 13
    // for the header and 8 for the time of the request.
    QTest::newRow("version request")
            << "dormikon.type == 3 && dormikon.command == 5 && dormikon.pin == \"1234\""
            << QStringList {"dormikon.command", "dormikon.device_id", "udp.length"}
            << QStringList {"5", "7", "29"}; // 8 bytes of UDP header
    QTest::newRow("version answer")
            << "dormikon.type == 4 && dormikon.command == 5 && dormikon.result == 0"
            << QStringList {"dormikon.result", "dormikon.ver.hw_type", "dormikon.ver.fw_version",
                            "dormikon.ver.processor", "dormikon.ver.serial"}
            << QStringList {"0", "4", "2.5", "0abc01", "0102030405060708090a0b"};
    // The version fields are asked for as well to show that a refusal is not decoded as if a
    // version followed: the last column stays empty.
    QTest::newRow("wrong PIN answered by name")
            << "dormikon.type == 4 && dormikon.command == 5 && dormikon.result != 0"
            << QStringList {"dormikon.result", "dormikon.pin", "_ws.expert.message",
                            "dormikon.ver.hw_type"}
            << QStringList {"3", "9999", "The door phone refused the command", ""};
    // The values set in capture(), in decimal: 0xFF is 255 and 0xFE is 254.
    QTest::newRow("control request")
            << "dormikon.type == 3 && dormikon.command == 6"
            << QStringList {"dormikon.ctl.call",       "dormikon.ctl.speaker",
                            "dormikon.ctl.microphone", "dormikon.ctl.relay1",
                            "dormikon.ctl.relay2",     "dormikon.ctl.relay3",
                            "dormikon.ctl.rate_index", "dormikon.ctl.constant"}
            << QStringList {"1", "0", "255", "5", "254", "255", "0", "1"};
    // The state after that request: the call is on, relays 1 and 2 are on after 5 and 254, and
    // relay 3 is off after 255. Sensor 1 and the button agree with the registration.
    QTest::newRow("control answer status")
            << "dormikon.type == 4 && dormikon.command == 6"
            << QStringList {"dormikon.status.call",    "dormikon.status.microphone",
                            "dormikon.status.speaker", "dormikon.status.relay1",
                            "dormikon.status.relay2",  "dormikon.status.relay3",
                            "dormikon.status.sensor1", "dormikon.status.sensor2",
                            "dormikon.status.button"}
            << QStringList {"1", "0", "0", "1", "1", "0", "1", "0", "1"};
    QTest::newRow("settings read answer")
            << "dormikon.type == 4 && dormikon.command == 11"
            << QStringList {"dormikon.set.device_ip", "dormikon.set.device_port",
                            "dormikon.set.device_number", "dormikon.set.pin"}
            << QStringList {"127.0.0.1", "", "7", "1234"};
    // 8 and 5758 are the two values changed before writing back; the address and the PIN show that
    // the rest of the record survived.
    QTest::newRow("settings write request")
            << "dormikon.type == 3 && dormikon.command == 2"
            << QStringList {"dormikon.set.device_ip", "dormikon.set.device_number",
                            "dormikon.set.sound_port", "dormikon.set.pin"}
            << QStringList {"127.0.0.1", "8", "5758", "1234"};
    // The address has 6 bytes and is followed by two zero bytes, checked as a field of their own.
    QTest::newRow("MAC request") << "dormikon.type == 3 && dormikon.command == 3"
                                 << QStringList {"dormikon.mac", "dormikon.mac.padding"}
                                 << QStringList {"02:11:22:33:44:55", "0000"};
    // Two requests carry command 7; the filter on the switch picks the one that turns the
    // bootloader on.
    QTest::newRow("bootloader on")
            << "dormikon.type == 3 && dormikon.command == 7 && dormikon.boot.switch == 1"
            << QStringList {"dormikon.boot.switch"} << QStringList {"1"};
    // Both bootloader requests were answered; the first answer belongs to switching on, hence
    // state 1.
    QTest::newRow("bootloader answers") << "dormikon.type == 4 && dormikon.command == 7"
                                        << QStringList {"dormikon.boot.state"} << QStringList {"1"};
    // 286 is 8 for UDP, 21 for the request header with its time, 1 for the chunk number and 256
    // for the data.
    QTest::newRow("chunk write request")
            << "dormikon.type == 3 && dormikon.command == 9"
            << QStringList {"dormikon.chunk", "udp.length"} << QStringList {"3", "286"};
    QTest::newRow("chunk write answer")
            << "dormikon.type == 4 && dormikon.command == 9"
            << QStringList {"dormikon.chunk", "dormikon.result"} << QStringList {"3", "0"};
    // One byte more than the write request, 279 bytes without the UDP header: the answer also
    // carries its result.
    QTest::newRow("chunk read answer")
            << "dormikon.type == 4 && dormikon.command == 8"
            << QStringList {"dormikon.chunk", "udp.length"} << QStringList {"3", "287"};
}

void tst_Dissector::commands()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    // An empty list would make first() invalid, so it is checked before the row is taken, with the
    // filter as the message.
    const QList<QStringList> rows = fields(filter, names);
    QVERIFY2(!rows.isEmpty(), qPrintable(filter));
    QStringList row = rows.first();
    // The command port of the unit is whatever the simulator bound.
    if (names.contains(QStringLiteral("dormikon.set.device_port")))
        expected[names.indexOf(QStringLiteral("dormikon.set.device_port"))] =
                QString::number(simCmdPort);
    QCOMPARE(row, expected);
}

void tst_Dissector::requestsAndAnswersPair()
{
    // Every request is answered, and each answer names its request's frame.
    const QList<QStringList> answers =
            fields(QStringLiteral("dormikon.type == 4 && !dormikon.malformed"),
                   {QStringLiteral("dormikon.request_in")});
    // Nine requests from the list and the settings write. An answer without a request frame gives
    // no row in fields(), so the count also proves that each one was paired. The refusal of the
    // wrong PIN is an answer like the others.
    QCOMPARE(answers.size(), 10);
    const QList<QStringList> requests =
            fields(QStringLiteral("dormikon.type == 3 && !dormikon.malformed"),
                   {QStringLiteral("frame.number")});
    QCOMPARE(requests.size(), 10);
    // Holds because the exchange was strictly alternating: the answer at index i belongs to the
    // request at index i.
    for (int i = 0; i < answers.size(); ++i)
        QCOMPARE(answers.at(i).first(), requests.at(i).first());

    // The request's time of building, in milliseconds since the epoch.
    const QList<QStringList> writes =
            fields(QStringLiteral("dormikon.type == 3 && dormikon.command == 2"),
                   {QStringLiteral("dormikon.request.time")});
    QCOMPARE(writes.size(), 1);
    // In UTC and without the date: tshark prints the time with text around it, so only the part
    // down to the milliseconds is searched for.
    const QDateTime built = QDateTime::fromMSecsSinceEpoch(requestTimeMs, Qt::UTC);
    QVERIFY2(writes.first().first().contains(built.toString(QStringLiteral("hh:mm:ss.zzz"))),
             qPrintable(writes.first().first()));
}

// QtTest calls this after initTestCase(), so the ports and simAudio already have their values when
// the rows are built.
void tst_Dissector::audio_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected"); // samples, rate, codec, counter

    // The 160 samples in the filter keep out the packet of 100 that snd sent to sink.
    QTest::newRow("from the configurator")
            << QStringLiteral(
                       "dormikon.type == 0 && udp.srcport == %1 && dormikon.audio.samples == 160")
                       .arg(snd.localPort())
            << QStringList {"160", "8000", "A-law (PCMA)", "41"};
    // The counter is the simulator's own, so it is taken from the first audio packet that arrived
    // at snd.
    QTest::newRow("from the unit")
            << QStringLiteral("dormikon.type == 0 && udp.dstport == %1").arg(snd.localPort())
            << QStringList {"160", "8000", "A-law (PCMA)",
                            QString::number(Protocol::readU32(simAudio, 3))};
}

void tst_Dissector::audio()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    const QList<QStringList> rows = fields(
            filter,
            {QStringLiteral("dormikon.audio.samples"), QStringLiteral("dormikon.audio.rate"),
             QStringLiteral("dormikon.audio.codec"), QStringLiteral("dormikon.audio.counter"),
             QStringLiteral("dormikon.audio.codec_from")});
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows.first().mid(0, 4), expected);
    // An audio packet does not name its codec itself; this field shows that the dissector took it
    // from a registration seen earlier in the capture.
    QVERIFY2(!rows.first().at(4).isEmpty(), "the codec is not traced to its registration");

    // Without the registration's word the codec preference decides.
    const QList<QStringList> forced =
            fields(filter, {QStringLiteral("dormikon.audio.codec")},
                   portPrefs() << QStringLiteral("dormikon.audio_codec:PCM"));
    // The same bytes are now shown as PCM although the unit registered with A-law, so the
    // preference outranks the registration.
    QCOMPARE(forced.first(), QStringList {"PCM"});
}

void tst_Dissector::malformed_data()
{
    QTest::addColumn<int>("udpLength"); // UDP payload + 8
    QTest::addColumn<QString>("message");

    // 5 bytes of payload and 8 of UDP header make 13, which by chance is also the smallest header
    // size named in the message.
    QTest::newRow("5 bytes") << 13 << "Packet of 5 bytes, at least 13 expected";
    QTest::newRow("short registration") << 28 << "Registration of 20 bytes, at least 43 expected";
    // 13 bytes of header and 12 more make 25, so 33 on the UDP level; a full control request has
    // 29.
    QTest::newRow("short control request") << 33 << "Control request of 25 bytes, 29 expected";
    QTest::newRow("short version answer")
            << 38 << "Query version answer of 30 bytes, at least 46 expected";
    QTest::newRow("short acknowledgement") << 22 << "Acknowledgement of 14 bytes, 16 expected";
    // Ten bytes end in the middle of the PIN, so the complaint is about the packet's header and
    // not about its sound.
    QTest::newRow("short audio") << 18 << "Packet of 10 bytes, at least 13 expected";
}

void tst_Dissector::malformed()
{
    QFETCH(int, udpLength);
    QFETCH(QString, message);
    // No two datagrams sent to sink have the same length, so port and length together name a
    // single packet.
    const QList<QStringList> rows =
            fields(QStringLiteral("udp.dstport == %1 && udp.length == %2")
                           .arg(sink.localPort())
                           .arg(udpLength),
                   {QStringLiteral("dormikon.malformed"), QStringLiteral("_ws.expert.message"),
                    QStringLiteral("_ws.expert.severity"), QStringLiteral("_ws.expert.group")});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(1), message);
    QCOMPARE(rows.first().at(2), QStringLiteral("8388608")); // PI_ERROR
    QCOMPARE(rows.first().at(3), QStringLiteral("117440512")); // PI_MALFORMED
}

// Decodes the whole capture in full detail, which runs the dissector's code for every packet, also
// for those that no other test looks at.
void tst_Dissector::everyPacketDecodedWithoutLuaError()
{
    QStringList args = {QStringLiteral("-n"), QStringLiteral("-r"), pcap, QStringLiteral("-V")};
    for (const QString &pref : portPrefs())
        args << QStringLiteral("-o") << pref;
    QProcess process;
    startTshark(process, args);
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // An error within a Lua dissector appears in the decoded text and need not change the exit
    // code, so both outputs are searched too.
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(!out.contains(QStringLiteral("Lua Error")),
             qPrintable(out.section(QStringLiteral("Lua Error"), 1).left(400)));
    QVERIFY2(!err.contains(QStringLiteral("Lua")), qPrintable(err));
    // Every captured packet is the protocol's.
    const int frames = out.count(QRegularExpression(QStringLiteral("^Frame \\d+:"),
                                                    QRegularExpression::MultilineOption));
    const int decoded = out.count(QRegularExpression(
            QStringLiteral("^Dormikon door-phone protocol"), QRegularExpression::MultilineOption));
    // A complete run has at least 31: registration, acknowledgement, one audio packet each way, 20
    // for the commands and 7 broken ones. The bound guards against an empty capture, for which the
    // next comparison would hold as 0 equals 0.
    QVERIFY(frames > 20);
    QCOMPARE(decoded, frames);

    // The odd-sized audio packet is decoded with a warning, not as malformed.
    const QList<QStringList> odd = fields(
            QStringLiteral("dormikon.audio.odd_size"),
            {QStringLiteral("dormikon.audio.samples"), QStringLiteral("dormikon.malformed")});
    // One packet only, the one of 100 samples; the empty second column says that it is not marked
    // as malformed.
    QCOMPARE(odd, QList<QStringList>({{"100", ""}}));
}

void tst_Dissector::heuristicOnOtherPorts()
{
    // With no port configured, the heuristic recognises every well-formed
    // packet by its size and type, and leaves the broken ones alone.
    const QStringList heuristicOnly = {QStringLiteral("dormikon.command_port:0"),
                                       QStringLiteral("dormikon.sound_port:0"),
                                       QStringLiteral("dormikon.heuristic:TRUE")};
    // Both ports are set to 0, so whatever is decoded here was recognised by the heuristic.
    const QList<QStringList> all =
            fields(QStringLiteral("dormikon"), {QStringLiteral("dormikon.type")}, heuristicOnly);
    // The yardstick is the decoding by port, without the malformed packets and without the audio
    // of 100 samples, whose size the heuristic does not accept either.
    const QList<QStringList> byPort =
            fields(QStringLiteral("dormikon && !dormikon.malformed && !dormikon.audio.odd_size"),
                   {QStringLiteral("dormikon.type")});
    QCOMPARE(all.size(), byPort.size());
    const QList<QStringList> versions =
            fields(QStringLiteral("dormikon.ver.fw_version"),
                   {QStringLiteral("dormikon.ver.fw_version")}, heuristicOnly);
    // Of the two version answers only one carries a version, the other being the refusal; the
    // registration's version is a different field.
    QCOMPARE(versions.size(), 1);
    QCOMPARE(versions.first(), QStringList {"2.5"});
    // Off, nothing is taken.
    QVERIFY(fields(QStringLiteral("dormikon"), {QStringLiteral("frame.number")},
                   {QStringLiteral("dormikon.command_port:0"),
                    QStringLiteral("dormikon.sound_port:0"),
                    QStringLiteral("dormikon.heuristic:FALSE")})
                    .isEmpty());
}

// Creates a QCoreApplication, which the sockets and processes need, and no window system, so the
// test also runs without a display.
QTEST_GUILESS_MAIN(tst_Dissector)
#include "tst_dissector.moc"
