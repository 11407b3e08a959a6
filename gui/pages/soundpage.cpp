#include "soundpage.h"

#include "devicebuffers.h"
#include "drawwidget.h"
#include "g711.h"
#include "samplereceiver.h"
#include "soundcards.h"
#include "sounddevices.h"
#include "soundpagesettings.h"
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
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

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
    // Constructing the layout with the frame installs it there; the constructor later fetches it
    // by frOutput->layout() to add the statistics label.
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
    // This emits the signal itself instead of calling click(), so it reaches the handler above
    // whether or not the button is enabled. editingFinished comes on Enter and also when the spin
    // box loses the focus.
    QObject::connect(frequency, &QSpinBox::editingFinished, ok, [ok] { emit ok->clicked(); });
}

} // namespace

SoundPage::SoundPage(const Widgets &widgets, QWidget *window, SoundDevices *devices,
                     QObject *parent)
    : QObject(parent)
    , window(window)
    , devices(devices)
    , unitSoundPort(widgets.unitSoundPort)
    , rate(widgets.rate)
    , deviceSource(widgets.deviceSource)
    , fileSource(widgets.fileSource)
    , inputDevices(widgets.inputDevices)
    , inputVolume(widgets.inputVolume)
    , fileName(widgets.fileName)
    , openButton(widgets.openButton)
    , outputDevices(widgets.outputDevices)
    , outputVolume(widgets.outputVolume)
    , inputShow(widgets.inputShow)
    , outputShow(widgets.outputShow)
{
    widgets.tabs->setCurrentIndex(0);
    keepTabArrowsUnfocused(widgets.tabs);
    chain = {unitSoundPort,   rate,        deviceSource,
             inputDevices,    inputVolume, fileSource,
             fileName,        openButton,  outputDevices,
             widgets.tabs,    inputShow,   widgets.inputFrequency,
             widgets.inputOk, outputShow,  widgets.outputFrequency,
             widgets.outputOk};
    unitSoundPort->setToolTip(
            tr("Порт звука домофона: туда идёт звук, пока от домофона не пришёл первый пакет "
               "звука (дальше — на порт, с которого он пришёл)."));
    cards = new SoundCards(&fromUnit, &toUnit, this);
    connect(cards, &SoundCards::buffersGranted, this, [this](const QString &note) {
        bufferNote = note;
        showStatistics();
    });

    connect(inputVolume, &QSlider::valueChanged, this, [this](int value) {
        if (cardsOpen)
            cards->setInputVolume(qreal(value) / 100);
    });
    connect(outputVolume, &QSlider::valueChanged, this, [this](int value) {
        if (cardsOpen)
            cards->setOutputVolume(qreal(value) / 100);
    });
    connect(deviceSource, &QRadioButton::toggled, inputDevices, &QWidget::setEnabled);
    connect(deviceSource, &QRadioButton::toggled, inputVolume, &QWidget::setEnabled);
    connect(fileSource, &QRadioButton::toggled, fileName, &QWidget::setEnabled);
    connect(fileSource, &QRadioButton::toggled, openButton, &QWidget::setEnabled);
    connect(openButton, &QPushButton::clicked, this, &SoundPage::openWav);
    connect(fileName, &QLineEdit::editingFinished, this, &SoundPage::checkTypedWav);
    // A name set by the program (the dialog, the remembered settings) is
    // the one a refused typed name gives way to.
    connect(fileName, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!fileName->isModified())
            acceptedFile = text;
    });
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
        showSoundServer();
        followDevices();
    });

    drawInput = createDisplay(widgets.inputFrame);
    connect(inputShow, &QCheckBox::clicked, drawInput, &DrawWidget::setTimer);
    connect(this, &SoundPage::clearInput, drawInput, qOverload<int>(&DrawWidget::clear));
    wireDisplayOk(this, widgets.inputFrequency, widgets.inputOk, &SoundPage::clearInput);

    drawOutput = createDisplay(widgets.outputFrame);
    // What the playout of the unit's sound has met, under its display.
    // Two lines whatever they say, in a holder of its own outside any
    // layout, and opaque: a new text repaints the line alone, never the page
    // around it (a tab page relays and repaints itself whole on any change
    // of a size hint inside it) nor the display's width.
    statisticsHolder = new QWidget(widgets.outputFrame);
    statistics = new QLabel(statisticsHolder);
    statistics->setObjectName(QStringLiteral("lSoundStatistics"));
    statistics->setAutoFillBackground(true);
    statisticsHolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // As high as the label itself needs two lines to be.
    statistics->setText(QStringLiteral("\n"));
    statisticsHolder->setFixedHeight(statistics->minimumSizeHint().height());
    statistics->clear();
    statisticsHolder->installEventFilter(this);
    widgets.outputFrame->layout()->addWidget(statisticsHolder);
    statisticsTimer.setInterval(1000);
    connect(&statisticsTimer, &QTimer::timeout, this, &SoundPage::showStatistics);
    connect(outputShow, &QCheckBox::clicked, drawOutput, &DrawWidget::setTimer);
    connect(this, &SoundPage::clearOutput, drawOutput, qOverload<int>(&DrawWidget::clear));
    wireDisplayOk(this, widgets.outputFrequency, widgets.outputOk, &SoundPage::clearOutput);

    // The displays take their samples at their own pace, and only while shown.
    feedTimer.setInterval(200);
    connect(&feedTimer, &QTimer::timeout, this, &SoundPage::feedDisplays);
    for (QCheckBox *show : {inputShow, outputShow})
        connect(show, &QCheckBox::toggled, this, &SoundPage::updateFeeds);

    showSoundServer();
    // Again once the window has its status bar.
    QMetaObject::invokeMethod(this, &SoundPage::showSoundServer, Qt::QueuedConnection);

    // Unbuffered: a buffered device would pull 16 KiB ahead of the stream.
    toUnit.setRateIndex(quint32(rate->currentIndex()));
    toUnit.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    fromUnit.setRateIndex(quint32(rate->currentIndex()));
    fromUnit.open(QIODevice::ReadWrite | QIODevice::Unbuffered);

    setRunning(false);
    new SoundPageSettings(widgets, this);
}

