// The exec stream's channel framing: output on channels 1 and 2 reaches onOutput chunk by chunk,
// and a status on channel 3 that is valid UTF-8 without "Success" ends in the error state
// "Remote: " + its text (the last such status wins); every other message changes nothing.
//
// Input: a sequence of server messages, each one length byte followed by that many bytes (the
// last one may be shorter).
#include "FuzzCheck.h"

#include "streams/K8sExecClient.h"

#include <QCoreApplication>

namespace {

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool validUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = p[i];
        int extra;
        uint lowest;
        uint code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, lowest = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, lowest = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, lowest = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzQuietApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    K8sExecClient client;
    QList<QByteArray> output;
    client.onOutput = [&](const QByteArray &chunk) { output.append(chunk); };

    QList<QByteArray> expectedOutput;
    K8sExecState expectedState = client.state();
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const QByteArray message(reinterpret_cast<const char *>(data + at + 1), qsizetype(length));
        at += 1 + length;

        client.handleFrame(message);
        if (message.isEmpty())
            continue;
        const QByteArray payload = message.mid(1);
        if ((message[0] == 1 || message[0] == 2) && !payload.isEmpty())
            expectedOutput.append(payload);
        if (message[0] == 3 && validUtf8(payload) && !payload.contains("\"Success\""))
            expectedState = K8sExecState::error(QStringLiteral("Remote: ") + QString::fromUtf8(payload));
    }
    FUZZ_CHECK(output == expectedOutput, "output" << output << "expected" << expectedOutput);
    QCoreApplication::sendPostedEvents();
    FUZZ_CHECK(client.state() == expectedState,
               "state" << int(client.state().value) << client.state().message << "expected"
                       << int(expectedState.value) << expectedState.message);
    return 0;
}
