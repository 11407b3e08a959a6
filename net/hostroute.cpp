// PLACEHOLDER: to be replaced by the real implementation.
#include "hostroute.h"

QHash<quint32, QString> applyHostRoute(bool, quint32)
{
    return {};
}

QString hostRouteRequest(bool, quint32, quint32)
{
    return QString();
}
