// The registration panel: fields, command bar, speaker-volume range, event
// line and status boxes filled from door-phone registrations, and the display
// helpers shared with the command pages.

#include "appidentity.h"
#include "carriedimage.h"
#include "mainwindow.h"
#include "parts/registrationpanel.h"
#include "versioncommand.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTest>
#include <QUdpSocket>

using TestSupport::WindowFixture;

namespace {

// Panel fields filled from a registration. Each of them shows "?" until a registration has been
// accepted and again after reset(), so the tests loop over this list to prove that a panel is
// untouched.
const char *const fieldNames[] = {"leProtoVer", "leDeviceIP",        "leDevicePort", "leDeviceID",
                                  "lePassword", "leFirmwareVersion", "leDateTime"};
// The status boxes in the order of the status bits: byte 0 bits 0..7, byte 1 bit 0.
const char *const boxNames[] = {"cbCall",   "cbMicrophone", "cbSpeaker", "cbRelay1", "cbRelay2",
                                "cbRelay3", "cbSensor2",    "cbSensor3", "cbSensor1"};

// The values of one registration datagram. The defaults make a well-formed one of 43 bytes, so a
// test sets just the values it is about. A size below 43 cuts the end off the datagram and a
// larger one pads it with zeros.
struct Registration
{
    quint16 id = 1;
    QByteArray pin = QByteArray("1234", 4);
    quint8 type = 1;
    quint8 major = 2;
    quint8 minor = 5;
    quint8 events[4] = {0, 0, 0, 0};
    quint8 status0 = 0;
    quint8 status1 = 0;
    quint8 version = 1;
    int size = 43;
};

// A registration written out byte by byte, independent of the shared codec.
QByteArray registrationBytes(const Registration &r)
{
    // At least 43 bytes are allocated even for a shorter datagram, because the writes below go up
    // to index 42. With size 42, byte 42 is still written and then cut off by the resize at the
    // end; with size 60, bytes 43 to 59 stay zero.
    QByteArray bytes(qMax(r.size, 43), '\0');
    bytes[0] = char(r.version);
    bytes[1] = 1;
    bytes[2] = 0;
    bytes[3] = 0x11; // sequence
    // The ID goes low byte first: 0x1234 puts 0x34 in byte 7 and 0x12 in byte 8.
    bytes[7] = char(r.id & 0xFF);
    bytes[8] = char(r.id >> 8);
    // A PIN shorter than four bytes leaves the remaining bytes zero, and bytes after the fourth
    // are ignored. The bytes are copied as they are, so zeros and values above 0x7F reach the
    // window unchanged.
    for (int i = 0; i < 4 && i < r.pin.size(); ++i)
        bytes[9 + i] = r.pin.at(i);
    bytes[13] = char(r.type);
    bytes[14] = char(r.major);
    bytes[15] = char(r.minor);
    for (int i = 0; i < 4; ++i)
        bytes[37 + i] = char(r.events[i]);
    // The status bytes are the last two of the 43. Byte 42 carries the sensor 1 flag in bit 0 and
    // the codec just above it, so a 42-byte datagram lacks both.
    bytes[41] = char(r.status0);
    bytes[42] = char(r.status1);
    bytes.resize(r.size);
    return bytes;
}

// A door phone made of a bare socket, for byte values the simulator cannot make.
class RawDoorPhone
{
public:
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed one. port()
    // gives the chosen number only after this call has succeeded.
    bool bind() { return socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }
    quint16 port() const { return socket.localPort(); }
    // The datagram leaves from the bound socket, so its sender port is port(), the number the
    // panel must show as the device port. Sending again from the same object looks like the same
    // door phone.
    void send(quint16 windowPort, const Registration &r)
    {
        socket.writeDatagram(registrationBytes(r), QHostAddress(QHostAddress::LocalHost),
                             windowPort);
    }

private:
    QUdpSocket socket;
};

// Counts how often the list has to lay out a line's text to learn its size,
// that is, asks for the size of a line that carries no size of its own.
class MeasuringDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Qt declares this method const, so the counter it raises has to be mutable.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base class returns a valid size hint stored with the item at once and lays out the
        // text only without one. Counting the invalid hints therefore counts the costly calls and
        // leaves the cheap ones out.
        if (!index.data(Qt::SizeHintRole).isValid())
            ++measured;
        // The base result is passed on unchanged, so counting does not alter how the list arranges
        // its lines.
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable int measured = 0;
};

