// The WAV file source: every check of the reader with its message, files
// written by the test and by sox, and the looping chunks, down to files with
// fewer samples than one packet.

#include "audiotestutil.h"
#include "g711.h"
#include "testsupport.h"
#include "wavsource.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <sndfile.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Header = TestSupport::WavFields;
using TestSupport::wavFile;
using TestSupport::wavFormatMessage;
using TestSupport::writeFile;

// Values run 0 to 250 and start again, so sample 251 is 0. Two places in the pattern look alike
// only when they lie a multiple of 251 apart, which makes a chunk of 160 taken from a wrong offset
// show up in a comparison.
QByteArray pattern(int count)
{
    QByteArray samples(count, '\0');
    for (int i = 0; i < count; ++i)
        samples[i] = char(i % 251);
    return samples;
}

// These texts are compared whole with source.error, so they must match the reader's wording letter
// for letter, its spelling included. A change of a message there has to be made here too.
const QString damaged = QStringLiteral("Файл поврежден.");
const QString wrongFormat = QStringLiteral("Неверный фомат файла.");
const QString notPcm = QStringLiteral("Неверный фомат файла. Требуется формат PCM.");
const QString notRegular = QStringLiteral("Это не обычный файл.");

} // namespace

// Qt Test runs the private slots as tests in the order declared, initTestCase first, and feeds
// each one the rows of the slot with the same name plus _data. The tests share one temporary
// folder and write their file anew before reading it, so file names can repeat.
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
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void headerCheckReadsNoSamples();
    void simulatorRefusesFifo();
    void reloadResetsTheRecord();

    void soxFiles_data();
    void soxFiles();
    void chunksSkipped_data();
    void chunksSkipped();
    void layouts_data();
    void layouts();
    void refusedLayouts_data();
    void refusedLayouts();
    void resampledTone_data();
    void resampledTone();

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
    // Not a slot, so Qt Test does not take it for a test.
    bool runSox(const QStringList &args);

    // Deleted with everything in it when the test object goes; tests that make FIFOs use a folder
    // of their own.
    QTemporaryDir dir;
    // Empty when sox is not on the PATH; soxFiles must look at it before calling runSox.
    QString sox;
};

void TestWavSource::initTestCase()
{
    // A failure in initTestCase stops the whole run, which is wanted here, since nearly every test
    // writes into this folder.
    QVERIFY(dir.isValid());
    // A missing sox is no failure yet: only soxFiles needs it and decides there what to do.
    sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
}

// Gives false when sox does not start, runs longer than 30 seconds, crashes or returns a code
// other than 0. What sox wrote to its error output goes to the test log.
bool TestWavSource::runSox(const QStringList &args)
{
    QProcess process;
    process.start(sox, args);
    // The order matters: the exit code means something only after the process has finished, and
    // finished normally.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << "sox" << args << process.readAllStandardError();
        return false;
    }
    return true;
}

// Each row holds the complete bytes of a file, the record's rate index (0 is 8000 Hz, 1 is 24000,
// 2 is 48000), the verdict, the exact message and the number of samples held afterwards, which is
// 0 for a refused file.
void TestWavSource::checks_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("samples");

    // Left at its defaults, which the expected messages below show to be one channel, 8 bits and
    // 8000 Hz. The cases change a copy, so one case cannot leak into the next.
    Header h;
    QTest::newRow("8000 Hz") << wavFile(h, pattern(500)) << 0u << true << QString() << 500;
    // No samples at all is a damaged file, not one of silence.
    QTest::newRow("header only") << wavFile(h, QByteArray()) << 0u << false << damaged << 0;
    QTest::newRow("empty file") << QByteArray() << 0u << false << damaged << 0;
    QTest::newRow("one byte") << QByteArray("R") << 0u << false << damaged << 0;
    // One byte short of the 44-byte header. The row with the whole header and no samples gets the
    // same message, but by a later check.
    QTest::newRow("43 bytes") << wavFile(h, QByteArray()).left(43) << 0u << false << damaged << 0;
    {
        // The name RIFX alone does not switch the byte order: the fields are still read as
        // little-endian, so this file loads.
        Header x = h;
        x.riff = "RIFX";
        QTest::newRow("RIFX, little-endian fields")
                << wavFile(x, pattern(10)) << 0u << true << QString() << 10;
        // A real big-endian file: its format field reads 0x0100.
        QByteArray big = wavFile(x, pattern(10));
        // Format and channels are at offset 20, the rate at 24 and the bits at 34. The chunk sizes
        // stay little-endian, so the walk over the chunks still finds the fmt chunk and it is the
        // format field that causes the refusal.
        big.replace(20, 4, QByteArray::fromHex("00010001"));
        big.replace(24, 4, QByteArray::fromHex("00001F40"));
        big.replace(34, 2, QByteArray::fromHex("0008"));
        QTest::newRow("RIFX, big-endian") << big << 0u << false << notPcm << 0;
    }
    {
        Header x = h;
        // Differs from both accepted names, RIFF and RIFX, in the last letter only, so a check of
        // the first three letters would let it through.
        x.riff = "RIFV";
        QTest::newRow("not RIFF") << wavFile(x, pattern(10)) << 0u << false << wrongFormat << 0;
        x = h;
        x.wave = "AVI ";
        QTest::newRow("not WAVE") << wavFile(x, pattern(10)) << 0u << false << wrongFormat << 0;
        x = h;
        // The file now has two data chunks and no fmt chunk. The missing format is reported,
        // although there is sample data.
        x.fmt = "data";
        QTest::newRow("no fmt chunk") << wavFile(x, pattern(10)) << 0u << false << wrongFormat << 0;
        // Long enough at 100 bytes to get past the length check, so it is the missing RIFF name
        // that is reported.
        QTest::newRow("text file") << QByteArray(100, 'a') << 0u << false << wrongFormat << 0;
    }
    // All other fields stay valid, so nothing but the format code can cause the refusal. 0xFFFE is
    // refused here because the 16-byte fmt chunk has no room for the sub-format code that belongs
    // to it.
    for (quint16 format : {0, 2, 3, 6, 7, 0xFFFE}) {
        Header x = h;
        x.format = format;
        QTest::addRow("format %d", int(format))
                << wavFile(x, pattern(10)) << 0u << false << notPcm << 0;
    }
    {
        // Layouts the link cannot take and nothing converts.
        Header x = h;
        // The arguments of wavFormatMessage are channels, bits and rate of the file, then the rate
        // required. Here the record's index is 0, so 8000 is required.
        x.bits = 12;
        QTest::newRow("12 bits") << wavFile(x, pattern(10)) << 0u << false
                                 << wavFormatMessage(1, 12, 8000, 8000) << 0;
        x = h;
        // The record's index is 1 in this row, so the message must ask for 24000 Hz, whatever the
        // file's own rate.
        x.channels = 0;
        QTest::newRow("no channels") << wavFile(x, pattern(10)) << 1u << false
                                     << wavFormatMessage(0, 8, 8000, 24000) << 0;
        x = h;
        x.rate = 0;
        QTest::newRow("0 Hz") << wavFile(x, pattern(10)) << 2u << false
                              << wavFormatMessage(1, 8, 0, 48000) << 0;
        x = h;
        x.rate = 24000;
        QTest::newRow("24000 Hz for 24000")
                << wavFile(x, pattern(10)) << 1u << true << QString() << 10;
        x = h;
        // The largest values the three fields can hold. They must come back in the message
        // unchanged and not be used for a conversion.
        x.rate = 0xFFFFFFFF;
        x.channels = 0xFFFF;
        x.bits = 0xFFFF;
        QTest::newRow("extreme fields") << wavFile(x, pattern(10)) << 0u << false
                                        << wavFormatMessage(65535, 65535, 0xFFFFFFFF, 8000) << 0;
    }
    {
        // The chunk list itself is broken.
        QByteArray noData = wavFile(h, pattern(10));
        // Chunk names are compared with their case, so DATA is stepped over as an unknown chunk.
        // The format is in order, hence "damaged" and not "wrong format".
        noData.replace(36, 4, "DATA");
        QTest::newRow("no data chunk") << noData << 0u << false << damaged << 0;
        QByteArray shortFormat = wavFile(h, pattern(10));
        // Offset 16 is the low byte of the fmt chunk's size. A size of 14 is less than the 16
        // bytes of fields, and that counts as a wrong format even though the bytes are there.
        shortFormat[16] = char(14);
        QTest::newRow("fmt chunk of 14 bytes") << shortFormat << 0u << false << wrongFormat << 0;
        // The data chunk claims more than the file holds: it ends with the file.
        QByteArray cut = wavFile(h, pattern(300));
        // The file is left with 44 + 200 bytes while its data chunk still declares 300.
        cut.chop(100);
        QTest::newRow("cut short") << cut << 0u << true << QString() << 200;
    }
}

