// The command-line program as a script would use it: each sub-command's JSON
// fields and exit status against simulators on 127.0.0.1, a settings round
// trip, the speaker volume held to the unit's hardware type, several units at
// once (one silent, one refusing, one corrupting its read-back), Ctrl+C in the
// middle of a transfer, and bad arguments that must send nothing.
#include "arpstub.h"
#include "clirun.h"
#include "commandserverfixture.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

using TestSupport::CliRun;
using TestSupport::RawDoorPhone;
using TestSupport::SimProcess;
using TestSupport::simRegisteringTo;

namespace {

// Runs the program while the events of this process go on (the simulators'
// output is read meanwhile); `during` runs once the program has started.
CliRun runCli(const QStringList &arguments, int timeoutMs = 60000,
              const std::function<void(QProcess &)> &during = {})
{
    // DORMIKON_CLI_PATH is a string literal set at build time, so the tests run the program from
    // the build and not one found on the PATH. A caller that expects a quick refusal passes a
    // shorter time-out than the default 60 s, and one that flashes units or waits out a silent one
    // passes a longer one.
    return TestSupport::runCli(QStringLiteral(DORMIKON_CLI_PATH), arguments, timeoutMs, during);
}

// The port is asked from the simulator at the moment of the call. A settings write can move the
// unit to another port (settingsRoundTrip), after which the same call gives a different name, so a
// test that needs the old name must keep the string.
QString unitOf(const SimProcess &sim)
{
    return QStringLiteral("%1:%2").arg(sim.commandHost()).arg(sim.commandPort());
}

// A simulator registering with the program's listening port.
std::unique_ptr<SimProcess> startSim(quint16 listenPort, const QStringList &extra = {})
{
    // A start that fails gives a warning and not a test failure, because QVERIFY contains a plain
    // return and cannot be used in a function that returns a value. The pointer is non-null either
    // way; a test that wants the cause shown early checks isRunning() itself.
    auto sim = std::make_unique<SimProcess>();
    if (!sim->start(simRegisteringTo(listenPort, extra)))
        qWarning("simulator: %s", qPrintable(sim->errorText()));
    return sim;
}

// The listening port is the one that the simulators register to, so both sides must be given the
// same number. The sound port is picked anew at each call, so successive runs do not depend on one
// fixed number being free. With --json the output is the lines that CliRun::event() searches.
QStringList common(quint16 listenPort)
{
    return {QStringLiteral("--json"), QStringLiteral("--port"), QString::number(listenPort),
            QStringLiteral("--sound-port"), QString::number(TestSupport::freeUdpPort())};
}

// These match a simulator started without --id, which has ID 1 and takes PIN 1234; refused() shows
// that another PIN is turned down. A test that gives its simulator another ID, or has changed the
// PIN, must pass its own values.
const QStringList Credentials {QStringLiteral("--id"), QStringLiteral("1"), QStringLiteral("--pin"),
                               QStringLiteral("1234")};

} // namespace

// Qt Test runs each private slot as a test, and a slot named X_data first fills the table whose
// rows X is run with. The class holds no data of its own: a test that needs simulators starts them
// on a port it has just picked, so tests can be run singly or in another order.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void help_data();
    void help();
    void valueOptionsBeforeTheCommand();
    void badArguments_data();
    void badArguments();
    void version();
    void control();
    void refused();
    void unitByIdNeverRegisters();
    void settingsRoundTrip();
    void settingsWriteChecks();
    void sendErrorReportedAsItself();
    void inputsAreCapped_data();
    void inputsAreCapped();
    void speakerVolumeByType_data();
    void speakerVolumeByType();
    void mac();
    void listen();
    void allUnits();
    void firmwareParallel();
    void unitAnsweringToServerPort_data();
    void unitAnsweringToServerPort();
    void commandPortTaken();
    void sixteenUnitsThroughOnePort();
    void firmwareQuestion();
    void interruptDuringTransfer();
    void progressInPlaceOnTerminal();
};

void TestCli::help_data()
{
    // A row gives the command line, the text that the output must begin with, and optionally a
    // phrase from further down. Rows without such a phrase pass a null QString, which contains()
    // finds in any text, so that check then asks nothing more.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("says"); // also somewhere in the text
    QTest::newRow("program") << QStringList {"--help"} << "Usage: dormikon-cli COMMAND"
                             << QString();
    QTest::newRow("listen") << QStringList {"listen", "--help"} << "Usage: dormikon-cli listen"
                            << QString();
    // The short form -h is tried here once, in place of --help, so both spellings are covered.
    QTest::newRow("version") << QStringList {"version", "-h"} << "Usage: dormikon-cli version"
                             << QString();
    QTest::newRow("control") << QStringList {"control", "--help"} << "Usage: dormikon-cli control"
                             << QString();
    QTest::newRow("settings") << QStringList {"settings", "--help"}
                              << "Usage: dormikon-cli settings" << QString();
    QTest::newRow("settings read") << QStringList {"settings", "read", "--help"}
                                   << "Usage: dormikon-cli settings read" << QString();
    // Which speaker volumes a unit of unknown type is held to.
    QTest::newRow("settings write")
            << QStringList {"settings", "write", "--help"} << "Usage: dormikon-cli settings write"
            << "named HOST:PORT, whose type is not known, to 1..63";
    QTest::newRow("mac") << QStringList {"mac", "--help"} << "Usage: dormikon-cli mac" << QString();
    QTest::newRow("firmware") << QStringList {"firmware", "--help"}
                              << "Usage: dormikon-cli firmware" << QString();
}

void TestCli::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    QFETCH(QString, says);
    const CliRun run = runCli(arguments, 10000);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(start), qPrintable(run.out));
    // simplified() turns each run of line breaks and spaces into one space. The help text may
    // therefore be wrapped or indented differently without breaking the search for the phrase.
    QVERIFY2(run.out.simplified().contains(says), qPrintable(run.out));
}

void TestCli::valueOptionsBeforeTheCommand()
{
    // Every option that the help shows with a value, given before the
    // command: its value is not taken for the command.
    const QList<QStringList> commands {{"listen"},           {"version"},           {"control"},
                                       {"settings", "read"}, {"settings", "write"}, {"mac"},
                                       {"firmware"}};
    // Matches an option shown with a value in angle brackets and captures its name: from a text
    // such as "--wait <N>" it takes "wait". A switch shown without brackets, such as --json, does
    // not match and is left out.
    static const QRegularExpression valueOption(QStringLiteral("--([a-z0-9-]+) <[^>]+>"));
    // Options that several commands share are tried once, with the first command whose help lists
    // them. This keeps the number of program starts near the number of distinct options.
    QSet<QString> tried;
    for (const QStringList &command : commands) {
        const CliRun help = runCli(command + QStringList {"--help"}, 10000);
        QCOMPARE(help.exitCode, 0);
        for (auto it = valueOption.globalMatch(help.out); it.hasNext();) {
            const QString option = it.next().captured(1);
            if (tried.contains(option))
                continue;
            tried.insert(option);
            // For --wait and the command version this runs "--wait value version --help". If the
            // parser took "value" for the command, the usage line of version would not come out.
            // The word is no valid number either, so the row also needs --help to be served before
            // option values are checked.
            const CliRun run = runCli(
                    QStringList {"--" + option, "value"} + command + QStringList {"--help"}, 10000);
            QVERIFY2(run.exitCode == 0
                             && run.out.startsWith("Usage: dormikon-cli " + command.join(' ')),
                     qPrintable(QStringLiteral("--%1: %2").arg(option, run.err)));
        }
    }
    // All that take one: ports, filters, units, waits, IDs, PIN, counts,
    // the control values, the record, the mapping file, the roll-out's.
    QCOMPARE(tried.size(), 24);
}

