#pragma once

// The control command (code 6): switches the call line, speaker, microphone
// and relays, and returns the unit's status bytes.

#include "commandresult.h"
#include "commands.h"
#include "statusflags.h"

#include <QByteArray>
#include <QString>

namespace Protocol {

// The control codes, one set for the window's rows and the command line's
// words: a call, speaker or microphone switch and a relay.
constexpr quint8 ControlUnchanged = 0x00;
constexpr quint8 SwitchOn = 0x01;
constexpr quint8 SwitchOff = 0xFF;
constexpr quint8 RelayOn = 0xFE; // permanently; 1..253 is on for that many seconds
constexpr quint8 RelayOff = 0xFF;
constexpr int RelayLongestSeconds = 253;

// The wire code of a call, speaker or microphone row from its combo index:
// 0 unchanged, 1 on (0x01), 2 off (0xFF); any other index 0x00.
quint8 switchCode(int index);
// The wire code of a relay row: 0 unchanged, 1 on for `seconds` (1..253,
// clamped), 2 on permanently (0xFE), 3 off (0xFF); any other index 0x00.
quint8 relayCode(int index, int seconds);
// The same from the words "on" and "off" (and for a relay, seconds 1..253);
// false for any other text.
bool switchCodeFromWord(const QString &word, quint8 *code);
bool relayCodeFromWord(const QString &word, quint8 *code);

// The 29-byte request.
QByteArray controlRequest(quint16 deviceId, quint32 pin, const ControlParams &params,
                          qint64 timeMs);

// An accepted control answer: with 24 bytes or more it carries the status.
struct ControlReport
{
    bool hasStatus = false;
    quint8 status0 = 0; // answer byte 22
    quint8 status1 = 0; // answer byte 23
    StatusFlags flags() const { return StatusFlags::fromBytes(status0, status1); }
};

// The common answer checks; an accepted answer of 22 or 23 bytes has no status.
CommandResult<ControlReport> readControlAnswer(qint32 error, const QByteArray &answer);

} // namespace Protocol
