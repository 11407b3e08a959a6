// Each command's logic without a window or a socket: the requests pinned
// against literal bytes, and every answer reader against the command
// server's codes, short answers, refusals and good answers, with the failure
// texts that the operator sees.
#include "answercheck.h"
#include "carriedimage.h"
#include "controlcommand.h"
#include "maccommand.h"
#include "netsettingscommand.h"
#include "versioncommand.h"

#include <QtTest>

using namespace Protocol;

namespace {

// Spaces in the literal only group the digits, so "0A BC 01" gives the three bytes 0A, BC and 01.
// Callers can therefore space fields as they like, and adjacent string literals may join without a
// space.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The time 0x0102030405060708 ms, ID 0x0205, PIN "1234".
constexpr qint64 Time = 0x0102030405060708LL;
constexpr quint16 Id = 0x0205;
// Sent lowest byte first, this value becomes 31 32 33 34, the characters "1234" in reading order.
// The ID above goes out the same way, as 05 02.
const quint32 Pin = 0x34333231;
// The eighteen bytes that follow the command byte in each expected request: four zero bytes, the
// ID, the PIN and the eight-byte time, the last three lowest byte first. They are written out by
// hand and not computed from the constants, so a change of byte order in the request builders
// cannot hide here.
const char HeaderTail[] = "0000 0000 0502 31323334 0807060504030201";

// Builds the expected request: the bytes 01 03, the command, then the fixed tail, 21 bytes in
// total, with the command's own parameters after them. A command without parameters, such as "05",
// is thus exactly 21 bytes long.
QByteArray requestHex(const char *command, const char *params = "")
{
    return hex((QByteArray("01 03 ") + command + " " + HeaderTail + " " + params).constData());
}

// An answer of `size` bytes to command `command` with result code `result`;
// the payload bytes count up from 0x40.
QByteArray answer(quint8 command, quint8 result, int size)
{
    // The buffer has exactly the requested length, and each write below is guarded by it, so the
    // same helper also makes answers cut off in the middle of the header.
    QByteArray bytes(size, '\0');
    const QByteArray head = hex("01 04 00 07000000 0502 31323334");
    // The 13 head bytes cover offsets 0 to 12. From there the value depends on the offset: offset
    // 13 gets 0x37 until the result code replaces it, and offset 22, the first payload byte, gets
    // 0x40.
    for (int i = 0; i < size; ++i)
        bytes[i] = i < head.size() ? head.at(i) : char(0x40 + i - 22);
    if (size > 2)
        bytes[2] = char(command);
    // Offset 13 exists only from 14 bytes on; a 13-byte answer therefore carries no result code at
    // all, whatever the caller passed.
    if (size > 13)
        bytes[13] = char(result);
    return bytes;
}

// The outcome of a reader as one comparable line: "ok" or kind, code and text.
template<typename T>
QString outcome(const CommandResult<T> &result)
{
    if (result)
        return QStringLiteral("ok");
    const CommandFailure &f = result.failure();
    // The message is substituted last, so a percent sign with a digit inside it cannot be taken
    // for a place marker by a later arg() call.
    return QStringLiteral("%1 %2 %3 %4")
            .arg(CommandFailure::kindName(f.kind()))
            .arg(f.transportCode())
            .arg(f.resultCode())
            .arg(f.message());
}

// A transport failure keeps its negative code, and the result code stays at -1 because no answer
// was read. For example, a time-out gives "transport -1 -1" and then the text.
QString transportLine(qint32 code, const char *text)
{
    return QStringLiteral("transport %1 -1 %2").arg(code).arg(QString::fromUtf8(text));
}

// A refusal is the opposite case: the datagram arrived, so the transport code is 0 and the result
// code is the one the command server sent.
QString refusedLine(int code, const QString &text)
{
    return QStringLiteral("refused 0 %1 %2").arg(code).arg(text);
}

// Two different size failures. This one means that the answer is shorter than the 22 bytes common
// to the commands; the next means that a positive answer has that header but too little payload
// for its command. Neither reports a result code, hence -1 in both.
const QString answerSize = QStringLiteral("bad-answer 0 -1 Неверный размер пакета ответа.");
const QString positiveSize =
        QStringLiteral("bad-answer 0 -1 Неверный размер пакета положительного ответа.");

} // namespace

