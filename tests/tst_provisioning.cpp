// dormikon-cli with many units, against simulators on distinct loopback
// addresses: a provisioning run from a mapping file (by ID and by serial
// number) with one unit refusing and one that never comes back at its new
// address, for units that answer to the request's source and to their
// server port; the production record of that run; a first stage that stops
// the roll-out; a dry run that sends nothing; the inventory; the carried
// images; the tool's own texts in both languages.

#include "arpstub.h"
#include "clirun.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using TestSupport::CliRun;
using TestSupport::SimProcess;

namespace {

// The caller's entries go in last and so replace the defaults; "LC_ALL=ru_RU.UTF-8" switches the
// run to Russian. The name is the part before the first equals sign and the value is all the rest,
// so "A=b=c" sets A to "b=c".
CliRun cli(const QStringList &arguments, const QStringList &environment = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Time-outs that are reached come after a short schedule.
    env.insert(QStringLiteral("DORMIKON_CLI_SCHEDULE_DIVISOR"), QStringLiteral("20"));
    // LC_ALL outranks LANG and the other LC_ variables, so the English texts the tests compare do
    // not depend on the locale of whoever runs them.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    return TestSupport::runCli(QStringLiteral(DORMIKON_CLI_PATH), arguments, 90000, {}, env);
}

// Pads the ID with zeros to 22 digits: 11 becomes twenty zeros followed by 11. Distinct IDs
// therefore give distinct serial numbers, and a test can work out the expected one from the ID
// alone.
QString serialOf(int id)
{
    return QStringLiteral("%1").arg(id, 22, 10, QLatin1Char('0'));
}

// A unit on 127.0.0.`id` with that ID, PIN "0`id`" and a serial number of it.
std::unique_ptr<SimProcess> startUnit(quint16 server, int id, const QStringList &extra = {})
{
    auto sim = std::make_unique<SimProcess>();
    const QStringList args {
            QStringLiteral("--server"),   QStringLiteral("127.0.0.1:%1").arg(server),
            QStringLiteral("--bind"),     QStringLiteral("127.0.0.%1").arg(id),
            QStringLiteral("--id"),       QString::number(id),
            QStringLiteral("--pin"),      QStringLiteral("%1").arg(id, 4, 10, QLatin1Char('0')),
            QStringLiteral("--serial"),   serialOf(id),
            QStringLiteral("--interval"), QStringLiteral("200"),
            QStringLiteral("--audio"),    QStringLiteral("off")};
    // A failed start only warns, and the simulator is returned all the same; the caller notices
    // through isRunning or through the unit's missing result. The extra arguments follow the
    // common ones.
    if (!sim->start(args + extra))
        qWarning("simulator %d: %s", id, qPrintable(sim->errorText()));
    return sim;
}

// Gives the address the simulator has at this moment, in the form the tool takes as a unit's name
// and uses in its results. Once a unit has moved to a new address this text changes, so it no
// longer finds a result listed under the old one.
QString unitOf(const SimProcess &sim)
{
    return QStringLiteral("%1:%2").arg(sim.commandHost()).arg(sim.commandPort());
}

// Separates requests from the other datagrams a unit gets, such as the acknowledgements of its
// registrations. The size is tested first, so the second byte is read only where there is one.
bool isRequest(const QByteArray &datagram)
{
    return datagram.size() >= 13 && quint8(datagram.at(1)) == 3;
}

// Asks the simulator and not the tool, so that "nothing was sent" is checked at the receiving end.
// The count covers what arrived since the start or the last clear.
int requestsReceived(SimProcess &sim)
{
    int count = 0;
    for (const QByteArray &datagram : sim.received())
        count += isRequest(datagram) ? 1 : 0;
    return count;
}

// An existing file of that name is replaced. The file is closed when the function returns, so the
// tool, a separate process, finds the whole contents. The path comes back even if the file could
// not be opened, and the failure then shows in the tool's run.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return path;
}

// Keeps a line that is no JSON object as a marker object, so that the caller can fail on it
// instead of losing it. The text {"a":1}, newline, [2], newline gives the object, then the marker;
// the empty piece after the last newline is skipped. A file that cannot be opened gives an empty
// list.
QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        lines << (document.isObject() ? document.object() : QJsonObject {{"unparsed", true}});
    }
    return lines;
}

} // namespace

