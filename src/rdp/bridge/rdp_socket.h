#pragma once

// The TCP connection of an RDP session, opened by the bridge itself so that it holds a descriptor
// of the socket FreeRDP reads: an abort then shuts the socket down through that descriptor, and
// FreeRDP's blocked read fails at once. Internal to the bridge (and its tests). No FreeRDP here.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Why a connect failed.
typedef enum {
    RDP_SOCKET_NOT_RESOLVED = 1,  // the host name has no address
    RDP_SOCKET_FAILED = 2,        // refused, unreachable, or no answer within the time
    RDP_SOCKET_ABORTED = 3,       // `abort_fd` became readable
} rdp_socket_failure;

// Connects to `host`:`port` (IPv4 addresses first, then the others, in the resolver's order)
// and returns a connected, blocking TCP socket (close-on-exec), or -1 with `*failure` set. Waits
// at most `timeout_ms` in all for the connects (the name lookup is the system's own), and ends
// early, as aborted, once `abort_fd` (may be -1) is readable.
int rdp_socket_connect(const char *host, uint32_t port, int timeout_ms, int abort_fd,
                       rdp_socket_failure *failure);

// TCP options of a session socket, as FreeRDP sets them on sockets it opens itself: no Nagle
// delay; with `keepalive`, probes after `idle_s` seconds of silence, every `interval_s` seconds,
// `retries` of them; unacknowledged data ends the connection after `ack_timeout_ms`.
void rdp_socket_set_options(int fd, int keepalive, uint32_t idle_s, uint32_t interval_s,
                            uint32_t retries, uint32_t ack_timeout_ms);

// 1 when the descriptors `a` and `b` refer to the same open socket, 0 otherwise (also when either
// is not open).
int rdp_socket_same(int a, int b);

#ifdef __cplusplus
}
#endif
