// Each command's logic talking to a unit without a window: requests built by
// the command functions go through the typed channel of a command server on
// a free port to the door-phone simulator (or to a raw door phone where the
// simulator is too kind), and the answer readers make sense of what comes back.
#include "arpstub.h"
#include "commandserverfixture.h"
#include "controlcommand.h"
#include "maccommand.h"
#include "netsettingscommand.h"
#include "settingswritejob.h"
#include "simprocess.h"
#include "testsupport.h"
#include "versioncommand.h"

#include <QtTest>

using namespace Protocol;
using TestSupport::CommandServerFixture;
using TestSupport::RawDoorPhone;
using TestSupport::SimProcess;
using TestSupport::simRegisteringTo;

namespace {

// The PIN as the four ASCII characters 1234 with the first one in the lowest byte: 0x31 is '1' and
// 0x34 is '4'. settingsRoundTrip reads the same PIN back as text.
const quint32 Pin1234 = 0x34333231;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

namespace {

// A settings write as both front ends run it, without the follow: the job
// ends after the ARP flush (a recording stub) once the write is answered.
void writeSettings(CommandChannel *channel, const QString &host, quint16 port,
                   const NetSettingsRecord &record, std::function<void(const CommandStatus &)> done)
{
    // The braces address the unit as it is before the write: number 1 and the old PIN. A new
    // number or PIN travels only inside the record.
    auto *job = new SettingsWriteJob(channel, nullptr, {host, port, 1, Pin1234}, record, 0);
    // The job is both sender and context object, so the connection goes away with it. Nothing else
    // here deletes the job.
    QObject::connect(job, &SettingsWriteJob::finished, job,
                     [job, done = std::move(done)](const CommandStatus &status) {
                         // The callback comes first, while the status is still valid. The job is
                         // in the middle of emitting its own signal, so it may only be deleted
                         // later, from the event loop.
                         done(status);
                         job->deleteLater();
                     });
    // Started after the connection is made, so that even a job finishing at once is reported.
    job->start();
}

} // namespace

// Every test builds its own server and unit, so neither ports nor unit settings carry over from
// one to the next. What they share is the ARP stub, which initTestCase installs before the first
// of them; if that fails, Qt Test runs none of the tests.
class TestCommandSim : public QObject
{
    Q_OBJECT

private slots:
    // The writes flush the unit's ARP entry: with a recording stub only.
    void initTestCase() { QVERIFY2(arp.install(), qPrintable(arp.errorText())); }
    void version();
    void control();
    void refusedPin();
    void settingsRoundTrip();
    void settingsWriteRefusedLeavesRestart();
    void macChange();
    void settingsWriteWaitThenCancelLeavesRestart();
    void settingsWriteWaitThenTimeOutLeavesRestart();

private:
    TestSupport::ArpStub arp;
};

void TestCommandSim::version()
{
    CommandServerFixture f;
    SimProcess sim;
    // The fixture has to exist first: the simulator is told on its command line which port to
    // register to.
    QVERIFY2(sim.start(simRegisteringTo(f.port(),
                                        {"--type", "7", "--version", "3.1", "--processor", "0ABC01",
                                         "--serial", "FFFFFFFFFFFFFFFFFFFFFF"})),
             qPrintable(sim.errorText()));

    const auto outcome =
            f.run(sim.commandHost(), sim.commandPort(), versionRequest(1, Pin1234, now()));
    // Checked before the answer is read, so a lost answer is not mistaken for a badly read one.
    QVERIFY(outcome.arrived);
    const CommandResult<VersionReport> report = readVersionAnswer(outcome.error, outcome.answer);
    QVERIFY2(report.ok(), qPrintable(report.message()));
    // The type given to the simulator ends up in the brackets and the version after the "v".
    QCOMPARE(report.value().typeVersion, QStringLiteral("Lemmar-1(7) v3.1"));
    QCOMPARE(report.value().processorModel, QStringLiteral("0ABC01"));
    QCOMPARE(report.value().serialNumber, QString(22, QLatin1Char('F')));
}

// Three requests go to one simulator, which keeps its state between them: switch two outputs on,
// poll, switch the same two off.
void TestCommandSim::control()
{
    CommandServerFixture f;
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(f.port())), qPrintable(sim.errorText()));

    ControlParams params;
    // For the call, code 1 switches on and code 2, used in the last request, switches off. For the
    // relay the codes are 2 and 3.
    params.call = switchCode(1);
    params.relay2 = relayCode(2, 0);
    auto outcome =
            f.run(sim.commandHost(), sim.commandPort(), controlRequest(1, Pin1234, params, now()));
    CommandResult<ControlReport> report = readControlAnswer(outcome.error, outcome.answer);
    QVERIFY(report.ok());
    QVERIFY(report.value().hasStatus);
    QVERIFY(report.value().flags().call);
    QVERIFY(report.value().flags().relay2);
    // Relay 1 was not named in the request and must stay as it was.
    QVERIFY(!report.value().flags().relay1);

    // A pure poll changes nothing and still reports the status.
    outcome = f.run(sim.commandHost(), sim.commandPort(),
                    controlRequest(1, Pin1234, ControlParams(), now()));
    report = readControlAnswer(outcome.error, outcome.answer);
    QVERIFY(report.ok());
    // Two bits are set, for the two outputs the first request switched on; the last request brings
    // the byte back to 0.
    QCOMPARE(int(report.value().status0), 0x11);

    // Starts from empty parameters again, so nothing of the first request is sent along.
    params = ControlParams();
    params.call = switchCode(2);
    params.relay2 = relayCode(3, 0);
    outcome =
            f.run(sim.commandHost(), sim.commandPort(), controlRequest(1, Pin1234, params, now()));
    report = readControlAnswer(outcome.error, outcome.answer);
    QVERIFY(report.ok());
    QCOMPARE(int(report.value().status0), 0x00);
}