void TestCli::badArguments_data()
{
    // Besides UNIT, three prefixes are expanded by badArguments() into a temporary file whose path
    // takes the argument's place: JSON: and FILE: are followed by the literal content, and
    // SETTINGS by an optional key=value change to a complete set of settings.
    QTest::addColumn<QStringList>("arguments"); // UNIT stands for the raw unit
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList() << "no command given";
    QTest::newRow("unknown command")
            << QStringList {"reboot", "UNIT"} << "unknown command 'reboot'";
    QTest::newRow("no unit") << QStringList {"version"} << "no unit given";
    QTest::newRow("bad unit") << QStringList {"version", "10.0.0.1"} << "expected HOST:PORT";
    // The text before the line feed would be a good unit, so this row holds the program to judging
    // the whole argument and not trimming it first.
    QTest::newRow("unit with line feed")
            << QStringList {"version", "127.0.0.1:5000\n"} << "expected HOST:PORT";
    QTest::newRow("ID out of range") << QStringList {"version", "id:65535"} << "0..65534";
    QTest::newRow("unknown option")
            << QStringList {"version", "UNIT", "--speed", "3"} << "Unknown option 'speed'";
    // 253 s is the longest time that a relay can be given. 254 is fe in hexadecimal, the byte that
    // "on" is sent as in control(), so accepting it as a number of seconds would switch the relay
    // on instead of timing it.
    QTest::newRow("relay value") << QStringList {"control", "UNIT", "--relay1", "254"}
                                 << "--relay1: expected on, off or seconds 1..253";
    QTest::newRow("call value") << QStringList {"control", "UNIT", "--call", "yes"}
                                << "--call: expected on or off";
    QTest::newRow("rate") << QStringList {"control", "UNIT", "--rate", "16000"}
                          << "--rate: expected 8000, 24000 or 48000";
    QTest::newRow("PIN too long") << QStringList {"version", "UNIT", "--pin", "12345"}
                                  << "--pin: up to 4 ASCII characters";
    // The text has four characters, so a check of the length alone would let it through; in UTF-8
    // it takes six bytes. The refusal has to come from the characters not being ASCII.
    QTest::newRow("PIN not ASCII") << QStringList {"version", "UNIT", "--pin", "пи12"}
                                   << "--pin: up to 4 ASCII characters";
    QTest::newRow("parallel 0") << QStringList {"version", "UNIT", "--parallel", "0"}
                                << "--parallel: expected a number in 1..256";
    QTest::newRow("all and a unit")
            << QStringList {"version", "UNIT", "--all"} << "--all excludes units";
    QTest::newRow("type without all")
            << QStringList {"firmware", "UNIT", "--type", "4"} << "--type only goes with --all";
    QTest::newRow("MAC form") << QStringList {"mac", "00-1A-2B-3C-4D-5E", "UNIT"}
                              << "mac: expected HH:HH:HH:HH:HH:HH";
    // FF breaks both rules at once: the two low bits of the first byte are set and the last byte
    // is FF. Both sentences are expected, joined by a line feed, so the checks must not stop at
    // the first one that fails.
    QTest::newRow("MAC rules") << QStringList {"mac", "FF:FF:FF:FF:FF:FF", "UNIT"}
                               << "У первого байта адреса два младших бита должны быть равны '0'.\n"
                                  "Последний байт адреса не должнен быть равен 'FF'.";
    // An address of zeros passes both rules of the row above, since its low bits are clear and its
    // last byte is not FF. It therefore needs a refusal of its own.
    QTest::newRow("MAC zero") << QStringList {"mac", "00:00:00:00:00:00", "UNIT"}
                              << "MAC адрес не может быть нулевым.";
    QTest::newRow("MAC to all") << QStringList {"mac", "00:1A:2B:3C:4D:5E", "--all"}
                                << "name exactly one unit";
    // One settings file holds one unit's address and number, so it is refused for two units, and
    // the message points to the option that gives a file per unit.
    QTest::newRow("settings write two units")
            << QStringList {"settings", "write", "SETTINGS", "UNIT", "UNIT"}
            << "give that per unit with --map FILE";
    QTest::newRow("settings file missing")
            << QStringList {"settings", "write", "/nonexistent/x.json", "UNIT"} << "cannot read";
    QTest::newRow("settings not JSON")
            << QStringList {"settings", "write", "JSON:[1,2", "UNIT"} << "not a JSON object";
    QTest::newRow("settings unknown key")
            << QStringList {"settings", "write", "JSON:{\"colour\":1}", "UNIT"}
            << "unknown key 'colour'";
    // 65535 is the first number past the end of the range, and a port that would still fit into 16
    // bits. The refusal must come from the rule for this key and not from the size of the number.
    QTest::newRow("settings port range")
            << QStringList {"settings", "write", "JSON:{\"devicePort\":65535}", "UNIT"}
            << "'devicePort' must be a whole number in 1..65534";
    // 450 lies inside 100..3000, so a check of the range alone would pass it; the step of 100 is
    // what it breaks.
    QTest::newRow("settings time-out step")
            << QStringList {"settings", "write", "JSON:{\"echoTimeoutMs\":450}", "UNIT"}
            << "'echoTimeoutMs' must be a multiple of 100 in 100..3000";
    QTest::newRow("settings PIN") << QStringList {"settings", "write", "JSON:{\"pin\":\"пи12\"}",
                                                  "UNIT"}
                                  << "'pin' holds up to 4 ASCII characters";
    QTest::newRow("settings address type")
            << QStringList {"settings", "write", "JSON:{\"deviceIp\":10}", "UNIT"}
            << "'deviceIp' must be a string";
    // The other twenty keys keep their values from the complete set in badArguments(), so the
    // changed one is the sole cause of the refusal.
    QTest::newRow("settings unit address")
            << QStringList {"settings", "write", "SETTINGS:deviceIp=0.0.0.0", "UNIT"}
            << "settings: 'deviceIp' is no address of one host: '0.0.0.0'";
    // The complete set already has 5757 as devicePort, so moving soundPort from 5758 to 5757 makes
    // the two equal.
    QTest::newRow("settings equal ports")
            << QStringList {"settings", "write", "SETTINGS:soundPort=5757", "UNIT"}
            << "settings: 'devicePort' and 'soundPort' must differ (both 5757)";
    // A partial file: what it gives is checked before the unit's settings
    // are read to fill in the rest.
    QTest::newRow("settings partial, server address")
            << QStringList {"settings", "write", "JSON:{\"serverIp\":\"127.0.0.255\"}", "UNIT"}
            << "settings: 'serverIp' is no address of one host: '127.0.0.255'";
    QTest::newRow("settings partial, equal ports")
            << QStringList {"settings", "write", "JSON:{\"devicePort\":6000,\"soundPort\":6000}",
                            "UNIT"}
            << "settings: 'devicePort' and 'soundPort' must differ (both 6000)";
    // Numbers beyond int's range are refused as any other out of range.
    for (const char *number : {"1e300", "-1e300", "4294967296", "4294967296.5", "2147483648"})
        QTest::newRow(qPrintable(QStringLiteral("settings number %1").arg(number)))
                << QStringList {"settings", "write",
                                QStringLiteral("JSON:{\"devicePort\":%1}").arg(number), "UNIT"}
                << "'devicePort' must be a whole number in 1..65534";
    // Units that a command would reach more than one unit at.
    for (const char *address :
         {"0.0.0.0", "255.255.255.255", "224.0.0.1", "239.1.2.3", "240.0.0.1"}) {
        QTest::newRow(qPrintable(QStringLiteral("unit %1").arg(address)))
                << QStringList {"control", QStringLiteral("%1:5757").arg(address), "--relay1", "on"}
                << "not the address of one unit";
        QTest::newRow(qPrintable(QStringLiteral("unit %1 in a units file").arg(address)))
                << QStringList {"control", "--units",
                                QStringLiteral("FILE:UNIT\n%1:5757\n").arg(address), "--relay1",
                                "on"}
                << ":2: unit";
    }
    // These rows depend on the machine: each IPv4 address that has a broadcast address adds one,
    // and an entry without one, or with IPv6, adds none. Such an address looks like that of a
    // single host, so it can be told apart only by asking the system's interfaces.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                && !entry.broadcast().isNull())
                QTest::newRow(qPrintable(
                        QStringLiteral("unit at the broadcast of %1").arg(interface.name())))
                        << QStringList {"control",
                                        QStringLiteral("%1:5757").arg(entry.broadcast().toString()),
                                        "--relay1", "on"}
                        << "not the address of one unit";
        }
    }
}

