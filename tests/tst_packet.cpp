// Wire layouts of the door-phone protocol pinned against literal bytes: the
// packet header, requests, registrations and their acknowledgement, answer
// matching, the texts of result and error codes, and the command payloads.
#include "commands.h"
#include "packet.h"

#include <QtTest>

using namespace Protocol;

namespace {

// Spaces only group the digits. Bytes are written in wire order, so a little-endian number has its
// low byte first, as in 0A000000 for 10. QByteArray::fromHex skips characters that are not hex
// digits, so a typo shortens the result instead of failing here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// 43-byte registration: sequence 0x0000000A, ID 5, PIN "1234", type 7,
// version 2.5, filler 0xAA, events 11 22 33 44, status 5A and `status1`.
QByteArray registration(quint8 status1 = 0x03)
{
    // These 16 bytes end with the type at offset 13 and the version at 14 and 15. The filler then
    // covers 16 to 36, the four events 37 to 40, the first status byte 41 and `status1` 42, the
    // last byte a registration needs.
    QByteArray bytes = hex("01 01 00 0A000000 0500 31323334 07 02 05");
    bytes.append(QByteArray(21, char(0xAA)));
    bytes.append(hex("11 22 33 44 5A"));
    bytes.append(char(status1));
    return bytes;
}

} // namespace

// Qt Test runs the private slots in declaration order and treats a slot ending in _data as the row
// source for its namesake, not as a test. The class has no data members, so no test depends on
// another having run. Q_OBJECT in a .cpp file is what makes the .moc include at the end necessary.
class TestPacket : public QObject
{
    Q_OBJECT

private slots:
    void fieldReaders_data();
    void fieldReaders();
    void header();
    void requestHeader();
    void pinText_data();
    void pinText();
    void sequenceStamp();
    void registrationAck();
    void registrationFields();
    void registrationRefused_data();
    void registrationRefused();
    void codecBits_data();
    void codecBits();
    void answerMatching_data();
    void answerMatching();
    void resultCodeTexts_data();
    void resultCodeTexts();
    void commandErrorTexts_data();
    void commandErrorTexts();
    void answerLayout();
    void versionAnswer();
    void controlLayout();
    void netSettingsRecord();
    void netSettingsShort();
    void macParams();
};

void TestPacket::fieldReaders_data()
{
    // QFETCH looks columns up by name at run time, so the names and types here must agree with
    // those in the test function.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("value");

    // The last byte has its top bit set, so a reader that sign-extends would return -120 instead
    // of 0x88 in the first row.
    const QByteArray bytes = hex("01 02 03 04 05 06 07 88");
    QTest::newRow("u8") << bytes << 7 << 1 << qint64(0x88);
    QTest::newRow("u16 little-endian") << bytes << 0 << 2 << qint64(0x0201);
    QTest::newRow("u16 at the end") << bytes << 6 << 2 << qint64(0x8807);
    QTest::newRow("u32 little-endian") << bytes << 1 << 4 << qint64(0x05040302);
    QTest::newRow("i64 negative") << bytes << 0 << 8 << qint64(0x8807060504030201ULL);
    // A field that does not fit entirely yields 0, never a partial value: two bytes at offset 7
    // give 0, not 0x88. Zero is therefore also what a missing field looks like, and a caller that
    // must tell them apart has to check the length first.
    QTest::newRow("u8 past the end") << bytes << 8 << 1 << qint64(0);
    QTest::newRow("u16 across the end") << bytes << 7 << 2 << qint64(0);
    QTest::newRow("u32 across the end") << bytes << 5 << 4 << qint64(0);
    QTest::newRow("i64 across the end") << bytes << 1 << 8 << qint64(0);
    QTest::newRow("negative offset") << bytes << -1 << 2 << qint64(0);
    QTest::newRow("empty") << QByteArray() << 0 << 4 << qint64(0);
}

void TestPacket::fieldReaders()
{
    QFETCH(QByteArray, data);
    QFETCH(int, offset);
    QFETCH(int, width);
    QFETCH(qint64, value);
    // The width picks the reader. QCOMPARE needs both sides to have one type, hence the casts to
    // qint64, which holds every unsigned 8, 16 and 32-bit value unchanged. Any width other than 1,
    // 2 or 4 lands in the 64-bit reader.
    switch (width) {
    case 1:
        QCOMPARE(qint64(readU8(data, offset)), value);
        break;
    case 2:
        QCOMPARE(qint64(readU16(data, offset)), value);
        break;
    case 4:
        QCOMPARE(qint64(readU32(data, offset)), value);
        break;
    default:
        QCOMPARE(readI64(data, offset), value);
    }
}

