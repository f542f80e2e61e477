// The C bridge without a server: the clipboard channel on a zeroed channel context that records
// what the client sends, the WinPR log filter on synthetic records, and null instances.

#include "rdp/bridge/rdp_context.h"

#include <freerdp/channels/cliprdr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Everything the bridge hands back during a test: the clipboard messages it sends through the
// channel's client functions, the texts passed to the clipboard callback, and the log lines.
struct Sent {
    std::vector<UINT32> formatLists;      // each list's first format id
    std::vector<UINT32> dataRequests;     // requested format ids
    int listResponses = 0;
    // A data response as sent: its flags, its stated length, and its payload read back as
    // little-endian UTF-16 units.
    struct DataResponse {
        UINT16 flags;
        UINT32 length;
        std::vector<UINT16> units;
    };
    std::vector<DataResponse> dataResponses;
    std::vector<std::string> received;    // texts given to the clipboard callback
    std::vector<std::string> logLines;
};
// The recorders are free functions, so they reach the current test's Sent through this pointer; it
// is set before the bridge gets the callbacks and reset to null when the test ends.
Sent *sent = nullptr;

UINT recordFormatList(CliprdrClientContext *, const CLIPRDR_FORMAT_LIST *list)
{
    // An empty list is recorded as format 0.
    sent->formatLists.push_back(list->numFormats ? list->formats[0].formatId : 0);
    return CHANNEL_RC_OK;
}
UINT recordListResponse(CliprdrClientContext *, const CLIPRDR_FORMAT_LIST_RESPONSE *)
{
    ++sent->listResponses;
    return CHANNEL_RC_OK;
}
UINT recordDataRequest(CliprdrClientContext *, const CLIPRDR_FORMAT_DATA_REQUEST *request)
{
    sent->dataRequests.push_back(request->requestedFormatId);
    return CHANNEL_RC_OK;
}
UINT recordDataResponse(CliprdrClientContext *, const CLIPRDR_FORMAT_DATA_RESPONSE *response)
{
    Sent::DataResponse r{response->msgFlags, response->dataLen, {}};
    // Pairs bytes little-endian into 16-bit units, so dataLen 8 gives the units of bytes 0–1, 2–3,
    // 4–5 and 6–7; a null buffer gives no units and an odd last byte is left out.
    for (UINT32 i = 0; response->requestedFormatData && i + 1 < response->dataLen; i += 2)
        r.units.push_back(UINT16(response->requestedFormatData[i] | response->requestedFormatData[i + 1] << 8));
    sent->dataResponses.push_back(r);
    return CHANNEL_RC_OK;
}
UINT recordCapabilities(CliprdrClientContext *, const CLIPRDR_CAPABILITIES *)
{
    return CHANNEL_RC_OK;
}

void recordText(void *, const char *text, uint32_t length)
{
    sent->received.emplace_back(text, length);
}
void recordLog(const char *line)
{
    sent->logLines.emplace_back(line);
}

class BridgeClipboard : public ::testing::Test
{
protected:
    // memset leaves the server-side handlers (MonitorReady, ServerFormatList and the rest) null,
    // so rdp_cliprdr_attach must come last and set them, because the helpers below call them.
    void SetUp() override
    {
        sent = &m_sent;
        // Only the clipboard-text callback is given; the other callbacks stay null.
        rdp_set_callbacks(nullptr, nullptr, recordText, nullptr);
        rdp_set_log_callback(recordLog);
        std::memset(&m_context, 0, sizeof m_context);
        std::memset(&m_cliprdr, 0, sizeof m_cliprdr);
        std::memset(&m_instance, 0, sizeof m_instance);
        m_context.owner = this;
        // send_clipboard_text reaches the client context through the instance's context pointer,
        // which points at the base part of m_context.
        m_instance.context = &m_context.base;
        m_cliprdr.ClientCapabilities = recordCapabilities;
        m_cliprdr.ClientFormatList = recordFormatList;
        m_cliprdr.ClientFormatListResponse = recordListResponse;
        m_cliprdr.ClientFormatDataRequest = recordDataRequest;
        m_cliprdr.ClientFormatDataResponse = recordDataResponse;
        rdp_cliprdr_attach(&m_context, &m_cliprdr);
    }
    void TearDown() override
    {
        // Releases what the bridge still holds pending for this context before the fixture's
        // members go away.
        rdp_cliprdr_clear_pending(&m_context);
        rdp_set_log_callback(nullptr);
        sent = nullptr;
    }

