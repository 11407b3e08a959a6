// The playout of the unit's packets on a simulated clock: order by counter,
// duplicates and late packets dropped and counted, lost packets concealed from
// the last pitch period and faded out, a depth that follows the jitter and
// shrinks back, and clock drift absorbed without dropping or inserting frames.

#include "g711.h"
#include "jitterbuffer.h"
#include "lossconcealer.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <functional>
#include <map>

namespace {

constexpr qint64 msNs = 1000000;

QByteArray constantPacket(int value, int n = 160)
{
    return QByteArray(n, char(value));
}

// A sine of `period` samples around 128, from sample `from` on.
QByteArray sine(int from, int count, double period, double amplitude = 90)
{
    QByteArray out(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        out[i] = char(int(std::lround(128 + amplitude * std::sin(2 * M_PI * (from + i) / period))));
    return out;
}

// The values of the runs of equal samples, each once; runs shorter than
// minRun (the blends at packet edges) left out.
QList<int> plateaus(const QByteArray &samples, int minRun = 20)
{
    QList<int> values;
    int i = 0;
    while (i < samples.size()) {
        int j = i;
        while (j < samples.size() && samples.at(j) == samples.at(i))
            ++j;
        const int value = quint8(samples.at(i));
        if (j - i >= minRun && (values.isEmpty() || values.last() != value))
            values.append(value);
        i = j;
    }
    return values;
}

// What was heard, from the first packet played on (the silence before the
// start left out).
QList<int> heard(const QByteArray &samples, int minRun = 20)
{
    QList<int> values = plateaus(samples, minRun);
    while (!values.isEmpty() && values.first() == 128)
        values.removeFirst();
    while (!values.isEmpty() && values.last() == 128)
        values.removeLast();
    return values;
}

// `played` in order, as a part of `expected` from wherever it started.
QString sameOrder(const QList<int> &played, const QList<int> &expected)
{
    if (played.isEmpty())
        return QStringLiteral("nothing played");
    const int from = expected.indexOf(played.first());
    if (from < 0 || from > 3)
        return QStringLiteral("started with %1").arg(played.first());
    QStringList got, want;
    for (int v : played)
        got << QString::number(v);
    for (int v : expected.mid(from, played.size()))
        want << QString::number(v);
    return got == want ? QString()
                       : QStringLiteral("heard %1\nsent  %2").arg(got.join(' '), want.join(' '));
}

double rms(const QByteArray &samples, int from, int count)
{
    double sum = 0;
    for (int i = from; i < from + count; ++i) {
        const double v = quint8(samples.at(i)) - 128.0;
        sum += v * v;
    }
    return std::sqrt(sum / count);
}

// Packets and reads on one simulated time line: packet k arrives at
// arrival(k) (ms), the reader takes readSize samples every readMs.
struct Timeline
{
    std::function<double(int)> arrival = [](int k) { return 20.0 * k; };
    std::function<QByteArray(int)> packet = [](int k) { return constantPacket(k % 200 + 20); };
    std::function<bool(int)> dropped = [](int) { return false; };
    double readMs = 10.0;
    int readSize = 80;

    // Runs until `untilMs`; returns everything read.
    QByteArray run(JitterBuffer &buffer, int packets, double untilMs,
                   std::function<void(double)> eachRead = nullptr)
    {
        std::multimap<double, int> arrivals;
        for (int k = 0; k < packets; ++k) {
            if (!dropped(k))
                arrivals.emplace(arrival(k), k);
        }
        return run(buffer, arrivals, untilMs, eachRead);
    }

    // The same with the arrivals given: time (ms) to packet number.
    QByteArray run(JitterBuffer &buffer, const std::multimap<double, int> &arrivals, double untilMs,
                   std::function<void(double)> eachRead = nullptr)
    {
        QByteArray out;
        QByteArray block(readSize, Qt::Uninitialized);
        auto next = arrivals.begin();
        for (double t = readMs; t <= untilMs; t += readMs) {
            for (; next != arrivals.end() && next->first <= t; ++next) {
                const QByteArray p = packet(next->second);
                buffer.pushPacket(quint32(next->second), p.constData(), p.size(),
                                  qint64(next->first * msNs));
            }
            buffer.read(block.data(), readSize);
            out += block;
            if (eachRead)
                eachRead(t);
        }
        return out;
    }
};

// The counters of the statistics, for one comparison.
QString countersOf(const PlayoutStatistics &s)
{
    return QStringLiteral("received %1 lost %2 late %3 duplicated %4 concealed %5")
            .arg(s.received)
            .arg(s.lost)
            .arg(s.late)
            .arg(s.duplicated)
            .arg(s.concealed);
}

QList<int> expectedValues(int from, int to, const QList<int> &skip = {})
{
    QList<int> values;
    for (int k = from; k < to; ++k) {
        if (!skip.contains(k))
            values.append(k % 200 + 20);
    }
    return values;
}

} // namespace

class TestJitterBuffer : public QObject
{
    Q_OBJECT

private slots:
    void silenceUntilPrimed();
    void inOrderExactly_data();
    void inOrderExactly();
    void orderedByCounter();
    void duplicatesDropped();
    void lateDroppedAndCounted();
    void lostPacketIsConcealed();
    void concealmentRepeatsThePitchAndFades_data();
    void concealmentRepeatsThePitchAndFades();
    void gapsInTheBufferAreConcealed();
    void longGapFallsSilentAndRestarts();
    void newNumberingStartsAgain();
    void depthFollowsJitter();
    void driftWithoutDroppedFrames_data();
    void driftWithoutDroppedFrames();
    void unnumberedBlocks();
    void noGainAtFullLevel_data();
    void noGainAtFullLevel();
    void readerThatStopsKeepsTheNewest();
};

void TestJitterBuffer::silenceUntilPrimed()
{
    JitterBuffer buffer(0);
    QByteArray out(80, 'x');
    buffer.read(out.data(), out.size());
    QCOMPARE(out, QByteArray(80, char(128)));
    // One packet is below the start level: still silence, nothing taken.
    const QByteArray p = constantPacket(200);
    buffer.pushPacket(0, p.constData(), p.size(), 0);
    QVERIFY(buffer.startLevel() > 160);
    buffer.read(out.data(), out.size());
    QCOMPARE(out, QByteArray(80, char(128)));
    QCOMPARE(buffer.bufferedSamples(), 160);
}

void TestJitterBuffer::inOrderExactly_data()
{
    QTest::addColumn<quint32>("rateIndex");
    QTest::addColumn<int>("readSize");
    QTest::newRow("8000, 10 ms reads") << 0u << 80;
    QTest::newRow("8000, odd reads") << 0u << 37;
    QTest::newRow("24000, packet reads") << 1u << 480;
    QTest::newRow("48000, 5 ms reads") << 2u << 240;
}

void TestJitterBuffer::inOrderExactly()
{
    // Packets on time come out as they went in, byte for byte, from the start
    // of the playout on.
    QFETCH(quint32, rateIndex);
    QFETCH(int, readSize);
    const int n = int(samplesPerPacket(rateIndex));
    JitterBuffer buffer(rateIndex);
    Timeline line;
    line.readSize = readSize;
    line.readMs = 1000.0 * readSize / double(sampleRate(rateIndex));
    line.packet = [n](int k) { return sine(k * n, n, 37.3); };
    const QByteArray out = line.run(buffer, 20, 300);
    int start = 0;
    while (start < out.size() && out.at(start) == char(128))
        ++start;
    QVERIFY(start < out.size());
    QByteArray sent;
    for (int k = 0; k < 20; ++k)
        sent += line.packet(k);
    const int offset = sent.indexOf(out.mid(start, 64));
    QVERIFY2(offset >= 0, "the playout does not start on sent sound");
    const int length = qMin(out.size() - start, sent.size() - offset);
    QCOMPARE(out.mid(start, length), sent.mid(offset, length));
    QCOMPARE(buffer.statistics().concealed, 0u);
    QCOMPARE(buffer.statistics().lost, 0u);
}

void TestJitterBuffer::orderedByCounter()
{
    JitterBuffer buffer(0);
    Timeline line;
    // Every fifth pair swapped, the later one arriving a packet late.
    line.arrival = [](int k) { return 20.0 * (k % 10 == 4 ? k + 1 : k % 10 == 5 ? k - 1 : k); };
    const QByteArray out = line.run(buffer, 50, 1200);
    QCOMPARE(sameOrder(heard(out), expectedValues(0, 50)), QString());
    QCOMPARE(countersOf(buffer.statistics()),
             QStringLiteral("received 50 lost 0 late 0 duplicated 0 concealed 0"));
}

void TestJitterBuffer::duplicatesDropped()
{
    // Every packet twice, and packet 3 once more much later.
    JitterBuffer buffer(0);
    Timeline line;
    std::multimap<double, int> arrivals;
    for (int k = 0; k < 30; ++k) {
        arrivals.emplace(20.0 * k, k);
        arrivals.emplace(20.0 * k + 1, k);
    }
    arrivals.emplace(700.0, 3);
    const QByteArray out = line.run(buffer, arrivals, 800);
    QCOMPARE(sameOrder(heard(out), expectedValues(0, 30)), QString());
    QCOMPARE(countersOf(buffer.statistics()),
             QStringLiteral("received 30 lost 0 late 0 duplicated 31 concealed 0"));
}

void TestJitterBuffer::lateDroppedAndCounted()
{
    JitterBuffer buffer(0);
    Timeline line;
    // Packet 10 comes 200 ms late: its place is concealed, it is dropped.
    line.arrival = [](int k) { return k == 10 ? 400.0 : 20.0 * k; };
    const QByteArray out = line.run(buffer, 30, 700);
    const QList<int> played = heard(out);
    QVERIFY2(!played.contains(10 + 20), "the late packet was played");
    QVERIFY(played.contains(9 + 20));
    QVERIFY(played.contains(11 + 20));
    // Not lost: it came, after all.
    QCOMPARE(countersOf(buffer.statistics()),
             QStringLiteral("received 29 lost 0 late 1 duplicated 0 concealed 1"));
}

void TestJitterBuffer::lostPacketIsConcealed()
{
    JitterBuffer buffer(0);
    Timeline line;
    line.dropped = [](int k) { return k == 10 || k == 20 || k == 21; };
    const QByteArray out = line.run(buffer, 40, 900);
    QCOMPARE(sameOrder(heard(out).mid(0, 30), expectedValues(0, 40, {10, 20, 21})), QString());
    QCOMPARE(countersOf(buffer.statistics()),
             QStringLiteral("received 37 lost 3 late 0 duplicated 0 concealed 3"));
    QVERIFY(buffer.statistics().concealedMs >= 60.0);
    // The gaps were filled with sound, not silence: a constant is repeated.
    QVERIFY(!out.contains(QByteArray(40, char(128)).prepend(char(9 + 20))));
}

void TestJitterBuffer::concealmentRepeatsThePitchAndFades_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("period"); // samples
    QTest::newRow("250 Hz at 8000") << 8000 << 32.0;
    QTest::newRow("100 Hz at 8000") << 8000 << 80.0;
    QTest::newRow("150 Hz at 48000") << 48000 << 320.0;
}