// The tests share no members. Each one that starts simulators picks its own free port and its own
// range of IDs, and with them its own loopback addresses, so none relies on what another left
// behind.
class TestProvisioning : public QObject
{
    Q_OBJECT

private slots:
    void mappedProvisioning_data();
    void mappedProvisioning();
    void readOutputWritesBack();
    void firstStageStops();
    void dryRunSendsNothing();
    void inventory();
    void images();
    void texts_data();
    void texts();
};

// Each row holds extra arguments for the simulators. The expectations are the same in both,
// because the outcome must not depend on where a unit sends its answers.
void TestProvisioning::mappedProvisioning_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::newRow("answers to the request's source") << QStringList();
    QTest::newRow("answers to its server port")
            << QStringList {QStringLiteral("--answer-to"), QStringLiteral("server")};
}

// Starts the units, writes the shared and the mapping file, runs the tool once, then compares
// three views of that run: the tool's output, the simulators' own state and the record file.
void TestProvisioning::mappedProvisioning()
{
    QFETCH(QStringList, answers);
    TestSupport::ArpStub arp;
    // The stub has to be in place before the tool runs, because its list of calls is the evidence
    // for which ARP entries were dropped.
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    const quint16 listen = TestSupport::freeUdpPort();
    // Nothing in this test listens on this port. Unit 18 is told to register there, so its
    // registrations do not reach the tool.
    const quint16 elsewhere = TestSupport::freeUdpPort();

    // Units 11..18: 15 refuses every request, 18 is given another server and
    // so never registers from its new address. Unit 12 is mapped by its
    // serial number, the others by ID.
    std::vector<std::unique_ptr<SimProcess>> sims;
    QJsonObject map;
    for (int id = 11; id <= 18; ++id) {
        QStringList extra = answers;
        if (id == 15)
            extra << QStringLiteral("--answer-result") << QStringLiteral("2");
        sims.push_back(startUnit(listen, id, extra));
        QVERIFY(sims.back()->isRunning());
        QJsonObject own {{"deviceIp", QStringLiteral("127.0.1.%1").arg(id)},
                         {"deviceNumber", 100 + id},
                         {"pin", QStringLiteral("9%1").arg(id, 3, 10, QLatin1Char('0'))}};
        if (id == 18)
            own.insert(QStringLiteral("serverPort"), elsewhere);
        map.insert(id == 12 ? QStringLiteral("serial:") + serialOf(id)
                            : QStringLiteral("id:%1").arg(id),
                   own);
    }
    QTemporaryDir dir;
    // These two settings are the same for all units; what differs from unit to unit is in the
    // mapping file.
    const QString shared = writeFile(dir, QStringLiteral("shared.json"),
                                     R"({"speakerVolume": 3, "callTimeout": 20})");
    const QString mapPath = writeFile(dir, QStringLiteral("map.json"), QJsonDocument(map).toJson());
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));

    const CliRun run = cli(
            {QStringLiteral("settings"), QStringLiteral("write"), shared, QStringLiteral("--all"),
             QStringLiteral("--map"), mapPath, QStringLiteral("--wait"), QStringLiteral("3"),
             QStringLiteral("--parallel"), QStringLiteral("8"), QStringLiteral("--report"), record,
             QStringLiteral("--json"), QStringLiteral("--port"), QString::number(listen)});
    QVERIFY2(run.finished, qPrintable(run.err));
    // The highest code: the refusal (4) over the lost unit (3).
    QCOMPARE(run.exitCode, 4);
    const QJsonObject summary = run.event(QStringLiteral("summary"));
    // Units 15 and 18 fail and the other six succeed. No option limits the failures, so none of
    // the eight is held back and the skipped count stays 0.
    QCOMPARE(summary.value("units").toInt(), 8);
    QCOMPARE(summary.value("succeeded").toInt(), 6);
    QCOMPARE(summary.value("failed").toInt(), 2);
    QCOMPARE(summary.value("skipped").toInt(), 0);

    QSet<int> arpFlushed;
    for (const QStringList &call : arp.calls())
        arpFlushed.insert(call.value(1).section(QLatin1Char('.'), 3).toInt());
    for (size_t i = 0; i < sims.size(); ++i) {
        const int id = 11 + int(i);
        SimProcess &sim = *sims[i];
        // Built from the old address, under which the tool met the unit and lists its result.
        // unitOf would give the new address as soon as the simulator has moved.
        const QString unit = QStringLiteral("127.0.0.%1:%2").arg(id).arg(sim.commandPort());
        const QJsonObject result = run.event(QStringLiteral("result"), unit);
        QVERIFY2(!result.isEmpty(), qPrintable(unit + run.out));
        if (id == 15) {
            // Refused from its first request on: its version neither.
            QVERIFY(!result.contains("serial"));
            // Result code 2 is what this simulator was told to answer. Its address was not
            // written, so no ARP entry may have been dropped for it.
            QCOMPARE(result.value("kind").toString(), QStringLiteral("refused"));
            QCOMPARE(result.value("resultCode").toInt(), 2);
            QVERIFY(!arpFlushed.contains(id));
            continue;
        }
        // Written (so the workstation forgot the new address's ARP entry).
        QCOMPARE(result.value("serial").toString(), serialOf(id));
        QVERIFY2(arpFlushed.contains(id), qPrintable(QString::number(id)));
        // Moved there (the trace's move line is read first).
        QTRY_VERIFY_WITH_TIMEOUT(
                (sim.lines(), sim.commandHost() == QStringLiteral("127.0.1.%1").arg(id)), 5000);
        // Unit 18 took the settings and moved, so the checks above hold for it too. The tool still
        // reports a failure, because the registrations now go to the other port.
        if (id == 18) {
            QCOMPARE(result.value("code").toInt(), 3);
            QVERIFY2(result.value("message").toString().contains(
                             QStringLiteral("did not register from its new address")),
                     qPrintable(result.value("message").toString()));
            continue;
        }
        QCOMPARE(result.value("ok").toBool(), true);
        // "followed" says that the tool met the unit again at its new address, which the read-back
        // from there depends on.
        QCOMPARE(result.value("followed").toBool(), true);
        // The read-back: the shared settings and the unit's own.
        const QJsonObject read = result.value("readBack").toObject();
        QCOMPARE(read.value("deviceIp").toString(), QStringLiteral("127.0.1.%1").arg(id));
        QCOMPARE(read.value("deviceNumber").toInt(), 100 + id);
        QCOMPARE(read.value("speakerVolume").toInt(), 3);
        QCOMPARE(read.value("callTimeout").toInt(), 20);
    }

    // The production record: every line JSON with its time and the tool's
    // version; the run's line with the images; the units' lines with their
    // ID and serial number.
    const QList<QJsonObject> lines = jsonLines(record);
    // One line for the run, eight for the units' results and one for the summary make ten; other
    // events may add more.
    QVERIFY(lines.size() >= 10);
    QCOMPARE(lines.first().value("event").toString(), QStringLiteral("run"));
    QCOMPARE(lines.first().value("command").toString(), QStringLiteral("settings write"));
    QVERIFY(lines.first().value("images").isObject());
    QVERIFY(!lines.first().value("images").toObject().isEmpty());
    int unitResults = 0;
    for (const QJsonObject &line : lines) {
        QVERIFY2(!line.contains("unparsed"), "a line that is no JSON");
        // A text that is no ISO time gives an invalid QDateTime, which is ruled out before the
        // difference is taken. Five minutes either way leave room for a slow run.
        const QDateTime time =
                QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs);
        QVERIFY2(time.isValid() && qAbs(time.secsTo(QDateTime::currentDateTime())) < 300,
                 qPrintable(line.value("time").toString()));
        QCOMPARE(line.value("tool").toString(), QStringLiteral("dormikon-cli"));
        QVERIFY(!line.value("toolVersion").toString().isEmpty());
        if (line.value("event").toString() != QLatin1String("result"))
            continue;
        ++unitResults;
        const int id = line.value("unit")
                               .toString()
                               .section(QLatin1Char('.'), 3)
                               .section(QLatin1Char(':'), 0, 0)
                               .toInt();
        QCOMPARE(line.value("id").toInt(), id);
        // Unit 15 refused before its serial number was read, so the field is missing there, and a
        // missing value reads as an empty string.
        QCOMPARE(line.value("serial").toString(), id == 15 ? QString() : serialOf(id));
    }
    // Failed units have their line too: six successes, the refusal and the lost unit.
    QCOMPARE(unitResults, 8);
    QCOMPARE(lines.last().value("event").toString(), QStringLiteral("summary"));
}

