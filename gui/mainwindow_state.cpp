// Where commands go, which ID and PIN they carry, and which of the connect,
// execute and cancel controls are enabled.
#include "mainwindow.h"

#include "packet.h"
#include "windowhelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "ui_mainwindow.h"

// Reads the target and credentials of a command from the widgets at each call, so an edit or a new
// registration counts from the next command on. Address and port are picked by the same radio
// buttons and must stay a pair. setCommandState() brackets a command: 2 before it is sent, 1 once
// its answer is handled.
QString MainWindow::deviceAddress() const
{
    if (ui->rbListen->isChecked() || ui->rbID->isChecked())
        return ui->leDeviceIP->text();
    return ui->leListenAddress->text();
}

quint16 MainWindow::devicePort() const
{
    if (ui->rbListen->isChecked() || ui->rbID->isChecked())
        return ui->leDevicePort->text().toUShort(); // 0 for the placeholder
    return quint16(ui->sbListenPort->value());
}

int MainWindow::deviceId() const
{
    return ui->sbSendDeviceID->value();
}

quint32 MainWindow::pinValue(QLineEdit *edit)
{
    if (!edit)
        return 0;
    // displayText() equals the typed text only in the Normal echo mode; a masked edit would yield
    // its mask characters.
    return Protocol::pinFromText(edit->displayText());
}

void MainWindow::setCommandState(int state)
{
    // Cleared on every change, so a cancel of one command cannot carry over to the next.
    cancelRequested = false;

    const QList<QWidget *> commandControls {ui->btnExecute, ui->lSendDeviceID, ui->sbSendDeviceID,
                                            ui->lSendDevicePassword, ui->dsbSendDevicePassword};
    switch (state) {
    case 0:
        for (QWidget *widget : commandControls)
            widget->setEnabled(false);
        ui->btnCancel->setEnabled(false);
        break;
    case 1:
        ui->btnConnect->setEnabled(true);
        for (QWidget *widget : commandControls)
            widget->setEnabled(true);
        ui->btnCancel->setEnabled(false);
        break;
    case 2:
        // click() does nothing on a disabled button, so reconnectWithArpFlush() has to run after
        // state 1 is back.
        ui->btnConnect->setEnabled(false);
        for (QWidget *widget : commandControls)
            widget->setEnabled(false);
        ui->btnCancel->setEnabled(true);
        break;
    default:
        break;
    }

    // Paint the new state before the caller goes on working.
    processAndFlush();
}
