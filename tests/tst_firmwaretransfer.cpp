// The firmware transfer as a state machine without a window: against the
// simulator (whole transfers, the question, a corrupt read-back) and against
// a raw door phone where the fault needs a unit that misbehaves exactly (a
// wrong chunk number echoed, short answers, cancels at chosen moments of the
// chunk phase).
#include "carriedimage.h"
#include "commands.h"
#include "commandserverfixture.h"
#include "firmwareimages.h"
#include "firmwaretransfer.h"
#include "simprocess.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <map>
#include <optional>

using namespace Protocol;
using TestSupport::CommandServerFixture;
using TestSupport::RawDoorPhone;
using TestSupport::SimProcess;
using TestSupport::simRegisteringTo;
using Bar = FirmwareTransfer::Bar;
using Stage = FirmwareTransfer::Stage;

using TestSupport::ImageSet;
using TestSupport::useImages;

namespace {

const QString Cancelled = QStringLiteral("Выполнение команды прервано пользователем.");
const quint32 Pin1234 = 0x34333231;

// Reads from whichever image set is active at the call and takes value() without checking the
// load, so it belongs in tests that run on the good set.
QByteArray carried(quint8 type)
{
    return CarriedImage::forType(type).load().value();
}

// One transfer with a command server of its own, recording what it reports.
struct Run
{
    // Must stay declared above the transfer: members are built in declaration order and the
    // transfer's initialiser takes the channel from this server. Destruction runs the other way
    // round, so the transfer goes first.
    CommandServerFixture server;
    FirmwareTransfer transfer {server.channel()};
    QList<Stage> stages;
    std::map<Bar, QList<int>> bars;
    // Stays empty if the transfer ends before asking, which is how a test tells "never asked" from
    // any answer.
    std::optional<FirmwareTransfer::Question> question;
    // The reply given to the question. Set it before start(), because the question is answered the
    // moment it is raised.
    bool proceed = true;
    bool done = false;
    // Kept beside done because a flag cannot show a second finished signal; tests compare this
    // with 1.
    int finishedCount = 0;
    // Starts as a success, so outcome.ok() means something only after wait() has returned true.
    CommandStatus outcome = commandSucceeded();

    // The lambdas capture this, so a Run has to stay where it was built. They are connected before
    // anything a test adds, so by the time a test's own slot on the same signal runs, the value
    // has already been recorded here.
    Run()
    {
        QObject::connect(&transfer, &FirmwareTransfer::stageChanged, &transfer,
                         [this](Stage stage) { stages << stage; });
        QObject::connect(&transfer, &FirmwareTransfer::progress, &transfer,
                         [this](Bar bar, int value) { bars[bar] << value; });
        QObject::connect(&transfer, &FirmwareTransfer::questionAsked, &transfer,
                         [this](const FirmwareTransfer::Question &q) {
                             // Stored before the answer is given, so the question is on record for
                             // whatever the answer sets off.
                             question = q;
                             // Answered from inside the signal, as a modal box does.
                             transfer.answerQuestion(proceed);
                         });
        QObject::connect(&transfer, &FirmwareTransfer::finished, &transfer,
                         [this](const CommandStatus &status) {
                             outcome = status;
                             done = true;
                             ++finishedCount;
                         });
        // Registers the transfer's interest in registrations here, before a test can connect to
        // the same server. restartWaitEndsOnUnitsRegistration counts on that order.
        transfer.watchRegistrations(server.server());
    }

    // Passes on the transfer's own verdict: false means the transfer did not accept the start, as
    // startsOnce expects of a second call.
    bool start(const QString &host, quint16 port, quint32 pin = Pin1234)
    {
        return transfer.start({host, port, 1, pin});
    }
    // Runs the event loop in slices of 5 ms until finished has been reported or the time is up.
    // Sockets, timers and signals are served only while it spins. A timeout is returned as false,
    // not raised as a failure, so callers wrap it in QVERIFY. If the transfer has already finished
    // it returns at once.
    bool wait(int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < timeoutMs)
            QTest::qWait(5);
        return done;
    }
    // The latest value of a bar, or -1 if it never reported. Zero cannot serve for that, since
    // bars do report 0.
    int last(Bar bar) const
    {
        // find() instead of operator[], which would insert an empty list and is not available on a
        // const map.
        const auto it = bars.find(bar);
        return it == bars.end() || it->second.isEmpty() ? -1 : it->second.last();
    }
};

