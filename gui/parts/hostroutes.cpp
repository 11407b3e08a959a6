#include "hostroutes.h"

#include "eventlog.h"
#include "hostroute.h"

#include <QCheckBox>
#include <QHash>
#include <QHostAddress>

namespace {

// The door phone's address as an IPv4 value in host order; 0 when the text
// is no IPv4 address.
quint32 ipv4Value(const QString &text)
{
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    return address.toIPv4Address();
}

} // namespace

HostRoutes::HostRoutes(QCheckBox *routing, EventLog *log, QObject *parent)
    : QObject(parent)
    , routing(routing)
    , log(log)
{ }

void HostRoutes::add(const QString &address)
{
    change(true, address);
}

void HostRoutes::remove(const QString &address)
{
    change(false, address);
}

void HostRoutes::change(bool add, const QString &address)
{
    if (!routing->isChecked())
        return;
    // "?" until a door phone has registered: nothing to route to yet.
    if (address.length() <= 1)
        return;

    const QHash<quint32, QString> results = applyHostRoute(add, ipv4Value(address));
    const QString format =
            add ? tr("route add -host %1 gw %2 - %3") : tr("route del -host %1 gw %2 - %3");
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
        const QString line = format.arg(address, QHostAddress(it.key()).toString(), it.value());
        if (hostRouteSucceeded(it.value()))
            log->logEvent(line);
        else
            log->logFailure(line);
    }
}
