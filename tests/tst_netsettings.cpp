// The network settings page against the door-phone simulator: the read
// request and answer at the bytes, the checks before a write, a write that
// moves the unit (the window follows it and reconnects with an ARP flush),
// failed writes that change nothing, the page's own controls, and the ARP
// flush that never runs for an address that is not IPv4.

#include "appidentity.h"
#include "arpflush.h"
#include "arpstub.h"
#include "mainwindow.h"
#include "parts/connectionpanel.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

using TestSupport::WindowFixture;

namespace {

// Page index handed to WindowFixture::selectPage() before the page's radio buttons are clicked.
constexpr int NetSettingsTab = 1;

// The texts are compared whole with what the message box shows, so quotes, spaces and the final
// full stop all count. A change of wording in the program has to be repeated here.
const QString deviceIpMessage =
        QStringLiteral("Неверное значение \"gbNetSet_Device: IP адрес домофона\".");
const QString subnetMessage =
        QStringLiteral("Неверное значение \"gbNetSet_Device: Маска подсети\".");
const QString routerMessage = QStringLiteral("Неверное значение \"gbNetSet_Device: Шлюз\".");
const QString serverIpMessage =
        QStringLiteral("Неверное значение \"gbNetSet_Device: IP адрес сервера\".");
const QString portsMessage = QStringLiteral(
        "Порт команд и порт звука не должны совпадать (\"gbNetSet_Device: Порт управления\" = "
        "\"gbNetSet_Device.Порт звука)\".");
// Both styles are compared with QLineEdit::styleSheet() character by character. An accepted field
// is one whose style sheet is empty again, not one painted in another colour.
const QString rejectedStyle = QStringLiteral("QLineEdit{background: red; color: black;}");
const QString acceptedStyle = QString();

// Low byte first. The casts to quint8 matter because char may be signed: a byte such as 0x90 would
// otherwise widen to a negative int and fill the upper bits of the result. Example: 34 12 gives
// 0x34 | 0x12 << 8 = 0x1234 = 4660.
quint16 le16(const QByteArray &bytes, int offset)
{
    return quint16(quint8(bytes.at(offset)) | quint8(bytes.at(offset + 1)) << 8);
}

// Walks from the highest byte, offset + 7, down to the lowest, shifting the sum up by eight bits
// each time, so the caller needs eight bytes from offset on. The sum is unsigned until the end,
// which keeps the shifts clear of the sign bit.
qint64 le64(const QByteArray &bytes, int offset)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(offset + i));
    return qint64(value);
}

// The value a widget shows, as text: line edits their text, spin boxes their
// value, combo boxes their index, check boxes 1 or 0.
QString shownValue(QWidget *widget)
{
    // The kind is taken from the widget's class and not from its name: sbNetSet_DevicePassword,
    // for one, is a line edit in spite of its prefix.
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *spin = qobject_cast<QSpinBox *>(widget))
        return QString::number(spin->value());
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return QString::number(combo->currentIndex());
    if (auto *box = qobject_cast<QAbstractButton *>(widget))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    // Matches none of the expected values, so a widget of another class fails the comparison
    // instead of being skipped.
    return QStringLiteral("<unknown widget>");
}

// Applies "name=value" edits as an operator would: line edits are cleared and
// typed into, spin boxes set, combo boxes switched by index.
void applyEdits(WindowFixture &f, const QStringList &edits)
{
    // Edits are applied in list order. The checks in here return from this helper only: after a
    // failure the calling test is already marked as failed but still runs its next statements.
    for (const QString &edit : edits) {
        // Splits at the first equals sign. Nothing after it is a valid edit too:
        // "leNetSet_DeviceIP=" clears the field and types no key, which is how the empty address
        // is tested.
        const int equals = edit.indexOf(QLatin1Char('='));
        const QString name = edit.left(equals);
        const QString value = edit.mid(equals + 1);
        QWidget *widget = f.window()->findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        if (auto *line = qobject_cast<QLineEdit *>(widget)) {
            line->clear();
            QTest::keyClicks(line, value);
            // Shows that the field took every key. A validator or length limit that dropped
            // characters would otherwise let the test go on with a different value than its row
            // names.
            QCOMPARE(line->text(), value);
        } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
            spin->setValue(value.toInt());
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            combo->setCurrentIndex(value.toInt());
        } else {
            QFAIL(qPrintable(QStringLiteral("cannot edit %1").arg(name)));
        }
    }
}

// ArpStub::calls() is a list of argument lists, one for each run of arp. Wrapping the arguments
// lets one comparison check both what arp was given and that it ran exactly once.
QList<QStringList> oneCall(const QStringList &arguments)
{
    return {arguments};
}

// "a.b.c.d" as four bytes, first octet first.
QByteArray dottedBytes(const QString &text)
{
    QByteArray bytes;
    for (const QString &part : text.split(QLatin1Char('.')))
        bytes.append(char(part.toInt()));
    return bytes;
}

// Byte 1 tells the kind of datagram: 3 for a request, against 4 for an answer, 1 for a
// registration and 2 for its acknowledgement. Byte 2 is the command, 0x0B for reading the settings
// and 2 for writing them. The size is tested first because at() must not be called past the end.
bool isRequest(const QByteArray &datagram, quint8 command)
{
    return datagram.size() >= 13 && datagram.at(1) == 3 && quint8(datagram.at(2)) == command;
}

// The connection fields and the command bar at the moment the connection is
// closed for the reconnect.
struct ClosedSnapshot
{
    // Set by the first closed() signal; later ones then leave the captured values alone.
    bool taken = false;
    QString deviceIp;
    QString devicePort;
    QString listenAddress;
    int listenPort = 0;
    int sendId = 0;
    QString sendPin;
};

} // namespace

// Each test builds its own WindowFixture, apart from the writeValidation rows, which share one,
// and arpOnlyForIPv4, which needs no window. Qt Test runs the private slots in the order they are
// declared, calls init() before each data row, and takes the rows from the slot of the same name
// ending in _data.
class TstNetSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusedFormShownAsNotSent();

    void readRoundTrip_data();
    void readRoundTrip();
    void readAnswerSize_data();
    void readAnswerSize();
    void writeValidation_data();
    void writeValidation();
    void writeFollowsUnit_data();
    void writeFollowsUnit();
    void failedWriteChangesNothing_data();
    void failedWriteChangesNothing();
    void refusedWriteKeepsRegistrations_data();
    void refusedWriteKeepsRegistrations();

    void addressColour_data();
    void addressColour();
    void timeoutSnapping_data();
    void timeoutSnapping();
    void switchEnablesSpinBox_data();
    void switchEnablesSpinBox();
    void boldRadioButtons();
    void arpOnlyForIPv4_data();
    void arpOnlyForIPv4();

    void cleanupTestCase();

private:
    // Reads the unit's settings into the page; false with a message box.
    bool readSettings(WindowFixture &f);
    // Builds the shared window on first use. The reference is valid until init() runs for another
    // test or cleanupTestCase() drops the window.
    WindowFixture &validationWindow();
    bool waitReconnected(WindowFixture &f, QSignalSpy &closings);

    // Stands in for the arp program and records its arguments. The recording outlives a test, so
    // each test that looks at calls() clears it before the step it checks.
    TestSupport::ArpStub arp;
    // Empty until the first writeValidation row asks for it.
    std::unique_ptr<WindowFixture> sharedWindow;
};

