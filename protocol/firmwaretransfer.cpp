/*
 * Runs a firmware update as a chain of stages: version query, question, bootloader on, wait, chunk
 * writes, chunk reads for comparison, bootloader off, wait. Requests leave through send() and
 * answers enter through onAnswer(), where currentStage picks the handler, so the stage must be set
 * before a request is sent. The two waits end by a timer or by a registration of the unit. Each
 * ending goes through finish(). Slots may call back into the object from inside a signal, hence
 * the repeated isRunning() tests.
 */
#include "firmwaretransfer.h"

#include "answercheck.h"
#include "carriedimage.h"
#include "commandchannel.h"
#include "commands.h"
#include "serverudp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>

#include <cstring>

using namespace Protocol;

namespace {

constexpr int WaitTickMs = 50;

QString text(const char *source)
{
    return QCoreApplication::translate("FirmwareTransfer", source);
}

FirmwareTransfer::Question makeQuestion(quint8 type, quint8 unitMajor, quint8 unitMinor,
                                        const QByteArray &image)
{
    FirmwareTransfer::Question q;
    q.hardwareType = type;
    q.unitMajor = unitMajor;
    q.unitMinor = unitMinor;
    q.imageMajor = CarriedImage::major(image);
    q.imageMinor = CarriedImage::minor(image);
    // Packed as major * 256 + minor so that versions compare as numbers: 1.10 gives 266 and 1.9
    // gives 265, which makes 1.10 the newer.
    const quint16 unitVersion = quint16(unitMajor * 256 + unitMinor);
    const quint16 imageVersion = quint16(q.imageMajor * 256 + q.imageMinor);
    // Version 0.0 is tested first, or it would count as merely older than the image.
    if (unitVersion == 0) {
        q.recommendation = FirmwareTransfer::Recommendation::BootloaderMode;
        q.line = text("Домофон в режиме загрузки прошивки. Обновление рекомендуется.");
    } else {
        if (unitVersion == imageVersion) {
            q.recommendation = FirmwareTransfer::Recommendation::Same;
            q.line = text("Версия прошивки в домофоне '%1.%2' и программе '%3.%4' совпадают. "
                          "Обновление не требуется.");
        } else if (imageVersion < unitVersion) {
            q.recommendation = FirmwareTransfer::Recommendation::UnitNewer;
            q.line = text("Версия прошивки в домофоне '%1.%2' выше чем в программе '%3.%4'. "
                          "Обновление не рекомендуется.");
        } else {
            q.recommendation = FirmwareTransfer::Recommendation::UnitOlder;
            q.line = text("Версия прошивки в домофоне '%1.%2' ниже чем в программе '%3.%4'. "
                          "Обновление рекомендуется.");
        }
        q.line = q.line.arg(unitMajor).arg(unitMinor).arg(q.imageMajor).arg(q.imageMinor);
    }
    q.text = QStringList {q.line, QString(), text("Загрузить прошивку в домофон?")}.join(
            QLatin1Char('\n'));
    return q;
}

} // namespace

FirmwareTransfer::FirmwareTransfer(CommandChannel *channel, QObject *parent)
    : QObject(parent)
    , channel(channel)
{
    waitTicker.setInterval(WaitTickMs);
    connect(&waitTicker, &QTimer::timeout, this, &FirmwareTransfer::onWaitTick);
}

FirmwareTransfer::~FirmwareTransfer() = default;

QString FirmwareTransfer::questionTitle()
{
    return text("Загрузка прошивки");
}

QString FirmwareTransfer::successText()
{
    return text("Операция выполнена успешно.");
}

int FirmwareTransfer::chunkCount() const
{
    return image.size() / ChunkSize;
}

void FirmwareTransfer::setStage(Stage stage)
{
    if (currentStage == stage)
        return;
    currentStage = stage;
    emit stageChanged(stage);
}

bool FirmwareTransfer::start(const Target &unit)
{
    // Nothing here sets the stage back to Idle, so an object serves one transfer and a second call
    // returns false.
    if (currentStage != Stage::Idle)
        return false;
    target = unit;
    setStage(Stage::QueryingVersion);
    send(header(CommandQueryVersion));
    return true;
}

QByteArray FirmwareTransfer::header(quint8 command) const
{
    return buildRequestHeader(command, target.deviceId, target.pin,
                              QDateTime::currentMSecsSinceEpoch());
}

void FirmwareTransfer::send(const QByteArray &request)
{
    // The operator's cancel is held here, not by the command server, which
    // clears its own flag whenever a command starts: a cancel between two
    // requests of the chain stops it before the next one goes out.
    if (cancelRequested) {
        finish(CommandFailure::transport(CommandCancelled));
        return;
    }
    requestOut = true;
    // Passing this object as the context drops the outcome if the object is destroyed first.
    channel->execute(target.host, target.port, request, this,
                     [this](qint32 error, const QByteArray &answer) { onAnswer(error, answer); });
}