void TestProvisioning::readOutputWritesBack()
{
    // What "settings read --json" printed is a settings file for "settings
    // write": the unit gets its own settings back, and is followed and read
    // back at the same address.
    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startUnit(listen, 61);
    // Both commands get the same unit, output form and port, so the read and the write differ in
    // nothing but the action and the file.
    const QStringList common {QStringLiteral("id:61"), QStringLiteral("--json"),
                              QStringLiteral("--port"), QString::number(listen)};
    const CliRun read =
            cli(QStringList {QStringLiteral("settings"), QStringLiteral("read")} + common);
    QCOMPARE(read.exitCode, 0);
    QTemporaryDir dir;
    // The output goes into the file as it was printed, not reduced to the settings object, so the
    // write command has to find the settings among the lines by itself.
    const QString path = writeFile(dir, QStringLiteral("read.jsonl"), read.out.toUtf8());
    const CliRun write =
            cli(QStringList {QStringLiteral("settings"), QStringLiteral("write"), path} + common);
    QCOMPARE(write.exitCode, 0);
    // The unit was named by ID on the command line, and its result is listed under that name, not
    // under its address.
    const QJsonObject result = write.event(QStringLiteral("result"), QStringLiteral("id:61"));
    QCOMPARE(result.value("followed").toBool(), true);
    // Whole objects are compared, so a setting that is lost, added or changed on the way fails the
    // test even though none is named here.
    QCOMPARE(result.value("readBack").toObject(),
             read.event(QStringLiteral("result")).value("settings").toObject());
}