class TestCommandLogic : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void controlCodes_data();
    void controlCodes();
    void controlWords_data();
    void controlWords();
    void pinRule_data();
    void pinRule();
    void commonChecks_data();
    void commonChecks();
    void versionAnswer_data();
    void versionAnswer();
    void versionTexts_data();
    void versionTexts();
    void controlAnswer_data();
    void controlAnswer();
    void settingsAnswer_data();
    void settingsAnswer();
    void settingsRecordFromForm();
    void settingsFormRoundTrip();
    void pinTexts_data();
    void pinTexts();
    void carriedImageWithoutResources();
};

void TestCommandLogic::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("version") << versionRequest(Id, Pin, Time) << requestHex("05");
    // The values differ as far as possible so that swapped fields show in the bytes: call,
    // speaker, microphone, the three relays, then the rate index. The closing 01 in the expected
    // bytes comes from no field set here.
    ControlParams control;
    control.call = 0x01;
    control.speaker = 0xFF;
    control.microphone = 0x00;
    control.relay1 = 0xFD;
    control.relay2 = 0xFE;
    control.relay3 = 0xFF;
    control.rateIndex = 2;
    QTest::newRow("control") << controlRequest(Id, Pin, control, Time)
                             << requestHex("06", "01 FF 00 FD FE FF 02 01");
    QTest::newRow("settings read") << settingsReadRequest(Id, Pin, Time) << requestHex("0B");
    // The six address bytes go out in the order given and are followed by two zero bytes, which
    // makes eight bytes of parameters.
    QTest::newRow("MAC") << macRequest(Id, Pin, hex("001A2B3C4D5E"), Time)
                         << requestHex("03", "00 1A 2B 3C 4D 5E 00 00");

    NetSettingsForm form;
    form.deviceIp = QStringLiteral("192.168.1.20");
    form.subnetMask = QStringLiteral("255.255.255.0");
    form.gateway = QStringLiteral("192.168.1.1");
    form.serverIp = QStringLiteral("192.168.1.2");
    form.serverPort = 5757; // 0x167D
    form.devicePort = 5759; // 0x167F
    form.soundPort = 5760; // 0x1680
    form.deviceNumber = 0x0102;
    form.pin = QStringLiteral("ab");
    form.authorizationTimeout = 30;
    // The three relay flags and the emergency flag share one byte. Relays 1 and 3 set bits 0 and
    // 2, the emergency flag sets bit 3, so 1 + 4 + 8 gives the 0D expected below.
    form.relayNormallyClosed = {{true, false, true}};
    form.relay1Emergency = true;
    form.microphoneVolume = 2;
    form.speakerVolume = 63;
    form.echoEnabled = true;
    form.echoThreshold = 7;
    form.echoTimeoutMs = 450; // truncated to 4
    form.noiseEnabled = false;
    form.noiseThreshold = 3; // off: sent as 0
    form.noiseTimeoutMs = 3000;
    form.callTimeoutEnabled = true;
    form.callTimeout = 255;
    // The record is 37 bytes long and mixes byte orders: addresses go first octet first (192 is
    // C0), while ports and the device number go low byte first (5757 is 7D 16). Timeouts are in
    // units of 100 ms, so 3000 becomes 1E. The noise timeout is still sent although noise is off;
    // only its threshold becomes 0.
    QTest::newRow("settings write")
            << settingsWriteRequest(Id, Pin, recordFromForm(form), Time)
            << requestHex("02",
                          "C0A80114 FFFFFF00 C0A80101 C0A80102 7D16 7F16 8016 0201 61620000"
                          "1E 0D 02 3F 07 04 00 1E FF");
}

void TestCommandLogic::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    // Both sides are turned into spaced hexadecimal text so that a mismatch is printed as readable
    // bytes.
    QCOMPARE(request.toHex(' '), expected.toHex(' '));
}

void TestCommandLogic::controlCodes_data()
{
    QTest::addColumn<bool>("relay");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("code");

    QTest::newRow("switch unchanged") << false << 0 << 0 << 0x00;
    QTest::newRow("switch on") << false << 1 << 0 << 0x01;
    QTest::newRow("switch off") << false << 2 << 0 << 0xFF;
    // An index outside the list, above or below, must mean "unchanged" and not switch anything.
    // The relay list is checked the same way with index 4.
    QTest::newRow("switch beyond") << false << 3 << 0 << 0x00;
    QTest::newRow("switch none") << false << -1 << 0 << 0x00;
    QTest::newRow("relay unchanged") << true << 0 << 5 << 0x00;
    // 253 is the longest time a relay can be given, because 0xFE and 0xFF already mean "permanent"
    // and "off".
    QTest::newRow("relay 253 s") << true << 1 << 253 << 0xFD;
    QTest::newRow("relay 1 s") << true << 1 << 1 << 0x01;
    // Clamping matters here: 300 merely cut to one byte would be 44 seconds.
    QTest::newRow("relay seconds clamped high") << true << 1 << 300 << 0xFD;
    // Without the lower limit, 0 seconds would produce the code 0x00, which means that the relay
    // is left unchanged.
    QTest::newRow("relay seconds clamped low") << true << 1 << 0 << 0x01;
    QTest::newRow("relay permanent") << true << 2 << 7 << 0xFE;
    QTest::newRow("relay off") << true << 3 << 7 << 0xFF;
    QTest::newRow("relay beyond") << true << 4 << 7 << 0x00;
}

