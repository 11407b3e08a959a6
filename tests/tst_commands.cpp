// The command framework: the execute button's binding per page, the checks
// before a command and after its answer with their messages and event lines,
// cancelling, and answers of any size and content reaching the answer slots.

#include "appidentity.h"
#include "arpstub.h"
#include "mainwindow.h"
#include "pages/controlpage.h"
#include "pages/versionpage.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "parts/registrationpanel.h"
#include "versioncommand.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using TestSupport::WindowFixture;

namespace {

// The value chosen decides how failurePaths() connects the window and also how many trace lines it
// expects: none without a destination, one sent line after a cancel, and a sent and a received
// line with an answering simulator.
enum class Setup {
    NotRegistered, // any-door-phone mode, no door phone
    IdModeUnregistered, // ID mode, no door phone
    Simulator, // one-address mode with the simulator
    Cancel, // one-address mode, the simulator never answers, the operator cancels
};

const int ControlTab = 0;
const int NetSettingsTab = 1;
const int MacTab = 2;
const int VersionTab = 3;

// The text lines of the event list (not the hexadecimal trace, not the
// registrations), without their time: "<host:port> -> text".
QStringList textLines(const WindowFixture &f)
{
    // The first part matches the time stamp and is not captured, because it differs on each run.
    // The negative lookahead directly after the arrow rejects lines whose text starts with 0x,
    // which are the hexadecimal trace.
    static const QRegularExpression re(
            QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (<[^>]*> -> (?!0x).*)$"));
    QStringList lines;
    const QStringList all = f.events();
    for (const QString &line : all) {
        const QRegularExpressionMatch match = re.match(line);
        if (match.hasMatch())
            lines << match.captured(1);
    }
    return lines;
}

QStringList hexLines(const WindowFixture &f)
{
    QStringList lines;
    const QStringList all = f.events();
    for (const QString &line : all) {
        // parseTrace() serves as a plain yes-or-no test here; null pointers are passed for the
        // parts that are not needed.
        if (WindowFixture::parseTrace(line, nullptr, nullptr, nullptr, nullptr))
            lines << line;
    }
    return lines;
}

// A datagram of `size` bytes with a fill pattern, the command byte and the
// result code in place where the size allows.
QByteArray answerBytes(int size, quint8 command, quint8 result)
{
    QByteArray bytes(size, '\0');
    // The fill value depends on the offset, so a field read from the wrong place is noticed.
    // Offset 22 gets 22 * 7 + 3 = 157 (0x9D) and offset 23 gets 164 (0xA4). The pattern repeats
    // after 256 bytes.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    // Byte 1 is 4 in an answer and 3 in a request; the tests below recognise requests by that 3.
    if (size > 1)
        bytes[1] = 4;
    if (size > 2)
        bytes[2] = char(command);
    if (size > 13)
        bytes[13] = char(result);
    return bytes;
}

QString resultText(quint8 code)
{
    // The cases match the nonzero result codes that answersOfAnySize() loops over. A code added
    // there needs its text here too, or the test would expect an empty message.
    switch (code) {
    case 1:
        return QStringLiteral("Ждите ответа 4 сек.");
    case 2:
        return QStringLiteral("Неизвестная ошибка.");
    case 7:
        return QStringLiteral("Неопознанная ошибка 7 (0x7).");
    case 255:
        return QStringLiteral("Неизвестная команда.");
    default:
        return QString();
    }
}

} // namespace

// The macro must stand at global scope, outside the unnamed namespace. Without it the enum could
// not be a column type for addColumn() and QFETCH.
Q_DECLARE_METATYPE(Setup)

class TstCommands : public QObject
{
    Q_OBJECT

private slots:
    void executeBinding();
    void soundPageHasNoCommand();
    void cancelEmitsCancel();
    void failurePaths_data();
    void failurePaths();
    void timeout();
    void focusStaysOnExecute();
    void answersOfAnySize_data();
    void answersOfAnySize();
    void oneAddressAnyPort();
    void unitAnsweringToServerPort_data();
    void unitAnsweringToServerPort();
};

void TstCommands::executeBinding()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    auto *bar = f.widget<QFrame>("frCommand");
    // Every page visited, some twice, by tab clicks as the operator would.
    for (int page : {0, 1, 2, 3, 4, 5, 3, 0, 5, 0, 3, 3}) {
        f.selectPage(page);
        // The command bar must follow each page change, in both directions: hidden on page 5 and
        // visible again on the next page.
        QCOMPARE(bar->isVisible(), page != 5);
    }
    for (int page : {VersionTab, ControlTab}) {
        f.selectPage(page);
        // Emptied for each page, so the count of one below belongs to this click alone.
        f.boxes().clear();
        f.execute();
        // Bound once: one registration check, one message.
        QTRY_COMPARE(f.boxes().count(), 1);
        // QTRY_COMPARE returns as soon as the first message is there. The extra wait gives a
        // second one time to appear, which is what a button connected twice by the repeated page
        // changes would produce.
        QTest::qWait(200);
        QCOMPARE(f.boxes().texts(), QStringList {QStringLiteral("Домофон не зарегистрирован.")});
        QCOMPARE(f.boxes().boxes().first().title, QStringLiteral("Ошибка"));
        QCOMPARE(f.boxes().boxes().first().icon, QMessageBox::Critical);
        QVERIFY(f.isReady());
    }
    // The check for a registered door phone comes before anything is sent or logged, so both
    // attempts leave the event list empty.
    QCOMPARE(f.widget<QListWidget>("listEvents")->count(), 0);
}

