#pragma once

// Payload layouts of the door-phone commands, shared by the window's command
// pages and the simulator. Requests start with the 21-byte common request
// header, answers with the 22-byte answer header (packet.h).

#include "packet.h"

#include <QByteArray>

namespace Protocol {

// An answer to `request`: its 13-byte header with type Answer, the result code,
// eight uninterpreted bytes (zero) and the payload.
QByteArray buildAnswer(const QByteArray &request, quint8 resultCode,
                       const QByteArray &payload = QByteArray());

// --- Version query (code 5): request is the bare header; answer >= 46 bytes.
constexpr int VersionAnswerMinSize = 46;
struct VersionInfo
{
    quint8 hardwareType = 0;
    quint8 versionMajor = 0;
    quint8 versionMinor = 0;
    QByteArray processorModel; // 3 bytes, answer offsets 26..28
    QByteArray serialNumber; // 11 bytes, answer offsets 30..40
};
bool parseVersionAnswer(const QByteArray &answer, VersionInfo *info);
QByteArray buildVersionPayload(const VersionInfo &info); // 24 bytes from offset 22

// --- Control (code 6): 29-byte request; answer with status >= 24 bytes.
constexpr int ControlRequestSize = 29;
constexpr int ControlAnswerMinSize = 24;
struct ControlParams
{
    quint8 call = 0; // 0 unchanged, 1 on, 0xFF off
    quint8 speaker = 0;
    quint8 microphone = 0;
    quint8 relay1 = 0; // 0 unchanged, 1..253 on for seconds, 0xFE on, 0xFF off
    quint8 relay2 = 0;
    quint8 relay3 = 0;
    quint8 rateIndex = 0;
};
QByteArray buildControlParams(const ControlParams &params); // 8 bytes from offset 21
bool parseControlRequest(const QByteArray &request, ControlParams *params);

// --- Network settings: read (code 11) answers >= 59 bytes with the record at
// offset 22; write (code 2) is a 58-byte request with the record at offset 21.
constexpr int NetSettingsRecordSize = 37;
constexpr int NetSettingsReadAnswerMinSize = 59;
constexpr int NetSettingsWriteRequestSize = 58;
struct NetSettingsRecord
{
    // IPv4 addresses as QHostAddress::toIPv4Address() gives them (first octet in
    // the high byte); on the wire they go first octet first.
    quint32 deviceIp = 0;
    quint32 subnetMask = 0;
    quint32 gateway = 0;
    quint32 serverIp = 0;
    quint16 serverPort = 0;
    quint16 devicePort = 0;
    quint16 soundPort = 0;
    quint16 deviceNumber = 0;
    quint32 pin = 0;
    quint8 authorizationTimeout = 0;
    quint8 relayModes = 0; // bits 0-2 relay N normally closed, bit 3 emergency opening
    quint8 microphoneVolume = 0;
    quint8 speakerVolume = 0;
    quint8 echoThreshold = 0; // 0 off
    quint8 echoTimeout = 0; // units of 100 ms
    quint8 noiseThreshold = 0; // 0 off
    quint8 noiseTimeout = 0; // units of 100 ms
    quint8 callTimeout = 0; // seconds, 0 off

    QByteArray toBytes() const; // exactly 37 bytes
    // False when fewer than 37 bytes lie at offset.
    static bool parse(const QByteArray &data, int offset, NetSettingsRecord *record);
};

// --- MAC change (code 3): 29-byte request, the six bytes then two zero bytes.
constexpr int MacRequestSize = 29;
QByteArray buildMacParams(const QByteArray &mac); // mac: 6 bytes; result 8 bytes

// --- Firmware: bootloader (code 7), chunk read (code 8), chunk write (code 9).
constexpr int ChunkSize = 256;
constexpr int BootloaderRequestSize = 22;
constexpr int BootloaderAnswerMinSize = 23;
constexpr int ChunkWriteRequestSize = 278;
constexpr int ChunkWriteAnswerMinSize = 23;
constexpr int ChunkReadRequestSize = 22;
constexpr int ChunkReadAnswerMinSize = 279;

} // namespace Protocol
