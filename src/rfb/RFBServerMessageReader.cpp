// The server-message half of RFBProtocolHandler.
#include "rfb/RFBError.h"
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"

#include "rfb/RFBTransportError.h"

#include <QtEndian>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

namespace {

// Longest ServerCutText that is taken; longer ones are skipped, keeping only their length.
constexpr quint32 maxCutTextLength = 1024 * 1024;
// The least work a rectangle counts for, in pixels, however small it is.
constexpr qint64 minimumRectangleCost = 256;

} // namespace

// Reads the one-byte type and hands the body to the matching reader; a Bell has no body. An
// unknown type throws, since its length is unknown and the stream cannot be resynchronised.
QCoro::Task<RFBServerMessage> RFBProtocolHandler::readServerMessage(RFBFramebuffer &framebuffer)
{
    const quint8 type = co_await readU8();
    switch (type) {
    case 0:
        co_return RFBServerMessage::framebufferUpdate(co_await readFramebufferUpdate(framebuffer));
    case 1:
        co_await readColourMapEntries();
        co_return RFBServerMessage::setColourMapEntries();
    case 2:
        co_return RFBServerMessage::bell();
    case 3:
        co_return co_await readServerCutText();
    default:
        throw RFBError::protocolError(
            QStringLiteral("Unknown server message type: ") + QString::number(type));
    }
}

QCoro::Task<QList<RFBRect>> RFBProtocolHandler::readFramebufferUpdate(RFBFramebuffer &framebuffer)
{
    // After the type come one padding byte and the big-endian rectangle count, hence offset 1.
    const QByteArray header = co_await read(3);
    const quint16 count = qFromBigEndian<quint16>(header.constData() + 1);
    QList<RFBRect> rectangles;
    rectangles.reserve(count);
    qint64 sliceCost = 0;
    for (quint16 i = 0; i < count; ++i) {
        // Example: with a slice of 100000 pixels and 8x8 tiles, each counting 256, the cost
        // reaches 100096 after 391 rectangles, so the 392nd waits for the next turn of the event
        // loop.
        if (m_pixelsPerSlice > 0 && sliceCost >= m_pixelsPerSlice) {
            // The rest waits for the next turn of the event loop; the connection may end meanwhile.
            sliceCost = 0;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // A cancel() of the buffer during the pause ends the read here rather than at the next
            // wait.
            if (buffer().isCancelled())
                throw RFBTransportError::cancelled();
        }
        // Waiting only when bytes are short avoids a suspension for a header already buffered. The
        // pointer taken next stays valid until consume(12), so every field is read first.
        if (buffer().size() < 12)
            co_await buffer().waitFor(12);
        const char *bytes = buffer().data();
        RFBRect rect;
        rect.x = qFromBigEndian<quint16>(bytes);
        rect.y = qFromBigEndian<quint16>(bytes + 2);
        rect.width = qFromBigEndian<quint16>(bytes + 4);
        rect.height = qFromBigEndian<quint16>(bytes + 6);
        rect.encoding = qFromBigEndian<qint32>(bytes + 8);
        buffer().consume(12);
        sliceCost += std::max(qint64(rect.width) * rect.height, minimumRectangleCost);
        if (rect.encoding == RFBRect::raw) {
            // Four bytes per pixel: a 64x64 tile needs 16384 bytes. A zero width or height gives
            // 0, takes this branch and writes nothing.
            const qint64 pixelBytes = qint64(rect.width) * rect.height * 4;
            if (buffer().size() >= pixelBytes) {
                // Already here whole (small tiles mostly): no suspension point needed.
                framebuffer.writeRawRows(rect.x, rect.y, rect.width, rect.height, buffer().data());
                buffer().consume(pixelBytes);
            } else {
                co_await readRawPixels(rect, framebuffer);
            }
        } else if (rect.encoding == RFBRect::copyRect) {
            if (buffer().size() < 4)
                co_await buffer().waitFor(4);
            rect.sourceX = qFromBigEndian<quint16>(buffer().data());
            rect.sourceY = qFromBigEndian<quint16>(buffer().data() + 2);
            buffer().consume(4);
            // Applied before the next rectangle is read, so a later rectangle copies from pixels
            // that earlier ones already wrote.
            framebuffer.copyRect(
                rect.x, rect.y, rect.width, rect.height, rect.sourceX, rect.sourceY);
        } else {
            // The payload length of any other encoding is unknown, so the stream cannot go on.
            throw RFBError::unsupportedEncoding(rect.encoding);
        }
        rectangles.append(rect);
    }
    co_return rectangles;
}

QCoro::Task<> RFBProtocolHandler::readRawPixels(const RFBRect &rect, RFBFramebuffer &framebuffer)
{
    // Rows go into the framebuffer as their bytes arrive; the rectangle is never held whole.
    const qint64 rowBytes = qint64(rect.width) * 4;
    // A zero width gives rowBytes 0, which would make the division below divide by zero and the
    // loop never advance, so no rows are taken.
    qint64 rowsLeft = rowBytes > 0 ? qint64(rect.height) : 0;
    qint64 row = rect.y;
    qint64 offset = 0; // bytes of the current row already written
    while (rowsLeft > 0) {
        WebSocketBuffer &bytes = buffer();
        if (bytes.size() == 0)
            co_await bytes.waitFor(1);
        WebSocketBuffer &available = buffer();
        // At a row boundary with a whole row buffered, every whole row present goes in one call.
        // Example: width 100 gives 400-byte rows; with 1000 bytes buffered and 5 rows left, 2 rows
        // take 800 bytes, and the other 200 start a partial row below.
        if (offset == 0 && available.size() >= rowBytes) {
            const qint64 rows = std::min(available.size() / rowBytes, rowsLeft);
            framebuffer.writeRawRows(rect.x, row, rect.width, rows, available.data());
            available.consume(rows * rowBytes);
            row += rows;
            rowsLeft -= rows;
            continue;
        }
        const qint64 take = std::min(available.size(), rowBytes - offset);
        framebuffer.writeRawRow(rect.x, row, rect.width, offset, available.data(), take);
        available.consume(take);
        offset += take;
        if (offset == rowBytes) {
            offset = 0;
            ++row;
            --rowsLeft;
        }
    }
}

QCoro::Task<> RFBProtocolHandler::readColourMapEntries()
{
    // The header holds padding, the first colour index and then the entry count at offset 3. Each
    // entry is three 16-bit values, 6 bytes, all discarded: at most 65535 x 6 = 393210 bytes.
    const QByteArray header = co_await read(5);
    const quint16 count = qFromBigEndian<quint16>(header.constData() + 3);
    co_await buffer().skip(quint64(count) * 6);
}

QCoro::Task<RFBServerMessage> RFBProtocolHandler::readServerCutText()
{
    const QByteArray header = co_await read(7);
    const quint32 length = qFromBigEndian<quint32>(header.constData() + 3);
    // The header is three padding bytes and the 32-bit length. A longer text is skipped as it
    // arrives, never held whole, and comes back as empty text with its length.
    if (length > maxCutTextLength) {
        co_await buffer().skip(length);
        co_return RFBServerMessage::serverCutText(QString(), length);
    }
    const QByteArray text = co_await read(length);
    co_return RFBServerMessage::serverCutText(decodeCutText(text), length);
}
