// The version page: the request on the wire, the answer's fields, and the
// hexadecimal helper.

#include "appidentity.h"
#include "mainwindow.h"
#include "versioncommand.h"
#include "windowfixture.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using TestSupport::WindowFixture;

namespace {

const int VersionTab = 3;

// Reads the eight bytes 13 to 20 as a little-endian number. It starts at the highest byte and
// shifts: with 34 12 at bytes 13 and 14 and zeros after them the result is 0x1234. The request
// must have at least 21 bytes.
qint64 timeField(const QByteArray &request)
{
    quint64 value = 0;
    // Without the quint8 cast a byte of 0x80 or more could be negative as a char, and its sign
    // bits would overwrite the bytes already read.
    for (int i = 20; i >= 13; --i)
        value = (value << 8) | quint8(request.at(i));
    return qint64(value);
}

// Sets the bytes from `from` to `to`, both included, to zero and stops at the end of a shorter
// array. It works on its own copy, so the caller's bytes stay as they were.
QByteArray masked(QByteArray bytes, int from, int to)
{
    for (int i = from; i <= to && i < bytes.size(); ++i)
        bytes[i] = 0;
    return bytes;
}

} // namespace

class TstVersion : public QObject
{
    Q_OBJECT

private slots:
    void bytesToHex_data();
    void bytesToHex();
    void roundTrip();
    void answerPayload_data();
    void answerPayload();
};

void TstVersion::bytesToHex_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<QString>("text");
    const QByteArray processor = QByteArray::fromHex("0ABC01");
    QTest::newRow("null") << QByteArray() << 3 << false << true << QString();
    QTest::newRow("length 0") << processor << 0 << false << true << QString();
    QTest::newRow("length -1") << processor << -1 << false << true << QString();
    QTest::newRow("lower") << processor << 3 << false << false << "0abc01";
    QTest::newRow("upper") << processor << 3 << false << true << "0ABC01";
    // Reversing swaps whole bytes, not digits: 0A BC 01 becomes 01 BC 0A.
    QTest::newRow("reversed lower") << processor << 3 << true << false << "01bc0a";
    QTest::newRow("reversed upper") << processor << 3 << true << true << "01BC0A";
    QTest::newRow("first two") << processor << 2 << false << true << "0ABC";
    QTest::newRow("serial of 0xFF")
            << QByteArray(11, char(0xFF)) << 11 << false << true << QString(22, QLatin1Char('F'));
    QTest::newRow("zero byte") << QByteArray(1, '\0') << 1 << false << false << "00";
}

void TstVersion::bytesToHex()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(bool, reversed);
    QFETCH(bool, upper);
    QFETCH(QString, text);
    // The first `length` bytes; none for a length of 0 or less.
    const QByteArray bytes = length > 0 ? data.left(length) : QByteArray();
    QCOMPARE(Protocol::bytesToHex(bytes, reversed, upper), text);
}