void TestCommandSim::refusedPin()
{
    CommandServerFixture f;
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(f.port())), qPrintable(sim.errorText()));

    const auto outcome = f.run(sim.commandHost(), sim.commandPort(),
                               versionRequest(1, pinFromText(QStringLiteral("0000")), now()));
    const CommandResult<VersionReport> report = readVersionAnswer(outcome.error, outcome.answer);
    QVERIFY(!report.ok());
    // The unit did answer, so this is a refusal with the unit's own result code, not a transport
    // failure.
    QCOMPARE(report.failure().kind(), CommandFailure::Kind::Refused);
    QCOMPARE(report.failure().resultCode(), 3);
    QCOMPARE(report.failure().message(), QStringLiteral("Неверный логин или пароль."));
}

void TestCommandSim::settingsRoundTrip()
{
    // Read, edit, write, follow the unit to its new identity and port, read again.
    CommandServerFixture f;
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(f.port())), qPrintable(sim.errorText()));

    auto outcome =
            f.run(sim.commandHost(), sim.commandPort(), settingsReadRequest(1, Pin1234, now()));
    CommandResult<NetSettingsRecord> read = readSettingsAnswer(outcome.error, outcome.answer);
    QVERIFY2(read.ok(), qPrintable(read.message()));
    NetSettingsForm form = formFromRecord(read.value());
    QCOMPARE(form.deviceIp, QStringLiteral("127.0.0.1"));
    QCOMPARE(form.devicePort, sim.commandPort());
    QCOMPARE(form.soundPort, sim.soundPort());
    QCOMPARE(form.deviceNumber, quint16(1));
    QCOMPARE(form.pin, QStringLiteral("1234"));

    form.deviceNumber = 42;
    form.pin = QStringLiteral("wxyz");
    form.relayNormallyClosed = {{false, true, false}};
    form.echoEnabled = false;
    form.noiseTimeoutMs = 2000;
    // The unit has to open this port itself after the write, so it must be one nobody holds.
    form.devicePort = TestSupport::freeUdpPort();
    // An empty optional means no complaint. Checking here keeps a mistake in the test's form apart
    // from a failed write.
    QVERIFY(!checkNetSettings(form).has_value());

    bool done = false;
    // The initial success means nothing by itself; only done tells that the job has reported.
    CommandStatus written = commandSucceeded();
    writeSettings(f.channel(), sim.commandHost(), sim.commandPort(), recordFromForm(form),
                  [&](const CommandStatus &status) {
                      written = status;
                      done = true;
                  });
    QTRY_VERIFY_WITH_TIMEOUT(done, 40000);
    QVERIFY2(written.ok(), qPrintable(written.message()));
    // The answer to the write does not show that the unit has already moved, so the new port is
    // compared only after the simulator has announced it.
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^# moved command")), 5000));
    QCOMPARE(sim.commandPort(), form.devicePort);

    // Number, PIN and port are the written ones now.
    outcome = f.run(form.deviceIp, form.devicePort,
                    settingsReadRequest(42, pinFromText(form.pin), now()));
    read = readSettingsAnswer(outcome.error, outcome.answer);
    QVERIFY2(read.ok(), qPrintable(read.message()));
    const NetSettingsForm back = formFromRecord(read.value());
    NetSettingsForm expected = form;
    expected.echoThreshold = 0; // switched off: sent as 0
    // Compares whole forms, so a field that was not edited but changed on the way fails too.
    QCOMPARE(back, expected);
}