void TestJitterBuffer::concealmentRepeatsThePitchAndFades()
{
    QFETCH(int, rate);
    QFETCH(double, period);
    const int ms10 = rate / 100;
    LossConcealer concealer(rate);
    QByteArray played = sine(0, 5 * ms10, period);
    concealer.play(played.data(), played.size());
    QByteArray gap(8 * ms10, Qt::Uninitialized);
    // In two pieces, as reads would ask for it.
    concealer.conceal(gap.data(), 3 * ms10 / 2);
    concealer.conceal(gap.data() + 3 * ms10 / 2, gap.size() - 3 * ms10 / 2);
    QVERIFY(concealer.isConcealing());
    QVERIFY(concealer.isSilent());

    // The first 10 ms go on with the tone itself.
    const QByteArray truth = sine(5 * ms10, 8 * ms10, period);
    int worst = 0;
    for (int i = 0; i < ms10; ++i)
        worst = qMax(worst, std::abs(int(quint8(gap.at(i))) - int(quint8(truth.at(i)))));
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("off by %1 in the first 10 ms").arg(worst)));
    // Then it fades by a fifth per 10 ms, silent from 60 ms on.
    const double full = rms(truth, 0, ms10);
    for (int k = 1; k < 6; ++k) {
        const double expected = full * (1.0 - 0.2 * (k - 0.5));
        const double level = rms(gap, k * ms10, ms10);
        QVERIFY2(std::abs(level - expected) < full * 0.12,
                 qPrintable(QStringLiteral("10 ms block %1: %2 instead of about %3")
                                    .arg(k)
                                    .arg(level)
                                    .arg(expected)));
    }
    QCOMPARE(gap.mid(6 * ms10), QByteArray(2 * ms10, char(128)));

    // Real sound again: faded in from the (now silent) concealment.
    QByteArray again = sine(13 * ms10, 2 * ms10, period);
    const QByteArray original = again;
    concealer.play(again.data(), again.size());
    QVERIFY(!concealer.isConcealing());
    QVERIFY(std::abs(int(quint8(again.at(1))) - 128) < 10);
    QCOMPARE(again.mid(ms10), original.mid(ms10));
}

