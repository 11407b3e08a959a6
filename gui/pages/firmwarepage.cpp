/*
 * Runs one firmware transfer at a time and mirrors it in the widgets. execute() creates the
 * transfer, connects its signals to the page and starts it; from then on the signals drive the
 * bars, the question and the end. `running` is the shared state: it is set before the start and
 * cleared by onFinished() or abandon(), and the handlers that can run without a transfer test it
 * first.
 */
#include "firmwarepage.h"

#include "carriedimage.h"
#include "commandfailure.h"
#include "packet.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "windowhelpers.h"

#include <QFrame>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include "ui_mainwindow.h"

FirmwarePage::FirmwarePage(const Ui::MainWindow &form, const Context &context, QObject *parent)
    : CommandPage(context, parent)
    , writeMode(form.rbFirmware_Write)
    , modes(form.swFirmware)
    , fileField(form.leFirmware_Write_File)
    , openButton(form.btnFirmware_Write_Open)
    , externalVersion(form.leFirmware_Write_Version_External)
    , internalVersion(form.leFirmware_Write_Version_Internal)
    , bootloaderOn(form.pbFirmware_Write_BootloaderOn)
    , writeProgress(form.pbFirmware_Write_WriteProcess)
    , readProgress(form.pbFirmware_Write_ReadProcess)
    , bootloaderOff(form.pbFirmware_Write_BootloaderOff)
{
    // Only the carried images can be written: the choice of reading or
    // writing and of the image's source stays hidden.
    form.frame_13->hide();
    form.frame_15->hide();
    form.line_3->hide();
    if (QLayout *layout = form.frame_17->layout())
        layout->setContentsMargins(0, 0, 0, 0);

    // The stack goes to page 1 whichever way the button toggles; only the bold type follows
    // `checked`.
    connect(writeMode, &QRadioButton::toggled, this, [this](bool checked) {
        setBold(writeMode, checked);
        modes->setCurrentIndex(1);
    });
    connect(form.rbFirmwareBundle, &QRadioButton::toggled, this, &FirmwarePage::resetProgress);
    // Checked after the connections are made, so that a button changing state here runs its
    // handler and sets up the bold type, the page and the empty bars.
    writeMode->setChecked(true);
    form.rbFirmwareBundle->setChecked(true);

    connect(context.bar, &CommandBar::cancel, this, [this] {
        if (running)
            running->cancel();
    });
    // The connection went: there is nobody left to talk to, so the transfer
    // just stops, without a word.
    connect(context.connection, &ConnectionPanel::closed, this, &FirmwarePage::abandon);
}

void FirmwarePage::onRegistered(quint8 hardwareType)
{
    // Shows the version carried for this type ahead of a transfer; imageLoaded later puts the
    // loaded image's version in the same field.
    internalVersion->setText(Protocol::carriedImageVersion(hardwareType));
}

void FirmwarePage::resetProgress()
{
    externalVersion->setText(QStringLiteral("?"));
    fileField->clear();
    fileField->setEnabled(false);
    openButton->setEnabled(false);
    for (QProgressBar *bar : {bootloaderOn, writeProgress, readProgress, bootloaderOff})
        bar->setValue(0);
    // The two restart bars have a fixed range. The two chunk bars get theirs when an image is
    // loaded, since it depends on the image's size.
    bootloaderOn->setMaximum(FirmwareTransfer::WaitBarMaximum);
    bootloaderOff->setMaximum(FirmwareTransfer::WaitBarMaximum);
}

