#include "firmwarepage.h"

#include "commandchannel.h"
#include "commands.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "windowhelpers.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLayout>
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
    const char *path = nullptr;
    int size = 0;
};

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
    return quint8(image.at(image.size() - 2));
}

quint8 imageMinor(const QByteArray &image)
{
    return quint8(image.at(image.size() - 1));
}

QString imageVersionText(const QByteArray &image)
{
    return QStringLiteral("%1.%2").arg(imageMajor(image)).arg(imageMinor(image));
}

constexpr int BootloaderWaitBarMaximum = 31;
constexpr qint64 RestartWaitMs = 30000;

} // namespace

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

    connect(writeMode, &QRadioButton::toggled, this, [this](bool checked) {
        setBold(writeMode, checked);
        modes->setCurrentIndex(1);
    });
    connect(form.rbFirmwareBundle, &QRadioButton::toggled, this, &FirmwarePage::resetProgress);
    writeMode->setChecked(true);
    form.rbFirmwareBundle->setChecked(true);
}

QString FirmwarePage::carriedImageVersion(quint8 hardwareType)
{
    const CarriedImage carried = carriedImageFor(hardwareType);
    if (!carried.path)
        return QStringLiteral("?");
    QFile file(QLatin1String(carried.path));
    if (!file.open(QIODevice::ReadOnly) || file.size() != carried.size)
        return QStringLiteral("?");
    const QByteArray image = file.readAll();
    if (image.size() != carried.size)
        return QStringLiteral("?");
    return imageVersionText(image);
}

void FirmwarePage::onRegistered(quint8 hardwareType)
{
    lastRegistrationMs = QDateTime::currentMSecsSinceEpoch();
    internalVersion->setText(carriedImageVersion(hardwareType));
}

void FirmwarePage::resetProgress()
{
    externalVersion->setText(QStringLiteral("?"));
    fileField->clear();
    fileField->setEnabled(false);
    openButton->setEnabled(false);
    bootloaderOn->setValue(0);
    writeProgress->setValue(0);
    readProgress->setValue(0);
    bootloaderOff->setValue(0);
    bootloaderOn->setMaximum(BootloaderWaitBarMaximum);
    bootloaderOff->setMaximum(BootloaderWaitBarMaximum);
}

void FirmwarePage::execute()
{
    if (!checkRegistered())
        return;
    begin();
    sendRequest(requestHeader(Protocol::CommandQueryVersion));
}

void FirmwarePage::sendRequest(const QByteArray &request)
{
    send(
            request,
            [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); }, false);
}

void FirmwarePage::sendBootloader(bool on)
{
    QByteArray request = requestHeader(Protocol::CommandBootloader);
    request.append(char(on ? 1 : 0));
    sendRequest(request);
}

void FirmwarePage::sendChunkWrite(int chunk)
{
    // Callers only pass chunk numbers of the image.
    QByteArray request = requestHeader(Protocol::CommandWriteChunk);
    request.append(char(chunk));
    request.append(image.mid(chunk * Protocol::ChunkSize, Protocol::ChunkSize));
    sendRequest(request);
}

void FirmwarePage::sendChunkRead(int chunk)
{
    QByteArray request = requestHeader(Protocol::CommandReadChunk);
    request.append(char(chunk));
    sendRequest(request);
}

bool FirmwarePage::restartWait(QProgressBar *bar)
{
    // Waits for the unit to register again after a bootloader switch, at most
    // 30 s, keeping the window and the registrations going meanwhile.
    QElapsedTimer timer;
    timer.start();
    const qint64 notedRegistration = lastRegistrationMs;
    bool cancelled = context().bar->isCancelRequested();
    while (!cancelled && timer.elapsed() < RestartWaitMs
           && lastRegistrationMs == notedRegistration) {
        const int seconds = int(timer.elapsed() / 1000) + 1;
        if (seconds > bar->value())
            bar->setValue(seconds);
        QThread::msleep(1);
        if (CommandChannel *channel = context().connection->channel())
            channel->readPendingDatagrams();
        processAndFlush();
        flushWindowSystem();
        // The connection was closed meanwhile (the window is closing): there
        // is nobody left to talk to, so the transfer just stops.
        if (!context().connection->isOpen())
            return false;
        cancelled = context().bar->isCancelRequested();
    }
    if (cancelled) {
        checkTransportError(Protocol::CommandCancelled);
        finish();
        return false;
    }
    return true;
}

