/*
 * Puts the packet counters, buffer depth and jitter into one translatable line; the chained arg()
 * calls fill %1 to %7 in turn, so their order must match the text.
 */
#include "playoutstatistics.h"

#include <QCoreApplication>

QString playoutStatisticsText(const PlayoutStatistics &s)
{
    return QCoreApplication::translate("PlayoutStatistics",
                                       "Пакетов: %1, потеряно: %2, опоздало: %3, повторов: %4, "
                                       "восстановлено: %5; буфер %6 мс, разброс %7 мс")
            .arg(s.received)
            .arg(s.lost)
            .arg(s.late)
            .arg(s.duplicated)
            .arg(s.concealed)
            .arg(s.targetMs, 0, 'f', 0)
            .arg(s.jitterMs, 0, 'f', 1);
}