// A door phone by hand: version, bootloader and chunk commands of a unit of
// `type`, registering again shortly after each bootloader switch. `tamper`
// may change any answer before it goes out; `onRequest` sees every request
// first.
class FakeUnit
{
public:
    // The unit is a small state machine: the bootloader flag and the flash bytes change with the
    // requests, and each answer is built from them.
    FakeUnit(quint8 type, quint16 serverPort)
        : type(type)
        , serverPort(serverPort)
    {
        // Sized like the image of this type, so every chunk number of that image has room. Filled
        // with 0xFF, so a chunk that was never written differs from one that was, unless the image
        // itself holds 0xFF there.
        flash = QByteArray(CarriedImage::forType(type).expectedSize(), char(0xFF));
        flash[flash.size() - 2] = 2;
        flash[flash.size() - 1] = 0;
        // The responder captures this, so the unit must not be copied or moved.
        phone.setResponder([this](const QByteArray &request) { return answer(request); });
    }

    QString host() const { return phone.host(); }
    quint16 port() const { return phone.port(); }
    // Requests of one command code received so far.
    int count(quint8 command) const
    {
        // The request being answered is already in this list when tamper and onRequest run.
        // malformedAnswers and cancelInChunkPhase depend on it: during the first request of a
        // command its count is 1, not 0.
        const QList<QByteArray> all = phone.requests();
        // Byte 2 carries the command code. at() needs each request to be at least three bytes
        // long.
        return int(std::count_if(all.begin(), all.end(), [command](const QByteArray &r) {
            return quint8(r.at(2)) == command;
        }));
    }
    // Writes and reads share one running number. With 128 chunks, requests 1 to 128 are the writes
    // and 129 onwards the reads, so request 130 reads chunk 1.
    int chunkRequests() const { return count(CommandWriteChunk) + count(CommandReadChunk); }
    // The unit's registration after a restart.
    void registerAgain() { phone.registerWith(serverPort); }

    // Runs after the unit has updated its own state, so a changed answer does not undo what the
    // request did. Answers to unknown commands bypass it.
    std::function<void(const QByteArray &request, QByteArray &answer)> tamper;
    // Runs before the unit acts on the request. The answer is still sent afterwards, even if the
    // hook cancels the transfer.
    std::function<void(const QByteArray &request)> onRequest;
    // When false the unit stays silent after a bootloader switch, and the test either calls
    // registerAgain() itself or lets the wait run out.
    bool reregister = true;
    // Public so that a tamper hook can copy another chunk's bytes into an answer.
    QByteArray flash;

private:
    QList<QByteArray> answer(const QByteArray &request)
    {
        if (onRequest)
            onRequest(request);
        QByteArray payload;
        switch (quint8(request.at(2))) {
        case CommandQueryVersion: {
            VersionInfo info;
            info.hardwareType = type;
            // While the bootloader is on the unit reports major version 0; the "0.0" row of
            // question_data shows how the transfer reads such a version.
            info.versionMajor = bootloader ? 0 : 2;
            payload = buildVersionPayload(info);
            break;
        }
        case CommandBootloader:
            // The argument of a request starts at byte 21. Any nonzero value switches the
            // bootloader on, and zero switches it off.
            bootloader = request.at(21) != 0;
            payload.append(char(bootloader ? 1 : 0));
            // The delay lets the answer to the switch go out before the registration, which is the
            // order of a unit that restarts after replying. With the phone as context the timer is
            // dropped if the unit is destroyed first.
            if (reregister)
                QTimer::singleShot(50, &phone, [this] { registerAgain(); });
            break;
        case CommandWriteChunk: {
            const int chunk = quint8(request.at(21));
            // Chunk n lands at n * ChunkSize, so chunk 0 starts the flash. The copy checks
            // nothing: it needs a request holding ChunkSize bytes after byte 21 and a chunk number
            // inside the image.
            std::memcpy(flash.data() + chunk * ChunkSize, request.constData() + 22, ChunkSize);
            payload.append(char(chunk));
            break;
        }
        case CommandReadChunk: {
            const int chunk = quint8(request.at(21));
            payload.append(char(chunk));
            // The answer holds the chunk number first and then the stored bytes, so the comparison
            // sees what was really written. mid() stops at the end of the flash instead of reading
            // past it.
            payload.append(flash.mid(chunk * ChunkSize, ChunkSize));
            break;
        }
        default:
            // Anything else is answered with code 255 and no payload.
            return {RawDoorPhone::answerTo(request, 255)};
        }
        // The payload begins at byte 22 of the answer, one further than the argument in a request.
        // The tests that patch answers use that offset.
        QByteArray answer = RawDoorPhone::answerTo(request, 0, payload);
        if (tamper)
            tamper(request, answer);
        return {answer};
    }

    RawDoorPhone phone;
    quint8 type;
    quint16 serverPort;
    bool bootloader = false;
};

} // namespace

