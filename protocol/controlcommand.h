#pragma once

// The control command (code 6): switches the call line, speaker, microphone
// and relays, and returns the unit's status bytes.

#include "commandresult.h"
#include "commands.h"
#include "statusflags.h"

#include <QByteArray>

namespace Protocol {

// The wire code of a call, speaker or microphone row from its combo index:
// 0 unchanged, 1 on (0x01), 2 off (0xFF); any other index 0x00.
quint8 switchCode(int index);
// The wire code of a relay row: 0 unchanged, 1 on for `seconds` (1..253,
// clamped), 2 on permanently (0xFE), 3 off (0xFF); any other index 0x00.
quint8 relayCode(int index, int seconds);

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