// Runs each row through loadWav and checkWav, so the two cannot drift apart in verdict or message.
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
    // The return value and the record's own flag must say the same, as callers may look at either.
    QCOMPARE(source.ok, ok);
    QCOMPARE(source.error, error);
    // Holds for a refused file as well: a failed load leaves no old position behind.
    QCOMPARE(source.position, 0);
    // Without the out-parameter the load must not move the record to the file's rate.
    QCOMPARE(source.rateIndex, rateIndex);
    // The accepted rows are in the record's own layout behind a plain 44-byte header, so the
    // samples must be the file's bytes from offset 44 on, unconverted.
    if (ok)
        QCOMPARE(source.samples, file.mid(44));
    QCOMPARE(source.samples.size(), samples);

    // The check from the header gives the same verdict and holds no samples.
    WavSource checked(rateIndex);
    // A fresh record, so that nothing loaded above can make the check look right.
    QCOMPARE(checkWav(checked, path), ok);
    QCOMPARE(checked.ok, ok);
    QCOMPARE(checked.error, error);
    QCOMPARE(checked.rateIndex, rateIndex);
    QVERIFY(checked.samples.isEmpty());
}

// The other tests take their expected text from wavFormatMessage and would not notice a change of
// wording in that helper. This one spells out the message with its tabs and line breaks.
void TestWavSource::longMessageText()
{
    Header h;
    h.bits = 12;
    h.rate = 44100;
    const QString path = writeFile(dir, QStringLiteral("long.wav"), wavFile(h, pattern(10)));
    // Index 1 gives the 24000 Hz in the "required" part; 12 bits and 44100 Hz come from the file.
    WavSource source(1);
    QVERIFY(!loadWav(source, path));
    QCOMPARE(source.error,
             QString::fromUtf8("Некорректный фомат файла.\n\nТекущий файл:\n\tканалов 1,\n"
                               "\tточность звучания 12 бит,\n\tчастота дискретизации 44100 Гц.\n"
                               "Требуется:\n\tканалов 1,\n\tточность звучания 8 бит,\n"
                               "\tчастота дискретизации 24000 Гц."));
}

// The index column is what the out-parameter must receive. A file of 24000 Hz moves a record from
// index 0 to 1, while one of 44100 Hz is not in the table and leaves a record at 2 where it was.
void TestWavSource::anyRateWithOutParameter_data()
{
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<quint16>("bits");
    QTest::addColumn<quint32>("recordIndex");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("ok");
    QTest::newRow("8000") << 8000u << quint16(8) << 0u << 0 << true;
    QTest::newRow("24000") << 24000u << quint16(8) << 0u << 1 << true;
    QTest::newRow("48000") << 48000u << quint16(8) << 0u << 2 << true;
    QTest::newRow("24000, 16 bits") << 24000u << quint16(16) << 0u << 1 << true;
    // Another rate keeps the record's and is converted to it.
    QTest::newRow("44100") << 44100u << quint16(8) << 0u << 0 << true;
    QTest::newRow("44100 for 48000") << 44100u << quint16(16) << 2u << 2 << true;
    QTest::newRow("11025 for 24000") << 11025u << quint16(8) << 1u << 1 << true;
    // Refused for its 12 bits, yet the out-parameter is still written, with 1 for 24000 Hz.
    QTest::newRow("24000, 12 bits") << 24000u << quint16(12) << 0u << 1 << false;
}

void TestWavSource::anyRateWithOutParameter()
{
    QFETCH(quint32, rate);
    QFETCH(quint16, bits);
    QFETCH(quint32, recordIndex);
    QFETCH(int, index);
    QFETCH(bool, ok);
    Header h;
    h.rate = rate;
    h.bits = bits;
    const QString path = writeFile(dir, QStringLiteral("any.wav"), wavFile(h, pattern(960)));
    // With the out-parameter a rate of the table moves the record to it; the
    // message names the record's rate.
    WavSource source(recordIndex);
    // Not a valid index, so a load that never writes the out-parameter is noticed.
    int found = -7;
    QCOMPARE(loadWav(source, path, &found), ok);
    QCOMPARE(found, index);
    // A refusal names the rate the record had before the call: for the 12-bit row 8000 Hz,
    // although the index found is that of 24000.
    QCOMPARE(source.error,
             ok ? QString() : wavFormatMessage(1, bits, rate, sampleRate(recordIndex)));
    if (!ok)
        return;
    // The samples are at the rate written out, in chunks of its size.
    QCOMPARE(source.rateIndex, quint32(index));
    // The file has 960 bytes of data, so 960 frames at 8 bits and 480 at 16. For 44100 Hz, 16
    // bits, to 48000 that is 480 * 48000 / 44100 = 522 samples; the resampler may be one off.
    const qint64 frames = 960 / (bits / 8);
    const qint64 expected = frames * sampleRate(quint32(index)) / rate;
    QVERIFY2(qAbs(source.samples.size() - expected) <= 1,
             qPrintable(QStringLiteral("%1 samples").arg(source.samples.size())));
    // The packet size must follow the rate the record ended up with, not the one it was created
    // with.
    QCOMPARE(nextChunk(source).size(), int(samplesPerPacket(quint32(index))));
}