void TstCommands::soundPageHasNoCommand()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    auto *execute = f.widget<QPushButton>("btnExecute");
    f.selectPage(5);
    QVERIFY(!f.widget<QFrame>("frCommand")->isVisible());
    QVERIFY(!execute->isVisible());

    // The bar cannot be clicked, but the button is bound to the not-released slot.
    execute->click();
    QTRY_COMPARE(f.boxes().count(), 1);
    // Calling the slot directly must add the same message as the click did, which shows that the
    // button was bound to this slot and not to a command left over from another page.
    f.window()->commandBar()->notReleased();
    QTRY_COMPARE(f.boxes().count(), 2);
    QCOMPARE(f.boxes().texts(),
             (QStringList {QStringLiteral("Функция не реализована."),
                           QStringLiteral("Функция не реализована.")}));
    QVERIFY(f.isReady());
    QCOMPARE(f.widget<QListWidget>("listEvents")->count(), 0);

    // Back on a command page the bar shows again.
    f.selectPage(ControlTab);
    QVERIFY(f.widget<QFrame>("frCommand")->isVisible());
}

void TstCommands::cancelEmitsCancel()
{
    WindowFixture f;
    QSignalSpy spy(f.window()->commandBar(), &CommandBar::cancel);
    f.window()->commandBar()->setState(CommandState::Busy);
    QTest::mouseClick(f.widget<QPushButton>("btnCancel"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toBool(), true);
    f.window()->commandBar()->setState(CommandState::NoConnection);
}

void TstCommands::failurePaths_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("pin"); // replaces the command bar's PIN when not null
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("lines"); // text lines, "%1" = destination

    const QString notRegistered = QStringLiteral("Домофон не зарегистрирован.");
    const QString badDestination = QStringLiteral("Некорректный 'адрес:порт' домофона.");
    const QString cancelled = QStringLiteral("Выполнение команды прервано пользователем.");
    const QString shortAnswer = QStringLiteral("Неверный размер пакета ответа.");
    const QString shortPositive = QStringLiteral("Неверный размер пакета положительного ответа.");
    const QStringList none;

    for (int page : {ControlTab, VersionTab}) {
        const char *name = page == ControlTab ? "control" : "version";
        // Here the operator gets a message but the event list gets no line, unlike the ID mode row
        // below, which expects both.
        QTest::addRow("%s: not registered", name)
                << page << Setup::NotRegistered << none << QString() << QStringList {notRegistered}
                << none;
        // No address is known yet, so the line literally starts with "<?:0>". It has no %1 and
        // passes unchanged through the substitution in failurePaths().
        QTest::addRow("%s: ID mode before registration (-5)", name)
                << page << Setup::IdModeUnregistered << none << QString()
                << QStringList {badDestination}
                << QStringList {QStringLiteral("<?:0> -> ") + badDestination};
        QTest::addRow("%s: cancelled (-3)", name)
                << page << Setup::Cancel << QStringList {"--no-answer"} << QString()
                << QStringList {cancelled} << QStringList {"%1 -> " + cancelled};
        // Result codes with a text of their own, then 7 and 200, which have none and are shown by
        // number in decimal and hexadecimal: 200 is 0xC8.
        const QList<QPair<int, QString>> codes {
                {2, QStringLiteral("Неизвестная ошибка.")},
                {3, QStringLiteral("Неверный логин или пароль.")},
                {4, QStringLiteral("Неподдерживаемый протокол.")},
                {5, QStringLiteral("Неподдерживаемое устройство.")},
                {255, QStringLiteral("Неизвестная команда.")},
                {7, QStringLiteral("Неопознанная ошибка 7 (0x7).")},
                {200, QStringLiteral("Неопознанная ошибка 200 (0xC8).")}};
        for (const auto &code : codes) {
            QTest::addRow("%s: result %d", name, code.first)
                    << page << Setup::Simulator
                    << QStringList {"--answer-result", QString::number(code.first)} << QString()
                    << QStringList {code.second} << QStringList {"%1 -> " + code.second};
        }
        // The simulator gets no special arguments; the wrong PIN alone must bring the same refusal
        // as result code 3 in the list above.
        QTest::addRow("%s: wrong PIN", name)
                << page << Setup::Simulator << none << QStringLiteral("nope")
                << QStringList {QStringLiteral("Неверный логин или пароль.")}
                << QStringList {QStringLiteral("%1 -> Неверный логин или пароль.")};
        // Sizes under the 22-byte minimum, where the message appears but no text line is expected
        // in the event list.
        for (int size : {13, 17, 21}) {
            QTest::addRow("%s: %d-byte answer", name, size)
                    << page << Setup::Simulator
                    << QStringList {"--answer-size", QString::number(size)} << QString()
                    << QStringList {shortAnswer} << none;
        }
        // A short answer with an error code: the size is checked first.
        QTest::addRow("%s: 21-byte answer with result 2", name)
                << page << Setup::Simulator
                << QStringList {"--answer-size", "21", "--answer-result", "2"} << QString()
                << QStringList {shortAnswer} << none;
    }
    // These sizes pass the common check of 22 bytes but stay below the 46 that a version answer
    // needs, up to one byte short. They give a different message from the shorter ones and no text
    // line either.
    for (int size : {22, 23, 45}) {
        QTest::addRow("version: %d-byte answer", size)
                << VersionTab << Setup::Simulator
                << QStringList {"--answer-size", QString::number(size)} << QString()
                << QStringList {shortPositive} << none;
    }
    // The same sizes are a success for the control command, because the status bytes are optional:
    // no message and no line. These rows show that the version page's limit is not applied to this
    // page.
    for (int size : {22, 23}) {
        QTest::addRow("control: %d-byte answer", size)
                << ControlTab << Setup::Simulator
                << QStringList {"--answer-size", QString::number(size)} << QString() << none
                << none;
    }
    // 30 bytes is too short for a version answer, yet the refusal is reported and not the size:
    // the result code is checked before the command's own length.
    QTest::newRow("version: 30-byte answer with result 4")
            << VersionTab << Setup::Simulator
            << QStringList {"--answer-size", "30", "--answer-result", "4"} << QString()
            << QStringList {QStringLiteral("Неподдерживаемый протокол.")}
            << QStringList {QStringLiteral("%1 -> Неподдерживаемый протокол.")};
}

