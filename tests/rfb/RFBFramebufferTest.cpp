#include "rfb/RFBFramebuffer.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A framebuffer whose pixel (x, y) holds the bytes x, y, 7, 9.
RFBFramebuffer numbered(int width, int height)
{
    RFBFramebuffer framebuffer(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char *pixel = framebuffer.bytes() + y * framebuffer.stride() + x * 4;
            pixel[0] = x;
            pixel[1] = y;
            pixel[2] = 7;
            pixel[3] = 9;
        }
    return framebuffer;
}

// The (x, y) that pixel (x, y) of `framebuffer` came from, as written by numbered().
std::pair<int, int> origin(const RFBFramebuffer &framebuffer, int x, int y)
{
    const unsigned char *pixel = framebuffer.bytes() + y * framebuffer.stride() + x * 4;
    return { pixel[0], pixel[1] };
}

} // namespace

TEST(RFBFramebuffer, startsBlack)
{
    RFBFramebuffer framebuffer(3, 2);
    EXPECT_EQ(framebuffer.byteCount(), 24);
    EXPECT_EQ(std::vector<unsigned char>(framebuffer.bytes(), framebuffer.bytes() + 24),
        std::vector<unsigned char>(24, 0));
}

TEST(RFBFramebuffer, rawRowsAreClippedPerRowAndColumn)
{
    RFBFramebuffer framebuffer(4, 4);
    // A 3-pixel-wide row at x = 2 on a 4-pixel desktop: only its first 2 pixels land; nothing wraps
    // into the next row. The row is written in two pieces, split inside a pixel.
    const QByteArray row("AAAABBBBCCCC");
    framebuffer.writeRawRow(2, 1, 3, 0, row.constData(), 5);
    framebuffer.writeRawRow(2, 1, 3, 5, row.constData() + 5, 7);
    const unsigned char *rowOne = framebuffer.bytes() + framebuffer.stride();
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char *>(rowOne), 16), QByteArray(8, 0) + "AAAABBBB");
    const unsigned char *rowTwo = rowOne + framebuffer.stride();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(rowTwo), 16), QByteArray(16, 0));

    // Rows below the bottom and columns past the edge are dropped without touching anything.
    const std::vector<unsigned char> before(framebuffer.bytes(), framebuffer.bytes() + 64);
    framebuffer.writeRawRow(0, 4, 1, 0, "ZZZZ", 4);
    framebuffer.writeRawRow(4, 0, 1, 0, "ZZZZ", 4);
    framebuffer.writeRawRow(65535, 65535 + 65535, 65535, 0, "ZZZZ", 4);
    EXPECT_EQ(std::vector<unsigned char>(framebuffer.bytes(), framebuffer.bytes() + 64), before);
}

TEST(RFBFramebuffer, copyRectMovesOverlappingAreasIntact)
{
    // One-row scrolls up and down over the whole height.
    RFBFramebuffer up = numbered(5, 6);
    up.copyRect(0, 0, 5, 5, 0, 1);
    RFBFramebuffer down = numbered(5, 6);
    down.copyRect(0, 1, 5, 5, 0, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(origin(up, x, y), std::make_pair(x, y + 1)) << x << "," << y;
            EXPECT_EQ(origin(down, x, y + 1), std::make_pair(x, y)) << x << "," << y;
        }
    EXPECT_EQ(origin(up, 2, 5), std::make_pair(2, 5)); // the last row stays as it was
    EXPECT_EQ(origin(down, 2, 0), std::make_pair(2, 0)); // so does the first

    // A sideways overlap within rows.
    RFBFramebuffer right = numbered(5, 1);
    right.copyRect(1, 0, 4, 1, 0, 0);
    for (int x = 1; x < 5; ++x)
        EXPECT_EQ(origin(right, x, 0), std::make_pair(x - 1, 0));
}

TEST(RFBFramebuffer, copyRectKeepsPixelsWhoseSourceOrDestinationIsOutside)
{
    RFBFramebuffer framebuffer = numbered(4, 4);
    // Source 3×3 at (2, 2): only its top-left 2×2 lies inside; the rest of the target stays.
    framebuffer.copyRect(0, 0, 3, 3, 2, 2);
    EXPECT_EQ(origin(framebuffer, 0, 0), std::make_pair(2, 2));
    EXPECT_EQ(origin(framebuffer, 1, 1), std::make_pair(3, 3));
    EXPECT_EQ(origin(framebuffer, 2, 0), std::make_pair(2, 0));
    EXPECT_EQ(origin(framebuffer, 0, 2), std::make_pair(0, 2));

    const std::vector<unsigned char> before(framebuffer.bytes(), framebuffer.bytes() + 64);
    framebuffer.copyRect(65535, 65535, 65535, 65535, 0, 0);
    framebuffer.copyRect(0, 0, 65535, 65535, 65535, 65535);
    EXPECT_EQ(std::vector<unsigned char>(framebuffer.bytes(), framebuffer.bytes() + 64), before);
}

TEST(RFBFramebuffer, rectanglesRunningPastTheBottomWriteNothingBelowIt)
{
    // Rectangles that run far below a one-row desktop, or start far below it: only the row inside
    // may change. A write below the bottom would run off the pixel buffer until the process
    // faults, so the writes run in a child process that must exit normally.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int width = 65535;
            RFBFramebuffer framebuffer(width, 1);
            const QByteArray row = QByteArray("ABCD").repeated(width);
            const qint64 farBelow = qint64(1) << 20;
            framebuffer.writeRawRows(0, 0, width, farBelow, row.constData());
            framebuffer.writeRawRow(0, farBelow, width, 0, "ZZZZ", 4);
            framebuffer.copyRect(0, 0, width, 65535, 0, 0);
            const bool intact = QByteArray(reinterpret_cast<const char *>(framebuffer.bytes()),
                                    framebuffer.byteCount()) == row;
            std::_Exit(intact ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
