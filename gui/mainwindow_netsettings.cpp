// The network settings page: reads the door phone's network and operating
// settings into the form or writes the form into the unit, and after a write
// follows the unit to its new address and identity. Also the reconnect with
// an ARP flush that the MAC page uses too.
#include "mainwindow.h"

#include "commandexchange.h"
#include "commands.h"
#include "windowhelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "ui_mainwindow.h"

namespace {

// How long the window waits for the system's arp program before giving up on it.
constexpr int ArpTimeoutMs = 10000;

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

// The dotted IPv4 form of `text`, or an empty string when it is no IPv4 address.
QString canonicalIPv4(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol
        || text.split(QLatin1Char('.')).size() != 4)
        return QString();
    return address.toString();
}

// Deletes the workstation's ARP entry for `address` with the system's arp
// program, run directly (no shell) and only for an IPv4 address. Its outcome
// is of no interest: lacking rights, it simply fails.
void flushArpEntry(const QString &address)
{
    const QString host = canonicalIPv4(address);
    if (host.isEmpty())
        return;
    QProcess arp;
    arp.setProcessChannelMode(QProcess::ForwardedChannels);
    arp.start(QStringLiteral("arp"), {QStringLiteral("-d"), host});
    if (!arp.waitForStarted(ArpTimeoutMs))
        return;
    if (!arp.waitForFinished(ArpTimeoutMs)) {
        arp.kill();
        arp.waitForFinished(1000);
    }
}

} // namespace

void MainWindow::onNetSettings()
{
    if (!checkRegistered())
        return;
    setCommandState(2);

    QByteArray request;
    if (ui->rbReadNetSettings->isChecked()) {
        request = Protocol::buildRequestHeader(Protocol::CommandReadSettings, quint16(deviceId()),
                                               pinValue(ui->dsbSendDevicePassword),
                                               QDateTime::currentMSecsSinceEpoch());
    } else {
        // The first refused field stops the command before anything is sent.
        const QString page = ui->gbNetSet_Device->objectName();
        const auto addressRefused = [&](QLineEdit *edit, bool anyAddress, const QLabel *label) {
            if (checkIPAddress(edit, anyAddress))
                return false;
            QMessageBox::critical(this, tr("Ошибка"),
                                  tr("Неверное значение \"%1: %2\".").arg(page, label->text()),
                                  QMessageBox::Ok);
            return true;
        };
        const auto portsEqual = [&] {
            if (ui->sbNetSet_DevicePort->value() != ui->sbNetSet_DeviceSndPort->value())
                return false;
            QMessageBox::critical(this, tr("Ошибка"),
                                  tr("Порт команд и порт звука не должны совпадать (\"%1: %2\" = "
                                     "\"%1.%3)\".")
                                          .arg(page, ui->lNetSet_DevicePort->text(),
                                               ui->lNetSet_DeviceSndPort->text()),
                                  QMessageBox::Ok);
            return true;
        };
        if (addressRefused(ui->leNetSet_DeviceIP, false, ui->lNetSet_DeviceIP)
            || addressRefused(ui->leNetSet_DeviceSubnet, true, ui->lNetSet_DeviceSubnet)
            || addressRefused(ui->leNetSet_DeviceRouter, true, ui->lNetSet_DeviceRouter)
            || portsEqual() || addressRefused(ui->leNetSet_ServerIP, false, ui->lNetSet_ServerIP)) {
            setCommandState(1);
            return;
        }

        Protocol::NetSettingsRecord record;
        record.deviceIp = addressValue(ui->leNetSet_DeviceIP);
        record.subnetMask = addressValue(ui->leNetSet_DeviceSubnet);
        record.gateway = addressValue(ui->leNetSet_DeviceRouter);
        record.serverIp = addressValue(ui->leNetSet_ServerIP);
        record.serverPort = quint16(ui->sbNetSet_ServerPort->value());
        record.devicePort = quint16(ui->sbNetSet_DevicePort->value());
        record.soundPort = quint16(ui->sbNetSet_DeviceSndPort->value());
        record.deviceNumber = quint16(ui->sbNetSet_DeviceNumber->value());
        record.pin = pinValue(ui->sbNetSet_DevicePassword);
        record.authorizationTimeout = quint8(ui->sbNetSet_ServerTimeout->value());
        record.relayModes = quint8((ui->cbNetSet_DeviceRele1->currentIndex() == 1 ? 0x01 : 0)
                                   | (ui->cbNetSet_DeviceRele2->currentIndex() == 1 ? 0x02 : 0)
                                   | (ui->cbNetSet_DeviceRele3->currentIndex() == 1 ? 0x04 : 0)
                                   | (ui->cbNetSet_DeviceRele1Emergency->isChecked() ? 0x08 : 0));
        record.microphoneVolume = quint8(ui->sbNetSet_Device_MicrophoneVolume->value());
        record.speakerVolume = quint8(ui->sbNetSet_Device_SpeakerVolume->value());
        record.echoThreshold = ui->cbNetSet_Device_EchoLimit->currentIndex() == 0
                ? 0
                : quint8(ui->sbNetSet_Device_EchoLimit->value());
        record.echoTimeout = quint8(ui->sbNetSet_Device_EchoTimeout->value() / 100);
        record.noiseThreshold = ui->cbNetSet_Device_NoiseLimit->currentIndex() == 0
                ? 0
                : quint8(ui->sbNetSet_Device_NoiseLimit->value());
        record.noiseTimeout = quint8(ui->sbNetSet_Device_NoiseTimeout->value() / 100);
        record.callTimeout = ui->cbNetSet_Device_CallTimeout->currentIndex() == 0
                ? 0
                : quint8(ui->sbNetSet_Device_CallTimeout->value());

        request = Protocol::buildRequestHeader(Protocol::CommandWriteSettings, quint16(deviceId()),
                                               pinValue(ui->dsbSendDevicePassword),
                                               QDateTime::currentMSecsSinceEpoch());
        request.append(record.toBytes());
    }

    CommandExchange::sendRequest(this, "1onNetSettingsAnswer(const qint32&, const QByteArray&)",
                                 request);
}

