/*
 * Turns an outcome into success or one failure, testing the transport code first, then the
 * answer's length, then the unit's result code, and supplies the two size-error texts.
 */
#include "answercheck.h"

#include "packet.h"

#include <QCoreApplication>

namespace Protocol {

QString answerSizeText()
{
    return QCoreApplication::translate("Protocol", "Неверный размер пакета ответа.");
}

QString positiveAnswerSizeText()
{
    return QCoreApplication::translate("Protocol", "Неверный размер пакета положительного ответа.");
}

CommandStatus checkAnswer(qint32 error, const QByteArray &answer)
{
    if (error != CommandOk)
        return CommandFailure::transport(error);
    // Must precede the read of the result code, which a shorter answer may lack.
    if (answer.size() < AnswerHeaderSize)
        return CommandFailure::badAnswer(answerSizeText());
    const quint8 result = readU8(answer, ResultCodeOffset);
    if (result != 0)
        return CommandFailure::refused(result);
    return commandSucceeded();
}

} // namespace Protocol
