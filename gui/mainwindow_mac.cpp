// The MAC address page: checks the address while it is typed and before it is
// sent, gives it to the door phone and reconnects with a flushed ARP entry.
#include "mainwindow.h"

#include "commandexchange.h"
#include "commands.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "ui_mainwindow.h"

QStringList MainWindow::checkMAC(QString mac)
{
    QStringList messages;
    if (mac == QLatin1String("00:00:00:00:00:00"))
        messages << tr("MAC адрес не может быть нулевым.");
    // A unicast, globally administered address: bits 0 and 1 of the first byte clear.
    // Digits that do not parse count as 0.
    if (mac.left(2).toInt(nullptr, 16) & 0x03)
        messages << tr("У первого байта адреса два младших бита должны быть равны '0'.");
    if (mac.right(2).toInt(nullptr, 16) == 0xFF)
        messages << tr("Последний байт адреса не должнен быть равен 'FF'.");
    return messages;
}

void MainWindow::on_leMAC_textChanged(const QString &)
{
    const QStringList messages = checkMAC(ui->leMAC->displayText());
    if (messages.isEmpty()) {
        ui->lMAC_Error->hide();
        ui->lMAC_Error->clear();
        ui->leMAC->setStyleSheet(QStringLiteral("QLineEdit{background: white;}"));
    } else {
        ui->lMAC_Error->setText(messages.join(QLatin1String("\r\n")));
        ui->lMAC_Error->show();
        ui->leMAC->setStyleSheet(QStringLiteral("QLineEdit{background: red;}"));
    }
}

void MainWindow::onDeviceMAC()
{
    if (!checkRegistered())
        return;
    const QString text = ui->leMAC->displayText();
    const QStringList messages = checkMAC(text);
    if (!messages.isEmpty()) {
        QMessageBox::critical(this, tr("Ошибка"), messages.join(QLatin1Char('\n')),
                              QMessageBox::Ok);
        return;
    }
    // Six bytes in the order written; the input mask guarantees twelve digits.
    const QByteArray mac = QByteArray::fromHex(text.toLatin1().replace(':', QByteArray()));

    setCommandState(2);
    QByteArray request = Protocol::buildRequestHeader(
            Protocol::CommandChangeMac, quint16(deviceId()), pinValue(ui->dsbSendDevicePassword),
            QDateTime::currentMSecsSinceEpoch());
    request.append(Protocol::buildMacParams(mac));
    CommandExchange::sendRequest(this, "1onDeviceMACAnswer(const qint32&, const QByteArray&)",
                                 request);
}

void MainWindow::onDeviceMACAnswer(const qint32 &error, const QByteArray &datagram)
{
    // Only the result code counts, and the checks report a failure themselves.
    CommandExchange::answerAccepted(this, error, datagram);
    setCommandState(1);
    // Whatever came of it, the unit may have restarted with the new address.
    reconnectWithArpFlush();
}
