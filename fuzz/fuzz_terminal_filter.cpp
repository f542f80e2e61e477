// The terminal's output filter: text and escape state carried across chunks must give the same
// result however the output is cut, and no ESC ever reaches the text. The first byte picks the
// chunk size, the rest is the terminal output.
#include "FuzzCheck.h"

#include "terminal/TerminalOutputFilter.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0] % 17;
    const QByteArrayView output(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    TerminalOutputFilter whole;
    const QString expected = whole.filter(output);

    TerminalOutputFilter chunked;
    QString text;
    for (qsizetype at = 0; at < output.size(); at += step)
        chunked.filter(output.sliced(at, std::min(step, output.size() - at)), text);

    FUZZ_CHECK(!text.contains(QChar(0x1B)), "ESC in the shown text" << text);
    FUZZ_CHECK(text == expected, "chunking changed the text" << step << expected << text);
    FUZZ_CHECK(whole.bracketedPaste() == chunked.bracketedPaste(), "chunking changed bracketed paste");
    return 0;
}
