#pragma once

// The steps that every command page shares: sending its request with the
// answer slot attached, and the checks that every answer passes before the
// page reads it. Implemented with the command framework (mainwindow_commands.cpp).

#include <QByteArray>
#include <QtGlobal>

class MainWindow;

namespace CommandExchange {

// Attaches `answerSlot` (a slot signature in Qt's string form) for this one
// command, hands the request to the command server for the registered door
// phone and traces it.
void sendRequest(MainWindow *window, const char *answerSlot, const QByteArray &request);

// Traces the answer and checks the transport code, the answer's size and its
// result code, reporting a failure itself. True when the page may read the
// answer: it arrived, has its result code and that code is 0.
bool answerAccepted(MainWindow *window, qint32 error, const QByteArray &datagram);

} // namespace CommandExchange