void TestCommandSim::settingsWriteRefusedLeavesRestart()
{
    // A refused write: the server takes registrations again at once.
    CommandServerFixture f;
    SimProcess sim;
    // Makes the simulator answer with result 2, which the job must report as a failure.
    QVERIFY2(sim.start(simRegisteringTo(f.port(), {"--answer-result", "2"})),
             qPrintable(sim.errorText()));
    NetSettingsForm form;
    form.deviceIp = form.serverIp = QStringLiteral("127.0.0.1");
    form.subnetMask = QStringLiteral("255.0.0.0");
    form.gateway = QStringLiteral("0.0.0.0");
    // The simulator takes the settings all the same: keep it where it is.
    form.serverPort = f.port();
    form.devicePort = sim.commandPort();
    form.soundPort = sim.soundPort();
    bool done = false;
    writeSettings(f.channel(), sim.commandHost(), sim.commandPort(), recordFromForm(form),
                  [&](const CommandStatus &status) {
                      // A mismatch returns from the lambda before done is set, so the wait below
                      // then runs out as well.
                      QCOMPARE(status.failure().message(), QStringLiteral("Неизвестная ошибка."));
                      done = true;
                  });
    QTRY_VERIFY_WITH_TIMEOUT(done, 40000);
    // Drops what arrived before the job ended: only an acknowledgement sent from now on proves the
    // point.
    sim.clear();
    QVERIFY(sim.waitForReceived(
            [](const QByteArray &d) {
                return d.size() == RegistrationAckSize && quint8(d.at(1)) == RegistrationAck;
            },
            5000));
}

void TestCommandSim::macChange()
{
    CommandServerFixture f;
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(f.port())), qPrintable(sim.errorText()));

    const std::optional<QByteArray> mac = macFromText(QStringLiteral("0C:1B:2C:3D:4E:5F"));
    QVERIFY(mac.has_value());
    const auto outcome =
            f.run(sim.commandHost(), sim.commandPort(), macRequest(1, Pin1234, *mac, now()));
    const CommandStatus status = readMacAnswer(outcome.error, outcome.answer);
    QVERIFY(status.ok());
    // The success status does not say which address arrived. The simulator's own line does, and it
    // would show swapped bytes.
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^# MAC address 0C:1B:2C:3D:4E:5F")),
                            5000));
}

// A raw door phone answers the write with "wait" and then nothing more; the
// operator cancels, or the command times out. Either way the server must
// acknowledge the unit's next registration.
static void waitThenNothing(bool cancel)
{
    // The short schedule lets the time-out case end well within the 40 seconds allowed below.
    CommandServerFixture f(0, 5758, TestSupport::shortSchedule());
    RawDoorPhone unit;
    bool waited = false;
    // The first request gets the busy answer; repeats of it get an empty list, that is, silence.
    unit.setResponder([&](const QByteArray &request) {
        if (waited)
            return QList<QByteArray>();
        waited = true;
        return QList<QByteArray> {RawDoorPhone::answerTo(request, ResultBusy)};
    });

    NetSettingsForm form;
    form.deviceIp = form.serverIp = QStringLiteral("127.0.0.1");
    form.subnetMask = QStringLiteral("255.0.0.0");
    form.gateway = QStringLiteral("0.0.0.0");
    bool done = false;
    qint32 code = 0;
    writeSettings(f.channel(), unit.host(), unit.port(), recordFromForm(form),
                  [&](const CommandStatus &status) {
                      code = status.ok() ? 0 : status.failure().transportCode();
                      done = true;
                  });
    QTRY_VERIFY(waited);
    if (cancel) {
        // The flag is set before the answer leaves the unit, so the channel gets a moment to
        // receive it. The cancel then falls into the long wait rather than the ordinary one.
        QTest::qWait(100);
        f.channel()->cancel();
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 40000);
    QCOMPARE(code, qint32(cancel ? CommandCancelled : CommandTimeout));

    // Sent only after the job has reported. No acknowledgement within five seconds would mean the
    // server still holds registrations back.
    unit.registerWith(f.port());
    QTRY_COMPARE_WITH_TIMEOUT(unit.acknowledgements().size(), 1, 5000);
}

void TestCommandSim::settingsWriteWaitThenCancelLeavesRestart()
{
    waitThenNothing(true);
}

void TestCommandSim::settingsWriteWaitThenTimeOutLeavesRestart()
{
    // The wait, then the last two transmissions (of the short schedule).
    waitThenNothing(false);
}

// Sockets, timers and the simulator process need an event loop but no display, so a core
// application is enough.
QTEST_GUILESS_MAIN(TestCommandSim)
#include "tst_commandsim.moc"
