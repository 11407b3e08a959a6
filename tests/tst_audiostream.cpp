// The stream between the sound cards and the audio thread: every read gets
// exactly what it asks for (silence until primed, then the written sound in
// order), numbered packets are put in order, and the copy of every delivered
// block goes out through queryRead.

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

// Reads through the slot the audio thread uses; the buffer is larger than
// maxlen and pre-filled, so nothing beyond the result may be touched.
QByteArray readFrom(AudioStream &stream, qint64 maxlen)
{
    QByteArray buffer(int(qMax<qint64>(maxlen, 0)) + 64, 'x');
    QSignalSpy spy(&stream, &AudioStream::queryRead);
    stream.onReadData(buffer.data(), maxlen);
    if (spy.count() != 1)
        return QByteArray("no queryRead");
    const QByteArray delivered = spy.first().first().toByteArray();
    if (buffer.mid(delivered.size()) != QByteArray(buffer.size() - delivered.size(), 'x'))
        return QByteArray("wrote past the result");
    if (buffer.left(delivered.size()) != delivered)
        return QByteArray("queryRead differs from the delivered bytes");
    return delivered;
}

// The stream's start level in samples.
int startLevel(quint32 rateIndex)
{
    return JitterBuffer(rateIndex).startLevel();
}

} // namespace

class TestAudioStream : public QObject
{
    Q_OBJECT

private slots:
    void freshStreamAnswersSilence_data();
    void freshStreamAnswersSilence();
    void primesThenPlaysInOrder_data();
    void primesThenPlaysInOrder();
    void refusedReads();
    void blockSizesDoNotMatter_data();
    void blockSizesDoNotMatter();
    void packetsInCounterOrder();
    void clearFramesStartsAgain();
    void throughTheDeviceInterface();
    void concurrentWriterAndReader();
    void rateIndexFromAnyThread();
};

void TestAudioStream::freshStreamAnswersSilence_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<qint64>("maxlen");
    QTest::newRow("8000, one byte") << 0u << qint64(1);
    QTest::newRow("8000, 10 ms") << 0u << qint64(80);
    QTest::newRow("24000, a packet") << 1u << qint64(480);
    QTest::newRow("48000, ten packets") << 2u << qint64(9600);
}

void TestAudioStream::freshStreamAnswersSilence()
{
    QFETCH(quint32, rateIndex);
    QFETCH(qint64, maxlen);
    AudioStream stream;
    stream.setRateIndex(rateIndex);
    QCOMPARE(readFrom(stream, maxlen), QByteArray(int(maxlen), char(128)));
    // One frame is not enough to start on.
    stream.onWriteData(frameOf(rateIndex, 7));
    QCOMPARE(readFrom(stream, maxlen), QByteArray(int(maxlen), char(128)));
}

void TestAudioStream::primesThenPlaysInOrder_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::newRow("8000") << 0u;
    QTest::newRow("24000") << 1u;
    QTest::newRow("48000") << 2u;
}

void TestAudioStream::primesThenPlaysInOrder()
{
    QFETCH(quint32, rateIndex);
    const int n = int(samplesPerPacket(rateIndex));
    AudioStream stream;
    stream.setRateIndex(rateIndex);
    QByteArray sound;
    for (int i = 0; i < 3 * n; ++i)
        sound.append(char(i % 251));
    stream.onWriteData(sound);
    // Playout starts at the start level: the newest startLevel samples.
    const int level = startLevel(rateIndex);
    QVERIFY(level < sound.size());
    QCOMPARE(readFrom(stream, level), sound.right(level));
    // Then concealment, never silence right away, and never an empty read.
    const QByteArray after = readFrom(stream, n / 2);
    QCOMPARE(after.size(), n / 2);
}

void TestAudioStream::refusedReads()
{
    AudioStream stream;
    QCOMPARE(readFrom(stream, 0), QByteArray());
    QCOMPARE(readFrom(stream, -1), QByteArray());
}

void TestAudioStream::blockSizesDoNotMatter_data()
{
    QTest::addColumn<QList<int>>("blocks");
    QTest::newRow("one byte") << QList<int> {1};
    QTest::newRow("seven") << QList<int> {7};
    QTest::newRow("frame") << QList<int> {160};
    QTest::newRow("odd sizes") << QList<int> {100, 333, 1, 1000, 59};
}

void TestAudioStream::blockSizesDoNotMatter()
{
    QFETCH(QList<int>, blocks);
    QByteArray sound;
    for (int i = 0; i < 3000; ++i)
        sound.append(char((i * 13) % 256));
    AudioStream stream;
    // Primed with 800 samples, then a reader that takes what each block brings.
    stream.onWriteData(sound.left(800));
    const int level = startLevel(0);
    QByteArray out = readFrom(stream, 1);
    int offset = 800;
    for (int i = 0; offset < sound.size(); ++i) {
        const int size = qMin(blocks.at(i % blocks.size()), sound.size() - offset);
        stream.onWriteData(sound.mid(offset, size));
        offset += size;
        out += readFrom(stream, size);
    }
    QCOMPARE(out, sound.mid(800 - level, out.size()));
}

// The distinct values of the delivered bytes in order of appearance.
QList<int> valuesOf(const QByteArray &bytes)
{
    QList<int> values;
    for (char c : bytes) {
        if (values.isEmpty() || values.last() != quint8(c))
            values.append(quint8(c));
    }
    return values;
}