void TestCli::badArguments()
{
    // Nothing reaches the unit, whatever the arguments name.
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // The unit answers whatever it gets, so a command sent by mistake would be served at once and
    // leave a recorded request, and not cost a series of retransmissions. The list of requests is
    // checked at the end, after both runs.
    RawDoorPhone unit;
    unit.setResponder([](const QByteArray &request) {
        return QList<QByteArray> {RawDoorPhone::answerTo(request, 0, QByteArray(64, '\0'))};
    });
    QTemporaryDir dir;
    // All 21 keys, the number that settingsRoundTrip() counts in a unit's settings. Their values
    // must go on passing the checks, or the SETTINGS rows would be refused for another reason than
    // the one they name.
    const QJsonObject complete {{"deviceIp", "127.0.0.1"},
                                {"subnetMask", "255.0.0.0"},
                                {"gateway", "0.0.0.0"},
                                {"serverIp", "127.0.0.1"},
                                {"serverPort", 5757},
                                {"devicePort", 5757},
                                {"soundPort", 5758},
                                {"deviceNumber", 1},
                                {"pin", "1234"},
                                {"authorizationTimeout", 30},
                                {"relay1NormallyClosed", false},
                                {"relay2NormallyClosed", false},
                                {"relay3NormallyClosed", false},
                                {"relay1EmergencyOpening", false},
                                {"microphoneVolume", 3},
                                {"speakerVolume", 3},
                                {"echoThreshold", 7},
                                {"echoTimeoutMs", 400},
                                {"noiseThreshold", 3},
                                {"noiseTimeoutMs", 1000},
                                {"callTimeout", 15}};
    QStringList args;
    // The loop variable is a copy, so the list fetched from the table stays as it was while the
    // expanded arguments are gathered in args, which both runs then use.
    for (QString argument : arguments) {
        if (argument == QLatin1String("UNIT")) {
            argument = QStringLiteral("%1:%2").arg(unit.host()).arg(unit.port());
        } else if (argument.startsWith(QLatin1String("JSON:"))
                   || argument.startsWith(QLatin1String("FILE:"))
                   || argument.startsWith(QLatin1String("SETTINGS"))) {
            // Both JSON: and FILE: have five characters, which are cut off here. UNIT is replaced
            // inside the content too, since a units file names the unit by the address that the
            // socket was given at run time. For a SETTINGS argument this value is thrown away
            // below.
            QByteArray json = argument.mid(5).toUtf8();
            json.replace("UNIT",
                         QStringLiteral("%1:%2").arg(unit.host()).arg(unit.port()).toUtf8());
            if (argument.startsWith(QLatin1String("SETTINGS"))) {
                QJsonObject object = complete;
                const QStringList change = argument.mid(9).split(QLatin1Char('='));
                if (change.size() == 2)
                    object.insert(change[0],
                                  change[1] == QLatin1String("5757") ? QJsonValue(5757)
                                                                     : QJsonValue(change[1]));
                json = QJsonDocument(object).toJson();
            }
            // The number of arguments gathered so far makes the name: the file in "settings write
            // FILE UNIT" becomes s2.json, and a second file in the same row would get another
            // name.
            const QString path = dir.filePath(QStringLiteral("s%1.json").arg(args.size()));
            // The QFile ends with this block, and its destructor flushes and closes it. The
            // content is therefore on disk before the program is started after the loop.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(json);
            argument = path;
        }
        args << argument;
    }
    CliRun run = runCli(args, 20000);
    QCOMPARE(run.exitCode, 2);
    // Settings checks of the form show as in the window; the rest on standard error.
    const QString text = run.err + run.out;
    QVERIFY2(text.contains(message), qPrintable(text));
    // With --json the refusal is also a JSON line.
    run = runCli(QStringList {"--json"} + args, 20000);
    QCOMPARE(run.exitCode, 2);
    // The refusal must be the last line. If nothing was printed, the empty object gives 0 for
    // "code", and the comparison with 2 fails in the usual way without reading from an empty list.
    const QJsonObject error = run.lines.isEmpty() ? QJsonObject() : run.lines.last();
    QCOMPARE(error.value("code").toInt(), 2);
    QVERIFY2(error.value("message").toString().contains(message), qPrintable(run.out));
    // The program has already ended, but a datagram it sent could still be waiting in the socket.
    // qWait() runs the event loop so that it would be recorded; checking at once could miss it.
    QTest::qWait(50);
    QVERIFY(unit.requests().isEmpty());
}

void TestCli::version()
{
    const quint16 listen = TestSupport::freeUdpPort();
    // The type and version differ from those that other tests use, so the result must come from
    // the unit's answer. Both numbers appear again inside the model text checked below.
    auto sim = startSim(listen, {"--type", "7", "--version", "3.1"});
    QVERIFY(sim->isRunning());
    const CliRun run = runCli(common(listen) + QStringList {"version", unitOf(*sim)} + Credentials);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject result = run.event(QStringLiteral("result"));
    QCOMPARE(result.value("ok").toBool(), true);
    QCOMPARE(result.value("code").toInt(), 0);
    QCOMPARE(result.value("command").toString(), QStringLiteral("version"));
    QCOMPARE(result.value("unit").toString(), unitOf(*sim));
    QCOMPARE(result.value("type").toInt(), 7);
    QCOMPARE(result.value("version").toString(), QStringLiteral("3.1"));
    QCOMPARE(result.value("model").toString(), QStringLiteral("Lemmar-1(7) v3.1"));
    QCOMPARE(result.value("processor").toString(), QStringLiteral("0ABC01"));
    QCOMPARE(result.value("serial").toString(), QStringLiteral("0102030405060708090A0B"));
    QVERIFY(run.event(QStringLiteral("summary")).isEmpty()); // one unit: no summary
}

void TestCli::control()
{
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen);
    const CliRun run = runCli(common(listen)
                              + QStringList {"control", unitOf(*sim), "--relay2", "on", "--call",
                                             "on", "--relay3", "5"}
                              + Credentials);
    QCOMPARE(run.exitCode, 0);
    // Relay 1 and the speaker are not named on the command line and must be reported as off, which
    // shows that the options given do not spill over into their neighbours.
    const QJsonObject status = run.event(QStringLiteral("result")).value("status").toObject();
    QCOMPARE(status.value("call").toBool(), true);
    QCOMPARE(status.value("relay2").toBool(), true);
    QCOMPARE(status.value("relay3").toBool(), true);
    QCOMPARE(status.value("relay1").toBool(), false);
    QCOMPARE(status.value("speaker").toBool(), false);
    // The request as the page builds it: call on, relay 2 on, relay 3 for 5 s, 8000 Hz.
    QByteArray request;
    // Requests are told apart by their length here: 29 bytes are 21 that come before the control
    // values and 8 of the values themselves. In these, 01 is the call, 00 fe 05 are relays 1 to 3
    // (left off, on, five seconds), and the last two bytes are the rate.
    QVERIFY(sim->waitForReceived([](const QByteArray &d) { return d.size() == 29; }, 5000,
                                 &request));
    QCOMPARE(request.mid(21).toHex(),
             QByteArray("010000"
                        "00fe05"
                        "0001"));
}

