#pragma once

// Door-phone UDP protocol: the packet header shared by every datagram, the
// common request and answer headers, registrations and their acknowledgement,
// and the texts of result codes and command error codes. Little-endian.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Protocol {

enum PacketType : quint8 {
    Audio = 0,
    Registration = 1,
    RegistrationAck = 2,
    Request = 3,
    Answer = 4,
};

enum CommandCode : quint8 {
    CommandWriteSettings = 2,
    CommandChangeMac = 3,
    CommandQueryVersion = 5,
    CommandControl = 6,
    CommandBootloader = 7,
    CommandReadChunk = 8,
    CommandWriteChunk = 9,
    CommandReadSettings = 11,
};

// Outcome of one command as reported by the command server.
enum CommandError : qint32 {
    CommandOk = 0,
    CommandTimeout = -1,
    CommandTooShort = -2,
    CommandCancelled = -3,
    CommandBadDestination = -5,
};

// A request that the system refused to send (no route to the unit's network,
// say) ends at once with this code minus the system's error number.
constexpr qint32 CommandSendFailed = -1000;
constexpr qint32 commandSendFailure(int systemError)
{
    return CommandSendFailed - systemError;
}

constexpr quint8 ProtocolVersion = 1;
constexpr int HeaderSize = 13;
constexpr int RequestHeaderSize = 21;
constexpr int AnswerHeaderSize = 22;
constexpr int RegistrationMinSize = 43;
constexpr int RegistrationAckSize = 16;
constexpr int ResultCodeOffset = 13;
constexpr quint8 ResultBusy = 1;

// Little-endian field access. The readers return 0 for a field that does not
// lie wholly inside the buffer, so a short datagram can never be read past.
quint8 readU8(const QByteArray &data, int offset);
quint16 readU16(const QByteArray &data, int offset);
quint32 readU32(const QByteArray &data, int offset);
qint64 readI64(const QByteArray &data, int offset);
void writeU16(char *out, quint16 value);
void writeU32(char *out, quint32 value);
void writeI64(char *out, qint64 value);
void appendU16(QByteArray &data, quint16 value);
void appendU32(QByteArray &data, quint32 value);
void appendI64(QByteArray &data, qint64 value);

// The 13-byte header at the start of every packet.
struct PacketHeader
{
    quint8 version = ProtocolVersion;
    quint8 type = 0;
    quint8 command = 0;
    quint32 sequence = 0;
    quint16 deviceId = 0;
    quint32 pin = 0;

    // False (and the header untouched) when data holds fewer than 13 bytes.
    static bool parse(const QByteArray &data, PacketHeader *header);
    void writeTo(char *out) const; // writes exactly 13 bytes
    QByteArray toBytes() const;
};

// PIN text (up to four Latin-1 characters) as the little-endian 32-bit value
// that goes on the wire: character i in bits 8i..8i+7, missing characters 0.
quint32 pinFromText(const QString &text);
// The PIN rule of both front ends: at most four characters, each printable
// ASCII (0x20..0x7E).
constexpr int PinMaxLength = 4;
bool isPinCharacter(QChar c);
bool isValidPin(const QString &text);
// The PIN's text: its bytes from the lowest up until the first that is 0 or
// 0x80 or more, at most four; empty for 0.
QString pinText(quint32 pin);

// The 21-byte common request header: version 1, type Request, the command code,
// sequence 0 (the command server stamps it), the ID, the PIN and the time of
// building in milliseconds since the epoch.
QByteArray buildRequestHeader(quint8 command, quint16 deviceId, quint32 pin, qint64 timeMs);

// Replaces the sequence field (bytes 3..6) of a packet of at least 7 bytes.
void stampSequence(QByteArray &packet, quint32 sequence);

// The fields that a registration carries (it has at least 43 bytes).
struct RegistrationInfo
{
    PacketHeader header;
    quint8 hardwareType = 0;
    quint8 versionMajor = 0;
    quint8 versionMinor = 0;
    quint8 powerEvent = 0;
    quint8 buttonEvent = 0;
    quint8 sensor1Event = 0;
    quint8 sensor2Event = 0;
    quint8 status0 = 0;
    quint8 status1 = 0;

    // Bits 1-2 of status byte 1: 1 is G.711 A-law, anything else linear PCM.
    quint8 codec() const { return quint8((status1 >> 1) & 0x03); }
    bool buttonFlag() const { return status1 & 0x01; }
};

// True for a well-formed registration: at least 43 bytes, version 1, type 1.
bool isRegistration(const QByteArray &datagram);
// False when the datagram is shorter than 43 bytes; the version and type are
// not checked here.
bool parseRegistration(const QByteArray &datagram, RegistrationInfo *info);

// The 16-byte acknowledgement of a registration (at least 13 bytes long):
// bytes 0..12 of it with byte 1 = 2, then 0 and the local sound port.
QByteArray buildRegistrationAck(const QByteArray &registration, quint16 soundPort);

// True when answer is the answer of type answerType to the request
// transmission `sent`: at least 13 bytes, the same version, command, sequence,
// ID and PIN.
bool answerMatches(const QByteArray &answer, const QByteArray &sent, quint8 answerType = Answer);

// Texts shown for an answer's result code and for a command error code; both
// pass through the translation function. An empty text for code 0.
QString resultCodeText(quint8 code);
QString commandErrorText(qint32 error);

} // namespace Protocol
