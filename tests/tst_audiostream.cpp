// The frame queue between the sound cards and the audio thread: priming after
// the twelfth frame, the 11-frame bound, whole-frame reads, silence when
// starved, and the copy of every delivered block.

#include "audiostream.h"
#include "g711.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

QByteArray frameOf(quint32 rateIndex, char value)
{
    return QByteArray(int(samplesPerPacket(rateIndex)), value);
}

QByteArray silenceOf(quint32 rateIndex)
{
    return frameOf(rateIndex, char(128));
}

// Reads through the slot the audio thread uses; the buffer is larger than
// maxlen and pre-filled, so nothing beyond the result may be touched.
QByteArray readFrom(AudioStream &stream, qint64 maxlen, qint64 *result = nullptr)
{
    QByteArray buffer(int(maxlen) + 64, 'x');
    QSignalSpy spy(&stream, &AudioStream::queryRead);
    stream.onReadData(buffer.data(), maxlen);
    if (spy.count() != 1)
        return QByteArray("no queryRead");
    const QByteArray delivered = spy.first().first().toByteArray();
    if (result)
        *result = delivered.size();
    // Bytes past the delivered ones stay untouched.
    if (buffer.mid(delivered.size()) != QByteArray(buffer.size() - delivered.size(), 'x'))
        return QByteArray("wrote past the result");
    if (buffer.left(delivered.size()) != delivered)
        return QByteArray("queryRead differs from the delivered bytes");
    return delivered;
}

// Writes `count` frames numbered from `first`, each filled with its number.
void writeNumberedFrames(AudioStream &stream, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        stream.onWriteData(frameOf(stream.rateIndex, char(i)));
}

QByteArray numberedFrames(quint32 rateIndex, int first, int count)
{
    QByteArray all;
    for (int i = first; i < first + count; ++i)
        all.append(frameOf(rateIndex, char(i)));
    return all;
}

} // namespace

class TestAudioStream : public QObject
{
    Q_OBJECT

private slots:
    void freshStreamAnswersSilence_data();
    void freshStreamAnswersSilence();
    void twelfthFramePrimes_data();
    void twelfthFramePrimes();
    void queueIsBoundedAtElevenFrames();
    void readSizes_data();
    void readSizes();
    void starvedReadGivesSilenceAndStaysPrimed();
    void partialWritesCompleteAFrame();
    void blockSizesDoNotMatter_data();
    void blockSizesDoNotMatter();
    void clearFramesKeepsPendingBytes();
    void throughTheDeviceInterface();
    void concurrentWriterAndReader();
};

void TestAudioStream::freshStreamAnswersSilence_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::newRow("8000") << 0u;
    QTest::newRow("24000") << 1u;
    QTest::newRow("48000") << 2u;
}

void TestAudioStream::freshStreamAnswersSilence()
{
    QFETCH(quint32, rateIndex);
    AudioStream stream;
    stream.rateIndex = rateIndex;
    QCOMPARE(readFrom(stream, samplesPerPacket(rateIndex)), silenceOf(rateIndex));
    // Eleven frames queued: still silence, however large the read.
    writeNumberedFrames(stream, 1, 11);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readFrom(stream, 20 * samplesPerPacket(rateIndex)), silenceOf(rateIndex));
}

void TestAudioStream::twelfthFramePrimes_data()
{
    freshStreamAnswersSilence_data();
}

void TestAudioStream::twelfthFramePrimes()
{
    QFETCH(quint32, rateIndex);
    AudioStream stream;
    stream.rateIndex = rateIndex;
    writeNumberedFrames(stream, 1, 11);
    QCOMPARE(readFrom(stream, samplesPerPacket(rateIndex)), silenceOf(rateIndex));
    // The twelfth frame drops the oldest and primes the stream: frames 2..12 remain.
    writeNumberedFrames(stream, 12, 1);
    QCOMPARE(readFrom(stream, samplesPerPacket(rateIndex)), frameOf(rateIndex, 2));
    QCOMPARE(readFrom(stream, 20 * samplesPerPacket(rateIndex)), numberedFrames(rateIndex, 3, 10));
    QCOMPARE(readFrom(stream, samplesPerPacket(rateIndex)), silenceOf(rateIndex));
}