void TestJitterBuffer::gapsInTheBufferAreConcealed()
{
    // A 250 Hz tone with 80 ms missing: sound, not silence, in the gap.
    JitterBuffer buffer(0);
    Timeline line;
    line.packet = [](int k) { return sine(k * 160, 160, 32.0); };
    line.dropped = [](int k) { return k >= 10 && k < 14; };
    const QByteArray out = line.run(buffer, 30, 700);
    QCOMPARE(buffer.statistics().concealed, 4u);
    QCOMPARE(buffer.statistics().lost, 4u);
    // Silence only past the 60 ms of fading and while the buffer primes again.
    int start = 0;
    while (out.at(start) == char(128))
        ++start;
    int silentBlocks = 0;
    for (int i = start; i + 80 <= out.size() - 160; i += 80)
        silentBlocks += rms(out, i, 80) < 1.0;
    QVERIFY2(silentBlocks >= 1 && silentBlocks <= 5, qPrintable(QString::number(silentBlocks)));
}

void TestJitterBuffer::longGapFallsSilentAndRestarts()
{
    // The unit pauses for a second, its counter going on where it stopped.
    JitterBuffer buffer(0);
    Timeline line;
    line.arrival = [](int k) { return k < 10 ? 20.0 * k : 20.0 * k + 1000; };
    const QByteArray out = line.run(buffer, 30, 1800);
    QCOMPARE(sameOrder(heard(out),
                       QList<int>() << expectedValues(0, 10) << 128 << expectedValues(10, 30)),
             QString());
    const PlayoutStatistics s = buffer.statistics();
    QCOMPARE(s.lost, 0u);
    QCOMPARE(s.late, 0u);
    QVERIFY(s.concealedMs < 100);
}