// One record is used for all three refusals, so each load also has to cope with what the failed
// one before left in it.
void TestWavSource::missingFileAndDirectory()
{
    WavSource source(0);
    QVERIFY(!loadWav(source, dir.filePath(QStringLiteral("missing.wav"))));
    QVERIFY(!source.ok);
    // Only this part of the message is fixed here: the reason must reach the user and not be
    // replaced by a general text.
    QVERIFY2(source.error.contains(QStringLiteral("No such file")), qPrintable(source.error));

    QVERIFY(!loadWav(source, QString()));
    QVERIFY(!source.error.isEmpty());

    // A directory is no file: the file layer refuses it (or it reads as empty).
    QVERIFY(!loadWav(source, dir.path()));
    QVERIFY(!source.error.isEmpty());
    // After a refusal nothing may be handed out for sending.
    QCOMPARE(nextChunk(source), QByteArray());
}

// The kinds fifo, directory and link are made by the test in its own folder; a value starting with
// a slash is a path used as it is.
void TestWavSource::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("character device") << QStringLiteral("/dev/zero");
    // The link itself opens like any path, so the reader has to judge what it points to and not
    // the link.
    QTest::newRow("symbolic link to a FIFO") << QStringLiteral("link");
}

void TestWavSource::onlyRegularFiles()
{
    // Neither the check nor the load waits for a writer or reads endlessly:
    // anything but a regular file is refused at once.
    QFETCH(QString, kind);
    // A folder for each row, so mkfifo and mkdir never meet something left by another row.
    QTemporaryDir here;
    QVERIFY(here.isValid());
    QString path = here.filePath(QStringLiteral("sound.wav"));
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind.startsWith(QLatin1Char('/'))) {
        path = kind;
    } else {
        const QString fifo = here.filePath(QStringLiteral("fifo"));
        // mkfifo takes the path in the system's own encoding and fails if the name exists, hence
        // encodeName and the check for 0.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(fifo, path));
        else
            path = fifo;
    }
    // The check comes first, then the load, each with a new record; both must refuse by
    // themselves.
    for (const bool load : {false, true}) {
        WavSource source(0);
        // Run on a second thread, because an open that blocks would otherwise hang the whole test
        // program. The explicit async policy matters: a deferred call would not start until get,
        // and wait_for would never report it ready.
        auto done = std::async(std::launch::async, [&] {
            return load ? loadWav(source, path) : checkWav(source, path);
        });
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Release a reader that waits for a writer before failing.
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails on a FIFO that has no reader, so there may be
            // nothing to close.
            if (writer >= 0)
                ::close(writer);
            // The thread works on source and path by reference, so it must have ended before QFAIL
            // leaves the function and destroys them.
            done.wait();
            QFAIL("the open waited on a file that is not a regular one");
        }
        // get may be called only once for a future. After it the other thread is finished, and the
        // record can be read here.
        QVERIFY(!done.get());
        QCOMPARE(source.error, notRegular);
        QVERIFY(source.samples.isEmpty());
    }
}

void TestWavSource::headerCheckReadsNoSamples()
{
    // A long file remembered from the last run: the header is checked, the
    // samples neither read nor converted (the audio thread loads them once).
    for (const quint16 channels : {1, 2}) {
        // One channel is the layout taken as it is, two channels would need converting. Neither
        // path may touch the samples during a check.
        QByteArray start = wavFile(Header(), pattern(10));
        // The channel count is the two bytes at offset 22, low byte first.
        start.replace(22, 2, QByteArray(1, char(channels)) + QByteArray(1, '\0'));
        // The data size at offset 40 becomes 0xFFFFFFFF, which lets the chunk run to the end of
        // the file, however long that is.
        start.replace(40, 4, QByteArray(4, char(0xFF)));
        const QString path = writeFile(dir, QStringLiteral("long.wav"), start);
        {
            QFile file(path);
            // Extends the file to 2 GiB without writing it; the added part reads as zeros and
            // takes little disk space where the file system supports sparse files.
            QVERIFY(file.resize(qint64(2) * 1024 * 1024 * 1024));
        }
        WavSource source(0);
        int rateIndex = -1;
        QVERIFY(checkWav(source, path, &rateIndex));
        // The out-parameter is filled by the check too, not only by the load.
        QCOMPARE(rateIndex, 0);
        QVERIFY(source.ok);
        QVERIFY(source.samples.isEmpty());
        // A checked record says ok but has no samples, so ok alone does not mean that there is
        // something to send.
        QCOMPARE(nextChunk(source), QByteArray());
        QFile::remove(path);
    }
}

// Tests the refusal in the real program, where a blocking open would show as a process that never
// ends.
void TestWavSource::simulatorRefusesFifo()
{
    // The simulator with a FIFO as its sound: it says so and ends at once
    // instead of waiting for a writer that never comes.
    QTemporaryDir here;
    QVERIFY(here.isValid());
    const QString fifo = here.filePath(QStringLiteral("sound.wav"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess sim;
    // The path of the simulator is a string macro that has to be defined when this test is
    // compiled.
    sim.setProgram(QStringLiteral(DORMIKON_SIM_PATH));
    sim.setArguments({QStringLiteral("--audio"), QStringLiteral("wav:") + fifo});
    sim.start();
    QVERIFY(sim.waitForStarted());
    if (!sim.waitForFinished(10000)) {
        // Gives a waiting reader its writer, without blocking if there is none. The process is
        // then killed and waited for, so that the QProcess object is not destroyed while its
        // program still runs.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        sim.kill();
        sim.waitForFinished();
        QFAIL("the simulator waited on the FIFO");
    }
    QVERIFY(sim.exitCode() != 0);
    const QString errors = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("Это не обычный файл.")), qPrintable(errors));
}

// One record goes through good, bad and good again: a failed load must wipe the samples and
// position of the one before, and a good load must wipe the error.
void TestWavSource::reloadResetsTheRecord()
{
    const QString good =
            writeFile(dir, QStringLiteral("good.wav"), wavFile(Header(), pattern(400)));
    const QString bad = writeFile(dir, QStringLiteral("bad.wav"), QByteArray(10, 'x'));
    WavSource source(0);
    QVERIFY(loadWav(source, good));
    // Moves the position to 160, so that the reset by the next load can be seen.
    nextChunk(source);
    QCOMPARE(source.position, 160);
    QVERIFY(!loadWav(source, bad));
    QCOMPARE(source.error, damaged);
    QCOMPARE(source.position, 0);
    QCOMPARE(nextChunk(source), QByteArray());
    QVERIFY(loadWav(source, good));
    QCOMPARE(source.error, QString());
    // The file starts from its first sample again and does not go on from where the first load had
    // got to.
    QCOMPARE(nextChunk(source), pattern(160));
}

