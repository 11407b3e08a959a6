#include "soundpage.h"

#include "devicebuffers.h"
#include "drawwidget.h"
#include "g711.h"
#include "samplereceiver.h"
#include "sounddevices.h"
#include "wavsource.h"
#include "windowhelpers.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui_mainwindow.h"

namespace {

// Shows the listed devices' names in a device list. The name it showed stays
// selected while it is listed; otherwise (the first time, or the device is
// gone) the default device's name is.
void showDevices(QComboBox *combo, const QList<AudioDevice> &devices,
                 const AudioDevice &defaultDevice)
{
    const QStringList names = AudioDevices::names(devices);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    if (names == shown)
        return;
    const QString previous = combo->currentText();
    combo->clear();
    combo->addItems(names);
    int index = combo->findText(previous, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (previous.isEmpty() || index < 0)
        index = combo->findText(AudioDevices::name(defaultDevice),
                                Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// A display that fills its frame alone.
DrawWidget *createDisplay(QFrame *frame)
{
    auto *display = new DrawWidget(frame);
    display->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(frame);
    layout->addWidget(display);
    return display;
}

// "OK" of a display, `clear` with the frequency of its spin box; finishing
// the spin box's edit acts as pressing the button.
void wireDisplayOk(SoundPage *page, QSpinBox *frequency, QToolButton *ok,
                   void (SoundPage::*clear)(int))
{
    QObject::connect(ok, &QToolButton::clicked, page,
                     [page, frequency, clear] { emit(page->*clear)(frequency->value()); });
    QObject::connect(frequency, &QSpinBox::editingFinished, ok, [ok] { emit ok->clicked(); });
}

} // namespace

SoundPage::SoundPage(const Ui::MainWindow &form, QWidget *window, SoundDevices *devices,
                     QObject *parent)
    : QObject(parent)
    , window(window)
    , devices(devices)
    , unitSoundPort(form.sbServicePort)
    , rate(form.cbFreq)
    , deviceSource(form.rbSndSource_Dev)
    , fileSource(form.rbSndSource_File)
    , inputDevices(form.cbSndSource_Devices)
    , inputVolume(form.hsInput)
    , fileName(form.leFileName)
    , openButton(form.btnOpenWAV)
    , outputDevices(form.cbSndTarget_Devices)
    , outputVolume(form.hsOutput)
{
    form.tabWidget->setCurrentIndex(0);

    connect(inputVolume, &QSlider::valueChanged, this, [this](int value) {
        if (audioInput)
            audioInput->setVolume(qreal(value) / 100);
    });
    connect(outputVolume, &QSlider::valueChanged, this, [this](int value) {
        if (audioOutput)
            audioOutput->setVolume(qreal(value) / 100);
    });
    connect(deviceSource, &QRadioButton::toggled, inputDevices, &QWidget::setEnabled);
    connect(deviceSource, &QRadioButton::toggled, inputVolume, &QWidget::setEnabled);
    connect(fileSource, &QRadioButton::toggled, fileName, &QWidget::setEnabled);
    connect(fileSource, &QRadioButton::toggled, openButton, &QWidget::setEnabled);
    connect(openButton, &QPushButton::clicked, this, &SoundPage::openWav);
    connect(rate, qOverload<int>(&QComboBox::currentIndexChanged), this, &SoundPage::recheckWav);

    showDevices(outputDevices, devices->listing().outputs, devices->listing().defaultOutput);
    auto *sources = new QButtonGroup(this);
    sources->setExclusive(true);
    sources->addButton(deviceSource);
    sources->addButton(fileSource);
    showDevices(inputDevices, devices->listing().inputs, devices->listing().defaultInput);
    deviceSource->toggle();
    // Opening a device list lists the devices anew; the list follows when
    // the listing is done.
    for (QComboBox *list : {outputDevices, inputDevices})
        list->view()->parentWidget()->installEventFilter(this);
    connect(devices, &SoundDevices::listed, this, [this] {
        const SoundDevices::Listing &listing = this->devices->listing();
        showDevices(outputDevices, listing.outputs, listing.defaultOutput);
        showDevices(inputDevices, listing.inputs, listing.defaultInput);
    });

    drawInput = createDisplay(form.frInput);
    connect(form.cbInputShow, &QCheckBox::clicked, drawInput, &DrawWidget::setTimer);
    connect(this, &SoundPage::clearInput, drawInput, qOverload<int>(&DrawWidget::clear));
    wireDisplayOk(this, form.sbInputFreq, form.tbInputOK, &SoundPage::clearInput);

    drawOutput = createDisplay(form.frOutput);
    // What the playout of the unit's sound has met, under its display.
    statistics = new QLabel(form.frOutput);
    statistics->setObjectName(QStringLiteral("lSoundStatistics"));
    form.frOutput->layout()->addWidget(statistics);
    statisticsTimer.setInterval(1000);
    connect(&statisticsTimer, &QTimer::timeout, this, &SoundPage::showStatistics);
    connect(form.cbOutputShow, &QCheckBox::clicked, drawOutput, &DrawWidget::setTimer);
    connect(this, &SoundPage::clearOutput, drawOutput, qOverload<int>(&DrawWidget::clear));
    wireDisplayOk(this, form.sbOutputFreq, form.tbOutputOK, &SoundPage::clearOutput);

    // Unbuffered: a buffered device would pull 16 KiB ahead of the stream.
    toUnit.rateIndex = quint32(rate->currentIndex());
    toUnit.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    fromUnit.rateIndex = quint32(rate->currentIndex());
    fromUnit.open(QIODevice::ReadWrite | QIODevice::Unbuffered);

    setRunning(false);
}

int SoundPage::rateIndex() const
{
    return rate->currentIndex();
}

void SoundPage::setUnitSoundPort(int port)
{
    unitSoundPort->setValue(port);
}

void SoundPage::startLink(quint16 localSoundPort, const QString &unitAddress)
{
    const int rateIndex = this->rateIndex();
    linkRateIndex = quint32(rateIndex);
    const QAudioFormat format = audioFormat(quint32(rateIndex));

    // The sound cards are chosen and made now, so the choice shows at once,
    // but they run only while the unit's sound flows (followSound).
    fromUnit.clearFrames();
    fromUnit.rateIndex = quint32(rateIndex);
    audioOutput = AudioDevices::createSink(
            devices->device(AudioDevices::Direction::Output, outputDevices->currentText()), format,
            window);
    audioOutput->setObjectName(QStringLiteral("audioOutput"));
    prepareOutput(audioOutput, quint32(rateIndex));
    outputVolume->setValue(int(audioOutput->volume() * 100));
    bufferNote.clear();

    if (deviceSource->isChecked()) {
        audioThread = new SampleReceiver(localSoundPort, QString(), rateIndex, nullptr);
        toUnit.clearFrames();
        toUnit.rateIndex = quint32(rateIndex);
        audioInput = AudioDevices::createSource(
                devices->device(AudioDevices::Direction::Input, inputDevices->currentText()),
                format, window);
        audioInput->setObjectName(QStringLiteral("audioInput"));
        prepareInput(audioInput, quint32(rateIndex));
        connect(&toUnit, &AudioStream::queryRead, drawInput, &DrawWidget::setData,
                Qt::QueuedConnection);
        inputVolume->setValue(int(audioInput->volume() * 100));
    } else {
        audioThread = new SampleReceiver(localSoundPort, fileName->text(), rateIndex, nullptr);
        connect(audioThread, &SampleReceiver::writeData, drawInput, &DrawWidget::setData,
                Qt::QueuedConnection);
    }

    setRunning(true);

    SampleReceiver *receiver = audioThread;
    receiver->setObjectName(QStringLiteral("SampleReceiver"));
    connect(receiver, &SampleReceiver::readData, &toUnit, &AudioStream::onReadData,
            Qt::DirectConnection);
    // Straight into the thread-safe stream, ordered by the packets' counters.
    connect(receiver, &SampleReceiver::audioPacket, &fromUnit, &AudioStream::onAudioPacket,
            Qt::DirectConnection);
    // Queued: what an ended link still had posted must not reach the next one.
    const quint64 link = ++linkNumber;
    connect(
            receiver, &SampleReceiver::soundFlowing, this,
            [this, link](bool flowing) {
                if (link == linkNumber)
                    followSound(flowing);
            },
            Qt::QueuedConnection);
    connect(&fromUnit, &AudioStream::queryRead, drawOutput, &DrawWidget::setData,
            Qt::QueuedConnection);
    for (DrawWidget *display : {drawInput, drawOutput}) {
        connect(receiver, &QThread::started, display, &DrawWidget::start, Qt::QueuedConnection);
        connect(receiver, &QThread::finished, display, &DrawWidget::stop, Qt::QueuedConnection);
    }
    connect(
            receiver, &QThread::finished, this, [this] { setRunning(false); },
            Qt::QueuedConnection);

    receiver->start();
    receiver->moveToThread(receiver);

    setParams(unitAddress, 0, 0, quint16(unitSoundPort->value()), 0);
    outputVolume->setEnabled(true);
    statisticsTimer.start();
}

void SoundPage::followSound(bool flowing)
{
    if (!audioOutput || flowing == soundCardsRunning)
        return;
    soundCardsRunning = flowing;
    if (!flowing) {
        // No call: nothing runs. What the output still held is of the past.
        audioOutput->stop();
        fromUnit.restartPlayout();
        if (audioInput) {
            audioInput->stop();
            toUnit.clearFrames();
        }
        return;
    }
    audioOutput->start(&fromUnit);
    bufferNote = outputBufferNote(audioOutput, linkRateIndex);
    if (audioInput) {
        toUnit.clearFrames();
        toUnit.rateIndex = linkRateIndex;
        audioInput->start(&toUnit);
        const QString inputNote = inputBufferNote(audioInput, linkRateIndex);
        if (!inputNote.isEmpty())
            bufferNote += (bufferNote.isEmpty() ? QString() : QStringLiteral(" ")) + inputNote;
    }
}

void SoundPage::showStatistics()
{
    QString text = playoutStatisticsText(fromUnit.statistics());
    if (!bufferNote.isEmpty())
        text += QLatin1Char('\n') + bufferNote;
    statistics->setText(text);
}

void SoundPage::stopLink()
{
    statisticsTimer.stop();
    ++linkNumber;
    soundCardsRunning = false;
    if (audioOutput)
        audioOutput->stop();
    outputVolume->setEnabled(false);

    // The thread has no event loop: its stop flag ends it.
    if (audioThread)
        audioThread->requestTerminate();

    if (audioInput) {
        disconnect(&toUnit, &AudioStream::queryRead, nullptr, nullptr);
        audioInput->stop();
        delete audioInput;
        audioInput = nullptr;
        toUnit.clearFrames();
    }

    if (audioThread) {
        audioThread->wait();
        delete audioThread;
        audioThread = nullptr;
    }

    if (audioOutput) {
        disconnect(&fromUnit, &AudioStream::queryRead, nullptr, nullptr);
        delete audioOutput;
        audioOutput = nullptr;
    }
}

void SoundPage::setParams(const QString &DevAddr, const quint16 &DevNumber, const uint &DevPassword,
                          const quint16 &DevSndPort, const quint8 &codec)
{
    if (audioThread)
        audioThread->onSetParams(DevAddr, DevNumber, DevPassword, DevSndPort, codec);
}

void SoundPage::setRunning(bool running)
{
    const bool stopped = !running;
    const bool file = fileSource->isChecked();
    const bool device = deviceSource->isChecked();

    unitSoundPort->setEnabled(stopped);
    rate->setEnabled(stopped);
    deviceSource->setEnabled(stopped);
    fileSource->setEnabled(stopped);
    fileName->setEnabled(stopped && file);
    openButton->setEnabled(stopped && file);
    inputDevices->setEnabled(stopped && device);
    outputDevices->setEnabled(stopped);
    // The input volume only means something while the sound card feeds the link.
    inputVolume->setEnabled(running && device);
}

void SoundPage::openWav()
{
    const QString name =
            QFileDialog::getOpenFileName(window, QString(), fileName->text(), tr("WAV (*.wav)"));
    if (name.isEmpty())
        return;

    WavSource source(quint32(rate->currentIndex()));
    int rateIndex = -1;
    if (loadWav(source, name, &rateIndex) && rateIndex >= 0) {
        // The name first: the rate change below re-checks the named file.
        fileName->setText(name);
        rate->setCurrentIndex(rateIndex);
    } else {
        showError(window, source.error);
    }
}

void SoundPage::recheckWav(int rateIndex)
{
    const QString name = fileName->text();
    if (name.isEmpty())
        return;

    WavSource source {quint32(rateIndex)};
    if (!loadWav(source, name)) {
        // A file of another rate would otherwise start a link at the wrong rate.
        fileName->clear();
        showError(window, source.error);
    }
}

bool SoundPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show)
        devices->refresh();
    return QObject::eventFilter(watched, event);
}
