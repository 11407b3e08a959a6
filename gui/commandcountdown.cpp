#include "commandcountdown.h"

#include <algorithm>

void CommandCountdown::start()
{
    *this = CommandCountdown(commandSchedule);
}

void CommandCountdown::report(int transmission, int timeoutMs, qint64 nowMs)
{
    extended = hasReport() && transmission == currentTransmission;
    currentTransmission = transmission;
    deadlineMs = nowMs + timeoutMs;
    // The waits after this one: 2t + 4t + ... + the last wait, where a "wait"
    // answer's wait counts as the busy transmission's.
    const int current =
            extended ? commandSchedule.waitMs(commandSchedule.busyTransmission) : timeoutMs;
    laterWaitsMs = std::max<qint64>(0, 2 * (qint64(commandSchedule.lastWaitMs()) - current));
}

qint64 CommandCountdown::msLeft(qint64 nowMs) const
{
    if (!hasReport())
        return commandSchedule.wholeMs();
    return std::max<qint64>(0, deadlineMs - nowMs) + laterWaitsMs;
}
