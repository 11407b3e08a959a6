// The control page (call line, speaker, microphone, relays) and the set-up of
// the command pages' combo boxes and radio buttons.
#include "mainwindow.h"

#include "commandexchange.h"
#include "commands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "ui_mainwindow.h"

namespace {

// Adds the ";"-separated items, each with its index as item data, and selects
// the first.
void fillIndexed(QComboBox *combo, const QString &items)
{
    // Empty parts are kept so that an item's index, its item data and its position in the string
    // stay the same number.
    const QStringList parts = items.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Adding to an empty combo box makes its first item current, so the row starts at index 0
    // without a separate call.
    for (int i = 0; i < parts.size(); ++i)
        combo->addItem(parts.at(i), i);
}

// Call line, speaker and microphone rows: unchanged, on, off.
quint8 switchCode(const QComboBox *combo)
{
    // The index follows the order of the texts filled in by initCommandPages, so reordering those
    // means changing the cases here. No selection (-1) falls to the default and counts as
    // unchanged.
    switch (combo->currentIndex()) {
    case 1:
        return 0x01;
    case 2:
        return 0xFF;
    default:
        return 0x00;
    }
}

// Relay rows: unchanged, on for the spin box's seconds, on, off.
quint8 relayCode(const QComboBox *combo, const QSpinBox *seconds)
{
    // The cases follow the item order that initCommandPages gives the relay rows.
    switch (combo->currentIndex()) {
    case 1:
        // One byte carries both the time and the fixed codes. 0x00, 0xFE and 0xFF are taken, which
        // leaves 1 to 253 for seconds: 0 is sent as 1 and 300 as 253.
        return quint8(qBound(1, seconds->value(), 253));
    case 2:
        return 0xFE;
    case 3:
        return 0xFF;
    default:
        return 0x00;
    }
}

} // namespace

void MainWindow::initCommandPages()
{
    ui->rbFirmware_Write->setChecked(true);
    ui->rbFirmwareBundle->setChecked(true);
    ui->rbReadNetSettings->setChecked(true);

    // Called directly because no page change has happened yet that would trigger it for the first
    // page.
    on_stackedCmd_currentChanged(0);

    const QList<QComboBox *> relayModes {ui->cbNetSet_DeviceRele1, ui->cbNetSet_DeviceRele2,
                                         ui->cbNetSet_DeviceRele3};
    for (QComboBox *combo : relayModes) {
        combo->addItem(tr("Нормально разомкнутое"), 0);
        combo->addItem(tr("Нормально замкнутое"), 1);
        combo->setCurrentIndex(0);
        // Only the first relay has an emergency check box, so it is reset inside the shared loop.
        if (combo == ui->cbNetSet_DeviceRele1)
            ui->cbNetSet_DeviceRele1Emergency->setChecked(false);
    }

    const QList<QComboBox *> switches {ui->cbNetSet_Device_EchoLimit,
                                       ui->cbNetSet_Device_NoiseLimit,
                                       ui->cbNetSet_Device_CallTimeout};
    for (QComboBox *combo : switches) {
        combo->addItem(tr("Выключено"), 0);
        combo->addItem(tr("Включено"), 1);
        // Unlike the relay modes above, these three start at index 1, switched on.
        combo->setCurrentIndex(1);
    }
    ui->sbNetSet_Device_CallTimeout->setValue(15);

    const QList<QComboBox *> outputs {ui->cbControl_Call, ui->cbControl_Speaker,
                                      ui->cbControl_Microphone};
    // The order of the three texts is fixed by switchCode, which reads the index and not the item
    // data.
    for (QComboBox *combo : outputs)
        fillIndexed(combo, tr("ничего не делать;включить;выключить"));
    for (QComboBox *combo : outputs)
        combo->setCurrentIndex(0);

    const QList<QComboBox *> relays {ui->cbControl_Relay1, ui->cbControl_Relay2,
                                     ui->cbControl_Relay3};
    // Index 1 must stay the temporary mode: relayCode reads the seconds for it, and the
    // currentIndexChanged slots enable the spin boxes by it.
    for (QComboBox *combo : relays)
        fillIndexed(combo, tr("ничего не делать;включить временно;включить постоянно;выключить"));
    for (QComboBox *combo : relays)
        combo->setCurrentIndex(0);
}