// All files are made by sox from the options in the first column, then loaded into a record with
// the given rate index.
void TestWavSource::soxFiles_data()
{
    QTest::addColumn<QStringList>("format"); // sox output options
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    auto opts = [](const char *rate, const char *bits, const char *channels,
                   const char *encoding = nullptr) {
        // Without an encoding sox chooses one by itself. The 32-bit rows name theirs, because that
        // width can hold integers, which load, or floating-point samples, which are refused.
        QStringList list {"-r", rate, "-b", bits, "-c", channels};
        if (encoding)
            list << "-e" << encoding;
        return list;
    };
    QTest::newRow("8000") << opts("8000", "8", "1") << 0u << true << QString();
    QTest::newRow("24000") << opts("24000", "8", "1") << 1u << true << QString();
    QTest::newRow("48000") << opts("48000", "8", "1") << 2u << true << QString();
    // Other layouts are converted to the record's.
    QTest::newRow("24000 for 8000") << opts("24000", "8", "1") << 0u << true << QString();
    QTest::newRow("16 bits") << opts("8000", "16", "1") << 0u << true << QString();
    QTest::newRow("stereo") << opts("8000", "8", "2") << 0u << true << QString();
    QTest::newRow("44100") << opts("44100", "8", "1") << 0u << true << QString();
    QTest::newRow("44100, 16 bits, stereo, for 48000")
            << opts("44100", "16", "2") << 2u << true << QString();
    // sox writes these as WAVE_FORMAT_EXTENSIBLE.
    QTest::newRow("24 bits for 24000") << opts("48000", "24", "1") << 1u << true << QString();
    QTest::newRow("32 bits") << opts("16000", "32", "1", "signed-integer") << 0u << true
                             << QString();
    QTest::newRow("6 channels") << opts("22050", "16", "6") << 1u << true << QString();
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
    // On a developer's machine a missing sox skips the rows, in CI it fails them, so the check
    // cannot drop out there unnoticed.
    if (sox.isEmpty()) {
        if (TestSupport::runningInCi())
            QFAIL("sox is not installed");
        QSKIP("sox is not installed");
    }
    const QString path = dir.filePath(QStringLiteral("sox.wav"));
    // If sox failed to write, the file of an earlier row would otherwise be read in its place.
    QFile::remove(path);
    // No input file (-n); sox makes 0.1 seconds of a 440 Hz sine at 0.8 of full volume.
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
    const int rate = int(sampleRate(rateIndex));
    // True for the three rows whose rate is the record's own, with 8 bits and one channel. Only
    // those are copied byte for byte.
    if (format == QStringList {"-r", QString::number(rate), "-b", "8", "-c", "1"}) {
        // Already the link's format: a plain file whose data chunk is
        // everything after the header, taken as it is.
        QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
        // The data size must cover everything after the 44 bytes. At 0.1 seconds the counts are
        // 800, 2400 and 4800, all even, so no pad byte follows.
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
        QCOMPARE(source.samples, bytes.mid(44));
    } else {
        // 0.1 s at the record's rate.
        QVERIFY2(qAbs(source.samples.size() - rate / 10) <= 1,
                 qPrintable(QString::number(source.samples.size())));
    }
    QVERIFY(source.samples.size() >= rate / 10 - 1);
    // The sine wave, swinging around silence at its own pitch and level.
    int low = 255;
    int high = 0;
    for (char c : source.samples) {
        low = qMin(low, int(quint8(c)));
        high = qMax(high, int(quint8(c)));
    }
    // A level of 0.8 swings about 102 steps around 128, from 26 to 230. This line catches a wave
    // that is too quiet, the next one a wave that is too loud or clipped.
    QVERIFY2(low < 60 && high > 196, qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));
    QVERIFY2(low > 10 && high < 246, qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));
    // Samples of the wrong rate would show as a wrong pitch: 24000 Hz data taken for 8000 Hz would
    // give about 147 Hz.
    const double pitch = TestSupport::toneFrequency(source.samples, rate);
    QVERIFY2(qAbs(pitch - 440) < 10, qPrintable(QString::number(pitch)));
    // The chunks walk through it.
    const int n = int(samplesPerPacket(rateIndex));
    // The first two chunks must be neighbours in the samples, with no gap and no repeat.
    QCOMPARE(nextChunk(source), source.samples.left(n));
    QCOMPARE(nextChunk(source), source.samples.mid(n, n));
}

namespace {

// Writes the lowest bytes of the value, low byte first: le(0xFFFE, 2) gives FE FF. Negative values
// come out in two's complement, as WAV samples need them. The value has 8 bytes, so more than that
// must not be asked for.
QByteArray le(qint64 value, int bytes)
{
    QByteArray result;
    for (int i = 0; i < bytes; ++i)
        result.append(char((value >> (8 * i)) & 0xFF));
    return result;
}

// The id must have four characters; nothing here checks it. A body of "abc" gives the size 3 and 4
// bytes of content, 12 bytes in all.
QByteArray chunk(const QByteArray &id, const QByteArray &body)
{
    // Padded to an even size, the pad byte outside the declared size.
    QByteArray bytes = id + le(body.size(), 4) + body;
    if (body.size() % 2)
        bytes.append('\0');
    return bytes;
}

QByteArray riff(const QList<QByteArray> &chunks)
{
    // The outer size counts the word WAVE and all chunks, but not the 8 bytes of the RIFF name and
    // the size itself.
    QByteArray body = "WAVE";
    for (const QByteArray &c : chunks)
        body += c;
    return "RIFF" + le(body.size(), 4) + body;
}

// The body of a format chunk: plain PCM (16 bytes, or 18 with an empty
// extension) or WAVE_FORMAT_EXTENSIBLE with a sub-format code.
QByteArray formatBody(int channels, int rate, int bits, int size = 16, int subFormat = -1)
{
    // Bytes in one frame, that is one sample for every channel: 6 channels of 16 bits make 12.
    const int block = channels * bits / 8;
    QByteArray body = le(subFormat < 0 ? 1 : 0xFFFE, 2) + le(channels, 2) + le(rate, 4)
            + le(qint64(rate) * block, 4) + le(block, 2) + le(bits, 2);
    if (subFormat >= 0) {
        // The extension is 22 bytes: valid bits (2), speaker mask (4), sub-format code (2) and the
        // fixed rest of the sub-format identifier (14). With its own size field it brings the
        // chunk to 40 bytes; the size argument plays no part here.
        body += le(22, 2) + le(bits, 2) + le(channels == 1 ? 4 : 3, 4) + le(subFormat, 2)
                + QByteArray::fromHex("000000001000800000AA00389B71");
    } else if (size > 16) {
        // For a size of 18 this adds two zero bytes, the length of an extension that is empty.
        body += le(0, size - 16);
    }
    return body;
}

// Samples given on a 32-bit scale, stored in `bits` bits (8-bit unsigned).
QByteArray sampleBytes(const QVector<qint64> &values, int bits)
{
    QByteArray bytes;
    for (qint64 v : values) {
        // Only the upper bits are kept: 0x7FFF0000 becomes 0x7FFF at 16 bits. Values that are not
        // whole steps of the target width lose their remainder.
        const qint64 stored = v >> (32 - bits);
        // WAV files store 8-bit samples unsigned with silence at 128, and wider ones signed. So 72
        // is stored as 200 at 8 bits.
        bytes += le(bits == 8 ? stored + 128 : stored, bits / 8);
    }
    return bytes;
}

// The same samples written by libsndfile.
QByteArray libsndfileFile(const QString &path, const QVector<qint64> &values, int channels,
                          int rate, int bits, bool extensible)
{
    // Zeroed first, because libsndfile reads fields of this structure when opening for writing.
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    const int subtype = bits == 8 ? SF_FORMAT_PCM_U8
            : bits == 16          ? SF_FORMAT_PCM_16
            : bits == 24          ? SF_FORMAT_PCM_24
                                  : SF_FORMAT_PCM_32;
    info.format = (extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subtype;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    // The helper returns a value, so the QVERIFY and QFAIL macros, which return nothing, cannot be
    // used; qFatal ends the program instead.
    if (!file)
        qFatal("libsndfile cannot write %s: %s", qPrintable(path), sf_strerror(nullptr));
    QVector<int> samples;
    // libsndfile takes int samples on the full 32-bit scale and narrows them itself, so the values
    // are passed without the shift done in sampleBytes.
    for (qint64 v : values)
        samples.append(int(v));
    // Counts frames, not single samples, hence the division by the channels.
    sf_writef_int(file, samples.constData(), samples.size() / channels);
    // Must come before the file is read back: buffered data and the final sizes in the header are
    // in place only after closing.
    sf_close(file);
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return written.readAll();
}

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

} // namespace

// Files whose chunks come in unusual order or company; the samples must be the same as without the
// extra chunks. In the 16-bit row 0 gives 128, 0x7FFF gives 127.996 steps and is limited to 255,
// and -0x1000 is -16 steps and gives 112.
void TestWavSource::chunksSkipped_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("samples");