void TestPacket::header()
{
    // The version is left unset on purpose: the leading 01 in the expected bytes pins the default.
    PacketHeader header;
    header.type = Answer;
    header.command = CommandControl;
    header.sequence = 0xA1B2C3D4;
    header.deviceId = 0xFFFE;
    // The first character goes into the low byte, so "ab" becomes 0x6261 and is sent as 61 62 00
    // 00.
    header.pin = pinFromText(QStringLiteral("ab"));
    const QByteArray bytes = hex("01 04 06 D4C3B2A1 FEFF 61620000");
    QCOMPARE(header.toBytes(), bytes);

    PacketHeader parsed;
    // Bytes after the 13-byte header do not stop it from parsing, which lets whole datagrams be
    // passed in.
    QVERIFY(PacketHeader::parse(bytes + "tail", &parsed));
    QCOMPARE(parsed.version, quint8(1));
    QCOMPARE(parsed.type, quint8(Answer));
    QCOMPARE(parsed.command, quint8(CommandControl));
    QCOMPARE(parsed.sequence, 0xA1B2C3D4u);
    QCOMPARE(parsed.deviceId, quint16(0xFFFE));
    QCOMPARE(parsed.pin, 0x6261u);

    // One byte short of a header must fail and leave the output alone; 99 is a marker that any
    // write to the command field would replace.
    PacketHeader untouched;
    untouched.command = 99;
    QVERIFY(!PacketHeader::parse(bytes.left(12), &untouched));
    QCOMPARE(untouched.command, quint8(99));
}

void TestPacket::requestHeader()
{
    // The header is 13 common bytes plus an 8-byte time. The sequence stays zero here and is
    // filled in separately by stampSequence.
    const QByteArray request = buildRequestHeader(
            CommandControl, 0x1234, pinFromText(QStringLiteral("12ab")), 0x0102030405060708);
    QCOMPARE(request, hex("01 03 06 00000000 3412 31326162 0807060504030201"));
    QCOMPARE(request.size(), RequestHeaderSize);

    // The time is signed milliseconds since the epoch.
    QCOMPARE(buildRequestHeader(CommandReadSettings, 0, 0, -2),
             hex("01 03 0B 00000000 0000 00000000 FEFFFFFFFFFFFFFF"));
}

void TestPacket::pinText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("four characters") << QStringLiteral("1234") << hex("31323334");
    QTest::newRow("two characters") << QStringLiteral("ab") << hex("61620000");
    QTest::newRow("empty") << QString() << hex("00000000");
    // Text is cut to four characters and shorter text is padded with zero bytes, so the field
    // always has the same width.
    QTest::newRow("longer text cut") << QStringLiteral("abcdef") << hex("61626364");
    // One character gives one byte: E9 here, where UTF-8 would give C3 A9 and push the "z" along.
    QTest::newRow("Latin-1") << QString::fromLatin1("\xE9z") << hex("E97A0000");
}

void TestPacket::pinText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QByteArray bytes;
    appendU32(bytes, pinFromText(text));
    QCOMPARE(bytes, wire);
}

void TestPacket::sequenceStamp()
{
    QByteArray request = buildRequestHeader(CommandQueryVersion, 1, 0, 0);
    // All bits are set first so that the second stamp proves it overwrites all four bytes; any
    // byte it skipped would still read FF.
    stampSequence(request, 0xFFFFFFFF);
    QCOMPARE(request.mid(3, 4), hex("FFFFFFFF"));
    stampSequence(request, 0x00000102);
    QCOMPARE(request.left(7), hex("01 03 05 02010000"));
    QCOMPARE(request.size(), RequestHeaderSize);

    // The sequence occupies offsets 3 to 6, so a five-byte buffer holds only part of it. It must
    // be neither partly written nor extended.
    QByteArray tooShort = hex("01 03 05 0000");
    stampSequence(tooShort, 7);
    QCOMPARE(tooShort, hex("01 03 05 0000"));
}