// Builds a pattern for a whole event line. Being anchored at both ends, it also rejects extra
// events: with an empty suffix nothing may follow the word after the address. The time is checked
// for its shape alone, since its value is not known beforehand.
QString linePattern(quint16 port, const QString &suffix)
{
    // The suffix is escaped because event texts contain characters with a meaning in patterns,
    // such as the braces and the star in ",{Кнопка: *}".
    return QStringLiteral(
                   "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] <127\\.0\\.0\\.1:%1> Регистрация%2$")
            .arg(port)
            .arg(QRegularExpression::escape(suffix));
}

} // namespace

// Checks the panel at three depths: the text helpers on their own, the panel's methods called
// directly, and registrations arriving over UDP from the simulator or a bare socket. Each test
// that needs a window makes its own WindowFixture, so no panel state passes from one test or data
// row to the next.
class TstRegistration : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row, so the two names must be changed together.
    void typeVersionText_data();
    void typeVersionText();
    void pinText_data();
    void pinText();
    void showStatusFlags_data();
    void showStatusFlags();
    void resetStatusPanel();
    void statusBoxesPaintedAsReported_data();
    void statusBoxesPaintedAsReported();
    void malformedRegistrationChangesNothing_data();
    void malformedRegistrationChangesNothing();

    void simulatorRegistrationFillsPanel();
    void eventLine_data();
    void eventLine();
    void eventLinePlacement();
    void statusByte_data();
    void statusByte();
    void rawFields_data();
    void rawFields();
    void repeatedRegistrationKeepsOperatorEdits();
    void speakerVolumeFollowsType();
    void eventLinesMeasuredOnce();
};

// Types 1 to 7 have a name, followed by the type in parentheses and "v" before the version. The
// rows 0 and 8 lie just outside that range and get the plain form without "v". Types 1 and 3 share
// a name, as do 2 and 4, so the number in parentheses is what tells them apart.
void TstRegistration::typeVersionText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << 1 << 2 << QStringLiteral("Тип 0 1.2");
    QTest::newRow("1") << 1 << 2 << 5 << QStringLiteral("Dormikon-A(1) v2.5");
    QTest::newRow("2") << 2 << 0 << 0 << QStringLiteral("Dormikon-B(2) v0.0");
    QTest::newRow("3") << 3 << 10 << 255 << QStringLiteral("Dormikon-A(3) v10.255");
    QTest::newRow("4") << 4 << 1 << 9 << QStringLiteral("Dormikon-B(4) v1.9");
    QTest::newRow("5") << 5 << 3 << 1 << QStringLiteral("Dormikon-C(5) v3.1");
    QTest::newRow("6") << 6 << 3 << 2 << QStringLiteral("Dormikon-D(6) v3.2");
    QTest::newRow("7") << 7 << 2 << 3 << QStringLiteral("Lemmar-1(7) v2.3");
    QTest::newRow("8") << 8 << 4 << 4 << QStringLiteral("Тип 8 4.4");
    QTest::newRow("255") << 255 << 255 << 0 << QStringLiteral("Тип 255 255.0");
}

void TstRegistration::typeVersionText()
{
    QFETCH(int, type);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, text);
    // The columns are int because QFETCH needs exactly the type the column was declared with; the
    // values narrow to bytes only here.
    QCOMPARE(Protocol::typeVersionText(quint8(type), quint8(major), quint8(minor)), text);
}

// The lowest byte of the number is the first character, and the text ends before the first byte
// that is zero or has its top bit set. So 0x41004241 reads 0x41, 0x42, then zero: "AB", and the
// 0x41 after the gap is dropped. 0x41428061 gives "a", because 0x80 comes second.
void TstRegistration::pinText_data()
{
    QTest::addColumn<quint32>("pin");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint32(0) << QString();
    QTest::newRow("four") << quint32(0x34333231) << QStringLiteral("1234");
    QTest::newRow("three then zero") << quint32(0x00636261) << QStringLiteral("abc");
    QTest::newRow("first byte zero") << quint32(0x7A797800) << QString();
    QTest::newRow("0x80 ends") << quint32(0x41428061) << QStringLiteral("a");
    QTest::newRow("0xFF first") << quint32(0x414243FF) << QString();
    QTest::newRow("one") << quint32(0x0000005A) << QStringLiteral("Z");
    QTest::newRow("gap") << quint32(0x41004241) << QStringLiteral("AB");
}

void TstRegistration::pinText()
{
    QFETCH(quint32, pin);
    QFETCH(QString, text);
    QCOMPARE(Protocol::pinText(pin), text);
}