void TestCli::refused()
{
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen);
    // The PIN is well formed, so it passes the program's own checks and the refusal comes from the
    // unit. Result code 3 is the unit's, while 4 is the exit status that stands for a refusal.
    const CliRun run = runCli(
            common(listen) + QStringList {"version", unitOf(*sim), "--id", "1", "--pin", "9999"});
    QCOMPARE(run.exitCode, 4);
    const QJsonObject result = run.event(QStringLiteral("result"));
    QCOMPARE(result.value("ok").toBool(), false);
    QCOMPARE(result.value("kind").toString(), QStringLiteral("refused"));
    QCOMPARE(result.value("resultCode").toInt(), 3);
    QCOMPARE(result.value("message").toString(), QStringLiteral("Неверный логин или пароль."));
}

void TestCli::unitByIdNeverRegisters()
{
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen); // ID 1
    // The running simulator registers with ID 1, so registrations do arrive during the one second
    // of waiting but none of them may be taken for id:7.
    const CliRun run = runCli(common(listen) + QStringList {"version", "id:7", "--wait", "1"});
    QCOMPARE(run.exitCode, 3);
    const QJsonObject result = run.event(QStringLiteral("result"), QStringLiteral("id:7"));
    // The default of true makes a missing key fail here; with the usual default of false the test
    // could not tell a missing key from the right answer.
    QCOMPARE(result.value("registered").toBool(true), false);
    QCOMPARE(result.value("transportCode").toInt(), -5);
    // Reported as a unit that never registered, not as a bad address.
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("the unit never registered: did not register within 1 s"));
}

void TestCli::settingsRoundTrip()
{
    // read -> edit -> write -> read, the unit followed to its new port, ID and
    // PIN, and the workstation's ARP entry for it flushed, as the window does.
    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen);
    const QString unit = unitOf(*sim);

    CliRun run = runCli(common(listen) + QStringList {"settings", "read", unit} + Credentials);
    QCOMPARE(run.exitCode, 0);
    QJsonObject settings = run.event(QStringLiteral("result")).value("settings").toObject();
    QCOMPARE(settings.value("devicePort").toInt(), int(sim->commandPort()));
    QCOMPARE(settings.value("pin").toString(), QStringLiteral("1234"));
    QCOMPARE(settings.value("serverPort").toInt(), int(listen));
    // Losing a key on the way would otherwise go unnoticed, because the later comparisons use this
    // same object as their model.
    QCOMPARE(settings.keys().size(), 21);
    // For people, one unit's settings are the bare JSON object, ready to edit.
    const CliRun plain =
            runCli(QStringList {"settings", "read", unit, "--port", QString::number(listen)}
                   + Credentials);
    QCOMPARE(plain.exitCode, 0);
    // The whole output is parsed as one document. A single extra line on standard output would
    // make fromJson() fail and return an empty object, which differs from the settings.
    QCOMPARE(QJsonDocument::fromJson(plain.out.toUtf8()).object(), settings);
    // Also for a unit named by its ID: the line that says where it was found
    // goes to standard error.
    const CliRun byId = runCli(QStringList {"settings", "read", "id:1", "--port",
                                            QString::number(listen), "--pin", "1234"});
    QCOMPARE(byId.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(byId.out.toUtf8()).object(), settings);
    QVERIFY2(byId.err.contains(QStringLiteral("id:1: found at 127.0.0.1:")), qPrintable(byId.err));

    // The changes below cover a number, a text, a switch and a time-out with its step of 100, and
    // also the unit's port, number and PIN, which decide how the unit is reached afterwards.
    const quint16 newPort = TestSupport::freeUdpPort();
    settings.insert("devicePort", newPort);
    settings.insert("deviceNumber", 77);
    settings.insert("pin", "abcd");
    settings.insert("relay2NormallyClosed", true);
    // Zero is a value to be written like any other and must not be taken for a key left out; the
    // comparison after the last read would show the old value if it were.
    settings.insert("noiseThreshold", 0);
    settings.insert("echoTimeoutMs", 1200);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(settings).toJson());
    // Writes to a QFile are buffered, and this object lives on to be opened again further down.
    // Without closing it here the program could read an empty or partial file.
    file.close();

    // The unit is still named by its old port and opened with its old ID and PIN, because the new
    // ones hold only after this write has been carried out.
    run = runCli(common(listen) + QStringList {"settings", "write", path, unit} + Credentials);
    QCOMPARE(run.exitCode, 0);
    QJsonObject result = run.event(QStringLiteral("result"));
    QCOMPARE(result.value("newUnit").toString(), QStringLiteral("127.0.0.1:%1").arg(newPort));
    QCOMPARE(result.value("followed").toBool(), true);
    // The simulator's new port is learned from its output, which is read in the event loop. Asking
    // for commandPort() before this line has arrived could still give the old port.
    QVERIFY(sim->waitForLine(QRegularExpression(QStringLiteral("^# moved command")), 5000));
    QCOMPARE(sim->commandPort(), newPort);
    // The list covers the three reads before the write too, so one entry means that reading
    // settings leaves the ARP table alone and that the write clears the address once.
    QCOMPARE(arp.calls(), (QList<QStringList> {{"-d", "127.0.0.1"}}));

    run = runCli(common(listen)
                 + QStringList {"settings", "read", QStringLiteral("127.0.0.1:%1").arg(newPort),
                                "--id", "77", "--pin", "abcd"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.event(QStringLiteral("result")).value("settings").toObject(), settings);

    // Only some keys: the others keep the unit's values (read first).
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The unit's new port, ID and PIN are not in the file, so they have to survive the write. The
    // result must show the merged settings: the object kept since the first read with callTimeout
    // set to 0.
    file.write("{\"callTimeout\": 0}");
    file.close();
    run = runCli(common(listen)
                 + QStringList {"settings", "write", path,
                                QStringLiteral("127.0.0.1:%1").arg(newPort), "--id", "77", "--pin",
                                "abcd"});
    QCOMPARE(run.exitCode, 0);
    settings.insert("callTimeout", 0);
    QCOMPARE(run.event(QStringLiteral("result")).value("settings").toObject(), settings);
}

