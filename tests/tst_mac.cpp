// The MAC address page: the address rules and their messages, the live check
// while typing, the request at the bytes against the simulator, refused
// addresses that never leave the window, and the reconnect with an ARP flush
// that follows every outcome of the command.

#include "appidentity.h"
#include "arpstub.h"
#include "maccommand.h"
#include "mainwindow.h"
#include "parts/connectionpanel.h"
#include "windowfixture.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using TestSupport::WindowFixture;

namespace {

// Types addresses key by key, then checks both ends: what the window shows and which bytes the
// simulator gets. The cases climb from the bare rule function, through the edit field with its
// error label, to a connected window whose command succeeds, is refused, is answered badly or is
// cancelled. The message constants are the expected text at every level, so rule, label and box
// are held to one wording. The connected cases create their spies and empty the arp record after
// connecting and before executing, so that only the effects of the command are counted.
constexpr int MacTab = 2;

const QString zeroMessage = QStringLiteral("MAC адрес не может быть нулевым.");
const QString firstByteMessage =
        QStringLiteral("У первого байта адреса два младших бита должны быть равны '0'.");
const QString lastByteMessage = QStringLiteral("Последний байт адреса не должнен быть равен 'FF'.");
const QString rejectedStyle = QStringLiteral("QLineEdit{background: red; color: black;}");
const QString acceptedStyle = QString();

// Reads eight bytes with the lowest first, by walking from the highest byte down and shifting: 01
// 02 followed by six zeros gives 0x0201 = 513. The sum is built unsigned so that a set top bit
// cannot upset the shifts. At least offset + 8 bytes must be present, which is why the caller
// compares the datagram size first.
qint64 le64(const QByteArray &bytes, int offset)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(offset + i));
    return qint64(value);
}

// The size test has to come first, since at() must not be called past the end and short datagrams
// may be among those examined. Serves both as the predicate for waiting and as the filter that
// proves nothing was sent.
bool isMacRequest(const QByteArray &datagram)
{
    return datagram.size() >= 13 && datagram.at(1) == 3 && datagram.at(2) == 3;
}

// Goes through key events rather than setText(), so the field's own input handling and the live
// check take part. The keys carry no colons; the field puts the digits in place itself, starting
// from position 0.
void typeMac(QLineEdit *edit, const QString &keys)
{
    edit->clear();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, keys);
}

// The parentheses of this call shield the commas of a braced argument list, which would otherwise
// split the arguments of the QCOMPARE macro.
QList<QStringList> oneCall(const QStringList &arguments)
{
    return {arguments};
}

// The connection has been closed and opened again and the window is ready.
// `closings` records the connection panel's closed().
bool waitReconnected(WindowFixture &f, const QSignalSpy &closings, int timeoutMs)
{
    auto *button = f.widget<QPushButton>("btnConnect");
    // The button is checked and the window ready before the command as well, so only a recorded
    // closed() tells a new connection from the old one. The spy must therefore exist before
    // execute(), or an early closing would be missed and the wait would run into its time-out.
    return QTest::qWaitFor(
            [&] { return !closings.isEmpty() && button->isChecked() && f.isReady(); }, timeoutMs);
}

} // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and runs it once per row.
// The class is defined in a .cpp file, so its moc output has to be included after it, at the end.
class TstMac : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rules_data();
    void rules();
    void liveCheck_data();
    void liveCheck();

    void typedAddressIsSent();
    void refusedAddressStaysHere_data();
    void refusedAddressStaysHere();
    void reconnectAfterEveryOutcome_data();
    void reconnectAfterEveryOutcome();

private:
    // One stub serves all cases, and its record of calls carries over from one to the next; a case
    // that looks at calls() has to clear() it first.
    TestSupport::ArpStub arp;
};

// A failure here makes Qt Test skip all the cases, so none of them runs without the stub.
void TstMac::initTestCase()
{
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
}

void TstMac::rules_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("zero") << "00:00:00:00:00:00" << QStringList {zeroMessage};
    QTest::newRow("first byte bit 0") << "01:23:45:67:89:AB" << QStringList {firstByteMessage};
    QTest::newRow("first byte bit 1") << "02:00:00:00:00:01" << QStringList {firstByteMessage};
    QTest::newRow("last byte FF") << "00:11:22:33:44:FF" << QStringList {lastByteMessage};
    QTest::newRow("all FF") << "FF:FF:FF:FF:FF:FF"
                            << QStringList {firstByteMessage, lastByteMessage};
    // 0x03 has both low bits set, yet the first-byte message is expected once: the two bits are
    // judged together. Messages come in the order first byte, last byte.
    QTest::newRow("03 ... FF") << "03:00:00:00:00:FF"
                               << QStringList {firstByteMessage, lastByteMessage};
    QTest::newRow("typed 001A") << "00:1A:00:00:00:00" << QStringList();
    // The nearest accepted values: 0xFC is 11111100 with both low bits clear, and 0xFE is one
    // below the refused 0xFF.
    QTest::newRow("FC ... FE") << "FC:00:00:00:00:FE" << QStringList();
    QTest::newRow("last byte lower-case ff")
            << "00:11:22:33:44:ff" << QStringList {lastByteMessage};
    QTest::newRow("first pair not hexadecimal") << "ZZ:00:00:00:00:01" << QStringList();
}

