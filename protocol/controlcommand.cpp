/*
 * Turns combo rows into wire codes, builds the control request by appending its 8 parameter bytes
 * to the common header, and reads the reply after the common answer checks.
 */
#include "controlcommand.h"

#include "answercheck.h"

namespace Protocol {

quint8 switchCode(int index)
{
    switch (index) {
    case 1:
        return 0x01;
    case 2:
        return 0xFF;
    default:
        return 0x00;
    }
}

quint8 relayCode(int index, int seconds)
{
    switch (index) {
    case 1:
        // The clamp keeps the time clear of the special codes: 0 seconds becomes 1 rather than
        // "unchanged", and 300 becomes 253 rather than running into 0xFE.
        return quint8(qBound(1, seconds, 253));
    case 2:
        return 0xFE;
    case 3:
        return 0xFF;
    default:
        return 0x00;
    }
}

QByteArray controlRequest(quint16 deviceId, quint32 pin, const ControlParams &params, qint64 timeMs)
{
    QByteArray request = buildRequestHeader(CommandControl, deviceId, pin, timeMs);
    request.append(buildControlParams(params));
    return request;
}

CommandResult<ControlReport> readControlAnswer(qint32 error, const QByteArray &answer)
{
    const CommandStatus checked = checkAnswer(error, answer);
    if (!checked)
        return checked.failure();
    ControlReport report;
    if (answer.size() >= ControlAnswerMinSize) {
        report.hasStatus = true;
        report.status0 = readU8(answer, 22);
        report.status1 = readU8(answer, 23);
    }
    return report;
}

} // namespace Protocol