// Two runs over the same four units and the same files: the first stops after a stage of two, the
// second at the first failure. What counts in both is that the units held back received no
// request.
void TestProvisioning::firstStageStops()
{
    // Four units from a units file, each line with the unit's own ID and
    // PIN; the first refuses. With --first 2 the other two never hear a
    // request and are counted as skipped.
    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    const quint16 listen = TestSupport::freeUdpPort();
    std::vector<std::unique_ptr<SimProcess>> sims;
    QByteArray units;
    for (int id = 21; id <= 24; ++id) {
        sims.push_back(startUnit(
                listen, id,
                id == 21 ? QStringList {QStringLiteral("--answer-result"), QStringLiteral("2")}
                         : QStringList()));
        units += QStringLiteral("%1 --id %2 --pin %3\n")
                         .arg(unitOf(*sims.back()))
                         .arg(id)
                         .arg(id, 4, 10, QLatin1Char('0'))
                         .toUtf8();
    }
    QTemporaryDir dir;
    // Four units may run in parallel but only two belong to the first stage. The stage has to hold
    // the others back even though there is room for them.
    const CliRun run =
            cli({QStringLiteral("settings"), QStringLiteral("write"),
                 writeFile(dir, QStringLiteral("shared.json"), R"({"microphoneVolume": 2})"),
                 QStringLiteral("--units"), writeFile(dir, QStringLiteral("units.txt"), units),
                 QStringLiteral("--first"), QStringLiteral("2"), QStringLiteral("--parallel"),
                 QStringLiteral("4"), QStringLiteral("--wait"), QStringLiteral("3"),
                 QStringLiteral("--json"), QStringLiteral("--port"), QString::number(listen)});
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.event(QStringLiteral("result"), unitOf(*sims[0])).value("kind").toString(),
             QStringLiteral("refused"));
    // The second unit is in the same stage as the refusing one, so it still gets its settings.
    QCOMPARE(run.event(QStringLiteral("result"), unitOf(*sims[1])).value("ok").toBool(), true);
    for (int i : {2, 3}) {
        const QJsonObject result = run.event(QStringLiteral("result"), unitOf(*sims[i]));
        QCOMPARE(result.value("skipped").toBool(), true);
        // A skipped unit is no failure: its own code is 0, while the run ends with the 4 of the
        // refusal.
        QCOMPARE(result.value("code").toInt(), 0);
        QVERIFY2(result.value("reason").toString().contains(QStringLiteral("of the first 2")),
                 qPrintable(result.value("reason").toString()));
        QCOMPARE(requestsReceived(*sims[i]), 0);
    }
    const QJsonObject summary = run.event(QStringLiteral("summary"));
    // One success, one refusal and two skipped units account for all four.
    QCOMPARE(summary.value("succeeded").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 1);
    QCOMPARE(summary.value("skipped").toInt(), 2);

    // One failure allowed, one unit at a time: the refusing first unit ends
    // the roll-out, and the units that wait stay untouched.
    for (auto &sim : sims)
        sim->clear();
    // The settings and units files of the first run are used again; they last until dir goes out
    // of scope.
    const CliRun limited =
            cli({QStringLiteral("settings"), QStringLiteral("write"),
                 dir.filePath(QStringLiteral("shared.json")), QStringLiteral("--units"),
                 dir.filePath(QStringLiteral("units.txt")), QStringLiteral("--max-failures"),
                 QStringLiteral("1"), QStringLiteral("--wait"), QStringLiteral("3"),
                 QStringLiteral("--json"), QStringLiteral("--port"), QString::number(listen)});
    QCOMPARE(limited.exitCode, 4);
    // Unit 22, at index 1, was written in the first run and is now held back as well. The clear
    // before this run is what makes a count of 0 possible for it.
    for (int i : {1, 2, 3}) {
        const QJsonObject result = limited.event(QStringLiteral("result"), unitOf(*sims[i]));
        QVERIFY2(result.value("reason").toString().contains(QStringLiteral("--max-failures 1")),
                 qPrintable(result.value("reason").toString()));
        QCOMPARE(requestsReceived(*sims[i]), 0);
    }
}