void TstCommands::failurePaths()
{
    QFETCH(int, page);
    QFETCH(Setup, setup);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, pin);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, lines);

    WindowFixture f;
    switch (setup) {
    case Setup::NotRegistered:
        QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
        break;
    case Setup::IdModeUnregistered:
        QVERIFY2(f.connectId(42, {}, false), qPrintable(f.errorText()));
        break;
    case Setup::Simulator:
    case Setup::Cancel:
        // One registration (made by the fixture), none during the command.
        simArgs << QStringLiteral("--interval") << QStringLiteral("60000");
        QVERIFY2(f.connectOneAddress(simArgs), qPrintable(f.errorText()));
        break;
    }
    // A null string means that the PIN in the bar stays as it is. An empty but non-null string
    // would be entered, so the two must not be confused in the rows.
    if (!pin.isNull())
        f.widget<QLineEdit>("dsbSendDevicePassword")->setText(pin);

    // The panel's state before: status boxes and version fields.
    const quint8 status[2] = {0x5A, 0x00};
    // 0x5A is 0101 1010 in binary: bit 0, the call, is clear and bit 1, the microphone, is set.
    // The last two checks of this test rely on exactly these two boxes.
    f.window()->registrationPanel()->showStatusFlags(status[0], status[1]);
    f.widget<QLineEdit>("leFirmwareVersion2")->setText(QStringLiteral("before"));
    f.widget<QCheckBox>("cbFirst")->setChecked(false);
    // Emptied after connecting, so that lines from the setup do not count as lines of the command.
    f.widget<QListWidget>("listEvents")->clear();
    f.selectPage(page);
    f.boxes().clear();

    // The simulator may already have datagrams from the setup, so the number so far is remembered
    // and compared at the end, not with zero.
    const int received = f.sim().received().size();
    f.execute();
    if (setup == Setup::Cancel) {
        auto *cancel = f.widget<QPushButton>("btnCancel");
        // The Cancel button is enabled once the command is running; clicking earlier would have no
        // effect.
        QTRY_VERIFY(cancel->isEnabled());
        QVERIFY(!f.widget<QPushButton>("btnExecute")->isEnabled());
        // Let the first transmission go out and time out once.
        QVERIFY(f.sim().waitForReceived(
                [](const QByteArray &d) { return d.size() >= 3 && d.at(1) == 3; }, 5000));
        QTest::qWait(600);
        QTest::mouseClick(cancel, Qt::LeftButton);
    }
    QVERIFY(f.waitReady(10000));
    // A short extra wait after the window is ready lets a late message or line arrive, so the
    // comparisons below would catch it.
    QTest::qWait(100);
    QVERIFY(f.isReady());

    QCOMPARE(f.boxes().texts(), boxes);
    for (const auto &box : f.boxes().boxes()) {
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    const QString destination = QStringLiteral("<%1:%2>")
                                        .arg(f.window()->connectionPanel()->unitAddress())
                                        .arg(f.window()->connectionPanel()->unitPort());
    QStringList expectedLines;
    // replace() is used and not arg() because some lines have no marker, such as the one with
    // "<?:0>".
    for (const QString &line : lines)
        expectedLines << QString(line).replace(QLatin1String("%1"), destination);
    QCOMPARE(textLines(f), expectedLines);

    // The trace says what happened: a request refused before sending (no
    // destination) is not traced, and a cancel brings no answer to trace.
    const QStringList hex = hexLines(f);
    // A cancelled command still counts as sent, so it has one line; only the answering simulator
    // adds a received line.
    const int sentLines = setup == Setup::Simulator || setup == Setup::Cancel ? 1 : 0;
    const int receivedLines = setup == Setup::Simulator ? 1 : 0;
    QCOMPARE(hex.size(), sentLines + receivedLines);
    for (int i = 0; i < hex.size(); ++i) {
        bool sent = false;
        QVERIFY(WindowFixture::parseTrace(hex.at(i), &sent, nullptr, nullptr, nullptr));
        // The order matters as well: the sent line must have index 0 and the received line, if
        // there is one, index 1.
        QCOMPARE(sent, i < sentLines);
    }
    // Without a registered door phone not a single datagram may leave, which the unchanged count
    // at the simulator proves.
    if (setup == Setup::NotRegistered || setup == Setup::IdModeUnregistered)
        QCOMPARE(f.sim().received().size(), received);

    // A failed command leaves the page's fields and the status boxes alone.
    QCOMPARE(f.widget<QLineEdit>("leFirmwareVersion2")->text(), QStringLiteral("before"));
    QCOMPARE(f.widget<QCheckBox>("cbCall")->checkState(), Qt::Unchecked);
    QCOMPARE(f.widget<QCheckBox>("cbMicrophone")->checkState(), Qt::Checked);
}