// Qt Test runs the private slots in declaration order and feeds each test from the slot of the
// same name ending in _data, once per row. Each test that runs a transfer builds its own Run, so
// nothing but the image set carries over between tests.
class TestFirmwareTransfer : public QObject
{
    Q_OBJECT

private slots:
    // The image set is shared by the whole process, so it is put back before each test and row.
    void init() { useImages(ImageSet::Good); }
    // Runs even when a failed check has left the test early, so a test that switched sets cannot
    // affect the next one.
    void cleanup() { useImages(ImageSet::Good); }

    void carriedVersions();
    void fullTransfer_data();
    void fullTransfer();
    void question_data();
    void question();
    void corruptReadBack();
    void wrongChunkEchoed_data();
    void wrongChunkEchoed();
    void malformedAnswers_data();
    void malformedAnswers();
    void unknownType_data();
    void unknownType();
    void imagesMissingOrWrongSize_data();
    void imagesMissingOrWrongSize();
    void refused();
    void cancelInChunkPhase_data();
    void cancelInChunkPhase();
    void cancelDuringRestartWait();
    void cancelWhileAsked();
    void restartWaitRunsOut();
    void restartWaitEndsOnUnitsRegistration_data();
    void restartWaitEndsOnUnitsRegistration();
    void startsOnce();
};

void TestFirmwareTransfer::carriedVersions()
{
    QCOMPARE(carriedImageVersion(1), QStringLiteral("3.1"));
    QCOMPARE(carriedImageVersion(2), QStringLiteral("3.1"));
    QCOMPARE(carriedImageVersion(4), QStringLiteral("4.2"));
    QCOMPARE(carriedImageVersion(6), QStringLiteral("5.3"));
    QCOMPARE(carriedImageVersion(7), QStringLiteral("7.4"));
    // Types 0 and 8 lie just outside the numbers asked for above and must give the placeholder,
    // not an error.
    QCOMPARE(carriedImageVersion(0), QStringLiteral("?"));
    QCOMPARE(carriedImageVersion(8), QStringLiteral("?"));
    useImages(ImageSet::WrongSize);
    // The same call returned "3.1" a few lines up, so the version has to follow the active set and
    // cannot be remembered from the first call.
    QCOMPARE(carriedImageVersion(2), QStringLiteral("?"));
    useImages(ImageSet::None);
    QCOMPARE(carriedImageVersion(2), QStringLiteral("?"));
}

void TestFirmwareTransfer::fullTransfer_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("chunks");
    QTest::newRow("type 2: 128 chunks") << 2 << 128;
    // 256 chunks use every value of the one-byte chunk number, 0 to 255, so a count or end test
    // kept in a byte would show here.
    QTest::newRow("type 4: 256 chunks") << 4 << 256;
}

void TestFirmwareTransfer::fullTransfer()
{
    QFETCH(int, type);
    QFETCH(int, chunks);

    QTemporaryDir dir;
    const QString flashFile = dir.filePath(QStringLiteral("flash.bin"));
    Run run;
    SimProcess sim;
    // Version 2.9 is below both images used here, 3.1 and 4.2, so each row goes through an
    // ordinary upgrade.
    QVERIFY2(sim.start(simRegisteringTo(run.server.port(),
                                        {"--type", QString::number(type), "--version", "2.9",
                                         "--restart-delay", "200", "--flash-out", flashFile})),
             qPrintable(sim.errorText()));
    QVERIFY(run.start(sim.commandHost(), sim.commandPort()));
    QVERIFY(run.wait());
    QVERIFY2(run.outcome.ok(), qPrintable(run.outcome.message()));
    // A declined transfer also ends with ok(), so success alone does not prove that anything was
    // written.
    QVERIFY(!run.transfer.declined());
    QVERIFY(!run.transfer.mayBeInBootloader());
    QCOMPARE(run.finishedCount, 1);

    // Comparing the whole list also catches a stage that is repeated, skipped or out of order.
    QCOMPARE(run.stages,
             (QList<Stage> {Stage::QueryingVersion, Stage::Asking, Stage::SwitchingOn,
                            Stage::WaitingOn, Stage::Writing, Stage::Verifying, Stage::SwitchingOff,
                            Stage::WaitingOff, Stage::Finished}));
    QCOMPARE(run.transfer.chunkCount(), chunks);
    QCOMPARE(run.bars[Bar::Write].size(), chunks + 1); // reset to 0, then every chunk
    QCOMPARE(run.last(Bar::Write), chunks);
    QCOMPARE(run.last(Bar::Verify), chunks);
    // Only the first two values are fixed. How many follow depends on how long the restart takes,
    // but the bar must end full.
    QCOMPARE(run.bars[Bar::BootloaderOn].mid(0, 2), (QList<int> {0, 1}));
    QCOMPARE(run.last(Bar::BootloaderOn), FirmwareTransfer::WaitBarMaximum);
    QCOMPARE(run.last(Bar::BootloaderOff), FirmwareTransfer::WaitBarMaximum);

    // Every chunk written once and read back once, in order.
    QList<int> written, read;
    // The datagrams as the simulator saw them, which is independent of what the transfer reports
    // about itself. The size check comes first because byte 21 is read and shorter datagrams may
    // be in the list.
    const QList<QByteArray> received = sim.received();
    for (const QByteArray &d : received) {
        if (d.size() > 21 && quint8(d.at(2)) == CommandWriteChunk)
            written << quint8(d.at(21));
        if (d.size() > 21 && quint8(d.at(2)) == CommandReadChunk)
            read << quint8(d.at(21));
    }
    QList<int> expected;
    for (int i = 0; i < chunks; ++i)
        expected << i;
    // For 128 chunks both lists must be exactly 0 to 127, so one resent, missing or swapped chunk
    // fails the test.
    QCOMPARE(written, expected);
    QCOMPARE(read, expected);

    QFile flash(flashFile);
    QVERIFY(flash.open(QIODevice::ReadOnly));
    // The simulator's flash must match the image byte for byte, which proves that each chunk
    // landed at the right place and not just that it was confirmed.
    QVERIFY(flash.readAll() == carried(quint8(type)));
}