void TstNetSettings::initTestCase()
{
    // Has to come before the first test. When initTestCase() fails, Qt Test runs none of the test
    // functions, so no accepted write is tried without the stub in place.
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
}

void TstNetSettings::init()
{
    // The shared window serves only the validation rows; a second window would
    // close (and record) the message boxes of the next test's window.
    if (qstrcmp(QTest::currentTestFunction(), "writeValidation") != 0)
        sharedWindow.reset();
}

void TstNetSettings::cleanupTestCase()
{
    // Needed when writeValidation is the last test to run, for example when it is chosen alone on
    // the command line, as no further init() would then drop the window.
    sharedWindow.reset();
}

// Goes through the page as an operator does: selects it, picks the read button and executes. The
// fields then hold the unit's values, which the write tests use as their starting point.
bool TstNetSettings::readSettings(WindowFixture &f)
{
    f.selectPage(NetSettingsTab);
    QTest::mouseClick(f.widget<QRadioButton>("rbReadNetSettings"), Qt::LeftButton);
    // A click that did not land would leave the write button chosen, and executing would then send
    // a write instead of a read.
    if (!f.widget<QRadioButton>("rbReadNetSettings")->isChecked())
        return false;
    // executeAndWait() also succeeds when the command ends in an error box, as readAnswerSize()
    // shows, so a failed read is recognised by the number of boxes having grown. Counting from
    // here leaves boxes of earlier steps out of it.
    const int boxes = f.boxes().count();
    return f.executeAndWait() && f.boxes().count() == boxes;
}

WindowFixture &TstNetSettings::validationWindow()
{
    // A window that failed to connect is kept and returned too, since a reference leaves no room
    // for an error. writeValidation() checks btnConnect first, so the rows that follow fail there
    // with the fixture's error text instead of each trying to connect again.
    if (!sharedWindow) {
        sharedWindow = std::make_unique<WindowFixture>();
        if (!sharedWindow->connectOneAddress())
            qWarning("validation window: %s", qPrintable(sharedWindow->errorText()));
    }
    return *sharedWindow;
}

// The connection has been closed and opened again and the window is ready.
// `closings` records the connection panel's closed().
bool TstNetSettings::waitReconnected(WindowFixture &f, QSignalSpy &closings)
{
    // The spy has to exist before the command is executed. Before the close the button is still
    // checked and the window may still look ready, so without the test of closings this could
    // return at once, ahead of the reconnect.
    auto *button = f.widget<QPushButton>("btnConnect");
    return QTest::qWaitFor(
            [&] { return !closings.isEmpty() && button->isChecked() && f.isReady(); }, 40000);
}

void TstNetSettings::readRoundTrip_data()
{
    // The record is 37 bytes: four addresses of 4 bytes (unit, mask, gateway, server), the server,
    // command and sound ports and the unit's number at 2 bytes each, low byte first, 4 bytes of
    // password, then nine single bytes. 7017 is 0x1770 = 6000, and 3412 is 0x1234 = 4660.
    QTest::addColumn<QByteArray>("record");
    // Entries are "widget name=shown value". The sound port is expected twice, in
    // sbNetSet_DeviceSndPort and in sbServicePort, because a read also carries it over to the
    // service port. A threshold or time-out byte of 0 turns its switch off and leaves the number
    // in the spin box, hence the 5, 2 and 77 set beforehand.
    QTest::addColumn<QStringList>("expected");

    // Spin boxes before the read: echo threshold 5, noise threshold 2,
    // no-connection time-out 77.
    QTest::newRow("thresholds off, relays mixed")
            << QByteArray::fromHex("0A141E28"
                                   "FFFFFF00"
                                   "00000000"
                                   "0A141E01"
                                   "7017"
                                   "7117"
                                   "7217"
                                   "3412"
                                   "5758595A"
                                   "2D"
                                   "FD"
                                   "02"
                                   "03"
                                   "00"
                                   "04"
                                   "09"
                                   "19"
                                   "00")
            << QStringList {"leNetSet_DeviceIP=10.20.30.40",
                            "leNetSet_DeviceSubnet=255.255.255.0",
                            "leNetSet_DeviceRouter=0.0.0.0",
                            "leNetSet_ServerIP=10.20.30.1",
                            "sbNetSet_ServerPort=6000",
                            "sbNetSet_DevicePort=6001",
                            "sbNetSet_DeviceSndPort=6002",
                            "sbServicePort=6002",
                            "sbNetSet_DeviceNumber=4660",
                            "sbNetSet_DevicePassword=WXYZ",
                            "sbNetSet_ServerTimeout=45",
                            "cbNetSet_DeviceRele1=1",
                            "cbNetSet_DeviceRele2=0",
                            "cbNetSet_DeviceRele3=1",
                            "cbNetSet_DeviceRele1Emergency=1",
                            "sbNetSet_Device_MicrophoneVolume=2",
                            "sbNetSet_Device_SpeakerVolume=3",
                            "cbNetSet_Device_EchoLimit=0",
                            "sbNetSet_Device_EchoLimit=5",
                            "sbNetSet_Device_EchoTimeout=400",
                            "cbNetSet_Device_NoiseLimit=1",
                            "sbNetSet_Device_NoiseLimit=9",
                            "sbNetSet_Device_NoiseTimeout=2500",
                            "cbNetSet_Device_CallTimeout=0",
                            "sbNetSet_Device_CallTimeout=77"};
    // Ports and number end at 1 and 65534, so 0000 shows 1 and FFFF shows 65534. The echo and
    // noise time-outs come in hundreds and stay within 100 to 3000: 00 shows 100, and 1F = 31
    // would be 3100 but shows 3000. The relay byte 02 is the complement of FD in the row above, so
    // each relay box is seen in both states. The password ends at its first zero byte.
    QTest::newRow("values outside the ranges are clamped")
            << QByteArray::fromHex("7F000005"
                                   "00000000"
                                   "7F0000FE"
                                   "C0A80107"
                                   "FFFF"
                                   "0000"
                                   "7E16"
                                   "FFFF"
                                   "41000000"
                                   "00"
                                   "02"
                                   "09"
                                   "00"
                                   "0A"
                                   "00"
                                   "00"
                                   "1F"
                                   "FF")
            << QStringList {"leNetSet_DeviceIP=127.0.0.5",
                            "leNetSet_DeviceSubnet=0.0.0.0",
                            "leNetSet_DeviceRouter=127.0.0.254",
                            "leNetSet_ServerIP=192.168.1.7",
                            "sbNetSet_ServerPort=65534",
                            "sbNetSet_DevicePort=1",
                            "sbNetSet_DeviceSndPort=5758",
                            "sbServicePort=5758",
                            "sbNetSet_DeviceNumber=65534",
                            "sbNetSet_DevicePassword=A",
                            "sbNetSet_ServerTimeout=1",
                            "cbNetSet_DeviceRele1=0",
                            "cbNetSet_DeviceRele2=1",
                            "cbNetSet_DeviceRele3=0",
                            "cbNetSet_DeviceRele1Emergency=0",
                            "sbNetSet_Device_MicrophoneVolume=4",
                            "sbNetSet_Device_SpeakerVolume=1",
                            "cbNetSet_Device_EchoLimit=1",
                            "sbNetSet_Device_EchoLimit=10",
                            "sbNetSet_Device_EchoTimeout=100",
                            "cbNetSet_Device_NoiseLimit=0",
                            "sbNetSet_Device_NoiseLimit=2",
                            "sbNetSet_Device_NoiseTimeout=3000",
                            "cbNetSet_Device_CallTimeout=1",
                            "sbNetSet_Device_CallTimeout=255"};
}

