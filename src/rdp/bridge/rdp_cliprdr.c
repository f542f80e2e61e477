// The client end of the clipboard channel: plain text both ways (CF_UNICODETEXT, or CF_TEXT when
// that is all the server offers).

#include "rdp_context.h"

#include <freerdp/channels/cliprdr.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

// Format ids as the channel carries them: FORMAT_TEXT for 8-bit text and FORMAT_UNICODETEXT for
// UTF-16LE. These two are the only formats this channel requests, and it serves only the second.
enum { FORMAT_TEXT = 1, FORMAT_UNICODETEXT = 13 };

// Guards pending_text: the main thread replaces it while the channel thread serves it.
static pthread_mutex_t pending_lock = PTHREAD_MUTEX_INITIALIZER;

// The cast holds because rdp_cliprdr_attach stores &context->base in rdpcontext. A null channel
// gives a null context.
static RdpClientContext *owner_context(CliprdrClientContext *cliprdr)
{
    return cliprdr ? (RdpClientContext *)cliprdr->rdpcontext : NULL;
}

// Announces one nameless CF_UNICODETEXT format, whether or not text is pending. A missing
// ClientFormatList hook counts as success, so callers carry on; `what` only labels the log line.
static UINT send_format_list(CliprdrClientContext *cliprdr, const char *what)
{
    if (!cliprdr->ClientFormatList) {
        rdp_log("[CLIPRDR] ClientFormatList callback is NULL!\n");
        return CHANNEL_RC_OK;
    }
    CLIPRDR_FORMAT format = {.formatId = FORMAT_UNICODETEXT, .formatName = NULL};
    CLIPRDR_FORMAT_LIST list = {0};
    list.msgType = CB_FORMAT_LIST;
    list.numFormats = 1;
    list.formats = &format;
    UINT rc = cliprdr->ClientFormatList(cliprdr, &list);
    rdp_log("[CLIPRDR] ClientFormatList %s rc=%u\n", what, rc);
    return rc;
}

// Whatever sets the server sent, the answer is one general set: version 2 with long format names.
// The server's sets are only counted for the log.
static UINT server_capabilities(CliprdrClientContext *cliprdr,
                                const CLIPRDR_CAPABILITIES *capabilities)
{
    rdp_log("[CLIPRDR] ServerCapabilities received (cCapabilitiesSets=%u)\n",
            capabilities ? capabilities->cCapabilitiesSets : 0);
    if (!cliprdr->ClientCapabilities) {
        rdp_log("[CLIPRDR] ClientCapabilities callback is NULL!\n");
        return CHANNEL_RC_OK;
    }
    CLIPRDR_GENERAL_CAPABILITY_SET general = {0};
    general.capabilitySetType = CB_CAPSTYPE_GENERAL;
    // 12 bytes is the general set's size on the wire: type and length take 2 bytes each, version
    // and flags 4 bytes each.
    general.capabilitySetLength = 12;
    general.version = CB_CAPS_VERSION_2;
    general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
    CLIPRDR_CAPABILITIES answer = {0};
    answer.cCapabilitiesSets = 1;
    answer.capabilitySets = (CLIPRDR_CAPABILITY_SET *)&general;
    UINT rc = cliprdr->ClientCapabilities(cliprdr, &answer);
    rdp_log("[CLIPRDR] ClientCapabilities sent (CB_USE_LONG_FORMAT_NAMES), rc=%u\n", rc);
    return rc;
}

// Format lists may go out only from here on (an earlier one makes some servers drop the
// session). The list announces text; a text held before this moment is served on request.
static UINT monitor_ready(CliprdrClientContext *cliprdr, const CLIPRDR_MONITOR_READY *ready)
{
    (void)ready;
    rdp_log("[CLIPRDR] MonitorReady received, sending the format list\n");
    RdpClientContext *context = owner_context(cliprdr);
    // Once this is TRUE, send_clipboard_text announces new text at once instead of only holding
    // it. rdp_cliprdr_attach and rdp_cliprdr_detach set it back to FALSE.
    if (context)
        context->monitor_ready = TRUE;
    return send_format_list(cliprdr, "(monitor ready)");
}

