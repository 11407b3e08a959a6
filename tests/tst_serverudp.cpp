// The command server thread on free loopback ports, driven the way the window
// drives it (queued signals, a direct cancel), against the door-phone
// simulator and, where the exact timing of a fault matters, a raw UDP peer.
#include "commandchannel.h"
#include "commands.h"
#include "packet.h"
#include "serverudp.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using TestSupport::SimProcess;

namespace {

// Filled by recordWarnings() and emptied by cleanup() after each test, so a warning is charged to
// the test that raised it.
QStringList warnings;
// Stays null until initTestCase() stores the handler it replaced, which is why recordWarnings()
// checks it before passing a message on.
QtMessageHandler previousHandler = nullptr;

// Keeps only warnings and critical messages, but hands every message of any type to the earlier
// handler, so the usual log output is not swallowed.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings.append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

// The size must match exactly, and it is tested first: the short-circuit keeps at(1) from reading
// past an empty or one-byte datagram.
bool isAck(const QByteArray &d)
{
    return d.size() == Protocol::RegistrationAckSize
            && quint8(d.at(1)) == Protocol::RegistrationAck;
}

// Longer datagrams pass as well, because a request may carry parameters after its header. As in
// isAck(), the size test guards the read of byte 1.
bool isRequest(const QByteArray &d)
{
    return d.size() >= Protocol::HeaderSize && quint8(d.at(1)) == Protocol::Request;
}

// A plain function with the signature that countOf() and the simulator's wait calls are given in
// these tests.
bool isRegistration(const QByteArray &d)
{
    return Protocol::isRegistration(d);
}

// Takes a function pointer, so the named predicates above fit, and so does a lambda as long as it
// captures nothing.
int countOf(const QList<QByteArray> &list, bool (*pred)(const QByteArray &))
{
    return int(std::count_if(list.begin(), list.end(), pred));
}

// The header is built from the current time, so two calls can differ. Tests that compare bytes
// keep one request and reuse it. The sequence in bytes 3 to 6 is stamped by the server thread for
// each transmission, so what goes out differs from this array there.
QByteArray versionRequest(quint16 id = 1, const char *pin = "1234")
{
    return Protocol::buildRequestHeader(Protocol::CommandQueryVersion, id,
                                        Protocol::pinFromText(QString::fromLatin1(pin)),
                                        QDateTime::currentMSecsSinceEpoch());
}

// The simulator registers every 200 ms, and the waits in the tests are measured against that: 800
// ms covers about four registrations. The extra options go last, and junkFlood() uses that to give
// --interval a second time with a much longer value.
QStringList simArgs(quint16 serverPort, const QStringList &extra = QStringList())
{
    return QStringList {
                   QStringLiteral("--server"),   QStringLiteral("127.0.0.1:%1").arg(serverPort),
                   QStringLiteral("--interval"), QStringLiteral("200"),
                   QStringLiteral("--audio"),    QStringLiteral("off")}
    + extra;
}

// A socket that plays a door phone by hand.
struct RawPeer
{
    QUdpSocket socket;

    bool bind(const QString &address = QStringLiteral("127.0.0.1"))
    {
        return socket.bind(QHostAddress(address), 0);
    }
    quint16 port() const { return socket.localPort(); }
    // Next datagram within timeoutMs (empty when none came).
    QByteArray next(int timeoutMs, QHostAddress *from = nullptr, quint16 *fromPort = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        // qWait() runs this thread's event loop, so command outcomes and registrations queued to
        // the harness are still delivered while the peer waits.
        while (!socket.hasPendingDatagrams() && timer.elapsed() < timeoutMs)
            QTest::qWait(1);
        if (!socket.hasPendingDatagrams())
            return QByteArray();
        // pendingDatagramSize() can return -1, so the size is clamped before the buffer is made. A
        // datagram of zero bytes looks the same to the caller as a time-out.
        QByteArray data(int(qMax<qint64>(0, socket.pendingDatagramSize())), '\0');
        socket.readDatagram(data.data(), data.size(), from, fromPort);
        return data;
    }
    void send(const QByteArray &data, quint16 port)
    {
        socket.writeDatagram(data, QHostAddress(QHostAddress::LocalHost), port);
    }
};

// Sends junk to 127.0.0.1:port from its own thread: random sizes 0..65507,
// random bytes, some of them shaped like answers and registrations.
class JunkFlood
{
public:
    // The flood begins as soon as the object exists. Only the pointer in source is passed to the
    // thread, so the text must outlive it; string literals do.
    JunkFlood(quint16 port, int count, quint32 seed, const char *source = "127.0.0.1")
    {
        // Started in the constructor's body rather than its initialiser list: sentCount and
        // finished are declared after worker, and both must be initialised before the thread
        // touches them.
        worker = std::thread([this, port, count, seed, source] { run(port, count, seed, source); });
    }
    // A std::thread destroyed while still joinable terminates the program, and the thread uses
    // this object's counters, so it has to end first. This also covers a test that returns early
    // on a failed check.
    ~JunkFlood() { join(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing.
    void join()
    {
        if (worker.joinable())
            worker.join();
    }
    int sent() const { return sentCount.load(); }
    bool done() const { return finished.load(); }

private:
    void run(quint16 port, int count, quint32 seed, const char *source)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Without a socket the flood ends with sentCount still 0, which a test that checks the
        // count then notices.
        if (fd < 0) {
            finished = true;
            return;
        }
        // The port is left at 0, so the system picks the source port. Only the source address
        // matters here: it decides whether the junk seems to come from the door phone that was
        // asked or from a stranger.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);

        // A fixed seed gives the same sizes and bytes in each run, so a failure can be repeated
        // with the same junk.
        QRandomGenerator random(seed);
        // 65507 is the largest payload of a UDP datagram over IPv4: 65535 less 20 bytes of IP
        // header and 8 of UDP header. The buffer is reused, and only its first size bytes are
        // sent.
        QByteArray buffer(65507, '\0');
        for (int i = 0; i < count; ++i) {
            int size;
            // bounded() excludes its upper limit. One draw in four gives 0 to 13 bytes, one gives
            // 13 to 63, and the other two give anything from 0 to 65507, so sizes around the
            // header length come up far more often than by pure chance.
            switch (random.bounded(4)) {
            case 0:
                size = random.bounded(14); // empty and shorter than a header
                break;
            case 1:
                size = random.bounded(13, 64);
                break;
            default:
                size = random.bounded(65508);
            }
            for (int b = 0; b < size; ++b)
                buffer[b] = char(random.bounded(256));
            // About a third of the datagrams with at least three bytes get a plausible start, so
            // they pass the first checks and reach the code behind them. Below three bytes the
            // written values would not all be sent.
            if (size >= 3 && random.bounded(3) == 0) {
                buffer[0] = 1; // looks like an answer or a registration
                buffer[1] = char(random.bounded(2) ? Protocol::Answer : Protocol::Registration);
                buffer[2] = char(Protocol::CommandQueryVersion);
            }
            ::sendto(fd, buffer.constData(), size_t(size), 0, reinterpret_cast<sockaddr *>(&target),
                     sizeof target);
            // Counts attempts, not deliveries: the result of sendto() is not looked at, so a
            // finished flood reports the full count even if the system dropped some datagrams.
            ++sentCount;
        }
        ::close(fd);
        finished = true;
    }

    std::thread worker;
    std::atomic<int> sentCount {0};
    std::atomic<bool> finished {false};
};

} // namespace

// Owns one ServerUDP and plays the window's side of it: the typed channel,
// its cancel, outcomes recorded in the order they arrive.
class Harness : public QObject
{
    Q_OBJECT

public:
    using Handler = CommandChannel::Handler;
    // atMs is read from the harness's clock by the default handler. Handlers supplied by a test
    // that build an Outcome themselves put 0 there, so it says nothing in those lists.
    struct Outcome
    {
        qint32 error = 0;
        QByteArray datagram;
        qint64 atMs = 0;
    };
    // The arguments of one authorization signal, kept together so a test can check the address,
    // the port and the raw datagram of the same registration.
    struct Registration
    {
        QString host;
        quint16 port = 0;
        quint8 version = 0;
        QByteArray datagram;
        QDateTime datetime;
    };