void TestCommandLogic::controlCodes()
{
    QFETCH(bool, relay);
    QFETCH(int, index);
    QFETCH(int, seconds);
    QFETCH(int, code);
    // The switch rows carry a seconds value only to fill the column; switchCode() does not take
    // it.
    QCOMPARE(int(relay ? relayCode(index, seconds) : switchCode(index)), code);
}

void TestCommandLogic::controlWords_data()
{
    // The command line's words give the codes of the window's rows.
    QTest::addColumn<bool>("relay");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("code"); // -1: refused
    QTest::newRow("switch on") << false << "on" << int(switchCode(1));
    QTest::newRow("switch off") << false << "off" << int(switchCode(2));
    QTest::newRow("switch seconds") << false << "5" << -1;
    QTest::newRow("switch other") << false << "ON" << -1;
    QTest::newRow("relay on") << true << "on" << int(relayCode(2, 0));
    QTest::newRow("relay off") << true << "off" << int(relayCode(3, 0));
    QTest::newRow("relay 5 s") << true << "5" << int(relayCode(1, 5));
    QTest::newRow("relay 253 s") << true << "253" << int(relayCode(1, 253));
    QTest::newRow("relay 254 s") << true << "254" << -1;
    QTest::newRow("relay 0 s") << true << "0" << -1;
    QTest::newRow("relay empty") << true << "" << -1;
}

void TestCommandLogic::controlWords()
{
    QFETCH(bool, relay);
    QFETCH(QString, word);
    QFETCH(int, code);
    quint8 got = 0x42;
    const bool ok = relay ? relayCodeFromWord(word, &got) : switchCodeFromWord(word, &got);
    QCOMPARE(ok, code >= 0);
    if (ok)
        QCOMPARE(int(got), code);
}

void TestCommandLogic::pinRule_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("four digits") << "1234" << true;
    QTest::newRow("space and tilde") << " ~a!" << true;
    QTest::newRow("five") << "12345" << false;
    QTest::newRow("tab") << "1\t" << false;
    QTest::newRow("DEL") << QString(QChar(0x7F)) << false;
    QTest::newRow("Latin-1") << QString(QChar(0xE9)) << false;
    QTest::newRow("Cyrillic") << QStringLiteral("пин") << false;
}

void TestCommandLogic::pinRule()
{
    QFETCH(QString, pin);
    QFETCH(bool, valid);
    QCOMPARE(isValidPin(pin), valid);
}

void TestCommandLogic::commonChecks_data()
{
    // Every reader runs these checks first; each row runs all five readers.
    QTest::addColumn<qint32>("error");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("expected");

    QTest::newRow("time-out") << qint32(CommandTimeout) << QByteArray()
                              << transportLine(-1, "Истекло время ожидания ответа.");
    QTest::newRow("too short to send") << qint32(CommandTooShort) << QByteArray()
                                       << transportLine(-2, "Неверный пакет для отправки команды.");
    QTest::newRow("cancelled") << qint32(CommandCancelled) << QByteArray()
                               << transportLine(-3, "Выполнение команды прервано пользователем.");
    QTest::newRow("bad destination") << qint32(CommandBadDestination) << QByteArray()
                                     << transportLine(-5, "Некорректный 'адрес:порт' домофона.");
    // 13 bytes end just before the result code and 21 bytes are one short of the minimum, so the
    // pair covers both a missing code and the exact limit.
    QTest::newRow("13 bytes") << qint32(CommandOk) << answer(5, 0, 13) << answerSize;
    QTest::newRow("21 bytes") << qint32(CommandOk) << answer(5, 0, 21) << answerSize;
    // 80 bytes is longer than the longest payload limit tested here, 59 bytes for settings. A size
    // complaint is thus ruled out for each reader, and the result code alone decides the outcome.
    QTest::newRow("wait") << qint32(CommandOk) << answer(5, 1, 80)
                          << refusedLine(1, QStringLiteral("Ждите ответа 4 сек."));
    QTest::newRow("wrong PIN") << qint32(CommandOk) << answer(5, 3, 80)
                               << refusedLine(3, QStringLiteral("Неверный логин или пароль."));
    QTest::newRow("unknown command") << qint32(CommandOk) << answer(5, 255, 80)
                                     << refusedLine(255, QStringLiteral("Неизвестная команда."));
    // The text of an unlisted code shows it twice, in decimal and in hexadecimal: 0xAB is 171.
    QTest::newRow("unrecognised 0xAB")
            << qint32(CommandOk) << answer(5, 0xAB, 80)
            << refusedLine(0xAB, QStringLiteral("Неопознанная ошибка 171 (0xAB)."));
}