void TstNetSettings::readRoundTrip()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, expected);
    // Guards the hex strings of the data rows: a missing or extra digit pair would shift each
    // later field and give misleading mismatches further down.
    QCOMPARE(record.size(), 37);

    WindowFixture f;
    QVERIFY2(f.connectOneAddress({"--id", "513", "--pin", "AB", "--answer-payload",
                                  QString::fromLatin1(record.toHex())}),
             qPrintable(f.errorText()));
    // The numbers that must survive when the record turns a switch off. They differ from the bytes
    // the records carry for these fields, so a read that wrote into the spin box by mistake would
    // show.
    f.widget<QSpinBox>("sbNetSet_Device_EchoLimit")->setValue(5);
    f.widget<QSpinBox>("sbNetSet_Device_NoiseLimit")->setValue(2);
    f.widget<QSpinBox>("sbNetSet_Device_CallTimeout")->setValue(77);
    // Starts all three switches at on. A record with a zero byte must therefore actively turn its
    // switch off, and one that leaves the switch untouched is noticed.
    f.widget<QComboBox>("cbNetSet_Device_EchoLimit")->setCurrentIndex(1);
    f.widget<QComboBox>("cbNetSet_Device_NoiseLimit")->setCurrentIndex(1);
    f.widget<QComboBox>("cbNetSet_Device_CallTimeout")->setCurrentIndex(1);

    // The request carries the time it was made, in milliseconds since the epoch, from byte 13 on.
    // Its exact value cannot be known, so it is bracketed by the clock before and after the read.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(readSettings(f), qPrintable(f.boxes().texts().join(" | ")));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // The request: the bare 21-byte header, sequence 0 in the window's copy.
    QByteArray request;
    QString line;
    QVERIFY(f.lastTrace(true, &request, &line));
    QVERIFY2(line.contains(QStringLiteral("<127.0.0.1:%1> <- 0x").arg(f.sim().commandPort())),
             qPrintable(line));
    QCOMPARE(request.size(), 21);
    // The first 13 bytes: kind 3 at byte 1, command 0B at byte 2, the sequence in bytes 3 to 6,
    // the ID in bytes 7 and 8, and the password padded with zeros to 4 bytes. ID 513 is 0x0201 and
    // goes out as 01 02, two different bytes, so a swapped order would be seen.
    QCOMPARE(request.left(13), QByteArray::fromHex("01030B00000000010241420000"));
    QVERIFY(le64(request, 13) >= before && le64(request, 13) <= after);
    QByteArray received;
    QVERIFY(f.sim().waitForReceived([](const QByteArray &d) { return isRequest(d, 0x0B); }, 5000,
                                    &received));
    // Compared from the ID on, because the sequence lies before it and is 0 only in the copy the
    // window traces.
    QCOMPARE(received.mid(7), request.mid(7));

    // The answer: the request's header as an answer, result 0, the record.
    QByteArray answer;
    QVERIFY(f.lastTrace(false, &answer));
    // 59 = 22 bytes ahead of the record + 37 bytes of record. The result code is at byte 13; bytes
    // 14 to 21 are not compared here.
    QCOMPARE(answer.size(), 59);
    QCOMPARE(quint8(answer.at(1)), quint8(4));
    QCOMPARE(quint8(answer.at(13)), quint8(0));
    QCOMPARE(answer.mid(22), record);

    for (const QString &item : expected) {
        const int equals = item.indexOf(QLatin1Char('='));
        QWidget *widget = f.window()->findChild<QWidget *>(item.left(equals));
        QVERIFY2(widget, qPrintable(item));
        // The name is put on both sides so that a failure message says which widget was wrong and
        // not just which value.
        QCOMPARE(item.left(equals) + QLatin1Char('=') + shownValue(widget), item);
    }
    // Each switch enables its spin box exactly when it is on.
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_Device_EchoLimit")->isEnabled(),
             f.widget<QComboBox>("cbNetSet_Device_EchoLimit")->currentIndex() == 1);
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_Device_NoiseLimit")->isEnabled(),
             f.widget<QComboBox>("cbNetSet_Device_NoiseLimit")->currentIndex() == 1);
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_Device_CallTimeout")->isEnabled(),
             f.widget<QComboBox>("cbNetSet_Device_CallTimeout")->currentIndex() == 1);
    QVERIFY(f.isReady());
}

void TstNetSettings::readAnswerSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("message");

    // Two limits are tested from both sides. Under 22 bytes the answer itself is refused; from 22
    // to 58 there is a result but no complete record; 59 = 22 + 37 is enough. The 70-byte row
    // shows that bytes after the record are tolerated.
    const QString noAnswer = QStringLiteral("Неверный размер пакета ответа.");
    const QString noRecord = QStringLiteral("Неверный размер пакета положительного ответа.");
    QTest::newRow("13 bytes") << 13 << noAnswer;
    QTest::newRow("21 bytes") << 21 << noAnswer;
    QTest::newRow("22 bytes") << 22 << noRecord;
    QTest::newRow("58 bytes") << 58 << noRecord;
    QTest::newRow("59 bytes") << 59 << QString();
    QTest::newRow("70 bytes") << 70 << QString();
}