    // The defaults describe a server that takes every door phone: any address, listening port 0
    // for any port, and idFilter -1 for any ID. ID 0 is a real filter value, not a way to switch
    // the filter off.
    Harness(quint16 commandPort, const QHostAddress &filter = QHostAddress(QHostAddress::AnyIPv4),
            quint16 listenPort = 0, int idFilter = -1, quint16 soundPort = 5758,
            const RetransmissionSchedule &schedule = RetransmissionSchedule::standard())
        : commandPort(commandPort)
    {
        clock.start();
        server = new ServerUDP(commandPort, soundPort, filter, listenPort, idFilter, nullptr);
        server->setObjectName(QStringLiteral("ServerUDP"));
        // Set before the thread starts, so the first command already follows the chosen schedule.
        server->setSchedule(schedule);
        // Queued connections run the slots in the harness's own thread, so the lists need no lock.
        // The price is that a signal arrives only while that thread runs its event loop, which is
        // why tests wait with qWait() or a QTRY macro before reading them.
        connect(server, &ServerUDP::error, this, &Harness::onError, Qt::QueuedConnection);
        connect(server, &ServerUDP::authorization, this, &Harness::onAuthorization,
                Qt::QueuedConnection);
        channel = new CommandChannel(server, this);
        // Comes last: the connections already exist, so an error raised as early as opening the
        // port is still recorded. bindFailure() depends on that.
        server->startAndWait();
    }

    ~Harness() override
    {
        // The server has no parent and is deleted here, but only once its thread has finished,
        // because destroying a QThread that still runs aborts the program. After a time-out the
        // object is left in place.
        if (stop(10000))
            delete server;
    }

    // Ends the thread as the window does; false when it did not finish in time.
    bool stop(int timeoutMs = 5000)
    {
        if (!server)
            return true;
        // A test may have stopped the thread already. The destructor then comes through here
        // again, and wait() on a finished thread returns true at once.
        server->stop();
        const bool finished = server->wait(ulong(timeoutMs));
        if (!finished)
            qWarning("the command server thread did not finish");
        return finished;
    }

    // Runs a command through the thread; its outcome goes to `to`, or to the
    // harness's list.
    void command(const QString &host, quint16 port, const QByteArray &request,
                 Handler to = Handler())
    {
        // Outcomes without a handler of their own share one list that waitOutcome() reads in
        // order. A command given its own handler leaves that list alone, so the two must not be
        // mixed when counting.
        if (!to)
            to = [this](qint32 error, const QByteArray &datagram) {
                outcomes.append({error, datagram, clock.elapsed()});
            };
        channel->execute(host, port, request, nullptr, std::move(to));
    }

    // The argument is ignored. The word emit that the tests put before this call and its
    // neighbours expands to nothing, so these are ordinary direct calls and not signals.
    void cancel(bool) { channel->cancel(); }
    void setRestart(bool value) { channel->setRestart(value); }
    void changeDestination(const QString &host, quint16 port)
    {
        channel->changeDestination(host, port);
    }
    void readPendingDatagrams() { channel->readPendingDatagrams(); }
    // Only asks the thread to end and returns at once, whereas stop() also waits for it.
    void end() { server->stop(); }

    // Waits for the next outcome; false when none came in time.
    bool waitOutcome(int timeoutMs, Outcome *outcome = nullptr)
    {
        // The next outcome is the one at index handled, whether or not it has arrived yet. After
        // waitRunning(), for instance, handled is 1 and the list holds the probe; the first real
        // command is then found at index 1. If it is there already, the loop is skipped.
        const int before = handled;
        QElapsedTimer timer;
        timer.start();
        while (outcomes.size() <= before && timer.elapsed() < timeoutMs)
            QTest::qWait(1);
        if (outcomes.size() <= before)
            return false;
        if (outcome)
            *outcome = outcomes.at(before);
        // Moves on by one even if several outcomes have come in, so the following call returns the
        // next of them without waiting. After a time-out the position stays where it was.
        handled = before + 1;
        return true;
    }

    // A command that fails before sending shows that the thread runs its events.
    bool waitRunning()
    {
        // The probe's outcome is consumed but stays in the list. That is why tests compare
        // outcomes.size() with 1 to say that nothing has completed, and with 2 after one command.
        command(QStringLiteral("?"), 1, versionRequest());
        Outcome outcome;
        return waitOutcome(5000, &outcome) && outcome.error == Protocol::CommandBadDestination;
    }

    int acceptedFrom(quint16 port) const
    {
        return int(std::count_if(registrations.begin(), registrations.end(),
                                 [port](const Registration &r) { return r.port == port; }));
    }

