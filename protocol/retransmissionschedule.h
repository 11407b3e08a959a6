#pragma once

// How long a command waits for its answer: the first transmission waits
// firstWaitMs, each one after it twice as long as the one before, and after
// the last wait the command has timed out. An answer with result code 1 ("wait")
// waits busyWaitMs without transmitting and goes on from transmission
// busyTransmission. The command server runs it; the status bar's countdown
// reads it; tests shorten it.

#include <QtGlobal>

struct RetransmissionSchedule
{
    int firstWaitMs = 500;
    int transmissions = 6;
    int busyWaitMs = 4000;
    // The transmission (from 1) whose wait a "wait" answer stands for.
    int busyTransmission = 4;

    // The door phones' schedule: 500 ms doubling to 16 s, six transmissions,
    // 31.5 s in all.
    static RetransmissionSchedule standard() { return RetransmissionSchedule(); }
    // The same shape with every wait divided by `divisor` (for tests).
    static RetransmissionSchedule shortened(int divisor)
    {
        RetransmissionSchedule schedule;
        schedule.firstWaitMs = qMax(1, schedule.firstWaitMs / divisor);
        schedule.busyWaitMs = qMax(1, schedule.busyWaitMs / divisor);
        return schedule;
    }

    // The wait after transmission `transmission` (from 1).
    int waitMs(int transmission) const { return firstWaitMs << qBound(0, transmission - 1, 30); }
    int lastWaitMs() const { return waitMs(transmissions); }
    // From the first transmission to the time-out, without "wait" answers.
    qint64 wholeMs() const { return 2 * qint64(lastWaitMs()) - firstWaitMs; }

    bool operator==(const RetransmissionSchedule &other) const
    {
        return firstWaitMs == other.firstWaitMs && transmissions == other.transmissions
                && busyWaitMs == other.busyWaitMs && busyTransmission == other.busyTransmission;
    }
};