void TstNetSettings::readAnswerSize()
{
    QFETCH(int, size);
    QFETCH(QString, message);

    WindowFixture f;
    QVERIFY2(f.connectOneAddress({"--answer-size", QString::number(size)}),
             qPrintable(f.errorText()));
    auto *deviceIp = f.widget<QLineEdit>("leNetSet_DeviceIP");
    auto *servicePort = f.widget<QSpinBox>("sbServicePort");
    // Markers that differ from what the simulator reports. Afterwards they tell a refused answer,
    // which must leave the fields as they were, from an accepted one, which must replace them.
    deviceIp->setText(QStringLiteral("10.9.9.9"));
    servicePort->setValue(1234);

    f.selectPage(NetSettingsTab);
    // No radio button is clicked first: the page starts with reading selected, as
    // boldRadioButtons() checks.
    QVERIFY(f.executeAndWait());
    QByteArray answer;
    QVERIFY(f.lastTrace(false, &answer));
    QCOMPARE(answer.size(), size);
    if (message.isEmpty()) {
        QCOMPARE(f.boxes().count(), 0);
        QCOMPARE(deviceIp->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(servicePort->value(), int(f.sim().soundPort()));
    } else {
        QCOMPARE(f.boxes().texts(), QStringList {message});
        QCOMPARE(f.boxes().boxes().first().title, QStringLiteral("Ошибка"));
        QCOMPARE(f.boxes().boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(deviceIp->text(), QStringLiteral("10.9.9.9"));
        QCOMPARE(servicePort->value(), 1234);
    }
    QVERIFY(f.isReady());
}

void TstNetSettings::writeValidation_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QString>("message"); // empty: accepted and written
    // Empty when no line edit is expected to turn red, as with equal ports, which are spin boxes;
    // the style check is then skipped.
    QTest::addColumn<QString>("redField");

    const QString ip = QStringLiteral("leNetSet_DeviceIP");
    // Refused as a unit address: 0 or 255 as the last part, 255 as the first, fewer or more than
    // four parts, IPv6 in its plain, mapped and link-local forms, a part that is no number, and no
    // text at all.
    for (const char *text : {"0.0.0.0", "10.0.0.0", "10.0.0.255", "255.1.1.1", "10.1", "10.0.0.1.5",
                             "::1", "::ffff:10.0.0.1", "fe80::1", "127.0.0.x", ""}) {
        QTest::addRow("unit address '%s'", text)
                << QStringList {ip + QLatin1Char('=') + QLatin1String(text)} << deviceIpMessage
                << ip;
    }
    QTest::newRow("server address 0.0.0.0")
            << QStringList {"leNetSet_ServerIP=0.0.0.0"} << serverIpMessage << "leNetSet_ServerIP";
    QTest::newRow("server address 10.0.0.255") << QStringList {"leNetSet_ServerIP=10.0.0.255"}
                                               << serverIpMessage << "leNetSet_ServerIP";
    QTest::newRow("mask 10.1") << QStringList {"leNetSet_DeviceSubnet=10.1"} << subnetMessage
                               << "leNetSet_DeviceSubnet";
    QTest::newRow("gateway text") << QStringList {"leNetSet_DeviceRouter=gateway"} << routerMessage
                                  << "leNetSet_DeviceRouter";
    QTest::newRow("both ports 5757")
            << QStringList {"sbNetSet_DevicePort=5757", "sbNetSet_DeviceSndPort=5757"}
            << portsMessage << QString();
    // The next three rows each hold two mistakes, and the single message tells which check comes
    // first: unit address before server address, ports before server address, gateway before
    // ports.
    QTest::newRow("unit address before server address")
            << QStringList {"leNetSet_ServerIP=0.0.0.0", "leNetSet_DeviceIP=10.1"}
            << deviceIpMessage << ip;
    QTest::newRow("ports before server address")
            << QStringList {"leNetSet_ServerIP=0.0.0.0", "sbNetSet_DevicePort=5757",
                            "sbNetSet_DeviceSndPort=5757"}
            << portsMessage << QString();
    QTest::newRow("gateway before ports")
            << QStringList {"sbNetSet_DevicePort=5757", "sbNetSet_DeviceSndPort=5757",
                            "leNetSet_DeviceRouter=1.2.3"}
            << routerMessage << "leNetSet_DeviceRouter";
    QTest::newRow("mask 0.0.0.0 accepted")
            << QStringList {"leNetSet_DeviceSubnet=0.0.0.0"} << QString() << QString();
    QTest::newRow("gateway 0.0.0.0 accepted")
            << QStringList {"leNetSet_DeviceRouter=0.0.0.0"} << QString() << QString();
    QTest::newRow("mask and gateway 255.255.255.255 accepted")
            << QStringList {"leNetSet_DeviceSubnet=255.255.255.255",
                            "leNetSet_DeviceRouter=255.255.255.255"}
            << QString() << QString();
}

// Each row starts with a read, which also replaces the faulty text a refused row left in the
// fields, so the rows do not depend on each other. A refused row must leave the shared window
// connected and an accepted one must bring it back, or the next row fails at its first check.
void TstNetSettings::writeValidation()
{
    QFETCH(QStringList, edits);
    QFETCH(QString, message);
    QFETCH(QString, redField);

    WindowFixture &f = validationWindow();
    QVERIFY2(f.widget<QPushButton>("btnConnect")->isChecked(), qPrintable(f.errorText()));
    // The unit's own values first, so that an accepted write changes only the edits.
    QVERIFY2(readSettings(f), qPrintable(f.boxes().texts().join(" | ")));
    QTest::mouseClick(f.widget<QRadioButton>("rbWriteNetSettings"), Qt::LeftButton);
    // With the read button still chosen the form would not be checked at all, and a row expecting
    // a refusal would only fail later, waiting for a box.
    QVERIFY(f.widget<QRadioButton>("rbWriteNetSettings")->isChecked());
    applyEdits(f, edits);

    // The read above has already produced traffic. Clearing the boxes, the arp calls and the
    // simulator's record here means that what is found later comes from the write alone.
    f.boxes().clear();
    arp.clear();
    f.sim().clear();
    // Taken after the read, so the read request is part of the count and only a datagram sent by
    // the write attempt can raise it.
    const int sentBefore = f.traceCount(true);
    QSignalSpy closings(f.window()->connectionPanel(), &ConnectionPanel::closed);

    f.execute();
    if (!message.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(f.boxes().count(), 1, 10000);
        QVERIFY(f.waitReady());
        QCOMPARE(f.boxes().texts(), QStringList {message});
        QCOMPARE(f.boxes().boxes().first().title, QStringLiteral("Ошибка"));
        QCOMPARE(f.boxes().boxes().first().icon, QMessageBox::Critical);
        if (!redField.isEmpty())
            QCOMPARE(f.widget<QLineEdit>(qPrintable(redField))->styleSheet(), rejectedStyle);
        // Nothing went out, and the connection stayed as it was.
        QTest::qWait(300);
        QCOMPARE(f.traceCount(true), sentBefore);
        // Looks only for command 2; other datagrams reaching the simulator during the wait do not
        // matter.
        for (const QByteArray &datagram : f.sim().received())
            QVERIFY2(!isRequest(datagram, 2), datagram.toHex().constData());
        QVERIFY(closings.isEmpty());
        QVERIFY(arp.calls().isEmpty());
        QVERIFY(f.isReady());
    } else {
        QVERIFY(waitReconnected(f, closings));
        QVERIFY(f.waitReady());
        QCOMPARE(f.boxes().texts(), QStringList());
        QByteArray written;
        QVERIFY(f.sim().waitForReceived([](const QByteArray &d) { return isRequest(d, 2); }, 5000,
                                        &written));
        // 58 = the 21-byte header + the 37-byte record. The record in a write starts at byte 21,
        // one byte earlier than in an answer, where the result code comes in between.
        QCOMPARE(written.size(), 58);
        // Mask and gateway go first octet first, after the unit address.
        QCOMPARE(written.mid(21 + 4, 4),
                 dottedBytes(f.widget<QLineEdit>("leNetSet_DeviceSubnet")->text()));
        QCOMPARE(written.mid(21 + 8, 4),
                 dottedBytes(f.widget<QLineEdit>("leNetSet_DeviceRouter")->text()));
        // The accepted rows leave the unit's address alone, and its ARP entry is flushed all the
        // same.
        QCOMPARE(arp.calls(), oneCall({"-d", "127.0.0.1"}));
        QVERIFY(f.widget<QPushButton>("btnConnect")->isChecked());
    }
}

void TstNetSettings::writeFollowsUnit_data()
{
    // The mode travels as a plain int and is cast back in the test, so the enum need not be made
    // known to Qt's meta-type system for the data table.
    QTest::addColumn<int>("mode"); // WindowFixture::Mode
    QTest::addColumn<QString>("newAddress");
    QTest::addColumn<int>("newId"); // -1: keep

    const int any = int(WindowFixture::Mode::AnyDoorPhone);
    const int one = int(WindowFixture::Mode::OneAddress);
    const int byId = int(WindowFixture::Mode::OneId);
    QTest::newRow("one address: new ID, PIN and ports") << one << QString() << 777;
    QTest::newRow("one address: moves to 127.0.0.2") << one << "127.0.0.2" << 778;
    QTest::newRow("any door phone: new ID, PIN and ports") << any << QString() << 779;
    QTest::newRow("any door phone: moves to 127.0.0.3") << any << "127.0.0.3" << 780;
    QTest::newRow("one ID: moves to 127.0.0.4") << byId << "127.0.0.4" << -1;
    // The listened-for ID follows the unit's new one.
    QTest::newRow("one ID: new ID and moves to 127.0.0.5") << byId << "127.0.0.5" << 781;
}

void TstNetSettings::writeFollowsUnit()
{
    QFETCH(int, mode);
    QFETCH(QString, newAddress);
    QFETCH(int, newId);

    const QStringList simArgs {"--id", "300", "--pin", "old1", "--interval", "300"};
    WindowFixture f;
    switch (WindowFixture::Mode(mode)) {
    case WindowFixture::Mode::AnyDoorPhone:
        QVERIFY2(f.connectAny(simArgs), qPrintable(f.errorText()));
        break;
    case WindowFixture::Mode::OneAddress:
        QVERIFY2(f.connectOneAddress(simArgs), qPrintable(f.errorText()));
        break;
    case WindowFixture::Mode::OneId:
        QVERIFY2(f.connectId(300, simArgs), qPrintable(f.errorText()));
        QVERIFY(f.waitRegistered());
        break;
    }
    // The ID the window sends commands under must be the unit's present one before the write;
    // otherwise the check for the new ID later would prove little.
    QCOMPARE(f.widget<QSpinBox>("sbSendDeviceID")->value(), 300);
    QVERIFY2(readSettings(f), qPrintable(f.boxes().texts().join(" | ")));
    QCOMPARE(f.widget<QLineEdit>("leNetSet_DeviceIP")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.widget<QLineEdit>("sbNetSet_DevicePassword")->text(), QStringLiteral("old1"));

    const QString address = newAddress.isEmpty() ? QStringLiteral("127.0.0.1") : newAddress;
    // New ports for each row, so a window still talking to the old command port cannot pass the
    // checks below.
    const quint16 commandPort = TestSupport::freeUdpPort();
    const quint16 soundPort = TestSupport::freeUdpPort();
    const int id = newId < 0 ? 300 : newId;
    // Three characters in a field of four bytes, which also tests the padding: on the wire it has
    // to appear as N3w and one zero byte.
    const QString pin = QStringLiteral("N3w");
    QTest::mouseClick(f.widget<QRadioButton>("rbWriteNetSettings"), Qt::LeftButton);
    QStringList edits {QStringLiteral("sbNetSet_DevicePassword=") + pin,
                       QStringLiteral("sbNetSet_DevicePort=%1").arg(commandPort),
                       QStringLiteral("sbNetSet_DeviceSndPort=%1").arg(soundPort),
                       QStringLiteral("sbNetSet_DeviceNumber=%1").arg(id)};
    if (!newAddress.isEmpty())
        edits << QStringLiteral("leNetSet_DeviceIP=") + newAddress;
    applyEdits(f, edits);

    // Declared ahead of snapshotScope on purpose. Locals go in reverse order, so the connection
    // ends while this object still exists; with the two swapped, a late closed() could write into
    // an object already gone.
    ClosedSnapshot closed;
    // The snapshot's connection ends with this scope, before `closed` does:
    // the fixture closes the window once more when it goes.
    QObject snapshotScope;
    QObject::connect(f.window()->connectionPanel(), &ConnectionPanel::closed, &snapshotScope, [&] {
        // Keeps the values of the first close, the one that belongs to the reconnect, from being
        // overwritten by later ones.
        if (closed.taken)
            return;
        closed.taken = true;
        closed.deviceIp = f.widget<QLineEdit>("leDeviceIP")->text();
        closed.devicePort = f.widget<QLineEdit>("leDevicePort")->text();
        closed.listenAddress = f.widget<QLineEdit>("leListenAddress")->text();
        closed.listenPort = f.widget<QSpinBox>("sbListenPort")->value();
        closed.sendId = f.widget<QSpinBox>("sbSendDeviceID")->value();
        closed.sendPin = f.widget<QLineEdit>("dsbSendDevicePassword")->text();
    });
    // The spies have to be in place before execute(), as they record only what is emitted after
    // their creation. waitReconnected() depends on this one to tell the new connection from the
    // old.
    QSignalSpy closings(f.window()->connectionPanel(), &ConnectionPanel::closed);
    QSignalSpy restart(f.window()->connectionPanel(), &ConnectionPanel::restartSet);
    QSignalSpy destination(f.window()->connectionPanel(), &ConnectionPanel::destinationChanged);
    arp.clear();
    f.boxes().clear();

    f.execute();
    QVERIFY(waitReconnected(f, closings));
    QCOMPARE(f.boxes().texts(), QStringList());

    // The unit took the settings and moved.
    QVERIFY2(f.sim().waitForLine(
                     QRegularExpression(QStringLiteral("^# moved command %1:%2 sound %1:%3$")
                                                .arg(QRegularExpression::escape(address))
                                                .arg(commandPort)
                                                .arg(soundPort)),
                     5000),
             qPrintable(f.sim().lines().join('\n')));

    // The window followed it before closing the connection.
    QVERIFY(closed.taken);
    // With one address the window keeps its target in the listen address and port; in the other
    // two modes it is in the device address and port. The snapshot proves the fields had changed
    // by the time of the close, so the reconnect already uses the new values.
    if (WindowFixture::Mode(mode) == WindowFixture::Mode::OneAddress) {
        QCOMPARE(closed.listenAddress, address);
        QCOMPARE(closed.listenPort, int(commandPort));
        QCOMPARE(f.widget<QLineEdit>("leListenAddress")->text(), address);
        QCOMPARE(f.widget<QSpinBox>("sbListenPort")->value(), int(commandPort));
    } else {
        QCOMPARE(closed.deviceIp, address);
        QCOMPARE(closed.devicePort, QString::number(commandPort));
    }
    QCOMPARE(closed.sendId, id);
    QCOMPARE(closed.sendPin, pin);
    // In this mode the window listens for one ID only. Had the filter stayed at 300, a unit now
    // calling itself 781 would no longer be heard.
    if (WindowFixture::Mode(mode) == WindowFixture::Mode::OneId)
        QCOMPARE(f.widget<QSpinBox>("sbListedID")->value(), id);
    QCOMPARE(f.widget<QSpinBox>("sbServicePort")->value(), int(soundPort));
    // One move gives one signal, with the new address and the new command port as its two
    // arguments.
    QCOMPARE(destination.count(), 1);
    QCOMPARE(destination.first().at(0).toString(), address);
    QCOMPARE(destination.first().at(1).value<quint16>(), commandPort);
    // The signal comes as a pair, true and then false. A missing or repeated second one would
    // break the count or the order checked here.
    QCOMPARE(restart.count(), 2);
    QCOMPARE(restart.at(0).at(0).toBool(), true);
    QCOMPARE(restart.at(1).at(0).toBool(), false);
    QCOMPARE(arp.calls(), oneCall({"-d", address}));

    // The next command reaches the unit under its new identity.
    auto *deviceIp = f.widget<QLineEdit>("leDeviceIP");
    auto *devicePort = f.widget<QLineEdit>("leDevicePort");
    // The device fields may be filled only some time after the window is ready again, so they are
    // polled. A read sent earlier could go out with an old or empty target.
    QTRY_VERIFY_WITH_TIMEOUT(deviceIp->text() == address
                                     && devicePort->text() == QString::number(commandPort),
                             10000);
    // Drops the read request from the start of the test; otherwise waitForReceived() below could
    // be satisfied by that one.
    f.sim().clear();
    QVERIFY2(readSettings(f), qPrintable(f.boxes().texts().join(" | ")));
    QByteArray request;
    QString line;
    QVERIFY(f.lastTrace(true, &request, &line));
    QVERIFY2(line.contains(QStringLiteral("<%1:%2> <- 0x").arg(address).arg(commandPort)),
             qPrintable(line));
    // Bytes 7 and 8 hold the ID, low byte first: 777 = 0x0309 is sent as 09 03.
    QCOMPARE(le16(request, 7), quint16(id));
    // The explicit length keeps the zero byte in the comparison. Without it QByteArray would stop
    // at the zero and hold three bytes, which do not equal the four cut from the request.
    QCOMPARE(request.mid(9, 4), QByteArray("N3w\0", 4));
    QVERIFY(f.sim().waitForReceived([](const QByteArray &d) { return isRequest(d, 0x0B); }, 5000));
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_DeviceNumber")->value(), id);
    QCOMPARE(f.widget<QLineEdit>("sbNetSet_DevicePassword")->text(), pin);
    QCOMPARE(f.widget<QLineEdit>("leNetSet_DeviceIP")->text(), address);
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_DevicePort")->value(), int(commandPort));
}

void TstNetSettings::failedWriteChangesNothing_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("message");

    // The two rows fail in different ways: the unit answers with result code 3, or it stays silent
    // so that the command is still waiting when Cancel is clicked.
    QTest::newRow("refused by the unit") << QStringList {"--answer-result", "3"} << false
                                         << QStringLiteral("Неверный логин или пароль.");
    QTest::newRow("cancelled") << QStringList {"--no-answer"} << true
                               << QStringLiteral("Выполнение команды прервано пользователем.");
}

