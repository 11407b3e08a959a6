// The session library as both front ends use it: the command session on a
// free port, its registrations as values, and the settings-write and
// MAC-change jobs against the simulator and a raw door phone, with a
// recording arp stub.
#include "arpflush.h"
#include "arpstub.h"
#include "commandchannel.h"
#include "commandserverfixture.h"
#include "commandsession.h"
#include "macchangejob.h"
#include "netsettingscommand.h"
#include "settingswritejob.h"
#include "simprocess.h"
#include "testsupport.h"
#include "unitregistration.h"

#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace Protocol;
using TestSupport::RawDoorPhone;
using TestSupport::SimProcess;

namespace {

// Held in the encoded form that the job targets below carry, so the unit under test must hold the
// PIN "1234" for a request to be accepted as its own.
const quint32 Pin1234 = pinFromText(QStringLiteral("1234"));

// A failed start is only logged, and the session is returned anyway: bindFailureSaysWhy() needs
// the stopped object to read its error. Other callers have to check isRunning() or rely on later
// steps failing.
std::unique_ptr<CommandSession> startSession(quint16 port = 0)
{
    CommandSession::Settings settings;
    // With port 0 the system picks the port, so callers must ask boundPort() for the real one
    // instead of reusing this value.
    settings.commandPort = port;
    settings.soundPort = TestSupport::freeUdpPort();
    settings.schedule = TestSupport::shortSchedule();
    auto session = std::make_unique<CommandSession>(settings);
    if (!session->start())
        qWarning("session: %s", qPrintable(session->errorText()));
    return session;
}

} // namespace

// Each test builds its own session and units, so only the arp stub is shared between them. Results
// come in through signals, which the QTRY macros let through by running the event loop while they
// wait.
class TestSession : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. If the stub can't be installed, QtTest skips the tests, so
    // no job is run without it.
    void initTestCase() { QVERIFY2(arp.install(), qPrintable(arp.errorText())); }
    // QtTest calls this before each test and each data row, so the exact comparisons with
    // arp.calls() see only the calls of the current row.
    void init() { arp.clear(); }
    void registrationValue_data();
    void registrationValue();
    void sessionPublishesRegistrations();
    void bindFailureSaysWhy();
    void settingsWriteFollowsTheUnit();
    void settingsWriteRefusedEndsRestart();
    void macChangeFlushesWhateverCameOfIt_data();
    void macChangeFlushesWhateverCameOfIt();
    void arpArgumentChecked_data();
    void arpArgumentChecked();

private:
    TestSupport::ArpStub arp;
};

void TestSession::registrationValue_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    // Version 1, type 1, command 0, sequence 7, ID 0x0102, PIN "1234", type 4,
    // version 3.1, 21 bytes unread, events, status bytes 0x49 and 0x03.
    const QByteArray registration = QByteArray::fromHex("01010007000000020131323334"
                                                        "040301"
                                                        "000000000000000000000000000000000000000000"
                                                        "01020304"
                                                        "4903");
    QTest::newRow("registration") << registration << true;
    // The full datagram is 43 bytes: 13 up to the end of the PIN, 3 for type and version, 21
    // unread, 4 events and 2 status bytes. Cutting it to 42 loses just the last status byte, which
    // must be enough to make it invalid.
    QTest::newRow("one byte short") << registration.left(42) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestSession::registrationValue()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, valid);
    const QDateTime time = QDateTime::currentDateTime();
    const UnitRegistration value =
            UnitRegistration::fromDatagram(QStringLiteral("127.0.0.5"), 6000, datagram, time);
    // A datagram that can't be read gives a null value, not an error, so isNull() has to be the
    // exact opposite of the row's "valid".
    QCOMPARE(!value.isNull(), valid);
    if (!valid)
        return;
    QCOMPARE(value.address, QStringLiteral("127.0.0.5"));
    QCOMPARE(value.port, quint16(6000));
    QCOMPARE(value.protocolVersion, quint8(1));
    // The ID is sent low byte first: the bytes 02 01 in the datagram make 0x0102.
    QCOMPARE(value.deviceId, quint16(0x0102));
    QCOMPARE(pinText(value.pin), QStringLiteral("1234"));
    QCOMPARE(value.hardwareType, quint8(4));
    QCOMPARE(value.versionMajor, quint8(3));
    QCOMPARE(value.versionMinor, quint8(1));
    QCOMPARE(value.status0, quint8(0x49));
    QCOMPARE(value.status1, quint8(0x03));
    QCOMPARE(value.codec, quint8(1));
    QCOMPARE(value.time, time);
    QCOMPARE(value.endpoint(), QStringLiteral("127.0.0.5:6000"));
    // The IPv4-mapped IPv6 spelling of an address counts as the same sender, but the port must
    // match as well.
    QVERIFY(value.isFrom(QStringLiteral("::ffff:127.0.0.5"), 6000));
    QVERIFY(!value.isFrom(QStringLiteral("127.0.0.5"), 6001));
}