void TstRegistration::showStatusFlags_data()
{
    QTest::addColumn<int>("byte0");
    QTest::addColumn<int>("byte1");
    // One row for each bit on its own, so two boxes swapped in the mapping cannot cancel each
    // other out as they would with all bits set.
    for (int bit = 0; bit < 8; ++bit)
        QTest::addRow("byte 0 bit %d", bit) << (1 << bit) << 0;
    QTest::newRow("byte 1 bit 0") << 0 << 0x01;
    // 0xFE sets every bit of byte 1 except bit 0, and no box may become checked from it.
    QTest::newRow("byte 1 other bits") << 0 << 0xFE;
    QTest::newRow("all") << 0xFF << 0xFF;
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("A5 01") << 0xA5 << 0x01;
}

void TstRegistration::showStatusFlags()
{
    QFETCH(int, byte0);
    QFETCH(int, byte1);
    WindowFixture f;
    const quint8 status[2] = {quint8(byte0), quint8(byte1)};
    // Called directly, so this test needs neither a connection nor a registration.
    f.window()->registrationPanel()->showStatusFlags(status[0], status[1]);
    for (int bit = 0; bit < 9; ++bit) {
        // Boxes 0 to 7 follow byte 0 and box 8 follows bit 0 of byte 1. For A5 01, 0xA5 has bits
        // 0, 2, 5 and 7 set, so cbCall, cbSpeaker, cbRelay3 and cbSensor3 are checked, and the 01
        // adds cbSensor1. A box left partially checked fails in either case.
        const bool set = bit < 8 ? (byte0 >> bit) & 1 : byte1 & 1;
        QCOMPARE(f.widget<QCheckBox>(boxNames[bit])->checkState(),
                 set ? Qt::Checked : Qt::Unchecked);
    }
}

// Checks the unknown state twice: as a new window starts, and after reset() has had to bring back
// a panel that was changed. Without the changes in between, a reset() that did nothing would pass.
void TstRegistration::resetStatusPanel()
{
    WindowFixture f;
    for (const char *name : fieldNames)
        QCOMPARE(f.widget<QLineEdit>(name)->text(), QStringLiteral("?"));
    for (const char *name : boxNames)
        QCOMPARE(f.widget<QCheckBox>(name)->checkState(), Qt::PartiallyChecked);

    const quint8 status[2] = {0xFF, 0x01};
    f.window()->registrationPanel()->showStatusFlags(status[0], status[1]);
    f.widget<QLineEdit>("leDeviceIP")->setText(QStringLiteral("x"));
    f.window()->registrationPanel()->reset();
    QCOMPARE(f.widget<QLineEdit>("leDeviceIP")->text(), QStringLiteral("?"));
    for (const char *name : boxNames) {
        QCOMPARE(f.widget<QCheckBox>(name)->checkState(), Qt::PartiallyChecked);
        // The partial state exists only on a tristate box, so reset() must leave that mode on.
        QVERIFY(f.widget<QCheckBox>(name)->isTristate());
    }
}

// What the screen shows of a widget (the offscreen platform's grab is the
// window's backing store, not a new rendering).
QImage painted(QWidget *widget)
{
    // grabWindow() counts from the corner of the top-level window, while the box knows its place
    // only within its parent, so its origin is translated first.
    const QPoint origin = widget->mapTo(widget->window(), QPoint(0, 0));
    return QGuiApplication::primaryScreen()
            ->grabWindow(widget->window()->winId(), origin.x(), origin.y(), widget->width(),
                         widget->height())
            .toImage();
}

// The rows mix set and clear bits because both must look different from the unknown state. In "3F
// 01" only bits 6 and 7 are clear, so cbSensor2 and cbSensor3 must be drawn empty among checked
// boxes.
void TstRegistration::statusBoxesPaintedAsReported_data()
{
    QTest::addColumn<int>("byte0");
    QTest::addColumn<int>("byte1");
    QTest::newRow("3F 01") << 0x3F << 0x01;
    QTest::newRow("FF 01") << 0xFF << 0x01;
    QTest::newRow("A5 00") << 0xA5 << 0x00;
    QTest::newRow("00 00") << 0x00 << 0x00;
}

