#include "netsettingspage.h"

#include "parts/addressfield.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "parts/pinfield.h"
#include "parts/registrationpanel.h"
#include "windowhelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "ui_mainwindow.h"

namespace {

// A time-out spin box holds whole multiples of 100 ms.
void snapToHundreds(QSpinBox *spin)
{
    const int snapped = qBound(spin->minimum(), (spin->value() / 100) * 100, spin->maximum());
    if (snapped != spin->value())
        spin->setValue(snapped);
}

quint32 addressValue(const QLineEdit *edit)
{
    return QHostAddress(edit->text()).toIPv4Address();
}

QString addressText(quint32 value)
{
    return QHostAddress(value).toString();
}

} // namespace

NetSettingsPage::NetSettingsPage(const Ui::MainWindow &form, const Context &context,
                                 QObject *parent)
    : CommandPage(context, parent)
    , readMode(form.rbReadNetSettings)
    , writeMode(form.rbWriteNetSettings)
    , devicePage(form.gbNetSet_Device)
    , deviceIp(form.leNetSet_DeviceIP)
    , deviceIpLabel(form.lNetSet_DeviceIP)
    , subnet(form.leNetSet_DeviceSubnet)
    , subnetLabel(form.lNetSet_DeviceSubnet)
    , router(form.leNetSet_DeviceRouter)
    , routerLabel(form.lNetSet_DeviceRouter)
    , devicePort(form.sbNetSet_DevicePort)
    , devicePortLabel(form.lNetSet_DevicePort)
    , deviceSoundPort(form.sbNetSet_DeviceSndPort)
    , deviceSoundPortLabel(form.lNetSet_DeviceSndPort)
    , deviceNumber(form.sbNetSet_DeviceNumber)
    , devicePin(form.sbNetSet_DevicePassword)
    , serverIp(form.leNetSet_ServerIP)
    , serverIpLabel(form.lNetSet_ServerIP)
    , serverPort(form.sbNetSet_ServerPort)
    , serverTimeout(form.sbNetSet_ServerTimeout)
    , relayModes {form.cbNetSet_DeviceRele1, form.cbNetSet_DeviceRele2, form.cbNetSet_DeviceRele3}
    , emergencyOpening(form.cbNetSet_DeviceRele1Emergency)
    , microphoneVolume(form.sbNetSet_Device_MicrophoneVolume)
    , speakerVolumeLabel(form.lNetSet_Device_SpeakerVolume)
    , speakerVolume(form.sbNetSet_Device_SpeakerVolume)
    , echoLimit {form.cbNetSet_Device_EchoLimit, form.sbNetSet_Device_EchoLimit}
    , echoTimeout(form.sbNetSet_Device_EchoTimeout)
    , noiseLimit {form.cbNetSet_Device_NoiseLimit, form.sbNetSet_Device_NoiseLimit}
    , noiseTimeout(form.sbNetSet_Device_NoiseTimeout)
    , callTimeout {form.cbNetSet_Device_CallTimeout, form.sbNetSet_Device_CallTimeout}
{
    form.tabWidget_11->setCurrentIndex(0);
    PinField::guard(devicePin);

    for (QRadioButton *mode : {readMode, writeMode})
        connect(mode, &QRadioButton::toggled, this,
                [mode](bool checked) { setBold(mode, checked); });
    const QPair<QLineEdit *, bool> addresses[] = {
            {deviceIp, false}, {subnet, true}, {router, true}, {serverIp, false}};
    for (const auto &address : addresses)
        connect(address.first, &QLineEdit::textChanged, this,
                [edit = address.first, any = address.second] { AddressField::check(edit, any); });
    for (QSpinBox *spin : {echoTimeout, noiseTimeout})
        connect(spin, &QSpinBox::editingFinished, this, [spin] { snapToHundreds(spin); });

    for (QComboBox *combo : relayModes) {
        combo->addItem(tr("Нормально разомкнутое"), 0);
        combo->addItem(tr("Нормально замкнутое"), 1);
        combo->setCurrentIndex(0);
    }
    emergencyOpening->setChecked(false);
    for (const Switched &item : {echoLimit, noiseLimit, callTimeout}) {
        connect(item.combo, qOverload<int>(&QComboBox::currentIndexChanged), item.spin,
                [spin = item.spin](int index) { spin->setEnabled(index == 1); });
        item.combo->addItem(tr("Выключено"), 0);
        item.combo->addItem(tr("Включено"), 1);
        item.combo->setCurrentIndex(1);
    }
    callTimeout.spin->setValue(15);

    readMode->setChecked(true);
}

void NetSettingsPage::setHardwareType(quint8 hardwareType)
{
    if (hardwareType == 7) {
        speakerVolumeLabel->setText(tr("Громкость динамика (1-63)"));
        speakerVolume->setMaximum(63);
    } else {
        const int volume = speakerVolume->value();
        speakerVolumeLabel->setText(tr("Громкость динамика (1-4)"));
        speakerVolume->setMaximum(4);
        speakerVolume->setValue(volume);
    }
}

bool NetSettingsPage::writeRefused()
{
    // The first refused field stops the command before anything is sent.
    const QString page = devicePage->objectName();
    const auto addressRefused = [&](QLineEdit *edit, bool anyAddress, const QLabel *label) {
        if (AddressField::check(edit, anyAddress))
            return false;
        showError(tr("Неверное значение \"%1: %2\".").arg(page, label->text()));
        return true;
    };
    const auto portsEqual = [&] {
        if (devicePort->value() != deviceSoundPort->value())
            return false;
        showError(tr("Порт команд и порт звука не должны совпадать (\"%1: %2\" = "
                     "\"%1.%3)\".")
                          .arg(page, devicePortLabel->text(), deviceSoundPortLabel->text()));
        return true;
    };
    return addressRefused(deviceIp, false, deviceIpLabel)
            || addressRefused(subnet, true, subnetLabel)
            || addressRefused(router, true, routerLabel) || portsEqual()
            || addressRefused(serverIp, false, serverIpLabel);
}

