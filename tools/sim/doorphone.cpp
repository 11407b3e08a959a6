/*
 * Simulates one door phone on two UDP sockets, one for commands and one for sound. start() binds
 * them, fills the settings record and starts the clock; after that, timers and readyRead signals
 * drive the unit. Registrations go to the server on a timer, and the sound port in an
 * acknowledgement starts or stops the audio stream. A request passes through handleRequest(),
 * execute() and sendAnswer(), while effects that move sockets, change the identity or restart the
 * unit wait in Outcome::after. Options inject drops, busy answers, delays and audio faults along
 * these paths, and finish() prints the last statistics and writes the output files.
 */
#include "doorphone.h"

#include "audiopacket.h"
#include "g711.h"
#include "simoutput.h"
#include "simwav.h"
#include "wavsource.h"

#include <QSaveFile>
#include <QUdpSocket>

#include <cmath>
#include <cstring>

namespace {

// Spacing of the audio stream. The send schedule, the drift figure and the jitter deviation are
// all measured against it.
constexpr int PacketIntervalMs = 20;
constexpr qint64 PacketIntervalNs = qint64(PacketIntervalMs) * 1000000;
// After a stall of more than a second the schedule starts afresh instead of
// sending the whole backlog at once.
constexpr qint64 MaxAudioBacklog = 50;
// Bounds the memory used to recognise repeats. A request that has been forgotten counts as a first
// transmission when it comes again.
constexpr int MaxTrackedRequests = 512;
constexpr int JitterBins = 10000; // 0.1 ms each: up to one second
// The recording is held in memory until finish(), so it needs a limit. At 8000 one-byte samples a
// second this is a little over two hours.
constexpr int MaxRecordedBytes = 64 * 1024 * 1024;

bool isLoopback(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok && (v4 >> 24) == 127;
}

QString endpoint(const QHostAddress &address, quint16 port)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    const QString host = ok ? QHostAddress(v4).toString() : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

int flashSizeFor(quint8 hardwareType)
{
    return (hardwareType == 1 || hardwareType == 2) ? 32768 : 65536;
}

// Erased flash with the version in its last two bytes. Units of one kind share
// the bytes until they write to them.
QByteArray initialFlash(quint8 hardwareType, quint8 major, quint8 minor)
{
    static QHash<quint32, QByteArray> images;
    // Packs kind and version into one key without overlap: type 7 with version 2.5 gives 0x070205.
    const quint32 key = quint32(hardwareType) << 16 | quint32(major) << 8 | minor;
    auto it = images.find(key);
    if (it == images.end()) {
        QByteArray image(flashSizeFor(hardwareType), char(0xFF));
        image[image.size() - 2] = char(major);
        image[image.size() - 1] = char(minor);
        it = images.insert(key, image);
    }
    return it.value();
}

// The next pending datagram of the socket and its sender; false when it
// cannot be read.
bool readDatagram(QUdpSocket *socket, QByteArray *data, QHostAddress *host, quint16 *port)
{
    // The size is negative when nothing is pending, hence the clamp before resizing. An empty
    // datagram still reads as 0 bytes and returns true, leaving the callers to judge the length.
    const qint64 size = socket->pendingDatagramSize();
    data->resize(int(qMax<qint64>(size, 0)));
    data->fill('\0');
    const qint64 read = socket->readDatagram(data->data(), data->size(), host, port);
    if (read < 0)
        return false;
    data->resize(int(read));
    return true;
}

} // namespace

// Opens no socket; that is left to start(). The three generators derive from one seed but draw
// separately, so switching on audio faults does not shift the answer drops or the registration
// jitter of a repeated run.
DoorPhone::DoorPhone(const SimOptions &options, QObject *parent)
    : QObject(parent)
    , opt(options)
    , serverAddress(options.serverAddress)
    , serverPort(options.serverPort)
    , deviceId(options.deviceId)
    , pin(Protocol::pinFromText(options.pinText))
    , status0(options.status0)
    , status1(options.status1)
    , mac(options.mac)
    , random(options.seed)
    , jitterRandom(options.seed ^ 0x11773u)
    , audioRandom(options.seed ^ 0xA0D10u)
{
    std::memcpy(events, options.events, sizeof events);
    // The status option's bits seed the live outputs.
    call = status0 & 0x01;
    microphone = status0 & 0x02;
    speaker = status0 & 0x04;
    for (int i = 0; i < 3; ++i) {
        // Relays 1 to 3 sit in bits 0x08, 0x10 and 0x20, the same layout that statusByte0() writes
        // back.
        relays[i] = status0 & (0x08 << i);
        relayTimers[i].setSingleShot(true);
        connect(&relayTimers[i], &QTimer::timeout, this, [this, i] {
            relays[i] = false;
            info(QStringLiteral("relay %1 off (time elapsed)").arg(i + 1));
        });
    }

    flash = initialFlash(options.hardwareType, options.versionMajor, options.versionMinor);

    // Falls back to the first rate index when the rate is not in the table, because the index is
    // used unsigned later on.
    rateIndex = rateIndexOf(quint32(options.rate));
    if (rateIndex < 0)
        rateIndex = 0;

    registrationTimer.setInterval(opt.intervalMs);
    // A jittered schedule keeps its jitter: a coarse timer would round it away.
    if (effectiveJitterMs(opt) > 0)
        registrationTimer.setTimerType(Qt::PreciseTimer);
    connect(&registrationTimer, &QTimer::timeout, this, &DoorPhone::onRegistrationTimer);
    restartTimer.setSingleShot(true);
    // The flag has to be cleared first, since registerNow() refuses to send while restarting is
    // set.
    connect(&restartTimer, &QTimer::timeout, this, [this] {
        restarting = false;
        info(QStringLiteral("restart complete"));
        registerNow();
        if (!registrationsStopped)
            registrationTimer.start();
    });
    // Single shot because onAudioTimer() works out a fresh wait after each batch instead of
    // relying on a fixed period.
    audioTimer.setSingleShot(true);
    audioTimer.setTimerType(Qt::PreciseTimer);
    connect(&audioTimer, &QTimer::timeout, this, &DoorPhone::onAudioTimer);
    statsTimer.setInterval(1000);
    connect(&statsTimer, &QTimer::timeout, this, &DoorPhone::printAudioStatistics);
    delayTimer.setSingleShot(true);
    delayTimer.setTimerType(Qt::PreciseTimer);
    connect(&delayTimer, &QTimer::timeout, this, &DoorPhone::sendDelayedAudio);
}

DoorPhone::~DoorPhone() = default;

void DoorPhone::printLine(const QString &line) const
{
    SimOutput::line(opt.linePrefix.isEmpty() ? line.toUtf8() : opt.linePrefix + line.toUtf8());
}

