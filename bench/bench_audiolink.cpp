// The audio link under way: the window (offscreen) connected to the simulated
// door phone on 127.0.0.1, the unit's sound played into the null sink
// dormikon_null and captured from its monitor. Prints the packet rate and
// drift seen by the unit, the spread of the packets' inter-arrival times, the
// CPU time of the audio thread and the latency of a click that goes out to the
// sound card and comes back. Prints figures only; never fails on them.
//
// Usage: bench_audiolink [SECONDS]   (default 60)

#include "appidentity.h"
#include "audiostream.h"
#include "audiotestutil.h"
#include "mainwindow.h"
#include "samplereceiver.h"

#include <QApplication>
#include <QAudioInput>
#include <QAudioOutput>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int rate = 8000;
constexpr int samples = 160;
constexpr int packetSize = 13 + samples;
constexpr int loopSamples = 2 * rate; // one click every two seconds

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

quint16 freePort()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return socket.localPort();
}

// utime + stime of one thread of this process, in clock ticks; -1 when unknown.
qint64 threadTicks(const QString &tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold spaces; the fields follow its end.
    const int end = stat.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // Fields 14 and 15 of the line; the list starts at field 3.
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// True when the samples hold a burst of the click's 2 kHz square wave: loud,
// with its crossings of the centre 2 samples apart. Other sound that may reach
// the shared null sink (tones of other programs) does not count.
bool holdsClick(const QByteArray &payload)
{
    const double hz = TestSupport::toneFrequency(payload, rate, 30, 10);
    return hz > 1500.0 && hz < 2500.0;
}

QByteArray clickWav()
{
    // A 20 ms burst of a 2 kHz square wave, then silence, 2 s in all.
    QByteArray pcm(loopSamples, char(128));
    for (int i = 0; i < samples; ++i)
        pcm[i] = char((i / 2) % 2 ? 228 : 28);
    return TestSupport::wavFile(rate, pcm);
}

double percentileOf(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int index =
            std::clamp(int(fraction * values.size() + 0.5) - 1, 0, int(values.size()) - 1);
    return values.at(index);
}

// One click on its way: the unit sends it, the window receives it, the sound
// card pulls it from the output stream, the audio thread reads it back from
// the input stream, the unit receives it.
struct ClickTimes
{
    qint64 sent = -1;
    qint64 atWindow = -1;
    qint64 pulled = -1;
    qint64 readBack = -1;
};

struct PhaseResult
{
    bool ok = false;
    QString note;
    double wall = 0;
    quint32 windowPackets = 0;
    QMap<QString, QString> stats;
    double audioCpu = -1;
    double guiCpu = -1;
    QList<double> total, toWindow, outputQueue, soundCards, toUnit;
    int outputBuffer = 0, outputPeriod = 0, inputBuffer = 0, inputPeriod = 0;
    QStringList unitNotes; // the unit's information lines, for the record
};

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

PhaseResult runPhase(const QString &wavPath, int seconds, int registrationIntervalMs)
{
    PhaseResult result;
    auto window = std::make_unique<MainWindow>();
    window->show();
    auto *targets = window->findChild<QComboBox *>(QStringLiteral("cbSndTarget_Devices"));
    auto *sources = window->findChild<QComboBox *>(QStringLiteral("cbSndSource_Devices"));
    const int target = targets->findText(QStringLiteral("dormikon_null"));
    const int source = sources->findText(QStringLiteral("dormikon_null.monitor"));
    if (target < 0 || source < 0)
        result.note =
                QStringLiteral("no dormikon_null sink or monitor (run scripts/sound-server.sh); "
                               "default devices used");
    if (target >= 0)
        targets->setCurrentIndex(target);
    if (source >= 0)
        sources->setCurrentIndex(source);
    window->findChild<QRadioButton *>(QStringLiteral("rbSndSource_Dev"))->setChecked(true);
    window->findChild<QComboBox *>(QStringLiteral("cbFreq"))->setCurrentIndex(0);
    const quint16 commandPort = freePort();
    quint16 soundPort = freePort();
    while (soundPort == commandPort)
        soundPort = freePort();
    window->findChild<QSpinBox *>(QStringLiteral("sbLocalCmd"))->setValue(commandPort);
    window->findChild<QSpinBox *>(QStringLiteral("sbLocalSnd"))->setValue(soundPort);
    window->findChild<QRadioButton *>(QStringLiteral("rbListen"))->setChecked(true);
    auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("btnConnect"));
    connectButton->click();
    if (!connectButton->isChecked()) {
        result.note = QStringLiteral("the window did not connect");
        return result;
    }
    SampleReceiver *receiver = TestSupport::audioThread(window.get());
    if (window->soundOutput()) {
        result.outputBuffer = window->soundOutput()->bufferSize();
        result.outputPeriod = window->soundOutput()->periodSize();
    }
    if (window->soundInput()) {
        result.inputBuffer = window->soundInput()->bufferSize();
        result.inputPeriod = window->soundInput()->periodSize();
    }

    QElapsedTimer clock;
    clock.start();
    bool sending = false; // the window's first packet reached the unit
    bool measuring = false;
    ClickTimes click;
    QString lastStats;
    QByteArray partial;

    QObject context; // receives the queued signals of the audio thread
    QObject::connect(receiver, &SampleReceiver::processAudioPacket, &context,
                     [&](const QByteArray &data) {
                         if (click.sent >= 0 && click.atWindow < 0 && holdsClick(data))
                             click.atWindow = clock.nsecsElapsed();
                     });
    QObject::connect(&window->outputAudioStream(), &AudioStream::queryRead, &context,
                     [&](const QByteArray &data) {
                         if (click.atWindow >= 0 && click.pulled < 0 && holdsClick(data))
                             click.pulled = clock.nsecsElapsed();
                     });
    QObject::connect(&window->inputAudioStream(), &AudioStream::queryRead, &context,
                     [&](const QByteArray &data) {
                         if (click.pulled >= 0 && click.readBack < 0 && holdsClick(data))
                             click.readBack = clock.nsecsElapsed();
                     });

    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    const auto handleLine = [&](const QByteArray &line, qint64 nowNs) {
        if (line.startsWith("# audio-stats")) {
            lastStats = QString::fromLatin1(line);
            return;
        }
        if (line.startsWith("# "))
            result.unitNotes.append(QStringLiteral("%1 s: ").arg(double(nowNs) / 1e9, 0, 'f', 1)
                                    + QString::fromLatin1(line));
        if (line.size() < 3 || (line.at(0) != '>' && line.at(0) != '<'))
            return;
        const int space = line.indexOf(' ', 2);
        if (space < 0)
            return;
        const QByteArray datagram = QByteArray::fromHex(line.mid(space + 1));
        if (datagram.size() != packetSize || datagram.at(1) != 0)
            return;
        const QByteArray payload = datagram.mid(13);
        if (line.at(0) == '>') {
            if (holdsClick(payload)) {
                click = ClickTimes();
                click.sent = nowNs;
            }
            return;
        }
        sending = true;
        if (click.sent >= 0 && holdsClick(payload)) {
            if (measuring && click.readBack >= 0) {
                auto ms = [](qint64 from, qint64 to) {
                    return from >= 0 && to >= from ? double(to - from) / 1e6 : -1.0;
                };
                result.total.append(ms(click.sent, nowNs));
                result.toWindow.append(ms(click.sent, click.atWindow));
                result.outputQueue.append(ms(click.atWindow, click.pulled));
                result.soundCards.append(ms(click.pulled, click.readBack));
                result.toUnit.append(ms(click.readBack, nowNs));
            }
            click = ClickTimes();
        }
    };
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, [&] {
        const qint64 now = clock.nsecsElapsed();
        partial += sim.readAllStandardOutput();
        int newline;
        while ((newline = partial.indexOf('\n')) >= 0) {
            handleLine(partial.left(newline).trimmed(), now);
            partial.remove(0, newline + 1);
        }
    });
    sim.start(QStringLiteral(DORMIKON_SIM_PATH),
              {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(commandPort),
               QStringLiteral("--audio"), QStringLiteral("wav:") + wavPath,
               QStringLiteral("--rate"), QString::number(rate), QStringLiteral("--stats"),
               QStringLiteral("--interval"), QString::number(registrationIntervalMs)});
    if (!sim.waitForStarted(10000)) {
        result.note = QStringLiteral("the simulator did not start");
        return result;
    }

    // Wait for the link to run and settle, then measure for the given time.
    for (int i = 0; i < 150 && !sending; ++i)
        waitMs(100);
    if (!sending) {
        result.note = QStringLiteral("no audio reached the unit within 15 s");
        sim.terminate();
        sim.waitForFinished(10000);
        return result;
    }
    waitMs(1000);
    measuring = true;
    const QString audioTid = TestSupport::threadNamed("SampleReceiver");
    const QString mainTid = QString::number(::getpid());
    const qint64 audioTicks0 = audioTid.isEmpty() ? -1 : threadTicks(audioTid);
    const qint64 mainTicks0 = threadTicks(mainTid);
    const quint32 sent0 = receiver->sentPackets();
    const qint64 startNs = clock.nsecsElapsed();

    waitMs(seconds * 1000);

    result.wall = double(clock.nsecsElapsed() - startNs) / 1e9;
    const qint64 audioTicks1 = audioTid.isEmpty() ? -1 : threadTicks(audioTid);
    const qint64 mainTicks1 = threadTicks(mainTid);
    result.windowPackets = receiver->sentPackets() - sent0;

    sim.terminate();
    sim.waitForFinished(10000);
    partial += sim.readAllStandardOutput();
    for (const QByteArray &line : partial.split('\n'))
        handleLine(line.trimmed(), clock.nsecsElapsed());
    connectButton->click();
    window->close();

    const double ticks = double(sysconf(_SC_CLK_TCK));
    if (audioTicks0 >= 0 && audioTicks1 >= 0)
        result.audioCpu = 100.0 * double(audioTicks1 - audioTicks0) / ticks / result.wall;
    if (mainTicks0 >= 0 && mainTicks1 >= 0)
        result.guiCpu = 100.0 * double(mainTicks1 - mainTicks0) / ticks / result.wall;
    // received=N sent=N rate=R drift=D p50=A p99=B max=C
    for (const QString &part : lastStats.split(QLatin1Char(' '))) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq > 0)
            result.stats.insert(part.left(eq), part.mid(eq + 1));
    }
    result.ok = true;
    return result;
}