void TestJitterBuffer::newNumberingStartsAgain()
{
    JitterBuffer buffer(0);
    Timeline line;
    // The counter jumps from 10 to 5000: the new numbering is followed.
    line.run(buffer, 11, 240);
    Timeline later;
    later.arrival = [](int k) { return 20.0 * (k - 5000) + 240; };
    later.packet = [](int k) { return constantPacket(k - 5000 + 100); };
    QByteArray out;
    QByteArray block(80, Qt::Uninitialized);
    for (int k = 5000; k < 5020; ++k) {
        const QByteArray p = later.packet(k);
        buffer.pushPacket(quint32(k), p.constData(), p.size(), qint64(later.arrival(k) * msNs));
        buffer.read(block.data(), 80);
        out += block;
        buffer.read(block.data(), 80);
        out += block;
    }
    QVERIFY(plateaus(out).contains(110));
    QVERIFY(plateaus(out).contains(115));
    QCOMPARE(buffer.statistics().late, 0u);
}

void TestJitterBuffer::depthFollowsJitter()
{
    JitterBuffer buffer(0);
    const double base = JitterBuffer::baseMarginMs;
    QRandomGenerator random(7);
    std::vector<double> delay(2000, 0.0);
    for (int k = 200; k < 700; ++k)
        delay[size_t(k)] = random.bounded(30.0); // 0-30 ms of jitter for 10 s
    Timeline line;
    line.arrival = [&delay](int k) { return 20.0 * k + delay[size_t(k)]; };
    double quietTarget = 0, jitterTarget = 0, afterTarget = 0;
    quint64 concealedInJitter = 0, concealedBefore = 0;
    line.run(buffer, 1500, 30000, [&](double t) {
        const PlayoutStatistics s = buffer.statistics();
        if (t == 3000)
            quietTarget = s.targetMs;
        if (t == 4000)
            concealedBefore = s.concealed;
        if (t == 13000) {
            jitterTarget = s.targetMs;
            concealedInJitter = s.concealed - concealedBefore;
        }
        if (t == 29000)
            afterTarget = s.targetMs;
    });
    QVERIFY2(quietTarget <= base + 1, qPrintable(QString::number(quietTarget)));
    QVERIFY2(jitterTarget >= 25, qPrintable(QString::number(jitterTarget)));
    // Once grown, the jitter costs (almost) nothing.
    QVERIFY2(concealedInJitter <= 5, qPrintable(QString::number(concealedInJitter)));
    QVERIFY2(afterTarget <= base + 1, qPrintable(QString::number(afterTarget)));
    QCOMPARE(buffer.statistics().lost, 0u);
}