void DoorPhone::trace(bool outgoing, const QHostAddress &host, quint16 port, const QByteArray &data)
{
    if (!opt.datagramTrace)
        return;
    printLine(QStringLiteral("%1 %2 %3")
                      .arg(outgoing ? QLatin1Char('>') : QLatin1Char('<'))
                      .arg(endpoint(host, port))
                      .arg(QString::fromLatin1(data.toHex().toUpper())));
}

// Decides where the unit may send at all. Loopback is open; any other host must be the one given
// on the command line. The comparison uses opt.serverAddress and not serverAddress, so a settings
// write cannot widen it. The tolerant comparison lets an IPv4 address match its IPv4-mapped form.
bool DoorPhone::maySendTo(const QHostAddress &host) const
{
    if (isLoopback(host))
        return true;
    return opt.serverGiven && host.isEqual(opt.serverAddress, QHostAddress::TolerantConversion);
}

// Returns true once the whole datagram has been handed to the system, which does not mean that it
// arrived. A refused or failed send is logged and not repeated.
bool DoorPhone::sendCommandDatagram(const QByteArray &data, const QHostAddress &host, quint16 port)
{
    if (!commandSocket)
        return false;
    if (!maySendTo(host)) {
        info(QStringLiteral("not sending to %1: outside 127.0.0.0/8 and not the --server host")
                     .arg(endpoint(host, port)));
        return false;
    }
    trace(true, host, port, data);
    if (commandSocket->writeDatagram(data, host, port) != data.size()) {
        info(QStringLiteral("send to %1 failed: %2")
                     .arg(endpoint(host, port), commandSocket->errorString()));
        return false;
    }
    return true;
}

bool DoorPhone::sendSoundDatagram(const QByteArray &data, const QHostAddress &host, quint16 port)
{
    if (!soundSocket || !maySendTo(host))
        return false;
    // trace() still checks datagramTrace itself, so audio shows up in the log when both options
    // are on.
    if (opt.audioTrace)
        trace(true, host, port, data);
    return soundSocket->writeDatagram(data, host, port) == data.size();
}

// Returns a bound socket owned by this object, or null with the reason in error. Port 0 lets the
// system choose, which is why callers read localPort() afterwards.
QUdpSocket *DoorPhone::bindSocket(const QHostAddress &address, quint16 port, QString *error)
{
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(address, port)) {
        *error = QStringLiteral("cannot bind %1: %2")
                         .arg(endpoint(address, port), socket->errorString());
        delete socket;
        return nullptr;
    }
    return socket;
}

// The order matters: the settings record needs the ports that binding yields, and the clock must
// run before the event loop delivers audio. When it returns false, error holds the reason and
// nothing has been registered.
bool DoorPhone::start(QString *error)
{
    QString message;
    commandSocket = bindSocket(opt.bindAddress, opt.commandPort, &message);
    if (!commandSocket) {
        *error = QStringLiteral("command socket: ") + message;
        return false;
    }
    soundSocket = bindSocket(opt.bindAddress, opt.soundPort, &message);
    if (!soundSocket) {
        *error = QStringLiteral("sound socket: ") + message;
        return false;
    }
    connect(commandSocket, &QUdpSocket::readyRead, this, &DoorPhone::readCommandSocket);
    connect(soundSocket, &QUdpSocket::readyRead, this, &DoorPhone::readSoundSocket);
    boundAddress = opt.bindAddress;
    boundCommandPort = commandSocket->localPort();
    boundSoundPort = soundSocket->localPort();

    if (opt.audio == SimOptions::AudioSource::Wav) {
        // Converted to --rate, mono, 8 bits when it has another layout.
        wav = WavSource(quint32(rateIndex));
        if (!loadWav(wav, opt.wavFile)) {
            *error = QStringLiteral("cannot load '%1': %2").arg(opt.wavFile, wav.error);
            return false;
        }
    }

    // The settings record the unit reports until it is written.
    const QHostAddress recordAddress = opt.bindAddress == QHostAddress(QHostAddress::AnyIPv4)
            ? QHostAddress(QStringLiteral("127.0.0.1"))
            : opt.bindAddress;
    settings.deviceIp = recordAddress.toIPv4Address();
    settings.subnetMask = isLoopback(recordAddress) ? 0xFF000000u : 0xFFFFFF00u;
    settings.gateway = 0;
    settings.serverIp = serverAddress.toIPv4Address();
    settings.serverPort = serverPort;
    // The ports actually bound, which differ from the options when those asked for port 0.
    settings.devicePort = boundCommandPort;
    settings.soundPort = boundSoundPort;
    settings.deviceNumber = deviceId;
    settings.pin = pin;
    settings.authorizationTimeout = 30;
    settings.relayModes = 0;
    settings.microphoneVolume = 3;
    settings.speakerVolume = opt.hardwareType == 7 ? 40 : 3;
    settings.echoThreshold = 7;
    settings.echoTimeout = 4;
    settings.noiseThreshold = 3;
    settings.noiseTimeout = 10;
    settings.callTimeout = 15;

    clock.start();
    printLine(QStringLiteral("# ready command %1 sound %2")
                      .arg(endpoint(boundAddress, boundCommandPort),
                           endpoint(boundAddress, boundSoundPort)));

    if (opt.stats)
        statsTimer.start();
    if (opt.durationMs > 0)
        QTimer::singleShot(opt.durationMs, this, [this] {
            info(QStringLiteral("duration elapsed"));
            emit quitRequested();
        });
    // Starting the timer with a value also makes that value its interval. onRegistrationTimer()
    // puts the normal interval back after the first tick.
    if (opt.firstRegistrationMs > 0) {
        registrationTimer.start(opt.firstRegistrationMs);
        return true;
    }
    registerNow();
    if (!registrationsStopped)
        registrationTimer.start();
    return true;
}

// Moves both sockets or neither. New sockets are bound before the old ones are closed, so a
// failure leaves the unit reachable where it was. Port 0 keeps the current port if the address
// stays the same; with a new address it lets the system choose one. Returns true as well when
// nothing had to move.
bool DoorPhone::rebind(const QHostAddress &address, quint16 commandPort, quint16 soundPort)
{
    const bool addressChanged = !address.isEqual(boundAddress);
    QUdpSocket *newCommand = nullptr;
    QUdpSocket *newSound = nullptr;
    QString message;
    if (addressChanged || (commandPort != boundCommandPort && commandPort != 0)) {
        newCommand = bindSocket(address, commandPort, &message);
        if (!newCommand) {
            info(QStringLiteral("cannot move the command socket: ") + message);
            return false;
        }
    }
    if (addressChanged || (soundPort != boundSoundPort && soundPort != 0)) {
        newSound = bindSocket(address, soundPort, &message);
        if (!newSound) {
            info(QStringLiteral("cannot move the sound socket: ") + message);
            // The command socket may already be bound to its new place; dropping it here is what
            // keeps the move all or nothing.
            delete newCommand;
            return false;
        }
    }
    if (!newCommand && !newSound)
        return true;
    if (newCommand) {
        commandSocket->close();
        // Deleted later rather than at once, as the old socket may still have calls or events
        // under way.
        commandSocket->deleteLater();
        commandSocket = newCommand;
        connect(commandSocket, &QUdpSocket::readyRead, this, &DoorPhone::readCommandSocket);
    }
    if (newSound) {
        soundSocket->close();
        soundSocket->deleteLater();
        soundSocket = newSound;
        connect(soundSocket, &QUdpSocket::readyRead, this, &DoorPhone::readSoundSocket);
    }
    boundAddress = address;
    boundCommandPort = commandSocket->localPort();
    boundSoundPort = soundSocket->localPort();
    printLine(QStringLiteral("# moved command %1 sound %2")
                      .arg(endpoint(boundAddress, boundCommandPort),
                           endpoint(boundAddress, boundSoundPort)));
    return true;
}