void FirmwarePage::execute()
{
    if (!checkRegistered())
        return;
    begin();
    ConnectionPanel *connection = context().connection;
    CommandChannel *channel = connection->channel();
    // begin() has already run, so a missing channel must be reported and finished here; no
    // transfer exists yet that could do it.
    if (!channel) {
        reportFailure(Protocol::CommandFailure::transport(Protocol::CommandBadDestination));
        finish();
        return;
    }

    auto *transfer = new FirmwareTransfer(channel, this);
    // Set before the start because the handlers below reach the transfer through this pointer. The
    // page is also its parent, so a transfer still running is destroyed with the page.
    running = transfer;
    transfer->watchRegistrations(connection->server());
    connect(transfer, &FirmwareTransfer::imageLoaded, this,
            [this](const QString &version, int chunks) {
                // With no transfer the previous type is kept. With 500 chunks both bars end at
                // 500, so a progress value of 250 stands half way when they start at 0.
                unitType = running ? running->hardwareType() : unitType;
                // The chunk bars show the whole transfer of this image.
                writeProgress->setMaximum(chunks);
                readProgress->setMaximum(chunks);
                internalVersion->setText(version);
            });
    connect(transfer, &FirmwareTransfer::stageChanged, this, &FirmwarePage::onStage);
    connect(transfer, &FirmwareTransfer::questionAsked, this, &FirmwarePage::ask);
    connect(transfer, &FirmwareTransfer::progress, this, &FirmwarePage::showProgress);
    connect(transfer, &FirmwareTransfer::finished, this, &FirmwarePage::onFinished);

    // Address, port, number and PIN are collected once, here, and handed over together.
    FirmwareTransfer::Target target;
    target.host = connection->unitAddress();
    target.port = connection->unitPort();
    target.deviceId = deviceId();
    target.pin = pin();
    // Started last, so that a signal emitted from within start() already finds its handler.
    transfer->start(target);
}

void FirmwarePage::onStage(FirmwareTransfer::Stage stage)
{
    // The status bar tells the restart waits from the requests.
    const bool waiting = stage == FirmwareTransfer::Stage::WaitingOn
            || stage == FirmwareTransfer::Stage::WaitingOff;
    // Any stage but the two waits passes 0, so the bar is also told when a wait is over.
    context().bar->reportRestartWait(waiting && running ? running->longestRestartWaitMs() : 0);
}

void FirmwarePage::ask(const FirmwareTransfer::Question &question)
{
    // No unless the operator chooses Yes: one Enter must not start a flash.
    const bool proceed =
            QMessageBox::question(window(), FirmwareTransfer::questionTitle(), question.text,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    // The message box runs its own event loop, in which the connection can close and abandon() can
    // clear `running`. The answer then has no receiver and is dropped.
    if (running)
        running->answerQuestion(proceed);
}

void FirmwarePage::showProgress(FirmwareTransfer::Bar bar, int value)
{
    switch (bar) {
    case FirmwareTransfer::Bar::BootloaderOn:
        bootloaderOn->setValue(value);
        break;
    case FirmwareTransfer::Bar::Write:
        writeProgress->setValue(value);
        break;
    // Verification reads the image back, so its progress goes to the read bar.
    case FirmwareTransfer::Bar::Verify:
        readProgress->setValue(value);
        break;
    case FirmwareTransfer::Bar::BootloaderOff:
        bootloaderOff->setValue(value);
        break;
    }
}

// The transfer's type and refusal are read first, then the page lets go of it, and only then is
// the result shown. A failure takes precedence over a refusal, and a success is what remains when
// neither applies.
void FirmwarePage::onFinished(const Protocol::CommandStatus &outcome)
{
    FirmwareTransfer *transfer = running;
    if (transfer) {
        unitType = transfer->hardwareType();
        const bool declined = transfer->declined();
        // Cleared before the success box below opens its event loop: a cancel or a closed
        // connection during it finds no transfer to act on.
        running = nullptr;
        // Deleted later, not at once, because this slot is called from the transfer's own signal.
        transfer->deleteLater();
        if (!outcome) {
            reportFailure(outcome.failure());
        } else if (declined) {
            // The operator said no: the unit was left as it was.
            reportOutcome(StatusTexts::Outcome::Cancelled);
        } else {
            reportSuccess();
            QMessageBox::information(window(), writeMode->text(), FirmwareTransfer::successText());
        }
    }
    // Reached once the operator has closed the success box, since that call blocks.
    finish();
}

void FirmwarePage::abandon()
{
    if (FirmwareTransfer *transfer = running) {
        running = nullptr;
        // Cuts the transfer's connections to this page, so nothing it emits before its deletion
        // can reach the bars or onFinished(). Without a running transfer the whole method does
        // nothing.
        transfer->disconnect(this);
        transfer->deleteLater();
    }
}
