// The firmware page: loads the carried image for the unit's hardware type
// through its bootloader and reads every chunk back for comparison. The chain
// is one request and one answer per step, all answered by
// onFirmwareWriteAnswer; firmware traffic is not traced in the event list.
#include "mainwindow.h"

#include "commands.h"
#include "windowhelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>

#include <cstring>

#include "ui_mainwindow.h"

namespace {

// The image carried for a hardware type: resource path and exact size.
struct CarriedImage
{
    // A null path marks a hardware type without an image. Callers test it before they use the
    // size.
    const char *path = nullptr;
    int size = 0;
};

// Neighbouring types share an image: 1 and 2 get the 32768-byte file, while 3 to 7 get files of
// 65536 bytes. Types such as 0 or 8 return the empty default.
CarriedImage carriedImageFor(quint8 hardwareType)
{
    switch (hardwareType) {
    case 1:
    case 2:
        return {":/firmware/dormikon_1_2.bin", 32768};
    case 3:
    case 4:
        return {":/firmware/dormikon_3_4.bin", 65536};
    case 5:
    case 6:
        return {":/firmware/dormikon_5_6.bin", 65536};
    case 7:
        return {":/firmware/dormikon_7.bin", 65536};
    default:
        return {};
    }
}

// An image carries its version in its last two bytes: major, then minor.
quint8 imageMajor(const QByteArray &image)
{
    // Needs an image of at least two bytes. The callers make sure of it by comparing the size with
    // the carried one first. The cast keeps bytes above 127 from turning negative.
    return quint8(image.at(image.size() - 2));
}

quint8 imageMinor(const QByteArray &image)
{
    return quint8(image.at(image.size() - 1));
}

QString imageVersionText(const QByteArray &image)
{
    // Last bytes 2 and 5 give "2.5".
    return QStringLiteral("%1.%2").arg(imageMajor(image)).arg(imageMinor(image));
}

// One step more than the 30 seconds restartWait can count, so the bar fills up only when its
// caller sets this value after the wait.
constexpr int BootloaderWaitBarMaximum = 31;
constexpr qint64 RestartWaitMs = 30000;

// Text form of the slot, not checked by the compiler: keep it in step with the declaration of
// onFirmwareWriteAnswer.
const char firmwareAnswerSlot[] = "1onFirmwareWriteAnswer(const qint32&, const QByteArray&)";

} // namespace

// Looks up the version without touching firmwareWriteImage, so it does not disturb the image of a
// transfer. An unknown type, a file that does not open and a wrong size all give "?".
QString MainWindow::carriedImageVersion(quint8 hardwareType)
{
    const CarriedImage carried = carriedImageFor(hardwareType);
    if (!carried.path)
        return QStringLiteral("?");
    QFile file(QLatin1String(carried.path));
    if (!file.open(QIODevice::ReadOnly) || file.size() != carried.size)
        return QStringLiteral("?");
    const QByteArray image = file.readAll();
    // Checked again after reading, because readAll returns fewer bytes when a read fails, and the
    // version is taken from the end of the data.
    if (image.size() != carried.size)
        return QStringLiteral("?");
    return imageVersionText(image);
}

void MainWindow::on_rbFirmware_Write_toggled(bool checked)
{
    setBold(ui->rbFirmware_Write, checked);
    ui->swFirmware->setCurrentIndex(1);
}

// The argument is ignored, so checking and unchecking both reset the page. Only the bootloader
// bars get their maximum here; the chunk bars get theirs once the image size is known.
void MainWindow::on_rbFirmwareBundle_toggled(bool)
{
    ui->leFirmware_Write_Version_External->setText(QStringLiteral("?"));
    ui->leFirmware_Write_File->clear();
    ui->leFirmware_Write_File->setEnabled(false);
    ui->btnFirmware_Write_Open->setEnabled(false);
    ui->pbFirmware_Write_BootloaderOn->setValue(0);
    ui->pbFirmware_Write_WriteProcess->setValue(0);
    ui->pbFirmware_Write_ReadProcess->setValue(0);
    ui->pbFirmware_Write_BootloaderOff->setValue(0);
    ui->pbFirmware_Write_BootloaderOn->setMaximum(BootloaderWaitBarMaximum);
    ui->pbFirmware_Write_BootloaderOff->setMaximum(BootloaderWaitBarMaximum);
}

