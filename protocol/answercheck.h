#pragma once

// The checks that every answer passes before a command reads its payload.

#include "commandresult.h"

#include <QByteArray>

namespace Protocol {

// The command server's error code must be CommandOk, the answer must carry a
// result code (22 bytes or more: else "Неверный размер пакета ответа.") and
// that result code must be 0.
CommandStatus checkAnswer(qint32 error, const QByteArray &answer);

// The text of an answer shorter than the answer header.
QString answerSizeText();
// The text of a successful answer shorter than its command needs.
QString positiveAnswerSizeText();

} // namespace Protocol
