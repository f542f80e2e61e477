// Instance life cycle, settings, FreeRDP hooks, the event loop and input of the RDP bridge.

#include "rdp_bridge.h"
#include "rdp_compat.h"
#include "rdp_context.h"
#include "rdp_socket.h"

#include <freerdp/client/channels.h>
#include <freerdp/channels/rdpgfx.h>
#include <freerdp/client/rdpgfx.h>
#include <freerdp/constants.h>
#include <freerdp/error.h>
#include <freerdp/event.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/gfx.h>
#include <winpr/interlocked.h>
#include <winpr/synch.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

rdp_log_callback_t rdp_log_cb;
rdp_frame_callback_t rdp_frame_cb;
rdp_connection_callback_t rdp_connection_cb;
rdp_clipboard_callback_t rdp_clipboard_cb;
rdp_certificate_callback_t rdp_certificate_cb;

void rdp_set_log_callback(rdp_log_callback_t log)
{
    rdp_log_cb = log;
}

void rdp_set_callbacks(rdp_frame_callback_t frame, rdp_connection_callback_t connection,
                       rdp_clipboard_callback_t clipboard, rdp_certificate_callback_t certificate)
{
    rdp_frame_cb = frame;
    rdp_connection_cb = connection;
    rdp_clipboard_cb = clipboard;
    rdp_certificate_cb = certificate;
}

static RdpClientContext *bridge_context(rdpContext *context)
{
    return (RdpClientContext *)context;
}

// ---- channel events ----

static void on_channel_connected(void *ctx, RDP_COMPAT_EVENT_ARGS(ChannelConnectedEventArgs) * e)
{
    rdpContext *context = ctx;
    if (!context || !e || !e->name)
        return;
    rdp_log("[CLIPRDR] ChannelConnected: %s\n", e->name);
    if (strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
        rdp_cliprdr_attach(bridge_context(context), (CliprdrClientContext *)e->pInterface);
    } else if (strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0 && context->gdi) {
        gdi_graphics_pipeline_init(context->gdi, (RdpgfxClientContext *)e->pInterface);
        rdp_log("[CLIPRDR] GFX graphics pipeline initialized\n");
    }
}

static void on_channel_disconnected(void *ctx,
                                    RDP_COMPAT_EVENT_ARGS(ChannelDisconnectedEventArgs) * e)
{
    rdpContext *context = ctx;
    if (!context || !e || !e->name)
        return;
    if (strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0)
        rdp_cliprdr_detach(bridge_context(context));
    else if (strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0 && context->gdi)
        gdi_graphics_pipeline_uninit(context->gdi, (RdpgfxClientContext *)e->pInterface);
}

// ---- paint hooks ----

static HGDI_RGN invalid_region(rdpGdi *gdi)
{
    if (!gdi || !gdi->primary || !gdi->primary->hdc || !gdi->primary->hdc->hwnd)
        return NULL;
    return gdi->primary->hdc->hwnd->invalid;
}

static BOOL begin_paint(rdpContext *context)
{
    rdpGdi *gdi = context ? context->gdi : NULL;
    if (!gdi || !gdi->primary)
        return FALSE;
    HGDI_RGN invalid = invalid_region(gdi);
    if (invalid)
        invalid->null = TRUE;
    return TRUE;
}

static BOOL end_paint(rdpContext *context)
{
    rdpGdi *gdi = context ? context->gdi : NULL;
    if (!gdi || !gdi->primary_buffer || !gdi->primary)
        return FALSE;
    HGDI_RGN invalid = invalid_region(gdi);
    if (!invalid || invalid->null)
        return TRUE;
    RdpClientContext *bridge = bridge_context(context);
    if (rdp_frame_cb && bridge->owner)
        rdp_frame_cb(bridge->owner, gdi->primary_buffer, gdi->width, gdi->height,
                     (int32_t)gdi->stride);
    return TRUE;
}

static void install_paint_hooks(rdpContext *context);

// The graphics pipeline keeps a pointer to the GDI, so a resize keeps the GDI and resizes it.
static BOOL desktop_resize(rdpContext *context)
{
    if (!context || !context->instance || !context->gdi)
        return FALSE;
    if (!gdi_resize(context->gdi, context->settings->DesktopWidth, context->settings->DesktopHeight))
        return FALSE;
    install_paint_hooks(context);
    return TRUE;
}

static void install_paint_hooks(rdpContext *context)
{
    context->update->BeginPaint = begin_paint;
    context->update->EndPaint = end_paint;
    context->update->DesktopResize = desktop_resize;
}