void TestSession::sessionPublishesRegistrations()
{
    auto session = startSession();
    QVERIFY(session->isRunning());
    QList<UnitRegistration> heard;
    connect(session.get(), &CommandSession::registered, this,
            [&heard](const UnitRegistration &r) { heard.append(r); });
    RawDoorPhone first;
    RawDoorPhone second;
    first.registerWith(session->boundPort(), 11, 2);
    second.registerWith(session->boundPort(), 12, 7);
    // The session lives on this event loop's side, so both registrations are waited for before
    // their contents are looked at.
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(first.acknowledgements().size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(second.acknowledgements().size(), 1, 5000);
    for (const UnitRegistration &r : qAsConst(heard)) {
        // The two datagrams may be heard in either order, so the sender's port, not the place in
        // the list, tells which ID and type to expect: 11 and 2, or 12 and 7.
        const bool isFirst = r.port == first.port();
        QCOMPARE(r.deviceId, quint16(isFirst ? 11 : 12));
        QCOMPARE(r.hardwareType, quint8(isFirst ? 2 : 7));
    }
}

void TestSession::bindFailureSaysWhy()
{
    QUdpSocket holder;
    // DontShareAddress keeps the port exclusive, so the session's own bind to it must fail.
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0, QUdpSocket::DontShareAddress));
    auto session = startSession(holder.localPort());
    QVERIFY(!session->isRunning());
    // Only the start of the text is compared, as the rest, the reason for the failure, can differ
    // between systems.
    QVERIFY(session->errorText().startsWith(
            QStringLiteral("Открытие порта %1 команд: ").arg(holder.localPort())));
    // A session that isn't running hands out a null channel, so callers must check the pointer
    // before they use it.
    QCOMPARE(session->openChannel(this), nullptr);
}

void TestSession::settingsWriteFollowsTheUnit()
{
    // The job both front ends run: the write, the unit's new port, ID and
    // PIN, the ARP flush of its address, and its registration from there.
    auto session = startSession();
    SimProcess sim;
    QVERIFY2(sim.start(TestSupport::simRegisteringTo(session->boundPort())),
             qPrintable(sim.errorText()));
    // Opened without a parent, so the unique_ptr is the only owner. Being declared after the
    // session and before the job, it is destroyed after the job and before the session.
    std::unique_ptr<CommandChannel> channel(session->openChannel(nullptr));
    NetSettingsForm form;
    // The address stays on loopback, so the simulator can still be reached after the write; what
    // changes is its port, ID and PIN.
    form.deviceIp = form.serverIp = QStringLiteral("127.0.0.1");
    form.subnetMask = QStringLiteral("255.0.0.0");
    form.gateway = QStringLiteral("0.0.0.0");
    // The unit must go on registering with this same session, or the job could not hear it from
    // its new port.
    form.serverPort = session->boundPort();
    form.devicePort = TestSupport::freeUdpPort();
    form.soundPort = TestSupport::freeUdpPort();
    form.deviceNumber = 42;
    form.pin = QStringLiteral("abcd");
    form.authorizationTimeout = 30;
    form.microphoneVolume = form.speakerVolume = 2;
    QVERIFY(!checkNetSettings(form).has_value());

    // The target carries the unit's old identity, ID 1 and PIN "1234", because the new one holds
    // only after the write.
    SettingsWriteJob job(channel.get(), session.get(),
                         {sim.commandHost(), sim.commandPort(), 1, Pin1234}, recordFromForm(form),
                         10000);
    QList<UnitAddress> moves;
    connect(&job, &SettingsWriteJob::moved, this,
            [&moves](const UnitAddress &unit) { moves.append(unit); });
    bool finished = false;
    // The starting value is success, so it proves nothing by itself: the finished flag must be
    // waited for before the outcome is read.
    CommandStatus outcome = commandSucceeded();
    connect(&job, &SettingsWriteJob::finished, this, [&](const CommandStatus &status) {
        outcome = status;
        finished = true;
    });
    job.start();
    QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
    QVERIFY2(outcome.ok(), qPrintable(outcome.message()));
    QCOMPARE(moves.size(), 1);
    QCOMPARE(moves.first().host, QStringLiteral("127.0.0.1"));
    QCOMPARE(moves.first().port, form.devicePort);
    QCOMPARE(moves.first().deviceId, quint16(42));
    QCOMPARE(moves.first().pin, pinFromText(QStringLiteral("abcd")));
    QVERIFY(job.followed());
    QCOMPARE(arp.calls(), (QList<QStringList> {{"-d", "127.0.0.1"}}));

    // The unit answers there with its new identity.
    bool answered = false;
    // The read uses the new port, ID 42 and PIN "abcd", so an answer shows that the unit really
    // took the settings, not just that the job reported a move.
    channel->execute(QStringLiteral("127.0.0.1"), form.devicePort,
                     settingsReadRequest(42, pinFromText(form.pin), 0), nullptr,
                     [&answered](qint32 error, const QByteArray &answer) {
                         answered = readSettingsAnswer(error, answer).ok();
                     });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
}