void TestJitterBuffer::driftWithoutDroppedFrames_data()
{
    QTest::addColumn<double>("drift"); // the unit's clock against the reader's
    QTest::newRow("unit 1 % fast") << 0.01;
    QTest::newRow("unit 0.3 % slow") << -0.003;
    QTest::newRow("unit 1.5 % slow") << -0.015;
}

void TestJitterBuffer::driftWithoutDroppedFrames()
{
    QFETCH(double, drift);
    JitterBuffer buffer(0);
    Timeline line;
    line.arrival = [drift](int k) { return 20.0 * k / (1.0 + drift); };
    int highest = 0, lowest = INT_MAX;
    double settled = -1;
    const QByteArray out = line.run(buffer, 3200, 60000, [&](double t) {
        if (t == 5000)
            settled = buffer.statistics().concealedMs;
        if (t > 5000) {
            highest = qMax(highest, buffer.bufferedSamples());
            lowest = qMin(lowest, buffer.bufferedSamples());
        }
    });
    const PlayoutStatistics s = buffer.statistics();
    // A minute of it: every packet played in order, no packet's place
    // concealed, nothing made up once the speed has settled, the depth held
    // near its target.
    QCOMPARE(s.concealed, 0u);
    QCOMPARE(s.lost, 0u);
    QVERIFY2(s.concealedMs < 20, qPrintable(QString::number(s.concealedMs)));
    QCOMPARE(s.concealedMs, settled);
    QVERIFY2(highest <= buffer.targetSamples() + 3 * 160,
             qPrintable(QStringLiteral("up to %1 samples buffered").arg(highest)));
    QVERIFY(lowest >= 0);
    QCOMPARE(sameOrder(heard(out, 100).mid(0, 200), expectedValues(0, 203)), QString());
}

