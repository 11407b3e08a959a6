// The control page: combo contents set up at start, the relay rows' value
// boxes, the clear buttons, the request on the wire and the status that the
// answer shows.

#include "appidentity.h"
#include "mainwindow.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

using TestSupport::WindowFixture;

namespace {

// Drives the main window's control page through a WindowFixture and checks both ends of a command:
// the state of the widgets and the bytes exchanged with a simulated door phone. The name tables at
// the top fix the order in which widgets match up with request bytes and status bits, and the
// helpers and tests index by them. Tests of the start state and of the buttons build a fresh
// window and need no connection. The round trip keeps one connected window across its data rows,
// while the status test connects a new one per row. Before a request, the status boxes are put
// into a third state, so that leftovers cannot pass for an answer.
const int ControlTab = 0;
const char *const outputCombos[] = {"cbControl_Call", "cbControl_Speaker", "cbControl_Microphone"};
const char *const relayCombos[] = {"cbControl_Relay1", "cbControl_Relay2", "cbControl_Relay3"};
const char *const relayValues[] = {"sbControl_Relay1_Value", "sbControl_Relay2_Value",
                                   "sbControl_Relay3_Value"};
// Status bit order: byte 0 bits 0..7, byte 1 bit 0.
const char *const boxNames[] = {"cbCall",   "cbMicrophone", "cbSpeaker", "cbRelay1", "cbRelay2",
                                "cbRelay3", "cbSensor2",    "cbSensor3", "cbSensor1"};

QStringList itemTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// An item without data reads as 0 here, so it is the entries from 1 upwards that prove the data
// was set.
QList<int> itemData(const QComboBox *combo)
{
    QList<int> data;
    for (int i = 0; i < combo->count(); ++i)
        data << combo->itemData(i).toInt();
    return data;
}

// Zeroes the inclusive range from..to in a copy, so the caller keeps its own bytes. A shorter
// array is masked up to its end and keeps its length, so a wrong size still shows in the
// comparison.
QByteArray masked(QByteArray bytes, int from, int to)
{
    for (int i = from; i <= to && i < bytes.size(); ++i)
        bytes[i] = 0;
    return bytes;
}

// A mismatch ends this helper but not the calling test, which goes on with its next line although
// the failure is recorded.
void checkBoxes(const WindowFixture &f, quint8 byte0, quint8 byte1)
{
    for (int bit = 0; bit < 9; ++bit) {
        // The ninth box takes bit 0 of byte1 and ignores the other seven. For A5 01, bits 0, 2, 5
        // and 7 check cbCall, cbSpeaker, cbRelay3 and cbSensor3, and byte1 checks cbSensor1.
        const bool set = bit < 8 ? (byte0 >> bit) & 1 : byte1 & 1;
        // Compares checkState() because isChecked() is also true for a partially checked box and
        // would miss one that was left untouched.
        QCOMPARE(f.widget<QCheckBox>(boxNames[bit])->checkState(),
                 set ? Qt::Checked : Qt::Unchecked);
    }
}

// Puts the status boxes into the unknown state, so that a later check sees
// what set them.
void unknownBoxes(const WindowFixture &f)
{
    for (const char *name : boxNames)
        f.widget<QCheckBox>(name)->setCheckState(Qt::PartiallyChecked);
}

} // namespace

// Qt Test runs the private slots in order of declaration and takes the rows of a test from the
// slot of the same name ending in _data.
class TstControl : public QObject
{
    Q_OBJECT

private slots:
    void pagesSetUp();
    void relayValueBoxes();
    void clearButtons();
    void roundTrip_data();
    void roundTrip();
    void statusFromAnswer_data();
    void statusFromAnswer();
    void cleanupTestCase();

private:
    // Created by the first roundTrip row and reused by the later ones, so widget and door phone
    // state carries over from row to row.
    std::unique_ptr<WindowFixture> shared;
};