    quint16 commandPort;
    ServerUDP *server = nullptr;
    CommandChannel *channel = nullptr;
    QElapsedTimer clock;
    QList<Outcome> outcomes;
    int handled = 0;
    QList<Registration> registrations;
    QList<QPair<QString, bool>> errors;

public slots:
    // Queued delivery copies the arguments, which works only for types the meta-type system knows.
    // If one were not registered, the call would be dropped with a "Cannot queue" warning, and
    // cleanup() fails the test on it.
    void onAuthorization(const QString &host, const quint16 &port, const quint8 &version,
                         const QByteArray &datagram, const QDateTime &datetime)
    {
        registrations.append({host, port, version, datagram, datetime});
    }
    void onError(const QString &msg, const bool &reset) { errors.append({msg, reset}); }
};

// Each test opens its own Harness on a freshly chosen port, so no server state passes from one
// test to the next. Only the list of warnings is shared, and cleanup() resets it.
class TestServerUdp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void registrationAcknowledged();
    void listeningFilters_data();
    void listeningFilters();
    void changeDestination();
    void otherIdAcknowledgedDuringCommand();
    void commandRoundTrip();
    void lateAnswerDropped();
    void shortRequestStillSent();
    void busyAnswersProlong();
    void busyAnswerResumesLateSchedule();
    void cancel_data();
    void cancel();
    void cancelBeforeCommandOverwritten();
    void refusedWithoutSending_data();
    void refusedWithoutSending();
    void restartState_data();
    void restartState();
    void answerFromOtherAddressIgnored_data();
    void answerFromOtherAddressIgnored();
    void junkFlood();
    void stopWhileIdle();
    void bindFailure();
    void timeoutAfterSixTransmissions();
    void manyUnitsThroughOnePort();
    void answersToTheServerPort();
    void sameSequenceFromAnotherUnit();
};

// Runs once before the tests. The handler it replaces is kept so that recordWarnings() can pass
// messages on to it.
void TestServerUdp::initTestCase()
{
    previousHandler = qInstallMessageHandler(recordWarnings);
}

// Qt Test calls this after each test function and after each data row, also when the test failed.
void TestServerUdp::cleanup()
{
    // Queued calls with unregistered argument types only warn; they must not occur.
    const QStringList queueing = warnings.filter(QStringLiteral("Cannot queue"));
    // Cleared before the check, because QVERIFY2 returns from the function when it fails and the
    // old warnings would then be charged to the next test too.
    warnings.clear();
    QVERIFY2(queueing.isEmpty(), qPrintable(queueing.join(QLatin1Char('\n'))));
}

void TestServerUdp::registrationAcknowledged()
{
    const quint16 port = TestSupport::freeUdpPort();
    // 0x167E is 5758. Its two bytes differ, so the expected ending 7E 16 proves that the low byte
    // goes first.
    const quint16 soundPort = 0x167E;
    Harness harness(port, QHostAddress(QHostAddress::AnyIPv4), 0, -1, soundPort);
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port, {QStringLiteral("--id"), QStringLiteral("300")})),
             qPrintable(sim.errorText()));

    QByteArray ack;
    QVERIFY(sim.waitForReceived(isAck, 10000, &ack));
    // The acknowledgement reaches the simulator by UDP and the registration reaches the harness
    // through its event queue, so having seen the first does not mean the second has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!harness.registrations.isEmpty(), 5000);
    const Harness::Registration reg = harness.registrations.first();
    QCOMPARE(reg.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(reg.port, sim.commandPort());
    QCOMPARE(reg.version, quint8(1));
    QVERIFY(reg.datagram.size() >= Protocol::RegistrationMinSize);
    // 300 is 0x012C and does not fit in one byte, so both bytes of the ID at offset 7 are checked.
    QCOMPARE(Protocol::readU16(reg.datagram, 7), quint16(300));
    QVERIFY(qAbs(reg.datetime.msecsTo(QDateTime::currentDateTime())) < 10000);

    // The acknowledgement repeats the registration's header and names the sound port.
    const QList<QByteArray> sent = sim.sent();
    // Several registrations may have gone out by now. The one this acknowledgement belongs to is
    // found by the four sequence bytes at offset 3.
    const auto regIt = std::find_if(sent.begin(), sent.end(), [&](const QByteArray &d) {
        return isRegistration(d) && d.mid(3, 4) == ack.mid(3, 4);
    });
    QVERIFY(regIt != sent.end());
    // Thirteen header bytes with the type in byte 1 replaced, then a zero byte and the two bytes
    // of the sound port, which makes 16 in all.
    QByteArray expected = regIt->left(13);
    expected[1] = char(Protocol::RegistrationAck);
    expected.append(QByteArray::fromHex("007E16"));
    QCOMPARE(ack, expected);
}

void TestServerUdp::listeningFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("listenPort"); // -1: the simulator's own port, -2: another one
    QTest::addColumn<int>("idFilter");
    QTest::addColumn<int>("simId");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("any door phone") << "0.0.0.0" << 0 << -1 << 1 << true;
    QTest::newRow("any door phone, port set") << "0.0.0.0" << -2 << -1 << 1 << true;
    QTest::newRow("address, any port") << "127.0.0.1" << 0 << -1 << 1 << true;
    QTest::newRow("address and its port") << "127.0.0.1" << -1 << -1 << 1 << true;
    // Once an address is set, the port counts as well: a matching address with another port is
    // turned away.
    QTest::newRow("address, other port") << "127.0.0.1" << -2 << -1 << 1 << false;
    QTest::newRow("other address") << "127.0.0.2" << 0 << -1 << 1 << false;
    QTest::newRow("ID") << "0.0.0.0" << 0 << 42 << 42 << true;
    // Shows that 0 is filtered as an ID like any other value; only -1 means no ID filter.
    QTest::newRow("ID 0") << "0.0.0.0" << 0 << 0 << 0 << true;
    QTest::newRow("other ID") << "0.0.0.0" << 0 << 42 << 43 << false;
    QTest::newRow("ID, port set elsewhere") << "0.0.0.0" << -2 << 42 << 42 << true;
}

