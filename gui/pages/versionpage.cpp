/*
 * Runs one version query at a time from request to display. execute() sends the request only for a
 * registered unit, and the reply comes back through the callback to handleAnswer(), which decodes
 * it and fills the fields.
 */
#include "versionpage.h"

#include "versioncommand.h"
#include "windowhelpers.h"

#include <QLabel>
#include <QLineEdit>

VersionPage::VersionPage(QWidget *page, const Context &context, QObject *parent)
    : CommandPage(context, parent)
    , versionField(namedChild<QLineEdit>(page, "leFirmwareVersion2"))
    , processorField(namedChild<QLineEdit>(page, "leProcessorModel2"))
    , serialField(namedChild<QLineEdit>(page, "leSerialNumber2"))
{
    // The two fields hidden below may stay in the chain, since Qt passes over hidden widgets when
    // Tab moves the focus.
    setTabChain({versionField, processorField, serialField});
    // The processor model and the serial number are read but not shown.
    namedChild<QLabel>(page, "label_17")->hide();
    processorField->hide();
    namedChild<QLabel>(page, "label_18")->hide();
    serialField->hide();
}

void VersionPage::execute()
{
    if (!checkRegistered())
        return;
    begin();
    send(Protocol::versionRequest(deviceId(), pin(), now()),
         [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); });
}

void VersionPage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    traceAnswer(error, datagram);
    const Protocol::CommandResult<Protocol::VersionReport> result =
            Protocol::readVersionAnswer(error, datagram);
    if (!result) {
        // A failure leaves the three fields untouched, so result.value() is read only after a
        // successful decode.
        reportFailure(result.failure());
    } else {
        reportSuccess();
        versionField->setText(result.value().typeVersion);
        processorField->setText(result.value().processorModel);
        serialField->setText(result.value().serialNumber);
    }
    // Reached on failure and success alike, to match the begin() in execute().
    finish();
}