void TestCommandLogic::commonChecks()
{
    QFETCH(qint32, error);
    QFETCH(QByteArray, datagram);
    QFETCH(QString, expected);

    QCOMPARE(outcome(checkAnswer(error, datagram)), expected);
    QCOMPARE(outcome(readVersionAnswer(error, datagram)), expected);
    QCOMPARE(outcome(readControlAnswer(error, datagram)), expected);
    QCOMPARE(outcome(readSettingsAnswer(error, datagram)), expected);
    QCOMPARE(outcome(readSettingsWriteAnswer(error, datagram)), expected);
    QCOMPARE(outcome(readMacAnswer(error, datagram)), expected);

    const CommandStatus status = checkAnswer(error, datagram);
    // In these rows traced() is false just for the 13-byte and 21-byte answers. Transport failures
    // and refusals with a full header both count as traced.
    QCOMPARE(status.failure().traced(), error != CommandOk || datagram.size() >= 22);
    QCOMPARE(status.failure().cancelled(), error == CommandCancelled);
}

void TestCommandLogic::versionAnswer_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("fields"); // type and version, processor, serial

    QByteArray full = answer(5, 0, 46);
    // The 19 bytes fill offsets 22 to 40: type, two version bytes, a gap, three processor bytes, a
    // gap and eleven serial bytes. The gaps hold EE so that a field read one byte off shows up in
    // the text.
    full.replace(22, 19, hex("07 02 03 EE 0A BC 01 EE FF FF FF FF FF FF FF FF FF FF FF"));
    QTest::newRow("46 bytes") << full << "ok"
                              << QStringList {"Lemmar-1(7) v2.3", "0ABC01",
                                              "FFFFFFFFFFFFFFFFFFFFFF"};
    // The fields end at offset 40, yet 45 bytes are still refused: the limit is the full 46-byte
    // answer and not the last byte in use.
    QTest::newRow("45 bytes") << full.left(45) << positiveSize << QStringList();
    QTest::newRow("22 bytes") << full.left(22) << positiveSize << QStringList();
    QByteArray typeZero = full;
    typeZero[22] = 0;
    QTest::newRow("type 0") << typeZero << "ok"
                            << QStringList {"Тип 0 2.3", "0ABC01", "FFFFFFFFFFFFFFFFFFFFFF"};
}

void TestCommandLogic::versionAnswer()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, expected);
    QFETCH(QStringList, fields);

    const CommandResult<VersionReport> result = readVersionAnswer(CommandOk, datagram);
    QCOMPARE(outcome(result), expected);
    // A failed result has no value to read, so the rows that expect a failure stop here and leave
    // their field list empty.
    if (!result)
        return;
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    QCOMPARE((QStringList {result.value().typeVersion, result.value().processorModel,
                           result.value().serialNumber}),
             fields);
}

void TestCommandLogic::versionTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Тип 0 4.2";
    QTest::newRow("1") << 1 << "Dormikon-A(1) v4.2";
    QTest::newRow("2") << 2 << "Dormikon-B(2) v4.2";
    QTest::newRow("3") << 3 << "Dormikon-A(3) v4.2";
    QTest::newRow("4") << 4 << "Dormikon-B(4) v4.2";
    QTest::newRow("5") << 5 << "Dormikon-C(5) v4.2";
    QTest::newRow("6") << 6 << "Dormikon-D(6) v4.2";
    QTest::newRow("7") << 7 << "Lemmar-1(7) v4.2";
    // Types 1 to 7 have a name; those on either side, 0 and 8, and the highest byte value fall
    // back to the bare number, without the "v" before the version.
    QTest::newRow("8") << 8 << "Тип 8 4.2";
    QTest::newRow("255") << 255 << "Тип 255 4.2";
}

