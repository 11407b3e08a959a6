// The audio link end to end: the window's audio thread against the simulated
// door phone on 127.0.0.1 and the sound cards of the real sound server (the
// null sink dormikon_null and dormikon_capture, which records its monitor).

#include "appidentity.h"
#include "audiodevices.h"
#include "audiostream.h"
#include "audiotestutil.h"
#include "mainwindow.h"
#include "playoutstatistics.h"
#include "samplereceiver.h"
#include "simprocess.h"
#include "soundserverenv.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdlib>
#include <memory>

using TestSupport::audioThread;
using TestSupport::toneFrequency;
using TestSupport::wavFile;
using TestSupport::WindowFixture;
using TestSupport::writeFile;

namespace {

constexpr int headerSize = 13;

int rateIndexFor(int rate)
{
    return rate == 48000 ? 2 : rate == 24000 ? 1 : 0;
}

int samplesFor(int rate)
{
    return rate / 50; // 20 ms
}

// G.711 A-law expansion to an 8-bit unsigned sample, written out here so that
// the program's own codec is checked against something it does not share.
quint8 referenceALawToLinear8(quint8 code)
{
    code ^= 0x55;
    int magnitude = (code & 0x0f) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    const int linear = (code & 0x80) ? magnitude : -magnitude;
    return quint8((linear + 32768) >> 8);
}

QByteArray referenceDecode(bool alaw, const QByteArray &wire)
{
    if (!alaw)
        return wire;
    QByteArray out(wire.size(), Qt::Uninitialized);
    for (int i = 0; i < wire.size(); ++i)
        out[i] = char(referenceALawToLinear8(quint8(wire.at(i))));
    return out;
}

// The audio datagrams of a trace at this rate, in order.
QList<QByteArray> audioPackets(const QList<QByteArray> &datagrams, int rate)
{
    QList<QByteArray> packets;
    for (const QByteArray &datagram : datagrams) {
        if (datagram.size() == headerSize + samplesFor(rate) && datagram.at(1) == 0)
            packets.append(datagram);
    }
    return packets;
}

quint32 sequenceOf(const QByteArray &packet)
{
    return quint32(quint8(packet.at(3))) | quint32(quint8(packet.at(4))) << 8
            | quint32(quint8(packet.at(5))) << 16 | quint32(quint8(packet.at(6))) << 24;
}

// The samples of a WAV file the simulator recorded.
QByteArray recordedSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray all = file.readAll();
    if (all.size() < 44 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return QByteArray();
    return all.mid(44);
}

// Collects what a signal of the audio thread carries, in the GUI thread.
struct Collector : QObject
{
    QList<QByteArray> blocks;
    QByteArray joined() const
    {
        QByteArray all;
        for (const QByteArray &block : blocks)
            all += block;
        return all;
    }
};

} // namespace

class TstAudioLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void referenceCodec_data();
    void referenceCodec();

    void nothingSentBeforeTheUnitSpeaks_data();
    void nothingSentBeforeTheUnitSpeaks();
    void oneAddressModeStartsAtTheServicePort();
    void registrationsCostNoPacket_data();
    void registrationsCostNoPacket();
    void jitterBufferOrdersAndConceals();
    void soundCardsRunOnlyDuringACall();

    void toneReachesOutput_data();
    void toneReachesOutput();

    void wavReachesUnit_data();
    void wavReachesUnit();

    void throughTheSoundCards_data();
    void throughTheSoundCards();

private:
    template<typename T>
    T *w(const char *name) const
    {
        return fx->widget<T>(name);
    }
    // Selects the null sink as output and the source recording its monitor
    // as input; false (after failing or skipping the test) when the sound
    // server does not offer them.
    bool chooseNullSink();

    std::unique_ptr<WindowFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;
};

void TstAudioLink::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    fx.reset(new WindowFixture);
}

void TstAudioLink::cleanup()
{
    fx.reset();
    dir.reset();
}