// ---- connect hooks ----

// A failed freerdp_connect says so just before its own disconnect, after which it returns.
static void on_connection_result(void *ctx, RDP_COMPAT_EVENT_ARGS(ConnectionResultEventArgs) * e)
{
    rdpContext *context = ctx;
    if (context && e && e->result != 0)
        bridge_context(context)->connect_failed = TRUE;
}

// FreeRDP's disconnect of the transport, on the connection thread. It has closed the descriptor
// it was given; its reconnect after a transport failure, or a server's redirection, would now
// take that number again, which by then may be another connection's. So no second connect
// happens: its error makes FreeRDP stop there, and the error that ended the first is kept. A
// disconnect without an error that nobody asked for is a redirection: that is what ends the
// session then.
static void on_connection_state_change(void *ctx,
                                       RDP_COMPAT_EVENT_ARGS(ConnectionStateChangeEventArgs) * e)
{
    rdpContext *context = ctx;
    if (!context || !e || e->state != CONNECTION_STATE_INITIAL)
        return;
    RdpClientContext *bridge = bridge_context(context);
    if (bridge->handed_fd < 0 || bridge->socket_spent)
        return;
    bridge->socket_spent = TRUE;
    if (bridge->connect_failed)
        return;  // the failed connect's own end: its error stands, nothing follows
    bridge->spent_error = freerdp_get_last_error(context);
    if (bridge->spent_error == FREERDP_ERROR_SUCCESS
        && !InterlockedCompareExchange(&bridge->abort_requested, 0, 0))
        bridge->redirected = TRUE;
    freerdp_set_last_error(context, FREERDP_ERROR_CONNECT_CANCELLED);
}

// WinPR 2's WLog_Get is not safe when several threads create loggers at once: instances and
// channels (whose set-up creates most of FreeRDP's loggers) are made one at a time.
static pthread_mutex_t setup_lock = PTHREAD_MUTEX_INITIALIZER;

static BOOL pre_connect(freerdp *instance)
{
    rdpContext *context = instance ? instance->context : NULL;
    rdpSettings *settings = context ? context->settings : NULL;
    if (!settings)
        return FALSE;
    freerdp_settings_set_uint32(settings, FreeRDP_OsMajorType, OSMAJORTYPE_UNIX);
    freerdp_settings_set_uint32(settings, FreeRDP_OsMinorType, OSMINORTYPE_NATIVE_XSERVER);
    freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_DeviceRedirection, TRUE);
    // An abort that came before the connect began is not in FreeRDP's abort event: it is reset
    // when the connect starts.
    if (InterlockedCompareExchange(&bridge_context(context)->abort_requested, 0, 0)) {
        rdp_log("[CLIPRDR] pre_connect: aborted\n");
        return FALSE;
    }
    rdp_log("[CLIPRDR] pre_connect: configuring settings\n");
    PubSub_SubscribeChannelConnected(context->pubSub, on_channel_connected);
    PubSub_SubscribeChannelDisconnected(context->pubSub, on_channel_disconnected);
    PubSub_SubscribeConnectionStateChange(context->pubSub, on_connection_state_change);
    PubSub_SubscribeConnectionResult(context->pubSub, on_connection_result);
    pthread_mutex_lock(&setup_lock);
    const BOOL loaded = rdp_compat_load_channels(context);
    pthread_mutex_unlock(&setup_lock);
    if (!loaded) {
        rdp_log("[CLIPRDR] pre_connect: loading channels failed\n");
        return FALSE;
    }
    rdp_log("[CLIPRDR] pre_connect: channels loaded, PubSub subscribed\n");
    return TRUE;
}

static BOOL post_connect(freerdp *instance)
{
    rdpContext *context = instance ? instance->context : NULL;
    if (!context)
        return FALSE;
    if (!gdi_init(instance, PIXEL_FORMAT_BGRX32) || !context->gdi)
        return FALSE;
    install_paint_hooks(context);
    RdpClientContext *bridge = bridge_context(context);
    rdp_log("[CLIPRDR] post_connect: GDI ready\n");
    if (rdp_connection_cb && bridge->owner)
        rdp_connection_cb(bridge->owner, 1);
    return TRUE;
}

