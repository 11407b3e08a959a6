#pragma once

// The version query (command 5): the unit's hardware type, firmware version,
// processor model and serial number.

#include "commandresult.h"
#include "commands.h"

#include <QByteArray>
#include <QString>

namespace Protocol {

// What a version answer tells, with the texts that the version page shows.
struct VersionReport
{
    VersionInfo info;
    QString typeVersion; // typeVersionText of the type and version
    QString processorModel; // 6 upper-case hexadecimal digits
    QString serialNumber; // 22 upper-case hexadecimal digits
};

// The 21-byte request.
QByteArray versionRequest(quint16 deviceId, quint32 pin, qint64 timeMs);

// The common answer checks, then at least 46 bytes ("Неверный размер пакета
// положительного ответа." when shorter).
CommandResult<VersionReport> readVersionAnswer(qint32 error, const QByteArray &answer);

// The model text of a hardware type with its version, e.g. "Dormikon-A(1) v2.5";
// "Тип %1 %2.%3" for types outside the model table.
QString typeVersionText(quint8 hardwareType, quint8 major, quint8 minor);

// Hexadecimal digits, two per byte, no separators; `reversed` takes the bytes
// from the last to the first.
QString bytesToHex(const QByteArray &bytes, bool reversed, bool upperCase);

} // namespace Protocol