void FirmwareTransfer::cancel()
{
    if (!isRunning())
        return;
    cancelRequested = true;
    if (requestOut) {
        // The running command ends with the cancellation code.
        channel->cancel();
    } else if (currentStage == Stage::Asking || currentStage == Stage::WaitingOn
               || currentStage == Stage::WaitingOff) {
        finish(CommandFailure::transport(CommandCancelled));
    }
    // Otherwise an answer is being handled (the cancel came from one of its
    // signals): the next request is not sent.
}

void FirmwareTransfer::answerQuestion(bool proceed)
{
    if (currentStage != Stage::Asking)
        return;
    if (!proceed) {
        // Declining also ends as a success, so this flag is what sets it apart from a completed
        // update.
        questionDeclined = true;
        finish(commandSucceeded());
        return;
    }
    sendBootloader(true);
}

void FirmwareTransfer::registrationSeen()
{
    if (currentStage == Stage::WaitingOn || currentStage == Stage::WaitingOff)
        endRestartWait();
}

void FirmwareTransfer::watchRegistrations(ServerUDP *server)
{
    connect(server, &ServerUDP::authorization, this,
            [this](const QString &host, const quint16 &port) {
                // The tolerant comparison lets an IPv4 address match its IPv4-mapped IPv6 form.
                if (port == target.port
                    && QHostAddress(host).isEqual(QHostAddress(target.host),
                                                  QHostAddress::TolerantConversion))
                    registrationSeen();
            });
}

void FirmwareTransfer::onAnswer(qint32 error, const QByteArray &answer)
{
    // Cleared before anything else, so that a cancel from a slot during the handling does not
    // address a request that has already ended.
    requestOut = false;
    if (!isRunning())
        return;
    const CommandStatus checked = checkAnswer(error, answer);
    if (!checked) {
        finish(checked);
        return;
    }
    switch (currentStage) {
    case Stage::QueryingVersion:
        onVersionAnswer(answer);
        break;
    case Stage::SwitchingOn:
    case Stage::SwitchingOff:
        onBootloaderAnswer(answer);
        break;
    case Stage::Writing:
        onWriteAnswer(answer);
        break;
    case Stage::Verifying:
        onReadAnswer(answer);
        break;
    default:
        break;
    }
}

void FirmwareTransfer::onVersionAnswer(const QByteArray &answer)
{
    if (answer.size() < VersionAnswerMinSize) {
        finish(CommandFailure::badAnswer(
                text("Неверный размер пакета положительного ответа команды запроса версии.")));
        return;
    }
    unitType = readU8(answer, 22);
    const CarriedImage carried = CarriedImage::forType(unitType);
    if (!carried.known()) {
        finish(CommandFailure::image(text("Неизвестный тип домофона '%1'").arg(unitType)));
        return;
    }
    image.clear();
    for (Bar bar : {Bar::BootloaderOn, Bar::Write, Bar::Verify, Bar::BootloaderOff})
        emit progress(bar, 0);
    if (!isRunning())
        return;
    // Loaded before the question is asked, so a damaged image ends the run before the unit's
    // bootloader is touched.
    const CommandResult<QByteArray> loaded = carried.load();
    if (!loaded) {
        finish(loaded.failure());
        return;
    }
    image = loaded.value();
    emit imageLoaded(CarriedImage::versionText(image), chunkCount());
    if (!isRunning())
        return;

    // Must be set before the question goes out, because answerQuestion() ignores a reply in any
    // other stage.
    setStage(Stage::Asking);
    const Question question = makeQuestion(unitType, readU8(answer, 23), readU8(answer, 24), image);
    // The answer may come back at once from inside this signal (a modal box).
    emit questionAsked(question);
}

void FirmwareTransfer::sendBootloader(bool on)
{
    if (!isRunning())
        return;
    setStage(on ? Stage::SwitchingOn : Stage::SwitchingOff);
    QByteArray request = header(CommandBootloader);
    request.append(char(on ? 1 : 0));
    // Set before sending, because the unit may switch even if its answer is lost. With a cancel
    // pending, send() transmits nothing, so the flag is left alone.
    if (on && !cancelRequested)
        bootloaderMaybeOn = true;
    send(request);
}

void FirmwareTransfer::sendWrite(int chunk)
{
    if (!isRunning())
        return;
    setStage(Stage::Writing);
    askedChunk = chunk;
    QByteArray request = header(CommandWriteChunk);
    request.append(char(chunk));
    // Chunk 3 takes image bytes 768 to 1023; with the 21-byte header and the number byte the
    // request has 278 bytes.
    request.append(image.mid(chunk * ChunkSize, ChunkSize));
    send(request);
}

void FirmwareTransfer::sendRead(int chunk)
{
    if (!isRunning())
        return;
    setStage(Stage::Verifying);
    askedChunk = chunk;
    QByteArray request = header(CommandReadChunk);
    request.append(char(chunk));
    send(request);
}