void TstRegistration::statusBoxesPaintedAsReported()
{
    // From the unknown state of a new connection every box must be drawn as
    // reported, not only hold the value.
    QFETCH(int, byte0);
    QFETCH(int, byte1);
    WindowFixture f;
    RegistrationPanel *panel = f.window()->registrationPanel();
    panel->reset();
    // Running the event loop lets the pending paint events through. The grab reads what has
    // already been drawn, so without the wait it could return an older picture.
    QTest::qWait(50);
    QList<QImage> unknown;
    for (const char *name : boxNames)
        unknown << painted(f.widget<QCheckBox>(name));

    panel->showStatusFlags(quint8(byte0), quint8(byte1));
    QTest::qWait(50);
    QList<QImage> shown;
    for (const char *name : boxNames)
        shown << painted(f.widget<QCheckBox>(name));
    // Everything drawn anew from the boxes' states.
    f.window()->repaint();
    QTest::qWait(50);
    // Two comparisons for each box. The picture taken after the status change must equal the one
    // after a full repaint, which fails if a box held the new state but was not redrawn. It must
    // also differ from the unknown picture, which fails if the state never changed on screen. The
    // box name is the failure message.
    for (int bit = 0; bit < 9; ++bit) {
        QCheckBox *box = f.widget<QCheckBox>(boxNames[bit]);
        QVERIFY2(shown.at(bit) == painted(box), boxNames[bit]);
        QVERIFY2(shown.at(bit) != unknown.at(bit), boxNames[bit]);
    }
}

// A registration is refused for being one byte short of 43 or for a version other than 1. In the
// row for version 0 the datagram has 60 bytes: enough length does not make up for a wrong version.
void TstRegistration::malformedRegistrationChangesNothing_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("size");
    QTest::newRow("42 bytes") << 1 << 42;
    QTest::newRow("version 2") << 2 << 43;
    QTest::newRow("version 0") << 0 << 60;
}

void TstRegistration::malformedRegistrationChangesNothing()
{
    QFETCH(int, version);
    QFETCH(int, size);
    WindowFixture f;
    QSignalSpy params(f.window()->registrationPanel(), &RegistrationPanel::setParams);
    Registration r;
    r.size = size;
    // The version under test is passed as the argument; byte 0 of the datagram keeps the default
    // 1. The rows with a wrong version therefore depend on the panel checking the argument.
    f.window()->registrationPanel()->onAuthorization(QStringLiteral("127.0.0.1"), 4000,
                                                     quint8(version), registrationBytes(r),
                                                     QDateTime::currentDateTime());
    for (const char *name : fieldNames)
        QCOMPARE(f.widget<QLineEdit>(name)->text(), QStringLiteral("?"));
    QCOMPARE(f.widget<QListWidget>("listEvents")->count(), 0);
    // A refused registration must not reach the listeners of setParams either, or they would take
    // over an ID and PIN that the panel does not show.
    QCOMPARE(params.count(), 0);
}

void TstRegistration::simulatorRegistrationFillsPanel()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    // A spy counts only signals sent after it was made. That is why the window is connected first
    // and the simulator started separately afterwards: with --count 1 there is no second
    // registration to catch.
    QSignalSpy params(f.window()->registrationPanel(), &RegistrationPanel::setParams);
    QVERIFY2(f.startSim({"--id", "4660", "--pin", "ab", "--type", "7", "--version", "2.3",
                         "--codec", "alaw", "--count", "1"}),
             qPrintable(f.errorText()));
    QVERIFY(f.waitRegistered());

    const quint16 simPort = f.sim().commandPort();
    QCOMPARE(f.widget<QLineEdit>("leDeviceIP")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.widget<QLineEdit>("leDevicePort")->text(), QString::number(simPort));
    QCOMPARE(f.widget<QLineEdit>("leDeviceID")->text(), QStringLiteral("4660"));
    QCOMPARE(f.widget<QLineEdit>("lePassword")->text(), QStringLiteral("ab"));
    QCOMPARE(f.widget<QLineEdit>("leProtoVer")->text(), QStringLiteral("1 (PCMA)"));
    QCOMPARE(f.widget<QLineEdit>("leFirmwareVersion")->text(), QStringLiteral("Lemmar-1(7) v2.3"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(f.widget<QLineEdit>("leDateTime")->text())
                    .hasMatch());
    // The expected text comes from the same lookup the program offers, so the test still holds
    // when the carried image for type 7 changes.
    QCOMPARE(f.widget<QLineEdit>("leFirmware_Write_Version_Internal")->text(),
             Protocol::carriedImageVersion(7));
    // The ID and PIN also go to the command bar, where the operator can edit them before sending;
    // see repeatedRegistrationKeepsOperatorEdits for when they are overwritten.
    QCOMPARE(f.widget<QSpinBox>("sbSendDeviceID")->value(), 4660);
    QCOMPARE(f.widget<QLineEdit>("dsbSendDevicePassword")->text(), QStringLiteral("ab"));

    // The registration line carries the time shown in the panel.
    QVERIFY(f.waitRegistrationLines(1));
    QCOMPARE(f.events().constLast(),
             QStringLiteral("[%1] <127.0.0.1:%2> Регистрация")
                     .arg(f.widget<QLineEdit>("leDateTime")->text())
                     .arg(simPort));

    QTRY_COMPARE(params.count(), 1);
    const QList<QVariant> args = params.first();
    QCOMPARE(args.at(0).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(args.at(1).value<quint16>(), quint16(4660));
    // "ab" is 0x61, 0x62 with the first character in the lowest byte, and the two unused bytes are
    // zero: 0x00006261.
    QCOMPARE(args.at(2).value<uint>(), uint(0x00006261));
    QCOMPARE(args.at(3).value<quint16>(), quint16(0));
    // The codec number, 1 for the "alaw" the simulator was started with.
    QCOMPARE(args.at(4).value<quint8>(), quint8(1));
}

// The four event bytes stand for power, button, sensor 1 and sensor 2 in that order, and a zero
// byte leaves its part out of the line. For the button, types 5 and 6 show 10, 11 and 12 as the
// keys 0, * and #. The rows with 13 on type 6 and with 11 or 12 on types 1 and 7 mark the limits
// of that rule: there the plain number is shown.
void TstRegistration::eventLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("no events") << 1 << "0,0,0,0" << QString();
    QTest::newRow("all four") << 1 << "3,2,4,5"
                              << ",{Питание: 3},{Кнопка: 2},{Датчик 1: 4},{Датчик 2: 5}";
    QTest::newRow("type 1 button 11") << 1 << "0,11,0,0"
                                      << ",{Кнопка: 11}";
    QTest::newRow("type 5 button 11") << 5 << "0,11,0,0"
                                      << ",{Кнопка: *}";
    QTest::newRow("type 5 button 10") << 5 << "0,10,0,0"
                                      << ",{Кнопка: 0}";
    QTest::newRow("type 6 button 12") << 6 << "0,12,0,0"
                                      << ",{Кнопка: #}";
    QTest::newRow("type 6 button 13") << 6 << "0,13,0,0"
                                      << ",{Кнопка: 13}";
    QTest::newRow("type 7 button 12") << 7 << "0,12,0,0"
                                      << ",{Кнопка: 12}";
    QTest::newRow("sensor 2 only") << 2 << "0,0,0,255"
                                   << ",{Датчик 2: 255}";
    QTest::newRow("power and sensor 1") << 3 << "1,0,9,0"
                                        << ",{Питание: 1},{Датчик 1: 9}";
}