void MainWindow::onNetSettingsAnswer(const qint32 &error, const QByteArray &datagram)
{
    bool written = false;

    if (!CommandExchange::answerAccepted(this, error, datagram)) {
        // reported
    } else if (Protocol::readU8(datagram, 2) == Protocol::CommandReadSettings) {
        Protocol::NetSettingsRecord record;
        if (!Protocol::NetSettingsRecord::parse(datagram, Protocol::AnswerHeaderSize, &record)) {
            QMessageBox::critical(this, tr("Ошибка"),
                                  tr("Неверный размер пакета положительного ответа."),
                                  QMessageBox::Ok);
        } else {
            ui->leNetSet_DeviceIP->setText(addressText(record.deviceIp));
            ui->leNetSet_DeviceSubnet->setText(addressText(record.subnetMask));
            ui->leNetSet_DeviceRouter->setText(addressText(record.gateway));
            ui->leNetSet_ServerIP->setText(addressText(record.serverIp));
            ui->sbNetSet_DevicePort->setValue(record.devicePort);
            ui->sbNetSet_DeviceSndPort->setValue(record.soundPort);
            ui->sbServicePort->setValue(record.soundPort);
            ui->sbNetSet_DeviceNumber->setValue(record.deviceNumber);
            ui->sbNetSet_DevicePassword->setText(pinText(record.pin));
            ui->sbNetSet_ServerPort->setValue(record.serverPort);
            ui->sbNetSet_ServerTimeout->setValue(record.authorizationTimeout);
            ui->cbNetSet_DeviceRele1->setCurrentIndex(record.relayModes & 0x01 ? 1 : 0);
            ui->cbNetSet_DeviceRele2->setCurrentIndex(record.relayModes & 0x02 ? 1 : 0);
            ui->cbNetSet_DeviceRele3->setCurrentIndex(record.relayModes & 0x04 ? 1 : 0);
            ui->cbNetSet_DeviceRele1Emergency->setChecked(record.relayModes & 0x08);
            ui->sbNetSet_Device_MicrophoneVolume->setValue(record.microphoneVolume);
            ui->sbNetSet_Device_SpeakerVolume->setValue(record.speakerVolume);

            // A zero byte switches the value off and keeps the spin box as it was.
            const struct
            {
                quint8 value;
                QComboBox *combo;
                QSpinBox *spin;
            } switched[] = {
                    {record.echoThreshold, ui->cbNetSet_Device_EchoLimit,
                     ui->sbNetSet_Device_EchoLimit},
                    {record.noiseThreshold, ui->cbNetSet_Device_NoiseLimit,
                     ui->sbNetSet_Device_NoiseLimit},
                    {record.callTimeout, ui->cbNetSet_Device_CallTimeout,
                     ui->sbNetSet_Device_CallTimeout},
            };
            for (const auto &item : switched) {
                item.combo->setCurrentIndex(item.value == 0 ? 0 : 1);
                if (item.value != 0)
                    item.spin->setValue(item.value);
            }
            ui->sbNetSet_Device_EchoTimeout->setValue(record.echoTimeout * 100);
            ui->sbNetSet_Device_NoiseTimeout->setValue(record.noiseTimeout * 100);
        }
    } else {
        // The unit has taken its new settings: follow it there.
        deleteHostRoute();
        const QString address = ui->leNetSet_DeviceIP->text();
        const quint16 port = quint16(ui->sbNetSet_DevicePort->value());
        emit changeDestination(address, port);
        ui->sbServicePort->setValue(ui->sbNetSet_DeviceSndPort->value());
        // The fields that deviceAddress() and devicePort() read in this mode.
        if (ui->rbAddress->isChecked()) {
            ui->leListenAddress->setText(address);
            ui->sbListenPort->setValue(port);
        } else {
            ui->leDeviceIP->setText(address);
            ui->leDevicePort->setText(ui->sbNetSet_DevicePort->text());
        }
        ui->dsbSendDevicePassword->setText(ui->sbNetSet_DevicePassword->text());
        ui->sbSendDeviceID->setValue(ui->sbNetSet_DeviceNumber->value());
        // Listening for one ID: listen for the unit's new one, or the
        // reconnected window would no longer hear it.
        if (ui->rbID->isChecked())
            ui->sbListedID->setValue(ui->sbNetSet_DeviceNumber->value());
        addHostRoute();
        written = true;
    }

    // Any answer to a write puts the command server into its restart state,
    // in which registrations go unanswered. Only the reconnect after a
    // successful write ends it; after a failed one the unit keeps its address
    // and goes on registering, so the state is left here.
    if (!written && error == Protocol::CommandOk
        && Protocol::readU8(datagram, 2) == Protocol::CommandWriteSettings)
        emit setRestart(false);

    setCommandState(1);
    if (written)
        reconnectWithArpFlush();
}

