// The version page: asks the door phone for its hardware type, firmware
// version, processor model and serial number.
#include "mainwindow.h"

#include "commandexchange.h"
#include "commands.h"

#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>

#include "ui_mainwindow.h"

// Sends a version query and shows the accepted answer in three fields of the page.
// onQueryVersion() puts the window into command state 2 and leaves the result to
// onQueryVersionAnswer(), which restores state 1. bytesToHex() turns the raw processor model and
// serial number into text for display.
QString MainWindow::bytesToHex(const char *data, int length, bool reversed, bool upperCase)
{
    if (!data || length <= 0)
        return QString();
    static const char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(length * 2);
    for (int i = 0; i < length; ++i) {
        // Reversal swaps whole bytes, not digits: 1A 2B becomes 2b1a. The unsigned cast keeps byte
        // >> 4 within 0 to 15 where char is signed.
        const auto byte = quint8(data[reversed ? length - 1 - i : i]);
        text.append(QLatin1Char(digits[byte >> 4]));
        text.append(QLatin1Char(digits[byte & 0x0F]));
    }
    return upperCase ? text.toUpper() : text;
}

void MainWindow::onQueryVersion()
{
    if (!checkRegistered())
        return;
    setCommandState(2);

    const QByteArray request = Protocol::buildRequestHeader(
            Protocol::CommandQueryVersion, quint16(deviceId()), pinValue(ui->dsbSendDevicePassword),
            QDateTime::currentMSecsSinceEpoch());
    // The leading 1 is what Qt's SLOT() macro puts before a signature. The compiler does not check
    // this text, so renaming the slot needs a change here too.
    CommandExchange::sendRequest(this, "1onQueryVersionAnswer(const qint32&, const QByteArray&)",
                                 request);
}

void MainWindow::onQueryVersionAnswer(const qint32 &error, const QByteArray &datagram)
{
    Protocol::VersionInfo info;
    if (!CommandExchange::answerAccepted(this, error, datagram)) {
        // reported
    } else if (!Protocol::parseVersionAnswer(datagram, &info)) {
        QMessageBox::critical(this, tr("Ошибка"),
                              tr("Неверный размер пакета положительного ответа."), QMessageBox::Ok);
    } else {
        ui->leFirmwareVersion2->setText(
                typeVersionText(info.hardwareType, info.versionMajor, info.versionMinor));
        ui->leProcessorModel2->setText(bytesToHex(info.processorModel.constData(),
                                                  info.processorModel.size(), false, true));
        ui->leSerialNumber2->setText(
                bytesToHex(info.serialNumber.constData(), info.serialNumber.size(), false, true));
    }
    // Reached after a failure as well, or the command controls would stay disabled.
    setCommandState(1);
}