// Sends all six rows in one request. Rows left at index 0 go out as 0x00, so a single output can
// be switched without touching the others.
void MainWindow::onControl()
{
    if (!checkRegistered())
        return;
    // Set only after the registration check, so an early return leaves the state alone.
    // onControlAnswer sets it back to 1.
    setCommandState(2);

    Protocol::ControlParams params;
    params.call = switchCode(ui->cbControl_Call);
    params.speaker = switchCode(ui->cbControl_Speaker);
    params.microphone = switchCode(ui->cbControl_Microphone);
    params.relay1 = relayCode(ui->cbControl_Relay1, ui->sbControl_Relay1_Value);
    params.relay2 = relayCode(ui->cbControl_Relay2, ui->sbControl_Relay2_Value);
    params.relay3 = relayCode(ui->cbControl_Relay3, ui->sbControl_Relay3_Value);
    params.rateIndex = quint8(currentRateIndex());

    // The header must come first, since the parameters are appended behind it.
    QByteArray request = Protocol::buildRequestHeader(Protocol::CommandControl, quint16(deviceId()),
                                                      pinValue(ui->dsbSendDevicePassword),
                                                      QDateTime::currentMSecsSinceEpoch());
    request.append(Protocol::buildControlParams(params));

    // This is the text form of a slot, with the leading 1 that the SLOT macro adds. The compiler
    // does not check it, so it has to be changed together with the declaration of onControlAnswer.
    CommandExchange::sendRequest(this, "1onControlAnswer(const qint32&, const QByteArray&)",
                                 request);
}

void MainWindow::onControlAnswer(const qint32 &error, const QByteArray &datagram)
{
    // An accepted answer without the two status bytes changes nothing.
    if (CommandExchange::answerAccepted(this, error, datagram)
        && datagram.size() >= Protocol::ControlAnswerMinSize) {
        // The size test in the condition runs before these reads at offsets 22 and 23.
        const quint8 status[2] = {Protocol::readU8(datagram, 22), Protocol::readU8(datagram, 23)};
        showStatusFlags(status);
    }
    // Reached for refused and short answers too, so the page does not stay in state 2.
    setCommandState(1);
}

// Qt connects this slot by its name, so renaming the combo box in the form silently disconnects
// it. The seconds count only at index 1, the temporary mode.
void MainWindow::on_cbControl_Relay1_currentIndexChanged(int index)
{
    ui->sbControl_Relay1_Value->setEnabled(index == 1);
}

void MainWindow::on_cbControl_Relay2_currentIndexChanged(int index)
{
    ui->sbControl_Relay2_Value->setEnabled(index == 1);
}

void MainWindow::on_cbControl_Relay3_currentIndexChanged(int index)
{
    ui->sbControl_Relay3_Value->setEnabled(index == 1);
}

void MainWindow::on_cbControl_Call_Clear_clicked()
{
    ui->cbControl_Call->setCurrentIndex(0);
}

void MainWindow::on_cbControl_Speaker_Clear_clicked()
{
    ui->cbControl_Speaker->setCurrentIndex(0);
}

void MainWindow::on_cbControl_Microphone_Clear_clicked()
{
    ui->cbControl_Microphone->setCurrentIndex(0);
}

// Going back to index 0 also disables the spin box through the slot above. Its value can still be
// set while it is disabled.
void MainWindow::on_cbControl_Relay1_Clear_clicked()
{
    ui->cbControl_Relay1->setCurrentIndex(0);
    ui->sbControl_Relay1_Value->setValue(ui->sbControl_Relay1_Value->minimum());
}

void MainWindow::on_cbControl_Relay2_Clear_clicked()
{
    ui->cbControl_Relay2->setCurrentIndex(0);
    ui->sbControl_Relay2_Value->setValue(ui->sbControl_Relay2_Value->minimum());
}

void MainWindow::on_cbControl_Relay3_Clear_clicked()
{
    ui->cbControl_Relay3->setCurrentIndex(0);
    ui->sbControl_Relay3_Value->setValue(ui->sbControl_Relay3_Value->minimum());
}

// Runs the row handlers as plain functions. This only resets the form: nothing is sent until
// onControl runs.
void MainWindow::on_btnControlCLear_clicked()
{
    on_cbControl_Call_Clear_clicked();
    on_cbControl_Speaker_Clear_clicked();
    on_cbControl_Microphone_Clear_clicked();
    on_cbControl_Relay1_Clear_clicked();
    on_cbControl_Relay2_Clear_clicked();
    on_cbControl_Relay3_Clear_clicked();
}