void TstVersion::roundTrip()
{
    WindowFixture f;
    // The options set what the simulated door phone answers with; 4660 is the 0x1234 that the
    // request must carry, low byte first.
    QVERIFY2(f.connectAny({"--id", "4660", "--pin", "ab", "--type", "7", "--version", "2.3",
                           "--processor", "0ABC01", "--serial", QString(22, QLatin1Char('F'))}),
             qPrintable(f.errorText()));
    f.selectPage(VersionTab);
    // The request's time must lie between these two readings, both included, because the whole
    // exchange can fit into one millisecond.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(f.executeAndWait());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(f.boxes().texts(), QStringList());

    // The request as traced: version 1, type 3, command 5, sequence 0, ID
    // 0x1234, PIN "ab", then the time of building.
    QByteArray request;
    QString line;
    QVERIFY(f.lastTrace(true, &request, &line));
    // The time differs from run to run, so it is zeroed here and checked on its own below. What
    // remains is 34 12 for the ID and 61 62 for "ab", followed by two zero bytes.
    QCOMPARE(masked(request, 13, 20),
             QByteArray::fromHex("010305000000003412616200000000000000000000"));
    QVERIFY(timeField(request) >= before && timeField(request) <= after);
    QVERIFY2(line.contains(QStringLiteral(" <127.0.0.1:%1> <- 0x").arg(f.sim().commandPort())),
             qPrintable(line));

    // What the door phone got: the same bytes with the sequence stamped in.
    QByteArray arrived;
    // The wait passes over other datagrams: it looks for type 3 and command 5 and gives up after
    // 5000 ms. The size check comes first because at() must not go past the end.
    QVERIFY(f.sim().waitForReceived(
            [](const QByteArray &d) { return d.size() >= 3 && d.at(1) == 3 && d.at(2) == 5; }, 5000,
            &arrived));
    // Bytes 3 to 6 hold the sequence, which is still zero in the traced request. With them cleared
    // the two must agree in full, the time included.
    QCOMPARE(masked(arrived, 3, 6), request);

    // The answer as traced is the one the door phone sent.
    QByteArray answer;
    QVERIFY(f.lastTrace(false, &answer));
    QVERIFY(f.sim().sent().contains(answer));
    // 22 bytes of header and 24 of payload.
    QCOMPARE(answer.size(), 46);
    QCOMPARE(f.widget<QLineEdit>("leFirmwareVersion2")->text(), QStringLiteral("Lemmar-1(7) v2.3"));
    QCOMPARE(f.widget<QLineEdit>("leProcessorModel2")->text(), QStringLiteral("0ABC01"));
    QCOMPARE(f.widget<QLineEdit>("leSerialNumber2")->text(), QString(22, QLatin1Char('F')));
    // The processor and serial fields stay hidden.
    QVERIFY(!f.widget<QLineEdit>("leProcessorModel2")->isVisible());
    QVERIFY(!f.widget<QLineEdit>("leSerialNumber2")->isVisible());
    QVERIFY(f.isReady());
}

// The payload starts at byte 22 of the answer: the type, two version bytes, one byte skipped,
// three of the processor, one skipped and eleven of the serial. So 05 01 02 gives type 5 and v1.2.
// The EE fillers would show up in a field that was read from the wrong place.
void TstVersion::answerPayload_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<QString>("serial");
    // Bytes 25, 29 and 41..45 are not read.
    QTest::newRow("exactly 46 bytes") << "050102EE0ABC01EE00112233445566778899AAEEEEEEEEEE"
                                      << "Dormikon-C(5) v1.2"
                                      << "0ABC01"
                                      << "00112233445566778899AA";
    // Type 0 has no model name, so the text shows the bare number and leaves out the "v".
    QTest::newRow("type 0") << "000405000000000000000000000000000000000000000000"
                            << "Тип 0 4.5"
                            << "000000"
                            << "0000000000000000000000";
    QTest::newRow("longer than needed")
            << "02FF00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0102030405"
            << "Dormikon-B(2) v255.0"
            << "FFFFFF" << QString(22, QLatin1Char('F'));
}

void TstVersion::answerPayload()
{
    QFETCH(QString, payload);
    QFETCH(QString, version);
    QFETCH(QString, processor);
    QFETCH(QString, serial);
    WindowFixture f;
    QVERIFY2(f.connectOneAddress({"--answer-payload", payload}), qPrintable(f.errorText()));
    f.selectPage(VersionTab);
    QVERIFY(f.executeAndWait());
    QCOMPARE(f.boxes().texts(), QStringList());
    QByteArray answer;
    QVERIFY(f.lastTrace(false, &answer));
    // First makes sure that the simulated door phone really sent the given payload, so a wrong
    // field below is down to the reading of it.
    QCOMPARE(answer.mid(22), QByteArray::fromHex(payload.toLatin1()));
    QCOMPARE(f.widget<QLineEdit>("leFirmwareVersion2")->text(), version);
    QCOMPARE(f.widget<QLineEdit>("leProcessorModel2")->text(), processor);
    QCOMPARE(f.widget<QLineEdit>("leSerialNumber2")->text(), serial);
    QVERIFY(f.isReady());
}

DORMIKON_WINDOW_TEST_MAIN(TstVersion)

#include "tst_version.moc"
