// The port-forward WebSocket's frame parser, fed the server's bytes in reads of random sizes and
// compared with a plain reader of the whole stream: the same messages must arrive, and the
// connection must end the same way (still open, failed, or closed with the same code and reason).
//
// Input: byte 0 picks the message size limit (below 0x80: that many times 4 bytes, else the
// default 4 MiB), byte 1 the read sizes (0: everything at once, else up to that many bytes per
// read, chosen by a generator seeded with it), the rest is what the server sends.
#include "FuzzCheck.h"

#include "streams/PortForwardWebSocket.h"

#include <QList>
#include <QtEndian>

namespace {

constexpr quint64 defaultLimit = 4 * 1024 * 1024;

struct Outcome {
    enum class End { open, failed, closed };
    QList<QByteArray> messages;
    End end = End::open;
    QString closeText;
};

QString closeText(quint16 code, const QByteArray &reason)
{
    if (code == 1005)
        code = 1000;
    if (code == 1000 && reason.isEmpty())
        return QStringLiteral("The server closed the connection");
    QString text = QStringLiteral("The server closed the connection (code ") + QString::number(code);
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + QString::fromUtf8(reason);
    return text + QStringLiteral(")");
}

// RFC 6455 from the client's side over the complete stream.
Outcome expected(const QByteArray &stream, quint64 limit)
{
    Outcome outcome;
    const auto *bytes = reinterpret_cast<const uchar *>(stream.constData());
    const quint64 size = quint64(stream.size());
    quint64 pos = 0;
    QByteArray message;
    bool inMessage = false;
    const auto fail = [&] {
        outcome.end = Outcome::End::failed;
        return outcome;
    };
    for (;;) {
        if (size - pos < 2)
            return outcome;
        const bool fin = bytes[pos] & 0x80;
        const int reserved = (bytes[pos] >> 4) & 0x7;
        const int opcode = bytes[pos] & 0x0F;
        if (reserved != 0 || (bytes[pos + 1] & 0x80))
            return fail();
        quint64 length = bytes[pos + 1] & 0x7F;
        quint64 header = 2;
        if (length == 126) {
            if (size - pos < 4)
                return outcome;
            length = qFromBigEndian<quint16>(bytes + pos + 2);
            header = 4;
        } else if (length == 127) {
            if (size - pos < 10)
                return outcome;
            length = qFromBigEndian<quint64>(bytes + pos + 2);
            header = 10;
        }
        const bool control = opcode >= 8;
        if (control && (!fin || length > 125 || (opcode != 8 && opcode != 9 && opcode != 10)))
            return fail();
        if (!control && opcode > 2)
            return fail();
        if (!control && (length > limit || quint64(message.size()) + length > limit))
            return fail();
        if (size - pos - header < length)
            return outcome;
        const QByteArray payload = stream.mid(qsizetype(pos + header), qsizetype(length));
        pos += header + length;
        if (opcode == 8) {
            const quint16 code = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 1005;
            outcome.end = Outcome::End::closed;
            outcome.closeText = closeText(code, payload.size() >= 2 ? payload.mid(2) : QByteArray());
            return outcome;
        }
        if (control)
            continue;
        if ((opcode == 0) != inMessage)
            return fail();  // a continuation without a message, or a new message inside one
        message = inMessage ? message + payload : payload;
        inMessage = !fin;
        if (fin) {
            outcome.messages.append(message);
            message.clear();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const quint64 limit = data[0] < 0x80 ? quint64(data[0]) * 4 : defaultLimit;
    const int maxRead = data[1];
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    PortForwardWebSocket socket;
    if (limit != defaultLimit)
        socket.setMaxIncomingMessageSize(qint64(limit));
    Outcome actual;
    int endings = 0;
    QObject::connect(&socket, &PortForwardWebSocket::messageReceived, [&](const QByteArray &message) {
        FUZZ_CHECK(endings == 0, "a message after the end");
        // The bytes may live in the socket's read buffer: keep a copy.
        actual.messages.append(QByteArray(message.constData(), message.size()));
    });
    QObject::connect(&socket, &PortForwardWebSocket::ended, [&](const QString &description) {
        ++endings;
        const bool closed = description.startsWith(QStringLiteral("The server closed"));
        actual.end = closed ? Outcome::End::closed : Outcome::End::failed;
        if (closed)
            actual.closeText = description;
    });

    quint32 random = quint32(maxRead) * 2654435761u + 1;
    for (qsizetype at = 0; at < stream.size();) {
        qsizetype chunk = stream.size() - at;
        if (maxRead > 0) {
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            chunk = std::min<qsizetype>(chunk, 1 + qsizetype(random % quint32(maxRead)));
        }
        socket.receiveForTesting(stream.mid(at, chunk));
        at += chunk;
    }

    const Outcome want = expected(stream, limit);
    FUZZ_CHECK(endings <= 1, "ended" << endings << "times");
    FUZZ_CHECK(actual.messages == want.messages,
               "messages" << actual.messages.size() << "expected" << want.messages.size());
    FUZZ_CHECK(actual.end == want.end, "end" << int(actual.end) << "expected" << int(want.end));
    FUZZ_CHECK(actual.closeText == want.closeText, actual.closeText << "expected" << want.closeText);
    return 0;
}
