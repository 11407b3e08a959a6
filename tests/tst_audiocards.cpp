// The sound cards of a running link, against a raw door phone of the test's
// own (its thread sends and records whatever the GUI thread does) and the
// sound server's null sink, recorded by dormikon_capture (the source on its
// monitor, which Qt 6 lists too) as the input: the cards are fed
// from their own thread while the GUI thread is blocked, nothing but the
// waveforms repaints without a change, and the sound passes at unity gain
// both ways.

#include "audiodevices.h"
#include "audiostream.h"
#include "audiotestutil.h"
#include "mainwindow.h"
#include "rawsoundunit.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "windowtestutil.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <memory>

using TestSupport::RawSoundUnit;
using TestSupport::WindowFixture;

namespace {

constexpr int samplesPerPacket = 160; // 8000 Hz
// A 400 Hz tone at -1 dBFS: 8-bit samples 128 +- 113.
constexpr int toneAmplitude = 113;

QByteArray tone()
{
    QByteArray samples(8000, '\0');
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = char(std::lround(128 + toneAmplitude * std::sin(2 * M_PI * 400 * i / 8000.0)));
    return samples;
}

// Paint events per widget, counted for the whole application.
class PaintCounter : public QObject
{
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    QHash<QObject *, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts[watched];
        return false;
    }
};

int deviation(char sample)
{
    return std::abs(int(quint8(sample)) - 128);
}

} // namespace

class TstAudioCards : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cardsFedWhileGuiBlocked();
    void noRepaintWithoutChange();
    void unityGain();

private:
    template<typename T>
    T *w(const char *name)
    {
        return fx->widget<T>(name);
    }
    // Null sink and the source on its monitor chosen, one-address mode at the raw unit,
    // connected; the unit speaks the tone. False (the test failed) otherwise.
    bool connectToUnit();
    // Waits until both streams have played sound for a while.
    bool waitForSound();

    std::unique_ptr<WindowFixture> fx;
    std::unique_ptr<RawSoundUnit> unit;
};

void TstAudioCards::init()
{
    fx.reset(new WindowFixture);
    unit.reset(new RawSoundUnit(tone(), samplesPerPacket));
}

void TstAudioCards::cleanup()
{
    if (unit)
        unit->stop();
    fx.reset();
    unit.reset();
}

bool TstAudioCards::connectToUnit()
{
    auto *targets = w<QComboBox>("cbSndTarget_Devices");
    auto *sources = w<QComboBox>("cbSndSource_Devices");
    const int target = targets->findText(QStringLiteral("dormikon_null"));
    const int source = sources->findText(QStringLiteral("dormikon_capture"));
    if (target < 0 || source < 0) {
        QTest::qFail(
                "the sound server offers no dormikon_null sink and dormikon_capture source; run "
                "scripts/sound-server.sh",
                __FILE__, __LINE__);
        return false;
    }
    targets->setCurrentIndex(target);
    sources->setCurrentIndex(source);
    w<QComboBox>("cbFreq")->setCurrentIndex(0);
    const quint16 soundPort = TestSupport::freeUdpPort();
    w<QSpinBox>("sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    w<QSpinBox>("sbLocalSnd")->setValue(soundPort);
    w<QSpinBox>("sbServicePort")->setValue(unit->port());
    QTest::mouseClick(w<QRadioButton>("rbAddress"), Qt::LeftButton);
    w<QLineEdit>("leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    w<QSpinBox>("sbListenPort")->setValue(0);
    QTest::mouseClick(w<QPushButton>("btnConnect"), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return fx->isReady(); }, 10000)) {
        QTest::qFail("not connected", __FILE__, __LINE__);
        return false;
    }
    unit->start(soundPort);
    return true;
}

bool TstAudioCards::waitForSound()
{
    MainWindow *window = fx->window();
    const bool flowing = QTest::qWaitFor(
            [&] {
                return window->outputAudioStream().statistics().received > 75
                        && window->soundInput()
                        && window->soundInput()->state() == QAudio::ActiveState;
            },
            15000);
    if (!flowing)
        QTest::qFail("the unit's sound did not start the sound cards", __FILE__, __LINE__);
    // The input's buffer settles.
    QTest::qWait(1000);
    return flowing;
}

