#pragma once

// The MAC address change (command 3): the address rules, the request and the
// answer check.

#include "commandresult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace Protocol {

// The problems of an address in the form "HH:HH:HH:HH:HH:HH", in this order:
// the zero address; bit 0 or 1 of the first byte set (digits that do not
// parse count as 0); a last byte of FF. Empty when the address is acceptable.
QStringList checkMac(const QString &mac);

// The six bytes of exactly "HH:HH:HH:HH:HH:HH" (either case), in text order;
// nothing for any other text. The rules of checkMac are not applied.
std::optional<QByteArray> macFromText(const QString &text);

// The 29-byte request; `mac` holds six bytes.
QByteArray macRequest(quint16 deviceId, quint32 pin, const QByteArray &mac, qint64 timeMs);

// Only the common answer checks: the answer carries nothing else.
CommandStatus readMacAnswer(qint32 error, const QByteArray &answer);

} // namespace Protocol