void TstNetSettings::failedWriteChangesNothing()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, cancel);
    QFETCH(QString, message);

    WindowFixture f;
    QVERIFY2(f.connectOneAddress(simArgs), qPrintable(f.errorText()));
    const int simPort = f.sim().commandPort();
    f.selectPage(NetSettingsTab);
    QTest::mouseClick(f.widget<QRadioButton>("rbWriteNetSettings"), Qt::LeftButton);
    applyEdits(f,
               {"leNetSet_DeviceIP=127.0.0.9", "leNetSet_DeviceSubnet=255.0.0.0",
                "leNetSet_DeviceRouter=0.0.0.0", "leNetSet_ServerIP=127.0.0.1",
                "sbNetSet_DevicePort=6100", "sbNetSet_DeviceSndPort=6101",
                "sbNetSet_DeviceNumber=42", "sbNetSet_DevicePassword=zz"});
    // Remembered before the write; the same values must be found afterwards.
    const int id = f.widget<QSpinBox>("sbSendDeviceID")->value();
    const QString pin = f.widget<QLineEdit>("dsbSendDevicePassword")->text();
    const int servicePort = f.widget<QSpinBox>("sbServicePort")->value();
    QSignalSpy closings(f.window()->connectionPanel(), &ConnectionPanel::closed);
    QSignalSpy destination(f.window()->connectionPanel(), &ConnectionPanel::destinationChanged);
    arp.clear();

    f.execute();
    // Waits until the write has arrived. This shows that the failure comes after sending and not
    // from the form checks, and that Cancel is clicked while a command is pending.
    QVERIFY(f.sim().waitForReceived([](const QByteArray &d) { return isRequest(d, 2); }, 5000));
    if (cancel)
        QTest::mouseClick(f.widget<QPushButton>("btnCancel"), Qt::LeftButton);
    QVERIFY(f.waitReady(40000));
    QTRY_COMPARE(f.boxes().texts(), QStringList {message});
    // Leaves time for a wrongly started reconnect or flush to show up before the spies and the arp
    // record are found empty.
    QTest::qWait(200);
    QCOMPARE(f.widget<QLineEdit>("leListenAddress")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.widget<QSpinBox>("sbListenPort")->value(), simPort);
    QCOMPARE(f.widget<QSpinBox>("sbSendDeviceID")->value(), id);
    QCOMPARE(f.widget<QLineEdit>("dsbSendDevicePassword")->text(), pin);
    QCOMPARE(f.widget<QSpinBox>("sbServicePort")->value(), servicePort);
    QVERIFY(destination.isEmpty());
    QVERIFY(closings.isEmpty());
    QVERIFY(arp.calls().isEmpty());
    QVERIFY(f.widget<QPushButton>("btnConnect")->isChecked());
}