void TestJitterBuffer::noGainAtFullLevel_data()
{
    QTest::addColumn<double>("drift");
    QTest::addColumn<int>("lossEvery"); // 0: nothing lost
    QTest::addColumn<double>("jitterMs");
    QTest::newRow("steady") << 0.0 << 0 << 0.0;
    QTest::newRow("unit 1.5 % fast, jitter") << 0.015 << 0 << 6.0;
    QTest::newRow("unit 1.5 % slow") << -0.015 << 0 << 0.0;
    QTest::newRow("every 7th lost") << 0.0 << 7 << 0.0;
    QTest::newRow("every 3rd lost, jitter, drift") << 0.01 << 3 << 8.0;
}

void TestJitterBuffer::noGainAtFullLevel()
{
    // A -1 dBFS tone (128 +- 113) through the playout: the speed's
    // interpolation, the concealment of what is lost and the fades add no
    // level; no sample lies beyond what was sent, none reaches full scale.
    QFETCH(double, drift);
    QFETCH(int, lossEvery);
    QFETCH(double, jitterMs);
    constexpr int amplitude = 113;
    JitterBuffer buffer(0);
    Timeline line;
    QRandomGenerator random(1234);
    line.arrival = [&](int k) {
        return 20.0 * k / (1.0 + drift) + (jitterMs > 0 ? random.bounded(jitterMs) : 0.0);
    };
    line.packet = [](int k) { return sine(160 * k, 160, 37.3, amplitude); };
    line.dropped = [lossEvery](int k) { return lossEvery > 0 && k % lossEvery == 1; };
    const QByteArray out = line.run(buffer, 1500, 30000);
    int peak = 0;
    int fullScale = 0;
    for (const char sample : out) {
        peak = qMax(peak, std::abs(int(quint8(sample)) - 128));
        fullScale += quint8(sample) == 0 || quint8(sample) == 255;
    }
    QVERIFY2(peak <= amplitude, qPrintable(QStringLiteral("peak %1").arg(peak)));
    QCOMPARE(fullScale, 0);
    // And the level is kept, not lost.
    QVERIFY2(peak >= amplitude - 1, qPrintable(QStringLiteral("peak %1").arg(peak)));
}

void TestJitterBuffer::unnumberedBlocks()
{
    // A sound card's blocks of any size, read a packet at a time.
    JitterBuffer buffer(0);
    const QByteArray sound = sine(0, 4000, 23.7);
    QByteArray out;
    QByteArray block(160, Qt::Uninitialized);
    int written = 0;
    while (written < sound.size()) {
        const int size = qMin(37 + written % 50, sound.size() - written);
        buffer.pushSamples(sound.constData() + written, size);
        written += size;
        if (buffer.bufferedSamples() >= 200) {
            buffer.read(block.data(), 160);
            out += block;
        }
    }
    int start = 0;
    while (out.at(start) == char(128))
        ++start;
    const int offset = sound.indexOf(out.mid(start, 64));
    QVERIFY(offset >= 0);
    QCOMPARE(out.mid(start), sound.mid(offset, out.size() - start));
}

void TestJitterBuffer::readerThatStopsKeepsTheNewest()
{
    JitterBuffer buffer(0);
    QByteArray block(80, Qt::Uninitialized);
    for (int k = 0; k < 3; ++k) {
        const QByteArray p = constantPacket(20 + k);
        buffer.pushPacket(quint32(k), p.constData(), p.size(), k * 20 * msNs);
    }
    buffer.read(block.data(), 80);
    // A second of packets with nobody reading.
    for (int k = 3; k < 53; ++k) {
        const QByteArray p = constantPacket(20 + k);
        buffer.pushPacket(quint32(k), p.constData(), p.size(), k * 20 * msNs);
    }
    QVERIFY(buffer.bufferedSamples()
            <= buffer.targetSamples() + 160 + 8000 * JitterBuffer::maxExcessMs / 1000);
    QByteArray rest(buffer.bufferedSamples(), Qt::Uninitialized);
    buffer.read(rest.data(), rest.size());
    QCOMPARE(rest.right(160), constantPacket(20 + 52));
}

QTEST_GUILESS_MAIN(TestJitterBuffer)
#include "tst_jitterbuffer.moc"