static void post_disconnect(freerdp *instance)
{
    rdpContext *context = instance ? instance->context : NULL;
    if (!context)
        return;
    PubSub_UnsubscribeChannelConnected(context->pubSub, on_channel_connected);
    PubSub_UnsubscribeChannelDisconnected(context->pubSub, on_channel_disconnected);
    PubSub_UnsubscribeConnectionStateChange(context->pubSub, on_connection_state_change);
    PubSub_UnsubscribeConnectionResult(context->pubSub, on_connection_result);
    RdpClientContext *bridge = bridge_context(context);
    rdp_cliprdr_detach(bridge);
    rdp_cliprdr_clear_pending(bridge);
    if (context->gdi)
        gdi_free(instance);
}

// The configured credentials are used as they are; nobody is asked.
static BOOL authenticate(freerdp *instance, char **username, char **password, char **domain)
{
    (void)instance;
    (void)username;
    (void)password;
    (void)domain;
    return TRUE;
}

// 2 accepts for this connection only (with 1 FreeRDP would store the certificate by host and
// port and never ask again); 0 refuses. Without a checker nothing is accepted. The checker hears
// the server as configured: FreeRDP's own port is the socket's descriptor.
static DWORD check_certificate(freerdp *instance, const char *fingerprint)
{
    RdpClientContext *bridge = instance ? bridge_context(instance->context) : NULL;
    if (!bridge || !rdp_certificate_cb || !fingerprint)
        return 0;
    return rdp_certificate_cb(bridge->owner, bridge->host ? bridge->host : "",
                              (uint16_t)bridge->port, fingerprint) == 1
               ? 2
               : 0;
}

static DWORD verify_certificate_ex(freerdp *instance, const char *host, UINT16 port,
                                   const char *common_name, const char *subject,
                                   const char *issuer, const char *fingerprint, DWORD flags)
{
    (void)host;
    (void)port;
    (void)common_name;
    (void)subject;
    (void)issuer;
    (void)flags;
    return check_certificate(instance, fingerprint);
}

static DWORD verify_changed_certificate_ex(freerdp *instance, const char *host, UINT16 port,
                                           const char *common_name, const char *subject,
                                           const char *issuer, const char *new_fingerprint,
                                           const char *old_subject, const char *old_issuer,
                                           const char *old_fingerprint, DWORD flags)
{
    (void)host;
    (void)port;
    (void)common_name;
    (void)subject;
    (void)issuer;
    (void)old_subject;
    (void)old_issuer;
    (void)old_fingerprint;
    (void)flags;
    return check_certificate(instance, new_fingerprint);
}

// ---- functions of the session manager ----

static rdp_instance *create_instance_locked(void *owner)
{
    freerdp *instance = freerdp_new();
    if (!instance)
        return NULL;
    instance->ContextSize = sizeof(RdpClientContext);
    instance->PreConnect = pre_connect;
    instance->PostConnect = post_connect;
    instance->PostDisconnect = post_disconnect;
    instance->Authenticate = authenticate;
    instance->VerifyCertificateEx = verify_certificate_ex;
    instance->VerifyChangedCertificateEx = verify_changed_certificate_ex;
    if (!freerdp_context_new(instance)) {
        freerdp_free(instance);
        return NULL;
    }
    rdp_compat_register_state_event(instance->context);
    RdpClientContext *bridge = bridge_context(instance->context);
    bridge->owner = owner;
    pthread_mutex_init(&bridge->socket_lock, NULL);
    bridge->socket_fd = -1;
    bridge->handed_fd = -1;
    freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
    rdp_install_wlog_appender();
    rdp_log("[CLIPRDR] create_instance: instance ready\n");
    return (rdp_instance *)instance;
}

rdp_instance *create_instance(void *owner)
{
    pthread_mutex_lock(&setup_lock);
    rdp_instance *instance = create_instance_locked(owner);
    pthread_mutex_unlock(&setup_lock);
    return instance;
}

static rdpSettings *instance_settings(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    return rdp && rdp->context ? rdp->context->settings : NULL;
}