void TstNetSettings::refusedWriteKeepsRegistrations_data()
{
    // The size of the answer the test sends back to the write. At 13 there is only the header and
    // no room for a result code, so the 0 in that row's next column is not used.
    QTest::addColumn<int>("answerSize");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("cancel"); // after the answer, else wait for the end
    QTest::addColumn<QString>("message");
    // The message comes from the result code when one is present: 3 is a wrong login or password,
    // 2 an unknown error. The second row is also longer than the 22 bytes of a plain answer, which
    // does not change how its code is read.
    QTest::newRow("refused") << 22 << 3 << false << QStringLiteral("Неверный логин или пароль.");
    QTest::newRow("unknown error") << 40 << 2 << false << QStringLiteral("Неизвестная ошибка.");
    QTest::newRow("header only") << 13 << 0 << false
                                 << QStringLiteral("Неверный размер пакета ответа.");
    // "Wait" (result code 1) and then nothing: the command server's schedule
    // runs out (about 28 s) or the operator cancels.
    QTest::newRow("wait, then time-out")
            << 22 << 1 << false << QStringLiteral("Истекло время ожидания ответа.");
    QTest::newRow("wait, then cancelled")
            << 22 << 1 << true << QStringLiteral("Выполнение команды прервано пользователем.");
}

