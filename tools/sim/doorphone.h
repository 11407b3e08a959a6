#pragma once

// The simulated door phone: a command socket that registers with the
// configurator and answers its requests, and a sound socket that exchanges
// audio packets with it. Every datagram is traced on standard output.

#include "audiocheck.h"
#include "commands.h"
#include "simoptions.h"
#include "wavsource.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QVector>

#include <functional>
#include <map>

class QUdpSocket;

class DoorPhone : public QObject
{
    Q_OBJECT

public:
    explicit DoorPhone(const SimOptions &options, QObject *parent = nullptr);
    ~DoorPhone() override;

    // Binds both sockets, prints the ready line and starts registering.
    bool start(QString *error);
    // Final statistics, the recorded sound and the flash image.
    void finish();
    // One line of standard input.
    void handleInputLine(const QString &line);

signals:
    void quitRequested();

private:
    struct Outcome
    {
        quint8 result = 0;
        QByteArray payload;
        std::function<void()> after; // runs once the answer has gone out
    };

    // Transmissions of one request: the same bytes but for the sequence.
    struct RequestState
    {
        int transmissions = 0;
        quint32 latestSequence = 0;
        quint32 previousSequence = 0;
        bool busyRunning = false;
        bool busyDone = false;
    };

    struct PendingAnswer
    {
        QByteArray key; // the request with sequence 0
        Outcome outcome;
        QHostAddress host;
        quint16 port = 0;
    };

    // Output.
    void printLine(const QString &line) const;
    void info(const QString &text) { printLine(QStringLiteral("# ") + text); }
    void trace(bool outgoing, const QHostAddress &host, quint16 port, const QByteArray &data);
    bool maySendTo(const QHostAddress &host) const;
    bool sendCommandDatagram(const QByteArray &data, const QHostAddress &host, quint16 port);
    bool sendSoundDatagram(const QByteArray &data, const QHostAddress &host, quint16 port);

    // Sockets.
    QUdpSocket *bindSocket(const QHostAddress &address, quint16 port, QString *error);
    bool rebind(const QHostAddress &address, quint16 commandPort, quint16 soundPort);
    void readCommandSocket();
    void readSoundSocket();

    // Registrations.
    quint8 currentMajor() const;
    quint8 currentMinor() const;
    QByteArray buildRegistration();
    void registerNow(bool explicitRequest = false);
    void onRegistrationTimer();
    void handleAcknowledgement(const QByteArray &data, const QHostAddress &host);
    void restart(const QString &reason, int silenceMs, bool reregister);

    // Requests.
    void handleRequest(const QByteArray &data, const QHostAddress &host, quint16 port);
    Outcome execute(const QByteArray &request);
    Outcome executeControl(const QByteArray &request);
    Outcome executeWriteSettings(const QByteArray &request);
    Outcome executeChangeMac(const QByteArray &request);
    Outcome executeBootloader(const QByteArray &request);
    Outcome executeReadChunk(const QByteArray &request);
    Outcome executeWriteChunk(const QByteArray &request);
    // The chunk number of a chunk read or write, -1 (said why) when the
    // request is shorter than minimumSize or the chunk lies outside the flash.
    int requestedChunk(const QByteArray &request, int minimumSize, const char *what);
    void sendAnswer(const PendingAnswer &pending, quint32 sequence, bool busy);
    void runBusySequence(const PendingAnswer &pending, int remaining);
    void runAfter(const Outcome &outcome);
    void adoptSettings(const Protocol::NetSettingsRecord &record);
    void setRelay(int index, quint8 code);
    quint8 statusByte0() const;

    // Audio.
    void startAudio(const QHostAddress &host, quint16 port);
    void stopAudio();
    void onAudioTimer();
    void fillSamples(char *data, int count);
    void handleAudio(const QByteArray &data, const QHostAddress &host, quint16 port);
    // One packet of its own audio through the faults of the --audio-* options.
    void sendOwnAudio(const QByteArray &datagram, quint32 counter);
    void sendDelayedAudio();
    QString audioStatsLine() const;
    void printAudioStatistics();

    // Flash.
    bool writeFlashOut();

    SimOptions opt;
    QUdpSocket *commandSocket = nullptr;
    QUdpSocket *soundSocket = nullptr;
    QHostAddress boundAddress;
    quint16 boundCommandPort = 0;
    quint16 boundSoundPort = 0;
    QHostAddress serverAddress;
    quint16 serverPort = 0;

    // Identity and state.
    quint16 deviceId = 1;
    quint32 pin = 0;
    quint8 status0 = 0;
    quint8 status1 = 0;
    quint8 events[4] = {0, 0, 0, 0};
    bool call = false;
    bool microphone = false;
    bool speaker = false;
    bool relays[3] = {false, false, false};
    QTimer relayTimers[3];
    QByteArray mac;
    Protocol::NetSettingsRecord settings;

    // Registrations.
    QTimer registrationTimer;
    QTimer restartTimer;
    quint32 registrationSequence = 0;
    int registrationCount = 0;
    bool restarting = false;
    bool registrationsStopped = false;

    // Requests.
    QHash<QByteArray, RequestState> requests;
    QVector<QByteArray> requestOrder;
    QRandomGenerator random;
    QRandomGenerator jitterRandom; // of the registration interval

    // Firmware.
    QByteArray flash;
    bool bootloader = false;

    // Audio.
    int rateIndex = 0;
    QHostAddress audioHost;
    quint16 audioPort = 0;
    QTimer audioTimer;
    QElapsedTimer clock;
    qint64 audioStartNs = -1;
    qint64 audioScheduled = 0;
    quint32 audioCounter = 0;
    qint64 audioSent = 0;
    double tonePhase = 0.0;
    WavSource wav;
    QByteArray recorded;
    bool recordFull = false;

    // Received-audio statistics.
    qint64 audioReceived = 0;
    qint64 firstArrivalNs = -1;
    qint64 lastArrivalNs = -1;
    QVector<quint32> jitterHistogram; // 0.1 ms bins of |inter-arrival - 20 ms|
    double jitterMax = 0.0;
    QTimer statsTimer;
    AudioCheck audioCheck;

    // Faults of its own audio.
    QRandomGenerator audioRandom;
    QByteArray heldAudio; // waits for the next packet to be sent after it
    struct DelayedDatagram
    {
        QByteArray data;
        QHostAddress host;
        quint16 port = 0;
    };
    std::multimap<qint64, DelayedDatagram> delayedAudio; // by the time it is due
    QTimer delayTimer;
    qint64 faultDropped = 0;
    qint64 faultHeld = 0;
    qint64 faultDuplicated = 0;
    qint64 faultDelayed = 0;
};
