// The WAV file source: every check of the reader with its message, files
// written by the test and by sox, and the looping chunks, down to files with
// fewer samples than one packet.

#include "audiotestutil.h"
#include "g711.h"
#include "testsupport.h"
#include "wavsource.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstring>

namespace {

using Header = TestSupport::WavFields;
using TestSupport::wavFile;
using TestSupport::wavFormatMessage;
using TestSupport::writeFile;

QByteArray pattern(int count)
{
    QByteArray samples(count, '\0');
    for (int i = 0; i < count; ++i)
        samples[i] = char(i % 251);
    return samples;
}

const QString damaged = QStringLiteral("Файл поврежден.");
const QString wrongFormat = QStringLiteral("Неверный фомат файла.");
const QString notPcm = QStringLiteral("Неверный фомат файла. Требуется формат PCM.");

} // namespace

class TestWavSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void checks_data();
    void checks();
    void longMessageText();
    void anyRateWithOutParameter_data();
    void anyRateWithOutParameter();
    void missingFileAndDirectory();
    void reloadResetsTheRecord();

    void soxFiles_data();
    void soxFiles();

    void chunksInOrderThenLoop_data();
    void chunksInOrderThenLoop();
    void shortLastChunkWrapsRound();
    void tinyFilesRepeat_data();
    void tinyFilesRepeat();
    void nothingLoadedGivesNothing();
    void hugeFileIsCapped();
    void randomFilesNeverCrash();
    void mutatedHeaders();

private:
    bool runSox(const QStringList &args);

    QTemporaryDir dir;
    QString sox;
};

void TestWavSource::initTestCase()
{
    QVERIFY(dir.isValid());
    sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
}

bool TestWavSource::runSox(const QStringList &args)
{
    QProcess process;
    process.start(sox, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << "sox" << args << process.readAllStandardError();
        return false;
    }
    return true;
}

void TestWavSource::checks_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("samples");

    Header h;
    QTest::newRow("8000 Hz") << wavFile(h, pattern(500)) << 0u << true << QString() << 500;
    QTest::newRow("header only") << wavFile(h, QByteArray()) << 0u << true << QString() << 0;
    QTest::newRow("empty file") << QByteArray() << 0u << false << damaged << 0;
    QTest::newRow("one byte") << QByteArray("R") << 0u << false << damaged << 0;
    QTest::newRow("43 bytes") << wavFile(h, QByteArray()).left(43) << 0u << false << damaged << 0;
    {
        Header x = h;
        x.riff = "RIFX";
        QTest::newRow("RIFX, little-endian fields")
                << wavFile(x, pattern(10)) << 0u << true << QString() << 10;
        // A real big-endian file: its format field reads 0x0100.
        QByteArray big = wavFile(x, pattern(10));
        big.replace(20, 4, QByteArray::fromHex("00010001"));
        big.replace(24, 4, QByteArray::fromHex("00001F40"));
        big.replace(34, 2, QByteArray::fromHex("0008"));
        QTest::newRow("RIFX, big-endian") << big << 0u << false << notPcm << 0;
    }
    {
        Header x = h;
        x.riff = "RIFV";
        QTest::newRow("not RIFF") << wavFile(x, pattern(10)) << 0u << false << wrongFormat << 0;
        x = h;
        x.wave = "AVI ";
        QTest::newRow("not WAVE") << wavFile(x, pattern(10)) << 0u << false << wrongFormat << 0;
        x = h;
        x.fmt = "data";
        QTest::newRow("no fmt chunk") << wavFile(x, pattern(10)) << 0u << false << wrongFormat << 0;
        QTest::newRow("text file") << QByteArray(100, 'a') << 0u << false << wrongFormat << 0;
    }
    for (quint16 format : {0, 2, 3, 6, 7, 0xFFFE}) {
        Header x = h;
        x.format = format;
        QTest::addRow("format %d", int(format))
                << wavFile(x, pattern(10)) << 0u << false << notPcm << 0;
    }
    {
        Header x = h;
        x.bits = 16;
        QTest::newRow("16 bits") << wavFile(x, pattern(10)) << 0u << false
                                 << wavFormatMessage(1, 16, 8000, 8000) << 0;
        x = h;
        x.channels = 2;
        QTest::newRow("stereo") << wavFile(x, pattern(10)) << 1u << false
                                << wavFormatMessage(2, 8, 8000, 24000) << 0;
        x = h;
        x.rate = 44100;
        QTest::newRow("44100 Hz") << wavFile(x, pattern(10)) << 0u << false
                                  << wavFormatMessage(1, 8, 44100, 8000) << 0;
        x = h;
        x.rate = 24000;
        QTest::newRow("24000 Hz for 8000") << wavFile(x, pattern(10)) << 0u << false
                                           << wavFormatMessage(1, 8, 24000, 8000) << 0;
        QTest::newRow("24000 Hz for 24000")
                << wavFile(x, pattern(10)) << 1u << true << QString() << 10;
        x.rate = 8000;
        QTest::newRow("8000 Hz for 48000") << wavFile(x, pattern(10)) << 2u << false
                                           << wavFormatMessage(1, 8, 8000, 48000) << 0;
        x = h;
        x.rate = 0xFFFFFFFF;
        x.channels = 0xFFFF;
        x.bits = 0xFFFF;
        QTest::newRow("extreme fields") << wavFile(x, pattern(10)) << 0u << false
                                        << wavFormatMessage(65535, 65535, 0xFFFFFFFF, 8000) << 0;
    }
}