bool TstAudioLink::chooseNullSink()
{
    auto *targets = w<QComboBox>("cbSndTarget_Devices");
    auto *sources = w<QComboBox>("cbSndSource_Devices");
    const int target = targets->findText(QStringLiteral("dormikon_null"));
    const int source = sources->findText(QStringLiteral("dormikon_capture"));
    if (target < 0 || source < 0) {
        QStringList listed;
        for (int i = 0; i < targets->count(); ++i)
            listed << targets->itemText(i);
        const QString what = QStringLiteral("the sound server offers no dormikon_null sink and "
                                            "dormikon_capture source (outputs: %1); run "
                                            "scripts/sound-server.sh")
                                     .arg(listed.join(QLatin1String(", ")));
        if (TestSupport::runningInCi())
            QTest::qFail(qPrintable(what), __FILE__, __LINE__);
        else
            QTest::qSkip(qPrintable(what), __FILE__, __LINE__);
        return false;
    }
    targets->setCurrentIndex(target);
    sources->setCurrentIndex(source);
    return true;
}

void TstAudioLink::referenceCodec_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("sample");
    QTest::newRow("silence") << 0xD5 << 128;
    QTest::newRow("most negative") << 0x2A << 2;
    QTest::newRow("most positive") << 0xAA << 254;
    QTest::newRow("just below silence") << 0x5A << 127;
    QTest::newRow("smallest positive step") << 0xD4 << 128;
}

void TstAudioLink::referenceCodec()
{
    QFETCH(int, code);
    QFETCH(int, sample);
    QCOMPARE(int(referenceALawToLinear8(quint8(code))), sample);
}

void TstAudioLink::nothingSentBeforeTheUnitSpeaks_data()
{
    QTest::addColumn<bool>("idMode");
    QTest::addColumn<bool>("unitSpeaks");
    QTest::newRow("any door phone, silent unit") << false << false;
    QTest::newRow("one ID, silent unit") << true << false;
    QTest::newRow("any door phone, unit speaks") << false << true;
}

void TstAudioLink::nothingSentBeforeTheUnitSpeaks()
{
    QFETCH(bool, idMode);
    QFETCH(bool, unitSpeaks);

    const QStringList args {QStringLiteral("--interval"),
                            QStringLiteral("300"),
                            QStringLiteral("--id"),
                            QStringLiteral("258"),
                            QStringLiteral("--pin"),
                            QStringLiteral("AbCd"),
                            QStringLiteral("--audio"),
                            unitSpeaks ? QStringLiteral("silence") : QStringLiteral("off")};
    if (idMode)
        QVERIFY2(fx->connectId(258, args), qPrintable(fx->errorText()));
    else
        QVERIFY2(fx->connectAny(args), qPrintable(fx->errorText()));
    SampleReceiver *receiver = audioThread(fx->window());
    QVERIFY(receiver);
    TestSupport::SimProcess &sim = fx->sim();

    if (!unitSpeaks) {
        // Several registrations acknowledged with the sound port, and not one
        // audio packet either way; after the first registration the thread
        // does not even try to send.
        QVERIFY(fx->waitRegistrationLines(2));
        const quint32 attempts = receiver->sentPackets();
        QVERIFY(fx->waitRegistrationLines(4));
        QTest::qWait(300);
        QCOMPARE(audioPackets(sim.received(), 8000).size(), 0);
        QCOMPARE(receiver->sentPackets(), attempts);
        return;
    }

    QVERIFY(sim.waitForReceived(
            [](const QByteArray &d) { return d.size() == headerSize + 160 && d.at(1) == 0; },
            10000));
    // In trace order the unit's first audio packet comes before the window's.
    const QList<TestSupport::SimProcess::Datagram> trace = sim.datagrams();
    int firstSent = -1;
    int firstReceived = -1;
    for (int i = 0; i < trace.size(); ++i) {
        const auto &d = trace.at(i);
        if (d.data.size() != headerSize + 160 || d.data.at(1) != 0)
            continue;
        if (d.outgoing && firstSent < 0)
            firstSent = i;
        if (!d.outgoing && firstReceived < 0)
            firstReceived = i;
    }
    QVERIFY(firstSent >= 0);
    QVERIFY(firstReceived > firstSent);
    // The window's first packet: version 1, type audio, command 0, the unit's
    // ID 258 and PIN "AbCd"; the unit sent silence in PCM.
    const QByteArray first = trace.at(firstReceived).data;
    QCOMPARE(first.left(3).toHex(), QByteArray("010000"));
    QCOMPARE(first.mid(7, 6).toHex(), QByteArray("020141624364"));
    QCOMPARE(first.mid(headerSize), QByteArray(160, char(128)));
}