void TestFirmwareTransfer::question_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("recommendation");
    QTest::addColumn<QString>("line");

    // The type-2 image is 3.1.
    QTest::newRow("same") << "3.1" << int(FirmwareTransfer::Recommendation::Same)
                          << "Версия прошивки в домофоне '3.1' и программе '3.1' совпадают. "
                             "Обновление не требуется.";
    QTest::newRow("lower") << "2.9" << int(FirmwareTransfer::Recommendation::UnitOlder)
                           << "Версия прошивки в домофоне '2.9' ниже чем в программе '3.1'. "
                              "Обновление рекомендуется.";
    // The major numbers are equal, so only the minor number can decide this row.
    QTest::newRow("higher") << "3.2" << int(FirmwareTransfer::Recommendation::UnitNewer)
                            << "Версия прошивки в домофоне '3.2' выше чем в программе '3.1'. "
                               "Обновление не рекомендуется.";
    // By number alone 0.0 would be just another older version. It has to be recognised first, and
    // its text names no versions.
    QTest::newRow("bootloader mode")
            << "0.0" << int(FirmwareTransfer::Recommendation::BootloaderMode)
            << "Домофон в режиме загрузки прошивки. Обновление "
               "рекомендуется.";
}

void TestFirmwareTransfer::question()
{
    QFETCH(QString, version);
    QFETCH(int, recommendation);
    QFETCH(QString, line);

    Run run;
    // Has to be set before start(), since the answer is given while the question signal is being
    // delivered.
    run.proceed = false;
    QString imageVersion;
    // Connected before the start so that the image's version is caught when the transfer loads it.
    QObject::connect(&run.transfer, &FirmwareTransfer::imageLoaded, &run.transfer,
                     [&](const QString &v, int) { imageVersion = v; });
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(run.server.port(), {"--type", "2", "--version", version})),
             qPrintable(sim.errorText()));
    QVERIFY(run.start(sim.commandHost(), sim.commandPort()));
    QVERIFY(run.wait());
    // Saying no is a normal ending, not a failure; declined() is what tells it apart from a
    // completed transfer.
    QVERIFY(run.outcome.ok());
    QVERIFY(run.transfer.declined());
    QVERIFY(!run.transfer.mayBeInBootloader());
    QVERIFY(run.question.has_value());
    QCOMPARE(int(run.question->recommendation), recommendation);
    QCOMPARE(run.question->line, line);
    QCOMPARE(run.question->text, line + QStringLiteral("\n\nЗагрузить прошивку в домофон?"));
    QCOMPARE(imageVersion, QStringLiteral("3.1"));
    QCOMPARE(FirmwareTransfer::questionTitle(), QStringLiteral("Загрузка прошивки"));
    // Declining leaves the unit untouched: the version query was all.
    const QList<QByteArray> received = sim.received();
    for (const QByteArray &d : received)
        QVERIFY(d.size() < 3 || quint8(d.at(1)) != Request
                || quint8(d.at(2)) == CommandQueryVersion);
}

