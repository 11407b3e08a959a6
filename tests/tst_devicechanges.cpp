// The device lists following the sound server while the program runs, where
// the multimedia layer reports its changes (Qt 6): a null sink and a source
// recording its monitor are added to the private server of
// scripts/sound-server.sh, chosen for a call and taken away during it. The
// lists follow both changes; the call goes on through the server's default
// devices (dormikon_null and dormikon_capture), with a line in the event list
// and on the sound page for each device gone. (PulseAudio itself moves the
// streams of a device that goes away to the default one; the program makes
// its sound cards anew there all the same, for a server that ends them.)

#include "audiodevices.h"
#include "mainwindow.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "windowtestutil.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

using TestSupport::WindowFixture;

namespace {

const QString goneSink = QStringLiteral("dormikon_gone");
const QString goneSource = QStringLiteral("dormikon_gone_capture");

// Runs pactl with `args`; its standard output, or a null string on failure.
QString pactl(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList items(const QComboBox *combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

// The samples of a WAV file the simulator recorded.
QByteArray recordedSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray all = file.readAll();
    return all.size() < 44 ? QByteArray() : all.mid(44);
}

// How many 20 ms blocks of 8000 Hz samples hold a loud tone.
int loudBlocks(const QByteArray &samples)
{
    int loud = 0;
    for (int start = 0; start + 160 <= samples.size(); start += 160) {
        int peak = 0;
        for (int i = start; i < start + 160; ++i)
            peak = qMax(peak, std::abs(int(quint8(samples.at(i))) - 128));
        if (peak > 25)
            ++loud;
    }
    return loud;
}

} // namespace

class TstDeviceChanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void deviceGoesAwayDuringACall();

private:
    // Loads the null sink and the source on its monitor; their modules.
    bool addDevices();
    void removeDevices();

    QStringList modules;
};

void TstDeviceChanges::initTestCase()
{
    if (!AudioDevices::followsChanges)
        QSKIP("Qt 5's multimedia reports no device changes; the lists follow only when opened");
    // Only the private server of the tests gets devices added.
    const QString sinks =
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    if (!sinks.contains(QLatin1String("dormikon_null")))
        QFAIL("no private sound server with dormikon_null (source scripts/sound-server.sh)");
}

void TstDeviceChanges::cleanup()
{
    removeDevices();
}

bool TstDeviceChanges::addDevices()
{
    const QString sink = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                QStringLiteral("sink_name=") + goneSink,
                                QStringLiteral("sink_properties=device.description=DormikonGone")});
    if (sink.isEmpty())
        return false;
    modules << sink;
    const QString source =
            pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                   QStringLiteral("source_name=") + goneSource,
                   QStringLiteral("master=") + goneSink + QStringLiteral(".monitor"),
                   QStringLiteral("source_properties=device.description=DormikonGoneCapture")});
    if (source.isEmpty())
        return false;
    modules.prepend(source);
    return true;
}

void TstDeviceChanges::removeDevices()
{
    // The source first: it records the sink's monitor.
    for (const QString &module : qAsConst(modules))
        pactl({QStringLiteral("unload-module"), module});
    modules.clear();
}

void TstDeviceChanges::deviceGoesAwayDuringACall()
{
    WindowFixture fx;
    auto *targets = fx.widget<QComboBox>("cbSndTarget_Devices");
    auto *sources = fx.widget<QComboBox>("cbSndSource_Devices");
    QTRY_VERIFY(targets->count() > 0);
    QVERIFY(!items(targets).contains(goneSink));

    // Added while the program runs: the lists follow without being opened.
    QVERIFY(addDevices());
    QTRY_VERIFY_WITH_TIMEOUT(items(targets).contains(goneSink), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(items(sources).contains(goneSource), 5000);
    targets->setCurrentIndex(targets->findText(goneSink));
    sources->setCurrentIndex(sources->findText(goneSource));
    QTest::mouseClick(fx.widget<QRadioButton>("rbSndSource_Dev"), Qt::LeftButton);
    fx.widget<QComboBox>("cbFreq")->setCurrentIndex(0);

    // A call: the unit's tone is played into the added sink, recorded from
    // its monitor and sent back to the unit, which records what it gets.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("loop.wav"));
    QVERIFY2(fx.connectAny({QStringLiteral("--audio"), QStringLiteral("tone:600"),
                            QStringLiteral("--rate"), QStringLiteral("8000"),
                            QStringLiteral("--record"), record}),
             qPrintable(fx.errorText()));
    QVERIFY(fx.window()->soundOutput());
    QVERIFY(fx.window()->soundInput());
    QTRY_VERIFY_WITH_TIMEOUT(fx.window()->soundOutput()->state() == QAudio::ActiveState, 10000);
    QTest::qWait(1500);

    // Taken away during the call.
    removeDevices();
    QTRY_VERIFY_WITH_TIMEOUT(!items(targets).contains(goneSink), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!items(sources).contains(goneSource), 5000);
    QCOMPARE(targets->currentText(), QStringLiteral("dormikon_null"));
    QCOMPARE(sources->currentText(), QStringLiteral("dormikon_capture"));
    const QString outputLine = QStringLiteral(
            "Устройство вывода звука «dormikon_gone» отключено; звук от домофона идёт на "
            "устройство по умолчанию «dormikon_null».");
    const QString inputLine = QStringLiteral(
            "Устройство ввода звука «dormikon_gone_capture» отключено; звук в домофон берётся с "
            "устройства по умолчанию «dormikon_capture».");
    const auto logged = [&fx](const QString &line) {
        for (const QString &event : fx.events()) {
            if (event.endsWith(line))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged(outputLine), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(logged(inputLine), 5000);
    const QString page = fx.widget<QLabel>("lSoundStatistics")->text();
    QVERIFY2(page.contains(outputLine) && page.contains(inputLine), qPrintable(page));

    // The call goes on, through the default devices: the tone comes back.
    QVERIFY(fx.window()->soundOutput());
    QCOMPARE(fx.window()->soundOutput()->error(), QAudio::NoError);
    QCOMPARE(fx.window()->soundInput()->error(), QAudio::NoError);
    QTest::qWait(3000);
    QTRY_VERIFY(fx.window()->soundOutput()->state() == QAudio::ActiveState);
    QCOMPARE(fx.sim().stop(), 0);
    const QByteArray recorded = recordedSamples(record);
    QVERIFY2(recorded.size() >= 4 * 8000, qPrintable(QString::number(recorded.size())));
    // The last second, well after the change.
    const int loud = loudBlocks(recorded.right(8000));
    QVERIFY2(loud >= 40, qPrintable(QStringLiteral("%1 of 50 blocks hold the tone").arg(loud)));
    QCOMPARE(fx.boxes().count(), 0);
}

int main(int argc, char *argv[])
{
    return TestSupport::runSoundWindowTest<TstDeviceChanges>(argc, argv);
}

#include "tst_devicechanges.moc"
