#include "controlcommand.h"

#include "answercheck.h"

namespace Protocol {

quint8 switchCode(int index)
{
    switch (index) {
    case 1:
        return SwitchOn;
    case 2:
        return SwitchOff;
    default:
        return ControlUnchanged;
    }
}

quint8 relayCode(int index, int seconds)
{
    switch (index) {
    case 1:
        return quint8(qBound(1, seconds, RelayLongestSeconds));
    case 2:
        return RelayOn;
    case 3:
        return RelayOff;
    default:
        return ControlUnchanged;
    }
}

bool switchCodeFromWord(const QString &word, quint8 *code)
{
    if (word == QLatin1String("on"))
        *code = switchCode(1);
    else if (word == QLatin1String("off"))
        *code = switchCode(2);
    else
        return false;
    return true;
}

bool relayCodeFromWord(const QString &word, quint8 *code)
{
    if (word == QLatin1String("on")) {
        *code = relayCode(2, 0);
        return true;
    }
    if (word == QLatin1String("off")) {
        *code = relayCode(3, 0);
        return true;
    }
    bool ok = false;
    const int seconds = word.toInt(&ok, 10);
    if (!ok || seconds < 1 || seconds > RelayLongestSeconds)
        return false;
    *code = relayCode(1, seconds);
    return true;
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