void TestCli::settingsWriteChecks()
{
    // A partial file whose result with the unit's settings the checks refuse
    // (its sound port is the unit's command port): the unit's settings are
    // read, nothing is written, and the message says so.
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen);
    const CliRun read =
            runCli(common(listen) + QStringList {"settings", "read", unitOf(*sim)} + Credentials);
    QCOMPARE(read.exitCode, 0);
    // The port is taken from the unit's own settings, since those are what the program will
    // compare the file with.
    const int devicePort = read.event(QStringLiteral("result"))
                                   .value("settings")
                                   .toObject()
                                   .value("devicePort")
                                   .toInt();
    QVERIFY(devicePort > 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file by itself is in order, as it names a single port. With a unit on port 40000 it
    // would say soundPort 40000, and the clash appears once devicePort 40000 has been read from
    // the unit. This is the later of the two checks; the earlier one is covered by the partial
    // rows of badArguments_data().
    file.write(QStringLiteral("{\"soundPort\": %1}").arg(devicePort).toUtf8());
    file.close();
    const CliRun run = runCli(common(listen) + QStringList {"settings", "write", path, unitOf(*sim)}
                              + Credentials);
    QCOMPARE(run.exitCode, 2);
    const QJsonObject result = run.event(QStringLiteral("result"));
    QCOMPARE(result.value("kind").toString(), QStringLiteral("invalid"));
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("settings: 'devicePort' and 'soundPort' must differ (both %1) (with "
                            "the unit's settings read for the keys that the file leaves out; "
                            "nothing written)")
                     .arg(devicePort));
    // A request to write settings has 3 in its second byte and 2 in its third. The read that came
    // before is allowed, so the test looks for that pair and not for an empty list. Datagrams
    // under three bytes are let through before at(2) could go out of range.
    const QList<QByteArray> received = sim->received();
    for (const QByteArray &d : received)
        QVERIFY(d.size() < 3 || quint8(d.at(1)) != 3 || quint8(d.at(2)) != 2);
}

void TestCli::sendErrorReportedAsItself()
{
    // In a network namespace of its own, with no route anywhere: the system
    // refuses to send to the unit, and the program says so at once, not
    // after the whole retransmission schedule as a missing answer.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    QVERIFY(!unshare.isEmpty());
    // -n gives the program a new network namespace, which starts without routes. Creating one
    // needs privileges, so an ordinary user also gets -r, which maps the user to root inside a new
    // user namespace.
    QStringList arguments {QStringLiteral("-n")};
    if (::geteuid() != 0)
        arguments.prepend(QStringLiteral("-r"));
    arguments << QStringLiteral(DORMIKON_CLI_PATH) << QStringLiteral("--json")
              << QStringLiteral("version") << QStringLiteral("10.20.30.40:5757") << Credentials;
    QProcess process;
    process.start(unshare, arguments);
    QVERIFY(process.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(process.waitForFinished(20000));
    const qint64 elapsed = timer.elapsed();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Errors of unshare itself begin with its name, which separates them from those of the
    // program. Some systems forbid such namespaces to ordinary users, so the test is skipped
    // there, but in CI it must fail, or the check could drop out unnoticed.
    if (err.startsWith(QLatin1String("unshare:"))) {
        if (TestSupport::runningInCi())
            QFAIL(qPrintable(err));
        QSKIP(qPrintable(err));
    }
    QCOMPARE(process.exitCode(), 3);
    const QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QCOMPARE(result.value("kind").toString(), QStringLiteral("transport"));
    // An error from the system is reported as -1000 minus its errno. On Linux ENETUNREACH is
    // usually 101, which gives -1101, well away from the small codes such as -1 and -3 that other
    // tests expect.
    QCOMPARE(result.value("transportCode").toInt(), -1000 - ENETUNREACH);
    // The reason after the colon is the system's wording, which can depend on the locale, so it is
    // built with strerror() here and not spelled out.
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("Команда не отправлена: %1.")
                     .arg(QString::fromLocal8Bit(std::strerror(ENETUNREACH))));
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
}

void TestCli::inputsAreCapped_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE:NAME stands for a file made here
    QTest::addColumn<QString>("message");

    // /dev/zero has no end, so a program that read its input whole before looking at the size
    // would not finish. The unit's address is merely a well-formed one; the refusal comes before
    // it is used.
    QTest::newRow("settings from a device")
            << QStringList {"settings", "write", "/dev/zero", "127.0.0.1:5757"}
            << "settings write: '/dev/zero' is larger than 16 KiB";
    QTest::newRow("settings of 4 MB")
            << QStringList {"settings", "write", "FILE:array.json", "127.0.0.1:5757"}
            << "is larger than 16 KiB";
    QTest::newRow("units from a device") << QStringList {"version", "--units", "/dev/zero"}
                                         << "--units: '/dev/zero' is larger than 1024 KiB";
    // 512 KiB is under the limit of 1024 KiB for a units file, so the size check passes and the
    // line itself is refused. The message must then quote a short piece of it, which is why the
    // expected text has no closing quote.
    QTest::newRow("units line of 512 KB")
            << QStringList {"version", "--units", "FILE:line.txt"} << ":1: unit '1111";
    QTest::newRow("unit argument of 100 KB")
            << QStringList {"version", QString(100000, QLatin1Char('7'))} << "unit '7777";
    QTest::newRow("unknown option of 100 KB")
            << QStringList {"version", "127.0.0.1:5757", "--" + QString(100000, QLatin1Char('x'))}
            << "Unknown option 'xxxx";
    // With its braces and value the file is 15007 bytes, below the 16384 that are allowed. It is
    // read and parsed, and the long key then has to be shortened in the message.
    QTest::newRow("settings key of 15 KB")
            << QStringList {"settings", "write", "FILE:key.json", "127.0.0.1:5757"}
            << "settings: unknown key 'kkkk";
    QTest::newRow("option value of 100 KB") << QStringList {"version", "127.0.0.1:5757", "--wait",
                                                            QString(100000, QLatin1Char('9'))}
                                            << "--wait: expected a number in 1..3600, not '9999";
}

void TestCli::inputsAreCapped()
{
    // Whatever the size of what is named, a bounded part is read and a
    // short message says why it was refused.
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    for (QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("FILE:")))
            continue;
        argument = dir.filePath(argument.mid(5));
        QFile file(argument);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The name key.json also ends with .json, so it must be tested before the general case, or
        // it would get the large array instead.
        if (argument.endsWith(QLatin1String("key.json"))) {
            file.write("{\"" + QByteArray(15000, 'k') + "\": 1}");
        } else if (argument.endsWith(QLatin1String(".json"))) {
            QByteArray array = "[1";
            // Each of the 2097152 commas becomes ",1", which makes 4 MiB of valid JSON. Its size
            // is thus the thing to refuse, not its syntax.
            array += QByteArray(2 * 1024 * 1024, ',').replace(",", ",1");
            file.write(array + "]");
        } else {
            file.write(QByteArray(512 * 1024, '1') + "\n");
        }
    }
    // Started after the files are written, so the limit below measures the program alone.
    QElapsedTimer timer;
    timer.start();
    const CliRun run = runCli(arguments, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err.left(300)));
    // The arguments of the longest rows have 100000 characters. Fewer than 400 in the message
    // shows that it quotes a part of them, whereas the search for the expected text would pass
    // with the full quotation too.
    QVERIFY2(run.err.size() < 400, qPrintable(QString::number(run.err.size())));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
}

void TestCli::speakerVolumeByType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("byId"); // named id:N (its registration tells the type), else HOST:PORT
    QTest::addColumn<int>("volume");
    QTest::addColumn<QString>("refusal"); // empty: written

    // The first arg() fills in the highest volume and the second the type: arg(4).arg(1) gives
    // "1..4 (hardware type 1)". Swapping the calls would swap the two numbers.
    const QString typeRange =
            QStringLiteral("settings: 'speakerVolume' must be a whole number in 1..%1 "
                           "(hardware type %2)");
    // 4 is the highest volume for type 1 and the next row has the first one refused, so the pair
    // fixes the limit from both sides.
    QTest::newRow("type 1 by ID, 4") << 1 << true << 4 << QString();
    QTest::newRow("type 1 by ID, 5") << 1 << true << 5 << typeRange.arg(4).arg(1);
    QTest::newRow("type 5 by ID, 63") << 5 << true << 63 << typeRange.arg(4).arg(5);
    QTest::newRow("type 7 by ID, 63") << 7 << true << 63 << QString();
    // Whatever the type, beyond the widest range of any type.
    QTest::newRow("type 7 by ID, 64")
            << 7 << true << 64 << "settings: 'speakerVolume' must be a whole number in 1..63";
    // No registration seen: the type is not known, the widest range holds.
    QTest::newRow("type 1 by address, 40") << 1 << false << 40 << QString();
}

