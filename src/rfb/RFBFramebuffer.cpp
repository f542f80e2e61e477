/*
 * Holds the pixel buffer and applies the two kinds of rectangle update the client uses, Raw and
 * CopyRect, clipping each one to the buffer. Raw data comes either in pieces of a row through
 * writeRawRow or as whole rows through writeRawRows. Both place a pixel at row × stride + x × 4.
 */
#include "rfb/RFBFramebuffer.h"

#include <algorithm>
#include <cstring>

// Negative sizes become 0, which gives an empty buffer from which every write returns at once.
RFBFramebuffer::RFBFramebuffer(int width, int height)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_bytes(size_t(m_width) * size_t(m_height) * 4, 0)
{
}

void RFBFramebuffer::writeRawRow(
    quint16 x, qint64 row, quint16 rectWidth, qint64 offset, const char *data, qint64 length)
{
    if (row < 0 || row >= m_height || x >= m_width || offset < 0 || length <= 0)
        return;
    // Clipped at the right edge: with width 1024, x = 1000 and rectWidth = 100, only 24 pixels (96
    // bytes) fit, and bytes of the row past 96 are dropped.
    const qint64 visibleBytes = qint64(std::min<int>(rectWidth, m_width - x)) * 4;
    const qint64 end = std::min(offset + length, visibleBytes);
    if (offset >= end)
        return;
    std::memcpy(
        m_bytes.data() + row * stride() + qint64(x) * 4 + offset, data, size_t(end - offset));
}

void RFBFramebuffer::writeRawRows(
    quint16 x, qint64 row, quint16 rectWidth, qint64 rows, const char *data)
{
    if (x >= m_width || row >= m_height || rows <= 0 || rectWidth == 0)
        return;
    const qint64 rowBytes = qint64(rectWidth) * 4;
    const size_t visibleBytes = size_t(std::min<int>(rectWidth, m_width - x)) * 4;
    // Rows below the bottom are dropped. The data pointer still moves by the full rectangle row
    // size for each row, so each source row stays lined up with its target row.
    const qint64 lastRow = std::min<qint64>(row + rows, m_height);
    unsigned char *target = m_bytes.data() + row * stride() + qint64(x) * 4;
    for (qint64 r = row; r < lastRow; ++r, target += stride(), data += rowBytes)
        std::memcpy(target, data, visibleBytes);
}

void RFBFramebuffer::copyRect(
    quint16 x, quint16 y, quint16 w, quint16 h, quint16 sourceX, quint16 sourceY)
{
    // Clipped against both the destination and the source position, so neither the read nor the
    // write leaves the buffer.
    const int columns = std::min({ int(w), m_width - int(x), m_width - int(sourceX) });
    const int rows = std::min({ int(h), m_height - int(y), m_height - int(sourceY) });
    if (columns <= 0 || rows <= 0)
        return;
    const size_t rowBytes = size_t(columns) * 4;
    const auto move = [&](int r) {
        std::memmove(m_bytes.data() + (qint64(y) + r) * stride() + qint64(x) * 4,
            m_bytes.data() + (qint64(sourceY) + r) * stride() + qint64(sourceX) * 4, rowBytes);
    };
    // Moving down, the bottom row goes first, so no source row is overwritten before it is read.
    if (y > sourceY) {
        for (int r = rows - 1; r >= 0; --r)
            move(r);
    } else {
        for (int r = 0; r < rows; ++r)
            move(r);
    }
}