void DoorPhone::readCommandSocket()
{
    // Drains the socket, because readyRead is not emitted again while a datagram is left unread.
    // The loop also ends when the member no longer points at this socket, so a replaced socket is
    // not read any further.
    QUdpSocket *socket = commandSocket;
    while (socket && socket == commandSocket && socket->hasPendingDatagrams()) {
        QByteArray data;
        QHostAddress host;
        quint16 port = 0;
        if (!readDatagram(socket, &data, &host, &port))
            break;
        trace(false, host, port, data);
        // The handlers read the type at byte 1 and the sequence from byte 3 without checks of
        // their own, so shorter packets must stop here.
        if (data.size() < Protocol::HeaderSize) {
            info(QStringLiteral("ignored: %1 bytes are too short for a packet").arg(data.size()));
            continue;
        }
        const quint8 type = quint8(data.at(1));
        if (type == Protocol::RegistrationAck)
            handleAcknowledgement(data, host);
        else if (type == Protocol::Request)
            handleRequest(data, host, port);
        else
            info(QStringLiteral("ignored: packet type %1 on the command port").arg(type));
    }
}

void DoorPhone::readSoundSocket()
{
    QUdpSocket *socket = soundSocket;
    while (socket && socket == soundSocket && socket->hasPendingDatagrams()) {
        QByteArray data;
        QHostAddress host;
        quint16 port = 0;
        if (!readDatagram(socket, &data, &host, &port))
            break;
        if (opt.audioTrace)
            trace(false, host, port, data);
        handleAudio(data, host, port);
    }
}

// --- Registrations -------------------------------------------------------------

quint8 DoorPhone::currentMajor() const
{
    // The version comes from the flash, so writing its last chunk changes what registrations and
    // version queries report. In bootloader mode both halves read 0.
    return bootloader ? 0 : quint8(flash.at(flash.size() - 2));
}

quint8 DoorPhone::currentMinor() const
{
    return bootloader ? 0 : quint8(flash.at(flash.size() - 1));
}

QByteArray DoorPhone::buildRegistration()
{
    Protocol::PacketHeader header;
    header.type = Protocol::Registration;
    // Each built registration uses up a sequence number, whether or not it can be sent.
    header.sequence = registrationSequence++;
    header.deviceId = deviceId;
    header.pin = pin;
    QByteArray packet(Protocol::RegistrationMinSize, '\0');
    header.writeTo(packet.data());
    packet[13] = char(opt.hardwareType);
    packet[14] = char(currentMajor());
    packet[15] = char(currentMinor());
    for (int i = 0; i < 4; ++i)
        packet[37 + i] = char(events[i]);
    packet[41] = char(statusByte0());
    // Bits 1 and 2 of the second status byte carry the codec and override what --status put there.
    // With status1 0x07 and codec 2, 0x07 & ~0x06 leaves 0x01, and adding 2 << 1 gives 0x05.
    packet[42] = char((status1 & ~0x06) | ((opt.codec & 0x03) << 1));
    return packet;
}

// An explicit request gets past both the stop left by restart() and the --count limit, but not
// past a running restart. Callers that start the registration timer afterwards check
// registrationsStopped themselves.
void DoorPhone::registerNow(bool explicitRequest)
{
    if (restarting) {
        info(QStringLiteral("restarting: no registration"));
        return;
    }
    if (registrationsStopped && !explicitRequest)
        return;
    // A negative count means no limit. This test catches the tick after some caller has started
    // the timer again although the last counted registration is already out: the timer stops and
    // nothing is sent.
    if (!explicitRequest && opt.count >= 0 && registrationCount >= opt.count) {
        registrationTimer.stop();
        return;
    }
    const QByteArray packet = buildRegistration();
    // Events are carried by one registration only.
    std::memset(events, 0, sizeof events);
    // Counts attempts, explicit ones included. A failed send still uses up one of --count, and its
    // events are gone too.
    ++registrationCount;
    sendCommandDatagram(packet, serverAddress, serverPort);
    if (!explicitRequest && opt.count >= 0 && registrationCount >= opt.count) {
        info(QStringLiteral("%1 registrations sent; no more").arg(registrationCount));
        registrationTimer.stop();
    }
}

void DoorPhone::onRegistrationTimer()
{
    registerNow();
    const int jitter = effectiveJitterMs(opt);
    if (jitter > 0 && registrationTimer.isActive()) {
        // The draw lies in 0 to 2 * jitter and is shifted to be symmetric. With an interval of
        // 1000 and a jitter of 100 the next wait is 900 to 1100 ms. It is taken around
        // opt.intervalMs and not around the previous wait, so the average does not wander.
        const int spread = int(jitterRandom.bounded(2 * quint32(jitter) + 1)) - jitter;
        registrationTimer.setInterval(qMax(1, opt.intervalMs + spread));
    } else if (registrationTimer.interval() != opt.intervalMs && registrationTimer.isActive()) {
        // Restores the normal interval after the different first delay set by start().
        registrationTimer.setInterval(opt.intervalMs);
    }
}

// The sound port at byte 14 steers the audio. Port 0 stops the stream whoever sent it, while a
// start needs a host that maySendTo() allows.
void DoorPhone::handleAcknowledgement(const QByteArray &data, const QHostAddress &host)
{
    if (data.size() < Protocol::RegistrationAckSize) {
        info(QStringLiteral("ignored: acknowledgement of %1 bytes").arg(data.size()));
        return;
    }
    const quint16 port = Protocol::readU16(data, 14);
    if (port == 0) {
        if (audioPort != 0)
            info(QStringLiteral("acknowledged with sound port 0: audio stopped"));
        stopAudio();
        return;
    }
    if (!maySendTo(host)) {
        info(QStringLiteral("acknowledgement from %1 ignored: outside 127.0.0.0/8 and not the "
                            "--server host")
                     .arg(host.toString()));
        return;
    }
    // Acknowledgements come back for the periodic registrations as well. Starting again for an
    // unchanged destination would reset the send schedule each time, so the running stream is left
    // alone.
    if (port != audioPort || !host.isEqual(audioHost)) {
        info(QStringLiteral("acknowledged: sound to %1").arg(endpoint(host, port)));
        startAudio(host, port);
    }
}

