#pragma once

// The firmware page ("Прошивка"): loads the image carried for the unit's
// hardware type through its bootloader and reads every chunk back for
// comparison. The transfer is a chain of one request and one answer per
// step: version query, bootloader on, chunk writes, chunk reads, bootloader
// off, with a wait for the unit's restart after each bootloader switch.
// Firmware traffic is not traced in the event list.

#include "commandpage.h"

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
    // What the outcome of one request of the chain does to the transfer.
    void handleAnswer(qint32 error, const QByteArray &datagram);

    // The hardware type of the last version answer of a transfer.
    quint8 hardwareType() const { return unitType; }
    // "major.minor" of the image carried for the type, "?" without one.
    static QString carriedImageVersion(quint8 hardwareType);

public slots:
    // A registration of a unit of `hardwareType` was accepted.
    void onRegistered(quint8 hardwareType);

private:
    void resetProgress();
    void sendRequest(const QByteArray &request);
    void sendBootloader(bool on);
    void sendChunkWrite(int chunk);
    void sendChunkRead(int chunk);
    bool restartWait(QProgressBar *bar);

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
    quint8 unitType = 0;
    QByteArray image;
    qint64 lastRegistrationMs = 0;
};