void TestServerUdp::listeningFilters()
{
    QFETCH(QString, filter);
    QFETCH(int, listenPort);
    QFETCH(int, idFilter);
    QFETCH(int, simId);
    QFETCH(bool, accepted);

    const quint16 port = TestSupport::freeUdpPort();
    const quint16 simPort = TestSupport::freeUdpPort();
    const quint16 otherPort = TestSupport::freeUdpPort();
    // Real ports are known only now, so the data rows use markers: -1 becomes the simulator's
    // port, -2 a different one, and 0 stays 0 for any port.
    const quint16 listen = listenPort == -1 ? simPort : listenPort == -2 ? otherPort : 0;
    Harness harness(port, QHostAddress(filter), listen, idFilter);
    // The server is known to be handling events before the simulator starts, so a missing
    // acknowledgement cannot be blamed on a slow start.
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port,
                               {QStringLiteral("--port"), QString::number(simPort),
                                QStringLiteral("--id"), QString::number(simId)})),
             qPrintable(sim.errorText()));

    if (accepted) {
        QVERIFY(sim.waitForReceived(isAck, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(harness.acceptedFrom(simPort) > 0, 5000);
    } else {
        // Several registrations pass by without an acknowledgement.
        QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^> \\S+ 0101")), 5000));
        // At one registration every 200 ms about six more follow in this time. Asking for only
        // three leaves room for a slow machine, and the count proves that the silence is the
        // filter's doing and not the simulator's.
        QTest::qWait(1200);
        QVERIFY(countOf(sim.sent(), isRegistration) >= 3);
        QCOMPARE(countOf(sim.received(), isAck), 0);
        QCOMPARE(harness.registrations.size(), 0);
    }
}

void TestServerUdp::changeDestination()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port, QHostAddress(QStringLiteral("127.0.0.2")), 0, -1);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port)), qPrintable(sim.errorText()));

    // The answer of a door phone outside the address filter is not taken.
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    QVERIFY(sim.waitForSent([](const QByteArray &d) { return Protocol::readU8(d, 1) == 4; }, 5000));
    // Long enough to pass the first time-out of 500 ms, so the answer to a second transmission is
    // covered too.
    QTest::qWait(700);
    QCOMPARE(harness.outcomes.size(), 1); // the readiness probe only: nothing yet
    // The command is still open and would go on through its schedule; cancelling it clears the way
    // for the second command to the same door phone.
    emit harness.cancel(true);
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(2000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandCancelled));
    QCOMPARE(countOf(sim.received(), isAck), 0);

    // No new simulator is needed: it keeps registering, so the new filter shows in the
    // acknowledgement of one of its next registrations.
    emit harness.changeDestination(QStringLiteral("127.0.0.1"), sim.commandPort());
    QVERIFY(sim.waitForReceived(isAck, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(harness.acceptedFrom(sim.commandPort()) > 0, 5000);
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    QVERIFY(harness.waitOutcome(5000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
    QVERIFY(outcome.datagram.size() >= Protocol::VersionAnswerMinSize);
}

void TestServerUdp::otherIdAcknowledgedDuringCommand()
{
    const quint16 port = TestSupport::freeUdpPort();
    // The ID filter 7 fits only the first simulator. That one is started with --no-answer, so the
    // command sent to it stays open while the second, with ID 9, is watched.
    Harness harness(port, QHostAddress(QHostAddress::AnyIPv4), 0, 7);
    QVERIFY(harness.waitRunning());
    SimProcess target;
    QVERIFY2(target.start(simArgs(
                     port,
                     {QStringLiteral("--id"), QStringLiteral("7"), QStringLiteral("--no-answer")})),
             qPrintable(target.errorText()));
    SimProcess other;
    QVERIFY2(other.start(simArgs(port, {QStringLiteral("--id"), QStringLiteral("9")})),
             qPrintable(other.errorText()));

    QVERIFY(target.waitForReceived(isAck, 10000));
    // About four registrations of the second simulator go by, and none may be acknowledged while
    // no command is running.
    QTest::qWait(800);
    QCOMPARE(countOf(other.received(), isAck), 0);
    QCOMPARE(harness.acceptedFrom(other.commandPort()), 0);

    // From here on a command is under way, and for that time a registration with a different ID is
    // acknowledged as well.
    harness.command(QStringLiteral("127.0.0.1"), target.commandPort(), versionRequest(7));
    QVERIFY(target.waitForReceived(isRequest, 5000));
    QVERIFY(other.waitForReceived(isAck, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(harness.acceptedFrom(other.commandPort()) > 0, 5000);
    QCOMPARE(harness.registrations.last().host, QStringLiteral("127.0.0.1"));

    emit harness.cancel(true);
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(5000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandCancelled));

    // Idle again: the ID filter applies once more.
    QTest::qWait(100);
    // The 100 ms before this let acknowledgements already on their way arrive, so that they are
    // not counted against the idle state.
    other.clear();
    // The harness's list is never cleared and still holds what was accepted during the command, so
    // the check compares with this count and not with zero.
    const int before = harness.acceptedFrom(other.commandPort());
    QTest::qWait(800);
    QVERIFY(countOf(other.sent(), isRegistration) >= 2);
    QCOMPARE(countOf(other.received(), isAck), 0);
    QCOMPARE(harness.acceptedFrom(other.commandPort()), before);
}

void TestServerUdp::commandRoundTrip()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port, {QStringLiteral("--type"), QStringLiteral("4")})),
             qPrintable(sim.errorText()));

    const QByteArray request = versionRequest();
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), request);
    Harness::Outcome first;
    QVERIFY(harness.waitOutcome(5000, &first));
    QCOMPARE(first.error, qint32(Protocol::CommandOk));
    QVERIFY(first.datagram.size() >= Protocol::VersionAnswerMinSize);
    QCOMPARE(Protocol::readU8(first.datagram, 1), quint8(Protocol::Answer));
    // Byte 22 of the version answer carries the value given with --type, which shows that the
    // datagram reached the handler with its contents intact.
    QCOMPARE(Protocol::readU8(first.datagram, 22), quint8(4));

    // The request went out once, unchanged but for the stamped sequence. The
    // simulator's trace of it may come after its answer.
    QVERIFY(sim.waitForReceived([](const QByteArray &d) { return isRequest(d); }, 5000));
    QList<QByteArray> requests;
    for (const QByteArray &d : sim.received()) {
        if (isRequest(d))
            requests.append(d);
    }
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().size(), request.size());
    // Bytes 0 to 2 and everything from 7 on must equal the caller's request. Bytes 3 to 6 are left
    // out because the thread stamps its sequence there, and the answer has to repeat exactly those
    // four.
    QCOMPARE(requests.first().mid(7), request.mid(7));
    QCOMPARE(requests.first().left(3), request.left(3));
    QCOMPARE(first.datagram.mid(3, 4), requests.first().mid(3, 4));

    // The next command stamps the next sequence value and reaches only its own
    // handler.
    QList<qint32> other;
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest(),
                    [&other](qint32 error, const QByteArray &) { other.append(error); });
    QTRY_COMPARE_WITH_TIMEOUT(other.size(), 1, 5000);
    QCOMPARE(other.first(), qint32(Protocol::CommandOk));
    // Gives a second, unwanted outcome time to show up before the counts are compared.
    QTest::qWait(300);
    QCOMPARE(harness.outcomes.size(), 2); // probe and the first command
    QCOMPARE(other.size(), 1);

    requests.clear();
    for (const QByteArray &d : sim.received()) {
        if (isRequest(d))
            requests.append(d);
    }
    QCOMPARE(requests.size(), 2);
    // The counter runs on from one command to the next, so the second request to this door phone
    // carries exactly one more than the first.
    QCOMPARE(Protocol::readU32(requests.at(1), 3), Protocol::readU32(requests.at(0), 3) + 1);
}