void TstCommands::timeout()
{
    // The whole retransmission schedule (a short one: its length is the
    // command server's test).
    WindowFixture f;
    f.useShortSchedule();
    QVERIFY2(f.connectOneAddress({"--no-answer", "--interval", "60000"}),
             qPrintable(f.errorText()));
    f.widget<QCheckBox>("cbFirst")->setChecked(false);
    f.widget<QListWidget>("listEvents")->clear();
    f.selectPage(VersionTab);
    f.execute();
    QTRY_VERIFY(f.widget<QPushButton>("btnCancel")->isEnabled());
    QVERIFY(f.waitReady(45000));
    const QString text = QStringLiteral("Истекло время ожидания ответа.");
    QCOMPARE(f.boxes().texts(), QStringList {text});
    QCOMPARE(textLines(f),
             QStringList {QStringLiteral("<127.0.0.1:%1> -> ").arg(f.sim().commandPort()) + text});
    // The request is traced once, as it went out; no answer came to trace.
    QCOMPARE(f.traceCount(true), 1);
    QCOMPARE(f.traceCount(false), 0);
    // Six transmissions of the version request reached the door phone.
    int requests = 0;
    for (const QByteArray &d : f.sim().received()) {
        if (d.size() == 21 && d.at(1) == 3 && d.at(2) == 5)
            ++requests;
    }
    QCOMPARE(requests, 6);
}