    // Plays the server's Monitor Ready; the bridge sends no format list before it.
    void monitorReady()
    {
        CLIPRDR_MONITOR_READY ready{};
        m_cliprdr.MonitorReady(&m_cliprdr, &ready);
    }
    // Offers the given format ids as the server's list; formats outlives the call that reads it.
    void serverList(std::vector<UINT32> ids)
    {
        std::vector<CLIPRDR_FORMAT> formats;
        for (UINT32 id : ids)
            formats.push_back({id, nullptr});
        CLIPRDR_FORMAT_LIST list{};
        list.numFormats = UINT32(formats.size());
        list.formats = formats.data();
        m_cliprdr.ServerFormatList(&m_cliprdr, &list);
    }
    // A data response carries no format id, so the bridge takes the format from requested_format,
    // which is set here by hand; with no bytes the buffer pointer is null.
    void serverData(UINT32 format, std::vector<BYTE> bytes, UINT16 flags = CB_RESPONSE_OK)
    {
        m_context.requested_format = format;
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.msgFlags = flags;
        response.dataLen = UINT32(bytes.size());
        response.requestedFormatData = bytes.empty() ? nullptr : bytes.data();
        m_cliprdr.ServerFormatDataResponse(&m_cliprdr, &response);
    }
    void serverRequest(UINT32 format)
    {
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.requestedFormatId = format;
        m_cliprdr.ServerFormatDataRequest(&m_cliprdr, &request);
    }
    // The length passed is the text's byte count, without a terminating NUL.
    void sendText(const std::string &text)
    {
        send_clipboard_text(reinterpret_cast<rdp_instance *>(&m_instance), text.data(),
                            uint32_t(text.size()));
    }

    Sent m_sent;
    RdpClientContext m_context;
    CliprdrClientContext m_cliprdr;
    freerdp m_instance;
};

// Two bytes per unit, low byte first: {'H', 0} gives 0x48 0x00 0x00 0x00.
std::vector<BYTE> utf16(std::vector<UINT16> units)
{
    std::vector<BYTE> bytes;
    for (UINT16 u : units) {
        bytes.push_back(BYTE(u & 0xFF));
        bytes.push_back(BYTE(u >> 8));
    }
    return bytes;
}

} // namespace

// 13 is CF_UNICODETEXT and 1 is CF_TEXT: Unicode text is requested wherever it stands in the list,
// else plain text, else nothing, and each list gets exactly one response.
TEST_F(BridgeClipboard, ServerFormatListChoosesUnicodeTextThenText)
{
    const struct {
        std::vector<UINT32> offered;
        std::vector<UINT32> requested;
    } cases[] = {
        {{1, 13}, {13}},  // CF_TEXT before CF_UNICODETEXT still asks for 13
        {{49562, 1}, {1}},
        {{2, 8}, {}},     // no text: answered, nothing requested
        {{}, {}},
    };
    // The fixture carries over between cases, so the counters start again for each one.
    for (const auto &c : cases) {
        m_sent.dataRequests.clear();
        m_sent.listResponses = 0;
        serverList(c.offered);
        EXPECT_EQ(m_sent.dataRequests, c.requested) << "offered " << c.offered.size();
        EXPECT_EQ(m_sent.listResponses, 1);
    }
}