void TestPacket::registrationAck()
{
    QByteArray reg = registration();
    // The sequence is replaced with four different bytes because the acknowledgement must echo
    // them in the same order.
    reg.replace(3, 4, hex("01020304"));
    reg.append(hex("DEADBEEF")); // bytes after 42 are ignored
    // The acknowledgement repeats the 13 header bytes with the type changed to 02, then adds a
    // zero byte and the port, low byte first: 5758 is 0x167E, sent as 7E 16.
    const QByteArray ack = buildRegistrationAck(reg, 5758);
    QCOMPARE(ack, hex("01 02 00 01020304 0500 31323334 00 7E16"));
    QCOMPARE(ack.size(), RegistrationAckSize);

    QCOMPARE(buildRegistrationAck(reg, 0x0102).right(2), hex("0201"));
}

void TestPacket::registrationFields()
{
    QByteArray reg = registration();
    reg.append(hex("FFFF")); // bytes after 42 are ignored
    QVERIFY(isRegistration(reg));

    RegistrationInfo info;
    QVERIFY(parseRegistration(reg, &info));
    QCOMPARE(info.header.version, quint8(1));
    QCOMPARE(info.header.type, quint8(Registration));
    QCOMPARE(info.header.sequence, 10u);
    QCOMPARE(info.header.deviceId, quint16(5));
    QCOMPARE(info.header.pin, pinFromText(QStringLiteral("1234")));
    QCOMPARE(info.hardwareType, quint8(7));
    QCOMPARE(info.versionMajor, quint8(2));
    QCOMPARE(info.versionMinor, quint8(5));
    // Each event has its own value, so reading any of them from a neighbouring offset fails.
    QCOMPARE(info.powerEvent, quint8(0x11));
    QCOMPARE(info.buttonEvent, quint8(0x22));
    QCOMPARE(info.sensor1Event, quint8(0x33));
    QCOMPARE(info.sensor2Event, quint8(0x44));
    QCOMPARE(info.status0, quint8(0x5A));
    QCOMPARE(info.status1, quint8(0x03));
}

void TestPacket::registrationRefused_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // The two functions differ: parseRegistration accepts a full-length datagram even with another
    // version or type, while isRegistration refuses it. A successful parse alone does not prove
    // that the datagram is a registration.
    QTest::addColumn<bool>("parses");

    // Only `status1`, at offset 42, is missing, which makes this the longest length that must be
    // refused.
    QTest::newRow("42 bytes") << registration().left(42) << false;
    QTest::newRow("13 bytes") << registration().left(13) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QByteArray version2 = registration();
    version2[0] = 2;
    QTest::newRow("version 2") << version2 << true;
    QByteArray answerType = registration();
    answerType[1] = char(Answer);
    QTest::newRow("type 4") << answerType << true;
}

void TestPacket::registrationRefused()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, parses);
    QVERIFY(!isRegistration(datagram));
    RegistrationInfo info;
    QCOMPARE(parseRegistration(datagram, &info), parses);
}

void TestPacket::codecBits_data()
{
    QTest::addColumn<quint8>("status1");
    QTest::addColumn<bool>("alaw");
    QTest::addColumn<bool>("button");

    // Bit 0 is the button and bits 1 and 2 together form the codec number, where only 1 means
    // A-law. 0x06 gives 3 and so PCM, although bit 1 is set; 0xFA ends in binary 010, which gives
    // codec 1 and no button.
    QTest::newRow("0x02 A-law") << quint8(0x02) << true << false;
    QTest::newRow("0x00 PCM") << quint8(0x00) << false << false;
    QTest::newRow("0x04 PCM") << quint8(0x04) << false << false;
    QTest::newRow("0x06 PCM") << quint8(0x06) << false << false;
    QTest::newRow("0x03 A-law and button") << quint8(0x03) << true << true;
    QTest::newRow("0x01 PCM and button") << quint8(0x01) << false << true;
    QTest::newRow("0xFA A-law, high bits ignored") << quint8(0xFA) << true << false;
}

void TestPacket::codecBits()
{
    QFETCH(quint8, status1);
    QFETCH(bool, alaw);
    QFETCH(bool, button);
    RegistrationInfo info;
    QVERIFY(parseRegistration(registration(status1), &info));
    QCOMPARE(info.codec() == 1, alaw);
    QCOMPARE(info.buttonFlag(), button);
}

