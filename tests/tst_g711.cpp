// Rate table and A-law coding of the audio link: pinned code values, the
// quantisation bound over every input, and the payload helpers.

#include "audiodevices.h"
#include "deviceformat.h"
#include "g711.h"

#include <QTest>

#include <cstdlib>

// Checks the free functions of g711.h against pinned rows and against each other. A slot ending in
// _data supplies the rows, and Qt Test runs the slot of the same name without the suffix once for
// each of them. The pinned rows fix exact codes; the sweeps then cover all 16-bit values, all
// 8-bit samples and all 256 codes, taking their tolerance from stepOf. The last slots check the
// payload helpers, where the codec number decides whether bytes are converted. The slots share no
// state, so they depend on no order.
class TestG711 : public QObject
{
    Q_OBJECT

private slots:
    void rateTable_data();
    void rateTable();
    void rateIndexOf_data();
    void rateIndexOf();
    void linkFormat_data();
    void linkFormat();

    void eightBitValues_data();
    void eightBitValues();
    void sixteenBitValues_data();
    void sixteenBitValues();
    void everyLinearValueWithinStep();
    void everyEightBitSampleRoundTrips();
    void everyCodeDecodesToItself();

    void encodePayload_data();
    void encodePayload();
    void decodePayload_data();
    void decodePayload();
};

void TestG711::rateTable_data()
{
    QTest::addColumn<quint32>("index");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("samples");
    QTest::addColumn<qint64>("packet");
    // A packet holds 20 ms of samples, 8000 / 50 = 160, and its size is 13 above the sample count:
    // 160 + 13 = 173.
    QTest::newRow("8000") << 0u << qint64(8000) << qint64(160) << qint64(173);
    QTest::newRow("24000") << 1u << qint64(24000) << qint64(480) << qint64(493);
    QTest::newRow("48000") << 2u << qint64(48000) << qint64(960) << qint64(973);
    // Indexes beyond the table answer with the first row.
    QTest::newRow("index 3") << 3u << qint64(8000) << qint64(160) << qint64(173);
    QTest::newRow("index max") << 0xFFFFFFFFu << qint64(8000) << qint64(160) << qint64(173);
}

void TestG711::rateTable()
{
    QFETCH(quint32, index);
    QFETCH(qint64, rate);
    QFETCH(qint64, samples);
    QFETCH(qint64, packet);
    QCOMPARE(sampleRate(index), rate);
    QCOMPARE(samplesPerPacket(index), samples);
    QCOMPARE(audioPacketSize(index), packet);
}

void TestG711::rateIndexOf_data()
{
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<int>("index");
    QTest::newRow("8000") << 8000u << 0;
    QTest::newRow("24000") << 24000u << 1;
    QTest::newRow("48000") << 48000u << 2;
    QTest::newRow("44100") << 44100u << -1;
    QTest::newRow("0") << 0u << -1;
    QTest::newRow("16000") << 16000u << -1;
    // A near miss counts as unknown: the lookup must match exactly and never round to the closest
    // rate.
    QTest::newRow("8001") << 8001u << -1;
    QTest::newRow("max") << 0xFFFFFFFFu << -1;
}

void TestG711::rateIndexOf()
{
    QFETCH(quint32, rate);
    QFETCH(int, index);
    // The :: reaches the free function; inside the class the plain name would find this test slot.
    QCOMPARE(::rateIndexOf(rate), index);
}

void TestG711::linkFormat_data()
{
    QTest::addColumn<quint32>("index");
    QTest::addColumn<int>("rate");
    QTest::newRow("8000") << 0u << 8000;
    QTest::newRow("24000") << 1u << 24000;
    QTest::newRow("48000") << 2u << 48000;
}

void TestG711::linkFormat()
{
    QFETCH(quint32, index);
    QFETCH(int, rate);
    const QAudioFormat format = audioFormat(index);
    QCOMPARE(format.channelCount(), 1);
    QCOMPARE(format.sampleRate(), rate);
    QCOMPARE(format.bytesPerFrame(), 1);
    QVERIFY(AudioDevices::isUnsigned8BitMono(format));
}