// Starts the chain with a version query. Its answer brings the hardware type that selects the
// image, and nothing is written before the user has agreed there.
void MainWindow::onFirmware()
{
    if (!checkRegistered())
        return;
    setCommandState(2);
    sendFirmwareRequest(Protocol::buildRequestHeader(
            Protocol::CommandQueryVersion, quint16(deviceId()), pinValue(ui->dsbSendDevicePassword),
            QDateTime::currentMSecsSinceEpoch()));
}

// Every step of the chain goes out through here. The slot is announced before the request is sent,
// so that a receiver is in place when the answer comes.
void MainWindow::sendFirmwareRequest(const QByteArray &request)
{
    emit connectRecvCommand(this, firmwareAnswerSlot);
    emit sendCommand(deviceAddress(), devicePort(), request, Protocol::Answer);
}

void MainWindow::sendBootloader(bool on)
{
    QByteArray request = Protocol::buildRequestHeader(
            Protocol::CommandBootloader, quint16(deviceId()), pinValue(ui->dsbSendDevicePassword),
            QDateTime::currentMSecsSinceEpoch());
    // The parameter is one byte, 1 for on and 0 for off. The answer handler tells the two apart by
    // its byte 22.
    request.append(char(on ? 1 : 0));
    sendFirmwareRequest(request);
}

void MainWindow::sendChunkWrite(int chunk)
{
    // Callers only pass chunk numbers of the image.
    QByteArray request = Protocol::buildRequestHeader(
            Protocol::CommandWriteChunk, quint16(deviceId()), pinValue(ui->dsbSendDevicePassword),
            QDateTime::currentMSecsSinceEpoch());
    // The number travels as a single byte, so chunks 0 to 255 can be addressed.
    request.append(char(chunk));
    // Chunk 3 starts at 3 * ChunkSize. The data follows the number directly, the same layout the
    // read answer is compared in.
    request.append(firmwareWriteImage.mid(chunk * Protocol::ChunkSize, Protocol::ChunkSize));
    sendFirmwareRequest(request);
}

void MainWindow::sendChunkRead(int chunk)
{
    QByteArray request = Protocol::buildRequestHeader(
            Protocol::CommandReadChunk, quint16(deviceId()), pinValue(ui->dsbSendDevicePassword),
            QDateTime::currentMSecsSinceEpoch());
    request.append(char(chunk));
    sendFirmwareRequest(request);
}

// Returns true when the wait is over, either through a new registration or because the 30 s ran
// out, and the caller then goes on. False means cancelled or closed, and the caller must simply
// return, as the state has been dealt with here.
bool MainWindow::restartWait(QProgressBar *bar)
{
    // Waits for the unit to register again after a bootloader switch, at most
    // 30 s, keeping the window and the registrations going meanwhile.
    QElapsedTimer timer;
    timer.start();
    // Any change from this noted value ends the wait, so it must be taken before datagrams are
    // read in the loop.
    const qint64 notedRegistration = lastRegistrationMs;
    bool cancelled = cancelRequested;
    while (!cancelled && timer.elapsed() < RestartWaitMs
           && lastRegistrationMs == notedRegistration) {
        // Counts the second that has begun: 4200 ms gives 5.
        const int seconds = int(timer.elapsed() / 1000) + 1;
        // The bar only moves forward, also from the 1 the caller has set.
        if (seconds > bar->value())
            bar->setValue(seconds);
        // A short pause keeps the loop from using a whole processor core while datagrams are still
        // picked up quickly.
        QThread::msleep(1);
        // This loop holds up the normal event loop, so pending datagrams are asked for by hand.
        // Without that a new registration could go unnoticed until the time is up.
        emit readPendingDatagrams();
        processAndFlush();
        flushWindowSystem();
        // The connection was closed meanwhile (the window is closing): there
        // is nobody left to talk to, so the transfer just stops.
        if (workerThreads.isEmpty())
            return false;
        // Read again after events were processed, since that is when a cancel request can come in.
        cancelled = cancelRequested;
    }
    if (cancelled) {
        // A cancel is reported through the same check as a transport error.
        checkTransportError(Protocol::CommandCancelled);
        setCommandState(1);
        return false;
    }
    return true;
}