void TstNetSettings::refusedWriteKeepsRegistrations()
{
    // A unit that answers a write without taking it keeps its address and goes
    // on registering; no reconnect follows, so its registrations must still be
    // acknowledged and shown.
    QFETCH(int, answerSize);
    QFETCH(int, result);
    QFETCH(bool, cancel);
    QFETCH(QString, message);

    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    // The test plays the unit itself with a bare socket instead of using the simulator, so it can
    // pick the answer's size and code and decide when to register again.
    QUdpSocket unit;
    QVERIFY(unit.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // A minimal registration: 43 bytes with kind 1 at byte 1 and the ID from byte 7 on, where
    // requests have it too. The rest stays zero.
    QByteArray registration(43, '\0');
    registration[0] = 1;
    registration[1] = 1;
    registration[7] = 5; // ID 5
    // Reads datagrams until one is an acknowledgement, 16 bytes with kind 2, and skips anything
    // else. It gives up with false once nothing has arrived for 5 seconds, so a window that
    // ignores the registration fails the test instead of hanging it.
    const auto acknowledged = [&] {
        while (unit.waitForReadyRead(5000)) {
            QByteArray datagram(int(unit.pendingDatagramSize()), '\0');
            unit.readDatagram(datagram.data(), datagram.size());
            if (datagram.size() == 16 && datagram.at(1) == 2)
                return true;
        }
        return false;
    };
    unit.writeDatagram(registration, QHostAddress(QHostAddress::LocalHost), f.localCommandPort());
    QVERIFY(acknowledged());
    QVERIFY(f.waitRegistrationLines(1));

    f.selectPage(NetSettingsTab);
    QTest::mouseClick(f.widget<QRadioButton>("rbWriteNetSettings"), Qt::LeftButton);
    applyEdits(f,
               {"leNetSet_DeviceIP=127.0.0.9", "leNetSet_DeviceSubnet=255.0.0.0",
                "leNetSet_DeviceRouter=0.0.0.0", "leNetSet_ServerIP=127.0.0.1",
                "sbNetSet_DevicePort=6100", "sbNetSet_DeviceSndPort=6101"});
    arp.clear();
    f.execute();
    QTRY_VERIFY(unit.hasPendingDatagrams());
    QByteArray request(int(unit.pendingDatagramSize()), '\0');
    QHostAddress window;
    quint16 windowPort = 0;
    // The sender's address and port are kept because the answer has to go back to the socket the
    // request came from.
    unit.readDatagram(request.data(), request.size(), &window, &windowPort);
    QCOMPARE(request.size(), 58);
    QCOMPARE(int(request.at(2)), 2);
    // An answer repeats the first 13 bytes of its request, which hold the command, sequence, ID
    // and password, and differs from it only in the kind, 4 instead of 3.
    QByteArray answer = request.left(13);
    answer[1] = 4;
    // After the header come the result code and zeros up to the wanted size. For 22 bytes that is
    // 13 + 1 + 8, for 40 bytes 13 + 1 + 26.
    if (answerSize > 13) {
        answer.append(char(result));
        answer.append(QByteArray(answerSize - 14, '\0'));
    }
    unit.writeDatagram(answer, window, windowPort);
    if (cancel) {
        // Gives the window time to take in the "wait" answer first, so that Cancel meets a command
        // already told to wait and not one still without an answer.
        QTest::qWait(300);
        QTest::mouseClick(f.widget<QPushButton>("btnCancel"), Qt::LeftButton);
    }
    // Long enough for the row that runs into the time-out, which takes about 28 seconds.
    QVERIFY(f.waitReady(40000));
    QTRY_COMPARE(f.boxes().texts(), QStringList {message});
    QVERIFY(arp.calls().isEmpty());
    QCOMPARE(f.widget<QLineEdit>("leDeviceIP")->text(), QStringLiteral("127.0.0.1"));

    // The same registration as at the start. It must be acknowledged again and add a second line,
    // which a window still holding back for a reconnect would not do.
    unit.writeDatagram(registration, QHostAddress(QHostAddress::LocalHost), f.localCommandPort());
    QVERIFY(acknowledged());
    QVERIFY(f.waitRegistrationLines(2));
}

void TstNetSettings::addressColour_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    // The unit and server addresses share one set of rules. 254 passes as first and last part and
    // 255 fails in either place, which marks the upper limit from both sides.
    for (const char *field : {"leNetSet_DeviceIP", "leNetSet_ServerIP"}) {
        QTest::addRow("%s 10.0.0.1", field) << field << "10.0.0.1" << true;
        QTest::addRow("%s 254.0.0.254", field) << field << "254.0.0.254" << true;
        QTest::addRow("%s 0.0.0.0", field) << field << "0.0.0.0" << false;
        QTest::addRow("%s 10.0.0.255", field) << field << "10.0.0.255" << false;
        QTest::addRow("%s 255.1.1.1", field) << field << "255.1.1.1" << false;
        QTest::addRow("%s 10.1", field) << field << "10.1" << false;
        // Zero-padded and hexadecimal parts would be read as other numbers.
        QTest::addRow("%s 010.1.1.1", field) << field << "010.1.1.1" << false;
        QTest::addRow("%s 0x0A.1.1.1", field) << field << "0x0A.1.1.1" << false;
        QTest::addRow("%s 1.2.3.0255", field) << field << "1.2.3.0255" << false;
        QTest::addRow("%s 10.0.256.1", field) << field << "10.0.256.1" << false;
        QTest::addRow("%s +10.0.0.1", field) << field << "+10.0.0.1" << false;
    }
    for (const char *field : {"leNetSet_DeviceSubnet", "leNetSet_DeviceRouter"}) {
        QTest::addRow("%s 0.0.0.0", field) << field << "0.0.0.0" << true;
        QTest::addRow("%s 255.255.255.0", field) << field << "255.255.255.0" << true;
        QTest::addRow("%s 10.0.0.1.5", field) << field << "10.0.0.1.5" << false;
        QTest::addRow("%s ::1", field) << field << "::1" << false;
        QTest::addRow("%s empty", field) << field << "" << false;
    }
}

void TstNetSettings::addressColour()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    WindowFixture f;
    auto *edit = f.widget<QLineEdit>(qPrintable(field));
    // Starts from a wrong address so that the field has something to change from. An accepted row
    // must then lose the red again, and for the empty row clear() is a real change; on a field
    // already empty it would send no textChanged().
    edit->setText(QStringLiteral("1.2.3.4x"));
    edit->clear();
    QTest::keyClicks(edit, text);
    QCOMPARE(edit->styleSheet(), accepted ? acceptedStyle : rejectedStyle);
}

void TstNetSettings::timeoutSnapping_data()
{
    QTest::addColumn<QString>("spin");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("expected");

    // A typed value is rounded down to a full hundred and not to the nearest: 199 gives 100 and
    // 2999 gives 2900. 100 and 3000 are the ends of the range and stay as typed.
    for (const char *spin : {"sbNetSet_Device_EchoTimeout", "sbNetSet_Device_NoiseTimeout"}) {
        QTest::addRow("%s 450", spin) << spin << "450" << 400;
        QTest::addRow("%s 199", spin) << spin << "199" << 100;
        QTest::addRow("%s 2999", spin) << spin << "2999" << 2900;
        QTest::addRow("%s 3000", spin) << spin << "3000" << 3000;
        QTest::addRow("%s 100", spin) << spin << "100" << 100;
    }
}

void TstNetSettings::timeoutSnapping()
{
    QFETCH(QString, spin);
    QFETCH(QString, typed);
    QFETCH(int, expected);

    WindowFixture f;
    f.selectPage(NetSettingsTab);
    auto *box = f.widget<QSpinBox>(qPrintable(spin));
    box->setFocus();
    // Selecting the old number makes the typed digits replace it; otherwise they would be inserted
    // into it.
    box->selectAll();
    QTest::keyClicks(box, typed);
    // Return finishes the editing. Without it the spin box may still hold the number as typed,
    // before it is brought to a full hundred.
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->value(), expected);
}