void TestCommandLogic::versionTexts()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QCOMPARE(typeVersionText(quint8(type), 4, 2), text);
    // With these two flags the bytes come out last first and in lower case. The processor field
    // above shows the other form, first byte first and in upper case.
    QCOMPARE(bytesToHex(hex("0A BC 01"), true, false), QStringLiteral("01bc0a"));
}

void TestCommandLogic::controlAnswer_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<int>("status0");
    QTest::addColumn<int>("status1");

    QByteArray withStatus = answer(6, 0, 24);
    withStatus[22] = char(0xC9);
    withStatus[23] = char(0x01);
    QTest::newRow("24 bytes") << withStatus << true << 0xC9 << 0x01;
    QTest::newRow("22 bytes: no status") << answer(6, 0, 22) << false << 0 << 0;
    // One status byte alone is not used: offset 22 holds 0x40 here, but status0 must still read 0.
    // The answer itself counts as good, unlike a short version answer.
    QTest::newRow("23 bytes: no status") << answer(6, 0, 23) << false << 0 << 0;
}

void TestCommandLogic::controlAnswer()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, hasStatus);
    QFETCH(int, status0);
    QFETCH(int, status1);

    const CommandResult<ControlReport> result = readControlAnswer(CommandOk, datagram);
    QVERIFY(result.ok());
    QCOMPARE(result.value().hasStatus, hasStatus);
    QCOMPARE(int(result.value().status0), status0);
    QCOMPARE(int(result.value().status1), status1);
    // 0xC9 is 1100 1001 in binary, so bits 0, 3, 6 and 7 are set. The flags expected to be clear
    // belong to bits 1, 2, 4 and 5.
    if (hasStatus) {
        // 0xC9: call, relay 1, sensors 2 and 3; 0x01: the button.
        const StatusFlags flags = result.value().flags();
        QVERIFY(flags.call && flags.relay1 && flags.sensor2 && flags.sensor3 && flags.sensor1);
        QVERIFY(!flags.microphone && !flags.speaker && !flags.relay2 && !flags.relay3);
    }
}

void TestCommandLogic::settingsAnswer_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("expected");

    const QByteArray record = hex("7F000001 FF000000 00000000 7F000002 7D16 7F16 8016 0201 "
                                  "61620000 1E 0D 02 3F 07 04 00 1E FF");
    // 22 header bytes and the 37-byte record make 59, the smallest positive answer that is
    // accepted; the next row takes one byte away.
    QByteArray full = answer(11, 0, 22) + record;
    QTest::newRow("59 bytes") << full << "ok";
    QTest::newRow("58 bytes") << full.left(58) << positiveSize;
    QTest::newRow("22 bytes") << full.left(22) << positiveSize;
}

void TestCommandLogic::settingsAnswer()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, expected);

    const CommandResult<NetSettingsRecord> result = readSettingsAnswer(CommandOk, datagram);
    QCOMPARE(outcome(result), expected);
    if (!result)
        return;
    const NetSettingsForm form = formFromRecord(result.value());
    QCOMPARE(form.deviceIp, QStringLiteral("127.0.0.1"));
    QCOMPARE(form.subnetMask, QStringLiteral("255.0.0.0"));
    QCOMPARE(form.gateway, QStringLiteral("0.0.0.0"));
    QCOMPARE(form.serverIp, QStringLiteral("127.0.0.2"));
    QCOMPARE(form.serverPort, quint16(5757));
    QCOMPARE(form.devicePort, quint16(5759));
    QCOMPARE(form.soundPort, quint16(5760));
    QCOMPARE(form.deviceNumber, quint16(0x0102));
    QCOMPARE(form.pin, QStringLiteral("ab"));
    QCOMPARE(int(form.authorizationTimeout), 30);
    // The relay byte is 0D, binary 1101: bits 0 and 2 mark relays 1 and 3 as normally closed, and
    // bit 3 is the emergency flag checked next.
    QCOMPARE(form.relayNormallyClosed, (std::array<bool, 3> {{true, false, true}}));
    QVERIFY(form.relay1Emergency);
    QCOMPARE(int(form.microphoneVolume), 2);
    QCOMPARE(int(form.speakerVolume), 63);
    QVERIFY(form.echoEnabled);
    QCOMPARE(int(form.echoThreshold), 7);
    // The record holds 4 units of 100 ms. A form value of 450 is also sent as 4, so it would come
    // back as 400.
    QCOMPARE(form.echoTimeoutMs, 400);
    QVERIFY(!form.noiseEnabled); // a zero threshold switches it off
    QCOMPARE(form.noiseTimeoutMs, 3000);
    QVERIFY(form.callTimeoutEnabled);
    QCOMPARE(int(form.callTimeout), 255);
    // Written back unchanged, the record is the same bytes.
    QCOMPARE(recordFromForm(form).toBytes().toHex(), datagram.mid(22).toHex());
}