// Goes silent for silenceMs and then registers again through restartTimer. Without reregister the
// stop is lasting: registerNow() then sends on an explicit request alone. Requests are still
// answered during the silence.
void DoorPhone::restart(const QString &reason, int silenceMs, bool reregister)
{
    info(QStringLiteral("restarting (%1)").arg(reason));
    stopAudio();
    registrationTimer.stop();
    if (!reregister) {
        registrationsStopped = true;
        restarting = false;
        restartTimer.stop();
        info(QStringLiteral("no more registrations (--no-reregister)"));
        return;
    }
    restarting = true;
    restartTimer.start(qMax(0, silenceMs));
}

// --- Requests ------------------------------------------------------------------

void DoorPhone::handleRequest(const QByteArray &data, const QHostAddress &host, quint16 port)
{
    // Repeats of a request differ in their sequence number, so the key is the datagram with that
    // number set to zero. Sequences 7 and 8 with otherwise equal bytes share one state. The sender
    // is not part of the key.
    QByteArray key = data;
    Protocol::stampSequence(key, 0);
    auto it = requests.find(key);
    if (it == requests.end()) {
        // Forgets the request that was first seen longest ago, even if it has been repeated
        // lately. requestOrder and requests must change together, or the limit would no longer
        // hold.
        if (requestOrder.size() >= MaxTrackedRequests)
            requests.remove(requestOrder.takeFirst());
        requestOrder.append(key);
        it = requests.insert(key, RequestState());
    }
    // Used until the end of this method, so nothing called from here may insert into requests:
    // that could invalidate the reference.
    RequestState &state = it.value();
    const quint32 sequence = Protocol::readU32(data, 3);
    ++state.transmissions;
    state.previousSequence = state.latestSequence;
    state.latestSequence = sequence;

    // A dropped transmission is not executed either. With a drop count of 2, transmissions 1 and 2
    // vanish and the third is the first to take effect. The count goes on for as long as the
    // request is remembered.
    if (state.transmissions <= opt.dropCount) {
        info(QStringLiteral("dropped transmission %1 of the request").arg(state.transmissions));
        return;
    }
    // The sequence numbers were updated above on purpose: the running busy sequence picks up the
    // newest one for its next answer.
    if (state.busyRunning) {
        info(QStringLiteral("busy: transmission %1 not answered").arg(state.transmissions));
        return;
    }

    // Every transmission that gets through is carried out, as a unit would.
    PendingAnswer pending;
    pending.key = key;
    pending.outcome = execute(data);
    pending.host = opt.answerToServer ? serverAddress : host;
    pending.port = opt.answerToServer ? serverPort : port;

    // The request has been executed all the same, so its deferred part still has to run even
    // though no answer goes out.
    if (opt.noAnswer) {
        info(QStringLiteral("not answering (--no-answer)"));
        const Outcome outcome = pending.outcome;
        QTimer::singleShot(opt.answerDelayMs, this, [this, outcome] { runAfter(outcome); });
        return;
    }
    // The busy phase happens once per remembered request; after it, repeats are answered straight
    // away.
    if (opt.busyCount > 0 && !state.busyDone) {
        state.busyRunning = true;
        QTimer::singleShot(opt.answerDelayMs, this,
                           [this, pending] { runBusySequence(pending, opt.busyCount); });
        return;
    }
    quint32 answerSequence = sequence;
    // Answers each repeat with the sequence of the transmission before it: after 5 and 6 arrive,
    // the answer carries 5. The first has no predecessor and returns early, so its deferred part
    // does not run; a later transmission brings its own.
    if (opt.answerEarlier) {
        if (state.transmissions <= 1) {
            info(QStringLiteral("first transmission not answered (--answer-earlier)"));
            return;
        }
        answerSequence = state.previousSequence;
    }
    if (opt.answerDelayMs > 0) {
        QTimer::singleShot(opt.answerDelayMs, this, [this, pending, answerSequence] {
            sendAnswer(pending, answerSequence, false);
        });
    } else {
        sendAnswer(pending, answerSequence, false);
    }
}

// Sends the remaining busy answers, then the real one, calling itself through a timer. With a busy
// count of 2 and interval I, busy goes out at 0 and I, and the final answer at 2 * I.
void DoorPhone::runBusySequence(const PendingAnswer &pending, int remaining)
{
    // The answers carry the newest transmission's sequence (or the one before).
    quint32 sequence = 0;
    // Looked up afresh at each step, because newer requests may have pushed the entry out in the
    // meantime. The sequence is then 0.
    auto it = requests.find(pending.key);
    if (it != requests.end())
        sequence = opt.answerEarlier ? it.value().previousSequence : it.value().latestSequence;
    if (remaining > 0) {
        sendAnswer(pending, sequence, true);
        QTimer::singleShot(opt.busyIntervalMs, this,
                           [this, pending, remaining] { runBusySequence(pending, remaining - 1); });
        return;
    }
    if (it != requests.end()) {
        it.value().busyRunning = false;
        it.value().busyDone = true;
    }
    sendAnswer(pending, sequence, false);
}

// The overrides apply in layers: the outcome first, then the result and payload options, then
// busy, which beats both, then the forced size. The sequence is stamped last into the header,
// since the key used to build the answer has it zeroed.
void DoorPhone::sendAnswer(const PendingAnswer &pending, quint32 sequence, bool busy)
{
    quint8 result = pending.outcome.result;
    QByteArray payload = pending.outcome.payload;
    if (opt.answerResult >= 0)
        result = quint8(opt.answerResult);
    if (opt.answerPayloadGiven)
        payload = opt.answerPayload;
    if (busy) {
        result = Protocol::ResultBusy;
        payload.clear();
    }
    QByteArray answer = Protocol::buildAnswer(pending.key, result, payload);
    Protocol::stampSequence(answer, sequence);
    // Cuts or pads the finished answer. resize() leaves added bytes undefined, so they are
    // cleared: a natural size of 25 forced to 30 gets zeros in bytes 25 to 29.
    if (opt.answerSize >= 0) {
        const int natural = answer.size();
        answer.resize(opt.answerSize);
        if (opt.answerSize > natural)
            std::memset(answer.data() + natural, 0, size_t(opt.answerSize - natural));
    }
    // The draw lies in 0 up to but not including 100, so a rate of 100 loses every answer. Busy
    // answers can be lost as well.
    if (opt.dropRate > 0.0 && random.bounded(100.0) < opt.dropRate)
        info(QStringLiteral("answer dropped (--drop-rate)"));
    else
        sendCommandDatagram(answer, pending.host, pending.port);
    // Runs even when the answer was dropped, because the unit has carried out the command anyway.
    // Busy answers are left out, or the deferred part would run once for each of them.
    if (!busy)
        runAfter(pending.outcome);
}