void TestPacket::answerMatching_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("answerType");
    QTest::addColumn<bool>("matches");

    const QByteArray sent = hex("01 03 06 11223344 0500 31323334 0807060504030201 00");
    const QByteArray answer = hex("01 04 06 11223344 0500 31323334 00 0000000000000000 0A00");
    // The array is taken by value, so the shared `answer` stays intact between rows. Flipping one
    // bit guarantees a different byte whatever was there: version 01 becomes 41.
    auto changed = [](QByteArray bytes, int offset) {
        bytes[offset] = char(bytes.at(offset) ^ 0x40);
        return bytes;
    };

    QTest::newRow("answer") << answer << sent << 4 << true;
    QTest::newRow("header only, 13 bytes") << answer.left(13) << sent << 4 << true;
    QTest::newRow("12 bytes") << answer.left(12) << sent << 4 << false;
    // Only the first 13 bytes of the sent request are needed; with 12 the PIN is incomplete and
    // nothing can match.
    QTest::newRow("request of 13 bytes") << answer << sent.left(13) << 4 << true;
    QTest::newRow("request of 12 bytes") << answer << sent.left(12) << 4 << false;
    QTest::newRow("version") << changed(answer, 0) << sent << 4 << false;
    QTest::newRow("type 3 echo") << sent << sent << 4 << false;
    QTest::newRow("type 1") << changed(answer, 1) << sent << 4 << false;
    QTest::newRow("other answer type asked") << answer << sent << 5 << false;
    // The expected type comes from the caller, so the same echo that fails for type 4 matches when
    // type 3 is asked for.
    QTest::newRow("echo with answer type 3") << sent << sent << 3 << true;
    QTest::newRow("command") << changed(answer, 2) << sent << 4 << false;
    // Each sequence byte is altered alone, so comparing only part of the number would be caught.
    // The PIN loop below does the same.
    for (int offset = 3; offset < 7; ++offset)
        QTest::addRow("sequence byte %d", offset) << changed(answer, offset) << sent << 4 << false;
    QTest::newRow("ID low") << changed(answer, 7) << sent << 4 << false;
    QTest::newRow("ID high") << changed(answer, 8) << sent << 4 << false;
    for (int offset = 9; offset < 13; ++offset)
        QTest::addRow("PIN byte %d", offset) << changed(answer, offset) << sent << 4 << false;
    // Offset 13 lies just past the compared header. An answer reporting an error must still match
    // its request, or the sender would never see the code.
    QTest::newRow("result code ignored") << changed(answer, 13) << sent << 4 << true;
}

void TestPacket::answerMatching()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, sent);
    QFETCH(int, answerType);
    QFETCH(bool, matches);
    QCOMPARE(answerMatches(answer, sent, quint8(answerType)), matches);
}

void TestPacket::resultCodeTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // Success has no text; QCOMPARE treats a null and an empty QString as equal.
    QTest::newRow("0") << 0 << QString();
    QTest::newRow("1") << 1 << QStringLiteral("Ждите ответа 4 сек.");
    QTest::newRow("2") << 2 << QStringLiteral("Неизвестная ошибка.");
    QTest::newRow("3") << 3 << QStringLiteral("Неверный логин или пароль.");
    QTest::newRow("4") << 4 << QStringLiteral("Неподдерживаемый протокол.");
    QTest::newRow("5") << 5 << QStringLiteral("Неподдерживаемое устройство.");
    QTest::newRow("255") << 255 << QStringLiteral("Неизвестная команда.");
    // Codes without their own text show the number in decimal and in upper-case hex without
    // padding: 6 gives 0x6, 171 gives 0xAB.
    QTest::newRow("6") << 6 << QStringLiteral("Неопознанная ошибка 6 (0x6).");
    QTest::newRow("171") << 171 << QStringLiteral("Неопознанная ошибка 171 (0xAB).");
    QTest::newRow("254") << 254 << QStringLiteral("Неопознанная ошибка 254 (0xFE).");
}

void TestPacket::resultCodeTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(resultCodeText(quint8(code)), text);
}

