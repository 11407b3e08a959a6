#include "hostroute.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The result text of a request that succeeded.
const char SuccessText[] = "OK";

// Only a unicast address of another host can be a host route's destination:
// 0.0.0.0 (what an unreadable address text turns into), the loopback 127/8,
// multicast 224/4 and the reserved 240/4 with the limited broadcast
// 255.255.255.255 are refused before any request.
bool isUnicastDestination(quint32 destination)
{
    return destination != 0 && (destination >> 24) != 127 && (destination >> 28) < 0xE;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes an IPv4 address (host order in, network order out) with port 0.
void setInetAddress(sockaddr *target, quint32 address, sa_family_t family = AF_INET)
{
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = family;
    in.sin_port = 0;
    in.sin_addr.s_addr = htonl(address);
    std::memcpy(target, &in, sizeof in);
}

} // namespace

QHash<quint32, QString> applyHostRoute(bool add, quint32 destination)
{
    // A destination that cannot be routed still gets its refusal per local
    // address, so the event list shows why no route was made.
    QHash<quint32, QString> results;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const quint32 local = entry.ip().toIPv4Address();
            results.insert(local, hostRouteRequest(add, destination, local));
        }
    }
    return results;
}

bool hostRouteSucceeded(const QString &result)
{
    return result == QLatin1String(SuccessText);
}

QString hostRouteRequest(bool add, quint32 destination, quint32 gateway)
{
    const char *const request = add ? "SIOCADDRT" : "SIOCDELRT";
    if (!isUnicastDestination(destination)) {
        // Refused here, without asking the kernel, like an invalid request.
        std::fprintf(stderr, "%s\n", std::strerror(EINVAL));
        std::fflush(stderr);
        return QStringLiteral("%1: %2").arg(QLatin1String(request), errorText(EINVAL));
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return QStringLiteral("socket: %1").arg(errorText(errno));

    rtentry route;
    std::memset(&route, 0, sizeof route);
    setInetAddress(&route.rt_dst, destination);
    setInetAddress(&route.rt_gateway, gateway);
    // The mask is all ones; its address family stays 0.
    setInetAddress(&route.rt_genmask, 0xFFFFFFFFu, 0);
    route.rt_flags = RTF_UP | RTF_GATEWAY | RTF_HOST;

    QString result = QLatin1String(SuccessText);
    // Start from a clear error number so that a success reports "Success".
    errno = 0;
    if (::ioctl(fd, add ? SIOCADDRT : SIOCDELRT, &route) < 0)
        result = QStringLiteral("%1: %2").arg(QLatin1String(request), errorText(errno));
    const int error = errno;
    std::fprintf(stderr, "%s\n", std::strerror(error));
    std::fflush(stderr);

    ::close(fd);
    return result;
}