void DoorPhone::runAfter(const Outcome &outcome)
{
    // Deferred, so a socket is never replaced inside its own read handler.
    if (outcome.after)
        QTimer::singleShot(0, this, outcome.after);
}

// Checks version, then identity, then the command. Changes that do not disturb the answer, such as
// outputs and flash bytes, are made at once. Those that move sockets, change the identity or
// restart the unit go into outcome.after, so that the answer is sent from the old state.
DoorPhone::Outcome DoorPhone::execute(const QByteArray &request)
{
    Outcome outcome;
    Protocol::PacketHeader header;
    Protocol::PacketHeader::parse(request, &header);
    if (header.version != Protocol::ProtocolVersion) {
        outcome.result = 4;
        return outcome;
    }
    if (header.deviceId != deviceId || header.pin != pin) {
        info(QStringLiteral("wrong ID or PIN: %1/%2")
                     .arg(header.deviceId)
                     .arg(header.pin, 8, 16, QLatin1Char('0')));
        outcome.result = 3;
        return outcome;
    }
    switch (header.command) {
    case Protocol::CommandQueryVersion: {
        Protocol::VersionInfo version;
        version.hardwareType = opt.hardwareType;
        version.versionMajor = currentMajor();
        version.versionMinor = currentMinor();
        version.processorModel = opt.processor;
        version.serialNumber = opt.serial;
        outcome.payload = Protocol::buildVersionPayload(version);
        return outcome;
    }
    case Protocol::CommandControl:
        return executeControl(request);
    case Protocol::CommandReadSettings:
        outcome.payload = settings.toBytes();
        return outcome;
    case Protocol::CommandWriteSettings:
        return executeWriteSettings(request);
    case Protocol::CommandChangeMac:
        return executeChangeMac(request);
    case Protocol::CommandBootloader:
        return executeBootloader(request);
    case Protocol::CommandReadChunk:
        return executeReadChunk(request);
    case Protocol::CommandWriteChunk:
        return executeWriteChunk(request);
    default:
        info(QStringLiteral("unknown command %1").arg(header.command));
        outcome.result = 255;
        return outcome;
    }
}

// Merges the live outputs with the two sensor bits of status0. With the call and relay 2 on and
// 0x40 from the sensors, the result is 0x40 | 0x01 | 0x10 = 0x51.
quint8 DoorPhone::statusByte0() const
{
    quint8 value = status0 & 0xC0; // the sensors come from --status and the input
    value |= call ? 0x01 : 0;
    value |= microphone ? 0x02 : 0;
    value |= speaker ? 0x04 : 0;
    for (int i = 0; i < 3; ++i)
        value |= relays[i] ? quint8(0x08 << i) : 0;
    return value;
}

// Code 0 leaves the relay as it is, 0xFF switches it off, 0xFE switches it on for good, and any
// other value is a time in seconds: 5 runs for 5000 ms. The lasting codes stop the timer, or an
// earlier timed command would still switch the relay off later.
void DoorPhone::setRelay(int index, quint8 code)
{
    if (code == 0)
        return;
    if (code == 0xFF) {
        relays[index] = false;
        relayTimers[index].stop();
    } else if (code == 0xFE) {
        relays[index] = true;
        relayTimers[index].stop();
    } else {
        relays[index] = true;
        relayTimers[index].start(int(code) * 1000);
    }
}

DoorPhone::Outcome DoorPhone::executeControl(const QByteArray &request)
{
    Outcome outcome;
    Protocol::ControlParams params;
    if (!Protocol::parseControlRequest(request, &params)) {
        info(QStringLiteral("control request of %1 bytes is too short").arg(request.size()));
        outcome.result = 2;
        return outcome;
    }
    // Codes other than 0x01 and 0xFF leave the output unchanged, so a request can address one
    // output and pass over the rest.
    auto apply = [](bool *output, quint8 code) {
        if (code == 0x01)
            *output = true;
        else if (code == 0xFF)
            *output = false;
    };
    apply(&call, params.call);
    apply(&speaker, params.speaker);
    apply(&microphone, params.microphone);
    setRelay(0, params.relay1);
    setRelay(1, params.relay2);
    setRelay(2, params.relay3);
    if (int(params.rateIndex) != rateIndex)
        info(QStringLiteral("control asks for rate index %1; sending at %2 Hz as set by --rate")
                     .arg(params.rateIndex)
                     .arg(opt.rate));
    // Built after the outputs have been set, so the answer shows the state the request produced.
    outcome.payload.append(char(statusByte0()));
    outcome.payload.append(char(status1 & 0x01));
    return outcome;
}

DoorPhone::Outcome DoorPhone::executeWriteSettings(const QByteArray &request)
{
    Outcome outcome;
    Protocol::NetSettingsRecord record;
    if (request.size() < Protocol::NetSettingsWriteRequestSize
        || !Protocol::NetSettingsRecord::parse(request, Protocol::RequestHeaderSize, &record)) {
        info(QStringLiteral("settings write of %1 bytes is too short").arg(request.size()));
        outcome.result = 2;
        return outcome;
    }
    // The lambda holds its own copy of the record, as it runs after this call has returned.
    // Adopting it here would change the ID and the sockets before the answer is out.
    outcome.after = [this, record] { adoptSettings(record); };
    return outcome;
}

void DoorPhone::adoptSettings(const Protocol::NetSettingsRecord &record)
{
    // The record is kept whole, even if the address or server in it is turned down below. A later
    // read returns what was written, not necessarily what is in use.
    settings = record;
    deviceId = record.deviceNumber;
    pin = record.pin;
    info(QStringLiteral("settings written: ID %1, PIN %2")
                 .arg(deviceId)
                 .arg(QString::fromLatin1(QByteArray::number(pin, 16).toUpper())));

    const QHostAddress newAddress(record.deviceIp);
    QHostAddress target = boundAddress;
    if (isLoopback(newAddress))
        target = newAddress;
    else
        info(QStringLiteral("device address %1 is outside 127.0.0.0/8: staying on %2")
                     .arg(newAddress.toString(), boundAddress.toString()));
    // Comes before the registration below, so that one leaves from the new socket. If binding
    // fails, rebind() reports it and the unit stays on its old sockets.
    rebind(target, record.devicePort, record.soundPort);

    const QHostAddress newServer(record.serverIp);
    if (isLoopback(newServer) && record.serverPort != 0) {
        serverAddress = newServer;
        serverPort = record.serverPort;
    } else {
        info(QStringLiteral("server %1 is outside 127.0.0.0/8: still registering with %2")
                     .arg(endpoint(newServer, record.serverPort),
                          endpoint(serverAddress, serverPort)));
    }
    // A unit restarts with its new settings and registers again.
    stopAudio();
    // Sends nothing during a restart, which is why the timer is not started then either;
    // restartTimer does both when it elapses.
    registerNow();
    if (!registrationsStopped && !restarting)
        registrationTimer.start();
}

