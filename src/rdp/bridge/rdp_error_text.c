// FreeRDP's error names and descriptions, and the negotiation failure it only logs.

#include "rdp_error_text.h"

#include <freerdp/freerdp.h>

#include <string.h>

// FreeRDP 2 keeps the server's negotiation failure code to itself and logs it on the thread
// that connects; each connection has a thread of its own, so a thread-local flag is its own.
static _Thread_local int nla_required;

const char *rdp_error_name(uint32_t code)
{
    const char *name = freerdp_get_last_error_name(code);
    return name ? name : "";
}

const char *rdp_error_description(uint32_t code)
{
    const char *text = freerdp_get_last_error_string(code);
    return text ? text : "";
}

int rdp_server_requires_nla(void)
{
    return nla_required;
}

void rdp_note_log_record(const char *text)
{
    if (text && strstr(text, "HYBRID_REQUIRED_BY_SERVER"))
        nla_required = 1;
}
