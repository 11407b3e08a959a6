// The status bar as the operator reads it: listening or not with ports and
// filter, the registered unit and the age of its last registration, a
// command's transmission and the time left against a silent raw peer (also
// when the peer asks to wait), the outcome in a word, and the registrations
// that the listening filter drops. Commands of several steps (the firmware
// transfer with its restart waits, the settings write and the MAC change with
// their reconnect) show as running until the whole command ends. The
// countdown and the texts on their own.

#include "appidentity.h"
#include "arpstub.h"
#include "commandcountdown.h"
#include "commandfailure.h"
#include "firmwaretransfer.h"
#include "packet.h"
#include "pages/firmwarepage.h"
#include "parts/connectionpanel.h"
#include "statustexts.h"
#include "testsupport.h"
#include "windowfixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

using TestSupport::WindowFixture;

namespace {

// Indexes for WindowFixture::selectPage(); they have to follow the page order of the window.
// reconnectingCommands() also branches on NetSettingsPage to choose how the page is prepared.
constexpr int NetSettingsPage = 1;
constexpr int MacPage = 2;
constexpr int VersionPage = 3;
constexpr int FirmwareTab = 4;
// The command names carry their guillemets because the tests compare them with the label's text as
// it stands; StatusTexts::running("X", ...) likewise yields a text that begins with «X».
const QString VersionCommand = QStringLiteral("«Тип и версия оборудования»");
const QString FirmwareCommand = QStringLiteral("«Прошивка»");

// A hidden label reads as an empty string, whatever text it still holds. The tests see what the
// operator sees, and one comparison covers both a cleared label and a hidden one.
QString label(const WindowFixture &f, const char *name)
{
    QLabel *shown = f.widget<QLabel>(name);
    return shown->isVisible() ? shown->text() : QString();
}

QString commandText(const WindowFixture &f)
{
    return label(f, "lStatusCommand");
}

// The transmission and the seconds left that the command label shows; -1
// when it shows neither.
int shownTransmission(const WindowFixture &f)
{
    // Text without a transmission number, such as "отправка", "выполняется" or an outcome word,
    // gives no match and so -1. "передача 2, домофон просит ждать" still gives 2.
    const auto match = QRegularExpression(QStringLiteral("передача (\\d+)")).match(commandText(f));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

int shownSecondsLeft(const WindowFixture &f)
{
    // The pattern needs the words "до отказа", so the seconds of a restart wait ("не дольше 30 с")
    // are not taken for a countdown. Callers that test for "less than" must rule out -1
    // themselves.
    const auto match =
            QRegularExpression(QStringLiteral("до отказа (\\d+) с")).match(commandText(f));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A door phone that is only a UDP socket: it hears requests and answers
// when the test says so.
class RawPeer
{
public:
    // Port 0 lets the system pick a free port, which port() then reports. The socket is bound on
    // loopback, so the window has to be pointed at 127.0.0.1.
    RawPeer() { socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }
    quint16 port() const { return socket.localPort(); }

    // The next request, waiting for it up to `timeoutMs`; empty when none.
    QByteArray nextRequest(int timeoutMs = 10000)
    {
        // qWaitFor() keeps the event loop running while it waits. The window lives in this same
        // thread and could not send its request if the wait blocked.
        if (!QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, timeoutMs))
            return QByteArray();
        // The buffer takes the size of the waiting datagram before the read, since a UDP read into
        // a smaller one would lose the rest. The read also records the sender, which answer()
        // needs, so a request must be taken before it is answered.
        QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
        return datagram;
    }
    // A 22-byte answer to `request` with `resultCode`.
    void answer(const QByteArray &request, quint8 resultCode)
    {
        // The header is copied from the request so that the answer carries the same sequence
        // number; then the byte at index 1 turns it into an answer. The result code follows the
        // header directly, and zeros fill the reply up to Protocol::AnswerHeaderSize.
        QByteArray reply = request.left(Protocol::HeaderSize);
        reply[1] = char(Protocol::Answer);
        reply.append(char(resultCode));
        reply.append(QByteArray(Protocol::AnswerHeaderSize - reply.size(), '\0'));
        socket.writeDatagram(reply, from, fromPort);
    }

private:
    QUdpSocket socket;
    // Sender of the datagram read last by nextRequest(), and the destination of answer(). A
    // further request read in between would redirect the answer.
    QHostAddress from;
    quint16 fromPort = 0;
};

// Connects the fixture's window in the one-address mode to `port` on
// 127.0.0.1, where no simulator is.
bool connectTo(WindowFixture &f, quint16 port)
{
    // Free ports for the window's own sockets keep the test clear of ports that another program or
    // test holds. The settings are made before the click because the connection starts with it.
    f.widget<QSpinBox>("sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    f.widget<QSpinBox>("sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    f.widget<QSpinBox>("sbServicePort")->setValue(TestSupport::freeUdpPort());
    f.widget<QRadioButton>("rbAddress")->setChecked(true);
    f.widget<QLineEdit>("leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    f.widget<QSpinBox>("sbListenPort")->setValue(port);
    auto *button = f.widget<QPushButton>("btnConnect");
    QTest::mouseClick(button, Qt::LeftButton);
    // The checked button alone is not enough: the window must also report itself ready before a
    // page can run a command. False after 10 s lets the caller fail at its own QVERIFY.
    return QTest::qWaitFor([&] { return button->isChecked() && f.isReady(); }, 10000);
}

// Connects to the peer, runs the version command and takes its first
// transmission off the peer's socket.
bool startVersionCommand(WindowFixture &f, RawPeer &peer)
{
    if (!connectTo(f, peer.port()))
        return false;
    f.selectPage(VersionPage);
    // execute() does not wait for the command's end, as the peer has not answered yet. The first
    // transmission is read here, so the caller's next nextRequest() gets the second one.
    f.execute();
    return !peer.nextRequest().isEmpty();
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. The countdown and text
// tests work on plain values, while the others build a WindowFixture of their own for each row, so
// no connection or label text carries over.
class TstStatusBar : public QObject
{
    Q_OBJECT

private slots:
    void countdown_data();
    void countdown();
    void texts_data();
    void texts();

    void listening_data();
    void listening();
    void registrationAge();
    void commandAgainstSilentPeer();
    void peerAsksToWait();
    void outcomes_data();
    void outcomes();
    void firmwareTransfer_data();
    void firmwareTransfer();
    void reconnectingCommands_data();
    void reconnectingCommands();
    void filteredRegistrations_data();
    void filteredRegistrations();
};

void TstStatusBar::countdown_data()
{
    // A flat list stands for the sequence of reports: {1, 500, 2, 1000} is transmission 1 with a
    // 500 ms timeout, then transmission 2 with 1000 ms.
    QTest::addColumn<QList<int>>("reports"); // pairs: transmission, timeout
    QTest::addColumn<int>("elapsed"); // ms after the last report
    QTest::addColumn<int>("left");
    QTest::addColumn<bool>("extended");

    // Before any report the whole schedule is left: 500 + 1000 + 2000 + 4000 + 8000 + 16000 =
    // 31500 ms.
    QTest::newRow("nothing sent yet") << QList<int>() << 0 << 31500 << false;
    QTest::newRow("first transmission") << QList<int> {1, 500} << 0 << 31500 << false;
    QTest::newRow("first, 200 ms on") << QList<int> {1, 500} << 200 << 31300 << false;
    QTest::newRow("second") << QList<int> {1, 500, 2, 1000} << 0 << 31000 << false;
    // The fourth transmission has its own 4000 ms and then 8000 and 16000 to come, 28000 in all;
    // 1000 ms later 27000 are left.
    QTest::newRow("fourth") << QList<int> {1, 500, 2, 1000, 3, 2000, 4, 4000} << 1000 << 27000
                            << false;
    QTest::newRow("last") << QList<int> {6, 16000} << 6000 << 10000 << false;
    // 17000 ms into a last timeout of 16000 ms the result stays at 0 and does not turn negative.
    QTest::newRow("last, over") << QList<int> {6, 16000} << 17000 << 0 << false;
    // The same transmission number reported twice marks a wait answer. The wait of 4000 ms
    // replaces the running timeout and the doubling goes on from it: 4000 + 8000 + 16000 = 28000
    // ms.
    QTest::newRow("wait answer at the second")
            << QList<int> {1, 500, 2, 1000, 2, 4000} << 0 << 28000 << true;
    // The next transmission ends the extended state, and what is left follows from its timeout:
    // 8000 + 16000 = 24000 ms.
    QTest::newRow("after the wait")
            << QList<int> {1, 500, 2, 1000, 2, 4000, 3, 8000} << 0 << 24000 << false;
    // A wait answer to transmission 6 opens further transmissions. The remaining time therefore
    // depends on the reported timeout and not on the number: 4000 + 8000 + 16000 - 1000 = 27000
    // ms.
    QTest::newRow("wait answer at the last")
            << QList<int> {6, 16000, 6, 4000} << 1000 << 27000 << true;
}

void TstStatusBar::countdown()
{
    QFETCH(QList<int>, reports);
    QFETCH(int, elapsed);
    QFETCH(int, left);
    QFETCH(bool, extended);

    CommandCountdown countdown;
    countdown.start();
    // The clock is an argument, so the test needs no real waiting. The reports are 10 ms apart,
    // yet the expected values contain none of that: the time left counts from the last report.
    qint64 now = 1000000;
    // The test i + 1 < size() skips the loop for the empty list and would ignore a timeout missing
    // at the end.
    for (int i = 0; i + 1 < reports.size(); i += 2) {
        now += 10;
        countdown.report(reports.at(i), reports.at(i + 1), now);
    }
    QCOMPARE(countdown.msLeft(now + elapsed), qint64(left));
    QCOMPARE(countdown.waitExtended(), extended);
    QCOMPARE(CommandCountdown::wholeScheduleMs(), qint64(31500));
}

void TstStatusBar::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // An age is rounded down, 5999 ms being 5 s, and the smaller unit has two digits: 125000 ms is
    // 2 min 05 s. From one hour on the seconds are dropped: 3720000 ms is 1 h 02 min.
    QTest::newRow("seconds") << StatusTexts::duration(5999) << "5 с";
    QTest::newRow("minutes") << StatusTexts::duration(125000) << "2 мин 05 с";
    QTest::newRow("hours") << StatusTexts::duration(3720000) << "1 ч 02 мин";
    // Time left is rounded up, unlike an age: 31500 ms shows as 32 s and 27001 ms as 28 s. The bar
    // thus reaches 0 only when the time is really over.
    QTest::newRow("running, rounded up")
            << StatusTexts::running("X", 1, false, 31500) << "«X»: передача 1, до отказа 32 с";
    QTest::newRow("running, over")
            << StatusTexts::running("X", 6, false, 0) << "«X»: передача 6, до отказа 0 с";
    QTest::newRow("wait answer") << StatusTexts::running("X", 2, true, 27001)
                                 << "«X»: передача 2, домофон просит ждать, до отказа 28 с";
    // Transmission 0 stands for a command that has not reported a transmission yet; the text then
    // says that it is being sent and still gives the whole schedule.
    QTest::newRow("sending") << StatusTexts::running("X", 0, false, 31500)
                             << "«X»: отправка, до отказа 32 с";
    QTest::newRow("between requests") << StatusTexts::inProgress("X") << "«X»: выполняется";
    QTest::newRow("restart wait") << StatusTexts::waitingForRestart("X", 29001)
                                  << "«X»: ожидание перезапуска домофона, не дольше 30 с";

    // Twenty-two bytes make a complete answer, with the result code at index 13. Zero there means
    // accepted, and the 3 set below means refused.
    const QByteArray accepted(22, '\0');
    QByteArray refused(22, '\0');
    refused[13] = 3;
    // The transport result and the answer are judged together: CommandOk only says that an answer
    // came, and its bytes decide between done, refused and error.
    const auto word = [](qint32 error, const QByteArray &answer) {
        return StatusTexts::outcomeWord(StatusTexts::outcomeOf(error, answer));
    };
    QTest::newRow("done") << word(Protocol::CommandOk, accepted) << "выполнена";
    QTest::newRow("refused") << word(Protocol::CommandOk, refused) << "отказ";
    // One byte short of a complete answer is an error, although the transport reported success and
    // the bytes are zero as in the accepted answer.
    QTest::newRow("short answer") << word(Protocol::CommandOk, QByteArray(21, '\0')) << "ошибка";
    QTest::newRow("timeout") << word(Protocol::CommandTimeout, {}) << "нет ответа";
    QTest::newRow("cancelled") << word(Protocol::CommandCancelled, {}) << "отменена";
    QTest::newRow("bad destination") << word(Protocol::CommandBadDestination, {}) << "ошибка";
    QTest::newRow("too short") << word(Protocol::CommandTooShort, {}) << "ошибка";

    // A whole command's failure, as its page reports it.
    using Protocol::CommandFailure;
    const auto failed = [](const CommandFailure &failure) {
        return StatusTexts::outcomeWord(StatusTexts::outcomeOf(failure));
    };
    QTest::newRow("failure: refused") << failed(CommandFailure::refused(3)) << "отказ";
    QTest::newRow("failure: timeout")
            << failed(CommandFailure::transport(Protocol::CommandTimeout)) << "нет ответа";
    QTest::newRow("failure: cancelled")
            << failed(CommandFailure::transport(Protocol::CommandCancelled)) << "отменена";
    // A failed read-back and a bad answer share the general word for an error, while a refusal, a
    // timeout and a cancellation each keep their own.
    QTest::newRow("failure: read-back")
            << failed(CommandFailure::verification(QStringLiteral("x"), 5)) << "ошибка";
    QTest::newRow("failure: bad answer")
            << failed(CommandFailure::badAnswer(QStringLiteral("x"))) << "ошибка";
}

void TstStatusBar::texts()
{
    // The text under test was already built when its row was made, so a new case needs a row and
    // no further code.
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TstStatusBar::listening_data()
{
    // The mode travels as an int, which QFETCH handles without a metatype declaration for the
    // enum; listening() casts it back.
    QTest::addColumn<int>("mode");
    QTest::newRow("any door phone") << int(WindowFixture::Mode::AnyDoorPhone);
    QTest::newRow("one address") << int(WindowFixture::Mode::OneAddress);
    QTest::newRow("one ID") << int(WindowFixture::Mode::OneId);
}

void TstStatusBar::listening()
{
    QFETCH(int, mode);
    WindowFixture f;
    QVERIFY(f.window()->statusBar()->isVisible());
    QCOMPARE(label(f, "lStatusListening"), QStringLiteral("Не подключено"));

    QString filter;
    switch (WindowFixture::Mode(mode)) {
    case WindowFixture::Mode::AnyDoorPhone:
        QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
        filter = QStringLiteral("любой домофон");
        break;
    case WindowFixture::Mode::OneAddress:
        QVERIFY2(f.connectOneAddress(), qPrintable(f.errorText()));
        filter = QStringLiteral("только 127.0.0.1:%1").arg(f.sim().commandPort());
        break;
    case WindowFixture::Mode::OneId:
        QVERIFY2(f.connectId(4711, {}, false), qPrintable(f.errorText()));
        filter = QStringLiteral("только ID 4711");
        break;
    }
    // The expected ports are read from the fixture after connecting, as they differ from run to
    // run. The filter text goes in last, so the earlier arg() calls cannot touch it.
    QCOMPARE(label(f, "lStatusListening"),
             QStringLiteral("Слушает: команды %1, звук %2; %3")
                     .arg(f.localCommandPort())
                     .arg(f.localSoundPort())
                     .arg(filter));
    QVERIFY(f.disconnect());
    // After disconnecting, the bar must return to its first text, and the unit's label must be
    // empty or hidden.
    QCOMPARE(label(f, "lStatusListening"), QStringLiteral("Не подключено"));
    QCOMPARE(label(f, "lStatusUnit"), QString());
}

void TstStatusBar::registrationAge()
{
    WindowFixture f;
    // One registration now, the next one in ten minutes.
    QVERIFY2(f.connectAny({QStringLiteral("--id"), QStringLiteral("3141"),
                           QStringLiteral("--interval"), QStringLiteral("600000")},
                          false),
             qPrintable(f.errorText()));
    // The window is already listening but the simulator starts below, so this is the moment in
    // which no registration can have been heard.
    QCOMPARE(label(f, "lStatusUnit"), QStringLiteral("Домофон не регистрировался"));
    QVERIFY2(f.startSim({QStringLiteral("--id"), QStringLiteral("3141"),
                         QStringLiteral("--interval"), QStringLiteral("600000")}),
             qPrintable(f.sim().errorText()));
    QVERIFY(f.waitRegistered());
    // The first arg() fills %1 with the port and leaves %2 open; each later unit.arg(n) fills in
    // the age on a copy, so the template serves for 0, 1 and 2 seconds.
    const QString unit = QStringLiteral("Домофон 127.0.0.1:%1, ID 3141, регистрация %2 с назад")
                                 .arg(f.sim().commandPort());
    QTRY_COMPARE(label(f, "lStatusUnit"), unit.arg(0));
    // The age goes on by itself.
    QTRY_COMPARE_WITH_TIMEOUT(label(f, "lStatusUnit"), unit.arg(1), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(label(f, "lStatusUnit"), unit.arg(2), 3000);
}

void TstStatusBar::commandAgainstSilentPeer()
{
    RawPeer peer;
    WindowFixture f;
    QVERIFY(startVersionCommand(f, peer));
    // The peer may have the datagram before the label shows the transmission, hence the wait
    // instead of a plain check.
    QTRY_VERIFY(shownTransmission(f) >= 1);
    // 31500 ms rounded up gives at most 32 s; the lower bound leaves a slow machine about five
    // seconds.
    QVERIFY2(shownSecondsLeft(f) <= 32 && shownSecondsLeft(f) >= 27, qPrintable(commandText(f)));
    QVERIFY(commandText(f).startsWith(VersionCommand));

    // The schedule goes on: 0.5 s, then 1 s, then 2 s of waiting.
    QTRY_VERIFY_WITH_TIMEOUT(shownTransmission(f) >= 3, 10000);
    // At the third transmission 2000 + 4000 + 8000 + 16000 = 30000 ms are left, so 30 s is the
    // most the label may show. The value is kept to check that it goes down.
    const int left = shownSecondsLeft(f);
    QVERIFY2(left <= 30 && left >= 20, qPrintable(commandText(f)));
    // The check for >= 0 matters: without it a label that lost its countdown would give -1 and
    // pass as "less than before".
    QTRY_VERIFY_WITH_TIMEOUT(shownSecondsLeft(f) >= 0 && shownSecondsLeft(f) < left, 5000);

    QTest::mouseClick(f.widget<QPushButton>("btnCancel"), Qt::LeftButton);
    QVERIFY(f.waitReady());
    QTRY_COMPARE(commandText(f), QStringLiteral("%1: отменена").arg(VersionCommand));
}

void TstStatusBar::peerAsksToWait()
{
    RawPeer peer;
    WindowFixture f;
    QVERIFY(startVersionCommand(f, peer));
    // The second transmission gets "wait" at once (a late answer would
    // carry an old sequence number and be no answer).
    const QByteArray second = peer.nextRequest();
    QVERIFY(!second.isEmpty());
    peer.answer(second, Protocol::ResultBusy);
    QTRY_VERIFY(commandText(f).contains(QStringLiteral("домофон просит ждать")));
    QCOMPARE(shownTransmission(f), 2);
    // The wait answer leaves 4 + 8 + 16 = 28 s, the same sum as in the countdown rows; the lower
    // bound allows for delays.
    QVERIFY2(shownSecondsLeft(f) <= 28 && shownSecondsLeft(f) >= 22, qPrintable(commandText(f)));

    // After the 4 s wait the request goes out again; this time the unit
    // refuses it.
    const QByteArray third = peer.nextRequest(15000);
    QVERIFY(!third.isEmpty());
    peer.answer(third, 3);
    QVERIFY(f.waitReady());
    QTRY_COMPARE(commandText(f), QStringLiteral("%1: отказ").arg(VersionCommand));
}

void TstStatusBar::outcomes_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("word");
    QTest::newRow("answered") << QStringList() << "выполнена";
    // Result code 3 comes from the simulator here, so the word is checked through the real command
    // path and not only through StatusTexts.
    QTest::newRow("refused") << QStringList {"--answer-result", "3"} << "отказ";
}

void TstStatusBar::outcomes()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, word);
    WindowFixture f;
    QVERIFY2(f.connectOneAddress(simArgs), qPrintable(f.errorText()));
    f.selectPage(VersionPage);
    QVERIFY(f.executeAndWait());
    QTRY_COMPARE(commandText(f), QStringLiteral("%1: %2").arg(VersionCommand, word));
}

void TstStatusBar::firmwareTransfer_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("proceed"); // the operator's answer to the version question
    QTest::addColumn<bool>("cancelInWait"); // "Отменить" in the first restart wait
    QTest::addColumn<QString>("word");
    QTest::newRow("loaded") << QStringList {"--restart-delay", "1500"} << true << false
                            << "выполнена";
    QTest::newRow("read-back differs")
            << QStringList {"--restart-delay", "300", "--corrupt-readback", "5:0"} << true << false
            << "ошибка";
    QTest::newRow("cancelled in the restart wait")
            << QStringList {"--no-reregister"} << true << true << "отменена";
    QTest::newRow("declined at the question") << QStringList() << false << false << "отменена";
}

void TstStatusBar::firmwareTransfer()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, proceed);
    QFETCH(bool, cancelInWait);
    QFETCH(QString, word);