void TestG711::eightBitValues_data()
{
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("decoded");
    QTest::newRow("silence") << 128 << 0xD5 << 128;
    QTest::newRow("most negative") << 0 << 0x2A << 2;
    // 255 and 254 stand for 32512 and 32256. Both lie in the top interval, which starts at 31744,
    // so they share one code and 255 comes back as 254.
    QTest::newRow("most positive") << 255 << 0xAA << 254;
    QTest::newRow("254") << 254 << 0xAA << 254;
    // 127 stands for -256, still in the lowest segment, while 129 below stands for 256 and already
    // opens the next one. Hence the two codes differ in more than the sign bit.
    QTest::newRow("127") << 127 << 0x5A << 127;
    // (200 - 128) * 256 = 18432 codes to 0xA7, whose level is 18944; (18944 + 32768) >> 8 gives
    // 202.
    QTest::newRow("200") << 200 << 0xA7 << 202;
    QTest::newRow("129") << 129 << 0xC5 << 129;
}

void TestG711::eightBitValues()
{
    QFETCH(int, sample);
    QFETCH(int, code);
    QFETCH(int, decoded);
    QCOMPARE(int(linear8ToALaw(quint8(sample))), code);
    QCOMPARE(int(aLawToLinear8(quint8(code))), decoded);
}

void TestG711::sixteenBitValues_data()
{
    // Codes and reconstruction levels of the G.711 A-law tables.
    QTest::addColumn<int>("linear");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("level");
    QTest::newRow("0") << 0 << 0xD5 << 8;
    QTest::newRow("-1") << -1 << 0x55 << -8;
    QTest::newRow("32767") << 32767 << 0xAA << 32256;
    QTest::newRow("-32768") << -32768 << 0x2A << -32256;
    // 0x80 ^ 0x55 = 0xD5: sign bit set for positive, segment 5, interval 5. The level is the
    // middle of that interval, 4096 + 5 * 256 + 128 = 5504.
    QTest::newRow("5504") << 5504 << 0x80 << 5504;
    QTest::newRow("-5504") << -5504 << 0x00 << -5504;
    QTest::newRow("-5248") << -5248 << 0x01 << -5248;
    QTest::newRow("-6016") << -6016 << 0x02 << -6016;
    QTest::newRow("256") << 256 << 0xC5 << 264;
    QTest::newRow("1000") << 1000 << 0xFA << 1008;
}

void TestG711::sixteenBitValues()
{
    QFETCH(int, linear);
    QFETCH(int, code);
    QFETCH(int, level);
    QCOMPARE(int(linearToALaw(qint16(linear))), code);
    QCOMPARE(int(aLawToLinear(quint8(code))), level);
}

namespace {

// The width of the quantisation interval of an A-law code on the 16-bit scale.
int stepOf(quint8 code)
{
    // A-law codes travel with their even bits inverted, so the XOR comes before the segment is
    // read. 0xA7 ^ 0x55 = 0xF2 gives segment 7 and a width of 8 << 7 = 1024; segments 0 and 1 are
    // both 16 wide.
    const int segment = ((code ^ 0x55) >> 4) & 0x07;
    return segment == 0 ? 16 : 8 << segment;
}

} // namespace

void TestG711::everyLinearValueWithinStep()
{
    // One below the 16-bit range, so the first order check passes whatever level comes out.
    int previous = -32768 - 1;
    // The counter is an int because a qint16 could never exceed 32767 and end the loop.
    for (int value = -32768; value <= 32767; ++value) {
        const quint8 code = linearToALaw(qint16(value));
        const int level = aLawToLinear(code);
        // Half a step is allowed in full: -32768 decodes to -32256, exactly 512 away in a step of
        // 1024.
        if (std::abs(level - value) > stepOf(code) / 2)
            QFAIL(qPrintable(QStringLiteral("%1 -> 0x%2 -> %3")
                                     .arg(value)
                                     .arg(code, 2, 16, QLatin1Char('0'))
                                     .arg(level)));
        // Coding keeps the order of the values.
        QVERIFY(level >= previous);
        previous = level;
    }
}