    // An odd count, so the data chunk gets a pad byte, which must not turn up as sample 334.
    const QByteArray data = pattern(333);
    // The link's own layout, so the expected samples are the data chunk's bytes as they stand.
    const QByteArray format = chunk("fmt ", formatBody(1, 8000, 8));
    const QByteArray list = chunk("LIST", "INFOINAM" + le(6, 4) + "Title\0");
    QTest::newRow("LIST before fmt") << riff({list, format, chunk("data", data)}) << data;
    QTest::newRow("18-byte fmt, fact, LIST after data")
            << riff({chunk("fmt ", formatBody(1, 8000, 8, 18)), chunk("fact", le(333, 4)),
                     chunk("data", data), list})
            << data;
    // Seven samples and a pad byte: the pad must be stepped over, or the LIST chunk would be
    // looked for one byte early.
    QTest::newRow("odd data size, padded, then LIST")
            << riff({format, chunk("data", data.left(7)), list}) << data.left(7);
    QTest::newRow("JUNK, bext and an odd chunk before fmt")
            << riff({chunk("JUNK", QByteArray(28, '\0')), chunk("bext", QByteArray(602, 'b')),
                     chunk("odd ", "abc"), format, chunk("data", data)})
            << data;
    // The samples cannot be judged when their chunk is met; its place has to be kept until the
    // format is known.
    QTest::newRow("fmt after data") << riff({chunk("data", data), format, list}) << data;
    QTest::newRow("cue and LIST between fmt and data")
            << riff({format, chunk("cue ", QByteArray(28, 'c')), list, chunk("data", data)})
            << data;
    // The second fmt and data chunks are not read.
    QTest::newRow("second data chunk")
            << riff({format, chunk("data", data.left(100)), chunk("data", data)}) << data.left(100);
    // Converted samples come only from the data chunk too.
    QTest::newRow("16 bits with LIST and fact")
            << riff({list, chunk("fmt ", formatBody(1, 8000, 16, 18)), chunk("fact", le(3, 4)),
                     chunk("data", sampleBytes({0, 0x7FFF0000, -0x10000000}, 16)), list})
            << bytesOf({128, 255, 112});
}

void TestWavSource::chunksSkipped()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, samples);
    const QString path = writeFile(dir, QStringLiteral("chunks.wav"), file);
    WavSource source(0);
    QVERIFY2(loadWav(source, path), qPrintable(source.error));
    // Compared as hex, so that a failure prints readable bytes.
    QCOMPARE(source.samples.toHex(), samples.toHex());
}

void TestWavSource::layouts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("samples");

    struct Layout
    {
        const char *name;
        int channels;
        int bits;
        bool extensible;
        // Must be whole steps of the width in bits, as both writers drop the lower part, and their
        // number a multiple of the channels.
        QVector<qint64> values; // interleaved, on a 32-bit scale
        QByteArray expected; // the link's samples
    };
    // On the 32-bit scale; one step of the link's 8-bit samples is 256 of these.
    constexpr qint64 s16 = 1 << 16; // one step of a 16-bit sample
    constexpr qint64 s24 = 1 << 8;
    constexpr qint64 s8 = qint64(1) << 24; // one step of the link's samples
    // Expected bytes are 128 plus the rounded number of link steps. At 16 bits 128 is half a step
    // and rounds to 0, giving 128; 384 is 1.5 steps and rounds to 2, giving 130; 32767 would round
    // to 128 steps and is limited to 255. In stereo 72 and -28 average to 22, giving 150, while
    // 127 and -128 average to -0.5 and give 128.
    const QVector<Layout> layouts = {
            // Rounded to the nearest step, halves to even.
            {"16 bits",
             1,
             16,
             false,
             {0, 127 * s16, 128 * s16, 384 * s16, 256 * s16, -256 * s16, 32767 * s16, -32768 * s16},
             bytesOf({128, 128, 128, 130, 129, 127, 255, 0})},
            {"24 bits",
             1,
             24,
             false,
             {0x7FFFFF * s24, 0x010000 * s24, -0x800000 * s24, 0x018000 * s24, -0x010000 * s24},
             bytesOf({255, 129, 0, 130, 127})},
            {"32 bits",
             1,
             32,
             false,
             {s8, 0x7FFFFFFF, -0x7FFFFFFF - 1, s8 / 2, -3 * s8},
             bytesOf({129, 255, 0, 128, 125})},
            // The channels are averaged.
            {"8 bits, stereo",
             2,
             8,
             false,
             {72 * s8, -28 * s8, 127 * s8, -128 * s8, -128 * s8, -128 * s8, 1 * s8, 0, 2 * s8, 0},
             bytesOf({150, 128, 0, 128, 129})},
            {"16 bits, stereo",
             2,
             16,
             false,
             {32767 * s16, -32768 * s16, 25600 * s16, 0, -12800 * s16, -12800 * s16},
             bytesOf({128, 178, 78})},
            {"16 bits, 6 channels",
             6,
             16,
             false,
             {25600 * s16, 25600 * s16, 25600 * s16, 0, 0, 0, -256 * s16, -256 * s16, -256 * s16,
              -256 * s16, -256 * s16, -256 * s16},
             bytesOf({178, 127})},
            {"WAVE_FORMAT_EXTENSIBLE, 16 bits",
             1,
             16,
             true,
             {0, 384 * s16, 32767 * s16, -32768 * s16},
             bytesOf({128, 130, 255, 0})},
            {"WAVE_FORMAT_EXTENSIBLE, 24 bits, stereo",
             2,
             24,
             true,
             {0x7FFFFF * s24, 0x7FFFFF * s24, 0x010000 * s24, 0x030000 * s24},
             bytesOf({255, 130})},
            {"WAVE_FORMAT_EXTENSIBLE, 8 bits",
             1,
             8,
             true,
             {0, 127 * s8, -128 * s8},
             bytesOf({128, 255, 0})},
    };
    // Each layout is tried from two writers, so a mistake in the helpers above cannot agree with
    // the same mistake in the reader unnoticed.
    for (const Layout &l : layouts) {
        const QByteArray byHand = riff(
                {chunk("fmt ", formatBody(l.channels, 8000, l.bits, 16, l.extensible ? 1 : -1)),
                 chunk("data", sampleBytes(l.values, l.bits))});
        QTest::addRow("%s, by hand", l.name) << byHand << l.expected;
        // The file is written and read back while the rows are being made, so the same name can
        // serve for every row.
        QTest::addRow("%s, libsndfile", l.name)
                << libsndfileFile(dir.filePath(QStringLiteral("written.wav")), l.values, l.channels,
                                  8000, l.bits, l.extensible)
                << l.expected;
    }
}