void TstMac::rules()
{
    QFETCH(QString, mac);
    QFETCH(QStringList, messages);

    WindowFixture f;
    QCOMPARE(Protocol::checkMac(mac), messages);
}

void TstMac::liveCheck_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("label"); // empty: hidden, field unmarked

    QTest::newRow("001A") << "001A"
                          << "00:1A:00:00:00:00" << QString();
    // Positions not yet typed count as zero, so a single 0 already reads as the zero address. The
    // row above passes through this state too: its first two keys leave an all-zero address, and
    // the 1 makes it valid.
    QTest::newRow("one zero") << "0"
                              << "00:00:00:00:00:00" << zeroMessage;
    // The label joins two messages with "\r\n", whereas the message box expected further down uses
    // "\n".
    QTest::newRow("lower-case letters")
            << "ffffffffffff"
            << "FF:FF:FF:FF:FF:FF" << firstByteMessage + "\r\n" + lastByteMessage;
    QTest::newRow("multicast") << "0123456789ab"
                               << "01:23:45:67:89:AB" << firstByteMessage;
    QTest::newRow("last byte FF") << "0011223344FF"
                                  << "00:11:22:33:44:FF" << lastByteMessage;
    QTest::newRow("complete and valid") << "0C1B2C3D4E5F"
                                        << "0C:1B:2C:3D:4E:5F" << QString();
}

void TstMac::liveCheck()
{
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(QString, label);

    WindowFixture f;
    f.selectPage(MacTab);
    auto *edit = f.widget<QLineEdit>("leMAC");
    auto *error = f.widget<QLabel>("lMAC_Error");

    typeMac(edit, keys);
    QCOMPARE(edit->displayText(), shown);
    if (label.isEmpty()) {
        // isHidden() reads the label's own flag; isVisible() would also be false whenever a parent
        // is not shown.
        QVERIFY(error->isHidden());
        QCOMPARE(error->text(), QString());
        QCOMPARE(edit->styleSheet(), acceptedStyle);
    } else {
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), label);
        QCOMPARE(edit->styleSheet(), rejectedStyle);
    }

    // A valid address clears the display again.
    typeMac(edit, QStringLiteral("001A"));
    QVERIFY(error->isHidden());
    QCOMPARE(error->text(), QString());
    QCOMPARE(edit->styleSheet(), acceptedStyle);
}

void TstMac::typedAddressIsSent()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({"--id", "513", "--pin", "AB"}), qPrintable(f.errorText()));
    f.selectPage(MacTab);
    typeMac(f.widget<QLineEdit>("leMAC"), QStringLiteral("001A"));
    QCOMPARE(f.widget<QLineEdit>("leMAC")->displayText(), QStringLiteral("00:1A:00:00:00:00"));

    QSignalSpy closings(f.window()->connectionPanel(), &ConnectionPanel::closed);
    QSignalSpy restart(f.window()->connectionPanel(), &ConnectionPanel::restartSet);
    arp.clear();
    // The request carries a time stamp in milliseconds. Its exact value is unknown, so it is
    // bracketed by clock readings from before and after the command.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    f.execute();
    QVERIFY(waitReconnected(f, closings, 20000));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(f.boxes().texts(), QStringList());

    QByteArray request;
    QString line;
    QVERIFY(f.lastTrace(true, &request, &line));
    QVERIFY2(line.contains(QStringLiteral("<127.0.0.1:%1> <- 0x").arg(f.sim().commandPort())),
             qPrintable(line));
    QCOMPARE(request.size(), 29);
    // The ID follows seven leading bytes with its low byte first, 513 = 0x0201 as 01 02, then the
    // PIN "AB" as 41 42 padded with zeros to four bytes. That makes 13 bytes; eight of time and
    // eight for the address bring the total to 29.
    QCOMPARE(request.left(13), QByteArray::fromHex("01030300000000010241420000"));
    QVERIFY(le64(request, 13) >= before && le64(request, 13) <= after);
    QCOMPARE(request.mid(21), QByteArray::fromHex("001A000000000000"));
    QByteArray received;
    QVERIFY(f.sim().waitForReceived(isMacRequest, 5000, &received));
    QCOMPARE(received.mid(7), request.mid(7));
    QVERIFY(f.sim().waitForLine(QRegularExpression("^# MAC address 00:1A:00:00:00:00$"), 5000));

    QCOMPARE(arp.calls(), oneCall({"-d", "127.0.0.1"}));
    // One reconnect gives exactly two signals, true and then false; a third would mean that the
    // sequence ran again or was left half done.
    QCOMPARE(restart.count(), 2);
    QCOMPARE(restart.at(0).at(0).toBool(), true);
    QCOMPARE(restart.at(1).at(0).toBool(), false);
    // The unit registers again on the new connection.
    QVERIFY(f.waitRegistered());
}