void TstRegistration::eventLine()
{
    QFETCH(int, type);
    QFETCH(QString, events);
    QFETCH(QString, suffix);
    WindowFixture f;
    QVERIFY2(f.connectAny({"--type", QString::number(type), "--events", events, "--count", "1"}),
             qPrintable(f.errorText()));
    QVERIFY(f.waitRegistrationLines(1));
    const QString line = f.events().constLast();
    // The pattern covers the line to its end, so an event that should have been left out fails the
    // row as much as a missing one.
    QVERIFY2(QRegularExpression(linePattern(f.sim().commandPort(), suffix)).match(line).hasMatch(),
             qPrintable(line));
}

// While cbFirst is checked new lines go to the top of the list, otherwise to the bottom. The
// twelve characters after the opening bracket are the time, as in "10:00:00.000", and identify the
// line that belongs to the registration now in the panel.
void TstRegistration::eventLinePlacement()
{
    WindowFixture f;
    auto *first = f.widget<QCheckBox>("cbFirst");
    auto *list = f.widget<QListWidget>("listEvents");
    QVERIFY(first->isChecked());
    QVERIFY2(f.connectAny({"--interval", "200"}), qPrintable(f.errorText()));
    QVERIFY(f.waitRegistrationLines(2));
    // Newest first: item 0 carries the panel's time.
    QTRY_COMPARE(list->item(0)->text().mid(1, 12), f.widget<QLineEdit>("leDateTime")->text());

    first->setChecked(false);
    // The count and the top line are read straight after the switch, with no event loop in
    // between, so no registration can slip in before the new placement holds.
    const int before = list->count();
    const QString oldTop = list->item(0)->text();
    QTRY_VERIFY(list->count() >= before + 2);
    QCOMPARE(list->item(0)->text(), oldTop);
    // The panel and the list must stand still before they are compared once without retrying. The
    // wait lets a registration already on its way be handled first.
    f.sim().stop();
    QTest::qWait(300);
    QCOMPARE(list->item(list->count() - 1)->text().mid(1, 12),
             f.widget<QLineEdit>("leDateTime")->text());
}

