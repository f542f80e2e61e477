#pragma once

// What differs between the FreeRDP 2.11 that the bridge builds against and the newer API its
// callers were written for. Everything version-specific goes through these few wrappers.

#include <freerdp/client/cmdline.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/input.h>
#include <winpr/input.h>
#include <winpr/synch.h>

// Event arguments of PubSub handlers are not const in 2.11.
#define RDP_COMPAT_EVENT_ARGS(type) type

// No LoadChannels hook: the client loads its add-ins (cliprdr, rdpdr with a silent rdpsnd,
// drdynvc, rdpgfx as the settings ask) at the end of its PreConnect.
static inline BOOL rdp_compat_load_channels(rdpContext *context)
{
    return freerdp_client_load_addins(context->channels, context->settings);
}

// 2.11 raises ConnectionStateChange at each step of the connection sequence but never registers
// the event type, so no subscriber hears it: the bridge registers it on each instance.
static inline void rdp_compat_register_state_event(rdpContext *context)
{
    if (PubSub_FindEventType(context->pubSub, "ConnectionStateChange"))
        return;
    wEventType types[] = {DEFINE_EVENT_ENTRY(ConnectionStateChange)};
    PubSub_AddEventTypes(context->pubSub, types, 1);
}

static inline BOOL rdp_compat_shall_disconnect(freerdp *instance)
{
    return freerdp_shall_disconnect(instance);
}

static inline BOOL rdp_compat_abort_connect(freerdp *instance)
{
    return freerdp_abort_connect(instance);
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