void TestWavSource::checks()
{
    QFETCH(QByteArray, file);
    QFETCH(quint32, rateIndex);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(int, samples);
    const QString path = writeFile(dir, QStringLiteral("check.wav"), file);
    QVERIFY(!path.isEmpty());
    WavSource source(rateIndex);
    QCOMPARE(loadWav(source, path), ok);
    QCOMPARE(source.ok, ok);
    QCOMPARE(source.error, error);
    QCOMPARE(source.position, 0);
    QCOMPARE(source.rateIndex, rateIndex);
    if (ok)
        QCOMPARE(source.samples, file.mid(44));
    QCOMPARE(source.samples.size(), samples);
}

void TestWavSource::longMessageText()
{
    Header h;
    h.bits = 16;
    h.rate = 44100;
    const QString path = writeFile(dir, QStringLiteral("long.wav"), wavFile(h, pattern(10)));
    WavSource source(1);
    QVERIFY(!loadWav(source, path));
    QCOMPARE(source.error,
             QString::fromUtf8("Некорректный фомат файла.\n\nТекущий файл:\n\tканалов 1,\n"
                               "\tточность звучания 16 бит,\n\tчастота дискретизации 44100 Гц.\n"
                               "Требуется:\n\tканалов 1,\n\tточность звучания 8 бит,\n"
                               "\tчастота дискретизации 24000 Гц."));
}

void TestWavSource::anyRateWithOutParameter_data()
{
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<quint16>("bits");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("ok");
    QTest::newRow("8000") << 8000u << quint16(8) << 0 << true;
    QTest::newRow("24000") << 24000u << quint16(8) << 1 << true;
    QTest::newRow("48000") << 48000u << quint16(8) << 2 << true;
    QTest::newRow("44100") << 44100u << quint16(8) << -1 << false;
    QTest::newRow("24000, 16 bits") << 24000u << quint16(16) << 1 << false;
}