    WindowFixture f;
    // Answers are queued before anything runs, because the boxes open while waitReady() is
    // waiting. The first Yes is for the version question, the second for the question on
    // cancelling. The declined row queues none and expects "отменена".
    if (proceed)
        f.boxes().queueAnswer(QMessageBox::Yes);
    // "Отменить" with the bootloader on asks first; the operator aborts.
    if (cancelInWait)
        f.boxes().queueAnswer(QMessageBox::Yes);
    QVERIFY2(f.connectAny(QStringList {"--type", "1", "--interval", "500"} + simArgs),
             qPrintable(f.errorText()));
    f.selectPage(FirmwareTab);
    auto *page = f.part<FirmwarePage>();

    // What the bar shows while the transfer runs, sampled far more often
    // than the steps change, with the transfer's stage at the time.
    struct Sample
    {
        FirmwareTransfer::Stage stage;
        QString text;
    };
    QList<Sample> samples;
    const QRegularExpression restartWait(
            QStringLiteral("^«Прошивка»: ожидание перезапуска домофона, не дольше (\\d+) с$"));
    bool cancelled = false;
    QTimer sampler;
    sampler.setInterval(2);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // There may be no transfer object before the start, and after the end the label holds the
        // outcome. Samples are therefore taken only while the transfer runs, or the checks below
        // would meet an outcome word rightly shown.
        FirmwareTransfer *transfer = page->transfer();
        if (!transfer || !transfer->isRunning())
            return;
        const Sample sample {transfer->stage(), commandText(f)};
        // Only changes of stage or text are stored, so a long transfer does not fill the list with
        // equal samples.
        if (samples.isEmpty() || samples.last().stage != sample.stage
            || samples.last().text != sample.text)
            samples.append(sample);
        // The flag is set before the click, so later samples that still find the transfer in
        // WaitingOn do not click again.
        if (cancelInWait && !cancelled && sample.stage == FirmwareTransfer::Stage::WaitingOn) {
            cancelled = true;
            QTest::mouseClick(f.widget<QPushButton>("btnCancel"), Qt::LeftButton);
        }
    });
    // Sampling starts before the command so that the first stages are seen too.
    sampler.start();
    f.execute();
    QVERIFY(f.waitReady(60000));
    sampler.stop();

    // Until the transfer ends the bar names it running; no step's answer
    // shows as its outcome. Each restart wait says so.
    const QRegularExpression ended(
            QStringLiteral("^«Прошивка»: (выполнена|отказ|нет ответа|отменена|ошибка|"
                           "не отправлена)$"));
    QVERIFY(!samples.isEmpty());
    QList<FirmwareTransfer::Stage> waitsShown;
    for (const Sample &sample : qAsConst(samples)) {
        QVERIFY2(sample.text.startsWith(FirmwareCommand + QStringLiteral(": ")),
                 qPrintable(sample.text));
        QVERIFY2(
                !ended.match(sample.text).hasMatch(),
                qPrintable(QStringLiteral("stage %1: %2").arg(int(sample.stage)).arg(sample.text)));
        // The comparison works both ways: a waiting stage must show the restart text, and another
        // stage must not. Stage and label therefore have to agree at each sample, not just in the
        // end.
        const bool waiting = sample.stage == FirmwareTransfer::Stage::WaitingOn
                || sample.stage == FirmwareTransfer::Stage::WaitingOff;
        const QRegularExpressionMatch match = restartWait.match(sample.text);
        QVERIFY2(
                match.hasMatch() == waiting,
                qPrintable(QStringLiteral("stage %1: %2").arg(int(sample.stage)).arg(sample.text)));
        if (waiting) {
            const int seconds = match.captured(1).toInt();
            // Rounding up keeps a wait that still runs at 1 s or more; its limit gives 30.
            QVERIFY2(seconds >= 1 && seconds <= 30, qPrintable(sample.text));
            waitsShown.append(sample.stage);
        }
    }
    // Without the operator's consent no restart wait is reached. The second wait is required only
    // of a transfer that completes, as the cancelled one ends in the first.
    if (proceed)
        QVERIFY(waitsShown.contains(FirmwareTransfer::Stage::WaitingOn));
    if (word == QLatin1String("выполнена"))
        QVERIFY(waitsShown.contains(FirmwareTransfer::Stage::WaitingOff));
    // Then the whole transfer's outcome in a word.
    QTRY_COMPARE(commandText(f), QStringLiteral("%1: %2").arg(FirmwareCommand, word));
    // A late answer or update of a single step could still overwrite the outcome, so the text must
    // be the same 300 ms later.
    QTest::qWait(300);
    QCOMPARE(commandText(f), QStringLiteral("%1: %2").arg(FirmwareCommand, word));
}