// Everything is written correctly, and the fault appears only when the simulator hands chunk 5
// back altered.
void TestFirmwareTransfer::corruptReadBack()
{
    Run run;
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(
                     run.server.port(),
                     {"--type", "2", "--restart-delay", "100", "--corrupt-readback", "5:17"})),
             qPrintable(sim.errorText()));
    QVERIFY(run.start(sim.commandHost(), sim.commandPort()));
    QVERIFY(run.wait());
    QVERIFY(!run.outcome.ok());
    QCOMPARE(run.outcome.failure().kind(), CommandFailure::Kind::Verification);
    QCOMPARE(run.outcome.message(), QStringLiteral("Ошибка сравнения прошивки."));
    QCOMPARE(run.outcome.failure().chunk(), 5);
    // The bar counts the chunks that matched: 0 to 4 are five chunks, so it stops at 5 and the
    // failing chunk is not counted.
    QCOMPARE(run.last(Bar::Verify), 5);
    // The bootloader stays on: nothing is undone.
    QVERIFY(run.transfer.mayBeInBootloader());
    QVERIFY(!run.stages.contains(Stage::SwitchingOff));
}

void TestFirmwareTransfer::wrongChunkEchoed_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("atChunk");
    QTest::addColumn<int>("echoed");
    QTest::addColumn<QString>("message");

    QTest::newRow("write of chunk 0 confirmed as 1")
            << int(CommandWriteChunk) << 0 << 1
            << "Ошибка записи прошивки: домофон подтвердил блок 1 вместо блока 0.";
    // Echoes the number of the chunk before, as a repeated earlier confirmation would. It must not
    // be taken for chunk 40.
    QTest::newRow("write of chunk 40 confirmed as 39")
            << int(CommandWriteChunk) << 40 << 39
            << "Ошибка записи прошивки: домофон подтвердил блок 39 вместо блока 40.";
    // 127 is the last of the 128 chunks of type 2. Taking it at its word would end the writing
    // after four chunks.
    QTest::newRow("write of chunk 3 confirmed as the last")
            << int(CommandWriteChunk) << 3 << 127
            << "Ошибка записи прошивки: домофон подтвердил блок 127 вместо блока 3.";
    // Once read as "verification done" and reported as a success.
    QTest::newRow("read of chunk 0 answered with the last")
            << int(CommandReadChunk) << 0 << 127
            << "Ошибка сравнения прошивки: домофон вернул блок 127 вместо блока 0.";
    QTest::newRow("read of chunk 9 answered with 8")
            << int(CommandReadChunk) << 9 << 8
            << "Ошибка сравнения прошивки: домофон вернул блок 8 вместо блока 9.";
}

void TestFirmwareTransfer::wrongChunkEchoed()
{
    QFETCH(int, command);
    QFETCH(int, atChunk);
    QFETCH(int, echoed);
    QFETCH(QString, message);

    Run run;
    FakeUnit unit(2, run.server.port());
    unit.tamper = [&](const QByteArray &request, QByteArray &answer) {
        // The command is compared first, so byte 21 is read only in chunk requests, which do have
        // one.
        if (quint8(request.at(2)) != command || quint8(request.at(21)) != atChunk)
            return;
        // Byte 22 is the echoed number. For a read the data is swapped to match it, so the answer
        // is consistent in itself and only a comparison with the requested number can expose it.
        answer[22] = char(echoed);
        // A read-back answer echoing another chunk carries that chunk's bytes.
        if (command == CommandReadChunk)
            answer.replace(23, ChunkSize, unit.flash.mid(echoed * ChunkSize, ChunkSize));
    };
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    QVERIFY(!run.outcome.ok());
    QCOMPARE(run.outcome.failure().kind(), CommandFailure::Kind::Verification);
    QCOMPARE(run.outcome.message(), message);
    // The failure names the chunk that was asked for, not the one echoed. For the row with chunk
    // 40 the unit has then seen 41 requests, chunks 0 to 40, with no retry.
    QCOMPARE(run.outcome.failure().chunk(), atChunk);
    // Nothing after the failed step.
    QCOMPARE(unit.count(quint8(command)), atChunk + 1);
    // The single request is the one that switched the bootloader on; after a failure none is sent
    // to switch it off.
    QCOMPARE(unit.count(CommandBootloader), 1);
    QVERIFY(run.transfer.mayBeInBootloader());
}

void TestFirmwareTransfer::malformedAnswers_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("nth"); // the request of that command whose answer is changed
    QTest::addColumn<int>("size"); // answer size; -1 keeps it
    QTest::addColumn<int>("byte22"); // -1 keeps it
    QTest::addColumn<QString>("message");

    QTest::newRow("version 45 bytes")
            << int(CommandQueryVersion) << 1 << 45 << -1
            << "Неверный размер пакета положительного ответа команды запроса версии.";
    // Cut this short, the answer fails a general size check with its own message before the check
    // that belongs to the version command.
    QTest::newRow("version 21 bytes")
            << int(CommandQueryVersion) << 1 << 21 << -1 << "Неверный размер пакета ответа.";
    // 22 bytes end just before byte 22, so the answer has no bootloader state to read.
    QTest::newRow("bootloader 22 bytes") << int(CommandBootloader) << 1 << 22 << -1
                                         << "Неверный размер ответа команды загрузчика.";
    // The size is right but the state byte reports off after a request to switch on, so the value
    // has to be checked as well as the length.
    QTest::newRow("bootloader stays off")
            << int(CommandBootloader) << 1 << -1 << 0 << "Загрузчик домофона не включился.";
    // The second bootloader request, after the verification, switches it off.
    QTest::newRow("bootloader stays on")
            << int(CommandBootloader) << 2 << -1 << 1 << "Загрузчик домофона не выключился.";
    QTest::newRow("write 22 bytes") << int(CommandWriteChunk) << 1 << 22 << -1
                                    << "Неверный размер ответа команды записи прошивки.";
    QTest::newRow("read 278 bytes") << int(CommandReadChunk) << 1 << 278 << -1
                                    << "Неверный размер ответа команды чтения прошивки.";
}

