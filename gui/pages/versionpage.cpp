#include "versionpage.h"

#include "commands.h"
#include "parts/registrationpanel.h"

#include <QLabel>
#include <QLineEdit>

#include "ui_mainwindow.h"

VersionPage::VersionPage(const Ui::MainWindow &form, const Context &context, QObject *parent)
    : CommandPage(context, parent)
    , versionField(form.leFirmwareVersion2)
    , processorField(form.leProcessorModel2)
    , serialField(form.leSerialNumber2)
{
    // The processor model and the serial number are read but not shown.
    form.label_17->hide();
    processorField->hide();
    form.label_18->hide();
    serialField->hide();
}

QString VersionPage::bytesToHex(const char *data, int length, bool reversed, bool upperCase)
{
    if (!data || length <= 0)
        return QString();
    static const char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(length * 2);
    for (int i = 0; i < length; ++i) {
        const auto byte = quint8(data[reversed ? length - 1 - i : i]);
        text.append(QLatin1Char(digits[byte >> 4]));
        text.append(QLatin1Char(digits[byte & 0x0F]));
    }
    return upperCase ? text.toUpper() : text;
}

void VersionPage::execute()
{
    if (!checkRegistered())
        return;
    begin();
    send(requestHeader(Protocol::CommandQueryVersion),
         [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); });
}

void VersionPage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    Protocol::VersionInfo info;
    if (!answerAccepted(error, datagram)) {
        // reported
    } else if (!Protocol::parseVersionAnswer(datagram, &info)) {
        showError(tr("Неверный размер пакета положительного ответа."));
    } else {
        versionField->setText(RegistrationPanel::typeVersionText(
                info.hardwareType, info.versionMajor, info.versionMinor));
        processorField->setText(bytesToHex(info.processorModel.constData(),
                                           info.processorModel.size(), false, true));
        serialField->setText(
                bytesToHex(info.serialNumber.constData(), info.serialNumber.size(), false, true));
    }
    finish();
}