void TstStatusBar::reconnectingCommands_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("command");
    QTest::newRow("settings write") << NetSettingsPage << "«Сетевые настройки»";
    QTest::newRow("MAC change") << MacPage << "«Изменяемый MAC адрес»";
}

void TstStatusBar::reconnectingCommands()
{
    // The command ends with the window's reconnect to the unit; the bar
    // tells the outcome of the command, not of the connection's end.
    QFETCH(int, page);
    QFETCH(QString, command);
    // The stub is in place before the window exists and, being declared first, is destroyed after
    // it.
    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    WindowFixture f;
    QVERIFY2(f.connectAny(), qPrintable(f.errorText()));
    f.selectPage(page);
    if (page == NetSettingsPage) {
        // The unit's own settings, written back as they are.
        QVERIFY(f.executeAndWait());
        QTRY_COMPARE(commandText(f), QStringLiteral("«Сетевые настройки»: выполнена"));
        QTest::mouseClick(f.widget<QRadioButton>("rbWriteNetSettings"), Qt::LeftButton);
    } else {
        auto *mac = f.widget<QLineEdit>("leMAC");
        // Typed keys go in at the cursor, so the field is emptied and the cursor put at its start
        // first.
        mac->clear();
        mac->setCursorPosition(0);
        QTest::keyClicks(mac, QStringLiteral("0C1B2C3D4E5F"));
    }
    // The spy exists before the command starts, so a quick closing of the connection cannot be
    // missed.
    QSignalSpy closings(f.window()->connectionPanel(), &ConnectionPanel::closed);
    auto *button = f.widget<QPushButton>("btnConnect");
    f.execute();
    // The button is already checked from the first connection. The closing seen by the spy tells
    // the finished reconnect from the state before it.
    QVERIFY(QTest::qWaitFor(
            [&] { return !closings.isEmpty() && button->isChecked() && f.isReady(); }, 20000));
    QCOMPARE(f.boxes().texts(), QStringList());
    QTRY_COMPARE(commandText(f), QStringLiteral("%1: выполнена").arg(command));
    QTest::qWait(300);
    QCOMPARE(commandText(f), QStringLiteral("%1: выполнена").arg(command));
}