void TestG711::everyEightBitSampleRoundTrips()
{
    for (int sample = 0; sample < 256; ++sample) {
        const quint8 code = linear8ToALaw(quint8(sample));
        // The 8-bit coding must agree with the 16-bit one on the widened sample. The product runs
        // from -32768 to 32512, so the cast loses nothing.
        QCOMPARE(code, linearToALaw(qint16((sample - 128) * 256)));
        const int decoded = aLawToLinear8(code);
        // Half a step on the 16-bit scale, plus the truncation to 8 bits.
        const int bound = stepOf(code) / 512 + 1;
        // The bound is 1 up to segment 5, 2 in segment 6 and 3 in segment 7, where 200 comes back
        // as 202.
        if (std::abs(decoded - sample) > bound)
            QFAIL(qPrintable(QStringLiteral("%1 -> %2").arg(sample).arg(decoded)));
    }
}

void TestG711::everyCodeDecodesToItself()
{
    // Every code's reconstruction level codes back to the same code.
    for (int code = 0; code < 256; ++code) {
        QCOMPARE(int(linearToALaw(aLawToLinear(quint8(code)))), code);
        // The shift rounds down: code 0x2A has the level -32256, and 512 >> 8 = 2.
        QCOMPARE(int(aLawToLinear8(quint8(code))), (int(aLawToLinear(quint8(code))) + 32768) >> 8);
    }
}

void TestG711::encodePayload_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray input = QByteArray::fromHex("8000FF7FFEC8");
    QTest::newRow("A-law") << 1 << 6 << QByteArray::fromHex("D52AAA5AAAA7");
    // Bytes past the count keep their values, here 7F FE C8.
    QTest::newRow("A-law, first three") << 1 << 3 << QByteArray::fromHex("D52AAA7FFEC8");
    QTest::newRow("A-law, none") << 1 << 0 << input;
    QTest::newRow("PCM 0") << 0 << 6 << input;
    QTest::newRow("PCM 2") << 2 << 6 << input;
    QTest::newRow("PCM 3") << 3 << 6 << input;
    // Codec 1 is the one number here that converts; the others leave the buffer as it was.
    QTest::newRow("PCM 255") << 255 << 6 << input;
}

void TestG711::encodePayload()
{
    QFETCH(int, codec);
    QFETCH(int, count);
    QFETCH(QByteArray, expected);
    // A fresh buffer for each row, since the coding overwrites it in place.
    QByteArray buffer = QByteArray::fromHex("8000FF7FFEC8");
    ::encodePayload(quint8(codec), buffer.data(), count);
    QCOMPARE(buffer.toHex(), expected.toHex());
}

void TestG711::decodePayload_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("A-law") << 1 << 5 << QByteArray::fromHex("8002FE7FCA");
    QTest::newRow("A-law, first two") << 1 << 2 << QByteArray::fromHex("8002");
    QTest::newRow("A-law, none") << 1 << 0 << QByteArray();
    QTest::newRow("PCM 0") << 0 << 5 << QByteArray::fromHex("D52AAA5AA7");
    // A count of 4 from five input bytes shows that the count sets the length of the result.
    QTest::newRow("PCM 3") << 3 << 4 << QByteArray::fromHex("D52AAA5A");
}

void TestG711::decodePayload()
{
    QFETCH(int, codec);
    QFETCH(int, count);
    QFETCH(QByteArray, expected);
    const QByteArray input = QByteArray::fromHex("D52AAA5AA7");
    const QByteArray decoded = ::decodePayload(quint8(codec), input.constData(), count);
    QCOMPARE(decoded.toHex(), expected.toHex());
    QCOMPARE(input, QByteArray::fromHex("D52AAA5AA7")); // the input stays as it was
}

QTEST_APPLESS_MAIN(TestG711)
#include "tst_g711.moc"