void TestProvisioning::dryRunSendsNothing()
{
    // What each unit would get, or why it is left out; no request reaches
    // any of them (their registrations are acknowledged, as always).
    const quint16 listen = TestSupport::freeUdpPort();
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int id = 31; id <= 33; ++id)
        sims.push_back(startUnit(listen, id));
    QTemporaryDir dir;
    // The three units are set up for three outcomes: 31 is mapped, 32 is mapped but excluded on
    // the command line, and 33 is in no entry.
    const QString map = writeFile(dir, QStringLiteral("map.json"),
                                  R"({"id:31": {"deviceIp": "127.0.1.31", "deviceNumber": 131},
                                      "id:32": {"deviceIp": "127.0.1.32"}})");
    for (const QString &command : {QStringLiteral("settings"), QStringLiteral("firmware")}) {
        QStringList arguments {command};
        if (command == QLatin1String("settings"))
            arguments << QStringLiteral("write")
                      << writeFile(dir, QStringLiteral("shared.json"), R"({"speakerVolume": 2})")
                      << QStringLiteral("--map") << map;
        const CliRun run = cli(arguments
                               + QStringList {QStringLiteral("--all"), QStringLiteral("--dry-run"),
                                              QStringLiteral("--exclude"), QStringLiteral("id:32"),
                                              QStringLiteral("--wait"), QStringLiteral("2"),
                                              QStringLiteral("--json"), QStringLiteral("--port"),
                                              QString::number(listen)});
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 0);
        // Index 0 is unit 31, 1 is unit 32 and 2 is unit 33. The tool's reason text is the only
        // place where a dry run says what it would have done.
        const auto reason = [&](int index) {
            return run.event(QStringLiteral("result"), unitOf(*sims[size_t(index)]))
                    .value("reason")
                    .toString();
        };
        // Unit 32 has an entry in the mapping file, so this also shows that an exclusion outranks
        // the mapping. It is checked for both commands.
        QVERIFY2(reason(1).startsWith(QStringLiteral("excluded (--exclude id:32)")),
                 qPrintable(reason(1)));
        if (command == QLatin1String("settings")) {
            // The text for unit 31 names a value from the mapping file and one from the shared
            // file, so the two were merged for it.
            QVERIFY2(reason(0).contains(QStringLiteral("deviceIp=\"127.0.1.31\""))
                             && reason(0).contains(QStringLiteral("speakerVolume=2")),
                     qPrintable(reason(0)));
            QVERIFY2(reason(2).contains(QStringLiteral("ID 33 is not in the mapping file")),
                     qPrintable(reason(2)));
        } else {
            QVERIFY2(reason(0).startsWith(QStringLiteral("would load ")), qPrintable(reason(0)));
        }
        const QJsonObject summary = run.event(QStringLiteral("summary"));
        // In a dry run each unit counts as skipped, including those that would have been written,
        // and the exit code stays 0.
        QCOMPARE(summary.value("skipped").toInt(), 3);
        QCOMPARE(summary.value("succeeded").toInt(), 0);
    }
    // Units named by address are excluded by the ID their lines give them.
    QByteArray units;
    for (int id = 31; id <= 33; ++id)
        units +=
                QStringLiteral("%1 --id %2\n").arg(unitOf(*sims[size_t(id - 31)])).arg(id).toUtf8();
    // No mapping file this time, so unit 33, left out before, would get the shared settings.
    // shared.json is still there from the settings pass of the loop.
    const CliRun listed =
            cli({QStringLiteral("settings"), QStringLiteral("write"),
                 dir.filePath(QStringLiteral("shared.json")), QStringLiteral("--units"),
                 writeFile(dir, QStringLiteral("units.txt"), units), QStringLiteral("--dry-run"),
                 QStringLiteral("--exclude"), QStringLiteral("id:32"), QStringLiteral("--json"),
                 QStringLiteral("--port"), QString::number(listen)});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY(listed.event(QStringLiteral("result"), unitOf(*sims[1]))
                    .value("reason")
                    .toString()
                    .startsWith(QStringLiteral("excluded")));
    QVERIFY(listed.event(QStringLiteral("result"), unitOf(*sims[2]))
                    .value("reason")
                    .toString()
                    .startsWith(QStringLiteral("would get speakerVolume=2")));
    // The simulators were not cleared in between, so this covers all three dry runs: settings,
    // firmware and the one with the units file.
    for (auto &sim : sims)
        QCOMPARE(requestsReceived(*sim), 0);
}