// Acknowledges the list, then asks for the server's text right away, so each new server clipboard
// is pushed to the clipboard callback.
static UINT server_format_list(CliprdrClientContext *cliprdr, const CLIPRDR_FORMAT_LIST *list)
{
    UINT32 count = list ? list->numFormats : 0;
    rdp_log("[CLIPRDR] ServerFormatList received (%u formats):\n", count);
    for (UINT32 i = 0; i < count; i++)
        rdp_log("[CLIPRDR]   format[%u]: id=%u name=%s\n", i, list->formats[i].formatId,
                list->formats[i].formatName ? list->formats[i].formatName : "(null)");
    // The OK response goes out before any data request, even when the list holds no text format,
    // and its result is ignored.
    if (cliprdr->ClientFormatListResponse) {
        CLIPRDR_FORMAT_LIST_RESPONSE response = {0};
        response.msgType = CB_FORMAT_LIST_RESPONSE;
        response.msgFlags = CB_RESPONSE_OK;
        cliprdr->ClientFormatListResponse(cliprdr, &response);
    }
    // CF_UNICODETEXT wins wherever it appears; CF_TEXT is chosen only when it is absent. For the
    // list {1, 13}, 1 sets chosen to 1 and 13 then overrides it. For {13, 1}, chosen stays 13
    // because TEXT needs chosen == 0.
    UINT32 chosen = 0;
    for (UINT32 i = 0; i < count; i++) {
        if (list->formats[i].formatId == FORMAT_UNICODETEXT)
            chosen = FORMAT_UNICODETEXT;
        else if (list->formats[i].formatId == FORMAT_TEXT && chosen == 0)
            chosen = FORMAT_TEXT;
    }
    if (chosen == 0) {
        rdp_log("[CLIPRDR] No text formats in server format list\n");
        return CHANNEL_RC_OK;
    }
    rdp_log("[CLIPRDR] Requesting server clipboard data (format=%u)\n", chosen);
    RdpClientContext *context = owner_context(cliprdr);
    // The data response carries no format id, so server_format_data_response decodes by this
    // stored value.
    if (context)
        context->requested_format = chosen;
    if (!cliprdr->ClientFormatDataRequest)
        return CHANNEL_RC_OK;
    CLIPRDR_FORMAT_DATA_REQUEST request = {0};
    request.msgType = CB_FORMAT_DATA_REQUEST;
    request.requestedFormatId = chosen;
    return cliprdr->ClientFormatDataRequest(cliprdr, &request);
}

// Only logs the server's verdict on our format list; a FAIL changes nothing.
static UINT server_format_list_response(CliprdrClientContext *cliprdr,
                                        const CLIPRDR_FORMAT_LIST_RESPONSE *response)
{
    (void)cliprdr;
    UINT16 flags = response ? response->msgFlags : 0;
    rdp_log("[CLIPRDR] ServerFormatListResponse: msgFlags=0x%04x (%s)\n", flags,
            flags == CB_RESPONSE_OK ? "OK" : "FAIL");
    return CHANNEL_RC_OK;
}

// Writes one code point as 1 to 4 bytes and returns the count, so the caller needs 4 bytes of
// room. Example: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
static size_t put_utf8(char *out, UINT32 cp)
{
    if (cp <= 0x7F) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp <= 0x7FF) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// UTF-16LE units (up to the first NUL) to UTF-8; an unpaired surrogate is encoded by itself.