void TstStatusBar::filteredRegistrations_data()
{
    QTest::addColumn<bool>("idMode");
    QTest::newRow("another ID") << true;
    QTest::newRow("another port") << false;
}

void TstStatusBar::filteredRegistrations()
{
    QFETCH(bool, idMode);
    WindowFixture f;
    const QStringList simArgs {QStringLiteral("--id"), QStringLiteral("2222"),
                               QStringLiteral("--interval"), QStringLiteral("200")};
    if (idMode) {
        QVERIFY2(f.connectId(1111, simArgs), qPrintable(f.errorText()));
    } else {
        // Heard on its own port first; then the window listens to another
        // port of the same address, on which the unit does not speak.
        QVERIFY2(f.connectOneAddress(simArgs), qPrintable(f.errorText()));
        QVERIFY(f.disconnect());
        f.widget<QSpinBox>("sbListenPort")->setValue(f.sim().commandPort() + 1);
        auto *button = f.widget<QPushButton>("btnConnect");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(button->isChecked() && f.isReady());
    }
    // Several registrations arrive and are dropped; the bar counts them.
    const QRegularExpression hint(
            QStringLiteral("^Не прошли фильтр: (\\d+), последняя от 127\\.0\\.0\\.1:%1, ID 2222$")
                    .arg(f.sim().commandPort()));
    // At one registration every 200 ms a count of 2 comes quickly; it shows that the number grows
    // and is not set once. captured() is read only after a match.
    QTRY_VERIFY_WITH_TIMEOUT(hint.match(label(f, "lStatusFiltered")).hasMatch()
                                     && hint.match(label(f, "lStatusFiltered")).captured(1).toInt()
                                             >= 2,
                             10000);
    // The tooltip must name the setting responsible for the drop: the ID field in one mode, the
    // address field in the other.
    QVERIFY(f.widget<QLabel>("lStatusFiltered")
                    ->toolTip()
                    .contains(idMode ? QStringLiteral("«ID Домофона»")
                                     : QStringLiteral("«IP Адрес домофона»")));
    // Nothing got through to the panel.
    QCOMPARE(f.widget<QLineEdit>("leDeviceIP")->text(), QStringLiteral("?"));
    // In the port mode the unit was heard during the first connection, so this also requires that
    // nothing of it is still shown after the reconnect.
    QCOMPARE(label(f, "lStatusUnit"), QStringLiteral("Домофон не регистрировался"));
}

DORMIKON_WINDOW_TEST_MAIN(TstStatusBar)

#include "tst_statusbar.moc"