int rdp_configure(rdp_instance *instance, const char *hostname, uint32_t port,
                  const char *username, const char *password, uint32_t width, uint32_t height,
                  uint32_t depth)
{
    rdpSettings *settings = instance_settings(instance);
    if (!settings)
        return 0;
    RdpClientContext *bridge = bridge_context(((freerdp *)instance)->context);
    free(bridge->host);
    bridge->host = hostname ? strdup(hostname) : NULL;
    bridge->port = port;
    freerdp_settings_set_string(settings, FreeRDP_ServerHostname, hostname);
    freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, port);
    // The certificate's name check keeps to the host name when FreeRDP's host names the socket.
    freerdp_settings_set_string(settings, FreeRDP_CertificateName, hostname);
    freerdp_settings_set_string(settings, FreeRDP_Username, username);
    freerdp_settings_set_string(settings, FreeRDP_Password, password);
    freerdp_settings_set_string(settings, FreeRDP_Domain, "");
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, width);
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, height);
    freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, depth);
    freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, TRUE);
    // Legacy RDP security has no certificate to check: a downgrade would skip the check.
    freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_IgnoreCertificate, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_NegotiateSecurityLayer, TRUE);
    // The bridge opens the session's socket itself: FreeRDP never connects on its own, also not
    // to a proxy that the environment names (https_proxy and the like).
    freerdp_settings_set_uint32(settings, FreeRDP_ProxyType, PROXY_TYPE_IGNORE);
    return freerdp_settings_set_bool(settings, FreeRDP_PreferIPv6OverIPv4, FALSE);
}

void rdp_set_config_path(rdp_instance *instance, const char *path)
{
    rdpSettings *settings = instance_settings(instance);
    if (settings && path)
        freerdp_settings_set_string(settings, FreeRDP_ConfigPath, path);
}

void rdp_add_drive(rdp_instance *instance, const char *name, const char *path)
{
    rdpSettings *settings = instance_settings(instance);
    if (!settings || !name || !path)
        return;
    if (!rdp_compat_add_drive(settings, name, path)) {
        rdp_log("[RDPDR] Failed to add drive '%s' -> '%s'\n", name, path);
        return;
    }
    rdp_log("[RDPDR] Drive added: '%s' -> '%s'\n", name, path);
}

// Opens the session's socket and hands FreeRDP a descriptor of it in its "|" host form (the
// port field carries the descriptor); the bridge keeps its own. -1 with FreeRDP's error set when
// there is no connection.
static int open_session_socket(freerdp *rdp, RdpClientContext *bridge)
{
    rdpSettings *settings = rdp->context->settings;
    rdp_socket_failure failure = RDP_SOCKET_FAILED;
    const int fd = rdp_socket_connect(
        bridge->host, bridge->port,
        (int)freerdp_settings_get_uint32(settings, FreeRDP_TcpConnectTimeout),
        GetEventFileDescriptor(rdp->context->abortEvent), &failure);
    if (fd < 0) {
        const UINT32 error = failure == RDP_SOCKET_ABORTED      ? FREERDP_ERROR_CONNECT_CANCELLED
                             : failure == RDP_SOCKET_NOT_RESOLVED ? FREERDP_ERROR_DNS_NAME_NOT_FOUND
                                                                  : FREERDP_ERROR_CONNECT_FAILED;
        freerdp_set_last_error(rdp->context, error);
        return -1;
    }
    rdp_socket_set_options(fd, freerdp_settings_get_bool(settings, FreeRDP_TcpKeepAlive),
                           freerdp_settings_get_uint32(settings, FreeRDP_TcpKeepAliveDelay),
                           freerdp_settings_get_uint32(settings, FreeRDP_TcpKeepAliveInterval),
                           freerdp_settings_get_uint32(settings, FreeRDP_TcpKeepAliveRetries),
                           freerdp_settings_get_uint32(settings, FreeRDP_TcpAckTimeout));
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    char host[256];
    snprintf(host, sizeof host, "|%s", bridge->host);
    if (own < 0 || fd > 65535 || !freerdp_settings_set_string(settings, FreeRDP_ServerHostname, host)
        || !freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, (UINT32)fd)) {
        if (own >= 0)
            close(own);
        close(fd);
        freerdp_set_last_error(rdp->context, FREERDP_ERROR_CONNECT_FAILED);
        return -1;
    }
    bridge->handed_fd = fd;
    return own;
}

int rdp_connect(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp || !rdp->context)
        return -1;
    RdpClientContext *bridge = bridge_context(rdp->context);
    if (bridge->handed_fd >= 0)
        return -1;  // one connect per instance
    const int own = open_session_socket(rdp, bridge);
    if (own < 0)
        return -1;
    pthread_mutex_lock(&bridge->socket_lock);
    bridge->socket_fd = own;
    bridge->connecting = TRUE;
    // An abort that came while the socket was opened found no descriptor to shut down.
    if (InterlockedCompareExchange(&bridge->abort_requested, 0, 0))
        shutdown(own, SHUT_RDWR);
    pthread_mutex_unlock(&bridge->socket_lock);

    const BOOL connected = freerdp_connect(rdp);

    pthread_mutex_lock(&bridge->socket_lock);
    bridge->connecting = FALSE;
    pthread_mutex_unlock(&bridge->socket_lock);
    return connected ? 0 : -1;
}