// Lets three units register for a while and compares the tool's JSON rows with what is known of
// the simulators, then its table for people in English and in Russian.
void TestProvisioning::inventory()
{
    const quint16 listen = TestSupport::freeUdpPort();
    std::vector<std::unique_ptr<SimProcess>> sims;
    sims.push_back(startUnit(listen, 41));
    // Version 0.0 is what makes the tool list this unit as being in the bootloader. It is the
    // second of the three, so the flag is expected at index 1 and nowhere else.
    sims.push_back(startUnit(listen, 42, {QStringLiteral("--version"), QStringLiteral("0.0")}));
    sims.push_back(startUnit(listen, 43, {QStringLiteral("--type"), QStringLiteral("5")}));
    const QStringList arguments {QStringLiteral("listen"),     QStringLiteral("--inventory"),
                                 QStringLiteral("--duration"), QStringLiteral("2"),
                                 QStringLiteral("--port"),     QString::number(listen)};
    const CliRun json = cli(arguments + QStringList {QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    const QList<QJsonObject> rows = json.events(QStringLiteral("unit"));
    QCOMPARE(rows.size(), 3);
    for (size_t i = 0; i < sims.size(); ++i) {
        const QJsonObject row = rows.at(int(i)); // by address
        QCOMPARE(row.value("unit").toString(), unitOf(*sims[i]));
        QCOMPARE(row.value("id").toInt(), 41 + int(i));
        QCOMPARE(row.value("bootloader").toBool(), i == 1);
        // A unit registers again and again while the tool listens. Its repeats have to be added to
        // the count in its one row and not give new rows.
        QVERIFY(row.value("registrations").toInt() >= 2);
    }
    QCOMPARE(rows.at(2).value("type").toInt(), 5);
    const QJsonObject count = json.event(QStringLiteral("inventory"));
    QCOMPARE(count.value("units").toInt(), 3);
    QCOMPARE(count.value("bootloader").toInt(), 1);

    // For people: a row per unit, the count last; in Russian too.
    const CliRun human = cli(arguments);
    QStringList lines = human.out.trimmed().split(QLatin1Char('\n'));
    // A heading, three units and the count make five lines, so index 2 is the second unit. Without
    // trimmed, the newline at the end would add an empty sixth.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.last(), QStringLiteral("3 units, 1 in the bootloader"));
    QVERIFY2(lines.at(2).contains(unitOf(*sims[1])) && lines.at(2).contains(QStringLiteral("yes")),
             qPrintable(lines.at(2)));
    // This LC_ALL replaces the one that cli sets by default.
    const CliRun russian = cli(arguments, {QStringLiteral("LC_ALL=ru_RU.UTF-8")});
    lines = russian.out.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.last(), QStringLiteral("домофонов: 3, в загрузчике: 1"));
}

void TestProvisioning::images()
{
    // The copy with the test images lists them; the build's own program,
    // without images unless the build was given some, refuses a firmware
    // load before it sends anything.
    const CliRun carried = cli({QStringLiteral("images"), QStringLiteral("--json")});
    QCOMPARE(carried.exitCode, 0);
    const QList<QJsonObject> images = carried.events(QStringLiteral("image"));
    QCOMPARE(images.size(), 4);
    int withVersion = 0;
    // Counts the images that are carried and also name a version. The tool's own total has to
    // equal that count, so an image reported as carried but without a version makes the comparison
    // fail.
    for (const QJsonObject &image : images)
        withVersion +=
                image.value("carried").toBool() && !image.value("version").toString().isEmpty();
    QCOMPARE(carried.event(QStringLiteral("images")).value("carried").toInt(), withVersion);
    QVERIFY(withVersion > 0);

    // cli always runs the copy with the test images, so the build's own program needs its
    // environment set up here. The locale is fixed because English texts are compared below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const CliRun plain = TestSupport::runCli(QStringLiteral(DORMIKON_BUILD_CLI_PATH),
                                             {QStringLiteral("images"), QStringLiteral("--json")},
                                             20000, {}, env);
    // With real images aboard, the refusal tested below would not happen, and the test ends as
    // passed at this point.
    if (plain.event(QStringLiteral("images")).value("carried").toInt() > 0)
        return; // a build that carries the maker's images
    const quint16 listen = TestSupport::freeUdpPort();
    auto sim = startUnit(listen, 51);
    // The unit is running and could take a load, so the refusal cannot come from a missing unit.
    const CliRun firmware = TestSupport::runCli(QStringLiteral(DORMIKON_BUILD_CLI_PATH),
                                                {QStringLiteral("firmware"), unitOf(*sim),
                                                 QStringLiteral("--port"), QString::number(listen)},
                                                20000, {}, env);
    QCOMPARE(firmware.exitCode, 1);
    QVERIFY2(firmware.out.contains(QStringLiteral("carries no firmware image"))
                     && firmware.out.contains(QStringLiteral("nothing was sent")),
             qPrintable(firmware.out));
    // A datagram sent just before the tool ended may still be on its way; the pause gives it time
    // to show up in the count.
    QTest::qWait(300);
    QCOMPARE(requestsReceived(*sim), 0);
}