void TstAudioLink::oneAddressModeStartsAtTheServicePort()
{
    // In the one-address mode the unit's configured sound port is used from
    // the start, and registrations of that address keep it.
    QUdpSocket servicePort;
    QVERIFY(servicePort.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 commandPort = TestSupport::freeUdpPort();
    w<QSpinBox>("sbLocalCmd")->setValue(commandPort);
    w<QSpinBox>("sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    w<QSpinBox>("sbServicePort")->setValue(servicePort.localPort());
    QTest::mouseClick(w<QRadioButton>("rbAddress"), Qt::LeftButton);
    w<QLineEdit>("leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    w<QSpinBox>("sbListenPort")->setValue(0); // any port of that address
    QTest::mouseClick(w<QPushButton>("btnConnect"), Qt::LeftButton);
    QTRY_VERIFY(fx->isReady());

    // Everything that reached the service port, in order.
    QList<QByteArray> all;
    const auto collect = [&] {
        while (servicePort.hasPendingDatagrams()) {
            QByteArray d(int(servicePort.pendingDatagramSize()), Qt::Uninitialized);
            servicePort.readDatagram(d.data(), d.size());
            all.append(d);
        }
        return all;
    };

    // Ten packets, every 20 ms, to the service port.
    QTRY_VERIFY_WITH_TIMEOUT(collect().size() >= 10, 10000);
    const QList<QByteArray> before = all;
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(before.at(i).size(), headerSize + 160);
        // No ID and PIN are known before a registration.
        QCOMPARE(before.at(i).left(3).toHex(), QByteArray("010000"));
        QCOMPARE(before.at(i).mid(7, 6).toHex(), QByteArray("000000000000"));
        QCOMPARE(sequenceOf(before.at(i)), quint32(i));
    }

    // Registered (and the unit silent): the sending goes on at the same port,
    // now with the unit's ID and PIN, the counter running on.
    QVERIFY(fx->sim().start({QStringLiteral("--server"),
                             QStringLiteral("127.0.0.1:%1").arg(commandPort),
                             QStringLiteral("--audio"), QStringLiteral("off")}));
    QVERIFY(fx->waitRegistered());
    const auto registered = [&] {
        int count = 0;
        for (const QByteArray &d : collect())
            count += d.mid(7, 6).toHex() == QByteArray("010031323334"); // ID 1, PIN "1234"
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(registered() >= 10, 10000);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(sequenceOf(all.at(i)), quint32(i));
    QCOMPARE(audioPackets(fx->sim().received(), 8000).size(), 0);
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioLink::registrationsCostNoPacket_data()
{
    QTest::addColumn<QStringList>("audio");
    QTest::newRow("unit speaks throughout") << QStringList {"--audio", "silence"};
    // The unit's sound port is learnt from its one packet; the registrations
    // that follow must not make the window forget it. The packet comes a while
    // after the acknowledgement, once the window has taken the registration
    // (one sent before would be dropped: the unit's address is not known yet).
    QTest::newRow("unit sent a single packet")
            << QStringList {"--audio", "silence", "--audio-packets", "1", "--audio-delay", "500"};
}

void TstAudioLink::registrationsCostNoPacket()
{
    // Registrations every 200 ms cost the unit no packet: the counter steps
    // by one from packet to packet, from 0, and the sending goes on.
    QFETCH(QStringList, audio);
    QVERIFY2(fx->connectAny(audio + QStringList {"--interval", "200"}),
             qPrintable(fx->errorText()));
    TestSupport::SimProcess &sim = fx->sim();
    QVERIFY(sim.waitForReceived(
            [](const QByteArray &d) { return d.size() == headerSize + 160 && d.at(1) == 0; },
            10000));
    const int registrations = fx->registrationLineCount();
    QVERIFY(fx->waitRegistrationLines(registrations + 5));
    // At least a second of registrations: fifty packets, whatever the load.
    QTRY_VERIFY_WITH_TIMEOUT(audioPackets(sim.received(), 8000).size() >= 50, 20000);
    QVERIFY(fx->waitRegistrationLines(fx->registrationLineCount() + 2));

    const QList<QByteArray> packets = audioPackets(sim.received(), 8000);
    QCOMPARE(sequenceOf(packets.at(0)), 0u);
    for (int i = 1; i < packets.size(); ++i)
        QCOMPARE(sequenceOf(packets.at(i)), quint32(i));
    // The unit's own check: nothing lost, out of order or doubled, its ID and PIN.
    QCOMPARE(sim.stop(), 0);
    const QMap<QString, QString> check = TestSupport::simFields(sim.lines(), "# audio-check ");
    QVERIFY2(check.value("received").toInt() >= packets.size(),
             qPrintable(check.value("received")));
    for (const char *field : {"first", "lost", "reordered", "duplicated", "wrong-id", "wrong-pin"})
        QVERIFY2(check.value(field) == "0",
                 qPrintable(QStringLiteral("%1=%2").arg(field, check.value(field))));
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioLink::jitterBufferOrdersAndConceals()
{
    // Further back than the buffer could ever hold a packet.
    constexpr int MaxBackStep = 25;
    // The unit loses, swaps and doubles some of its packets (seeded); what the
    // sound card plays is the unit's sound in counter order, the gaps
    // concealed, and the counters under the display say what happened.
    if (!chooseNullSink())
        return;
    // Packet k of the file holds 130 + k % 100 in every sample.
    QByteArray samples;
    for (int k = 0; k < 100; ++k)
        samples += QByteArray(160, char(130 + k));
    const QString wav = writeFile(*dir, QStringLiteral("steps.wav"), wavFile(8000, samples));
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    AudioStream &output = fx->window()->outputAudioStream();
    TestSupport::StreamReads pulled(&output);
    QVERIFY2(fx->startSim({"--audio", "wav:" + wav, "--no-audio-trace", "--audio-loss", "5",
                           "--audio-reorder", "10", "--audio-duplicate", "7", "--seed", "5"}),
             qPrintable(fx->errorText()));
    QVERIFY(fx->waitRegistered());
    // Well over the 150 steps checked below: packets lost, concealed or still
    // in the buffer when the unit stops are no steps.
    QTRY_VERIFY_WITH_TIMEOUT(output.statistics().received >= 320, 30000);
    QCOMPARE(fx->sim().stop(), 0);
    const PlayoutStatistics stats = output.statistics();
    const QMap<QString, QString> faults =
            TestSupport::simFields(fx->sim().lines(), "# audio-faults ");
    QTest::qWait(300); // the last reads reach the spy

    // The values held for most of a packet, in the order played.
    const QByteArray played = pulled.samples();
    QList<int> steps;
    int run = 0;
    for (int i = 1; i <= played.size(); ++i) {
        if (i < played.size() && played.at(i) == played.at(i - 1)) {
            ++run;
            continue;
        }
        const int value = quint8(played.at(i - 1));
        if (run >= 120 && value != 128 && (steps.isEmpty() || steps.last() != value))
            steps.append(value);
        run = 0;
    }
    QVERIFY2(steps.size() >= 150, qPrintable(QString::number(steps.size())));
    // The values repeat every 100 packets, so a step is read as the nearer
    // of going back a little (an older packet played after a newer one) and
    // going forward: a playout that stalls at its start (a loaded or
    // instrumented machine) drops tens of old packets to keep its latency,
    // which is a long step forward, not a step back.
    int backward = 0;
    int skipped = 0;
    for (int i = 1; i < steps.size(); ++i) {
        const int step = (steps.at(i) - steps.at(i - 1) + 100) % 100;
        if (step >= 100 - MaxBackStep)
            ++backward;
        else if (step > 1)
            skipped += step - 1;
    }
    const QString summary = QStringLiteral("%1; dropped %2, held %3, duplicated %4; %5 backward, "
                                           "%6 skipped")
                                    .arg(playoutStatisticsText(stats), faults.value("dropped"),
                                         faults.value("held"), faults.value("duplicated"))
                                    .arg(backward)
                                    .arg(skipped);
    qInfo("%s", qPrintable(summary));
    QVERIFY2(backward == 0, qPrintable(summary));
    QVERIFY2(stats.duplicated >= quint64(faults.value("duplicated").toInt() - 2),
             qPrintable(summary));
    QVERIFY2(stats.lost >= 1 && stats.concealed >= stats.lost, qPrintable(summary));
    QVERIFY2(stats.lost + stats.late <= quint64(faults.value("dropped").toInt() + 3),
             qPrintable(summary));
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioLink::soundCardsRunOnlyDuringACall()
{
    // Connected to a unit that says nothing: both sound cards are chosen and
    // made, and neither runs. The unit speaks: both run. It falls silent:
    // both stop again.
    if (!chooseNullSink())
        return;
    QVERIFY2(fx->connectAny({"--audio", "off"}), qPrintable(fx->errorText()));
    AudioSink *output = fx->window()->soundOutput();
    AudioSource *input = fx->window()->soundInput();
    QVERIFY(output && input);
    QCOMPARE(output->error(), QAudio::NoError);
    TestSupport::StreamReads pulled(&fx->window()->outputAudioStream());
    QVERIFY(fx->waitRegistrationLines(fx->registrationLineCount() + 1));
    QTest::qWait(300);
    QCOMPARE(output->state(), QAudio::StoppedState);
    QCOMPARE(input->state(), QAudio::StoppedState);
    QCOMPARE(pulled.count(), 0);

    // A second of the unit's sound, then nothing.
    QCOMPARE(fx->sim().stop(), 0);
    QVERIFY2(fx->startSim({"--audio", "silence", "--audio-packets", "50", "--no-audio-trace"}),
             qPrintable(fx->errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(output->state() != QAudio::StoppedState, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(input->state() != QAudio::StoppedState, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(pulled.count() > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(output->state(), QAudio::StoppedState,
                              SampleReceiver::soundIdleMs + 10000);
    QTRY_COMPARE_WITH_TIMEOUT(input->state(), QAudio::StoppedState, 10000);
    QTest::qWait(100);
    pulled.clear();
    QTest::qWait(300);
    QCOMPARE(pulled.count(), 0);
    // The counters of the call stay on the page.
    QVERIFY(fx->window()->outputAudioStream().statistics().received >= 40);
    QCOMPARE(output->error(), QAudio::NoError);
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioLink::toneReachesOutput_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("rate");
    QTest::newRow("PCM, 8000") << QStringLiteral("pcm") << 8000;
    QTest::newRow("A-law, 8000") << QStringLiteral("alaw") << 8000;
    QTest::newRow("A-law, 24000") << QStringLiteral("alaw") << 24000;
    QTest::newRow("PCM, 48000") << QStringLiteral("pcm") << 48000;
}

void TstAudioLink::toneReachesOutput()
{
    QFETCH(QString, codec);
    QFETCH(int, rate);
    const bool alaw = codec == QLatin1String("alaw");
    const int n = samplesFor(rate);

    if (!chooseNullSink())
        return;
    w<QComboBox>("cbFreq")->setCurrentIndex(rateIndexFor(rate));
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    SampleReceiver *receiver = audioThread(fx->window());
    QVERIFY(receiver);
    QCOMPARE(fx->window()->soundOutput()->error(), QAudio::NoError);

    Collector decoded;
    connect(receiver, &SampleReceiver::processAudioPacket, &decoded,
            [&decoded](const QByteArray &data) { decoded.blocks.append(data); });
    TestSupport::StreamReads pulled(&fx->window()->outputAudioStream());

    QVERIFY2(fx->startSim({QStringLiteral("--audio"), QStringLiteral("tone:1000"),
                           QStringLiteral("--codec"), codec, QStringLiteral("--rate"),
                           QString::number(rate)}),
             qPrintable(fx->errorText()));
    QVERIFY(fx->waitRegistered());
    QTRY_VERIFY_WITH_TIMEOUT(decoded.blocks.size() >= 40, 15000);

    // Every packet of the unit, in order, decoded from the wire.
    const QList<QByteArray> wire = audioPackets(fx->sim().sent(), rate);
    QVERIFY(wire.size() >= 40);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(decoded.blocks.at(i).size(), n);
        const QByteArray payload = wire.at(i).mid(headerSize);
        QCOMPARE(decoded.blocks.at(i), referenceDecode(alaw, payload));
        if (alaw)
            QVERIFY(decoded.blocks.at(i) != payload);
    }
    const double frequency = toneFrequency(decoded.joined(), rate);
    QVERIFY2(std::abs(frequency - 1000.0) < 20.0, qPrintable(QString::number(frequency)));

    // The sound card pulls the tone out of the output stream once it is primed:
    // a stretch of a decoded packet in what it got (its reads need not start
    // on a packet's first sample).
    auto tonePulled = [&] {
        const QByteArray all = pulled.samples();
        for (const QByteArray &frame : qAsConst(decoded.blocks)) {
            if (all.contains(frame.mid(n / 4, n / 2)))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tonePulled(), 10000);
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioLink::wavReachesUnit_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("rate");
    QTest::newRow("PCM, 8000") << QStringLiteral("pcm") << 8000;
    QTest::newRow("A-law, 8000") << QStringLiteral("alaw") << 8000;
    QTest::newRow("PCM, 24000") << QStringLiteral("pcm") << 24000;
}

void TstAudioLink::wavReachesUnit()
{
    QFETCH(QString, codec);
    QFETCH(int, rate);
    const bool alaw = codec == QLatin1String("alaw");
    const int n = samplesFor(rate);

    // 1000 samples: the loop does not end at a packet boundary. A-law uses
    // four levels with known codes, so the wire bytes are pinned.
    static const char levels[] = {char(0), char(127), char(128), char(255)};
    static const QByteArray codes = QByteArray::fromHex("2A5AD5AA");
    static const QByteArray decodedLevels = QByteArray::fromHex("027F80FE");
    const int length = 1000;
    QByteArray samples(length, Qt::Uninitialized);
    QByteArray wire(length, Qt::Uninitialized);
    QByteArray atUnit(length, Qt::Uninitialized);
    quint32 seed = 12345;
    for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        const quint8 value = quint8(seed >> 16);
        if (alaw) {
            const int level = value & 3;
            samples[i] = levels[level];
            wire[i] = codes.at(level);
            atUnit[i] = decodedLevels.at(level);
        } else {
            samples[i] = char(value);
            wire[i] = char(value);
            atUnit[i] = char(value);
        }
    }
    const QString file =
            writeFile(*dir, QStringLiteral("source.wav"), wavFile(quint32(rate), samples));
    const QString record = dir->filePath(QStringLiteral("record.wav"));

    QTest::mouseClick(w<QRadioButton>("rbSndSource_File"), Qt::LeftButton);
    QVERIFY(w<QRadioButton>("rbSndSource_File")->isChecked());
    w<QComboBox>("cbFreq")->setCurrentIndex(rateIndexFor(rate));
    w<QLineEdit>("leFileName")->setText(file);
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    QVERIFY(!fx->window()->soundInput());
    SampleReceiver *receiver = audioThread(fx->window());
    QVERIFY(receiver);
    Collector shown;
    connect(receiver, &SampleReceiver::writeData, &shown,
            [&shown](const QByteArray &data) { shown.blocks.append(data); });

    QVERIFY2(fx->startSim({QStringLiteral("--audio"), QStringLiteral("silence"),
                           QStringLiteral("--codec"), codec, QStringLiteral("--rate"),
                           QString::number(rate), QStringLiteral("--record"), record}),
             qPrintable(fx->errorText()));
    QVERIFY(fx->waitRegistered());
    const int wanted = 3 * length / n + 3; // the file three times round
    QTRY_VERIFY_WITH_TIMEOUT(audioPackets(fx->sim().received(), rate).size() >= wanted, 15000);
    QCOMPARE(fx->sim().stop(), 0);

    auto looped = [](const QByteArray &pattern, int from, int count) {
        QByteArray out;
        out.reserve(count);
        for (int i = 0; i < count; ++i)
            out.append(pattern.at((from + i) % length));
        return out;
    };
    // Nothing was counted or taken from the file before the unit's sound port
    // was known: the unit hears the file from its first sample, counter 0.
    const QList<QByteArray> packets = audioPackets(fx->sim().received(), rate);
    const quint32 firstSequence = sequenceOf(packets.first());
    QCOMPARE(firstSequence, 0u);
    QByteArray payloads;
    for (int i = 0; i < packets.size(); ++i) {
        const QByteArray &packet = packets.at(i);
        QCOMPARE(packet.left(3).toHex(), QByteArray("010000"));
        QCOMPARE(sequenceOf(packet), firstSequence + quint32(i));
        QCOMPARE(packet.mid(7, 6).toHex(), QByteArray("010031323334")); // ID 1, PIN "1234"
        payloads += packet.mid(headerSize);
    }
    const int offset = int(firstSequence * quint32(n) % quint32(length));
    QCOMPARE(payloads, looped(wire, offset, payloads.size()));

    // The unit recorded the file's samples in order, looping.
    const QByteArray recorded = recordedSamples(record);
    QCOMPARE(recorded.size(), payloads.size());
    QCOMPARE(recorded, looped(atUnit, offset, recorded.size()));

    // The input display was handed the same samples, before coding. The
    // collector is attached once the thread runs, so it may have missed the
    // first few chunks: its first block starts at a whole number of packets.
    QTRY_VERIFY(shown.blocks.size() >= wanted);
    const QByteArray display = shown.joined();
    int displayOffset = -1;
    for (int missed = 0; missed < length && displayOffset < 0; ++missed) {
        const int from = int(qint64(missed) * n % length);
        if (display == looped(samples, from, display.size()))
            displayOffset = from;
    }
    QVERIFY2(displayOffset >= 0, "the display did not get the file's samples in order");
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioLink::throughTheSoundCards_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("PCM") << QStringLiteral("pcm");
    QTest::newRow("A-law") << QStringLiteral("alaw");
}

void TstAudioLink::throughTheSoundCards()
{
    QFETCH(QString, codec);
    const int rate = 8000;
    const double tone = 600.0;

    // The unit's tone is played into the null sink, captured from its monitor
    // and sent back to the unit, which records it.
    if (!chooseNullSink())
        return;
    QTest::mouseClick(w<QRadioButton>("rbSndSource_Dev"), Qt::LeftButton);
    w<QComboBox>("cbFreq")->setCurrentIndex(0);
    const QString record = dir->filePath(QStringLiteral("loop.wav"));
    QVERIFY2(fx->connectAny({QStringLiteral("--audio"), QStringLiteral("tone:600"),
                             QStringLiteral("--codec"), codec, QStringLiteral("--rate"),
                             QString::number(rate), QStringLiteral("--record"), record}),
             qPrintable(fx->errorText()));
    QVERIFY(fx->window()->soundInput());
    QCOMPARE(fx->window()->soundInput()->error(), QAudio::NoError);
    QCOMPARE(fx->window()->soundOutput()->error(), QAudio::NoError);

    // Five seconds of the window's packets.
    QTRY_VERIFY_WITH_TIMEOUT(audioPackets(fx->sim().received(), rate).size() >= 250, 20000);
    QCOMPARE(fx->sim().stop(), 0);
    const QByteArray recorded = recordedSamples(record);
    QVERIFY(recorded.size() >= 250 * 160);

    // Past the 240 ms in which the streams prime themselves, the tone arrives.
    const int priming = rate * 240 / 1000;
    int start = -1;
    for (int i = priming; i < recorded.size(); ++i) {
        if (std::abs(int(quint8(recorded.at(i))) - 128) > 25) {
            start = i;
            break;
        }
    }
    QVERIFY2(start >= 0, "no sound came back");
    const QByteArray second = recorded.mid(start, rate);
    QVERIFY2(second.size() == rate,
             qPrintable(QStringLiteral("the tone started only at sample %1").arg(start)));
    int loud = 0;
    for (int block = 0; block < 50; ++block) {
        int peak = 0;
        for (int i = block * 160; i < (block + 1) * 160; ++i)
            peak = qMax(peak, std::abs(int(quint8(second.at(i))) - 128));
        if (peak > 25)
            ++loud;
    }
    QVERIFY2(loud >= 40, qPrintable(QStringLiteral("%1 of 50 blocks hold the tone").arg(loud)));
    const double frequency = toneFrequency(second, rate);
    QVERIFY2(std::abs(frequency - tone) < tone * 0.1,
             qPrintable(QStringLiteral("%1 Hz came back").arg(frequency)));
    QCOMPARE(fx->boxes().count(), 0);
}

int main(int argc, char *argv[])
{
    return TestSupport::runSoundWindowTest<TstAudioLink>(argc, argv);
}

#include "tst_audiolink.moc"