void TestWavSource::anyRateWithOutParameter()
{
    QFETCH(quint32, rate);
    QFETCH(quint16, bits);
    QFETCH(int, index);
    QFETCH(bool, ok);
    Header h;
    h.rate = rate;
    h.bits = bits;
    const QString path = writeFile(dir, QStringLiteral("any.wav"), wavFile(h, pattern(10)));
    // The record is made for 8000 Hz; with the out-parameter any rate of the
    // table loads, and the message names the record's rate.
    WavSource source(0);
    int found = -7;
    QCOMPARE(loadWav(source, path, &found), ok);
    QCOMPARE(found, index);
    QCOMPARE(source.error, ok ? QString() : wavFormatMessage(1, bits, rate, 8000));
}

void TestWavSource::missingFileAndDirectory()
{
    WavSource source(0);
    QVERIFY(!loadWav(source, dir.filePath(QStringLiteral("missing.wav"))));
    QVERIFY(!source.ok);
    QVERIFY2(source.error.contains(QStringLiteral("No such file")), qPrintable(source.error));

    QVERIFY(!loadWav(source, QString()));
    QVERIFY(!source.error.isEmpty());

    // A directory is no file: the file layer refuses it (or it reads as empty).
    QVERIFY(!loadWav(source, dir.path()));
    QVERIFY(!source.error.isEmpty());
    QCOMPARE(nextChunk(source), QByteArray());
}

void TestWavSource::reloadResetsTheRecord()
{
    const QString good =
            writeFile(dir, QStringLiteral("good.wav"), wavFile(Header(), pattern(400)));
    const QString bad = writeFile(dir, QStringLiteral("bad.wav"), QByteArray(10, 'x'));
    WavSource source(0);
    QVERIFY(loadWav(source, good));
    nextChunk(source);
    QCOMPARE(source.position, 160);
    QVERIFY(!loadWav(source, bad));
    QCOMPARE(source.error, damaged);
    QCOMPARE(source.position, 0);
    QCOMPARE(nextChunk(source), QByteArray());
    QVERIFY(loadWav(source, good));
    QCOMPARE(source.error, QString());
    QCOMPARE(nextChunk(source), pattern(160));
}

void TestWavSource::soxFiles_data()
{
    QTest::addColumn<QStringList>("format"); // sox output options
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    auto opts = [](const char *rate, const char *bits, const char *channels,
                   const char *encoding = nullptr) {
        QStringList list {"-r", rate, "-b", bits, "-c", channels};
        if (encoding)
            list << "-e" << encoding;
        return list;
    };
    QTest::newRow("8000") << opts("8000", "8", "1") << 0u << true << QString();
    QTest::newRow("24000") << opts("24000", "8", "1") << 1u << true << QString();
    QTest::newRow("48000") << opts("48000", "8", "1") << 2u << true << QString();
    QTest::newRow("24000 for 8000")
            << opts("24000", "8", "1") << 0u << false << wavFormatMessage(1, 8, 24000, 8000);
    QTest::newRow("16 bits") << opts("8000", "16", "1") << 0u << false
                             << wavFormatMessage(1, 16, 8000, 8000);
    QTest::newRow("stereo") << opts("8000", "8", "2") << 0u << false
                            << wavFormatMessage(2, 8, 8000, 8000);
    QTest::newRow("44100") << opts("44100", "8", "1") << 0u << false
                           << wavFormatMessage(1, 8, 44100, 8000);
    QTest::newRow("float") << opts("8000", "32", "1", "floating-point") << 0u << false << notPcm;
    QTest::newRow("A-law") << opts("8000", "8", "1", "a-law") << 0u << false << notPcm;
    QTest::newRow("u-law") << opts("8000", "8", "1", "u-law") << 0u << false << notPcm;
}