void TstControl::pagesSetUp()
{
    WindowFixture f;
    const QStringList outputs {"ничего не делать", "включить", "выключить"};
    const QStringList relays {"ничего не делать", "включить временно", "включить постоянно",
                              "выключить"};
    for (const char *name : outputCombos) {
        auto *combo = f.widget<QComboBox>(name);
        QCOMPARE(itemTexts(combo), outputs);
        // The extra parentheses keep the preprocessor from splitting the braced list into several
        // macro arguments.
        QCOMPARE(itemData(combo), (QList<int> {0, 1, 2}));
        QCOMPARE(combo->currentIndex(), 0);
    }
    for (int i = 0; i < 3; ++i) {
        auto *combo = f.widget<QComboBox>(relayCombos[i]);
        QCOMPARE(itemTexts(combo), relays);
        QCOMPARE(itemData(combo), (QList<int> {0, 1, 2, 3}));
        QCOMPARE(combo->currentIndex(), 0);
        auto *value = f.widget<QSpinBox>(relayValues[i]);
        QVERIFY(!value->isEnabled());
        QCOMPARE(value->minimum(), 1);
        // The request carries the time in the same byte that uses 0 for no action, 254 for
        // permanently on and 255 for off, which leaves 1 to 253.
        QCOMPARE(value->maximum(), 253);
        QCOMPARE(value->value(), 1);
    }

    for (const char *name :
         {"cbNetSet_DeviceRele1", "cbNetSet_DeviceRele2", "cbNetSet_DeviceRele3"}) {
        auto *combo = f.widget<QComboBox>(name);
        QCOMPARE(itemTexts(combo), (QStringList {"Нормально разомкнутое", "Нормально замкнутое"}));
        QCOMPARE(itemData(combo), (QList<int> {0, 1}));
        QCOMPARE(combo->currentIndex(), 0);
    }
    QVERIFY(!f.widget<QCheckBox>("cbNetSet_DeviceRele1Emergency")->isChecked());
    for (const char *name : {"cbNetSet_Device_EchoLimit", "cbNetSet_Device_NoiseLimit",
                             "cbNetSet_Device_CallTimeout"}) {
        auto *combo = f.widget<QComboBox>(name);
        QCOMPARE(itemTexts(combo), (QStringList {"Выключено", "Включено"}));
        QCOMPARE(itemData(combo), (QList<int> {0, 1}));
        QCOMPARE(combo->currentIndex(), 1);
    }
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_Device_CallTimeout")->value(), 15);

    QVERIFY(f.widget<QRadioButton>("rbFirmware_Write")->isChecked());
    QVERIFY(f.widget<QRadioButton>("rbFirmwareBundle")->isChecked());
    QVERIFY(f.widget<QRadioButton>("rbReadNetSettings")->isChecked());
    QVERIFY(!f.widget<QRadioButton>("rbWriteNetSettings")->isChecked());
}

void TstControl::relayValueBoxes()
{
    WindowFixture f;
    for (int i = 0; i < 3; ++i) {
        auto *combo = f.widget<QComboBox>(relayCombos[i]);
        auto *value = f.widget<QSpinBox>(relayValues[i]);
        // Starting from index 0, the steps enable the box, disable it, keep it disabled, enable it
        // again from another entry and disable it on the return to 0.
        for (int index : {1, 2, 3, 1, 0}) {
            combo->setCurrentIndex(index);
            QCOMPARE(value->isEnabled(), index == 1);
        }
    }
}