void TestSession::settingsWriteRefusedEndsRestart()
{
    // A refused write leaves the unit where it is: its restart state ends at
    // once, so its next registration is acknowledged again.
    auto session = startSession();
    std::unique_ptr<CommandChannel> channel(session->openChannel(nullptr));
    RawDoorPhone unit;
    unit.setResponder([](const QByteArray &request) {
        // The answer matches the request but carries result code 2, which makes it a refusal by
        // the unit and not a transport failure.
        return QList<QByteArray> {RawDoorPhone::answerTo(request, 2)};
    });
    NetSettingsForm form;
    form.deviceIp = form.serverIp = QStringLiteral("127.0.0.1");
    SettingsWriteJob job(channel.get(), session.get(), {unit.host(), unit.port(), 1, Pin1234},
                         recordFromForm(form), 10000);
    QList<UnitAddress> moves;
    connect(&job, &SettingsWriteJob::moved, this,
            [&moves](const UnitAddress &moved) { moves.append(moved); });
    bool finished = false;
    CommandStatus outcome = commandSucceeded();
    connect(&job, &SettingsWriteJob::finished, this, [&](const CommandStatus &status) {
        outcome = status;
        finished = true;
    });
    job.start();
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.failure().resultCode(), 2);
    // With no move there is no address whose ARP entry could be out of date, so the flush must not
    // happen either.
    QVERIFY(moves.isEmpty());
    QVERIFY(arp.calls().isEmpty());
    unit.registerWith(session->boundPort());
    QTRY_COMPARE_WITH_TIMEOUT(unit.acknowledgements().size(), 1, 5000);
}

void TestSession::macChangeFlushesWhateverCameOfIt_data()
{
    // The row's value goes out as the unit's result code: 0 is success, and 3 is a refusal.
    QTest::addColumn<int>("result"); // -1: no answer at all
    QTest::newRow("done") << 0;
    QTest::newRow("refused") << 3;
    QTest::newRow("timed out") << -1;
}

void TestSession::macChangeFlushesWhateverCameOfIt()
{
    QFETCH(int, result);
    auto session = startSession();
    std::unique_ptr<CommandChannel> channel(session->openChannel(nullptr));
    RawDoorPhone unit;
    unit.setResponder([result](const QByteArray &request) {
        if (result < 0)
            return QList<QByteArray>();
        return QList<QByteArray> {RawDoorPhone::answerTo(request, quint8(result))};
    });
    MacChangeJob job(channel.get(), {unit.host(), unit.port(), 1, Pin1234},
                     QByteArray::fromHex("0C1B2C3D4E5F"));
    bool finished = false;
    CommandStatus outcome = commandSucceeded();
    connect(&job, &MacChangeJob::finished, this, [&](const CommandStatus &status) {
        outcome = status;
        finished = true;
    });
    job.start();
    QCOMPARE(job.request().size(), MacRequestSize);
    // The MAC starts at offset 21 and is followed by two zero bytes: 6 + 2 = 8 bytes, which makes
    // the whole request 29 bytes long.
    QCOMPARE(job.request().mid(21).toHex(), QByteArray("0c1b2c3d4e5f0000"));
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    QCOMPARE(outcome.ok(), result == 0);
    if (result < 0)
        QCOMPARE(outcome.failure().transportCode(), qint32(CommandTimeout));
    // The flush is expected in all three rows. A refusal or a missing answer doesn't keep the job
    // from dropping the entry, and a lost answer can't prove that the MAC stayed the same.
    QCOMPARE(arp.calls(), (QList<QStringList> {{"-d", "127.0.0.1"}}));
    // The restart state that a matched answer began has ended.
    unit.registerWith(session->boundPort());
    QTRY_COMPARE_WITH_TIMEOUT(unit.acknowledgements().size(), 1, 5000);
}

// An empty expected argument means that the text is refused.
void TestSession::arpArgumentChecked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("argument");
    QTest::newRow("address") << "192.168.0.10"
                             << "192.168.0.10";
    // Surrounding spaces are trimmed off before the address is checked.
    QTest::newRow("spaces") << " 10.0.0.1 "
                            << "10.0.0.1";
    // A leading dash would make arp read the text as an option instead of a host.
    QTest::newRow("an option") << "-a"
                               << "";
    QTest::newRow("shell") << "10.0.0.1; touch canary"
                           << "";
    QTest::newRow("three parts") << "10.0.1"
                                 << "";
    // A valid address, but ARP serves IPv4 only.
    QTest::newRow("IPv6") << "::1"
                          << "";
    QTest::newRow("placeholder") << "?"
                                 << "";
}

void TestSession::arpArgumentChecked()
{
    QFETCH(QString, text);
    QFETCH(QString, argument);
    QCOMPARE(ArpFlush::argumentFor(text), argument);
}

// The guiless main creates a QCoreApplication, which gives the sockets and signals an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
