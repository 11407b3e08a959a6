#pragma once

// Loading the carried firmware image into a unit through its bootloader, as
// one state machine that runs without a window: the version query, the
// operator's question, bootloader on, the restart wait, the chunk writes, the
// read-back of every chunk, bootloader off, the restart wait, success. It
// talks to the unit only through a CommandChannel and lives in the caller's
// thread; every step is one request and one answer.

#include "commandresult.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class CommandChannel;
class ServerUDP;

class FirmwareTransfer : public QObject
{
    Q_OBJECT

public:
    enum class Stage {
        Idle, // not started yet
        QueryingVersion,
        Asking, // the operator's question is open
        SwitchingOn, // the bootloader-on request is out
        WaitingOn, // the restart wait after it
        Writing,
        Verifying,
        SwitchingOff,
        WaitingOff,
        Finished,
    };

    // The four progress bars: seconds of the two restart waits (1..30, then
    // 31 when the wait is over) and the chunks written and verified.
    enum class Bar { BootloaderOn, Write, Verify, BootloaderOff };

    enum class Recommendation {
        BootloaderMode, // the unit reports version 0.0
        Same, // no update needed
        UnitNewer, // update not recommended
        UnitOlder, // update recommended
    };

    struct Question
    {
        quint8 hardwareType = 0;
        quint8 unitMajor = 0;
        quint8 unitMinor = 0;
        quint8 imageMajor = 0;
        quint8 imageMinor = 0;
        Recommendation recommendation = Recommendation::Same;
        QString line; // the comparison line
        QString text; // the line, an empty line and "Загрузить прошивку в домофон?"
    };

    // Where the requests go and the ID and PIN they carry.
    struct Target
    {
        QString host;
        quint16 port = 0;
        quint16 deviceId = 0;
        quint32 pin = 0;
    };

    static constexpr int RestartWaitMs = 30000;
    static constexpr int WaitBarMaximum = 31;

    explicit FirmwareTransfer(CommandChannel *channel, QObject *parent = nullptr);
    ~FirmwareTransfer() override;

    // Starts with the version query; false (nothing sent) when it has been
    // started before. A transfer runs once.
    bool start(const Target &target);
    // The operator's answer to questionAsked; anything but `proceed` finishes
    // with success left unreported: finished() carries a declined() status.
    void answerQuestion(bool proceed);
    // The operator's cancel: a running request ends at once, a restart wait
    // or an open question too; no further request is sent, and the transfer
    // finishes with the cancellation text, never with success.
    void cancel();
    // A new registration of the unit: ends a running restart wait.
    void registrationSeen();
    // Feeds registrationSeen() from the server's registrations that come from
    // the target's address and port.
    void watchRegistrations(ServerUDP *server);

    // For tests and benchmarks: the longest restart wait (RestartWaitMs).
    void setRestartWaitMs(int ms) { restartWaitMs = ms; }
    int longestRestartWaitMs() const { return restartWaitMs; }

    Stage stage() const { return currentStage; }
    bool isRunning() const
    {
        return currentStage != Stage::Idle && currentStage != Stage::Finished;
    }
    // True from the moment the bootloader-on request went out until the unit
    // confirmed bootloader off: the unit may be left in its bootloader.
    bool mayBeInBootloader() const { return bootloaderMaybeOn; }
    // Whether the operator declined the question (the transfer finished
    // without touching the unit).
    bool declined() const { return questionDeclined; }
    int chunkCount() const;
    quint8 hardwareType() const { return unitType; }

    static QString questionTitle(); // "Загрузка прошивки"
    static QString successText(); // "Операция выполнена успешно."

signals:
    void stageChanged(FirmwareTransfer::Stage stage);
    // The carried image for the unit was read: its version text and chunks.
    void imageLoaded(const QString &version, int chunks);
    void questionAsked(const FirmwareTransfer::Question &question);
    void progress(FirmwareTransfer::Bar bar, int value);
    // Once, at the end: success, declined (ok too, see declined()) or the failure.
    void finished(const Protocol::CommandStatus &outcome);

private:
    void setStage(Stage stage);
    void send(const QByteArray &request);
    void onAnswer(qint32 error, const QByteArray &answer);
    void onVersionAnswer(const QByteArray &answer);
    void onBootloaderAnswer(const QByteArray &answer);
    void onWriteAnswer(const QByteArray &answer);
    void onReadAnswer(const QByteArray &answer);
    void sendBootloader(bool on);
    void sendWrite(int chunk);
    void sendRead(int chunk);
    void startRestartWait(Bar bar);
    void onWaitTick();
    void endRestartWait();
    void finish(const Protocol::CommandStatus &outcome);
    QByteArray header(quint8 command) const;

    CommandChannel *channel;
    Target target;
    Stage currentStage = Stage::Idle;
    bool cancelRequested = false;
    bool requestOut = false;
    bool bootloaderMaybeOn = false;
    bool questionDeclined = false;
    quint8 unitType = 0;
    QByteArray image;
    int askedChunk = 0;
    int restartWaitMs = RestartWaitMs;
    Bar waitBar = Bar::BootloaderOn;
    int waitBarValue = 0;
    QElapsedTimer waitClock;
    QTimer waitTicker;
};