void TstCommands::focusStaysOnExecute()
{
    // Space on "Выполнить" runs the command, and once it has ended the next
    // Space runs it again: the focus never wanders into the panel's fields.
    WindowFixture f;
    QVERIFY2(f.connectOneAddress({"--interval", "60000"}), qPrintable(f.errorText()));
    // The window must be active before focus and key events can be relied on, so the test
    // activates it and waits for that.
    QApplication::setActiveWindow(f.window());
    QVERIFY(QTest::qWaitForWindowActive(f.window()));
    f.selectPage(VersionTab);
    auto *execute = f.widget<QPushButton>("btnExecute");
    execute->setFocus();
    QVERIFY(execute->hasFocus());
    for (int run = 1; run <= 2; ++run) {
        // The key goes to whichever widget has the focus and not directly to the button. If the
        // first run moved the focus, the second would start no command and the trace count would
        // stay at 1.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // The counts add up over both runs because the list is not emptied: one sent line after
        // the first run, two after the second.
        QTRY_COMPARE(f.traceCount(true), run);
        QVERIFY(f.waitReady());
        QTRY_COMPARE(f.traceCount(false), run);
        QVERIFY2(QApplication::focusWidget() == execute,
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                        : QStringLiteral("none")));
        // A QLineEdit selects its text when the focus arrives by tabbing. Selected text in a
        // read-only field would therefore betray that the focus passed through it, even if it came
        // back to the button afterwards.
        for (QLineEdit *field : f.window()->findChildren<QLineEdit *>())
            QVERIFY2(!field->isReadOnly() || !field->hasSelectedText(),
                     qPrintable(field->objectName()));
    }
    QCOMPARE(f.boxes().count(), 0);
}

void TstCommands::answersOfAnySize_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("control") << ControlTab;
    QTest::newRow("version") << VersionTab;
}

void TstCommands::answersOfAnySize()
{
    QFETCH(int, page);
    WindowFixture f;
    MainWindow *w = f.window();
    auto *list = f.widget<QListWidget>("listEvents");
    auto *version = f.widget<QLineEdit>("leFirmwareVersion2");
    auto *processor = f.widget<QLineEdit>("leProcessorModel2");
    auto *serial = f.widget<QLineEdit>("leSerialNumber2");
    const QString shortAnswer = QStringLiteral("Неверный размер пакета ответа.");
    const QString shortPositive = QStringLiteral("Неверный размер пакета положительного ответа.");

    const QList<int> sizes {0,  1,  2,  12, 13, 14, 20, 21,  22,   23,    24,
                            25, 40, 45, 46, 47, 64, 65, 300, 4096, 65506, 65507};
    for (int size : sizes) {
        for (quint8 result : {quint8(0), quint8(1), quint8(2), quint8(7), quint8(255)}) {
            for (quint8 command : {quint8(5), quint8(6), quint8(0xAB)}) {
                const QByteArray answer = answerBytes(size, command, result);
                const QString row = QStringLiteral("size %1 result %2 command %3")
                                            .arg(size)
                                            .arg(result)
                                            .arg(command);
                list->clear();
                f.boxes().clear();
                w->registrationPanel()->reset();
                version->setText(QStringLiteral("-"));
                w->commandBar()->setState(CommandState::Busy);
                if (page == ControlTab)
                    f.part<ControlPage>()->handleAnswer(0, answer);
                else
                    f.part<VersionPage>()->handleAnswer(0, answer);

                QStringList expected;
                bool applied = false;
                if (size < 22)
                    expected << shortAnswer;
                else if (result != 0)
                    expected << resultText(result);
                else if (page == VersionTab && size < 46)
                    expected << shortPositive;
                else
                    applied = page == ControlTab ? size >= 24 : true;
                QVERIFY2(f.boxes().texts() == expected,
                         qPrintable(row + ": " + f.boxes().texts().join(" | ")));
                QVERIFY2(f.isReady(), qPrintable(row));
                // The received trace comes first, with the whole datagram.
                QTRY_VERIFY2(list->count() >= 1, qPrintable(row));
                QByteArray traced;
                bool sent = true;
                QVERIFY(WindowFixture::parseTrace(list->item(list->count() - 1)->text(), &sent,
                                                  nullptr, nullptr, &traced));
                QVERIFY2(!sent && traced == answer, qPrintable(row));
                QCOMPARE(list->count(), result != 0 && size >= 22 ? 2 : 1);

                const auto byteAt = [&](int i) { return quint8(answer.at(i)); };
                if (page == ControlTab) {
                    const Qt::CheckState call = applied
                            ? (byteAt(22) & 1 ? Qt::Checked : Qt::Unchecked)
                            : Qt::PartiallyChecked;
                    QVERIFY2(f.widget<QCheckBox>("cbCall")->checkState() == call, qPrintable(row));
                    const Qt::CheckState button = applied
                            ? (byteAt(23) & 1 ? Qt::Checked : Qt::Unchecked)
                            : Qt::PartiallyChecked;
                    QVERIFY2(f.widget<QCheckBox>("cbSensor1")->checkState() == button,
                             qPrintable(row));
                } else if (applied) {
                    QCOMPARE(version->text(),
                             Protocol::typeVersionText(byteAt(22), byteAt(23), byteAt(24)));
                    QCOMPARE(processor->text(),
                             QString::fromLatin1(answer.mid(26, 3).toHex().toUpper()));
                    QCOMPARE(serial->text(),
                             QString::fromLatin1(answer.mid(30, 11).toHex().toUpper()));
                } else {
                    QVERIFY2(version->text() == QLatin1String("-"), qPrintable(row));
                }
            }
        }
    }
}

