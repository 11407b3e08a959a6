#pragma once

// The firmware page ("Прошивка"): loads the image carried for the unit's
// hardware type through its bootloader with read-back verification. The
// transfer itself is the FirmwareTransfer of protocol/; the page starts it,
// asks the operator its question, shows its progress on the four bars and
// reports its end. Firmware traffic is not traced in the event list.

#include "commandpage.h"
#include "firmwaretransfer.h"

#include <QPointer>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace Ui {
class MainWindow;
}

class FirmwarePage : public CommandPage
{
    Q_OBJECT

public:
    FirmwarePage(const Ui::MainWindow &form, const Context &context, QObject *parent);

    void execute() override;

    // The hardware type of the last transfer's version answer.
    quint8 hardwareType() const { return unitType; }
    // The transfer that runs, if one does.
    FirmwareTransfer *transfer() const { return running; }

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
};
