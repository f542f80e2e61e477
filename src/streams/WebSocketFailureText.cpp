/*
 * Turns a failed or ended WebSocket into one line of user text by checking, in order: TLS errors,
 * a missing socket, an HTTP status inside Qt's error text, Qt's text for a refused 400, an empty
 * or generic text (reported as the close code and reason), and last the error text itself.
 */
#include "streams/WebSocketFailureText.h"

#include <QRegularExpression>
#include <QWebSocket>

QString webSocketFailureText(const QWebSocket *socket, const QStringList &tlsErrors)
{
    if (!tlsErrors.isEmpty())
        return QStringLiteral("TLS handshake failed: ") + tlsErrors.join(QStringLiteral("; "));
    if (!socket)
        return QStringLiteral("Connection closed");

    QString text = socket->errorString();
    static const QRegularExpression httpStatus(QStringLiteral("status code: (\\d+) \\(([^)]*)\\)"));
    const QRegularExpressionMatch match = httpStatus.match(text);
    // For example "status code: 403 (Forbidden)" becomes "HTTP 403 Forbidden", and an empty reason
    // in the parentheses leaves just "HTTP 403".
    if (match.hasMatch()) {
        QString answer = QStringLiteral("HTTP ") + match.captured(1);
        if (!match.captured(2).isEmpty())
            answer += QLatin1Char(' ') + match.captured(2);
        return QStringLiteral("The server refused the WebSocket: ") + answer;
    }
    // Qt keeps no status code for a refused handshake answered with 400.
    if (text.contains(QStringLiteral("Unknown error condition encountered")))
        return QStringLiteral("The server refused the WebSocket: HTTP 400 Bad Request");
    if (text.isEmpty() || text == QStringLiteral("Unknown error")) {
        // Close code 1011 with reason "x" reads "Connection closed by the server (code 1011: x)";
        // with no reason, the colon part is left out.
        QString closed = QStringLiteral("Connection closed by the server (code %1")
                             .arg(int(socket->closeCode()));
        if (!socket->closeReason().isEmpty())
            closed += QStringLiteral(": ") + socket->closeReason();
        return closed + QLatin1Char(')');
    }
    // Qt prefixes some texts with its internal function name.
    static const QRegularExpression internalPrefix(QStringLiteral("^Q\\w+::\\w+: "));
    text.remove(internalPrefix);
    return text;
}