void TestServerUdp::lateAnswerDropped()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    RawPeer peer;
    QVERIFY(peer.bind());

    const QByteArray request = versionRequest();
    harness.command(QStringLiteral("127.0.0.1"), peer.port(), request);
    const QByteArray first = peer.next(3000);
    QVERIFY(isRequest(first));
    // No answer was given, so after 500 ms the request goes out again. It carries a new sequence
    // value but is otherwise the same, the time in its header included.
    const QByteArray second = peer.next(3000);
    QVERIFY(isRequest(second));
    QCOMPARE(Protocol::readU32(second, 3), Protocol::readU32(first, 3) + 1);
    QCOMPARE(second.mid(7), first.mid(7));

    // At about 700 ms the answer to the first transmission arrives: too late.
    QTest::qWait(150);
    // The filling letters tell the two answers apart: L belongs to the first transmission and G to
    // the second. Only the sequence of the latest transmission is accepted, so L must not complete
    // the command.
    peer.send(Protocol::buildAnswer(first, 0, QByteArray(24, 'L')), port);
    QTest::qWait(150);
    QCOMPARE(harness.outcomes.size(), 1);
    // Sent at roughly 800 ms, well before the third transmission at 1500 ms would make the second
    // one's sequence out of date as well.
    peer.send(Protocol::buildAnswer(second, 0, QByteArray(24, 'G')), port);

    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(3000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
    QCOMPARE(outcome.datagram, Protocol::buildAnswer(second, 0, QByteArray(24, 'G')));
}

void TestServerUdp::shortRequestStillSent()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    RawPeer peer;
    QVERIFY(peer.bind());

    // 13 bytes is the shortest request that is sent; refusedWithoutSending() shows that 12 are
    // refused.
    const QByteArray request = versionRequest().left(13);
    harness.command(QStringLiteral("127.0.0.1"), peer.port(), request);
    const QByteArray sent = peer.next(3000);
    QCOMPARE(sent.size(), 13);
    QCOMPARE(sent.mid(7), request.mid(7));

    // A 13-byte answer has no result code, so it is no request for more time.
    QByteArray answer = sent;
    // The request becomes its own answer by changing only the type in byte 1, so the sequence
    // matches. The result code would be at offset 13, just past the end of this datagram.
    answer[1] = char(Protocol::Answer);
    peer.send(answer, port);
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(3000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
    QCOMPARE(outcome.datagram, answer);
}

void TestServerUdp::busyAnswersProlong()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    // The 3 s between the answers is shorter than the 4 s of patience that each of them grants, so
    // every new one arrives before the request would be sent again.
    QVERIFY2(sim.start(simArgs(port,
                               {QStringLiteral("--busy"), QStringLiteral("4"),
                                QStringLiteral("--busy-interval"), QStringLiteral("3000")})),
             qPrintable(sim.errorText()));

    const qint64 started = harness.clock.elapsed();
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(20000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
    // Zero here shows that the final answer completed the command and not one of the four that
    // asked for time.
    QCOMPARE(Protocol::readU8(outcome.datagram, Protocol::ResultCodeOffset), quint8(0));
    // Four answers of "wait" 3 s apart, then the real one at about 12 s.
    QVERIFY2(outcome.atMs - started > 11000, qPrintable(QString::number(outcome.atMs - started)));
    const QList<QByteArray> sent = sim.sent();
    QCOMPARE(int(std::count_if(sent.begin(), sent.end(),
                               [](const QByteArray &d) {
                                   return Protocol::readU8(d, 1) == Protocol::Answer
                                           && Protocol::readU8(d, 13) == Protocol::ResultBusy;
                               })),
             4);
    // Each such answer holds the request back: it was never sent again.
    QCOMPARE(countOf(sim.received(), isRequest), 1);
}

void TestServerUdp::busyAnswerResumesLateSchedule()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    RawPeer peer;
    QVERIFY(peer.bind());

    harness.command(QStringLiteral("127.0.0.1"), peer.port(), versionRequest());
    const QByteArray first = peer.next(3000);
    QVERIFY(isRequest(first));
    // Only the first transmission is answered, and with a request for more time; after that the
    // peer stays silent and watches what the thread sends.
    peer.send(Protocol::buildAnswer(first, Protocol::ResultBusy), port);
    QElapsedTimer timer;
    timer.start();

    // After the 4 s of waiting the schedule goes on with its fifth transmission
    // (8 s time-out), then its sixth.
    const QByteArray fifth = peer.next(6000);
    const qint64 fifthAt = timer.elapsed();
    QVERIFY(isRequest(fifth));
    // The 4 s are allowed to come 200 ms early, because the timer here starts only after the
    // answer was sent, and up to a second late.
    QVERIFY2(fifthAt > 3800 && fifthAt < 5000, qPrintable(QString::number(fifthAt)));
    // The sequence is just one higher than the first: the second to fourth transmissions of the
    // schedule were skipped, not sent unseen.
    QCOMPARE(Protocol::readU32(fifth, 3), Protocol::readU32(first, 3) + 1);
    const QByteArray sixth = peer.next(10000);
    const qint64 sixthAt = timer.elapsed();
    QVERIFY(isRequest(sixth));
    QVERIFY2(sixthAt - fifthAt > 7800 && sixthAt - fifthAt < 9000,
             qPrintable(QString::number(sixthAt - fifthAt)));
    QCOMPARE(harness.outcomes.size(), 1);

    emit harness.cancel(true);
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(2000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandCancelled));
}

void TestServerUdp::cancel_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("cancelAfterMs");

    // 800 ms lies between the second transmission at 500 ms and the third at 1500 ms, so the
    // cancel meets a command that is waiting after a repeat.
    QTest::newRow("no answer, after a retransmission")
            << QStringList {QStringLiteral("--no-answer")} << 800;
    // With a thousand such answers set, the simulator does not run out of them during the test, so
    // the command can end only by the cancel.
    QTest::newRow("while the door phone asks for time")
            << QStringList {QStringLiteral("--busy"), QStringLiteral("1000")} << 3500;
}

void TestServerUdp::cancel()
{
    QFETCH(QStringList, options);
    QFETCH(int, cancelAfterMs);

    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port, options)), qPrintable(sim.errorText()));

    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    QVERIFY(sim.waitForReceived(isRequest, 5000));
    QTest::qWait(cancelAfterMs);
    QCOMPARE(harness.outcomes.size(), 1);
    // Taken before the cancel, so the difference below covers the whole way through the thread and
    // back. The limit of 500 ms shows that the cancel does not wait for the current time-out.
    const qint64 cancelledAt = harness.clock.elapsed();
    emit harness.cancel(true);
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(5000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandCancelled));
    QVERIFY(outcome.datagram.isEmpty());
    QVERIFY2(outcome.atMs - cancelledAt < 500,
             qPrintable(QString::number(outcome.atMs - cancelledAt)));

    // Exactly one outcome, and the thread takes the next command.
    QTest::qWait(300);
    QCOMPARE(harness.outcomes.size(), 2);
    harness.command(QStringLiteral("?"), 1, versionRequest());
    QVERIFY(harness.waitOutcome(5000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandBadDestination));
}

void TestServerUdp::cancelBeforeCommandOverwritten()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port)), qPrintable(sim.errorText()));

    // Nothing is running yet, so this cancel has nothing to end. It must not linger and hit the
    // command that follows.
    emit harness.cancel(true);
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(5000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
}

