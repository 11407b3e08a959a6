#pragma once

// How long a running command may still take before the command server gives
// up on it, from the server's progress reports. Each transmission waits twice
// as long as the one before, the last one 16 s (31.5 s in all from the
// first); a "wait" answer restarts the current wait at 4 s, which is where
// the schedule stands at its fourth transmission. So the time left is what
// remains of the current wait plus the doubling waits still to come.

#include <QtGlobal>

class CommandCountdown
{
public:
    // The wait of the last transmission.
    static constexpr int LastWaitMs = 16000;
    // From the first transmission to giving up, without "wait" answers.
    static constexpr qint64 wholeScheduleMs() { return 2 * qint64(LastWaitMs) - 500; }

    // A new command: nothing reported yet.
    void start();
    // The server's report: transmission `transmission` (from 1) now waits
    // `timeoutMs`, as of `nowMs` on a monotonic clock. The same transmission
    // reported again is a "wait" answer that extended the wait.
    void report(int transmission, int timeoutMs, qint64 nowMs);

    bool hasReport() const { return currentTransmission > 0; }
    int transmission() const { return currentTransmission; }
    bool waitExtended() const { return extended; }
    // Milliseconds left at `nowMs` until the server gives up; 0 once over.
    qint64 msLeft(qint64 nowMs) const;

private:
    int currentTransmission = 0;
    bool extended = false;
    qint64 deadlineMs = 0;
    qint64 laterWaitsMs = 0;
};