void TestAudioStream::queueIsBoundedAtElevenFrames()
{
    AudioStream stream;
    writeNumberedFrames(stream, 1, 40);
    QCOMPARE(readFrom(stream, 40 * 160), numberedFrames(0, 30, 11));
    // Priming happened once; later overflow keeps the newest eleven as well.
    writeNumberedFrames(stream, 41, 15);
    QCOMPARE(readFrom(stream, 40 * 160), numberedFrames(0, 45, 11));
}

void TestAudioStream::readSizes_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<int>("queued");
    QTest::addColumn<qint64>("maxlen");
    QTest::addColumn<int>("frames"); // whole frames delivered; -1 = silence, 0 = nothing
    QTest::newRow("smaller than a frame") << 0u << 5 << qint64(159) << 0;
    QTest::newRow("zero") << 0u << 5 << qint64(0) << 0;
    QTest::newRow("negative") << 0u << 5 << qint64(-1) << 0;
    QTest::newRow("one frame") << 0u << 5 << qint64(160) << 1;
    QTest::newRow("500 of five frames") << 0u << 5 << qint64(500) << 3;
    QTest::newRow("just under two") << 0u << 5 << qint64(319) << 1;
    QTest::newRow("exactly five") << 0u << 5 << qint64(800) << 5;
    QTest::newRow("more than queued") << 0u << 5 << qint64(100000) << 5;
    QTest::newRow("none queued") << 0u << 0 << qint64(1000) << -1;
    QTest::newRow("24000, 1000 of four") << 1u << 4 << qint64(1000) << 2;
    QTest::newRow("48000, 959") << 2u << 4 << qint64(959) << 0;
    QTest::newRow("48000, 3000") << 2u << 4 << qint64(3000) << 3;
}

void TestAudioStream::readSizes()
{
    QFETCH(quint32, rateIndex);
    QFETCH(int, queued);
    QFETCH(qint64, maxlen);
    QFETCH(int, frames);
    AudioStream stream;
    stream.rateIndex = rateIndex;
    // Prime with twelve frames (eleven queued), then read down to `queued`.
    writeNumberedFrames(stream, 1, 12);
    const int drain = 11 - queued;
    if (drain > 0)
        QCOMPARE(readFrom(stream, drain * samplesPerPacket(rateIndex)),
                 numberedFrames(rateIndex, 2, drain));

    qint64 result = -1;
    const QByteArray delivered = readFrom(stream, maxlen, &result);
    if (frames == 0) {
        QCOMPARE(delivered, QByteArray());
    } else if (frames < 0) {
        QCOMPARE(delivered, silenceOf(rateIndex));
    } else {
        QCOMPARE(delivered, numberedFrames(rateIndex, 2 + drain, frames));
    }
    // A refused read takes nothing off the queue.
    if (frames == 0 && queued > 0)
        QCOMPARE(readFrom(stream, samplesPerPacket(rateIndex)),
                 frameOf(rateIndex, char(2 + drain)));
}

void TestAudioStream::starvedReadGivesSilenceAndStaysPrimed()
{
    AudioStream stream;
    writeNumberedFrames(stream, 1, 12);
    readFrom(stream, 11 * 160);
    QCOMPARE(readFrom(stream, 480), silenceOf(0));
    QCOMPARE(readFrom(stream, 160), silenceOf(0));
    // Still primed: a single new frame is delivered at once.
    writeNumberedFrames(stream, 50, 1);
    QCOMPARE(readFrom(stream, 480), frameOf(0, 50));

    // Cleared: not primed any more.
    stream.clearFrames();
    writeNumberedFrames(stream, 60, 11);
    QCOMPARE(readFrom(stream, 480), silenceOf(0));
    writeNumberedFrames(stream, 71, 1);
    QCOMPARE(readFrom(stream, 160), frameOf(0, 61));
}