void TstControl::clearButtons()
{
    WindowFixture f;
    // Moves every row away from its cleared state. The relay values 100, 101 and 102 differ so
    // that a button acting on the wrong row is noticed, and index 1 is the entry that enables the
    // value boxes.
    const auto setAll = [&] {
        for (const char *name : outputCombos)
            f.widget<QComboBox>(name)->setCurrentIndex(2);
        for (int i = 0; i < 3; ++i) {
            f.widget<QComboBox>(relayCombos[i])->setCurrentIndex(1);
            f.widget<QSpinBox>(relayValues[i])->setValue(100 + i);
        }
    };

    // Each row's own button clears only that row.
    const char *const outputButtons[] = {"cbControl_Call_Clear", "cbControl_Speaker_Clear",
                                         "cbControl_Microphone_Clear"};
    const char *const relayButtons[] = {"cbControl_Relay1_Clear", "cbControl_Relay2_Clear",
                                        "cbControl_Relay3_Clear"};
    // Rows 0 to 2 are the outputs and 3 to 5 the relays. All rows are set again on each pass,
    // since the previous click cleared one. In pass 4, relay 2 must fall to index 0 and value 1
    // with its box disabled, while relays 1 and 3 keep 100 and 102.
    for (int row = 0; row < 6; ++row) {
        setAll();
        QTest::mouseClick(
                f.widget<QPushButton>(row < 3 ? outputButtons[row] : relayButtons[row - 3]),
                Qt::LeftButton);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.widget<QComboBox>(outputCombos[i])->currentIndex(), i == row ? 0 : 2);
        for (int i = 0; i < 3; ++i) {
            const bool cleared = i + 3 == row;
            QCOMPARE(f.widget<QComboBox>(relayCombos[i])->currentIndex(), cleared ? 0 : 1);
            QCOMPARE(f.widget<QSpinBox>(relayValues[i])->value(), cleared ? 1 : 100 + i);
            QCOMPARE(f.widget<QSpinBox>(relayValues[i])->isEnabled(), !cleared);
        }
    }

    setAll();
    auto *clearAll = f.widget<QPushButton>("btnControlCLear");
    QCOMPARE(clearAll->text(), QStringLiteral("Сбросить все"));
    QTest::mouseClick(clearAll, Qt::LeftButton);
    for (const char *name : outputCombos)
        QCOMPARE(f.widget<QComboBox>(name)->currentIndex(), 0);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(f.widget<QComboBox>(relayCombos[i])->currentIndex(), 0);
        QCOMPARE(f.widget<QSpinBox>(relayValues[i])->value(), 1);
        QVERIFY(!f.widget<QSpinBox>(relayValues[i])->isEnabled());
    }
}

// The expected parameters hold one byte each for call, speaker, microphone and relays 1 to 3, then
// the rate index and a closing 01 that is the same in all rows.
void TstControl::roundTrip_data()
{
    QTest::addColumn<QList<int>>("rows"); // call, speaker, microphone, relay 1..3 indexes
    QTest::addColumn<QList<int>>("values"); // relay 1..3 spin boxes
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("parameters"); // request bytes 21..28
    QTest::newRow("nothing (status poll)") << QList<int> {0, 0, 0, 0, 0, 0} << QList<int> {1, 1, 1}
                                           << 0 << QByteArray::fromHex("0000000000000001");
    // Call on gives 01, speaker off FF and microphone untouched 00. Relay 1 is temporary and sends
    // its value 253 as FD, relay 2 is permanent and gives FE, relay 3 is off and gives FF. The
    // values 5 and 9 must not appear.
    QTest::newRow("mixed") << QList<int> {1, 2, 0, 1, 2, 3} << QList<int> {253, 5, 9} << 1
                           << QByteArray::fromHex("01FF00FDFEFF0101");
    QTest::newRow("temporary values") << QList<int> {2, 1, 1, 1, 1, 1} << QList<int> {1, 2, 30} << 2
                                      << QByteArray::fromHex("FF010101021E0201");
    QTest::newRow("switch off") << QList<int> {2, 2, 2, 3, 3, 3} << QList<int> {7, 7, 7} << 0
                                << QByteArray::fromHex("FFFFFFFFFFFF0001");
}

