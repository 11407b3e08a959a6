/*
 * Turns each report into a deadline for the current wait plus the sum of the later ones: a 4000 ms
 * wait leaves 24000, 8000 + 16000.
 */
#include "commandcountdown.h"

#include <algorithm>

void CommandCountdown::start()
{
    *this = CommandCountdown();
}

void CommandCountdown::report(int transmission, int timeoutMs, qint64 nowMs)
{
    // Compared before currentTransmission is overwritten; a first report never counts as extended.
    extended = hasReport() && transmission == currentTransmission;
    currentTransmission = transmission;
    deadlineMs = nowMs + timeoutMs;
    // 2t + 4t + ... + LastWaitMs.
    laterWaitsMs = std::max<qint64>(0, 2 * (qint64(LastWaitMs) - timeoutMs));
}

qint64 CommandCountdown::msLeft(qint64 nowMs) const
{
    if (!hasReport())
        return wholeScheduleMs();
    return std::max<qint64>(0, deadlineMs - nowMs) + laterWaitsMs;
}