QString spread(const QList<double> &values)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("min %1 / median %2 / max %3 ms")
            .arg(percentileOf(values, 0.0), 0, 'f', 1)
            .arg(percentileOf(values, 0.5), 0, 'f', 1)
            .arg(percentileOf(values, 1.0), 0, 'f', 1);
}

void report(const QString &title, const PhaseResult &r)
{
    say(QStringLiteral("== %1").arg(title));
    if (!r.note.isEmpty())
        say(QStringLiteral("note: %1").arg(r.note));
    if (!r.ok)
        return;
    say(QStringLiteral("window sent: %1 packets in %2 s = %3 per second")
                .arg(r.windowPackets)
                .arg(r.wall, 0, 'f', 1)
                .arg(double(r.windowPackets) / r.wall, 0, 'f', 2));
    // The unit counts from the window's first packet to its own exit.
    if (r.stats.isEmpty()) {
        say(QStringLiteral("unit: no statistics line"));
    } else {
        say(QStringLiteral("unit received: %1 packets, %2 per second (aim 50), long-term drift %3 "
                           "packets (aim 0)")
                    .arg(r.stats.value(QStringLiteral("received")),
                         r.stats.value(QStringLiteral("rate")),
                         r.stats.value(QStringLiteral("drift"))));
        say(QStringLiteral("inter-arrival deviation from 20 ms: p50 %1 ms, p99 %2 ms (aim <= 1.5), "
                           "max %3 ms")
                    .arg(r.stats.value(QStringLiteral("p50")), r.stats.value(QStringLiteral("p99")),
                         r.stats.value(QStringLiteral("max"))));
    }
    say(r.audioCpu >= 0
                ? QStringLiteral("audio thread CPU: %1 % of one core").arg(r.audioCpu, 0, 'f', 2)
                : QStringLiteral("audio thread CPU: thread not found in /proc/self/task"));
    if (r.guiCpu >= 0)
        say(QStringLiteral("GUI thread CPU: %1 % of one core").arg(r.guiCpu, 0, 'f', 2));
    say(QStringLiteral(
                "sound card buffers: output %1 bytes (period %2), input %3 bytes (period %4)")
                .arg(r.outputBuffer)
                .arg(r.outputPeriod)
                .arg(r.inputBuffer)
                .arg(r.inputPeriod));
    for (const QString &note : r.unitNotes)
        say(QStringLiteral("unit: ") + note);
    if (r.total.isEmpty()) {
        say(QStringLiteral("click latency through the sound cards: no click came back"));
        return;
    }
    say(QStringLiteral("click latency through the sound cards (%1 clicks, aim <= 300 ms): %2")
                .arg(r.total.size())
                .arg(spread(r.total)));
    say(QStringLiteral("  unit to window %1").arg(spread(r.toWindow)));
    say(QStringLiteral("  waiting in the output stream %1").arg(spread(r.outputQueue)));
    say(QStringLiteral("  output device, null sink, input device and input stream %1")
                .arg(spread(r.soundCards)));
    say(QStringLiteral("  audio thread to unit %1").arg(spread(r.toUnit)));
}

} // namespace

int main(int argc, char *argv[])
{
    int seconds = 60;
    if (argc > 1) {
        const int value = QString::fromLocal8Bit(argv[1]).toInt();
        if (value > 0)
            seconds = value;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings go to a temporary folder; XDG_CONFIG_HOME stays, so
    // the sound server is found as usual.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    AppIdentity::apply();
    QApplication application(argc, argv);

    QTemporaryDir work;
    const QString wavPath = work.filePath(QStringLiteral("click.wav"));
    QFile wav(wavPath);
    if (!wav.open(QIODevice::WriteOnly) || wav.write(clickWav()) < 0) {
        say(QStringLiteral("cannot write %1; no figures").arg(wavPath));
        return 0;
    }
    wav.close();

    say(QStringLiteral("audio link benchmark: %1 s per run, %2 Hz PCM, a click every 2 s")
                .arg(seconds)
                .arg(rate));
    report(QStringLiteral("unit registering every second (its default)"),
           runPhase(wavPath, seconds, 1000));
    report(QStringLiteral("unit registering once (no registration during the run)"),
           runPhase(wavPath, seconds, 3600000));
    return 0;
}