void TestWavSource::layouts()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, samples);
    const QString path = writeFile(dir, QStringLiteral("layout.wav"), file);
    WavSource source(0);
    QVERIFY2(loadWav(source, path), qPrintable(source.error));
    QCOMPARE(source.samples.toHex(), samples.toHex());
}

void TestWavSource::refusedLayouts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    // Real sample data, so a refusal must come from the format chunk and not from a lack of
    // samples.
    const QByteArray data = chunk("data", QByteArray(64, '\0'));
    // WAVE_FORMAT_EXTENSIBLE of floating-point or A-law samples.
    QTest::newRow("extensible float")
            << riff({chunk("fmt ", formatBody(1, 8000, 32, 16, 3)), data}) << notPcm;
    QTest::newRow("extensible A-law")
            << riff({chunk("fmt ", formatBody(1, 8000, 8, 16, 6)), data}) << notPcm;
    // An extensible body of 40 bytes cut to 36: the sub-format code is still there, but the
    // identifier it belongs to is incomplete.
    QByteArray cut = formatBody(1, 8000, 16, 16, 1);
    cut.chop(4);
    QTest::newRow("extensible, short fmt") << riff({chunk("fmt ", cut), data}) << notPcm;
    QTest::newRow("20 bits") << riff({chunk("fmt ", formatBody(1, 8000, 20)), data})
                             << wavFormatMessage(1, 20, 8000, 8000);
    // One channel more than the 64 that expectedFor allows below.
    QTest::newRow("65 channels") << riff({chunk("fmt ", formatBody(65, 8000, 8)), data})
                                 << wavFormatMessage(65, 8, 8000, 8000);
    // Below the lowest rate taken, which expectedFor puts at 1000 Hz.
    QTest::newRow("500 Hz") << riff({chunk("fmt ", formatBody(1, 500, 16)), data})
                            << wavFormatMessage(1, 16, 500, 8000);
    // The JUNK chunk brings the file past 44 bytes, so the length check does not answer first. The
    // fmt chunk then declares 16 bytes and the file ends inside them, which counts as damaged and
    // not as a wrong format.
    QTest::newRow("fmt cut off by the file end")
            << riff({chunk("JUNK", QByteArray(30, '\0'))}) + "fmt " + le(16, 4) + "\x01\x00"
            << damaged;
}

void TestWavSource::refusedLayouts()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    const QString path = writeFile(dir, QStringLiteral("refused.wav"), file);
    WavSource source(0);
    QVERIFY(!loadWav(source, path));
    QCOMPARE(source.error, error);
    QCOMPARE(nextChunk(source), QByteArray());
}

// An amplitude of 96 is 3/4 of the 128 steps on either side of silence. In the last row 6 kHz lies
// above the 4 kHz that 8000 Hz can carry; without filtering it would appear as a tone of 2 kHz, so
// silence is expected.
void TestWavSource::resampledTone_data()
{
    QTest::addColumn<int>("fileRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bits");
    QTest::addColumn<double>("toneHz");
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<double>("amplitude"); // expected, in 8-bit steps

    QTest::newRow("44100 to 8000, 1 kHz") << 44100 << 1 << 16 << 1000.0 << 0u << 96.0;
    QTest::newRow("8000 to 48000, 1 kHz") << 8000 << 1 << 16 << 1000.0 << 2u << 96.0;
    QTest::newRow("22050 stereo to 24000, 3 kHz") << 22050 << 2 << 16 << 3000.0 << 1u << 96.0;
    QTest::newRow("96000, 24 bits, to 8000, 440 Hz") << 96000 << 1 << 24 << 440.0 << 0u << 96.0;
    QTest::newRow("11025, 8 bits, to 24000, 700 Hz") << 11025 << 1 << 8 << 700.0 << 1u << 96.0;
    // Above the new rate's half: filtered out, not folded back as a false tone.
    QTest::newRow("44100 to 8000, 6 kHz") << 44100 << 1 << 16 << 6000.0 << 0u << 0.0;
}

void TestWavSource::resampledTone()
{
    QFETCH(int, fileRate);
    QFETCH(int, channels);
    QFETCH(int, bits);
    QFETCH(double, toneHz);
    QFETCH(quint32, rateIndex);
    QFETCH(double, amplitude);
    // Half a second of a sine at 3/4 of full scale, the same on every channel.
    const int frames = fileRate / 2;
    QVector<qint64> values;
    for (int n = 0; n < frames; ++n) {
        const double level = 0.75 * std::sin(2 * M_PI * toneHz * n / fileRate);
        // On the 32-bit scale, a whole number of steps of `bits` bits.
        const qint64 step = qint64(1) << (32 - bits);
        // Cut to a whole step, so that storing it in fewer bits loses nothing further and the file
        // holds just this value.
        const qint64 v = qint64(std::lround(level * 2147483647.0)) / step * step;
        // With equal channels the averaging must leave the level as it was.
        for (int c = 0; c < channels; ++c)
            values.append(v);
    }
    const QString path = writeFile(dir, QStringLiteral("tone.wav"),
                                   riff({chunk("fmt ", formatBody(channels, fileRate, bits)),
                                         chunk("data", sampleBytes(values, bits))}));
    WavSource source(rateIndex);
    QVERIFY2(loadWav(source, path), qPrintable(source.error));
    const int rate = int(sampleRate(rateIndex));
    QVERIFY2(qAbs(source.samples.size() - rate / 2) <= 1,
             qPrintable(QString::number(source.samples.size())));
    // Away from the ends, every sample lies on the same sine at the new rate:
    // no delay, the level kept.
    for (int k = rate / 10; k < 4 * rate / 10; ++k) {
        // The phase counts, not just the pitch: at 8000 Hz a 1 kHz tone that is late by one sample
        // would be up to 73 steps away from this value.
        const double ideal = 128 + amplitude * std::sin(2 * M_PI * toneHz * k / rate);
        const int got = quint8(source.samples.at(k));
        // Leaves room for rounding to 8 bits and for the resampler's own small error.
        if (qAbs(got - ideal) > 2.5)
            QFAIL(qPrintable(
                    QStringLiteral("sample %1: %2 instead of %3").arg(k).arg(got).arg(ideal)));
    }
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
    // A whole number of packets, so the end of the file falls on the end of a chunk.
    const QByteArray samples = pattern(n * chunks);
    Header h;
    h.rate = quint32(sampleRate(rateIndex));
    const QString path = writeFile(dir, QStringLiteral("loop.wav"), wavFile(h, samples));
    WavSource source(rateIndex);
    QVERIFY(loadWav(source, path));
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < chunks; ++k) {
            QCOMPARE(nextChunk(source), samples.mid(k * n, n));
            // After the last chunk the position stands at the end of the samples and not at 0; it
            // is the next call that goes back to the start.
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
    // The 10 samples left over are joined with the first 150, with no silence put in between.
    QCOMPARE(nextChunk(source), samples.mid(160) + samples.left(150));
    QCOMPARE(source.position, 150);
    // From 150 there are 20 samples to the end, so 140 come from the start and the position
    // becomes 140.
    QCOMPARE(nextChunk(source), samples.mid(150) + samples.left(140));
    QCOMPARE(source.position, 140);
}

