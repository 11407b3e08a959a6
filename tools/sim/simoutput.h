#pragma once

// Standard output of the simulator. Lines are queued and written by a thread
// of their own, so a reader that falls behind never stalls the event loop (and
// with it registrations, answers and the audio schedule).

#include <QByteArray>

namespace SimOutput {

void start();
// Appends one line; a newline is added.
void line(const QByteArray &text);
// Writes everything queued and ends the writer thread.
void finish();

} // namespace SimOutput