int rdp_poll_events(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp || !rdp->context)
        return -1;
    HANDLE handles[64] = {0};
    DWORD count = freerdp_get_event_handles(rdp->context, handles, 64);
    if (count == 0)
        return -1;
    if (WaitForMultipleObjects(count, handles, FALSE, 1) == WAIT_FAILED)
        return -1;
    if (freerdp_check_event_handles(rdp->context))
        return 0;
    return freerdp_get_last_error(rdp->context) != 0 ? -1 : 0;
}

int rdp_should_disconnect(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp || !rdp->context)
        return 1;
    return rdp_compat_shall_disconnect(rdp) ? 1 : 0;
}

uint32_t rdp_get_last_error(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp || !rdp->context)
        return 0;
    const RdpClientContext *bridge = bridge_context(rdp->context);
    if (bridge->socket_spent && bridge->spent_error != FREERDP_ERROR_SUCCESS)
        return bridge->spent_error;
    return freerdp_get_last_error(rdp->context);
}

int rdp_server_redirected(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    return rdp && rdp->context && bridge_context(rdp->context)->redirected ? 1 : 0;
}

int rdp_error_is_orderly_end(uint32_t code)
{
    switch (code) {
    case FREERDP_ERROR_SUCCESS:
    case FREERDP_ERROR_CONNECT_CANCELLED:
    case FREERDP_ERROR_LOGOFF_BY_USER:
    case FREERDP_ERROR_RPC_INITIATED_DISCONNECT:
    case FREERDP_ERROR_RPC_INITIATED_LOGOFF:
    case FREERDP_ERROR_RPC_INITIATED_DISCONNECT_BY_USER:
        return 1;
    default:
        return 0;
    }
}

void rdp_free_instance(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp)
        return;
    int own = -1;
    int handed = -1;
    char *host = NULL;
    if (rdp->context) {
        RdpClientContext *bridge = bridge_context(rdp->context);
        own = bridge->socket_fd;
        handed = bridge->handed_fd;
        host = bridge->host;
        bridge->socket_spent = TRUE;  // the disconnect below is the last
        pthread_mutex_destroy(&bridge->socket_lock);
    }
    freerdp_disconnect(rdp);
    freerdp_context_free(rdp);
    freerdp_free(rdp);
    // FreeRDP closes the descriptor it was given once it has taken it. A connect that failed
    // before that left it open: it still names the bridge's socket then, and nothing else can.
    if (own >= 0 && rdp_socket_same(handed, own))
        close(handed);
    if (own >= 0)
        close(own);
    free(host);
}

void rdp_abort(rdp_instance *instance)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp || !rdp->context)
        return;
    RdpClientContext *bridge = bridge_context(rdp->context);
    InterlockedExchange(&bridge->abort_requested, 1);
    rdp_compat_abort_connect(rdp);
    // FreeRDP's blocking reads of the connection sequence never look at its abort event: the
    // socket is shut down under them, through the bridge's own descriptor.
    pthread_mutex_lock(&bridge->socket_lock);
    if (bridge->connecting && bridge->socket_fd >= 0)
        shutdown(bridge->socket_fd, SHUT_RDWR);
    pthread_mutex_unlock(&bridge->socket_lock);
}

void rdp_send_key(rdp_instance *instance, uint16_t mac_key_code, int down)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp || !rdp->context || !rdp->context->input || mac_key_code > 254)
        return;
    DWORD vk = rdp_compat_virtual_key_from_mac(mac_key_code);
    if (vk == 0 || vk == VK_NONE)
        return;
    DWORD scancode = GetVirtualScanCodeFromVirtualKeyCode(vk, 4 /* IBM enhanced keyboard */);
    if (scancode == 0)
        return;
    // Repeats from the platform go out as further presses, never flagged as repeats.
    rdp_compat_send_scancode(rdp->context->input, down ? TRUE : FALSE, scancode);
}

void rdp_send_mouse(rdp_instance *instance, uint16_t flags, uint16_t x, uint16_t y)
{
    freerdp *rdp = (freerdp *)instance;
    if (rdp && rdp->context && rdp->context->input)
        freerdp_input_send_mouse_event(rdp->context->input, flags, x, y);
}