// Each answer starts the next request: version, bootloader on, chunks written, chunks read back,
// bootloader off. The checks before the switch apply to all steps, and an ending sets state 1,
// either through fail, directly or in restartWait.
void MainWindow::onFirmwareWriteAnswer(const qint32 &error, const QByteArray &datagram)
{
    const auto fail = [this](const QString &text) {
        QMessageBox::critical(this, tr("Ошибка"), text, QMessageBox::Ok);
        setCommandState(1);
    };

    // Tested first, before anything is read from the datagram.
    if (!checkTransportError(error)) {
        setCommandState(1);
        return;
    }
    // Has to come before the result code and the command byte are read, as both lie at fixed
    // offsets.
    if (datagram.size() <= Protocol::RequestHeaderSize) {
        fail(tr("Неверный размер пакета ответа."));
        return;
    }
    if (!checkResultCode(quint8(datagram.at(Protocol::ResultCodeOffset)))) {
        setCommandState(1);
        return;
    }

    // Zero until a version answer has loaded an image, so a read answer without an image fails the
    // range test below.
    const int chunkCount = firmwareWriteImage.size() / Protocol::ChunkSize;
    // Byte 2 names the command being answered and so tells which step of the chain is done.
    switch (quint8(datagram.at(2))) {
    case Protocol::CommandQueryVersion: {
        if (datagram.size() < Protocol::VersionAnswerMinSize) {
            fail(tr("Неверный размер пакета положительного ответа команды запроса версии."));
            return;
        }
        hardwareType = quint8(datagram.at(22));
        const CarriedImage carried = carriedImageFor(hardwareType);
        if (!carried.path) {
            fail(tr("Неизвестный тип домофона '%1'").arg(hardwareType));
            return;
        }

        // The old image is dropped before the new one is opened, so a failure here does not leave
        // an earlier image behind.
        firmwareWriteImage.clear();
        ui->pbFirmware_Write_BootloaderOn->setValue(0);
        ui->pbFirmware_Write_WriteProcess->setValue(0);
        ui->pbFirmware_Write_ReadProcess->setValue(0);
        ui->pbFirmware_Write_BootloaderOff->setValue(0);

        QFile file(QLatin1String(carried.path));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(tr("Ошибка открытия файла: \"%1\".").arg(file.errorString()));
            return;
        }
        firmwareWriteImage = file.readAll();
        file.close();
        // The exact size also protects the later steps, which take the version from the last two
        // bytes and the chunk count from the length.
        if (firmwareWriteImage.size() != carried.size) {
            firmwareWriteImage.clear();
            fail(tr("Неверный размер файла."));
            return;
        }

        // The chunk bars show the whole transfer of this image.
        const int chunks = firmwareWriteImage.size() / Protocol::ChunkSize;
        ui->pbFirmware_Write_WriteProcess->setMaximum(chunks);
        ui->pbFirmware_Write_ReadProcess->setMaximum(chunks);
        ui->leFirmware_Write_Version_Internal->setText(imageVersionText(firmwareWriteImage));

        const quint8 unitMajor = quint8(datagram.at(23));
        const quint8 unitMinor = quint8(datagram.at(24));
        const quint8 major = imageMajor(firmwareWriteImage);
        const quint8 minor = imageMinor(firmwareWriteImage);
        // Major in the high byte and minor in the low byte let one comparison order both: 2.5
        // becomes 517 and 2.10 becomes 522, so 2.10 is the newer one.
        const quint16 unitVersion = quint16(unitMajor * 256 + unitMinor);
        const quint16 imageVersion = quint16(major * 256 + minor);
        QString line;
        // Version 0.0 is taken as a unit already in its bootloader, so it is tested before the
        // versions are compared.
        if (unitVersion == 0)
            line = tr("Домофон в режиме загрузки прошивки. Обновление рекомендуется.");
        else if (unitVersion == imageVersion)
            line = tr("Версия прошивки в домофоне '%1.%2' и программе '%3.%4' совпадают. "
                      "Обновление не требуется.");
        else if (imageVersion < unitVersion)
            line = tr("Версия прошивки в домофоне '%1.%2' выше чем в программе '%3.%4'. "
                      "Обновление не рекомендуется.");
        else
            line = tr("Версия прошивки в домофоне '%1.%2' ниже чем в программе '%3.%4'. "
                      "Обновление рекомендуется.");
        // The text for version 0 has no placeholders, so it is left as it is. The others take unit
        // version first, then image version.
        if (unitVersion != 0)
            line = line.arg(unitMajor).arg(unitMinor).arg(major).arg(minor);

        const QString question =
                QStringList {line, QString(), tr("Загрузить прошивку в домофон?")}.join(
                        QLatin1Char('\n'));
        if (QMessageBox::question(this, tr("Загрузка прошивки"), question,
                                  QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes) {
            // Declining ends the chain before the bootloader is switched on.
            setCommandState(1);
            return;
        }
        sendBootloader(true);
        return;
    }

    case Protocol::CommandBootloader:
        if (datagram.size() < Protocol::BootloaderAnswerMinSize) {
            fail(tr("Неверный размер ответа команды загрузчика."));
            return;
        }
        // Both switches are answered with the same command. A nonzero byte 22 means the bootloader
        // is now on and writing can start; zero means the unit has left it and the chain is
        // finished.
        if (datagram.at(22) != 0) {
            ui->pbFirmware_Write_BootloaderOn->setValue(1);
            // Chunks are sent only after this wait, as the unit restarts into its bootloader
            // first.
            if (!restartWait(ui->pbFirmware_Write_BootloaderOn))
                return;
            ui->pbFirmware_Write_BootloaderOn->setValue(BootloaderWaitBarMaximum);
            sendChunkWrite(0);
        } else {
            ui->pbFirmware_Write_BootloaderOff->setValue(1);
            if (!restartWait(ui->pbFirmware_Write_BootloaderOff))
                return;
            ui->pbFirmware_Write_BootloaderOff->setValue(BootloaderWaitBarMaximum);
            QMessageBox::information(this, ui->rbFirmware_Write->text(),
                                     tr("Операция выполнена успешно."));
            setCommandState(1);
        }
        return;

    case Protocol::CommandWriteChunk: {
        if (datagram.size() < Protocol::ChunkWriteAnswerMinSize) {
            fail(tr("Неверный размер ответа команды записи прошивки."));
            return;
        }
        const int written = quint8(datagram.at(22));
        // Chunk numbers start at 0, so the bar shows the number plus one and is full after the
        // last chunk.
        ui->pbFirmware_Write_WriteProcess->setValue(written + 1);
        // The next number comes from the answer and not from a counter kept here. With 128 chunks,
        // answer 126 sends chunk 127, and answer 127 starts reading back at chunk 0.
        if (written < chunkCount - 1)
            sendChunkWrite(written + 1);
        else
            sendChunkRead(0);
        return;
    }

    case Protocol::CommandReadChunk: {
        if (datagram.size() < Protocol::ChunkReadAnswerMinSize) {
            fail(tr("Неверный размер ответа команды чтения прошивки."));
            return;
        }
        // A chunk number outside the image counts as a difference.
        const int chunk = quint8(datagram.at(22));
        // The range test stands first so that memcmp never reads behind the image. The chunk data
        // begins at offset 23, right after the number.
        const bool same = chunk < chunkCount
                && std::memcmp(datagram.constData() + 23,
                               firmwareWriteImage.constData() + chunk * Protocol::ChunkSize,
                               size_t(Protocol::ChunkSize))
                        == 0;
        // The first difference ends the chain, and the remaining chunks are not read.
        if (!same) {
            fail(tr("Ошибка сравнения прошивки."));
            return;
        }
        ui->pbFirmware_Write_ReadProcess->setValue(chunk + 1);
        // The bootloader is switched off only after the last chunk has matched.
        if (chunk < chunkCount - 1)
            sendChunkRead(chunk + 1);
        else
            sendBootloader(false);
        return;
    }

    // An answer to any other command ends the chain without a message.
    default:
        setCommandState(1);
        return;
    }
}
