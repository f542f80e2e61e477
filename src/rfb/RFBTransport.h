#pragma once

#include "rfb/WebSocketBuffer.h"

#include <QByteArray>
#include <QObject>

// A byte carrier under the RFB client (a TCP connection or a VNC WebSocket). Once connected it
// delivers everything it receives into buffer() and finishes the buffer when the stream ends.
// GUI thread only. Owners close() before destroying it, and destroy it with deleteLater() when a
// reader may be running inside one of its receive callbacks.
class RFBTransport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The received bytes; the same object for the transport's whole life.
    WebSocketBuffer &buffer() { return m_buffer; }

    // Hands the bytes to the connection, whole and in order. Throws RFBError::unexpectedDisconnect
    // when there is no open connection, RFBTransportError::sendFailed when it refuses them.
    virtual void send(const QByteArray &bytes) = 0;

    // Ends the connection (a pending connect fails with RFBTransportError::cancelled), empties
    // the buffer and wakes its reader, which then throws. Never fails; closing twice is harmless.
    virtual void close() = 0;

protected:
    WebSocketBuffer m_buffer;
};