void TstAudioCards::cardsFedWhileGuiBlocked()
{
    // The GUI thread blocked for 200 ms, three times (a slow paint, a modal
    // box, a long batch of events): the cards go on in their own thread, so
    // neither stream runs dry, and the packets keep their 20 ms cadence.
    if (!connectToUnit() || !waitForSound())
        return;
    MainWindow *window = fx->window();
    // The page names the scheduling the link's thread got.
    QTRY_VERIFY(w<QLabel>("lSoundStatistics")->text().contains(QStringLiteral("Поток звука: ")));

    // An output that ran dry says so (the sound server's underflow); the
    // input's stream conceals what the card did not deliver.
    std::atomic<int> underruns {0};
    connect(
            window->soundOutput(), &AudioSink::stateChanged, window->soundOutput(),
            [&underruns](QAudio::State state) {
                if (state == QAudio::IdleState)
                    ++underruns;
            },
            Qt::DirectConnection);
    const double inputBefore = window->inputAudioStream().statistics().concealedMs;
    const int arrivedBefore = unit->arrivals().size();
    for (int i = 0; i < 3; ++i) {
        QThread::msleep(200);
        QTest::qWait(300);
    }
    const double inputConcealed = window->inputAudioStream().statistics().concealedMs - inputBefore;
    disconnect(window->soundOutput(), &AudioSink::stateChanged, window->soundOutput(), nullptr);
    QCOMPARE(underruns.load(), 0);
    QCOMPARE(window->soundOutput()->error(), QAudio::NoError);
    // A card fed from the blocked thread would leave each 200 ms unfilled;
    // what the link's own jitter costs stays far below one of them.
    QVERIFY2(inputConcealed < 60,
             qPrintable(QStringLiteral("the input ran dry for %1 ms").arg(inputConcealed)));

    // The cadence: 75 packets in the 1.5 s, none more than a packet late.
    const QVector<RawSoundUnit::Arrival> arrivals = unit->arrivals();
    QVERIFY(arrivals.size() - arrivedBefore >= 70);
    qint64 longestGapNs = 0;
    for (int i = arrivedBefore + 1; i < arrivals.size(); ++i)
        longestGapNs = qMax(longestGapNs, arrivals.at(i).arrivalNs - arrivals.at(i - 1).arrivalNs);
    QVERIFY2(longestGapNs < 40000000,
             qPrintable(QStringLiteral("a gap of %1 ms").arg(longestGapNs / 1e6)));
    QVERIFY(fx->disconnect());
}

void TstAudioCards::noRepaintWithoutChange()
{
    // Two seconds of sound with nothing else happening: the event list and
    // the group boxes are not repainted at all, the statistics line at most
    // once a second.
    if (!connectToUnit() || !waitForSound())
        return;
    fx->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx->window()));
    // The statistics line in view, beside the group boxes and the event list.
    auto *statistics = w<QLabel>("lSoundStatistics");
    TestSupport::reveal(statistics);
    QTest::qWait(1200);
    PaintCounter counter;
    QTest::qWait(2000);

    // The line did change (the packets' count), so painting is seen at all.
    QVERIFY(counter.counts.value(statistics) >= 1);
    auto *events = w<QListWidget>("listEvents");
    QCOMPARE(counter.counts.value(events) + counter.counts.value(events->viewport()), 0);
    QStringList repainted;
    for (QGroupBox *box : fx->window()->findChildren<QGroupBox *>()) {
        if (counter.counts.value(box) > 0)
            repainted << QStringLiteral("%1 (%2)")
                                 .arg(box->objectName())
                                 .arg(counter.counts.value(box));
    }
    QVERIFY2(repainted.isEmpty(), qPrintable(repainted.join(QLatin1String(", "))));
    QVERIFY2(counter.counts.value(statistics) <= 3,
             qPrintable(QString::number(counter.counts.value(statistics))));
    QVERIFY(fx->disconnect());
}

void TstAudioCards::unityGain()
{
    // At the sliders' maximum the unit's -1 dBFS tone reaches the card at its
    // own level, no sample beyond what was sent; through the null sink's
    // monitor (dormikon_capture) it comes back to the unit the same way.
    if (!connectToUnit())
        return;
    MainWindow *window = fx->window();
    w<QSlider>("hsOutput")->setValue(100);
    w<QSlider>("hsInput")->setValue(100);
    TestSupport::StreamReads played(&window->outputAudioStream());
    if (!waitForSound())
        return;
    QTRY_COMPARE(qRound(window->soundOutput()->volume() * 100), 100);
    QTRY_COMPARE(qRound(window->soundInput()->volume() * 100), 100);
    played.take();
    const int arrivedBefore = unit->arrivals().size();
    QTest::qWait(1500);

    // What the card got: the tone, sample for sample at its level.
    const QByteArray toCard = played.take();
    QVERIFY(toCard.size() >= 8000);
    int peak = 0;
    for (const char sample : toCard)
        peak = qMax(peak, deviation(sample));
    QVERIFY2(peak <= toneAmplitude && peak >= toneAmplitude - 2,
             qPrintable(QStringLiteral("peak %1 against %2 sent").arg(peak).arg(toneAmplitude)));

    // What the unit got back through the sound server: no gain either.
    const QVector<RawSoundUnit::Arrival> arrivals = unit->arrivals();
    QByteArray back;
    for (int i = arrivedBefore; i < arrivals.size(); ++i)
        back += arrivals.at(i).samples;
    QVERIFY(back.size() >= 8000);
    int backPeak = 0;
    int fullScale = 0;
    for (const char sample : back) {
        backPeak = qMax(backPeak, deviation(sample));
        fullScale += quint8(sample) == 0 || quint8(sample) == 255;
    }
    QCOMPARE(fullScale, 0);
    QVERIFY2(
            backPeak <= toneAmplitude + 1 && backPeak >= toneAmplitude - 3,
            qPrintable(QStringLiteral("peak %1 against %2 sent").arg(backPeak).arg(toneAmplitude)));
    QVERIFY(fx->disconnect());
}

int main(int argc, char *argv[])
{
    return TestSupport::runSoundWindowTest<TstAudioCards>(argc, argv);
}

#include "tst_audiocards.moc"
