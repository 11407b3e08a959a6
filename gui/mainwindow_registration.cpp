// The registration panel: what an accepted door-phone registration shows in
// the "Регистрация" and "Состояние" groups, the event line it writes, and the
// display helpers that the command pages reuse.
#include "mainwindow.h"

#include "packet.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStringList>

#include "ui_mainwindow.h"

namespace {

const char timeFormat[] = "hh:mm:ss.zzz";

// Sets the edit only when its text differs, so an unchanged value leaves the
// field (cursor, selection) and its dependants alone. True when it was set.
bool setIfDifferent(QLineEdit *edit, const QString &text)
{
    if (edit->text() == text)
        return false;
    edit->setText(text);
    return true;
}

// The button event of a keypad unit is a key number; 10, 11 and 12 are the
// keys "0", "*" and "#".
QString buttonText(quint8 hardwareType, quint8 value)
{
    if (hardwareType == 5 || hardwareType == 6) {
        switch (value) {
        case 10:
            return QStringLiteral("0");
        case 11:
            return QStringLiteral("*");
        case 12:
            return QStringLiteral("#");
        default:
            break;
        }
    }
    return QString::number(value);
}

// Puts the line at the top or after the last item. Its size is fixed once
// here: the list lays out all items again after every insertion and would
// otherwise measure every earlier line's text anew, for every registration.
void addEventLine(QListWidget *list, bool atTop, const QString &line)
{
    auto *item = new QListWidgetItem(line);
    if (atTop)
        list->insertItem(0, item);
    else
        list->addItem(item);
    const QModelIndex index = list->model()->index(atTop ? 0 : list->count() - 1, 0);
    item->setSizeHint(list->sizeHintForIndex(index));
}

} // namespace

void MainWindow::showStatusFlags(const quint8 *status)
{
    if (!status)
        return;
    const quint8 outputs = status[0];
    const quint8 inputs = status[1];
    ui->cbCall->setChecked(outputs & 0x01);
    ui->cbMicrophone->setChecked(outputs & 0x02);
    ui->cbSpeaker->setChecked(outputs & 0x04);
    ui->cbSensor1->setChecked(inputs & 0x01);
    ui->cbSensor2->setChecked(outputs & 0x40);
    ui->cbSensor3->setChecked(outputs & 0x80);
    ui->cbRelay1->setChecked(outputs & 0x08);
    ui->cbRelay2->setChecked(outputs & 0x10);
    ui->cbRelay3->setChecked(outputs & 0x20);
}

QString MainWindow::typeVersionText(const quint8 &hardwareType, const quint8 &major,
                                    const quint8 &minor)
{
    QString format;
    switch (hardwareType) {
    case 1:
    case 3:
        format = tr("Dormikon-A(%1) v%2.%3");
        break;
    case 2:
    case 4:
        format = tr("Dormikon-B(%1) v%2.%3");
        break;
    case 5:
        format = tr("Dormikon-C(%1) v%2.%3");
        break;
    case 6:
        format = tr("Dormikon-D(%1) v%2.%3");
        break;
    case 7:
        format = tr("Lemmar-1(%1) v%2.%3");
        break;
    default:
        format = tr("Тип %1 %2.%3");
        break;
    }
    return format.arg(hardwareType).arg(major).arg(minor);
}

QString MainWindow::pinText(quint32 pin)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        const auto byte = quint8((pin >> (8 * i)) & 0xFF);
        if (byte == 0 || byte >= 0x80)
            break;
        bytes.append(char(byte));
    }
    return QString::fromUtf8(bytes);
}

void MainWindow::resetStatusPanel()
{
    const QString unknown = QStringLiteral("?");
    ui->leProtoVer->setText(unknown);
    ui->leDeviceIP->setText(unknown);
    ui->leDevicePort->setText(unknown);
    ui->leDeviceID->setText(unknown);
    ui->lePassword->setText(unknown);
    ui->leFirmwareVersion->setText(unknown);
    ui->leDateTime->setText(unknown);

    const QList<QCheckBox *> boxes {ui->cbCall,    ui->cbMicrophone, ui->cbSpeaker,
                                    ui->cbSensor1, ui->cbSensor2,    ui->cbSensor3,
                                    ui->cbRelay1,  ui->cbRelay2,     ui->cbRelay3};
    for (QCheckBox *box : boxes)
        box->setCheckState(Qt::PartiallyChecked); // unknown
}

void MainWindow::onAuthorization(const QString &host, const quint16 &port, const quint8 &Version,
                                 const QByteArray &datagram, const QDateTime &datetime)
{
    Protocol::RegistrationInfo info;
    if (Version != 1 || !Protocol::parseRegistration(datagram, &info))
        return;

    lastRegistrationMs = QDateTime::currentMSecsSinceEpoch();

    const quint8 codec = info.codec();
    const quint16 id = info.header.deviceId;
    const quint32 pin = info.header.pin;
    emit setParams(host, id, pin, 0, codec);

    setIfDifferent(ui->leProtoVer,
                   codec == 1 ? QStringLiteral("%1 (PCMA)").arg(Version)
                              : QStringLiteral("%1 (PCM)").arg(Version));
    setIfDifferent(ui->leDeviceIP, host);
    setIfDifferent(ui->leDevicePort, QString::number(port));
    if (setIfDifferent(ui->leDeviceID, QString::number(id)))
        ui->sbSendDeviceID->setValue(id);
    const QString pinString = pinText(pin);
    if (setIfDifferent(ui->lePassword, pinString))
        ui->dsbSendDevicePassword->setText(pinString);
    if (setIfDifferent(ui->leFirmwareVersion,
                       typeVersionText(info.hardwareType, info.versionMajor, info.versionMinor))) {
        // The speaker-volume range of the settings page follows the model.
        if (info.hardwareType == 7) {
            ui->lNetSet_Device_SpeakerVolume->setText(tr("Громкость динамика (1-63)"));
            ui->sbNetSet_Device_SpeakerVolume->setMaximum(63);
        } else {
            const int volume = ui->sbNetSet_Device_SpeakerVolume->value();
            ui->lNetSet_Device_SpeakerVolume->setText(tr("Громкость динамика (1-4)"));
            ui->sbNetSet_Device_SpeakerVolume->setMaximum(4);
            ui->sbNetSet_Device_SpeakerVolume->setValue(volume);
        }
    }

    const QString time = datetime.toString(QLatin1String(timeFormat));
    ui->leDateTime->setText(time);
    ui->leFirmware_Write_Version_Internal->setText(carriedImageVersion(info.hardwareType));

    QStringList parts;
    parts << tr("[%1] <%2:%3> Регистрация").arg(time, host, QString::number(port));
    if (info.powerEvent != 0)
        parts << tr("{Питание: %1}").arg(info.powerEvent);
    if (info.buttonEvent != 0)
        parts << tr("{Кнопка: %1}").arg(buttonText(info.hardwareType, info.buttonEvent));
    if (info.sensor1Event != 0)
        parts << tr("{Датчик 1: %1}").arg(info.sensor1Event);
    if (info.sensor2Event != 0)
        parts << tr("{Датчик 2: %1}").arg(info.sensor2Event);
    addEventLine(ui->listEvents, ui->cbFirst->isChecked(), parts.join(QLatin1Char(',')));

    const quint8 status[2] = {info.status0, info.status1};
    showStatusFlags(status);
}