void TestCli::speakerVolumeByType()
{
    // The window's rule: the speaker volume's range follows the unit's
    // hardware type. A refusal is a bad argument: exit 2, nothing sent.
    QFETCH(int, type);
    QFETCH(bool, byId);
    QFETCH(int, volume);
    QFETCH(QString, refusal);

    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim =
            startSim(listen, {"--id", "12", "--type", QString::number(type), "--interval", "300"});
    QVERIFY(sim->isRunning());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file has this one key, so the program must read the unit's settings to complete it. That
    // is why a successful run below counts at least two requests.
    file.write(QJsonDocument(QJsonObject {{"speakerVolume", volume}}).toJson());
    file.close();

    QStringList arguments = common(listen) + QStringList {"settings", "write", path, "--wait", "5"};
    // Named by ID, the unit needs no --id or --pin, and its registration also tells its type.
    // Named by address, it needs both options, and the type stays unknown to the program.
    if (byId)
        arguments << QStringLiteral("id:12");
    else
        arguments << unitOf(*sim) << "--id"
                  << "12"
                  << "--pin"
                  << "1234";
    const CliRun run = runCli(arguments);
    QTest::qWait(50);
    const QList<QByteArray> received = sim->received();
    // A second byte of 3 marks a request from the program, which leaves out other datagrams that
    // reach the simulator. They are counted after a short wait so that the simulator's latest
    // output has been read.
    const int requests =
            int(std::count_if(received.begin(), received.end(), [](const QByteArray &d) {
                return d.size() >= 3 && quint8(d.at(1)) == 3;
            }));
    if (refusal.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QCOMPARE(run.event(QStringLiteral("result"))
                         .value("settings")
                         .toObject()
                         .value("speakerVolume"),
                 QJsonValue(volume));
        QVERIFY(requests >= 2); // the read, then the write
        return;
    }
    QCOMPARE(run.exitCode, 2);
    // The refusal may come as the unit's result or as a general error. An event that is not there
    // gives an empty text, so joining the two finds the message in either place.
    const QString said = run.event(QStringLiteral("result")).value("message").toString()
            + run.event(QStringLiteral("error")).value("message").toString();
    QVERIFY2(said.contains(refusal), qPrintable(run.out + run.err));
    // Not even a read may have been sent, although the file is partial: the range is checked
    // before the missing keys are asked from the unit.
    QCOMPARE(requests, 0);
}

void TestCli::mac()
{
    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen);
    // The address passes the rules tested in badArguments_data(): 0C is 00001100, so its two low
    // bits are clear, and the last byte is not FF. It is given in lower case to show that the
    // result is written in upper case.
    const CliRun run = runCli(
            common(listen) + QStringList {"mac", "0c:1b:2c:3d:4e:5f", unitOf(*sim)} + Credentials);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.event(QStringLiteral("result")).value("mac").toString(),
             QStringLiteral("0C:1B:2C:3D:4E:5F"));
    QVERIFY(sim->waitForLine(QRegularExpression(QStringLiteral("^# MAC address 0C:1B:2C:3D:4E:5F")),
                             5000));
    // The system's ARP table would go on mapping the unit's IP address to the old MAC address, so
    // the entry must be removed for the unit to be reached at the new one.
    QCOMPARE(arp.calls(), (QList<QStringList> {{"-d", "127.0.0.1"}}));
}

void TestCli::listen()
{
    const quint16 listen = TestSupport::freeUdpPort();
    // The status 4901 is two bytes: 0x49 has bits 0, 3 and 6 set, and 0x01 has bit 0. These are
    // the four flags checked as true below, and the speaker's must stay off.
    auto sim =
            startSim(listen, {"--id", "9", "--type", "5", "--status", "4901", "--codec", "alaw"});
    CliRun run = runCli(common(listen) + QStringList {"listen", "--count", "2"});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> registrations = run.events(QStringLiteral("registration"));
    QCOMPARE(registrations.size(), 2);
    const QJsonObject first = registrations.first();
    QCOMPARE(first.value("host").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(first.value("port").toInt(), int(sim->commandPort()));
    QCOMPARE(first.value("id").toInt(), 9);
    QCOMPARE(first.value("pin").toString(), QStringLiteral("1234"));
    QCOMPARE(first.value("model").toString(), QStringLiteral("Dormikon-C(5) v2.5"));
    // PCMA is the standard RTP name of the A-law codec that the simulator was started with.
    QCOMPARE(first.value("codec").toString(), QStringLiteral("PCMA"));
    const QJsonObject status = first.value("status").toObject();
    QVERIFY(status.value("call").toBool());
    QVERIFY(status.value("relay1").toBool());
    QVERIFY(status.value("sensor1").toBool()); // byte 0 bit 6
    QVERIFY(status.value("button").toBool()); // byte 1 bit 0
    QVERIFY(!status.value("speaker").toBool());

    // Registrations that arrive together after the count is reached are not
    // printed.
    std::vector<std::unique_ptr<SimProcess>> others;
    // Together with the first simulator, six units now register, these five at a short interval.
    // Several registrations can so be waiting when the count is reached, and the program must stop
    // in the middle of such a batch.
    for (int id = 20; id < 25; ++id)
        others.push_back(startSim(listen, {"--id", QString::number(id), "--interval", "100"}));
    for (int count : {1, 3}) {
        run = runCli(common(listen) + QStringList {"listen", "--count", QString::number(count)});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.events(QStringLiteral("registration")).size(), count);
    }
    others.clear();

    // Listening for another ID: nothing in a second.
    run = runCli(common(listen) + QStringList {"listen", "--listen-id", "8", "--duration", "1"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.events(QStringLiteral("registration")).isEmpty());
}

void TestCli::allUnits()
{
    // Every unit that registers: one answers, one refuses, one is silent.
    const quint16 listen = TestSupport::freeUdpPort();
    auto good = startSim(listen, {"--id", "1"});
    auto refusing = startSim(listen, {"--id", "2", "--answer-result", "5"});
    auto silent = startSim(listen, {"--id", "3", "--no-answer"});
    // Neither --id nor --pin is given, and no unit is named: the program finds them by listening
    // for two seconds. The longer time-out leaves room for the full series of retransmissions to
    // the silent unit.
    const CliRun run = runCli(
            common(listen) + QStringList {"version", "--all", "--wait", "2", "--parallel", "3"},
            90000);
    // The three units end with 0, 4 and 3. The refusal decides the exit status of the run, ahead
    // of the time-out, and the summary must carry the same number.
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.event("result", unitOf(*good)).value("ok").toBool(), true);
    const QJsonObject refused = run.event("result", unitOf(*refusing));
    QCOMPARE(refused.value("resultCode").toInt(), 5);
    QCOMPARE(refused.value("message").toString(), QStringLiteral("Неподдерживаемое устройство."));
    const QJsonObject timedOut = run.event("result", unitOf(*silent));
    QCOMPARE(timedOut.value("code").toInt(), 3);
    QCOMPARE(timedOut.value("transportCode").toInt(), -1);
    QCOMPARE(timedOut.value("message").toString(),
             QStringLiteral("Истекло время ожидания ответа."));
    const QJsonObject summary = run.event(QStringLiteral("summary"));
    QCOMPARE(summary.value("units").toInt(), 3);
    QCOMPARE(summary.value("succeeded").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 2);
    QCOMPARE(summary.value("code").toInt(), 4);
    // The units' own PIN and ID came from their registrations.
    QCOMPARE(run.events(QStringLiteral("unit")).size(), 3);
}