void MainWindow::reconnectWithArpFlush()
{
    emit setRestart(true);
    ui->btnConnect->click(); // closes the connection
    processAndFlush();
    flushArpEntry(deviceAddress());
    processAndFlush();
    ui->btnConnect->click(); // opens it anew
    emit setRestart(false);
}

void MainWindow::on_leNetSet_DeviceIP_textChanged(const QString &)
{
    checkIPAddress(ui->leNetSet_DeviceIP, false);
}

void MainWindow::on_leNetSet_DeviceSubnet_textChanged(const QString &)
{
    checkIPAddress(ui->leNetSet_DeviceSubnet, true);
}

void MainWindow::on_leNetSet_DeviceRouter_textChanged(const QString &)
{
    checkIPAddress(ui->leNetSet_DeviceRouter, true);
}

void MainWindow::on_leNetSet_ServerIP_textChanged(const QString &)
{
    checkIPAddress(ui->leNetSet_ServerIP, false);
}

void MainWindow::on_cbNetSet_Device_EchoLimit_currentIndexChanged(int index)
{
    ui->sbNetSet_Device_EchoLimit->setEnabled(index == 1);
}

void MainWindow::on_cbNetSet_Device_NoiseLimit_currentIndexChanged(int index)
{
    ui->sbNetSet_Device_NoiseLimit->setEnabled(index == 1);
}

void MainWindow::on_cbNetSet_Device_CallTimeout_currentIndexChanged(int index)
{
    ui->sbNetSet_Device_CallTimeout->setEnabled(index == 1);
}

void MainWindow::on_sbNetSet_Device_EchoTimeout_editingFinished()
{
    snapToHundreds(ui->sbNetSet_Device_EchoTimeout);
}

void MainWindow::on_sbNetSet_Device_NoiseTimeout_editingFinished()
{
    snapToHundreds(ui->sbNetSet_Device_NoiseTimeout);
}

void MainWindow::on_rbReadNetSettings_toggled(bool checked)
{
    setBold(ui->rbReadNetSettings, checked);
}

void MainWindow::on_rbWriteNetSettings_toggled(bool checked)
{
    setBold(ui->rbWriteNetSettings, checked);
}