DoorPhone::Outcome DoorPhone::executeChangeMac(const QByteArray &request)
{
    Outcome outcome;
    if (request.size() < Protocol::MacRequestSize) {
        info(QStringLiteral("MAC request of %1 bytes is too short").arg(request.size()));
        outcome.result = 2;
        return outcome;
    }
    const QByteArray newMac = request.mid(Protocol::RequestHeaderSize, 6);
    outcome.after = [this, newMac] {
        mac = newMac;
        info(QStringLiteral("MAC address %1").arg(QString::fromLatin1(mac.toHex(':').toUpper())));
        stopAudio();
        registerNow();
        if (!registrationsStopped && !restarting)
            registrationTimer.start();
    };
    return outcome;
}

DoorPhone::Outcome DoorPhone::executeBootloader(const QByteArray &request)
{
    Outcome outcome;
    if (request.size() < Protocol::BootloaderRequestSize) {
        info(QStringLiteral("bootloader request of %1 bytes is too short").arg(request.size()));
        outcome.result = 2;
        return outcome;
    }
    const bool on = request.at(21) != 0;
    // Takes effect before the answer and the restart, so versions read as 0.0 from this moment
    // until the mode is switched off again.
    bootloader = on;
    outcome.payload.append(char(on ? 1 : 0));
    outcome.after = [this, on] {
        // Leaving the bootloader marks the end of an update, so the image is saved here, before
        // the restart begins.
        if (!on && !opt.flashOutFile.isEmpty())
            writeFlashOut();
        restart(on ? QStringLiteral("bootloader on") : QStringLiteral("bootloader off"),
                opt.restartDelayMs, opt.reregister);
    };
    return outcome;
}

// Returns the chunk index from byte 21, or -1 after logging why. The caller passes its own minimum
// size, as reads and writes differ in length; what is just the word for the log.
int DoorPhone::requestedChunk(const QByteArray &request, int minimumSize, const char *what)
{
    if (request.size() < minimumSize) {
        info(QStringLiteral("chunk %1 of %2 bytes is too short")
                     .arg(QLatin1String(what))
                     .arg(request.size()));
        return -1;
    }
    const int chunk = quint8(request.at(21));
    // Compares the end of the chunk and not its start, so a chunk that would reach past the flash
    // is refused. Kinds with the smaller flash therefore have fewer valid indexes.
    if ((chunk + 1) * Protocol::ChunkSize > flash.size()) {
        info(QStringLiteral("chunk %1 lies outside the flash").arg(chunk));
        return -1;
    }
    return chunk;
}

DoorPhone::Outcome DoorPhone::executeReadChunk(const QByteArray &request)
{
    Outcome outcome;
    const int chunk = requestedChunk(request, Protocol::ChunkReadRequestSize, "read");
    if (chunk < 0) {
        outcome.result = 2;
        return outcome;
    }
    outcome.payload.append(char(chunk));
    QByteArray bytes = flash.mid(chunk * Protocol::ChunkSize, Protocol::ChunkSize);
    // Inverts one byte in the copy being sent, for example 0x0F to 0xF0. The flash itself stays
    // intact, so a later save is not affected.
    if (chunk == opt.corruptChunk)
        bytes[opt.corruptOffset] = char(~quint8(bytes.at(opt.corruptOffset)));
    outcome.payload.append(bytes);
    return outcome;
}

DoorPhone::Outcome DoorPhone::executeWriteChunk(const QByteArray &request)
{
    Outcome outcome;
    const int chunk = requestedChunk(request, Protocol::ChunkWriteRequestSize, "write");
    if (chunk < 0) {
        outcome.result = 2;
        return outcome;
    }
    // data() detaches the array from the image shared by units of the same kind, so the write
    // stays within this unit. The chunk's bytes follow its index at byte 21.
    std::memcpy(flash.data() + chunk * Protocol::ChunkSize, request.constData() + 22,
                size_t(Protocol::ChunkSize));
    outcome.payload.append(char(chunk));
    return outcome;
}

bool DoorPhone::writeFlashOut()
{
    // QSaveFile replaces the target at commit(), so a failed write leaves an earlier file as it
    // was.
    QSaveFile file(opt.flashOutFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(flash) != flash.size() || !file.commit()) {
        info(QStringLiteral("cannot write the flash to '%1': %2")
                     .arg(opt.flashOutFile, file.errorString()));
        return false;
    }
    info(QStringLiteral("flash written to '%1'").arg(opt.flashOutFile));
    return true;
}

// --- Audio ---------------------------------------------------------------------

void DoorPhone::startAudio(const QHostAddress &host, quint16 port)
{
    audioHost = host;
    audioPort = port;
    // The stream's schedule counts from here. audioCounter is not reset, so sequence numbers and
    // the --audio packet limit run on across stops and starts.
    audioStartNs = clock.nsecsElapsed();
    audioScheduled = 0;
    // The destination is recorded either way, which keeps repeated acknowledgements from being
    // taken as new. In echo mode packets leave in reply to received ones and not on a schedule.
    if (opt.audio == SimOptions::AudioSource::Off || opt.echo)
        return;
    onAudioTimer();
}

void DoorPhone::stopAudio()
{
    // Port 0 is the mark for no stream that onAudioTimer() and handleAcknowledgement() test.
    // Packets already in delayedAudio carry their own destination and still go out.
    audioPort = 0;
    audioHost = QHostAddress();
    audioTimer.stop();
    heldAudio.clear();
}

void DoorPhone::fillSamples(char *data, int count)
{
    switch (opt.audio) {
    case SimOptions::AudioSource::Tone: {
        // Phase advance per sample: 1000 Hz at a rate of 8000 gives 2 * pi / 8, eight samples a
        // cycle. tonePhase lives on between packets, so the wave has no jump at their borders, and
        // wrapping it keeps its precision. Samples range from 28 to 228 around the midpoint 128.
        const double step = 2.0 * M_PI * opt.toneHz / opt.rate;
        for (int i = 0; i < count; ++i) {
            data[i] = char(qBound(0, int(std::lround(128.0 + 100.0 * std::sin(tonePhase))), 255));
            tonePhase += step;
            if (tonePhase > 2.0 * M_PI)
                tonePhase -= 2.0 * M_PI;
        }
        break;
    }
    case SimOptions::AudioSource::Wav: {
        const QByteArray chunk = nextChunk(wav);
        // A chunk may be shorter than the packet; the rest is filled with 128, the silent level of
        // unsigned 8-bit samples.
        const int n = qMin(count, chunk.size());
        std::memcpy(data, chunk.constData(), size_t(n));
        std::memset(data + n, 128, size_t(count - n));
        break;
    }
    default:
        std::memset(data, 128, size_t(count));
        break;
    }
}

