/*
 * Restarts a clock at every timer tick and keeps the largest reading, so a blocked loop shows up.
 */
#include "stallwatch.h"

namespace TestSupport {

StallWatch::StallWatch()
{
    since.start();
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [this] { longest = qMax(longest, since.restart()); });
    tick.start(10);
}

qint64 StallWatch::longestMs() const
{
    return qMax(longest, since.elapsed());
}

} // namespace TestSupport
