// The command framework: which slot the execute button runs for the current
// command page, the checks before a command and after its answer, and the
// cancel button.
#include "mainwindow.h"

#include "commandexchange.h"
#include "packet.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "ui_mainwindow.h"

void MainWindow::on_stackedCmd_currentChanged(int)
{
    // One binding at a time, whatever was bound before.
    disconnect(ui->btnExecute, &QPushButton::clicked, nullptr, nullptr);

    // The page is matched by widget, not by index, so reordering the stack leaves the bindings
    // right.
    const QWidget *page = ui->stackedCmd->currentWidget();
    void (MainWindow::*slot)() = nullptr;
    if (page == ui->pageControl)
        slot = &MainWindow::onControl;
    else if (page == ui->pageNetSettings)
        slot = &MainWindow::onNetSettings;
    else if (page == ui->pageMAC)
        slot = &MainWindow::onDeviceMAC;
    else if (page == ui->pageQueryVersion)
        slot = &MainWindow::onQueryVersion;
    else if (page == ui->pageFirmware)
        slot = &MainWindow::onFirmware;

    if (slot) {
        ui->frCommand->show();
        connect(ui->btnExecute, &QPushButton::clicked, this, slot);
    } else {
        // The button stays bound although its frame is hidden, so a click made from code still
        // gets the message.
        connect(ui->btnExecute, &QPushButton::clicked, this, &MainWindow::onNotReleased);
        ui->frCommand->hide();
    }
}

// Only the any-door-phone mode can fail here: a "?" in either the address or the port field counts
// as not registered.
bool MainWindow::checkRegistered()
{
    // In the one-address and ID modes the command goes out in any case.
    if (!ui->rbListen->isChecked())
        return true;
    const QString unknown = QStringLiteral("?");
    if (ui->leDeviceIP->text() == unknown || ui->leDevicePort->text() == unknown) {
        onError(QStringLiteral("Домофон не зарегистрирован."), false);
        return false;
    }
    return true;
}

// The text goes to the trace as well as to the box, so it is still recorded after the box is
// closed.
bool MainWindow::checkTransportError(const int &error)
{
    if (error == Protocol::CommandOk)
        return true;
    const QString text = Protocol::commandErrorText(error);
    traceText(text);
    QMessageBox::critical(this, tr("Ошибка"), text, QMessageBox::Ok);
    return false;
}

bool MainWindow::checkResultCode(const quint8 &code)
{
    if (code == 0)
        return true;
    const QString text = Protocol::resultCodeText(code);
    traceText(text);
    QMessageBox::critical(this, tr("Ошибка"), text, QMessageBox::Ok);
    return false;
}

void MainWindow::onNotReleased()
{
    onError(tr("Функция не реализована."), false);
}

void MainWindow::on_btnCancel_clicked()
{
    // connectDevice() joins this signal to the server directly, so the server's slot runs at once,
    // even when its thread is not reading its event queue.
    emit cancel(true);
}

namespace CommandExchange {

void sendRequest(MainWindow *window, const char *answerSlot, const QByteArray &request)
{
    // Both signals are queued to the same server, which receives them in the order emitted;
    // swapping them would let the request go out before its answer slot is attached.
    emit window->connectRecvCommand(window, answerSlot);
    emit window->sendCommand(window->deviceAddress(), window->devicePort(), request,
                             Protocol::Answer);
    window->traceHex(true, request);
}

// The order matters: tracing first records refused answers too, the transport error is judged
// before the contents, and the size before the result code is read from the datagram.
bool answerAccepted(MainWindow *window, qint32 error, const QByteArray &datagram)
{
    window->traceHex(false, datagram);
    if (!window->checkTransportError(error))
        return false;
    if (datagram.size() < Protocol::AnswerHeaderSize) {
        // No result code to check.
        QMessageBox::critical(window, MainWindow::tr("Ошибка"),
                              MainWindow::tr("Неверный размер пакета ответа."), QMessageBox::Ok);
        return false;
    }
    return window->checkResultCode(Protocol::readU8(datagram, Protocol::ResultCodeOffset));
}

} // namespace CommandExchange
