// The bridge's own TCP connect: name lookup, a non-blocking connect per address that an abort
// ends, and the options FreeRDP would set on a socket of its own.

#include "rdp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Uses the monotonic clock, so the connect deadline does not move when the wall-clock time is
// changed.
static int64_t now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// One address: 1 connected, 0 failed, -1 aborted.
static int connect_one(int fd, const struct addrinfo *address, int64_t deadline, int abort_fd)
{
    // On a non-blocking socket connect usually returns EINPROGRESS. An immediate success is
    // reported at once.
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0)
        return 1;
    if (errno != EINPROGRESS)
        return 0;
    for (;;) {
        // One deadline covers every address, so a later address gets only the time the earlier
        // ones left: with a 5000 ms budget and 4200 ms spent on the first address, the next one
        // gets 800 ms.
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return 0;
        struct pollfd waits[2] = {{fd, POLLOUT, 0}, {abort_fd, POLLIN, 0}};
        // When abort_fd is -1 only the socket is polled, and the second entry is ignored.
        const int ready = poll(waits, abort_fd >= 0 ? 2 : 1, (int)left);
        // A signal that interrupts poll restarts the wait, with the time left recomputed from the
        // deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return 0;
        // When the abort and the connect are both ready in the same poll, the abort wins.
        if (abort_fd >= 0 && waits[1].revents)
            return -1;
        // A poll timeout lands here. The next pass recomputes the time left, finds it at zero or
        // below, and reports failure.
        if (!waits[0].revents)
            continue;
        int pending = 0;
        socklen_t length = sizeof pending;
        // Writability only says that the connect attempt has finished. SO_ERROR tells success (0)
        // from failure, such as a refused connection.
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
    }
}

// Tries the addresses of one family (or, with `family` AF_UNSPEC, those of neither IPv4).
static int connect_family(const struct addrinfo *list, int family, int64_t deadline, int abort_fd,
                          int *aborted)
{
    for (const struct addrinfo *address = list; address; address = address->ai_next) {
        // With AF_INET only IPv4 entries match. Any other value matches every non-IPv4 entry, so
        // the two passes together try each address once.
        const int matches = family == AF_INET ? address->ai_family == AF_INET
                                              : address->ai_family != AF_INET;
        if (!matches)
            continue;
        const int fd = socket(address->ai_family,
                              address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address->ai_protocol);
        // An address whose socket cannot be created is skipped, and the search goes on.
        if (fd < 0)
            continue;
        const int result = connect_one(fd, address, deadline, abort_fd);
        if (result == 1) {
            // The caller gets a blocking socket, while the other flags stay as they were created.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
            return fd;
        }
        close(fd);
        // An abort ends the whole search; an ordinary failure moves on to the next address.
        if (result < 0) {
            *aborted = 1;
            return -1;
        }
    }
    return -1;
}

int rdp_socket_connect(const char *host, uint32_t port, int timeout_ms, int abort_fd,
                       rdp_socket_failure *failure)
{
    rdp_socket_failure ignored;
    // A null failure pointer is allowed, and the result is then written to a local.
    if (!failure)
        failure = &ignored;
    *failure = RDP_SOCKET_FAILED;
    // Port 0 and ports above 16 bits are refused before any lookup, with the failure left as
    // RDP_SOCKET_FAILED.
    if (!host || port == 0 || port > 65535)
        return -1;
    char service[8];
    // getaddrinfo takes the port as a decimal service string; eight bytes hold any port of up to
    // five digits.
    snprintf(service, sizeof service, "%u", (unsigned)port);
    struct addrinfo hints = {0};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = NULL;
    if (getaddrinfo(host, service, &hints, &list) != 0 || !list) {
        *failure = RDP_SOCKET_NOT_RESOLVED;
        return -1;
    }
    // A timeout of zero or less puts the deadline at now, so any connect that does not finish at
    // once fails.
    const int64_t deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    int aborted = 0;
    int fd = connect_family(list, AF_INET, deadline, abort_fd, &aborted);
    // The non-IPv4 pass runs only when the IPv4 pass failed without an abort.
    if (fd < 0 && !aborted)
        fd = connect_family(list, AF_UNSPEC, deadline, abort_fd, &aborted);
    freeaddrinfo(list);
    if (fd < 0)
        *failure = aborted ? RDP_SOCKET_ABORTED : RDP_SOCKET_FAILED;
    return fd;
}

static void set_int(int fd, int level, int name, uint32_t value)
{
    const int option = (int)value;
    // The return value is ignored, so an option the system refuses leaves the socket unchanged.
    setsockopt(fd, level, name, &option, sizeof option);
}

void rdp_socket_set_options(int fd, int keepalive, uint32_t idle_s, uint32_t interval_s,
                            uint32_t retries, uint32_t ack_timeout_ms)
{
    set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    set_int(fd, SOL_SOCKET, SO_KEEPALIVE, keepalive ? 1 : 0);
    if (keepalive) {
        set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle_s);
        set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, retries);
        set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval_s);
    }
    // The user timeout is set whether or not keepalive is on.
    set_int(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, ack_timeout_ms);
}

int rdp_socket_same(int a, int b)
{
    struct stat first;
    struct stat second;
    if (a < 0 || b < 0 || fstat(a, &first) != 0 || fstat(b, &second) != 0)
        return 0;
    // A dup'd descriptor shares the same device and inode, which is how one open socket is
    // recognised. Checking the socket type on the first descriptor is enough once both stat
    // results match.
    return S_ISSOCK(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