QWidget *SoundPage::outputVolumeControl() const
{
    return outputVolume;
}

AudioSource *SoundPage::soundInput() const
{
    return cards->input();
}

AudioSink *SoundPage::soundOutput() const
{
    return cards->output();
}

bool SoundPage::hasSoundServer() const
{
    return devices->hasSoundServer();
}

void SoundPage::showSoundServer()
{
    const bool missing = !hasSoundServer();
    const QString text = missing
            ? tr("Звуковой сервер не отвечает: связь пойдёт без звуковой карты.")
                    + QLatin1Char('\n')
            : QString();
    // The status bar says so too; its note is made when first needed, in
    // the bar the window has then.
    auto *mainWindow = qobject_cast<QMainWindow *>(window);
    // A bar the window has replaced since takes its note along.
    if (serverNote && mainWindow && serverNote->parentWidget() != mainWindow->statusBar())
        delete serverNote;
    if (missing && !serverNote && mainWindow) {
        serverNote = new QLabel(mainWindow->statusBar());
        serverNote->setObjectName(QStringLiteral("lSoundServer"));
        mainWindow->statusBar()->addPermanentWidget(serverNote);
    }
    if (serverNote) {
        serverNote->setText(missing ? tr("Нет звукового сервера") : QString());
        serverNote->setVisible(missing);
    }
    if (!audioThread)
        setStatisticsText(text);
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
    const quint32 row = quint32(rateIndex);
    const bool fromDevice = deviceSource->isChecked();

    // The sound cards are chosen and made now, so the choice shows at once,
    // but they run only while the unit's sound flows (followSound). Without
    // a sound server the link runs without them.
    fromUnit.clearFrames();
    fromUnit.setRateIndex(row);
    toUnit.clearFrames();
    toUnit.setRateIndex(row);
    cardsOpen = hasSoundServer();
    deviceNote.clear();
    outputInUse.clear();
    inputInUse.clear();
    if (cardsOpen) {
        const AudioDevice output =
                devices->device(AudioDevices::Direction::Output, outputDevices->currentText());
        const AudioDevice input =
                devices->device(AudioDevices::Direction::Input, inputDevices->currentText());
        outputInUse = AudioDevices::name(output);
        if (fromDevice)
            inputInUse = AudioDevices::name(input);
        cards->open(output, input, fromDevice, row);
        outputVolume->setValue(int(cards->initialOutputVolume() * 100));
        if (fromDevice)
            inputVolume->setValue(int(cards->initialInputVolume() * 100));
    }
    bufferNote.clear();
    scheduling.clear();
    shownOnce = false;
    soundFlowing = false;

    audioThread = new SampleReceiver(localSoundPort, fromDevice ? QString() : fileName->text(),
                                     rateIndex, nullptr);
    SampleReceiver *receiver = audioThread;
    receiver->setObjectName(QStringLiteral("SampleReceiver"));
    // The waveforms: collected where the samples are, taken by the displays.
    if (fromDevice)
        connect(&toUnit, &AudioStream::queryRead, &inputFeed, &WaveformFeed::append,
                Qt::DirectConnection);
    else
        connect(receiver, &SampleReceiver::writeData, &inputFeed, &WaveformFeed::append,
                Qt::DirectConnection);
    connect(&fromUnit, &AudioStream::queryRead, &outputFeed, &WaveformFeed::append,
            Qt::DirectConnection);

    setRunning(true);

    connect(receiver, &SampleReceiver::readData, &toUnit, &AudioStream::onReadData,
            Qt::DirectConnection);
    // The packets leave as the sound card's blocks come.
    if (fromDevice)
        connect(&toUnit, &AudioStream::written, receiver, &SampleReceiver::onInputWritten,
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
    connect(
            receiver, &SampleReceiver::scheduled, this,
            [this, link](const QString &got) {
                if (link != linkNumber)
                    return;
                scheduling = got;
                showStatistics();
            },
            Qt::QueuedConnection);
    connect(
            receiver, &SampleReceiver::wavRefused, this,
            [this, link](const QString &error) {
                if (link == linkNumber)
                    showError(window, error);
            },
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
    updateFeeds();
    statisticsTimer.start();
}

void SoundPage::followSound(bool flowing)
{
    if (flowing == soundFlowing)
        return;
    soundFlowing = flowing;
    if (cardsOpen)
        cards->follow(flowing);
}

void SoundPage::followDevices()
{
    if (!AudioDevices::followsChanges || !cardsOpen || !audioThread)
        return;
    const SoundDevices::Listing &listing = devices->listing();
    const bool outputGone =
            !outputInUse.isEmpty() && !AudioDevices::names(listing.outputs).contains(outputInUse);
    const bool inputGone =
            !inputInUse.isEmpty() && !AudioDevices::names(listing.inputs).contains(inputInUse);
    if (!outputGone && !inputGone)
        return;
    const AudioDevice output = outputGone
            ? listing.defaultOutput
            : devices->device(AudioDevices::Direction::Output, outputInUse);
    const AudioDevice input = inputGone
            ? listing.defaultInput
            : devices->device(AudioDevices::Direction::Input, inputInUse);
    QStringList lines;
    if (outputGone)
        lines << tr("Устройство вывода звука «%1» отключено; звук от домофона идёт на "
                    "устройство по умолчанию «%2».")
                         .arg(outputInUse, AudioDevices::name(output));
    if (inputGone)
        lines << tr("Устройство ввода звука «%1» отключено; звук в домофон берётся с "
                    "устройства по умолчанию «%2».")
                         .arg(inputInUse, AudioDevices::name(input));
    outputInUse = AudioDevices::name(output);
    if (!inputInUse.isEmpty())
        inputInUse = AudioDevices::name(input);

    // The cards anew on the devices that are there, running again if the
    // unit's sound flows.
    const quint32 row = quint32(rate->currentIndex());
    cards->open(output, input, !inputInUse.isEmpty(), row);
    cards->setOutputVolume(qreal(outputVolume->value()) / 100);
    if (!inputInUse.isEmpty())
        cards->setInputVolume(qreal(inputVolume->value()) / 100);
    if (soundFlowing)
        cards->follow(true);

    for (const QString &line : qAsConst(lines)) {
        deviceNote += (deviceNote.isEmpty() ? QString() : QStringLiteral("; ")) + line;
        emit soundDeviceLost(line);
    }
    showStatistics();
}

void SoundPage::updateFeeds()
{
    const bool running = audioThread != nullptr;
    inputFeed.setCollecting(running && inputShow->isChecked());
    outputFeed.setCollecting(running && outputShow->isChecked());
    if (inputFeed.isCollecting() || outputFeed.isCollecting())
        feedTimer.start();
    else
        feedTimer.stop();
}

void SoundPage::feedDisplays()
{
    const QByteArray in = inputFeed.take();
    if (!in.isEmpty())
        drawInput->setData(in);
    const QByteArray out = outputFeed.take();
    if (!out.isEmpty())
        drawOutput->setData(out);
}

void SoundPage::showStatistics()
{
    // At most once a second (the timer), and only when a count changed: the
    // buffer's depth and spread alone do not make the line repaint.
    const PlayoutStatistics now = fromUnit.statistics();
    const bool countsChanged = now.received != shownCounts.received || now.lost != shownCounts.lost
            || now.late != shownCounts.late || now.duplicated != shownCounts.duplicated
            || now.concealed != shownCounts.concealed;
    if (countsChanged || !shownOnce)
        shownCounts = now;
    shownOnce = true;
    const QString first = hasSoundServer()
            ? playoutStatisticsText(shownCounts)
            : tr("Звуковой сервер не отвечает: связь пойдёт без звуковой карты.");
    QStringList second;
    if (!scheduling.isEmpty())
        second << tr("Поток звука: %1").arg(scheduling);
    if (!bufferNote.isEmpty())
        second << bufferNote;
    if (!deviceNote.isEmpty())
        second << deviceNote;
    setStatisticsText(first + QLatin1Char('\n') + second.join(QLatin1String("; ")));
}

void SoundPage::setStatisticsText(const QString &text)
{
    // An unchanged text is not set again: the label would repaint for nothing.
    if (statistics->text() != text)
        statistics->setText(text);
}

void SoundPage::stopLink()
{
    statisticsTimer.stop();
    ++linkNumber;
    soundFlowing = false;
    outputVolume->setEnabled(false);

    // The thread has no event loop: its stop flag ends it.
    if (audioThread)
        audioThread->requestTerminate();
    if (cardsOpen) {
        cards->close();
        cardsOpen = false;
    }
    if (audioThread) {
        audioThread->wait();
        delete audioThread;
        audioThread = nullptr;
    }
    // Nobody reads the streams now: their feeds can go.
    disconnect(&toUnit, &AudioStream::queryRead, nullptr, nullptr);
    disconnect(&fromUnit, &AudioStream::queryRead, nullptr, nullptr);
    toUnit.clearFrames();
    updateFeeds();
}

void SoundPage::setParams(const QString &DevAddr, const quint16 &DevNumber, const uint &DevPassword,
                          const quint16 &DevSndPort, const quint8 &codec)
{
    // Runs in the caller's thread, not in the audio thread. Without a link the values are dropped,
    // not kept for the next one.
    if (audioThread)
        audioThread->onSetParams(DevAddr, DevNumber, DevPassword, DevSndPort, codec);
}

// Locks what a link has fixed at its start. Stopped with a file chosen, for example, the name and
// its button are enabled and the input device list is not. The output volume is left to
// startLink() and stopLink().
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
    // The header alone: the audio thread converts the samples when it starts.
    if (checkWav(source, name, &rateIndex) && rateIndex >= 0) {
        // The name first: the rate change below re-checks the named file.
        acceptedFile = name;
        fileName->setText(name);
        rate->setCurrentIndex(rateIndex);
    } else {
        showError(window, source.error);
    }
}

void SoundPage::checkTypedWav()
{
    // A name typed by hand is checked as a picked one is; a refused one
    // gives way to the name before it.
    const QString name = fileName->text();
    if (!fileName->isModified())
        return;
    fileName->setModified(false);
    if (name.isEmpty() || name == acceptedFile) {
        acceptedFile = name;
        return;
    }
    WavSource source(quint32(rate->currentIndex()));
    int rateIndex = -1;
    if (checkWav(source, name, &rateIndex) && rateIndex >= 0) {
        acceptedFile = name;
        rate->setCurrentIndex(rateIndex);
    } else {
        fileName->setText(acceptedFile);
        showError(window, source.error);
    }
}

void SoundPage::recheckWav(int rateIndex)
{
    const QString name = fileName->text();
    if (name.isEmpty())
        return;

    WavSource source {quint32(rateIndex)};
    if (!checkWav(source, name)) {
        // A file of another rate would otherwise start a link at the wrong rate.
        acceptedFile.clear();
        fileName->clear();
        showError(window, source.error);
    } else {
        acceptedFile = name;
    }
}

bool SoundPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == statisticsHolder) {
        if (event->type() == QEvent::Resize)
            statistics->setGeometry(statisticsHolder->rect());
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Show)
        devices->refresh();
    return QObject::eventFilter(watched, event);
}