void TstNetSettings::switchEnablesSpinBox_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("spin");

    QTest::newRow("echo") << "cbNetSet_Device_EchoLimit"
                          << "sbNetSet_Device_EchoLimit";
    QTest::newRow("noise") << "cbNetSet_Device_NoiseLimit"
                           << "sbNetSet_Device_NoiseLimit";
    QTest::newRow("no connection") << "cbNetSet_Device_CallTimeout"
                                   << "sbNetSet_Device_CallTimeout";
}

void TstNetSettings::switchEnablesSpinBox()
{
    QFETCH(QString, combo);
    QFETCH(QString, spin);

    WindowFixture f;
    auto *box = f.widget<QComboBox>(qPrintable(combo));
    auto *spinBox = f.widget<QSpinBox>(qPrintable(spin));
    // Fixes what the two indexes mean, 0 for off and 1 for on. Both a read and applyEdits() work
    // by index, so swapping the entries would silently reverse the settings.
    QCOMPARE(box->itemText(0), QStringLiteral("Выключено"));
    QCOMPARE(box->itemText(1), QStringLiteral("Включено"));
    // If the box already stands at 0 this sends no signal, so the spin box must also be disabled
    // from the start. The steps after it cover both changes, on and off again.
    box->setCurrentIndex(0);
    QVERIFY(!spinBox->isEnabled());
    box->setCurrentIndex(1);
    QVERIFY(spinBox->isEnabled());
    box->setCurrentIndex(0);
    QVERIFY(!spinBox->isEnabled());
}

void TstNetSettings::boldRadioButtons()
{
    WindowFixture f;
    f.selectPage(NetSettingsTab);
    auto *read = f.widget<QRadioButton>("rbReadNetSettings");
    auto *write = f.widget<QRadioButton>("rbWriteNetSettings");
    // Reading is the choice at start-up, the harmless one of the two; readAnswerSize() relies on
    // it.
    QVERIFY(read->isChecked());

    QTest::mouseClick(write, Qt::LeftButton);
    QVERIFY(write->isChecked());
    // The casts give QCOMPARE two operands of the same type, which it needs.
    QCOMPARE(int(write->font().weight()), int(QFont::Bold));
    QCOMPARE(int(read->font().weight()), int(QFont::Normal));

    QTest::mouseClick(read, Qt::LeftButton);
    QVERIFY(read->isChecked());
    QCOMPARE(int(read->font().weight()), int(QFont::Bold));
    QCOMPARE(int(write->font().weight()), int(QFont::Normal));
}

void TstNetSettings::arpOnlyForIPv4_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("arguments"); // empty: arp is not run

    // Only a plain dotted address with four parts may reach arp. The other rows must end without
    // running it, among them "-a", which arp would take as an option and not as a host.
    QTest::newRow("IPv4") << "127.0.0.1" << QStringList {"-d", "127.0.0.1"};
    // The host arp is given is the one the program's sockets would use.
    QTest::newRow("octal part") << "127.0.0.010" << QStringList {"-d", "127.0.0.8"};
    QTest::newRow("placeholder") << "?" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
    // With a shell in between, this row and the next would create a file named canary in the
    // current directory; the test looks for it at the end.
    QTest::newRow("shell list") << "127.0.0.1;touch canary" << QStringList();
    QTest::newRow("shell substitution") << "$(touch canary)" << QStringList();
    QTest::newRow("option") << "-a" << QStringList();
    QTest::newRow("IPv6") << "::1" << QStringList();
    QTest::newRow("mapped IPv6") << "::ffff:10.0.0.1" << QStringList();
    QTest::newRow("short form") << "127.1" << QStringList();
}

void TstNetSettings::arpOnlyForIPv4()
{
    QFETCH(QString, address);
    QFETCH(QStringList, arguments);

    // Made the current directory so that the relative name canary would land in an empty place of
    // its own, where a leftover from elsewhere cannot be mistaken for a result.
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));

    // The flush that the settings-write and MAC-change jobs run: it returns
    // at once and reports its end later, whatever the address.
    arp.clear();
    bool finished = false;
    // Connecting after start() works only because finished() comes later, from the event loop.
    // Were it emitted inside start(), also for a refused address, the signal would be missed and
    // the wait below would run out.
    ArpFlush *flush = ArpFlush::start(address, this);
    connect(flush, &ArpFlush::finished, this, [&finished] { finished = true; });
    QVERIFY(!finished);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);

    // Set back before workDir goes out of scope and deletes the directory the process would still
    // be standing in.
    QDir::setCurrent(previousDir);
    if (arguments.isEmpty())
        QCOMPARE(arp.calls(), QList<QStringList>());
    else
        QCOMPARE(arp.calls(), oneCall(arguments));
    // The stub's record shows only runs of arp. A command started by a shell would not appear
    // there, but it would leave this file behind.
    QVERIFY(!QFile::exists(workDir.filePath(QStringLiteral("canary"))));
}

void TstNetSettings::refusedFormShownAsNotSent()
{
    // A form refused before anything is sent: while its message box is open
    // the status bar does not say the command is being sent, and after it
    // nothing went out.
    WindowFixture f;
    QVERIFY2(f.connectAny(), qPrintable(f.errorText()));
    f.selectPage(NetSettingsTab);
    QTest::mouseClick(f.widget<QRadioButton>("rbWriteNetSettings"), Qt::LeftButton);
    // Ends in 0, so the form check refuses it and the box appears without anything having been
    // sent.
    applyEdits(f, {"leNetSet_DeviceIP=10.0.0.0"});
    auto *status = f.widget<QLabel>("lStatusCommand");
    // What the status bar says as the box appears.
    struct BoxWatch : QObject
    {
        QLabel *status = nullptr;
        QStringList texts;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched))
                texts << status->text() + QLatin1Char('|') + status->toolTip();
            // Returning false passes the event on, so the watcher changes nothing in how the box
            // behaves.
            return false;
        }
    } watch;
    watch.status = status;
    qApp->installEventFilter(&watch);
    f.sim().clear();
    f.execute();
    QTRY_COMPARE(f.boxes().count(), 1);
    qApp->removeEventFilter(&watch);
    // Without this the loop below would pass on an empty list even if the filter had missed the
    // box.
    QVERIFY(!watch.texts.isEmpty());
    for (const QString &text : qAsConst(watch.texts))
        QVERIFY2(!text.contains(QStringLiteral("отправка")), qPrintable(text));
    QVERIFY2(!status->text().contains(QStringLiteral("отправка")), qPrintable(status->text()));
    QVERIFY(f.isReady());
    QTest::qWait(200);
    // The result is negated: the test waits a further 100 ms for a write request and passes when
    // none comes.
    QVERIFY(!f.sim().waitForReceived([](const QByteArray &d) { return isRequest(d, 2); }, 100));
}

// The moc file included below is needed because TstNetSettings, a class with Q_OBJECT, is defined
// in this source file and not in a header.
DORMIKON_WINDOW_TEST_MAIN(TstNetSettings)

#include "tst_netsettings.moc"