void TestServerUdp::refusedWithoutSending_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // -1: the peer's port
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("error");

    QTest::newRow("placeholder host") << "?" << -1 << 21 << int(Protocol::CommandBadDestination);
    // White space around the host, a tab included, does not hide the placeholder.
    QTest::newRow("placeholder with spaces")
            << "  ?\t " << -1 << 21 << int(Protocol::CommandBadDestination);
    QTest::newRow("port 0") << "127.0.0.1" << 0 << 21 << int(Protocol::CommandBadDestination);
    // Both faults at once: the destination is judged before the length, so the bad destination is
    // what gets reported.
    QTest::newRow("placeholder and short")
            << " ? " << -1 << 5 << int(Protocol::CommandBadDestination);
    // One byte below the shortest request that is accepted.
    QTest::newRow("12 bytes") << "127.0.0.1" << -1 << 12 << int(Protocol::CommandTooShort);
    QTest::newRow("empty request") << "127.0.0.1" << -1 << 0 << int(Protocol::CommandTooShort);
}

void TestServerUdp::refusedWithoutSending()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, size);
    QFETCH(int, error);

    const quint16 commandPort = TestSupport::freeUdpPort();
    Harness harness(commandPort);
    QVERIFY(harness.waitRunning());
    RawPeer peer;
    QVERIFY(peer.bind());

    // left() cuts the request to the row's size; where the row asks for 21 bytes, the length is
    // not the reason for the refusal.
    harness.command(host, quint16(port == -1 ? peer.port() : port), versionRequest().left(size));
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(2000, &outcome));
    QCOMPARE(outcome.error, qint32(error));
    QVERIFY(outcome.datagram.isEmpty());
    QVERIFY(peer.next(300).isEmpty());
    QTest::qWait(200);
    // The probe and one refusal. The wait before it would reveal a refused command that completes
    // twice.
    QCOMPARE(harness.outcomes.size(), 2);
}

void TestServerUdp::restartState_data()
{
    QTest::addColumn<int>("command"); // 0: setRestart(true) without a command

    QTest::newRow("settings write") << int(Protocol::CommandWriteSettings);
    QTest::newRow("MAC change") << int(Protocol::CommandChangeMac);
    QTest::newRow("set by the window") << 0;
    // The counter-case: a command that does not restart the door phone must leave acknowledging as
    // it was, which shows that the other rows do not stop it merely by sending something.
    QTest::newRow("version query keeps acknowledging") << int(Protocol::CommandQueryVersion);
}

void TestServerUdp::restartState()
{
    QFETCH(int, command);

    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port, {QStringLiteral("--restart-delay"), QStringLiteral("100")})),
             qPrintable(sim.errorText()));
    // Registrations are acknowledged before the command, so their absence afterwards is a change
    // and not the starting state.
    QVERIFY(sim.waitForReceived(isAck, 10000));

    const quint32 pin = Protocol::pinFromText(QStringLiteral("1234"));
    QByteArray request = Protocol::buildRequestHeader(quint8(command), 1, pin,
                                                      QDateTime::currentMSecsSinceEpoch());
    if (command == Protocol::CommandWriteSettings) {
        // Same identity and ports: the simulator stays where it is.
        Protocol::NetSettingsRecord record;
        record.deviceIp = QHostAddress(QStringLiteral("127.0.0.1")).toIPv4Address();
        record.subnetMask = 0xFF000000;
        record.gateway = record.deviceIp;
        record.serverIp = record.deviceIp;
        record.serverPort = port;
        record.devicePort = sim.commandPort();
        record.soundPort = sim.soundPort();
        record.deviceNumber = 1;
        record.pin = pin;
        record.authorizationTimeout = 30;
        request += record.toBytes();
    } else if (command == Protocol::CommandChangeMac) {
        request += Protocol::buildMacParams(QByteArray::fromHex("02AABBCCDDEE"));
    }

    if (command == 0) {
        emit harness.setRestart(true);
        // The probe is sent after the call, so its outcome shows that the thread has been handling
        // events since then, before registrations are counted.
        QVERIFY(harness.waitRunning());
    } else {
        harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), request);
        Harness::Outcome outcome;
        QVERIFY(harness.waitOutcome(10000, &outcome));
        QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
        QCOMPARE(Protocol::readU8(outcome.datagram, 2), quint8(command));
    }

    // The door phone registers again; while restarting, nothing is acknowledged.
    QTest::qWait(100);
    // Dropped after a short pause, so acknowledgements sent before the restart state took hold do
    // not count.
    sim.clear();
    const int before = harness.registrations.size();
    // Room for about seven registrations at 200 ms each, of which three are required.
    QTest::qWait(1500);
    QVERIFY(countOf(sim.sent(), isRegistration) >= 3);
    if (command == Protocol::CommandQueryVersion) {
        QVERIFY(countOf(sim.received(), isAck) >= 3);
        return;
    }
    QCOMPARE(countOf(sim.received(), isAck), 0);
    QCOMPARE(harness.registrations.size(), before);

    // Leaving the restart state is up to the caller here; from then on the next registration is
    // acknowledged again.
    emit harness.setRestart(false);
    QVERIFY(sim.waitForReceived(isAck, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(harness.registrations.size() > before, 5000);
}

void TestServerUdp::answerFromOtherAddressIgnored_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("idFilter");

    QTest::newRow("any door phone") << "0.0.0.0" << -1;
    QTest::newRow("ID") << "0.0.0.0" << 1;
    QTest::newRow("address, any port") << "127.0.0.1" << -1;
}

void TestServerUdp::answerFromOtherAddressIgnored()
{
    QFETCH(QString, filter);
    QFETCH(int, idFilter);

    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port, QHostAddress(filter), 0, idFilter);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port, {QStringLiteral("--no-answer")})),
             qPrintable(sim.errorText()));

    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    QByteArray request;
    QVERIFY(sim.waitForReceived(isRequest, 5000, &request));
    // Both peers send exactly these bytes, so only the source address can make the difference
    // between them.
    const QByteArray answer = Protocol::buildAnswer(request, 0, QByteArray(24, 'A'));

    // Another machine repeating the header is not the door phone that was asked.
    RawPeer stranger;
    if (!stranger.bind(QStringLiteral("127.0.0.2")))
        QFAIL("cannot bind 127.0.0.2");
    stranger.send(answer, port);
    // The waiting is kept short: after 500 ms the request would go out again with a new sequence,
    // and this answer would then be dropped as late whoever sent it.
    QTest::qWait(200);
    QCOMPARE(harness.outcomes.size(), 1);

    // The door phone's address answers; its source port is not checked.
    RawPeer samePlace;
    QVERIFY(samePlace.bind());
    samePlace.send(answer, port);
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(3000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
    QCOMPARE(outcome.datagram, answer);
}

