#pragma once

// Command line of the door-phone simulator.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

struct SimOptions
{
    enum class AudioSource { Off, Silence, Tone, Wav };

    // Network.
    QHostAddress serverAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    quint16 serverPort = 5757;
    bool serverGiven = false;
    QHostAddress bindAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    quint16 commandPort = 0;
    quint16 soundPort = 0;
    int intervalMs = 1000;

    // Identity.
    quint16 deviceId = 1;
    QString pinText = QStringLiteral("1234");
    quint8 hardwareType = 1;
    quint8 versionMajor = 2;
    quint8 versionMinor = 5;
    quint8 codec = 0;
    quint8 status0 = 0;
    quint8 status1 = 0;
    quint8 events[4] = {0, 0, 0, 0}; // power, button, sensor 1, sensor 2
    QByteArray processor = QByteArray::fromHex("0ABC01");
    QByteArray serial = QByteArray::fromHex("0102030405060708090A0B");
    QByteArray mac = QByteArray::fromHex("001A2B3C4D5E");

    // Answer overrides.
    int answerResult = -1; // -1: the command's own result
    bool answerPayloadGiven = false;
    QByteArray answerPayload;
    int answerSize = -1; // -1: natural size
    int answerDelayMs = 0;
    int busyCount = 0;
    int busyIntervalMs = 3000;
    int dropCount = 0;
    bool answerEarlier = false;
    bool noAnswer = false;
    // Answers go to the server it registers with (its command port) instead
    // of the request's source.
    bool answerToServer = false;
    double dropRate = 0.0; // percent
    quint32 seed = 1;

    // Audio.
    AudioSource audio = AudioSource::Silence;
    int toneHz = 0;
    QString wavFile;
    int rate = 8000;
    QString recordFile;
    bool echo = false;
    bool stats = false;
    bool audioTrace = true;
    // Faults of its own audio packets, seeded by --seed.
    double audioLoss = 0.0; // percent dropped at random
    int audioReorderEvery = 0; // every Nth packet held back and sent after the next; 0: none
    int audioDuplicateEvery = 0; // every Nth packet sent twice; 0: none
    int audioDelayMs = 0; // every packet delayed by this
    int audioDelayJitterMs = 0; // plus or minus up to this, at random
    int audioPackets = -1; // audio packets to send at most; -1: no limit

    // Firmware.
    int corruptChunk = -1;
    int corruptOffset = 0;
    bool reregister = true;
    int restartDelayMs = 1500;
    QString flashOutFile;

    // Run time.
    int durationMs = 0; // 0: until stopped
    int count = -1; // -1: no limit

    // Many units in one process (--units); 0: one unit, as above.
    enum class UnitsOn { Addresses, Ports };
    int units = 0;
    UnitsOn unitsOn = UnitsOn::Addresses;
    double silentFraction = 0.0; // registers, never answers
    double refuseFraction = 0.0; // answers every request with refuseResult
    double slowFraction = 0.0; // answers every request after slowDelayMs
    int refuseResult = 2;
    int slowDelayMs = 700;
    int audioUnit = 0; // the one unit (1..units) that plays the audio options; 0: none
    bool unitTrace = false; // the datagram trace of every unit, each line prefixed
    int jitterMs = -1; // -1: a tenth of the interval with --units, else none

    // Set by the fleet for each of its units; a lone unit keeps the defaults.
    QByteArray linePrefix; // put before every output line
    bool datagramTrace = true;
    int firstRegistrationMs = 0; // delay of the first registration
};

// Parses the arguments after the program name. Returns false with a message in
// *error on a bad option or value. *helpRequested is set for --help.
bool parseSimOptions(const QStringList &arguments, SimOptions *options, QString *error,
                     bool *helpRequested);

QString simHelpText();

// Parses "HOST:PORT" with an IPv4 literal or "localhost" (no name look-ups).
bool parseHostPort(const QString &text, QHostAddress *address, quint16 *port);

// The first address from `address` on that a unit may take with --units-on
// addresses: none ends in .0 or .255.
quint32 usableUnitAddress(quint32 address);

// The jitter of the registration interval that the options ask for, in ms.
int effectiveJitterMs(const SimOptions &options);
