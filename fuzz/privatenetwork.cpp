/*
 * Isolates the process in two steps: unshare() gives it a new network namespace, then loopbackUp()
 * raises the loopback link, which the kernel creates down.
 */
#include "privatenetwork.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool loopbackUp()
{
    // The datagram socket carries no traffic; it is only a handle for the interface requests.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first because SIOCSIFFLAGS replaces the whole set.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

} // namespace

bool PrivateNetwork::enter()
{
    // Without the right to make a network namespace, a user namespace gives it.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "no private network (%s): the sockets use the machine's 127.0.0.1\n",
                     std::strerror(errno));
        return false;
    }
    if (!loopbackUp()) {
        std::fprintf(stderr, "cannot bring up the private loopback link: %s\n",
                     std::strerror(errno));
        return false;
    }
    return true;
}