void TestServerUdp::junkFlood()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    // The answer is held back for 300 ms so that the command is open while the junk comes in, and
    // the long interval keeps further registrations out of the way.
    QVERIFY2(sim.start(simArgs(port,
                               {QStringLiteral("--answer-delay"), QStringLiteral("300"),
                                QStringLiteral("--interval"), QStringLiteral("100000")})),
             qPrintable(sim.errorText()));

    {
        // This flood comes from the address of the door phone that was asked, so its answer-shaped
        // datagrams pass the address check and must fail on the header. The second flood comes
        // from a different address.
        JunkFlood flood(port, 4000, 20241218);
        JunkFlood foreign(port, 1000, 77, "127.0.0.2");
        harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
        Harness::Outcome outcome;
        // UDP may lose the request or its answer among the junk, so the limit leaves time for
        // several retransmissions.
        QVERIFY(harness.waitOutcome(30000, &outcome));
        QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
        QVERIFY(outcome.datagram.size() >= Protocol::VersionAnswerMinSize);
        flood.join();
        foreign.join();
        QCOMPARE(flood.sent(), 4000);
    }

    // A flood while idle does not keep the thread from its events.
    JunkFlood idleFlood(port, 3000, 99);
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(30000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
    idleFlood.join();

    // The 20 ms that follow let the flood get going, so the thread is asked to stop while
    // datagrams keep arriving.
    JunkFlood stopFlood(port, 3000, 5);
    QTest::qWait(20);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(harness.stop(10000));
    // The thread must notice the stop between datagrams; waiting for the socket to run empty would
    // let the flood decide when it ends.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    stopFlood.join();
}

void TestServerUdp::stopWhileIdle()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    QElapsedTimer timer;
    timer.start();
    emit harness.end();
    QVERIFY(harness.server->wait(5000));
    // An idle thread has to wake up for the stop itself and not for some later time-out.
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(harness.errors.isEmpty());

    // The port is free again.
    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress(QHostAddress::AnyIPv4), port));
}

void TestServerUdp::bindFailure()
{
    const quint16 port = TestSupport::freeUdpPort();
    QUdpSocket holder;
    // Holds the port without sharing it, so the server's own attempt to open it has to fail.
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), port, QUdpSocket::DontShareAddress));

    Harness harness(port);
    QTRY_COMPARE_WITH_TIMEOUT(harness.errors.size(), 1, 5000);
    // The thread without a socket waits to be stopped, so nothing the window
    // queues meanwhile can reach a thread that has ended; the stop is prompt.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(harness.stop());
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    const QString prefix = QStringLiteral("Открытие порта %1 команд: ").arg(port);
    QVERIFY2(harness.errors.first().first.startsWith(prefix),
             qPrintable(harness.errors.first().first));
    // The reason after the prefix comes from the system and varies, so it is only required to be
    // there.
    QVERIFY(harness.errors.first().first.size() > prefix.size());
    QCOMPARE(harness.errors.first().second, true);
}

void TestServerUdp::timeoutAfterSixTransmissions()
{
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port, {QStringLiteral("--answer-earlier")})),
             qPrintable(sim.errorText()));

    // Every transmission after the first draws an answer to the one before it:
    // all late, all dropped.
    harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
    const qint64 started = harness.clock.elapsed();
    QList<qint64> arrivals;
    // Ends when the probe's outcome has been joined by the time-out. The 40 s limit keeps a
    // command that never completes from hanging the test.
    while (harness.outcomes.size() < 2 && harness.clock.elapsed() - started < 40000) {
        QTest::qWait(2);
        const int count = countOf(sim.received(), isRequest);
        // Requests that appeared since the last look all get the present time, so the arrivals are
        // only as exact as this polling and the simulator's trace.
        while (arrivals.size() < count)
            arrivals.append(harness.clock.elapsed() - started);
    }
    Harness::Outcome outcome;
    QVERIFY(harness.waitOutcome(1000, &outcome));
    QCOMPARE(outcome.error, qint32(Protocol::CommandTimeout));
    QVERIFY(outcome.datagram.isEmpty());
    const qint64 total = outcome.atMs - started;
    // The six time-outs double from 500 ms: 500 + 1000 + 2000 + 4000 + 8000 + 16000 = 31500 ms.
    QVERIFY2(total >= 31000 && total < 35000, qPrintable(QString::number(total)));

    QList<QByteArray> requests;
    for (const QByteArray &d : sim.received()) {
        if (isRequest(d))
            requests.append(d);
    }
    QCOMPARE(requests.size(), 6);
    QCOMPARE(arrivals.size(), 6);
    // Nominal start of each transmission, the sum of the time-outs before it: the fourth, for
    // instance, starts at 500 + 1000 + 2000 = 3500 ms.
    const qint64 expected[] = {0, 500, 1500, 3500, 7500, 15500};
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(Protocol::readU32(requests.at(i), 3), Protocol::readU32(requests.at(0), 3) + i);
        if (i > 0) {
            const qint64 gap = arrivals.at(i) - arrivals.at(i - 1);
            const qint64 nominal = expected[i] - expected[i - 1];
            // For i = 3 the nominal gap is 3500 - 1500 = 2000 ms, so anything from 1901 to 2999 ms
            // passes. Being late is tolerated far more than being early.
            QVERIFY2(gap > nominal - 100 && gap < nominal + 1000,
                     qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
        }
    }
    // Six transmissions but five answers, because the first has no earlier one to answer. It
    // proves that the command timed out although answers did arrive.
    QCOMPARE(
            countOf(sim.sent(),
                    [](const QByteArray &d) { return Protocol::readU8(d, 1) == Protocol::Answer; }),
            5);
}