// Byte 42 packs the sensor 1 flag in bit 0 and the codec from bit 1 up: codec 1 with the flag set
// is 1 * 2 + 1 = 0x03, and codec 3 without it is 0x06. The status column is two bytes in hex, the
// outputs first and the flag in the last digit.
void TstRegistration::statusByte_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("codecValue");
    QTest::addColumn<int>("byte0");
    QTest::addColumn<bool>("sensor1");
    // Byte 42 = 0x02: A-law, the button flag clear.
    QTest::newRow("0x02") << "alaw"
                          << "0000"
                          << "1 (PCMA)" << 1 << 0 << false;
    // Byte 42 = 0x01: linear PCM, the button flag set.
    QTest::newRow("0x01") << "pcm"
                          << "0001"
                          << "1 (PCM)" << 0 << 0 << true;
    QTest::newRow("0x03") << "alaw"
                          << "0001"
                          << "1 (PCMA)" << 1 << 0 << true;
    // Only codec 1 is shown as PCMA. Codecs 2 and 3 are displayed as PCM, yet setParams must still
    // carry their own number.
    QTest::newRow("0x04") << "2"
                          << "0000"
                          << "1 (PCM)" << 2 << 0 << false;
    QTest::newRow("0x06") << "3"
                          << "0000"
                          << "1 (PCM)" << 3 << 0 << false;
    QTest::newRow("outputs A5") << "pcm"
                                << "A500"
                                << "1 (PCM)" << 0 << 0xA5 << false;
    // 0xF9 has bit 0 set and bits 1 and 2 clear, so sensor 1 is on while the codec stays 0. 0x5A
    // is the complement of the 0xA5 in the row before, so the two rows together see each output
    // box in both states.
    QTest::newRow("outputs 5A") << "pcm"
                                << "5AF9"
                                << "1 (PCM)" << 0 << 0x5A << true;
}

void TstRegistration::statusByte()
{
    QFETCH(QString, codec);
    QFETCH(QString, status);
    QFETCH(QString, protocol);
    QFETCH(int, codecValue);
    QFETCH(int, byte0);
    QFETCH(bool, sensor1);
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    QSignalSpy params(f.window()->registrationPanel(), &RegistrationPanel::setParams);
    QVERIFY2(f.startSim({"--codec", codec, "--status", status, "--count", "1"}),
             qPrintable(f.errorText()));
    QVERIFY(f.waitRegistered());
    QCOMPARE(f.widget<QLineEdit>("leProtoVer")->text(), protocol);
    QTRY_COMPARE(params.count(), 1);
    QCOMPARE(params.first().at(4).value<quint8>(), quint8(codecValue));
    for (int bit = 0; bit < 8; ++bit)
        QCOMPARE(f.widget<QCheckBox>(boxNames[bit])->checkState(),
                 (byte0 >> bit) & 1 ? Qt::Checked : Qt::Unchecked);
    QCOMPARE(f.widget<QCheckBox>("cbSensor1")->checkState(), sensor1 ? Qt::Checked : Qt::Unchecked);
}

// For each PIN there are two results: the text, which stops at the first zero or byte above 0x7F,
// and the number in setParams, which keeps all four bytes. Thus "\0xyz" shows an empty PIN but is
// passed on as 0x7A797800.
void TstRegistration::rawFields_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<int>("idInBar");
    QTest::addColumn<QString>("pinText");
    QTest::addColumn<uint>("pinValue");
    QTest::newRow("ID 0x1234") << 0x1234 << QByteArray("1234", 4) << "4660" << 4660 << "1234"
                               << uint(0x34333231);
    // The panel shows the ID as received, but the command bar ends at 65534, so 65535 is held
    // there as 65534.
    QTest::newRow("ID 65535") << 65535 << QByteArray("1234", 4) << "65535" << 65534 << "1234"
                              << uint(0x34333231);
    // The explicit length 4 keeps the zero byte as part of the PIN; without it the array would end
    // before that byte.
    QTest::newRow("three characters")
            << 7 << QByteArray("abc\0", 4) << "7" << 7 << "abc" << uint(0x00636261);
    QTest::newRow("first byte zero")
            << 7 << QByteArray("\0xyz", 4) << "7" << 7 << "" << uint(0x7A797800);
    // The literal is split after \x80 because b and c are hex digits too and would otherwise be
    // read as part of the escape.
    QTest::newRow("byte 0x80") << 7
                               << QByteArray("a\x80"
                                             "bc",
                                             4)
                               << "7" << 7 << "a" << uint(0x63628061);
    QTest::newRow("byte 0xFF last")
            << 0 << QByteArray("xyz\xFF", 4) << "0" << 0 << "xyz" << uint(0xFF7A7978);
}

