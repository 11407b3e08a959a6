/*
 * Asks the unit for its version data and puts the answer into the form's fields. execute() sends
 * one request, and the callback hands its outcome to handleAnswer(), which reports success or
 * failure and in both cases ends the command with finish().
 */
#include "versionpage.h"

#include "versioncommand.h"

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

void VersionPage::execute()
{
    if (!checkRegistered())
        return;
    // Only after the registration check, so a refused command leaves nothing that finish() would
    // have to end.
    begin();
    send(Protocol::versionRequest(deviceId(), pin(), now()),
         [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); });
}

void VersionPage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    traceAnswer(error, datagram);
    const Protocol::CommandResult<Protocol::VersionReport> result =
            Protocol::readVersionAnswer(error, datagram);
    // On a failure the fields keep the values of the last successful answer.
    if (!result) {
        reportFailure(result.failure());
    } else {
        reportSuccess();
        versionField->setText(result.value().typeVersion);
        processorField->setText(result.value().processorModel);
        serialField->setText(result.value().serialNumber);
    }
    finish();
}