void TestCommandLogic::settingsRecordFromForm()
{
    // Switched off, a value goes out as 0 whatever the form holds.
    NetSettingsForm form;
    form.deviceIp = QStringLiteral("10.0.0.1");
    form.subnetMask = form.gateway = form.serverIp = form.deviceIp;
    form.echoEnabled = form.noiseEnabled = form.callTimeoutEnabled = false;
    // A nonzero value in each field proves that the switch, and not an empty field, makes the
    // record's byte 0.
    form.echoThreshold = form.noiseThreshold = form.callTimeout = 9;
    const NetSettingsRecord record = recordFromForm(form);
    QCOMPARE(int(record.echoThreshold), 0);
    QCOMPARE(int(record.noiseThreshold), 0);
    QCOMPARE(int(record.callTimeout), 0);
    QCOMPARE(record.deviceIp, 0x0A000001u);
}

void TestCommandLogic::settingsFormRoundTrip()
{
    NetSettingsRecord record;
    record.deviceIp = 0xC0A8007F;
    record.pin = pinFromText(QStringLiteral("9z"));
    record.echoThreshold = 10;
    record.echoTimeout = 30;
    // The thresholds and the call timeout set here are nonzero on purpose. Zero reads back as
    // "switched off", so it could not show that the value itself survives the round trip.
    record.callTimeout = 1;
    record.relayModes = 0xF2; // bits 4-7 are not part of the form
    const NetSettingsRecord back = recordFromForm(formFromRecord(record));
    QCOMPARE(back.relayModes, quint8(0x02));
    // The known difference is removed from the original first, so the byte comparison below covers
    // the remaining fields.
    record.relayModes = 0x02;
    QCOMPARE(back.toBytes().toHex(), record.toBytes().toHex());
}

void TestCommandLogic::pinTexts_data()
{
    QTest::addColumn<quint32>("pin");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "";
    QTest::newRow("four") << 0x34333231u << "1234";
    QTest::newRow("two") << 0x00006261u << "ab";
    // The low byte is the first character: this value reads 31 32 00 31, and the 31 behind the
    // zero byte is dropped.
    QTest::newRow("stops at 0") << 0x31003231u << "12";
    QTest::newRow("stops at 0x80") << 0x31803231u << "12";
    // The low byte FF comes first, so reading stops at once and the three digits above it are
    // lost.
    QTest::newRow("first high") << 0x313233FFu << "";
}

void TestCommandLogic::pinTexts()
{
    QFETCH(quint32, pin);
    QFETCH(QString, text);
    QCOMPARE(pinText(pin), text);
}

void TestCommandLogic::carriedImageWithoutResources()
{
    // This program carries no images: every type reads "?".
    for (int type = 0; type < 256; ++type) {
        const CarriedImage image = CarriedImage::forType(quint8(type));
        // The loop covers each possible type byte, so an unknown type must give an unknown image
        // and the text "?" without failing.
        QCOMPARE(image.known(), type >= 1 && type <= 7);
        QCOMPARE(carriedImageVersion(quint8(type)), QStringLiteral("?"));
    }
    // The chunk count and the path depend on the type alone and are available even though no image
    // can be loaded here.
    QCOMPARE(CarriedImage::forType(2).chunkCount(), 128);
    QCOMPARE(CarriedImage::forType(7).chunkCount(), 256);
    QCOMPARE(CarriedImage::forType(4).path(), QStringLiteral(":/firmware/dormikon_3_4.bin"));
    const CommandResult<QByteArray> missing = CarriedImage::forType(4).load();
    QVERIFY(!missing.ok());
    QCOMPARE(missing.failure().kind(), CommandFailure::Kind::Image);
    // Only the start of the message is compared, up to the quotation mark; what follows it is left
    // open.
    QVERIFY(missing.failure().message().startsWith(QStringLiteral("Ошибка открытия файла: \"")));
}

QTEST_GUILESS_MAIN(TestCommandLogic)
#include "tst_commandlogic.moc"