void DoorPhone::onAudioTimer()
{
    if (audioPort == 0 || opt.audio == SimOptions::AudioSource::Off || opt.echo)
        return;
    if (opt.audioPackets >= 0 && audioCounter >= quint32(opt.audioPackets))
        return;
    const qint64 now = clock.nsecsElapsed();
    // Counts all packets that should be out by now: 45 ms after the start it is 45 / 20 + 1 = 3. A
    // late timer thus catches up by sending several in one go.
    qint64 due = (now - audioStartNs) / PacketIntervalNs + 1; // the first goes at once
    if (due - audioScheduled > MaxAudioBacklog) {
        info(QStringLiteral("audio schedule restarted after a stall"));
        audioStartNs = now;
        audioScheduled = 0;
        due = 1;
    }
    const int samples = int(samplesPerPacket(quint32(rateIndex)));
    CommandAudioPacket packet;
    while (audioScheduled < due) {
        // Tested again inside the loop because one call may send several packets. Returning here
        // leaves the timer unarmed, which ends the stream.
        if (opt.audioPackets >= 0 && audioCounter >= quint32(opt.audioPackets)) {
            info(QStringLiteral("%1 audio packets sent; no more").arg(opt.audioPackets));
            return;
        }
        Protocol::PacketHeader header;
        header.type = Protocol::Audio;
        header.sequence = audioCounter++;
        header.deviceId = deviceId;
        header.pin = pin;
        header.writeTo(reinterpret_cast<char *>(&packet));
        fillSamples(packet.samples, samples);
        // Encodes in place, so the packet's buffer holds linear samples before this call and the
        // codec's bytes after it.
        encodePayload(opt.codec, packet.samples, samples);
        const QByteArray datagram(reinterpret_cast<const char *>(&packet),
                                  Protocol::HeaderSize + samples);
        sendOwnAudio(datagram, header.sequence);
        ++audioScheduled;
    }
    // Taken from the start of the schedule and not from now, so timer delays do not add up. After
    // 3 packets the next is due at 60 ms; at 45.3 ms the wait of 14.7 is rounded up to 15.
    // Rounding down would wake the timer before anything is due.
    const qint64 nextNs = audioStartNs + audioScheduled * PacketIntervalNs;
    const qint64 waitMs = qMax<qint64>(0, (nextNs - clock.nsecsElapsed() + 999999) / 1000000);
    audioTimer.start(int(waitMs));
}

// Passes one packet through the chosen faults: loss first, then holding back, duplication and
// delay. The sequence number is already assigned, so a lost packet leaves a gap the receiver can
// see.
void DoorPhone::sendOwnAudio(const QByteArray &datagram, quint32 counter)
{
    if (opt.audioLoss > 0 && audioRandom.generateDouble() * 100.0 < opt.audioLoss) {
        ++faultDropped;
        return;
    }
    // True for each n-th packet by counter: with n = 5 for counters 4, 9 and 14. Zero or less
    // switches the fault off.
    const auto every = [counter](int n) { return n > 0 && (counter + 1) % quint32(n) == 0; };
    // Keeps this packet back until the next one that is not lost, and sends it after that: 4 held,
    // then 5, 4. While one is held no other is taken, so at most one waits.
    if (every(opt.audioReorderEvery) && heldAudio.isEmpty()) {
        heldAudio = datagram;
        ++faultHeld;
        return;
    }
    // Room for the largest case: the packet, its duplicate and the held one.
    QByteArray out[3];
    int count = 0;
    out[count++] = datagram;
    if (every(opt.audioDuplicateEvery)) {
        out[count++] = datagram;
        ++faultDuplicated;
    }
    if (!heldAudio.isEmpty()) {
        out[count++] = heldAudio;
        heldAudio.clear();
    }
    for (int i = 0; i < count; ++i) {
        if (opt.audioDelayMs == 0 && opt.audioDelayJitterMs == 0) {
            sendSoundDatagram(out[i], audioHost, audioPort);
            ++audioSent;
            continue;
        }
        qint64 delayNs = qint64(opt.audioDelayMs) * 1000000;
        if (opt.audioDelayJitterMs > 0) {
            const qint64 spread = qint64(opt.audioDelayJitterMs) * 1000000;
            // Symmetric around the fixed delay. With a delay of 30 ms and a jitter of 50 ms the
            // result is -20 to 80 ms, and negative values are sent at once.
            delayNs += qint64(audioRandom.bounded(double(2 * spread + 1))) - spread;
        }
        ++faultDelayed;
        // Keyed by the time to send, so a packet with a short delay may overtake an earlier one.
        // The destination is stored along, as the stream may have moved or stopped by then.
        delayedAudio.emplace(clock.nsecsElapsed() + qMax<qint64>(0, delayNs),
                             DelayedDatagram {out[i], audioHost, audioPort});
    }
    sendDelayedAudio();
}

void DoorPhone::sendDelayedAudio()
{
    const qint64 now = clock.nsecsElapsed();
    while (!delayedAudio.empty() && delayedAudio.begin()->first <= now) {
        // Copied out because the erase that follows destroys the entry.
        const DelayedDatagram d = delayedAudio.begin()->second;
        delayedAudio.erase(delayedAudio.begin());
        sendSoundDatagram(d.data, d.host, d.port);
        ++audioSent;
    }
    if (delayedAudio.empty())
        return;
    const qint64 waitNs = delayedAudio.begin()->first - now;
    // Restarting a running timer moves the wake-up, so a new packet due sooner than the others is
    // not kept waiting. The wait is rounded up to avoid waking too early.
    delayTimer.start(int((waitNs + 999999) / 1000000));
}

void DoorPhone::handleAudio(const QByteArray &data, const QHostAddress &host, quint16 port)
{
    if (data.size() < Protocol::HeaderSize || quint8(data.at(1)) != Protocol::Audio)
        return;
    const qint64 now = clock.nsecsElapsed();
    audioCheck.add(data.constData(), data.size(), deviceId, pin, now);
    if (jitterHistogram.isEmpty())
        jitterHistogram.fill(0, JitterBins + 1); // only a unit that hears audio needs it
    // A negative value means that nothing has arrived yet. The first packet has no interval to
    // measure and just marks the start of the span.
    if (lastArrivalNs >= 0) {
        const double deviationMs = std::fabs(double(now - lastArrivalNs) / 1e6 - PacketIntervalMs);
        jitterMax = qMax(jitterMax, deviationMs);
        // A gap of 23.4 ms deviates by 3.4 ms and lands in bin 34. Deviations of a second or more
        // share the extra last bin, so the index stays in range.
        const int bin = qMin(JitterBins, int(deviationMs * 10.0));
        ++jitterHistogram[bin];
    } else {
        firstArrivalNs = now;
    }
    lastArrivalNs = now;
    ++audioReceived;

    const int count = data.size() - Protocol::HeaderSize;
    if (!opt.recordFile.isEmpty() && !recordFull) {
        // The packet that would pass the limit is left out whole, and recordFull keeps later,
        // smaller ones from being added after the gap.
        if (recorded.size() + count > MaxRecordedBytes) {
            recordFull = true;
            info(QStringLiteral("recording stopped at %1 bytes").arg(recorded.size()));
        } else {
            recorded.append(
                    decodePayload(opt.codec, data.constData() + Protocol::HeaderSize, count));
        }
    }
    if (opt.echo) {
        // Returns the payload unchanged but with this unit's own header and sequence number, and
        // to the sender rather than to the acknowledged sound port.
        QByteArray echo = data;
        Protocol::PacketHeader header;
        header.type = Protocol::Audio;
        header.sequence = audioCounter++;
        header.deviceId = deviceId;
        header.pin = pin;
        header.writeTo(echo.data());
        sendSoundDatagram(echo, host, port);
        ++audioSent;
    }
}

