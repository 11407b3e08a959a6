#include "firmwarepage.h"

#include "carriedimage.h"
#include "commandfailure.h"
#include "packet.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "parts/eventlog.h"
#include "windowhelpers.h"

#include <QFrame>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

FirmwarePage::FirmwarePage(QWidget *page, const Context &context, QObject *parent)
    : CommandPage(context, parent)
    , writeMode(namedChild<QRadioButton>(page, "rbFirmware_Write"))
    , modes(namedChild<QStackedWidget>(page, "swFirmware"))
    , fileField(namedChild<QLineEdit>(page, "leFirmware_Write_File"))
    , openButton(namedChild<QPushButton>(page, "btnFirmware_Write_Open"))
    , externalVersion(namedChild<QLineEdit>(page, "leFirmware_Write_Version_External"))
    , internalVersion(namedChild<QLineEdit>(page, "leFirmware_Write_Version_Internal"))
    , bootloaderOn(namedChild<QProgressBar>(page, "pbFirmware_Write_BootloaderOn"))
    , writeProgress(namedChild<QProgressBar>(page, "pbFirmware_Write_WriteProcess"))
    , readProgress(namedChild<QProgressBar>(page, "pbFirmware_Write_ReadProcess"))
    , bootloaderOff(namedChild<QProgressBar>(page, "pbFirmware_Write_BootloaderOff"))
{
    setTabChain(namedChildren(page,
                              {"rbFirmware_Read", "rbFirmware_Write", "leFirmware_Read_Version",
                               "btnFirmware_Read_SaveAs", "rbFirmwareFile", "leFirmware_Write_File",
                               "btnFirmware_Write_Open", "leFirmware_Write_Version_External",
                               "rbFirmwareBundle", "leFirmware_Write_Version_Internal"}));
    // Only the carried images can be written: the choice of reading or
    // writing and of the image's source stays hidden.
    namedChild<QFrame>(page, "frame_13")->hide();
    namedChild<QFrame>(page, "frame_15")->hide();
    namedChild<QFrame>(page, "line_3")->hide();
    if (QLayout *layout = namedChild<QFrame>(page, "frame_17")->layout())
        layout->setContentsMargins(0, 0, 0, 0);

    connect(writeMode, &QRadioButton::toggled, this, [this](bool checked) {
        setBold(writeMode, checked);
        modes->setCurrentIndex(1);
    });
    connect(namedChild<QRadioButton>(page, "rbFirmwareBundle"), &QRadioButton::toggled, this,
            &FirmwarePage::resetProgress);
    writeMode->setChecked(true);
    namedChild<QRadioButton>(page, "rbFirmwareBundle")->setChecked(true);

    connect(context.bar, &CommandBar::cancel, this, [this] {
        if (running)
            running->cancel();
    });
    context.bar->addAbortGuard(this, [this] { return confirmAbort(); });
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
    if (!channel) {
        reportFailure(Protocol::CommandFailure::transport(Protocol::CommandBadDestination));
        finish();
        return;
    }

    auto *transfer = new FirmwareTransfer(channel, this);
    running = transfer;
    imageVersion.clear();
    unitText = QStringLiteral("%1:%2").arg(connection->unitAddress()).arg(connection->unitPort());
    started = false;
    abortConfirmed = false;
    transfer->watchRegistrations(connection->server());
    connect(transfer, &FirmwareTransfer::imageLoaded, this,
            [this](const QString &version, int chunks) {
                unitType = running ? running->hardwareType() : unitType;
                // The chunk bars show the whole transfer of this image.
                writeProgress->setMaximum(chunks);
                readProgress->setMaximum(chunks);
                internalVersion->setText(version);
                imageVersion = version;
            });
    connect(transfer, &FirmwareTransfer::stageChanged, this, &FirmwarePage::onStage);
    connect(transfer, &FirmwareTransfer::questionAsked, this, &FirmwarePage::ask);
    connect(transfer, &FirmwareTransfer::progress, this, &FirmwarePage::showProgress);
    connect(transfer, &FirmwareTransfer::finished, this, &FirmwarePage::onFinished);

    FirmwareTransfer::Target target;
    target.host = connection->unitAddress();
    target.port = connection->unitPort();
    target.deviceId = deviceId();
    target.pin = pin();
    transfer->start(target);
}

