#pragma once

// The firmware page ("Прошивка"): loads the image carried for the unit's
// hardware type through its bootloader with read-back verification. The
// transfer itself is the FirmwareTransfer of protocol/; the page starts it,
// asks the operator its question, shows its progress on the four bars and
// reports its end. Firmware traffic is not traced in the event list; each
// transfer leaves one line of its start and one of its end there (and so in
// the log file). Once the unit's bootloader may be on, breaking the transfer
// off asks first, and an end without success says how to recover.

#include "commandpage.h"
#include "firmwaretransfer.h"

#include <QPointer>

class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;

class FirmwarePage : public CommandPage
{
    Q_OBJECT

public:
    // `page` holds the page's widgets, found by their object names.
    FirmwarePage(QWidget *page, const Context &context, QObject *parent);

    void execute() override;

    // The hardware type of the last transfer's version answer.
    quint8 hardwareType() const { return unitType; }
    // The transfer that runs, if one does.
    FirmwareTransfer *transfer() const { return running; }

    // While the unit may be in its bootloader, asks the operator whether the
    // transfer may be broken off ("continue" is the default); true when
    // nothing would be lost or the operator chose to abort.
    bool confirmAbort();

    // The question that confirmAbort() puts, and what an end without
    // success adds when the unit may be left in its bootloader.
    static QString abortQuestionText();
    static QString recoveryText();

public slots:
    // A registration of a unit of `hardwareType` was accepted.
    void onRegistered(quint8 hardwareType);

private:
    void resetProgress();
    void onStage(FirmwareTransfer::Stage stage);
    void ask(const FirmwareTransfer::Question &question);
    void showProgress(FirmwareTransfer::Bar bar, int value);
    void onFinished(const Protocol::CommandStatus &outcome);
    void abandon();
    // The transfer's line in the event list: `what` after its image and unit.
    void logTransfer(const QString &what, bool failed);
    void reportTransferFailure(const Protocol::CommandFailure &failure, bool mayBeInBootloader);

    QRadioButton *writeMode;
    QStackedWidget *modes;
    QLineEdit *fileField;
    QPushButton *openButton;
    QLineEdit *externalVersion;
    QLineEdit *internalVersion;
    QProgressBar *bootloaderOn;
    QProgressBar *writeProgress;
    QProgressBar *readProgress;
    QProgressBar *bootloaderOff;
    QPointer<FirmwareTransfer> running;
    quint8 unitType = 0;
    // The transfer's image version and unit, for its lines.
    QString imageVersion;
    QString unitText;
    bool started = false;
    QPointer<QMessageBox> abortQuestion;
    bool abortConfirmed = false;
};
