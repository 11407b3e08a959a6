#pragma once

// Host routes to a door phone through the workstation's own IPv4 addresses,
// requested with the routing-table ioctls. Addresses are in host byte order.

#include <QHash>
#include <QString>

// One request per usable local IPv4 address (interfaces up, running, not
// loopback); the result text of each, keyed by the local address.
QHash<quint32, QString> applyHostRoute(bool add, quint32 destination);

// One add or delete request with `gateway` as the gateway: "OK" or the error.
QString hostRouteRequest(bool add, quint32 destination, quint32 gateway);

// Whether a result text of hostRouteRequest() is that of a success.
bool hostRouteSucceeded(const QString &result);