// Each row is one run of the tool: its arguments, the locale, the exit code and a piece of text it
// has to print. Help and version end with 0, refused input with 2. The words JSON, IDENTITY and
// SHARED stand for files, and an argument starting with MAP: or UNITS: carries the contents of
// one; texts puts the paths in.
void TestProvisioning::texts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QStringList control {QStringLiteral("control"), QStringLiteral("127.0.0.1:5757")};
    QTest::newRow("help") << QStringList {"--help"} << "C.UTF-8" << 0 << "Examples:";
    QTest::newRow("help, Russian") << QStringList {"--help"} << "ru_RU.UTF-8" << 0 << "Примеры:";
    QTest::newRow("command help") << QStringList {"settings", "write", "--help"} << "C.UTF-8" << 0
                                  << "dormikon-cli settings write shared.json --all --map";
    QTest::newRow("command help, Russian") << QStringList {"firmware", "--help"} << "ru_RU.UTF-8"
                                           << 0 << "Использование: dormikon-cli firmware";
    QTest::newRow("version") << QStringList {"--version"} << "C.UTF-8" << 0
                             << "dormikon-cli 3.5.25.26";
    QTest::newRow("control without an action")
            << control << "C.UTF-8" << 2 << "control: no action given";
    QTest::newRow("control without an action, Russian")
            << control << "ru_RU.UTF-8" << 2 << "control: не указано действие";
    QTest::newRow("error, Russian")
            << QStringList {"reboot"} << "ru_RU.UTF-8" << 2 << "неизвестная команда 'reboot'";
    QTest::newRow("settings key, Russian")
            << QStringList {"settings", "write", "JSON", "127.0.0.1:5757"} << "ru_RU.UTF-8" << 2
            << "настройки: неизвестный ключ 'colour'";
    QTest::newRow("shared settings with identity")
            << QStringList {"settings", "write", "IDENTITY", "--all"} << "C.UTF-8" << 2
            << "gives what is each unit's own (deviceIp)";
    // Files and options of many-unit runs that are refused before anything
    // is sent.
    const QStringList write {"settings", "write", "SHARED", "--all", "--map"};
    QTest::newRow("map: one address twice")
            << write
                    + QStringList {"MAP:{\"id:1\":{\"deviceIp\":\"10.0.0.5\"},"
                                   "\"id:2\":{\"deviceIp\":\"10.0.0.5\"}}"}
            << "C.UTF-8" << 2 << "gives a second unit the same address or ID";
    QTest::newRow("map: unknown name") << write + QStringList {"MAP:{\"10.0.0.1\":{}}"} << "C.UTF-8"
                                       << 2 << "expected id:N or serial:HEX";
    // The PIN has five characters where four is the most.
    QTest::newRow("map: bad settings") << write + QStringList {"MAP:{\"id:1\":{\"pin\":\"12345\"}}"}
                                       << "C.UTF-8" << 2 << "'pin' holds up to 4 ASCII characters";
    QTest::newRow("units line with another option")
            << QStringList {"version", "--units", "UNITS:127.0.0.5:5757 --wait 3"} << "C.UTF-8" << 2
            << "a unit's line takes only --id and --pin";
    // 70000 is above the highest ID of 65534. The message names the file and its line, so the
    // expected text relies on texts calling the file units.txt.
    QTest::newRow("units line, bad ID")
            << QStringList {"version", "--units", "UNITS:127.0.0.5:5757 --id 70000"} << "C.UTF-8"
            << 2 << "units.txt:1: --id: expected a number in 0..65534";
    // The first name in the list is valid, and the error has to point at the second one alone.
    QTest::newRow("exclude") << QStringList {"firmware", "--all", "--exclude",
                                             "127.0.0.5:5757,nobody"}
                             << "C.UTF-8" << 2
                             << "--exclude: expected HOST, HOST:PORT or id:N, not 'nobody'";
}