void TestFirmwareTransfer::malformedAnswers()
{
    QFETCH(int, command);
    QFETCH(int, nth);
    QFETCH(int, size);
    QFETCH(int, byte22);
    QFETCH(QString, message);

    Run run;
    FakeUnit unit(2, run.server.port());
    unit.tamper = [&](const QByteArray &request, QByteArray &answer) {
        // The count includes the request being answered, so nth 2 picks the second bootloader
        // request and leaves the first answer intact.
        if (quint8(request.at(2)) != command || unit.count(quint8(command)) != nth)
            return;
        if (size >= 0)
            answer.resize(size);
        // Each row changes either the size or this byte, never both, so this write cannot lengthen
        // an answer that was just cut.
        if (byte22 >= 0)
            answer[22] = char(byte22);
    };
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    QVERIFY(!run.outcome.ok());
    QCOMPARE(run.outcome.message(), message);
    // The transfer must stop at the bad answer instead of sending the same command again.
    QCOMPARE(unit.count(quint8(command)), nth);
}

void TestFirmwareTransfer::unknownType_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("0") << 0;
    QTest::newRow("8") << 8;
}

void TestFirmwareTransfer::unknownType()
{
    QFETCH(int, type);
    Run run;
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(run.server.port(), {"--type", QString::number(type)})),
             qPrintable(sim.errorText()));
    QVERIFY(run.start(sim.commandHost(), sim.commandPort()));
    QVERIFY(run.wait());
    QCOMPARE(run.outcome.message(), QStringLiteral("Неизвестный тип домофона '%1'").arg(type));
    // The reported type is kept although it is unknown, so it can still be shown next to the
    // error.
    QCOMPARE(int(run.transfer.hardwareType()), type);
    QVERIFY(!run.question.has_value());
}

void TestFirmwareTransfer::imagesMissingOrWrongSize_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<QString>("prefix");
    // Only the start of the message is compared, because the text goes on after the opening quote.
    QTest::newRow("none") << int(ImageSet::None) << "Ошибка открытия файла: \"";
    QTest::newRow("wrong size") << int(ImageSet::WrongSize) << "Неверный размер файла.";
}

void TestFirmwareTransfer::imagesMissingOrWrongSize()
{
    QFETCH(int, set);
    QFETCH(QString, prefix);
    // Chosen before the run starts, since the transfer loads the image on its way; init() and
    // cleanup() restore the good set.
    useImages(ImageSet(set));
    Run run;
    FakeUnit unit(2, run.server.port());
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    QCOMPARE(run.outcome.failure().kind(), CommandFailure::Kind::Image);
    QVERIFY2(run.outcome.message().startsWith(prefix), qPrintable(run.outcome.message()));
    // The image problem has to surface before the unit is told to switch its bootloader on, so the
    // unit is left as it was.
    QCOMPARE(unit.count(CommandBootloader), 0);
}

void TestFirmwareTransfer::refused()
{
    Run run;
    SimProcess sim;
    QVERIFY2(sim.start(simRegisteringTo(run.server.port())), qPrintable(sim.errorText()));
    // Differs from the default PIN of Run::start(), so the unit turns the request down. The result
    // code 3 must then reach the failure unchanged.
    QVERIFY(run.start(sim.commandHost(), sim.commandPort(), pinFromText(QStringLiteral("0000"))));
    QVERIFY(run.wait());
    QCOMPARE(run.outcome.failure().kind(), CommandFailure::Kind::Refused);
    QCOMPARE(run.outcome.failure().resultCode(), 3);
    QCOMPARE(run.outcome.message(), QStringLiteral("Неверный логин или пароль."));
}