// UTF-16 stops at the first NUL unit, so a leading NUL gives nothing; a lone byte holds no whole
// unit; an unpaired surrogate passes as a three-byte sequence; formats other than 1 and 13 are
// dropped.
TEST_F(BridgeClipboard, ServerDataReachesTheCallbackAsUtf8)
{
    const struct {
        const char *what;
        UINT32 format;
        std::vector<BYTE> data;
        std::vector<std::string> expected;
    } cases[] = {
        {"H i NUL", 13, utf16({'H', 'i', 0}), {"Hi"}},
        {"first unit NUL", 13, utf16({0, 'x'}), {}},
        {"one byte", 13, {'H'}, {}},
        {"odd last byte ignored", 13, {'o', 0, 'k', 0, 'z'}, {"ok"}},
        {"surrogate pair", 13, utf16({0xD83D, 0xDE00, 0}), {"\xF0\x9F\x98\x80"}},
        {"unpaired high surrogate at the end", 13, utf16({'a', 0xD83D}), {"a\xED\xA0\xBD"}},
        {"CF_TEXT with trailing NULs", 1, {'a', 'b', 'c', 0, 0}, {"abc"}},
        {"CF_TEXT of NULs only", 1, {0, 0}, {}},
        {"other format", 7, {'a', 0}, {}},
    };
    for (const auto &c : cases) {
        m_sent.received.clear();
        serverData(c.format, c.data);
        EXPECT_EQ(m_sent.received, c.expected) << c.what;
    }
    m_sent.received.clear();
    // Failure flags drop the data even when it holds a valid text.
    serverData(13, utf16({'n', 'o', 0}), CB_RESPONSE_FAIL);
    EXPECT_TRUE(m_sent.received.empty()) << "failure flags";
}

// The held text abc goes out as four units, with the NUL, which makes 8 bytes; a request for
// format 1 is refused with an empty failure response.
TEST_F(BridgeClipboard, HeldTextIsServedAsUtf16)
{
    monitorReady();
    sendText("abc");
    serverRequest(13);
    serverRequest(1);
    ASSERT_EQ(m_sent.dataResponses.size(), 2u);
    EXPECT_EQ(m_sent.dataResponses[0].flags, CB_RESPONSE_OK);
    EXPECT_EQ(m_sent.dataResponses[0].length, 8u);
    EXPECT_EQ(m_sent.dataResponses[0].units, (std::vector<UINT16>{'a', 'b', 'c', 0}));
    EXPECT_EQ(m_sent.dataResponses[1].flags, CB_RESPONSE_FAIL);
    EXPECT_EQ(m_sent.dataResponses[1].length, 0u);

    sendText("\xF0\x9F\x98\x80"); // four-byte UTF-8 becomes a surrogate pair
    serverRequest(13);
    EXPECT_EQ(m_sent.dataResponses.back().units, (std::vector<UINT16>{0xD83D, 0xDE00, 0}));
    // Malformed UTF-8 never reads past the text: a cut-off sequence gives what it has.
    sendText("x\xE2\x82");
    serverRequest(13);
    // Three units in all, against the two that x and its NUL alone would give.
    EXPECT_EQ(m_sent.dataResponses.back().units.size(), 3u);
}

// Text sent before Monitor Ready is held but not announced; Monitor Ready then announces it with a
// list whose first format is 13, and later sends announce at once.
TEST_F(BridgeClipboard, FormatListsWaitForMonitorReady)
{
    sendText("early");
    EXPECT_TRUE(m_sent.formatLists.empty()) << "a list before Monitor Ready makes servers drop the session";
    monitorReady();
    EXPECT_EQ(m_sent.formatLists, (std::vector<UINT32>{13}));
    serverRequest(13);
    ASSERT_EQ(m_sent.dataResponses.size(), 1u);
    EXPECT_EQ(m_sent.dataResponses[0].units, (std::vector<UINT16>{'e', 'a', 'r', 'l', 'y', 0}));
    sendText("later");
    EXPECT_EQ(m_sent.formatLists.size(), 2u);
}