void TestCli::firmwareParallel()
{
    // Four units flashed at once; one corrupts its read-back and fails, the
    // others succeed, each with its flash equal to the image.
    const quint16 listen = TestSupport::freeUdpPort();
    // Declared before the simulators and so destroyed after them: the simulators are gone when the
    // directory that holds their flash files is removed.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 4; ++i) {
        // Version 2.9 is older than the image's 3.1, so the update goes ahead without --force. The
        // IDs 10 to 13 and the separate flash files keep the four units apart.
        QStringList extra {"--id",
                           QString::number(10 + i),
                           "--type",
                           "2",
                           "--version",
                           "2.9",
                           "--restart-delay",
                           "200",
                           "--no-audio-trace",
                           "--flash-out",
                           dir.filePath(QStringLiteral("flash%1.bin").arg(i))};
        // The damage is set for chunk 100, the number that the failed result must report. It shows
        // in reading back, after the writing itself has gone through.
        if (i == 2)
            extra << "--corrupt-readback"
                  << "100:3";
        sims.push_back(startSim(listen, extra));
        QVERIFY(sims.back()->isRunning());
    }
    const CliRun run = runCli(
            common(listen) + QStringList {"firmware", "--all", "--wait", "2", "--parallel", "4"},
            120000);
    // A failed comparison has an exit status of its own, 5, and one such unit decides it although
    // the other three succeed.
    QCOMPARE(run.exitCode, 5);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject result = run.event(QStringLiteral("result"), unitOf(*sims[size_t(i)]));
        QVERIFY2(!result.isEmpty(), qPrintable(run.out));
        if (i == 2) {
            QCOMPARE(result.value("ok").toBool(), false);
            QCOMPARE(result.value("kind").toString(), QStringLiteral("verification"));
            QCOMPARE(result.value("message").toString(),
                     QStringLiteral("Ошибка сравнения прошивки."));
            QCOMPARE(result.value("chunk").toInt(), 100);
            QCOMPARE(result.value("bootloaderMayBeOn").toBool(), true);
        } else {
            QCOMPARE(result.value("ok").toBool(), true);
            // 128 chunks make up the flash of 32768 bytes, so a chunk holds 256. Both counts must
            // reach the end for a success.
            QCOMPARE(result.value("written").toInt(), 128);
            QCOMPARE(result.value("verified").toInt(), 128);
            QCOMPARE(result.value("imageVersion").toString(), QStringLiteral("3.1"));
            QCOMPARE(result.value("bootloaderMayBeOn").toBool(), false);
            QFile flash(dir.filePath(QStringLiteral("flash%1.bin").arg(i)));
            QVERIFY(flash.open(QIODevice::ReadOnly));
            QCOMPARE(flash.size(), 32768);
            // Byte 32766 is the last but one and lies in the last chunk, which begins at 32512.
            // Reading it shows that the end of the image arrived, and not merely that the file has
            // its full size.
            QCOMPARE(quint8(flash.readAll().at(32766)), quint8(3));
        }
    }
    const QJsonObject summary = run.event(QStringLiteral("summary"));
    QCOMPARE(summary.value("succeeded").toInt(), 3);
    QCOMPARE(summary.value("failed").toInt(), 1);
    // Not a terminal: progress comes as plain lines at milestones only.
    const QList<QJsonObject> progress = run.events(QStringLiteral("progress"));
    QVERIFY(!progress.isEmpty());
    // A line per chunk would give 256 for each successful unit, 128 written and 128 verified, so
    // at least 768 in all. The limit of 160 for the four units rules that out.
    QVERIFY(progress.size() < 4 * 40);
}

void TestCli::firmwareQuestion()
{
    // The same version: not loaded unless --force.
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen, {"--type", "2", "--version", "3.1", "--restart-delay", "100"});
    CliRun run = runCli(common(listen) + QStringList {"firmware", unitOf(*sim)} + Credentials);
    QCOMPARE(run.exitCode, 0);
    QJsonObject result = run.event(QStringLiteral("result"));
    // Declining an unneeded update counts as success, so scripts must look at "skipped" to tell it
    // from a load. No chunk may have been written.
    QCOMPARE(result.value("skipped").toBool(), true);
    QCOMPARE(result.value("question").toString(),
             QStringLiteral("Версия прошивки в домофоне '3.1' и программе '3.1' совпадают. "
                            "Обновление не требуется."));
    QCOMPARE(result.value("written").toInt(), 0);

    run = runCli(common(listen) + QStringList {"firmware", "--force", unitOf(*sim)} + Credentials);
    QCOMPARE(run.exitCode, 0);
    result = run.event(QStringLiteral("result"));
    QCOMPARE(result.value("skipped").toBool(), false);
    QCOMPARE(result.value("verified").toInt(), 128);
}

void TestCli::interruptDuringTransfer()
{
    // Ctrl+C while the unit restarts into its bootloader: the transfer stops
    // cleanly and the summary says that the unit may be left there.
    const quint16 listen = TestSupport::freeUdpPort();
    // With --no-reregister the unit does not report back after its restart, so the program is left
    // waiting at that point and the signal cannot come too late.
    auto sim = startSim(listen, {"--type", "2", "--version", "2.9", "--no-reregister"});
    const CliRun run = runCli(
            common(listen) + QStringList {"firmware", unitOf(*sim)} + Credentials, 60000,
            [&](QProcess &process) {
                // The request with 7 in its third byte is the one that sends the unit into its
                // bootloader. A failing QVERIFY leaves only the lambda, so in that case no signal
                // is sent and the run goes on to its own end.
                QVERIFY(sim->waitForReceived(
                        [](const QByteArray &d) { return d.size() == 22 && quint8(d.at(2)) == 7; },
                        10000));
                // Gives the unit time to answer and the program time to begin waiting for the
                // restart. A signal sent at once could hit it while it still waits for that
                // answer.
                QTest::qWait(300);
                ::kill(pid_t(process.processId()), SIGINT);
            });
    QCOMPARE(run.exitCode, 3);
    const QJsonObject result = run.event(QStringLiteral("result"));
    QCOMPARE(result.value("transportCode").toInt(), -3);
    QCOMPARE(result.value("message").toString(),
             QStringLiteral("Выполнение команды прервано пользователем."));
    QCOMPARE(result.value("bootloaderMayBeOn").toBool(), true);
    // A single unit gets no summary in version(), but an interrupted run must print one, since the
    // state the unit was left in is what the user needs to know.
    const QJsonObject summary = run.event(QStringLiteral("summary"));
    const QJsonObject unit = summary.value("results").toArray().first().toObject();
    QCOMPARE(unit.value("bootloaderMayBeOn").toBool(), true);
    // No chunk was written.
    const QList<QByteArray> received = sim->received();
    // A chunk is written by a request with 3 in the second byte and 9 in the third. Shorter
    // datagrams are passed over before those bytes are read.
    for (const QByteArray &d : received)
        QVERIFY(d.size() < 3 || quint8(d.at(2)) != 9 || quint8(d.at(1)) != 3);
}