Protocol::NetSettingsRecord NetSettingsPage::record() const
{
    const auto switchedValue = [](const Switched &item) {
        return item.combo->currentIndex() == 0 ? quint8(0) : quint8(item.spin->value());
    };
    Protocol::NetSettingsRecord record;
    record.deviceIp = addressValue(deviceIp);
    record.subnetMask = addressValue(subnet);
    record.gateway = addressValue(router);
    record.serverIp = addressValue(serverIp);
    record.serverPort = quint16(serverPort->value());
    record.devicePort = quint16(devicePort->value());
    record.soundPort = quint16(deviceSoundPort->value());
    record.deviceNumber = quint16(deviceNumber->value());
    record.pin = PinField::value(devicePin);
    record.authorizationTimeout = quint8(serverTimeout->value());
    record.relayModes = quint8((relayModes[0]->currentIndex() == 1 ? 0x01 : 0)
                               | (relayModes[1]->currentIndex() == 1 ? 0x02 : 0)
                               | (relayModes[2]->currentIndex() == 1 ? 0x04 : 0)
                               | (emergencyOpening->isChecked() ? 0x08 : 0));
    record.microphoneVolume = quint8(microphoneVolume->value());
    record.speakerVolume = quint8(speakerVolume->value());
    record.echoThreshold = switchedValue(echoLimit);
    record.echoTimeout = quint8(echoTimeout->value() / 100);
    record.noiseThreshold = switchedValue(noiseLimit);
    record.noiseTimeout = quint8(noiseTimeout->value() / 100);
    record.callTimeout = switchedValue(callTimeout);
    return record;
}

void NetSettingsPage::execute()
{
    if (!checkRegistered())
        return;
    begin();

    QByteArray request;
    if (readMode->isChecked()) {
        request = requestHeader(Protocol::CommandReadSettings);
    } else {
        if (writeRefused()) {
            finish();
            return;
        }
        request = requestHeader(Protocol::CommandWriteSettings);
        request.append(record().toBytes());
    }
    send(request, [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); });
}

void NetSettingsPage::showRecord(const Protocol::NetSettingsRecord &record)
{
    deviceIp->setText(addressText(record.deviceIp));
    subnet->setText(addressText(record.subnetMask));
    router->setText(addressText(record.gateway));
    serverIp->setText(addressText(record.serverIp));
    devicePort->setValue(record.devicePort);
    deviceSoundPort->setValue(record.soundPort);
    emit unitSoundPortChanged(record.soundPort);
    deviceNumber->setValue(record.deviceNumber);
    devicePin->setText(RegistrationPanel::pinText(record.pin));
    serverPort->setValue(record.serverPort);
    serverTimeout->setValue(record.authorizationTimeout);
    for (int i = 0; i < 3; ++i)
        relayModes[i]->setCurrentIndex(record.relayModes & (1 << i) ? 1 : 0);
    emergencyOpening->setChecked(record.relayModes & 0x08);
    microphoneVolume->setValue(record.microphoneVolume);
    speakerVolume->setValue(record.speakerVolume);

    // A zero byte switches the value off and keeps the spin box as it was.
    const QPair<quint8, Switched> switched[] = {{record.echoThreshold, echoLimit},
                                                {record.noiseThreshold, noiseLimit},
                                                {record.callTimeout, callTimeout}};
    for (const auto &item : switched) {
        item.second.combo->setCurrentIndex(item.first == 0 ? 0 : 1);
        if (item.first != 0)
            item.second.spin->setValue(item.first);
    }
    echoTimeout->setValue(record.echoTimeout * 100);
    noiseTimeout->setValue(record.noiseTimeout * 100);
}

void NetSettingsPage::followWrite()
{
    // The unit has taken its new settings: the command bar, the sound page
    // and the connection follow it there.
    emit unitSoundPortChanged(deviceSoundPort->value());
    CommandBar *bar = context().bar;
    bar->setPinText(devicePin->text());
    bar->setDeviceId(deviceNumber->value());
    context().connection->followUnit(deviceIp->text(), quint16(devicePort->value()),
                                     deviceNumber->value());
}

void NetSettingsPage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    bool written = false;

    if (!answerAccepted(error, datagram)) {
        // reported
    } else if (Protocol::readU8(datagram, 2) == Protocol::CommandReadSettings) {
        Protocol::NetSettingsRecord record;
        if (!Protocol::NetSettingsRecord::parse(datagram, Protocol::AnswerHeaderSize, &record))
            showError(tr("Неверный размер пакета положительного ответа."));
        else
            showRecord(record);
    } else {
        followWrite();
        written = true;
    }

    // Any answer to a write puts the command server into its restart state,
    // in which registrations go unanswered. Only the reconnect after a
    // successful write ends it; after a failed one the unit keeps its address
    // and goes on registering, so the state is left here.
    if (!written && error == Protocol::CommandOk
        && Protocol::readU8(datagram, 2) == Protocol::CommandWriteSettings)
        context().connection->setRestart(false);

    finish();
    if (written)
        context().connection->reconnectWithArpFlush();
}
