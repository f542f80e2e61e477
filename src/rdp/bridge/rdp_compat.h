#pragma once

// What differs between the FreeRDP 2.11 that the bridge builds against and the newer API its
// callers were written for. Everything version-specific goes through these few wrappers.

#include <freerdp/client/cmdline.h>
#include <freerdp/freerdp.h>
#include <freerdp/input.h>
#include <winpr/input.h>
#include <winpr/synch.h>

#include <sys/socket.h>

// Event arguments of PubSub handlers are not const in 2.11.
#define RDP_COMPAT_EVENT_ARGS(type) type

// No LoadChannels hook: the client loads its add-ins (cliprdr, rdpdr with a silent rdpsnd,
// drdynvc, rdpgfx as the settings ask) at the end of its PreConnect.
static inline BOOL rdp_compat_load_channels(rdpContext *context)
{
    return freerdp_client_load_addins(context->channels, context->settings);
}

static inline BOOL rdp_compat_shall_disconnect(freerdp *instance)
{
    return freerdp_shall_disconnect(instance);
}

static inline BOOL rdp_compat_abort_connect(freerdp *instance)
{
    return freerdp_abort_connect(instance);
}

// While the connection sequence runs, 2.11's blocking transport read retries every 100 ms and
// never looks at the abort event, so a silent or stalled server would hold it for good. Shutting
// the transport's socket down makes that read fail at once. Any thread: the handles are read
// while the connect thread uses them; the transport frees them only on its way out of a failed
// connect, which the shutdown starts after the last read here.
static inline void rdp_compat_interrupt_connect(freerdp *instance)
{
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {0};
    const DWORD count = freerdp_get_event_handles(instance->context, handles, MAXIMUM_WAIT_OBJECTS);
    for (DWORD i = 0; i < count; ++i) {
        const int fd = handles[i] ? GetEventFileDescriptor(handles[i]) : -1;
        int type = 0;
        socklen_t length = sizeof type;
        if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0
            && type == SOCK_STREAM) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

static inline BOOL rdp_compat_send_scancode(rdpInput *input, BOOL down, DWORD scancode)
{
    return freerdp_input_send_keyboard_event_ex(input, down, scancode);
}

// WinPR 2's Apple table is indexed by the macOS key code plus 8 (the X11 offset).
static inline DWORD rdp_compat_virtual_key_from_mac(UINT16 mac_key_code)
{
    return GetVirtualKeyCodeFromKeycode((DWORD)mac_key_code + 8, KEYCODE_TYPE_APPLE);
}

// A redirected drive is a device channel of three parameters.
static inline BOOL rdp_compat_add_drive(rdpSettings *settings, const char *name, const char *path)
{
    char *params[3] = {(char *)"drive", (char *)name, (char *)path};
    return freerdp_client_add_device_channel(settings, 3, params);
}