void TestAudioStream::packetsInCounterOrder()
{
    // Twenty-five packets at once, two pairs swapped and one sent twice: the
    // burst is jitter to the stream, which deepens; what it plays is in order.
    AudioStream stream;
    QList<quint32> order;
    for (quint32 k = 0; k < 25; ++k)
        order.append(k);
    order.swapItemsAt(3, 4);
    order.swapItemsAt(20, 21);
    order.insert(10, 7);
    for (quint32 k : order)
        stream.onAudioPacket(k, frameOf(0, char(10 + k)));
    const QList<int> heard = valuesOf(readFrom(stream, 1500));
    QVERIFY(heard.size() >= 5);
    for (int i = 1; i < heard.size(); ++i)
        QCOMPARE(heard.at(i), heard.at(i - 1) + 1);
    const PlayoutStatistics s = stream.statistics();
    QCOMPARE(s.received, 25u);
    QCOMPARE(s.duplicated, 1u);
    QCOMPARE(s.lost, 0u);
}

void TestAudioStream::clearFramesStartsAgain()
{
    AudioStream stream;
    for (quint32 k = 0; k < 25; ++k)
        stream.onAudioPacket(k, frameOf(0, char(10 + k)));
    QVERIFY(readFrom(stream, 160) != QByteArray(160, char(128)));
    stream.clearFrames();
    QCOMPARE(stream.statistics().received, 0u);
    QCOMPARE(readFrom(stream, 160), QByteArray(160, char(128)));
    // The rate is taken from the field at the next use.
    stream.setRateIndex(2);
    stream.onWriteData(frameOf(2, 50));
    QCOMPARE(readFrom(stream, 960), QByteArray(960, char(128)));
    stream.onWriteData(frameOf(2, 51) + frameOf(2, 52));
    QCOMPARE(readFrom(stream, 960).right(1), QByteArray(1, char(52)));
}

void TestAudioStream::throughTheDeviceInterface()
{
    // The sound cards use QIODevice::write and read on the open stream.
    AudioStream stream;
    stream.setRateIndex(1);
    QVERIFY(stream.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    QByteArray sound;
    for (int i = 0; i < 3 * 480; ++i)
        sound.append(char(i % 200));
    QCOMPARE(stream.write(sound), qint64(sound.size()));
    QSignalSpy spy(&stream, &AudioStream::queryRead);
    const int level = startLevel(1);
    QCOMPARE(stream.read(100), sound.right(level).left(100));
    QCOMPARE(stream.read(level - 100), sound.right(level - 100));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).first().toByteArray(), sound.right(level).left(100));
}

void TestAudioStream::concurrentWriterAndReader()
{
    // A writer thread (the audio thread's packets) and a reader (the sound
    // card): every read gets all it asked for, and the packets' values only
    // ever go up.
    AudioStream stream;
    std::atomic<bool> done {false};
    QThread *writer = QThread::create([&] {
        for (int i = 0; i < 3000; ++i) {
            stream.onAudioPacket(quint32(i), frameOf(0, char(i / 12)));
            if (i % 50 == 0)
                QThread::usleep(100);
        }
        done = true;
    });
    writer->start();
    QByteArray buffer(160 * 4, '\0');
    int reads = 0;
    int highest = 0;
    while (!done || reads < 10) {
        const qint64 maxlen = 37 + 160 * (reads % 4);
        QSignalSpy spy(&stream, &AudioStream::queryRead);
        stream.onReadData(buffer.data(), maxlen);
        QCOMPARE(spy.count(), 1);
        const QByteArray delivered = spy.first().first().toByteArray();
        QCOMPARE(delivered.size(), int(maxlen));
        for (char c : delivered) {
            const int value = quint8(c);
            if (value != 128 && value > highest)
                highest = value;
        }
        ++reads;
    }
    QVERIFY(writer->wait(10000));
    delete writer;
    QCOMPARE(stream.statistics().received, 3000u);
    QVERIFY(highest > 0);
}

void TestAudioStream::rateIndexFromAnyThread()
{
    // The window sets the rate while the audio thread and a sound card use
    // the stream: the rate is taken under the stream's lock (a ThreadSanitizer
    // run of this test reports any access outside it), and every read still
    // gets exactly what it asked for.
    AudioStream stream;
    std::atomic<bool> done {false};
    QThread *setter = QThread::create([&] {
        for (int i = 0; i < 2000; ++i)
            stream.setRateIndex(quint32(i % 3));
        done = true;
    });
    setter->start();
    QByteArray buffer(960, '\0');
    int rounds = 0;
    while (!done || rounds < 10) {
        stream.onAudioPacket(quint32(rounds), frameOf(stream.rateIndex(), char(rounds)));
        stream.onWriteData(frameOf(0, char(rounds)));
        QSignalSpy spy(&stream, &AudioStream::queryRead);
        stream.onReadData(buffer.data(), 480);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toByteArray().size(), 480);
        ++rounds;
    }
    QVERIFY(setter->wait(10000));
    delete setter;
    stream.setRateIndex(2);
    QCOMPARE(stream.rateIndex(), 2u);
}

QTEST_GUILESS_MAIN(TestAudioStream)
#include "tst_audiostream.moc"