void TestWavSource::soxFiles()
{
    QFETCH(QStringList, format);
    QFETCH(quint32, rateIndex);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    if (sox.isEmpty()) {
        if (TestSupport::runningInCi())
            QFAIL("sox is not installed");
        QSKIP("sox is not installed");
    }
    const QString path = dir.filePath(QStringLiteral("sox.wav"));
    QFile::remove(path);
    QVERIFY(runSox(QStringList {"-n"} + format
                   + QStringList {path, "synth", "0.1", "sine", "440", "vol", "0.8"}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    WavSource source(rateIndex);
    QCOMPARE(loadWav(source, path), ok);
    QCOMPARE(source.error, error);
    if (!ok)
        return;
    // 0.1 s of a sine wave: a plain file whose data chunk is everything after
    // the header, swinging around silence.
    QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
    QCOMPARE(source.samples, bytes.mid(44));
    QVERIFY(source.samples.size() >= int(sampleRate(rateIndex) / 10));
    int low = 255;
    int high = 0;
    for (char c : source.samples) {
        low = qMin(low, int(quint8(c)));
        high = qMax(high, int(quint8(c)));
    }
    QVERIFY2(low < 60 && high > 196, qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));
    // The chunks walk through it.
    const int n = int(samplesPerPacket(rateIndex));
    QCOMPARE(nextChunk(source), source.samples.left(n));
    QCOMPARE(nextChunk(source), source.samples.mid(n, n));
}

void TestWavSource::chunksInOrderThenLoop_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<int>("chunks");
    QTest::newRow("8000, one chunk") << 0u << 1;
    QTest::newRow("8000, three") << 0u << 3;
    QTest::newRow("24000, two") << 1u << 2;
    QTest::newRow("48000, four") << 2u << 4;
}

void TestWavSource::chunksInOrderThenLoop()
{
    QFETCH(quint32, rateIndex);
    QFETCH(int, chunks);
    const int n = int(samplesPerPacket(rateIndex));
    const QByteArray samples = pattern(n * chunks);
    Header h;
    h.rate = quint32(sampleRate(rateIndex));
    const QString path = writeFile(dir, QStringLiteral("loop.wav"), wavFile(h, samples));
    WavSource source(rateIndex);
    QVERIFY(loadWav(source, path));
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < chunks; ++k) {
            QCOMPARE(nextChunk(source), samples.mid(k * n, n));
            QCOMPARE(source.position, (k + 1) * n);
        }
    }
    QCOMPARE(nextChunk(source), samples.left(n));
}

void TestWavSource::shortLastChunkWrapsRound()
{
    // 44 + N + 10 bytes: the second chunk is the last 10 samples and the first N - 10.
    const QByteArray samples = pattern(160 + 10);
    const QString path = writeFile(dir, QStringLiteral("wrap.wav"), wavFile(Header(), samples));
    WavSource source(0);
    QVERIFY(loadWav(source, path));
    QCOMPARE(nextChunk(source), samples.left(160));
    QCOMPARE(nextChunk(source), samples.mid(160) + samples.left(150));
    QCOMPARE(source.position, 150);
    QCOMPARE(nextChunk(source), samples.mid(150) + samples.left(140));
    QCOMPARE(source.position, 140);
}

void TestWavSource::tinyFilesRepeat_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<int>("count");
    QTest::newRow("one sample") << 0u << 1;
    QTest::newRow("seven samples") << 0u << 7;
    QTest::newRow("N - 1") << 0u << 159;
    QTest::newRow("N / 2") << 0u << 80;
    QTest::newRow("48000, 333") << 2u << 333;
    QTest::newRow("48000, 959") << 2u << 959;
}

void TestWavSource::tinyFilesRepeat()
{
    QFETCH(quint32, rateIndex);
    QFETCH(int, count);
    const int n = int(samplesPerPacket(rateIndex));
    QByteArray samples = pattern(count);
    for (int i = 0; i < count; ++i)
        samples[i] = char(7 + i * 3);
    Header h;
    h.rate = quint32(sampleRate(rateIndex));
    const QString path = writeFile(dir, QStringLiteral("tiny.wav"), wavFile(h, samples));
    WavSource source(rateIndex);
    QVERIFY(loadWav(source, path));
    QCOMPARE(source.samples.size(), count);
    // Every chunk holds N samples taken cyclically from the file, chunk after chunk.
    qint64 next = 0;
    for (int k = 0; k < 5; ++k) {
        const QByteArray chunk = nextChunk(source);
        QCOMPARE(chunk.size(), n);
        for (int i = 0; i < n; ++i, ++next) {
            if (chunk.at(i) != samples.at(int(next % count)))
                QFAIL(qPrintable(QStringLiteral("chunk %1 sample %2").arg(k).arg(i)));
        }
        QCOMPARE(source.position, int(next % count));
    }
}

