#pragma once

// The bridge's per-instance context and the functions its parts share. Internal to the bridge
// (and its tests); callers use rdp_bridge.h.

#include "rdp_bridge.h"

#include <freerdp/client/cliprdr.h>
#include <freerdp/freerdp.h>

#include <pthread.h>

// FreeRDP allocates this (zero-filled) as the instance's context and frees it with the instance.
typedef struct {
    rdpContext base;
    void *owner;                    // handed unchanged to every callback
    CliprdrClientContext *cliprdr;  // while the clipboard channel is connected
    char *pending_text;             // the last text announced to the server, UTF-8 + NUL
    UINT32 pending_text_length;     // bytes without the NUL
    UINT32 requested_format;        // format of the last data request to the server (13 or 1)
    BOOL monitor_ready;             // the server's Monitor Ready came: format lists may go out
    volatile LONG abort_requested;  // rdp_abort was called (interlocked)
    char *host;                     // the server as configured (FreeRDP's host names the socket)
    UINT32 port;
    pthread_mutex_t socket_lock;    // guards socket_fd and connecting
    int socket_fd;                  // the bridge's descriptor of the session's socket, or -1
    int handed_fd;                  // the descriptor FreeRDP was given for it, or -1
    BOOL connecting;                // rdp_connect is under way: an abort shuts the socket down
    BOOL socket_spent;              // FreeRDP has let go of the socket it was given
    UINT32 spent_error;             // the error that ended the connection FreeRDP let go of
    BOOL connect_failed;            // freerdp_connect has failed: only its own disconnect follows
    BOOL redirected;                // the server redirected the session (not followed)
} RdpClientContext;

#ifdef __cplusplus
extern "C" {
#endif

// The registered callbacks (process-wide, read by every part of the bridge).
extern rdp_log_callback_t rdp_log_cb;
extern rdp_frame_callback_t rdp_frame_cb;
extern rdp_connection_callback_t rdp_connection_cb;
extern rdp_clipboard_callback_t rdp_clipboard_cb;
extern rdp_certificate_callback_t rdp_certificate_cb;

// One bridge line (printf-style, cut at 511 bytes) to the log callback, else to standard output.
void rdp_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Forwards WinPR records: drive-channel records at any level, others from WARN up.
BOOL wlog_message_callback(const wLogMessage *message);
// Installs the callback appender on WinPR's root logger, once per process.
void rdp_install_wlog_appender(void);

// Clipboard channel: attaches the bridge's callbacks to a connected channel context, or drops it.
void rdp_cliprdr_attach(RdpClientContext *context, CliprdrClientContext *cliprdr);
void rdp_cliprdr_detach(RdpClientContext *context);
// Frees the held text (post-disconnect).
void rdp_cliprdr_clear_pending(RdpClientContext *context);

#ifdef __cplusplus
}
#endif