void TestServerUdp::manyUnitsThroughOnePort()
{
    // Sixteen units at their own addresses, all asked at once through one
    // command socket: unit 5 never answers, unit 9 refuses every request with
    // result code 3. Each unit gets its own answers, one request at a time.
    const quint16 port = TestSupport::freeUdpPort();
    // The short schedule keeps the three full time-outs of the silent unit within reasonable time.
    Harness harness(port, QHostAddress(QHostAddress::AnyIPv4), 0, -1, 5758,
                    TestSupport::shortSchedule());
    QVERIFY(harness.waitRunning());
    constexpr int Units = 16;
    constexpr int Silent = 5;
    constexpr int Refusing = 9;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < Units; ++i) {
        QStringList extra {QStringLiteral("--bind"), QStringLiteral("127.0.0.%1").arg(i + 2),
                           QStringLiteral("--type"), QString::number(i % 7 + 1)};
        if (i == Silent)
            extra << QStringLiteral("--no-answer");
        if (i == Refusing)
            extra << QStringLiteral("--answer-result") << QStringLiteral("3");
        sims.push_back(std::make_unique<SimProcess>());
        QVERIFY2(sims.back()->start(simArgs(port, extra)), qPrintable(sims.back()->errorText()));
    }

    constexpr int Rounds = 3;
    QVector<QList<Harness::Outcome>> outcomes(Units);
    QElapsedTimer timer;
    timer.start();
    // All 48 commands are handed over before any outcome is awaited, so three are pending for each
    // unit. Every handler keeps its own copy of i and files the outcome under the right unit.
    for (int round = 0; round < Rounds; ++round) {
        for (int i = 0; i < Units; ++i)
            harness.command(sims[size_t(i)]->commandHost(), sims[size_t(i)]->commandPort(),
                            versionRequest(),
                            [&outcomes, i](qint32 error, const QByteArray &answer) {
                                outcomes[i].append({error, answer, 0});
                            });
    }
    QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(outcomes.begin(), outcomes.end(),
                        [](const QList<Harness::Outcome> &list) { return list.size() == Rounds; }),
            30000);
    for (int i = 0; i < Units; ++i) {
        for (const Harness::Outcome &outcome : qAsConst(outcomes[i])) {
            if (i == Silent) {
                QCOMPARE(outcome.error, qint32(Protocol::CommandTimeout));
                continue;
            }
            QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
            // A refusal still completes with CommandOk, since that only says an answer came.
            // Whoever sends a command has to read the result code to learn whether it was carried
            // out.
            QCOMPARE(Protocol::readU8(outcome.datagram, Protocol::ResultCodeOffset),
                     quint8(i == Refusing ? 3 : 0));
            // The type in the answer must be that of the unit asked; neighbours have different
            // types, so a mix-up between them would show.
            if (i != Refusing)
                QCOMPARE(Protocol::readU8(outcome.datagram, 22), quint8(i % 7 + 1));
        }
    }
    // The silent unit's three time-outs ran one after the other while the
    // others were answered: three whole (short) schedules, not sixteen.
    const qint64 whole = TestSupport::shortSchedule().wholeMs();
    // Only the lower limit is checked here, with 100 ms of slack: time-outs running side by side
    // would finish much sooner. The 30 s allowed above is the upper limit.
    QVERIFY2(timer.elapsed() >= 3 * whole - 100, qPrintable(QString::number(timer.elapsed())));
    // One request at a time per unit: the silent one heard its requests'
    // transmissions strictly in turn, six of each.
    QList<QByteArray> requests;
    for (const QByteArray &d : sims[Silent]->received()) {
        if (isRequest(d))
            requests.append(d);
    }
    QCOMPARE(requests.size(), 3 * 6);
    for (int i = 1; i < requests.size(); ++i)
        QVERIFY(Protocol::readU32(requests.at(i), 3) > Protocol::readU32(requests.at(i - 1), 3));
    // Everyone was acknowledged on the same port.
    for (int i = 0; i < Units; ++i)
        QVERIFY(countOf(sims[size_t(i)]->received(), isAck) >= 1);
}

void TestServerUdp::answersToTheServerPort()
{
    // A unit that sends its answers to the port it registers with rather than
    // to the request's source: the command port is both here.
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    SimProcess sim;
    QVERIFY2(sim.start(simArgs(port, {QStringLiteral("--answer-to"), QStringLiteral("server")})),
             qPrintable(sim.errorText()));
    // Repeated to show that an answer arriving this way leaves the thread ready for the next
    // command.
    for (int i = 0; i < 3; ++i) {
        harness.command(QStringLiteral("127.0.0.1"), sim.commandPort(), versionRequest());
        Harness::Outcome outcome;
        QVERIFY(harness.waitOutcome(5000, &outcome));
        QCOMPARE(outcome.error, qint32(Protocol::CommandOk));
    }
}

void TestServerUdp::sameSequenceFromAnotherUnit()
{
    // Two raw units at different addresses, both asked at once. The second
    // answers with the header of the first one's request (its sequence, ID,
    // PIN), as a unit whose own counter happened to match would: that answer
    // completes nothing. Then each unit's own answer completes its own
    // command. All within the first transmission's 500 ms.
    const quint16 port = TestSupport::freeUdpPort();
    Harness harness(port);
    QVERIFY(harness.waitRunning());
    RawPeer first;
    RawPeer second;
    QVERIFY(first.bind(QStringLiteral("127.0.0.2")));
    QVERIFY(second.bind(QStringLiteral("127.0.0.3")));
    QList<Harness::Outcome> firstOutcomes;
    QList<Harness::Outcome> secondOutcomes;
    // Both requests use the same ID and PIN, so those fields cannot help to tell the units apart.
    harness.command(QStringLiteral("127.0.0.2"), first.port(), versionRequest(1),
                    [&](qint32 error, const QByteArray &answer) {
                        firstOutcomes.append({error, answer, 0});
                    });
    harness.command(QStringLiteral("127.0.0.3"), second.port(), versionRequest(1),
                    [&](qint32 error, const QByteArray &answer) {
                        secondOutcomes.append({error, answer, 0});
                    });
    const QByteArray toFirst = first.next(3000);
    const QByteArray toSecond = second.next(3000);
    QVERIFY(isRequest(toFirst));
    QVERIFY(isRequest(toSecond));

    const QHostAddress local(QHostAddress::LocalHost);
    // Carries the letter B under the header of the first unit's request. Were it accepted for the
    // first command, the check for the letter A below would fail as well.
    second.socket.writeDatagram(Protocol::buildAnswer(toFirst, 0, QByteArray(1, 'B')), local, port);
    QTest::qWait(100);
    QVERIFY(firstOutcomes.isEmpty());
    QVERIFY(secondOutcomes.isEmpty());

    first.socket.writeDatagram(Protocol::buildAnswer(toFirst, 0, QByteArray(1, 'A')), local, port);
    second.socket.writeDatagram(Protocol::buildAnswer(toSecond, 0, QByteArray(1, 'B')), local,
                                port);
    // The 400 ms limit, like the 100 ms pause before, keeps the exchange near the first
    // transmission; a repeat would carry a new sequence and these answers would be late.
    QTRY_COMPARE_WITH_TIMEOUT(firstOutcomes.size() + secondOutcomes.size(), 2, 400);
    QCOMPARE(firstOutcomes.first().error, qint32(Protocol::CommandOk));
    QCOMPARE(firstOutcomes.first().datagram.right(1), QByteArray(1, 'A'));
    QCOMPARE(secondOutcomes.first().error, qint32(Protocol::CommandOk));
    QCOMPARE(secondOutcomes.first().datagram.right(1), QByteArray(1, 'B'));
}

// Creates a QCoreApplication, so no display is needed, while qWait() and the queued connections
// still have an event loop to run in.
QTEST_GUILESS_MAIN(TestServerUdp)
#include "tst_serverudp.moc"