static void deliver_unicode(void *owner, const BYTE *data, UINT32 length)
{
    // Halving drops an odd trailing byte. The scan stops at the first NUL unit, so the terminator
    // is not passed on: 7 bytes of "a\0b\0\0\0x" give 3 units, of which 2 are delivered.
    UINT32 units = length / 2;
    UINT32 end = 0;
    while (end < units && (data[2 * end] | (data[2 * end + 1] << 8)) != 0)
        end++;
    if (end == 0)
        return;
    // Four bytes per unit suffices: a lone unit needs at most 3, and a surrogate pair spends two
    // units on 4 bytes. The extra byte keeps the text NUL-terminated.
    char *text = calloc((size_t)end * 4 + 1, 1);
    if (!text)
        return;
    size_t written = 0;
    for (UINT32 i = 0; i < end; i++) {
        UINT32 unit = data[2 * i] | (data[2 * i + 1] << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < end) {
            UINT32 low = data[2 * (i + 1)] | (data[2 * (i + 1) + 1] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i++ skips
                // the low unit.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        written += put_utf8(text + written, unit);
    }
    rdp_clipboard_cb(owner, text, (uint32_t)written);
    free(text);
}

static UINT server_format_data_response(CliprdrClientContext *cliprdr,
                                        const CLIPRDR_FORMAT_DATA_RESPONSE *response)
{
    rdp_log("[CLIPRDR] ServerFormatDataResponse: flags=0x%04x dataLen=%u\n",
            response ? response->msgFlags : 0, response ? response->dataLen : 0);
    RdpClientContext *context = owner_context(cliprdr);
    // Failed, empty or ownerless replies, and a missing clipboard callback, are dropped without
    // delivery, yet still answer OK to the channel.
    if (!response || !response->requestedFormatData || response->dataLen == 0
        || response->msgFlags != CB_RESPONSE_OK || !context || !context->owner
        || !rdp_clipboard_cb)
        return CHANNEL_RC_OK;
    const BYTE *data = response->requestedFormatData;
    UINT32 length = response->dataLen;
    // When requested_format is neither value because no request was made, the data is ignored.
    if (context->requested_format == FORMAT_UNICODETEXT) {
        deliver_unicode(context->owner, data, length);
    } else if (context->requested_format == FORMAT_TEXT) {
        // CF_TEXT bytes are passed unconverted after trimming trailing NULs, so the callback gets
        // whatever 8-bit encoding the server used.
        while (length > 0 && data[length - 1] == 0)
            length--;
        if (length > 0)
            rdp_clipboard_cb(context->owner, (const char *)data, length);
    }
    return CHANNEL_RC_OK;
}

// UTF-8 to UTF-16 units in one pass; `out` holds at least `length` units. Malformed input never
// reads past the text: a cut-off sequence gives the bits gathered so far.
static UINT32 utf8_to_utf16(const unsigned char *in, UINT32 length, UINT16 *out)
{
    UINT32 units = 0;
    UINT32 i = 0;
    while (i < length) {
        unsigned char lead = in[i];
        if (lead < 0x80) {
            out[units++] = lead;
            i++;
            continue;
        }
        UINT32 extra;
        UINT32 value;
        // The lead byte fixes the number of continuation bytes and the value bits it carries. For
        // "é" = C3 A9: extra 1 and value 3, then (3 << 6) | 0x29 = 0xE9.
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            value = lead & 0x07;
        } else {
            i++; // a stray continuation byte or 0xF8 and above
            continue;
        }
        UINT32 taken = 0;
        // Only the low six bits of each continuation byte are taken; their 10xxxxxx pattern is not
        // checked. The loop stops at the end of the text.
        while (taken < extra && i + 1 + taken < length) {
            value = (value << 6) | (in[i + 1 + taken] & 0x3F);
            taken++;
        }
        // Only a complete four-byte sequence above 0xFFFF yields two units, and it used four input
        // bytes, so `length` units always suffice. U+1F600: 0xF600 >> 10 = 0x3D gives D83D, and
        // 0xF600 & 0x3FF = 0x200 gives DE00.
        if (extra == 3 && taken == 3 && value > 0xFFFF) {
            out[units++] = (UINT16)(0xD800 + ((value - 0x10000) >> 10));
            out[units++] = (UINT16)(0xDC00 + (value & 0x3FF));
        } else {
            out[units++] = (UINT16)value;
        }
        // Advances by the full sequence length even when it was cut off, which then ends the loop.
        i += 1 + extra;
    }
    return units;
}

// An empty response flagged FAIL tells the server no data is available.
static UINT send_data_failure(CliprdrClientContext *cliprdr)
{
    if (!cliprdr->ClientFormatDataResponse)
        return CHANNEL_RC_OK;
    CLIPRDR_FORMAT_DATA_RESPONSE response = {0};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    response.msgFlags = CB_RESPONSE_FAIL;
    return cliprdr->ClientFormatDataResponse(cliprdr, &response);
}

static UINT server_format_data_request(CliprdrClientContext *cliprdr,
                                       const CLIPRDR_FORMAT_DATA_REQUEST *request)
{
    // A null request becomes format 0, which is then refused.
    UINT32 format = request ? request->requestedFormatId : 0;
    rdp_log("[CLIPRDR] ServerFormatDataRequest: requestedFormatId=%u\n", format);
    RdpClientContext *context = owner_context(cliprdr);
    if (!context)
        return send_data_failure(cliprdr);

    // The text is converted while the lock is held, so a concurrent send_clipboard_text cannot
    // free it mid-read. Only the unit copy leaves the lock.
    pthread_mutex_lock(&pending_lock);
    UINT16 *units = NULL;
    UINT32 count = 0;
    int has_pending = context->pending_text != NULL;
    UINT32 pending_length = context->pending_text_length;
    // No pending text, any format but CF_UNICODETEXT, or a failed allocation leaves units null and
    // gets a failure response.
    if (has_pending && pending_length > 0 && format == FORMAT_UNICODETEXT) {
        // `pending_length` units cover the conversion; the +2 leaves room for the terminating NUL
        // unit.
        units = calloc((size_t)pending_length + 2, sizeof(UINT16));
        if (units)
            count = utf8_to_utf16((const unsigned char *)context->pending_text, pending_length,
                                  units);
    }
    pthread_mutex_unlock(&pending_lock);
    rdp_log("[CLIPRDR] DataRequest: hasPending=%d pendingLen=%u requestedFormat=%u\n",
            has_pending, pending_length, format);
    if (!units)
        return send_data_failure(cliprdr);

    units[count] = 0;
    // The byte count includes the NUL unit: "hé" (3 UTF-8 bytes) gives 2 units and 6 bytes.
    UINT32 bytes = 2 * (count + 1);
    rdp_log("[CLIPRDR] Sending data response: %u UTF-16 chars, %u bytes\n", count, bytes);
    UINT rc = CHANNEL_RC_OK;
    if (cliprdr->ClientFormatDataResponse) {
        CLIPRDR_FORMAT_DATA_RESPONSE response = {0};
        response.msgType = CB_FORMAT_DATA_RESPONSE;
        response.msgFlags = CB_RESPONSE_OK;
        response.dataLen = bytes;
        response.requestedFormatData = (const BYTE *)units;
        rc = cliprdr->ClientFormatDataResponse(cliprdr, &response);
        rdp_log("[CLIPRDR] ClientFormatDataResponse rc=%u\n", rc);
    }
    free(units);
    return rc;
}

// Links the two contexts both ways and installs all six server handlers. Resetting monitor_ready
// makes a newly attached channel wait for its own Monitor Ready.
void rdp_cliprdr_attach(RdpClientContext *context, CliprdrClientContext *cliprdr)
{
    if (!context || !cliprdr)
        return;
    context->cliprdr = cliprdr;
    context->monitor_ready = FALSE;
    // Without `custom` set, FreeRDP's client refuses the server's capabilities.
    cliprdr->custom = context;
    cliprdr->rdpcontext = &context->base;
    cliprdr->ServerCapabilities = server_capabilities;
    cliprdr->MonitorReady = monitor_ready;
    cliprdr->ServerFormatList = server_format_list;
    cliprdr->ServerFormatListResponse = server_format_list_response;
    cliprdr->ServerFormatDataResponse = server_format_data_response;
    cliprdr->ServerFormatDataRequest = server_format_data_request;
    rdp_log("[CLIPRDR] cliprdr callbacks registered (incl. ServerCapabilities)\n");
}

// With cliprdr null, send_clipboard_text returns early. Pending text stays until
// rdp_cliprdr_clear_pending, which unlike the other functions needs a non-null context.
void rdp_cliprdr_detach(RdpClientContext *context)
{
    if (!context)
        return;
    context->cliprdr = NULL;
    context->monitor_ready = FALSE;
}

// Frees the held text under the same lock that server_format_data_request reads it with.
void rdp_cliprdr_clear_pending(RdpClientContext *context)
{
    pthread_mutex_lock(&pending_lock);
    free(context->pending_text);
    context->pending_text = NULL;
    context->pending_text_length = 0;
    pthread_mutex_unlock(&pending_lock);
}

// Replaces any held text with a NUL-terminated copy. It announces the text only after Monitor
// Ready; before that, monitor_ready's own list announces it. Empty text or no channel keeps the
// old text.
void send_clipboard_text(rdp_instance *instance, const char *text, uint32_t length)
{
    freerdp *rdp = (freerdp *)instance;
    if (!rdp || length == 0 || !text || !rdp->context)
        return;
    RdpClientContext *context = (RdpClientContext *)rdp->context;
    CliprdrClientContext *cliprdr = context->cliprdr;
    if (!cliprdr) {
        rdp_log("[CLIPRDR] send_clipboard_text: cliprdr context is NULL (channel not connected)\n");
        return;
    }
    rdp_log("[CLIPRDR] send_clipboard_text: storing %u bytes, announcing CF_UNICODETEXT\n", length);
    // The copy is made outside the lock. If it fails, the old text is still freed and nothing is
    // held, so later server requests get a failure.
    char *copy = malloc((size_t)length + 1);
    pthread_mutex_lock(&pending_lock);
    free(context->pending_text);
    context->pending_text = copy;
    context->pending_text_length = copy ? length : 0;
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = 0;
    }
    pthread_mutex_unlock(&pending_lock);
    if (!copy)
        return;
    if (context->monitor_ready)
        send_format_list(cliprdr, "(send)");
    else
        rdp_log("[CLIPRDR] send_clipboard_text: held until the server's Monitor Ready\n");
}
