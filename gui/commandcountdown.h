#pragma once

// How long a running command may still take before the command server gives
// up on it, from the server's progress reports and the schedule it follows:
// each transmission waits twice as long as the one before, up to the last
// one; a "wait" answer restarts the current wait at the schedule's busy wait,
// which is where the schedule stands at its busy transmission. So the time
// left is what remains of the current wait plus the doubling waits still to
// come.

#include "retransmissionschedule.h"

#include <QtGlobal>

class CommandCountdown
{
public:
    explicit CommandCountdown(const RetransmissionSchedule &schedule = RetransmissionSchedule())
        : commandSchedule(schedule)
    { }

    // From the first transmission to giving up with the door phones' schedule,
    // without "wait" answers.
    static qint64 wholeScheduleMs() { return RetransmissionSchedule::standard().wholeMs(); }

    // The schedule the command server runs (kept across start()).
    void setSchedule(const RetransmissionSchedule &schedule) { commandSchedule = schedule; }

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
    RetransmissionSchedule commandSchedule;
    int currentTransmission = 0;
    bool extended = false;
    qint64 deadlineMs = 0;
    qint64 laterWaitsMs = 0;
};