void TstRegistration::rawFields()
{
    QFETCH(int, id);
    QFETCH(QByteArray, pin);
    QFETCH(QString, idText);
    QFETCH(int, idInBar);
    QFETCH(QString, pinText);
    QFETCH(uint, pinValue);
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    // The command bar starts elsewhere so that every change shows.
    f.widget<QSpinBox>("sbSendDeviceID")->setValue(999);
    f.widget<QLineEdit>("dsbSendDevicePassword")->setText(QStringLiteral("qq"));
    QSignalSpy params(f.window()->registrationPanel(), &RegistrationPanel::setParams);
    RawDoorPhone phone;
    QVERIFY(phone.bind());
    Registration r;
    r.id = quint16(id);
    r.pin = pin;
    phone.send(f.localCommandPort(), r);
    QVERIFY(f.waitRegistered());
    QCOMPARE(f.widget<QLineEdit>("leDevicePort")->text(), QString::number(phone.port()));
    QCOMPARE(f.widget<QLineEdit>("leDeviceID")->text(), idText);
    QCOMPARE(f.widget<QSpinBox>("sbSendDeviceID")->value(), idInBar);
    QCOMPARE(f.widget<QLineEdit>("lePassword")->text(), pinText);
    QCOMPARE(f.widget<QLineEdit>("dsbSendDevicePassword")->text(), pinText);
    QTRY_COMPARE(params.count(), 1);
    // The signal carries the ID from the datagram and not the value of the command bar: for 65535
    // it must not be the 65534 the bar holds.
    QCOMPARE(params.first().at(1).value<quint16>(), quint16(id));
    QCOMPARE(params.first().at(2).value<uint>(), pinValue);
}

// The ID and PIN in the command bar are overwritten only when a registration brings a different ID
// or PIN from the one before, each on its own. A door phone repeating the same data must not undo
// what the operator typed.
void TstRegistration::repeatedRegistrationKeepsOperatorEdits()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({"--id", "300", "--pin", "wxyz", "--interval", "250"}),
             qPrintable(f.errorText()));
    QVERIFY(f.waitRegistrationLines(1));
    auto *barId = f.widget<QSpinBox>("sbSendDeviceID");
    auto *barPin = f.widget<QLineEdit>("dsbSendDevicePassword");
    QCOMPARE(barId->value(), 300);
    QCOMPARE(barPin->text(), QStringLiteral("wxyz"));

    // The operator edits the command bar; the fields get a cursor position that
    // a rewrite would move to the end.
    barId->setValue(77);
    barPin->setText(QStringLiteral("zz"));
    const char *const stable[] = {"leProtoVer", "leDeviceIP", "leDevicePort",
                                  "leDeviceID", "lePassword", "leFirmwareVersion"};
    for (const char *name : stable)
        f.widget<QLineEdit>(name)->setCursorPosition(0);
    auto *time = f.widget<QLineEdit>("leDateTime");
    time->setCursorPosition(0);
    auto *internal = f.widget<QLineEdit>("leFirmware_Write_Version_Internal");
    internal->setCursorPosition(0);
    // Checked by hand while the simulator reports all outputs off, so the next registration has to
    // clear it again.
    f.widget<QCheckBox>("cbCall")->setChecked(true);

    const int lines = f.registrationLineCount();
    f.sim().writeLine(QStringLiteral("button 4"));
    // Two more lines are awaited because the first may be a timed registration sent before the
    // button command took effect. The button text is then looked for in all lines, whichever of
    // them carries it.
    QVERIFY(f.waitRegistrationLines(lines + 2));
    for (const char *name : stable)
        QCOMPARE(f.widget<QLineEdit>(name)->cursorPosition(), 0);
    QCOMPARE(barId->value(), 77);
    QCOMPARE(barPin->text(), QStringLiteral("zz"));
    // Always rewritten: time, carried-image version, status boxes, a new line.
    QCOMPARE(time->cursorPosition(), time->text().size());
    QCOMPARE(internal->cursorPosition(), internal->text().size());
    QCOMPARE(f.widget<QCheckBox>("cbCall")->checkState(), Qt::Unchecked);
    QVERIFY(f.events().join(QLatin1Char('\n')).contains(QStringLiteral(",{Кнопка: 4}")));

    // A unit with another ID overwrites the ID only; then a new PIN overwrites it.
    f.sim().stop();
    RawDoorPhone phone;
    QVERIFY(phone.bind());
    Registration r;
    r.id = 301;
    r.pin = QByteArray("wxyz", 4);
    phone.send(f.localCommandPort(), r);
    QTRY_COMPARE(f.widget<QLineEdit>("leDeviceID")->text(), QStringLiteral("301"));
    // Compared without waiting, so the command bar must be updated in the same handling of the
    // datagram as the panel field above. Only the ID differs from the last registration, 301 after
    // 300, so the typed "zz" stays in the PIN.
    QCOMPARE(barId->value(), 301);
    QCOMPARE(barPin->text(), QStringLiteral("zz"));
    // Now the ID repeats and only the PIN differs, the reverse of the step before.
    r.pin = QByteArray("9876", 4);
    phone.send(f.localCommandPort(), r);
    QTRY_COMPARE(f.widget<QLineEdit>("lePassword")->text(), QStringLiteral("9876"));
    QCOMPARE(barPin->text(), QStringLiteral("9876"));
    QCOMPARE(barId->value(), 301);
}