void TstControl::roundTrip()
{
    QFETCH(QList<int>, rows);
    QFETCH(QList<int>, values);
    QFETCH(int, rate);
    QFETCH(QByteArray, parameters);

    // Connects once, for the first row; every row then sets all inputs itself, because the widgets
    // still hold the previous row's choices.
    if (!shared) {
        shared.reset(new WindowFixture);
        QVERIFY2(shared->connectOneAddress({"--id", "513", "--pin", "Zx9"}),
                 qPrintable(shared->errorText()));
        shared->selectPage(ControlTab);
    }
    WindowFixture &f = *shared;
    for (int i = 0; i < 3; ++i)
        f.widget<QComboBox>(outputCombos[i])->setCurrentIndex(rows.at(i));
    for (int i = 0; i < 3; ++i) {
        f.widget<QComboBox>(relayCombos[i])->setCurrentIndex(rows.at(3 + i));
        f.widget<QSpinBox>(relayValues[i])->setValue(values.at(i));
    }
    f.widget<QComboBox>("cbFreq")->setCurrentIndex(rate);
    unknownBoxes(f);
    f.boxes().clear();

    // Taken before the request is sent, as the lower bound for the time stamp checked below.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(f.executeAndWait());
    QCOMPARE(f.boxes().texts(), QStringList());

    // Header: version 1, type 3, command 6, sequence 0, ID 513, PIN "Zx9".
    QByteArray request;
    QVERIFY(f.lastTrace(true, &request));
    QCOMPARE(request.size(), 29);
    // The time stamp in bytes 13 to 20 varies, so it is masked here and checked separately. ID 513
    // is 0x0201 and travels low byte first as 01 02; the three PIN characters are followed by a
    // zero byte.
    QCOMPARE(masked(request, 13, 20),
             QByteArray::fromHex("0103060000000001025A7839000000000000000000") + parameters);
    quint64 time = 0;
    // The stamp is little-endian milliseconds since the epoch, so the loop starts at its highest
    // byte, 20, and shifts down to 13.
    for (int i = 20; i >= 13; --i)
        time = (time << 8) | quint8(request.at(i));
    QVERIFY(qint64(time) >= before && qint64(time) <= QDateTime::currentMSecsSinceEpoch());

    // The door phone got these bytes; its answer's status is in the boxes.
    QByteArray arrived;
    // The traced request has zeros in sequence bytes 3 to 6, so those are masked in the received
    // datagram as well. The time stamp stays in the comparison and helps tell this request from
    // those of earlier rows.
    QVERIFY(f.sim().waitForReceived(
            [&](const QByteArray &d) { return d.size() == 29 && masked(d, 3, 6) == request; }, 5000,
            &arrived));
    QByteArray answer;
    QVERIFY(f.lastTrace(false, &answer));
    // Guards the reads of status bytes 22 and 23 below.
    QVERIFY(answer.size() >= 24);
    QCOMPARE(quint8(answer.at(13)), quint8(0));
    checkBoxes(f, quint8(answer.at(22)), quint8(answer.at(23)));

    // The outputs that were switched show their new state.
    const quint8 outputs = quint8(answer.at(22));
    // Index 0 leaves an output as it was, possibly switched by an earlier row, so there is no
    // fixed state to expect.
    if (rows.at(0) != 0)
        QCOMPARE(bool(outputs & 0x01), rows.at(0) == 1);
    // The rows list speaker before microphone, but in the status byte microphone is bit 1 and
    // speaker bit 2, hence 0x04 here and 0x02 next.
    if (rows.at(1) != 0)
        QCOMPARE(bool(outputs & 0x04), rows.at(1) == 1);
    if (rows.at(2) != 0)
        QCOMPARE(bool(outputs & 0x02), rows.at(2) == 1);
    for (int i = 0; i < 3; ++i) {
        // Relays 1 to 3 occupy bits 3 to 5. Both the temporary and the permanent entry must report
        // on; only index 3 reports off.
        if (rows.at(3 + i) != 0)
            QCOMPARE(bool(outputs & (0x08 << i)), rows.at(3 + i) != 3);
    }
    QVERIFY(f.isReady());
}

// A5 and 5A are complements, so each box of the first byte is seen both checked and unchecked. FE
// sets all bits of the second byte except the one that counts, and the longer payload shows that
// bytes after the second do not disturb the boxes.
void TstControl::statusFromAnswer_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<int>("byte0");
    QTest::addColumn<int>("byte1");
    QTest::newRow("A5 01") << "A501" << 0xA5 << 0x01;
    QTest::newRow("5A FE") << "5AFE" << 0x5A << 0xFE;
    QTest::newRow("longer") << "FF01DEADBEEF" << 0xFF << 0x01;
}

void TstControl::statusFromAnswer()
{
    QFETCH(QString, payload);
    QFETCH(int, byte0);
    QFETCH(int, byte1);
    // The payload is handed over when connecting, so each row needs a window and connection of its
    // own.
    WindowFixture f;
    QVERIFY2(f.connectAny({"--answer-payload", payload, "--count", "1"}),
             qPrintable(f.errorText()));
    f.selectPage(ControlTab);
    unknownBoxes(f);
    QVERIFY(f.executeAndWait());
    QCOMPARE(f.boxes().texts(), QStringList());
    checkBoxes(f, quint8(byte0), quint8(byte1));
}

// Runs after the last test and destroys the shared window while the application object still
// exists, as widgets require.
void TstControl::cleanupTestCase()
{
    shared.reset();
}

DORMIKON_WINDOW_TEST_MAIN(TstControl)

#include "tst_control.moc"