void TestPacket::commandErrorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0 << QString();
    // These codes are negative, so they cannot collide with the unsigned one-byte result codes
    // above.
    QTest::newRow("-1") << -1 << QStringLiteral("Истекло время ожидания ответа.");
    QTest::newRow("-2") << -2 << QStringLiteral("Неверный пакет для отправки команды.");
    QTest::newRow("-3") << -3 << QStringLiteral("Выполнение команды прервано пользователем.");
    QTest::newRow("-5") << -5 << QStringLiteral("Некорректный 'адрес:порт' домофона.");
}

void TestPacket::commandErrorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(commandErrorText(code), text);
}

void TestPacket::answerLayout()
{
    const QByteArray request = hex("01 03 0B 04030201 0700 31320000 0807060504030201");
    // The first 13 bytes come from the request with type 03 turned into 04. The result code
    // follows, then eight zero bytes where the request's time is not copied, and the payload
    // starts at offset 22.
    QCOMPARE(buildAnswer(request, 0xFF, hex("AABB")),
             hex("01 04 0B 04030201 0700 31320000 FF 0000000000000000 AABB"));
    QCOMPARE(buildAnswer(request, 0), hex("01 04 0B 04030201 0700 31320000 00 0000000000000000"));
}

void TestPacket::versionAnswer()
{
    // EE marks bytes that no field may pick up: offsets 25 and 29, and the last five. The fields
    // sit around them, with the processor model at 26 to 28 and the serial number at 30 to 40.
    QByteArray answer = hex("01 04 05 01000000 0100 31323334 00 0000000000000000"
                            "07 02 03 EE 0ABC01 EE");
    answer.append(QByteArray(11, char(0xFF)));
    answer.append(QByteArray(5, char(0xEE)));
    QCOMPARE(answer.size(), VersionAnswerMinSize);

    VersionInfo info;
    QVERIFY(parseVersionAnswer(answer, &info));
    QCOMPARE(info.hardwareType, quint8(7));
    QCOMPARE(info.versionMajor, quint8(2));
    QCOMPARE(info.versionMinor, quint8(3));
    QCOMPARE(info.processorModel, hex("0ABC01"));
    QCOMPARE(info.serialNumber, QByteArray(11, char(0xFF)));
    // 45 bytes hold every parsed field, yet the answer is refused because the full 46-byte layout
    // is required.
    QVERIFY(!parseVersionAnswer(answer.left(45), &info));

    // The payload is built from `info` after the failed parse, so this also relies on that failure
    // leaving the earlier values in place. The gaps marked EE come out as zeros.
    QCOMPARE(buildVersionPayload(info),
             hex("07 02 03 00 0ABC01 00 FFFFFFFFFFFFFFFFFFFFFF 0000000000"));
}

void TestPacket::controlLayout()
{
    ControlParams params;
    params.call = 0x01;
    params.speaker = 0xFF;
    params.microphone = 0x00;
    params.relay1 = 5;
    params.relay2 = 0xFE;
    params.relay3 = 0xFF;
    params.rateIndex = 2;
    // Seven fields give eight bytes: the closing 01 is added by the builder.
    QCOMPARE(buildControlParams(params), hex("01 FF 00 05 FE FF 02 01"));

    // The parameters start at offset 21, after the request header, which makes 29 bytes in total;
    // the 28-byte copy below lacks only the closing byte and is still refused.
    const QByteArray request =
            hex("01 03 06 00000000 0100 31323334 0000000000000000 FF 01 00 FD 00 FE 01 01");
    QCOMPARE(request.size(), ControlRequestSize);
    ControlParams parsed;
    QVERIFY(parseControlRequest(request, &parsed));
    QCOMPARE(parsed.call, quint8(0xFF));
    QCOMPARE(parsed.speaker, quint8(0x01));
    QCOMPARE(parsed.microphone, quint8(0x00));
    QCOMPARE(parsed.relay1, quint8(0xFD));
    QCOMPARE(parsed.relay2, quint8(0x00));
    QCOMPARE(parsed.relay3, quint8(0xFE));
    QCOMPARE(parsed.rateIndex, quint8(1));
    QVERIFY(!parseControlRequest(request.left(28), &parsed));
}