void TestFirmwareTransfer::cancelInChunkPhase_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 12; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestFirmwareTransfer::cancelInChunkPhase()
{
    // A unit that answers at once; the operator cancels while chunk request
    // k is being answered (k drawn from the seed over writes and reads), or,
    // with every third seed, once its answer has been handled and before the
    // next request goes out. The chain must stop there and say so.
    QFETCH(quint32, seed);
    // A fixed seed draws the same k on each run, so a failing row can be repeated.
    QRandomGenerator random(seed);
    // bounded(256) gives 0 to 255, so k runs from 1 to 256. Up to 128 the cancel falls among the
    // writes, above that among the reads.
    const int k = 1 + int(random.bounded(2 * 128));
    // Seeds 3, 6, 9 and 12 take this path; the other eight cancel while the unit is answering.
    const bool betweenRequests = seed % 3 == 0;

    Run run;
    FakeUnit unit(2, run.server.port());
    if (betweenRequests) {
        // The answer to request k has been handled, the next is about to go.
        QObject::connect(
                &run.transfer, &FirmwareTransfer::progress, &run.transfer, [&](Bar bar, int) {
                    // The wait bars are left out, since they report progress without a chunk
                    // answer. The count still equals k here because request k + 1 has not gone out
                    // yet.
                    if ((bar == Bar::Write || bar == Bar::Verify) && unit.chunkRequests() == k)
                        run.transfer.cancel();
                });
    } else {
        // The answer to request k is still sent after this hook cancels, so the transfer also has
        // to ignore an answer that arrives late.
        unit.onRequest = [&](const QByteArray &request) {
            const quint8 command = quint8(request.at(2));
            if ((command == CommandWriteChunk || command == CommandReadChunk)
                && unit.chunkRequests() == k)
                run.transfer.cancel();
        };
    }
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    QVERIFY2(!run.outcome.ok(), "a cancelled transfer reported success");
    QVERIFY(run.outcome.failure().cancelled());
    QCOMPARE(run.outcome.message(), Cancelled);
    QCOMPARE(run.finishedCount, 1);
    // Gives the event loop time to deliver a request sent by mistake after the cancel. Without it
    // the count below could pass too early.
    QTest::qWait(50);
    QCOMPARE(unit.chunkRequests(), k);
    QCOMPARE(unit.count(CommandBootloader), 1);
    QVERIFY(run.transfer.mayBeInBootloader());
}

void TestFirmwareTransfer::cancelDuringRestartWait()
{
    Run run;
    FakeUnit unit(2, run.server.port());
    // With no registration coming, nothing but the cancel can end the wait.
    unit.reregister = false;
    QObject::connect(&run.transfer, &FirmwareTransfer::progress, &run.transfer,
                     [&](Bar bar, int value) {
                         if (bar == Bar::BootloaderOn && value == 2)
                             run.transfer.cancel();
                     });
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    QCOMPARE(run.outcome.message(), Cancelled);
    QCOMPARE(unit.chunkRequests(), 0);
    // The bar stays at the value that triggered the cancel: it neither counts on nor jumps to
    // full.
    QCOMPARE(run.last(Bar::BootloaderOn), 2);
}

void TestFirmwareTransfer::cancelWhileAsked()
{
    Run run;
    // Removes the automatic answer connected in Run(). The null arguments match every receiver of
    // this signal, so this has to come before the test connects its own slot.
    QObject::disconnect(&run.transfer, &FirmwareTransfer::questionAsked, nullptr, nullptr);
    QObject::connect(&run.transfer, &FirmwareTransfer::questionAsked, &run.transfer, [&] {
        // Cancels from a timer, after the signal has returned, so the question is really pending
        // and not still being delivered.
        QTimer::singleShot(10, &run.transfer, [&] { run.transfer.cancel(); });
    });
    FakeUnit unit(2, run.server.port());
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    QCOMPARE(run.outcome.message(), Cancelled);
    // A late answer to the question changes nothing.
    run.transfer.answerQuestion(true);
    // Leaves time for a bootloader request to reach the unit, in case the late answer had started
    // the chain again.
    QTest::qWait(50);
    QCOMPARE(unit.count(CommandBootloader), 0);
    QCOMPARE(run.finishedCount, 1);
}

void TestFirmwareTransfer::restartWaitRunsOut()
{
    // A unit that never registers again: each wait counts its seconds, ends
    // at its limit and the chain goes on.
    Run run;
    // Must be set before the start. It applies to both waits, so the test takes about five
    // seconds.
    run.transfer.setRestartWaitMs(2500);
    FakeUnit unit(2, run.server.port());
    unit.reregister = false;
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    QVERIFY2(run.outcome.ok(), qPrintable(run.outcome.message()));
    // The bar counts up to 2 and then jumps to 31 when the limit is reached, instead of stopping
    // partway.
    QCOMPARE(run.bars[Bar::BootloaderOn], (QList<int> {0, 1, 2, 31}));
    QCOMPARE(run.bars[Bar::BootloaderOff], (QList<int> {0, 1, 2, 31}));
}

