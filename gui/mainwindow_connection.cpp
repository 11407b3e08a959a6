// Connection lifecycle: checking the listening settings, creating, wiring,
// starting and stopping the command server, the audio thread and the sound
// cards, the listening-mode controls and the workers' error slot.
#include "mainwindow.h"

#include "windowhelpers.h"

#include "drawwidget.h"
#include "g711.h"
#include "samplereceiver.h"
#include "serverudp.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>

#include "ui_mainwindow.h"

namespace {

// The device whose name is exactly the list's text, else the default one.
QAudioDeviceInfo chooseDevice(QAudio::Mode mode, const QString &name)
{
    // Starts from the system default, so a name that matches nothing, such as a device unplugged
    // since the list was made, falls back to it.
    QAudioDeviceInfo chosen = mode == QAudio::AudioOutput ? QAudioDeviceInfo::defaultOutputDevice()
                                                          : QAudioDeviceInfo::defaultInputDevice();
    const auto devices = QAudioDeviceInfo::availableDevices(mode);
    for (const QAudioDeviceInfo &device : devices) {
        if (device.deviceName() == name) {
            chosen = device;
            break;
        }
    }
    return chosen;
}

} // namespace

bool MainWindow::checkIPAddress(QLineEdit *edit, bool anyAddress)
{
    const QString text = edit->text();
    // Four plain decimal parts: the address parser also reads octal ("010")
    // and hexadecimal ("0x0A") parts, which would silently turn a zero-padded
    // address into another one.
    static const QRegularExpression decimalPart(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
    const QStringList parts = text.split(QLatin1Char('.'));
    bool decimal = parts.size() == 4;
    for (const QString &part : parts)
        decimal = decimal && decimalPart.match(part).hasMatch();
    QHostAddress address;
    bool accepted = decimal && address.setAddress(text)
            && address.protocol() == QAbstractSocket::IPv4Protocol;
    if (accepted && !anyAddress) {
        const quint32 value = address.toIPv4Address();
        const quint32 first = value >> 24;
        const quint32 last = value & 0xff;
        accepted = first >= 1 && first <= 254 && last >= 1 && last <= 254;
    }
    edit->setStyleSheet(accepted ? QStringLiteral("QLineEdit{background: white;}")
                                 : QStringLiteral("QLineEdit{background: red;}"));
    return accepted;
}

void MainWindow::on_btnConnect_clicked()
{
    // Disabled before pending events run, so a second click already waiting falls on a disabled
    // button and is dropped.
    ui->btnConnect->setEnabled(false);
    QCoreApplication::processEvents();

    // Qt toggles a checkable button before it sends clicked, so unchecked here means it was
    // checked, that is, connected. The setChecked() calls below do not send clicked, so they do
    // not come back here.
    if (!ui->btnConnect->isChecked()) {
        // Open: the operator closes the connection.
        ui->btnConnect->setChecked(true);
        disconnectDevice();
        return;
    }
    // connectDevice() checks the button once the connection is up.
    ui->btnConnect->setChecked(false);

    if (ui->rbAddress->isChecked() && !checkIPAddress(ui->leListenAddress, false)) {
        onError(tr("Неорректно указан IP адрес устройства: %1").arg(ui->leListenAddress->text()));
    } else if (ui->sbLocalCmd->value() == ui->sbLocalSnd->value()) {
        onError(tr("Порт команд и порт звука не должны совпадать."));
    } else {
        emit setCommonEnabled(false);
        connectDevice();
        return;
    }
    ui->btnConnect->setEnabled(true);
}

void MainWindow::returnPressedConnect()
{
    // click() toggles the button as the mouse does, which the slot relies on, and does nothing
    // while the button is disabled.
    ui->btnConnect->click();
}

void MainWindow::on_leListenAddress_textChanged(const QString &)
{
    checkIPAddress(ui->leListenAddress, false);
}

// Brings the link up in order: sound output, command server, input source, audio thread. The
// signals of each worker are connected before it starts. disconnectDevice() takes all this down
// again, so the two must change together.
void MainWindow::connectDevice()
{
    resetStatusPanel();

    const int rateIndex = currentRateIndex();
    const QAudioFormat format = audioFormat(quint32(rateIndex));

    // The stream outlives a connection, so the last one's frames are dropped and the new rate is
    // set before the device starts pulling from it.
    outputStream.clearFrames();
    outputStream.rateIndex = quint32(rateIndex);
    const QAudioDeviceInfo outputDevice =
            chooseDevice(QAudio::AudioOutput, ui->cbSndTarget_Devices->currentText());
    audioOutput = new QAudioOutput(outputDevice, format, this);
    // onOutputSoundVolumeChanged() finds the object by this name; with another the slider would
    // silently do nothing.
    audioOutput->setObjectName(QStringLiteral("audioOutput"));
    // 100 ms of device buffer: the stream already keeps up to 220 ms of
    // backlog, and the device's default (250 ms at 8 kHz) would add more delay
    // to the door phone's sound than it needs.
    audioOutput->setBufferSize(int(sampleRate(quint32(rateIndex)) / 10));
    ui->hsOutput->setValue(int(audioOutput->volume() * 100));
    audioOutput->start(&outputStream);

    const bool oneAddress = ui->rbAddress->isChecked();
    const QHostAddress addressFilter = oneAddress ? QHostAddress(ui->leListenAddress->text())
                                                  : QHostAddress(QHostAddress::AnyIPv4);
    // In the other two modes the ID box is ignored and -1 is passed instead.
    const int idFilter = ui->rbID->isChecked() ? ui->sbListedID->value() : -1;

    // No parent is given, because Qt refuses to move an object with a parent to another thread.
    auto *server =
            new ServerUDP(quint16(ui->sbLocalCmd->value()), quint16(ui->sbLocalSnd->value()),
                          addressFilter, quint16(ui->sbListenPort->value()), idFilter, nullptr);
    workerThreads.append(server);
    server->setObjectName(QStringLiteral("ServerUDP"));
    connect(server, &ServerUDP::error, this, &MainWindow::onError, Qt::QueuedConnection);
    connect(server, &ServerUDP::authorization, this, &MainWindow::onAuthorization,
            Qt::QueuedConnection);
    connect(this, &MainWindow::setRestart, server, &ServerUDP::setRestart, Qt::QueuedConnection);
    connect(this, &MainWindow::sendCommand, server, &ServerUDP::onSendCommand,
            Qt::QueuedConnection);
    connect(this, &MainWindow::connectRecvCommand, server, &ServerUDP::onConnectRecvCommand,
            Qt::QueuedConnection);
    // Direct: the slot runs at once in the thread that emits, without waiting for the server's
    // event loop, unlike the queued signals around it.
    connect(this, &MainWindow::cancel, server, &ServerUDP::onCancel, Qt::DirectConnection);
    connect(this, &MainWindow::changeDestination, server, &ServerUDP::onChangeDestination,
            Qt::QueuedConnection);
    connect(this, &MainWindow::readPendingDatagrams, server, &ServerUDP::onReadPendingDatagrams,
            Qt::QueuedConnection);
    connect(this, &MainWindow::end, server, &ServerUDP::onEnd, Qt::QueuedConnection);
    server->start();
    // From here on the queued slots of this object run in its own thread; a QThread otherwise
    // belongs to the thread that created it.
    server->moveToThread(server);

    SampleReceiver *receiver = nullptr;
    // The sound card fills inputStream, whose queryRead also feeds the waveform display; with a
    // file no QAudioInput is made and the receiver itself sends the display its data.
    if (ui->rbSndSource_Dev->isChecked()) {
        receiver =
                new SampleReceiver(quint16(ui->sbLocalSnd->value()), QString(), rateIndex, nullptr);
        const QAudioDeviceInfo inputDevice =
                chooseDevice(QAudio::AudioInput, ui->cbSndSource_Devices->currentText());
        inputStream.clearFrames();
        inputStream.rateIndex = quint32(rateIndex);
        audioInput = new QAudioInput(inputDevice, format, this);
        audioInput->setObjectName(QStringLiteral("audioInput"));
        connect(&inputStream, &AudioStream::queryRead, drawInput, &DrawWidget::setData,
                Qt::QueuedConnection);
        audioInput->start(&inputStream);
        ui->hsInput->setValue(int(audioInput->volume() * 100));
    } else {
        receiver = new SampleReceiver(quint16(ui->sbLocalSnd->value()), ui->leFileName->text(),
                                      rateIndex, nullptr);
        connect(receiver, &SampleReceiver::writeData, drawInput, &DrawWidget::setData,
                Qt::QueuedConnection);
    }

    setAudioPageRunning(true);

    // Runs in the emitting thread and has finished when the emit returns; a queued call would come
    // later, in the stream's own thread.
    connect(receiver, &SampleReceiver::readData, &inputStream, &AudioStream::onReadData,
            Qt::DirectConnection);
    connect(receiver, &QThread::started, drawInput, &DrawWidget::start, Qt::QueuedConnection);
    connect(receiver, &QThread::finished, drawInput, &DrawWidget::stop, Qt::QueuedConnection);
    connect(receiver, &QThread::finished, this, &MainWindow::finishedDoorPhone,
            Qt::QueuedConnection);
    connect(this, &MainWindow::terminateDoorPhone, receiver, &SampleReceiver::requestTerminate,
            Qt::DirectConnection);
    connect(this, &MainWindow::setParams, receiver, &SampleReceiver::onSetParams,
            Qt::DirectConnection);
    workerThreads.append(receiver);
    receiver->setObjectName(QStringLiteral("SampleReceiver"));
    connect(receiver, &SampleReceiver::processAudioPacket, &outputStream, &AudioStream::onWriteData,
            Qt::QueuedConnection);
    connect(&outputStream, &AudioStream::queryRead, drawOutput, &DrawWidget::setData,
            Qt::QueuedConnection);
    connect(receiver, &QThread::started, drawOutput, &DrawWidget::start, Qt::QueuedConnection);
    connect(receiver, &QThread::finished, drawOutput, &DrawWidget::stop, Qt::QueuedConnection);

    receiver->start();
    receiver->moveToThread(receiver);

    emit setParams(deviceAddress(), 0, 0, quint16(ui->sbServicePort->value()), 0);

    addHostRoute();

    emit setCommonEnabled(false);

    ui->btnConnect->setChecked(true);
    ui->btnConnect->setText(tr("Отключить"));
    ui->btnConnect->setEnabled(true);

    ui->hsOutput->setEnabled(true);

    setCommandState(1);
}

// Asks both workers to end and stops the sound devices, then waits for the threads, and only then
// enables the settings and the button again.
void MainWindow::disconnectDevice()
{
    emit end();

    if (audioOutput)
        audioOutput->stop();
    ui->hsOutput->setEnabled(false);

    emit terminateDoorPhone();

    if (audioInput) {
        // inputStream stays for the next connection; with this link left in place, connectDevice()
        // would add a second and each block would reach the display twice.
        disconnect(&inputStream, &AudioStream::queryRead, nullptr, nullptr);
        audioInput->stop();
        delete audioInput;
        audioInput = nullptr;
        inputStream.clearFrames();
    }

    // All are told to quit before any is waited for, so they wind down side by side.
    for (QThread *thread : qAsConst(workerThreads))
        thread->quit();
    // Last created first: the audio thread before the command server.
    while (!workerThreads.isEmpty()) {
        QThread *thread = workerThreads.takeLast();
        if (!thread)
            break;
        // A QThread must not be deleted while it runs, so this wait has no time limit and blocks
        // the window until the worker ends.
        thread->wait();
        delete thread;
    }

    deleteHostRoute();

    emit setCommonEnabled(true);

    ui->btnConnect->setChecked(false);
    ui->btnConnect->setText(tr("Подключить"));
    ui->btnConnect->setEnabled(true);

    if (audioOutput) {
        // Cut for the same reason as the link of inputStream. The frames left in outputStream are
        // cleared by the next connectDevice().
        disconnect(&outputStream, &AudioStream::queryRead, nullptr, nullptr);
        audioOutput->stop();
        delete audioOutput;
        audioOutput = nullptr;
    }

    setCommandState(0);
}

int MainWindow::currentRateIndex() const
{
    return ui->cbFreq->currentIndex();
}

void MainWindow::onError(const QString &msg, const bool &reset)
{
    QMessageBox::critical(this, tr("Ошибка"), msg, QMessageBox::Ok);
    if (reset)
        emit cancelConnect();
}

void MainWindow::onCancel(const bool &value)
{
    cancelRequested = value;
}

// Of two mode buttons that change, Qt reports the one going off first, so the slot of the one
// going on has the last word. From any door phone to one address, this slot enables all four
// controls and on_rbAddress_toggled() then disables the ID.
void MainWindow::on_rbListen_toggled(bool checked)
{
    setBold(ui->rbListen, checked);
    ui->leListenAddress->setEnabled(!checked);
    ui->sbListenPort->setEnabled(!checked);
    ui->cbRouting->setEnabled(!checked);
    ui->sbListedID->setEnabled(!checked);
}

void MainWindow::on_rbAddress_toggled(bool checked)
{
    setBold(ui->rbAddress, checked);
    ui->leListenAddress->setEnabled(checked);
    ui->sbListenPort->setEnabled(checked);
    ui->cbRouting->setEnabled(checked);
    ui->sbListedID->setEnabled(!checked);
}

void MainWindow::on_rbID_toggled(bool checked)
{
    setBold(ui->rbID, checked);
    ui->sbListedID->setEnabled(checked);
    // Leaving the any-door-phone mode enables the address controls; they
    // belong to the one-address mode only.
    if (checked) {
        ui->leListenAddress->setEnabled(false);
        ui->sbListenPort->setEnabled(false);
        ui->cbRouting->setEnabled(false);
    }
}

// A true value does not enable outright: the controls come back only if the one-address mode is
// chosen. setEnabledListenID() does the same for the ID mode.
void MainWindow::setEnabledListen(bool value)
{
    const bool enabled = value && ui->rbAddress->isChecked();
    ui->sbListenPort->setEnabled(enabled);
    ui->leListenAddress->setEnabled(enabled);
    ui->cbRouting->setEnabled(enabled);
}

void MainWindow::setEnabledListenID(bool value)
{
    ui->sbListedID->setEnabled(value && ui->rbID->isChecked());
}