void TestCli::progressInPlaceOnTerminal()
{
    // Standard output on a terminal: the unit's progress line is redrawn in
    // place (cursor up, clear) and goes away before the result line.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // The slave side cannot be opened until access has been granted and the lock removed, so both
    // calls must come before the program is started on it.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    ::fcntl(master, F_SETFL, O_NONBLOCK);

    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(
            listen,
            {"--type", "2", "--version", "2.9", "--restart-delay", "300", "--answer-delay", "2"});
    QProcess process;
    process.setStandardOutputFile(slave);
    // The options are written out instead of using common(), because --json would replace the
    // display for people that is being tested.
    process.start(QStringLiteral(DORMIKON_CLI_PATH),
                  QStringList {"firmware", unitOf(*sim), "--port", QString::number(listen)}
                          + Credentials);
    QVERIFY(process.waitForStarted(10000));
    QByteArray screen;
    QElapsedTimer timer;
    timer.start();
    // Reads what is there and stops as soon as read() gives nothing or an error. The master is
    // non-blocking, so an empty terminal does not hold up the test.
    const auto drain = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            screen.append(buffer, int(n));
    };
    // The terminal's buffer is small, and a program writing to a full one is blocked, so it must
    // be emptied while the program runs. qWait() also lets the events go on that tell of the
    // simulator's output and the program's end.
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
        drain();
        QTest::qWait(5);
    }
    // Fetches what was written between the last read in the loop and the end of the program, which
    // includes the result line. It has to come before the master is closed.
    drain();
    ::close(master);
    QCOMPARE(process.exitCode(), 0);
    // The sequence moves the cursor up one line, returns it to the first column and clears from
    // there to the end of the screen, which removes one progress line.
    QVERIFY2(screen.contains("\033[1A\r\033[J"), screen.constData());
    QVERIFY(screen.contains(QStringLiteral("%1: writing").arg(unitOf(*sim)).toUtf8()));
    QVERIFY(screen.contains(QStringLiteral("%1: verifying").arg(unitOf(*sim)).toUtf8()));
    // The last thing on the screen is the result, with no progress line left.
    const QByteArray tail = screen.mid(screen.lastIndexOf("\033[J") + 3);
    QVERIFY2(tail.trimmed().endsWith("Операция выполнена успешно."), tail.constData());
    QVERIFY(!tail.contains("verifying"));
}

void TestCli::unitAnsweringToServerPort_data()
{
    // The unit's name is left out of the commands here and added by the test as the last argument,
    // after the options.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("simExtra");
    QTest::newRow("version") << QStringList {"version"} << QStringList();
    QTest::newRow("control") << QStringList {"control", "--relay1", "on"} << QStringList();
    QTest::newRow("settings read") << QStringList {"settings", "read"} << QStringList();
    QTest::newRow("settings write")
            << QStringList {"settings", "write", "SETTINGS:deviceNumber=7"} << QStringList();
    QTest::newRow("mac") << QStringList {"mac", "0c:1b:2c:3d:4e:5f"} << QStringList();
    QTest::newRow("firmware") << QStringList {"firmware"}
                              << QStringList {"--type",          "2",   "--version",       "2.9",
                                              "--restart-delay", "200", "--no-audio-trace"};
}

void TestCli::unitAnsweringToServerPort()
{
    // A unit that sends its answers to the port it registers to (the
    // program's command port), not to the request's source: every command
    // works, since they all go out from the command port.
    QFETCH(QStringList, command);
    QFETCH(QStringList, simExtra);
    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startSim(listen, QStringList {"--answer-to", "server"} + simExtra);
    QVERIFY(sim->isRunning());
    QTemporaryDir dir;
    QStringList arguments = command;
    for (QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("SETTINGS:")))
            continue;
        // Unlike in badArguments(), the file gets this single key: "SETTINGS:deviceNumber=7"
        // becomes {"deviceNumber": 7}. toInt() makes it a number, so a text value would not work
        // in these rows.
        const QStringList change = argument.mid(9).split(QLatin1Char('='));
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject {{change[0], change[1].toInt()}}).toJson());
        argument = path;
    }
    const CliRun run =
            runCli(common(listen) + arguments + QStringList {unitOf(*sim)} + Credentials, 120000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(run.event(QStringLiteral("result")).value("ok").toBool(), true);
    // Every answer went to the command port.
    int answers = 0;
    for (const SimProcess::Datagram &d : sim->datagrams()) {
        // The simulator's registrations go to the same port anyway and would prove nothing, so the
        // second byte is used to pick out answers. The length is checked first because at(1) needs
        // two bytes.
        if (d.outgoing && d.data.size() > 1 && quint8(d.data.at(1)) == Protocol::Answer) {
            QCOMPARE(d.port, listen);
            ++answers;
        }
    }
    // Without an answer in the list the loop above would compare nothing and still pass.
    QVERIFY(answers >= 1);
}

void TestCli::commandPortTaken()
{
    // The window holds the command port: the tool says so and how to go on,
    // and sends nothing.
    const quint16 listen = TestSupport::freeUdpPort();
    QUdpSocket holder;
    // DontShareAddress asks the system to refuse the port to other sockets. With sharing allowed,
    // the program might bind the port as well and the error would not arise.
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), listen, QUdpSocket::DontShareAddress));
    RawDoorPhone unit;
    const CliRun run = runCli(
            common(listen)
            + QStringList {"version", QStringLiteral("%1:%2").arg(unit.host()).arg(unit.port())}
            + Credentials);
    // A port that cannot be opened is a fault on the workstation, so its status, 1, differs from
    // that of a bad argument (2) and of a unit that does not answer (3).
    QCOMPARE(run.exitCode, 1);
    const QString message = run.event(QStringLiteral("error")).value("message").toString();
    QVERIFY2(message.startsWith(QStringLiteral("Открытие порта %1 команд: ").arg(listen)),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("--port")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("close it")), qPrintable(message));
    QTest::qWait(200);
    QVERIFY(unit.requests().isEmpty());
}

void TestCli::sixteenUnitsThroughOnePort()
{
    // Sixteen units at their own addresses, half answering to the request's
    // source and half to their server port; one silent, one refusing. All in
    // parallel through the one command port, with a short schedule.
    const quint16 listen = TestSupport::freeUdpPort();
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList units;
    for (int i = 0; i < 16; ++i) {
        QStringList extra {"--bind", QStringLiteral("127.0.0.%1").arg(i + 2), "--answer-to",
                           i % 2 ? "server" : "source"};
        if (i == 3)
            extra << "--no-answer";
        if (i == 6)
            extra << "--answer-result"
                  << "3";
        sims.push_back(startSim(listen, extra));
        QVERIFY(sims.back()->isRunning());
        units << unitOf(*sims.back());
    }
    // Shortens the retransmission schedule for the silent unit; the program inherits the variable
    // from this process. It is removed right after the run and before the first check, since a
    // failing check returns at once and would leave it set for later tests.
    qputenv("DORMIKON_CLI_SCHEDULE_DIVISOR", "20");
    const CliRun run = runCli(common(listen) + QStringList {"version", "--parallel", "16"} + units
                              + Credentials);
    qunsetenv("DORMIKON_CLI_SCHEDULE_DIVISOR");
    QCOMPARE(run.exitCode, 4); // a refusal outranks a time-out
    for (int i = 0; i < 16; ++i) {
        const QJsonObject result = run.event(QStringLiteral("result"), units.at(i));
        QVERIFY2(!result.isEmpty(), qPrintable(units.at(i)));
        // The units share one socket, so their answers must be sorted back to the right commands.
        // Two of the sixteen fail by design, which leaves the 14 successes that the summary must
        // show.
        QCOMPARE(result.value("ok").toBool(), i != 3 && i != 6);
        if (i == 3)
            QCOMPARE(result.value("transportCode").toInt(), -1);
        if (i == 6)
            QCOMPARE(result.value("resultCode").toInt(), 3);
    }
    QCOMPARE(run.event(QStringLiteral("summary")).value("succeeded").toInt(), 14);
}

// Provides a main() with a QCoreApplication, so the tests need no display. The generated file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