void TstCommands::oneAddressAnyPort()
{
    // Listening to one address on any port ("0"): commands go to the port
    // the unit registered from.
    WindowFixture f;
    QVERIFY2(f.connectOneAddress({"--interval", "300"}), qPrintable(f.errorText()));
    QVERIFY(f.disconnect());
    f.widget<QSpinBox>("sbListenPort")->setValue(0);
    QTest::mouseClick(f.widget<QPushButton>("btnConnect"), Qt::LeftButton);
    QVERIFY(f.waitReady());
    QVERIFY(f.waitRegistered());
    QCOMPARE(f.window()->connectionPanel()->unitPort(), f.sim().commandPort());
    f.selectPage(VersionTab);
    QVERIFY(f.executeAndWait(10000));
    QVERIFY2(f.boxes().texts().isEmpty(), qPrintable(f.boxes().texts().join('\n')));
    QByteArray sent;
    QString line;
    QVERIFY(f.lastTrace(true, &sent, &line));
    QVERIFY2(line.contains(QStringLiteral("127.0.0.1:%1").arg(f.sim().commandPort())),
             qPrintable(line));
}

void TstCommands::unitAnsweringToServerPort_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("mode"); // the radio button to check first, if any
    QTest::newRow("version") << VersionTab << QString();
    QTest::newRow("control") << ControlTab << QString();
    QTest::newRow("settings read") << NetSettingsTab << QStringLiteral("rbReadNetSettings");
    QTest::newRow("settings write") << NetSettingsTab << QStringLiteral("rbWriteNetSettings");
    QTest::newRow("mac") << MacTab << QString();
}

void TstCommands::unitAnsweringToServerPort()
{
    // A unit that sends its answers to the port it registers to: the window
    // sends from there, so every command works (firmware: the firmware test).
    QFETCH(int, page);
    QFETCH(QString, mode);
    TestSupport::ArpStub arp;
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
    WindowFixture f;
    QVERIFY2(f.connectAny({"--answer-to", "server", "--interval", "300"}),
             qPrintable(f.errorText()));
    f.selectPage(page);
    if (mode == QLatin1String("rbWriteNetSettings")) {
        // The unit's own settings first, then written back as they are.
        QVERIFY(f.executeAndWait(10000));
        QTest::mouseClick(f.widget<QRadioButton>(mode.toLatin1().constData()), Qt::LeftButton);
    }
    if (page == MacTab)
        f.widget<QLineEdit>("leMAC")->setText(QStringLiteral("0C:1B:2C:3D:4E:5F"));
    QVERIFY(f.executeAndWait(10000));
    QVERIFY2(f.boxes().texts().isEmpty(), qPrintable(f.boxes().texts().join('\n')));
    QVERIFY(f.waitReady());
    for (const TestSupport::SimProcess::Datagram &d : f.sim().datagrams()) {
        if (d.outgoing && d.data.size() > 1 && quint8(d.data.at(1)) == 4)
            QCOMPARE(d.port, quint16(f.widget<QSpinBox>("sbLocalCmd")->value()));
    }
}

DORMIKON_WINDOW_TEST_MAIN(TstCommands)

#include "tst_commands.moc"