void TestProvisioning::texts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, locale);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir dir;
    // Replaces the word wherever it occurs in an argument. The file is written for every row, also
    // for those that do not use it.
    arguments.replaceInStrings(
            QStringLiteral("IDENTITY"),
            writeFile(dir, QStringLiteral("i.json"), R"({"deviceIp": "10.0.0.9"})"));
    // The pattern matches an argument that is exactly JSON, so the same letters inside a path put
    // in just before are left alone.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^JSON$")),
                               writeFile(dir, QStringLiteral("k.json"), R"({"colour": 1})"));
    arguments.replaceInStrings(QStringLiteral("SHARED"),
                               writeFile(dir, QStringLiteral("s.json"), R"({"speakerVolume": 2})"));
    for (QString &argument : arguments) {
        for (const char *kind : {"MAP", "UNITS"}) {
            const QString prefix = QLatin1String(kind) + QLatin1Char(':');
            if (argument.startsWith(prefix))
                argument = writeFile(dir,
                                     kind == QLatin1String("MAP") ? QStringLiteral("map.json")
                                                                  : QStringLiteral("units.txt"),
                                     argument.mid(prefix.size()).toUtf8());
        }
    }
    const CliRun run = cli(arguments, {QStringLiteral("LC_ALL=") + locale});
    QCOMPARE(run.exitCode, exitCode);
    // Help goes with the normal output and an error may go to either stream, so both are searched
    // together.
    const QString text = run.out + run.err;
    QVERIFY2(text.contains(says), qPrintable(text));
    // No widget's name in any of the tool's texts.
    QVERIFY2(!text.contains(QStringLiteral("gbNetSet")), qPrintable(text));
}

// The tests drive other processes and need an event loop but no display, which this main provides
// through QCoreApplication.
QTEST_GUILESS_MAIN(TestProvisioning)

#include "tst_provisioning.moc"