void FirmwareTransfer::onBootloaderAnswer(const QByteArray &answer)
{
    if (answer.size() < BootloaderAnswerMinSize) {
        finish(CommandFailure::badAnswer(text("Неверный размер ответа команды загрузчика.")));
        return;
    }
    // Any non-zero byte counts as on.
    const bool on = readU8(answer, 22) != 0;
    const bool askedOn = currentStage == Stage::SwitchingOn;
    if (on != askedOn) {
        finish(CommandFailure::badAnswer(askedOn ? text("Загрузчик домофона не включился.")
                                                 : text("Загрузчик домофона не выключился.")));
        return;
    }
    // Only a confirmed switch-off clears the flag; a lost or contrary answer leaves it set.
    if (!on)
        bootloaderMaybeOn = false;
    startRestartWait(on ? Bar::BootloaderOn : Bar::BootloaderOff);
}

void FirmwareTransfer::onWriteAnswer(const QByteArray &answer)
{
    if (answer.size() < ChunkWriteAnswerMinSize) {
        finish(CommandFailure::badAnswer(text("Неверный размер ответа команды записи прошивки.")));
        return;
    }
    const int written = readU8(answer, 22);
    if (written != askedChunk) {
        finish(CommandFailure::verification(
                text("Ошибка записи прошивки: домофон подтвердил блок %1 вместо блока %2.")
                        .arg(written)
                        .arg(askedChunk),
                askedChunk));
        return;
    }
    emit progress(Bar::Write, written + 1);
    // With 128 chunks, the confirmation of chunk 127 ends the writing, and the comparison starts
    // again from chunk 0.
    if (written + 1 < chunkCount())
        sendWrite(written + 1);
    else
        sendRead(0);
}

void FirmwareTransfer::onReadAnswer(const QByteArray &answer)
{
    if (answer.size() < ChunkReadAnswerMinSize) {
        finish(CommandFailure::badAnswer(text("Неверный размер ответа команды чтения прошивки.")));
        return;
    }
    const int chunk = readU8(answer, 22);
    // This match also keeps the comparison below inside the image, since askedChunk is less than
    // chunkCount().
    if (chunk != askedChunk) {
        finish(CommandFailure::verification(
                text("Ошибка сравнения прошивки: домофон вернул блок %1 вместо блока %2.")
                        .arg(chunk)
                        .arg(askedChunk),
                askedChunk));
        return;
    }
    // The chunk data follow the 22-byte header and the number byte, and the 279-byte minimum
    // guarantees all 256 of them.
    if (std::memcmp(answer.constData() + 23, image.constData() + chunk * ChunkSize,
                    size_t(ChunkSize))
        != 0) {
        finish(CommandFailure::verification(text("Ошибка сравнения прошивки."), chunk));
        return;
    }
    emit progress(Bar::Verify, chunk + 1);
    // The bootloader is switched off only after the last chunk has compared equal; an earlier
    // failure ends the run without that request.
    if (chunk + 1 < chunkCount())
        sendRead(chunk + 1);
    else
        sendBootloader(false);
}

void FirmwareTransfer::startRestartWait(Bar bar)
{
    setStage(bar == Bar::BootloaderOn ? Stage::WaitingOn : Stage::WaitingOff);
    waitBar = bar;
    // The first second counts as begun at once, so onWaitTick() reports from 2 on.
    waitBarValue = 1;
    emit progress(bar, waitBarValue);
    if (!isRunning())
        return;
    // A cancel may have come when the accepted answer was already queued. No request goes out
    // during the wait, so without this test it would go unnoticed until the wait ended.
    if (cancelRequested) {
        finish(CommandFailure::transport(CommandCancelled));
        return;
    }
    waitClock.start();
    waitTicker.start();
}

void FirmwareTransfer::onWaitTick()
{
    const qint64 elapsed = waitClock.elapsed();
    // The bar counts the seconds begun.
    const int seconds = int(qMin<qint64>(elapsed / 1000 + 1, restartWaitMs / 1000));
    // Ticks come every 50 ms, so most bring no new second and emit nothing. An elapsed time of
    // 2500 ms gives 2 + 1 = 3, unless the cap is lower.
    if (seconds > waitBarValue) {
        waitBarValue = seconds;
        emit progress(waitBar, seconds);
        if (!isRunning())
            return;
    }
    // Running out of time is not a failure: the chain goes on just as after a registration.
    if (elapsed >= restartWaitMs)
        endRestartWait();
}

void FirmwareTransfer::endRestartWait()
{
    waitTicker.stop();
    const Stage waited = currentStage;
    // Fills the bar even when a registration ended the wait early. A cancel from a slot finishes
    // the run at once here, as the stage is still a waiting one.
    emit progress(waitBar, WaitBarMaximum);
    if (!isRunning())
        return;
    // After switching on, a pending cancel is left to send(). After switching off no request
    // follows, so it has to be checked here.
    if (waited == Stage::WaitingOn)
        sendWrite(0);
    else if (cancelRequested)
        finish(CommandFailure::transport(CommandCancelled));
    else
        finish(commandSucceeded());
}

void FirmwareTransfer::finish(const CommandStatus &outcome)
{
    // Keeps the finished signal to one per run. The stage changes before that signal, so its slots
    // find the run already over.
    if (currentStage == Stage::Finished)
        return;
    waitTicker.stop();
    setStage(Stage::Finished);
    emit finished(outcome);
}