void TstMac::refusedAddressStaysHere_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("message");

    QTest::newRow("zero") << "000000000000" << zeroMessage;
    QTest::newRow("multicast") << "0123456789AB" << firstByteMessage;
    QTest::newRow("all FF") << "FFFFFFFFFFFF" << firstByteMessage + "\n" + lastByteMessage;
}

void TstMac::refusedAddressStaysHere()
{
    QFETCH(QString, keys);
    QFETCH(QString, message);

    WindowFixture f;
    QVERIFY2(f.connectAny(), qPrintable(f.errorText()));
    f.selectPage(MacTab);
    typeMac(f.widget<QLineEdit>("leMAC"), keys);
    QSignalSpy closings(f.window()->connectionPanel(), &ConnectionPanel::closed);
    arp.clear();
    // Taken after connecting, because the connection has traffic of its own; only the difference
    // matters.
    const int sentBefore = f.traceCount(true);

    f.execute();
    QTRY_COMPARE(f.boxes().texts(), QStringList {message});
    QCOMPARE(f.boxes().boxes().first().title, QStringLiteral("Ошибка"));
    QCOMPARE(f.boxes().boxes().first().icon, QMessageBox::Critical);
    // That nothing is sent cannot be waited for as an event, so a late datagram or closing gets
    // 300 ms to show up.
    QTest::qWait(300);
    QCOMPARE(f.traceCount(true), sentBefore);
    for (const QByteArray &datagram : f.sim().received())
        QVERIFY2(!isMacRequest(datagram), datagram.toHex().constData());
    QVERIFY(closings.isEmpty());
    QVERIFY(arp.calls().isEmpty());
    QVERIFY(f.isReady());
}

void TstMac::reconnectAfterEveryOutcome_data()
{
    QTest::addColumn<bool>("idMode"); // ID mode without a unit: the destination is "?"
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("message");

    QTest::newRow("door phone error") << false << QStringList {"--answer-result", "2"} << false
                                      << QStringLiteral("Неизвестная ошибка.");
    QTest::newRow("short answer") << false << QStringList {"--answer-size", "21"} << false
                                  << QStringLiteral("Неверный размер пакета ответа.");
    // A time-out takes the same path as a cancellation (a transport code);
    // the cancellation spares the 31.5 s retransmission schedule.
    QTest::newRow("cancelled") << false << QStringList {"--no-answer"} << true
                               << QStringLiteral("Выполнение команды прервано пользователем.");
    // No IPv4 address to flush: arp is not run.
    QTest::newRow("no destination") << true << QStringList() << false
                                    << QStringLiteral("Некорректный 'адрес:порт' домофона.");
}

void TstMac::reconnectAfterEveryOutcome()
{
    QFETCH(bool, idMode);
    QFETCH(QStringList, simArgs);
    QFETCH(bool, cancel);
    QFETCH(QString, message);

    WindowFixture f;
    if (idMode)
        QVERIFY2(f.connectId(4321, {}, false), qPrintable(f.errorText()));
    else
        QVERIFY2(f.connectAny(simArgs), qPrintable(f.errorText()));
    f.selectPage(MacTab);
    typeMac(f.widget<QLineEdit>("leMAC"), QStringLiteral("00AA"));
    QSignalSpy closings(f.window()->connectionPanel(), &ConnectionPanel::closed);
    arp.clear();

    f.execute();
    if (cancel) {
        // Cancelling before the request has gone out would test a different case, so the click
        // waits until the simulator holds the datagram.
        QVERIFY(f.sim().waitForReceived(isMacRequest, 5000));
        QTest::mouseClick(f.widget<QPushButton>("btnCancel"), Qt::LeftButton);
    }
    QVERIFY(waitReconnected(f, closings, 20000));
    QCOMPARE(f.boxes().texts(), QStringList {message});
    // Transport and door-phone errors also go into the event list; the size
    // message is a box only.
    bool logged = false;
    for (const QString &line : f.events())
        logged = logged || line.endsWith(QStringLiteral("> -> ") + message);
    // Compares in both directions: a missing entry fails for the other rows, and an entry for the
    // size message fails as well.
    QCOMPARE(logged, !message.startsWith(QStringLiteral("Неверный размер")));
    if (idMode)
        QCOMPARE(arp.calls(), QList<QStringList>());
    else
        QCOMPARE(arp.calls(), oneCall({"-d", "127.0.0.1"}));
    QVERIFY(f.widget<QPushButton>("btnConnect")->isChecked());
}

DORMIKON_WINDOW_TEST_MAIN(TstMac)

#include "tst_mac.moc"
