#pragma once

// The C bridge between the RDP session manager and FreeRDP. Callers include no FreeRDP header:
// an instance is an opaque pointer here. Every function that takes an instance accepts a null
// one and then does nothing or returns the value its comment gives.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct rdp_freerdp;
typedef struct rdp_freerdp rdp_instance;

// One text line, NUL-terminated; any thread.
typedef void (*rdp_log_callback_t)(const char *line);
// The whole BGRX32 framebuffer after a paint; valid only during the call (painting thread).
typedef void (*rdp_frame_callback_t)(void *owner, const uint8_t *pixels, int32_t width,
                                     int32_t height, int32_t stride);
// State 1 = connected (post-connect done); connection thread.
typedef void (*rdp_connection_callback_t)(void *owner, int32_t state);
// UTF-8 text from the server's clipboard, no NUL guaranteed; clipboard channel thread.
typedef void (*rdp_clipboard_callback_t)(void *owner, const char *text, uint32_t length);
// The server's certificate: SHA-256 fingerprint as FreeRDP writes it. Returns 1 to accept it for
// this connection, 0 to refuse; connection thread.
typedef int32_t (*rdp_certificate_callback_t)(void *owner, const char *host, uint16_t port,
                                              const char *fingerprint);

// Process-wide callback slots; never cleared. Register before create_instance.
void rdp_set_log_callback(rdp_log_callback_t log);
void rdp_set_callbacks(rdp_frame_callback_t frame, rdp_connection_callback_t connection,
                       rdp_clipboard_callback_t clipboard, rdp_certificate_callback_t certificate);

// A new client instance whose callbacks get `owner`; null when FreeRDP cannot create it.
rdp_instance *create_instance(void *owner);
// Connection settings. TLS only (no NLA, no legacy RDP security), certificates checked through
// the certificate callback, never through a proxy. Returns the result of the last setting write.
int rdp_configure(rdp_instance *instance, const char *hostname, uint32_t port,
                  const char *username, const char *password, uint32_t width, uint32_t height,
                  uint32_t depth);
// Folder in which FreeRDP keeps its own files for this instance.
void rdp_set_config_path(rdp_instance *instance, const char *path);
// Redirects one local folder as a file-system drive.
void rdp_add_drive(rdp_instance *instance, const char *name, const char *path);
// Blocking connect, once per instance: 0 on success, -1 otherwise (or without instance). The
// bridge opens the TCP connection itself (at most FreeRDP's connect time-out) and hands FreeRDP
// a descriptor of it. FreeRDP's own second connects (after a transport failure, or to follow a
// server's redirection) are not made: the connect fails with the error that ended the first, or
// after a redirection as rdp_server_redirected says.
int rdp_connect(rdp_instance *instance);
// One event-loop step (waits at most 1 ms): 0 to go on, -1 to stop.
int rdp_poll_events(rdp_instance *instance);
// 1 when FreeRDP asks to disconnect, or without instance; 0 otherwise.
int rdp_should_disconnect(rdp_instance *instance);
// FreeRDP's last error code (for a second connect that was not made, the error that ended the
// first); 0 without instance.
uint32_t rdp_get_last_error(rdp_instance *instance);
// 1 when the server redirected the session to another server, which the bridge does not
// follow: the session ended there. 0 otherwise, or without instance.
int rdp_server_redirected(rdp_instance *instance);
// 1 when `code` ends a session without fault: none, cancelled, or a user's own logoff.
int rdp_error_is_orderly_end(uint32_t code);
// Disconnects and frees the instance.
void rdp_free_instance(rdp_instance *instance);
// Asks a connecting or connected instance to end (any thread; again when called again): a
// connect under way fails at once, also one blocked on a silent or stalled server (its socket is
// shut down through the bridge's own descriptor of it); a connected one ends at its next step.
void rdp_abort(rdp_instance *instance);

// Input on a connected instance. The key is a macOS virtual key code, turned into a scan code.
void rdp_send_key(rdp_instance *instance, uint16_t mac_key_code, int down);
void rdp_send_mouse(rdp_instance *instance, uint16_t flags, uint16_t x, uint16_t y);

// Holds the UTF-8 text as the local clipboard and announces it to the server.
void send_clipboard_text(rdp_instance *instance, const char *text, uint32_t length);

#ifdef __cplusplus
}
#endif