QString DoorPhone::audioStatsLine() const
{
    double rate = 0.0;
    qint64 drift = 0;
    // Both figures count intervals, one fewer than packets. For 101 packets over 2000 ms the rate
    // is 100 * 1000 / 2000 = 50.0 and the drift 100 - 2000 / 20 = 0; over 2040 ms the drift is -2,
    // two packets short.
    if (audioReceived > 1) {
        const double spanMs = double(lastArrivalNs - firstArrivalNs) / 1e6;
        if (spanMs > 0.0)
            rate = double(audioReceived - 1) * 1000.0 / spanMs;
        drift = qint64(std::llround(double(audioReceived - 1) - spanMs / PacketIntervalMs));
    }
    qint64 intervals = 0;
    for (quint32 n : jitterHistogram)
        intervals += n;
    auto percentile = [&](double fraction) {
        if (intervals == 0)
            return 0.0;
        // Nearest rank, at least 1: the median of 101 intervals is the 51st smallest. The value
        // returned is the upper edge of its bin, capped at the largest deviation seen. A lone
        // deviation of 3.4 ms thus gives 3.4 and not 3.5.
        const qint64 rank = qMax<qint64>(1, qint64(std::ceil(fraction * double(intervals))));
        qint64 seen = 0;
        for (int bin = 0; bin <= JitterBins; ++bin) {
            seen += jitterHistogram.at(bin);
            if (seen >= rank)
                return qMin(jitterMax, (bin + 1) / 10.0);
        }
        return jitterMax;
    };
    return QStringLiteral("# audio-stats received=%1 sent=%2 rate=%3 drift=%4 p50=%5 p99=%6 max=%7")
            .arg(audioReceived)
            .arg(audioSent)
            .arg(rate, 0, 'f', 1)
            .arg(drift)
            .arg(percentile(0.50), 0, 'f', 1)
            .arg(percentile(0.99), 0, 'f', 1)
            .arg(jitterMax, 0, 'f', 1);
}

void DoorPhone::printAudioStatistics()
{
    // Periodically with --stats; at exit also whatever audio came or was
    // damaged on purpose.
    if (opt.stats)
        printLine(audioStatsLine());
    if (opt.stats || audioCheck.received() > 0)
        printLine(audioCheck.line());
    if (opt.audioLoss > 0 || opt.audioReorderEvery > 0 || opt.audioDuplicateEvery > 0
        || opt.audioDelayMs > 0 || opt.audioDelayJitterMs > 0)
        printLine(QStringLiteral("# audio-faults dropped=%1 held=%2 duplicated=%3 delayed=%4")
                          .arg(faultDropped)
                          .arg(faultHeld)
                          .arg(faultDuplicated)
                          .arg(faultDelayed));
}

// --- Input and exit ------------------------------------------------------------

void DoorPhone::handleInputLine(const QString &line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString command = words.at(0).toLower();
    // The order is that of the events array, which buildRegistration() copies to bytes 37 to 40.
    // Changing it would send events under another meaning.
    static const QStringList eventNames = {QStringLiteral("power"), QStringLiteral("button"),
                                           QStringLiteral("sensor1"), QStringLiteral("sensor2")};
    const int eventIndex = eventNames.indexOf(command);
    if (eventIndex >= 0) {
        bool ok = false;
        // With a missing or surplus word ok stays false, so these cases end in the usage message
        // too.
        const int value = words.size() == 2 ? words.at(1).toInt(&ok) : -1;
        if (!ok || value < 0 || value > 255) {
            info(QStringLiteral("usage: %1 N (N = 0..255)").arg(command));
            return;
        }
        events[eventIndex] = quint8(value);
        info(QStringLiteral("%1 event %2 for the next registration").arg(command).arg(value));
    } else if (command == QLatin1String("status")) {
        const QByteArray bytes =
                words.size() == 2 ? QByteArray::fromHex(words.at(1).toLatin1()) : QByteArray();
        // fromHex() skips characters that are not hex digits, so the length of the text is checked
        // as well: 12:34 decodes to two bytes but has five characters.
        if (bytes.size() != 2 || words.at(1).size() != 4) {
            info(QStringLiteral("usage: status HEX4"));
            return;
        }
        status0 = quint8(bytes[0]);
        status1 = quint8(bytes[1]);
        call = status0 & 0x01;
        microphone = status0 & 0x02;
        speaker = status0 & 0x04;
        for (int i = 0; i < 3; ++i) {
            relays[i] = status0 & (0x08 << i);
            // A timer left from an earlier control request would otherwise switch off a relay that
            // was just set here.
            relayTimers[i].stop();
        }
        info(QStringLiteral("status %1").arg(words.at(1).toUpper()));
    } else if (command == QLatin1String("register")) {
        registerNow(true);
    } else if (command == QLatin1String("quit")) {
        emit quitRequested();
    } else {
        info(QStringLiteral("unknown input '%1' (button N, sensor1 N, sensor2 N, power N, "
                            "status HEX4, register, quit)")
                     .arg(line.trimmed()));
    }
}

// Timers are stopped before the final statistics, so no periodic line follows them. The recording
// is written even when it is empty, and the flash even if the bootloader was never left.
void DoorPhone::finish()
{
    registrationTimer.stop();
    audioTimer.stop();
    statsTimer.stop();
    delayTimer.stop();
    printAudioStatistics();
    if (!opt.recordFile.isEmpty()) {
        QString error;
        if (writeWav8(opt.recordFile, recorded, opt.rate, &error))
            info(QStringLiteral("recorded %1 samples to '%2'")
                         .arg(recorded.size())
                         .arg(opt.recordFile));
        else
            info(error);
    }
    if (!opt.flashOutFile.isEmpty())
        writeFlashOut();
    info(QStringLiteral("exit"));
}
