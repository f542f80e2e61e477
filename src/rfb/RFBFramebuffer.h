#pragma once

#include <QtGlobal>

#include <vector>

// The remote desktop's pixels: width × height pixels, rows from the top, 4 bytes per pixel in
// memory order blue, green, red, unused (the pixel format the client asks for), so the server's
// bytes are copied without conversion. Starts black (all zeros). Every write is clipped to the
// framebuffer; nothing outside it is touched. Owned by the session; GUI thread only.
class RFBFramebuffer {
public:
    RFBFramebuffer() = default;
    // The caller has checked that width × height × 4 bytes is a sensible allocation.
    RFBFramebuffer(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    qsizetype stride() const { return qsizetype(m_width) * 4; }
    const unsigned char *bytes() const { return m_bytes.data(); }
    unsigned char *bytes() { return m_bytes.data(); }
    qsizetype byteCount() const { return qsizetype(m_bytes.size()); }

    // Part of row `row` (counted from the framebuffer's top) of a Raw rectangle that starts at
    // column x and is rectWidth pixels wide: `length` bytes that begin `offset` bytes into that
    // row. Bytes past the right edge or below the bottom are dropped.
    void writeRawRow(
        quint16 x, qint64 row, quint16 rectWidth, qint64 offset, const char *data, qint64 length);

    // `rows` whole rows of such a rectangle, the first at `row`, from rows × rectWidth × 4 bytes.
    void writeRawRows(quint16 x, qint64 row, quint16 rectWidth, qint64 rows, const char *data);

    // Copies the w × h area at (sourceX, sourceY) to (x, y), overlapping areas included. Only
    // pixels whose source and destination both lie inside are copied; the rest stay as they were.
    void copyRect(quint16 x, quint16 y, quint16 w, quint16 h, quint16 sourceX, quint16 sourceY);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_bytes;
};