void TestPacket::netSettingsRecord()
{
    // Byte order is mixed. Addresses are sent high byte first, so 0x0A010203 is 0A 01 02 03, while
    // ports and the device number go low byte first: 5757 is 0x167D, sent as 7D 16. The record
    // takes 37 bytes.
    const QByteArray bytes = hex("0A010203 FFFFFF00 0A0102FE 0A010264"
                                 "7D16 7C16 7E16 0201 31323334"
                                 "1E 09 03 04 07 04 03 0A 0F");
    QCOMPARE(bytes.size(), NetSettingsRecordSize);

    NetSettingsRecord record;
    record.deviceIp = 0x0A010203;
    record.subnetMask = 0xFFFFFF00;
    record.gateway = 0x0A0102FE;
    record.serverIp = 0x0A010264;
    record.serverPort = 5757;
    record.devicePort = 5756;
    record.soundPort = 5758;
    record.deviceNumber = 0x0102;
    record.pin = pinFromText(QStringLiteral("1234"));
    record.authorizationTimeout = 30;
    record.relayModes = 0x09;
    record.microphoneVolume = 3;
    record.speakerVolume = 4;
    record.echoThreshold = 7;
    record.echoTimeout = 4;
    record.noiseThreshold = 3;
    record.noiseTimeout = 10;
    record.callTimeout = 15;
    QCOMPARE(record.toBytes(), bytes);

    // The read answer carries the record at offset 22.
    const QByteArray answer = hex("01 04 0B 00000000 0100 31323334 00 0000000000000000") + bytes;
    QCOMPARE(answer.size(), NetSettingsReadAnswerMinSize);
    NetSettingsRecord parsed;
    QVERIFY(NetSettingsRecord::parse(answer, AnswerHeaderSize, &parsed));
    // toBytes was pinned to literal bytes above, so getting the same bytes back covers every
    // parsed field; the checks that follow only spell out a few.
    QCOMPARE(parsed.toBytes(), bytes);
    QCOMPARE(parsed.deviceIp, 0x0A010203u);
    QCOMPARE(parsed.serverIp, 0x0A010264u);
    QCOMPARE(parsed.devicePort, quint16(5756));
    QCOMPARE(parsed.deviceNumber, quint16(0x0102));
    QCOMPARE(parsed.relayModes, quint8(0x09));
    QCOMPARE(parsed.callTimeout, quint8(15));

    // The write request carries it at offset 21.
    const QByteArray request = buildRequestHeader(CommandWriteSettings, 1, 0, 0) + bytes;
    QCOMPARE(request.size(), NetSettingsWriteRequestSize);
    QVERIFY(NetSettingsRecord::parse(request, RequestHeaderSize, &parsed));
    QCOMPARE(parsed.toBytes(), bytes);
}

void TestPacket::netSettingsShort()
{
    // At offset 22 this leaves 36 bytes, one fewer than a record. Starting one byte earlier leaves
    // exactly 37, so the last call succeeds and shows that the limit is not too strict.
    const QByteArray answer(NetSettingsReadAnswerMinSize - 1, char(0x55));
    NetSettingsRecord record;
    // The marker sits in the last field of the record, and must survive all three failed parses.
    record.callTimeout = 42;
    QVERIFY(!NetSettingsRecord::parse(answer, AnswerHeaderSize, &record));
    QVERIFY(!NetSettingsRecord::parse(answer, -1, &record));
    QVERIFY(!NetSettingsRecord::parse(QByteArray(), 0, &record));
    QCOMPARE(record.callTimeout, quint8(42));
    QVERIFY(NetSettingsRecord::parse(answer, AnswerHeaderSize - 1, &record));
    QCOMPARE(record.callTimeout, quint8(0x55));
}

void TestPacket::macParams()
{
    // The address keeps its byte order and is followed by two zero bytes. Shorter input is padded
    // with zeros to six bytes and longer input is cut, so the block is always eight bytes.
    QCOMPARE(buildMacParams(hex("0011223344AA")), hex("00 11 22 33 44 AA 0000"));
    QCOMPARE(buildMacParams(hex("0102")), hex("01 02 00000000 0000"));
    QCOMPARE(buildMacParams(hex("0102030405060708")), hex("01 02 03 04 05 06 0000"));
    const QByteArray request =
            buildRequestHeader(CommandChangeMac, 1, 0, 0) + buildMacParams(hex("0011223344AA"));
    QCOMPARE(request.size(), MacRequestSize);
}

// The guiless variant creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestPacket)
#include "tst_packet.moc"