// Counts below one packet, where a single chunk has to go round the file once or many times. The
// names with N refer to the 160 samples of a packet at 8000 Hz.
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
    // Replaces the pattern's values, which start at 0: with 7 first, even the file of one sample
    // differs from a chunk filled with zeros.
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
    // next counts on over all five chunks, so a chunk that began again at the file's start would
    // be noticed.
    for (int k = 0; k < 5; ++k) {
        const QByteArray chunk = nextChunk(source);
        QCOMPARE(chunk.size(), n);
        for (int i = 0; i < n; ++i, ++next) {
            if (chunk.at(i) != samples.at(int(next % count)))
                QFAIL(qPrintable(QStringLiteral("chunk %1 sample %2").arg(k).arg(i)));
        }
        // When the file fits a whole number of times the position is 0, as with 80 samples after a
        // chunk of 160. With 333 samples and a chunk of 960 it is 294.
        QCOMPARE(source.position, int(next % count));
    }
}

void TestWavSource::nothingLoadedGivesNothing()
{
    WavSource fresh(0);
    QCOMPARE(nextChunk(fresh), QByteArray());

    // A file of exactly 44 bytes is refused, and hands out nothing.
    const QString path =
            writeFile(dir, QStringLiteral("empty.wav"), wavFile(Header(), QByteArray()));
    WavSource source(0);
    QVERIFY(!loadWav(source, path));
    // Asked repeatedly, since a sender would go on asking; the position must stay at 0.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(nextChunk(source), QByteArray());
    QCOMPARE(source.position, 0);
}

void TestWavSource::hugeFileIsCapped()
{
    // A sparse file far longer than anything worth holding in memory, whose
    // data chunk was never given a size (0xFFFFFFFF: it runs to the end).
    const qint64 cap = 64 * 1024 * 1024;
    QByteArray start = wavFile(Header(), pattern(10));
    start.replace(40, 4, QByteArray(4, char(0xFF)));
    const QString path = writeFile(dir, QStringLiteral("huge.wav"), start);
    {
        QFile file(path);
        // 12345 bytes beyond the limit, so the reader has something to leave out.
        QVERIFY(file.resize(44 + cap + 12345));
    }
    WavSource source(0);
    QVERIFY(loadWav(source, path));
    QCOMPARE(qint64(source.samples.size()), cap);
    QCOMPARE(source.samples.left(10), pattern(10));
    // It loops over what was loaded.
    source.position = int(cap - 60);
    const QByteArray chunk = nextChunk(source);
    // 60 zeros up to the cap, then the start of the file: its 10 pattern samples and 90 of the
    // zeros after them. That makes 160, and the position is 60 + 100 past the old one, at 100.
    QCOMPARE(chunk, QByteArray(60, '\0') + pattern(10) + QByteArray(90, '\0'));
    QCOMPARE(source.position, 100);

    // Converted, the cap holds for the samples made.
    start = wavFile(Header(), pattern(10));
    start.replace(22, 2, QByteArray::fromHex("0200")); // stereo
    start.replace(40, 4, QByteArray(4, char(0xFF)));
    writeFile(dir, QStringLiteral("huge.wav"), start);
    {
        QFile file(path);
        // Two bytes make one sample here, so twice the cap is needed to reach it; the 12346 extra
        // bytes are 6173 frames that must be left out.
        QVERIFY(file.resize(44 + 2 * cap + 12346));
    }
    QVERIFY(loadWav(source, path));
    QCOMPARE(qint64(source.samples.size()), cap);
}