void FirmwarePage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    const auto fail = [this](const QString &text) {
        showError(text);
        finish();
    };

    if (!checkTransportError(error)) {
        finish();
        return;
    }
    if (datagram.size() <= Protocol::RequestHeaderSize) {
        fail(tr("Неверный размер пакета ответа."));
        return;
    }
    if (!checkResultCode(quint8(datagram.at(Protocol::ResultCodeOffset)))) {
        finish();
        return;
    }

    const int chunkCount = image.size() / Protocol::ChunkSize;
    switch (quint8(datagram.at(2))) {
    case Protocol::CommandQueryVersion: {
        if (datagram.size() < Protocol::VersionAnswerMinSize) {
            fail(tr("Неверный размер пакета положительного ответа команды запроса версии."));
            return;
        }
        unitType = quint8(datagram.at(22));
        const CarriedImage carried = carriedImageFor(unitType);
        if (!carried.path) {
            fail(tr("Неизвестный тип домофона '%1'").arg(unitType));
            return;
        }

        image.clear();
        bootloaderOn->setValue(0);
        writeProgress->setValue(0);
        readProgress->setValue(0);
        bootloaderOff->setValue(0);

        QFile file(QLatin1String(carried.path));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(tr("Ошибка открытия файла: \"%1\".").arg(file.errorString()));
            return;
        }
        image = file.readAll();
        file.close();
        if (image.size() != carried.size) {
            image.clear();
            fail(tr("Неверный размер файла."));
            return;
        }

        // The chunk bars show the whole transfer of this image.
        const int chunks = image.size() / Protocol::ChunkSize;
        writeProgress->setMaximum(chunks);
        readProgress->setMaximum(chunks);
        internalVersion->setText(imageVersionText(image));

        const quint8 unitMajor = quint8(datagram.at(23));
        const quint8 unitMinor = quint8(datagram.at(24));
        const quint8 major = imageMajor(image);
        const quint8 minor = imageMinor(image);
        const quint16 unitVersion = quint16(unitMajor * 256 + unitMinor);
        const quint16 imageVersion = quint16(major * 256 + minor);
        QString line;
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
        if (unitVersion != 0)
            line = line.arg(unitMajor).arg(unitMinor).arg(major).arg(minor);

        const QString question =
                QStringList {line, QString(), tr("Загрузить прошивку в домофон?")}.join(
                        QLatin1Char('\n'));
        // No unless the operator chooses Yes: one Enter must not start a flash.
        if (QMessageBox::question(window(), tr("Загрузка прошивки"), question,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes) {
            finish();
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
        if (datagram.at(22) != 0) {
            bootloaderOn->setValue(1);
            if (!restartWait(bootloaderOn))
                return;
            bootloaderOn->setValue(BootloaderWaitBarMaximum);
            sendChunkWrite(0);
        } else {
            bootloaderOff->setValue(1);
            if (!restartWait(bootloaderOff))
                return;
            bootloaderOff->setValue(BootloaderWaitBarMaximum);
            QMessageBox::information(window(), writeMode->text(),
                                     tr("Операция выполнена успешно."));
            finish();
        }
        return;

    case Protocol::CommandWriteChunk: {
        if (datagram.size() < Protocol::ChunkWriteAnswerMinSize) {
            fail(tr("Неверный размер ответа команды записи прошивки."));
            return;
        }
        const int written = quint8(datagram.at(22));
        writeProgress->setValue(written + 1);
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
        const bool same = chunk < chunkCount
                && std::memcmp(datagram.constData() + 23,
                               image.constData() + chunk * Protocol::ChunkSize,
                               size_t(Protocol::ChunkSize))
                        == 0;
        if (!same) {
            fail(tr("Ошибка сравнения прошивки."));
            return;
        }
        readProgress->setValue(chunk + 1);
        if (chunk < chunkCount - 1)
            sendChunkRead(chunk + 1);
        else
            sendBootloader(false);
        return;
    }

    default:
        finish();
        return;
    }
}