// Without held text a request fails; while the channel is detached a send neither goes out nor
// replaces the held text, so after reattaching a request still returns kept.
TEST_F(BridgeClipboard, RequestsWithoutHeldTextFailAndADisconnectedChannelKeepsTheOldText)
{
    monitorReady();
    serverRequest(13);
    ASSERT_EQ(m_sent.dataResponses.size(), 1u);
    EXPECT_EQ(m_sent.dataResponses[0].flags, CB_RESPONSE_FAIL);

    sendText("kept");
    rdp_cliprdr_detach(&m_context);
    sendText("lost");
    EXPECT_EQ(m_sent.formatLists.size(), 2u) << "nothing goes out without the channel";
    rdp_cliprdr_attach(&m_context, &m_cliprdr);
    serverRequest(13);
    EXPECT_EQ(m_sent.dataResponses.back().units, (std::vector<UINT16>{'k', 'e', 'p', 't', 0}));
}

// Records go straight into wlog_message_callback: INFO and DEBUG pass for these drive and
// device-redirection functions, an INFO from tls_connect does not, whatever its file, and WARN and
// ERROR pass even without names.
TEST(BridgeLog, WinprRecordsAreFilteredByFunctionAndLevel)
{
    Sent record;
    sent = &record;
    rdp_set_log_callback(recordLog);
    const struct {
        DWORD level;
        const char *function;
        const char *file;
        bool forwarded;
    } cases[] = {
        {WLOG_INFO, "drive_process_irp_read", "x.c", true},
        {WLOG_DEBUG, "rdpdr_process_receive", "x.c", true},
        {WLOG_INFO, "devman_load_device_service", "x.c", true},
        {WLOG_INFO, "irp_complete", "x.c", true},
        {WLOG_INFO, "tls_connect", "channels/drive/client/drive_main.c", false},  // file names mean nothing
        {WLOG_WARN, "tls_connect", "x.c", true},
        {WLOG_ERROR, nullptr, nullptr, true},
    };
    for (const auto &c : cases) {
        record.logLines.clear();
        wLogMessage message{};
        message.Level = c.level;
        message.FunctionName = c.function;
        message.FileName = c.file;
        message.TextString = const_cast<char *>("text");
        // The callback returns true whether or not it forwards the record.
        EXPECT_TRUE(wlog_message_callback(&message));
        ASSERT_EQ(record.logLines.size(), c.forwarded ? 1u : 0u) << (c.function ? c.function : "(none)");
        if (c.forwarded) {
            // Indexed by level, which holds because WLOG_TRACE through WLOG_ERROR are 0 to 4.
            const char *names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
            EXPECT_EQ(record.logLines[0], std::string("[WLOG/") + names[c.level] + "] ["
                                              + (c.function ? c.function : "") + "] text\n");
        }
    }
    rdp_set_log_callback(nullptr);
    sent = nullptr;
}

// Each entry point accepts a null instance: the queries give fixed values (1 for
// should-disconnect, 0 for the error and for redirection, -1 for connect and poll), and the
// commands return without crashing.
TEST(BridgeInstance, NullInstanceIsHarmless)
{
    EXPECT_EQ(rdp_should_disconnect(nullptr), 1);
    EXPECT_EQ(rdp_get_last_error(nullptr), 0u);
    EXPECT_EQ(rdp_server_redirected(nullptr), 0);
    EXPECT_EQ(rdp_connect(nullptr), -1);
    EXPECT_EQ(rdp_poll_events(nullptr), -1);
    rdp_configure(nullptr, "h", 1, "u", "p", 1, 1, 32);
    rdp_add_drive(nullptr, "n", "/tmp");
    rdp_send_key(nullptr, 0, 1);
    rdp_send_mouse(nullptr, 0x800, 1, 1);
    send_clipboard_text(nullptr, "x", 1);
    rdp_abort(nullptr);
    rdp_free_instance(nullptr);
}