void TestFirmwareTransfer::restartWaitEndsOnUnitsRegistration_data()
{
    QTest::addColumn<int>("waited");
    QTest::addColumn<QString>("strayHost"); // on 127.0.0.1 another port, elsewhere the unit's

    // Two waits with two kinds of stray give four rows. Each stray shares one half of the unit's
    // address and differs in the other, so matching on the host or the port alone would fail.
    for (Stage waited : {Stage::WaitingOn, Stage::WaitingOff}) {
        const char *wait =
                waited == Stage::WaitingOn ? "after bootloader on" : "after bootloader off";
        QTest::addRow("%s, another port", wait) << int(waited) << "127.0.0.1";
        QTest::addRow("%s, another address", wait) << int(waited) << "127.0.0.2";
    }
}

void TestFirmwareTransfer::restartWaitEndsOnUnitsRegistration()
{
    // Another door phone keeps registering throughout the transfer; only the
    // unit's own registration ends the chosen wait.
    QFETCH(int, waited);
    QFETCH(QString, strayHost);

    Run run;
    // With the limit out of reach, only a registration can end the wait, so an early end must come
    // from the stray.
    run.transfer.setRestartWaitMs(10 * 60 * 1000); // never runs out within the test
    FakeUnit unit(2, run.server.port());
    unit.reregister = false;
    QStringList where {"--bind", strayHost};
    // On another address the stray takes the unit's port, so only the address differs. On the same
    // address it cannot share the port and runs on one of its own.
    if (strayHost != unit.host())
        where << "--port" << QString::number(unit.port());
    SimProcess stray;
    QVERIFY2(stray.start(simRegisteringTo(run.server.port(), where)),
             qPrintable(stray.errorText()));

    // Connected after the transfer's own watch, so it hears each registration
    // after the transfer has.
    int strayRegistrations = 0;
    // Counts only the stray's registrations, not the unit's. The tolerant comparison treats an
    // IPv4 address and its IPv6-mapped form as equal.
    QObject::connect(run.server.server(), &ServerUDP::authorization, &run.transfer,
                     [&](const QString &host, const quint16 &port) {
                         if (QHostAddress(host).isEqual(QHostAddress(stray.commandHost()),
                                                        QHostAddress::TolerantConversion)
                             && port == stray.commandPort())
                             ++strayRegistrations;
                     });
    // At the chosen wait the stray count so far; the other wait ends on the
    // unit's registration at once.
    std::optional<int> atWait;
    // The optional tells "this wait was not reached" from "reached with a count of zero".
    QObject::connect(&run.transfer, &FirmwareTransfer::stageChanged, &run.transfer,
                     [&](Stage stage) {
                         if (int(stage) == waited)
                             atWait = strayRegistrations;
                         else if (stage == Stage::WaitingOn || stage == Stage::WaitingOff)
                             unit.registerAgain();
                     });
    QVERIFY(run.start(unit.host(), unit.port()));
    // Also stops when the transfer ends early, so a failure shows at once and not after a minute;
    // the next check then reports it.
    QTRY_VERIFY_WITH_TIMEOUT(atWait.has_value() || run.done, 60000);
    QVERIFY(atWait.has_value());

    // If the count was 4 when the wait began, this holds until it is 7. Three strays heard during
    // the wait and ignored show that it was not mere luck of timing.
    QTRY_VERIFY_WITH_TIMEOUT(strayRegistrations >= *atWait + 3 || run.done, 30000);
    QCOMPARE(int(run.transfer.stage()), waited);
    QCOMPARE(run.finishedCount, 0);

    unit.registerAgain();
    QVERIFY(run.wait());
    QVERIFY2(run.outcome.ok(), qPrintable(run.outcome.message()));
    // One request switched the bootloader on and one switched it off, so the strays caused no
    // repeated switch.
    QCOMPARE(unit.count(CommandBootloader), 2);
}

void TestFirmwareTransfer::startsOnce()
{
    Run run;
    FakeUnit unit(2, run.server.port());
    // Declining keeps the run short; the test is only about the calls to start().
    run.proceed = false;
    QVERIFY(run.start(unit.host(), unit.port()));
    QVERIFY(!run.start(unit.host(), unit.port()));
    QVERIFY(run.wait());
    // A finished transfer cannot be reused either, so a new attempt needs a new object. The single
    // version query below shows that neither refused call sent anything.
    QVERIFY(!run.start(unit.host(), unit.port()));
    QCOMPARE(unit.count(CommandQueryVersion), 1);
}

// Runs the tests with a plain core application, so no display is needed but timers and sockets
// still have an event loop. The generated file is included below because the class with Q_OBJECT
// is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestFirmwareTransfer)
#include "tst_firmwaretransfer.moc"