void FirmwarePage::onStage(FirmwareTransfer::Stage stage)
{
    // The unit is touched from the bootloader request on.
    if (stage == FirmwareTransfer::Stage::SwitchingOn && !started) {
        started = true;
        logTransfer(tr("начата."), false);
    }
    // The status bar tells the restart waits from the requests.
    const bool waiting = stage == FirmwareTransfer::Stage::WaitingOn
            || stage == FirmwareTransfer::Stage::WaitingOff;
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

void FirmwarePage::onFinished(const Protocol::CommandStatus &outcome)
{
    FirmwareTransfer *transfer = running;
    if (transfer) {
        unitType = transfer->hardwareType();
        const bool declined = transfer->declined();
        const bool mayBeInBootloader = transfer->mayBeInBootloader();
        running = nullptr;
        transfer->deleteLater();
        // Nothing is left to break off: the question goes, unanswered.
        if (abortQuestion)
            abortQuestion->done(QMessageBox::No);
        if (!outcome) {
            reportTransferFailure(outcome.failure(), mayBeInBootloader);
        } else if (declined) {
            // The operator said no: the unit was left as it was.
            logTransfer(tr("не начата: оператор отказался."), false);
            reportOutcome(StatusTexts::Outcome::Cancelled);
        } else {
            logTransfer(tr("завершена успешно."), false);
            reportSuccess();
            QMessageBox::information(window(), writeMode->text(), FirmwareTransfer::successText());
        }
    }
    finish();
}

void FirmwarePage::abandon()
{
    if (FirmwareTransfer *transfer = running) {
        const bool mayBeInBootloader = transfer->mayBeInBootloader();
        running = nullptr;
        transfer->disconnect(this);
        transfer->deleteLater();
        if (abortQuestion)
            abortQuestion->done(QMessageBox::No);
        const QString reason = abortConfirmed ? tr("не завершена: прервана оператором.")
                                              : tr("не завершена: соединение закрыто.");
        logTransfer(mayBeInBootloader ? reason + QLatin1Char(' ') + recoveryText() : reason, true);
        // The operator who chose to abort was told already; a connection
        // that went for another reason leaves the unit without a word else.
        if (mayBeInBootloader && !abortConfirmed && window() && window()->isVisible())
            ::showError(window(), tr("Загрузка прошивки прервана: соединение закрыто."),
                        recoveryText());
    }
}

bool FirmwarePage::confirmAbort()
{
    if (!running || !running->isRunning() || !running->mayBeInBootloader())
        return true;
    // Asked already (a second key while the question is open).
    if (abortQuestion)
        return false;
    QMessageBox box(QMessageBox::Warning, FirmwareTransfer::questionTitle(), abortQuestionText(),
                    QMessageBox::Yes | QMessageBox::No, window());
    box.button(QMessageBox::Yes)->setText(tr("Прервать"));
    box.button(QMessageBox::No)->setText(tr("Продолжить"));
    // One Enter or Esc lets the transfer go on.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    abortQuestion = &box;
    const bool abort = box.exec() == QMessageBox::Yes;
    abortQuestion = nullptr;
    // The transfer may have ended while the question was open: nothing to
    // abort then, and its outcome is what the operator sees.
    if (!abort || !running)
        return false;
    abortConfirmed = true;
    return true;
}

QString FirmwarePage::abortQuestionText()
{
    return tr("Прошивка не завершена; домофон останется в режиме загрузчика. Прервать?");
}

QString FirmwarePage::recoveryText()
{
    return tr("Домофон может остаться в режиме загрузчика. Чтобы восстановить его, запустите "
              "загрузку прошивки ещё раз: страница \"Прошивка\", \"Выполнить\".");
}

void FirmwarePage::logTransfer(const QString &what, bool failed)
{
    const QString image = imageVersion.isEmpty() ? QString() : QLatin1Char(' ') + imageVersion;
    const QString line = tr("Загрузка прошивки%1 в домофон %2 %3").arg(image, unitText, what);
    if (failed)
        context().log->logFailure(line);
    else
        context().log->logEvent(line);
}

void FirmwarePage::reportTransferFailure(const Protocol::CommandFailure &failure,
                                         bool mayBeInBootloader)
{
    reportOutcome(StatusTexts::outcomeOf(failure));
    if (failure.traced())
        context().log->traceText(failure.message());
    QString what = started ? tr("не завершена") : tr("не начата");
    if (failure.chunk() >= 0)
        what += tr(" (блок %1)").arg(failure.chunk());
    what += QStringLiteral(": ") + failure.message();
    if (mayBeInBootloader)
        what += QLatin1Char(' ') + recoveryText();
    logTransfer(what, true);

    ::showError(window(), failure.message(), mayBeInBootloader ? recoveryText() : QString());
}