void TestWavSource::nothingLoadedGivesNothing()
{
    WavSource fresh(0);
    QCOMPARE(nextChunk(fresh), QByteArray());

    // A file of exactly 44 bytes loads, but has no samples to hand out.
    const QString path =
            writeFile(dir, QStringLiteral("empty.wav"), wavFile(Header(), QByteArray()));
    WavSource source(0);
    QVERIFY(loadWav(source, path));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(nextChunk(source), QByteArray());
    QCOMPARE(source.position, 0);
}

void TestWavSource::hugeFileIsCapped()
{
    // A sparse file far longer than anything worth holding in memory.
    const qint64 cap = 64 * 1024 * 1024;
    const QString path = writeFile(dir, QStringLiteral("huge.wav"), wavFile(Header(), pattern(10)));
    {
        QFile file(path);
        QVERIFY(file.resize(44 + cap + 12345));
    }
    WavSource source(0);
    QVERIFY(loadWav(source, path));
    QCOMPARE(qint64(source.samples.size()), cap);
    QCOMPARE(source.samples.left(10), pattern(10));
    // It loops over what was loaded.
    source.position = int(cap - 60);
    const QByteArray chunk = nextChunk(source);
    QCOMPARE(chunk, QByteArray(60, '\0') + pattern(10) + QByteArray(90, '\0'));
    QCOMPARE(source.position, 100);
}