void TestAudioStream::partialWritesCompleteAFrame()
{
    AudioStream stream;
    writeNumberedFrames(stream, 1, 12);
    readFrom(stream, 11 * 160);
    // 100 bytes queue nothing; 60 more make one frame and leave nothing over.
    stream.onWriteData(QByteArray(100, 'a'));
    QCOMPARE(readFrom(stream, 160), silenceOf(0));
    stream.onWriteData(QByteArray(60, 'b'));
    stream.onWriteData(frameOf(0, 'c'));
    QCOMPARE(readFrom(stream, 1000), QByteArray(100, 'a') + QByteArray(60, 'b') + frameOf(0, 'c'));
}

void TestAudioStream::blockSizesDoNotMatter_data()
{
    QTest::addColumn<QList<int>>("blocks");
    QTest::newRow("one byte") << QList<int> {1};
    QTest::newRow("seven") << QList<int> {7};
    QTest::newRow("frame") << QList<int> {160};
    QTest::newRow("odd sizes") << QList<int> {100, 333, 1, 1000, 59};
    QTest::newRow("one big write") << QList<int> {12 * 160};
}

void TestAudioStream::blockSizesDoNotMatter()
{
    QFETCH(QList<int>, blocks);
    const QByteArray sound = numberedFrames(0, 1, 12);
    AudioStream stream;
    int offset = 0;
    for (int i = 0; offset < sound.size(); ++i) {
        const int size = qMin(blocks.at(i % blocks.size()), sound.size() - offset);
        stream.onWriteData(sound.mid(offset, size));
        offset += size;
    }
    QCOMPARE(readFrom(stream, 20 * 160), numberedFrames(0, 2, 11));
}

void TestAudioStream::clearFramesKeepsPendingBytes()
{
    AudioStream stream;
    stream.onWriteData(QByteArray(100, 'p'));
    stream.clearFrames();
    // The 100 pending bytes and these 60 form the first frame; twelve more
    // frames follow, so the queue holds the last eleven, aligned to frames.
    stream.onWriteData(QByteArray(60, 'q'));
    writeNumberedFrames(stream, 1, 12);
    QCOMPARE(readFrom(stream, 20 * 160), numberedFrames(0, 2, 11));
}

void TestAudioStream::throughTheDeviceInterface()
{
    // The sound cards use QIODevice::write and read on the open stream.
    AudioStream stream;
    stream.rateIndex = 1;
    QVERIFY(stream.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    const QByteArray sound = numberedFrames(1, 1, 12);
    QCOMPARE(stream.write(sound), qint64(sound.size()));
    QSignalSpy spy(&stream, &AudioStream::queryRead);
    QCOMPARE(stream.read(479), QByteArray());
    QCOMPARE(stream.read(1000), numberedFrames(1, 2, 2));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).first().toByteArray(), QByteArray());
    QCOMPARE(spy.at(1).first().toByteArray(), numberedFrames(1, 2, 2));
}

void TestAudioStream::concurrentWriterAndReader()
{
    // A writer thread and a reader: every delivered frame is one whole frame.
    AudioStream stream;
    std::atomic<bool> done {false};
    QThread *writer = QThread::create([&] {
        for (int i = 0; i < 3000; ++i) {
            const QByteArray frame = frameOf(0, char(i % 250));
            // Odd splits, so frames are assembled from pieces.
            stream.onWriteData(frame.left(37));
            stream.onWriteData(frame.mid(37));
        }
        done = true;
    });
    writer->start();
    QByteArray buffer(160 * 4, '\0');
    int reads = 0;
    while (!done || reads < 10) {
        const qint64 maxlen = 160 * (1 + reads % 4);
        QSignalSpy spy(&stream, &AudioStream::queryRead);
        stream.onReadData(buffer.data(), maxlen);
        QCOMPARE(spy.count(), 1);
        const QByteArray delivered = spy.first().first().toByteArray();
        QVERIFY(delivered.size() >= 160 && delivered.size() <= maxlen);
        QCOMPARE(delivered.size() % 160, 0);
        for (int f = 0; f < delivered.size(); f += 160) {
            const QByteArray frame = delivered.mid(f, 160);
            QCOMPARE(frame, QByteArray(160, frame.at(0)));
        }
        ++reads;
    }
    QVERIFY(writer->wait(10000));
    delete writer;
}

QTEST_GUILESS_MAIN(TestAudioStream)
#include "tst_audiostream.moc"