// The range follows the type of the last registration: 1 to 63 for type 7, and 1 to 4 for the
// other types tried here. The firmware text is awaited after each start because it shows that the
// registration of the new type has arrived; the label and the range are then read at once.
void TstRegistration::speakerVolumeFollowsType()
{
    WindowFixture f;
    auto *volume = f.widget<QSpinBox>("sbNetSet_Device_SpeakerVolume");
    auto *label = f.widget<QLabel>("lNetSet_Device_SpeakerVolume");
    auto *firmware = f.widget<QLineEdit>("leFirmwareVersion");
    QVERIFY2(f.connectAny({"--type", "7", "--count", "1"}), qPrintable(f.errorText()));
    QCOMPARE(label->text(), QStringLiteral("Громкость динамика (1-63)"));
    QCOMPARE(volume->maximum(), 63);
    volume->setValue(40);

    // From type 7 to 1 the value is clamped.
    f.sim().stop();
    QVERIFY2(f.startSim({"--type", "1", "--count", "1"}), qPrintable(f.errorText()));
    QTRY_COMPARE(firmware->text(), QStringLiteral("Dormikon-A(1) v2.5"));
    QCOMPARE(label->text(), QStringLiteral("Громкость динамика (1-4)"));
    QCOMPARE(volume->maximum(), 4);
    QCOMPARE(volume->value(), 4);

    // From 1 to 7 the value stays and may grow to 63.
    volume->setValue(3);
    // The simulator is stopped before each new start, so no registration of the former type can
    // set the range back.
    f.sim().stop();
    QVERIFY2(f.startSim({"--type", "7", "--count", "1"}), qPrintable(f.errorText()));
    QTRY_COMPARE(firmware->text(), QStringLiteral("Lemmar-1(7) v2.5"));
    QCOMPARE(volume->value(), 3);
    QCOMPARE(volume->maximum(), 63);

    // An unknown type gets the 1..4 range.
    volume->setValue(50);
    f.sim().stop();
    QVERIFY2(f.startSim({"--type", "9", "--count", "1"}), qPrintable(f.errorText()));
    QTRY_COMPARE(firmware->text(), QStringLiteral("Тип 9 2.5"));
    QCOMPARE(volume->value(), 4);
    QCOMPARE(label->text(), QStringLiteral("Громкость динамика (1-4)"));
    // No carried image belongs to an unknown type, so its version shows as unknown instead of
    // keeping the one for type 7.
    QCOMPARE(f.widget<QLineEdit>("leFirmware_Write_Version_Internal")->text(), QStringLiteral("?"));
}

void TstRegistration::eventLinesMeasuredOnce()
{
    // A door phone registers every second for as long as the window is open;
    // laying out every earlier line again for each new one would make every
    // registration slower than the one before.
    WindowFixture f;
    auto *list = f.widget<QListWidget>("listEvents");
    // setItemDelegate() does not take ownership, so the list is made the parent and deletes the
    // delegate.
    auto *delegate = new MeasuringDelegate(list);
    list->setItemDelegate(delegate);
    const QByteArray registration = registrationBytes(Registration());
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        // The second half of the lines goes to the bottom instead of the top, so both ways of
        // inserting are held to the limit.
        if (i == count / 2)
            f.widget<QCheckBox>("cbFirst")->setChecked(false);
        f.window()->registrationPanel()->onAuthorization(
                QStringLiteral("127.0.0.1"), 4000, 1, registration, QDateTime::currentDateTime());
        // Each registration arrives on its own pass through the event loop.
        QApplication::processEvents();
    }
    QTRY_COMPARE(list->count(), count);
    // The limit allows two layouts for each line, 600 for 300 lines. Laying out the whole list
    // again for every registration would take 1 + 2 + ... + 300 = 45150, so growth with the length
    // of the list is caught with a wide margin.
    QVERIFY2(delegate->measured <= 2 * count, qPrintable(QString::number(delegate->measured)));
}

DORMIKON_WINDOW_TEST_MAIN(TstRegistration)

#include "tst_registration.moc"