void TestWavSource::randomFilesNeverCrash()
{
    QRandomGenerator random(20261218);
    for (int i = 0; i < 300; ++i) {
        QByteArray bytes(int(random.bounded(200)), '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        // Every other file gets a believable start, so the later checks run too.
        if (i % 2 == 0 && bytes.size() >= 16) {
            bytes.replace(0, 4, i % 4 ? "RIFX" : "RIFF");
            bytes.replace(8, 8, "WAVEfmt ");
            if (i % 3 == 0 && bytes.size() >= 36) {
                bytes.replace(20, 8, QByteArray::fromHex("01000100401F0000"));
                bytes.replace(34, 2, QByteArray::fromHex("0800"));
            }
        }
        const QString path = writeFile(dir, QStringLiteral("random.wav"), bytes);
        WavSource source(quint32(i % 3));
        const bool ok = loadWav(source, path);
        QCOMPARE(ok, source.error.isEmpty());
        for (int k = 0; k < 3; ++k) {
            const QByteArray chunk = nextChunk(source);
            QVERIFY(chunk.isEmpty() || chunk.size() == samplesPerPacket(quint32(i % 3)));
        }
    }
}

namespace {

// What the reader must answer for a file, worked out from the bytes alone:
// the checks in their order, each with its own message.
struct Expected
{
    bool ok = false;
    QString error;
    int rateIndex = -1; // for the out-parameter
};

Expected expectedFor(const QByteArray &file, quint32 recordRateIndex, bool withOut)
{
    Expected e;
    if (file.size() < 44) {
        e.error = damaged;
        return e;
    }
    const char *h = file.constData();
    const QByteArray riff = file.left(4);
    if ((riff != "RIFF" && riff != "RIFX") || file.mid(8, 4) != "WAVE"
        || file.mid(12, 4) != "fmt ") {
        e.error = wrongFormat;
        return e;
    }
    if (qFromLittleEndian<quint16>(h + 20) != 1) {
        e.error = notPcm;
        return e;
    }
    const quint16 channels = qFromLittleEndian<quint16>(h + 22);
    const quint32 rate = qFromLittleEndian<quint32>(h + 24);
    const quint16 bits = qFromLittleEndian<quint16>(h + 34);
    const quint32 rates[] = {8000, 24000, 48000};
    bool rateOk;
    if (withOut) {
        for (int i = 0; i < 3; ++i) {
            if (rates[i] == rate)
                e.rateIndex = i;
        }
        rateOk = e.rateIndex >= 0;
    } else {
        rateOk = rate == rates[recordRateIndex];
    }
    if (bits != 8 || channels != 1 || !rateOk) {
        e.error = wavFormatMessage(channels, bits, rate, rates[recordRateIndex]);
        return e;
    }
    e.ok = true;
    return e;
}

} // namespace

void TestWavSource::mutatedHeaders()
{
    // Valid files at each rate, with a few header bytes changed (mostly the
    // checked fields) and often cut short; the reader must give exactly the
    // answer of the first check that fails, and chunks only for a loaded file.
    static const int fieldOffsets[] = {0,  1,  2,  3,  8,  9,  10, 11, 12, 13, 14,
                                       15, 20, 21, 22, 23, 24, 25, 26, 27, 34, 35};
    static const char interesting[] = {0,          1,          2,          8,
                                       16,         'F',        'X',        ' ',
                                       char(0x40), char(0x1F), char(0x5D), char(0xC0),
                                       char(0x80), char(0xBB), char(0x7F), char(0xFF)};
    static const quint32 rates[] = {8000, 24000, 48000};
    QRandomGenerator random(0x57A7E);
    for (int i = 0; i < 3000; ++i) {
        Header h;
        h.rate = rates[random.bounded(3)];
        QByteArray file = wavFile(h, pattern(int(random.bounded(1200))));
        const int mutations = int(random.bounded(4));
        for (int m = 0; m < mutations; ++m) {
            const int offset = random.bounded(4) == 0
                    ? int(random.bounded(44))
                    : fieldOffsets[random.bounded(int(sizeof fieldOffsets / sizeof *fieldOffsets))];
            file[offset] = random.bounded(2) == 0
                    ? interesting[random.bounded(int(sizeof interesting))]
                    : char(random.bounded(256));
        }
        if (random.bounded(3) == 0)
            file.truncate(int(random.bounded(file.size() + 1)));

        const quint32 recordRate = random.bounded(3u);
        const bool withOut = random.bounded(2) == 0;
        const Expected expected = expectedFor(file, recordRate, withOut);
        const QString path = writeFile(dir, QStringLiteral("mutated.wav"), file);
        QVERIFY(!path.isEmpty());

        WavSource source(recordRate);
        source.position = 77;
        int found = -7;
        const bool ok = loadWav(source, path, withOut ? &found : nullptr);
        const QByteArray context = QByteArray::number(i) + ": " + file.left(44).toHex();
        QVERIFY2(ok == expected.ok, context.constData());
        QVERIFY2(source.ok == ok, context.constData());
        QVERIFY2(source.error == expected.error,
                 qPrintable(QString::fromLatin1(context) + QLatin1String(" -> ") + source.error));
        QVERIFY2(source.position == 0, context.constData());
        // The rate index is written once the fields have been read.
        if (withOut && !expected.error.startsWith(damaged) && expected.error != wrongFormat
            && expected.error != notPcm)
            QVERIFY2(found == expected.rateIndex, context.constData());
        if (ok)
            QVERIFY2(source.samples == file.mid(44), context.constData());

        const int n = int(samplesPerPacket(recordRate));
        for (int k = 0; k < 3; ++k) {
            const QByteArray chunk = nextChunk(source);
            QVERIFY2(chunk.size() == ((ok && file.size() > 44) ? n : 0), context.constData());
        }
    }
}

QTEST_GUILESS_MAIN(TestWavSource)
#include "tst_wavsource.moc"
