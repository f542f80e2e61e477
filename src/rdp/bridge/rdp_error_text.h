#pragma once

// FreeRDP's own words for its error codes, and what the security negotiation of a failed connect
// said, for the error texts a user sees. Callers include no FreeRDP header.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// FreeRDP's name of an error code ("ERRCONNECT_CONNECT_FAILED"); never null.
const char *rdp_error_name(uint32_t code);
// FreeRDP's description of an error code; never null.
const char *rdp_error_description(uint32_t code);
// 1 when, on the calling thread, FreeRDP's security negotiation was refused because the server
// requires Network Level Authentication (which the bridge does not offer); 0 otherwise. Ask on
// the thread that ran rdp_connect, after it failed.
int rdp_server_requires_nla(void);

// Internal to the bridge: each WinPR record text, on the thread that logged it.
void rdp_note_log_record(const char *text);

#ifdef __cplusplus
}
#endif
