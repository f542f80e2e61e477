// libFuzzer target: arbitrary server bytes through the RFB handshake and then the message reader.
// The first input byte picks the size of the pieces the bytes arrive in (1 to 64); after the last
// piece the stream ends. The reader must then have finished with an RFB or transport error: a
// reader still waiting, any other exception, a crash or a sanitizer report is a finding.
#include "FuzzCheck.h"

#include "rfb/RFBError.h"
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBTransport.h"
#include "rfb/RFBTransportError.h"

#include <algorithm>
#include <cstdint>

namespace {

// Largest framebuffer side the fuzzer allocates; bigger desktops get a smaller framebuffer,
// which the reader's clipping must cope with as well.
constexpr int maxSide = 256;

class FuzzTransport : public RFBTransport
{
public:
    void send(const QByteArray &) override { }
    void close() override { m_buffer.reset(); }
};

QCoro::Task<> readAll(RFBProtocolHandler &handler, RFBFramebuffer &framebuffer, bool &finished)
{
    try {
        const RFBServerInit init = co_await handler.performHandshake();
        framebuffer = RFBFramebuffer(std::min<int>(init.width, maxSide),
                                     std::min<int>(init.height, maxSide));
        for (;;)
            co_await handler.readServerMessage(framebuffer);
    } catch (const RFBError &) {
    } catch (const RFBTransportError &) {
    } catch (const std::exception &error) {
        FUZZ_CHECK(false, "unexpected exception:" << error.what());
    }
    finished = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FuzzTransport transport;
    RFBProtocolHandler handler(&transport);
    RFBFramebuffer framebuffer;
    bool finished = false;
    auto task = readAll(handler, framebuffer, finished);
    const size_t piece = size_t(data[0] % 64) + 1;
    for (size_t offset = 1; offset < size && !finished; offset += piece) {
        const size_t length = std::min(piece, size - offset);
        transport.buffer().append(
            QByteArrayView(reinterpret_cast<const char *>(data + offset), qsizetype(length)));
    }
    transport.buffer().finish();
    // A reader that waits on a finished stream would hang a session.
    FUZZ_CHECK(finished, "the reader still waits after the end of the stream");
    return 0;
}