void TestWavSource::randomFilesNeverCrash()
{
    // The fixed seed gives the same files on every run, so a failure can be repeated.
    QRandomGenerator random(20261218);
    for (int i = 0; i < 300; ++i) {
        QByteArray bytes(int(random.bounded(200)), '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        // Every other file gets a believable start, so the later checks run too.
        if (i % 2 == 0 && bytes.size() >= 16) {
            // Within the even rounds, multiples of 4 get RIFF and the others RIFX, as both names
            // are accepted.
            bytes.replace(0, 4, i % 4 ? "RIFX" : "RIFF");
            bytes.replace(8, 8, "WAVEfmt ");
            // Every sixth round at most: the format fields are made valid as well, one channel of
            // 8 bits at 8000 Hz. The chunk sizes stay random.
            if (i % 3 == 0 && bytes.size() >= 36) {
                bytes.replace(20, 8, QByteArray::fromHex("01000100401F0000"));
                bytes.replace(34, 2, QByteArray::fromHex("0800"));
            }
        }
        const QString path = writeFile(dir, QStringLiteral("random.wav"), bytes);
        WavSource source(quint32(i % 3));
        const bool ok = loadWav(source, path);
        // An error text and success exclude each other, and a refusal without a text is not
        // allowed.
        QCOMPARE(ok, source.error.isEmpty());
        for (int k = 0; k < 3; ++k) {
            const QByteArray chunk = nextChunk(source);
            // There is no third answer: a chunk shorter than a packet must not occur, whatever was
            // loaded.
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
    // Stays -1 when a check before the layout fields refuses the file.
    int rateIndex = -1; // for the out-parameter, and the rate of the samples
    bool raw = false; // the data chunk's bytes are the samples
    qint64 dataOffset = -1;
    qint64 dataSize = 0;
    // Converted to less than one sample of the link's rate: the converter
    // may give that sample or none, which is a damaged file.
    bool belowOneSample = false;
};

// Works the answer out without calling the reader. The order of the checks is part of the answer:
// a file with several faults must get the message of the first one. The record's index must be 0
// to 2. WAVE_FORMAT_EXTENSIBLE is not covered, so any code but 1 counts as not PCM.
Expected expectedFor(const QByteArray &file, quint32 recordRateIndex, bool withOut)
{
    Expected e;
    if (file.size() < 44) {
        e.error = damaged;
        return e;
    }
    const QByteArray riff = file.left(4);
    if ((riff != "RIFF" && riff != "RIFX") || file.mid(8, 4) != "WAVE") {
        e.error = wrongFormat;
        return e;
    }
    // The chunk list: the first fmt and the first data chunk, padded sizes.
    qint64 formatSize = -1;
    QByteArray format;
    qint64 dataOffset = -1;
    // The first chunk follows the RIFF name, the size and the word WAVE, 4 bytes each. The outer
    // size is not looked at.
    qint64 position = 12;
    // Ends as soon as both chunks are found, so later damage does not matter, or when no complete
    // chunk header is left.
    while (position + 8 <= file.size() && (formatSize < 0 || dataOffset < 0)) {
        const QByteArray id = file.mid(int(position), 4);
        // Held in 64 bits, so that adding a size of up to 0xFFFFFFFF to the position cannot
        // overflow.
        const qint64 size = qFromLittleEndian<quint32>(file.constData() + position + 4);
        if (id == "fmt " && formatSize < 0) {
            formatSize = size;
            // Shorter than the declared size when the file ends inside the chunk. Both lengths are
            // needed below: too little declared is a wrong format, too little present is a damaged
            // file.
            format = file.mid(int(position + 8), int(qMin<qint64>(size, 40)));
        } else if (id == "data" && dataOffset < 0) {
            dataOffset = position + 8;
            // Never below 0, because the loop made sure that the chunk's header lies inside the
            // file.
            e.dataSize = qMin(size, file.size() - dataOffset);
        }
        // Odd sizes are followed by a pad byte: a chunk of 7 bytes takes 8 + 7 + 1 = 16.
        position += 8 + size + (size & 1);
    }
    if (formatSize < 16) {
        e.error = wrongFormat;
        return e;
    }
    if (format.size() < 16) {
        e.error = damaged;
        return e;
    }
    const char *h = format.constData();
    if (qFromLittleEndian<quint16>(h) != 1) {
        e.error = notPcm;
        return e;
    }
    const quint16 channels = qFromLittleEndian<quint16>(h + 2);
    const quint32 rate = qFromLittleEndian<quint32>(h + 4);
    const quint16 bits = qFromLittleEndian<quint16>(h + 14);
    const quint32 rates[] = {8000, 24000, 48000};
    // The record's rate stands unless the caller gave an out-parameter and the file's rate is one
    // of the three.
    e.rateIndex = int(recordRateIndex);
    if (withOut) {
        for (int i = 0; i < 3; ++i) {
            if (rates[i] == rate)
                e.rateIndex = i;
        }
    }
    const bool convertible = (bits == 8 || bits == 16 || bits == 24 || bits == 32) && channels >= 1
            && channels <= 64 && rate >= 1000 && rate <= 384000;
    if (!convertible) {
        // Names the rate the record came with, even if the file's rate has just moved rateIndex.
        // This check precedes the one for data, so a file with a bad layout and no samples gets
        // the layout message.
        e.error = wavFormatMessage(channels, bits, rate, rates[recordRateIndex]);
        return e;
    }
    // No sample data at all is a damaged file.
    if (dataOffset < 0 || e.dataSize <= 0) {
        e.error = damaged;
        return e;
    }
    e.ok = true;
    // Nothing to convert: the samples must then be the data chunk's bytes exactly.
    e.raw = channels == 1 && bits == 8 && rate == rates[e.rateIndex];
    e.dataOffset = dataOffset;
    // Whole frames only; a few bytes left over at the end make no sample.
    const qint64 frames = e.dataSize / (channels * (bits / 8));
    // Five frames from 48000 to 8000 Hz make 40000 against 48000, less than one sample; six frames
    // make exactly one.
    e.belowOneSample = !e.raw && frames * qint64(rates[e.rateIndex]) < qint64(rate);
    return e;
}

} // namespace

void TestWavSource::mutatedHeaders()
{
    // Valid files at each rate, with a few header bytes changed (mostly the
    // checked fields and the chunk headers) and often cut short; the reader
    // must give exactly the answer of the first check that fails, and chunks
    // only for a loaded file.
    static const int fieldOffsets[] = {0,  1,  2,  3,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                       20, 21, 22, 23, 24, 25, 26, 27, 34, 35, 36, 40, 41};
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
        // Between 0 and 3 changes, so about a quarter of the files keep a valid header.
        const int mutations = int(random.bounded(4));
        for (int m = 0; m < mutations; ++m) {
            // One change in four may hit any byte of the header, sizes included; the others go to
            // the listed offsets.
            const int offset = random.bounded(4) == 0
                    ? int(random.bounded(44))
                    : fieldOffsets[random.bounded(int(sizeof fieldOffsets / sizeof *fieldOffsets))];
            // Half of the new bytes come from the short list, which hits meaningful values more
            // often than chance would. The changes must precede the cutting, as the offsets rely
            // on 44 bytes being there.
            file[offset] = random.bounded(2) == 0
                    ? interesting[random.bounded(int(sizeof interesting))]
                    : char(random.bounded(256));
        }
        // A third of the files are cut at any length from nothing to unchanged.
        if (random.bounded(3) == 0)
            file.truncate(int(random.bounded(file.size() + 1)));

        const quint32 recordRate = random.bounded(3u);
        const bool withOut = random.bounded(2) == 0;
        const Expected expected = expectedFor(file, recordRate, withOut);
        const QString path = writeFile(dir, QStringLiteral("mutated.wav"), file);
        QVERIFY(!path.isEmpty());

        WavSource source(recordRate);
        // A stale position, so that the reset is seen even when the file is refused.
        source.position = 77;
        int found = -7;
        const bool ok = loadWav(source, path, withOut ? &found : nullptr);
        // The round and the header in hex, enough to find and rebuild the failing file.
        const QByteArray context = QByteArray::number(i) + ": " + file.left(44).toHex();
        QVERIFY2(source.ok == ok, context.constData());
        // Either outcome is accepted here, but a refusal must still carry the message for a
        // damaged file.
        if (expected.belowOneSample) {
            QVERIFY2(ok || source.error == damaged,
                     qPrintable(QString::fromLatin1(context) + QLatin1String(" -> ")
                                + source.error));
        } else {
            QVERIFY2(ok == expected.ok, context.constData());
            QVERIFY2(source.error == expected.error,
                     qPrintable(QString::fromLatin1(context) + QLatin1String(" -> ")
                                + source.error));
        }
        QVERIFY2(source.position == 0, context.constData());
        // The rate index is written once the fields have been read.
        if (withOut && !expected.error.startsWith(damaged) && expected.error != wrongFormat
            && expected.error != notPcm)
            QVERIFY2(found == expected.rateIndex, context.constData());
        if (ok && expected.raw)
            QVERIFY2(source.samples == file.mid(int(expected.dataOffset), int(expected.dataSize)),
                     context.constData());

        // A successful load may have moved the record to another rate; after a refusal the packet
        // size does not matter, since no chunk is given.
        const int n = int(samplesPerPacket(ok ? quint32(expected.rateIndex) : recordRate));
        for (int k = 0; k < 3; ++k) {
            const QByteArray chunk = nextChunk(source);
            QVERIFY2(chunk.size() == ((ok && !source.samples.isEmpty()) ? n : 0),
                     context.constData());
        }
        if (ok && expected.raw)
            QVERIFY2(source.samples.isEmpty() == (expected.dataSize == 0), context.constData());
    }
}

// Runs the tests with a core application only, so no display is needed; QProcess works with that.
QTEST_GUILESS_MAIN(TestWavSource)
#include "tst_wavsource.moc"
